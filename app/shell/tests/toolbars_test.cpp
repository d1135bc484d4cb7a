// The capture, display and aperture tool bars over DRA-USB's real object graph (the MDI client
// on a scripted camera): each bar's control changes the settings, and the next frames follow.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/engine/compute/results.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/settings/notices.h"
#include "app/shell/apertool.h"
#include "app/shell/captool.h"
#include "app/shell/drapcfrm.h"
#include "app/shell/disptool.h"
#include "app/shell/menus.h"
#include "app/shell/statbarwin.h"
#include "app/views/beam2d.h"
#include "app/views/beamwindow.h"
#include "app/shell/tests/shell_fixture.h"
#include "platform/gdi/bmpfile.h"
#include "platform/ui/application.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/tests/ui_env.h"

namespace shelltest {
namespace {

using dra::ui::ComboBox;
using dra::ui::ToolButton;

class Bars : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    Build();
    Pump();
    hub = client->GetConfig();
    SetSensor(64, 48, 8, 8);
    camera->SetGenerator([this](uint8_t* b, int w, int h, int bytes) { Generate(b, w, h, bytes); });
    ASSERT_TRUE(main.Create());
    // The main frame passes every notice on to its bars.
    frame->Rec.onGot = [this](uint32_t message, int64_t lParam) {
      for (TToolbarBase* b : bars) b->Notice(message, lParam);
    };
  }
  void TearDown() override {
    bars.clear();
    ShellFixture::TearDown();
  }
  template <class T>
  std::unique_ptr<T> Make() {
    auto bar = std::make_unique<T>(hub, main);
    EXPECT_TRUE(bar->Create());
    bars.push_back(bar.get());
    return bar;
  }
  void Generate(uint8_t* b, int w, int h, int bytes) {
    captest::Uniform(b, w, h, bytes, 0);
    for (int y = h * 3 / 8; y < h * 5 / 8; ++y)
      for (int x = w * 3 / 8; x < w * 5 / 8; ++x) b[y * w + x] = 100;
  }
  void Command(uint32_t id) { dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, id, 0); }
  void RunFrames(size_t count = 3) {
    const size_t start = beam->painted.size();
    Command(CM_RUN_START);
    for (int i = 0; i < 400 && beam->painted.size() < start + count; ++i) {
      camera->Deliver();
      Pump();
    }
    Command(CM_RUN_STOP);
    Pump();
    ASSERT_GE(beam->painted.size(), start + count);
  }
  const DRAHeader* Shown() { return hub->GetInfo(hub->GetCurrentFrame()); }
  size_t Notices(uint32_t message) { return Receivers(message).size(); }
  // The user's Enter in an edit with `text` typed.
  void TypeEnter(TTEdit* e, const std::string& text) {
    if (!e) {
      ADD_FAILURE() << "no such edit";
      return;
    }
    e->SetText(text);
    dra::SendMessage(e->GetHandle(), dra::WM_CHAR, '\r', 0);
    Pump();
  }

  TConfig* hub = nullptr;
  dra::ui::Window main{nullptr, "DRA-USB"};
  std::vector<TToolbarBase*> bars;
};

// ---- Capture tool bar ------------------------------------------------------------------------

TEST_F(Bars, CaptureItemsFollowTheRecordTheCameraAndTheMiscSettings) {
  DRACameraSpecialStruct sp = hub->GetCameraSpecial();
  sp.Integration = false;
  hub->SetCameraSpecial(sp);
  DRACaptureToolbarStruct t = hub->GetCaptureToolbar();
  t.Integration = t.VideoTriggerLevel = t.CaptureMethod = 1;
  hub->SetCaptureToolbar(t);
  DRAMiscStruct misc = hub->GetMisc();
  misc.SaveConfig = false;
  hub->SetMisc(misc);
  Pump();
  SetSensor(64, 48, 12, 8);  // M = 4096
  auto bar = Make<TCaptureToolbar>();
  EXPECT_EQ(bar->GadgetWindowWithId(12093), nullptr) << "integration off: no integration edit";
  ComboBox* trigger = bar->GadgetWithId<ComboBox>(13010);
  ASSERT_NE(trigger, nullptr);
  EXPECT_EQ(trigger->GetCount(), 4);
  const char* levels[] = {"256", "512", "1024", "2048"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(trigger->GetString(i), levels[i]);
  EXPECT_EQ(bar->GadgetWithId<ComboBox>(13001)->GetCount(), 5) << "stopped: Post Process offered";
  EXPECT_EQ(bar->GadgetWindowWithId(13093), nullptr);
  EXPECT_NE(bar->GadgetWindowWithId(13067), nullptr) << "What's This? is always last";
  EXPECT_EQ(bar->GadgetIds().back(), 13067);

  // The Save Config button comes and goes with Misc.SaveConfig.
  misc.SaveConfig = true;
  hub->SetMisc(misc);
  Pump();
  EXPECT_NE(bar->GadgetWindowWithId(13093), nullptr);
  misc.SaveConfig = false;
  hub->SetMisc(misc);
  Pump();
  EXPECT_EQ(bar->GadgetWindowWithId(13093), nullptr);
  // Integration back on: its edit appears at the next camera notice.
  sp.Integration = true;
  hub->SetCameraSpecial(sp);
  hub->SetCamera(hub->GetCamera());
  Pump();
  EXPECT_NE(bar->GadgetWindowWithId(12093), nullptr);
}

TEST_F(Bars, CaptureChangesGoThroughTheSetterOnlyWhenAFieldChanges) {
  auto bar = Make<TCaptureToolbar>();
  ComboBox* method = bar->GadgetWithId<ComboBox>(13001);
  ASSERT_NE(method, nullptr);
  ASSERT_EQ(method->GetSelIndex(), 0);
  const size_t before = Notices(CC_UPDATE_CAPTURE);
  method->UserSelect(0);  // the entry already selected
  Pump();
  EXPECT_EQ(Notices(CC_UPDATE_CAPTURE), before) << "no setter, no notice";

  // A notice while the list is open leaves the controls alone; the values come at the next one.
  method->UserDropDown();
  DRACaptureStruct c = hub->GetCapture();
  c.CaptureMethod = 2;
  hub->SetCapture(c);
  Pump();
  EXPECT_TRUE(bar->DroppedDown());
  EXPECT_EQ(method->GetSelIndex(), 0);
  method->UserCloseUp();
  hub->SetCapture(c);
  Pump();
  EXPECT_EQ(method->GetSelIndex(), 2);

  // A typed number above the edit's maximum is stored as the maximum.
  TypeEnter(bar->GadgetWithId<TIntEdit>(13016), "999");
  EXPECT_EQ(Copy(hub->GetCapture().SummingFrames), 256);
  // The same value again: the focus goes to the frame, but no setter runs.
  const size_t n = Notices(CC_UPDATE_CAPTURE);
  TypeEnter(bar->GadgetWithId<TIntEdit>(13016), "256");
  EXPECT_EQ(Notices(CC_UPDATE_CAPTURE), n);
}

TEST_F(Bars, CaptureContextHelpClickPostsTheBarsHelpId) {
  auto bar = Make<TCaptureToolbar>();
  hub->SetContextHelp(true);
  bar->EvReturn(0x330B);
  EXPECT_FALSE(bar->TooltipsEnabled());
  EXPECT_FALSE(bar->GadgetWithId<TIntEdit>(13002)->GetFocus()) << "a click on an edit is a help click";
  dra::MessageQueue::Current().RemoveWaiting(0, 0xFFFFFFFFu);
  // The background: the bar's help id; a control: its own id.
  const dra::ui::Rect r = bar->GadgetRect(13067);
  dra::SendMessage(bar->GetHandle(), dra::WM_LBUTTONDOWN, 0, dra::ui::MakeLParam(r.right + 40, 2));
  const dra::ui::Rect e = bar->GadgetRect(13002);
  dra::SendMessage(bar->GetHandle(), dra::ui::WM_PARENTNOTIFY, dra::WM_LBUTTONDOWN, dra::ui::MakeLParam(e.left + 2, e.top + 2));
  std::vector<uint64_t> commands;
  dra::Msg m;
  while (dra::MessageQueue::Current().TakeWaiting(dra::WM_COMMAND, dra::WM_COMMAND, &m)) commands.push_back(m.wParam);
  EXPECT_EQ(commands, (std::vector<uint64_t>{14000, 13002}));
  // The first idle pass after the mode ends brings the tool tips and the edits' focus back.
  hub->SetContextHelp(false);
  bar->IdleAction(0);
  EXPECT_TRUE(bar->TooltipsEnabled());
  EXPECT_TRUE(bar->GadgetWithId<TIntEdit>(13002)->GetFocus());
  EXPECT_EQ(bar->Hint(13002), "Capture Interval");
  EXPECT_EQ(bar->Hint(13019), "") << "spins show no tool tip";
}

TEST_F(Bars, WriteProtectSpringsBackWhileRunningAndReferenceSubtractRefusesAutoGauss) {
  DRACaptureToolbarStruct t = hub->GetCaptureToolbar();
  t.WriteProtect = t.ReferenceSubtract = 1;
  hub->SetCaptureToolbar(t);
  RunFrames();
  auto bar = Make<TCaptureToolbar>();
  ToolButton* wp = bar->GadgetWithId<ToolButton>(13095);
  ASSERT_NE(wp, nullptr);
  const int n = hub->GetCurrentFrame();
  wp->UserClick();  // stopped: the header follows
  Pump();
  EXPECT_TRUE(hub->GetInfo(n)->WriteProtect);
  EXPECT_TRUE(wp->IsDown());
  wp->UserClick();
  Pump();
  ASSERT_FALSE(hub->GetInfo(n)->WriteProtect);

  Command(CM_RUN_START);
  Pump();
  wp->UserClick();  // running: nothing changes and the button springs back
  Pump();
  EXPECT_FALSE(hub->GetInfo(hub->GetCurrentFrame())->WriteProtect);
  EXPECT_FALSE(wp->IsDown());
  Command(CM_RUN_STOP);
  Pump();

  DRADisplayStruct d = hub->GetDisplay();
  d.ReferenceSource = 2;
  hub->SetDisplay(d);
  Pump();
  services->ExpectMessageBox("Reference Subtract is not allowed when Reference Source is set to Auto Gauss.", dra::IDOK);
  bar->GadgetWithId<ToolButton>(13017)->UserClick();
  Pump();
  EXPECT_FALSE(hub->GetCapture().ReferenceSubtract);
  EXPECT_FALSE(bar->GadgetWithId<ToolButton>(13017)->IsDown());
}

// A camera without a black level: the bar's black level is greyed at the 0 in force.
TEST_F(Bars, ABlackLevelTheCameraDoesNotHaveIsGreyedAtTheZeroInForce) {
  DRACaptureToolbarStruct t = hub->GetCaptureToolbar();
  t.CameraBlackLevel = 1;
  hub->SetCaptureToolbar(t);
  DRACaptureStruct c = hub->GetCapture();
  c.CameraBlackLevel = 7;
  hub->SetCapture(c);
  Pump();
  auto bar = Make<TCaptureToolbar>();
  TIntEdit* black = bar->GadgetWithId<TIntEdit>(13021);
  ASSERT_NE(black, nullptr);
  bar->IdleAction(0);
  EXPECT_TRUE(black->IsEnabled());
  EXPECT_EQ(black->GetValue(), 7);

  camera->hasBlackLevel = false;
  hub->SetCamera(hub->GetCamera());  // such a camera chosen
  Pump();
  bar->IdleAction(0);
  black = bar->GadgetWithId<TIntEdit>(13021);
  ASSERT_NE(black, nullptr);
  EXPECT_FALSE(black->IsEnabled());
  EXPECT_EQ(black->GetValue(), 0);
  EXPECT_EQ(Copy(hub->GetCapture().CameraBlackLevel), 0);
  if (const char* dir = std::getenv("DRA_SHOTS_DIR"); dir && *dir) {
    bar->Widget()->resize(bar->GadgetRect(13067).right + 8, bar->Widget()->height());  // as the frame lays it out
    bar->Widget()->show();
    EXPECT_TRUE(dra::ui::Application::WriteScreenshot(*bar, std::string(dir) + "/capture-bar-no-black-level.png"));
  }
  camera->hasBlackLevel = true;
  hub->SetCamera(hub->GetCamera());
  Pump();
  bar->IdleAction(0);
  EXPECT_TRUE(bar->GadgetWithId<TIntEdit>(13021)->IsEnabled());
}

TEST_F(Bars, CaptureBarAveragingReachesTheNextFrames) {
  DRACaptureToolbarStruct t = hub->GetCaptureToolbar();
  t.Average = t.AverageFrames = 1;
  hub->SetCaptureToolbar(t);
  Pump();
  auto bar = Make<TCaptureToolbar>();
  RunFrames();
  ASSERT_FALSE(Shown()->Capture.Average);
  TypeEnter(bar->GadgetWithId<TIntEdit>(13014), "3");
  bar->GadgetWithId<ToolButton>(13013)->UserClick();
  Pump();
  ASSERT_TRUE(hub->GetCapture().Average);
  RunFrames(3);
  EXPECT_TRUE(Shown()->Capture.Average) << "the frames now shown were averaged";
  EXPECT_EQ(Copy(Shown()->Capture.AverageFrames), 3);
}

// ---- Display tool bar ------------------------------------------------------------------------

TEST(DisplayToolbarRules, SliceListAndWallpaperFactor) {
  const std::vector<std::string> slices = SliceList(1280, 1024);
  ASSERT_EQ(slices.size(), 7u);
  EXPECT_EQ(slices.front(), "1280 X 1024");
  EXPECT_EQ(slices.back(), "20 X 16");
  EXPECT_TRUE(SliceList(15, 480).empty());
  EXPECT_EQ(WallpaperFactor(640, 480, 1280, 1024), 2);
  EXPECT_EQ(WallpaperFactor(2048, 480, 1280, 1024), 1) << "larger than the screen";
}

TEST_F(Bars, DisplayRulesOfTheThreeDModesAndTheReferenceSource) {
  DRADisplayStruct d = hub->GetDisplay();
  d.Contour = true;
  d.WireFrame = false;
  hub->SetDisplay(d);
  DRADisplayToolbarStruct t = hub->GetDisplayToolbar();
  t.Contour = t.WireFrame = t.ReferenceSource = t.BeamView = 1;
  hub->SetDisplayToolbar(t);
  Pump();
  auto bar = Make<TDisplayToolbar>();
  bar->GadgetWithId<ToolButton>(16021)->UserClick();  // contour off
  Pump();
  EXPECT_FALSE(hub->GetDisplay().Contour);
  EXPECT_TRUE(hub->GetDisplay().WireFrame) << "contour off turns the wire frame on";
  bar->GadgetWithId<ToolButton>(16022)->UserClick();  // wire frame off while contour is off
  Pump();
  EXPECT_TRUE(hub->GetDisplay().WireFrame);
  EXPECT_TRUE(bar->GadgetWithId<ToolButton>(16022)->IsDown()) << "the notice puts the button back";

  DRACaptureStruct c = hub->GetCapture();
  c.ReferenceSubtract = true;
  hub->SetCapture(c);
  Pump();
  services->ExpectMessageBox("Auto Gauss is not allowed when Reference Subtract is enabled.", dra::IDOK);
  bar->GadgetWithId<ComboBox>(16027)->UserSelect(2);
  Pump();
  EXPECT_EQ(Copy(hub->GetDisplay().ReferenceSource), 1) << "Last Gauss";
  EXPECT_EQ(bar->GadgetWithId<ComboBox>(16027)->GetSelIndex(), 1);

  // 2D/3D is greyed in Live Video.
  c.CaptureMethod = 3;
  hub->SetCapture(c);
  Pump();
  bar->IdleAction(0);
  EXPECT_FALSE(bar->GadgetWithId<ToolButton>(16010)->IsEnabled());
  c.CaptureMethod = 0;
  hub->SetCapture(c);
  bar->IdleAction(0);
  EXPECT_TRUE(bar->GadgetWithId<ToolButton>(16010)->IsEnabled());
}

// "Pal" chooses the user palette's file: the view takes the new colours at once (not only once
// the colour scheme is switched away and back); the same file again rebuilds nothing.
TEST_F(Bars, DisplayPaletteFileTakesEffectAtOnce) {
  DRADisplayStruct d = hub->GetDisplay();
  d.BeamColors = 3;  // User Palette
  std::snprintf(d.PaletteFileName, sizeof d.PaletteFileName, "%s", "first.pal");
  hub->SetDisplay(d);
  DRADisplayToolbarStruct t = hub->GetDisplayToolbar();
  t.BeamColors = 1;
  hub->SetDisplayToolbar(t);
  Pump();
  auto bar = Make<TDisplayToolbar>();
  bar->IdleAction(0);
  ToolButton* pal = bar->GadgetWithId<ToolButton>(16017);
  ASSERT_NE(pal, nullptr);
  ASSERT_TRUE(pal->IsEnabled());
  const int before = beam->newColors;
  services->ExpectFileDialog("Load Palette File", "/somewhere/Palette/second.pal");
  pal->UserClick();
  Pump();
  EXPECT_STREQ(hub->GetDisplay().PaletteFileName, "second.pal");
  EXPECT_EQ(beam->newColors, before + 1) << "the new file's colours are built at once";
  services->ExpectFileDialog("Load Palette File", "/somewhere/Palette/second.pal");
  pal->UserClick();
  Pump();
  EXPECT_EQ(beam->newColors, before + 1) << "the same file: nothing to rebuild";
  EXPECT_EQ(services->PendingExpectations(), 0u);
}

TEST_F(Bars, DisplayAutoScaleBelowEightBitsIsStoredAsFive) {
  SetSensor(64, 48, 6, 8);
  DRADisplayToolbarStruct t = hub->GetDisplayToolbar();
  t.ScaleType = 1;
  hub->SetDisplayToolbar(t);
  Pump();
  auto bar = Make<TDisplayToolbar>();
  ComboBox* scale = bar->GadgetWithId<ComboBox>(16012);
  ASSERT_EQ(scale->GetCount(), 3);
  scale->UserSelect(2);  // "Auto"
  Pump();
  EXPECT_EQ(Copy(hub->GetDisplay().ScaleType), 5);
  EXPECT_EQ(scale->GetSelIndex(), 2);
}

TEST_F(Bars, DisplayScaleReachesTheNextFramesAndThePictureLeaves) {
  DRADisplayToolbarStruct t = hub->GetDisplayToolbar();
  t.ScaleType = t.ClipBoard = t.WallPaper = 1;
  hub->SetDisplayToolbar(t);
  Pump();
  auto bar = Make<TDisplayToolbar>();
  RunFrames();
  auto spot = [&] { return hub->GetBitmapBuffer()[24 * hub->GetFrameBuffer()->GetGenericWidth() + 32]; };
  const uint8_t before = spot();
  bar->GadgetWithId<ComboBox>(16012)->UserSelect(1);  // " x2 "
  Pump();
  EXPECT_EQ(Copy(hub->GetDisplay().Scale), 1);
  RunFrames();
  EXPECT_NE(spot(), before) << "the spot is drawn twice as bright";

  // The view's picture: 4 x 2 pixels with a palette.
  dra::gdi::Bitmap8 view(4, 2);
  dra::gdi::RgbQuad colours[256] = {};
  for (int i = 0; i < 256; ++i) colours[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7, 0};
  view.SetColours(colours);
  for (int x = 0; x < 4; ++x) {
    view.Row(0)[x] = static_cast<uint8_t>(10 + x);
    view.Row(1)[x] = static_cast<uint8_t>(20 + x);
  }
  bar->SetViewBitmap([&view] { return &view; });
  bar->CopyClipboard();
  dra::ui::ClipboardIndexedImage clip;
  ASSERT_TRUE(dra::ui::ClipboardImage(clip));
  EXPECT_EQ(clip.width, 4);
  EXPECT_EQ(clip.bits, (std::vector<uint8_t>{10, 11, 12, 13, 20, 21, 22, 23}));
  EXPECT_EQ(clip.colours[4 * 200 + 1], 55) << "the palette goes with the image";

  // Wallpaper on an 8 x 4 screen: c = 2, 1078 + 8 x 4 bytes, every pixel twice each way.
  bar->SetScreenSize([] { return dra::gdi::Size{8, 4}; });
  std::string setTo;
  bar->SetWallpaperSetter([&setTo](const std::string& path) {
    setTo = path;
    return true;
  });
  ASSERT_EQ(bar->ExportBMP(), 0);
  EXPECT_EQ(setTo, TDisplayToolbar::WallpaperPath());
  std::ifstream in(setTo, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 1078u + 32u);
  // Rows bottom-up: view row 1 twice, then row 0 twice; each pixel repeated.
  const std::string rows = file.substr(1078);
  EXPECT_EQ(rows, std::string("\x14\x14\x15\x15\x16\x16\x17\x17\x14\x14\x15\x15\x16\x16\x17\x17"
                              "\x0a\x0a\x0b\x0b\x0c\x0c\x0d\x0d\x0a\x0a\x0b\x0b\x0c\x0c\x0d\x0d", 32));
  EXPECT_EQ(file.substr(0, 2), "BM");
  EXPECT_EQ(static_cast<uint8_t>(file[18]), 8) << "width W c";
  EXPECT_EQ(static_cast<uint8_t>(file[22]), 4) << "height H c";
}

TEST_F(Bars, WallpaperIsSetOnlyFromAFileThatWasWritten) {
  auto bar = Make<TDisplayToolbar>();
  RunFrames();
  dra::gdi::Bitmap8 view(640, 480);
  bar->SetViewBitmap([&view] { return &view; });
  bar->SetScreenSize([] { return dra::gdi::Size{1280, 1024}; });
  bool set = false;
  bar->SetWallpaperSetter([&set](const std::string&) { return set = true; });
  // The folder cannot be made: a message, and the wallpaper stays.
  const std::string blocker = std::string(std::getenv("TMPDIR")) + "/blocked";
  std::ofstream(blocker) << "a file where the folder would go";
  setenv("XDG_DATA_HOME", blocker.c_str(), 1);
  services->ExpectMessageBox("The wallpaper could not be written", dra::IDOK);
  EXPECT_NE(bar->ExportBMP(), 0);
  EXPECT_FALSE(set);
  // Written: 1280 x 960, 1078 + 1,228,800 bytes.
  setenv("XDG_DATA_HOME", std::getenv("TMPDIR"), 1);
  ASSERT_EQ(bar->ExportBMP(), 0);
  EXPECT_TRUE(set);
  std::ifstream in(TDisplayToolbar::WallpaperPath(), std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<long>(in.tellg()), 1078L + 1228800L);
  unsetenv("XDG_DATA_HOME");
}

// ---- Aperture tool bar -----------------------------------------------------------------------

TEST(ApertureToolbarRules, CaptureWidthChangeScalesWithAFloorOfTwelve) {
  DRAApertureStruct a{};
  a.CenterXLoc = 640;
  a.CenterYLoc = 512;
  a.Major = 200;
  a.Minor = 20;
  const DRAApertureStruct b = ScaleApertureToWidth(a, 1280, 640);
  EXPECT_DOUBLE_EQ(b.CenterXLoc, 320);
  EXPECT_DOUBLE_EQ(b.CenterYLoc, 256);
  EXPECT_DOUBLE_EQ(b.Major, 100);
  EXPECT_DOUBLE_EQ(b.Minor, 12) << "10 would be below the floor";
  EXPECT_DOUBLE_EQ(ScaleApertureToWidth(a, 0, 640).Major, 200) << "no stored width: unchanged";
}

TEST_F(Bars, ApertureShapeBringsMinorAndRotationAndClampsMinor) {
  DRAApertureStruct a = hub->GetAperture();
  a.DrawShape = 1;
  a.Major = 20;
  a.Minor = 30;
  hub->SetAperture(a);
  Pump();
  auto bar = Make<TApertureToolbar>();
  EXPECT_EQ(bar->GadgetWindowWithId(11008), nullptr);
  EXPECT_EQ(bar->GadgetWindowWithId(11009), nullptr);
  bar->GadgetWithId<ComboBox>(11001)->UserSelect(3);  // Ellipse
  Pump();
  EXPECT_NE(bar->GadgetWindowWithId(11008), nullptr);
  EXPECT_NE(bar->GadgetWindowWithId(11009), nullptr);
  EXPECT_NEAR(Copy(hub->GetAperture().Minor), Copy(hub->GetAperture().Major), 1e-9) << "never larger than the major axis";
}

TEST_F(Bars, ApertureCircleFromTheBarLimitsTheNextFramesTotal) {
  DRAApertureStruct a = hub->GetAperture();
  a.DrawShape = 0;
  a.CenterXLoc = 32;
  a.CenterYLoc = 24;
  hub->SetAperture(a);
  RunFrames();
  const double frameTotal = Copy(hub->GetResults(true).Quant.FrameTotal);
  auto bar = Make<TApertureToolbar>();
  bar->GadgetWithId<ComboBox>(11001)->UserSelect(1);  // Circle
  Pump();
  const double diameter = 12;  // frame pixels, inside the 16 x 12 spot
  char world[32];
  std::snprintf(world, sizeof world, "%.3e", diameter * hub->GetPixelScale().x);
  TypeEnter(bar->GadgetWithId<TDblEdit>(11007), world);
  EXPECT_NEAR(Copy(hub->GetAperture().Major), diameter, 0.05);
  RunFrames();
  const double total = Copy(hub->GetResults(true).Quant.ApertureTotal);
  EXPECT_NEAR(total / frameTotal, 3.14159265 * 36.0 / (16.0 * 12.0), 0.1) << "a circle of 12 in a 16 x 12 spot";
}

// ---- The main frame's bars -------------------------------------------------------------------

TEST_F(Bars, MenuShowAndHideMakeAndRemoveTheBarsAtTheTop) {
  TMdiArea area(*client);
  DRAPCFrame desk("DRA-USB", area, *client);
  ASSERT_TRUE(desk.Create());
  client->SetFrameWindow(&desk);
  DRAMiscStruct misc = hub->GetMisc();
  misc.CaptureToolbar = 1;
  misc.DisplayToolbar = misc.ApertureToolbar = 0;
  hub->SetMisc(misc);
  Pump();
  desk.EvToolbar();
  EXPECT_NE(desk.CaptureToolbar(), nullptr);
  EXPECT_EQ(desk.DisplayToolbar(), nullptr);
  Command(CM_APERTURE_TOOLBAR);  // Show Aperture Toolbar
  Pump();
  ASSERT_NE(desk.ApertureToolbar(), nullptr);
  Command(CM_DISPLAY_TOOLBAR);
  Pump();
  ASSERT_NE(desk.DisplayToolbar(), nullptr);
  // Docked at the top in the order capture, display, aperture, above the MDI area.
  desk.Move(0, 0, 1000, 600);
  desk.Show(dra::ui::SW_SHOW);
  dra::ui::test::Settle();
  const int yc = desk.CaptureToolbar()->WindowRect().top, yd = desk.DisplayToolbar()->WindowRect().top,
            ya = desk.ApertureToolbar()->WindowRect().top;
  EXPECT_LT(yc, yd);
  EXPECT_LT(yd, ya);
  EXPECT_LT(ya, area.WindowRect().top);
  // The frame passes the notices on: a capture change shows in the capture bar.
  DRACaptureStruct c = hub->GetCapture();
  c.CaptureMethod = 2;
  hub->SetCapture(c);
  Pump();
  EXPECT_EQ(desk.CaptureToolbar()->GadgetWithId<ComboBox>(13001)->GetSelIndex(), 2);
  Command(CM_CAPTURE_TOOLBAR);  // Hide
  Pump();
  EXPECT_EQ(desk.CaptureToolbar(), nullptr);
  client->SetFrameWindow(frame.get());
}

// ---- Status bar ------------------------------------------------------------------------------

class StatusBarWindow : public Bars {
 protected:
  void SetUp() override {
    Bars::SetUp();
    DRADisplayStruct d = hub->GetDisplay();
    d.BeamView2D = true;
    d.Cursors = 1;
    d.Crosshair = 1;
    d.Origin = 3;  // the capture window's upper-left corner: user x = frame x times the pitch
    hub->SetDisplay(d);
    Pump();
    desk.Create();
    desk.Move(0, 0, 1200, 700);
    desk.Show();
    status = std::make_unique<TBottomStatusBar>(desk, *bar);
    desk.InsertBar(*status, dra::ui::FrameWindow::Edge::Bottom);
    view = std::make_unique<dra::views::TBeamWindow>(area, hub, hub->GetFrameBuffer());
    view->Create();
    view->Move(10, 10, 320, 240);
    view->Show();
    status->SetBeam(&view->View());
    view->View().SetStatusLink(status.get());
    RunFrames();
    view->View().UpdateConfig(hub->GetCurrentFrame());
    dra::ui::test::Settle();
    Pump();
  }
  void TearDown() override {
    view->View().SetStatusLink(nullptr);
    status->SetBeam(nullptr);
    desk.RemoveBar(*status);
    view.reset();
    status.reset();
    Bars::TearDown();
  }
  double Shown(int id) { return status->GadgetWithId<TDblEdit>(id)->GetValue(); }
  bool Visible(int id) { return status->GadgetWindowWithId(id)->IsVisible(); }
  dra::views::TBeam2D& View() { return static_cast<dra::views::TBeam2D&>(view->View()); }  // a 2D window

  dra::ui::MdiClient area;
  dra::ui::FrameWindow desk{"Desk", area};
  std::unique_ptr<TBottomStatusBar> status;
  std::unique_ptr<dra::views::TBeamWindow> view;
};

TEST_F(StatusBarWindow, ReadOutsShowTheCursorItsValueAndTheDistanceToTheCrosshair) {
  const double sx = hub->GetCamera().PixelHScale, sy = hub->GetCamera().PixelVScale;
  View().BeamData.CursorPosition = {32, 24};   // in the spot (level 100)
  View().BeamData.CrossHairPosition = {20, 8};
  status->UpdateControlsXYVD();
  EXPECT_NEAR(Shown(12104), 32 * sx, 32 * sx * 1e-3);
  EXPECT_NEAR(Shown(12106), 24 * sy, 24 * sy * 1e-3);
  EXPECT_NEAR(Shown(12108), 100, 0.1) << "the pixel under the cursor in camera counts";
  const double d = std::hypot(12 * sx, 16 * sy);
  EXPECT_NEAR(Shown(12109), d, d * 1e-3);
  EXPECT_TRUE(Visible(12109));
  // The client record's read-out is the same numbers.
  TDblPoint p;
  double value = 0, delta = 0;
  status->GetCursorPosition(p, value, delta);
  EXPECT_NEAR(p.x, 32 * sx, 32 * sx * 1e-3);
  EXPECT_NEAR(delta, d, d * 1e-3);

  // Crosshair at the origin: the cursor's distance from the origin.
  DRADisplayStruct disp = hub->GetDisplay();
  disp.Crosshair = 4;
  hub->SetDisplay(disp);
  Pump();
  const double o = std::hypot(32 * sx, 24 * sy);
  EXPECT_NEAR(Shown(12109), o, o * 1e-3);
  // Crosshair off: no distance; cursors off: no read-outs at all.
  disp.Crosshair = 0;
  hub->SetDisplay(disp);
  Pump();
  EXPECT_FALSE(Visible(12109));
  EXPECT_DOUBLE_EQ(Shown(12109), -1);
  EXPECT_TRUE(Visible(12104));
  disp.Cursors = 0;
  hub->SetDisplay(disp);
  Pump();
  for (int id : {12104, 12105, 12106, 12107, 12108}) EXPECT_FALSE(Visible(id)) << id;
}

TEST_F(StatusBarWindow, CursorReadOutsFollowAMouseDragOverTheView) {
  const double sx = hub->GetCamera().PixelHScale;
  View().BeamData.CursorPosition = {32, 24};
  status->UpdateControlsXYVD();
  auto at = [&](dra::views::Point p) {
    double x, y;
    View().ConvertPixeltoBW(p.x + 0.5, p.y + 0.5, x, y);
    return dra::ui::MakeLParam(static_cast<int>(x), static_cast<int>(y));
  };
  dra::PostMessage(view->GetHandle(), dra::WM_MOUSEMOVE, 0, at({32, 24}));
  dra::ui::test::Settle();
  ASSERT_EQ(View().DraggingMode, dra::views::DRAGGING_CURSOR);
  dra::PostMessage(view->GetHandle(), dra::WM_LBUTTONDOWN, 0, at({32, 24}));
  dra::ui::test::Settle();
  dra::PostMessage(view->GetHandle(), dra::WM_MOUSEMOVE, 0, at({40, 30}));
  dra::ui::test::Settle();
  EXPECT_NEAR(Shown(12104), 40 * sx, 40 * sx * 1e-3) << "the x read-out follows the mouse";
  dra::PostMessage(view->GetHandle(), dra::WM_LBUTTONUP, 0, at({40, 30}));
  dra::ui::test::Settle();

  // A cursor typed or set in the user's units moves the view's cursor; outside the visible
  // part nothing changes.
  status->SetCursorPosition(TDblPoint(10 * sx, 12 * hub->GetCamera().PixelVScale));
  EXPECT_EQ(View().GetBeamData().CursorPosition, (dra::views::Point{10, 12}));
  EXPECT_EQ(status->GetCursorXY(), (dra::views::Point{10, 12}));
  status->SetCursorPosition(TDblPoint(1e6, 0));
  EXPECT_EQ(View().GetBeamData().CursorPosition, (dra::views::Point{10, 12}));
  TypeEnter(status->GadgetWithId<TDblEdit>(12104), std::to_string(20 * sx));
  EXPECT_EQ(View().GetBeamData().CursorPosition.x, 20);
}

TEST_F(StatusBarWindow, FrameEditCountDownAndANarrowWindow) {
  // A typed frame is clamped to the frames that exist.
  TypeEnter(status->GadgetWithId<TIntEdit>(12110), "99");
  EXPECT_EQ(hub->GetCurrentFrame(), 8);
  EXPECT_EQ(status->GadgetWithId<TIntEdit>(12110)->GetText(), "8");
  // A smaller ring lowers the shown number and the edit's maximum.
  SetSensor(64, 48, 8, 4);
  EXPECT_EQ(hub->GetCurrentFrame(), 4);
  EXPECT_EQ(status->GadgetWithId<TIntEdit>(12110)->GetMax(), 4);

  bar->SetCountDown(0, true);
  ASSERT_NE(status->GadgetWindowWithId(12115), nullptr);
  EXPECT_EQ(status->GadgetWithId<TTimeEdit>(12115)->GetText(), "000:00:00");
  EXPECT_EQ(status->GadgetWindowWithId(12112), nullptr);
  bar->SetCountDown(-1, false);
  EXPECT_NE(status->GadgetWindowWithId(12112), nullptr);
  EXPECT_EQ(status->Hint(12110), "Current Frame Number");

  // Narrow: the fields on the right stay in the bar, the left part goes.
  desk.Move(0, 0, 520, 400);
  dra::ui::test::Settle();
  const int width = status->ClientRect().Width();
  for (int id : {12110, 12113, 12112}) {
    const dra::ui::Rect r = status->GadgetRect(id);
    EXPECT_GE(r.left, 0) << id;
    EXPECT_LE(r.right, width) << id;
  }
  EXPECT_LT(status->GadgetRect(12100).left, 0) << "the video indicator is pushed out on the left";

  // At any width a number field is wholly in the bar or wholly gone: never cut at the left
  // edge (its number shown in part) or at the right.
  for (int w : {1200, 1000, 900, 800, 700, 600, 520, 400}) {
    desk.Move(0, 0, w, 400);
    dra::ui::test::Settle();
    const int inside = status->ClientRect().Width();
    for (int id : {12104, 12106, 12108, 12109, 12110, 12113, 12112}) {
      if (!Visible(id)) continue;
      const dra::ui::Rect r = status->GadgetRect(id);
      EXPECT_TRUE((r.left >= 0 && r.right <= inside) || r.right <= 0)
          << "field " << id << " at " << r.left << ".." << r.right << " in a bar " << inside << " wide";
    }
  }
}

// The read-outs hidden now give their room to the message area (the distance with the crosshair
// off, every read-out with the cursors off); the fields at the right stay where they are. A data
// file's name in the message area is kept at the widths of common windows.
TEST_F(StatusBarWindow, TheMessageAreaTakesTheRoomOfHiddenReadOutsAndKeepsTheFileName) {
  desk.Move(0, 0, 1280, 700);
  dra::ui::test::Settle();
  const auto width = [&](int id) { return status->GadgetRect(id).Width(); };
  const auto left = [&](int id) { return status->GadgetRect(id).left; };
  const int frame = left(12110), message = width(30000), x = left(12104);
  ASSERT_TRUE(Visible(12109));
  const int delta = width(12123) + width(12109);  // "Delta:" and its edit
  ASSERT_GT(delta, 0);
  DRADisplayStruct disp = hub->GetDisplay();
  disp.Crosshair = 0;
  hub->SetDisplay(disp);
  Pump();
  dra::ui::test::Settle();
  EXPECT_EQ(width(30000), message + delta);
  EXPECT_EQ(left(12104), x + delta) << "the read-outs before it close up to the right";
  EXPECT_EQ(left(12110), frame) << "the fields at the right stay";
  const int xyz = left(12123) - left(12120);  // from "X" to where "Delta:" begins
  disp.Cursors = 0;
  hub->SetDisplay(disp);
  Pump();
  dra::ui::test::Settle();
  EXPECT_EQ(width(30000), message + delta + xyz);
  EXPECT_EQ(left(12110), frame);
  disp.Cursors = 1;
  disp.Crosshair = 1;
  hub->SetDisplay(disp);
  Pump();
  dra::ui::test::Settle();
  EXPECT_EQ(width(30000), message) << "shown again, they take their room back";
  EXPECT_EQ(left(12104), x);

  // A data file's name in the message: at 1280 px with every read-out shown, and at 1024 px with
  // the crosshair off (as the program starts), its distance's room given to the message.
  auto* label = qobject_cast<QLabel*>(status->GadgetWindowWithId(30000)->Widget());
  ASSERT_NE(label, nullptr);
  const std::string path = "/home/someone/measurements/bench 3/laser-profile-2026-12-16/run-0042.usb-data";
  for (const auto& [w, crosshair] : {std::pair{1280, 1}, std::pair{1024, 0}}) {
    disp.Crosshair = crosshair;
    hub->SetDisplay(disp);
    Pump();
    desk.Move(0, 0, w, 700);
    for (const std::string& text : {"Checking the data file " + path + " before appending to it",
                                    "176 frames not logged while " + path + " is checked"}) {
      bar->UpdateDebug(text);
      dra::ui::test::Settle();
      SCOPED_TRACE(std::to_string(w) + " px: " + label->text().toStdString());
      EXPECT_NE(label->text().toStdString().find("/run-0042.usb-data"), std::string::npos);
      EXPECT_EQ(label->text().toStdString().substr(0, 4), text.substr(0, 4));
      EXPECT_EQ(label->toolTip().toStdString(), text);
    }
  }
}

}  // namespace
}  // namespace shelltest
