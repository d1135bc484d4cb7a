// The debug log: switched on by its property or the program's registry value.
#include "complib/capture/debuglog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "complib/capture/regutil.h"
#include "platform/base/paths.h"
#include "platform/testing/testenv.h"

namespace complib::capture {
namespace {

// Builds the key from the running program's name, so each test program reads a value of its own;
// every call overwrites whatever the previous case left there.
void SetRegistryValue(std::optional<bool> value) {
  TRegUtil reg;
  reg.BaseKey = "SOFTWARE\\Halvick\\" + TDebugLog::ProgramName() + "\\Debug";
  if (value) reg.WriteBool("DebugLog", *value);
  else reg.WriteString("DebugLog", "not a number");  // another kind reads as false
}

// The cases show the result is property OR registry: a true registry value turns logging on, but a
// false or unreadable one never turns off a property already set.
TEST(TDebugLog, RegistryCanSwitchLoggingOnButNotOff) {
  struct Case {
    bool property;
    std::optional<bool> registry;
    bool enabled;
  };
  const Case cases[] = {{false, true, true}, {true, false, true}, {false, false, false},
                        {false, std::nullopt, false}, {true, std::nullopt, true}};
  for (const Case& c : cases) {
    SetRegistryValue(c.registry);
    // A fresh log for each case, so that Loaded reads only this case's registry value.
    TDebugLog log;
    log.Enabled = c.property;
    log.DebugLogFileName = dra::testing::MakeTempDir() + "/x.log";
    log.Loaded();
    EXPECT_EQ(log.Enabled, c.enabled);
  }
}

TEST(TDebugLog, EveryRunStartsANewLogAndTextsGoInUnchanged) {
  SetRegistryValue(false);
  const std::string path = dra::testing::WriteFile(dra::testing::MakeTempDir() + "/old.log", "old run\n");
  TDebugLog log;
  log.Enabled = true;
  log.DebugLogFileName = path;
  log.Loaded();
  EXPECT_EQ(log.DebugLogFileName, path);
  // Loaded removes a file already at the path, so text from an earlier run does not survive into
  // this one.
  EXPECT_EQ(access(path.c_str(), F_OK), -1);  // deleted
  // The printf-style markers come back unchanged and no newline is added after "second", so texts
  // are written exactly as given.
  EXPECT_TRUE(log.Log("100% done %s %d\n"));
  EXPECT_TRUE(log.Log("second"));
  EXPECT_EQ(dra::testing::ReadFile(path), "100% done %s %d\nsecond");
}

TEST(TDebugLog, DisabledOrUnwritableLogsNothing) {
  SetRegistryValue(false);
  const std::string dir = dra::testing::MakeTempDir();
  TDebugLog off;
  off.DebugLogFileName = dir + "/off.log";
  off.Loaded();
  EXPECT_FALSE(off.Log("text\n"));
  EXPECT_EQ(access(off.DebugLogFileName.c_str(), F_OK), -1);
  // This log never calls Loaded; Log still returns false because the folder does not exist.
  TDebugLog nowhere;
  nowhere.Enabled = true;
  nowhere.DebugLogFileName = dir + "/missing-folder/x.log";
  EXPECT_FALSE(nowhere.Log("text\n"));
}

TEST(TDebugLog, DefaultFileIsTheProgramPathWithLog) {
  EXPECT_EQ(TDebugLog::DefaultLogFileName(), dra::ProgramPath() + ".log");
  EXPECT_EQ(TDebugLog::ProgramName(), "complib_capture_tests");
}

}  // namespace
}  // namespace complib::capture
