// Speed of the default computations (histogram, quantitative results, second-moment widths,
// ellipse, statistics) on one thread and on four, reported as a ratio to one vectorised read
// pass over the same frame measured in the same run ("x_read", bench/baseline.h), and the cost
// of each stage on one thread. "threads" is the number of threads the passes used (frames under
// a megapixel always use one), "cores" the hardware threads of the machine.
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

// The read pass over the same frames in turn, as the work takes them.
double ReadPassSeconds(const Frame& f) {
  const auto& frames = BeamFrames(f.W, f.H, f.noise);
  std::size_t next = 0;
  return dra::bench::BestSeconds([&] {
    const Frame& g = frames[next++ % frames.size()];
    benchmark::DoNotOptimize(dra::bench::ReadPass(g.px.data(), g.px.size()));
  });
}

// The pool of the multi-thread runs, limited per benchmark.
dra::WorkerPool& Pool() {
  static dra::WorkerPool pool(4);
  return pool;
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
  std::size_t next = 0;  // the frame the next computation takes
  DRAComputationsStruct comp{};
  DRAComputationsStruct GetComputations() override { return comp; }
  DRAApertureStruct GetAperture() override { return {}; }
  DRACameraStruct GetCamera() override { return {}; }
  bool GetRunning() override { return true; }
  bool GetAutoCal() override { return false; }
  bool IsClosing() override { return false; }
  bool GetComputeFrame(int, FrameView& view, DRAHeader& header) override {
    view = frames[next++ % frames.size()].View();
    header.PixelBitsFraction = 3;
    return true;
  }
  void PassFailProc(long) override {}
  void PostToClient(unsigned, long) override {}
  int HalvickMessageBox(const std::string&, const std::string&, unsigned) override { return 1; }
  int OwnerlessMessageBox(const std::string&, const std::string&, unsigned) override { return 1; }
  void PumpWaitingMessages() override {}
};

void SetRatio(benchmark::State& state, const Frame& f, double seconds, int threads = 1) {
  const double read = ReadPassSeconds(f);
  state.counters["x_read"] = seconds / static_cast<double>(state.iterations()) / read;
  state.counters["read_us"] = read * 1e6;
  state.counters["threads"] = static_cast<int64_t>(f.W) * f.H >= (int64_t{1} << 20) ? threads : 1;
  state.counters["cores"] = dra::bench::MachineThreads();
}

void BM_ReadPass(benchmark::State& state) {
  const Frame& f = BeamFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2));
  for (auto _ : state) benchmark::DoNotOptimize(dra::bench::ReadPass(f.px.data(), f.px.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.px.size() * 2));
}

// The whole driver with the default computations, as a capture run calls it, on
// state.range(3) threads.
void BM_Default(benchmark::State& state) {
  const auto& frames = BeamFrames(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2));
  const Frame& f = frames[0];
  const int threads = static_cast<int>(state.range(3));
  Host host(frames);
  TComputations compute(&host);
  Pool().Limit(threads);
  compute.SetWorkers(&Pool());
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    compute.Compute(1, true);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  SetRatio(state, f, seconds, threads);
}

// One stage alone, after the stages it depends on have run once.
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
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    switch (stage) {
      case kHistograms:  // the frames in turn
        benchmark::DoNotOptimize(Histograms(frames[host.next++ % frames.size()].View(), work.runs, work));
        break;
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
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  SetRatio(state, f, seconds);
}

// The least a per-level count costs: one increment of a level table per pixel (four tables
// taken in turn, so that equal neighbours do not wait on each other), nothing else, over the
// same frames. The single pass does this and more, except on a quiet background, which it
// counts by pairs of pixels.
void BM_CountFloor(benchmark::State& state) {
  const auto& frames = BeamFrames(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2));
  std::vector<uint32_t> tables(4 * 65536);
  std::size_t next = 0;
  double seconds = 0;
  for (auto _ : state) {
    const Frame& f = frames[next++ % frames.size()];
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t* h = tables.data() + 32768;
    const std::size_t n = f.px.size() & ~std::size_t{3};
    for (std::size_t i = 0; i < n; i += 4) {
      ++h[f.px[i]];
      ++h[65536 + f.px[i + 1]];
      ++h[2 * 65536 + f.px[i + 2]];
      ++h[3 * 65536 + f.px[i + 3]];
    }
    benchmark::ClobberMemory();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  SetRatio(state, frames[0], seconds);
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
      for (int threads : {1, 4}) b->Args({w, h, noise, threads});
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
BENCHMARK(BM_Default)->Apply(ThreadSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stage)->Apply(StageSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CountFloor)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("stages: ");
  for (int i = 0; i <= kGauss; ++i) std::printf("%d=%s ", i, kStageNames[i]);
  std::printf("\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
