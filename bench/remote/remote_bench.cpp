// The remote frame reply (RDD?) of a 1616 x 1216 frame: the reply text and the frame's pixels as
// little-endian 16-bit values, handed to the controller's reply callback, beside a plain copy
// of the same pixels into a buffer of the reply's size. The ratio Reply / PlainCopy is the
// figure to watch (the reply is built in one pass: close to 1).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/frames/framebuf.h"
#include "bench/hub_frame.h"
#include "app/engine/hub/statframe.h"
#include "app/shell/remote/remote.h"
#include "platform/registry/registry.h"

namespace {

constexpr int kWidth = 1616, kHeight = 1216;

class BenchHub : public TRemote {
 public:
  explicit BenchHub(TStatusBarState* bar) : TRemote(0, 0, bar, "/tmp/", true) {
    DefaultConfig();
    CompleteStartup();
  }
};

std::size_t replied = 0;
void OnReply(const char*, int length, long, int) { replied += static_cast<std::size_t>(length); }

struct Fixture {
  Fixture() {
    dra::SetUserRegistry(&registry);
    hub = std::make_unique<BenchHub>(&bar);
    store = bench::OneFrameStore(*hub, kWidth, kHeight);
  }
  ~Fixture() {
    hub->SetFrameBuffer(nullptr);
    store.reset();
    hub.reset();
    dra::SetUserRegistry(nullptr);
  }
  dra::MemoryRegistry registry;
  TStatusBarState bar;
  std::unique_ptr<BenchHub> hub;
  std::unique_ptr<TFrameBuffer> store;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void Reply(benchmark::State& state) {
  Fixture& f = Shared();
  const int64_t callback = reinterpret_cast<int64_t>(&OnReply);
  for (auto _ : state) {
    replied = 0;
    f.hub->RemoteCommand(0x2612, "FrameNumber=1", callback);
    if (replied < 2u * kWidth * kHeight) state.SkipWithError("no frame reply");
  }
  state.SetBytesProcessed(state.iterations() * 2LL * kWidth * kHeight);
}

void PlainCopy(benchmark::State& state) {
  Fixture& f = Shared();
  TFrame<short>* frame = f.store->GetFramePtr(1);
  for (auto _ : state) {
    std::string out(64 + 2 * static_cast<std::size_t>(kWidth) * kHeight, '\0');
    char* p = out.data() + 64;
    for (int y = 0; y < kHeight; ++y, p += 2 * kWidth) std::memcpy(p, frame->p[y], 2 * static_cast<std::size_t>(kWidth));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * 2LL * kWidth * kHeight);
}

BENCHMARK(Reply)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
