// Frame generation of the simulated cameras at 2048 x 2048, 16 bits. The baseline is one read
// pass over a frame of the same size; a camera at 30 frames per second leaves 33 ms per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "platform/devices/beam.h"
#include "platform/devices/camlib.h"
#include "platform/devices/simcam.h"

namespace {

using namespace dra::devices;

constexpr uint32_t kSide = 2048;

void BM_ReadPass(benchmark::State& state) {
  std::vector<uint16_t> frame(std::size_t(kSide) * kSide, 1234);
  for (auto _ : state) {
    uint64_t sum = std::accumulate(frame.begin(), frame.end(), uint64_t{0});
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size() * 2));
}
BENCHMARK(BM_ReadPass);

sim::RenderParams Params(sim::BeamShape shape, double angle, bool noise) {
  sim::RenderParams p;
  p.width = p.height = kSide;
  p.sixteen = true;
  p.bits = 12;
  p.amplitude = 3500;
  p.black = 40;
  p.read_noise = noise ? 2 : 0;
  p.shot_noise = noise ? 0.25 : 0;
  p.beam.shape = shape;
  p.beam.cx = 1000;
  p.beam.cy = 1100;
  p.beam.wx = 300;
  p.beam.wy = 200;
  p.beam.angle_deg = angle;
  p.beam.mode_m = 1;
  return p;
}

void BM_Render(benchmark::State& state, sim::BeamShape shape, double angle, bool noise) {
  sim::BeamRenderer r(kSide, 1);
  std::vector<uint8_t> out(std::size_t(kSide) * kSide * 2);
  const sim::RenderParams p = Params(shape, angle, noise);
  for (auto _ : state) {
    r.Render(p, out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK_CAPTURE(BM_Render, gauss_quiet, sim::BeamShape::kGaussian, 0.0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render, gauss_noise, sim::BeamShape::kGaussian, 0.0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render, rotated_noise, sim::BeamShape::kGaussian, 30.0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render, tophat_noise, sim::BeamShape::kTopHat, 30.0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render, multimode_noise, sim::BeamShape::kMultiMode, 0.0, true)->Unit(benchmark::kMillisecond);

// Through the library, free running: one streamed frame taken per iteration.
void BM_StreamFreeRunning(benchmark::State& state) {
  sim::CameraConfig c = sim::DefaultCamera(1, 777);
  c.width = c.height = kSide;
  c.max_fps = 1000;
  sim::Configure({c});
  sim::SetPacing(false);
  cam::CameraHandle h = cam::CameraOpen(1);
  cam::FrameFormat f{0, 0, kSide, kSide, cam::kPixelFormat16, 1, 0, 1, 0};
  cam::SetFormat(h, &f, 0);
  cam::StreamVideoControl(h, cam::kStreamStart, 0);
  std::vector<uint8_t> out(std::size_t(kSide) * kSide * 2);
  for (auto _ : state) {
    if (!cam::TakeVideo(h, 1, out.data(), out.size())) state.SkipWithError("TakeVideo failed");
  }
  cam::StreamVideoControl(h, cam::kStreamStop, 0);
  cam::CameraClose(h);
  sim::SetPacing(true);
}
BENCHMARK(BM_StreamFreeRunning)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
