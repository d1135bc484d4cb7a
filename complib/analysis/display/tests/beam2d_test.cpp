// The 2D view: crosshair, traced aperture outline, mouse drags and hover, and golden pictures of
// the view with each overlay.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "complib/analysis/display/beam2d.h"
#include "complib/analysis/display/tests/fixture.h"
#include "platform/gdi/tests/golden_check.h"

namespace complib::display {
namespace {

using test::MakeFrame;
using test::Surface;

TEST(Beam2DCrosshair, BarsAtTheFrameCentreClippedToSmallFrames) {
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{20, 14}, std::pair{1, 1}}) {
    auto src = MakeFrame(w, h, 8, [](int, int) { return 0; });
    TBeam2D view;
    view.SetFrame(src.get());
    view.FShowCrosshair = true;
    view.DrawCrosshair();
    const int cx = w / 2, cy = h / 2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool bar = ((y == cy || y == cy + 1) && x >= cx - 15 && x <= cx + 16) ||
                         ((x == cx || x == cx + 1) && y >= cy - 15 && y <= cy + 16);
        ASSERT_EQ(view.FrameBitmap().Pixel(x, y), bar ? kSaturation : kFirstLevel) << w << " " << x << "," << y;
      }
    // Turning it off refills the bitmap without it.
    view.SetShowCrosshair(false);
    EXPECT_EQ(view.FrameBitmap().Pixel(cx, cy), kFirstLevel);
  }
}

// Points of the two walks, checked against the circle itself: distinct, on the outline and a
// closed 8-connected loop.
TEST(Beam2DAperture, CircleOutlineIsClosedAndSymmetric) {
  ApertureStruct a{0, 100, 80, 40, 40, 0};
  EllipseChain chain = CalcEllipse(a);
  EXPECT_EQ(chain.startOctant, 0);
  const std::vector<Point> pts = ChainPoints(chain);
  std::set<std::pair<int, int>> distinct;
  for (const Point& p : pts) distinct.insert({p.x, p.y});
  EXPECT_EQ(distinct.size(), 112u);
  EXPECT_EQ(pts.size(), 112u);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Point& p = pts[i];
    const Point& q = pts[(i + 1) % pts.size()];
    EXPECT_LE(std::max(std::abs(p.x - q.x), std::abs(p.y - q.y)), 1) << i;
    EXPECT_NEAR(std::hypot(p.x - 100, p.y - 80), 20.0, 0.75) << p.x << "," << p.y;
    EXPECT_TRUE(distinct.count({200 - p.x, 160 - p.y})) << "point reflection through the centre";
  }
  // The traced half starts at the upper-right 45 degree point and runs counter-clockwise.
  EXPECT_NEAR(chain.start.x - 100, 14, 1);
  EXPECT_NEAR(chain.start.y - 80, -14, 1);
}

TEST(Beam2DAperture, StartOctantsAndBounds) {
  EXPECT_EQ(CalcEllipse({0, 50, 50, 30, 20, M_PI / 4}).startOctant, 1);
  EXPECT_EQ(CalcEllipse({0, 50, 50, 30, 20, -M_PI / 4}).startOctant, 7);
  EXPECT_EQ(CalcEllipse({0, 50, 50, 30, 20, -1.0}).startOctant, 6);
  EXPECT_TRUE(CalcEllipse({0, 50, 50, 4.9, 20, 0}).Empty());
  EXPECT_FALSE(CalcEllipse({0, 50, 50, 5, 5, 0}).Empty());
  // Outlines beyond the chain and values that are not numbers end empty instead of running on.
  EXPECT_TRUE(CalcEllipse({0, 50, 50, 1e6, 9e5, 0.2}).Empty());
  EXPECT_TRUE(CalcEllipse({0, 50, 50, NAN, 20, 0}).Empty());
  EXPECT_TRUE(CalcEllipse({0, 50, 50, 30, 20, INFINITY}).Empty());
  // A rotated ellipse: every point near the rotated outline.
  const ApertureStruct e{0, 60, 60, 60, 30, 0.6};
  for (const Point& p : ChainPoints(CalcEllipse(e))) {
    const double dx = p.x - 60, dy = p.y - 60;
    const double u = dx * std::cos(0.6) - dy * std::sin(0.6), v = dx * std::sin(0.6) + dy * std::cos(0.6);
    EXPECT_NEAR(std::hypot(u / 30, v / 15), 1.0, 0.07) << p.x << "," << p.y;
  }
}

// A 640 x 480 frame on a 640 x 480 surface: one frame pixel per screen pixel at level 0.
struct Drag : ::testing::Test {
  Drag() : surface(640, 480) {
    src = MakeFrame(640, 480, 8, [](int, int) { return 10; });
    surface.Attach(view);
    view.SetFrame(src.get());
  }
  Surface surface;
  std::unique_ptr<TVCLFrame<int>> src;
  TBeam2D view;
};

TEST_F(Drag, FirstFrameAndSizeChange) {
  EXPECT_EQ(view.FFrameCursor, (Point{320, 240}));
  EXPECT_EQ(view.FRegion, (Rect{160, 120, 480, 360}));
  auto small = MakeFrame(320, 240, 8, [](int, int) { return 10; });
  view.SetFrame(small.get());
  EXPECT_EQ(view.FFrameCursor, (Point{160, 120}));
  EXPECT_EQ(view.FRegion, (Rect{160, 120, 320, 240}));
}

TEST_F(Drag, RegionEdgeGrowsSymmetrically) {
  view.FShowRegion = true;
  view.FRegion = {100, 100, 200, 200};
  view.MouseMove(0, 150, 201);
  ASSERT_EQ(view.FMouseCursor, crSizeNS);
  view.MouseDown(mbLeft, 0, 150, 201);
  view.MouseMove(0, 150, 211);
  EXPECT_EQ(view.FRegion, (Rect{100, 90, 200, 210}));
  view.MouseUp(mbLeft, 0, 150, 211);
  EXPECT_FALSE(view.FDragging);
}

TEST_F(Drag, RegionMovesAndLosesAnOddPixel) {
  view.FShowRegion = true;
  view.SetZoom(2);
  ASSERT_EQ(view.FZoomRect, (Rect{240, 180, 400, 300}));
  view.FRegion = {300, 200, 305, 280};
  // The centre hot spot at level 2 has a radius of 40 screen pixels.
  view.MouseMove(0, 252, 242 + 40);
  EXPECT_EQ(view.FMouseCursor, crDefault);
  view.MouseMove(0, 252, 242 + 39);
  ASSERT_EQ(view.FMouseCursor, crSizeAll);
  view.MouseDown(mbLeft, 0, 252, 281);
  view.MouseMove(0, 600, 281);
  EXPECT_EQ(view.FRegion, (Rect{388, 210, 392, 290}));
  view.MouseUp(mbLeft, 0, 600, 281);
  // Past the right border it ends at the last column.
  view.SetZoom(0);
  view.FRegion = {100, 100, 105, 200};
  view.FMouseCursor = crSizeAll;
  view.MouseDown(mbLeft, 0, 103, 150);
  view.MouseMove(0, 700, 150);
  EXPECT_EQ(view.FRegion.right, 639);
  EXPECT_EQ(RectWidth(view.FRegion), 4);
}

TEST_F(Drag, CursorHoverAndDrag) {
  view.FShowCursor = true;
  view.MouseMove(0, 321 + 9, 241);
  EXPECT_EQ(view.FMouseCursor, crCross);
  view.MouseMove(0, 321 + 10, 241);
  EXPECT_EQ(view.FMouseCursor, crDefault);
  view.MouseMove(0, 321, 241);
  view.MouseDown(mbLeft, 0, 321, 241);
  view.MouseMove(0, 700, -5);
  EXPECT_EQ(view.FFrameCursor, (Point{639, 0}));
}

TEST_F(Drag, PanningMovesTheZoomRectangle) {
  view.SetZoom(1);
  ASSERT_EQ(view.FZoomRect, (Rect{160, 120, 480, 360}));
  view.MouseDown(mbLeft, 0, 400, 240);
  EXPECT_EQ(view.FMouseCursor, crPan);
  view.MouseMove(0, 336, 240);
  EXPECT_EQ(view.FZoomRect, (Rect{192, 120, 512, 360}));
  EXPECT_EQ(view.FFrameCursor, (Point{320 + 32, 240}));
  // The whole view width pans over the whole frame: the rectangle stops at the border.
  view.MouseMove(0, -1000, 240);
  EXPECT_EQ(view.FZoomRect.right, 640);
}

TEST_F(Drag, NavigatorDrag) {
  view.SetZoom(1);
  surface.Clear();
  view.Paint();
  const Rect nav = view.FNavigatorRect;
  view.MouseMove(0, nav.left + 5, nav.top + 5);
  ASSERT_EQ(view.FMouseCursor, crDrag);
  view.MouseDown(mbLeft, 0, nav.left + 5, nav.top + 5);
  EXPECT_TRUE(view.FDragging);
  view.MouseMove(0, nav.left + 5 + 64, nav.top + 5);
  // 64 of the outline's 128 pixels: half of (view width - zoom width).
  EXPECT_EQ(view.FZoomRect.left, 160 + (640 - 320) / 2);
}

TEST(Beam2DProfile, TwelveBitFullScaleReachesAThirdOfTheView) {
  Surface surface(300, 300);
  auto src = MakeFrame(300, 300, 12, [](int x, int y) { return x == 150 || y == 150 ? 4095 : 0; });
  TBeam2D view;
  surface.Attach(view);
  view.SetFrame(src.get());
  view.FShowCursor = true;
  view.FFrameCursor = {100, 150};
  surface.Clear();
  view.Paint();
  // Horizontal profile along row 150: full scale everywhere, 100 pixels above the bottom.
  const uint8_t white = surface.bitmap.NearestIndex(ToGdi(kWhite));
  EXPECT_EQ(surface.bitmap.Pixel(20, 300 - 100 - 1), white);
  EXPECT_NE(surface.bitmap.Pixel(20, 300 - 100 - 3), white);
}

// ---- golden pictures --------------------------------------------------------------------------

struct Overlay {
  const char* name;
  void (*set)(TBeam2D&, VCLHeader&);
};

const Overlay kOverlays[] = {
    {"plain", [](TBeam2D&, VCLHeader&) {}},
    {"crosshair", [](TBeam2D& v, VCLHeader&) { v.FShowCrosshair = true; }},
    {"aperture",
     [](TBeam2D& v, VCLHeader& h) {
       v.FShowAperture = true;
       h.Aperture = {0, 44, 26, 40, 22, 0.4};
     }},
    {"aperture_encloses_view",
     [](TBeam2D& v, VCLHeader& h) {
       v.FShowAperture = true;
       h.Aperture = {0, 40, 25, 300, 300, 0};
     }},
    {"region", [](TBeam2D& v, VCLHeader&) { v.FShowRegion = true; }},
    {"cursor",
     [](TBeam2D& v, VCLHeader&) {
       v.FShowCursor = true;
       v.FCursorTo = 1;
     }},
    {"cursor_rotated",
     [](TBeam2D& v, VCLHeader& h) {
       v.FShowCursor = true;
       v.FCursorTo = 1;
       v.FCursorRotate = true;
       h.Results.Ellip.Azimuth.Pixel = 0.5;
     }},
    {"pixpoints", [](TBeam2D& v, VCLHeader&) { v.FShowPixPoint = true; }},
    {"zoomed", [](TBeam2D& v, VCLHeader&) { v.FZoom = -1; }},
};

TEST(Beam2DGolden, EachOverlay) {
  for (const Overlay& o : kOverlays) {
    SCOPED_TRACE(o.name);
    Surface surface(200, 150);
    // An elliptical spot off centre on an 80 x 50 frame: the view fills the width, the
    // background shows below it.
    auto src = MakeFrame(80, 50, 12, [](int x, int y) {
      const double u = (x - 44) * std::cos(0.4) - (y - 26) * std::sin(0.4);
      const double v = (x - 44) * std::sin(0.4) + (y - 26) * std::cos(0.4);
      return std::floor(3900 * std::exp(-2 * (u * u / 400.0 + v * v / 121.0)));
    });
    VCLHeader& h = *src->GetHeader();
    h.Results.Quant.Centroid.X.Pixel = 44;
    h.Results.Quant.Centroid.Y.Pixel = 26;
    TBeam2D view;
    surface.Attach(view);
    PixPoint p3{nullptr, 70, 40}, p2{&p3, 10, 10}, p1{&p2, 11, 10};
    o.set(view, h);
    const bool zoom = view.FZoom < 0;
    view.FZoom = 0;
    view.SetFrame(src.get());
    view.SetPixPointList(&p1);
    if (zoom) view.SetZoom(1);
    surface.Clear();
    view.Paint();
    dra::gdi::test::ExpectGolden(surface.bitmap, COMPLIB_DISPLAY_GOLDEN_DIR, std::string("beam2d_") + o.name);
  }
}

}  // namespace
}  // namespace complib::display
