// Speed of the default computations (histogram, quantitative results, second-moment widths,
// ellipse, statistics) on one, two and four threads, and of each stage on one thread. Every
// iteration times the work and, on the same frame in the same turn, a vectorised read pass
// over it (on as many threads as the work); the ratios are minimum over minimum ("x_read") and
// median over median ("x_read_med"), bench/baseline.h. On one thread "x_count" is the work
// over the bare per-level count of the same frame (CountFloor); on more threads "speedup" is
// the work on one thread over the work on T, "read_speedup" the same for the read pass and
// "scaling" the first over the second. "threads" is the number of threads the passes used
// (frames under a megapixel always use one), "cores" the processors the program may use.
//
// noise:0 is a beam alone, noise:1 a camera frame (whole counts with read noise), noise:2 the
// same with levels between the counts (as after averaging); CountFloor is the bare per-pixel
// level count over the same frames.
//
//   bench_compute                          all sizes, all stages
//   bench_compute --benchmark_filter=Default
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "app/engine/compute/compute.h"
#include "app/engine/compute/compute_core.h"
#include "bench/baseline.h"
#include "platform/base/workers.h"

using namespace dra::compute;

namespace {

struct Frame {
  int W, H;
  int noise;
  std::vector<int16_t> px;
  FrameView View() const {
    FrameView v;
    v.pixels = px.data();
    v.stride = W;
    v.width = W;
    v.height = H;
    v.fractionBits = 3;
    v.pixelBits = 12;
    return v;
  }
};

// A 12-bit Gaussian beam (1/e^2 radius a sixth of the frame width, turned by 25 degrees, 2:1).
// noise 0: alone, on a zero background. noise 1: as a camera gives it, whole counts on a dark
// level of about 20 counts with read noise of 4 counts. noise 2: the same with levels between
// the counts, as after averaging. The noisy kinds come in kRealisations frames of their own
// noise, which the benchmarks take in turn, as a camera sends them.
constexpr int kRealisations = 4;

const std::vector<Frame>& BeamFrames(int W, int H, int noise) {
  static std::map<std::tuple<int, int, int>, std::vector<Frame>> cache;
  auto& frames = cache[{W, H, noise}];
  if (!frames.empty()) return frames;
  std::vector<double> beam(static_cast<size_t>(W) * H);
  const double cx = W * 0.52, cy = H * 0.47, w = W / 6.0, a = 25 * 3.14159265358979 / 180;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double dx = x - cx, dy = y - cy;
      const double u = dx * std::cos(a) - dy * std::sin(a), v = dx * std::sin(a) + dy * std::cos(a);
      beam[static_cast<size_t>(y) * W + x] = 3800 * std::exp(-2 * u * u / (w * w) - 8 * v * v / (w * w));
    }
  const int count = noise == 0 ? 1 : kRealisations;
  for (int k = 0; k < count; ++k) {
    Frame f{W, H, noise, std::vector<int16_t>(beam.size())};
    std::mt19937 rng(static_cast<unsigned>(1 + k));
    std::normal_distribution<double> n(0, 4);
    for (size_t i = 0; i < beam.size(); ++i) {
      const double c = std::clamp(noise == 0 ? beam[i] : beam[i] + 20 + n(rng), 0.0, 4095.0);
      f.px[i] = static_cast<int16_t>(noise == 2 ? std::lround(c * 8) : std::lround(c) * 8);
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

const Frame& BeamFrame(int W, int H, int noise) { return BeamFrames(W, H, noise)[0]; }

// A pool of `threads` threads for the multi-thread runs (as a program with that many
// processors makes it: every thread of the pool takes part in every job).
dra::WorkerPool& Pool(int threads) {
  static dra::WorkerPool two(2), four(4);
  return threads <= 2 ? two : four;
}

// A read pass over a frame split in bands of rows over `threads` threads of the pool.
int64_t ReadPassThreads(const Frame& f, int threads) {
  if (threads <= 1) return dra::bench::ReadPass(f.px.data(), f.px.size());
  int64_t sums[8] = {};
  Pool(threads).Run(threads, [&](int p) {
    const dra::RowRange r = dra::SplitRows(f.H, threads, p);
    sums[p] = dra::bench::ReadPass(f.px.data() + static_cast<std::size_t>(r.first) * f.W,
                                   static_cast<std::size_t>(r.last - r.first) * f.W);
  });
  int64_t s = 0;
  for (int p = 0; p < threads; ++p) s += sums[p];
  return s;
}

// The least a per-level count costs in plain code: one increment of a level table per pixel
// (four tables taken in turn, so that equal neighbours do not wait on each other), nothing else.
void CountFloor(const Frame& f, std::vector<uint32_t>& tables) {
  uint32_t* h = tables.data() + 32768;
  const std::size_t n = f.px.size() & ~std::size_t{3};
  for (std::size_t i = 0; i < n; i += 4) {
    ++h[f.px[i]];
    ++h[65536 + f.px[i + 1]];
    ++h[2 * 65536 + f.px[i + 2]];
    ++h[3 * 65536 + f.px[i + 3]];
  }
  benchmark::ClobberMemory();
}

class Host : public TComputationsHost {
 public:
  explicit Host(const std::vector<Frame>& f) : frames(f) {
    comp.BeamWidthMethod = 0;
    comp.ClipLow = 10;
    comp.ClipHigh = 90;
    comp.Multiplier = 1.561;
    comp.Ellip = true;
    comp.Histogram = true;
    comp.BucketSize = 16;
    comp.Statistics = true;
  }
  const std::vector<Frame>& frames;
  std::size_t current = 0;  // the frame the computations take
  DRAComputationsStruct comp{};
  DRAComputationsStruct GetComputations() override { return comp; }
  DRAApertureStruct GetAperture() override { return {}; }
  DRACameraStruct GetCamera() override { return {}; }
  bool GetRunning() override { return true; }
  bool GetAutoCal() override { return false; }
  bool IsClosing() override { return false; }
  bool GetComputeFrame(int, FrameView& view, DRAHeader& header) override {
    view = frames[current].View();
    header.PixelBitsFraction = 3;
    return true;
  }
  void PassFailProc(long) override {}
  void PostToClient(unsigned, long) override {}
  int HalvickMessageBox(const std::string&, const std::string&, unsigned) override { return 1; }
  int OwnerlessMessageBox(const std::string&, const std::string&, unsigned) override { return 1; }
  void PumpWaitingMessages() override {}
};

// Threads a per-pixel pass of frame f uses when `threads` are offered (frames under a
// megapixel use one).
int ThreadsUsed(const Frame& f, int threads) {
  return static_cast<int64_t>(f.W) * f.H >= (int64_t{1} << 20) ? threads : 1;
}

void Report(benchmark::State& state, int threads) {
  state.counters["threads"] = threads;
  state.counters["cores"] = dra::bench::CoresUsed();
}

void BM_ReadPass(benchmark::State& state) {
  const Frame& f = BeamFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2));
  for (auto _ : state) benchmark::DoNotOptimize(dra::bench::ReadPass(f.px.data(), f.px.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.px.size() * 2));
}

// The read baseline against every read loop there is, in turns on the same frame: "x_compiled",
// "x_avx512" and "x_avx2" are the fastest time of the compiler's loop and of the hand-written
// AVX-512 and AVX2 loops over the fastest ReadPass (none is below 1 when ReadPass is the
// fastest read; a loop the processor lacks is left out); "GB_s" the read's bytes per second.
void BM_ReadBaselines(benchmark::State& state) {
  const Frame& f = BeamFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2));
  const int16_t* p = f.px.data();
  const std::size_t n = f.px.size();
  const bool avx512 = __builtin_cpu_supports("avx512bw"), avx2 = __builtin_cpu_supports("avx2");
  dra::bench::Times pass, compiled, hand512, hand2;
  int64_t sums[4] = {};
  // Each turn starts with another loop, so that none always follows the same one.
  int turn = 0;
  for (auto _ : state) {
    for (int k = 0; k < 4; ++k) switch ((turn + k) % 4) {
        case 0: pass.Time([&] { benchmark::DoNotOptimize(sums[0] = dra::bench::ReadPass(p, n)); }); break;
        case 1: compiled.Time([&] { benchmark::DoNotOptimize(sums[1] = dra::bench::ReadPassCompiled(p, n)); }); break;
        case 2:
          if (avx512) hand512.Time([&] { benchmark::DoNotOptimize(sums[2] = dra::bench::ReadAvx512(p, n)); });
          break;
        default:
          if (avx2) hand2.Time([&] { benchmark::DoNotOptimize(sums[3] = dra::bench::ReadAvx2(p, n)); });
          break;
      }
    ++turn;
  }
  if (sums[1] != sums[0] || (avx512 && sums[2] != sums[0]) || (avx2 && sums[3] != sums[0]))
    state.SkipWithError("the read loops disagree on the sum");
  dra::bench::SetRatio(state, "x_compiled", compiled, pass);
  if (avx512) dra::bench::SetRatio(state, "x_avx512", hand512, pass);
  if (avx2) dra::bench::SetRatio(state, "x_avx2", hand2, pass);
  state.counters["GB_s"] = static_cast<double>(n * 2) / pass.Min() * 1e-9;
}

// The whole driver with the default computations, as a capture run calls it, on
// state.range(3) threads; every iteration also reads the same frame once, and on one thread
// counts its levels the plain way (x_count). On more threads the same computations (the same
// tables) run kTurnsPerWay turns on T threads, then as many on this thread alone, each beside
// a read on as many threads (speedup, read_speedup and their ratio, scaling): the tables the
// threads write move between the processors' caches only when the way changes, as in a run
// that keeps to one way. The time column is that of the turns on T threads.
constexpr std::size_t kTurnsPerWay = 16;

void BM_Default(benchmark::State& state) {
  const auto& frames = BeamFrames(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2));
  const int threads = ThreadsUsed(frames[0], static_cast<int>(state.range(3)));
  Host host(frames);
  TComputations compute(&host);
  dra::WorkerPool& pool = Pool(threads);
  compute.SetWorkers(threads > 1 ? &pool : nullptr);
  std::vector<uint32_t> tables(4 * 65536);
  dra::bench::Times work, read, count, work1, read1;
  std::size_t next = 0;
  double last = 0;  // the last time on T threads
  for (auto _ : state) {
    const std::size_t turn = next++;
    host.current = turn % frames.size();
    const Frame& g = frames[host.current];
    if (threads == 1) {
      read.Time([&] { benchmark::DoNotOptimize(ReadPassThreads(g, 1)); });
      last = work.Time([&] { compute.Compute(1, true); });
      count.Time([&] { CountFloor(g, tables); });
    } else if (turn / kTurnsPerWay % 2 == 0) {
      // T threads; the pool's threads wake first (untimed), so that neither the read nor the
      // work pays for it.
      compute.SetWorkers(&pool);
      pool.Run(threads, [](int) {});
      read.Time([&] { benchmark::DoNotOptimize(ReadPassThreads(g, threads)); });
      last = work.Time([&] { compute.Compute(1, true); });
    } else {
      compute.SetWorkers(nullptr);
      read1.Time([&] { benchmark::DoNotOptimize(ReadPassThreads(g, 1)); });
      work1.Time([&] { compute.Compute(1, true); });
    }
    state.SetIterationTime(last);
  }
  dra::bench::SetRatio(state, "x_read", work, read);
  if (threads == 1) {
    dra::bench::SetRatio(state, "x_count", work, count);
  } else if (!work1.Empty()) {
    dra::bench::SetRatio(state, "speedup", work1, work);
    dra::bench::SetRatio(state, "read_speedup", read1, read);
    state.counters["scaling"] = (work1.Min() / work.Min()) / (read1.Min() / read.Min());
    state.counters["scaling_med"] = (work1.Median() / work.Median()) / (read1.Median() / read.Median());
  }
  Report(state, threads);
}

// One stage alone, after the stages it depends on have run once, beside a read of its frame.
enum StageId { kHistograms, kQuant, kEllip, kD4sigma, kKnifeEdge, kHistDisp, kStatistics, kTophat, kGauss };

void BM_Stage(benchmark::State& state) {
  const auto& frames = BeamFrames(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2));
  const Frame& f = frames[0];
  const FrameView v = f.View();
  Host host(frames);
  ComputeWork work;
  DRAResultsStruct r{};
  work.runs = ApertureRuns({}, v.width, v.height);
  Histograms(v, work.runs, work);
  Quant(v, host.comp, false, work, r);
  Ellip(work, r);
  D4sigma(v, true, work, r);
  auto hist = std::make_unique<DRAHistStruct>();
  DRAStatisticsStruct stats{};
  StatisticsAccumulator acc(stats, {});
  const auto stage = static_cast<StageId>(state.range(3));
  dra::bench::Times times, read;
  std::size_t next = 0;
  for (auto _ : state) {
    // The single pass takes the frames in turn, the later stages the first frame's tables.
    const Frame& g = stage == kHistograms ? frames[next % frames.size()] : f;
    // A stage of microseconds runs millions of times: its frame is read in the first
    // turns only, enough for the read's minimum and median.
    if (next++ < 256)
      read.Time([&] { benchmark::DoNotOptimize(dra::bench::ReadPass(g.px.data(), g.px.size())); });
    const double s = times.Time([&] {
      switch (stage) {
        case kHistograms: benchmark::DoNotOptimize(Histograms(g.View(), work.runs, work)); break;
        case kQuant: Quant(v, host.comp, false, work, r); break;
        case kEllip: Ellip(work, r); break;
        case kD4sigma: D4sigma(v, true, work, r); break;
        case kKnifeEdge: KnifeEdge(v, false, 10, 90, 1.561, work, r); break;
        case kHistDisp:
          std::memset(hist->HistArray, 0, sizeof hist->HistArray);
          HistDisp(work, 12, 3, 16, r, *hist);
          break;
        case kStatistics: acc.Update(r, host.comp); break;
        case kTophat: {
          DRAComputationsStruct c = host.comp;
          c.Tophat = true;
          Tophat(v, c, {}, work, r);
          break;
        }
        case kGauss: GaussFit(v, host.comp, work, r, {}); break;
      }
    });
    state.SetIterationTime(s);
  }
  dra::bench::SetRatio(state, "x_read", times, read);
  Report(state, 1);
}

// The bare per-level count (CountFloor) over the frames in turn, beside a read of each.
void BM_CountFloor(benchmark::State& state) {
  const auto& frames = BeamFrames(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2));
  std::vector<uint32_t> tables(4 * 65536);
  dra::bench::Times times, read;
  std::size_t next = 0;
  for (auto _ : state) {
    const Frame& g = frames[next++ % frames.size()];
    read.Time([&] { benchmark::DoNotOptimize(dra::bench::ReadPass(g.px.data(), g.px.size())); });
    state.SetIterationTime(times.Time([&] { CountFloor(g, tables); }));
  }
  dra::bench::SetRatio(state, "x_read", times, read);
  Report(state, 1);
}

const char* kStageNames[] = {"Histograms", "Quant", "Ellip", "D4sigma", "KnifeEdge", "HistDisp", "Statistics", "Tophat", "Gauss"};

constexpr std::pair<int, int> kSizes[] = {{640, 480}, {1280, 1024}, {2048, 2048}, {4096, 4096}};

void Sizes(benchmark::internal::Benchmark* b) {
  for (auto [w, h] : kSizes)
    for (int noise : {0, 1, 2}) b->Args({w, h, noise});
  b->ArgNames({"W", "H", "noise"});
}

void ThreadSizes(benchmark::internal::Benchmark* b) {
  for (auto [w, h] : kSizes)
    for (int noise : {0, 1, 2})
      for (int threads : {1, 2, 4}) b->Args({w, h, noise, threads});
  b->ArgNames({"W", "H", "noise", "threads"});
}

void StageSizes(benchmark::internal::Benchmark* b) {
  for (auto [w, h] : {std::pair{640, 480}, std::pair{2048, 2048}})
    for (int s = kHistograms; s <= kGauss; ++s)
      for (int noise : {0, 1, 2}) b->Args({w, h, noise, s});
  b->ArgNames({"W", "H", "noise", "stage"});
}

}  // namespace

BENCHMARK(BM_ReadPass)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBaselines)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Default)->Apply(ThreadSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stage)->Apply(StageSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CountFloor)->Apply(Sizes)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("stages: ");
  for (int i = 0; i <= kGauss; ++i) std::printf("%d=%s ", i, kStageNames[i]);
  std::printf("\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
