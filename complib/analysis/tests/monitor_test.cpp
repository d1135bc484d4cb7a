// Monitor: the pass/fail truth table and the flags written into a frame's header.
#include <gtest/gtest.h>

#include "complib/analysis/tests/frames.h"

using namespace analysis_test;

namespace {

TEST(AnalysisMonitor, PassFailTruthTable) {
  struct Case {
    bool lowOn, highOn;
    double low, high;
    bool percentOn;
    double percent, value, reference;
    int result;
  };
  const Case cases[] = {
      {false, false, 0, 0, false, 0, 5, 5, 0},      // nothing switched on
      {true, false, 2, 0, false, 0, 2, 0, 1},       // equal to Low passes
      {true, false, 2, 0, false, 0, 1.999, 0, -1},
      {false, true, 0, 8, false, 0, 8, 0, 1},       // equal to High passes
      {false, true, 0, 8, false, 0, 8.001, 0, -1},
      {true, true, 2, 8, false, 0, 5, 0, 1},
      {false, false, 0, 0, true, 10, 110, 100, 1},  // exactly +10 %
      {false, false, 0, 0, true, 10, 90, 100, 1},   // exactly -10 %
      {false, false, 0, 0, true, 10, 110.01, 100, -1},
      {false, false, 0, 0, true, 10, 89.99, 100, -1},
      {false, false, 0, 0, true, 50, 0, 0, 1},      // reference 0: only 0 passes
      {false, false, 0, 0, true, 50, 1e-9, 0, -1},
      {true, true, 2, 8, true, 10, 5, 100, -1},     // limits pass, percent fails
      {true, true, 2, 8, true, 10, 9, 9, -1},       // percent passes, High fails
  };
  for (const Case& c : cases)
    EXPECT_EQ(TResults::MonitorPassFail(c.lowOn, c.highOn, c.low, c.high, c.percentOn, c.percent, c.value,
                                        c.reference),
              c.result)
        << c.value << " " << c.reference;
}

struct MonitorFixture {
  std::unique_ptr<TVCLFrame<int>> ref = Beam(8, 8, 4, 4, 2, 2, 0), frame = Beam(8, 8, 4, 4, 2, 2, 0);
  TVCLFrame<int>* frames[3] = {ref.get(), frame.get(), nullptr};
  TResults t;
  MonitorFixture() {
    auto set = [](complib::capture::ResultsStruct& r, double k) {
      r.Quant.ApertureTotal.Pixel = 1000 * k;
      r.Quant.BeamWidth.X.World = 10 * k;
      r.Quant.BeamWidth.Y.World = 20 * k;
      r.Divergence.X.World = 1 * k;
      r.Divergence.Y.World = 2 * k;
      r.Tophat.EffectiveIrradiationArea.Pixel = 50 * k;
    };
    set(ref->GetHeader()->Results, 1);
    set(frame->GetHeader()->Results, 1.05);
    t.Frames = frames;
  }
};

TEST(AnalysisMonitor, FlagsOfAFrame) {
  MonitorFixture m;
  for (auto& l : m.t.MonitorLimits) {
    l.PercentOn = true;
    l.Percent = 10;
  }
  m.t.YAGMonitorCompute(m.frame.get());
  const auto& f = m.frame->GetHeader()->MonitorFlags;
  EXPECT_EQ(f.FlagPass, 6);
  EXPECT_EQ(f.FlagFail, 0);
  for (int32_t flag : {f.FlagFrameTotal, f.FlagBeamWidthX, f.FlagBeamWidthY, f.FlagDivergenceX,
                       f.FlagDivergenceY, f.FlagEffectiveArea})
    EXPECT_EQ(flag, 1);

  // Two failing (width Y above High, divergence X below Low), four untested.
  for (auto& l : m.t.MonitorLimits) l = {};
  m.t.MonitorLimits[complib::analysis::kMonitorWidthY] = {false, 0, true, 20, false, 0};
  m.t.MonitorLimits[complib::analysis::kMonitorDivergenceX] = {true, 1.1, false, 0, false, 0};
  m.t.YAGMonitorCompute(m.frame.get());
  EXPECT_EQ(f.FlagPass, 0);
  EXPECT_EQ(f.FlagFail, -2);
  EXPECT_EQ(f.FlagBeamWidthY, -1);
  EXPECT_EQ(f.FlagDivergenceX, -1);
  EXPECT_EQ(f.FlagBeamWidthX, 0);
  EXPECT_EQ(f.FlagDivergenceY, 0);
}

TEST(AnalysisMonitor, NoReferenceTestsNothing) {
  MonitorFixture m;
  for (auto& l : m.t.MonitorLimits) l.HighOn = true;  // High 0: everything would fail
  m.frame->GetHeader()->MonitorFlags.FlagPass = 9;
  m.ref->GetHeader()->Flags = 0;  // the reference holds no data
  m.t.YAGMonitorCompute(m.frame.get());
  EXPECT_EQ(m.frame->GetHeader()->MonitorFlags.FlagPass, 0);
  EXPECT_EQ(m.frame->GetHeader()->MonitorFlags.FlagFail, 0);
  m.t.Frames = nullptr;  // no frame array at all
  m.t.YAGMonitorCompute(m.frame.get());
  EXPECT_EQ(m.frame->GetHeader()->MonitorFlags.FlagFail, 0);
  m.t.YAGMonitorCompute(nullptr);
}

}  // namespace
