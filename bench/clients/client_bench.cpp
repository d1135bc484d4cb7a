// The client hand-over as DRA-USB sees it: per frame, the server writes the frame record of a
// 1616 x 1216 frame and sends the frame-ready notice, and waits while its listeners (client
// components, each turning the record into its properties and arrays) handle it. Run with 0,
// 1 and 3 listeners; "frames/s" is the rate DRA-USB could keep if the hand-over were all it
// did, "ms_per_frame" its time. BM_PixelConversion compares the component's one-pass
// conversion of the same frame with a per-pixel ldexp ("x_ldexp": the ldexp pass's time over
// this one's, fastest over fastest).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "app/shell/remote/clientserver.h"
#include "app/shell/remote/tests/client_fakes.h"
#include "clients/control/drausbcontrol.h"
#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/messages.h"

namespace {

using namespace dra::client;
constexpr int kW = 1616, kH = 1216;

// DRA-USB's main frame window: the protocol's messages go to the server.
class FrameWindow : public dra::EventHandler {
 public:
  TClientServer* server = nullptr;
  std::int64_t WindowProc(const dra::Msg& m) override {
    std::int64_t result = 0;
    return server && server->Dispatch(m, &result) ? result : 0;
  }
};

// The subscribed window: hands every notice to each listener in turn (the server serves one
// subscriber; several listeners of one instance cost what this sums up).
class Listeners : public dra::EventHandler {
 public:
  std::vector<std::unique_ptr<dra::clients::TDrausbControl>> controls;
  std::int64_t WindowProc(const dra::Msg& m) override {
    for (auto& c : controls) c->WindowProc(dra::Msg{c->GetHandle(), m.message, m.wParam, m.lParam});
    return 0;
  }
};

struct Setup {
  std::unique_ptr<dra::ipc::Attachment> link;
  clienttest::KnownFrame k;
  std::unique_ptr<clienttest::FakeFrames> frames;
  std::vector<std::uint8_t> bits;
  std::unique_ptr<TClientServer> server;
  FrameWindow frame;
  Listeners listeners;
  long handled = 0;

  explicit Setup(int count) {
    std::string why;
    link = dra::ipc::Attach(&why);
    frames = std::make_unique<clienttest::FakeFrames>(kH, kW);
    DRAHeader& h = *frames->frame->header;
    h.Capture.CaptureSize = DRAPoint{kW, kH};
    h.Capture.CaptureResolution = 1;
    h.Camera.PixelBits = 12;
    h.PixelBitsFraction = 3;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) frames->frame->p[y][x] = static_cast<short>((x * 7 + y * 13) % 4096 * 8);
    bits.assign(static_cast<std::size_t>(kW) * kH, 7);
    k.views.bitmap = TClientBitmap{kW, -kH, k.colors, bits.data()};
    server = std::make_unique<TClientServer>(TClientServer::Links{&k.hub, frames.get(), &k.views, &k.commands});
    frame.server = server.get();
    frame.CreateHandle();
    server->ClaimSlot(frame.GetHandle());
    listeners.CreateHandle();
    for (int i = 0; i < count; ++i) {
      auto c = std::make_unique<dra::clients::TDrausbControl>();
      c->OpenIndex(server->Slot());  // knows the record; its claim goes back for the next one
      c->Close();
      c->OnNewFrame = [this](dra::clients::TDrausbControl&) { ++handled; };
      listeners.controls.push_back(std::move(c));
    }
    if (count > 0)
      dra::SendMessage(frame.GetHandle(), server->MessageNumber(), NOTIFY_FRAME_READY,
                       static_cast<std::int64_t>(listeners.GetHandle()));
  }
};

void BM_ClientHandover(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Setup s(count);
  if (count > 0 && s.server->Subscriber() != s.listeners.GetHandle()) {
    state.SkipWithError("the listeners could not subscribe");
    return;
  }
  for (auto _ : state) {
    s.server->ArmFrameRecord();
    s.server->DisplayDone();
  }
  if (s.handled != static_cast<long>(state.iterations()) * count) state.SkipWithError("a frame was not handled");
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["listeners"] = count;
}
BENCHMARK(BM_ClientHandover)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PixelConversion(benchmark::State& state) {
  std::vector<std::uint8_t> pixels(2 * static_cast<std::size_t>(kW) * kH);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 31);
  std::vector<double> out(static_cast<std::size_t>(kW) * kH);
  using Clock = std::chrono::steady_clock;
  double fastest = 1e30, fastestLdexp = 1e30;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    dra::clients::ConvertPixels(pixels.data(), kW, kH, 3, out.data());
    benchmark::DoNotOptimize(out.data());
    const auto t1 = Clock::now();
    state.PauseTiming();
    // The per-pixel ldexp, column by column, as the conversion once was.
    for (int c = 0; c < kW; ++c)
      for (int r = 0; r < kH; ++r) {
        std::int16_t px;
        std::memcpy(&px, pixels.data() + 2 * (static_cast<std::size_t>(r) * kW + c), 2);
        out[static_cast<std::size_t>(r) + static_cast<std::size_t>(kH) * c] = std::ldexp(static_cast<double>(px), -3);
      }
    benchmark::DoNotOptimize(out.data());
    const auto t2 = Clock::now();
    state.ResumeTiming();
    fastest = std::min(fastest, std::chrono::duration<double>(t1 - t0).count());
    fastestLdexp = std::min(fastestLdexp, std::chrono::duration<double>(t2 - t1).count());
  }
  state.counters["x_ldexp"] = fastestLdexp / fastest;
}
BENCHMARK(BM_PixelConversion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
