// Gaussian surface fit: synthetic elliptical beams of known centre, radii and angle.
#include "complib/analysis/fit/gaussfit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/testing/beams.h"

namespace complib::analysis {
namespace {

using capture::ApertureStruct;
using capture::ResultsStruct;
using capture::TVCLFrame;

// Centre, radii r1 and r2, peak height and azimuth in radians, passed on to the shared test beam
// helper.
struct Beam {
  double cx, cy, r1, r2, height, angle;
  double At(double x, double y) const { return beam_test::GaussianAt(x, y, cx, cy, r1, r2, angle, height); }
};

// A 12-bit frame of the beam, rounded, plus seeded noise of the given amplitude.
std::unique_ptr<TVCLFrame<int>> Draw(const Beam& b, int h, int w, double noise = 0, unsigned seed = 1) {
  auto f = std::make_unique<TVCLFrame<int>>(h, w);
  f->GetHeader()->PixelBits = 12;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(-noise, noise);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f->GetRow(y)[x] = static_cast<int>(std::lround(b.At(x, y) + jitter(rng)));
  return f;
}

RowSpanList WholeRows(int h, int w) { return RowSpanList(static_cast<std::size_t>(h), RowSpan{0, w - 1}); }

// Start values as the moments step would leave them, deliberately off the truth.
ResultsStruct StartValues(const Beam& b) {
  ResultsStruct r;
  // The volume under height exp(-2(u^2/r1^2 + v^2/r2^2)) is height pi r1 r2 / 2.
  r.Quant.ApertureTotal.Pixel = b.height * M_PI * b.r1 * b.r2 / 2;
  r.Quant.Peak.Pixel = b.height * 0.9;
  r.Quant.Centroid.X.Pixel = b.cx + 1.5;
  r.Quant.Centroid.Y.Pixel = b.cy - 1.0;
  // Widths start 15 % too wide in X and 10 % too narrow in Y, the peak at 90 % and the centroid
  // 1.5 and 1 pixels off.
  r.Quant.BeamWidth.X.Pixel = 2 * b.r1 * 1.15;
  r.Quant.BeamWidth.Y.Pixel = 2 * b.r2 * 0.9;
  r.Ellip.Azimuth.Pixel = b.angle;
  return r;
}

// Stays below the 12-bit full scale of 4096 x 128 frame units that GaussFitThreshold(12) = 32768 =
// 4096 x 128 / 16 implies.
constexpr double kFull = 4000.0 * 128;

TEST(GaussFit, RecoversAnEllipticalBeamAtAngleZeroAndHalfARadian) {
  for (double angle : {0.0, 0.5}) {
    SCOPED_TRACE(angle);
    const Beam b{60.3, 63.7, 20, 12, kFull, angle};
    auto frame = Draw(b, 128, 128);
    ResultsStruct r = StartValues(b);
    std::vector<int> passes;
    GaussFitOptions options;
    options.OnProgress = [&](int n) { passes.push_back(n); };
    // Without GetRegion no correlation is computed, so the empty aperture is not used.
    const GaussFitOutcome out = ComputeGauss(*frame, WholeRows(128, 128), {}, r, options);
    ASSERT_EQ(out.Status, GaussFitStatus::Fitted);
    EXPECT_NEAR(r.Gauss.Centroid.X.Pixel, b.cx, 1e-3);
    EXPECT_NEAR(r.Gauss.Centroid.Y.Pixel, b.cy, 1e-3);
    EXPECT_NEAR(r.Gauss.Width.X.Pixel, 2 * b.r1, 1e-3);
    EXPECT_NEAR(r.Gauss.Width.Y.Pixel, 2 * b.r2, 1e-3);
    EXPECT_NEAR(r.Gauss.Height.Pixel / b.height, 1, 1e-3);
    EXPECT_LT(out.Passes, 15);  // converges, well before the pass limit
    // Exactly one progress call per pass, numbered 1, 2, 3 and so on.
    ASSERT_EQ(passes.size(), static_cast<std::size_t>(out.Passes));
    for (std::size_t i = 0; i < passes.size(); ++i) EXPECT_EQ(passes[i], static_cast<int>(i) + 1);
  }
}

TEST(GaussFit, SmallBeamFarAlongAWideSpanIsStillFound) {
  // 70 radii from the span's start: a model carried along the row from there underflows.
  const Beam b{290.2, 20.4, 4, 3, kFull, 0};
  auto frame = Draw(b, 40, 400);
  ResultsStruct r = StartValues(b);
  ASSERT_EQ(ComputeGauss(*frame, WholeRows(40, 400), {}, r).Status, GaussFitStatus::Fitted);
  EXPECT_NEAR(r.Gauss.Centroid.X.Pixel, b.cx, 1e-3);
  EXPECT_NEAR(r.Gauss.Width.X.Pixel, 8, 1e-3);
  EXPECT_NEAR(r.Gauss.Width.Y.Pixel, 6, 1e-3);
}

// Rectangle spans about the centre, unrotated: the region builder the engine would pass.
void Rectangle(const ApertureStruct& a, RowSpanList& spans) {
  // Rows are clipped to the list, but columns are not; the loops that read the spans clip them.
  const int y0 = static_cast<int>(a.CenterYLoc - a.Minor / 2), y1 = static_cast<int>(a.CenterYLoc + a.Minor / 2);
  const int x0 = static_cast<int>(a.CenterXLoc - a.Major / 2), x1 = static_cast<int>(a.CenterXLoc + a.Major / 2);
  for (int y = std::max(y0, 0); y <= y1 && y < static_cast<int>(spans.size()); ++y) spans[y] = {x0, x1};
}

// The same deviates the fit is documented to draw.
struct Deviates {
  std::mt19937 rng;
  // The + 0.5 keeps U strictly inside (0, 1).
  double U() { return (static_cast<double>(rng()) + 0.5) / 4294967296.0; }
  double Size() {
    for (;;) {
      double v1, v2, s;
      do {
        v1 = 2 * U() - 1;
        v2 = 2 * U() - 1;
        s = v1 * v1 + v2 * v2;
      } while (s >= 1 || s == 0);
      // A normal size percentage with mean 26 and spread 20, drawn again until positive.
      const double p = 25 + 20 * v1 * std::sqrt(-2 * std::log(s) / s) + 1;
      if (p > 0) return p;
    }
  }
};

TEST(GaussFit, DeviationAndCorrelationMatchADirectRecomputation) {
  const Beam b{50.5, 45.2, 14, 10, kFull, 0};
  const int H = 96, W = 100;
  auto frame = Draw(b, H, W, 3000, 7);
  ResultsStruct r = StartValues(b);
  double total = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) total += frame->GetRow(y)[x];
  r.Quant.ApertureTotal.Pixel = total;
  const ApertureStruct aperture{0, 50, 45, 56, 40, 0};
  GaussFitOptions options;
  options.GetRegion = Rectangle;
  options.Seed = 1234;
  ASSERT_EQ(ComputeGauss(*frame, WholeRows(H, W), aperture, r, options).Status, GaussFitStatus::Fitted);

  // The fitted surface, rounded, from the written results.
  const auto& G = r.Gauss;
  const Beam fitted{G.Centroid.X.Pixel, G.Centroid.Y.Pixel, G.Width.X.Pixel / 2, G.Width.Y.Pixel / 2,
                    G.Height.Pixel, 0};
  std::vector<double> model(static_cast<std::size_t>(H * W));
  double largest = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      model[y * W + x] = std::trunc(fitted.At(x, y) + 0.5);
      largest = std::max(largest, std::fabs(frame->GetRow(y)[x] - model[y * W + x]));
    }
  // Quant.Peak still holds the start value, 0.9 of the height, which sets the scale.
  EXPECT_DOUBLE_EQ(G.Deviation.Pixel, largest / r.Quant.Peak.Pixel);
  EXPECT_GT(G.Deviation.Pixel, 0.004);  // the noise is there

  Deviates dev{std::mt19937(1234)};
  double worst = -1;
  for (int i = 0; i < 10; ++i) {
    ApertureStruct box = aperture;
    box.Shape = 1;
    // X is drawn before Y in each rectangle; the same order must be kept to stay in step with the
    // fit's stream.
    box.Major = std::trunc(dev.Size() / 100 * 1.5 * r.Quant.BeamWidth.X.Pixel);
    box.Minor = std::trunc(dev.Size() / 100 * 1.5 * r.Quant.BeamWidth.Y.Pixel);
    RowSpanList spans(H);
    Rectangle(box, spans);
    double a = 0, m = 0;
    for (int y = 0; y < H; ++y)
      for (int x = std::max(spans[y].Start, 0); x <= std::min(spans[y].End, W - 1); ++x) {
        a += frame->GetRow(y)[x];
        m += model[y * W + x];
      }
    worst = std::max(worst, std::fabs(a - m));
  }
  // E.g. sqrt(9600) is about 97.98, so worst / total = 0.005 gives 1 / 1.49, about 0.671. Staying
  // above 0.5 needs worst / total below about 0.0102.
  EXPECT_NEAR(G.Correlation.Pixel, 1 / (std::sqrt(double(H * W)) * (worst / total) + 1), 1e-12);
  EXPECT_GT(G.Correlation.Pixel, 0.5);
  EXPECT_LT(G.Correlation.Pixel, 1.0);
}

TEST(GaussFit, NothingIsWrittenWithoutApertureTotalOrWhenTheFitDiverges) {
  const Beam b{30, 30, 8, 8, kFull, 0};
  auto frame = Draw(b, 64, 64);
  struct Case {
    const char* name;
    double apertureTotal, peak;
    GaussFitStatus status;
  } cases[] = {{"no aperture total", 0, kFull, GaussFitStatus::NotRun},
               {"peak not a number", 1e9, std::nan(""), GaussFitStatus::Failed},
               {"infinite peak", 1e9, HUGE_VAL, GaussFitStatus::Failed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultsStruct r = StartValues(b);
    r.Quant.ApertureTotal.Pixel = c.apertureTotal;
    r.Quant.Peak.Pixel = c.peak;
    GaussFitOptions options;
    options.GetRegion = Rectangle;
    // A NaN or infinite start height makes the fit diverge, so nothing is written and the listed
    // Gauss values are expected to stay 0.
    EXPECT_EQ(ComputeGauss(*frame, WholeRows(64, 64), {}, r, options).Status, c.status);
    for (double v : {r.Gauss.Centroid.X.Pixel, r.Gauss.Width.X.Pixel, r.Gauss.Width.Y.Pixel, r.Gauss.Height.Pixel,
                     r.Gauss.Deviation.Pixel, r.Gauss.Correlation.Pixel})
      EXPECT_EQ(v, 0);
  }
}

TEST(GaussFit, FitThatNeverStepsEndsAfterTwentySixPasses) {
  const Beam b{30, 30, 8, 8, kFull, 0};
  auto frame = Draw(b, 64, 64);
  ResultsStruct r = StartValues(b);
  // A zero start radius a2 leaves fgauss's precondition unmet, so no step is ever taken and all 26
  // passes run.
  r.Quant.BeamWidth.X.Pixel = 0;  // no width to start from: the model is never defined
  int calls = 0, last = 0;
  GaussFitOptions options;
  options.OnProgress = [&](int n) { ++calls, last = n; };
  const GaussFitOutcome out = ComputeGauss(*frame, WholeRows(64, 64), {}, r, options);
  EXPECT_EQ(calls, 26);
  EXPECT_EQ(last, 26);
  EXPECT_EQ(out.Passes, 26);
}

TEST(GaussFit, OnlyPixelsAboveASixteenthOfFullScaleAreFitted) {
  EXPECT_EQ(GaussFitThreshold(8), 2048);
  EXPECT_EQ(GaussFitThreshold(12), 32768);
  // Negative pixel bits are read by their magnitude.
  EXPECT_EQ(GaussFitThreshold(-12), 32768);
  // A background just at the threshold is ignored; one above it pulls the fit.
  for (int background : {32768, 40000}) {
    const Beam b{40, 40, 10, 10, kFull, 0};
    auto frame = Draw(b, 80, 80);
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 80; ++x) frame->GetRow(y)[x] = std::max(frame->GetRow(y)[x], background);
    ResultsStruct r = StartValues(b);
    ComputeGauss(*frame, WholeRows(80, 80), {}, r);
    // At 32768 the floor equals the threshold and is not above it, so only the beam's own pixels
    // are fitted.
    if (background == 32768)
      EXPECT_NEAR(r.Gauss.Width.X.Pixel, 20, 1e-2);
    else
      EXPECT_GT(std::fabs(r.Gauss.Width.X.Pixel - 20), 0.1);
  }
}

}  // namespace
}  // namespace complib::analysis
