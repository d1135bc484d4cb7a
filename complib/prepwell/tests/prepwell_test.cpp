// The launcher: in-process with a fake clock, and as the prepwell program.
#include "complib/prepwell/launcher.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/scripted_services_gtest.h"
#include "platform/registry/registry.h"
#include "platform/testing/testenv.h"

extern char** environ;

namespace complib::prepwell {
namespace {

std::optional<uint32_t> Flag() { return dra::UserRegistry().GetDword("SOFTWARE\\Halvick", "prepwell"); }

// Records the flag and the clock when the program is run.
class WatchingServices : public dra::ScriptedServices {
 public:
  WatchingServices() : ScriptedServices(dra::GTestFailureHook()) {}
  int RunAndWait(std::string_view program, const std::vector<std::string>& args) override {
    flagDuringRun = Flag();
    tickAtRun = dra::GetClock().TickMs();
    return ScriptedServices::RunAndWait(program, args);
  }
  std::optional<uint32_t> flagDuringRun;
  uint64_t tickAtRun = 0;
};

TEST(RunLauncher, RaisesTheFlagWaitsThreeSecondsRunsAndLowersIt) {
  dra::FakeClock clock;
  dra::SetClock(&clock);
  const uint64_t start = clock.TickMs();
  {
    WatchingServices services;
    services.SetRunResult(7);
    EXPECT_EQ(RunLauncher({"some-program", "ignored"}), 0);
    const auto runs = services.CallsOf(dra::ScriptedServices::Kind::RunAndWait);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, "some-program");
    EXPECT_TRUE(runs[0].args.empty());
    EXPECT_EQ(services.flagDuringRun, 1u);
    EXPECT_EQ(services.tickAtRun - start, 3000u);
  }
  EXPECT_EQ(Flag(), 0u);
  {
    // Without a program only the wait happens.
    WatchingServices services;
    EXPECT_EQ(RunLauncher({}), 0);
    EXPECT_TRUE(services.CallsOf(dra::ScriptedServices::Kind::RunAndWait).empty());
  }
  EXPECT_EQ(Flag(), 0u);
  dra::SetClock(nullptr);
}

// Starts the prepwell program with one argument and a wait of `waitMs`; returns its pid.
pid_t StartPrepwell(const std::vector<std::string>& args, const char* waitMs = "100") {
  setenv("HALVICK_PREPWELL_WAIT_MS", waitMs, 1);
  std::vector<std::string> store{PREPWELL_PATH};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, PREPWELL_PATH, nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <class Pred>
bool WaitFor(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool WaitForFile(const std::string& path) {
  return WaitFor([&] { return access(path.c_str(), F_OK) == 0; });
}

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// A prepwell started on a script that writes its pid to "pid" in `dir`. Whatever a test leaves
// behind when it fails (prepwell, the script) is killed and reaped at the end.
class Launch {
 public:
  Launch(std::string dir, const std::string& script, const char* waitMs)
      : Launch(std::move(dir), StartPrepwell({script}, waitMs)) {}
  Launch(std::string dir, pid_t pid) : dir_(std::move(dir)), pid_(pid) {}
  ~Launch() {
    if (const pid_t child = ChildPid(); child > 0 && Alive(child)) ::kill(child, SIGKILL);
    if (!status_ && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Signal(int sig) const { ::kill(pid_, sig); }
  // The wait status once prepwell has ended, or nothing while it is still there after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    WaitFor([&] {
      int status = 0;
      if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
      return status_.has_value();
    }, limit);
    return status_;
  }
  pid_t ChildPid() const {
    const std::string file = dir_ + "/pid";
    return access(file.c_str(), F_OK) == 0 ? std::atoi(dra::testing::ReadFile(file).c_str()) : 0;
  }

 private:
  std::string dir_;
  pid_t pid_;
  std::optional<int> status_;
};


// A program for prepwell to run: writes its pid to "pid" in `dir`, and on SIGTERM, SIGINT or SIGHUP
// writes "got" there and ends at once (`onSignal` "end"), or writes "got" and runs on
// ("ignore"); it ends by itself after 60 s.
std::string SignalledChild(const std::string& dir, const std::string& onSignal) {
  const std::string answer = onSignal == "end" ? "touch '" + dir + "/got'; exit 0"
                                               : "touch '" + dir + "/got'";
  const std::string script = dra::testing::WriteFile(
      dir + "/child.sh", "#!/bin/sh\ntrap \"" + answer + "\" TERM INT HUP\necho $$ > '" + dir + "/pid.tmp'\nmv '" +
                             dir + "/pid.tmp' '" + dir +
                             "/pid'\ni=0\nwhile [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n");
  chmod(script.c_str(), 0755);
  return script;
}


TEST(PrepwellProgram, FlagIsOneWhileTheProgramRunsAndZeroAfter) {
  const std::string dir = dra::testing::MakeTempDir();
  const std::string script = dra::testing::WriteFile(
      dir + "/child.sh",
      "#!/bin/sh\ntouch '" + dir + "/started'\ni=0\nwhile [ ! -e '" + dir +
          "/release' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\nexit 3\n");
  chmod(script.c_str(), 0755);

  const pid_t pid = StartPrepwell({script});
  ASSERT_TRUE(WaitForFile(dir + "/started"));
  EXPECT_EQ(Flag(), 1u);
  dra::testing::WriteFile(dir + "/release", "");
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_EQ(Flag(), 0u);
}

TEST(PrepwellProgram, NoProgramOrAMissingOneStillClearsTheFlag) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"/no/such/program"}}) {
    dra::UserRegistry().SetDword("SOFTWARE\\Halvick", "prepwell", 5);
    EXPECT_EQ(WaitExit(StartPrepwell(args)), 0);
    EXPECT_EQ(Flag(), 0u);
  }
}

// SIGTERM, SIGINT and SIGHUP (a closed terminal) end prepwell as the program's end does, whether
// they come during the wait before the start (nothing is started) or while the program runs (it
// gets the signal and is waited for): the flag goes back to 0 and prepwell ends with the
// signal's own status.
TEST(PrepwellProgram, TermInterruptAndHangupEndItAsTheProgramsEndDoes) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    for (const bool duringWait : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (duringWait ? ", during the wait" : ", during the run"));
      const std::string dir = dra::testing::MakeTempDir("prepwell-signal");
      dra::UserRegistry().SetDword("SOFTWARE\\Halvick", "prepwell", 0);
      Launch run(dir, SignalledChild(dir, "end"), duringWait ? "600000" : "50");
      if (duringWait) {
        ASSERT_TRUE(WaitFor([] { return Flag() == 1u; }));
      } else {
        ASSERT_TRUE(WaitForFile(dir + "/pid"));
      }
      run.Signal(sig);
      const std::optional<int> status = run.Wait(std::chrono::seconds(30));
      ASSERT_TRUE(status) << "prepwell is still there";
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << "status " << *status;
      EXPECT_EQ(Flag(), 0u);
      if (duringWait) {
        EXPECT_NE(access((dir + "/pid").c_str(), F_OK), 0) << "nothing was started";
      } else {
        EXPECT_EQ(access((dir + "/got").c_str(), F_OK), 0) << "the program got the signal";
        EXPECT_FALSE(Alive(run.ChildPid())) << "the program has ended";
      }
    }
  }
}

// A program that goes on after the signal is killed: at a second signal at once, otherwise when
// it is still there the grace after the first (15 s; HALVICK_END_GRACE_MS gives this run a
// short one, and the kill may come no sooner). The flag is cleared and the status is the signal's.
TEST(PrepwellProgram, AProgramThatRunsOnAfterTheSignalIsKilled) {
  constexpr auto kGrace = std::chrono::milliseconds(1500);
  for (const bool second : {true, false}) {
    SCOPED_TRACE(second ? "a second signal" : "the grace's end");
    const std::string dir = dra::testing::MakeTempDir("prepwell-runs-on");
    // The second signal is shown against the full grace; the grace's end with the short one.
    if (!second) setenv("HALVICK_END_GRACE_MS", std::to_string(kGrace.count()).c_str(), 1);
    Launch run(dir, SignalledChild(dir, "ignore"), "50");
    unsetenv("HALVICK_END_GRACE_MS");
    ASSERT_TRUE(WaitForFile(dir + "/pid"));
    const pid_t child = run.ChildPid();
    const auto signalled = std::chrono::steady_clock::now();
    run.Signal(SIGTERM);
    ASSERT_TRUE(WaitForFile(dir + "/got"));
    std::optional<int> status;
    if (second) {
      run.Signal(SIGTERM);
      // Well within the grace: only the second signal can have ended it by then.
      status = run.Wait(std::chrono::seconds(10));
    } else {
      status = run.Wait(std::chrono::seconds(40));
      // prepwell counts the grace from the signal it got, which was sent after `signalled`.
      EXPECT_GE(std::chrono::steady_clock::now() - signalled, kGrace) << "the program is given its time";
    }
    ASSERT_TRUE(status) << "prepwell is still there";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "status " << *status;
    EXPECT_EQ(Flag(), 0u);
    EXPECT_FALSE(Alive(child));
  }
}

// Ctrl+C in a terminal reaches prepwell and the program it runs alike: prepwell sends it no
// second one, which would end a program that catches it (as ours do) at once instead of cleanly.
TEST(PrepwellProgram, CtrlCInATerminalReachesTheProgramOnce) {
  const std::string dir = dra::testing::MakeTempDir("prepwell-tty");
  setenv("PREPWELL_TEST_DIR", dir.c_str(), 1);
  setenv("HALVICK_PREPWELL_WAIT_MS", "50", 1);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(PREPWELL_PATH, PREPWELL_PATH, SIGNAL_COUNTER_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  Launch run(dir, pid);
  ASSERT_TRUE(WaitForFile(dir + "/pid"));
  ASSERT_EQ(::write(terminal, "\x03", 1), 1);
  const std::optional<int> status = run.Wait(std::chrono::seconds(30));
  ::close(terminal);
  ASSERT_TRUE(status) << "prepwell is still there";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "status " << *status;
  EXPECT_EQ(Flag(), 0u);
  ASSERT_TRUE(WaitForFile(dir + "/count"));
  EXPECT_EQ(dra::testing::ReadFile(dir + "/count"), "1");
}

// --help prints the usage on standard output and ends well at once: the value is left as it
// was and no program named "--help" is looked for.
TEST(PrepwellProgram, HelpPrintsTheUsageAndRunsNothing) {
  const std::string dir = dra::testing::MakeTempDir();
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    dra::UserRegistry().SetDword("SOFTWARE\\Halvick", "prepwell", 5);
    const std::string command = std::string("HALVICK_PREPWELL_WAIT_MS=0 '") + PREPWELL_PATH + "' " + help + " > '" +
                                dir + "/out' 2> '" + dir + "/err' < /dev/null";
    const int rc = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 0);
    EXPECT_EQ(dra::testing::ReadFile(dir + "/out").rfind("usage: prepwell PROGRAM", 0), 0u);
    EXPECT_EQ(dra::testing::ReadFile(dir + "/err"), "");
    EXPECT_EQ(Flag(), 5u) << "help leaves the value alone";
  }
  dra::UserRegistry().DeleteValue("SOFTWARE\\Halvick", "prepwell");
}

}  // namespace
}  // namespace complib::prepwell
