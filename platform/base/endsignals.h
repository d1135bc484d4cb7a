// SIGTERM, SIGINT and SIGHUP (a closed terminal, an ended session) as a request to end: the
// handlers only note the signal and write a byte to a pipe the program waits on, so the program
// ends through its own code (a close, a clean-up) instead of being killed in the middle of
// whatever it does.
#pragma once

#include <chrono>
#include <cstdint>

namespace dra {

// How long a program may take to end after the first signal.
inline constexpr uint32_t kEndSignalGraceMs = 15000;
// The grace in force: kEndSignalGraceMs, or HALVICK_END_GRACE_MS (1 to 600000 ms, read once) when
// set, so that a test can show a grace's end without waiting out the full one.
uint32_t EndSignalGraceMs();

enum class EndSignalMode {
  // A second signal, or a program still there EndSignalGraceMs() after the first, ends the
  // process at once with the usual status of that signal (programs with a loop to end).
  Grace,
  // Every signal is only noted: the program bounds its own ending (a launcher that waits for
  // the program it started and cleans up after it in every case).
  Noted,
};

// Installs the handlers; the pipe is made once, a later call changes only the mode. Returns the
// pipe's read end (non-blocking, close-on-exec), which becomes readable at every signal; -1
// when it could not be made.
int CatchEndSignals(EndSignalMode mode);
// The read end, -1 before CatchEndSignals.
int EndSignalFd();
// The first signal caught (0 while none) and how many came.
int EndSignal();
int EndSignalCount();
// How much of the grace is left: EndSignalGraceMs() less the time since the first signal (0 once
// it has passed); the whole grace while no signal came. What a program does on its way out
// (writing what waits) is bounded by it, so that the program ends within the grace.
int64_t EndSignalGraceLeftMs();
// How long work on the way out that may wait (a save waiting for its data file's walk) may still
// go on: the grace left less a third of the grace, which is kept for the rest of the close (what
// the program holds freed, the camera and the runtime files given back, the process's own end),
// so that the rest fits on a loaded machine and in a sanitizer build too; 0 once that is reached.
int64_t EndWorkLeftMs();
// The deadline of that work for one close, shared by every step of it (the data files' walks,
// the logs' writer, the settings written at the end), so that the steps together, not each of
// them, end by it. BeginEndWork fixes it where the close begins (now plus EndWorkLeftMs) and
// returns it; EndWorkDeadline returns the one fixed last (now plus EndWorkLeftMs while no close
// has begun), brought nearer when a signal that came since leaves less.
std::chrono::steady_clock::time_point BeginEndWork();
std::chrono::steady_clock::time_point EndWorkDeadline();
// True when the first one came from the terminal (Ctrl+C; SIGHUP when the terminal's session
// ends), which sends it to every process of its foreground process group, programs started
// from this one among them.
bool EndSignalFromTerminal();

// Sleeps `ms` on the process clock; false, as soon as it is there, when an end signal has come
// (before or during the sleep). A clock that is not real time sleeps without waiting.
bool SleepUnlessEndSignal(uint32_t ms);

// Ends the process with the usual status of `sig`, as the signal would have ended it.
[[noreturn]] void EndBySignal(int sig);
// Ends the process with `code` without freeing its statics (what exit would run): for a program
// whose end left a thread of its own running, in a write the disk never finished, which may still
// use them when the disk answers. Standard output and error are flushed first.
[[noreturn]] void EndLeavingThreads(int code);

}  // namespace dra
