// The overlays of the 2D view on fixed bitmaps: golden pictures of the crosshair, the cursor,
// every aperture shape and the profiles of each display source; the ellipse tracer against the
// ellipse's own equation; save, draw and restore leaving every byte as it was, at every edge,
// outside the view and under display zoom; the profiles of a frame wider than the view and of
// summed frames; and the whole 2D view with its overlays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/views/bwobject.h"
#include "app/views/tests/view_fixture.h"

namespace {

using namespace viewtest;
using dra::gdi::Bitmap8;
using dra::views::BWAperture;
using dra::views::BWCrosshair;
using dra::views::BWCursor;
using dra::views::BWProfile;
using dra::views::Step;
using dra::views::StepList;
using dra::views::TBeam2D;

constexpr double kPi = 3.141592653589793;

class Overlays : public ViewFixture {
 protected:
  // A 2D view of frame 1 (a Gaussian beam) on a client area of w x h.
  TBeam2D& View(int w, int h, const std::function<void(DRADisplayStruct&)>& edit = {}) {
    port.client = {0, 0, w, h};
    WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 200); });
    return MakeView(edit);
  }
  // A test card of the view bitmap's size and colours: colour levels 1..127 in diagonal bands,
  // so that no pixel holds index 0 or the saturation entry the profiles draw with.
  Bitmap8 Card() {
    const Bitmap8& big = view->ViewBitmap();
    Bitmap8 b(big.Width(), big.Height());
    b.SetColours(*reinterpret_cast<const dra::gdi::RgbQuad(*)[256]>(big.Colours()));
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Stride(); ++x) b.Row(y)[x] = static_cast<uint8_t>(1 + (x + 2 * y) / 4 % 127);
    return b;
  }
  // Paints the test card again into `b` (the overlays keep a view of its bytes).
  void Repaint(Bitmap8& b) {
    const Bitmap8 fresh = Card();
    std::memcpy(b.Bits(), fresh.Bits(), static_cast<size_t>(b.Stride()) * b.Height());
  }
  static std::vector<uint8_t> Bytes(const Bitmap8& b) {
    return std::vector<uint8_t>(b.Bits(), b.Bits() + static_cast<size_t>(b.Stride()) * b.Height());
  }
  Rect Client() const { return port.client; }
  void Results(double rotation) { hub->resultsDone.Ellip.Rotation = rotation; }
  void Display(const std::function<void(DRADisplayStruct&)>& edit) {
    DRADisplayStruct d = view->GetDisplay();
    edit(d);
    view->SetDisplay(d);
  }
  // Shows the part S of the frame (display zoom level `zoom`).
  void Zoom(int zoom, Rect S) {
    view->SPZ_Zoom = zoom;
    view->SPZRect = S;
  }
  static DRAApertureStruct Aperture(int shape, double cx, double cy, double major, double minor, int rotation) {
    DRAApertureStruct a{};
    a.DrawShape = shape;
    a.CenterXLoc = cx;
    a.CenterYLoc = cy;
    a.Major = major;
    a.Minor = minor;
    a.Rotation = rotation;
    return a;
  }
  uint8_t Index(uint8_t r, uint8_t g, uint8_t b) {
    return view->ViewBitmap().NearestIndex(dra::gdi::Color::Rgb(r, g, b));
  }
};

// ---- Step lists and cursor lines --------------------------------------------------------------

TEST(OverlayLines, CalcLineTakesTheMajorAxisAndItsErrorTerm) {
  struct Case {
    Point to;
    StepList steps;
  } cases[] = {
      {{5, 5}, {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}},
      {{5, 2}, {{1, 0}, {1, 1}, {1, 0}, {1, 1}, {1, 0}}},
      {{0, 0}, {}},
      {{-2, 4}, {{-1, 1}, {0, 1}, {-1, 1}, {0, 1}}},
      {{3, -3}, {{1, -1}, {1, -1}, {1, -1}}},
  };
  for (const Case& c : cases) {
    StepList list;
    dra::views::CalcLine({0, 0}, c.to, list);
    EXPECT_EQ(list, c.steps) << c.to.x << "," << c.to.y;
  }
}

TEST(OverlayLines, CursorLinesFollowTheirAngleAndTheViewEdges) {
  const Rect r{0, 0, 200, 150};
  Point a, b;
  // -30 degrees in row-down coordinates rises to the right: y = 75 - (x - 100) tan 30.
  dra::views::CalcCursor(r, {100, 75}, -30, a, b);
  EXPECT_EQ(a, (Point{0, static_cast<int>(75 + 100 * std::tan(kPi / 6))}));
  EXPECT_EQ(b, (Point{199, static_cast<int>(75 - 99 * std::tan(kPi / 6))}));
  // 60 degrees falls to the right, steeply: from the top row to the bottom row with
  // x = 100 + (y - 75) tan 30 columns per row.
  dra::views::CalcCursor(r, {100, 75}, 60, a, b);
  EXPECT_EQ(a, (Point{static_cast<int>(100 - 75 * std::tan(kPi / 6)), 0}));
  EXPECT_EQ(b, (Point{static_cast<int>(100 + 74 * std::tan(kPi / 6)), 149}));
  // A horizontal line above the view runs along its top row.
  dra::views::CalcCursor(r, {50, -40}, 0, a, b);
  EXPECT_EQ(a, (Point{0, 0}));
  EXPECT_EQ(b, (Point{199, 0}));

  int d, d2;
  dra::views::CursorAngles(1, 30.0, d, d2);
  EXPECT_EQ(d, -30);
  EXPECT_EQ(d2, 60);
  dra::views::CursorAngles(0, 30.0, d, d2);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(d2, 90);
  dra::views::CursorAngles(1, -70.0, d, d2);
  EXPECT_EQ(d, 70);
  EXPECT_EQ(d2, -20);
}

TEST(OverlayLines, FixedPointTruncatesAndSaturates) {
  EXPECT_EQ(dra::views::DblToFix(1.0), 1 << 30);
  EXPECT_EQ(dra::views::DblToFix(-0.75), -(3 << 28));
  EXPECT_EQ(dra::views::DblToFix(1e-10), 0);
  EXPECT_EQ(dra::views::DblToFix(5.0), INT32_MAX);
  EXPECT_EQ(dra::views::DblToFix(NAN), 0);
  EXPECT_DOUBLE_EQ(dra::views::FixToDbl(1 << 29), 0.5);
}

// ---- Golden pictures --------------------------------------------------------------------------

TEST_F(Overlays, GoldenCrosshairInsideAndClampedOntoTheEdges) {
  View(200, 150);
  Bitmap8 card = Card();
  BWCrosshair c(Client(), card, *view);
  c.Draw(false, 60, 40);
  c.Draw(false, -10, 100);  // clamped: red at (1, 100)
  c.Draw(false, 500, 20);   // clamped: red at x = 200 (only the horizontal arm shows)
  ExpectGolden(card, "overlay_crosshair");
  const uint8_t red = Index(255, 0, 0), black = Index(0, 0, 0);
  EXPECT_EQ(card.Pixel(1, 100 - 15), red);
  EXPECT_EQ(card.Pixel(60, 40 - 15), black);
  EXPECT_EQ(card.Pixel(200 - 15, 20), red);
}

TEST_F(Overlays, GoldenCursorAlongXYAndAlongTheBeamAxes) {
  View(200, 150);
  Bitmap8 card = Card();
  BWCursor c(Client(), card, *view);
  c.Draw(false, 70, 50);
  ExpectGolden(card, "overlay_cursor_xy");

  Repaint(card);
  Display([](DRADisplayStruct& d) {
    d.CursorAxis = 1;
    d.BeamColors = 2;  // grey scale: dotted
  });
  Results(30);
  c.Draw(false, 120, 80);
  ExpectGolden(card, "overlay_cursor_axes30_dotted");
}

TEST_F(Overlays, GoldenApertureOfEveryShape) {
  View(200, 150);
  const struct {
    const char* name;
    DRAApertureStruct a;
  } cases[] = {
      {"circle", Aperture(1, 80, 60, 70, 10, 40)},
      {"square", Aperture(2, 80, 60, 50, 10, 30)},
      {"ellipse", Aperture(3, 80, 60, 100, 50, 0)},
      {"ellipse_rot30", Aperture(3, 80, 60, 100, 50, 30)},
      {"ellipse_rot-60", Aperture(3, 70, 50, 90, 30, -60)},
      {"rectangle_rot20", Aperture(4, 80, 60, 90, 40, 20)},
      {"rectangle_rot90", Aperture(4, 80, 60, 90, 40, 90)},
      {"ellipse_partly_outside", Aperture(3, 150, 10, 80, 60, 45)},
      {"ellipse_thin_rot30", Aperture(3, 80, 60, 100, 5, 30)},
  };
  for (const auto& c : cases) {
    Bitmap8 card = Card();
    BWAperture white(Client(), card, *view, dra::gdi::Color::Rgb(255, 255, 255));
    white.Draw(false, c.a);
    ExpectGolden(card, std::string("overlay_aperture_") + c.name);
  }
}

TEST_F(Overlays, GoldenProfilesOfEachDisplaySource) {
  // The reference: a cone, lower than the current frame's Gaussian in the middle and higher
  // at the sides, so that the difference goes below zero.
  WriteFrame(2, 8, [](int x, int y) { return Cone(x, y, 230); });
  port.client = {0, 0, 200, 150};
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 200); });
  store->SetReference(0, 2);
  ASSERT_NE(store->GetFramePtr(kReferenceFrame), nullptr);
  MakeView();
  for (int mode = 0; mode <= 7; ++mode) {
    Display([&](DRADisplayStruct& d) {
      d.BeamDisplay = mode;
      d.CursorProfiles = true;
    });
    Bitmap8 card = Card();
    BWProfile p(Client(), card, *view);
    p.Draw(false, 70, 55);
    ExpectGolden(card, "overlay_profile_display" + std::to_string(mode));
  }
}

TEST_F(Overlays, GoldenViewWithEveryOverlay) {
  View(200, 150, [](DRADisplayStruct& d) { d.CursorProfiles = true; });
  DRAApertureStruct a = hub->GetAperture();
  a.DrawShape = 4;
  a.CenterXLoc = 80;
  a.CenterYLoc = 60;
  a.Major = 100;
  a.Minor = 70;
  a.Rotation = 15;
  a.DisplayShape = 3;
  hub->SetAperture(a);
  hub->resultsDone.Quant.Centroid = {80, 60};
  hub->resultsDone.Quant.BeamWidth = {80, 56};
  Results(10);
  client.Pump();
  view->BeamData.CursorPosition = {95, 70};
  view->BeamData.CrossHairPosition = {40, 30};
  view->Paint();
  ExpectGolden(view->ViewBitmap(), "view2d_overlays");
}

// The apertures on the light background of a printed page: the drawn (white), automatic
// (yellow) and display (cyan) outlines take colours that stand out from the light page (white
// the drawing colours' black); on the screen they keep their own.
TEST_F(Overlays, AperturesOnThePrintedPageShowOnItsLightBackground) {
  View(200, 150);
  auto luma = [](const dra::gdi::RgbQuad& c) { return 0.299 * c.rgbRed + 0.587 * c.rgbGreen + 0.114 * c.rgbBlue; };
  const struct {
    const char* name;
    dra::gdi::Color screen;
    int paperOffset;  // the drawing colour it takes on paper
  } outlines[] = {{"drawn", dra::gdi::Color::Rgb(255, 255, 255), 133},
                  {"automatic", dra::gdi::Color::Rgb(255, 255, 0), 131},
                  {"display", dra::gdi::Color::Rgb(0, 255, 255), 132}};
  for (bool light : {false, true}) {
    Display([light](DRADisplayStruct& d) {
      d.LightBackground = light;
      d.BeamColors = 1;  // continuous colours, level 0 the page's light grey when light
    });
    view->NewColors();
    view->Paint();
    const dra::gdi::RgbQuad page = view->ViewBitmap().Colours()[hub->GetPaletteBase() & 0xFF];
    if (light) {
      ASSERT_GE(luma(page), 180) << "the page is light";
    }
    for (const auto& o : outlines) {
      SCOPED_TRACE(std::string(o.name) + (light ? " on paper" : " on the screen"));
      Bitmap8 card = Card();
      const std::vector<uint8_t> before = Bytes(card);
      BWAperture ap(Client(), card, *view, o.screen);
      ap.Draw(false, Aperture(1, 80, 60, 70, 10, 40));
      std::set<int> drawn;
      const std::vector<uint8_t> after = Bytes(card);
      for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i]) drawn.insert(after[i]);
      ASSERT_EQ(drawn.size(), 1u);
      const dra::gdi::RgbQuad c = card.Colours()[*drawn.begin()];
      if (!light) {
        EXPECT_NEAR(c.rgbRed, o.screen.r(), 8);
        EXPECT_NEAR(c.rgbGreen, o.screen.g(), 8);
        EXPECT_NEAR(c.rgbBlue, o.screen.b(), 8);
        continue;
      }
      EXPECT_GE(luma(page) - luma(c), 60) << "stands out from the page: " << int(c.rgbRed) << "," << int(c.rgbGreen)
                                          << "," << int(c.rgbBlue);
      EXPECT_EQ(*drawn.begin(), (hub->GetPaletteBase() + o.paperOffset) & 0xFF);
    }
  }
}

// ---- Profiles: the plotted scale --------------------------------------------------------------

// On screen the curves take index 0 with the saturation colour beside them; on the light
// background of a printed page both pixels take the drawing colours' black (index 0 is the
// light level 0 there, and the near-white saturation colour would vanish on paper).
TEST_F(Overlays, FullScaleRisesOneThirdOfTheView) {
  port.client = {0, 0, 400, 300};
  WriteFrame(1, 8, [](int, int) { return 255; });
  MakeView([](DRADisplayStruct& d) { d.BeamDisplay = 0; });
  for (bool light : {false, true}) {
    SCOPED_TRACE(light);
    Display([light](DRADisplayStruct& d) { d.LightBackground = light; });
    const int black = (hub->GetPaletteBase() + 133) & 0xFF;
    const int first = light ? black : 0, second = light ? black : (hub->GetPaletteBase() + 130) & 0xFF;
    if (light) {
      const dra::gdi::RgbQuad c = view->ViewBitmap().Colours()[black];
      EXPECT_LT(c.rgbRed + c.rgbGreen + c.rgbBlue, 16) << "black";
    }
    Bitmap8 card = Card();
    BWProfile p(Client(), card, *view);
    p.Draw(false, 80, 60);
    // The horizontal profile at row 299 - 100 with its second pixel above; the vertical one at
    // column 400 / 3 with its second pixel to the right.
    for (int x : {50, 200, 350}) {
      EXPECT_EQ(card.Pixel(x, 199), first) << x;
      EXPECT_EQ(card.Pixel(x, 198), second) << x;
    }
    for (int y : {50, 150, 250}) {
      if (y >= 190 && y <= 210) continue;
      EXPECT_EQ(card.Pixel(133, y), first) << y;
      EXPECT_EQ(card.Pixel(134, y), second) << y;
    }
  }
}

TEST_F(Overlays, PlotterStartsBelowRowZeroAndSkipsTheCurrentPoint) {
  View(198, 150);
  Bitmap8 card = Card();
  const std::vector<uint8_t> before = Bytes(card);
  BWProfile p(Client(), card, *view);
  p.ProfileMoveTo(10, 0, 0, 130, 1);
  p.ProfileLineTo(10, 1);  // the current point (row 0 is taken as 1): nothing
  EXPECT_EQ(Bytes(card), before);
  p.ProfileLineTo(13, 1);  // the start is not plotted, the end is
  EXPECT_EQ(card.Pixel(10, 1), before[1 * card.Stride() + 10]);
  EXPECT_EQ(card.Pixel(11, 1), 0);
  EXPECT_EQ(card.Pixel(13, 1), 0);
  EXPECT_EQ(card.Pixel(13, 0), 130);
  // Beyond every edge nothing is written (the bitmap's padding columns included).
  p.ProfileMoveTo(190, 140, 0, 130, 1);
  p.ProfileLineTo(260, 200);
  p.ProfileLineTo(-50, -40);
  p.ProfileLineTo(250, 1);
  p.ProfileLineTo(197, -30);
  p.ProfileLineTo(197, 170);
  for (int y = 0; y < card.Height(); ++y)
    for (int x : {198, 199}) EXPECT_EQ(card.Row(y)[x], before[y * card.Stride() + x]) << x << "," << y;
}

// ---- The ellipse tracer against the ellipse's equation ----------------------------------------

TEST_F(Overlays, TracedEllipseLiesOnItsOutlineAndTurnsTheRightWay) {
  View(200, 150);
  Bitmap8 card = Card();
  BWAperture ap(Client(), card, *view, dra::gdi::Color::Rgb(255, 255, 255));
  for (int rotation : {0, 30, 45, 60, 90, -30, -60, -90, 17}) {
    const double cx = 100.5, cy = 75.5, a = 60, b = 25;
    int sx, sy;
    ap.CalcEllipse(cx, cy, a, b, rotation, sx, sy);
    ASSERT_FALSE(ap.Steps().empty()) << rotation;
    // The screen is y-down: the a axis points (cos t, -sin t) for a rotation t.
    const double t = rotation * kPi / 180, ux = std::cos(t), uy = -std::sin(t);
    auto residual = [&](double x, double y) {
      const double dx = x - cx, dy = y - cy;
      const double p = dx * ux + dy * uy, q = -dx * uy + dy * ux;
      return std::hypot(p / a, q / b);  // 1 on the outline
    };
    Point p{sx, sy}, m{static_cast<int>(2 * cx - sx), static_cast<int>(2 * cy - sy)};
    double topX = 0, topY = 1e9;
    for (const Step& s : ap.Steps()) {
      for (Point q : {p, m}) {
        // Within about a pixel of the outline.
        EXPECT_NEAR(residual(q.x, q.y), 1.0, 1.6 / b) << rotation << " at " << q.x << "," << q.y;
        if (q.y < topY) topX = q.x, topY = q.y;
      }
      p.x += s.dx;
      p.y += s.dy;
      m.x -= s.dx;
      m.y -= s.dy;
    }
    // The two halves meet: the first half ends within a step or two of where the second began.
    EXPECT_LE(std::abs(p.x - static_cast<int>(2 * cx - sx)) + std::abs(p.y - static_cast<int>(2 * cy - sy)), 3)
        << rotation;
    // The long axis turns counter-clockwise on the screen: for a positive rotation the top of
    // the outline lies right of the centre, for a negative one left of it.
    if (rotation > 0 && rotation < 90) {
      EXPECT_GT(topX, cx) << rotation;
    }
    if (rotation < 0 && rotation > -90) {
      EXPECT_LT(topX, cx) << rotation;
    }
  }
}

TEST_F(Overlays, TracerClosesEveryHalfOutlineWithinItsList) {
  View(200, 150);
  Bitmap8 card = Card();
  BWAperture ap(Client(), card, *view, dra::gdi::Color::Rgb(255, 255, 255));
  // Thin ones included (up to 350 : 1). An overrun would show a message box, which the test
  // services refuse.
  for (double a : {2.0, 2.5, 3.0, 5.0, 11.0, 40.0, 150.0, 700.0})
    for (double b : {2.0, 3.5, 9.0, 60.0, 400.0})
      for (int rotation = -90; rotation <= 90; rotation += 5) {
        int sx, sy;
        ap.CalcEllipse(100.5, 75.5, a, b, rotation, sx, sy);
        ASSERT_FALSE(ap.Steps().empty()) << a << " " << b << " " << rotation;
        int x = sx, y = sy;
        for (const Step& s : ap.Steps()) x += s.dx, y += s.dy;
        EXPECT_LE(std::abs(x - (201 - sx)) + std::abs(y - (151 - sy)), 3) << a << " " << b << " " << rotation;
      }
}

TEST_F(Overlays, SmallAndOversizedAperturesDrawNothing) {
  port.client = {0, 0, 160, 120};  // the frame at scale 1
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 200); });
  MakeView();
  struct Case {
    DRAApertureStruct a;
    bool drawn;
  } cases[] = {
      {Aperture(1, 80, 60, 4, 4, 0), false},  // half axes of about 1.58 pixels
      {Aperture(1, 80, 60, 5, 5, 0), true},   // about 2.06
      {Aperture(2, 80, 60, 10, 10000, 0), false},
      {Aperture(2, 80, 60, 10, 10, 0), true},
      {Aperture(0, 80, 60, 40, 40, 0), false},
      {Aperture(5, 80, 60, 40, 40, 0), false},
      {Aperture(3, 80, 60, NAN, 30, 0), false},
      {Aperture(3, 80, 60, 641, 30, 0), false},
  };
  for (const Case& c : cases) {
    Bitmap8 card = Card();
    const std::vector<uint8_t> before = Bytes(card);
    BWAperture ap(Client(), card, *view, dra::gdi::Color::Rgb(255, 255, 255));
    ap.Draw(true, c.a);
    EXPECT_EQ(Bytes(card) != before, c.drawn) << c.a.DrawShape << " " << dra::views::Trunc(c.a.Major);
    EXPECT_EQ(ap.Saved(), c.drawn);
    ap.Restore();
    EXPECT_EQ(Bytes(card), before);
  }
}

// ---- Save, draw and restore -------------------------------------------------------------------

// Every overlay, drawn with saving at points inside, on every edge and corner and far outside,
// then restored: the bitmap (padding included) is as it was. The client is 198 wide, so the
// bitmap has two padding columns that no overlay may touch.
TEST_F(Overlays, SaveDrawRestoreLeavesEveryByteAtEveryEdge) {
  WriteFrame(2, 8, [](int x, int y) { return Cone(x, y, 250); });
  port.client = {0, 0, 198, 147};
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 250); });
  store->SetReference(0, 2);
  MakeView([](DRADisplayStruct& d) { d.CursorAxis = 1; });
  Bitmap8 card = Card();
  const std::vector<uint8_t> before = Bytes(card);
  BWCrosshair crosshair(Client(), card, *view);
  BWCursor cursor(Client(), card, *view);
  BWProfile profile(Client(), card, *view);
  BWAperture aperture(Client(), card, *view, dra::gdi::Color::Rgb(255, 255, 0));

  const int W = 198, H = 147;
  const Point points[] = {{99, 73}, {0, 0},        {W - 1, 0},    {0, H - 1},      {W - 1, H - 1},    {W, H},
                          {-1, -1}, {W / 2, -1},   {W / 2, H},    {-1, H / 2},     {W, H / 2},        {-400, 60},
                          {60, -400}, {5000, 5000}, {-5000, 3000}, {W + 20, -300}, {100000, -100000}};
  int changed = 0;
  auto check = [&](const char* what, int i) {
    EXPECT_EQ(Bytes(card), before) << what << " at point " << i;
    if (Bytes(card) != before) Repaint(card);
  };
  for (int rotation : {0, 1, -1, 30, 44, 45, 46, -60, 89, 90, -90, 135}) {
    Results(rotation);
    for (int i = 0; i < static_cast<int>(std::size(points)); ++i) {
      const Point p = points[i];
      crosshair.Draw(true, p.x, p.y);
      changed += Bytes(card) != before;
      crosshair.Restore();
      check("crosshair", i);

      cursor.Draw(true, p.x, p.y);
      changed += Bytes(card) != before;
      cursor.Restore();
      check("cursor", i);

      for (int mode : {0, 3, 5, 7}) {
        Display([&](DRADisplayStruct& d) { d.BeamDisplay = mode; });
        // The profiles take the cursor in frame pixels (inside the frame as the view keeps it).
        const Point f{std::clamp(p.x, 0, kW - 1), std::clamp(p.y, 0, kH - 1)};
        profile.Draw(true, f.x, f.y);
        changed += Bytes(card) != before;
        profile.Restore();
        check("profile", i);
      }

      for (int shape : {1, 2, 3, 4}) {
        // Centres in frame pixels around and beyond the frame's edges.
        aperture.Draw(true, Aperture(shape, p.x * 160.0 / W, p.y * 120.0 / H, 70, 30, rotation));
        changed += Bytes(card) != before;
        aperture.Restore();
        check("aperture", i);
      }
    }
  }
  EXPECT_GT(changed, 500);  // the overlays were drawn, not skipped
}

// A cursor outside the part of the frame shown (display zoom, then pan): its lines run along
// the edges or outside, and nothing outside the view is read or written.
TEST_F(Overlays, CursorOutsideAZoomedAndPannedViewRestoresExactly) {
  View(200, 150, [](DRADisplayStruct& d) {
    d.CursorAxis = 1;
    d.CursorProfiles = true;
  });
  Zoom(1, {80, 60, 160, 120});
  Bitmap8 card = Card();
  const std::vector<uint8_t> before = Bytes(card);
  BWCursor cursor(Client(), card, *view);
  BWProfile profile(Client(), card, *view);
  for (int rotation = -90; rotation <= 90; rotation += 3) {
    Results(rotation);
    for (Point f : {Point{10, 10}, Point{150, 5}, Point{5, 110}, Point{159, 119}}) {
      double bx, by;
      view->ConvertPixeltoBW(f.x + 0.5, f.y + 0.5, bx, by);
      profile.Draw(true, f.x, f.y);
      cursor.Draw(true, dra::views::Round(bx), dra::views::Round(by));
      cursor.Restore();
      profile.Restore();
      ASSERT_EQ(Bytes(card), before) << rotation << " " << f.x << "," << f.y;
    }
  }
}

// A frame wider than the view: the profile's last column lands one pixel right of the view;
// the plotter leaves it (here a padding column of the bitmap) alone.
TEST_F(Overlays, ProfileOfAFrameWiderThanTheViewStaysInside) {
  port.client = {0, 0, 99, 75};
  WriteFrame(1, 8, [](int x, int) { return x >= 150 ? 0 : 100; });
  MakeView();
  Bitmap8 card = Card();
  const std::vector<uint8_t> before = Bytes(card);
  BWProfile p(Client(), card, *view);
  p.Draw(false, 40, 60);
  EXPECT_EQ(card.Pixel(98, 74), 0);  // the last column's value 0 is plotted on the bottom row
  for (int y = 0; y < card.Height(); ++y) EXPECT_EQ(card.Row(y)[99], before[y * card.Stride() + 99]) << y;
}

// Summed and differenced profiles reach two thirds of the view: a cursor dragged across such a
// picture leaves no stale pixel.
TEST_F(Overlays, DraggedCursorOverSummedProfilesLeavesNoStalePixels) {
  WriteFrame(2, 8, [](int, int) { return 250; });
  port.client = {0, 0, 200, 150};
  WriteFrame(1, 8, [](int x, int y) { return Gaussian(x, y, 250); });
  store->SetReference(0, 2);
  MakeView([](DRADisplayStruct& d) { d.CursorProfiles = true; });
  for (int mode : {3, 6, 2, 5}) {
    Display([&](DRADisplayStruct& d) { d.BeamDisplay = mode; });
    Bitmap8 card = Card();
    const std::vector<uint8_t> before = Bytes(card);
    BWCursor cursor(Client(), card, *view);
    BWProfile profile(Client(), card, *view);
    for (Point f : {Point{80, 60}, Point{20, 100}, Point{150, 10}, Point{0, 0}, Point{159, 119}}) {
      double bx, by;
      view->ConvertPixeltoBW(f.x + 0.5, f.y + 0.5, bx, by);
      profile.Draw(true, f.x, f.y);
      cursor.Draw(true, dra::views::Round(bx), dra::views::Round(by));
      EXPECT_NE(Bytes(card), before);
      cursor.Restore();
      profile.Restore();
      EXPECT_EQ(Bytes(card), before) << "display " << mode << " at " << f.x << "," << f.y;
    }
  }
}

// Dragging the cursor through the view: each step restores the cursor and its profiles and
// draws them again; after the drag the picture equals a fresh paint with the cursor there (the
// cursor is drawn last in both).
TEST_F(Overlays, DragStepsEqualAFreshPaint) {
  View(200, 150, [](DRADisplayStruct& d) { d.CursorProfiles = true; });
  DRAApertureStruct a = hub->GetAperture();
  a.DrawShape = 3;
  a.CenterXLoc = 80;
  a.CenterYLoc = 60;
  a.Major = 60;
  a.Minor = 30;
  hub->SetAperture(a);
  client.Pump();
  view->BeamData.CursorPosition = {40, 30};
  auto window = [&](Point p) {
    double x, y;
    view->ConvertPixeltoBW(p.x + 0.5, p.y + 0.5, x, y);
    return Point{static_cast<int>(x), static_cast<int>(y)};
  };
  view->Paint();
  view->EvMouseMove(window({40, 30}));
  ASSERT_EQ(view->DraggingMode, dra::views::DRAGGING_CURSOR);
  view->EvLButtonDown(window({40, 30}));
  for (Point p : {Point{60, 40}, Point{100, 90}, Point{150, 110}, Point{70, 20}}) view->EvMouseMove(window(p));
  const Bitmap8 dragged = view->ViewBitmap();
  view->EvLButtonUp(window({70, 20}));
  view->Paint();
  EXPECT_EQ(Bytes(view->ViewBitmap()), Bytes(dragged));
}

TEST_F(Overlays, TheViewGivesItsCursorToTheHub) {
  View(200, 150);
  view->BeamData.CursorPosition = {33, 44};
  TBeamLink* link = hub->GetBeam();
  ASSERT_NE(link, nullptr);
  DRAPoint cursor{}, size{};
  ASSERT_TRUE(link->GetCursor(cursor, size));
  EXPECT_EQ(cursor.x, 33);
  EXPECT_EQ(cursor.y, 44);
  EXPECT_EQ(size.x, kW);
  EXPECT_EQ(size.y, kH);
}

}  // namespace
