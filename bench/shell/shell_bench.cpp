// DRA-USB's windows in one process (Qt offscreen) running on a scripted camera, as the program
// runs: the application object, its windows and the object graph, frames delivered as fast as
// the shell takes them (the camera gets its next credit only when the last frame was shown).
// BM_ShellAllocations counts the heap allocations of everything the GUI thread and the frame
// road do per frame in steady state ("allocs": per frame, after a warm-up; the idle pass with
// its command enabling and tool tips runs after every frame), at 640 x 480 and 1616 x 1216
// (12-bit). "allocs_qt_paint" of them are made inside Qt's painting of the widgets that changed
// (its styles' pens, brushes and regions; a window hidden or covered does not paint), and
// "allocs_program" the rest: the program's own, the frame road's and the idle pass's. "ms" is the
// time per frame, for orientation only.
// Replacing the global allocation functions with malloc/free is sound; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "app/engine/capture/tests/capture_fixture.h"
#include "app/engine/settings/cfgcheck.h"
#include "app/shell/drapcapp.h"
#include "app/shell/drapcmdc.h"
#include "app/shell/drapcwin.h"
#include "app/shell/menus.h"
#include "app/shell/statbar.h"
#include "platform/base/queue.h"
#include "platform/base/scripted_services.h"
#include "platform/registry/registry.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

namespace {
std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gPaintAllocations{0};
thread_local int gPainting = 0;
}  // namespace

void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (gPainting) gPaintAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (gPainting) gPaintAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr char kProductKey[] = "SOFTWARE\\Halvick\\DRA-USB";

// Marks Qt's painting: a window's update request (the repaint manager painting every widget
// that changed, and flushing) and any paint event outside one run with gPainting raised.
class PaintMarker : public QObject {
 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (gPainting || (e->type() != QEvent::UpdateRequest && e->type() != QEvent::Paint) || !o->isWidgetType())
      return false;
    ++gPainting;
    o->event(e);  // QObject::event is public; the widget's own runs
    --gPainting;
    return true;
  }
};

void Process(int ms) {
  QElapsedTimer t;
  t.start();
  do QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  while (t.elapsed() < ms);
}

// The program's windows over a scripted camera of w x h 12-bit pixels showing a Gaussian beam.
class Shell {
 public:
  Shell(int w, int h) {
    dra::SetUserRegistry(&registry_);
    services_ = std::make_unique<dra::ScriptedServices>([](const std::string& why) {
      std::fprintf(stderr, "bench_shell: unexpected %s\n", why.c_str());
    });
    const char* tmp = std::getenv("TMPDIR");
    const std::string config = std::string(tmp ? tmp : "/tmp") + "/bench_shell.usb-cfg";
    std::string error;
    if (!WriteDefaultConfiguration(config.c_str(), &error)) std::fprintf(stderr, "bench_shell: %s\n", error.c_str());
    registry_.SetString(kProductKey, "Config", config);
    SetVxDFactory([this](TConfig*, dra::Handle) {
      auto v = std::make_unique<captest::FakeCamera>();
      camera_ = v.get();
      return v;
    });
    app_ = std::make_unique<DRAPCApp>("/opt/dra/");
    bar_ = std::make_unique<TStatusBarModel>();
    windows_ = std::make_unique<DRAPCAppWindows>(*app_, *bar_);
    if (windows_->InitInstance("/opt/dra/").has_value() || !camera_) {
      std::fprintf(stderr, "bench_shell: the windows did not start\n");
      std::abort();
    }
    camera_->client = windows_->Client().GetHandle();
    app_->SetKeyState([](int key) { return dra::ui::IsKeyDown(key); });
    app_->Install();
    Process(50);
    captest::ApplySensor(*windows_->Client().GetConfig(), *camera_, w, h, 12, 8);
    camera_->generate = [](uint8_t* b, int w, int h, int bytes) {
      auto* p = reinterpret_cast<uint16_t*>(b);
      const double cx = w / 2.0, cy = h / 2.0, s = w / 8.0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * s * s);
          p[y * w + x] = static_cast<uint16_t>(3000.0 * std::exp(-r2) + 16);
        }
    };
    Process(50);
    dra::SendMessage(windows_->Client().GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
  }
  ~Shell() {
    dra::SendMessage(windows_->Client().GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
    Process(20);
    camera_->StopThread();
    app_->Uninstall();
    windows_.reset();
    app_.reset();
    Process(20);
    SetVxDFactory(nullptr);
    dra::MessageQueue::Current().RemoveWaiting(0, 0xFFFFFFFFu);
    services_.reset();
    dra::SetUserRegistry(nullptr);
  }
  // Runs until `frames` more frames were delivered and shown.
  bool Frames(int frames) {
    QElapsedTimer t;
    t.start();
    int seen = 0;
    while (seen < frames) {
      if (camera_->Deliver()) ++seen;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      if (t.elapsed() > 60000) return false;
    }
    return true;
  }

 private:
  dra::MemoryRegistry registry_;
  std::unique_ptr<dra::ScriptedServices> services_;
  captest::FakeCamera* camera_ = nullptr;
  std::unique_ptr<DRAPCApp> app_;
  std::unique_ptr<TStatusBarModel> bar_;
  std::unique_ptr<DRAPCAppWindows> windows_;
};

void BM_ShellAllocations(benchmark::State& state) {
  Shell shell(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!shell.Frames(30)) state.SkipWithError("no frames");
  constexpr int kFrames = 20;
  uint64_t allocs = 0;
  uint64_t paintAllocs = 0;
  double seconds = 0;
  for (auto _ : state) {
    const uint64_t a0 = gAllocations.load();
    const uint64_t p0 = gPaintAllocations.load();
    const auto t0 = std::chrono::steady_clock::now();
    // Under valgrind --tool=callgrind --instr-atstart=no, only the measured frames are seen.
    CALLGRIND_START_INSTRUMENTATION;
    const bool ok = shell.Frames(kFrames);
    CALLGRIND_STOP_INSTRUMENTATION;
    if (!ok) state.SkipWithError("frames stopped");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    allocs += gAllocations.load() - a0;
    paintAllocs += gPaintAllocations.load() - p0;
  }
  const double frames = double(state.iterations()) * kFrames;
  state.counters["allocs"] = double(allocs) / frames;
  state.counters["allocs_qt_paint"] = double(paintAllocs) / frames;
  state.counters["allocs_program"] = double(allocs - paintAllocs) / frames;
  state.counters["ms"] = seconds * 1000 / frames;
}
BENCHMARK(BM_ShellAllocations)->Args({640, 480})->Args({1616, 1216})->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  static int qargc = 1;
  static char name[] = "bench_shell";
  static char* qargv[] = {name, nullptr};
  dra::ui::Application qt(qargc, qargv, /*installServices=*/false);
  PaintMarker marker;
  qApp->installEventFilter(&marker);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
