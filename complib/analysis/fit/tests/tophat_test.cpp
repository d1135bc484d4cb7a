// Top-hat figures against the ISO 13694 definitions worked out for known radial profiles.
#include "complib/analysis/fit/tophat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace complib::analysis {
namespace {

using capture::ResultsStruct;
using capture::TVCLFrame;

constexpr double kPi = std::numbers::pi;
constexpr double kPeak = 4000.0 * 128;

// A 12-bit frame of a radial profile about its centre, and the results Compute would leave.
struct Radial {
  std::unique_ptr<TVCLFrame<int>> frame;
  ResultsStruct results;
  int64_t drawn = 0;  // pixels above 0
  Radial(int size, const std::function<double(double)>& profile, double diameter) {
    frame = std::make_unique<TVCLFrame<int>>(size, size);
    frame->GetHeader()->PixelBits = 12;
    const double c = (size - 1) / 2.0;
    double total = 0, peak = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const int p = static_cast<int>(std::lround(profile(std::hypot(x - c, y - c))));
        frame->GetRow(y)[x] = p;
        total += p;
        peak = std::max<double>(peak, p);
        drawn += p > 0;
      }
    results.Quant.ApertureTotal.Pixel = total;
    results.Quant.Peak.Pixel = peak;
    results.Quant.Diameter.Pixel = diameter;
    results.Quant.BeamWidth.X.Pixel = results.Quant.BeamWidth.Y.Pixel = diameter;
    results.Ellip.Round = true;
  }
  RowSpanList Spans() const { return RowSpanList(frame->GetHeader()->Height, RowSpan{0, frame->GetHeader()->Width - 1}); }
};

// ISO 13694 figures of a radial profile I(r) (peak kPeak) by numerical integration: effective
// power, irradiation area and average above the threshold level, beam uniformity, edge steepness.
struct Iso13694 {
  double power = 0, area = 0, average = 0, uniformity = 0, steepness = 0;
  Iso13694(const std::function<double(double)>& I, double rmax, double threshold) {
    const int steps = 400000;
    const double dr = rmax / steps;
    double a10 = 0, a90 = 0;
    for (int i = 0; i < steps; ++i) {
      const double r = (i + 0.5) * dr, v = I(r), ring = 2 * kPi * r * dr;
      if (v > threshold) power += v * ring, area += ring;
      if (v > 0.1 * kPeak) a10 += ring;
      if (v > 0.9 * kPeak) a90 += ring;
    }
    average = power / area;
    double sq = 0;
    for (int i = 0; i < steps; ++i) {
      const double r = (i + 0.5) * dr, v = I(r);
      if (v > threshold) sq += (v - average) * (v - average) * 2 * kPi * r * dr;
    }
    uniformity = std::sqrt(sq / area) / average;
    steepness = (a10 - a90) / a10;
  }
};

TEST(Tophat, FlatDisc) {
  Radial disc(100, [](double r) { return r <= 30 ? kPeak : 0; }, 60);
  TophatSettings settings;
  ASSERT_TRUE(ComputeTophat(*disc.frame, disc.Spans(), settings, disc.results));
  const auto& T = disc.results.Tophat;
  const double n = static_cast<double>(disc.drawn);
  EXPECT_NEAR(n / (kPi * 30 * 30), 1, 0.01);
  EXPECT_EQ(settings.TophatLevel, kPeak * 0.05);
  EXPECT_EQ(T.EffectivePower.Pixel, n * kPeak);
  EXPECT_EQ(T.FractionalPower.Pixel, 1);
  EXPECT_DOUBLE_EQ(T.CrossSectionalArea.Pixel, kPi * 60 * 60 / 4);
  EXPECT_EQ(T.EffectiveIrradiationArea.Pixel, n);
  EXPECT_EQ(T.EffectiveAveragePower.Pixel, kPeak);
  EXPECT_EQ(T.FlatnessFactor.Pixel, 1);
  EXPECT_EQ(T.BeamUniformity.Pixel, 0);
  EXPECT_EQ(T.EdgeSteepness.Pixel, 0);
  EXPECT_DOUBLE_EQ(T.PlateauUniformity.Pixel, 128 / kPeak);  // one histogram bin
  EXPECT_EQ(T.Min.Pixel, kPeak);
  EXPECT_EQ(T.Max.Pixel, kPeak);
}

void ExpectIso(const std::function<double(double)>& profile, int size, double rmax) {
  Radial beam(size, profile, 2 * rmax);
  TophatSettings settings;
  ASSERT_TRUE(ComputeTophat(*beam.frame, beam.Spans(), settings, beam.results));
  const Iso13694 iso(profile, rmax, 0.05 * kPeak);
  const auto& T = beam.results.Tophat;
  EXPECT_NEAR(T.EffectivePower.Pixel / iso.power, 1, 0.005);
  EXPECT_NEAR(T.EffectiveIrradiationArea.Pixel / iso.area, 1, 0.01);
  EXPECT_NEAR(T.EffectiveAveragePower.Pixel / iso.average, 1, 0.01);
  EXPECT_NEAR(T.FlatnessFactor.Pixel / (iso.average / kPeak), 1, 0.01);
  EXPECT_NEAR(T.BeamUniformity.Pixel / iso.uniformity, 1, 0.02);
  EXPECT_NEAR(T.EdgeSteepness.Pixel / iso.steepness, 1, 0.01);
  EXPECT_EQ(T.Max.Pixel, kPeak);
}

TEST(Tophat, DiscWithALinearEdgeRamp) {
  // Flat to r = 40, falling linearly to 0 at r = 80.
  auto profile = [](double r) { return r <= 40 ? kPeak : r >= 80 ? 0 : kPeak * (80 - r) / 40; };
  ExpectIso(profile, 200, 80);
  // Edge steepness in closed form: 1 - (r90 / r10)^2 with r90 = 44 and r10 = 76.
  const Iso13694 iso(profile, 80, 0.05 * kPeak);
  EXPECT_NEAR(iso.steepness, 1 - (44.0 * 44) / (76.0 * 76), 1e-4);
}

TEST(Tophat, SuperGaussianOfOrderTen) {
  auto profile = [](double r) { return kPeak * std::exp(-2 * std::pow(r / 40, 10)); };
  ExpectIso(profile, 160, 70);
  const Iso13694 iso(profile, 70, 0.05 * kPeak);
  EXPECT_NEAR(iso.steepness, 1 - std::pow(std::log(1 / 0.9) / std::log(10.0), 0.2), 1e-4);
}

TEST(Tophat, ThresholdsCountOnlyPixelsStrictlyAbove) {
  // Mode 1 puts the threshold at 12 x 128 = 1536 whatever the depth; a pixel equal to it
  // stays out, and so does everything when nothing is above it.
  for (int above : {0, 1}) {
    TVCLFrame<int> frame(1, 3);
    frame.GetHeader()->PixelBits = 8;
    int* row = frame.GetRow(0);
    row[0] = 1536;
    row[1] = 1536 + above;
    row[2] = 100;
    ResultsStruct r;
    r.Quant.ApertureTotal.Pixel = 5000;
    r.Quant.Peak.Pixel = 1537;
    TophatSettings settings;
    settings.TophatMode = 1;
    ASSERT_TRUE(ComputeTophat(frame, RowSpanList(1, RowSpan{0, 2}), settings, r));
    EXPECT_EQ(settings.TophatLevel, 1536);
    const auto& T = r.Tophat;
    EXPECT_EQ(T.EffectiveIrradiationArea.Pixel, above);
    EXPECT_EQ(T.EffectivePower.Pixel, above * 1537);
    EXPECT_EQ(T.Min.Pixel, above ? 1537 : 2147483647.0);
    EXPECT_EQ(T.Max.Pixel, above ? 1537 : -2147483648.0);
    EXPECT_EQ(T.FlatnessFactor.Pixel, above ? 1 : 0);
    // 10 % and 90 % of the peak: 154 and 1383; the 100 pixel is below both.
    EXPECT_EQ(T.EdgeSteepness.Pixel, 0);
  }
}

TEST(Tophat, PixelsBeyondTheCameraRangeStayInTheHistogram) {
  // An 8-bit frame whose values reach far past 255 x 128 (a damaged or mislabelled file).
  TVCLFrame<int> frame(2, 2);
  frame.GetHeader()->PixelBits = 8;
  int* data = frame.GetData();
  data[0] = 2147483647;
  data[1] = 2000000000;
  data[2] = 1 << 20;
  data[3] = 40000;
  ResultsStruct r;
  r.Quant.ApertureTotal.Pixel = 4e9;
  r.Quant.Peak.Pixel = 2147483647;
  TophatSettings settings;
  settings.TophatFraction = 0;
  ASSERT_TRUE(ComputeTophat(frame, RowSpanList(2, RowSpan{0, 1}), settings, r));
  EXPECT_EQ(r.Tophat.EffectiveIrradiationArea.Pixel, 4);
  EXPECT_EQ(r.Tophat.Max.Pixel, 2147483647);
}

TEST(Tophat, NothingWithoutApertureTotal) {
  TVCLFrame<int> frame(2, 2);
  ResultsStruct r;
  TophatSettings settings;
  EXPECT_FALSE(ComputeTophat(frame, RowSpanList(2, RowSpan{0, 1}), settings, r));
  EXPECT_EQ(r.Tophat.Min.Pixel, 0);
  EXPECT_EQ(settings.TophatLevel, 0);
}

}  // namespace
}  // namespace complib::analysis
