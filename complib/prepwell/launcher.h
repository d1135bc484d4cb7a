// The prepwell launcher: raises the per-user flag "prepwell" under SOFTWARE\Halvick, waits,
// runs one program and waits for it, then lowers the flag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace complib::prepwell {

inline constexpr uint32_t kDefaultWaitMs = 3000;

// Sets "prepwell" = 1, sleeps `waitMs` on the process clock, runs args[0] (looked up on PATH
// when it holds no '/', given only its own name as argument 0) and waits for it, sets
// "prepwell" = 0. No program, or one that cannot start, changes nothing but the run. A
// registry write that fails is shown in a message box ("Failed to set data for 'prepwell'").
// In a program that catches the end signals (dra::CatchEndSignals), one that comes during the
// wait cuts it short and nothing is run; one during the run is passed on to the program and
// its end waited for, at most dra::EndSignalGraceMs() (a second signal, or the grace's end,
// kills it). The flag is lowered in every case. Returns the exit code, always 0.
int RunLauncher(const std::vector<std::string>& args, uint32_t waitMs = kDefaultWaitMs);

}  // namespace complib::prepwell
