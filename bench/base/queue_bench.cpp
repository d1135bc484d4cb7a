// Message throughput: posting and dispatching on one thread, sends on the same thread and
// across threads. The baseline is a plain locked deque push/pop of the same records.
#include <benchmark/benchmark.h>

#include <deque>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/handler.h"
#include "platform/base/queue.h"

namespace {

class Sink : public dra::EventHandler {
 public:
  Sink() { CreateHandle(); }
  int64_t WindowProc(const dra::Msg& m) override {
    sum += m.lParam;
    return m.lParam;
  }
  int64_t sum = 0;
};

constexpr int kBatch = 1000;

void BM_BaselineLockedDeque(benchmark::State& state) {
  std::mutex mu;
  std::deque<dra::Msg> q;
  int64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      std::lock_guard<std::mutex> lock(mu);
      q.push_back(dra::Msg{1, 0x3402, 0x3402, i});
    }
    while (true) {
      dra::Msg m;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (q.empty()) break;
        m = q.front();
        q.pop_front();
      }
      sum += m.lParam;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BaselineLockedDeque);

void BM_PostAndDispatch(benchmark::State& state) {
  Sink sink;
  dra::MessageQueue& q = dra::MessageQueue::Current();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) dra::PostMessage(sink.GetHandle(), 0x3402, 0x3402, i);
    q.PumpWaitingMessages();
  }
  benchmark::DoNotOptimize(sink.sum);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PostAndDispatch);

void BM_SendSameThread(benchmark::State& state) {
  Sink sink;
  int64_t r = 0;
  for (auto _ : state) r += dra::SendMessage(sink.GetHandle(), 0x1450, 0x1450, 1);
  benchmark::DoNotOptimize(r);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendSameThread);

void BM_SendCrossThread(benchmark::State& state) {
  dra::Handle h = 0;
  std::mutex mu;
  std::condition_variable cv;
  std::thread loop([&] {
    Sink sink;
    {
      std::lock_guard<std::mutex> lock(mu);
      h = sink.GetHandle();
    }
    cv.notify_one();
    dra::MessageQueue::Current().Run();
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return h != 0; });
  }
  int64_t r = 0;
  for (auto _ : state) r += dra::SendMessage(h, 0x1450, 0x1450, 1);
  dra::PostMessage(h, dra::WM_QUIT, 0, 0);
  loop.join();
  benchmark::DoNotOptimize(r);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendCrossThread);

}  // namespace

BENCHMARK_MAIN();
