// The per-frame work of the capture pipeline on 12-bit frames (the frame road): a capture buffer
// from a free-running simulated camera becomes a frame (processing and display bitmap), is
// computed with the default computations and completes its four notices. BM_PipelineFrame and
// BM_PipelineGamma run at 640 x 480, 2048 x 2048 and 4096 x 4096 (arguments threads, w, h), on
// one thread and on four (the shared worker pool), reported as "x_copy": the road's time over
// one memcpy of the frame's bytes timed in the same turn, fastest over fastest ("x_copy_med":
// median over median; bench/baseline.h). BM_PipelineGamma runs the road with camera gamma 2.0
// and reports "x_plain", its time over the same road without gamma timed just before (frame by
// frame, the same ratios). The other benchmarks run at 2048 x 2048. "allocs" is the number of
// heap allocations per frame; "cores" the processors the program may use.
// Replacing the global allocation functions with malloc/free is sound; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <atomic>
#include <sys/resource.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "app/engine/settings/acqbuffers.h"
#include "app/engine/capture/capture.h"
#include "app/engine/compute/compute.h"
#include "app/engine/hub/config.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/settings/notices.h"
#include "app/engine/process/process.h"
#include "app/engine/compute/results.h"
#include "app/engine/hub/statframe.h"
#include "app/engine/acquire/vxdcall.h"
#include "bench/baseline.h"
#include "platform/base/queue.h"
#include "platform/base/workers.h"
#include "platform/devices/camlib.h"
#include "platform/devices/simcam.h"
#include "platform/registry/registry.h"

namespace {
std::atomic<uint64_t> gAllocations{0};
}  // namespace

void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Frame sizes of the road: width and height.
struct Size {
  int w, h;
};
using namespace dra::devices;

// The camera object as the pipeline sees it: four buffers filled from the simulated camera.
class SimDevice : public TVxDCall {
 public:
  explicit SimDevice(Size s) : size(s) {
    for (auto& b : buffers) b.reset(new uint8_t[kCaptureBufferBytes]);
  }
  void DoTest(int) override {}
  bool GetBuffers(uint8_t** b, tagCaptureInfo** h, uint8_t** bitmap) override {
    for (int i = 0; i < 4; ++i) {
      b[i] = buffers[i].get();
      h[i] = &headers[i];
    }
    *bitmap = nullptr;
    return true;
  }
  bool GetFriendlyName(int, char*) override { return false; }
  bool GetTicks(uint32_t*) override { return false; }
  bool IncrCaptureOk(uint32_t, uint32_t*) override {
    ++credits;
    return true;
  }
  void SelectDevice(int) override {}
  bool SetPublicCamera(DRACameraStruct&) override { return true; }
  bool SetPublicCapture(const DRACaptureStruct&) override { return true; }
  bool SetPublicSpecial(const DRACameraSpecialStruct&) override { return true; }
  bool SetRunStop(bool, bool, uint32_t) override { return true; }
  bool SetShutDown(uint32_t) override { return true; }
  void SetWatchDog() override {}
  void SWTP(int, bool) override {}
  void TTL() override {}
  int GetFormatCount() override { return 1; }

  // Takes one streamed frame of the simulated camera into buffer i.
  bool Take(int i) {
    if (!cam::TakeVideo(handle, 1, buffers[i].get(), kCaptureBufferBytes)) return false;
    tagCaptureInfo& h = headers[i];
    std::memset(&h, 0, sizeof h);
    h.CaptureFrames = 1;
    h.CaptureSize = {size.w, size.h};
    h.CameraGain = 1;
    h.CameraExposure = 1;
    return true;
  }

  Size size;
  std::unique_ptr<uint8_t[]> buffers[4];
  tagCaptureInfo headers[4] = {};
  cam::CameraHandle handle = nullptr;
  uint64_t credits = 0;
};

class BenchHub : public TConfig {
 public:
  BenchHub(dra::Handle client, TStatusBarState* bar) : TConfig(client, client, bar, "/opt/dra/", true) {}
  void Finish() {
    DefaultConfig();
    CompleteStartup();
  }
};

// The window layers: beam view and results window shown; both report at once.
class ShownLinks : public TCaptureLinks {
 public:
  dra::Handle client = 0;
  bool BeamIconic() override { return false; }
  bool ResultsIconic() override { return false; }
  void BeamUpdateConfig(int frame, bool) override { dra::PostMessage(client, CC_DISPLAY_DONE, CC_DISPLAY_DONE, frame); }
};

// The MDI client with logging and the results window answering at once.
class Client : public dra::EventHandler {
 public:
  Client() { CreateHandle(); }
  TCapture* capture = nullptr;
  TFrameBuffer* store = nullptr;
  TComputations* computations = nullptr;
  int64_t WindowProc(const dra::Msg& m) override {
    const uint32_t n = m.message;
    if (n == 0x1400 || (n >= CC_UPDATE_APERTURE && n <= CC_UPDATE_PASSFAIL)) {
      if (store) store->CcUpdateConfig(n, 0);
      if (capture) capture->HandleMessage(n, m.wParam, m.lParam);
      if (computations) computations->HandleMessage(n, m.wParam, m.lParam);
    } else if (n == CC_LOG_DATA) {
      dra::PostMessage(GetHandle(), CC_DATA_LOGGED, CC_DATA_LOGGED, m.lParam);
    } else if (n == CC_LOG_RESULTS) {
      dra::PostMessage(GetHandle(), CC_RESULTS_LOGGED, CC_RESULTS_LOGGED, m.lParam);
    } else if (n == 0x1440 && m.lParam == RESULTS_DONE) {
      dra::PostMessage(GetHandle(), CC_RESULTS_DONE, CC_RESULTS_DONE, 0);
    } else if (capture && (n == CC_DISPLAY_DONE || n == CC_DATA_LOGGED || n == CC_RESULTS_DONE ||
                           n == CC_RESULTS_LOGGED || n == CC_NEW_CAPTURE || n == CC_QUEUE_CAPTURE)) {
      capture->HandleMessage(n, m.wParam, m.lParam);
    }
    return 0;
  }
};

struct Pipeline {
  Size size;
  dra::MemoryRegistry registry;
  Client client;
  TStatusBarState bar;
  ShownLinks links;
  SimDevice* device = nullptr;
  std::unique_ptr<BenchHub> hub;
  std::unique_ptr<TFrameBuffer> store;
  std::unique_ptr<TComputations> computations;
  std::unique_ptr<TCapture> capture;
  bool ok = false;

  explicit Pipeline(Size s = {2048, 2048}) : size(s) {
    dra::SetUserRegistry(&registry);
    sim::CameraConfig c = sim::DefaultCamera(384, 424242);
    c.width = static_cast<uint32_t>(size.w);
    c.height = static_cast<uint32_t>(size.h);
    c.bits = 12;
    c.beam.wx = 300;
    c.beam.wy = 200;
    sim::Configure({c});
    sim::SetPacing(false);
    SetVxDFactory([this](TConfig*, dra::Handle) {
      auto d = std::make_unique<SimDevice>(size);
      device = d.get();
      return d;
    });
    hub = std::make_unique<BenchHub>(client.GetHandle(), &bar);
    bar.SetConfig(hub.get(), nullptr);
    hub->Finish();
    DRACameraSpecialStruct special = hub->GetCameraSpecial();
    special.HorizontalStart = special.VerticalStart = 0;
    special.HorizontalSize = size.w;
    special.VerticalSize = size.h;
    hub->SetCameraSpecial(special);
    DRACameraStruct cam = hub->GetCamera();
    cam.Format.width = static_cast<uint32_t>(size.w);
    cam.Format.height = static_cast<uint32_t>(size.h);
    cam.PixelBits = 12;
    cam.NumberFrames = 4;
    cam.FramesNotSize = true;
    hub->SetCamera(cam, false, true);
    store = std::make_unique<TFrameBuffer>(hub.get());
    hub->SetFrameBuffer(store.get());
    bar.SetConfig(hub.get(), store.get());
    computations = std::make_unique<TComputations>(hub->GetComputationsHost());
    hub->SetComputations(computations.get());
    client.store = store.get();
    client.computations = computations.get();
    links.client = client.GetHandle();
    capture = std::make_unique<TCapture>(client.GetHandle(), hub.get(), device, store.get(), computations.get(), 0,
                                         true, &links, nullptr);
    client.capture = capture.get();
    Pump();

    device->handle = cam::CameraOpen(1);
    cam::FrameFormat f{0, 0, static_cast<uint32_t>(size.w), static_cast<uint32_t>(size.h), cam::kPixelFormat16, 1, 0, 1, 0};
    ok = device->handle && cam::SetFormat(device->handle, &f, 1000.0f) &&
         cam::StreamVideoControl(device->handle, cam::kStreamStart, 0);
    for (int i = 0; ok && i < 4; ++i) ok = device->Take(i);
    // A free-running camera renders continuously on its own thread; pause it while only the
    // pipeline's work is measured.
    if (ok) Stream(false);
    capture->CmRunStop(CM_RUN_START);
    Pump();
  }
  ~Pipeline() {
    capture->CmRunStop(CM_RUN_STOP);
    Pump();
    if (device->handle) {
      cam::StreamVideoControl(device->handle, cam::kStreamStop, 0);
      cam::CameraClose(device->handle);
    }
    client.capture = nullptr;
    capture.reset();
    hub->SetComputations(nullptr);
    computations.reset();
    hub->SetFrameBuffer(nullptr);
    bar.SetConfig(hub.get(), nullptr);
    store.reset();
    hub.reset();
    SetVxDFactory(nullptr);
    dra::SetUserRegistry(nullptr);
  }
  void Stream(bool on) {
    if (device->handle) cam::StreamVideoControl(device->handle, on ? cam::kStreamStart : cam::kStreamStop, 0);
  }
  void Pump() {
    dra::MessageQueue& q = dra::MessageQueue::Current();
    for (int i = 0; i < 100; ++i) {
      q.PumpWaitingMessages();
      if (!q.HasWork()) break;
    }
  }
  // One frame through the pipeline: queued, processed, computed, shown, completed.
  void Frame(int buffer) {
    capture->HandleMessage(CC_QUEUE_CAPTURE, CC_QUEUE_CAPTURE, buffer);
    Pump();
  }
};

// One memcpy of the frame's bytes from capture buffer i into frame i of the store (the
// frames of the store are one block of rows, perhaps wider than the frame).
void CopyFrame(Pipeline& p, int i) {
  TFrame<short>* f = p.store->GetFramePtr(i + 1);
  const std::size_t pixels = static_cast<std::size_t>(p.size.w) * static_cast<std::size_t>(p.size.h);
  if (!f || !f->HasBlock() || static_cast<std::size_t>(f->Rows) * static_cast<std::size_t>(f->Cols) < pixels) {
    std::fprintf(stderr, "no frame %d in the store\n", i + 1);
    std::abort();
  }
  dra::bench::CopyPass(f->p[0], p.device->buffers[i].get(), pixels * 2);
}

// The threads used and the processors the program may use.
void Report(benchmark::State& state) {
  state.counters["threads"] = dra::WorkerPool::Shared().Threads();
  state.counters["cores"] = dra::bench::CoresUsed();
}

// Whether the simulated camera delivered (else the benchmark is skipped); the shared pool is
// limited to `threads`.
bool Ready(benchmark::State& state, const Pipeline& p, int threads) {
  if (!p.ok) {
    state.SkipWithError("simulated camera did not deliver");
    return false;
  }
  dra::WorkerPool::Shared().Limit(threads);
  return true;
}

// One frame through the road per iteration, each after a memcpy of the frame the road takes
// next (buffer and frame in turn, so that the copy meets memory as cold as the road does).
void TimedFrames(benchmark::State& state, Pipeline& p, int& buffer, dra::bench::Times& road,
                 dra::bench::Times& copy) {
  for (auto _ : state) {
    const int i = buffer++ % 4;
    copy.Time([&] { CopyFrame(p, (i + 1) % 4); });
    state.SetIterationTime(road.Time([&] { p.Frame(i + 1); }));
  }
}

void Threads(benchmark::internal::Benchmark* b) { b->Arg(1)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond); }
// The road at each frame size (width, height) on one thread and on four; it times only its
// frames (not the copies beside them).
void RoadSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "w", "h"})->UseManualTime()->Unit(benchmark::kMillisecond);
  for (const Size s : {Size{640, 480}, Size{2048, 2048}, Size{4096, 4096}})
    for (int threads : {1, 4}) b->Args({threads, s.w, s.h});
}
// The frame size of a road benchmark.
Size SizeOf(const benchmark::State& state) { return {static_cast<int>(state.range(1)), static_cast<int>(state.range(2))}; }

// The pipeline's work per frame (camera buffers taken beforehand), on state.range(0) threads.
void BM_PipelineFrame(benchmark::State& state) {
  Pipeline p(SizeOf(state));
  if (!Ready(state, p, static_cast<int>(state.range(0)))) return;
  int buffer = 0;
  for (int i = 0; i < 8; ++i) p.Frame(buffer++ % 4 + 1);  // warm up
  const uint64_t credits0 = p.device->credits;
  const uint64_t allocs0 = gAllocations.load();
  rusage ru0{};
  getrusage(RUSAGE_SELF, &ru0);
  dra::bench::Times road, copy;
  TimedFrames(state, p, buffer, road, copy);
  const double frames = double(state.iterations());
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["allocs"] = double(gAllocations.load() - allocs0) / frames;
  state.counters["credits"] = double(p.device->credits - credits0) / frames;
  rusage ru1{};
  getrusage(RUSAGE_SELF, &ru1);
  state.counters["faults"] = double(ru1.ru_minflt - ru0.ru_minflt) / frames;
  dra::bench::SetRatio(state, "x_copy", road, copy);
  Report(state);
}
BENCHMARK(BM_PipelineFrame)->Apply(RoadSizes);

// The road with camera gamma 2.0, beside the same road without gamma: the frames without
// gamma first (as many as the benchmark runs, at least 40), then those with it, each road after
// its memcpy ("x_copy"); "x_plain" is the road with gamma over the road without it.
void BM_PipelineGamma(benchmark::State& state) {
  Pipeline p(SizeOf(state));
  if (!Ready(state, p, static_cast<int>(state.range(0)))) return;
  int buffer = 0;
  auto setGamma = [&](double gamma) {
    DRACameraStruct cam = p.hub->GetCamera();
    cam.Gamma = gamma;
    p.hub->SetCamera(cam, true, true);
    p.Pump();
  };
  setGamma(1.0);
  for (int i = 0; i < 8; ++i) p.Frame(buffer++ % 4 + 1);  // warm up
  dra::bench::Times plain, plainCopy;
  for (int n = 0; n < 40; ++n) {
    const int i = buffer++ % 4;
    plainCopy.Time([&] { CopyFrame(p, (i + 1) % 4); });
    plain.Time([&] { p.Frame(i + 1); });
  }
  setGamma(2.0);
  for (int i = 0; i < 8; ++i) p.Frame(buffer++ % 4 + 1);
  dra::bench::Times road, copy;
  TimedFrames(state, p, buffer, road, copy);
  dra::bench::SetRatio(state, "x_plain", road, plain);
  dra::bench::SetRatio(state, "x_copy", road, copy);
  dra::bench::SetRatio(state, "plain_x_copy", plain, plainCopy);
  Report(state);
}
BENCHMARK(BM_PipelineGamma)->Apply(RoadSizes);

// The same with every frame taken from the free-running camera first (camera rendering counts).
void BM_PipelineWithCamera(benchmark::State& state) {
  Pipeline p;
  if (!Ready(state, p, 1)) return;
  p.Stream(true);
  int buffer = 0;
  for (auto _ : state) {
    const int i = buffer++ % 4;
    p.device->Take(i);
    p.Frame(i + 1);
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PipelineWithCamera)->Unit(benchmark::kMillisecond);

// The parts of the per-frame work: processing with the display bitmap, and the computations.
void BM_ProcessOnly(benchmark::State& state) {
  Pipeline p;
  if (!Ready(state, p, static_cast<int>(state.range(0)))) return;
  p.Frame(1);
  TConfig* hub = p.hub.get();
  std::unique_ptr<TProcess> process =
      MakeProcess(12, hub, p.store.get(), [hub](int i) -> const uint8_t* { return hub->GetCaptureBuffer(i); });
  const uint64_t allocs0 = gAllocations.load();
  for (auto _ : state) {
    bool bitmap = true;
    process->DoProcess(0, 1, 0, true, bitmap);
  }
  state.counters["allocs"] = double(gAllocations.load() - allocs0) / double(state.iterations());
}
BENCHMARK(BM_ProcessOnly)->Apply(Threads);

void BM_ComputeOnly(benchmark::State& state) {
  Pipeline p;
  if (!Ready(state, p, static_cast<int>(state.range(0)))) return;
  p.Frame(1);
  p.capture->CmRunStop(CM_RUN_STOP);
  p.Pump();
  const uint64_t allocs0 = gAllocations.load();
  for (auto _ : state) {
    p.computations->Compute(1, false);
    p.Pump();
  }
  state.counters["allocs"] = double(gAllocations.load() - allocs0) / double(state.iterations());
}
BENCHMARK(BM_ComputeOnly)->Apply(Threads);

}  // namespace

BENCHMARK_MAIN();
