// Monitor: six results of a frame against limits and against the reference frame.
#include "complib/analysis/results.h"

namespace complib::analysis {

// Returns 0 when no test is on, -1 as soon as an enabled test fails, and 1 when every enabled test
// passes. The percent band is reference (1 +- percent/100) with its ends allowed, e.g. 10 % of 200
// allows 180 to 220.
int TResults::MonitorPassFail(bool lowOn, bool highOn, double low, double high, bool percentOn,
                              double percent, double value, double reference) {
  if (!lowOn && !highOn && !percentOn) return 0;
  if (lowOn && value < low) return -1;
  if (highOn && value > high) return -1;
  if (percentOn) {
    const double p = percent * 0.01;
    if ((1 - p) * reference > value || (1 + p) * reference < value) return -1;
  }
  return 1;
}

void TResults::YAGMonitorCompute(TVCLFrame<int>* frame) {
  VCLHeader* h = frame ? frame->GetHeader() : nullptr;
  if (!h) return;
  capture::MonitorFlagsStruct& f = h->MonitorFlags;
  // Flags are cleared before any early return, so a frame without a usable reference never keeps
  // flags from an earlier call.
  f = capture::MonitorFlagsStruct{};
  // Without a frame array there is no reference: nothing is tested.
  const VCLHeader* r = Frames && Frames[0] ? Frames[0]->GetHeader() : nullptr;
  if (!r || !(r->Flags & capture::kFlagHasData)) return;
  struct Test {
    MonitorQuantity q;
    int32_t* flag;
    double value, reference;
  };
  const ResultsStruct &a = h->Results, &b = r->Results;
  const Test tests[] = {
      {kMonitorTotal, &f.FlagFrameTotal, a.Quant.ApertureTotal.Pixel, b.Quant.ApertureTotal.Pixel},
      {kMonitorWidthX, &f.FlagBeamWidthX, a.Quant.BeamWidth.X.World, b.Quant.BeamWidth.X.World},
      {kMonitorWidthY, &f.FlagBeamWidthY, a.Quant.BeamWidth.Y.World, b.Quant.BeamWidth.Y.World},
      {kMonitorDivergenceX, &f.FlagDivergenceX, a.Divergence.X.World, b.Divergence.X.World},
      {kMonitorDivergenceY, &f.FlagDivergenceY, a.Divergence.Y.World, b.Divergence.Y.World},
      {kMonitorArea, &f.FlagEffectiveArea, a.Tophat.EffectiveIrradiationArea.Pixel,
       b.Tophat.EffectiveIrradiationArea.Pixel},
  };
  // Each quantity's limits are looked up by its MonitorQuantity. A test with nothing enabled
  // writes 0 and changes neither count. FlagPass counts passes upward while FlagFail counts
  // failures downward, so two failures leave -2.
  for (const Test& t : tests) {
    const MonitorLimitStruct& l = MonitorLimits[t.q];
    const int res = MonitorPassFail(l.LowOn, l.HighOn, l.Low, l.High, l.PercentOn, l.Percent, t.value,
                                    t.reference);
    *t.flag = res;
    if (res > 0) ++f.FlagPass;
    if (res < 0) --f.FlagFail;
  }
}

}  // namespace complib::analysis
