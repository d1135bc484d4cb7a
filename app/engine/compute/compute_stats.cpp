/*
 * Keeps running statistics of the per-frame results in the DRAStatisticsStruct passed in at
 * construction, which the caller owns and shares. Update counts the frame, then feeds each result
 * group that comp enables to Accumulate. Accumulate copies a stat record into a RunningStat, adds
 * the value with AddRunningValue, and writes the record back only when the sum of squares stays in
 * range. Long records keep their sums as 80-bit extended encodings and get a wider limit. A range
 * failure resets every statistic, reports once, and blocks further adds until Update finishes the
 * frame.
 */
#include "app/engine/compute/compute_stats.h"

#include <cmath>
#include <cstring>

namespace dra::compute {

// Zeroes the whole record, NumberFrames included, so the next Update starts again at frame 1.
void StatisticsAccumulator::Reset() { std::memset(&stats_, 0, sizeof stats_); }

void StatisticsAccumulator::Fail(bool overflow) {
  overflow_ = true;
  // The reset happens before the callback, so the report sees statistics that are already cleared.
  Reset();
  if (report_) report_(overflow);
}

bool StatisticsAccumulator::AccumulateExtended(RunningStat& w, int n, double v) {
  if (overflow_) return false;
  int e = 0;
  // The existing sum of squares is checked before the add. An exponent of 4900 or more counts as
  // overflow, and one below -306 counts as underflow; zero passes.
  std::frexp(w.sumSq, &e);  // a zero sum has exponent 0
  if (e >= 4900 || e < -306) {
    Fail(e >= 4900);
    return false;
  }
  AddRunningValue(w, n, v);
  return true;
}

void StatisticsAccumulator::Accumulate(DRALongStatStruct& s, int n, double v) {
  // Only the two sums are decoded from their 80-bit form; mean, deviation, minimum and maximum are
  // stored as they are.
  RunningStat w{DecodeExtended80(s.Sum), DecodeExtended80(s.SumSqr), s.Mean, s.Dev, s.Min, s.Max};
  if (!AccumulateExtended(w, n, v)) return;
  s.Sum = EncodeExtended80(w.sum);
  s.SumSqr = EncodeExtended80(w.sumSq);
  s.Mean = w.mean;
  s.Dev = w.dev;
  s.Min = w.min;
  s.Max = w.max;
}

void StatisticsAccumulator::Accumulate(DRAStatStruct& s, int n, double v) {
  RunningStat w{s.Sum, s.SumSqr, s.Mean, s.Dev, s.Min, s.Max};
  if (!AccumulateExtended(w, n, v)) return;
  // A plain record is checked again after the add, on the new sum of squares, against double's
  // exponent range. If the check fails, nothing is written back.
  int e = 0;
  std::frexp(w.sumSq, &e);
  if (e >= 308 || e < -306) {
    Fail(e >= 308);
    return;
  }
  s.Sum = static_cast<double>(w.sum);
  s.SumSqr = static_cast<double>(w.sumSq);
  s.Mean = w.mean;
  s.Dev = w.dev;
  s.Min = w.min;
  s.Max = w.max;
}

void StatisticsAccumulator::Accumulate(DRAPointStatStruct& s, int n, tagDBLPOINT p) {
  Accumulate(s.x, n, p.x);
  Accumulate(s.y, n, p.y);
}

void StatisticsAccumulator::Update(const DRAResultsStruct& r, const DRAComputationsStruct& comp) {
  DRAStatisticsStruct& S = stats_;
  // n already counts this frame, so the first frame accumulates with n = 1.
  S.NumberFrames += 1;
  const int n = S.NumberFrames;
  Accumulate(S.Quant.FrameTotal, n, r.Quant.FrameTotal);
  Accumulate(S.Quant.ApertureTotal, n, r.Quant.ApertureTotal);
  Accumulate(S.Quant.ApertureFrac, n, r.Quant.ApertureFrac);
  Accumulate(S.Quant.Peak, n, r.Quant.Peak);
  Accumulate(S.Quant.Valley, n, r.Quant.Valley);
  Accumulate(S.Quant.PeakLoc, n, r.Quant.PeakLoc);
  Accumulate(S.Quant.Centroid, n, r.Quant.Centroid);
  Accumulate(S.Quant.Radius, n, r.Quant.Radius);
  Accumulate(S.Quant.BeamWidth, n, r.Quant.BeamWidth);
  Accumulate(S.Quant.Diameter, n, r.Quant.Diameter);
  if (comp.Ellip) {
    Accumulate(S.Ellip.Rotation, n, r.Ellip.Rotation);
    Accumulate(S.Ellip.Roundness, n, r.Ellip.Roundness);
  }
  if (comp.Gauss) {
    // A nonzero GaussMethod gives statistics for the Major and Minor lines; 0 gives statistics for
    // the whole beam.
    if (comp.GaussMethod != 0) {
      const DRAGaussLineResults* lines[2] = {&r.Gauss.Major, &r.Gauss.Minor};
      DRAGaussLineStatistics* stats[2] = {&S.Gauss.Major, &S.Gauss.Minor};
      for (int i = 0; i < 2; ++i) {
        Accumulate(stats[i]->Centroid, n, lines[i]->Centroid);
        Accumulate(stats[i]->Width, n, lines[i]->Width);
        Accumulate(stats[i]->Height, n, lines[i]->Height);
        Accumulate(stats[i]->Deviation, n, lines[i]->Deviation);
        Accumulate(stats[i]->Correlation, n, lines[i]->Correlation);
      }
    } else {
      Accumulate(S.Gauss.Whole.Centroid, n, r.Gauss.Whole.Centroid);
      Accumulate(S.Gauss.Whole.Width, n, r.Gauss.Whole.Width);
      Accumulate(S.Gauss.Whole.Height, n, r.Gauss.Whole.Height);
      Accumulate(S.Gauss.Whole.Correlation, n, r.Gauss.Whole.Correlation);
      Accumulate(S.Gauss.Whole.Deviation, n, r.Gauss.Whole.Deviation);
    }
  }
  if (comp.Tophat) {
    auto levels = [&](DRATophatLevelStatistics& s, const DRATophatLevels& v) {
      Accumulate(s.Mean, n, v.Mean);
      Accumulate(s.StdDev, n, v.StdDev);
      Accumulate(s.SDMean, n, v.SDMean);
      Accumulate(s.Min, n, v.Min);
      Accumulate(s.Max, n, v.Max);
    };
    // TophatMethod 2 fills the two line groups; any other method fills Whole. Factor and both
    // effective sizes are accumulated in either case.
    if (comp.TophatMethod == 2) {
      levels(S.Tophat.Major, r.Tophat.Major);
      levels(S.Tophat.Minor, r.Tophat.Minor);
    } else {
      levels(S.Tophat.Whole, r.Tophat.Whole);
    }
    Accumulate(S.Tophat.Factor, n, r.Tophat.Factor);
    Accumulate(S.Tophat.EffectiveArea, n, r.Tophat.EffectiveArea);
    Accumulate(S.Tophat.EffectiveDiameter, n, r.Tophat.EffectiveDiameter);
  }
  if (comp.Divergence) Accumulate(S.Divergence, n, r.Divergence);
  // After a failure part-way through a frame, the remaining values of that frame are skipped, so
  // the report fires once. Clearing the flag here lets the next frame accumulate again.
  overflow_ = false;
}

}  // namespace dra::compute
