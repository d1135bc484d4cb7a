// The 3D view without its window: the 3D point, the projection and its order, the hidden-line
// primitive on tiny bitmaps, what tilt 90 and flat frames draw, which lines the wire density
// draws, the client width rounded to 4, the contour tracer on hostile frames, wide frames and
// clients, frame differences kept in range, endless rotation, and golden pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "app/engine/settings/cfgsections.h"
#include "app/views/beam3d.h"
#include "app/views/point3d.h"
#include "app/views/tests/view_fixture.h"
#include "app/views/wire3d.h"
#include "platform/base/queue.h"
#include "platform/profile/profile.h"
#include "platform/testing/pixel_loops.h"

namespace {

using namespace viewtest;
using dra::views::Point3D;
using dra::views::Height;
using dra::views::TBeam3D;
using dra::views::Width;

// ---- The 3D point -------------------------------------------------------------------------------

TEST(Point3DTest, RotationsScaleAndTranslate) {
  // cos 90 degrees from the five-digit pi is not exactly 0.
  const double c90 = std::cos(90 * 3.14159 / 180);
  EXPECT_GT(c90, 1e-6);
  const Point3D r = Point3D(1, 0, 0).RotateY(90);
  EXPECT_FLOAT_EQ(r.X, static_cast<float>(c90));
  EXPECT_FLOAT_EQ(r.Y, 0);
  EXPECT_FLOAT_EQ(r.Z, -1);

  // No turn leaves the point where it was, within the five-digit pi's error (sin 0 is
  // cos 90, about 1.3e-6).
  const Point3D p(1.5f, -2.25f, 3.0f);
  for (const Point3D q : {p.RotateX(0), p.RotateY(360), p.RotateZ(0), p.RotateX(-360)}) {
    EXPECT_NEAR(q.X, p.X, 2e-5);
    EXPECT_NEAR(q.Y, p.Y, 2e-5);
    EXPECT_NEAR(q.Z, p.Z, 2e-5);
  }
  // A quarter turn about x takes y onto z; about z takes x onto y.
  const Point3D qx = Point3D(0, 1, 0).RotateX(90), qz = Point3D(1, 0, 0).RotateZ(90);
  EXPECT_NEAR(qx.Z, 1, 1e-6);
  EXPECT_NEAR(qx.Y, 0, 1e-5);
  EXPECT_NEAR(qz.Y, 1, 1e-6);
  // Negative angles turn the other way; angles repeat every 360 degrees.
  EXPECT_NEAR(Point3D(1, 0, 0).RotateY(-30).Z, 0.5, 1e-5);
  EXPECT_NEAR(Point3D(1, 0, 0).RotateY(390).Z, -0.5, 1e-5);

  const Point3D s = Point3D(1, -1, 0.5f).Scale(2, 2, 2);
  EXPECT_EQ(s.X, 2);
  EXPECT_EQ(s.Y, -2);
  EXPECT_EQ(s.Z, 1);
  const Point3D t = Point3D().Translate(-0.5f, 0, 0.5f);
  EXPECT_EQ(t.X, -0.5f);
  EXPECT_EQ(t.Y, 0);
  EXPECT_EQ(t.Z, 0.5f);
}

// ---- The hidden-line primitive ------------------------------------------------------------------

// A bitmap with guard bytes around it: nothing may be written outside.
struct Guarded {
  static constexpr int kGuard = 64;
  Guarded(int w, int h) : w(w), h(h), bytes(kGuard * 2 + dra::gdi::Bitmap8::StrideOf(w) * h, 0xEE) {
    std::fill(bytes.begin() + kGuard, bytes.end() - kGuard, uint8_t{0});
    bitmap = dra::gdi::Bitmap8::View(bytes.data() + kGuard, w, h, dra::gdi::Bitmap8::StrideOf(w), colours);
  }
  bool GuardsIntact() const {
    for (int i = 0; i < kGuard; ++i)
      if (bytes[i] != 0xEE || bytes[bytes.size() - 1 - i] != 0xEE) return false;
    return true;
  }
  int Painted() const {
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) n += bitmap.Pixel(x, y) != 0;
    return n;
  }
  int w, h;
  std::vector<uint8_t> bytes;
  dra::gdi::RgbQuad colours[256] = {};
  dra::gdi::Bitmap8 bitmap;
};

TEST(HiddenLineTest, HorizonOnTinyBitmaps) {
  Guarded g(4, 3);
  dra::views::THorizon h;
  h.Resize(4);
  // The first line (bottom row) is in front of an empty horizon and raises it as a whole. On
  // equal rows it starts at its second end (0, 2), left out; the colour ramps 40 -> 10.
  h.BeginLine(0, 3);
  dra::views::HiddenLine_C(3, 2, 0, 2, 10, 40, g.bitmap, h, true);
  EXPECT_EQ(h.MinY[1], 32767);  // pending until the line is complete
  h.EndLine(0, 3);
  EXPECT_EQ(g.bitmap.Pixel(0, 2), 0);
  EXPECT_EQ(g.bitmap.Pixel(1, 2), 30);
  EXPECT_EQ(g.bitmap.Pixel(3, 2), 10);
  EXPECT_EQ(h.MinY[0], 32767);
  EXPECT_EQ(h.MinY[3], 2);
  EXPECT_EQ(h.MaxY[2], 2);
  // The same row again is hidden behind it; a row above is in front, as is one below.
  dra::views::HiddenLine_C(0, 2, 3, 2, 99, 99, g.bitmap, h, false);
  EXPECT_EQ(g.bitmap.Pixel(1, 2), 30);
  dra::views::HiddenLine_C(0, 1, 3, 1, 77, 77, g.bitmap, h, false);
  EXPECT_EQ(g.bitmap.Pixel(2, 1), 77);
  // A steep line: one pixel per row, the colour stepping twice per diagonal step.
  dra::views::HiddenLine_C(1, 0, 2, 1, 100, 140, g.bitmap, h, false);
  EXPECT_EQ(g.bitmap.Pixel(1, 0), 100);  // from the lower end (2, 1): one diagonal step
  // Without `raise` the pending horizon stays.
  EXPECT_EQ(h.MinYP[2], 2);
  // Lines reaching outside the bitmap or the horizon write nothing there.
  for (const auto& l : std::vector<std::array<int, 4>>{{-5, -5, 9, 9}, {3, -100, 3, 100}, {-50, 1, 50, 1}, {2, 2, 2, 2}})
    dra::views::HiddenLine_C(l[0], l[1], l[2], l[3], 5, 5, g.bitmap, h, true);
  dra::views::DashLine_C(-10, 0, 10, 0, 6, g.bitmap);
  EXPECT_TRUE(g.GuardsIntact());
  // One column and one row; a horizon narrower than the bitmap.
  Guarded one(1, 1);
  dra::views::THorizon narrow;
  narrow.Resize(1);
  dra::views::HiddenLine_C(0, 0, 3, 3, 9, 9, one.bitmap, narrow, true);
  dra::views::HiddenLine_C(-1, 1, 0, 0, 9, 9, one.bitmap, narrow, true);
  EXPECT_EQ(one.bitmap.Pixel(0, 0), 9);
  EXPECT_TRUE(one.GuardsIntact());
  Guarded wide(8, 2);
  dra::views::HiddenLine_C(0, 1, 7, 1, 9, 9, wide.bitmap, narrow, true);
  EXPECT_EQ(wide.Painted(), 1);  // only column 0 lies inside the horizon
  EXPECT_EQ(wide.bitmap.Pixel(0, 1), 9);
  EXPECT_TRUE(wide.GuardsIntact());
}

// ---- The view -----------------------------------------------------------------------------------

class Beam3D : public ViewFixture {
 protected:
  void TearDown() override {
    if (hub) hub->SetActiveBeam(nullptr);
    view3d.reset();
    ViewFixture::TearDown();
  }

  // The reference frame: a copy of frame n's header over value(x, y).
  void WriteReference(const std::function<int(int, int)>& value) {
    store->SetReference(0, 1);
    TFrame<short>* ref = store->GetFramePtr(0);
    ASSERT_NE(ref, nullptr);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) ref->p[y][x] = static_cast<short>(value(x, y) << 7);
  }

  TBeam3D& MakeView3D(const std::function<void(DRADisplayStruct&)>& edit = {}) {
    DRADisplayStruct d = hub->GetDisplay();
    d.BeamView2D = false;
    d.ColorBar = false;
    d.Scale = 0;
    d.ScaleType = 0;
    d.LowerThreshold = 0;
    d.UpperThreshold = 255;
    d.Cursors = 0;
    d.Crosshair = 0;
    d.BeamDisplay = 0;
    d.BeamColors = 1;
    d.Origin = 1;
    d.WireFrame = true;
    d.CrossHatch = false;
    d.Contour = false;
    d.Slice = 0;
    d.Tilt = 30;
    d.Rotate = 40;
    d.LightBackground = false;
    if (edit) edit(d);
    hub->SetDisplay(d);
    hub->SetCurrentFrame(1);
    if (hub) hub->SetActiveBeam(nullptr);
    view3d.reset();
    view3d = std::make_unique<TBeam3D>(hub.get(), store.get(), port, nullptr, tables);
    hub->SetActiveBeam(view3d.get());
    view3d->SetupWindow();
    client.Pump();
    client.got.clear();
    return *view3d;
  }
  TBeam3D& Render(const std::function<void(DRADisplayStruct&)>& edit = {}) {
    TBeam3D& v = MakeView3D(edit);
    v.Paint();
    return v;
  }
  // The same, but the edit goes to the view alone, past the hub (which keeps contour or wire
  // frame on): what the view draws of a record with both off.
  TBeam3D& RenderPastTheHub(const std::function<void(DRADisplayStruct&)>& edit) {
    TBeam3D& v = MakeView3D(edit);
    DRADisplayStruct d = v.GetDisplay();
    edit(d);
    v.SetDisplay(d);
    v.Paint();
    return v;
  }

  // Rows (or columns) of the picture holding at least `min` pixels other than the background.
  std::vector<int> Lines(const dra::gdi::Bitmap8& b, uint8_t background, bool rows, int min) {
    std::vector<int> out;
    const int outer = rows ? b.Height() : b.Width(), inner = rows ? b.Width() : b.Height();
    for (int i = 0; i < outer; ++i) {
      int n = 0;
      for (int j = 0; j < inner; ++j) n += (rows ? b.Pixel(j, i) : b.Pixel(i, j)) != background;
      if (n >= min) out.push_back(i);
    }
    return out;
  }

  std::unique_ptr<TBeam3D> view3d;
};

TEST_F(Beam3D, EveryPaintReportsItsFrame) {
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 200); });
  TBeam3D& v = MakeView3D();
  v.Paint();
  v.Paint();
  client.Pump();
  ASSERT_EQ(Count(dra::views::CC_DISPLAY_DONE), 2);
  for (const auto& g : client.got)
    if (g.message == dra::views::CC_DISPLAY_DONE) {
      EXPECT_EQ(g.lParam, 1);
    }
}

// The grid projection (double precision) and the single-point projection (Point3D operations)
// against rotation matrices written out here: first about the vertical axis by the rotation,
// then about the horizontal axis by the tilt.
TEST_F(Beam3D, ProjectionTurnsAboutTheVerticalAxisThenTilts) {
  WriteFrame(1, 8, [](int, int) { return 0; });
  const Rect R{0, 0, kW, kH};
  for (const auto& [rot, tilt] : std::vector<std::pair<int, int>>{{0, 0}, {40, 30}, {135, 60}, {200, 10}, {300, 89}}) {
    SCOPED_TRACE(testing::Message() << "rotate " << rot << " tilt " << tilt);
    TBeam3D& v = MakeView3D([&](DRADisplayStruct& d) {
      d.Rotate = rot;
      d.Tilt = tilt;
    });
    v.ClientRect = Rect{0, 0, 200, 150};
    v.SetupProjection(R);
    const double cr = std::cos(rot * M_PI / 180), sr = std::sin(rot * M_PI / 180);
    const double ct = std::cos(tilt * M_PI / 180), st = std::sin(tilt * M_PI / 180);
    for (const auto& [c, h, r] : std::vector<std::array<int, 3>>{{10, 0, 5}, {150, 40, 100}, {80, 200, 60}, {3, 90, 117}}) {
      // World point: x along the columns, y up, z = -(row counted from the top of the grid).
      const double x = c - (R.left + 0.5 * kW), y = h * v.ScaleZ, z = -(R.top + R.bottom - 1 - r) + (R.top + 0.5 * kH);
      const double x1 = x * cr + z * sr, z1 = -x * sr + z * cr;  // about y
      const double y2 = y * ct - z1 * st;                         // about x
      const double u = x1 * v.ScaleX + v.TransX, w = y2 * v.ScaleY + v.TransY;
      const int col = static_cast<int>(u + 0.5), row = 150 - 1 - static_cast<int>(w + 0.5);
      if (col < 0 || col >= 200 || row < 0 || row >= 150) continue;
      int gx = c, gy = h;
      v.FastTransform(gx, gy, r - (R.bottom - 1) - R.top);
      EXPECT_EQ(gx, col);
      EXPECT_EQ(gy, row);
      const Point3D p = TBeam3D::Transform(Point3D(float(c), float(h), float(-(R.top + R.bottom - 1 - r))), rot, tilt,
                                           v.preTransX, v.preTransZ, v.ScaleX, v.ScaleY, v.ScaleZ, v.TransX, v.TransY);
      EXPECT_NEAR(p.X, u, 0.5);
      EXPECT_NEAR(p.Y, w, 0.5);
    }
  }
}

// At tilt 0 a height of 256 spans nine tenths of the client height above TransY.
TEST_F(Beam3D, HeightScaleFillsNineTenthsAtTiltZero) {
  WriteFrame(1, 8, [](int, int) { return 0; });
  TBeam3D& v = MakeView3D([](DRADisplayStruct& d) { d.Tilt = 0; });
  v.ClientRect = Rect{0, 0, 200, 150};
  v.SetupProjection(Rect{0, 0, kW, kH});
  EXPECT_DOUBLE_EQ(v.ScaleX, 200.0 / 200);  // diag of 160 x 120 is 200
  EXPECT_NEAR(v.ScaleZ, 0.9 * (150 - v.TransY) / (256 * v.ScaleY), 1e-5);
}

// From above every height lands on the same row: a Gaussian covers exactly the pixels a flat
// frame covers (only the colours differ).
TEST_F(Beam3D, TiltNinetyDrawsEveryHeightOnOneRow) {
  for (const int rot : {0, 40, 100, 225}) {
    SCOPED_TRACE(rot);
    auto edit = [&](DRADisplayStruct& d) {
      d.Tilt = 90;
      d.Rotate = rot;
      d.CrossHatch = true;
      d.Slice = 1;
    };
    WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 240); });
    const dra::gdi::Bitmap8 peak = Render(edit).ViewBitmap();
    WriteFrame(1, 8, [](int, int) { return 100; });
    const dra::gdi::Bitmap8 flat = Render(edit).ViewBitmap();
    const uint8_t bg = flat.Pixel(0, 0);
    int painted = 0, differ = 0;
    for (int y = 0; y < flat.Height(); ++y)
      for (int x = 0; x < flat.Width(); ++x) {
        painted += flat.Pixel(x, y) != bg;
        differ += (flat.Pixel(x, y) != bg) != (peak.Pixel(x, y) != bg);
      }
    EXPECT_GT(painted, 1000);
    EXPECT_EQ(differ, 0);
  }
}

TEST_F(Beam3D, FlatFrameHasNoContour) {
  auto withContour = [](bool on) {
    return [on](DRADisplayStruct& d) {
      d.Contour = on;
      d.WireFrame = false;
    };
  };
  WriteFrame(1, 8, [](int, int) { return 100; });
  const dra::gdi::Bitmap8 off = RenderPastTheHub(withContour(false)).ViewBitmap();
  EXPECT_EQ(dra::gdi::EncodeBmp(Render(withContour(true)).ViewBitmap()), dra::gdi::EncodeBmp(off));
  // A beam does get contour lines.
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 255); });
  const dra::gdi::Bitmap8 beamOff = RenderPastTheHub(withContour(false)).ViewBitmap();
  EXPECT_NE(dra::gdi::EncodeBmp(Render(withContour(true)).ViewBitmap()), dra::gdi::EncodeBmp(beamOff));
}

// The display settings of the configuration shipped beside the program, in 3D, draw the beam's
// surface, not only the cursor profiles over it (all a record with contour and wire frame both
// off shows): the surface fills the rows from the peak down to the base between the profile's
// flanks.
TEST_F(Beam3D, ShippedDisplaySettingsDrawTheSurface) {
  dra::IniDocument doc;
  ASSERT_EQ(dra::LoadIniFile(DRA_SHIPPED_CONFIG, doc), 0) << DRA_SHIPPED_CONFIG;
  DRADisplayStruct shipped = hub->GetDisplay();
  dra::cfg::IniBackend file(static_cast<const dra::IniDocument&>(doc));
  dra::cfg::ReadSection(file, shipped);
  shipped.BeamView2D = false;
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 255); });
  const dra::gdi::Bitmap8 picture = Render([&](DRADisplayStruct& d) { d = shipped; }).ViewBitmap();
  const dra::gdi::Bitmap8 bare = RenderPastTheHub([&](DRADisplayStruct& d) {
                                   d = shipped;
                                   d.Contour = false;
                                   d.WireFrame = false;
                                 }).ViewBitmap();
  ASSERT_EQ(picture.Width(), bare.Width());
  ASSERT_EQ(picture.Height(), bare.Height());
  // The pixels the surface adds to the bare picture, and the rows where it adds 10 or more.
  const uint8_t bg = bare.Pixel(0, 0);
  int added = 0, rows = 0, bareCount = 0;
  for (int y = 0; y < picture.Height(); ++y) {
    int n = 0;
    for (int x = 0; x < picture.Width(); ++x) {
      n += picture.Pixel(x, y) != bg && bare.Pixel(x, y) == bg;
      bareCount += bare.Pixel(x, y) != bg;
    }
    added += n;
    rows += n >= 10;
  }
  EXPECT_GT(added, 2 * bareCount) << "the bare picture has " << bareCount;
  EXPECT_GT(rows, picture.Height() / 3) << "of " << picture.Height();
}

// The tracer ends on any frame: noise, a checkerboard of saddles, single spikes, a frame
// crossing every level on the border.
TEST_F(Beam3D, ContourTracerEndsOnHostileFrames) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<int> noise(kW * kH);
  for (int& n : noise) n = byte(rng);
  const std::pair<const char*, std::function<int(int, int)>> frames[] = {
      {"noise", [&](int x, int y) { return noise[y * kW + x]; }},
      {"checkerboard", [](int x, int y) { return ((x + y) & 1) ? 255 : 0; }},
      {"spikes", [](int x, int y) { return (x % 7 == 3 && y % 5 == 2) ? 255 : 0; }},
      {"ramp", [](int x, int) { return x * 255 / (kW - 1); }},
  };
  for (const auto& [name, value] : frames) {
    SCOPED_TRACE(name);
    WriteFrame(1, 8, value);
    for (const int rot : {0, 90, 180, 270}) Render([&](DRADisplayStruct& d) {
        d.Contour = true;
        d.Rotate = rot;
      });
  }
}

// With cross-hatching off only the front line, every Averaging-th line and the last line are
// drawn, with no cross segments; with it on, the grid of block means in both directions.
TEST_F(Beam3D, WireDensityChoosesTheLinesDrawn) {
  constexpr int w = 240, h = 60;  // from above, every line of this frame lies inside the client
  WriteFrame(1, w, h, 8, [](int, int) { return 100; });
  port.client = Rect{0, 0, 496, 300};
  for (const bool hatch : {false, true}) {
    SCOPED_TRACE(hatch ? "cross-hatched" : "lines only");
    TBeam3D& v = Render([&](DRADisplayStruct& d) {
      d.Tilt = 90;
      d.Rotate = 0;
      d.Slice = 2;  // blocks of 4
      d.CrossHatch = hatch;
    });
    ASSERT_EQ(v.GetAveraging(), 4);
    const dra::gdi::Bitmap8& b = v.ViewBitmap();
    const uint8_t bg = b.Pixel(0, 0);
    const double s = v.ScaleX;  // screen pixels per grid step
    if (!hatch) {
      // Rows h-1, h-5, ..., 3 and row 0.
      EXPECT_EQ(Lines(b, bg, true, int(w * s / 2)).size(), 16u);
      EXPECT_EQ(Lines(b, bg, false, int(h * s / 2)).size(), 0u);
    } else {
      EXPECT_EQ(Lines(b, bg, true, int(w / 4 * s / 2)).size(), size_t(h / 4));
      EXPECT_EQ(Lines(b, bg, false, int(h / 4 * s / 2)).size(), size_t(w / 4));
    }
  }
}

// The client width is rounded up to a multiple of 4 for the projection and the horizon.
TEST_F(Beam3D, ClientWidth301IsDrawnAs304) {
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 255); });
  port.client = Rect{0, 0, 304, 200};
  const TBeam3D& a = Render();
  const std::string wide = dra::gdi::EncodeBmp(a.ViewBitmap());
  EXPECT_EQ(a.TransX, 152);
  port.client = Rect{0, 0, 301, 200};
  const TBeam3D& b = Render();
  EXPECT_EQ(b.TransX, 152);
  EXPECT_DOUBLE_EQ(b.ScaleX, 304.0 / 200);
  EXPECT_EQ(dra::gdi::EncodeBmp(b.ViewBitmap()), wide);
}

// Tiny clients, and a client far wider than 2048 columns.
TEST_F(Beam3D, AnyClientSizeRenders) {
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 255); });
  for (const Rect c : {Rect{0, 0, 1, 1}, Rect{0, 0, 3, 2}, Rect{0, 0, 2, 300}, Rect{0, 0, 300, 1}, Rect{0, 0, 3000, 40}}) {
    SCOPED_TRACE(testing::Message() << Width(c) << " x " << Height(c));
    port.client = c;
    for (const bool hatch : {false, true}) {
      TBeam3D& v = Render([&](DRADisplayStruct& d) {
        d.Contour = true;
        d.CrossHatch = hatch;
        d.Cursors = 1;
        d.ColorBar = true;
      });
      EXPECT_EQ(v.ViewBitmap().Width(), dra::gdi::Bitmap8::StrideOf(Width(c)));
    }
  }
  // The 3000-wide client is drawn across its whole width.
  const dra::gdi::Bitmap8& b = view3d->ViewBitmap();
  int right = 0;
  for (int x = 0; x < b.Width(); ++x)
    for (int y = 0; y < b.Height(); ++y)
      if (b.Pixel(x, y) != b.Pixel(0, 0)) right = x;
  EXPECT_GT(right, 2048);
}

// A sensor 2592 pixels wide: frames of the store are 4096 wide, and the whole width is drawn.
TEST_F(Beam3D, FrameWiderThan2048Renders) {
  DRACameraSpecialStruct special = hub->GetCameraSpecial();
  special.HorizontalSize = 2592;
  special.VerticalSize = 40;
  hub->SetCameraSpecial(special);
  DRACaptureStruct cap = hub->GetCapture();
  cap.MaxHorizontal = 2592;
  cap.MaxVertical = 40;
  hub->SetCapture(cap);
  client.Pump();
  // A store made for the new sensor.
  hub->SetFrameBuffer(nullptr);
  bar.SetConfig(hub.get(), nullptr);
  store = std::make_unique<TFrameBuffer>(hub.get());
  hub->SetFrameBuffer(store.get());
  bar.SetConfig(hub.get(), store.get());
  store->AllocateBitmapBuffer();
  ASSERT_EQ(store->GetFramePtr(-8)->Cols, 4096);
  WriteFrame(1, 2592, 40, 8, [](int x, int y) { return (x * 7 + y * 13) % 256; });
  port.client = Rect{0, 0, 2600, 120};
  for (const bool hatch : {false, true})
    for (const int rot : {0, 90}) {
      TBeam3D& v = Render([&](DRADisplayStruct& d) {
        d.CrossHatch = hatch;
        d.Rotate = rot;
        d.Contour = true;
        d.Cursors = 1;
      });
      EXPECT_EQ(v.GetSPZRect3D().right, hatch ? 2592 : 2592);
      const dra::gdi::Bitmap8& b = v.ViewBitmap();
      int right = 0;
      for (int x = 0; x < b.Width(); ++x)
        for (int y = 0; y < b.Height(); ++y)
          if (b.Pixel(x, y) != b.Pixel(0, 0)) right = x;
      if (rot == 0) {
        EXPECT_GT(right, 2048);
      }
    }
}

// Current minus reference below -32768 stays at the bottom of the range instead of wrapping
// round to a bright value.
TEST_F(Beam3D, FrameDifferencesStayInRange) {
  WriteFrame(1, 8, [](int x, int) { return x < 80 ? 0 : 255; });
  WriteReference([](int, int) { return 255; });
  // 16-bit pixels beyond what the 8-bit scale reaches: -20000 and +20000.
  TFrame<short>* cur = store->GetFramePtr(1);
  TFrame<short>* ref = store->GetFramePtr(0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      cur->p[y][x] = x < 80 ? -20000 : 20000;
      ref->p[y][x] = x < 80 ? 20000 : -20000;
    }
  for (const int mode : {5, 6}) {
    Render([&](DRADisplayStruct& d) { d.BeamDisplay = mode; });
    const TFrame<short>* t = store->GetFramePtr(-8);
    const int a = -20000, b = 20000;
    const int want = mode == 5 ? std::max(a - b, -32768) : a + b;
    EXPECT_EQ(t->p[10][10], want);
    EXPECT_EQ(t->p[10][100], mode == 5 ? std::min(b - a, 32767) : b + a);
  }
}

TEST_F(Beam3D, EndlessRotationTurnsFiveDegreesPerIdlePass) {
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 255); });
  Route();
  TBeam3D& v = Render([](DRADisplayStruct& d) { d.Rotate = 350; });
  auto& q = dra::MessageQueue::Current();
  v.HandleMessage(dra::WM_RBUTTONDBLCLK, 0, 0);
  EXPECT_TRUE(v.RotatingEndlessly());
  for (const int want : {355, 0, 5}) {
    v.Paint();
    // Nothing turns before the thread is idle.
    EXPECT_NE(hub->GetDisplay().Rotate, want);
    q.RunIdle();
    EXPECT_EQ(hub->GetDisplay().Rotate, want);
    client.Pump();
  }
  v.HandleMessage(dra::WM_RBUTTONDBLCLK, 0, 0);
  v.Paint();
  q.RunIdle();
  EXPECT_EQ(hub->GetDisplay().Rotate, 5);
}

TEST_F(Beam3D, ContextHelpClickAsksForTheViewsHelp) {
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 255); });
  TBeam3D& v = Render();
  v.HandleMessage(dra::WM_LBUTTONDOWN, 0, 0);
  client.Pump();
  EXPECT_EQ(Count(dra::WM_COMMAND), 0);
  hub->SetContextHelp(true);
  v.HandleMessage(dra::WM_LBUTTONDOWN, 0, 0);
  client.Pump();
  ASSERT_EQ(Count(dra::WM_COMMAND), 1);
}

// Every point of the front line (the first drawn, which nothing hides) is on the picture, also
// a point that is the lower end of both of its segments: each segment leaves out its lower
// end, so the bottom of a dip (and the first point of each lower step of a descending flank)
// needs drawing of its own. A V along every row; the points projected independently.
TEST_F(Beam3D, EveryPointOfTheFrontLineIsDrawnDipsToo) {
  WriteFrame(1, 8, [](int x, int) { return std::min(255, 3 * std::abs(x - kW / 2) + (x % 7 == 0 ? 5 : 0)); });
  for (const int tilt : {0, 20, 45}) {
    SCOPED_TRACE(tilt);
    TBeam3D& v = Render([&](DRADisplayStruct& d) {
      d.Tilt = tilt;
      d.Rotate = 0;  // the front line is the grid's last row, drawn along the columns
    });
    const dra::gdi::Bitmap8& b = v.ViewBitmap();
    const uint8_t bg = b.Pixel(0, 0);
    const Rect R = v.GetSPZRect3D();
    const TFrame<short>* f = store->GetFramePtr(1);
    int tested = 0, missing = 0;
    for (int c = R.left; c < R.right; ++c) {
      int x = c, y = f->p[R.bottom - 1][c] >> 7;  // the displayed value (scale base 0)
      v.FastTransform(x, y, 0);
      if (x < 0 || y < 0 || x >= b.Width() || y >= b.Height()) continue;
      ++tested;
      missing += b.Pixel(x, y) == bg;
    }
    EXPECT_GT(tested, kW / 2);
    EXPECT_EQ(missing, 0);
  }
}

// ---- Golden pictures ----------------------------------------------------------------------------

// Every build of the grid projection (plain, AVX2, AVX-512) draws the same pictures.
TEST_F(Beam3D, GoldenGaussianWithAndWithoutContours) {
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 255); });
  dra::testing::ForEachPixelLoops([&](dra::PixelInstructions) {
    ExpectGolden(Render([](DRADisplayStruct& d) { d.Cursors = 1; }).ViewBitmap(), "view3d_gaussian");
    ExpectGolden(Render([](DRADisplayStruct& d) {
                   d.Contour = true;
                   d.CrossHatch = true;
                   d.Slice = 1;
                   d.ColorBar = true;
                 }).ViewBitmap(),
                 "view3d_gaussian_contours");
  });
}

// The vector passes (AVX2, AVX-512) draw what the plain one draws, on grids denser than the
// client's pixels (most lines of no length or hidden, which the AVX-512 pass passes over in
// blocks) and sparser, through noise (lines of many steps, cut at the colour scale's ends),
// with and without contours, from every side.
TEST_F(Beam3D, EveryInstructionSetDrawsThePlainPicture) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> jitter(-40, 40);
  std::vector<int> noise(kW * kH);
  for (int& n : noise) n = jitter(rng);
  WriteFrame(1, 8, [&](int x, int y) { return std::clamp(Gaussian(x, y, 230) + noise[y * kW + x], 0, 255); });
  struct Case {
    Rect client;
    int tilt, rotate, scale;
    bool hatch, contour;
  };
  const Case cases[] = {
      {{0, 0, 64, 48}, 30, 40, 0, false, true},   {{0, 0, 64, 48}, 0, 0, 1, false, false},
      {{0, 0, 64, 48}, 75, 130, 0, true, true},   {{0, 0, 100, 80}, 30, 220, 2, false, true},
      {{0, 0, 100, 80}, 45, 310, 0, true, false}, {{0, 0, 304, 200}, 30, 40, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << Width(c.client) << " x " << Height(c.client) << " tilt " << c.tilt
                                      << " rotate " << c.rotate);
    port.client = c.client;
    std::vector<std::string> pictures;
    dra::testing::ForEachPixelLoops([&](dra::PixelInstructions) {
      pictures.push_back(dra::gdi::EncodeBmp(Render([&](DRADisplayStruct& d) {
                                               d.Tilt = c.tilt;
                                               d.Rotate = c.rotate;
                                               d.Scale = c.scale;
                                               d.CrossHatch = c.hatch;
                                               d.Contour = c.contour;
                                             }).ViewBitmap()));
    });
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_EQ(pictures[0], pictures[2]) << "AVX-512";
    EXPECT_EQ(pictures[1], pictures[2]) << "AVX2";
  }
}

TEST_F(Beam3D, GoldenReferenceBehind) {
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 255); });
  WriteReference([](int x, int y) { return Cone(x, y, 180); });
  dra::testing::ForEachPixelLoops([&](dra::PixelInstructions) {
    ExpectGolden(Render([](DRADisplayStruct& d) {
                   d.BeamDisplay = 1;
                   d.CrossHatch = true;
                   d.Slice = 1;
                 }).ViewBitmap(),
                 "view3d_reference_behind");
  });
}

TEST_F(Beam3D, GoldenNoSign) {
  // No reference for "Reference Alone": nothing to show.
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 255); });
  ExpectGolden(Render([](DRADisplayStruct& d) { d.BeamDisplay = 4; }).ViewBitmap(), "view3d_no_sign");
}

}  // namespace
