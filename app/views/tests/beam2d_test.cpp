// The 2D view without its window: golden pictures of synthetic frames in each palette, the
// completion notice on every paint, hovering and dragging, the paint during a drag, stray
// button releases, the scroll bar, size changes and the carry-over of cursor and crosshair.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/views/tests/view_fixture.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"

namespace {

using namespace viewtest;
using dra::views::TBeam2D;
using hubtest::Copy;

class Beam2D : public ViewFixture {
 protected:
  // A user palette: levels from blue to red, black below the base, yellow saturation, white above.
  void WriteUserPalette() {
    std::vector<uint8_t> block(1032, 0);
    auto set = [&](int i, uint8_t r, uint8_t g, uint8_t b) {
      block[4 + 4 * i] = r;
      block[5 + 4 * i] = g;
      block[6 + 4 * i] = b;
      block[7 + 4 * i] = 4;
    };
    for (int k = 0; k < 128; ++k) set(11 + k, static_cast<uint8_t>(2 * k), 40, static_cast<uint8_t>(255 - 2 * k));
    set(10, 0, 0, 0);
    set(139, 255, 255, 0);
    set(140, 255, 255, 255);
    std::ofstream(exe + "Palette/ramp.pal", std::ios::binary).write(reinterpret_cast<const char*>(block.data()), 1032);
  }
  // A drawn aperture of `shape` at the frame's centre, 60 x 30 (circles: 40).
  void DrawnAperture(int shape) {
    DRAApertureStruct a = hub->GetAperture();
    a.DrawShape = shape;
    a.CenterXLoc = 80;
    a.CenterYLoc = 60;
    a.Major = shape == 1 ? 40 : 60;
    a.Minor = 30;
    a.Rotation = 0;
    hub->SetAperture(a);
    client.Pump();
  }
  // Where frame pixel p is shown.
  Point Window(Point p) {
    double x, y;  // the centre of the pixel
    view->ConvertPixeltoBW(p.x + 0.5, p.y + 0.5, x, y);
    return {static_cast<int>(x), static_cast<int>(y)};
  }
};

TEST_F(Beam2D, GoldenFramesInEachPalette) {
  WriteUserPalette();
  const std::pair<const char*, std::function<int(int, int)>> frames[] = {
      {"gaussian", [](int x, int y) { return Gaussian(x, y, 255); }},
      {"flat", [](int, int) { return 128; }},
      {"cone", [](int x, int y) { return Cone(x, y, 250); }},
  };
  const char* schemes[] = {"bands", "continuous", "grey", "user"};
  for (int s = 0; s < 4; ++s)
    for (const auto& [name, value] : frames) {
      WriteFrame(1, 8, value);
      TBeam2D& v = MakeView([&](DRADisplayStruct& d) {
        d.BeamColors = s;
        std::snprintf(d.PaletteFileName, sizeof d.PaletteFileName, "ramp.pal");
      });
      v.Paint();
      ExpectGolden(v.ViewBitmap(), std::string("view2d_") + name + "_" + schemes[s]);
    }
}

// A user palette file the view cannot read is said in an owner-less box through the program's
// box service, once while it stays in force; during a client program's request the text goes to
// its answer instead.
TEST_F(Beam2D, AnUnreadableUserPaletteIsSaidThroughTheProgramsBoxService) {
  std::ofstream(exe + "Palette/short.pal", std::ios::binary) << std::string(100, '\x40');  // not 1032 bytes
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 255); });
  TBeam2D& v = MakeView();
  v.Display.BeamColors = 3;
  std::snprintf(v.Display.PaletteFileName, sizeof v.Display.PaletteFileName, "short.pal");
  const std::string text = "Error loading palette file '" + exe + "Palette/short.pal'.";

  services->ExpectMessageBox(text, dra::IDOK);
  v.NewColors();
  const auto boxes = services->CallsOf(dra::ScriptedServices::Kind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, text);
  EXPECT_EQ(boxes[0].caption, "Palette File Error");
  EXPECT_EQ(boxes[0].flags, static_cast<uint32_t>(dra::MB_ICONWARNING));
  // Said once: the colours built again for a new scale or size leave the palette in force.
  v.NewScale();
  v.NewColors();
  EXPECT_EQ(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 1u) << "said again";

  // Chosen again after another scheme, during a client program's request.
  v.Display.BeamColors = 1;
  v.NewColors();
  v.Display.BeamColors = 3;
  {
    TConfig::TClientCommand request(hub.get());
    v.NewColors();
    EXPECT_EQ(hub->ClientMessage(), text);
  }
  EXPECT_EQ(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 1u) << "no box for the request";
}

// While frames come the view takes a user palette file rewritten under it within a second of
// the program's clock: it looks at the file at most once a second (never once a frame), and the
// windows drawing in its colours are told. An unchanged file is not read again, and a file that
// cannot be read is said once, however often it is looked at.
TEST_F(Beam2D, FramesTakeARewrittenPaletteFileWithinASecond) {
  dra::FakeClock clock(5000);
  dra::SetClock(&clock);
  struct ClockBack {
    ~ClockBack() { dra::SetClock(nullptr); }
  } clockBack;
  struct Links : dra::views::TBeamViewLinks {
    int told = 0;
    void PaletteFileChanged() override { ++told; }
  } links;
  const std::string path = exe + "Palette/follow.pal";
  auto write = [&](uint8_t red, std::size_t size = 1032) {
    std::string block(size, '\0');
    for (int e = 0; e < 257 && 7 + 4 * e < static_cast<int>(size); ++e) {
      block[4 + 4 * e] = static_cast<char>(red);
      block[5 + 4 * e] = 40;
      block[6 + 4 * e] = 90;
    }
    ASSERT_EQ(dra::ReplaceFileAtomically(path, block), 0);
  };
  write(10);
  // Written an hour ago: settled, its stamp stands.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 255); });
  TBeam2D& v = MakeView([](DRADisplayStruct& d) {
    d.BeamColors = 3;
    std::snprintf(d.PaletteFileName, sizeof d.PaletteFileName, "follow.pal");
  });
  v.SetViewLinks(&links);
  const int level = hub->GetPaletteBase() + 64;
  auto shown = [&] { return int{v.ViewBitmap().Colours()[level].rgbRed}; };
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) v.UpdateConfig(1, true);
  };
  ASSERT_EQ(shown(), 10);
  const long reads = tables.userFileReads;
  long looks = tables.userFileLooks;

  frames(30);
  EXPECT_LE(tables.userFileLooks - looks, 1) << "30 frames within a second";
  EXPECT_EQ(tables.userFileReads, reads) << "an unchanged file is not read again";
  looks = tables.userFileLooks;
  clock.Advance(1000);
  frames(30);
  EXPECT_EQ(tables.userFileLooks - looks, 1) << "a second later";
  EXPECT_EQ(tables.userFileReads, reads);

  write(20);
  frames(5);
  clock.Advance(999);
  frames(5);
  EXPECT_EQ(shown(), 10) << "not looked at within the second";
  EXPECT_EQ(tables.userFileReads, reads);
  clock.Advance(1);
  frames(5);
  EXPECT_EQ(tables.userFileReads, reads + 1) << "read once";
  EXPECT_EQ(shown(), 20) << "the rewritten file, a second after the last look";
  EXPECT_EQ(store->GetBitmapInfo().ColorTable[level].rgbRed, 20) << "the frame store's table";
  EXPECT_EQ(links.told, 1) << "the windows drawing in the view's colours";

  // A file too short to be one: said once, though looked at (and read, just written) again.
  write(30, 100);
  services->ExpectMessageBox("Error loading palette file '" + path + "'.", dra::IDOK);
  for (int s = 0; s < 4; ++s) {
    clock.Advance(1000);
    frames(3);
  }
  EXPECT_EQ(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 1u);

  // Another scheme: the file is not looked at.
  v.Display.BeamColors = 1;
  v.NewColors();
  looks = tables.userFileLooks;
  clock.Advance(5000);
  frames(3);
  EXPECT_EQ(tables.userFileLooks, looks);
}

TEST_F(Beam2D, GoldenTwelveBitScaledGridAndNoFrame) {
  SetDepth(12);
  WriteFrame(1, 12, [](int x, int y) { return Gaussian(x, y, 4095); });
  TBeam2D& v = MakeView([](DRADisplayStruct& d) {
    d.BeamColors = 1;
    d.Scale = 2;
    d.UpperThreshold = 4095;
    d.Grid = true;
  });
  v.EvVScroll(dra::views::kSbThumbPosition, 0);  // the top of the range: 3072 .. 4095
  v.Paint();
  ExpectGolden(v.ViewBitmap(), "view2d_gaussian12_scaled_grid");

  store->ValidateFrame(1, false);
  v.Paint();
  ExpectGolden(v.ViewBitmap(), "view2d_noframe");
  EXPECT_EQ(port.caption, "<Frame 1> - INVALID");
}

// The grid caption on one line where the view is wide enough; a narrower view wraps it between
// its parts so that none is cut at the right edge.
TEST_F(Beam2D, GoldenGridCaptionWideAndNarrow) {
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 255); });
  const std::pair<int, int> sizes[] = {{400, 300}, {280, 210}, {120, 90}};
  for (const auto& [w, h] : sizes) {
    port.client = {0, 0, w, h};
    port.window = {10, 10, 10 + w + port.overhead.cx, 10 + h + port.overhead.cy};
    TBeam2D& v = MakeView([](DRADisplayStruct& d) { d.Grid = true; });
    v.Paint();
    ASSERT_EQ(v.ViewBitmap().Width(), w);
    ExpectGolden(v.ViewBitmap(), "view2d_grid_caption_" + std::to_string(w));
  }
}

TEST_F(Beam2D, EveryPaintPostsDisplayDone) {
  WriteFrame(1, 8, [](int, int) { return 100; });
  TBeam2D& v = MakeView();
  v.Paint();
  EXPECT_EQ(port.caption, "<Frame 1>");
  store->ValidateFrame(1, false);
  v.Paint();  // no frame: the no-frame sign
  port.client = {0, 0, 0, 0};
  v.EvSize(0, 0, 0);  // no client area: no bitmap can be made
  EXPECT_TRUE(v.ViewBitmap().Empty());
  v.Paint();
  client.Pump();
  EXPECT_EQ(Count(dra::views::CC_DISPLAY_DONE), 3);
  for (const auto& g : client.got) {
    if (g.message == dra::views::CC_DISPLAY_DONE) {
      EXPECT_EQ(g.lParam, 1);
    }
  }

  // A window that does not paint reports a shown frame at once; so does a minimised one.
  client.got.clear();
  port.canPaint = false;
  v.UpdateConfig(1, true);
  v.EvSize(1, 0, 0);
  client.Pump();
  EXPECT_EQ(Count(dra::views::CC_DISPLAY_DONE), 2);
}

TEST_F(Beam2D, HoverSelectsTheCursorOverTheCrosshair) {
  WriteFrame(1, 8, [](int, int) { return 100; });
  TBeam2D& v = MakeView();
  v.BeamData.CursorPosition = {50, 50};
  v.BeamData.CrossHairPosition = {55, 52};
  v.EvMouseMove(Window({52, 51}));
  EXPECT_EQ(v.DraggingMode, dra::views::DRAGGING_CURSOR);
  EXPECT_EQ(port.cursors.back(), 12200u);
  // While running a manual cursor can be dragged, a centroid cursor cannot.
  hub->SetRunning(true);
  DRADisplayStruct d = v.GetDisplay();
  d.Cursors = 2;
  v.SetDisplay(d);
  v.EvMouseMove(Window({52, 51}));
  EXPECT_EQ(v.DraggingMode, dra::views::DRAGGING_CROSSHAIR);
  d.Crosshair = 2;  // a centroid crosshair is never dragged
  v.SetDisplay(d);
  v.EvMouseMove(Window({52, 51}));
  EXPECT_EQ(v.DraggingMode, dra::views::DRAGGING_NONE);
  EXPECT_EQ(port.cursors.back(), dra::views::kIdcArrow);
  hub->SetRunning(false);
  v.EvMouseMove(Window({150, 10}));
  EXPECT_EQ(v.DraggingMode, dra::views::DRAGGING_NONE);
}

TEST_F(Beam2D, DraggingTheCursorShowsEachStepWithoutRepainting) {
  WriteFrame(1, 8, [](int, int) { return 100; });
  TBeam2D& v = MakeView();
  v.BeamData.CursorPosition = {40, 30};
  v.EvMouseMove(Window({40, 30}));
  ASSERT_EQ(v.DraggingMode, dra::views::DRAGGING_CURSOR);
  v.EvLButtonDown(Window({40, 30}));
  EXPECT_TRUE(port.captured);
  EXPECT_EQ(port.cursors.back(), 12201u);
  for (Point p : {Point{60, 40}, Point{100, 90}, Point{159, 119}}) {
    v.EvMouseMove(Window(p));
    EXPECT_EQ(v.GetBeamData().CursorPosition, p);
  }
  v.EvMouseMove({5000, 5000});  // beyond the window: clamped onto the last frame pixel
  EXPECT_EQ(v.GetBeamData().CursorPosition, (Point{159, 119}));
  EXPECT_EQ(port.invalidates, 0);
  EXPECT_GE(port.presents, 4);
  v.EvLButtonUp(Window({70, 20}));
  EXPECT_EQ(v.GetBeamData().CursorPosition, (Point{70, 20}));
  EXPECT_FALSE(port.captured);
  EXPECT_EQ(port.invalidates, 1);
}

TEST_F(Beam2D, AStrayReleaseChangesNothing) {
  WriteFrame(1, 8, [](int, int) { return 100; });
  TBeam2D& v = MakeView();
  DrawnAperture(3);
  v.BeamData.CursorPosition = {40, 30};
  v.EvMouseMove(Window({110, 60}));  // over the major-axis handle
  ASSERT_EQ(v.DraggingMode, dra::views::DRAGGING_APERTURE_MAJORAXIS);
  // The button went down in another window and comes up here.
  v.EvLButtonUp(Window({150, 60}));
  EXPECT_EQ(Copy(hub->GetAperture().Major), 60.0);
  EXPECT_EQ(v.GetBeamData().CursorPosition, (Point{40, 30}));
  EXPECT_EQ(port.releases, 0);
  EXPECT_EQ(port.invalidates, 0);
}

TEST_F(Beam2D, DraggingTheApertureAxesAndRotation) {
  WriteFrame(1, 8, [](int, int) { return 100; });
  TBeam2D& v = MakeView();
  Route();
  DrawnAperture(3);
  port.invalidates = 0;

  v.EvMouseMove(Window({110, 60}));
  v.EvLButtonDown(Window({112, 61}));
  v.EvMouseMove(Window({130, 60}));
  client.Pump();  // the aperture notice reaches the view during the drag: no repaint
  EXPECT_EQ(Copy(hub->GetAperture().Major), 100.0);  // 2 * 50
  EXPECT_EQ(port.invalidates, 0);
  v.EvMouseMove(Window({85, 60}));  // inside the minor axis: stops there
  EXPECT_EQ(Copy(hub->GetAperture().Major), 30.0);
  v.EvLButtonUp(Window({120, 60}));
  EXPECT_EQ(Copy(hub->GetAperture().Major), 80.0);

  // Rotation: grab a corner handle and turn a quarter clockwise on the screen.
  v.EvMouseMove(Window({200, 200}));
  v.DraggingMode = dra::views::DRAGGING_APERTURE_ROTATION;
  v.EvLButtonDown(Window({120, 60}));
  v.EvMouseMove(Window({80, 100}));
  v.EvLButtonUp(Window({80, 100}));
  EXPECT_EQ(Copy(hub->GetAperture().Rotation), -90);
}

TEST_F(Beam2D, APaintDuringADragAppliesItOnceAndDoesNotLoop) {
  WriteFrame(1, 8, [](int, int) { return 100; });
  TBeam2D& v = MakeView([](DRADisplayStruct& d) {
    d.Crosshair = 4;  // on the origin: dragging it moves the manual origin, which repaints
    d.Origin = 0;
  });
  Route();
  v.BeamData.CrossHairPosition = {20, 20};
  v.EvMouseMove(Window({20, 20}));
  ASSERT_EQ(v.DraggingMode, dra::views::DRAGGING_CROSSHAIR);
  v.EvLButtonDown(Window({20, 20}));
  port.pointer = Window({90, 70});
  client.got.clear();
  port.invalidates = 0;

  // A new frame arrives: the paint applies the drag at the pointer and arms it again.
  int paints = 0;
  v.Paint();
  ++paints;
  for (int round = 0; round < 10; ++round) {
    const int before = port.invalidates;
    client.Pump();
    if (port.invalidates == before) break;
    v.Paint();  // the repaint the manual-origin notice asked for
    ++paints;
  }
  EXPECT_LE(paints, 2);
  EXPECT_EQ(Count(CC_UPDATE_DISPLAY), 1);
  EXPECT_EQ(Count(dra::views::CC_DISPLAY_DONE), paints);
  EXPECT_EQ(v.GetBeamData().CrossHairPosition, (Point{90, 70}));
  EXPECT_EQ(Copy(hub->GetDisplay().ManualOrigin.x), 90);
  EXPECT_TRUE(port.captured);  // still dragging
  EXPECT_TRUE(v.SavedFlag);
  v.EvLButtonUp(Window({90, 70}));
  EXPECT_FALSE(port.captured);
}

TEST_F(Beam2D, RightButtonShowsHandlesAndDoubleClickSetsTheOrigin) {
  WriteFrame(1, 8, [](int, int) { return 100; });
  TBeam2D& v = MakeView([](DRADisplayStruct& d) {
    d.Crosshair = 4;
    d.Origin = 0;
  });
  DrawnAperture(1);
  v.Paint();
  const int presents = port.presents;
  v.EvRButtonDown({});
  EXPECT_EQ(port.presents, presents + 1);
  const Point c = Window({80, 60});
  EXPECT_NE(v.ViewBitmap().Pixel(c.x, c.y), v.ViewBitmap().Pixel(c.x + 20, c.y + 5));
  v.EvRButtonUp({});
  EXPECT_EQ(port.invalidates, 1);

  v.BeamData.CursorPosition = {33, 44};
  v.EvRButtonDblClk({});
  EXPECT_EQ(v.GetBeamData().CrossHairPosition, (Point{33, 44}));
  EXPECT_EQ(Copy(hub->GetDisplay().ManualOrigin.x), 33);
  // With the lens flag off the origin is the bottom sensor row of the pixel (binning 0: the same).
  EXPECT_EQ(Copy(hub->GetDisplay().ManualOrigin.y), 44);
}

TEST_F(Beam2D, ScrollBarSetsTheColourScaleBase) {
  SetDepth(12);
  WriteFrame(1, 12, [](int, int) { return 100; });
  TBeam2D& v = MakeView([](DRADisplayStruct& d) { d.Scale = 0; d.UpperThreshold = 4095; });
  EXPECT_FALSE(port.scrollEnabled);
  EXPECT_EQ(v.GetScaleBase(), 0);
  DRADisplayStruct d = v.GetDisplay();
  d.Scale = 2;
  v.SetDisplay(d);
  v.NewScale();
  EXPECT_TRUE(port.scrollEnabled);
  EXPECT_EQ(port.scrollMax, 3072);
  EXPECT_EQ(v.ScaleLine, 64);
  EXPECT_EQ(v.ScalePage, 512);
  EXPECT_EQ(v.GetScaleBase(), 0);
  client.Pump();
  client.got.clear();
  v.EvVScroll(dra::views::kSbLineUp, 0);
  v.EvVScroll(dra::views::kSbPageUp, 0);
  EXPECT_EQ(v.GetScaleBase(), 576);
  v.EvVScroll(dra::views::kSbThumbTrack, -50);  // clamped into the range
  EXPECT_EQ(v.GetScaleBase(), 3072);
  client.Pump();
  EXPECT_EQ(Count(dra::views::CC_UPDATE_COLORS), 3);  // one per scroll step
}

TEST_F(Beam2D, ResizingKeepsTheFrameAspectAndRemakesTheBitmap) {
  WriteFrame(1, 8, [](int, int) { return 100; });
  TBeam2D& v = MakeView();
  port.window = {10, 10, 10 + 320 + 30, 10 + 100 + 40};
  port.client = {0, 0, 320, 100};
  v.EvSize(0, 320, 100);
  ASSERT_EQ(port.moves, 1);
  EXPECT_EQ(port.moved[0], (Rect{10, 10, 10 + 320 + 30, 10 + 240 + 40}));  // 320 x 240 client
  port.client = {0, 0, 320, 240};
  v.EvSize(0, 320, 240);  // the size the move brought is taken as it is
  EXPECT_EQ(port.moves, 1);
  EXPECT_EQ(v.ViewBitmap().Width(), 320);
  EXPECT_EQ(v.ViewBitmap().Height(), 240);
  char text[128] = {};
  ASSERT_TRUE(hub->GetKey("BeamWindow", text, sizeof text));
  EXPECT_STREQ(text, "0,-1,-1,-1,-1,10,10,360,290");
  // An odd client width: the bitmap's rows are rounded up to 4 bytes.
  port.client = {0, 0, 321, 241};
  port.window = {10, 10, 10 + 321 + 30, 10 + 241 + 40};
  v.EvSize(0, 321, 241);
  EXPECT_EQ(v.ViewBitmap().Width(), 324);
  v.Paint();
  EXPECT_EQ(v.BitmapWidth, 324);
  // Maximising moves the window to the default maximised place.
  v.EvSize(2, 0, 0);
  EXPECT_EQ(port.moved.back(), v.GetMaxSizeAndPosition());
}

TEST_F(Beam2D, CursorAndCrosshairFollowANewGeometry) {
  WriteFrame(1, 8, [](int, int) { return 100; });
  TBeam2D& v = MakeView([](DRADisplayStruct& d) {
    d.Origin = 3;
    d.Crosshair = 1;
  });
  // Binning from 0 to 1 with the origin at the window: the same sensor pixel.
  v.SetBeamData({0, 0}, {1280, 1024}, 0, false, nullptr);
  v.BeamData.CursorPosition = {600, 400};
  v.SetBeamData({0, 0}, {640, 512}, 1, false, nullptr);
  EXPECT_EQ(v.GetBeamData().CursorPosition, (Point{300, 200}));
  // A size change that carries the cursor outside the new frame maps it relatively.
  v.BeamData.CursorPosition = {1000, 900};
  v.SetBeamData({0, 0}, {1280, 1024}, 0, false, nullptr);
  v.BeamData.CursorPosition = {1000, 900};
  v.SetBeamData({0, 0}, {640, 480}, 0, false, nullptr);
  EXPECT_EQ(v.GetBeamData().CursorPosition, (Point{500, 422}));
  // A window moved with the frame size: the same sensor pixel, now inside.
  v.BeamData.CursorPosition = {1000, 900};
  v.SetBeamData({0, 0}, {1280, 1024}, 0, false, nullptr);
  v.BeamData.CursorPosition = {1000, 900};
  v.SetBeamData({700, 600}, {640, 480}, 0, false, nullptr);
  EXPECT_EQ(v.GetBeamData().CursorPosition, (Point{300, 300}));
  // Only the location moves: a manual cursor keeps its frame pixel, a centroid cursor its
  // sensor pixel.
  v.BeamData.CursorPosition = {100, 100};
  v.SetBeamData({710, 600}, {640, 480}, 0, false, nullptr);
  EXPECT_EQ(v.GetBeamData().CursorPosition, (Point{100, 100}));
  DRADisplayStruct d = v.GetDisplay();
  d.Cursors = 2;
  v.SetDisplay(d);
  v.SetBeamData({720, 610}, {640, 480}, 0, false, nullptr);
  EXPECT_EQ(v.GetBeamData().CursorPosition, (Point{90, 90}));
  // The same geometry again changes nothing.
  v.SetBeamData({720, 610}, {640, 480}, 0, false, nullptr);
  EXPECT_EQ(v.GetBeamData().CursorPosition, (Point{90, 90}));
}

}  // namespace

namespace {

// The navigator's notice triple with values beyond any it gives (a frame at the int limits, a
// zoom of 0x7fffffff, negative sides): the view keeps its numbers within int and still paints.
TEST_F(Beam2D, PanZoomNoticesWithExtremeValuesStayWithinInt) {
  WriteFrame(1, 8, [](int, int) { return 100; });
  TBeam2D& v = MakeView();
  struct Triple {
    int64_t w, h, left, top;
    uint64_t zoom;
  } cases[] = {
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0x7fffffff},
      {-1, -1, INT32_MIN, INT32_MIN, 0x80000000u},
      {INT32_MAX, 1, -INT32_MAX, 0, ~uint64_t{0}},
      {40, 30, 10, 5, 2},  // an ordinary one: taken as given
  };
  for (const Triple& t : cases) {
    SCOPED_TRACE(t.zoom);
    v.HandleMessage(CC_SPZ_UPDATE_RECT, static_cast<uint64_t>(t.w), t.h);
    v.HandleMessage(CC_SPZ_UPDATE_PAN, static_cast<uint64_t>(t.left), t.top);
    v.HandleMessage(CC_SPZ_UPDATE_ZOOM, t.zoom, 0);
    EXPECT_GE(v.GetSPZ_Zoom(), 0);
    EXPECT_LE(v.GetSPZ_Zoom(), 30);
    const Rect S = v.GetSPZRect();
    for (const int c : {S.left, S.top, S.right, S.bottom}) {
      EXPECT_LE(c, 2 << 20);
      EXPECT_GE(c, -(1 << 20));
    }
    double x = 0, y = 0;
    v.ConvertPixeltoBW(1.0, 1.0, x, y);
    v.Paint();
    client.Pump();
  }
  EXPECT_EQ(v.GetSPZ_Zoom(), 2);
  EXPECT_EQ(v.GetSPZRect().left, 10);
  EXPECT_EQ(v.GetSPZRect().right, 50);
  EXPECT_EQ(v.GetSPZRect().bottom, 35);
}

}  // namespace
