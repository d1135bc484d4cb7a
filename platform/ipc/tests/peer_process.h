// Starting the peer program from a test and talking to it over its stdin/stdout.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace ipctest {

// How long a test waits for a program it started to end once it was told to (a close, a signal,
// its last frame): a close takes seconds, but a loaded two-core machine and the sanitizers' exit
// checks (the leak check symbolizes what it suppresses) stretch that well beyond any fixed
// figure; only a program that truly hangs reaches this.
inline constexpr int kEndLimitMs = 120000;

class PeerProcess {
 public:
  // `env` entries ("NAME=value") are added to (or replace in) this process's environment.
  explicit PeerProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  ~PeerProcess();  // kills it when still running
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line it prints, "" after timeoutMs or at its end.
  std::string ReadLine(int timeoutMs = 10000);
  // Writes a line to its stdin; false when that fails.
  bool WriteLine(const std::string& line);
  // Closes its stdin (the hold modes then end normally).
  void CloseInput();
  void Kill();      // SIGKILL, reaped
  // Exit status (or 128 + signal), waiting up to `timeoutMs` (then killed, -1); by default as
  // long as only a hang takes (kEndLimitMs). A sanitizer's report in its standard error fails
  // the test, whatever the status (dra::testing::JudgeProgramEnd); a program still running when
  // the PeerProcess goes is killed and not judged.
  int Wait(int timeoutMs = kEndLimitMs);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string program_, errors_;  // its name; the file that takes its standard error
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

// Arms SIGALRM for this test process: a hang ends the run instead of stalling CI.
void ArmWatchdog(unsigned seconds = 45);
void DisarmWatchdog();

}  // namespace ipctest
