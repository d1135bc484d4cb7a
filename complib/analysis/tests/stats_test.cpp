// Running statistics against a two-pass reference, and the overflow policy.
#include <gtest/gtest.h>

#include <random>

#include "complib/analysis/tests/frames.h"
#include "platform/base/scripted_services_gtest.h"

using namespace analysis_test;
using complib::analysis::StatStruct;

namespace {

TEST(AnalysisStatistics, MatchesTwoPass) {
  std::mt19937 rng(11);
  for (double centre : {0.0, 5.0, 1e6, -3e-4}) {
    std::normal_distribution<double> d(centre, std::fabs(centre) * 0.01 + 0.5);
    TResults t;
    StatStruct s;
    std::vector<long double> v;
    for (int n = 1; n <= 200; ++n) {
      const double x = d(rng);
      v.push_back(x);
      t.Accumulate(s, n, x);
    }
    const beam_test::TwoPass r = beam_test::TwoPassStatistics(v);
    EXPECT_NEAR(s.Mean, static_cast<double>(r.mean), 1e-12 * (std::fabs(centre) + 1));
    EXPECT_NEAR(s.Deviation, static_cast<double>(r.dev), 1e-6 * static_cast<double>(r.dev));
    EXPECT_EQ(s.Minimum, static_cast<double>(r.min));
    EXPECT_EQ(s.Maximum, static_cast<double>(r.max));
  }
}

TEST(AnalysisStatistics, FirstValuesAndRounding) {
  TResults t;
  StatStruct s{0, 0, 0, 0, -50, 50};
  t.Accumulate(s, 1, 7);
  EXPECT_EQ(s.Minimum, 7);
  EXPECT_EQ(s.Maximum, 7);
  EXPECT_EQ(s.Deviation, 0);
  StatStruct two;
  t.Accumulate(two, 1, 1);
  t.Accumulate(two, 2, 3);
  EXPECT_EQ(two.Mean, 2);
  EXPECT_DOUBLE_EQ(two.Deviation, std::sqrt(2.0));
  StatStruct same;  // five times 0.3: the variance rounds below zero, which gives 0
  for (int n = 1; n <= 5; ++n) t.Accumulate(same, n, 0.3);
  EXPECT_EQ(same.Deviation, 0);
}

// A square past 2^308, or a value that is not finite, resets everything once per run.
TEST(AnalysisStatistics, OverflowResetsOncePerRun) {
  for (double big : {1e155, static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
    SCOPED_TRACE(big);
    dra::ScriptedServices services(dra::GTestFailureHook());
    services.ExpectMessageBox("Statistics Overflow.\nResetting Statistics to Zero", dra::IDOK);
    TResults t;
    t.M2Results.MSquared = {1.2, 1.3};
    t.AddStatistics();
    t.AddStatistics();
    ASSERT_EQ(t.Statistics.Runs, 2);
    t.M2Results.FocusWaist = {big, 1};
    t.M2Results.MSquared = {big, 1};
    t.AddStatistics();  // the message once; then nothing more in this run
    EXPECT_EQ(t.Statistics.Runs, 0);
    EXPECT_EQ(t.Statistics.MSquared.X.Sum, 0);
    EXPECT_EQ(t.Statistics.FocusWaist.X.SumSq, 0);
    EXPECT_FALSE(t.StatisticsOverflow);
    EXPECT_EQ(services.PendingExpectations(), 0u);
    t.M2Results = {};
    t.M2Results.Asymmetry = 2;
    t.AddStatistics();  // starts again from one run
    EXPECT_EQ(t.Statistics.Runs, 1);
    EXPECT_EQ(t.Statistics.Asymmetry.Mean, 2);
  }
}

TEST(AnalysisStatistics, PointsAndReset) {
  TResults t;
  complib::analysis::PointStatStruct p;
  t.Accumulate(p, 1, 2, 4);
  t.Accumulate(p, 2, complib::analysis::TDblPoint{4, 8});
  EXPECT_EQ(p.X.Mean, 3);
  EXPECT_EQ(p.Y.Mean, 6);
  t.M2Results.InputWaist = {1, 2};
  t.AddStatistics();
  t.ResetStatistics();
  EXPECT_EQ(t.Statistics.Runs, 0);
  EXPECT_EQ(t.Statistics.InputWaist.X.Sum, 0);
}

}  // namespace
