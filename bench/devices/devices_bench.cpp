// Frame generation of the simulated cameras at 2048 x 2048, 16 bits. The baseline is one read
// pass over a frame of the same size; a camera at 30 frames per second leaves 33 ms per frame.
//
// BM_CameraRun: a run through the camera library at a camera's full rate, Aravis's fake
// GenICam camera beside a simulated camera of the same size and rate: frames per second taken
// (`fps`) and the process's CPU time over the wall time (`cpu`, 1.0 = one core busy).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <vector>

#include "platform/devices/beam.h"
#include "platform/devices/camlib.h"
#include "platform/devices/realcam.h"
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

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One streamed frame taken per iteration from the first camera of `source`, at its full rate.
void BM_CameraRun(benchmark::State& state, const char* source, uint32_t side, bool sixteen) {
  setenv("HALVICK_CAMERAS", source, 1);
  if (std::string(source) == "real") {
    real::EnableFakeCamera(DRA_FAKE_CAMERA_XML, true);
  } else {
    sim::CameraConfig c = sim::DefaultCamera(384, 778);
    c.width = c.height = side;
    c.max_fps = 500;  // the fake camera's highest rate in its test description
    sim::Configure({c});
    sim::SetPacing(true);
  }
  cam::CameraHandle h = cam::CameraOpen(1);
  cam::FrameFormat f{0, 0, side, side, sixteen ? cam::kPixelFormat16 : cam::kPixelFormat8, 1, 0, 1, 0};
  if (!h || !cam::SetFormat(h, &f, 0) || !cam::SetProperty(h, cam::kPropExposure, 1.0f, 0) ||
      !cam::StreamVideoControl(h, cam::kStreamStart, 0)) {
    state.SkipWithError(cam::ErrorName(cam::LastError()));
    if (h) cam::CameraClose(h);
    return;
  }
  float rate = 0;
  cam::GetFormat(h, &f, &rate);
  std::vector<uint8_t> out(std::size_t(side) * side * (sixteen ? 2 : 1));
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!cam::TakeVideo(h, 1, out.data(), out.size())) state.SkipWithError("TakeVideo failed");
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["fps"] = double(state.iterations()) / wall;
  state.counters["cpu"] = (ProcessCpuSeconds() - cpu0) / wall;
  state.counters["rate"] = rate;
  cam::StreamVideoControl(h, cam::kStreamStop, 0);
  cam::CameraClose(h);
  unsetenv("HALVICK_CAMERAS");
}
BENCHMARK_CAPTURE(BM_CameraRun, fake_512_8bit, "real", 512, false)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(BM_CameraRun, simulated_512_8bit, "simulated", 512, false)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(BM_CameraRun, fake_1024_16bit, "real", 1024, true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(BM_CameraRun, simulated_1024_16bit, "simulated", 1024, true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
