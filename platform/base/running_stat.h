// The update step of a running statistic: sum and sum of squares in extended precision, mean,
// sample deviation, minimum and maximum. Callers keep their own records and their own limits on
// the sums; this is only the arithmetic they share.
#pragma once

#include <climits>
#include <cmath>

namespace dra {

struct RunningStat {
  long double sum = 0, sumSq = 0;
  double mean = 0, dev = 0, min = 0, max = 0;
};

// Adds v as the n-th value (n counts from 1 and includes v). The deviation is 0 for one value and
// when rounding makes the variance come out at or below 0; the first value sets both extremes.
inline void AddRunningValue(RunningStat& w, int n, double v) {
  const long double lv = v;
  w.sum += lv;
  w.sumSq += lv * lv;
  const long double mean = w.sum / n;
  w.mean = static_cast<double>(mean);
  const long double var = n >= 2 ? (w.sumSq - n * mean * mean) / (n - 1) : 0;
  w.dev = var > 0 ? static_cast<double>(std::sqrt(var)) : 0;
  if (n == 1 || !(v >= w.min)) w.min = v;
  if (n == 1 || v > w.max) w.max = v;
}

// The base-2 exponent of a sum as frexp gives it (0 for a zero sum). A sum that is not finite
// gives INT_MAX, so that no upper limit lets it pass.
inline int SumExponent(long double s) {
  if (!std::isfinite(s)) return INT_MAX;
  int e = 0;
  std::frexp(s, &e);
  return e;
}

}  // namespace dra
