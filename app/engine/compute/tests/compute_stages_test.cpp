// Numeric stages against independent formulas on synthetic beams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/engine/compute/compute_core.h"
#include "app/engine/compute/tests/compute_beams.h"
#include "platform/testing/testenv.h"

using namespace dra::compute;
using compute_test::Comp;
using compute_test::Gaussian;
using compute_test::kPi;
using compute_test::Pipeline;
using compute_test::TestFrame;

namespace {

DRAApertureStruct Aperture(int shape, double cx, double cy, double major, double minor, int rotation = 0) {
  DRAApertureStruct a{};
  a.DrawShape = shape;
  a.CenterXLoc = cx;
  a.CenterYLoc = cy;
  a.Major = major;
  a.Minor = minor;
  a.Rotation = rotation;
  a.AutoApertureMult = 2;
  return a;
}

// Whether the pixel centre (x, y) lies inside the shape (geometry written out independently).
bool Inside(const DRAApertureStruct& a, double x, double y) {
  const double dx = x - a.CenterXLoc, dy = y - a.CenterYLoc;
  const bool turned = a.DrawShape >= 3;
  const double phi = turned ? -a.Rotation * kPi / 180 : 0;
  // Coordinates along the shape's own axes (major axis at angle phi in frame coordinates).
  const double u = dx * std::cos(phi) + dy * std::sin(phi);
  const double v = -dx * std::sin(phi) + dy * std::cos(phi);
  const double ha = a.Major / 2, hb = (turned ? a.Minor : a.Major) / 2;
  if (a.DrawShape == 1 || a.DrawShape == 3) return (u * u) / (ha * ha) + (v * v) / (hb * hb) <= 1;
  return std::fabs(u) <= ha && std::fabs(v) <= hb;
}

TEST(ComputeAperture, RunListsMatchTheShapesGeometry) {
  const DRAApertureStruct cases[] = {
      Aperture(1, 20.3, 18.6, 15.1, 3),         // circle: Minor and Rotation ignored
      Aperture(2, 20.2, 18.7, 11.3, 2, 40),     // square: never turned
      Aperture(3, 22.4, 20.3, 10.2, 30.6),      // ellipse taller than wide
      Aperture(3, 25.1, 24.3, 30.4, 12.2, 30),  // turned ellipse
      Aperture(3, 25.1, 24.3, 12.2, 36.4, -65), // turned, taller than wide
      Aperture(4, 24.2, 23.1, 20.4, 8.2, 25),   // turned rectangle
      Aperture(4, 24.2, 23.1, 8.3, 20.2, 0),    // rectangle taller than wide
      Aperture(1, 3.3, 4.4, 14.2, 0),           // circle reaching over the top-left corner
  };
  const int W = 50, H = 48;
  for (const auto& a : cases) {
    const RunList runs = ApertureRuns(a, W, H);
    std::vector<int> mask(W * H, 0);
    for (const dra::compute::Run& r : runs) {
      ASSERT_GE(r.first, 0);
      ASSERT_LE(r.last, W - 1);
      for (int x = r.first; x <= r.last; ++x) mask[r.row * W + x] = 1;
    }
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        EXPECT_EQ(mask[y * W + x], Inside(a, x, y) ? 1 : 0)
            << "shape " << a.DrawShape << " rot " << a.Rotation << " at " << x << "," << y;
  }
}

TEST(ComputeAperture, SquareCentredOnPixelCoversMajorPlusOneRows) {
  const RunList runs = GetRegion(Aperture(2, 10, 10, 4, 0));
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs.front().row, 8);
  EXPECT_EQ(runs.back().row, 12);
  EXPECT_EQ(runs.front().first, 8);
  EXPECT_EQ(runs.front().last, 12);
}

TEST(ComputeAperture, TinyAndOutsideShapes) {
  // A shape smaller than a pixel still gives a bounded list (the centre pixel or nothing).
  const RunList tiny = ApertureRuns(Aperture(3, 5, 5, 0.5, 0.5), 10, 10);
  ASSERT_EQ(tiny.size(), 1u);
  EXPECT_EQ(tiny[0].row, 5);
  EXPECT_EQ(tiny[0].first, 5);
  EXPECT_EQ(tiny[0].last, 5);
  // Left of the frame: no spurious column 0.
  EXPECT_TRUE(ApertureRuns(Aperture(1, -10.5, 5, 6, 6), 10, 10).empty());
  // A huge shape gives a list no longer than the frame.
  EXPECT_EQ(ApertureRuns(Aperture(3, 5, 5, 1e9, 3e8, 10), 10, 10).size(), 10u);
  // Below the frame: empty list.
  EXPECT_TRUE(ApertureRuns(Aperture(4, 5, 50, 4, 4), 10, 10).empty());
  // No shape: the whole frame.
  const RunList all = ApertureRuns(Aperture(0, 0, 0, 0, 0), 7, 3);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].row, 2);
  EXPECT_EQ(all[2].last, 6);
}

TEST(ComputeAperture, PointOnLine) {
  double x = 0;
  EXPECT_TRUE(PointOnLine(x, 7, 3, 0, 3, 10));
  EXPECT_EQ(x, 3);
  EXPECT_FALSE(PointOnLine(x, 7, 0, 2, 10, 2));
  EXPECT_TRUE(PointOnLine(x, 5, 0, 0, 10, 10));  // the ends play no part
  EXPECT_DOUBLE_EQ(x, 5);
  EXPECT_TRUE(PointOnLine(x, 20, 0, 0, 10, 10));
  EXPECT_DOUBLE_EQ(x, 20);
}

// ---- Quantitative results ------------------------------------------------------------------

TEST(ComputeQuant, SingleBrightPixel) {
  DRA_ONE_THREAD_TEST();  // the computations on the test's thread, no workers
  TestFrame f(20, 16, 3, 12);
  f.at(7, 5) = 4000 << 3;
  for (int method : {0, 1, 3}) {
    Pipeline p;
    p.Run(f, Comp(method));
    const auto& Q = p.r.Quant;
    EXPECT_EQ(+(Q.Peak), 4000);
    EXPECT_EQ(+(Q.Valley), 0);
    EXPECT_EQ(+(Q.PeakLoc.x), 7);
    EXPECT_EQ(+(Q.PeakLoc.y), 5);
    EXPECT_EQ(+(Q.Centroid.x), 7);
    EXPECT_EQ(+(Q.Centroid.y), 5);
    EXPECT_DOUBLE_EQ(Q.Radius, std::sqrt(74.0));
    EXPECT_EQ(+(Q.FrameTotal), 4000);
    EXPECT_EQ(+(Q.ApertureTotal), 4000);
    EXPECT_EQ(+(Q.ApertureFrac), 1);
    EXPECT_EQ(+(p.r.Tophat.EffectiveArea), 1);
    // Widths: zero second moments, 0.8 x 1.561 knife edge, one pixel per line.
    const double want = method == 0 ? 0 : method == 1 ? 0.8 * 1.561 : 1;
    EXPECT_NEAR(Q.BeamWidth.x, want, 1e-12) << method;
    EXPECT_NEAR(Q.BeamWidth.y, want, 1e-12) << method;
  }
}

TEST(ComputeQuant, AllZeroFrame) {
  TestFrame f(9, 7);
  DRAApertureStruct ap = Aperture(4, 5, 4, 4, 4);
  Pipeline p;
  p.Run(f, Comp(0), ap);
  EXPECT_EQ(+(p.r.Quant.FrameTotal), 0);
  EXPECT_EQ(+(p.r.Quant.ApertureTotal), 0);
  EXPECT_EQ(+(p.r.Quant.ApertureFrac), 1);
  EXPECT_EQ(+(p.r.Quant.Peak), 0);
  EXPECT_EQ(+(p.r.Quant.PeakLoc.x), 3);  // first aperture pixel
  EXPECT_EQ(+(p.r.Quant.PeakLoc.y), 2);
  EXPECT_EQ(p.work.clip, 1);
  EXPECT_EQ(+(p.r.Quant.Centroid.x), 0);
  EXPECT_EQ(+(p.r.Quant.BeamWidth.x), 0);
  EXPECT_EQ(p.work.Count(0), 25u);
}

TEST(ComputeQuant, UniformSaturatedFrame) {
  const int W = 40, H = 30;
  TestFrame f(W, H, 3, 12);
  for (auto& v : f.px) v = 4095 << 3;
  for (int method : {0, 1}) {
    Pipeline p;
    p.Run(f, Comp(method));
    EXPECT_DOUBLE_EQ(p.r.Quant.Centroid.x, (W - 1) / 2.0);
    EXPECT_DOUBLE_EQ(p.r.Quant.Centroid.y, (H - 1) / 2.0);
    EXPECT_EQ(+(p.r.Quant.ApertureFrac), 1);
    if (method == 0) {
      EXPECT_NEAR(p.r.Quant.BeamWidth.x, 4 * std::sqrt((W * W - 1) / 12.0), 1e-9);
      EXPECT_NEAR(p.r.Quant.BeamWidth.y, 4 * std::sqrt((H * H - 1) / 12.0), 1e-9);
    } else {
      EXPECT_NEAR(p.r.Quant.BeamWidth.x, 0.8 * 1.561 * W, 1e-9);
      EXPECT_NEAR(p.r.Quant.BeamWidth.y, 0.8 * 1.561 * H, 1e-9);
    }
  }
}

TEST(ComputeQuant, EmptyApertureAndTies) {
  TestFrame f(10, 10);
  f.at(0, 0) = 17;
  f.at(3, 4) = 90;
  f.at(8, 2) = 90;  // same level, earlier in row-major order
  Pipeline p;
  p.Run(f, Comp(0), Aperture(4, 5, 40, 4, 4));  // below the frame
  EXPECT_EQ(+(p.r.Quant.ApertureTotal), 0);
  EXPECT_EQ(+(p.r.Quant.FrameTotal), 0);
  EXPECT_EQ(+(p.r.Quant.ApertureFrac), 1);
  EXPECT_EQ(+(p.r.Quant.Peak), 17);  // the pixel at (0, 0)
  EXPECT_EQ(+(p.r.Quant.Valley), 17);
  p.Run(f, Comp(0));
  EXPECT_EQ(+(p.r.Quant.PeakLoc.x), 8);
  EXPECT_EQ(+(p.r.Quant.PeakLoc.y), 2);
}

TEST(ComputeQuant, NegativePixelsAndApertureFraction) {
  TestFrame f(12, 12);
  for (auto& v : f.px) v = -3;
  f.at(6, 6) = 200;
  f.at(7, 6) = 100;
  Pipeline p;
  p.Run(f, Comp(0), Aperture(4, 6.5, 6, 4, 4));
  EXPECT_EQ(+(p.r.Quant.Valley), -3);
  EXPECT_EQ(+(p.r.Quant.FrameTotal), 300 - 3 * 142);
  const double apTotal = 300 - 3 * (20 - 2);  // columns 5..8, rows 4..8
  EXPECT_EQ(+(p.r.Quant.ApertureTotal), apTotal);
  // With a shape drawn: aperture total / frame total, limited to 0..1.
  EXPECT_EQ(+(p.r.Quant.ApertureFrac), 0.0);  // negative frame total
  // Centroid of the top 86.5 %: the two bright pixels.
  EXPECT_NEAR(p.r.Quant.Centroid.x, (6 * 200 + 7 * 100) / 300.0, 1e-12);
}

TEST(ComputeQuant, WrapFreeSumsOnLargeSensor) {
  DRA_ONE_THREAD_TEST();  // the computations on the test's thread, no workers
  // 4008 x 2672 saturated: column and row sums of the centroid overflow 32 bits.
  const int W = 4008, H = 2672;
  TestFrame f(W, H, 3, 12);
  for (auto& v : f.px) v = 4095 << 3;
  Pipeline p;
  p.Run(f, Comp(0), {}, false);
  EXPECT_DOUBLE_EQ(p.r.Quant.Centroid.x, (W - 1) / 2.0);
  EXPECT_DOUBLE_EQ(p.r.Quant.Centroid.y, (H - 1) / 2.0);
  EXPECT_DOUBLE_EQ(p.r.Quant.ApertureTotal, 4095.0 * W * H);
}

// ---- Widths and ellipse -------------------------------------------------------------------

TEST(ComputeWidths, D4sigmaOfGaussianIsTwoW) {
  DRA_ONE_THREAD_TEST();  // the computations on the test's thread, no workers
  for (double w : {6.0, 10.0, 17.0}) {
    const int n = static_cast<int>(w * 6) + 1;
    const TestFrame f = Gaussian(n, n + 4, n / 2, n / 2 + 2, w, w * 0.8, 0, 30000);
    Pipeline p;
    p.Run(f, Comp(0));
    EXPECT_NEAR(p.r.Quant.BeamWidth.x, 2 * w, 2 * w * 1e-3) << w;
    EXPECT_NEAR(p.r.Quant.BeamWidth.y, 1.6 * w, 1.6 * w * 1e-3) << w;
    EXPECT_NEAR(p.r.Quant.Diameter, 1.8 * w, 1.8 * w * 1e-3) << w;
  }
}

TEST(ComputeWidths, KnifeEdgeTenNinetyOfGaussianIsTwoW) {
  DRA_ONE_THREAD_TEST();  // the computations on the test's thread, no workers
  // The crossing is interpolated linearly inside the crossing column, so small beams read a
  // little wide (the cumulative profile is curved within a pixel); the error falls as 1/w.
  struct Case {
    double w, tolerance;
  };
  for (const Case c : {Case{5, 0.012}, Case{8, 0.006}, Case{12.5, 0.003}, Case{20, 0.001}, Case{30, 0.001}}) {
    for (double off : {0.0, 0.3, 0.5}) {
      const int n = static_cast<int>(c.w * 8) + 1;
      const TestFrame f = Gaussian(n, n, n / 2 + off, n / 2 - off, c.w, c.w, 0, 30000);
      Pipeline p;
      p.Run(f, Comp(1));
      EXPECT_NEAR(p.r.Quant.BeamWidth.x / (2 * c.w), 1, c.tolerance) << c.w << " " << off;
      EXPECT_NEAR(p.r.Quant.BeamWidth.y / (2 * c.w), 1, c.tolerance) << c.w << " " << off;
    }
  }
}

TEST(ComputeWidths, PercentOfEnergyAtEightySixIsTwoW) {
  DRA_ONE_THREAD_TEST();  // the computations on the test's thread, no workers
  for (double w : {8.0, 15.0}) {
    const int n = static_cast<int>(w * 6) + 1;
    const TestFrame f = Gaussian(n, n, n / 2, n / 2, w, w, 0, 30000);
    auto comp = Comp(3);
    comp.ClipHigh = 86.47;
    Pipeline p;
    p.Run(f, comp);
    EXPECT_NEAR(p.r.Quant.BeamWidth.x, 2 * w, 1.0) << w;
    EXPECT_NEAR(p.r.Quant.BeamWidth.y, 2 * w, 1.0) << w;
  }
}

TEST(ComputeWidths, EllipseRotation) {
  DRA_ONE_THREAD_TEST();  // the computations on the test's thread, no workers
  struct Case {
    double angle, wu, wv, want;
  };
  const Case cases[] = {{30, 24, 12, 30}, {-50, 22, 10, -50}, {0, 24, 12, 0}, {90, 24, 12, 90}, {0, 12, 24, 90}};
  for (const auto& c : cases) {
    const TestFrame f = Gaussian(121, 121, 60, 60, c.wu, c.wv, c.angle, 30000);
    Pipeline p;
    p.Run(f, Comp(0, true));
    EXPECT_NEAR(p.r.Ellip.Rotation, c.want, 0.5) << c.angle;
    // Second-moment widths along the turned axes.
    const double major = 2 * std::max(c.wu, c.wv), minor = 2 * std::min(c.wu, c.wv);
    const double bx = p.r.Quant.BeamWidth.x, by = p.r.Quant.BeamWidth.y;
    EXPECT_NEAR(std::max(bx, by), major, major * 0.01) << c.angle;
    EXPECT_NEAR(std::min(bx, by), minor, minor * 0.01) << c.angle;
  }
}

TEST(ComputeWidths, TurnedLineMethodsSortMajorFirst) {
  DRA_ONE_THREAD_TEST();  // the computations on the test's thread, no workers
  // A beam along y gives a rotation of 90: the line counts along it must neither overflow nor
  // divide by cos(-90) (the steep lines are chosen by the tangent's magnitude).
  for (double angle : {90.0, 30.0, 60.0, -70.0}) {
    const TestFrame f = Gaussian(151, 151, 75, 75, 30, 12, angle, 30000);
    auto comp = Comp(3, true);
    comp.ClipHigh = 86.47;
    Pipeline p;
    p.Run(f, comp);
    // Along the turned lines: pixels above the 86.47 % clip lie within w of the centre.
    EXPECT_NEAR(p.r.Quant.BeamWidth.x, 60, 3) << angle;
    EXPECT_NEAR(p.r.Quant.BeamWidth.y, 24, 3) << angle;
    p.Run(f, Comp(1, true));
    EXPECT_GE(+(p.r.Quant.BeamWidth.x), +(p.r.Quant.BeamWidth.y)) << angle;
  }
}

TEST(ComputeWidths, TurnedKnifeEdgeAtZeroMatchesColumnsAndRows) {
  DRA_ONE_THREAD_TEST();  // the computations on the test's thread, no workers
  const TestFrame f = Gaussian(81, 81, 40, 40, 16, 8, 0, 30000);
  Pipeline plain, turned;
  plain.Run(f, Comp(1, false));
  turned.Run(f, Comp(1, true));
  EXPECT_NEAR(turned.r.Ellip.Rotation, 0, 1e-9);
  EXPECT_NEAR(turned.r.Quant.BeamWidth.x, plain.r.Quant.BeamWidth.x, 1e-9);
  EXPECT_NEAR(turned.r.Quant.BeamWidth.y, plain.r.Quant.BeamWidth.y, 1e-9);
  EXPECT_NEAR(plain.r.Quant.BeamWidth.x, 32, 0.1);
}

// ---- Divergence ---------------------------------------------------------------------------

TEST(ComputeDivergence, ClosedForms) {
  DRA_ONE_THREAD_TEST();  // the computations on the test's thread, no workers
  DRACameraStruct cam{};
  cam.PixelHScale = 5.2;
  cam.PixelVScale = 4.4;
  cam.PixelUnits = 1;  // um
  DRAResultsStruct r{};
  r.Quant.BeamWidth = {100, 60};
  auto comp = Comp();
  comp.DivergenceMethod = 0;
  comp.FocalLength = 0.25;
  Diverg(comp, cam, 1, r);  // binning 2
  EXPECT_NEAR(r.Divergence.x, std::atan(100 * 5.2 * 2 / 0.25e6) * 1000, 1e-12);
  EXPECT_NEAR(r.Divergence.y, std::atan(60 * 4.4 * 2 / 0.25e6) * 1000, 1e-12);

  comp.DivergenceMethod = 1;
  comp.Separation = 2;
  comp.XReferenceDiameter = 100;
  comp.YReferenceDiameter = 50;
  r.Ellip.Rotation = 0;
  Diverg(comp, cam, 0, r);
  EXPECT_NEAR(r.Divergence.x, std::atan((100 * 5.2 - 100) * 0.5 / 2e6) * 2000, 1e-12);
  EXPECT_NEAR(r.Divergence.y, std::atan((60 * 4.4 - 50) * 0.5 / 2e6) * 2000, 1e-12);
  r.Ellip.Rotation = 90;  // the major width now lies along the rows
  Diverg(comp, cam, 0, r);
  EXPECT_NEAR(r.Divergence.x, std::atan((100 * 4.4 - 100) * 0.5 / 2e6) * 2000, 1e-9);
  EXPECT_NEAR(r.Divergence.y, std::atan((60 * 5.2 - 50) * 0.5 / 2e6) * 2000, 1e-9);

  cam.PixelUnits = 8;  // no unit factor: no length scale
  Diverg(comp, cam, 0, r);
  EXPECT_EQ(+(r.Divergence.x), -1);
  comp.DivergenceMethod = 0;
  Diverg(comp, cam, 0, r);
  EXPECT_EQ(+(r.Divergence.y), -1);
  cam.PixelUnits = 2;
  comp.DivergenceMethod = 1;
  comp.Separation = 0;
  Diverg(comp, cam, 0, r);
  EXPECT_EQ(+(r.Divergence.x), -1);
  EXPECT_DOUBLE_EQ(UnitFactor(5), 39.369923740457715);
}

// ---- Top-hat ------------------------------------------------------------------------------

TEST(ComputeTophat, FactorAndLevels) {
  auto comp = Comp(0);
  comp.Tophat = true;
  // Flat top: a disc of 3000 counts on zero.
  TestFrame disc(64, 64, 3, 12);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      if ((x - 32) * (x - 32) + (y - 31) * (y - 31) <= 400) disc.at(x, y) = 3000 << 3;
  Pipeline p;
  p.Run(disc, comp);
  Tophat(disc.View(), comp, {}, p.work, p.r);
  EXPECT_DOUBLE_EQ(p.r.Tophat.Factor, 1);
  EXPECT_DOUBLE_EQ(p.r.Tophat.Whole.Mean, 3000);
  EXPECT_EQ(+(p.r.Tophat.Whole.SDMean), 0);
  EXPECT_NEAR(p.r.Tophat.EffectiveDiameter, 2 * std::sqrt(p.r.Tophat.EffectiveArea / kPi), 1e-12);
  EXPECT_NEAR(p.r.Tophat.EffectiveDiameter, 40, 1);

  // Gaussian: the energy above level i falls linearly, so the factor is about one half.
  const TestFrame g = Gaussian(121, 121, 60, 60, 20, 20, 0, 4000, 3, 12);
  p.Run(g, comp);
  Tophat(g.View(), comp, {}, p.work, p.r);
  EXPECT_NEAR(p.r.Tophat.Factor, 0.5, 0.01);
  // With the top-hat on, the clip region is the part at or above 80 % of the peak, plus a level.
  const int peak = 4000 << 3;
  EXPECT_EQ(p.work.clip, static_cast<int>(peak * 0.8 + 1));
  int above = 0;
  for (int16_t v : g.px) above += v >= static_cast<int>(peak * 0.8 + 1);
  EXPECT_EQ(+(p.r.Tophat.EffectiveArea), above);
  // Percent of peak: the clip is ClipHigh percent of the peak, plus a level.
  auto byPeak = Comp(4);
  byPeak.ClipHigh = 50;
  p.Run(g, byPeak);
  EXPECT_EQ(p.work.clip, peak / 2 + 1);

  // All zero: factor 1, no area.
  TestFrame zero(16, 16);
  p.Run(zero, comp);
  Tophat(zero.View(), comp, {}, p.work, p.r);
  EXPECT_EQ(+(p.r.Tophat.Factor), 1);
  EXPECT_EQ(+(p.r.Tophat.EffectiveDiameter), 0);
}

TEST(ComputeTophat, LineApertureStatistics) {
  auto comp = Comp(0);
  comp.Tophat = true;
  comp.TophatMethod = 2;
  TestFrame f(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) f.at(x, y) = static_cast<int16_t>(x + 100 * y);
  const DRAApertureStruct ap = Aperture(4, 20, 15, 11, 7);  // columns 15..25, rows 12..18
  Pipeline p;
  p.Run(f, comp, ap);
  Tophat(f.View(), comp, ap, p.work, p.r);
  // Row 15, columns 15..25: mean 20 + 1500; column 20, rows 12..18: mean 20 + 1500.
  EXPECT_DOUBLE_EQ(p.r.Tophat.Major.Mean, 1520);
  EXPECT_DOUBLE_EQ(p.r.Tophat.Major.Min, 1515);
  EXPECT_DOUBLE_EQ(p.r.Tophat.Major.Max, 1525);
  EXPECT_NEAR(p.r.Tophat.Major.StdDev, std::sqrt(11.0), 1e-9);  // 11 consecutive integers
  EXPECT_DOUBLE_EQ(p.r.Tophat.Minor.Mean, 1520);
  EXPECT_NEAR(p.r.Tophat.Minor.StdDev, 100 * std::sqrt(56.0 / 12), 1e-9);  // 7 rows 100 apart
  EXPECT_EQ(+(p.r.Tophat.Whole.Mean), 0);

  // Turned by 90 degrees the first line is the column and the second the row; the tangent of
  // -90 degrees is huge and must choose the steep sampling by its magnitude.
  DRAApertureStruct turned = ap;
  turned.Rotation = 90;
  turned.Major = 7;
  turned.Minor = 11;
  p.Run(f, comp, turned);
  Tophat(f.View(), comp, turned, p.work, p.r);
  EXPECT_DOUBLE_EQ(+(p.r.Tophat.Major.Mean), 1520);
  EXPECT_NEAR(+(p.r.Tophat.Major.StdDev), 100 * std::sqrt(56.0 / 12), 1e-9);  // the column
  EXPECT_NEAR(+(p.r.Tophat.Minor.StdDev), std::sqrt(11.0), 1e-9);             // the row
}

TEST(ComputeAperture, AutomaticApertureFollowsTheBeam) {
  // A beam off centre with a bright spot far away: the automatic aperture, an ellipse of twice
  // the 10/90 knife-edge widths around the centroid, leaves the spot out.
  TestFrame f = Gaussian(160, 120, 60.3, 50.6, 12, 12, 0, 3000, 3, 12);
  for (int y = 100; y < 102; ++y)
    for (int x = 140; x < 142; ++x) f.at(x, y) = 4000 << 3;
  auto comp = Comp(0);
  Pipeline p;
  p.work.runs = ApertureRuns({}, f.W, f.H);
  const DRAApertureStruct a = AutoApertureOf(f.View(), comp, 2.0, p.work, p.r);
  EXPECT_EQ(a.DrawShape, 3);
  const double knife = +(p.r.Quant.BeamWidth.x);
  EXPECT_NEAR(a.Major, 2 * knife, 1e-9);
  // The spot pulls the whole-frame centroid of the top 86.5 % only a little (its energy is small).
  EXPECT_NEAR(a.CenterXLoc, 60.3, 3);
  ASSERT_FALSE(p.work.runs.empty());
  for (const dra::compute::Run& r : p.work.runs) EXPECT_LT(r.last, 140);
  // Recomputed over the new run list: the spot is gone.
  Histograms(f.View(), p.work.runs, p.work);
  Quant(f.View(), comp, false, p.work, p.r);
  EXPECT_NEAR(+(p.r.Quant.Centroid.x), 60.3, 0.05);
  EXPECT_NEAR(+(p.r.Quant.Centroid.y), 50.6, 0.05);
  EXPECT_LT(+(p.r.Quant.Peak), 3001);
}

// ---- Histogram ----------------------------------------------------------------------------

TEST(ComputeHistogram, BucketLayout) {
  DRA_ONE_THREAD_TEST();  // the computations on the test's thread, no workers
  // 8-bit camera (7 fraction bits), bucket size 4.
  TestFrame f(8, 2, 7, 8);
  const int counts[8] = {0, 1, 3, 4, 7, 8, 255, 100};
  for (int x = 0; x < 8; ++x) f.at(x, 0) = static_cast<int16_t>(counts[x] << 7);
  for (int x = 0; x < 8; ++x) f.at(x, 1) = static_cast<int16_t>(-(x + 1) << 7);  // -1..-8
  Pipeline p;
  p.Run(f, Comp(0), {}, false);
  auto h = std::make_unique<DRAHistStruct>();
  std::memset(h.get(), 0, sizeof *h);
  HistDisp(p.work, 8, 7, 4, p.r, *h);
  EXPECT_EQ(+(h->Min), -256);
  EXPECT_EQ(+(h->Max), 255);
  EXPECT_EQ(+(h->Delta), 4);
  EXPECT_EQ(+(h->NumberOfBuckets), 128);
  auto bucket = [&](int b) { return h->HistArray[32768 + b]; };
  EXPECT_EQ(bucket(0), 3);   // 0, 1, 3
  EXPECT_EQ(bucket(1), 2);   // 4, 7
  EXPECT_EQ(bucket(2), 1);   // 8
  EXPECT_EQ(bucket(25), 1);  // 100
  EXPECT_EQ(bucket(63), 1);  // 255
  EXPECT_EQ(bucket(-1), 4);  // -1..-4
  EXPECT_EQ(bucket(-2), 4);  // -5..-8
  EXPECT_EQ(+(h->BarMax), 4);
  EXPECT_EQ(+(h->BarMin), 0);
  int sum = 0;
  for (int i = 0; i < 65536; ++i) sum += h->HistArray[i];
  EXPECT_EQ(sum, 16);

  // Bucket size 0 counts as 1; an all-zero frame fills one bucket.
  TestFrame zero(5, 5, 3, 12);
  p.Run(zero, Comp(0), {}, false);
  std::memset(h.get(), 0, sizeof *h);
  HistDisp(p.work, 12, 3, 0, p.r, *h);
  EXPECT_EQ(+(h->Delta), 1);
  EXPECT_EQ(+(h->NumberOfBuckets), 8192);
  EXPECT_EQ(bucket(0), 25);
  EXPECT_EQ(+(h->BarMax), 25);
}

// ---- Gaussian fit -------------------------------------------------------------------------

TEST(ComputeGauss, WholeBeamRecoversNoiselessBeam) {
  // 15-bit samples (no fraction) keep the rounding far below the fit's tolerance.
  const double cx = 40.37, cy = 36.81, wx = 11.3, wy = 7.9, height = 30000;
  const TestFrame f = Gaussian(81, 75, cx, cy, wx, wy, 0, height, 0, 15);
  auto comp = Comp(0);
  comp.Gauss = true;
  Pipeline p;
  p.Run(f, comp);
  int pumps = 0;
  GaussFit(f.View(), comp, p.work, p.r, [&] { ++pumps; });
  const auto& G = p.r.Gauss.Whole;
  // Rounding the samples to whole frame units limits the recovery to a few 1e-6.
  EXPECT_NEAR(G.Centroid.x, cx, 5e-5);
  EXPECT_NEAR(G.Centroid.y, cy, 5e-5);
  EXPECT_NEAR(G.Width.x / (2 * wx), 1, 5e-6);
  EXPECT_NEAR(G.Width.y / (2 * wy), 1, 5e-6);
  EXPECT_NEAR(G.Height / height, 1, 5e-6);
  EXPECT_GT(+(G.Correlation), 0.999);
  EXPECT_LT(+(G.Deviation), 1);
  EXPECT_GT(pumps, 0);
  EXPECT_LE(pumps, 26);
}

TEST(ComputeGauss, LineFitsAlongRowAndColumn) {
  const double cx = 50.2, cy = 44.6, wx = 12, wy = 8, height = 30000;
  const TestFrame f = Gaussian(101, 91, cx, cy, wx, wy, 0, height, 0, 15);
  auto comp = Comp(0);
  comp.Gauss = true;
  comp.GaussMethod = 1;
  Pipeline p;
  p.Run(f, comp);
  GaussFit(f.View(), comp, p.work, p.r, {});
  // Row through the centroid (row 45 after truncation of 44.6..): centre x, width 2 wx, and a
  // height reduced by the row's offset from the beam centre.
  const int row = static_cast<int>(p.r.Quant.Centroid.y);
  const int col = static_cast<int>(p.r.Quant.Centroid.x);
  EXPECT_NEAR(p.r.Gauss.Major.Centroid, cx, 1e-3);
  EXPECT_NEAR(p.r.Gauss.Major.Width, 2 * wx, 2 * wx * 1e-4);
  EXPECT_NEAR(p.r.Gauss.Major.Height, height * std::exp(-2 * (row - cy) * (row - cy) / (wy * wy)), 1);
  EXPECT_NEAR(p.r.Gauss.Minor.Centroid, cy, 1e-3);
  EXPECT_NEAR(p.r.Gauss.Minor.Width, 2 * wy, 2 * wy * 1e-4);
  EXPECT_NEAR(p.r.Gauss.Minor.Height, height * std::exp(-2 * (col - cx) * (col - cx) / (wx * wx)), 1);
  EXPECT_EQ(+(p.r.Gauss.Whole.Width.x), 0);
}

TEST(ComputeGauss, TurnedLineFitsFollowTheEllipse) {
  DRA_ONE_THREAD_TEST();  // the computations on the test's thread, no workers
  const double wu = 20, wv = 9, height = 30000;
  const TestFrame f = Gaussian(141, 141, 70, 70, wu, wv, 30, height, 0, 15);
  auto comp = Comp(0, true);
  comp.Gauss = true;
  comp.GaussMethod = 1;
  Pipeline p;
  p.Run(f, comp);
  ASSERT_NEAR(+(p.r.Ellip.Rotation), 30, 0.5);
  GaussFit(f.View(), comp, p.work, p.r, {});
  // The lines are sampled one point per column (rows truncated), so the profiles are close to,
  // not exactly, the beam's sections along its axes.
  EXPECT_NEAR(+(p.r.Gauss.Major.Width), 2 * wu, 2 * wu * 0.03);
  EXPECT_NEAR(+(p.r.Gauss.Minor.Width), 2 * wv, 2 * wv * 0.03);
  EXPECT_NEAR(+(p.r.Gauss.Major.Centroid), 70, 0.5);  // a column: the first line is shallow
  EXPECT_NEAR(+(p.r.Gauss.Minor.Centroid), 70, 0.5);  // a row
}

TEST(ComputeGauss, BeamBelowThresholdKeepsStartValues) {
  // 12-bit camera: threshold 256 counts; a beam of 200 counts gives empty normal equations.
  const TestFrame f = Gaussian(60, 60, 30, 30, 8, 8, 0, 200, 3, 12);
  auto comp = Comp(0);
  comp.Gauss = true;
  Pipeline p;
  p.Run(f, comp);
  int pumps = 0;
  GaussFit(f.View(), comp, p.work, p.r, [&] { ++pumps; });
  EXPECT_EQ(pumps, 26);
  EXPECT_DOUBLE_EQ(+(p.r.Gauss.Whole.Width.x), +(p.r.Quant.BeamWidth.x));
  EXPECT_DOUBLE_EQ(+(p.r.Gauss.Whole.Height), +(p.r.Quant.Peak));
  EXPECT_DOUBLE_EQ(+(p.r.Gauss.Whole.Centroid.y), +(p.r.Quant.Centroid.y));
}

TEST(ComputeGauss, FrameWithoutPositiveTotalFailsTheFit) {
  DRA_ONE_THREAD_TEST();  // the computations on the test's thread, no workers
  // Nothing to fit: an all-zero frame, and a bright spot on a floor made negative (as a frame
  // is after a dark frame taken with the beam present was subtracted), whose samples above
  // the threshold would otherwise give a "fit" of the spot. Either fit kind stores nothing
  // and reports a correlation of 0, never the perfect 1 or 1 - sum|r| / (negative sum).
  TestFrame zero(20, 20, 3, 12);
  TestFrame negative = Gaussian(81, 75, 40, 37, 4, 4, 0, 20000, 0, 15);
  for (int16_t& v : negative.px) v = static_cast<int16_t>(v - 2000);
  long total = 0;
  for (int16_t v : negative.px) total += v;
  ASSERT_LT(total, 0);
  for (const TestFrame* f : {&zero, &negative})
    for (int method : {0, 1}) {
      SCOPED_TRACE(testing::Message() << f->W << "x" << f->H << " method " << method);
      auto comp = Comp(0);
      comp.Gauss = true;
      comp.GaussMethod = method;
      Pipeline p;
      p.Run(*f, comp);
      int pumps = 0;
      GaussFit(f->View(), comp, p.work, p.r, [&] { ++pumps; });
      EXPECT_EQ(pumps, 0) << "no fit is run";
      const auto& G = p.r.Gauss;
      for (double v : {+G.Whole.Centroid.x, +G.Whole.Width.x, +G.Whole.Width.y, +G.Whole.Height,
                       +G.Whole.Deviation, +G.Whole.Correlation, +G.Major.Width, +G.Major.Height,
                       +G.Major.Correlation, +G.Minor.Width, +G.Minor.Correlation})
        EXPECT_EQ(v, 0);
    }
}

}  // namespace
