// The per-frame pipeline: what reaches the frame's header, progress, carry-over of Round.
#include <gtest/gtest.h>

#include "complib/analysis/tests/frames.h"

using namespace analysis_test;

namespace {

TEST(AnalysisResults, NilFrameAndFrameWithoutData) {
  TResults t;
  t.ResultsRecord.Quant.Peak.Pixel = 5;
  t.SetFrame(nullptr);
  EXPECT_EQ(t.Frame, nullptr);
  EXPECT_EQ(t.ResultsRecord.Quant.Peak.Pixel, 0);

  auto f = Beam(16, 16, 8, 8, 4, 4, 0);
  auto* h = f->GetHeader();
  h->Flags = 0;
  h->Results.Quant.Peak.Pixel = 99;
  h->Results.M2.ZLocation = {1250, 25, "25.0"};
  h->Results.M2.WheelA.Pixel = 3;
  std::vector<int> progress;
  t.OnProgress = [&](int k) { progress.push_back(k); };
  t.SetFrame(f.get());
  EXPECT_EQ(h->Results.Quant.Peak.Pixel, 0);
  EXPECT_EQ(h->Results.M2.ZLocation.Text, "25.0");
  EXPECT_EQ(h->Results.M2.WheelA.Pixel, 3);
  EXPECT_TRUE(progress.empty());
}

TEST(AnalysisResults, PipelineWritesHeader) {
  auto f = Beam(64, 64, 30, 33, 8, 8, 0);
  f->GetHeader()->Results.M2.ZLocation.Pixel = 1250;
  TResults t;
  t.WidthMethod = 1;
  std::vector<int> progress;
  t.OnProgress = [&](int k) { progress.push_back(k); };
  t.SetFrame(f.get());
  const auto& r = f->GetHeader()->Results;
  EXPECT_EQ(progress, (std::vector<int>{-1, 0}));
  EXPECT_NEAR(r.Quant.Centroid.X.Pixel, 30, 0.01);
  EXPECT_EQ(r.Quant.Centroid.X.Text, "30.00");
  EXPECT_EQ(r.M2.ZLocation.Text, "25.0");
  EXPECT_EQ(r.Tophat.Min.Text, "0.00");  // not computed: zero, but with a text
  EXPECT_NEAR(f->GetHeader()->Aperture.Major, 32, 0.5);
  EXPECT_EQ(r.Quant.Diameter.Text, t.ResultsRecord.Quant.Diameter.Text);
  EXPECT_TRUE(r.Ellip.Round);
}

// Round stays from the frame before when a frame computes no ellipse; the diameter text follows.
TEST(AnalysisResults, RoundCarriesOver) {
  TResults t;
  t.WidthMethod = 1;
  auto elongated = Beam(64, 64, 32, 32, 16, 4, 0);
  t.SetFrame(elongated.get());
  EXPECT_FALSE(t.ResultsRecord.Ellip.Round);
  auto blank = MakeFrame(beam_test::Image(16, 16));
  t.SetFrame(blank.get());
  EXPECT_FALSE(t.ResultsRecord.Ellip.Round);
  EXPECT_EQ(t.ResultsRecord.Quant.Diameter.Text, "---");
  auto round = Beam(64, 64, 32, 32, 8, 8, 0);
  t.SetFrame(round.get());
  t.SetFrame(blank.get());
  EXPECT_TRUE(t.ResultsRecord.Ellip.Round);
  EXPECT_EQ(t.ResultsRecord.Quant.Diameter.Text, "0.00");
}

// Monitor inside the pipeline, and the fit hooks that are not computed yet.
TEST(AnalysisResults, MonitorAndFitHooks) {
  auto ref = Beam(32, 32, 16, 16, 5, 5, 0), f = Beam(32, 32, 16, 16, 5, 5, 0);
  TVCLFrame<int>* frames[] = {ref.get(), f.get(), nullptr};
  TResults t;
  t.SetFrameArray(frames);
  EXPECT_EQ(t.FrameCount, 1);
  t.SetFrame(ref.get());
  t.MonitorOn = true;
  t.MonitorLimits[complib::analysis::kMonitorTotal].PercentOn = true;
  t.TophatOn = t.GaussOn = true;
  t.SetFrame(f.get());
  EXPECT_EQ(f->GetHeader()->MonitorFlags.FlagFrameTotal, 1);
  EXPECT_EQ(f->GetHeader()->MonitorFlags.FlagPass, 1);
  EXPECT_FALSE(t.ComputeTophat());
  EXPECT_FALSE(t.ComputeGauss());
  EXPECT_FALSE(t.M2Fit());
  EXPECT_EQ(t.ResultsRecord.Gauss.Height.Pixel, 0);
}

TEST(AnalysisResults, RegistryAndDesignMode) {
  TResults t;
  ASSERT_TRUE(t.Registry);
  EXPECT_EQ(t.Registry->BaseKey, "Software\\Halvick\\VCL\\Debug");
  EXPECT_EQ(t.LengthFormat, "#,##0.00");
  TResults d(true);
  EXPECT_FALSE(d.Registry);
  EXPECT_EQ(d.LengthFormat, "");
}

}  // namespace
