// Start-up configuration, the settings-dialog commands and the status bar's frame number.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "app/engine/hub/tests/hub_fakes.h"
#include "platform/profile/profile.h"
#include "platform/testing/testenv.h"

namespace {

using hubtest::Copy;

using hubtest::HubFixture;
using hubtest::TestConfig;
constexpr const char* kRoot = "SOFTWARE\\Halvick\\DRA-USB";

using MessageBoxes = std::vector<std::pair<std::string, std::string>>;

MessageBoxes Boxes(const dra::ScriptedServices& s) {
  MessageBoxes out;
  for (const auto& c : s.CallsOf(dra::ScriptedServices::Kind::MessageBox)) out.emplace_back(c.text, c.caption);
  return out;
}

// A hub whose constructor runs the start-up configuration.
std::unique_ptr<TConfig> Construct(hubtest::ClientRecorder& client, TStatusBarState& bar, const std::string& exe,
                                   dra::Handle mainWindow = 0) {
  return std::make_unique<TConfig>(client.GetHandle(), mainWindow, &bar, exe.c_str(), false);
}

TEST_F(HubFixture, FirstStartCancelledEndsTheProgramWithZero) {
  const std::string exe = dra::testing::MakeTempDir("exe") + "/";
  services->ExpectMessageBox("Since this is the first time running DRA-USB", dra::IDOK);
  services->ExpectFileDialog("Restore Config", "");
  try {
    Construct(client, bar, exe);
    ADD_FAILURE() << "the start-up went on after Cancel";
  } catch (const TProgramExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  const MessageBoxes boxes = Boxes(*services);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].second, "No Config File");
  const auto dialogs = services->CallsOf(dra::ScriptedServices::Kind::FileDialog);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].fileRequest.filter, "DRA-USB Configuration|*.usb-cfg|All Files (*.*)|*.*|");
  EXPECT_EQ(dialogs[0].fileRequest.initialFolder + "/", exe);
  EXPECT_EQ(dialogs[0].fileRequest.fileName, "");
}

TEST_F(HubFixture, AFolderNamedAsTheConfigurationIsNotOpenedAsAFile) {
  // The stored path names a folder: it opens on this system, but it is no configuration.
  const std::string folder = dra::testing::MakeTempDir("cfgdir");
  registry.SetString(kRoot, "Config", folder);
  services->ExpectMessageBox("Error opening '" + folder + "'", dra::IDOK);
  services->ExpectFileDialog("Restore Config", "");
  EXPECT_THROW(Construct(client, bar, dra::testing::MakeTempDir("exe") + "/"), TProgramExit);
  const MessageBoxes boxes = Boxes(*services);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, "Error opening '" + folder + "'.\nPlease select a config file from the following dialog.");
  EXPECT_EQ(boxes[0].second, "Config File Error");
}

TEST_F(HubFixture, RefusedFileLoopsBackToTheDialogAndAChosenNameGetsTheExtension) {
  const std::string dir = dra::testing::MakeTempDir("cfg");
  const std::string bad = dir + "/bad.usb-cfg";
  dra::testing::WriteFile(bad, "[Misc]\r\nVosk=0\r\n[Camera]\r\nName=usb\r\n");
  registry.SetString(kRoot, "Config", bad);
  // The refused file shows its refusal, then the dialog; the chosen name without an
  // extension is tried with ".usb-cfg" (it does not exist), and the user gives up.
  services->ExpectMessageBox("is not a valid DRA-FW-VELD configuration file", dra::IDOK);
  services->ExpectFileDialog("Restore Config", dir + "/other");
  services->ExpectMessageBox("Error opening '" + dir + "/other.usb-cfg'", dra::IDOK);
  services->ExpectFileDialog("Restore Config", "");
  EXPECT_THROW(Construct(client, bar, dir + "/"), TProgramExit);
  services->VerifyAndClear();
}

TEST_F(HubFixture, StoredConfigurationIsRestoredAtStart) {
  // A configuration written by the hub itself is accepted at the next start.
  TConfig& first = MakeHub(true);
  DRAApertureStruct a = first.GetAperture();
  a.Rotation = 33;
  first.SetAperture(a);
  DRACameraStruct camera = first.GetCamera();
  std::snprintf(camera.CameraName, sizeof camera.CameraName, "USB");  // as the USB camera names itself
  first.SetCamera(camera);
  const std::string dir = dra::testing::MakeTempDir("saved");
  const std::string path = dir + "/mine.usb-cfg";
  ASSERT_TRUE(first.SaveConfig(path.c_str()));
  hub.reset();

  registry.SetString(kRoot, "Config", path);
  frame.caption = "DRA-USB 1.0 (c) Maker - /old/path.usb-cfg";
  std::unique_ptr<TConfig> second = Construct(client, bar, dir + "/", frame.GetHandle());
  EXPECT_FALSE(second->InConstructor());
  EXPECT_EQ(Copy(second->GetAperture().Rotation), 33);
  EXPECT_STREQ(second->GetMisc().ConfigFileName, path.c_str());
  EXPECT_EQ(frame.caption, "DRA-USB 1.0 (c) Maker - " + path.substr(0, 63));
  EXPECT_EQ(registry.GetString(kRoot, "Config").value_or(""), path);
  EXPECT_TRUE(Boxes(*services).empty());
}

// A remembered configuration with a value out of range (here PixelBits 31) is not applied: the
// shipped configuration beside the program starts it with one message, and becomes the one
// remembered, so the next start does not meet the file again. Without a shipped file the
// refusal is shown and the dialog asks for another.
TEST_F(HubFixture, StoredConfigurationOutOfRangeFallsBackToTheShippedOne) {
  DRA_ONE_THREAD_TEST();  // the hub's setters and notices on the test's thread
  TConfig& first = MakeHub(true);
  DRACameraStruct camera = first.GetCamera();
  std::snprintf(camera.CameraName, sizeof camera.CameraName, "USB");
  first.SetCamera(camera);
  DRALoggingStruct logging = first.GetLogging();
  logging.NumberFrames = 77;
  first.SetLogging(logging);
  const std::string exe = dra::testing::MakeTempDir("shipped") + "/";
  const std::string shipped = exe + "~DRA-USB.usb-cfg";
  ASSERT_TRUE(first.SaveConfig(shipped.c_str()));
  const std::string bad = dra::testing::MakeTempDir("bad") + "/mine.usb-cfg";
  logging.NumberFrames = 55;
  first.SetLogging(logging);
  ASSERT_TRUE(first.SaveConfig(bad.c_str()));
  ASSERT_EQ(dra::WriteProfileString(bad, "Camera", "PixelBits", "31"), 0);
  hub.reset();

  registry.SetString(kRoot, "Config", bad);
  services->ExpectMessageBox("[Camera] PixelBits out of range (-15,15)", dra::IDOK);
  std::unique_ptr<TConfig> second = Construct(client, bar, exe);
  services->VerifyAndClear();
  EXPECT_EQ(Copy(second->GetLogging().NumberFrames), 77) << "the shipped file's settings";
  EXPECT_EQ(Copy(second->GetCamera().PixelBits), Copy(camera.PixelBits));
  EXPECT_EQ(registry.GetString(kRoot, "Config").value_or(""), shipped);
  second.reset();

  // The same file without a shipped one beside the program: the refusal, then the dialog.
  registry.SetString(kRoot, "Config", bad);
  services->ExpectMessageBox("'" + bad + "' was not applied:\n[Camera] PixelBits out of range", dra::IDOK);
  services->ExpectFileDialog("Restore Config", "");
  EXPECT_THROW(Construct(client, bar, dra::testing::MakeTempDir("exe") + "/"), TProgramExit);
  services->VerifyAndClear();
}

// The 3D view draws the wire frame and the contours only. However a display record comes into
// the hub (the start-up configuration, Restore Config, the setter the dialogs, the tool bar and
// the remote commands use), contour and wire frame are never both off; the shipped
// configuration starts that way too.
TEST_F(HubFixture, ContourAndWireFrameAreNeverBothOffWhereverTheDisplayComesFrom) {
  DRA_ONE_THREAD_TEST();  // the hub's setters and notices on the test's thread
  TConfig& first = MakeHub(true);
  DRACameraStruct camera = first.GetCamera();
  std::snprintf(camera.CameraName, sizeof camera.CameraName, "USB");
  first.SetCamera(camera);
  const std::string dir = dra::testing::MakeTempDir("modes");
  const std::string path = dir + "/modes.usb-cfg";
  ASSERT_TRUE(first.SaveConfig(path.c_str()));
  hub.reset();

  auto kept = [](const DRADisplayStruct& d, bool contour, bool wire, bool surface) {
    EXPECT_EQ(Copy(d.Contour), contour);
    EXPECT_EQ(Copy(d.WireFrame), wire || !contour);
    EXPECT_EQ(Copy(d.Surface), surface);
  };
  for (int bits = 0; bits < 8; ++bits) {
    const bool contour = bits & 1, wire = bits & 2, surface = bits & 4;
    SCOPED_TRACE(::testing::Message() << "Contour=" << contour << " WireFrame=" << wire << " Surface=" << surface);
    ASSERT_EQ(dra::WriteProfileString(path, "Display", "Contour", contour ? "1" : "0"), 0);
    ASSERT_EQ(dra::WriteProfileString(path, "Display", "WireFrame", wire ? "1" : "0"), 0);
    ASSERT_EQ(dra::WriteProfileString(path, "Display", "Surface", surface ? "1" : "0"), 0);
    registry.SetString(kRoot, "Config", path);
    std::unique_ptr<TConfig> started = Construct(client, bar, dir + "/");
    kept(started->GetDisplay(), contour, wire, surface);

    // Restore Config over a record with contour on and the wire frame off.
    DRADisplayStruct d = started->GetDisplay();
    d.Contour = true;
    d.WireFrame = false;
    started->SetDisplay(d);
    ASSERT_TRUE(started->RestoreConfig(path.c_str()));
    kept(started->GetDisplay(), contour, wire, surface);

    d = started->GetDisplay();
    d.Contour = contour;
    d.WireFrame = wire;
    d.Surface = surface;
    started->SetDisplay(d);
    kept(started->GetDisplay(), contour, wire, surface);
    client.Pump();
  }
  EXPECT_TRUE(Boxes(*services).empty());

  registry.SetString(kRoot, "Config", DRA_SHIPPED_CONFIG);
  std::unique_ptr<TConfig> shipped = Construct(client, bar, dir + "/");
  EXPECT_EQ(registry.GetString(kRoot, "Config").value_or(""), DRA_SHIPPED_CONFIG) << "the shipped file was taken";
  EXPECT_TRUE(Boxes(*services).empty());
  const DRADisplayStruct d = shipped->GetDisplay();
  EXPECT_TRUE(Copy(d.Contour) || Copy(d.WireFrame));
}

TEST_F(HubFixture, FirstStartTakesTheChosenFile) {
  TConfig& first = MakeHub(true);
  DRACameraStruct camera = first.GetCamera();
  std::snprintf(camera.CameraName, sizeof camera.CameraName, "USB");
  first.SetCamera(camera);
  DRALoggingStruct logging = first.GetLogging();
  logging.NumberFrames = 77;
  first.SetLogging(logging);
  const std::string dir = dra::testing::MakeTempDir("chosen");
  ASSERT_TRUE(first.SaveConfig((dir + "/base.usb-cfg").c_str()));
  hub.reset();
  registry.DeleteValue(kRoot, "Config");

  // The user picks the file without its extension; ".usb-cfg" is added.
  services->ExpectMessageBox("Since this is the first time", dra::IDOK);
  services->ExpectFileDialog("Restore Config", dir + "/base");
  std::unique_ptr<TConfig> second = Construct(client, bar, dra::testing::MakeTempDir("exe") + "/");
  EXPECT_EQ(Copy(second->GetLogging().NumberFrames), 77);
  EXPECT_EQ(registry.GetString(kRoot, "Config").value_or(""), dir + "/base.usb-cfg");
}

TEST_F(HubFixture, FileDialogErrorEndsTheProgram) {
  // The scripted dialog cannot fail with a code, so a service that does is put in place.
  struct FailingDialog : dra::ScriptedServices {
    using dra::ScriptedServices::ScriptedServices;
    dra::FileDialogResult FileDialog(const dra::FileDialogRequest&) override {
      dra::FileDialogResult r;
      r.error = 0x3002;
      return r;
    }
  };
  services.reset();
  FailingDialog failing([](const std::string& why) { ADD_FAILURE() << why; });
  failing.ExpectMessageBox("Since this is the first time", dra::IDOK);
  failing.ExpectMessageBox("TFileOpenDialog returned Error #3002", dra::IDOK);
  EXPECT_THROW(Construct(client, bar, dra::testing::MakeTempDir("exe") + "/"), TProgramExit);
  const MessageBoxes boxes = Boxes(failing);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].second, "File Open Dialog Error");
}

TEST_F(HubFixture, MenuCommandsOpenTheirDialogs) {
  TConfig& c = MakeHub(true);
  const std::pair<uint32_t, int> commands[] = {
      {10101, 11000}, {10102, 12000}, {10103, 13000}, {10104, 14000}, {10105, 15000},
      {10106, 16000}, {10107, 17000}, {10150, 19000}, {10151, 19100}, {10152, 19200},
      {10153, 19300}, {10154, 19400}, {10155, 19500},
  };
  for (const auto& [command, resource] : commands) {
    dialogs.opened.clear();
    EXPECT_TRUE(c.Command(command)) << command;
    EXPECT_EQ(dialogs.opened, std::vector<int>{resource}) << command;
  }
  EXPECT_FALSE(c.Command(10108));

  // The commands also arrive as WM_COMMAND messages to the hub's handle.
  dialogs.opened.clear();
  dra::SendMessage(c.CreateHandle(), dra::WM_COMMAND, 10106, 0);
  EXPECT_EQ(dialogs.opened, std::vector<int>{16000});
}

TEST_F(HubFixture, DialogOkAppliesThroughTheSetterAndFailuresAreShown) {
  TConfig& c = MakeHub(true);
  dialogs.answers.push_back({dra::IDOK, [](TConfig* cfg) {
                               DRAPassFailStruct p = cfg->GetPassFail();
                               p.PassFail = true;
                               cfg->SetPassFail(p);
                             }, ""});
  client.Call([&] { c.Command(10150); });
  EXPECT_TRUE(c.GetPassFail().PassFail);
  EXPECT_EQ(client.Notices(), std::vector<uint32_t>{CC_UPDATE_PASSFAIL});

  // An Options dialog that cannot be made; a pass/fail one says nothing.
  dialogs.answers.push_back({TSettingsDialogs::kNotCreated, nullptr, ""});
  services->ExpectMessageBox("Insufficient memory for dialog box.", dra::IDOK);
  c.Command(10101);
  dialogs.answers.push_back({TSettingsDialogs::kNotCreated, nullptr, ""});
  c.Command(10151);
  // A failure while the dialog runs is shown with its text.
  dialogs.answers.push_back({dra::IDOK, nullptr, "bad value"});
  services->ExpectMessageBox("bad value", dra::IDOK);
  c.Command(10103);
  const MessageBoxes boxes = Boxes(*services);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].second, "No Memory");
  EXPECT_EQ(boxes[1].second, "Error");
}

TEST_F(HubFixture, CurrentFrameIsClampedAndAnnounced) {
  DRA_ONE_THREAD_TEST();  // the hub's setters and notices on the test's thread
  TConfig& c = MakeHub(true);
  DRACameraStruct camera = c.GetCamera();
  camera.NumberFrames = 8;
  c.SetCamera(camera);
  client.Pump();
  client.got.clear();

  struct {
    int asked, set;
  } cases[] = {{0, 1}, {-4, 1}, {5, 5}, {8, 8}, {9, 8}, {1000, 8}};
  for (const auto& k : cases) {
    client.got.clear();
    client.Call([&] { EXPECT_EQ(c.SetCurrentFrame(k.asked), k.set); });
    EXPECT_EQ(c.GetCurrentFrame(), k.set);
    ASSERT_EQ(client.Numbers(CC_NEW_FRAME, CC_NEW_FRAME).size(), 1u) << k.asked;
    EXPECT_EQ(client.got[0].lParam, k.set);
    EXPECT_TRUE(client.got[0].duringCall);  // sent: handled before SetCurrentFrame returns
  }

  // While running: no notice.
  c.SetRunning(true);
  client.got.clear();
  client.Call([&] { c.SetCurrentFrame(3); });
  EXPECT_EQ(c.GetCurrentFrame(), 3);
  EXPECT_TRUE(client.Numbers(CC_NEW_FRAME, CC_NEW_FRAME).empty());
  c.SetRunning(false);

  // The capture pipeline writes its frame as it is; a spin brings it back into the ring.
  bar.UpdateFrameNumber(12);
  EXPECT_EQ(c.GetCurrentFrame(), 12);
  bar.FrameSpin();
  EXPECT_EQ(c.GetCurrentFrame(), 8);
  // Enter in the frame edit: the typed number is clamped to the frames that exist (8), then
  // posted.
  for (const auto& [typed, posted] : {std::pair{99, 8}, std::pair{0, 1}, std::pair{-5, 1}, std::pair{5, 5}}) {
    client.got.clear();
    client.Call([&] { bar.FrameEntered(typed); });
    ASSERT_EQ(client.Numbers(CC_NEW_FRAME, CC_NEW_FRAME).size(), 1u) << typed;
    EXPECT_EQ(client.got[0].lParam, posted) << typed;
    EXPECT_EQ(c.GetCurrentFrame(), posted);
    EXPECT_FALSE(client.got[0].duringCall);
  }

  // A smaller buffer lowers the shown number and announces it.
  camera.NumberFrames = 4;
  c.SetCamera(camera);
  client.got.clear();
  client.Call([&] { bar.CcUpdateConfig(CC_UPDATE_CAMERA); });
  EXPECT_EQ(c.GetCurrentFrame(), 4);
  EXPECT_EQ(bar.GetFrameMaximum(), 4);
  ASSERT_EQ(client.Numbers(CC_NEW_FRAME, CC_NEW_FRAME).size(), 1u);
  EXPECT_EQ(client.got[0].lParam, 4);
}

TEST_F(HubFixture, StartUpSetsTheProcessingIndicators) {
  TestConfig& c = MakeHub(false);
  DRACaptureStruct capture = c.GetCapture();
  capture.ReferenceSubtract = true;
  capture.GainCorrect = false;
  c.SetCapture(capture);
  c.FinishStartup();
  // DefaultConfig applied the default capture record again.
  EXPECT_EQ(bar.GetRS(), DefaultCapture().ReferenceSubtract ? -1 : 0);
  EXPECT_EQ(bar.GetAC(), 0);
  EXPECT_FALSE(c.InConstructor());
  ASSERT_NE(vxd, nullptr);
  EXPECT_TRUE(vxd->shutDownSet);
}

}  // namespace
