// Window-free geometry of the views: relative mapping, pixel conversions, captions, the hover
// and drag tables, the drag arithmetic and the window sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/views/beamgeom.h"

namespace dra::views {
namespace {

TEST(MapRelative, ScalesThenHalvesUntilItFits) {
  struct Case {
    Point p, from, to, want;
  } cases[] = {
      {{700, 10}, {1000, 100}, {500, 100}, {350, 10}},
      {{999, 10}, {1000, 100}, {1000, 100}, {999, 10}},
      {{1500, 10}, {1000, 100}, {1000, 100}, {750, 10}},
      {{1000, 900}, {1280, 1024}, {640, 480}, {500, 422}},  // 900 / 1024 * 480 + 0.5 = 422.4
      // Degenerate sizes end: a new size of 0 gives 0, an old size of 0 keeps the point unscaled.
      {{1000, 900}, {1280, 1024}, {0, 0}, {0, 0}},
      {{1500, 10}, {0, 0}, {1000, 100}, {750, 10}},
      {{5, 5}, {-3, 10}, {-1, 10}, {0, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(MapRelative(c.p, c.from, c.to), c.want) << c.p.x << "," << c.p.y;
}

TEST(PixelMapping, ConvertsBothWaysAndSnapsToPixelCentres) {
  const Rect S{100, 50, 200, 150};  // 100 x 100 frame pixels shown ...
  const Rect C{0, 0, 400, 200};     // ... in 400 x 200 window pixels
  double bx, by;
  PixelToBW(S, C, 150.5, 60.25, bx, by);
  EXPECT_DOUBLE_EQ(bx, 4 * 50.5);
  EXPECT_DOUBLE_EQ(by, 2 * 10.25);
  EXPECT_EQ(BWToPixel(S, C, Point{203, 21}), (Point{150, 60}));  // 50.75, 10.5 truncated
  EXPECT_EQ(SnapToPixelCentre(S, C, Point{203, 21}), (Point{202, 21}));
  EXPECT_EQ(SnapToPixelCentre(S, C, Point{-40, 900}), (Point{2, 199}));  // clamped into S
  // A rectangle without area divides by one instead of zero.
  EXPECT_EQ(BWToPixel(S, Rect{}, Point{3, 4}), (Point{400, 450}));
}

TEST(FrameCaption, NamesEveryKindOfFrame) {
  struct Case {
    int n;
    bool valid;
    const char* want;
  } cases[] = {
      {5, true, "<Frame 5>"},          {5, false, "<Frame 5> - INVALID"},
      {0, true, "Reference Frame"},    {-1, false, "Gain Frame - INVALID"},
      {-2, true, "Calibration Frame 1"}, {-5, true, "Calibration Frame 4"},
      {-6, false, "Live Frame"},       {-7, true, "PostProcess Frame"},
  };
  for (const Case& c : cases) EXPECT_EQ(FrameCaption(c.n, c.valid, nullptr), c.want);
  DRAHeader h{};
  std::strcpy(h.CommentLine, "beam.usb-data, record 3");
  EXPECT_EQ(FrameCaption(5, true, &h), "<Frame 5>");  // no comment flag
  h.Flags = 4;                                         // loaded from a file
  EXPECT_EQ(FrameCaption(5, true, &h), "beam.usb-data, record 3");
  h.Flags = 2;  // a comment, but the frame is empty
  EXPECT_EQ(FrameCaption(5, false, &h), "<Frame 5> - INVALID");
}

TEST(DragTables, CursorsOfEachMode) {
  const uint32_t hover[] = {kIdcArrow, 12202, 12200, 12204, 12206, 12208, 12210};
  for (int mode = 0; mode <= 6; ++mode) {
    EXPECT_EQ(ModeCursor(mode, false, false), hover[mode]) << mode;
    EXPECT_EQ(ModeCursor(mode, true, false), mode == 0 ? kIdcArrow : hover[mode] + 1) << mode;
  }
  EXPECT_EQ(ModeCursor(0, false, true), kIdcWait);
  EXPECT_EQ(ModeCursor(0, true, true), kIdcArrow);
  EXPECT_EQ(ModeCursor(3, false, true), 12204u);
}

DRAApertureStruct Aperture(int shape, double cx, double cy, double major, double minor, int rotation) {
  DRAApertureStruct a{};
  a.DrawShape = shape;
  a.CenterXLoc = cx;
  a.CenterYLoc = cy;
  a.Major = major;
  a.Minor = minor;
  a.Rotation = rotation;
  return a;
}

TEST(DragTables, ApertureHandlesAndTheirModes) {
  const Rect S{0, 0, 400, 300}, C{0, 0, 400, 300};  // one window pixel per frame pixel
  // An ellipse 101 x 41 (halves truncated to 50 and 20) at (200, 150): the handles sit at the
  // centres of their frame pixels, half a pixel right and down, rounded.
  const DRAApertureStruct e = Aperture(3, 200, 150, 101, 41, 0);
  const auto p = AperturePoints(e, S, C);
  const Point want[9] = {{151, 131}, {251, 131}, {251, 171}, {151, 171}, {251, 151},
                         {151, 151}, {201, 171}, {201, 131}, {201, 151}};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(p[i], want[i]) << i;
  EXPECT_EQ(ApertureDragCheck(p, e, {140, 120}), DRAGGING_APERTURE_ROTATION);
  EXPECT_EQ(ApertureDragCheck(p, e, {240, 151}), DRAGGING_APERTURE_MAJORAXIS);
  EXPECT_EQ(ApertureDragCheck(p, e, {201, 180}), DRAGGING_APERTURE_MINORAXIS);
  EXPECT_EQ(ApertureDragCheck(p, e, {201, 151}), DRAGGING_APERTURE_CENTER);
  EXPECT_EQ(ApertureDragCheck(p, e, {300, 151}), DRAGGING_NONE);
  EXPECT_EQ(NearestHandle(p, {245, 165}), 2);

  // Rotated by 90 degrees the major handle (M, 0) goes to (0, -M) on the screen.
  const auto r = AperturePoints(Aperture(4, 200, 150, 101, 41, 90), S, C);
  EXPECT_EQ(r[4], (Point{201, 101}));

  // A circle: corner handles at the centre, the centre wins; the minor handles drag the major.
  const DRAApertureStruct c = Aperture(1, 200, 150, 60, 10, 45);
  const auto q = AperturePoints(c, S, C);
  EXPECT_EQ(q[0], (Point{201, 151}));
  EXPECT_EQ(q[6], (Point{201, 181}));  // rotation ignored, m = M
  EXPECT_EQ(ApertureDragCheck(q, c, {201, 151}), DRAGGING_APERTURE_CENTER);
  EXPECT_EQ(ApertureDragCheck(q, c, {201, 185}), DRAGGING_APERTURE_MAJORAXIS);
}

TEST(DragArithmetic, AxesAndRotation) {
  DRAApertureStruct c = Aperture(1, 100, 100, 50, 50, 0);
  DragMajorAxis(c, 102, 101);  // 2 * sqrt(5) = 4.5 -> at least 12
  EXPECT_EQ(+c.Major, 12);
  EXPECT_EQ(+c.Minor, 12);  // a circle's minor follows a smaller major
  DragMajorAxis(c, 130, 140);  // 2 * 50 = 100
  EXPECT_EQ(+c.Major, 100);

  DRAApertureStruct e = Aperture(3, 100, 100, 80, 40, 0);
  DragMajorAxis(e, 110, 100);  // 20 is inside the minor axis: stops there
  EXPECT_EQ(+e.Major, 40);
  e.Major = 80;
  DragMinorAxis(e, 100, 160);  // 120 is past the major axis: stops there
  EXPECT_EQ(+e.Minor, 80);
  DragMinorAxis(e, 100, 115);  // 2 * 15
  EXPECT_EQ(+e.Minor, 30);

  // A quarter turn clockwise on the screen (y down) from rotation 0 gives -90.
  DRAApertureStruct a = Aperture(3, 100, 100, 80, 40, 0);
  DragRotation(a, 100, 150, Point{150, 100}, 0);
  EXPECT_EQ(+a.Rotation, -90);
  // The result always lies in -90..90, whatever the rotation the drag started with.
  for (int start : {-1000000, -271, -91, 0, 89, 91, 179, 180, 181, 2000000000}) {
    DragRotation(a, 150, 130, Point{150, 100}, start);
    EXPECT_GE(+a.Rotation, -90) << start;
    EXPECT_LE(+a.Rotation, 90) << start;
    // The same direction modulo a half turn.
    const double want = start - std::atan2(30.0, 50.0) * 180 / M_PI;
    EXPECT_EQ(std::fmod(std::fmod(+a.Rotation - std::trunc(want), 180) + 180, 180), 0) << start;
  }
}

TEST(WindowSizes, AspectAndDefaults) {
  EXPECT_EQ(AspectHeight(800, {1280, 1024}), 640);
  EXPECT_EQ(AspectHeight(801, {1280, 1024}), 641);  // 640.8 + 0.5
  EXPECT_EQ(AspectHeight(300, {0, 100}), 300);

  // MDI client 1200 x 900, 30 x 40 around the client, a 1280 x 1024 sensor: the client takes
  // the free height (860) and the sensor's aspect (1075 wide), right-aligned on a multiple of 4.
  EXPECT_EQ(DefaultViewRect({1200, 900}, {30, 40}, 1280, 1024, true), (Rect{92, 1, 92 + 1105, 1 + 900}));
  // Too narrow for that: the sensor's own size ((1000 - 1310) / 4 truncated toward zero).
  EXPECT_EQ(DefaultViewRect({1000, 900}, {30, 40}, 1280, 1024, true), (Rect{-308, 1, -308 + 1310, 1 + 1064}));
  // A 640 x 480 sensor: the height a whole multiple of 480, unless maximised.
  EXPECT_EQ(DefaultViewRect({1600, 1100}, {30, 40}, 640, 480, true), (Rect{288, 1, 288 + 1310, 1 + 1000}));
  EXPECT_EQ(DefaultViewRect({1600, 1100}, {30, 40}, 640, 480, false), (Rect{156, 1, 156 + 1443, 1 + 1100}));
  // No sensor size yet: no division by zero.
  EXPECT_EQ(DefaultViewRect({100, 100}, {0, 0}, 0, 0, true).top, 1);
}

}  // namespace
}  // namespace dra::views
