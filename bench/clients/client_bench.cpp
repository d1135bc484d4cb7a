// The client hand-over as DRA-USB runs it: the program's windows over a scripted camera of
// 1616 x 1216 12-bit frames (Qt offscreen), frames delivered as fast as the shell takes them,
// with 0, 1 and 3 client components attached. With listeners, every frame's display-done notice
// writes the frame record and DRA-USB waits while the components turn it into their properties
// and arrays; with none it writes nothing. BM_ClientHandover runs the three cases in turns in one
// process, so that a machine's changing load reaches each alike: "fps_N" is DRA-USB's frames per
// second with N listeners (the median over the turns), "ratio_N" that over "fps_0" of the same
// run. BM_PixelConversion compares the component's one-pass conversion of a frame with a
// per-pixel ldexp ("x_ldexp": the ldexp pass's time over this one's, fastest over fastest).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/shell/shell_fixture.h"
#include "app/shell/clienthelper.h"
#include "app/shell/drapcfrm.h"
#include "clients/control/drausbcontrol.h"
#include "platform/base/handler.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/messages.h"

namespace {

constexpr int kW = 1616, kH = 1216;

// The subscribed window: hands every notice to each attached listener in turn (DRA-USB serves
// one subscriber; several components of one instance cost what this sums up).
class Listeners : public dra::EventHandler {
 public:
  std::vector<std::unique_ptr<dra::clients::TDrausbControl>> controls;
  std::size_t attached = 0;
  std::int64_t WindowProc(const dra::Msg& m) override {
    for (std::size_t i = 0; i < attached; ++i) {
      auto& c = *controls[i];
      c.WindowProc(dra::Msg{c.GetHandle(), m.message, m.wParam, m.lParam});
    }
    return 0;
  }
};

void BM_ClientHandover(benchmark::State& state) {
  std::string why;
  const std::unique_ptr<dra::ipc::Attachment> link = dra::ipc::Attach(&why);
  if (!link) {
    state.SkipWithError(("no link between programs: " + why).c_str());
    return;
  }
  benchshell::Shell shell(kW, kH);
  dra::client::TClientServer& server = shell.App().StartClientServer().Server();
  const dra::Handle frameWindow = shell.Windows().Frame().GetHandle();
  if (!shell.Frames(20) || server.Slot() == 0 || server.MessageNumber() == 0) {
    state.SkipWithError("DRA-USB did not run or serves no clients");
    return;
  }
  Listeners listeners;
  listeners.CreateHandle();
  long handled = 0;
  for (int i = 0; i < 3; ++i) {
    auto c = std::make_unique<dra::clients::TDrausbControl>();
    c->OpenIndex(server.Slot());  // learns the record's name; the claim goes back for the next one
    c->Close();
    c->OnNewFrame = [&handled](dra::clients::TDrausbControl&) { ++handled; };
    listeners.controls.push_back(std::move(c));
  }
  // Attaches n listeners: subscribes their window, or with none leaves DRA-USB unsubscribed.
  auto attach = [&](std::size_t n) {
    listeners.attached = n;
    dra::SendMessage(frameWindow, server.MessageNumber(), 0,
                     n ? static_cast<std::int64_t>(listeners.GetHandle()) : 0);
  };

  constexpr std::array<std::size_t, 3> kCounts{0, 1, 3};
  constexpr int kFrames = 30;
  std::array<std::vector<double>, 3> rates;
  for (auto _ : state) {
    for (std::size_t k = 0; k < kCounts.size(); ++k) {
      attach(kCounts[k]);
      if (!shell.Frames(3)) state.SkipWithError("frames stopped");  // settles on the new count
      const long before = handled;
      const auto t0 = std::chrono::steady_clock::now();
      if (!shell.Frames(kFrames)) state.SkipWithError("frames stopped");
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      rates[k].push_back(kFrames / s);
      // Every shown frame reached every listener (a frame in flight at either end may differ).
      const long expected = static_cast<long>(kCounts[k]) * kFrames;
      if (handled - before < expected - 2 * static_cast<long>(kCounts[k]))
        state.SkipWithError("the listeners missed frames");
    }
  }
  attach(0);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double base = median(rates[0]);
  for (std::size_t k = 0; k < kCounts.size(); ++k) {
    const double fps = median(rates[k]);
    state.counters["fps_" + std::to_string(kCounts[k])] = fps;
    if (k > 0) state.counters["ratio_" + std::to_string(kCounts[k])] = base > 0 ? fps / base : 0;
  }
}
BENCHMARK(BM_ClientHandover)->Iterations(5)->Unit(benchmark::kMillisecond);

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

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  static int qargc = 1;
  static char name[] = "bench_clients";
  static char* qargv[] = {name, nullptr};
  dra::ui::Application qt(qargc, qargv, /*installServices=*/false);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
