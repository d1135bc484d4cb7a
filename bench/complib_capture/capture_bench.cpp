// One 2048 x 2048 16-bit capture through the capture component's processing (gamma table,
// background, averaging), reported as "x_copy": the time per capture over a memcpy of the
// frame's 32-bit pixels timed in the same turn, fastest over fastest ("x_copy_med": median over
// median; bench/baseline.h); "cores" the processors the program may use.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/baseline.h"
#include "complib/capture/capture.h"
#include "platform/base/paths.h"
#include "platform/devices/grabber.h"

namespace {

using namespace complib::capture;
constexpr int kSide = 2048;

struct Fixture {
  explicit Fixture(double gamma = 1.0) {
    dra::devices::fg::SimulatedBoardConfig board;
    board.model = 712;
    const TCaptureOptions o = SimulatedBoardOptions(board, dra::JoinPath(dra::TempFolder(), "bench-logic"));
    capture = std::make_unique<TCapture>(o);
    capture->Loaded();
    CameraSpecialStruct special = capture->GetCameraSpecial();
    special.HorizontalSize = kSide;
    special.VerticalSize = kSide;
    capture->SetCameraSpecial(special);
    CameraStruct camera = capture->GetCamera();
    camera.Gamma = gamma;
    capture->SetCamera(camera);
    capture->SetCapture(capture->GetCapture());
    // A Gaussian beam with a little noise, 12-bit samples.
    samples.resize(static_cast<std::size_t>(kSide) * kSide);
    uint32_t noise = 12345;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const double dx = (x - 1000.0) / 300.0, dy = (y - 1100.0) / 250.0;
        noise = noise * 1664525u + 1013904223u;
        samples[static_cast<std::size_t>(y) * kSide + x] =
            static_cast<int16_t>(std::min(4000.0 * std::exp(-2 * (dx * dx + dy * dy)) + 20 + (noise >> 29), 4095.0));
      }
  }
  void Sequence(bool average, int frames) {
    CaptureStruct s = capture->GetCapture();
    s.Average = average;
    s.AverageFrames = frames;
    capture->SetCapture(s);
  }
  void Run(int captures) {
    capture->CapturesPerFrame = captures;
    capture->CaptureFirstFrame = true;
    for (int i = 0; i < captures; ++i)
      capture->DoProcess(samples.data(), 0, capture->CapturesPerFrame, capture->CaptureFirstFrame);
  }
  std::unique_ptr<TCapture> capture;
  std::vector<int16_t> samples;
};

// Runs `run` once per iteration, each after a memcpy of the frame's 32-bit pixels into the
// processed frame (timed in the same turn), and reports "x_copy" per capture.
template <class F>
void Measure(benchmark::State& state, Fixture& f, F&& run, int captures = 1) {
  run();  // warm
  TVCLFrame<int>* frame = f.capture->GetFrame(0);
  if (!frame || !frame->GetData() || frame->Capacity() < int64_t{kSide} * kSide) {
    state.SkipWithError("no processed frame");
    return;
  }
  const std::vector<int32_t> from(static_cast<std::size_t>(kSide) * kSide, 1);
  dra::bench::Times work, copy;
  dra::bench::TimeTurns(
      state, copy, work, [&] { dra::bench::CopyPass(frame->GetData(), from.data(), from.size() * 4); }, run, captures);
  dra::bench::SetRatio(state, "x_copy", work, copy);
  state.counters["cores"] = dra::bench::CoresUsed();
}

void BM_Capture(benchmark::State& state) {
  Fixture f;
  f.Sequence(false, 2);
  Measure(state, f, [&] { f.Run(1); });
}
BENCHMARK(BM_Capture)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CaptureGamma(benchmark::State& state) {
  Fixture f(2.0);
  f.Sequence(false, 2);
  Measure(state, f, [&] { f.Run(1); });
}
BENCHMARK(BM_CaptureGamma)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CaptureBackground(benchmark::State& state) {
  Fixture f;
  f.Sequence(false, 2);
  f.Run(1);
  f.capture->SetFrame(-3, f.capture->GetFrame(0));
  f.capture->GetFrame(-3)->GetHeader()->Flags |= 0x10;
  Measure(state, f, [&] { f.Run(1); });
}
BENCHMARK(BM_CaptureBackground)->UseManualTime()->Unit(benchmark::kMillisecond);

// x_copy per capture.
void BM_AverageOfFour(benchmark::State& state) {
  Fixture f;
  f.Sequence(true, 4);
  Measure(state, f, [&] { f.Run(4); }, 4);
}
BENCHMARK(BM_AverageOfFour)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
