// Baselines of the speed programs: the fastest plain code the compiler gives for the traffic
// of one frame, measured in the same run as the work it is compared with.
//
//   ReadPass: a sum over the 16-bit pixels (one read of the frame) by the fastest read loop the
//             processor has: hand-written AVX-512 (64 pixels a load, four loads a step, four
//             accumulators) or AVX2 (the same at 32 pixels a load; also for frames beyond
//             the caches, see ReadPass), else the compiler's loop.
//             compute_bench's BM_ReadBaselines checks it against each of them on every size.
//   CopyPass: a memcpy of the frame (one read and one write).
//
// The programs time the baseline in the same turn as the work, on the same frame, iteration
// after iteration (Times, TimeTurns), so that a loaded machine moves both alike, and print two
// ratios: "x_read" (or "x_copy", ...) the fastest work over the fastest baseline, and
// "x_read_med" the median over the median. "cores" is the number of processors the program may
// run on (its affinity, as taskset sets it).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <immintrin.h>
#include <sched.h>

#include "platform/base/cpu.h"

namespace dra::bench {

namespace detail {
// Blocks of 32768 pixels sum in 32-bit lanes without overflow.
[[gnu::always_inline]] inline int64_t SumBody(const int16_t* p, std::size_t n) {
  int64_t s = 0;
  for (std::size_t b = 0; b < n; b += 32768) {
    const std::size_t e = std::min(n, b + 32768);
    int32_t t = 0;
    for (std::size_t i = b; i < e; ++i) t += p[i];
    s += t;
  }
  return s;
}
[[gnu::target("avx2")]] inline int64_t SumAvx2(const int16_t* p, std::size_t n) { return SumBody(p, n); }
[[gnu::target("avx512f,avx512bw,prefer-vector-width=512")]] inline int64_t SumAvx512(const int16_t* p, std::size_t n) {
  return SumBody(p, n);
}
}  // namespace detail

// The compiler's loop, built for the widest instruction set the engine's own passes use (the
// baseline before the hand-written loops; kept to compare them with).
inline int64_t ReadPassCompiled(const int16_t* p, std::size_t n) {
  switch (dra::PixelLoops()) {
    case dra::PixelInstructions::Avx512: return detail::SumAvx512(p, n);
    case dra::PixelInstructions::Avx2: return detail::SumAvx2(p, n);
    default: return detail::SumBody(p, n);
  }
}

// Hand-written read loops: each step loads four vectors, multiplies them by 1 pairwise into
// 32-bit sums (vpmaddwd) and adds those to four accumulators, so that the loads never wait;
// blocks of 32768 pixels keep the 32-bit lanes from overflowing.
// (GCC 12's own extract intrinsic trips its uninitialised-value warning.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
[[gnu::target("avx512f,avx512bw")]] inline int64_t ReadAvx512(const int16_t* p, std::size_t n) {
  const __m512i ones = _mm512_set1_epi16(1);
  int64_t total = 0;
  std::size_t i = 0;
  while (n - i >= 128) {
    const std::size_t end = i + std::min<std::size_t>(32768, (n - i) / 128 * 128);
    __m512i a0 = _mm512_setzero_si512(), a1 = a0, a2 = a0, a3 = a0;
    for (; i < end; i += 128) {
      a0 = _mm512_add_epi32(a0, _mm512_madd_epi16(_mm512_loadu_si512(p + i), ones));
      a1 = _mm512_add_epi32(a1, _mm512_madd_epi16(_mm512_loadu_si512(p + i + 32), ones));
      a2 = _mm512_add_epi32(a2, _mm512_madd_epi16(_mm512_loadu_si512(p + i + 64), ones));
      a3 = _mm512_add_epi32(a3, _mm512_madd_epi16(_mm512_loadu_si512(p + i + 96), ones));
    }
    const __m512i s = _mm512_add_epi32(_mm512_add_epi32(a0, a1), _mm512_add_epi32(a2, a3));
    total += _mm512_reduce_add_epi64(_mm512_add_epi64(_mm512_cvtepi32_epi64(_mm512_castsi512_si256(s)),
                                                      _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(s, 1))));
  }
  for (; i < n; ++i) total += p[i];
  return total;
}
#pragma GCC diagnostic pop

[[gnu::target("avx2")]] inline int64_t ReadAvx2(const int16_t* p, std::size_t n) {
  const __m256i ones = _mm256_set1_epi16(1);
  int64_t total = 0;
  std::size_t i = 0;
  while (n - i >= 64) {
    const std::size_t end = i + std::min<std::size_t>(32768, (n - i) / 64 * 64);
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    for (; i < end; i += 64) {
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), ones));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 16)), ones));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)), ones));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 48)), ones));
    }
    const __m256i s = _mm256_add_epi32(_mm256_add_epi32(a0, a1), _mm256_add_epi32(a2, a3));
    const __m256i w = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(s)),
                                       _mm256_cvtepi32_epi64(_mm256_extracti128_si256(s, 1)));
    alignas(32) int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), w);
    total += lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
  for (; i < n; ++i) total += p[i];
  return total;
}

// One read pass over n pixels: the fastest loop this processor runs (see above). A frame of
// more than 16 MiB comes from memory rather than the caches, where the AVX2 loop read 20 %
// faster than the AVX-512 one on the development machine (AMD Zen 5; BM_ReadBaselines at
// 4096 x 4096); below that the AVX-512 loop is as fast or faster.
inline int64_t ReadPass(const int16_t* p, std::size_t n) {
  static const int best = __builtin_cpu_supports("avx512bw") ? 2 : __builtin_cpu_supports("avx2") ? 1 : 0;
  switch (best == 2 && n * sizeof(int16_t) > (std::size_t{16} << 20) ? 1 : best) {
    case 2: return ReadAvx512(p, n);
    case 1: return ReadAvx2(p, n);
    default: return detail::SumBody(p, n);
  }
}

// One read and one write pass of `bytes` bytes.
inline void CopyPass(void* dst, const void* src, std::size_t bytes) {
  std::memcpy(dst, src, bytes);
  benchmark::ClobberMemory();
}

// Processors this program may run on (taskset limits them).
inline int CoresUsed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&set);
}

// Seconds of one run of f.
template <class F>
double Seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times of the iterations of one benchmark, for minima and medians.
class Times {
 public:
  Times() { t_.reserve(1 << 16); }
  void Add(double seconds) { t_.push_back(seconds); }
  bool Empty() const { return t_.empty(); }
  double Min() const { return t_.empty() ? 0 : *std::min_element(t_.begin(), t_.end()); }
  double Median() const {
    if (t_.empty()) return 0;
    std::vector<double> c(t_);
    std::nth_element(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(c.size() / 2), c.end());
    return c[c.size() / 2];
  }
  // Adds f's time and returns it.
  template <class F>
  double Time(F&& f) {
    const double s = Seconds(f);
    Add(s);
    return s;
  }

 private:
  std::vector<double> t_;
};

// One turn per iteration: `baseline` and then `work`, both timed; the work's time per capture
// (`captures` to a frame) goes to `workTimes`, its whole time is the iteration's manual time.
template <class B, class W>
void TimeTurns(benchmark::State& state, Times& baseTimes, Times& workTimes, B&& baseline, W&& work,
               int captures = 1) {
  for (auto _ : state) {
    baseTimes.Time(baseline);
    const double seconds = Seconds(work);
    workTimes.Add(seconds / captures);
    state.SetIterationTime(seconds);
  }
}

// Counters `name` = min(work) / min(base) and `name`_med = median(work) / median(base).
inline void SetRatio(benchmark::State& state, const std::string& name, const Times& work, const Times& base) {
  if (work.Empty() || base.Empty() || base.Min() <= 0) return;
  state.counters[name] = work.Min() / base.Min();
  state.counters[name + "_med"] = work.Median() / base.Median();
}

}  // namespace dra::bench
