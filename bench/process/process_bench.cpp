// One 2048 x 2048 capture through frame processing, per method, on one thread and on four,
// reported as "x_copy": the time per capture over a memcpy of the frame's bytes from the capture
// buffer into the frame, timed in the same turn, fastest over fastest ("x_copy_med": median over
// median; bench/baseline.h). "threads" is the number of threads the pass used, "cores" the
// processors the program may use.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "app/engine/settings/acqbuffers.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/process/process.h"
#include "bench/baseline.h"
#include "platform/base/workers.h"

namespace {

constexpr int kSide = 2048;

struct Fixture {
  explicit Fixture(int bits) {
    host.camera.NumberFrames = 1;
    host.camera.PixelBits = bits;
    host.camera.Gamma = 1.0;
    host.camera.Lens = false;
    host.cameraSpecial.HorizontalSize = kSide - 4;  // frames of 2048 x 2048
    host.cameraSpecial.VerticalSize = kSide;
    host.capture.CaptureSize = {kSide - 4, kSide};
    host.capture.CaptureMethod = 0;
    host.capture.Summing = host.capture.Average = false;
    host.capture.GainCorrect = host.capture.ReferenceSubtract = false;
    host.capture.Convolution = 0;
    host.display.BeamView2D = true;
    host.display.ScaleType = 0;
    host.display.Scale = 4;
    host.display.BeamDisplay = 0;
    host.misc.ChopNegativePixels = host.misc.InvertFrameData = false;
    store = std::make_unique<TFrameBuffer>(&host);
    buffer.reset(new uint8_t[kCaptureBufferBytes]);
    // A Gaussian beam with a little noise, as a camera delivers it (12-bit values left-aligned
    // in 16 bits, or 8-bit samples).
    uint32_t noise = 12345;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const double dx = (x - 1000.0) / 300.0, dy = (y - 1100.0) / 250.0;
        noise = noise * 1664525u + 1013904223u;
        const double v = 4000.0 * std::exp(-2 * (dx * dx + dy * dy)) + 20 + (noise >> 29);
        const std::size_t i = static_cast<std::size_t>(y) * kSide + x;
        if (bits == 8) {
          buffer[i] = static_cast<uint8_t>(std::min(v / 16, 255.0));
        } else {
          const uint16_t s = static_cast<uint16_t>(std::min(v, 4095.0)) << 4;
          buffer[2 * i] = static_cast<uint8_t>(s & 0xFF);
          buffer[2 * i + 1] = static_cast<uint8_t>(s >> 8);
        }
      }
    header = *store->GetInfo(1);
    header.Camera = host.camera;
    header.Capture = host.capture;
    header.PixelBitsFraction = 15 - bits;
    store->SetFrameHeader(1, header);
    store->ValidateFrame(1, true);
    Remake();
  }
  void Remake() {
    process = MakeProcess(host.camera.PixelBits, &host, store.get(), [this](int) { return buffer.get(); });
    process->SetWorkers(&Pool());
  }
  static dra::WorkerPool& Pool() {
    static dra::WorkerPool pool(4);
    return pool;
  }
  bool Run(int remaining = 0, bool first = true, bool wantBitmap = true) {
    store->SetFrameHeader(1, header);
    bool bitmap = wantBitmap;
    return process->DoProcess(0, 1, remaining, first, bitmap);
  }
  TFrameHostBase host;
  std::unique_ptr<TFrameBuffer> store;
  std::unique_ptr<uint8_t[]> buffer;
  DRAHeader header{};
  std::unique_ptr<TProcess> process;
};

// Runs `frame` once per iteration on state.range(0) threads, each after a memcpy of the frame's
// bytes from the capture buffer into the frame it makes (timed in the same turn), and reports
// "x_copy" per capture and the threads used.
template <class F>
void Measure(benchmark::State& state, Fixture& f, F&& frame, int captures = 1) {
  Fixture::Pool().Limit(static_cast<int>(state.range(0)));
  frame();  // warm
  TFrame<short>* target = f.store->GetFramePtr(1);
  const std::size_t pixels = static_cast<std::size_t>(kSide) * kSide;
  if (!target || !target->HasBlock() ||
      static_cast<std::size_t>(target->Rows) * static_cast<std::size_t>(target->Cols) < pixels) {
    state.SkipWithError("no frame block in the store");
    return;
  }
  dra::bench::Times work, copy;
  dra::bench::TimeTurns(
      state, copy, work, [&] { dra::bench::CopyPass(target->p[0], f.buffer.get(), pixels * 2); }, frame, captures);
  dra::bench::SetRatio(state, "x_copy", work, copy);
  state.counters["threads"] = static_cast<double>(state.range(0));
  state.counters["cores"] = dra::bench::CoresUsed();
}

void Threads(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(4)->ArgName("threads")->UseManualTime()->Unit(benchmark::kMillisecond);
}

void BM_CopyBaseline(benchmark::State& state) {
  Fixture f(12);
  TFrame<short>* frame = f.store->GetFramePtr(1);
  const std::size_t row = static_cast<std::size_t>(kSide) * 2;
  for (auto _ : state) {
    for (int y = 0; y < kSide; ++y) std::memcpy(frame->p[y], f.buffer.get() + y * row, row);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kSide * kSide * 2);
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);

void BM_None16(benchmark::State& state) {
  Fixture f(12);
  Measure(state, f, [&] { benchmark::DoNotOptimize(f.Run()); });
}
BENCHMARK(BM_None16)->Apply(Threads);

// The same without the display bitmap: the frame pass alone.
void BM_None16FrameOnly(benchmark::State& state) {
  Fixture f(12);
  Measure(state, f, [&] { benchmark::DoNotOptimize(f.Run(0, true, false)); });
}
BENCHMARK(BM_None16FrameOnly)->Apply(Threads);

void BM_None8(benchmark::State& state) {
  Fixture f(8);
  Measure(state, f, [&] { benchmark::DoNotOptimize(f.Run()); });
}
BENCHMARK(BM_None8)->Apply(Threads);

void BM_ReferenceSubtract16(benchmark::State& state) {
  Fixture f(12);
  f.Run();
  f.store->SetReference(0, 1);
  f.host.capture.ReferenceSubtract = true;
  Measure(state, f, [&] { benchmark::DoNotOptimize(f.Run()); });
}
BENCHMARK(BM_ReferenceSubtract16)->Apply(Threads);

void BM_Gamma16(benchmark::State& state) {
  Fixture f(12);
  f.host.camera.Gamma = 2.0;
  f.Remake();
  Measure(state, f, [&] { benchmark::DoNotOptimize(f.Run()); });
}
BENCHMARK(BM_Gamma16)->Apply(Threads);

// x_copy per capture.
void BM_AverageOfFour16(benchmark::State& state) {
  Fixture f(12);
  f.host.capture.Average = true;
  f.host.capture.AverageFrames = 4;
  Measure(
      state, f,
      [&] {
        for (int i = 0; i < 4; ++i) benchmark::DoNotOptimize(f.Run(3 - i, i == 0));
      },
      4);
}
BENCHMARK(BM_AverageOfFour16)->Apply(Threads);

}  // namespace

BENCHMARK_MAIN();
