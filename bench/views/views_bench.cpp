// The 3D view's picture of a 12-bit Gaussian frame (640 x 480, 1616 x 1216 and 2048 x 2048:
// the arguments) at the default wire density (every line of the grid) into a 1000 x 800
// client, tilt 30, rotation 40, reported as "x_2d": its time per picture over the 2D view's
// picture of the same frame into the same client, painted just before it in the same turn,
// fastest over fastest ("x_2d_med": median over median; bench/baseline.h), and as "x_copy":
// its time over one memcpy of the frame's pixels (2 bytes each) timed in the same turn. "ms_3d"
// and "ms_2d" are the fastest pictures' times, "cores" the processors the program may use.
// BM_View3DContours adds the contour lines, BM_View3DBlocks draws the grid in cross-hatched
// blocks of 4 x 4.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "app/engine/hub/statframe.h"
#include "app/views/beam2d.h"
#include "app/views/beam3d.h"
#include "app/views/testing/fakeport.h"
#include "bench/baseline.h"
#include "platform/base/queue.h"
#include "platform/registry/registry.h"

namespace {

using dra::views::Point;
using dra::views::Rect;
using dra::views::Size;

class BenchHub : public TConfig {
 public:
  BenchHub(dra::Handle client, TStatusBarState* bar) : TConfig(client, client, bar, "/opt/dra/", true) {}
  void Finish() {
    DefaultConfig();
    CompleteStartup();
  }
};

class Sink : public dra::EventHandler {
 public:
  Sink() { CreateHandle(); }
  int64_t WindowProc(const dra::Msg&) override { return 0; }
};

// A window of 1000 x 800 client pixels that is always shown.
dra::views::testing::FakePort Window1000x800() {
  dra::views::testing::FakePort port;
  port.client = port.window = {0, 0, 1000, 800};
  port.overhead = {0, 0};
  port.mdi = {1200, 1000};
  return port;
}

struct Views {
  dra::MemoryRegistry registry;
  Sink client;
  TStatusBarState bar;
  dra::views::testing::FakePort port = Window1000x800();
  std::unique_ptr<BenchHub> hub;
  std::unique_ptr<TFrameBuffer> store;
  std::unique_ptr<dra::views::TBeam2D> view2d;
  std::unique_ptr<dra::views::TBeam3D> view3d;
  std::size_t pixels = 0;

  Views(int w, int h, bool contours, int slice, bool hatch) {
    dra::SetUserRegistry(&registry);
    hub = std::make_unique<BenchHub>(client.GetHandle(), &bar);
    hub->Finish();
    DRACameraSpecialStruct special = hub->GetCameraSpecial();
    special.HorizontalStart = special.VerticalStart = 0;
    special.HorizontalSize = w;
    special.VerticalSize = h;
    hub->SetCameraSpecial(special);
    DRACameraStruct cam = hub->GetCamera();
    cam.PixelBits = 12;
    cam.NumberFrames = 2;
    hub->SetCamera(cam, false, true);
    DRACaptureStruct cap = hub->GetCapture();
    cap.MaxHorizontal = w;
    cap.MaxVertical = h;
    cap.CaptureSize = {w, h};
    hub->SetCapture(cap);
    store = std::make_unique<TFrameBuffer>(hub.get());
    hub->SetFrameBuffer(store.get());
    store->AllocateBitmapBuffer();
    store->ValidateFrame(1, true);
    TFrame<short>* f = store->GetFramePtr(1);
    DRAHeader& hd = *f->header;
    hd.Camera = cam;
    hd.CameraSpecial = special;
    hd.Capture = cap;
    hd.Capture.CaptureLoc = {0, 0};
    hd.Capture.CaptureResolution = 0;
    hd.PixelBitsFraction = 3;
    const double diameter = w * (500.0 / 2048);  // the beam's 1/e^2 diameter
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double dx = x - w / 2.0, dy = y - h / 2.0;
        f->p[y][x] = static_cast<short>(4000 * std::exp(-2 * (dx * dx + dy * dy) / (diameter * diameter)) + 0.5) << 3;
      }
    pixels = static_cast<std::size_t>(w) * h;
    DRADisplayStruct d = hub->GetDisplay();
    d.UpperThreshold = 4095;
    d.WireFrame = true;
    d.Contour = contours;
    d.CrossHatch = hatch;
    d.Slice = slice;
    d.Tilt = 30;
    d.Rotate = 40;
    hub->SetDisplay(d);
    hub->SetCurrentFrame(1);
    view2d = std::make_unique<dra::views::TBeam2D>(hub.get(), store.get(), port);
    hub->SetActiveBeam(view2d.get());
    view2d->SetupWindow();
    view3d = std::make_unique<dra::views::TBeam3D>(hub.get(), store.get(), port);
    hub->SetActiveBeam(view3d.get());
    view3d->SetupWindow();
    dra::MessageQueue::Current().PumpWaitingMessages();
  }
  ~Views() {
    hub->SetActiveBeam(nullptr);
    view3d.reset();
    view2d.reset();
    hub->SetFrameBuffer(nullptr);
    store.reset();
    hub.reset();
    dra::MessageQueue::Current().RemoveWaiting(0, 0xFFFFFFFFu);
    dra::SetUserRegistry(nullptr);
  }
};

// Each iteration copies the frame, paints the 2D picture and then the 3D one, each timed alone;
// the benchmark's time is the 3D picture's.
void Run(benchmark::State& state, bool contours, int slice, bool hatch) {
  Views v(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), contours, slice, hatch);
  std::vector<int16_t> copy(v.pixels);
  const int16_t* frame = v.store->GetFramePtr(1)->p[0];
  auto& q = dra::MessageQueue::Current();
  auto paint = [&](dra::views::TBeam* view) {
    view->Paint();
    q.PumpWaitingMessages();
  };
  paint(v.view2d.get());  // warm
  paint(v.view3d.get());
  dra::bench::Times twoD, threeD, copies;
  // Each turn: the copy, the 2D picture and the 3D picture, each timed alone.
  for (auto _ : state) {
    copies.Time([&] { dra::bench::CopyPass(copy.data(), frame, v.pixels * sizeof(int16_t)); });
    twoD.Time([&] {
      paint(v.view2d.get());
      benchmark::DoNotOptimize(v.view2d->ViewBitmap().Bits());
    });
    state.SetIterationTime(threeD.Time([&] {
      paint(v.view3d.get());
      benchmark::DoNotOptimize(v.view3d->ViewBitmap().Bits());
    }));
  }
  state.counters["ms_3d"] = threeD.Min() * 1e3;
  state.counters["ms_2d"] = twoD.Min() * 1e3;
  dra::bench::SetRatio(state, "x_2d", threeD, twoD);
  dra::bench::SetRatio(state, "x_copy", threeD, copies);
  state.counters["cores"] = dra::bench::CoresUsed();
}

void BM_View3D(benchmark::State& state) { Run(state, false, 0, false); }
void BM_View3DContours(benchmark::State& state) { Run(state, true, 0, false); }
void BM_View3DBlocks(benchmark::State& state) { Run(state, false, 2, true); }

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1616, 1216})->Args({2048, 2048})->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_View3D)->Apply(Sizes);
BENCHMARK(BM_View3DContours)->Apply(Sizes);
BENCHMARK(BM_View3DBlocks)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
