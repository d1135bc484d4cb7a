// The view base: look-up table, IBP stretch, frame copies of any size, zoom, double-click,
// resize, the navigator and its faults.
#include <gtest/gtest.h>

#include <cmath>

#include "complib/analysis/display/beam2d.h"
#include "complib/analysis/display/tests/fixture.h"

namespace complib::display {
namespace {

using test::MakeFrame;

// The palette entry the view shows for a raw camera value.
int Shown(TBeam& view, int bits, int raw) {
  const int n = std::abs(bits);
  const int64_t v = int64_t{raw} * 128;
  const int shift = n - 1 - view.FDisplayScale;
  const int64_t i = shift >= 0 ? v >> shift : v << -shift;
  return view.Lut(static_cast<int>(i));
}

TEST(BeamLut, EightBitBaseWindow) {
  TBeam view;
  auto f = MakeFrame(4, 4, 8, [](int, int) { return 0; });
  view.MakeLUT(f.get());
  // 256 indices over 128 levels: the first index level 0, then two indices per level.
  for (int raw = 0; raw < 252; ++raw) EXPECT_EQ(Shown(view, 8, raw), 11 + (raw + 1) / 2) << raw;
  EXPECT_EQ(Shown(view, 8, 251), 137);
  EXPECT_EQ(Shown(view, 8, 252), 139);
  EXPECT_EQ(Shown(view, 8, 255), 139);
  EXPECT_EQ(Shown(view, 8, -1), 10);
  // A window of 256 indices below saturation ends in entry 139 (level 128).
  view.SetDisplayScale(1);
  view.MakeLUT(f.get());
  EXPECT_EQ(view.Lut(255), 139);
  EXPECT_EQ(view.Lut(256), 140);
}

TEST(BeamLut, ExplicitWindowWidensByPowersOfTwo) {
  struct Case {
    int lower, upper;
  };
  // An inverted window is taken in order (it used to widen for ever).
  for (const Case c : {Case{0, 100}, Case{100, 0}}) {
    TBeam view;
    auto f = MakeFrame(4, 4, 8, [](int, int) { return 0; });
    view.SetScaleWindow(c.lower, c.upper);
    view.MakeLUT(f.get());
    EXPECT_EQ(view.FDisplayScale, 1);
    EXPECT_EQ(Shown(view, 8, 0), 11);
    EXPECT_EQ(Shown(view, 8, 99), 138);
    EXPECT_EQ(Shown(view, 8, 100), 140);
    EXPECT_EQ(Shown(view, 8, 200), 140);
    int prev = 11;
    for (int i = 0; i < 200; ++i) {
      const int l = view.Lut(i);
      EXPECT_TRUE(l == prev || l == prev + 1) << i;
      prev = l;
    }
  }
  TBeam view;
  view.SetScaleWindow(0, 100);
  view.SetDisplayScale(8);  // ignored
  EXPECT_EQ(view.FScaleUpper, 100);
  view.SetDisplayScale(-1);  // ignored too (a negative shift is not a scale)
  EXPECT_EQ(view.FScaleUpper, 100);
  view.SetDisplayScale(3);
  EXPECT_EQ(view.FScaleUpper, 0);
  EXPECT_EQ(view.FDisplayScale, 3);
}

TEST(BeamLut, FewBitsAndWideDataSpanTheScale) {
  // 4-bit data: full scale 15 reaches saturation, half scale the middle levels.
  for (const int bits : {4, -4, 12, 16}) {
    TBeam view;
    auto f = MakeFrame(4, 4, bits, [](int, int) { return 0; });
    view.MakeLUT(f.get());
    const int full = (1 << std::abs(bits)) - 1;
    EXPECT_EQ(Shown(view, bits, 0), 11) << bits;
    EXPECT_EQ(Shown(view, bits, full), 139) << bits;
    const int half = full / 2, index = half * 256 / (full + 1);
    EXPECT_NEAR(Shown(view, bits, half), 11 + (index + 1) / 2, 1) << bits;
  }
}

TEST(BeamView, IbpFrameIsStretchedTo175Rows) {
  auto src = MakeFrame(3, 124, 8, [](int x, int y) { return y * 2 + x; });
  src->GetHeader()->Flags |= kFlagIBP;
  TBeam2D view;
  view.SetFrame(src.get());
  TVCLFrame<int>* f = view.GetFFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetHeader()->Height, 175);
  EXPECT_DOUBLE_EQ(view.FRowScale, std::sqrt(2.0));
  auto px = [&](int x, int y) { return f->GetRow(y)[x]; };
  auto sp = [&](int x, int y) { return src->GetRow(y)[x]; };
  EXPECT_EQ(px(1, 0), sp(1, 0));
  EXPECT_EQ(px(1, 1), sp(1, 1));
  const double fr = 102.0 / 124.0;
  EXPECT_EQ(px(1, 2), static_cast<int>(fr * sp(1, 1) + (1 - fr) * sp(1, 2)));
  EXPECT_EQ(px(1, 3), sp(1, 2));
  EXPECT_EQ(px(2, 174), sp(2, 123)) << "the last source row ends the shown frame";
  // Rows stay in order: the shown frame grows with the source row.
  for (int y = 1; y < 175; ++y) EXPECT_GE(px(0, y), px(0, y - 1)) << y;
  view.FFrameCursor = {1, 141};
  EXPECT_EQ(view.GetFrameCursor().y, static_cast<int>(141 / std::sqrt(2.0) + 0.5));

  // Not IBP, or IBP already 175 rows: copied as it is.
  auto plain = MakeFrame(3, 175, 8, [](int x, int y) { return y + x; });
  plain->GetHeader()->Flags |= kFlagIBP;
  view.SetFrame(plain.get());
  EXPECT_EQ(view.FRowScale, 1.0);
  EXPECT_EQ(view.GetFFrame()->GetRow(174)[2], 176 * 128);
}

TEST(BeamView, FramesLargerThan2048AreCopiedWhole) {
  auto src = MakeFrame(4096, 40, 12, [](int x, int y) { return (x + y) % 4096; });
  TBeam2D view;
  view.SetFrame(src.get());
  ASSERT_NE(view.GetFFrame(), nullptr);
  EXPECT_EQ(view.GetFFrame()->GetRow(39)[4095], src->GetRow(39)[4095]);
  // Without data the view has no frame.
  src->GetHeader()->Flags = 0;
  view.SetFrame(src.get());
  EXPECT_EQ(view.GetFFrame(), nullptr);
  view.SetFrame(nullptr);
  EXPECT_EQ(view.GetFFrame(), nullptr);
}

TEST(BeamZoom, CentroidZoomAndLevels) {
  auto src = MakeFrame(640, 480, 8, [](int, int) { return 1; });
  src->GetHeader()->Results.Quant.Centroid.X.Pixel = 100.4;
  src->GetHeader()->Results.Quant.Centroid.Y.Pixel = 50.6;
  test::Surface surface(640, 480);
  TBeam2D view;
  surface.Attach(view);
  view.SetFrame(src.get());
  EXPECT_EQ(view.FMaxZoom, 4);
  view.SetZoom(1);
  EXPECT_EQ(view.FZoomRect, (Rect{0, 0, 320, 240}));
  // Double-clicks: left zooms in up to FMaxZoom, right out down to 0.
  view.FMouseButton = mbLeft;
  for (int i = 0; i < 6; ++i) view.DblClick();
  EXPECT_EQ(view.FZoom, 4);
  EXPECT_EQ(RectWidth(view.FZoomRect), 640 >> 4);
  view.FMouseButton = mbRight;
  for (int i = 0; i < 6; ++i) view.DblClick();
  EXPECT_EQ(view.FZoom, 0);
  EXPECT_EQ(view.FZoomRect, (Rect{0, 0, 640, 480}));

  auto small = MakeFrame(40, 32, 8, [](int, int) { return 1; });
  view.SetFrame(small.get());
  EXPECT_EQ(view.FMaxZoom, 0);
}

TEST(BeamZoom, ChecksKeepTheirStatedForms) {
  auto src = MakeFrame(640, 480, 8, [](int, int) { return 1; });
  TBeam2D view;
  view.SetFrame(src.get());
  view.SetZoomRect({320, 240, 640, 480});
  // The right-hand shift measures the overhang on the view's own zoom rectangle (its Right is
  // the frame width here), so a checked rectangle sticking out on the right is cut, not moved.
  Rect r{400, 0, 700, 100};
  view.CheckZoomRect(r);
  EXPECT_EQ(r, (Rect{400, 0, 640, 100}));
  Rect l{-10, -20, 90, 80};
  view.CheckZoomRect(l);
  EXPECT_EQ(l, (Rect{0, 0, 100, 100}));
  Point p{320 + 320, 100};
  view.CheckFrameCursor(p);
  EXPECT_EQ(p, (Point{639, 240}));
}

TEST(BeamNavigator, DrawnOnlyWhenZoomedAndNeverDividesByZero) {
  auto src = MakeFrame(640, 480, 8, [](int, int) { return 1; });
  test::Surface surface(640, 480);
  TBeam2D view;
  surface.Attach(view);
  view.SetFrame(src.get());
  Rect outline, box;
  view.NavigatorRects(outline, box);
  EXPECT_EQ(RectWidth(outline), 0);
  view.SetZoom(1);
  view.NavigatorRects(outline, box);
  EXPECT_EQ(outline, (Rect{639 - 128, 479 - 96, 639, 479}));
  // Level 1 of 4: the box shrinks by (96 - 16) / 4 per level.
  EXPECT_EQ(RectHeight(box), 76);
  EXPECT_EQ(RectWidth(box), static_cast<int>(128 - 20.0 * 640 / 480 + 0.5));

  // A zoom level on a frame of 32 rows (no levels) and a zoom rectangle without travel.
  auto small = MakeFrame(40, 30, 8, [](int, int) { return 1; });
  view.SetFrame(small.get());
  view.FZoom = 1;
  view.NavigatorRects(outline, box);
  EXPECT_EQ(RectWidth(outline), 0);
  view.SetFrame(src.get());
  view.FZoom = 2;
  view.FZoomRect = {0, 0, 640, 480};
  view.NavigatorRects(outline, box);
  EXPECT_EQ(box.left, outline.left);
  EXPECT_EQ(box.top, outline.top);
}

}  // namespace
}  // namespace complib::display
