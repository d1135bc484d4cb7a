// Start-up: the reset of stale camera reservations and the test for another instance.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/startup.h"
#include "platform/base/files.h"
#include "platform/base/handler.h"
#include "platform/testing/testenv.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/directory.h"
#include "platform/ipc/named.h"
#include "platform/registry/registry.h"

namespace {

// ResetCameraReservations sets InUse to 0 in every subkey under the program's own key, whatever
// else that subkey holds. Under the second product's key it touches only the subkeys whose names
// also exist under the program's key, and it creates no keys there.
TEST(ShellStartup, ReservationResetReachesEverySubkeyAndTheMatchingOtherProductKeys) {
  dra::MemoryRegistry r;
  const std::string base = "SOFTWARE\\Halvick\\DRA-USB";
  const std::string other = "SOFTWARE\\Halvick\\Pelta-200-USB";
  r.SetDword(base + "\\100001", "InUse", 1);
  r.SetString(base + "\\Camera", "Name", "USB");  // a settings section gets the value too
  r.SetDword(other + "\\100001", "InUse", 1);
  r.SetDword(other + "\\777", "InUse", 1);  // no such key under DRA-USB: left alone
  ResetCameraReservations(r);
  EXPECT_EQ(r.GetDword(base + "\\100001", "InUse"), 0u);
  EXPECT_EQ(r.GetDword(base + "\\Camera", "InUse"), 0u);
  EXPECT_EQ(r.GetString(base + "\\Camera", "Name", 64), "USB");
  EXPECT_EQ(r.GetDword(other + "\\100001", "InUse"), 0u);
  EXPECT_EQ(r.GetDword(other + "\\777", "InUse"), 1u);
  // Camera exists only under the program's key, so the matching rule must not create it under the
  // other product's key.
  EXPECT_FALSE(r.KeyExists(other + "\\Camera"));

  // With an empty registry, the reset must leave the base key uncreated rather than make it just
  // to walk its subkeys.
  dra::MemoryRegistry empty;
  ResetCameraReservations(empty);
  EXPECT_FALSE(empty.KeyExists(base));
}

// OtherInstanceRunning is true while either the named mutex kInstanceMutex exists or a window of
// class kMainWindowClass is registered. Each signal is tried alone, and removing it must clear the
// result.
TEST(ShellStartup, AnotherInstanceIsSeenByItsMutexOrItsMainWindow) {
  auto link = dra::ipc::Attach();
  // A null link would make every later check meaningless, so the test stops here.
  ASSERT_NE(link, nullptr);
  EXPECT_FALSE(OtherInstanceRunning());
  {
    bool existed = true;
    dra::ipc::NamedMutex m = dra::ipc::NamedMutex::CreateOrOpen(kInstanceMutex, &existed);
    ASSERT_TRUE(m.valid());
    EXPECT_TRUE(OtherInstanceRunning());
  }
  // Leaving the scope destroys m, which must give the mutex name up; otherwise this check would
  // still see an instance.
  EXPECT_FALSE(OtherInstanceRunning());
  struct Window : dra::EventHandler {
    // CreateHandle gives the handler a real window handle that can be registered under the main
    // window class.
    Window() { CreateHandle(); }
  } w;
  ASSERT_TRUE(dra::ipc::RegisterWindow(w.GetHandle(), kMainWindowClass, "DRA-USB"));
  EXPECT_TRUE(OtherInstanceRunning());
  // A registered main window counts as another instance but not as a start-up window.
  EXPECT_FALSE(StartupWindowPresent());
  dra::ipc::UnregisterWindow(w.GetHandle());
  EXPECT_FALSE(OtherInstanceRunning());
}

// CheckProgramOptions returns -1 when start-up should go on with the arguments. It returns 0 after
// writing the usage to out for -h or --help, and 2 after writing an error and the usage to err.
// The -x before --help case shows a bad option wins over a help request.
TEST(ShellStartup, HelpAndUnknownOptionsStopBeforeAnythingStarts) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;  // in the text written
  } cases[] = {
      {{}, -1, ""},
      {{"beam.usb-data", "--start"}, -1, ""},
      {{"--screenshot", "s.png", "--after-frames", "5", "a.usb-cfg"}, -1, ""},
      {{"./-odd-name.usb-data"}, -1, ""},
      {{"--help"}, 0, "Usage: DRA-USB"},
      {{"a.usb-cfg", "-h"}, 0, "Usage: DRA-USB"},
      {{"--frobnicate"}, 2, "unknown option \"--frobnicate\""},
      {{"-x", "--help"}, 2, "unknown option \"-x\""},
      {{"--screenshot"}, 2, "--screenshot needs a value"},
  };
  for (const Case& c : cases) {
    std::string out, err;
    EXPECT_EQ(CheckProgramOptions(c.args, &out, &err), c.code) << c.says;
    const std::string& text = c.code == 0 ? out : err;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    if (c.code != 0) {
      // Only the help case may write to out.
      EXPECT_TRUE(out.empty());
    }
    if (c.code == 2) {
      EXPECT_NE(err.find("Usage: DRA-USB"), std::string::npos);
    }
  }
}

// UseShippedConfigWhenNoneChosen copies kShippedConfig from the program folder into the user
// folder and stores the copy's path as Config. It returns true when it does this. It returns false
// and leaves Config alone when the program folder has no such file or Config already names another
// file.
TEST(ShellStartup, FirstStartWorksOnTheUsersCopyOfTheShippedConfiguration) {
  dra::MemoryRegistry r;
  const std::string dir = dra::testing::MakeTempDir("firststart");
  const std::string folder = dir + "/prog";
  const std::string user = dir + "/config/Halvick";
  const std::string copy = user + "/" + kShippedConfig;
  auto config = [&r] { return r.GetString("SOFTWARE\\Halvick\\DRA-USB", "Config", 261); };
  EXPECT_FALSE(UseShippedConfigWhenNoneChosen(r, folder, user)) << "no file beside the program";
  EXPECT_FALSE(config());
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/" + kShippedConfig) << "[Misc]\r\n";
  // The shipped file is made owner-read only, and the later S_IWUSR check shows the copy does not
  // keep that mode.
  std::filesystem::permissions(folder + "/" + kShippedConfig, std::filesystem::perms::owner_read);

  EXPECT_TRUE(UseShippedConfigWhenNoneChosen(r, folder, user));
  EXPECT_EQ(config(), copy);
  std::string text;
  ASSERT_EQ(dra::ReadRegularFile(copy, 100, text), 0);
  EXPECT_EQ(text, "[Misc]\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR) << "the copy is the user's to change";

  // A changed copy is kept on the next first start (the registry lost, say).
  std::ofstream(copy) << "[Misc]\r\nSaveConfig=1\r\n";
  // Config naming the shipped file itself counts as no choice, so the call points Config back at
  // the copy without overwriting the copy's edits.
  r.SetString("SOFTWARE\\Halvick\\DRA-USB", "Config", folder + "/" + kShippedConfig);  // an older start's choice
  EXPECT_TRUE(UseShippedConfigWhenNoneChosen(r, folder, user));
  EXPECT_EQ(config(), copy);
  ASSERT_EQ(dra::ReadRegularFile(copy, 100, text), 0);
  EXPECT_EQ(text, "[Misc]\r\nSaveConfig=1\r\n");

  // A configuration the user chose stays chosen.
  r.SetString("SOFTWARE\\Halvick\\DRA-USB", "Config", "/mine.usb-cfg");
  // Any other path counts as the user's choice: the call returns false and Config stays as it was.
  EXPECT_FALSE(UseShippedConfigWhenNoneChosen(r, folder, user));
  EXPECT_EQ(config(), "/mine.usb-cfg");
}

}  // namespace
