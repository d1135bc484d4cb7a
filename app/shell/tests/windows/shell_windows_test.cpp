// DRA-USB's windows in one process (offscreen) over a scripted camera: the application
// object's windows made at their stored placements, the links the program installs, frames
// going on behind a covering window, the client frame record against the active view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QAction>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QDropEvent>
#include <QMenu>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScrollBar>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStyleOptionTitleBar>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWindow>
#include <private/qguiapplication_p.h>
#include <qpa/qwindowsysteminterface.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <typeinfo>

#include "app/engine/capture/tests/capture_fixture.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "app/engine/logging/logging.h"
#include "app/engine/settings/cfgcheck.h"
#include "app/engine/settings/range.h"
#include "app/dialogs/exprtdlg.h"
#include "app/dialogs/settingsdialogs.h"
#include "app/shell/apertool.h"
#include "app/shell/drapcfrm.h"
#include "app/views/viewbits.h"
#include "app/shell/beamview.h"
#include "app/shell/captool.h"
#include "app/shell/statbar.h"
#include "app/shell/disptool.h"
#include "app/engine/acquire/usbcamera.h"
#include "app/shell/clienthelper.h"
#include "app/shell/drapcwin.h"
#include "app/shell/menus.h"
#include "app/shell/remote/remote.h"
#include "app/shell/resultsview.h"
#include "app/shell/shelllinks.h"
#include "app/views/hist/histwin.h"
#include "app/views/palette.h"
#include "app/views/panzoom/panzoomwin.h"
#include "app/views/tiltrotate/tiltrotatewin.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/helpmap.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/registry/registry.h"
#include "platform/testing/testenv.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/qt_services.h"
#include "platform/ui/application.h"
#include "platform/ui/blocked_close.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/dialog.h"
#include "platform/ui/tests/ui_env.h"
#include "platform/ui/window.h"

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
    configPath = std::string(tmp ? tmp : "/tmp") + "/windows.usb-cfg";    // The program's palette state: each test's program starts with no user palette in force.
    dra::views::ProgramPaletteTables() = {};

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
    QApplication::setWindowIcon(QIcon());  // the program's icon goes with its windows
    SetVxDFactory(nullptr);
    dra::MessageQueue::Current().RemoveWaiting(0, 0xFFFFFFFFu);
    services.reset();
    dra::SetUserRegistry(nullptr);
  }
  // Starts the program's windows (as main does) from the program folder `folder`; the camera
  // then takes a 64 x 48 sensor unless `sensor` is false.
  void Start(const std::string& folder = "/opt/dra/", bool sensor = true) {
    app = std::make_unique<DRAPCApp>(folder);
    bar = std::make_unique<TStatusBarModel>();
    windows = std::make_unique<DRAPCAppWindows>(*app, *bar);
    ASSERT_FALSE(windows->InitInstance(folder).has_value());
    camera->client = windows->Client().GetHandle();
    app->SetKeyState([](int key) { return dra::ui::IsKeyDown(key); });
    app->Install();
    Settle();
    if (!sensor) return;
    captest::ApplySensor(*windows->Client().GetConfig(), *camera, 64, 48, 8, 8);
    camera->SetGenerator([](uint8_t* b, int w, int h, int bytes) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b[y * w + x] = static_cast<uint8_t>(std::max(0, 200 - 8 * std::abs(x - 40)));
    });
    Settle();
  }
  // A camera whose dark frames Veltrim finds at black level 41 (3 counts from there on).
  void CalibratableCamera() {
    camera->SetGenerator([this](uint8_t* b, int w, int h, int bytes) {
      captest::Uniform(b, w, h, bytes, camera->blackLevel >= 41 ? 3 : 0);
    });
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
  // Runs until the camera delivered `frames` frames and each of them was shown, then stops.
  bool RunFrames(int frames) {
    int seen = 0;
    const size_t returned = camera->Returned().size();
    dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
    // Two credits may be out at once: the run stops only once every frame delivered has been
    // shown and its buffer given back.
    const bool ok = ProcessUntil([&] {
      if (seen < frames && camera->Deliver()) ++seen;
      return seen >= frames && camera->Returned().size() >= returned + static_cast<size_t>(frames);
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

// The program's icon is the icon of every window without one of its own (the export's progress
// window), and the about box shows it beside the line naming this platform.
TEST_F(ShellWindows, TheProgramsIconOnTheProgressWindowAndInTheAboutBox) {
  Start();
  auto image = [](const QIcon& icon) { return icon.pixmap(QSize(48, 48)).toImage().convertToFormat(QImage::Format_RGB32); };
  const QImage program = dra::ui::ToQImage(dra::views::ViewOf(ProgramIcon())).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(program.isNull());
  EXPECT_EQ(image(QApplication::windowIcon()), program);
  const std::unique_ptr<TExportProgress> progress = MakeExportWindowFactory(windows->Area(), &windows->Frame())();
  auto* progressWindow = dynamic_cast<dra::ui::Window*>(progress.get());
  ASSERT_NE(progressWindow, nullptr);
  EXPECT_EQ(image(dra::ui::WidgetFromHandle(progressWindow->GetHandle())->windowIcon()), program);

  dra::ui::ScriptedUser user([](const std::string& why) { ADD_FAILURE() << why; });
  user.Expect(22000, [&](dra::ui::ScriptedUser& u) {
    EXPECT_EQ(u.Text(22002), "DRA-USB For Linux");
    auto* picture = qobject_cast<QLabel*>(dra::ui::WidgetFromHandle(u.Current().Item(21000)->GetHandle()));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().toImage().convertToFormat(QImage::Format_RGB32).scaled(48, 48), program);
    QWidget* w = u.Current().Widget();
    w->show();
    Settle();
    const char* shots = std::getenv("DRA_SHOTS_DIR");
    const std::string path = std::string(shots && *shots ? shots : std::getenv("TMPDIR")) + "/about-box.png";
    EXPECT_TRUE(dra::ui::Application::WriteScreenshot(u.Current(), path));
    u.Ok();
  });
  dra::SendMessage(windows->Frame().GetHandle(), dra::WM_COMMAND, CM_HELP_ABOUT, 0);
  Settle();
  EXPECT_EQ(user.Pending(), 0u);
}

// No link of the running program is left at its do-nothing default.
TEST_F(ShellWindows, EveryLinkIsTheProgramsOwn) {
  Start();
  TLogging* logging = windows->Client().GetLoggingObj();
  ASSERT_NE(logging, nullptr);
  EXPECT_NE(dynamic_cast<TShellLoggingLinks*>(logging->GetLinks()), nullptr);
  TShellBeam* beam = windows->Beam();
  ASSERT_NE(beam, nullptr);
  // The status bar window is the view's status link: it holds the cursor.
  EXPECT_EQ(beam->Window().View().GetStatusLink(), &windows->StatusBar());
  EXPECT_EQ(windows->Client().GetBeamView(), beam);
  // The view's own handlers run through the MDI client, which counts them.
  EXPECT_EQ(&beam->Window().View().ViewLinks(), static_cast<dra::views::TBeamViewLinks*>(&windows->Client()));
  // The settings dialogs are the program's own, the only ones ever installed.
  EXPECT_NE(dynamic_cast<TSettingsDialogService*>(windows->Client().GetConfig()->GetSettingsDialogs()), nullptr);
  // The dialogs' Help asks for the program's help file.
  ASSERT_NE(windows->Client().GetConfig()->GetHelpPopupFileName(), nullptr);
  EXPECT_EQ(std::string(windows->Client().GetConfig()->GetHelpPopupFileName()), app->HelpPopupFileName());
  EXPECT_TRUE(app->HelpCursorInstalled());
  // The cursor reaches the logging object and client programs through the status bar, which
  // follows the view at every move (UpdateControlsXYVD).
  ASSERT_TRUE(RunFrames(2));
  DRADisplayStruct d = windows->Client().GetConfig()->GetDisplay();
  d.Cursors = 1;
  windows->Client().GetConfig()->SetDisplay(d);
  beam->Window().View().BeamData.CursorPosition = {40, 20};
  windows->StatusBar().UpdateControlsXYVD();
  const DRAPoint cursor = logging->GetLinks()->CursorPosition();
  EXPECT_EQ(cursor.x, 40);
  EXPECT_EQ(cursor.y, 20);
  dra::client::TClientCursor c = windows->Client().GetClientHelper()->ClientViews().CursorPosition();
  EXPECT_DOUBLE_EQ(c.Value, 200) << "the ridge's top";
  beam->Window().View().BeamData.CursorPosition = {36, 10};
  windows->StatusBar().UpdateControlsXYVD();
  c = windows->Client().GetClientHelper()->ClientViews().CursorPosition();
  EXPECT_DOUBLE_EQ(c.Value, 168);

  // Every link with a do-nothing default is installed.
  TRemote* remote = windows->Client().GetRemote();
  TConfig* config = windows->Client().GetConfig();
  ASSERT_NE(remote, nullptr);
  // The view and its overlays say what they meet through the box service of the view's
  // configuration object: the remote object's, so that remote mode shows none of their boxes.
  EXPECT_EQ(beam->Window().View().Config, static_cast<TConfig*>(remote));
  EXPECT_NE(remote->GetClientServer(), nullptr);
  // A controller's command waits for the work the MDI client holds back for running handlers.
  EXPECT_TRUE(remote->HasSettleGate());
  // No box of the program's work opens beneath a handler the MDI client runs.
  EXPECT_TRUE(config->HasBoxGate());
  EXPECT_NE(config->GetSettingsDialogs(), nullptr);
  EXPECT_NE(config->GetMainFrameLink(), nullptr);
  EXPECT_TRUE(config->HasStatusOpFactory());
  EXPECT_TRUE(windows->Client().HasExportWindowFactory());
  ASSERT_NE(remote->GetCursorLink(), nullptr);
  // The remote commands' cursor is the status bar's: its value and the distance -1 of a
  // crosshair that is off; CUR moves the view's cursor through the status bar's fields.
  d = config->GetDisplay();
  d.Crosshair = 0;
  config->SetDisplay(d);
  windows->StatusBar().UpdateControlsXYVD();
  double x36 = 0, y10 = 0, value = 0, delta = 0;
  ASSERT_TRUE(remote->GetCursorLink()->GetCursorPosition(x36, y10, value, delta));
  EXPECT_DOUBLE_EQ(value, 168);
  EXPECT_DOUBLE_EQ(delta, -1);
  beam->Window().View().BeamData.CursorPosition = {40, 20};
  windows->StatusBar().UpdateControlsXYVD();
  char args[96];
  std::snprintf(args, sizeof args, "X=%.9g;Y=%.9g", x36, y10);
  remote->RemoteCommand(0x2603, args, 0);  // CUR
  EXPECT_EQ(beam->Window().View().BeamData.CursorPosition.x, 36);
  EXPECT_EQ(beam->Window().View().BeamData.CursorPosition.y, 10);

  // The camera object's links, which the program gives the camera's factory at start (the
  // instance table's entry is checked with a running program): the status bar's camera field
  // follows the camera's state.
  const TCameraShellHooks hooks = CameraShellHooks(*bar, *windows->Client().GetClientHelper());
  ASSERT_TRUE(hooks.SetInstanceCamera);
  ASSERT_TRUE(hooks.UpdateVSync);
  hooks.UpdateVSync((3 << 16) | 1);
  EXPECT_EQ(bar->VSyncText(), " 3");
  EXPECT_TRUE(bar->VSyncPresent());
  hooks.UpdateVSync(3 << 16);
  EXPECT_FALSE(bar->VSyncPresent());
}

// A program folder of its own (its path short enough for the configuration object's field)
// whose Palette folder holds "short.pal", too short to be a palette; removed with the object.
struct FolderWithShortPalette {
  std::string folder;  // ends with '/'; empty when it could not be made
  FolderWithShortPalette() {
    char made[] = "/tmp/dra-paletteXXXXXX";
    if (!mkdtemp(made)) return;
    folder = std::string(made) + "/";
    std::filesystem::create_directories(folder + "Palette");
    std::ofstream(folder + "Palette/short.pal", std::ios::binary) << std::string(100, '\x40');  // not 1032 bytes
  }
  ~FolderWithShortPalette() {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
};

std::vector<std::pair<long, std::string>> remoteStatuses;
void OnRemoteStatus(long code, const char* text) { remoteStatuses.emplace_back(code, text ? text : ""); }

// A user palette file the view cannot read: in remote mode the controller hears of it and no
// box waits for a person; out of remote mode the person gets the box as ever.
TEST_F(ShellWindows, TheViewsPaletteErrorGoesToTheControllerInRemoteMode) {
  const FolderWithShortPalette made;
  ASSERT_FALSE(made.folder.empty());
  const std::string& folder = made.folder;
  Start(folder);
  ASSERT_TRUE(RunFrames(1));
  TRemote* remote = windows->Client().GetRemote();
  ASSERT_NE(remote, nullptr);
  const std::string text = "Error loading palette file '" + folder + "Palette/short.pal'.";
  remoteStatuses.clear();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRemoteStatus));  // ERR
  remote->RemoteCommand(0x2614, nullptr, 1);                                            // REM 1

  DRADisplayStruct d = remote->GetDisplay();
  d.BeamColors = 3;
  std::snprintf(d.PaletteFileName, sizeof d.PaletteFileName, "short.pal");
  remote->SetDisplay(d);
  Settle();
  EXPECT_TRUE(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).empty()) << "no box in remote mode";
  ASSERT_FALSE(remoteStatuses.empty());
  for (const auto& status : remoteStatuses) EXPECT_EQ(status, (std::pair<long, std::string>{REMOTE_ERROR, text}));

  remote->RemoteCommand(0x2614, nullptr, 0);  // REM 0
  Settle();
  remoteStatuses.clear();
  // The palette in force was said: the view's colours built again say nothing.
  windows->Beam()->Window().View().NewColors();
  EXPECT_TRUE(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).empty());
  // The person chooses it again (after another scheme): the box.
  d.BeamColors = 1;
  remote->SetDisplay(d);
  Settle();
  services->ExpectMessageBox(text, dra::IDOK);
  d.BeamColors = 3;
  remote->SetDisplay(d);
  Settle();
  const auto boxes = services->CallsOf(dra::ScriptedServices::Kind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, text);
  EXPECT_EQ(boxes[0].caption, "Palette File Error");
  EXPECT_EQ(boxes[0].flags, static_cast<uint32_t>(dra::MB_ICONWARNING));
  EXPECT_TRUE(remoteStatuses.empty());
  remote->RemoteCommand(0x2606, nullptr, 0);
  Stop();  // before the program's folder goes
}


// File > Print with the user palette chosen and its file unreadable: said when it was chosen, the
// print (which recolours the view for the page and back) says it no more; the page's picture is
// drawn in the built-in colours on the light background with its colour-scale labels readable,
// and the screen's colours afterwards are those before the print.
TEST_F(ShellWindows, APrintWithAnUnreadablePaletteSaysNothingMoreOnAReadablePage) {
  const FolderWithShortPalette made;
  ASSERT_FALSE(made.folder.empty());
  const std::string& folder = made.folder;
  Start(folder);
  ASSERT_TRUE(RunFrames(3));
  TConfig* hub = windows->Client().GetConfig();
  const std::string text = "Error loading palette file '" + folder + "Palette/short.pal'.";
  auto boxes = [&] { return services->CallsOf(dra::ScriptedServices::Kind::MessageBox).size(); };

  services->ExpectMessageBox(text, dra::IDOK);
  DRADisplayStruct d = hub->GetDisplay();
  ASSERT_TRUE(d.BeamView2D);
  d.BeamColors = 3;
  std::snprintf(d.PaletteFileName, sizeof d.PaletteFileName, "short.pal");
  hub->SetDisplay(d);
  Settle();
  ASSERT_EQ(boxes(), 1u);
  dra::views::TBeam& view = windows->Beam()->Window().View();
  const dra::gdi::Palette screen = view.GetPalette();

  DRAPrintStruct print = hub->GetPrintData();
  print.BeamImage = true;
  print.Results = false;
  print.CurrentOnly = true;
  print.DarkBackground = false;
  hub->SetPrintData(print);
  // A frame that holds the camera's picture, shown.
  int held = 0;
  for (int f = 1; f <= hub->GetMaxNumberFrames() && held == 0; ++f)
    if (hub->ValidFrame(f)) held = f;
  ASSERT_NE(held, 0);
  hub->SetCurrentFrame(held);
  Settle();
  services->SetDefaultPrinter("Office");
  dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, CM_FILE_PRINT, 0);
  Settle();
  EXPECT_EQ(boxes(), 1u) << "no box for the print";

  const auto jobs = services->PrintJobs();
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_FALSE(jobs[0].pages.empty());
  ASSERT_EQ(jobs[0].pages[0].pictures.size(), 1u);
  const dra::RecordedPicture& pic = jobs[0].pages[0].pictures[0];
  ASSERT_GT(pic.width, 60);
  auto luma = [&](int x, int y) {
    const uint8_t* c = &pic.rgb[(static_cast<size_t>(y) * pic.width + x) * 3];
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
  };
  // The background (far from the ridge at a third of the width) is the page's light grey.
  EXPECT_NEAR(luma(pic.width / 10, pic.height / 2), 192, 1);
  double sum = 0;
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) sum += luma(x, y);
  EXPECT_GT(sum / (pic.width * pic.height), 120) << "a light page (the ridge takes a third of it)";
  // The colour-scale labels at the right edge: dark text on the light page.
  int dark = 0;
  for (int y = 0; y < pic.height / 2; ++y)
    for (int x = pic.width - 40; x < pic.width; ++x) dark += luma(x, y) < 110;
  EXPECT_GT(dark, 20) << "the scale's labels show on the page";

  // Back on the screen: the colours before the print.
  const dra::gdi::Palette after = view.GetPalette();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(after[i], screen[i]) << i;
  EXPECT_FALSE(hub->GetDisplay().LightBackground);
  Stop();  // before the program's folder goes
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

  // The same camera as before: nothing to resize.
  Start("/opt/dra/", false);
  EXPECT_EQ(windows->Beam()->Window().WindowRect(), beamAt);
  // The navigator keeps the sensor's shape: its corner comes back.
  EXPECT_EQ(windows->PanZoom()->WindowRect().left, pzAt.left);
  EXPECT_EQ(windows->PanZoom()->WindowRect().top, pzAt.top);
  EXPECT_TRUE(windows->Results()->IsZoomed()) << registry.GetString(kProductKey, "ResultsWindow", 64).value_or("");
}


// A first start lays the children out for the area as it is when they are made; a window
// manager gives the main window its size only later (maximised, after it shows). The default
// places follow each size the area takes, and what is stored is the place for the last one, the
// hidden histogram's too. Once a child is placed otherwise, a new size lays nothing out; a later
// start restores the stored places and does not follow the size either.
TEST_F(ShellWindows, AFirstStartsLayoutFollowsTheSizeTheMainWindowGetsLate) {
  Start();
  ASSERT_FALSE(windows->Client().GetConfig()->GetComputations().Histogram);
  dra::ui::Window& beam = windows->Beam()->Window();
  dra::ui::Window& pz = *windows->PanZoom();
  dra::ui::Window& results = *windows->Results();
  dra::ui::Window& hist = *windows->Hist();
  auto stored = [&](const char* key) {
    dra::ui::WindowPlacement p;
    EXPECT_TRUE(dra::ui::ParsePlacement(registry.GetString(kProductKey, key, 64).value_or(""), p)) << key;
    return p.normal;
  };
  // The default places for the area now: the picture at the top left of the left half, the
  // navigator in the lower-left corner, the results over the top of the right half, the
  // histogram (hidden) under them.
  auto expectLaidOutForTheArea = [&] {
    const dra::ui::Rect area = windows->Area().ClientRect();
    const int split = area.Width() / 2, half = area.Height() / 2;
    EXPECT_EQ(results.WindowRect(), (dra::ui::Rect{split, 0, area.Width(), half}));
    EXPECT_EQ(hist.WindowRect(), (dra::ui::Rect{split, half, area.Width(), area.Height()}));
    EXPECT_FALSE(hist.IsVisible());
    EXPECT_EQ(beam.WindowRect().left, 0);
    EXPECT_EQ(beam.WindowRect().top, 0);
    EXPECT_LE(beam.WindowRect().Width(), split);
    EXPECT_LE(beam.WindowRect().bottom, std::max(pz.WindowRect().top, half)) << "above the navigator";
    EXPECT_EQ(pz.WindowRect().left, 1);
    EXPECT_EQ(pz.WindowRect().bottom, area.Height());
    EXPECT_EQ(stored("BeamWindow"), beam.WindowRect());
    EXPECT_EQ(stored("PanZoomWindow"), pz.WindowRect());
    EXPECT_EQ(stored("ResultsWindow"), results.WindowRect());
    EXPECT_EQ(stored("HistWinWindow"), hist.WindowRect());
  };
  const dra::ui::Rect first = windows->Area().ClientRect();
  // The window manager's size, then another (the main window restored smaller).
  for (const auto& [width, height] : {std::pair{1200, 900}, std::pair{900, 700}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    windows->Frame().Move(0, 0, width, height);
    Settle();
    ASSERT_NE(windows->Area().ClientRect(), first);
    expectLaidOutForTheArea();
  }
  // The size the places were laid out for, told again: nothing is laid out or stored anew.
  const std::string histStored = registry.GetString(kProductKey, "HistWinWindow", 64).value_or("");
  registry.SetString(kProductKey, "HistWinWindow", "untouched");
  const dra::ui::Rect area = windows->Area().ClientRect();
  dra::SendMessage(windows->Area().GetHandle(), dra::WM_SIZE, 0, dra::ui::MakeLParam(area.Width(), area.Height()));
  Settle();
  EXPECT_EQ(registry.GetString(kProductKey, "HistWinWindow", 64).value_or(""), "untouched");
  registry.SetString(kProductKey, "HistWinWindow", histStored);

  // The user places a child: the places are the user's from then on.
  beam.Move(40, 30, 300, 240);
  Settle();
  const dra::ui::Rect beamAt = beam.WindowRect(), resultsAt = results.WindowRect();
  windows->Frame().Move(0, 0, 1100, 800);
  Settle();
  EXPECT_EQ(beam.WindowRect(), beamAt);
  EXPECT_EQ(results.WindowRect(), resultsAt) << "no new layout once a child is placed";
  Stop();

  // A later start: the stored places, which stay whatever size the main window takes.
  Start("/opt/dra/", false);
  EXPECT_EQ(windows->Beam()->Window().WindowRect(), beamAt);
  EXPECT_EQ(windows->Results()->WindowRect(), resultsAt);
  windows->Frame().Move(0, 0, 1300, 950);
  Settle();
  EXPECT_EQ(windows->Results()->WindowRect(), resultsAt);
}
}  // namespace

namespace {

// A first start at each screen size a person may have, the size given late as a window manager
// gives it: the navigator takes the sensor's shape (its client 256 pixels wide, as high as the
// sensor's aspect makes it, its frame counted once), and no child covers another (the hidden
// histogram and tilt/rotate control included: they show in the places laid out for them).
TEST_F(ShellWindows, AFirstStartsLayoutKeepsTheNavigatorsShapeAndNoChildCoversAnother) {
  struct Screen {
    int width, height;
  };
  for (const Screen size : {Screen{1024, 768}, Screen{1280, 800}, Screen{1366, 768}, Screen{1600, 1000}, Screen{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    for (const char* key : {"MainWindow", "BeamWindow", "PanZoomWindow", "ResultsWindow", "HistWinWindow", "TiltRotateWindow"})
      registry.DeleteValue(kProductKey, key);
    Start();  // the camera's 64 x 48 sensor comes after the first layout
    windows->Frame().Show(dra::ui::SW_RESTORE);
    windows->Frame().Move(0, 0, size.width, size.height);
    Settle();
    const dra::ui::Rect area = windows->Area().ClientRect();
    ASSERT_GT(area.Height(), size.height - 200);

    const dra::ui::Rect pzClient = windows->PanZoom()->ClientRect();
    EXPECT_EQ(pzClient.Width(), 256);
    EXPECT_EQ(pzClient.Height(), 192) << "256 x 48 / 64";

    const std::pair<const char*, dra::ui::Window*> children[] = {{"beam view", &windows->Beam()->Window()},
                                                                 {"navigator", windows->PanZoom()},
                                                                 {"results", windows->Results()},
                                                                 {"histogram", windows->Hist()},
                                                                 {"tilt/rotate", windows->TiltRotate()}};
    for (const auto& [name, w] : children) {
      const dra::ui::Rect r = w->WindowRect();
      EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= area.Width() && r.bottom <= area.Height()) << name << " inside the area";
    }
    for (size_t i = 0; i < std::size(children); ++i)
      for (size_t j = i + 1; j < std::size(children); ++j) {
        const dra::ui::Rect a = children[i].second->WindowRect(), b = children[j].second->WindowRect();
        const bool overlap = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        // The tilt/rotate control shows with the 3D view, the navigator with either.
        if (children[i].second == windows->PanZoom() && children[j].second == windows->TiltRotate()) continue;
        EXPECT_FALSE(overlap) << children[i].first << " and " << children[j].first;
      }
    // The picture keeps the frame's aspect.
    const dra::ui::Rect beamClient = windows->Beam()->Window().ClientRect();
    EXPECT_NEAR(beamClient.Height(), beamClient.Width() * 48.0 / 64.0, 1.0);
    Stop();
  }
}

// The status bar as the program hosts it: laid out in the main window before that is shown
// (at its stored size, the second start), its cursor read-outs shown only by the first frames.
// At the default size and at others, and with the read-outs hidden and shown again, every
// gadget the bar shows lies wholly inside it or wholly beyond its left edge: no number shows
// in part (an X read-out cut to "e+03").
TEST_F(ShellWindows, StatusBarShowsNoReadOutInPart) {
  Start();
  Stop();
  Start();
  TConfig* config = windows->Client().GetConfig();
  DRADisplayStruct d = config->GetDisplay();
  d.Cursors = 1;
  d.Crosshair = 1;
  config->SetDisplay(d);
  Settle();
  ASSERT_TRUE(RunFrames(3));
  TBottomStatusBar& status = windows->StatusBar();
  auto check = [&](const char* when) {
    const int inside = status.ClientRect().Width();
    int shown = 0;
    for (int id : status.GadgetIds()) {
      const dra::ui::Window* w = status.GadgetWindowWithId(id);
      if (id == 0 || !w || !w->IsVisible()) continue;
      ++shown;
      const dra::ui::Rect r = status.GadgetRect(id);
      EXPECT_TRUE((r.left >= 0 && r.right <= inside) || r.right <= 0)
          << when << ": gadget " << id << " at " << r.left << ".." << r.right << " in a bar " << inside << " wide";
    }
    EXPECT_GT(shown, 0) << when;
  };
  const dra::ui::Rect first = windows->Frame().WindowRect();
  ASSERT_TRUE(status.GadgetWindowWithId(12110)->IsVisible()) << "the frame read-out";
  ASSERT_TRUE(status.GadgetWindowWithId(12106)->IsVisible()) << "the cursor read-outs are shown";
  check("default size");
  for (int width : {first.Width() + 200, first.Width() - 100, first.Width() - 200, first.Width()}) {
    windows->Frame().Move(first.left, first.top, width, first.Height());
    Settle();
    check(("width " + std::to_string(width)).c_str());
  }
  // The read-outs hidden and shown again while the bar keeps its size.
  d.Cursors = 0;
  config->SetDisplay(d);
  Settle();
  EXPECT_FALSE(status.GadgetWindowWithId(12104)->IsVisible());
  check("cursors off");
  d.Cursors = 1;
  config->SetDisplay(d);
  Settle();
  EXPECT_TRUE(status.GadgetWindowWithId(12104)->IsVisible());
  check("cursors on again");
}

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

// Stop! during Veltrim as the person clicks it: the click waits in the window system (a queued Qt
// event) while the calibration runs and is taken in the run's pump. While the run is on the
// menu bar is greyed but for Stop!, and closing asks first and never goes through; the click
// asks "Press OK to stop Veltrim." once, however many clicks came, and OK stops the
// calibration: the menu comes back, no live run follows, and frames come again. Generate Gain's
// Stop! stops it at once.
TEST_F(ShellWindows, StopDuringVeltrimAsksAndStopsItAndNoRunFollows) {
  Start();
  CalibratableCamera();
  camera->StartThread();
  dra::ui::Menu& menu = windows->Frame().MenuBar();
  TConfig* hub = windows->Client().GetConfig();
  for (const int clicks : {1, 2}) {
    SCOPED_TRACE(clicks);
    DRACaptureStruct capture = hub->GetCapture();
    capture.CameraBlackLevel = 7;
    hub->SetCapture(capture);
    Settle();
    std::vector<std::string> enabledDuringRun;
    bool closed = true;
    QTimer::singleShot(0, [&] {
      for (int i = 0; i < menu.Count(); ++i)
        if (menu.IsEnabledAt(i)) enabledDuringRun.push_back(menu.TitleAt(i));
      services->ExpectMessageBox("Do you really want to exit?", dra::IDCANCEL);
      // The window system's close, as the frame gets it (through its message).
      dra::SendMessage(windows->Frame().GetHandle(), dra::WM_CLOSE, 0, 0);
      closed = !windows->Frame().IsVisible() || dra::MessageQueue::Current().QuitRequested();
      services->ExpectMessageBox("Press OK to stop Veltrim.", dra::IDOK);
      for (int c = 0; c < clicks; ++c) EXPECT_TRUE(menu.Choose(CM_RUN_TOGGLE));
      EXPECT_FALSE(menu.Choose(CM_FILE_LOGGING)) << "inside a greyed pop-up";
    });
    dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, CM_VELTRIM, 0);
    EXPECT_EQ(services->PendingExpectations(), 0u) << "asked while the calibration ran";
    EXPECT_EQ(enabledDuringRun, std::vector<std::string>{kMenuStopText});
    EXPECT_FALSE(closed);
    EXPECT_EQ(captest::Copy(hub->GetCapture().CameraBlackLevel), 7) << "stopped before its end";
    Settle();  // whatever the window system still held is served now
    EXPECT_FALSE(hub->GetRunning()) << "no live run follows";
    EXPECT_FALSE(hub->GetAutoCal());
    EXPECT_EQ(typeid(*windows->Client().GetCapture()), typeid(TCapture));
    for (int i = 0; i < menu.Count(); ++i)
      EXPECT_TRUE(menu.IsEnabledAt(i)) << menu.TitleAt(i);
    EXPECT_EQ(menu.Text(CM_RUN_TOGGLE), kMenuStartText);
  }
  // Generate Gain the same way: the bar greyed but Stop!, which stops it at once (no question):
  // no gain frame is made and no run follows.
  camera->SetGenerator([](uint8_t* b, int w, int h, int bytes) { captest::Uniform(b, w, h, bytes, 100); });
  ASSERT_FALSE(hub->ValidFrame(-1));
  std::vector<std::string> enabledDuringGain;
  QTimer::singleShot(0, [&] {
    for (int i = 0; i < menu.Count(); ++i)
      if (menu.IsEnabledAt(i)) enabledDuringGain.push_back(menu.TitleAt(i));
    EXPECT_TRUE(menu.Choose(CM_RUN_TOGGLE));
  });
  dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, CM_GENERATE_GAIN, 0);
  Settle();
  EXPECT_EQ(enabledDuringGain, std::vector<std::string>{kMenuStopText});
  EXPECT_FALSE(hub->ValidFrame(-1)) << "stopped before its 64 captures";
  EXPECT_FALSE(hub->GetRunning());
  EXPECT_EQ(menu.Text(CM_RUN_TOGGLE), kMenuStartText);
  camera->StopThread();
  // Frames come again, each one shown.
  const int builds = windows->Beam()->Window().ViewPaints();
  EXPECT_TRUE(RunFrames(6));
  EXPECT_GE(windows->Beam()->Window().ViewPaints(), builds + 4) << "a picture built for each frame";
}

// During Veltrim and a gain run the tool bars hold what the run uses, as its greyed menu bar
// does: every control of the capture and aperture bars but What's This? is greyed, the display
// bar (nothing of it is the run's) stays. A change a control still reports (an edit typed into
// as the run began, a list or a button) is refused with a word in the status bar and shows the
// setting again: the run takes the frames and levels it takes without it, and afterwards the
// user's settings are those from before, nothing put back. A display change made meanwhile stays.
TEST_F(ShellWindows, ToolBarsHoldWhatARunUsesWhileItRuns) {
  Start();
  TConfig* hub = windows->Client().GetConfig();
  auto allWords = [](auto record) {
    const uint16_t one = 1;
    for (size_t i = 0; i < sizeof record / sizeof one; ++i)
      std::memcpy(reinterpret_cast<char*>(&record) + i * sizeof one, &one, sizeof one);
    return record;
  };
  hub->SetCaptureToolbar(allWords(DRACaptureToolbarStruct{}));
  hub->SetDisplayToolbar(allWords(DRADisplayToolbarStruct{}));
  DRAMiscStruct misc = hub->GetMisc();
  misc.DisplayToolbar = misc.ApertureToolbar = 1;
  misc.SaveConfig = true;
  hub->SetMisc(misc);
  DRACaptureStruct user = hub->GetCapture();
  user.CameraExposure = 2;
  user.CaptureMethod = 0;
  user.Average = false;
  hub->SetCapture(user);
  const DRAApertureStruct aperture = hub->GetAperture();
  DRAPCFrame& frame = windows->Frame();
  frame.Move(0, 0, 1280, 720);  // wide enough for the bars and the status bar's message
  Settle();
  TCaptureToolbar* captureBar = frame.CaptureToolbar();
  TDisplayToolbar* displayBar = frame.DisplayToolbar();
  TApertureToolbar* apertureBar = frame.ApertureToolbar();
  ASSERT_TRUE(captureBar && displayBar && apertureBar && frame.ApertureToolbarShown());
  // The controls are looked up each time: a camera notice (the calibration puts the camera
  // settings back) builds the capture bar anew.
  auto exposure = [&] { return captureBar->GadgetWithId<TDblEdit>(13020); };
  auto average = [&] { return captureBar->GadgetWithId<dra::ui::ToolButton>(13013); };
  auto grid = [&] { return displayBar->GadgetWithId<dra::ui::ToolButton>(16019); };
  ASSERT_TRUE(exposure() && average() && grid() && captureBar->GadgetWithId<dra::ui::ComboBox>(13001) &&
              apertureBar->GadgetWithId<dra::ui::ComboBox>(11001));
  ASSERT_TRUE(exposure()->IsEnabled());
  auto enabledIds = [](TToolbarBase* bar) {
    std::vector<int> on;
    for (int id : bar->GadgetIds())
      if (auto* c = bar->GadgetWithId<dra::ui::Control>(id); id != 0 && c && c->IsEnabled()) on.push_back(id);
    return on;
  };
  auto tell = [](TToolbarBase* bar, int id, uint16_t code) {
    dra::SendMessage(bar->GetHandle(), dra::WM_COMMAND, dra::MakeWParam(static_cast<uint16_t>(id), code),
                     static_cast<int64_t>(bar->GadgetWindowWithId(id)->GetHandle()));
  };
  camera->StartThread();
  struct Case {
    uint32_t command;
    const char* run;
  };
  const std::vector<int> displayIds = enabledIds(displayBar);
  std::vector<int> baselineLevels;
  // The first Veltrim is left alone: the second takes the same frames and levels.
  const Case cases[] = {{CM_VELTRIM, "Veltrim"}, {CM_VELTRIM, "Veltrim"}, {CM_GENERATE_GAIN, "gain generation"}};
  for (size_t round = 0; round < std::size(cases); ++round) {
    const Case& c = cases[round];
    const bool attempt = round != 0;
    SCOPED_TRACE(std::string(c.run) + (attempt ? " with changes" : " left alone"));
    if (c.command == CM_VELTRIM)
      CalibratableCamera();
    else
      camera->SetGenerator([](uint8_t* b, int w, int h, int bytes) { captest::Uniform(b, w, h, bytes, 100); });
    camera->blackLevels.clear();
    bar->UpdateDebug("");
    const int delivered = camera->Delivered();
    std::vector<int> captureOn, apertureOn, displayOn;
    bool heldDuringRun = false;
    QTimer::singleShot(0, [&] {
      captureOn = enabledIds(captureBar);
      apertureOn = enabledIds(apertureBar);
      displayOn = enabledIds(displayBar);
      if (!attempt) return;
      const DRACaptureStruct before = hub->GetCapture();
      // An exposure typed as the run began reaches the bar when the edit is left.
      exposure()->SetText("10");
      dra::SendMessage(exposure()->GetHandle(), dra::WM_CHAR, '\r', 0);
      // A capture method, averaging and an aperture shape chosen all the same.
      captureBar->GadgetWithId<dra::ui::ComboBox>(13001)->SetSelIndex(3);
      tell(captureBar, 13001, dra::ui::CBN_SELCHANGE);
      average()->SetDown(true);
      tell(captureBar, 13013, dra::ui::BN_CLICKED);
      apertureBar->GadgetWithId<dra::ui::ComboBox>(11001)->SetSelIndex(3);
      tell(apertureBar, 11001, dra::ui::CBN_SELCHANGE);
      // The display is the person's: its change is taken.
      grid()->SetDown(!hub->GetDisplay().Grid);
      tell(displayBar, 16019, dra::ui::BN_CLICKED);
      Settle();  // the edit's report is served
      if (c.command == CM_VELTRIM) {
        // Looked at: the greyed bars and the word in the status bar.
        const char* shots = std::getenv("DRA_SHOTS_DIR");
        const char* tmp = std::getenv("TMPDIR");
        const std::string path = std::string(shots && *shots ? shots : tmp ? tmp : "/tmp") + "/veltrim-toolbars.png";
        EXPECT_TRUE(dra::ui::Application::WriteScreenshot(frame, path));
      }
      const DRACaptureStruct now = hub->GetCapture();
      heldDuringRun = captest::Copy(now.CaptureMethod) == captest::Copy(before.CaptureMethod) &&
                      captest::Copy(now.CameraExposure) == captest::Copy(before.CameraExposure) &&
                      now.Average == before.Average;
    });
    const bool gridBefore = hub->GetDisplay().Grid;
    dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, c.command, 0);
    EXPECT_EQ(captureOn, std::vector<int>{13067}) << "all but What's This? greyed";
    EXPECT_TRUE(apertureOn.empty());
    EXPECT_EQ(displayOn, displayIds);
    // The calibration's steps (a level set and a frame taken at each) are those it takes
    // without the changes; the gain run averages its 64 captures into the gain frame.
    if (c.command == CM_VELTRIM && !attempt) {
      baselineLevels = camera->blackLevels;
      EXPECT_GT(baselineLevels.size(), 5u);
    } else if (c.command == CM_VELTRIM) {
      EXPECT_TRUE(heldDuringRun) << "the run's capture stays the run's";
      EXPECT_EQ(camera->blackLevels, baselineLevels);
    } else {
      EXPECT_TRUE(heldDuringRun);
      EXPECT_GE(camera->Delivered() - delivered, 64);
      EXPECT_TRUE(hub->ValidFrame(-1)) << "the gain frame is made";
    }
    if (attempt) {
      EXPECT_NE(bar->MessageText().find(std::string("cannot change while ") + c.run + " runs"), std::string::npos)
          << bar->MessageText();
      EXPECT_NE(hub->GetDisplay().Grid, gridBefore) << "the display change stays";
    }
    Settle();
    const DRACaptureStruct after = hub->GetCapture();
    EXPECT_EQ(captest::Copy(after.CameraExposure), 2.0);
    EXPECT_EQ(captest::Copy(after.CaptureMethod), 0);
    EXPECT_FALSE(after.Average);
    EXPECT_EQ(captest::Copy(hub->GetAperture().DrawShape), captest::Copy(aperture.DrawShape));
    ASSERT_TRUE(exposure() && average());
    EXPECT_EQ(exposure()->GetValue(), 2.0) << "the bar shows the setting in force";
    EXPECT_FALSE(average()->IsDown());
    EXPECT_TRUE(exposure()->IsEnabled()) << "the bars come back with the menu";
    EXPECT_FALSE(hub->GetRunning());
  }
  camera->StopThread();
}

// A click of the person's on the menu bar's run item, as the window system gives it: a press and
// a release; the second click of a double click is a press, the double click and a release.
std::function<void(bool)> RunItemClick(dra::ui::Menu& menu) {
  QMenuBar* qbar = menu.Bar();
  QAction* item = nullptr;
  for (QAction* a : qbar->actions())
    if (a->data().toUInt() == CM_RUN_TOGGLE) item = a;
  EXPECT_NE(item, nullptr);
  EXPECT_FALSE(item && qbar->actionGeometry(item).isEmpty());
  const QPoint at = item ? qbar->actionGeometry(item).center() : QPoint();
  return [qbar, at](bool second) {
    QTest::mousePress(qbar, Qt::LeftButton, {}, at);
    if (second) QTest::mouseDClick(qbar, Qt::LeftButton, {}, at);
    QTest::mouseRelease(qbar, Qt::LeftButton, {}, at);
  };
}

// A double click on Stop! is one stop, whatever run it stops: its second click comes when the run
// has ended and the item says Start! again, and starts nothing. A single click on Start! then
// (longer than a person's reaction after the item changed) still starts a run.
TEST_F(ShellWindows, ADoubleClickOnStopStopsOnceAndStartsNothing) {
  Start();
  dra::ui::Menu& menu = windows->Frame().MenuBar();
  dra::FakeClock clock;
  menu.SetClock(&clock);
  TConfig* hub = windows->Client().GetConfig();
  const auto click = RunItemClick(menu);
  camera->StartThread();
  for (const uint32_t run : {CM_GENERATE_GAIN, CM_VELTRIM, CM_RUN_START}) {
    SCOPED_TRACE(run);
    camera->SetGenerator([this, run](uint8_t* b, int w, int h, int bytes) {
      captest::Uniform(b, w, h, bytes, run != CM_VELTRIM ? 100 : camera->blackLevel >= 41 ? 3 : 0);
    });
    if (run == CM_VELTRIM) services->ExpectMessageBox("Press OK to stop Veltrim.", dra::IDOK);
    if (run == CM_RUN_START) {
      dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
      ASSERT_TRUE(hub->GetRunning());
      click(false);
      ASSERT_TRUE(ProcessUntil([&] { return !hub->GetRunning(); }));
    } else {
      QTimer::singleShot(0, [&] { click(false); });
      dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, run, 0);
    }
    EXPECT_EQ(services->PendingExpectations(), 0u);
    EXPECT_EQ(menu.Text(CM_RUN_TOGGLE), kMenuStartText);
    click(true);
    Settle();
    EXPECT_FALSE(hub->GetRunning()) << "the double click's second click started a run";
    EXPECT_EQ(menu.Text(CM_RUN_TOGGLE), kMenuStartText);
  }
  clock.Advance(DRAPCFrame::kRunItemReactionMs);
  click(false);
  EXPECT_TRUE(ProcessUntil([&] { return hub->GetRunning(); })) << "a click of its own starts";
  dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
  camera->StopThread();
  menu.SetClock(nullptr);
}

// Three quick clicks on Generate Gain's Stop! (0.2 s apart by the menu's clock): the first stops
// the run, the second (the second of a double click) and the third come within a person's
// reaction time after the item said Start! again and were aimed at Stop!: no run follows. A
// click well after that starts one.
TEST_F(ShellWindows, ThreeQuickClicksOnStopLeaveNoRunOn) {
  Start();
  dra::ui::Menu& menu = windows->Frame().MenuBar();
  dra::FakeClock clock;
  menu.SetClock(&clock);
  TConfig* hub = windows->Client().GetConfig();
  const auto click = RunItemClick(menu);
  camera->StartThread();
  camera->SetGenerator([](uint8_t* b, int w, int h, int bytes) { captest::Uniform(b, w, h, bytes, 100); });
  for (const bool secondIsDouble : {true, false}) {
    SCOPED_TRACE(secondIsDouble);
    QTimer::singleShot(0, [&] { click(false); });
    dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, CM_GENERATE_GAIN, 0);
    ASSERT_EQ(menu.Text(CM_RUN_TOGGLE), kMenuStartText);
    clock.Advance(200);
    click(secondIsDouble);
    Settle();
    EXPECT_FALSE(hub->GetRunning()) << "the second click";
    clock.Advance(200);
    click(false);
    Settle();
    EXPECT_FALSE(hub->GetRunning()) << "the third click, 0.4 s after the item said Start!";
    EXPECT_EQ(menu.Text(CM_RUN_TOGGLE), kMenuStartText);
    clock.Advance(DRAPCFrame::kRunItemReactionMs);
  }
  click(false);
  EXPECT_TRUE(ProcessUntil([&] { return hub->GetRunning(); })) << "a click of its own starts";
  dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
  camera->StopThread();
  menu.SetClock(nullptr);
}

// A click on the run item is the person's choice. A click that comes as part of the person's
// previous one (the second of a double click, or a click within a person's reaction time after
// the change that previous click made) is that choice again: quick clicks on Start! leave their
// run on, quick clicks on Stop! leave no run on. A click after a change the person did not make
// (a run of one frame that ended by itself) or long after their own is a choice of its own.
// Timed by the menu's clock; the run state and the frames taken after the clicks.
TEST_F(ShellWindows, AClickOnTheRunItemIsThePersonsChoice) {
  Start();
  dra::ui::Menu& menu = windows->Frame().MenuBar();
  dra::FakeClock clock;
  menu.SetClock(&clock);
  TConfig* hub = windows->Client().GetConfig();
  const auto click = RunItemClick(menu);
  camera->SetGenerator([](uint8_t* b, int w, int h, int bytes) { captest::Uniform(b, w, h, bytes, 100); });
  camera->StartThread();
  struct Click {
    uint64_t afterMs;  // after the previous click (for a run of one frame: after its end)
    bool second;       // the second click of a double click
  };
  const struct {
    const char* what;
    int method;  // 0 free running, 1 one frame a start
    bool runOn;  // a run on before the clicks
    std::vector<Click> clicks;
    bool runOnAfter;
    int frames;  // runs of one frame taken, each into the ring's next frame (-1: not counted)
  } cases[] = {
      {"a double click on Start!", 0, false, {{0, false}, {200, true}}, true, -1},
      {"two clicks on Start! 0.3 s apart", 0, false, {{0, false}, {300, false}}, true, -1},
      {"a click 0.6 s after a start", 0, false, {{0, false}, {600, false}}, false, -1},
      {"a double click on Stop!", 0, true, {{0, false}, {200, true}}, false, -1},
      {"a triple click on Stop!", 0, true, {{0, false}, {200, true}, {200, false}}, false, -1},
      {"a click 0.2 s after a run of one frame ended by itself", 1, false, {{0, false}, {200, false}}, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DRACaptureStruct capture = hub->GetCapture();
    capture.CaptureMethod = c.method;
    hub->SetCapture(capture);
    Settle();
    if (c.runOn) {
      dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
      ASSERT_TRUE(hub->GetRunning());
    }
    clock.Advance(1000);  // the clicks of the case before are long past
    int expectedFrame = hub->GetCurrentFrame();
    for (int i = 0; i < c.frames; ++i) expectedFrame = hub->GetNextAvailFrame(expectedFrame);
    for (const Click& k : c.clicks) {
      clock.Advance(k.afterMs);
      click(k.second);
      Settle();
      if (c.method == 1) {
        ASSERT_TRUE(ProcessUntil([&] { return !hub->GetRunning(); })) << "the run ends by itself";
      }
    }
    Settle();
    EXPECT_EQ(hub->GetRunning(), c.runOnAfter);
    EXPECT_EQ(menu.Text(CM_RUN_TOGGLE), c.runOnAfter ? kMenuStopText : kMenuStartText);
    if (c.frames >= 0) {
      EXPECT_EQ(hub->GetCurrentFrame(), expectedFrame) << "a frame taken by each run";
    }
    dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
    Settle();
  }
  camera->StopThread();
  menu.SetClock(nullptr);
}

// The navigator's two scroll bars (horizontal, vertical), as the window system shows them.
std::pair<QScrollBar*, QScrollBar*> NavigatorBars(dra::views::TPanZoom& pz) {
  QScrollBar *hbar = nullptr, *vbar = nullptr;
  for (QScrollBar* b : pz.Widget()->findChildren<QScrollBar*>()) (b->orientation() == Qt::Horizontal ? hbar : vbar) = b;
  return {hbar, vbar};
}

// The point of a part of a scroll bar, as its style lays it out.
QPoint BarPart(QScrollBar* b, QStyle::SubControl part) {
  QStyleOptionSlider o;
  o.initFrom(b);
  o.subControls = QStyle::SC_All;
  o.orientation = b->orientation();
  if (b->orientation() == Qt::Horizontal) o.state |= QStyle::State_Horizontal;
  o.minimum = b->minimum();
  o.maximum = b->maximum();
  o.sliderPosition = b->sliderPosition();
  o.sliderValue = b->value();
  o.singleStep = b->singleStep();
  o.pageStep = b->pageStep();
  o.upsideDown = b->invertedAppearance();
  return b->style()->subControlRect(QStyle::CC_ScrollBar, &o, part, b).center();
}

// The thumb dragged by `by` pixels along its bar, as a person drags it.
void DragThumb(QScrollBar* b, int by) {
  const QPoint thumb = BarPart(b, QStyle::SC_ScrollBarSlider);
  const QPoint step = b->orientation() == Qt::Horizontal ? QPoint(1, 0) : QPoint(0, 1);
  QTest::mousePress(b, Qt::LeftButton, {}, thumb);
  QTest::mouseMove(b, thumb + step * (by / 2));
  QTest::mouseMove(b, thumb + step * by);
  QTest::mouseRelease(b, Qt::LeftButton, {}, thumb + step * by);
}

// The camera's region made 32 x 24 at the camera's corner of the 64 x 48 sensor: the navigator's
// window can move both ways.
void SmallRegion(TConfig& hub, captest::FakeCamera& camera) {
  DRACameraStruct cam = hub.GetCamera();
  cam.Format.width = 32;
  cam.Format.height = 24;
  cam.Format.xOffset = cam.Format.yOffset = 0;
  hub.SetCamera(cam, false, true);
  camera.SetGeometry(32, 24, 1);
  Settle();
}

// The navigator's scroll bars by mouse: on a format as large as the sensor both are greyed and
// nothing moves; on a region the arrows, the trough and the dragged thumb move the camera's
// region (the place PAN? tells) as Ctrl and the arrow keys do, the thumb where the region is.
TEST_F(ShellWindows, TheNavigatorsScrollBarsPanTheCamerasRegion) {
  Start();
  TConfig* hub = windows->Client().GetConfig();
  dra::views::TPanZoom& pz = *windows->PanZoom();
  const auto [hbar, vbar] = NavigatorBars(pz);
  ASSERT_TRUE(hbar && vbar);
  auto place = [&] { return hub->GetCapture().CaptureLoc; };
  auto same = [](DRAPoint a, DRAPoint b) { return a.x == b.x && a.y == b.y; };

  // The whole sensor (64 x 48): nothing can move.
  ASSERT_TRUE(same(place(), DRAPoint{0, 0}));
  EXPECT_FALSE(hbar->isEnabled());
  EXPECT_FALSE(vbar->isEnabled());
  QTest::mouseClick(hbar, Qt::LeftButton, {}, BarPart(hbar, QStyle::SC_ScrollBarAddLine));
  Settle();
  EXPECT_TRUE(same(place(), DRAPoint{0, 0}));

  // A region of 32 x 24 at the sensor's corner.
  SmallRegion(*hub, *camera);
  ASSERT_EQ(+hub->GetCapture().CaptureSize.x, 32);
  EXPECT_TRUE(hbar->isEnabled());
  EXPECT_TRUE(vbar->isEnabled());
  EXPECT_EQ(hbar->maximum(), 64 - 32);
  const DRAPoint start = place();
  QTest::mouseClick(hbar, Qt::LeftButton, {}, BarPart(hbar, QStyle::SC_ScrollBarAddLine));
  Settle();
  EXPECT_EQ(+place().x, start.x + 2) << "an arrow: a line of 2 pixels";
  QTest::mouseClick(hbar, Qt::LeftButton, {}, BarPart(hbar, QStyle::SC_ScrollBarAddPage));
  Settle();
  EXPECT_EQ(+place().x, start.x + 2 + 8) << "the trough: a page of 4 lines";
  // Vertically the region starts at the bottom (rows count from the camera's last row).
  ASSERT_EQ(+start.y, 48 - 24);
  QTest::mouseClick(vbar, Qt::LeftButton, {}, BarPart(vbar, QStyle::SC_ScrollBarSubLine));
  Settle();
  EXPECT_EQ(+place().y, start.y - 2);
  QTest::mouseClick(vbar, Qt::LeftButton, {}, BarPart(vbar, QStyle::SC_ScrollBarSubPage));
  Settle();
  EXPECT_EQ(+place().y, start.y - 2 - 8);
  // The thumb dragged towards the right end.
  const int before = place().x;
  DragThumb(hbar, hbar->width() / 3);
  Settle();
  EXPECT_GT(+place().x, before);
  EXPECT_EQ(+place().x % 2, 0);
  EXPECT_EQ(hbar->value(), +place().x) << "the thumb stays where the region is";
  EXPECT_EQ(vbar->value(), +place().y);
  EXPECT_EQ(pz.Navigator().PanLocation.x, +place().x);
}

// While Veltrim, a gain run or a replay holds the capture window, the navigator's bars are
// greyed from the run's start: a thumb dragged and Ctrl with an arrow key move nothing (the
// thumb where the region is), and the keys are answered with a word in the status bar. Once the
// run has ended the bars are live again and move the region.
TEST_F(ShellWindows, TheNavigatorsBarsAreGreyedWhileARunHoldsTheWindow) {
  Start();
  TConfig* hub = windows->Client().GetConfig();
  const auto [hbar, vbar] = NavigatorBars(*windows->PanZoom());
  ASSERT_TRUE(hbar && vbar);
  ASSERT_TRUE(RunFrames(2));  // frames to replay
  SmallRegion(*hub, *camera);
  ASSERT_TRUE(hbar->isEnabled() && vbar->isEnabled());
  const DRAPoint start = hub->GetCapture().CaptureLoc;
  QWidget* view = windows->Beam()->Window().ClientWidget();
  struct Seen {
    bool hEnabled = true, vEnabled = true;
    DRAPoint place{-1, -1};
    int thumb = -1;
    std::string word;
  };
  // What the bars show and do during the run.
  auto look = [&](Seen& seen) {
    seen.hEnabled = hbar->isEnabled();
    seen.vEnabled = vbar->isEnabled();
    bar->UpdateDebug("");
    DragThumb(hbar, hbar->width() / 3);
    QTest::keyClick(view, Qt::Key_Right, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Up, Qt::ControlModifier);
    Settle();
    seen.place = hub->GetCapture().CaptureLoc;
    seen.thumb = hbar->value();
    seen.word = bar->MessageText();
  };
  camera->StartThread();
  const struct {
    uint32_t command;
    const char* word;
  } runs[] = {
      {CM_VELTRIM, "Pan/Zoom - cannot move the capture window while Veltrim runs"},
      {CM_GENERATE_GAIN, "Pan/Zoom - cannot move the capture window while gain generation runs"},
      {CM_RUN_START, "Pan/Zoom - cannot move the capture window in Post Process"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.word);
    Seen seen;
    if (run.command == CM_VELTRIM) {
      CalibratableCamera();
    } else {
      camera->SetGenerator([](uint8_t* b, int w, int h, int bytes) { captest::Uniform(b, w, h, bytes, 100); });
    }
    if (run.command != CM_RUN_START) {
      QTimer::singleShot(0, [&] { look(seen); });
      dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, run.command, 0);
    } else {
      // A replay of the ring's frames, each record held on the replay's timer until the clock
      // moves on.
      dra::FakeClock clock(5000);
      dra::SetClock(&clock);
      DRACaptureStruct c = hub->GetCapture();
      c.CaptureMethod = 4;
      c.PostFile = false;
      c.PostFrameBuffer = true;
      c.PostStart = 1;
      c.PostNumber = 2;
      c.CaptureInterval = 2;
      hub->SetCapture(c);
      Settle();
      dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
      EXPECT_TRUE(hub->GetRunning());
      look(seen);
      EXPECT_TRUE(ProcessUntil([&] {
        clock.Advance(100);
        return !hub->GetRunning();
      }));
      dra::SetClock(nullptr);
      c.CaptureMethod = 0;
      hub->SetCapture(c);
    }
    Settle();
    EXPECT_FALSE(seen.hEnabled);
    EXPECT_FALSE(seen.vEnabled);
    EXPECT_EQ(+seen.place.x, +start.x);
    EXPECT_EQ(+seen.place.y, +start.y);
    EXPECT_EQ(seen.thumb, +start.x) << "the thumb where the region is";
    EXPECT_EQ(seen.word, run.word);
    EXPECT_TRUE(hbar->isEnabled()) << "live again after the run";
    EXPECT_TRUE(vbar->isEnabled());
    EXPECT_EQ(+hub->GetCapture().CaptureLoc.x, +start.x);
  }
  camera->StopThread();
  QTest::keyClick(view, Qt::Key_Right, Qt::ControlModifier);
  Settle();
  EXPECT_EQ(+hub->GetCapture().CaptureLoc.x, start.x + 2) << "the keys move the region again";
}

// A right double click in the navigator magnifies the beam view's picture: zoom 1 shows half
// the frame's columns and rows in the same client (2x each way), zoom 2 a quarter (4x); the
// way back shows the whole frame again. The frame is a checkerboard of single pixels, so that
// a row of the picture changes colour once per frame column shown (a column once per row).
TEST_F(ShellWindows, TheNavigatorsDisplayZoomIsWhatTheBeamViewShows) {
  Start();
  TConfig* hub = windows->Client().GetConfig();
  captest::ApplySensor(*hub, *camera, 128, 96, 8, 8);
  camera->SetGenerator([](uint8_t* b, int w, int h, int) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b[y * w + x] = (x + y) % 2 ? 200 : 40;
  });
  DRADisplayStruct d = hub->GetDisplay();
  d.Cursors = 0;
  d.CursorProfiles = 0;
  d.Crosshair = 0;
  d.Grid = 0;
  d.ColorBar = 0;
  hub->SetDisplay(d);
  Settle();
  ASSERT_TRUE(RunFrames(1));
  dra::views::TPanZoom& pz = *windows->PanZoom();
  const int frame = hub->GetCurrentFrame();
  // Changes of colour along the middle row and the middle column of the picture.
  auto changes = [&](bool alongRow) {
    const dra::gdi::Bitmap8 p = windows->Beam()->BuildFrame(frame);
    const dra::ui::Rect c = windows->Beam()->Window().ClientRect();
    int n = 0;
    if (alongRow) {
      for (int x = 1; x < c.Width(); ++x) n += p.Pixel(x, c.Height() / 2) != p.Pixel(x - 1, c.Height() / 2);
    } else {
      for (int y = 1; y < c.Height(); ++y) n += p.Pixel(c.Width() / 2, y) != p.Pixel(c.Width() / 2, y - 1);
    }
    return n;
  };
  const dra::ui::Rect client = windows->Beam()->Window().ClientRect();
  ASSERT_GE(client.Width(), 2 * 128) << "every frame column shows";
  ASSERT_GE(client.Height(), 2 * 96);
  auto doubleClick = [&](dra::gdi::Point p) {
    dra::SendMessage(pz.GetHandle(), dra::WM_RBUTTONDBLCLK, 0, dra::ui::MakeLParam(p.x, p.y));
    Settle();
  };
  auto centre = [](const dra::gdi::Rect& r) { return dra::gdi::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; };
  EXPECT_NEAR(changes(true), 128 - 1, 1);
  EXPECT_NEAR(changes(false), 96 - 1, 1);
  pz.Navigator().Layout(pz.ClientRect().Width(), pz.ClientRect().Height());
  doubleClick(centre(pz.Navigator().CaptureRect));
  ASSERT_EQ(pz.Navigator().SPZResolution, 1);
  EXPECT_NEAR(changes(true), 64 - 1, 1) << "2x";
  EXPECT_NEAR(changes(false), 48 - 1, 1) << "2x";
  pz.Navigator().Layout(pz.ClientRect().Width(), pz.ClientRect().Height());
  doubleClick(centre(pz.Navigator().SPZDisplayRect));
  ASSERT_EQ(pz.Navigator().SPZResolution, 2);
  EXPECT_NEAR(changes(true), 32 - 1, 1) << "4x";
  EXPECT_NEAR(changes(false), 24 - 1, 1) << "4x";
  // A new frame keeps the zoom.
  ASSERT_TRUE(RunFrames(1));
  EXPECT_NEAR(changes(true), 32 - 1, 1) << "4x on the next frame";
  // Out by a click beside the displayed part, twice.
  for (const int level : {1, 0}) {
    doubleClick(dra::gdi::Point{1, 1});
    ASSERT_EQ(pz.Navigator().SPZResolution, level);
    EXPECT_NEAR(changes(true), (128 >> level) - 1, 1) << level;
    EXPECT_NEAR(changes(false), (96 >> level) - 1, 1) << level;
  }
}

// A close asked while the calibration's stop question is on its way waits for it (one box at a
// time) and is carried out after it: OK stops the calibration and the program ends once it has,
// without another question; Cancel lets it go on and the close asks as during any run.
TEST_F(ShellWindows, ACloseWhileTheStopQuestionIsOnItsWayFollowsItsAnswer) {
  for (const int answer : {dra::IDCANCEL, dra::IDOK}) {
    SCOPED_TRACE(answer);
    Start();
    CalibratableCamera();
    camera->StartThread();
    TConfig* hub = windows->Client().GetConfig();
    DRAPCFrame& frame = windows->Frame();
    services->ExpectMessageBox("Press OK to stop Veltrim.", answer);
    if (answer == dra::IDCANCEL) services->ExpectMessageBox("Do you really want to exit?", dra::IDCANCEL);
    QTimer::singleShot(0, [&] {
      EXPECT_TRUE(frame.MenuBar().Choose(CM_RUN_TOGGLE));
      // The person closes the main window before the question is up.
      dra::ui::WidgetFromHandle(frame.GetHandle())->close();
      EXPECT_TRUE(frame.IsVisible()) << "not before the question";
    });
    dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, CM_VELTRIM, 0);
    EXPECT_EQ(services->PendingExpectations(), 0u);
    if (answer == dra::IDOK) {
      EXPECT_TRUE(ProcessUntil([&] { return !frame.IsVisible(); })) << "the program ends after the calibration";
      EXPECT_FALSE(hub->GetRunning());
    } else {
      Settle();
      EXPECT_TRUE(frame.IsVisible()) << "the exit question was cancelled";
      EXPECT_FALSE(windows->Client().ClosePending());
      EXPECT_EQ(captest::Copy(hub->GetCapture().CameraBlackLevel), 41) << "the calibration went on to its end";
    }
    camera->StopThread();
    Stop();
  }
}

// The stop question shown blocks the main window (an application-modal box), whose close from the
// window manager Qt then drops unseen: the filter the application installs on X hands it to the
// main window, which keeps it for after the answer as a close asked while the question was on
// its way: OK ends the program once the calibration has stopped; Cancel lets it go on and the
// close asks as during any run. Under that exit question the same close is dropped.
class BoxesSeen : public dra::ScriptedServices {
 public:
  using ScriptedServices::ScriptedServices;
  std::function<void(std::string_view text)> onBox;  // as the box is shown, before its answer
  int MessageBox(dra::Handle owner, std::string_view text, std::string_view caption, uint32_t flags) override {
    if (onBox) onBox(text);
    return ScriptedServices::MessageBox(owner, text, caption, flags);
  }
};

TEST_F(ShellWindows, ACloseWhileTheStopQuestionIsShownFollowsItsAnswer) {
  for (const int answer : {dra::IDCANCEL, dra::IDOK}) {
    SCOPED_TRACE(answer);
    services.reset();
    auto boxes = std::make_unique<BoxesSeen>([](const std::string& why) { ADD_FAILURE() << why; });
    BoxesSeen& seen = *boxes;
    services = std::move(boxes);
    Start();
    CalibratableCamera();
    camera->StartThread();
    TConfig* hub = windows->Client().GetConfig();
    DRAPCFrame& frame = windows->Frame();
    QWidget* mainWindow = dra::ui::WidgetFromHandle(frame.GetHandle());
    dra::ui::BlockedCloseFilter filter(dra::ui::test::kWmProtocols, dra::ui::test::kWmDeleteWindow);
    int closes = 0;
    seen.onBox = [&](std::string_view text) {
      // The box on screen: an application-modal window blocks the main window.
      QWidget box;
      box.setWindowModality(Qt::ApplicationModal);
      box.show();
      EXPECT_TRUE(dra::ui::test::WindowManagerCloses(filter, mainWindow)) << text;
      ++closes;
      EXPECT_TRUE(frame.IsVisible());
      box.hide();
    };
    services->ExpectMessageBox("Press OK to stop Veltrim.", answer);
    if (answer == dra::IDCANCEL) services->ExpectMessageBox("Do you really want to exit?", dra::IDCANCEL);
    QTimer::singleShot(0, [&] { EXPECT_TRUE(frame.MenuBar().Choose(CM_RUN_TOGGLE)); });
    dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, CM_VELTRIM, 0);
    EXPECT_EQ(services->PendingExpectations(), 0u);
    if (answer == dra::IDOK) {
      EXPECT_EQ(closes, 1);
      EXPECT_TRUE(ProcessUntil([&] { return !frame.IsVisible(); })) << "the program ends after the calibration";
      EXPECT_FALSE(hub->GetRunning());
    } else {
      Settle();
      EXPECT_EQ(closes, 2) << "the stop question, then the exit question";
      EXPECT_TRUE(frame.IsVisible()) << "the exit question was cancelled";
      EXPECT_FALSE(windows->Client().ClosePending());
      EXPECT_EQ(captest::Copy(hub->GetCapture().CameraBlackLevel), 41) << "the calibration went on to its end";
    }
    EXPECT_TRUE(frame.CanClose()) << "no run, and no close left waiting";
    seen.onBox = nullptr;
    camera->StopThread();
    Stop();
  }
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

// A 2D/3D switch handled while the view's comment dialog is open (the dialog's loop goes on
// dispatching) replaces the view once the dialog has returned and its handler has stored the
// comment; the new view's handlers count as the old one's did.
TEST_F(ShellWindows, ASwitchWhileTheCommentDialogIsOpenWaitsForTheDialog) {
  Start();
  ASSERT_TRUE(RunFrames(2));
  TConfig* hub = windows->Client().GetConfig();
  const void* const first = windows->Beam();
  ASSERT_EQ(windows->Beam()->Window().Kind(), dra::views::BeamKind::View2D);
  const void* inside = nullptr;
  int handlersInside = 0;
  dra::ui::ScriptedUser user([](const std::string& why) { ADD_FAILURE() << why; });
  user.Expect(17010, [&](dra::ui::ScriptedUser& u) {
    DRADisplayStruct d = hub->GetDisplay();
    d.BeamView2D = false;
    hub->SetDisplay(d);
    Settle();
    inside = windows->Beam();
    handlersInside = windows->Client().HandlersRunning();
    u.Type(4090, "switched meanwhile");
    u.Ok();
  });
  dra::SendMessage(windows->Beam()->Window().GetHandle(), dra::WM_NCLBUTTONDBLCLK, 2 /* caption */, 0);
  EXPECT_EQ(user.Pending(), 0u);
  EXPECT_EQ(inside, first) << "no swap while the dialog is open";
  EXPECT_EQ(handlersInside, 1);
  EXPECT_STREQ(windows->Client().GetFrameBuffer()->GetInfo(hub->GetCurrentFrame())->CommentLine, "switched meanwhile");
  Settle();
  EXPECT_EQ(windows->Beam()->Window().Kind(), dra::views::BeamKind::View3D);
  EXPECT_EQ(windows->Client().GetBeamView(), windows->Beam());
  EXPECT_EQ(&windows->Beam()->Window().View().ViewLinks(), static_cast<dra::views::TBeamViewLinks*>(&windows->Client()));
  EXPECT_EQ(windows->Client().HandlersRunning(), 0);
}

// Client programs get the active view's picture as the user sees it (client size, overlays),
// not the frame store's frame-size render.
TEST_F(ShellWindows, ClientBitmapIsTheActiveViewsPicture) {
  Start();
  dra::views::TBeamWindow& w = windows->Beam()->Window();
  w.Move(0, 0, 300, 240);  // larger than the frame
  Settle();
  ASSERT_TRUE(RunFrames(3));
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
  // The export log writes on a thread of its own.
  ASSERT_TRUE(ProcessUntil([&] { return hub->GetLoggingObj()->LogsWritten(); }, 60000));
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

namespace {

// ---- Help, keys, dropped files, the Window menu, the view's size ----------------------------

// The folder the program runs from in these tests: the build's, with the manual in help/.
const std::string kBinFolder = std::filesystem::path(MANUAL_DIR).parent_path().string() + "/";

void Key(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QTest::keyClick(w, key, mods);
  Settle();
}

class ShellHelp : public ShellWindows {
 protected:
  // The address the help request `n` (of the recorded ones) opens in the browser.
  std::string Url(size_t n) {
    const auto calls = services->CallsOf(dra::ScriptedServices::Kind::Help);
    return n < calls.size() ? dra::ui::HelpUrl(calls[n].helpRequest) : "";
  }
  size_t Helps() { return services->CallsOf(dra::ScriptedServices::Kind::Help).size(); }
  std::string Page(const std::string& topic) { return "file://" + kBinFolder + "help/" + topic; }
  bool Mode() { return app->InContextHelp() && windows->Client().GetConfig()->GetContextHelp() && dra::ui::HelpCursorShown(); }
  bool Off() { return !app->InContextHelp() && !windows->Client().GetConfig()->GetContextHelp() && !dra::ui::HelpCursorShown(); }
};

// F1 opens the manual; Shift+F1 or the What's This? command enter context-help mode, in which a
// click on a window or a chosen menu item opens its topic instead of acting, and leaves the
// mode; Esc leaves it with nothing opened; F1 on a highlighted menu item opens that item's topic.
TEST_F(ShellHelp, KeysClicksAndMenusOpenTheirTopics) {
  Start(kBinFolder);
  QWidget* view = windows->Beam()->Window().ClientWidget();
  ASSERT_NE(view, nullptr);

  Key(view, Qt::Key_F1);
  ASSERT_EQ(Helps(), 1u);
  EXPECT_EQ(Url(0), Page("index.html"));
  EXPECT_TRUE(Off());
  // F1 held: its repeats open nothing more.
  for (const QEvent::Type type : {QEvent::KeyRelease, QEvent::KeyPress, QEvent::KeyRelease, QEvent::KeyPress}) {
    QKeyEvent repeat(type, Qt::Key_F1, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(view, &repeat);
  }
  QTest::keyRelease(view, Qt::Key_F1);
  Settle();
  EXPECT_EQ(Helps(), 1u);

  Key(view, Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_TRUE(Mode());
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(10, 10));
  Settle();
  ASSERT_EQ(Helps(), 2u);
  EXPECT_EQ(Url(1), Page("beam-view.html"));
  EXPECT_TRUE(Off()) << "one topic, then the mode ends";

  Key(view, Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_TRUE(Mode());
  Key(view, Qt::Key_Escape);
  EXPECT_TRUE(Off());
  EXPECT_EQ(Helps(), 2u) << "Esc opens nothing";

  // What's This? (command 0x330B), then Start! from the menu: its topic, and no run.
  dra::PostMessage(windows->Frame().GetHandle(), dra::WM_COMMAND, CC_CONTEXT_HELP, 0);
  Settle();
  EXPECT_TRUE(Mode());
  ASSERT_TRUE(windows->Frame().MenuBar().Choose(CM_RUN_TOGGLE));
  Settle();
  ASSERT_EQ(Helps(), 3u);
  EXPECT_EQ(Url(2), Page("main-window.html#run"));
  EXPECT_FALSE(windows->Client().GetConfig()->GetRunning());
  EXPECT_TRUE(Off());

  // F1 in the open File menu with Logging... highlighted: its topic, the dialog not opened.
  QMenu* file = windows->Frame().MenuBar().Bar()->actions().at(0)->menu();
  ASSERT_NE(file, nullptr);
  QAction* item = nullptr;
  for (QAction* a : file->actions())
    if (a->data().toUInt() == CM_FILE_LOGGING) item = a;
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->isEnabled());
  file->popup(QPoint(0, 0));
  Settle();
  file->setActiveAction(item);
  ASSERT_EQ(file->activeAction(), item);
  Key(file, Qt::Key_F1);
  EXPECT_FALSE(file->isVisible()) << "the menu closed";
  ASSERT_EQ(Helps(), 4u);
  EXPECT_EQ(Url(3), Page("main-window.html#file-logging"));
  EXPECT_TRUE(Off());
}

// A key is held only while it is down. F1 let go over another window (the box its help opens,
// another program's window) or while the program had lost the keyboard does not stay held: the
// next menu command acts. Shift+F1 still turns one command into its topic, and the next acts.
// In a dialog, F1 opens the contents, Shift+F1 enters context help and Esc first leaves it.
TEST_F(ShellHelp, AKeyLetGoElsewhereIsUpAgainAndTheNextCommandActs) {
  Start(kBinFolder);
  QWidget* view = windows->Beam()->Window().ClientWidget();
  dra::ui::ScriptedUser user([](const std::string& why) { ADD_FAILURE() << why; });
  const auto choose = [&](uint32_t id) {
    ASSERT_TRUE(windows->Frame().MenuBar().Choose(id));
    Settle();
  };
  QWidget elsewhere;  // a window that is not one of the program's windows
  elsewhere.show();

  QTest::keyPress(view, Qt::Key_F1);
  Settle();
  ASSERT_EQ(Helps(), 1u);
  QTest::keyRelease(&elsewhere, Qt::Key_F1);
  Settle();
  user.Expect(12000, [](dra::ui::ScriptedUser& u) { u.Cancel(); });
  choose(CM_OPTIONS_CAMERA);
  EXPECT_EQ(Helps(), 1u) << "Options > Camera opened no help";

  // Down when the program loses the keyboard (another program's window takes the focus): the
  // release is never seen.
  QTest::keyPress(view, Qt::Key_F1);
  Settle();
  ASSERT_EQ(Helps(), 2u);
  QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
  QCoreApplication::sendEvent(qApp, &inactive);
  user.Expect(20000, [](dra::ui::ScriptedUser& u) { u.Cancel(); });
  choose(CM_FILE_LOGGING);
  EXPECT_EQ(Helps(), 2u);

  // Context help: one topic, then the same command acts.
  Key(view, Qt::Key_F1, Qt::ShiftModifier);
  ASSERT_TRUE(Mode());
  choose(CM_OPTIONS_CAMERA);
  ASSERT_EQ(Helps(), 3u);
  EXPECT_EQ(Url(2), Page("main-window.html#options-camera"));
  EXPECT_TRUE(Off());
  user.Expect(12000, [&](dra::ui::ScriptedUser& u) {
    // Keys in the dialog, as a person presses them.
    QWidget* dialog = u.Current().Widget();
    dialog->show();
    Key(dialog, Qt::Key_F1);
    EXPECT_EQ(Helps(), 4u);
    EXPECT_EQ(Url(3), Page("index.html"));
    Key(dialog, Qt::Key_F1, Qt::ShiftModifier);
    EXPECT_TRUE(Mode());
    Key(dialog, Qt::Key_Escape);
    EXPECT_TRUE(Off());
    EXPECT_FALSE(u.Current().Ended()) << "Esc left context help only";
    // The same with the keyboard in a text field of the dialog.
    auto* field = dialog->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    Key(field, Qt::Key_F1, Qt::ShiftModifier);
    EXPECT_TRUE(Mode());
    Key(field, Qt::Key_Escape);
    EXPECT_TRUE(Off());
    EXPECT_FALSE(u.Current().Ended()) << "Esc in the field left context help only";
    Key(dialog, Qt::Key_Escape);
    EXPECT_TRUE(u.Current().Ended());
  });
  choose(CM_OPTIONS_CAMERA);
  EXPECT_EQ(user.Ran(), (std::vector<int>{12000, 20000, 12000}));
  EXPECT_EQ(user.Pending(), 0u);
}

// Counts the key releases any object of the application is sent while it lives.
struct KeyReleasesSeen : QObject {
  KeyReleasesSeen() { qApp->installEventFilter(this); }
  ~KeyReleasesSeen() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyRelease) ++count;
    return false;
  }
  int count = 0;
};

// A quick tap of F1 on a desktop with no program to show the manual: the press opens the "Help"
// box, and the release, coming through the window system while the box is up, goes to the main
// window the box blocks, where the toolkit drops it before any filter sees it. F1 is up all the
// same once the box has closed: Options > Camera then opens the Camera dialog.
TEST_F(ShellHelp, AQuickTapsReleaseThatTheBoxsWindowTookLeavesNoKeyHeld) {
  Start(kBinFolder);
  QWidget* view = windows->Beam()->Window().ClientWidget();
  QWindow* main = view->window()->windowHandle();
  ASSERT_NE(main, nullptr);
  view->window()->activateWindow();
  view->setFocus();
  Settle();
  dra::ui::ScriptedUser user([](const std::string& why) { ADD_FAILURE() << why; });
  services->SetHelpFailure("no program to show it was found");
  services->ExpectMessageBox("no program to show it was found", dra::IDOK);
  bool blocked = false, dropped = false;
  services->WhileNextBoxIsOpen([&] {
    // The box's window, application-modal as the screen's box is, and the tap's release.
    QWidget box;
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    blocked = QGuiApplicationPrivate::instance()->isWindowBlocked(main);
    KeyReleasesSeen seen;
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(main, QEvent::KeyRelease,
                                                                                          Qt::Key_F1, Qt::NoModifier);
    QWindowSystemInterface::flushWindowSystemEvents();
    Settle();
    dropped = seen.count == 0;
    box.hide();
  });
  QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(main, QEvent::KeyPress,
                                                                                        Qt::Key_F1, Qt::NoModifier);
  QWindowSystemInterface::flushWindowSystemEvents();
  Settle();
  EXPECT_EQ(services->PendingExpectations(), 0u) << "the box opened";
  EXPECT_TRUE(blocked);
  EXPECT_TRUE(dropped) << "the release never reached the program's windows";
  ASSERT_EQ(Helps(), 1u);
  EXPECT_EQ(Url(0), Page("index.html"));

  user.Expect(12000, [](dra::ui::ScriptedUser& u) { u.Cancel(); });
  ASSERT_TRUE(windows->Frame().MenuBar().Choose(CM_OPTIONS_CAMERA));
  Settle();
  EXPECT_EQ(user.Ran(), (std::vector<int>{12000})) << "Options > Camera opened the Camera dialog";
  EXPECT_EQ(Helps(), 1u) << "and no help";
}

// F1 held as the X server repeats it: after 660 ms, every 40 ms, a release and a press with one
// time stamp, which the toolkit does not mark as a repeat. Held, F1 opens the contents page once
// and Shift+F1 enters context help once (Shift let go first, F1 repeats on its own); F1 pressed
// again after its release opens the page again; let go, it leaves the menus acting.
TEST_F(ShellHelp, AHeldF1sUnmarkedRepeatsOpenNothingMore) {
  Start(kBinFolder);
  QWidget* view = windows->Beam()->Window().ClientWidget();
  QWindow* main = view->window()->windowHandle();
  ASSERT_NE(main, nullptr);
  view->window()->activateWindow();
  view->setFocus();
  Settle();
  ulong time = 100000;  // the window system's time stamps, in ms
  const auto key = [&](QEvent::Type type, int k, Qt::KeyboardModifiers mods) {
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(main, time, type, k, mods);
    QWindowSystemInterface::flushWindowSystemEvents();
  };
  struct Hold {
    const char* what;
    bool shift;  // Shift+F1, Shift let go before the repeats begin
    int repeats;
    size_t helps;  // help requests made by then
    bool mode;     // in context help after it
  };
  const Hold holds[] = {
      {"F1 held 1 s", false, 9, 1, false},
      {"F1 pressed again after its release, held 2 s", false, 34, 2, false},
      {"Shift+F1 held 1 s", true, 9, 2, true},
  };
  for (const Hold& h : holds) {
    const Qt::KeyboardModifiers pressed = h.shift ? Qt::ShiftModifier : Qt::NoModifier;
    if (h.shift) key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    key(QEvent::KeyPress, Qt::Key_F1, pressed);
    time += 300;
    if (h.shift) key(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    time += 360;
    for (int i = 0; i < h.repeats; ++i, time += 40) {
      key(QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier);
      key(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    }
    key(QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier);
    time += 500;
    Settle();
    EXPECT_EQ(Helps(), h.helps) << h.what;
    EXPECT_EQ(Mode(), h.mode) << h.what;
  }
  EXPECT_EQ(Url(0), Page("index.html"));
  EXPECT_EQ(Url(1), Page("index.html"));
  Key(view, Qt::Key_Escape);
  ASSERT_TRUE(Off());

  dra::ui::ScriptedUser user([](const std::string& why) { ADD_FAILURE() << why; });
  user.Expect(12000, [](dra::ui::ScriptedUser& u) { u.Cancel(); });
  ASSERT_TRUE(windows->Frame().MenuBar().Choose(CM_OPTIONS_CAMERA));
  Settle();
  EXPECT_EQ(user.Ran(), (std::vector<int>{12000})) << "Options > Camera opened the Camera dialog";
  EXPECT_EQ(Helps(), 2u) << "and no help";
}

// Every number the program asks help for (menu items, dialogs, windows, tool-bar and status-bar
// controls) opens a page of the shipped manual at an anchor the page has; every link between the
// pages leads to a page and anchor that exist.
TEST_F(ShellHelp, EveryHelpNumberOpensAPageOfTheManualAtAnAnchorItHas) {
  const std::string help = kBinFolder + "help/";
  auto anchorExists = [&](const std::string& page, const std::string& anchor) {
    const std::string text = dra::testing::ReadFile(help + page);
    return !text.empty() && (anchor.empty() || text.find("id=\"" + anchor + "\"") != std::string::npos);
  };
  auto check = [&](uint32_t id) {
    const std::string path = dra::HelpTopicPath(help + "index.html::topics.map", id, true);
    if (path == help + "index.html") {
      ADD_FAILURE() << id << " has no topic";
      return;
    }
    ASSERT_EQ(path.rfind(help, 0), 0u) << path;
    const std::string topic = path.substr(help.size());
    const size_t hash = topic.find('#');
    EXPECT_TRUE(anchorExists(topic.substr(0, hash), hash == std::string::npos ? "" : topic.substr(hash + 1)))
        << id << " -> " << topic;
  };
  std::set<uint32_t> ids;
  for (auto table : {MainMenu(), FactoryMenu()})
    for (const dra::ui::MenuEntry& e : table)
      if (e.kind == dra::ui::MenuEntry::Item) ids.insert(e.id);
  for (uint32_t id : {11000u, 11500u, 12000u, 12090u, 13000u, 14000u, 15000u, 16000u, 17000u, 17010u, 19000u, 19100u,
                      19200u, 19300u, 19400u, 19500u, 20000u, 21000u, 21200u, 21400u, 21600u, 21700u, 22000u, 22200u})
    ids.insert(id);  // the dialogs' Help
  for (uint32_t id = 26000; id <= 26004; ++id) ids.insert(id);  // the windows
  Start(kBinFolder);
  const dra::ui::GadgetWindow* bars[] = {windows->Frame().CaptureToolbar(), windows->Frame().DisplayToolbar(),
                                         windows->Frame().ApertureToolbar(), &windows->StatusBar()};
  for (const dra::ui::GadgetWindow* bar : bars)
    if (bar)
      for (int id : bar->GadgetIds())
        if (id > 0) ids.insert(static_cast<uint32_t>(id));
  EXPECT_GT(ids.size(), 60u);
  for (uint32_t id : ids) check(id);

  // The links between the pages.
  for (const auto& entry : std::filesystem::directory_iterator(help)) {
    if (entry.path().extension() != ".html") continue;
    const std::string text = dra::testing::ReadFile(entry.path().string());
    for (size_t at = text.find("href=\""); at != std::string::npos; at = text.find("href=\"", at + 1)) {
      const size_t start = at + 6, end = text.find('"', start);
      const std::string link = text.substr(start, end - start);
      ASSERT_EQ(link.find(':'), std::string::npos) << "only links inside the manual: " << link;
      const size_t hash = link.find('#');
      const std::string page = hash == 0 ? entry.path().filename().string() : link.substr(0, hash);
      EXPECT_TRUE(anchorExists(page, hash == std::string::npos ? "" : link.substr(hash + 1)))
          << entry.path().filename() << ": " << link;
    }
  }
}

// The bars' tool tips are the main frame's answers to a tool-tip enabler: a control's hint by
// its id (over what the bar itself holds), none for a spin; none in context-help mode.
TEST_F(ShellHelp, ToolTipsComeFromTheFramesEnabler) {
  Start();
  TCaptureToolbar* bar = windows->Frame().CaptureToolbar();
  ASSERT_NE(bar, nullptr) << "the shipped settings show the capture bar";
  auto tip = [](dra::ui::GadgetWindow& b, int id) {
    dra::ui::Window* w = b.GadgetWindowWithId(id);
    return w && w->Widget() ? w->Widget()->toolTip().toStdString() : std::string("(none)");
  };
  bar->SetHint(13002, "the bar's own");
  EXPECT_EQ(tip(*bar, 13002), "Capture Interval");
  EXPECT_EQ(tip(windows->StatusBar(), 12110), "Current Frame Number");
  int spins = 0;
  for (int id : bar->GadgetIds()) {
    if (!bar->GadgetWithId<dra::ui::UpDown>(id)) continue;
    ++spins;
    EXPECT_EQ(tip(*bar, id), "") << id;
  }
  EXPECT_GT(spins, 0);
  bar->EnableTooltips(false);
  EXPECT_EQ(tip(*bar, 13002), "");
}

// In context-help mode a click on a tool-bar button opens its topic and does not press it.
TEST_F(ShellHelp, AHelpClickOnAToolBarButtonDoesNotPressIt) {
  Start(kBinFolder);
  TCaptureToolbar* bar = windows->Frame().CaptureToolbar();
  ASSERT_NE(bar, nullptr);
  int id = 0;
  for (int g : bar->GadgetIds())
    if (auto* b = bar->GadgetWithId<dra::ui::ToolButton>(g); b && b->GetType() == dra::ui::ToolButton::Type::NonExclusive && b->IsEnabled())
      id = g;
  ASSERT_NE(id, 0) << "a toggle button on the bar";
  dra::ui::ToolButton* button = bar->GadgetWithId<dra::ui::ToolButton>(id);
  const bool down = button->IsDown();
  QWidget* view = windows->Beam()->Window().ClientWidget();
  Key(view, Qt::Key_F1, Qt::ShiftModifier);
  ASSERT_TRUE(Mode());
  QTest::mouseClick(button->Widget(), Qt::LeftButton, {}, QPoint(4, 4));
  Settle();
  ASSERT_EQ(Helps(), 1u);
  EXPECT_NE(Url(0), Page("index.html")) << id;
  EXPECT_EQ(button->IsDown(), down) << "the button was not pressed";
  EXPECT_TRUE(Off());

  // Nor does a click on a list drop it down.
  dra::ui::ComboBox* combo = nullptr;
  for (int g : bar->GadgetIds())
    if (auto* c = bar->GadgetWithId<dra::ui::ComboBox>(g); c && c->IsEnabled() && !combo) combo = c;
  ASSERT_NE(combo, nullptr) << "a list on the bar";
  auto* list = qobject_cast<QComboBox*>(combo->Widget());
  ASSERT_NE(list, nullptr);
  Key(view, Qt::Key_F1, Qt::ShiftModifier);
  ASSERT_TRUE(Mode());
  QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(4, 4));
  Settle();
  ASSERT_EQ(Helps(), 2u);
  EXPECT_NE(Url(1), Page("index.html"));
  EXPECT_FALSE(list->view()->isVisible()) << "the list did not drop down";
  EXPECT_TRUE(Off());
}

// The service keys work only with "HotKeys" set and Ctrl held: Ctrl+F shows the Factory menu,
// Ctrl+D lifts the lock-out.
TEST_F(ShellHelp, HotKeysNeedTheSettingAndCtrl) {
  for (const int setting : {0, 1}) {
    SCOPED_TRACE(setting);
    registry.SetDword(kProductKey, "HotKeys", static_cast<uint32_t>(setting));
    Start();
    TConfig* config = windows->Client().GetConfig();
    DRAMiscStruct misc = config->GetMisc();
    misc.ConfigLockOut = 1;
    config->SetMisc(misc);
    Settle();
    QWidget* view = windows->Beam()->Window().ClientWidget();
    Key(view, Qt::Key_F);  // without Ctrl: nothing in either case
    EXPECT_FALSE(windows->Frame().FactoryMenuShown());
    Key(view, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(windows->Frame().FactoryMenuShown(), setting == 1);
    Key(view, Qt::Key_D, Qt::ControlModifier);
    const int lockOut = config->GetMisc().ConfigLockOut;  // a packed field: by value
    EXPECT_EQ(lockOut, setting == 1 ? 0 : 1);
    Stop();
  }
}

// Files dropped on the main window load as frames; a configuration dropped first is restored
// alone.
TEST_F(ShellHelp, DroppedFilesReachTheApplication) {
  Start();
  ASSERT_TRUE(RunFrames(2));
  const std::string dir = dra::testing::MakeTempDir("drop");
  const std::string data = dir + "/beam.usb-data";
  TFrameBuffer* store = windows->Client().GetFrameBuffer();
  // A delivered frame is stored once the run's processing has taken it; a slow build may stop
  // the run before the last delivered frame was taken, so any stored frame will do, and the run
  // goes on until there is one.
  auto storedFrame = [&] {
    for (int n = 1; n <= 8; ++n)
      if (store->GetFramePtr(n) != nullptr) return n;
    return 0;
  };
  int source = 0;
  for (int attempt = 0; attempt < 5 && source == 0; ++attempt) {
    if (ProcessUntil([&] { return storedFrame() != 0; }, 2000)) source = storedFrame();
    else ASSERT_TRUE(RunFrames(2));
  }
  ASSERT_NE(source, 0) << "no delivered frame was stored";
  DRALoadSaveStruct save = DefaultLoadSave();
  std::snprintf(save.FileName, sizeof save.FileName, "%s", data.c_str());
  save.StartFrame = source;
  save.NumberRecords = 1;
  save.Append = false;
  ASSERT_EQ(store->Save(save), 0) << "a data file of one frame";
  auto loaded = [&] {
    for (int n = 1; n <= 8; ++n) {
      TFrame<short>* f = store->GetFramePtr(n);
      if (f && f->header && std::strstr(f->header->CommentLine, "beam.usb-data")) return true;
    }
    return false;
  };
  ASSERT_FALSE(loaded());
  QWidget* frame = windows->Frame().Widget();
  auto drop = [&](const std::vector<std::string>& files) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const std::string& f : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f)));
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(50, 80), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(frame, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent ev(QPointF(50, 80), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(frame, &ev);
    EXPECT_TRUE(ev.isAccepted());
    Settle();
  };
  drop({data});
  EXPECT_TRUE(loaded()) << "the dropped file's frame is in the store";
  ASSERT_EQ(app->files.size(), 1u);
  EXPECT_EQ(app->files[0].FileName, data);
  EXPECT_TRUE(app->files[0].InClientArea);
  // A configuration first: restored; the frames after it are not loaded.
  const std::string config = dir + "/dropped.usb-cfg";
  std::string error;
  ASSERT_TRUE(WriteDefaultConfiguration(config.c_str(), &error)) << error;
  drop({config, data});
  DRAMiscStruct misc = windows->Client().GetConfig()->GetMisc();
  EXPECT_NE(std::string(misc.ConfigFileName, strnlen(misc.ConfigFileName, sizeof misc.ConfigFileName)).find("dropped.usb-cfg"),
            std::string::npos);
  EXPECT_EQ(app->files.size(), 1u) << "the remembered files stay";
  // A drag of something else than local files is refused.
  QMimeData text;
  text.setText("not a file");
  QDragEnterEvent enter(QPoint(50, 80), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(frame, &enter);
  EXPECT_FALSE(enter.isAccepted());
}

// The Window menu lists the windows with the active one checked; choosing a minimised or
// closed one brings it back and activates it.
TEST_F(ShellHelp, WindowMenuListsTheWindowsAndActivatesTheChosen) {
  Start();
  dra::ui::Menu& menu = windows->Frame().MenuBar();
  windows->Results()->Activate();
  Settle();
  menu.RefreshPopupList();
  const std::vector<dra::ui::Menu::ListItem> list = menu.PopupList();
  ASSERT_GE(list.size(), 4u);
  std::vector<std::string> names;
  for (const auto& item : list) names.push_back(item.text);
  EXPECT_EQ(names[0], windows->Beam()->Window().Caption());
  EXPECT_EQ(names[1], windows->Results()->Caption());
  EXPECT_TRUE(list[1].checked);
  EXPECT_FALSE(list[0].checked);
  // The list's items carry no command: the enablers leave them alone.
  for (uint32_t id : menu.Ids()) EXPECT_NE(id, 0u);

  windows->Beam()->Window().Show(dra::ui::SW_MINIMIZE);
  windows->Results()->Show(dra::ui::SW_HIDE);
  Settle();
  ASSERT_TRUE(menu.ChoosePopupListItem(1));
  Settle();
  EXPECT_TRUE(windows->Results()->IsVisible());
  EXPECT_EQ(windows->Area().ActiveChild(), windows->Results());
  ASSERT_TRUE(menu.ChoosePopupListItem(0));
  Settle();
  EXPECT_FALSE(windows->Beam()->Window().IsIconic());
  EXPECT_EQ(windows->Area().ActiveChild(), &windows->Beam()->Window());
}

// A new sensor size resizes the view to the new picture and stores its placement.
TEST_F(ShellHelp, ViewFollowsTheCaptureSize) {
  Start();
  dra::ui::Window& w = windows->Beam()->Window();
  w.Show(dra::ui::SW_SHOWNORMAL);
  w.Move(20, 10, 500, 400);
  Settle();
  captest::ApplySensor(*windows->Client().GetConfig(), *camera, 128, 96, 8, 8);
  Settle();
  const auto want = windows->Beam()->Window().View().GetSizeAndPosition();
  const dra::ui::Rect now = w.WindowRect();
  EXPECT_EQ(now.left, 20);
  EXPECT_EQ(now.top, 10);
  EXPECT_EQ(now.Width(), want.right - want.left);
  EXPECT_EQ(now.Height(), want.bottom - want.top);
  EXPECT_NE(now.Width(), 500);
  dra::ui::WindowPlacement stored;
  ASSERT_TRUE(dra::ui::ParsePlacement(registry.GetString(kProductKey, "BeamWindow", 64).value_or(""), stored));
  EXPECT_EQ(stored.normal.Width(), now.Width());

  // Another camera stores the places of the children beside the view too.
  for (const char* key : {"PanZoomWindow", "ResultsWindow", "TiltRotateWindow"}) registry.SetString(kProductKey, key, "");
  DRACameraStruct cam = windows->Client().GetConfig()->GetCamera();
  std::snprintf(cam.CAMFile, sizeof cam.CAMFile, "%s", "another.cam");
  windows->Client().GetConfig()->SetCamera(cam, false, true);
  Settle();
  for (const char* key : {"PanZoomWindow", "ResultsWindow", "TiltRotateWindow"}) {
    dra::ui::WindowPlacement p;
    EXPECT_TRUE(dra::ui::ParsePlacement(registry.GetString(kProductKey, key, 64).value_or(""), p)) << key;
  }
}

// After a start with the histogram not computed, the active child (the one the Window menu
// ticks) is a window the user sees; another palette recolours the results and the histogram
// as well as the picture.
TEST_F(ShellWindows, StartLeavesAShownChildActiveAndAPaletteReachesEveryWindow) {
  Start();
  TConfig* hub = windows->Client().GetConfig();
  ASSERT_FALSE(hub->GetComputations().Histogram);
  ASSERT_FALSE(windows->Hist()->IsVisible());
  dra::ui::MdiChild* active = windows->Area().ActiveChild();
  ASSERT_NE(active, nullptr);
  EXPECT_NE(active, windows->Hist());
  EXPECT_TRUE(active->IsVisible());
  for (const auto& item : windows->WindowList()) {
    if (item.checked) {
      EXPECT_NE(item.text, windows->Hist()->Caption());
    }
  }

  // The histogram shown, then another colour scheme: every window takes the store's new table.
  DRAComputationsStruct comps = hub->GetComputations();
  comps.Histogram = true;
  hub->SetComputations(comps);
  Settle();
  ASSERT_TRUE(RunFrames(1));
  auto sameAsStore = [&](const dra::gdi::Bitmap8& b, const char* who) {
    SCOPED_TRACE(who);
    ASSERT_FALSE(b.Empty());
    const dra::gdi::WinGInfo& info = windows->Client().GetFrameBuffer()->GetBitmapInfo();
    int differ = 0;
    for (int i = 0; i < 256; ++i)
      differ += std::memcmp(&b.Colours()[i], &info.ColorTable[i], 3) != 0;
    EXPECT_EQ(differ, 0);
  };
  std::vector<dra::gdi::RgbQuad> seen;
  for (int colours : {1, 2}) {
    seen.push_back(windows->Results()->Bitmap().Colours()[128]);
    DRADisplayStruct d = hub->GetDisplay();
    d.BeamColors = colours;
    hub->SetDisplay(d);
    Settle();
    sameAsStore(windows->Results()->Bitmap(), "results");
    sameAsStore(windows->Hist()->Bitmap(), "histogram");
  }
  seen.push_back(windows->Results()->Bitmap().Colours()[128]);
  EXPECT_NE(seen[1], seen[2]) << "the two schemes differ, so the check above saw a change";
}

}  // namespace

namespace {

// ---- Placements, frames, focus and settings as the user meets them ---------------------------

using captest::Copy;

// Each window stored maximised in turn, the hidden ones too (tilt/rotate in 2D, the histogram
// while it is not computed), over three starts: the shown window stored maximised comes up
// maximised and stays stored so; a hidden window stays hidden, is never maximised and never
// stored maximised, and takes nothing from the others.
TEST_F(ShellWindows, HiddenWindowsNeverTakeTheMaximisedState) {
  const char* const keys[] = {"BeamWindow", "ResultsWindow", "TiltRotateWindow", "HistWinWindow"};
  struct Case {
    const char* maximised[3];  // stored maximised before the first start
    const char* zoomed;        // the one shown maximised after each start
  };
  const Case cases[] = {
      {{"BeamWindow", "TiltRotateWindow", "HistWinWindow"}, "BeamWindow"},
      {{"ResultsWindow", "TiltRotateWindow", "HistWinWindow"}, "ResultsWindow"},
      {{"TiltRotateWindow", "HistWinWindow", nullptr}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoomed ? c.zoomed : "none shown maximised");
    for (const char* key : keys) {
      const bool max = std::any_of(std::begin(c.maximised), std::end(c.maximised),
                                   [&](const char* k) { return k && std::strcmp(k, key) == 0; });
      registry.SetString(kProductKey, key, max ? "2,-1,-1,-1,-1,10,10,300,200" : "0,-1,-1,-1,-1,20,20,320,220");
    }
    for (int start = 1; start <= 3; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      Start();
      ASSERT_TRUE(windows->Client().GetConfig()->GetDisplay().BeamView2D);
      ASSERT_FALSE(windows->Client().GetConfig()->GetComputations().Histogram);
      const std::pair<const char*, dra::ui::Window*> shown[] = {{"BeamWindow", &windows->Beam()->Window()},
                                                                {"ResultsWindow", windows->Results()}};
      for (const auto& [key, w] : shown) {
        EXPECT_TRUE(w->IsVisible()) << key;
        EXPECT_EQ(w->IsZoomed(), c.zoomed && std::strcmp(c.zoomed, key) == 0) << key;
      }
      for (dra::ui::Window* hidden : {static_cast<dra::ui::Window*>(windows->TiltRotate()),
                                      static_cast<dra::ui::Window*>(windows->Hist())}) {
        EXPECT_FALSE(hidden->IsVisible()) << hidden->Caption();
        EXPECT_FALSE(hidden->IsZoomed()) << hidden->Caption();
      }
      Stop();
      for (const char* key : keys) {
        const std::string stored = registry.GetString(kProductKey, key, 64).value_or("");
        const bool wantMax = c.zoomed && std::strcmp(c.zoomed, key) == 0;
        if (wantMax) {
          EXPECT_EQ(stored.substr(0, 1), "2") << key << ": " << stored;
        } else if (std::strcmp(key, "BeamWindow") == 0 || std::strcmp(key, "ResultsWindow") == 0 || start > 1) {
          EXPECT_NE(stored.substr(0, 1), "2") << key << ": " << stored;
        }
      }
    }
  }
}

// Every combination of the tool bars, shown and hidden in turn: the bars take room from the MDI
// area, and each shown child (picture, navigator, tilt/rotate, results, histogram), placed while
// no bar showed, stays reachable: inside the area or brought in by the area's scroll bars (the
// tilt/rotate window's own scroll bars among it). Nothing is laid out again; Tile puts everything
// inside and leaves no bar, and a maximised child needs none.
TEST_F(ShellWindows, EveryChildStaysReachableWhateverToolBarsShow) {
  Start();
  TConfig* hub = windows->Client().GetConfig();
  auto showBars = [&](int capture, int display, int aperture) {
    DRAMiscStruct m = hub->GetMisc();
    m.CaptureToolbar = capture;
    m.DisplayToolbar = display;
    m.ApertureToolbar = aperture;
    hub->SetMisc(m);
    Settle();
  };
  showBars(0, 0, 0);
  DRADisplayStruct d = hub->GetDisplay();
  d.BeamView2D = false;
  hub->SetDisplay(d);
  DRAComputationsStruct comps = hub->GetComputations();
  comps.Histogram = true;
  hub->SetComputations(comps);
  Settle();
  ASSERT_TRUE(RunFrames(1));
  windows->TileChildren();
  Settle();
  const std::pair<const char*, dra::ui::Window*> children[] = {{"picture", &windows->Beam()->Window()},
                                                               {"navigator", windows->PanZoom()},
                                                               {"tilt/rotate", windows->TiltRotate()},
                                                               {"results", windows->Results()},
                                                               {"histogram", windows->Hist()}};
  std::vector<dra::ui::Rect> placed;
  for (const auto& [name, w] : children) {
    ASSERT_TRUE(w->IsVisible()) << name;
    placed.push_back(w->WindowRect());
  }
  auto* area = qobject_cast<QMdiArea*>(windows->Area().Widget());
  ASSERT_NE(area, nullptr);
  QScrollBar* vbar = area->verticalScrollBar();
  EXPECT_FALSE(vbar->isVisibleTo(area)) << "all inside the area as Tile left them";
  const int tallest = windows->Area().ClientRect().Height();

  struct Bars {
    int capture, display, aperture;
  };
  const Bars table[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {0, 0, 0}};
  for (const Bars& b : table) {
    SCOPED_TRACE("capture " + std::to_string(b.capture) + ", display " + std::to_string(b.display) + ", aperture " +
                 std::to_string(b.aperture));
    showBars(b.capture, b.display, b.aperture);
    const int shown = b.capture + b.display + b.aperture;
    const int height = windows->Area().ClientRect().Height();
    if (shown > 0) {
      EXPECT_LT(height, tallest);
    }
    bool below = false;
    for (size_t i = 0; i < std::size(children); ++i) {
      const auto& [name, w] = children[i];
      EXPECT_EQ(w->WindowRect(), placed[i]) << name << ": a new size of the area lays nothing out";
      std::string why;
      EXPECT_TRUE(dra::ui::test::ReachableInArea(w->Widget(), &why)) << name << ": " << why;
      below = below || placed[i].bottom > height;
    }
    EXPECT_EQ(vbar->isVisibleTo(area), below);
  }

  // All bars shown: the bottom row lies under the area's edge; scrolled down, the tilt/rotate
  // window with its scroll bars and the navigator show whole.
  showBars(1, 1, 1);
  ASSERT_TRUE(vbar->isVisibleTo(area));
  const char* shots = std::getenv("DRA_SHELL_SHOTS");
  auto shoot = [&](const char* name) {
    if (shots) windows->Frame().Widget()->grab().save(QString::fromStdString(std::string(shots) + "/" + name));
  };
  shoot("toolbars-shown.png");
  vbar->setValue(vbar->maximum());
  Settle();
  shoot("toolbars-shown-scrolled.png");
  const QRect viewport = area->viewport()->rect();
  for (dra::ui::Window* w : {static_cast<dra::ui::Window*>(windows->TiltRotate()), static_cast<dra::ui::Window*>(windows->PanZoom())}) {
    EXPECT_TRUE(viewport.contains(w->Widget()->geometry())) << w->Caption();
    for (QScrollBar* own : w->Widget()->findChildren<QScrollBar*>()) {
      if (!own->isVisible()) continue;
      const QRect at(own->mapTo(area->viewport(), QPoint(0, 0)), own->size());
      EXPECT_TRUE(viewport.contains(at)) << w->Caption() << "'s own scroll bar";
    }
  }
  // Tile: each child at its place inside the smaller area, from the top, and no bar.
  windows->TileChildren();
  Settle();
  EXPECT_FALSE(vbar->isVisibleTo(area));
  EXPECT_FALSE(area->horizontalScrollBar()->isVisibleTo(area));
  for (const auto& [name, w] : children) EXPECT_TRUE(area->viewport()->rect().contains(w->Widget()->geometry())) << name;
  EXPECT_EQ(windows->Beam()->Window().WindowRect().top, 0);

  // Maximised, a child covers the area: no bar, whatever lies under it.
  windows->PanZoom()->Move(1, windows->Area().ClientRect().Height() - 40, placed[1].Width(), placed[1].Height());
  Settle();
  EXPECT_TRUE(vbar->isVisibleTo(area));
  windows->Results()->Show(dra::ui::SW_SHOWMAXIMIZED);
  Settle();
  EXPECT_FALSE(vbar->isVisibleTo(area));
  windows->Results()->Show(dra::ui::SW_RESTORE);
  Settle();
  std::string why;
  EXPECT_TRUE(dra::ui::test::ReachableInArea(windows->PanZoom()->Widget(), &why)) << why;
}

// With the aperture tool bar hidden (as shipped) and shown, a halved and a doubled capture
// width keep the drawn aperture in place on the sensor: centre and axes follow the width.
TEST_F(ShellWindows, ApertureFollowsTheCaptureSizeWithTheBarHiddenOrShown) {
  Start();
  TConfig* hub = windows->Client().GetConfig();
  DRAApertureStruct a = hub->GetAperture();
  a.DrawShape = 1;
  a.CenterXLoc = 32;
  a.CenterYLoc = 24;
  a.Major = a.Minor = 40;
  hub->SetAperture(a);
  Settle();
  for (int shown : {0, 1}) {
    SCOPED_TRACE(shown ? "bar shown" : "bar hidden");
    DRAMiscStruct m = hub->GetMisc();
    m.ApertureToolbar = shown;
    hub->SetMisc(m);
    Settle();
    EXPECT_EQ(windows->Frame().ApertureToolbarShown(), shown != 0);
    ASSERT_NE(windows->Frame().ApertureToolbar(), nullptr) << "the bar's object exists either way";
    EXPECT_EQ(windows->Frame().ApertureToolbar()->IsVisible(), shown != 0);
    // A capture window half as wide and high, then the whole sensor again.
    ASSERT_EQ(+hub->GetCapture().CaptureSize.x, 64);
    auto zoom = [&](int w) {
      captest::ApplySensor(*hub, *camera, w, w * 3 / 4, 8, 8);
      Settle();
    };
    const int half = 32, full = 64;
    zoom(half);
    ASSERT_EQ(+hub->GetCapture().CaptureSize.x, 32);
    EXPECT_DOUBLE_EQ(Copy(hub->GetAperture().CenterXLoc), 16);
    EXPECT_DOUBLE_EQ(Copy(hub->GetAperture().CenterYLoc), 12);
    EXPECT_DOUBLE_EQ(Copy(hub->GetAperture().Major), 20);
    zoom(full);
    ASSERT_EQ(+hub->GetCapture().CaptureSize.x, 64);
    EXPECT_DOUBLE_EQ(Copy(hub->GetAperture().CenterXLoc), 32);
    EXPECT_DOUBLE_EQ(Copy(hub->GetAperture().Major), 40);
  }
}

// A number typed into a tool-bar box is applied when the box is left by a click into the
// picture or into another window of the MDI area, as it is by Enter; the box then shows the
// value in force.
TEST_F(ShellWindows, ToolBarNumberIsAppliedWhenAClickLeavesTheBox) {
  Start();
  TConfig* hub = windows->Client().GetConfig();
  DRACaptureToolbarStruct items = hub->GetCaptureToolbar();
  items.CameraGain = 1;
  hub->SetCaptureToolbar(items);
  DRAMiscStruct m = hub->GetMisc();
  m.CaptureToolbar = 1;
  hub->SetMisc(m);
  Settle();
  windows->Frame().Show(dra::ui::SW_SHOWNORMAL);
  windows->Frame().Widget()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(windows->Frame().Widget()));
  ASSERT_NE(windows->Frame().CaptureToolbar(), nullptr);
  windows->Results()->Show(dra::ui::SW_SHOWNORMAL);
  Settle();
  const double lo = CaptureRange.CameraGain.MIN, hi = CaptureRange.CameraGain.MAX;
  // Into the active child (the picture, clicked before) and into another child (the results
  // window, which the click activates).
  const struct {
    const char* to;
    QWidget* target;
  } leaves[] = {{"the picture", windows->Beam()->Window().ClientWidget()},
                {"the results window", windows->Results()->ClientWidget()}};
  static_cast<dra::ui::MdiChild&>(windows->Beam()->Window()).Activate();
  Settle();
  int step = 0;
  for (const auto& leave : leaves) {
    SCOPED_TRACE(leave.to);
    TDblEdit* gain = windows->Frame().CaptureToolbar()->GadgetWithId<TDblEdit>(13097);
    ASSERT_NE(gain, nullptr);
    // A value inside the range that differs from the one in force, on the box's 0.01 grid.
    const double want = std::round((lo + (hi - lo) * (0.3 + 0.2 * step++)) * 100) / 100;
    ASSERT_NE(Copy(hub->GetCapture().CameraGain), want);
    QTest::mouseClick(gain->Widget(), Qt::LeftButton, {}, QPoint(5, 5));
    Settle();
    ASSERT_EQ(dra::ui::FocusedWindow(), gain) << "the box has the focus";
    gain->SetText(std::to_string(want));
    QTest::mouseClick(leave.target, Qt::LeftButton, {}, QPoint(20, 20));
    Settle();
    EXPECT_NEAR(Copy(hub->GetCapture().CameraGain), want, 1e-9) << "the value shown is the value in force";
    EXPECT_NE(dra::ui::FocusedWindow(), gain);
    gain = windows->Frame().CaptureToolbar()->GadgetWithId<TDblEdit>(13097);
    ASSERT_NE(gain, nullptr);
    EXPECT_NEAR(gain->GetValue(), want, 1e-9);
  }
}

// Five clicks on the tilt/rotate window's arrow turn the 3D surface: each ends a scroll, which
// stores the tilt in the display settings and reaches the 3D view. A picture of the two
// windows after the clicks is written for a person to look at (DRA_SHELL_SHOTS names the
// folder).
TEST_F(ShellWindows, FiveArrowClicksTurnTheSurfaceAndStoreTheTilt) {
  Start();
  TConfig* hub = windows->Client().GetConfig();
  DRADisplayStruct d = hub->GetDisplay();
  d.BeamView2D = false;
  d.WireFrame = true;
  d.Tilt = 30;
  d.Rotate = 40;
  hub->SetDisplay(d);
  Settle();
  ASSERT_TRUE(RunFrames(2));
  dra::views::TTiltRotate* tr = windows->TiltRotate();
  ASSERT_TRUE(tr->IsVisible());
  QScrollBar* vbar = nullptr;
  for (QScrollBar* b : tr->Widget()->findChildren<QScrollBar*>())
    if (b->orientation() == Qt::Vertical && b->isVisible()) vbar = b;
  ASSERT_NE(vbar, nullptr);
  dra::views::TBeamWindow& view = windows->Beam()->Window();
  const int paints = view.ViewPaints();
  for (int i = 1; i <= 5; ++i) {
    // The arrow at the bottom end: one line down, tilt + 1.
    QTest::mouseClick(vbar, Qt::LeftButton, {}, QPoint(vbar->width() / 2, vbar->height() - 4));
    Settle();
    EXPECT_EQ(Copy(hub->GetDisplay().Tilt), 30 + i) << "stored after click " << i;
  }
  EXPECT_EQ(Copy(hub->GetDisplay().Rotate), 40);
  EXPECT_EQ(tr->Caption(), "T:35 R:40");
  EXPECT_EQ(Copy(view.View().GetDisplay().Tilt), 35) << "the 3D view took the angle";
  EXPECT_GT(view.ViewPaints(), paints) << "the surface was drawn again";
  if (const char* dir = std::getenv("DRA_SHELL_SHOTS")) {
    view.Move(0, 0, 420, 320);
    Settle();
    view.UpdateWindow();
    windows->Frame().Widget()->grab().save(QString::fromStdString(std::string(dir) + "/tiltrotate-arrows.png"));
  }
}

// The MDI children show the boxes that act: none has a close box (each lives as long as the
// main window; Close is greyed in its system menu); the tilt/rotate window and the navigator
// have neither a maximise box nor a sizing border, and a double click on their caption leaves
// them as they are.
TEST_F(ShellWindows, ChildrenShowOnlyTheBoxesThatAct) {
  Start();
  struct Child {
    const char* name;
    dra::ui::Window* w;
    bool sizable;
  };
  const Child children[] = {{"beam view", &windows->Beam()->Window(), true},
                            {"results", windows->Results(), true},
                            {"histogram", windows->Hist(), true},
                            {"pan/zoom", windows->PanZoom(), false},
                            {"tilt/rotate", windows->TiltRotate(), false}};
  for (const Child& c : children) {
    SCOPED_TRACE(c.name);
    auto* sub = qobject_cast<QMdiSubWindow*>(c.w->Widget());
    ASSERT_NE(sub, nullptr);
    const Qt::WindowFlags f = sub->windowFlags();
    EXPECT_TRUE(f & Qt::CustomizeWindowHint) << "the boxes are named one by one";
    EXPECT_FALSE(f & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(static_cast<bool>(f & Qt::WindowMaximizeButtonHint), c.sizable);
    EXPECT_EQ(static_cast<bool>(f & Qt::MSWindowsFixedSizeDialogHint), !c.sizable);
    bool closeSeen = false;
    for (QAction* a : sub->systemMenu()->actions())
      if (a->text().contains("Close")) {
        closeSeen = true;
        EXPECT_FALSE(a->isEnabled()) << "Close greyed";
      }
    EXPECT_TRUE(closeSeen);
    QStyleOptionTitleBar bar;
    bar.initFrom(sub);
    bar.titleBarFlags = f;
    bar.rect = QRect(0, 0, sub->width(), 24);
    EXPECT_TRUE(sub->style()->subControlRect(QStyle::CC_TitleBar, &bar, QStyle::SC_TitleBarCloseButton, sub).isEmpty())
        << "no close box drawn";
  }
  dra::ui::Window* pz = windows->PanZoom();
  dra::SendMessage(pz->GetHandle(), dra::WM_NCLBUTTONDBLCLK, dra::ui::HTCAPTION, 0);
  Settle();
  EXPECT_FALSE(pz->IsZoomed()) << "no maximise by the caption";
  // The program still places and sizes the fixed windows.
  pz->Move(30, 40, 150, 120);
  Settle();
  EXPECT_EQ(pz->WindowRect(), (dra::ui::Rect{30, 40, 180, 160}));
}

// File > Save Config On Exit: off as shipped; switched on, the settings changed while the
// program runs (tool bars, crosshair, aperture) are in the configuration file after the exit
// and come back at the next start; switched off again, that choice lasts and later changes are
// not saved.
TEST_F(ShellWindows, SaveConfigOnExitKeepsTheSettingsOfTheSession) {
  Start();
  TConfig* hub = windows->Client().GetConfig();
  EXPECT_FALSE(Copy(hub->GetMisc().SaveConfigOnExit)) << "off as shipped";
  EXPECT_FALSE(windows->Frame().IsMenuItemChecked(CM_SAVE_CONFIG_ON_EXIT));
  windows->Frame().RouteCommand(CM_SAVE_CONFIG_ON_EXIT);
  Settle();
  EXPECT_TRUE(windows->Frame().IsMenuItemChecked(CM_SAVE_CONFIG_ON_EXIT));
  DRAMiscStruct m = hub->GetMisc();
  const int apertureBar = m.ApertureToolbar == 0;
  m.ApertureToolbar = apertureBar;
  hub->SetMisc(m);
  DRADisplayStruct d = hub->GetDisplay();
  const int crosshair = d.Crosshair == 0 ? 1 : 0;
  d.Crosshair = crosshair;
  hub->SetDisplay(d);
  DRAApertureStruct a = hub->GetAperture();
  a.Major = 17;
  hub->SetAperture(a);
  Settle();
  Stop();

  Start();
  hub = windows->Client().GetConfig();
  EXPECT_TRUE(Copy(hub->GetMisc().SaveConfigOnExit));
  EXPECT_TRUE(windows->Frame().IsMenuItemChecked(CM_SAVE_CONFIG_ON_EXIT));
  EXPECT_EQ(Copy(hub->GetMisc().ApertureToolbar), apertureBar);
  EXPECT_EQ(windows->Frame().ApertureToolbarShown(), apertureBar != 0);
  EXPECT_EQ(Copy(hub->GetDisplay().Crosshair), crosshair);
  EXPECT_DOUBLE_EQ(Copy(hub->GetAperture().Major), 17);
  // Off again: the choice is kept, what changes afterwards is not.
  windows->Frame().RouteCommand(CM_SAVE_CONFIG_ON_EXIT);
  a = hub->GetAperture();
  a.Major = 23;
  hub->SetAperture(a);
  Settle();
  Stop();

  Start();
  hub = windows->Client().GetConfig();
  EXPECT_FALSE(Copy(hub->GetMisc().SaveConfigOnExit));
  EXPECT_DOUBLE_EQ(Copy(hub->GetAperture().Major), 17);
}

// A palette file chosen for the user palette in use colours the picture at once, in the
// running view: its colour table takes the new file's levels without the colour scheme being
// switched away and back.
TEST_F(ShellWindows, ANewPaletteFileColoursThePictureAtOnce) {
  const std::string folder = dra::testing::MakeTempDir("palettes") + "/";
  // Every entry of a file in one colour (red, green, blue, flags after a 4-byte head).
  auto write = [&](const char* name, uint8_t r, uint8_t g, uint8_t b) {
    std::string block(1032, '\0');
    for (int e = 0; e < 257; ++e) {
      block[4 + 4 * e] = static_cast<char>(r);
      block[5 + 4 * e] = static_cast<char>(g);
      block[6 + 4 * e] = static_cast<char>(b);
    }
    dra::testing::WriteFile(folder + "Palette/" + name, block);
  };
  write("red.pal", 200, 10, 20);
  write("blue.pal", 30, 40, 210);
  Start(folder);
  ASSERT_TRUE(RunFrames(1));
  TConfig* hub = windows->Client().GetConfig();
  auto choose = [&](const char* file) {
    DRADisplayStruct d = hub->GetDisplay();
    d.BeamColors = 3;  // User Palette
    d.LowerThreshold = 0;  // the whole range inside the threshold band
    d.UpperThreshold = 1;  // (brought to the top of the range)
    std::snprintf(d.PaletteFileName, sizeof d.PaletteFileName, "%s", file);
    hub->SetDisplay(d);
    Settle();
  };
  // A level in the middle of the range, inside the threshold band.
  auto level = [&] { return windows->Beam()->Window().View().ViewBitmap().Colours()[(hub->GetPaletteBase() + 64) & 0xFF]; };
  choose("red.pal");
  EXPECT_EQ(level().rgbRed, 200);
  EXPECT_EQ(level().rgbBlue, 20);
  choose("blue.pal");
  EXPECT_EQ(level().rgbRed, 30) << "the new file's colours, at once";
  EXPECT_EQ(level().rgbGreen, 40);
  EXPECT_EQ(level().rgbBlue, 210);
  EXPECT_EQ(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 0u) << "both files were read";
}

// The program started from a folder of its own whose user palette file "mine.pal" (every entry
// red, 40, 90) is chosen after a frame, the whole range inside the threshold band, the histogram
// shown.
class ShellUserPalette : public ShellWindows {
 protected:
  static std::string Block(uint8_t red, std::size_t size = 1032) {
    std::string b(size, '\0');
    for (int e = 0; e < 257; ++e) {
      b[4 + 4 * e] = static_cast<char>(red);
      b[5 + 4 * e] = 40;
      b[6 + 4 * e] = 90;
    }
    return b;
  }
  void StartWithPalette() {
    folder = dra::testing::MakeTempDir("palettes") + "/";
    path = folder + "Palette/mine.pal";
    std::filesystem::create_directories(folder + "Palette");
    ASSERT_EQ(dra::ReplaceFileAtomically(path, Block(10)), 0);
    Start(folder);
    hub = windows->Client().GetConfig();
    DRAComputationsStruct comps = hub->GetComputations();
    comps.Histogram = true;
    hub->SetComputations(comps);
    Settle();
    ASSERT_TRUE(RunFrames(1));
    Display([](DRADisplayStruct& d) {
      d.BeamColors = 3;
      d.LowerThreshold = 0;  // the whole range inside the threshold band
      d.UpperThreshold = 1;  // (brought to the top of the range)
      std::snprintf(d.PaletteFileName, sizeof d.PaletteFileName, "mine.pal");
    });
    level = (hub->GetPaletteBase() + 64) & 0xFF;
  }
  void Display(const std::function<void(DRADisplayStruct&)>& edit) {
    DRADisplayStruct d = hub->GetDisplay();
    edit(d);
    hub->SetDisplay(d);
    Settle();
  }
  // The red of a level in the middle of the range in a picture's colours.
  int Red(const dra::gdi::Bitmap8& b) const { return b.Empty() ? -1 : int{b.Colours()[level].rgbRed}; }
  // The windows that draw in the view's colours, as they are (nothing asked of them first).
  void ExpectWindowsIn(int red) {
    EXPECT_EQ(Red(windows->Beam()->Window().View().ViewBitmap()), red) << "view";
    EXPECT_EQ(windows->Client().GetFrameBuffer()->GetBitmapInfo().ColorTable[level].rgbRed, red) << "frame store";
    EXPECT_EQ(Red(windows->Results()->Bitmap()), red) << "results";
    EXPECT_EQ(Red(windows->Hist()->Bitmap()), red) << "histogram";
  }

  std::string folder, path;
  TConfig* hub = nullptr;
  int level = 0;
};

// The user palette in force is its file as it is: the file rewritten under its name (by the safe
// writer, or in place), then any change that builds the colours again (a threshold, the scale,
// the same file chosen, a switch to the 3D view and back, by the settings or by a controller's
// line, a camera notice) shows the new file's colours in the view, its answer to PAL? (the
// view's palette), the frame store's table and the results and histogram windows; an unchanged
// file is not read again.
TEST_F(ShellUserPalette, ARewrittenPaletteFileColoursEveryWindowAfterEachChange) {
  ASSERT_NO_FATAL_FAILURE(StartWithPalette());
  // A controller's DIS line: taken without a word, the user palette still chosen.
  TRemote* remote = windows->Client().GetRemote();
  ASSERT_NE(remote, nullptr);
  remoteStatuses.clear();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRemoteStatus));  // ERR
  auto line = [&](const char* args) {
    remote->RemoteCommand(0x2516, args, 0);  // DIS
    Settle();
    EXPECT_TRUE(remoteStatuses.empty()) << remoteStatuses.front().second;
    EXPECT_EQ(+hub->GetDisplay().BeamColors, 3) << "DIS " << args;
  };
  auto expectEverywhere = [&](int want) {
    ExpectWindowsIn(want);
    uint8_t table[256][3] = {};
    ASSERT_TRUE(windows->Beam()->GetColorTable(table));
    EXPECT_EQ(table[level][0], want) << "PAL?";
  };
  expectEverywhere(10);

  const std::pair<const char*, std::function<void()>> changes[] = {
      {"threshold", [&] { Display([](DRADisplayStruct& d) { d.LowerThreshold = 1; }); }},
      {"scale", [&] { Display([](DRADisplayStruct& d) { d.Scale = 1; }); }},
      {"same file", [&] { Display([](DRADisplayStruct&) {}); }},
      {"3D view", [&] { Display([](DRADisplayStruct& d) { d.BeamView2D = false; }); }},
      {"2D view", [&] { Display([](DRADisplayStruct& d) { d.BeamView2D = true; }); }},
      {"3D view, a controller's line", [&] { line("BeamView2D=0"); }},
      {"2D view, a controller's line", [&] { line("BeamView2D=1"); }},
      {"camera", [&] {
         hub->SetCamera(hub->GetCamera());
         Settle();
       }},
  };
  int colour = 20;
  bool inPlace = false;
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(std::string(what) + (inPlace ? ", rewritten in place" : ", replaced"));
    if (inPlace)
      std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << Block(static_cast<uint8_t>(colour));
    else
      ASSERT_EQ(dra::ReplaceFileAtomically(path, Block(static_cast<uint8_t>(colour))), 0);
    change();
    expectEverywhere(colour);
    colour += 10;
    inPlace = !inPlace;
  }
  EXPECT_EQ(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 0u);
  remote->RemoteCommand(0x2606, nullptr, 0);  // ERR off

  // Settled (written an hour ago), the file is not read again for the next changes.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  Display([](DRADisplayStruct& d) { d.LowerThreshold = 2; });
  const long reads = dra::views::ProgramPaletteTables().userFileReads;
  Display([](DRADisplayStruct& d) { d.LowerThreshold = 3; });
  Display([](DRADisplayStruct& d) { d.Scale = 0; });
  hub->SetCamera(hub->GetCamera());
  Settle();
  EXPECT_EQ(dra::views::ProgramPaletteTables().userFileReads, reads);
}

std::vector<std::string> palReplies;
void OnPalReply(const char* data, int length, long, int) { palReplies.emplace_back(data, static_cast<std::size_t>(length)); }

// What reads the colours in force takes the user palette's file as it is when it asks, with
// nothing else building the colours: a controller's PAL? and EXP, the display tool bar's Copy
// and Wallpaper; the results and histogram windows follow. Each way of rewriting the file: in
// place to the same size, to another size, a new file renamed over it, and twice in a row.
TEST_F(ShellUserPalette, PaletteQueryAndExportsTakeARewrittenPaletteFile) {
  ASSERT_NO_FATAL_FAILURE(StartWithPalette());
  DRAMiscStruct misc = hub->GetMisc();
  misc.DisplayToolbar = 1;
  hub->SetMisc(misc);
  Settle();
  auto inPlace = [&](const std::string& bytes) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(f.is_open());
    f << bytes;
  };
  TRemote* remote = windows->Client().GetRemote();
  ASSERT_NE(remote, nullptr);
  TDisplayToolbar* tools = windows->Frame().DisplayToolbar();
  ASSERT_NE(tools, nullptr);
  tools->SetWallpaperSetter([](const std::string&) { return true; });
  // The export's name goes in a controller's line: a short folder, whatever TMPDIR is.
  const dra::testing::ShortFolder shots("palexp");
  ASSERT_NE(shots.path, "");
  const std::string exported = shots.path + "/shot.bmp";
  // The red of the level in a BMP file's colour table (after its 14 + 40 bytes of headers).
  auto bmpRed = [&](const std::string& file) {
    const std::string bytes = dra::testing::ReadFile(file);
    const std::size_t at = 54 + 4 * static_cast<std::size_t>(level) + 2;
    return bytes.size() > at ? int{static_cast<uint8_t>(bytes[at])} : -1;
  };
  // Each reader asked with nothing in between, none building the colours for another.
  auto expectPal = [&](int want) {
    palReplies.clear();
    remote->RemoteCommand(0x260C, nullptr, reinterpret_cast<int64_t>(&OnPalReply));  // PAL?
    ASSERT_EQ(palReplies.size(), 1u);
    ASSERT_EQ(palReplies[0].size(), 9u + 3 * 128);
    EXPECT_EQ(static_cast<uint8_t>(palReplies[0][9 + 3 * 64]), want) << "PAL?";
  };
  auto expectExported = [&](int want) {
    remoteStatuses.clear();
    remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRemoteStatus));  // ERR
    const std::string args = "ExportFileName=" + exported + ";StartFrame=" + std::to_string(hub->GetCurrentFrame()) +
                             ";NumberFrames=1;BMP=1;Replace=1";
    remote->RemoteCommand(0x2505, args.c_str(), 0);
    Settle();
    remote->RemoteCommand(0x2606, nullptr, 0);  // ERR off
    EXPECT_TRUE(remoteStatuses.empty()) << remoteStatuses.front().second;
    EXPECT_EQ(bmpRed(exported), want) << "EXP";
  };
  auto expectCopied = [&](int want) {
    tools->CopyClipboard();
    dra::ui::ClipboardIndexedImage clip;
    ASSERT_TRUE(dra::ui::ClipboardImage(clip));
    EXPECT_EQ(clip.colours[4 * static_cast<std::size_t>(level) + 2], want) << "Copy";
  };
  auto expectWallpaper = [&](int want) {
    ASSERT_EQ(tools->ExportBMP(), 0);
    EXPECT_EQ(bmpRed(TDisplayToolbar::WallpaperPath()), want) << "Wallpaper";
  };
  const std::pair<const char*, std::function<void(int)>> readers[] = {
      {"PAL?", expectPal}, {"EXP", expectExported}, {"Copy", expectCopied}, {"Wallpaper", expectWallpaper}};
  // The last, twice: the reader asked after the first rewrite, the second made at once after
  // (within the file system clock's tick, where its stamp may stay as it was).
  using Expect = std::function<void(int)>;
  const std::pair<const char*, std::function<void(uint8_t, const Expect&)>> rewrites[] = {
      {"in place, same size", [&](uint8_t c, const Expect&) { inPlace(Block(c)); }},
      {"another size", [&](uint8_t c, const Expect&) { dra::testing::WriteFile(path, Block(c, 1032 + 4 * (c % 7 + 1))); }},
      {"renamed over", [&](uint8_t c, const Expect&) { ASSERT_EQ(dra::ReplaceFileAtomically(path, Block(c)), 0); }},
      {"twice in a row",
       [&](uint8_t c, const Expect& expect) {
         inPlace(Block(static_cast<uint8_t>(c - 5)));
         expect(c - 5);
         inPlace(Block(c));
       }},
  };
  int colour = 20;
  for (const auto& [reader, expect] : readers)
    for (const auto& [how, rewrite] : rewrites) {
      SCOPED_TRACE(std::string(reader) + ", rewritten " + how);
      // Settled first (written an hour ago, read as such): the rewrite alone makes it news.
      std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
      windows->Beam()->NewColors();
      rewrite(static_cast<uint8_t>(colour), expect);
      expect(colour);
      ExpectWindowsIn(colour);
      colour += 10;
    }

  // An unchanged file is not read again; one too short to be a palette is said once (in remote
  // mode to the controller, no box), however often PAL? is asked.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  windows->Beam()->NewColors();
  const long reads = dra::views::ProgramPaletteTables().userFileReads;
  for (const auto& [reader, expect] : readers) expect(colour - 10);
  EXPECT_EQ(dra::views::ProgramPaletteTables().userFileReads, reads);
  EXPECT_EQ(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 0u);

  remoteStatuses.clear();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRemoteStatus));  // ERR
  remote->RemoteCommand(0x2614, nullptr, 1);                                            // REM 1
  dra::testing::WriteFile(path, std::string(100, 'x'));
  palReplies.clear();
  for (int i = 0; i < 3; ++i) remote->RemoteCommand(0x260C, nullptr, reinterpret_cast<int64_t>(&OnPalReply));
  Settle();
  EXPECT_EQ(palReplies.size(), 3u);
  ASSERT_EQ(remoteStatuses.size(), 1u) << "said once";
  EXPECT_EQ(remoteStatuses[0], (std::pair<long, std::string>{REMOTE_ERROR, "Error loading palette file '" + path + "'."}));
  remote->RemoteCommand(0x2614, nullptr, 0);  // REM 0
  remote->RemoteCommand(0x2606, nullptr, 0);  // ERR off
  Settle();
  EXPECT_EQ(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 0u) << "no box for a controller's line";
}

}  // namespace

// A window the person asks for during a Veltrim or gain run, whatever the road (a menu command,
// the display tool bar's Pal, a double click on the beam view's caption, three on the picture):
// none opens inside the run, which ends as without them; each opens after the run's end, once.
// A computation chosen from the results view's pop-up then is refused with a word in the status
// bar, and the computations are the user's after the run.
TEST_F(ShellUserPalette, APersonsWindowAskedDuringARunOpensOnceAfterItsEnd) {
  ASSERT_NO_FATAL_FAILURE(StartWithPalette());
  DRAMiscStruct misc = hub->GetMisc();
  misc.DisplayToolbar = 1;
  hub->SetMisc(misc);
  Settle();
  TDisplayToolbar* tools = windows->Frame().DisplayToolbar();
  ASSERT_NE(tools, nullptr);
  auto* pal = tools->GadgetWithId<dra::ui::ToolButton>(16017);
  ASSERT_NE(pal, nullptr);
  auto* palButton = qobject_cast<QToolButton*>(pal->Widget());
  ASSERT_NE(palButton, nullptr);
  const dra::Handle view = windows->Beam()->Window().GetHandle();
  const dra::Handle results = windows->Results()->GetHandle();
  const bool gaussBefore = static_cast<bool>(hub->GetComputations().Gauss);
  camera->StartThread();
  const struct {
    uint32_t command;
    const char* run;
  } runs[] = {{CM_VELTRIM, "Veltrim"}, {CM_GENERATE_GAIN, "gain generation"}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.run);
    if (r.command == CM_VELTRIM) {
      CalibratableCamera();
    } else {
      camera->SetGenerator([](uint8_t* b, int w, int h, int bytes) { captest::Uniform(b, w, h, bytes, 100); });
    }
    dra::ui::ScriptedUser user([](const std::string& why) { ADD_FAILURE() << why; });
    std::vector<bool> runOnAtOpen;
    for (int i = 0; i < 2; ++i)
      user.Expect(0, [&](dra::ui::ScriptedUser& u) {
        runOnAtOpen.push_back(hub->RunOn() || hub->HoldingRun());
        u.Cancel();
      });
    services->ExpectFileDialog("Load Palette File", "");
    services->ExpectInputBox("Enter Password", std::nullopt);
    const std::size_t callsBefore = services->Calls().size();
    std::string word;
    bool asked = false;
    QTimer::singleShot(0, [&] {
      asked = hub->HoldingRun() != nullptr;
      dra::PostMessage(windows->Frame().GetHandle(), dra::WM_COMMAND, CM_PASSWORD, 0);
      palButton->click();
      dra::PostMessage(view, dra::WM_NCLBUTTONDBLCLK, dra::ui::HTCAPTION, 0);
      for (int i = 0; i < 3; ++i) dra::PostMessage(view, dra::WM_LBUTTONDBLCLK, 0, 0);
      bar->UpdateDebug("");
      dra::SendMessage(results, dra::WM_COMMAND, dra::views::CM_RESULTS_GAUSS, 0);
      word = bar->MessageText();
    });
    dra::SendMessage(windows->Client().GetHandle(), dra::WM_COMMAND, r.command, 0);
    ASSERT_TRUE(asked) << "asked during the run";
    EXPECT_FALSE(hub->RunOn());
    EXPECT_EQ(services->Calls().size(), callsBefore) << "nothing opened inside the run";
    EXPECT_TRUE(user.Ran().empty());
    EXPECT_EQ(word, std::string("Computations - cannot change while ") + r.run + " runs");
    EXPECT_EQ(static_cast<bool>(hub->GetComputations().Gauss), gaussBefore) << "the user's computations";
    Settle();
    EXPECT_EQ(services->PendingExpectations(), 0u) << "the file dialog and the box opened after the run";
    EXPECT_EQ(services->Calls().size(), callsBefore + 2) << "each once";
    std::vector<int> ran = user.Ran();
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<int>{16000, 17010})) << "one Beam Display dialog and the frame's comment";
    EXPECT_EQ(runOnAtOpen, std::vector<bool>(2, false));
    EXPECT_EQ(static_cast<bool>(hub->GetComputations().Gauss), gaussBefore);
  }
  camera->StopThread();
}
