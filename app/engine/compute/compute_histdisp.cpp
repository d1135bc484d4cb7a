// The displayed histogram from the per-level counts.
#include <algorithm>
#include <cmath>

#include "app/engine/compute/compute_detail.h"

namespace dra::compute {
using namespace detail;

BucketRange HistDisp(const ComputeWork& work, int pixelBits, int fractionBits, int bucketSize,
                     const DRAResultsStruct& results, DRAHistStruct& h) {
  const int bits = std::clamp(pixelBits, 1, 16);
  const long long P = 1LL << bits;
  h.Max = static_cast<double>(P - 1);
  h.Min = static_cast<double>(-P);
  h.Delta = std::max(1, bucketSize);
  const long long D = h.Delta;
  h.NumberOfBuckets = static_cast<int32_t>((P + D - 1) / D * 2);

  const int k = std::clamp(fractionBits, 0, 15);
  double f = std::ldexp(1.0, k);
  double end = std::trunc(std::ceil(f * results.Quant.Peak));
  end = std::min(end, std::ldexp(1.0, k + bits) - 1);
  const double valley = results.Quant.Valley;
  const double last = valley >= 0 ? std::trunc(std::ceil(f * valley)) : -std::trunc(std::ceil(-f * valley));
  f *= static_cast<double>(D);

  double b0 = 0;
  if (last < 0) b0 = std::trunc(std::min(-std::ceil(-last / f), -std::ceil(-h.Min / static_cast<double>(D))));
  double b1 = end < 0 ? 0 : std::trunc(std::ceil(end / f));
  b1 = std::min(b1, h.Max);
  b0 = std::max(b0, h.Min);
  const long long ib0 = static_cast<long long>(b0), ib1 = static_cast<long long>(b1);
  const long long fi = static_cast<long long>(f);

  // Levels from `last` to `end`, each into its bucket (levels below the first bucket into it).
  const long long zFrom = std::max<long long>(static_cast<long long>(last), -32768);
  const long long zTo = std::min<long long>(static_cast<long long>(end), 32767);
  if (work.apertureCount > 0) {
    long long lo = std::max<long long>(zFrom, work.minLevel);
    if (last >= 0) lo = std::max(lo, 0LL);
    const long long hi = std::min<long long>(zTo, work.maxLevel);
    // A bucket at a time: the levels b * fi .. (b + 1) * fi - 1 of bucket b, summed apart.
    const uint32_t* counts = work.counts.data() + 32768;
    for (long long z = lo; z <= hi;) {
      const long long b = z >= 0 ? z / fi : -((-z + fi - 1) / fi);  // floor(z / fi)
      if (b > ib1) break;
      const long long zEnd = std::min(hi, (b + 1) * fi - 1);
      uint32_t c = 0;
      for (long long k = z; k <= zEnd; ++k) c += counts[k];
      h.HistArray[std::max(b, ib0) + 32768] += static_cast<int32_t>(c);
      z = zEnd + 1;
    }
  }
  // Largest and smallest count of buckets -32768..b1. Counts are never negative, so the
  // smallest is 0 as soon as one bucket of the range is empty; only the filled part is read.
  int32_t mx = 0;
  long long filled = 0;
  const long long bFirst = std::max<long long>(-32768, ib0), bLast = ib1;
  for (long long b = bFirst; b <= bLast; ++b) {
    const int32_t c = h.HistArray[b + 32768];
    mx = std::max(mx, c);
    filled += c != 0;
  }
  int32_t mn = 0;
  if (filled == bLast + 32769) {  // every bucket of the range holds pixels
    mn = INT32_MAX;
    for (long long b = -32768; b <= bLast; ++b) mn = std::min(mn, h.HistArray[b + 32768]);
  }
  h.BarMax = mx;
  h.BarMin = mn;
  return {static_cast<int>(std::max<long long>(ib0, -32768) + 32768), static_cast<int>(std::min<long long>(ib1, 32767) + 32768)};
}

}  // namespace dra::compute
