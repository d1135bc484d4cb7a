// The 3D view: grid spacing, display-list names, turning and tilting, panning, the top view
// against the look-up table, the axis indicator and golden renders.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "complib/analysis/display/beam3d.h"
#include "complib/analysis/display/tests/fixture.h"
#include "platform/gdi/tests/golden_check.h"

namespace complib::display {
namespace {

using test::MakeFrame;
using test::Surface;

TEST(Beam3D, GridSpacingFollowsZoomAndFrameSize) {
  Surface surface(320, 240);
  TBeam3D view;
  surface.Attach(view);
  auto f = MakeFrame(640, 480, 8, [](int x, int y) { return (x + y) % 200; });
  view.SetFrame(f.get());
  struct Case {
    int zoom, skip;
  };
  for (const Case c : {Case{0, 4}, Case{1, 2}, Case{2, 1}}) {
    view.SetZoom(c.zoom);
    EXPECT_EQ(view.FSkip, c.skip) << c.zoom;
    EXPECT_EQ(view.FGridColumns, 160) << c.zoom;
    EXPECT_EQ(view.FGridRows, 120) << c.zoom;
  }
  auto g = MakeFrame(640, 400, 8, [](int, int) { return 1; });
  view.SetFrame(g.get());
  view.SetZoom(0);
  EXPECT_EQ(view.FSkip, 2);
  // A narrow frame still gets a grid of at least two columns.
  auto n = MakeFrame(3, 600, 8, [](int, int) { return 1; });
  view.SetFrame(n.get());
  EXPECT_EQ(view.FSkip, 1);
  EXPECT_EQ(view.FGridColumns, 3);
  // Data of fewer than 8 bits and odd capture resolutions stay inside the table and the shifts.
  auto few = MakeFrame(40, 30, 4, [](int x, int) { return x % 16; });
  few->GetHeader()->CaptureResolution = 40;
  view.SetFrame(few.get());
  EXPECT_EQ(view.FSkip, 1);
  EXPECT_EQ(view.FColorIndexes[15], view.Lut((15 * 128) >> 3));
}

TEST(Beam3D, ListNamesStartValuesAndTurning) {
  TBeam3D::ListIndex = 0;
  TBeam3D a, b;
  EXPECT_EQ(a.FWireFrameList, 1u);
  EXPECT_EQ(a.FSolidList, 3u);
  EXPECT_EQ(b.FWireFrameList, 4u);
  EXPECT_EQ(b.FSolidList, 6u);
  EXPECT_EQ(a.FTilt, 30);
  EXPECT_EQ(a.FRotate, 45);

  Surface surface(401, 301);  // a view rectangle 400 x 300
  surface.Attach(a);
  auto f = MakeFrame(64, 48, 8, [](int, int) { return 5; });
  a.SetFrame(f.get());
  ASSERT_EQ(RectWidth(a.FViewRect), 400);
  a.MouseDown(mbRight, 0, 200, 150);
  a.MouseMove(0, 400, 150);
  EXPECT_EQ(a.FRotate, 45 + 90);
  a.MouseMove(0, 0, 150);
  EXPECT_EQ(a.FRotate, 45 - 90) << "the remainder keeps the sign of the sum";
  a.MouseMove(0, 200, -1000);
  EXPECT_EQ(a.FTilt, 0);
  a.MouseMove(0, 200, 1000);
  EXPECT_EQ(a.FTilt, 90);
  a.MouseUp(mbRight, 0, 200, 1000);
  EXPECT_FALSE(a.FDragging);

  // A left drag pans only beyond zoom level 1.
  for (const int zoom : {0, 1}) {
    a.SetZoom(zoom);
    const Rect before = a.FZoomRect;
    a.MouseDown(mbLeft, 0, 200, 150);
    a.MouseMove(0, 100, 150);
    EXPECT_EQ(a.FZoomRect, before) << zoom;
    a.MouseUp(mbLeft, 0, 100, 150);
  }
  a.SetZoom(2);
  const Rect before = a.FZoomRect;
  a.FRotate = 0;
  a.MouseDown(mbLeft, 0, 200, 150);
  EXPECT_TRUE(a.FDragging);
  a.MouseMove(0, 100, 150);
  EXPECT_EQ(a.FZoomRect.left, before.left + static_cast<int>((64 - 16) * 0.25));
  // SetZoom leaves the pointer mode for the cursor mode.
  a.SetZoomTo(ztPointer);
  a.SetZoom(1);
  EXPECT_EQ(a.FZoomTo, ztCursor);
}

// Straight from above (tilt 90, rotation 0) every grid vertex shows its look-up table index.
TEST(Beam3D, TopViewShowsTheLutIndices) {
  Surface surface(201, 201);
  TBeam3D view;
  surface.Attach(view);
  auto f = MakeFrame(40, 30, 8, [](int x, int y) { return 4 * x + 2 * y; });
  view.FTilt = 90;
  view.FRotate = 0;
  view.SetFrame(f.get());
  ASSERT_EQ(view.FSkip, 1);
  view.Paint();
  const double d = std::hypot(40, 30), vw = 200, vh = 200;
  int checked = 0;
  for (int k = 1; k + 1 < 30; ++k)
    for (int j = 1; j + 1 < 40; ++j) {
      const int x = j, y = k;  // frame pixel of the vertex (rows sampled from the bottom up)
      const double vx = x - 20, vy = y - 15;
      const double wx = (vx / (d / 2) + 1) * vw / 2, wy = (vy - d / 6) / (d / 2) * vh / 2 + vh / 2 + 1;
      const int row = 201 - 1 - static_cast<int>(std::floor(wy));
      if (wx >= 200 - 144 - 200 / 8 - 1 && wx <= 200 - 144 + 1 && row >= 200 - 200 / 8 - 1) continue;  // the indicator
      const int expected = view.Lut((4 * x + 2 * (30 - 1 - y)) * 128 >> 7);
      EXPECT_EQ(surface.bitmap.Pixel(static_cast<int>(std::floor(wx)), row), expected) << x << "," << y;
      ++checked;
    }
  EXPECT_GT(checked, 38 * 28 - 60);
}

TEST(Beam3D, AxisIndicatorColours) {
  Surface surface(400, 300);
  TBeam3D view;
  surface.Attach(view);
  auto f = MakeFrame(64, 48, 8, [](int, int) { return 0; });
  view.SetFrame(f.get());
  view.Paint();
  // The indicator sits left of R - 144 in the bottom rows; each axis shows in its index.
  const int H = RectHeight(view.FViewRect), R = view.FViewRect.right;
  std::set<int> seen;
  for (int y = H - H / 8 - H / 32; y < 300; ++y)
    for (int x = R - 144 - H / 8; x <= R - 144; ++x) seen.insert(surface.bitmap.Pixel(x, y));
  EXPECT_TRUE(seen.count(128));
  EXPECT_TRUE(seen.count(96));
  EXPECT_TRUE(seen.count(64));
}

TEST(Beam3DGolden, WireFrameAndSolid) {
  for (const bool solid : {false, true}) {
    Surface surface(240, 180, solid ? "Grayscale 3D Solid.pal" : "Color 3D.pal");
    TBeam3D view;
    surface.Attach(view);
    view.SetSolid3D(solid);
    auto f = test::GaussFrame(96, 72, 12, 52, 34, 18, 3900);
    view.SetFrame(f.get());
    view.Paint();
    dra::gdi::test::ExpectGolden(surface.bitmap, COMPLIB_DISPLAY_GOLDEN_DIR, solid ? "beam3d_solid" : "beam3d_wire");
  }
}

}  // namespace
}  // namespace complib::display
