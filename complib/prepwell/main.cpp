// prepwell PROGRAM: runs PROGRAM while the per-user registry value
// SOFTWARE\Halvick\prepwell is 1 (set 3 seconds before the start, cleared after the end).
// HALVICK_PREPWELL_WAIT_MS sets another wait before the start (tests use it). --help (or -h)
// prints the usage and ends without touching the value or running anything. SIGTERM, SIGINT and
// SIGHUP end it as the program's end does: the program it started gets the signal and is waited for
// (15 s at most, then killed; at once at a second signal), the value is set back to 0, and
// prepwell ends with the signal's usual status.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "complib/prepwell/launcher.h"
#include "platform/base/endsignals.h"
#include "platform/base/errors.h"

int main(int argc, char** argv) {
  dra::IgnoreFileSizeSignal();  // a write beyond ulimit -f is a full disk, not the end
  if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs("usage: prepwell PROGRAM\n"
               "  sets SOFTWARE\\Halvick\\prepwell to 1, waits 3 seconds, runs PROGRAM (looked up on PATH\n"
               "  when it names no folder) and waits for it to end, then sets the value back to 0\n",
               stdout);
    return 0;
  }
  uint32_t waitMs = complib::prepwell::kDefaultWaitMs;
  if (const char* env = std::getenv("HALVICK_PREPWELL_WAIT_MS")) {
    const std::string_view s(env);
    uint32_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size() && v <= 600000) waitMs = v;
  }
  // Caught from here on: every signal is only noted, the launcher ends the program it runs and
  // lowers the flag itself, then ends as the (first) signal would have ended it.
  dra::CatchEndSignals(dra::EndSignalMode::Noted);
  std::vector<std::string> args;
  if (argc > 1) args.emplace_back(argv[1]);  // further arguments are ignored
  const int code = complib::prepwell::RunLauncher(args, waitMs);
  if (const int sig = dra::EndSignal()) dra::EndBySignal(sig);
  return code;
}
