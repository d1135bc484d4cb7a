// DRA-USB's windows in one process (offscreen) over a scripted camera: the application
// object's windows made at their stored placements, the links the program installs, frames
// going on behind a covering window, the client frame record against the active view.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <cmath>
#include <cstring>
#include <memory>

#include "app/engine/capture/tests/capture_fixture.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "app/engine/logging/logging.h"
#include "app/engine/settings/cfgcheck.h"
#include "app/shell/beamview.h"
#include "app/shell/clienthelper.h"
#include "app/shell/drapcwin.h"
#include "app/shell/menus.h"
#include "app/shell/resultsview.h"
#include "app/shell/shelllinks.h"
#include "app/views/hist/histwin.h"
#include "app/views/panzoom/panzoomwin.h"
#include "app/views/tiltrotate/tiltrotatewin.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/registry/registry.h"
#include "platform/testing/testenv.h"
#include "platform/ui/tests/ui_env.h"

namespace {

using dra::ui::test::ProcessUntil;
using dra::ui::test::Settle;

constexpr char kProductKey[] = "SOFTWARE\\Halvick\\DRA-USB";

// The shell's windows over a scripted camera whose frames hold a ridge of known height along
// column 40 (the same in every row, so that the rows' order does not matter).
class ShellWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    dra::SetUserRegistry(&registry);
    services = std::make_unique<dra::ScriptedServices>([](const std::string& why) { ADD_FAILURE() << why; });
    const char* tmp = std::getenv("TMPDIR");
    configPath = std::string(tmp ? tmp : "/tmp") + "/windows.usb-cfg";
    std::string error;
    ASSERT_TRUE(WriteDefaultConfiguration(configPath.c_str(), &error)) << error;
    registry.SetString(kProductKey, "Config", configPath);
    SetVxDFactory([this](TConfig*, dra::Handle) {
      auto v = std::make_unique<captest::FakeCamera>();
      camera = v.get();
      return v;
    });
  }
  void TearDown() override {
    Stop();
    SetVxDFactory(nullptr);
    dra::MessageQueue::Current().RemoveWaiting(0, 0xFFFFFFFFu);
    services.reset();
    dra::SetUserRegistry(nullptr);
  }
  // Starts the program's windows (as main does).
  void Start() {
    app = std::make_unique<DRAPCApp>("/opt/dra/");
    bar = std::make_unique<TStatusBarModel>();
    windows = std::make_unique<DRAPCAppWindows>(*app, *bar);
    ASSERT_FALSE(windows->InitInstance("/opt/dra/").has_value());
    camera->client = windows->Client().GetHandle();
    app->Install();
    Settle();
    captest::ApplySensor(*windows->Client().GetConfig(), *camera, 64, 48, 8, 8);
    camera->generate = [](uint8_t* b, int w, int h, int bytes) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b[y * w + x] = static_cast<uint8_t>(std::max(0, 200 - 8 * std::abs(x - 40)));
    };
    Settle();
  }
  void Stop() {
    if (!windows) return;
    if (camera) camera->StopThread();
    app->Uninstall();
    windows.reset();
    app.reset();
    camera = nullptr;
    Settle();
  }
  // Runs until the camera delivered `frames` frames: it gets a credit for the next only after
  // the last one was shown.
  bool RunFrames(int frames) {
    int seen = 0;
    dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
    const bool ok = ProcessUntil([&] {
      if (camera->Deliver()) ++seen;
      return seen >= frames;
    }, 10000);
    dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
    Settle();
    return ok;
  }

  dra::MemoryRegistry registry;
  std::unique_ptr<dra::ScriptedServices> services;
  std::string configPath;
  captest::FakeCamera* camera = nullptr;
  std::unique_ptr<DRAPCApp> app;
  std::unique_ptr<TStatusBarModel> bar;
  std::unique_ptr<DRAPCAppWindows> windows;
};

// No link of the running program is left at its do-nothing default.
TEST_F(ShellWindows, EveryLinkIsTheProgramsOwn) {
  Start();
  TLogging* logging = windows->Client().GetLoggingObj();
  ASSERT_NE(logging, nullptr);
  EXPECT_NE(dynamic_cast<TShellLoggingLinks*>(logging->GetLinks()), nullptr);
  TShellBeam* beam = windows->Beam();
  ASSERT_NE(beam, nullptr);
  EXPECT_EQ(beam->Window().View().GetStatusLink(), &beam->Status());
  EXPECT_EQ(windows->Client().GetBeamView(), beam);
  // The dialogs' Help asks for the program's help file.
  ASSERT_NE(windows->Client().GetConfig()->GetHelpPopupFileName(), nullptr);
  EXPECT_EQ(std::string(windows->Client().GetConfig()->GetHelpPopupFileName()), app->HelpPopupFileName());
  // The cursor reaches the logging object and client programs as the view keeps it.
  ASSERT_TRUE(RunFrames(2));
  beam->Window().View().BeamData.CursorPosition = {40, 20};
  const DRAPoint cursor = logging->GetLinks()->CursorPosition();
  EXPECT_EQ(cursor.x, 40);
  EXPECT_EQ(cursor.y, 20);
  dra::client::TClientCursor c = windows->Client().GetClientHelper()->ClientViews().CursorPosition();
  EXPECT_DOUBLE_EQ(c.Value, 200) << "the ridge's top";
  beam->Window().View().BeamData.CursorPosition = {36, 10};
  c = windows->Client().GetClientHelper()->ClientViews().CursorPosition();
  EXPECT_DOUBLE_EQ(c.Value, 168);
  // The status link keeps the same read-out when the view asks it to.
  beam->Status().UpdateControlsXYVD();
  EXPECT_DOUBLE_EQ(beam->Status().Readout().Value, 168);
}

}  // namespace

namespace {

// Where the user left the windows is where they come back after a restart, a maximised one
// maximised; a new size of the main window moves none of them.
TEST_F(ShellWindows, PlacementsComeBackAfterARestart) {
  Start();
  dra::ui::Window& beam = windows->Beam()->Window();
  dra::ui::Window& pz = *windows->PanZoom();
  dra::ui::Window& results = *windows->Results();
  beam.Move(40, 30, 300, 240);
  pz.Move(380, 300, 280, 220);
  Settle();
  results.Show(dra::ui::SW_SHOWMAXIMIZED);
  Settle();
  const dra::ui::Rect beamAt = beam.WindowRect(), pzAt = pz.WindowRect();
  ASSERT_TRUE(results.IsZoomed());
  windows->Frame().Move(0, 0, 700, 560);
  Settle();
  EXPECT_EQ(beam.WindowRect(), beamAt) << "no new layout on a size change";
  EXPECT_EQ(pz.WindowRect(), pzAt);
  Stop();

  Start();
  EXPECT_EQ(windows->Beam()->Window().WindowRect(), beamAt);
  // The navigator keeps the sensor's shape: its corner comes back.
  EXPECT_EQ(windows->PanZoom()->WindowRect().left, pzAt.left);
  EXPECT_EQ(windows->PanZoom()->WindowRect().top, pzAt.top);
  EXPECT_TRUE(windows->Results()->IsZoomed()) << registry.GetString(kProductKey, "ResultsWindow", 64).value_or("");
}

}  // namespace

namespace {

// A maximised sibling covers the picture: the window system paints none of it, the frames
// go on.
TEST_F(ShellWindows, FramesGoOnBehindAMaximisedResultsWindow) {
  Start();
  windows->Results()->Show(dra::ui::SW_SHOWMAXIMIZED);
  Settle();
  ASSERT_TRUE(windows->Results()->IsZoomed());
  const int builds = windows->Beam()->Window().ViewPaints();
  EXPECT_TRUE(RunFrames(12));
  EXPECT_GE(windows->Beam()->Window().ViewPaints(), builds + 10) << "a picture built for each frame";
}

// The display settings' 3D choice brings the 3D view's window in place of the 2D one (carrying
// the cursor) and shows the tilt/rotate window; frames go on, a picture built for each; 2D
// brings the flat view back and hides the tilt/rotate window.
TEST_F(ShellWindows, ThreeDChoiceSwitchesTheViewWhileFramesRun) {
  Start();
  ASSERT_TRUE(RunFrames(2));
  TConfig* hub = windows->Client().GetConfig();
  windows->Beam()->Window().View().BeamData.CursorPosition = {30, 12};
  auto choose = [&](bool view2D) {
    DRADisplayStruct d = hub->GetDisplay();
    d.BeamView2D = view2D;
    d.WireFrame = true;
    hub->SetDisplay(d);
    Settle();
  };
  ASSERT_NE(windows->TiltRotate(), nullptr);
  EXPECT_FALSE(windows->TiltRotate()->IsVisible());
  choose(false);
  dra::views::TBeamWindow& w3 = windows->Beam()->Window();
  EXPECT_EQ(w3.Kind(), dra::views::BeamKind::View3D);
  EXPECT_EQ(windows->Client().GetBeamView(), windows->Beam());
  EXPECT_EQ(w3.View().GetBeamData().CursorPosition, (dra::gdi::Point{30, 12}));
  EXPECT_TRUE(windows->TiltRotate()->IsVisible());
  const int builds = w3.ViewPaints();
  EXPECT_TRUE(RunFrames(8));
  EXPECT_GE(w3.ViewPaints(), builds + 6) << "a picture built for each frame";
  choose(true);
  EXPECT_EQ(windows->Beam()->Window().Kind(), dra::views::BeamKind::View2D);
  EXPECT_FALSE(windows->TiltRotate()->IsVisible());
  EXPECT_TRUE(RunFrames(3));
}

// Client programs get the active view's picture as the user sees it (client size, overlays),
// not the frame store's frame-size render.
TEST_F(ShellWindows, ClientBitmapIsTheActiveViewsPicture) {
  Start();
  ASSERT_TRUE(RunFrames(3));
  dra::views::TBeamWindow& w = windows->Beam()->Window();
  const dra::ui::Rect client = w.ClientRect();
  dra::client::TClientBitmap b;
  ASSERT_TRUE(windows->Client().GetClientHelper()->ClientViews().ActiveBitmap(&b));
  EXPECT_EQ(b.Width, (client.Width() + 3) / 4 * 4);
  EXPECT_EQ(-b.Height, client.Height());
  EXPECT_NE(b.Width, 64) << "not the frame's size";
  const dra::gdi::Bitmap8& view = w.View().ViewBitmap();
  for (int y = 0; y < view.Height(); ++y)
    ASSERT_EQ(std::memcmp(b.Bits + static_cast<std::size_t>(y) * b.Width, view.Row(y), b.Width), 0) << "row " << y;
  EXPECT_EQ(std::memcmp(b.ColorTable, view.Colours(), 256 * 4), 0);
}

}  // namespace

namespace {

// The export log writes the view's picture of each frame; a counted run ends after its frames.
TEST_F(ShellWindows, ExportLogWritesThePictureOfEachFrame) {
  Start();
  TConfig* hub = windows->Client().GetConfig();
  const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/exportlog";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  DRALoggingStruct l = hub->GetLogging();
  l.ExportLogging = 1;
  std::snprintf(l.ExportFileName, sizeof l.ExportFileName, "%s/shot.bmp", dir.c_str());
  l.BMP = true;
  l.LoggingMethod = 1;
  l.NumberFrames = 3;
  hub->SetLogging(l);
  Settle();
  dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
  ASSERT_TRUE(ProcessUntil([&] {
    camera->Deliver();
    return !hub->GetRunning();
  }, 10000)) << "the counted run ended";
  Settle();
  const dra::ui::Rect client = windows->Beam()->Window().ClientRect();
  for (int i = 0; i < 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/shot%.6d.bmp", i);
    const std::string bytes = dra::testing::ReadFile(dir + name);
    ASSERT_GT(bytes.size(), 54u + 1024u) << name;
    dra::gdi::BitmapInfoHeader info;
    std::memcpy(&info, bytes.data() + 14, sizeof info);
    EXPECT_EQ(info.biBitCount, 8);
    EXPECT_EQ(info.biWidth, (client.Width() + 3) / 4 * 4) << "the view's picture, not the frame";
    EXPECT_EQ(std::abs(info.biHeight), client.Height());
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/shot000003.bmp"));
  EXPECT_TRUE(windows->Frame().CanClose()) << "stopped: closes without a question";
}

}  // namespace
