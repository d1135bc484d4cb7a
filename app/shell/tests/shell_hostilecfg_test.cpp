// Configurations with values out of range, given by every route into the program (the command
// line, the file hand-over, File > Restore Config and the client protocol's load block): each is
// refused with a box naming the key and its range, and the settings stay as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "app/engine/hub/config.h"
#include "app/shell/drapcapp.h"
#include "app/shell/drapcmdc.h"
#include "app/shell/menus.h"
#include "app/shell/remote/clienthub.h"
#include "app/shell/remote/clientserver.h"
#include "app/shell/startup.h"
#include "app/shell/tests/shell_fixture.h"
#include "clients/protocol/clientproto.h"
#include "platform/ipc/named.h"
#include "platform/profile/profile.h"
#include "platform/testing/testenv.h"

namespace shelltest {
namespace {

using Kind = dra::ScriptedServices::Kind;

class ShellHostileConfig : public ShellFixture {};

struct HostileValue {
  const char* section;
  const char* key;
  const char* value;
};
// One key is broken per row, including the extremes of the 32-bit range. Repeated keys such as
// PixelBits test both ends.
constexpr HostileValue kValues[] = {
    {"Camera", "HorizontalStart", "2147483647"}, {"Camera", "HorizontalSize", "2147483647"},
    {"Camera", "PixelBits", "31"},                {"Camera", "PixelBits", "-2147483648"},
    {"Camera", "width", "-2147483648"},           {"Camera", "Gamma", "1e308"},
    {"Capture", "BlockLength", "-1"},             {"Capture", "AverageFrames", "-1"},
};

TEST_F(ShellHostileConfig, EveryRouteRefusesAValueOutOfRangeAndKeepsTheSettings) {
  Build();
  // Delivers the start-up messages Init queued, so the hub holds settings before the snapshots.
  Pump();
  TConfig* hub = client->GetConfig();
  DRAPCApp app("/opt/dra");
  app.SetClient(client.get());
  dra::client::TConfigClientHub clientHub(hub);
  // The hub fills both of the first two roles of the client server, which is the receiver of the
  // protocol's load block.
  dra::client::TClientServer server({&clientHub, &clientHub, nullptr, nullptr});

  const std::string path = configPath + ".hostile.usb-cfg";
  // Each route sets up what it needs, then expects the refusal `box`, then gives the file.
  using Route = std::function<void(const std::string& box)>;
  const std::pair<const char*, Route> routes[] = {
      {"command line",
       [&](const std::string& box) {
         services->ExpectMessageBox(box, dra::IDOK);
         app.files = QueueCommandLine({path});
         app.OpenFiles();
       }},
      {"file hand-over",
       [&](const std::string& box) {
         bool existed = false;
         // The hand-over reads its path from a 260-byte named shared block, so the path is written
         // there before CC_FILE_DROP is sent.
         dra::ipc::SharedMemory shm = dra::ipc::SharedMemory::CreateOrOpen("FileDrop", 260, &existed);
         ASSERT_TRUE(shm.valid());
         dra::ipc::MappedView view = shm.Map();
         ASSERT_TRUE(view.valid());
         std::snprintf(static_cast<char*>(view.data()), 260, "%s", path.c_str());
         services->ExpectMessageBox(box, dra::IDOK);
         dra::SendMessage(app.GetHandle(), CC_FILE_DROP, 2, 0);
       }},
      {"File > Restore Config",
       [&](const std::string& box) {
         // The scripted Restore Config dialog answers with the hostile file.
         services->ExpectFileDialog("Restore Config", path);
         services->ExpectMessageBox(box, dra::IDOK);
         dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_FILE_RESTORE_CONFIG, 0);
       }},
      {"load block",
       [&](const std::string& box) {
         services->ExpectMessageBox(box, dra::IDOK);
         // The size counts the terminating NUL along with the path's characters.
         dra::CopyData cd{dra::client::COPYDATA_LOAD_CONFIG, static_cast<uint32_t>(path.size() + 1), path.c_str()};
         EXPECT_EQ(server.EvCopyData(dra::client::COPYDATA_LOAD_CONFIG, &cd), 0);
       }},
  };
  for (const HostileValue& v : kValues) {
    // Each value starts from a fresh copy of the default file, so only the listed key and
    // BeamWidthMethod differ from it.
    dra::testing::WriteFile(path, dra::testing::ReadFile(configPath));
    // A valid change written into the same file. The last check shows it was not applied either,
    // so the refusal covers the whole file.
    ASSERT_EQ(dra::WriteProfileString(path, "Computations", "BeamWidthMethod", "1"), 0);
    ASSERT_EQ(dra::WriteProfileString(path, v.section, v.key, v.value), 0);
    // Every route loads the same file, one after another, against the same hub.
    for (const auto& [name, route] : routes) {
      SCOPED_TRACE(std::string(name) + ": " + v.key + "=" + v.value);
      // Snapshots taken before the route, compared byte for byte afterwards.
      const DRACameraStruct camera = hub->GetCamera();
      const DRACameraSpecialStruct special = hub->GetCameraSpecial();
      const DRACaptureStruct capture = hub->GetCapture();
      const int32_t method = hub->GetComputations().BeamWidthMethod;
      // For example, the box text "[Camera] PixelBits out of range".
      route(std::string("[") + v.section + "] " + v.key + " out of range");
      Pump();
      // Checks that each scripted box and dialog was used, then clears them for the next route.
      services->VerifyAndClear();
      const DRACameraStruct c = hub->GetCamera();
      const DRACameraSpecialStruct s = hub->GetCameraSpecial();
      const DRACaptureStruct k = hub->GetCapture();
      EXPECT_EQ(std::memcmp(&c, &camera, sizeof c), 0);
      EXPECT_EQ(std::memcmp(&s, &special, sizeof s), 0);
      EXPECT_EQ(std::memcmp(&k, &capture, sizeof k), 0);
      EXPECT_EQ(Copy(hub->GetComputations().BeamWidthMethod), method);
    }
  }
}

}  // namespace
}  // namespace shelltest
