// The heap allocations the bookkeeping of settings changes costs per frame: what the MDI client
// does with the notices a frame brings (each notice passed on, BeginPass and EndPass, ten a
// frame as the default simulated camera runs) and a setter's notice that changes its record
// every frame (MarkedSetting of the display record, from two controllers in turn, then its pass
// with a value applied as the work of the change that brought it, AsChangeOf).
//
//   "allocs": per frame, everything above; "allocs_marks": of them, those of the marks the
//   notices carry to the MDI client (one map entry a posted notice); "allocs_bookkeeping": the
//   rest, the changes kept per record (0 in steady state). Not timed: the time column is for
//   orientation only.
//
//   build/bench/bench_notices
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "app/engine/compute/results.h"
#include "app/engine/hub/statframe.h"
#include "app/engine/settings/notices.h"
#include "app/shell/remote/remote.h"
#include "platform/registry/registry.h"
#include "platform/testing/alloc_count.h"

namespace {

using dra::testing::AllocationCount;

class BenchHub : public TRemote {
 public:
  explicit BenchHub(TStatusBarState* bar) : TRemote(0, 0, bar, "/tmp/", true) {
    DefaultConfig();
    CompleteStartup();
  }
};

void BM_NoticeBookkeeping(benchmark::State& state) {
  dra::MemoryRegistry registry;
  dra::SetUserRegistry(&registry);
  TStatusBarState bar;
  auto hub = std::make_unique<BenchHub>(&bar);

  // Two versions of the display record: the palette file and the threshold differ.
  DRADisplayStruct a = hub->GetDisplay(), b = a;
  std::snprintf(b.PaletteFileName, sizeof b.PaletteFileName, "other.pal");
  b.LowerThreshold = a.LowerThreshold + 1;
  auto bytes = [](const DRADisplayStruct& d) { return std::string_view(reinterpret_cast<const char*>(&d), sizeof d); };
  const TRemote::Origin controllers[] = {{7, 7}, {9, 9}};
  const TConfig::RecordField file = DRA_RECORD_FIELD(DRADisplayStruct, PaletteFileName);
  // The numbers a frame's notices bring to the MDI client.
  const uint32_t frameNotices[] = {CC_NEW_FRAME, CC_RESULTS, CC_RESULTS, CC_RESULTS, CC_RESULTS,
                                   CC_RESULTS,   CC_RESULTS, CC_RESULTS, CC_RESULTS, CC_RESULTS_DONE};

  // The MDI client takes each notice's mark off as it dispatches it.
  auto takeMark = [&](uint32_t message, uint64_t wParam) {
    dra::Msg m{0, message, wParam, 0};
    hub->TakeOrigin(m);
  };
  long frame = 0;
  // One frame; adds its allocations to `marks` (those of the marks) and `kept` (the rest).
  auto oneFrame = [&](long& marks, long& kept) {
    const bool odd = frame++ % 2 != 0;
    // The mark a setter's notice carries, alone: what MarkedSetting costs beyond the changes.
    long a0 = AllocationCount();
    takeMark(CC_UPDATE_DISPLAY, hub->MarkedNotice(CC_UPDATE_DISPLAY));
    const long mark = AllocationCount() - a0;
    marks += mark;
    a0 = AllocationCount();
    const TRemote::Entered entered = hub->EnterOrigin(controllers[odd]);
    const uint64_t marked = hub->MarkedSetting(CC_UPDATE_DISPLAY, bytes(odd ? a : b), bytes(odd ? b : a));
    hub->LeaveOrigin(entered);
    takeMark(CC_UPDATE_DISPLAY, marked);
    {
      TRemote::NoticePass pass = hub->BeginPass(CC_UPDATE_DISPLAY);
      hub->AsChangeOf(CC_UPDATE_DISPLAY, {file}, [] {});
      hub->EndPass(pass);
    }
    kept += AllocationCount() - a0 - mark;
    for (uint32_t n : frameNotices) {
      a0 = AllocationCount();
      takeMark(n, hub->MarkedNotice(n));
      marks += AllocationCount() - a0;
      a0 = AllocationCount();
      TRemote::NoticePass pass = hub->BeginPass(n);
      hub->EndPass(pass);
      kept += AllocationCount() - a0;
    }
  };

  long warmMarks = 0, warmKept = 0;
  for (int i = 0; i < 30; ++i) oneFrame(warmMarks, warmKept);
  long marks = 0, kept = 0, frames = 0;
  for (auto _ : state) {
    oneFrame(marks, kept);
    ++frames;
  }
  const long allocs = marks + kept;
  state.counters["allocs"] = double(allocs) / double(frames);
  state.counters["allocs_marks"] = double(marks) / double(frames);
  state.counters["allocs_bookkeeping"] = double(kept) / double(frames);
  hub.reset();
  dra::SetUserRegistry(nullptr);
}
BENCHMARK(BM_NoticeBookkeeping)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
