// Start-up: the reset of stale camera reservations and the test for another instance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/shell/startup.h"
#include "platform/base/handler.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/directory.h"
#include "platform/ipc/named.h"
#include "platform/registry/registry.h"

namespace {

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
  EXPECT_FALSE(r.KeyExists(other + "\\Camera"));

  dra::MemoryRegistry empty;
  ResetCameraReservations(empty);
  EXPECT_FALSE(empty.KeyExists(base));
}

TEST(ShellStartup, AnotherInstanceIsSeenByItsMutexOrItsMainWindow) {
  auto link = dra::ipc::Attach();
  ASSERT_NE(link, nullptr);
  EXPECT_FALSE(OtherInstanceRunning());
  {
    bool existed = true;
    dra::ipc::NamedMutex m = dra::ipc::NamedMutex::CreateOrOpen(kInstanceMutex, &existed);
    ASSERT_TRUE(m.valid());
    EXPECT_TRUE(OtherInstanceRunning());
  }
  EXPECT_FALSE(OtherInstanceRunning());
  struct Window : dra::EventHandler {
    Window() { CreateHandle(); }
  } w;
  ASSERT_TRUE(dra::ipc::RegisterWindow(w.GetHandle(), kMainWindowClass, "DRA-USB"));
  EXPECT_TRUE(OtherInstanceRunning());
  EXPECT_FALSE(StartupWindowPresent());
  dra::ipc::UnregisterWindow(w.GetHandle());
  EXPECT_FALSE(OtherInstanceRunning());
}

TEST(ShellStartup, ShippedConfigurationIsChosenOnlyWhenNoneIs) {
  dra::MemoryRegistry r;
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = std::string(tmp ? tmp : "/tmp") + "/prog";
  EXPECT_FALSE(UseShippedConfigWhenNoneChosen(r, folder)) << "no file beside the program";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/" + kShippedConfig) << "[Misc]\r\n";
  EXPECT_TRUE(UseShippedConfigWhenNoneChosen(r, folder));
  EXPECT_EQ(r.GetString("SOFTWARE\\Halvick\\DRA-USB", "Config", 261), folder + "/" + kShippedConfig);
  r.SetString("SOFTWARE\\Halvick\\DRA-USB", "Config", "/mine.usb-cfg");
  EXPECT_FALSE(UseShippedConfigWhenNoneChosen(r, folder));
  EXPECT_EQ(r.GetString("SOFTWARE\\Halvick\\DRA-USB", "Config", 261), "/mine.usb-cfg");
}

}  // namespace
