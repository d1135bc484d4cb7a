// Baselines of the speed programs: the fastest plain code the compiler gives for the traffic
// of one frame, measured in the same run as the work it is compared with.
//
//   ReadPass: a sum over the 16-bit pixels (one read of the frame), vectorised with the widest
//             instruction set the engine's own passes use (AVX-512 or AVX2, platform/base/cpu.h).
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

// One read pass over n pixels, built for the widest instruction set the engine's own passes use.
inline int64_t ReadPass(const int16_t* p, std::size_t n) {
  switch (dra::PixelLoops()) {
    case dra::PixelInstructions::Avx512: return detail::SumAvx512(p, n);
    case dra::PixelInstructions::Avx2: return detail::SumAvx2(p, n);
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
