// The launcher: in-process with a fake clock, and as the prepwell program.
#include "complib/prepwell/launcher.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

// Starts the prepwell program with one argument; returns its pid.
pid_t StartPrepwell(const std::vector<std::string>& args) {
  setenv("HALVICK_PREPWELL_WAIT_MS", "100", 1);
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

bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 400; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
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
