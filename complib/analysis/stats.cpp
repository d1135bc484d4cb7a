// Running statistics of M-squared runs.
#include "complib/analysis/results.h"
#include "platform/base/running_stat.h"
#include "platform/base/services.h"

namespace complib::analysis {

namespace {

// The sum of squares may grow to 2^308; a sum that is not finite never passes.
constexpr int kMaxSumExponent = 308;
// Checked on the stored sum before each addition, so a sum pushed too high by one value is caught
// on the next call for that accumulator.
bool SumSqValid(long double s) { return dra::SumExponent(s) <= kMaxSumExponent; }

}  // namespace

// The flag is set before the reset so that every later Accumulate of the same AddStatistics call
// returns at once, instead of refilling the statistics that were just cleared.
void TResults::OverflowStatistics() {
  StatisticsOverflow = true;
  dra::MessageBox(0, "Statistics Overflow.\nResetting Statistics to Zero", "", dra::MB_OK);
  ResetStatistics();
}

void TResults::Accumulate(LongStatStruct& s, int n, double x) {
  if (StatisticsOverflow) return;
  if (!SumSqValid(s.SumSq)) {
    OverflowStatistics();
    return;
  }
  dra::RunningStat w{s.Sum, s.SumSq, s.Mean, s.Deviation, s.Minimum, s.Maximum};
  dra::AddRunningValue(w, n, x);
  s = LongStatStruct{w.sum, w.sumSq, w.mean, w.dev, w.min, w.max};
}

// Runs the sum in long double, then checks the new sum of squares again before narrowing it back
// into doubles.
void TResults::Accumulate(StatStruct& s, int n, double x) {
  if (StatisticsOverflow) return;
  LongStatStruct l{s.Sum, s.SumSq, s.Mean, s.Deviation, s.Minimum, s.Maximum};
  Accumulate(l, n, x);
  if (StatisticsOverflow) return;  // the statistics were reset
  if (!SumSqValid(l.SumSq)) {
    OverflowStatistics();
    return;
  }
  s = StatStruct{static_cast<double>(l.Sum), static_cast<double>(l.SumSq), l.Mean, l.Deviation,
                 l.Minimum, l.Maximum};
}

void TResults::Accumulate(PointStatStruct& s, int n, TDblPoint p) {
  Accumulate(s.X, n, p.x);
  Accumulate(s.Y, n, p.y);
}

void TResults::Accumulate(PointStatStruct& s, int n, int x, int y) {
  Accumulate(s, n, TDblPoint{static_cast<double>(x), static_cast<double>(y)});
}

// Runs is raised first, so every accumulator of this run gets the same count n. After an overflow
// in the middle, Runs is 0 and the remaining members are skipped.
void TResults::AddStatistics() {
  const int n = ++Statistics.Runs;
  StatisticsStruct& S = Statistics;
  const M2ResultsStruct& m = M2Results;
  Accumulate(S.FocusWaist, n, m.FocusWaist);
  Accumulate(S.FocusDivergence, n, m.FocusDivergence);
  Accumulate(S.FocusWaistLocation, n, m.FocusWaistLocation);
  Accumulate(S.FocusRayleighRange, n, m.FocusRayleighRange);
  Accumulate(S.InputWaist, n, m.InputWaist);
  Accumulate(S.InputDivergence, n, m.InputDivergence);
  Accumulate(S.InputWaistLocation, n, m.InputWaistLocation);
  Accumulate(S.InputRayleighRange, n, m.InputRayleighRange);
  Accumulate(S.MSquared, n, m.MSquared);
  Accumulate(S.Astigmatism, n, m.Astigmatism);
  Accumulate(S.Asymmetry, n, m.Asymmetry);
  // Clearing the flag lets the next run start accumulating into the reset statistics.
  StatisticsOverflow = false;
}

// Leaves StatisticsOverflow as it is.
void TResults::ResetStatistics() { Statistics = StatisticsStruct{}; }

}  // namespace complib::analysis
