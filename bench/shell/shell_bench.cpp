// DRA-USB's windows in one process (Qt offscreen) running on a scripted camera, as the program
// runs: the application object, its windows and the object graph, frames delivered as fast as
// the shell takes them (the camera gets its next credit only when the last frame was shown).
// BM_ShellAllocations counts the heap allocations of everything the GUI thread and the frame
// road do per frame in steady state ("allocs": per frame, after a warm-up; the idle pass with
// its command enabling and tool tips runs after every frame), at 640 x 480 and 1616 x 1216
// (12-bit): operator new and malloc alike (Qt's strings, lists and images come from malloc;
// "malloc_counted" 0 says a sanitizer build counted operator new only). "allocs_qt_paint" of
// them are made inside Qt's painting of the widgets that changed (its styles' pens, brushes
// and regions, the text layout of what changed; a window hidden or covered does not paint),
// and "allocs_program" the rest: the program's own, the frame road's and the idle pass's, and the
// direct presents of the views, captions and live fields into the window's backing store with
// Qt's flush of them. "presents_direct" and "presents_qt" count per frame the changes of those
// widgets presented directly and those that went through Qt's repaint. "ms" is the time per
// frame, for orientation only.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "bench/shell/shell_fixture.h"
#include "platform/testing/alloc_count.h"
#include "platform/ui/application.h"
#include "platform/ui/present.h"

namespace {

using dra::testing::AllocationCount;
using dra::testing::ThreadAllocationCount;

std::atomic<long> gPaintAllocations{0};
bool gPainting = false;  // GUI thread only

// Marks Qt's painting: a window's update request (the repaint manager painting every widget
// that changed, and flushing) and any paint event outside one run with gPainting raised.
class PaintMarker : public QObject {
 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (gPainting || (e->type() != QEvent::UpdateRequest && e->type() != QEvent::Paint) || !o->isWidgetType())
      return false;
    gPainting = true;
    const long before = ThreadAllocationCount();
    QCoreApplication::sendEvent(o, e);  // again, passed by this filter: the object's own filters run too
    gPaintAllocations.fetch_add(ThreadAllocationCount() - before, std::memory_order_relaxed);
    gPainting = false;
    return true;
  }
};

void BM_ShellAllocations(benchmark::State& state) {
  benchshell::Shell shell(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!shell.Frames(30)) state.SkipWithError("no frames");
  constexpr int kFrames = 20;
  long allocs = 0;
  long paintAllocs = 0;
  long direct = 0, throughQt = 0;
  double seconds = 0;
  for (auto _ : state) {
    const long a0 = AllocationCount();
    const long p0 = gPaintAllocations.load();
    const long d0 = dra::ui::detail::DirectSurface::DirectCount();
    const long q0 = dra::ui::detail::DirectSurface::FallbackCount();
    const auto t0 = std::chrono::steady_clock::now();
    // Under valgrind --tool=callgrind --instr-atstart=no, only the measured frames are seen.
    CALLGRIND_START_INSTRUMENTATION;
    const bool ok = shell.Frames(kFrames);
    CALLGRIND_STOP_INSTRUMENTATION;
    if (!ok) state.SkipWithError("frames stopped");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    allocs += AllocationCount() - a0;
    paintAllocs += gPaintAllocations.load() - p0;
    direct += dra::ui::detail::DirectSurface::DirectCount() - d0;
    throughQt += dra::ui::detail::DirectSurface::FallbackCount() - q0;
  }
  const double frames = double(state.iterations()) * kFrames;
  state.counters["allocs"] = double(allocs) / frames;
  state.counters["allocs_qt_paint"] = double(paintAllocs) / frames;
  state.counters["allocs_program"] = double(allocs - paintAllocs) / frames;
  state.counters["presents_direct"] = double(direct) / frames;
  state.counters["presents_qt"] = double(throughQt) / frames;
  state.counters["ms"] = seconds * 1000 / frames;
  state.counters["malloc_counted"] = dra::testing::CountsMalloc() ? 1 : 0;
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
