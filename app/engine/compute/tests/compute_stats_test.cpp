// Running statistics against a two-pass reference.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "app/engine/compute/compute_stats.h"
#include "platform/testing/beams.h"
#include "platform/testing/testenv.h"

using dra::compute::StatisticsAccumulator;

namespace {

using beam_test::TwoPass;

TwoPass Reference(const std::vector<long double>& v) { return beam_test::TwoPassStatistics(v); }

struct Fixture {
  DRAStatisticsStruct stats{};
  std::vector<bool> reports;  // true: overflow
  StatisticsAccumulator acc{stats, [this](bool overflow) { reports.push_back(overflow); }};
};

TEST(ComputeStatistics, MeanAndDeviationMatchTwoPass) {
  std::mt19937 rng(7);
  struct Case {
    double centre, spread, tolerance;
  };
  // The frame totals near 1e12 keep their sums in extended precision: with double sums of
  // squares the deviation of the first case would be off by about 1e-3.
  const Case cases[] = {{1e12, 3e5, 1e-6}, {1e12, 3e4, 1e-4}, {5, 2, 1e-12}, {-40, 0.5, 1e-9}};
  for (const auto& c : cases) {
    Fixture fx;
    std::normal_distribution<double> d(c.centre, c.spread);
    std::vector<long double> values;
    for (int n = 1; n <= 400; ++n) {
      const double v = std::round(d(rng));
      values.push_back(v);
      fx.acc.Accumulate(fx.stats.Quant.FrameTotal, n, v);
    }
    const TwoPass r = Reference(values);
    const auto& s = fx.stats.Quant.FrameTotal;
    EXPECT_NEAR(s.Mean, static_cast<double>(r.mean), std::fabs(c.centre) * 1e-15 + 1e-12);
    EXPECT_NEAR(s.Dev / static_cast<double>(r.dev), 1, c.tolerance) << c.centre << " " << c.spread;
    EXPECT_EQ(+(s.Min), static_cast<double>(r.min));
    EXPECT_EQ(+(s.Max), static_cast<double>(r.max));
    EXPECT_EQ(+(DecodeExtended80(s.Sum)), r.mean * values.size());
  }
  // Double accumulators for the other results.
  Fixture fx;
  std::vector<long double> values;
  std::normal_distribution<double> d(123.4, 5.6);
  for (int n = 1; n <= 300; ++n) {
    values.push_back(d(rng));
    fx.acc.Accumulate(fx.stats.Quant.Peak, n, static_cast<double>(values.back()));
  }
  const TwoPass r = Reference(values);
  EXPECT_NEAR(fx.stats.Quant.Peak.Mean, static_cast<double>(r.mean), 1e-10);
  EXPECT_NEAR(fx.stats.Quant.Peak.Dev, static_cast<double>(r.dev), 1e-9);
  EXPECT_TRUE(fx.reports.empty());
}

TEST(ComputeStatistics, FirstFrameAndIdenticalValues) {
  Fixture fx;
  fx.acc.Accumulate(fx.stats.Quant.Radius, 1, 3.25);
  EXPECT_EQ(+(fx.stats.Quant.Radius.Dev), 0);
  EXPECT_EQ(+(fx.stats.Quant.Radius.Min), 3.25);
  EXPECT_EQ(+(fx.stats.Quant.Radius.Max), 3.25);
  EXPECT_EQ(+(fx.stats.Quant.Radius.Mean), 3.25);
  // 0.1 is not exact in binary: the variance rounds to a tiny value of either sign; a negative
  // one gives a deviation of 0, never NaN.
  for (int n = 1; n <= 50; ++n) {
    fx.acc.Accumulate(fx.stats.Quant.Diameter, n, 0.1);
    EXPECT_FALSE(std::isnan(fx.stats.Quant.Diameter.Dev));
    EXPECT_NEAR(fx.stats.Quant.Diameter.Dev, 0, 1e-8);
  }
  EXPECT_TRUE(fx.reports.empty());
}

TEST(ComputeStatistics, UnderflowAndOverflowResetOncePerFrame) {
  Fixture fx;
  DRAResultsStruct r{};
  DRAComputationsStruct comp{};
  comp.Ellip = true;
  // Exactly zero never underflows.
  fx.acc.Update(r, comp);
  fx.acc.Update(r, comp);
  EXPECT_EQ(+(fx.stats.NumberFrames), 2);
  EXPECT_TRUE(fx.reports.empty());
  // A tiny value whose square is below 2^-306 underflows the double sum of squares.
  r.Ellip.Roundness = 1e-160;
  fx.acc.Update(r, comp);
  EXPECT_EQ(fx.reports.size(), 1u);
  EXPECT_FALSE(fx.reports[0]);
  EXPECT_EQ(+(fx.stats.NumberFrames), 0);  // reset
  // The next frame accumulates again from 1.
  r.Ellip.Roundness = 0.5;
  fx.acc.Update(r, comp);
  EXPECT_EQ(+(fx.stats.NumberFrames), 1);
  EXPECT_EQ(+(fx.stats.Ellip.Roundness.Mean), 0.5);
  // Overflow of a double sum of squares.
  r.Quant.Peak = 1e200;
  fx.acc.Update(r, comp);
  ASSERT_EQ(fx.reports.size(), 2u);
  EXPECT_TRUE(fx.reports[1]);
  EXPECT_EQ(+(fx.stats.NumberFrames), 0);
  EXPECT_EQ(+(fx.stats.Quant.FrameTotal.Mean), 0);
}

TEST(ComputeStatistics, GroupsFollowTheSettings) {
  DRA_ONE_THREAD_TEST();  // the computations on the test's thread, no workers
  Fixture fx;
  DRAResultsStruct r{};
  r.Gauss.Whole.Width = {4, 5};
  r.Gauss.Major.Width = 7;
  r.Tophat.Whole.Mean = 9;
  r.Tophat.Major.Mean = 11;
  r.Divergence = {1, 2};
  DRAComputationsStruct comp{};
  comp.Gauss = true;
  comp.GaussMethod = 1;
  comp.Tophat = true;
  comp.TophatMethod = 2;
  fx.acc.Update(r, comp);
  EXPECT_EQ(+(fx.stats.Gauss.Major.Width.Mean), 7);
  EXPECT_EQ(+(fx.stats.Gauss.Whole.Width.x.Mean), 0);
  EXPECT_EQ(+(fx.stats.Tophat.Major.Mean.Mean), 11);
  EXPECT_EQ(+(fx.stats.Tophat.Whole.Mean.Mean), 0);
  EXPECT_EQ(+(fx.stats.Divergence.x.Mean), 0);
  comp.GaussMethod = 0;
  comp.TophatMethod = 0;
  comp.Divergence = true;
  fx.acc.Update(r, comp);
  EXPECT_EQ(+(fx.stats.Gauss.Whole.Width.y.Mean), 5 / 2.0);  // n = 2, first value counted as 0
  EXPECT_EQ(+(fx.stats.Tophat.Whole.Mean.Sum), 9);
  EXPECT_EQ(+(fx.stats.Divergence.y.Sum), 2);
}

}  // namespace
