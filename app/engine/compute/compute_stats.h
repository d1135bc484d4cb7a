// Running statistics over frames: sums, sums of squares, mean, sample deviation, minimum and
// maximum of every result. The two frame totals keep 80-bit extended sums.
#pragma once

#include <functional>

#include "app/engine/settings/records.h"
#include "app/engine/compute/results.h"
#include "platform/base/running_stat.h"

namespace dra::compute {

class StatisticsAccumulator {
 public:
  // Told once per frame when a sum of squares leaves the range of its type (true: overflow,
  // false: underflow); the statistics have been reset by then.
  using Report = std::function<void(bool overflow)>;

  StatisticsAccumulator(DRAStatisticsStruct& stats, Report report) : stats_(stats), report_(std::move(report)) {}

  void Reset();
  // Adds one frame's results: the groups that comp switches on.
  void Update(const DRAResultsStruct& results, const DRAComputationsStruct& comp);

  void Accumulate(DRAStatStruct& s, int n, double v);
  void Accumulate(DRALongStatStruct& s, int n, double v);
  void Accumulate(DRAPointStatStruct& s, int n, tagDBLPOINT p);

  bool Overflow() const { return overflow_; }

 private:
  bool AccumulateExtended(RunningStat& w, int n, double v);
  void Fail(bool overflow);

  DRAStatisticsStruct& stats_;
  Report report_;
  bool overflow_ = false;
};

}  // namespace dra::compute
