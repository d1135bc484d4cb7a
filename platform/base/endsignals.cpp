#include "platform/base/endsignals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/base/clock.h"
#include "platform/base/paths.h"

namespace dra {

namespace {

// A request to end: from the session (SIGTERM), the terminal's Ctrl+C (SIGINT), or a terminal
// that was closed or a session that ended (SIGHUP).
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_first = 0;
volatile sig_atomic_t g_count = 0;
volatile sig_atomic_t g_fromTerminal = 0;
volatile sig_atomic_t g_mode = static_cast<sig_atomic_t>(EndSignalMode::Grace);
// When the first signal came (CLOCK_MONOTONIC, nanoseconds; 0 while none).
std::atomic<int64_t> g_firstAtNs{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "written by the signal handler");

int64_t MonotonicNs() {
  timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
// The grace in whole seconds, as alarm() takes it (set before the handlers are installed).
volatile sig_atomic_t g_graceSeconds = (kEndSignalGraceMs + 999) / 1000;

void OnEndSignal(int sig, siginfo_t* info, void*) {
  const int saved = errno;
  if (g_count > 0 && g_mode == static_cast<sig_atomic_t>(EndSignalMode::Grace)) {
    // The program did not end on the first one: end it now, as the signal would have.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  if (g_first == 0) {
    g_first = sig;
    g_firstAtNs.store(MonotonicNs());
    // Ctrl+C and the like: the terminal sends it to its whole foreground process group.
    g_fromTerminal = info != nullptr && info->si_code == SI_KERNEL;
  }
  g_count = g_count + 1;
  const char byte = static_cast<char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  // Whatever the program then waits for (a camera that does not answer, a thread that does not
  // end), it ends within the grace.
  if (g_count == 1 && g_mode == static_cast<sig_atomic_t>(EndSignalMode::Grace))
    ::alarm(static_cast<unsigned>(g_graceSeconds));
  errno = saved;
}

void OnGraceOver(int) {
  static constexpr char kNote[] = "the program did not end within its grace after the signal: it ends now\n";
  [[maybe_unused]] const ssize_t n = ::write(2, kNote, sizeof kNote - 1);
  ::signal(g_first, SIG_DFL);
  ::raise(g_first);
}

}  // namespace

uint32_t EndSignalGraceMs() {
  static const uint32_t grace = MillisecondsSetting("HALVICK_END_GRACE_MS", kEndSignalGraceMs);
  return grace;
}

int CatchEndSignals(EndSignalMode mode) {
  g_graceSeconds = static_cast<sig_atomic_t>((EndSignalGraceMs() + 999) / 1000);
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  g_mode = static_cast<sig_atomic_t>(mode);
  struct sigaction sa {};
  sa.sa_sigaction = OnEndSignal;
  sigemptyset(&sa.sa_mask);
  for (const int sig : kEndSignals) sigaddset(&sa.sa_mask, sig);
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  for (const int sig : kEndSignals) ::sigaction(sig, &sa, nullptr);
  if (mode == EndSignalMode::Grace) {
    struct sigaction grace {};
    grace.sa_handler = OnGraceOver;
    sigemptyset(&grace.sa_mask);
    ::sigaction(SIGALRM, &grace, nullptr);
  }
  return g_pipe[0];
}

int EndSignalFd() { return g_pipe[0]; }
int EndSignal() { return g_first; }
int EndSignalCount() { return g_count; }

int64_t EndSignalGraceLeftMs() {
  const int64_t grace = EndSignalGraceMs();
  const int64_t at = g_firstAtNs.load();
  if (at == 0) return grace;
  return std::max<int64_t>(0, grace - (MonotonicNs() - at) / 1000000);
}
int64_t EndWorkLeftMs() {
  return std::max<int64_t>(0, EndSignalGraceLeftMs() - static_cast<int64_t>(EndSignalGraceMs()) / 3);
}

namespace {
// The deadline BeginEndWork fixed last, in steady-clock nanoseconds (0: none yet).
std::atomic<int64_t> g_endWorkNs{0};

std::chrono::steady_clock::time_point EndWorkFromNow() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(EndWorkLeftMs());
}
}  // namespace

std::chrono::steady_clock::time_point BeginEndWork() {
  const auto deadline = EndWorkFromNow();
  g_endWorkNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count());
  return deadline;
}

std::chrono::steady_clock::time_point EndWorkDeadline() {
  const auto bySignal = EndWorkFromNow();
  const int64_t fixed = g_endWorkNs.load();
  if (fixed == 0) return bySignal;
  return std::min(bySignal, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(fixed)));
}

bool EndSignalFromTerminal() { return g_fromTerminal != 0; }

bool SleepUnlessEndSignal(uint32_t ms) {
  Clock& clock = GetClock();
  if (g_count > 0) return false;
  if (!clock.Realtime() || g_pipe[0] < 0) {
    clock.Sleep(ms);
    return g_count == 0;
  }
  const uint64_t due = clock.TickMs() + ms;
  while (g_count == 0) {
    const uint64_t now = clock.TickMs();
    if (now >= due) return true;
    // The pipe is only watched, never read: a program's loop that serves it still sees it.
    pollfd p{g_pipe[0], POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(due - now, 1000)));
  }
  return false;
}

void EndBySignal(int sig) {
  std::fflush(nullptr);
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  std::_Exit(128 + sig);
}

void EndLeavingThreads(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace dra
