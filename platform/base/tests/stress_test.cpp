// Races of the message core: lost wake-ups, threads ending with messages in flight,
// handlers and wait sources going away while other threads still reach for them, and
// descriptors left behind. Every loop is bounded; a hang shows as the test's time-out.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/ipc_seam.h"
#include "platform/base/queue.h"
#include "platform/base/tests/recorder.h"
#include "platform/base/thread.h"

namespace {

using dra::Msg;
using dra::MessageQueue;
using dra::test::Recorder;
using namespace std::chrono_literals;

constexpr uint32_t kPing = 0x4100;
constexpr uint32_t kDrop = 0x4101;

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n - 1;  // the directory stream's own
}

// Waits (really) until `done` holds or `limit` passes.
template <class F>
bool Eventually(F done, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

// How a loop thread drives its queue.
enum class Drive { kRun, kOutsideLoop };

// A thread driving its queue with one Recorder until WM_QUIT reaches the recorder's handle.
class LoopThread {
 public:
  explicit LoopThread(Drive drive, std::function<void(Recorder&)> setup = {}) {
    std::promise<dra::Handle> ready;
    auto f = ready.get_future();
    thread_ = std::thread([drive, setup, &ready] {
      Recorder r;
      if (setup) setup(r);
      ready.set_value(r.GetHandle());
      MessageQueue& q = MessageQueue::Current();
      if (drive == Drive::kRun) {
        q.Run();
        return;
      }
      // The way a toolkit's loop drives the queue: wait on WakeFd, dispatch, idle.
      const int ep = epoll_create1(EPOLL_CLOEXEC);
      epoll_event ev{};
      ev.events = EPOLLIN;
      epoll_ctl(ep, EPOLL_CTL_ADD, q.WakeFd(), &ev);
      while (!q.QuitRequested()) {
        q.DispatchDue();
        if (q.QuitRequested()) break;
        while (!q.HasWork() && q.RunIdle()) {
        }
        if (q.HasWork()) continue;
        epoll_event out{};
        epoll_wait(ep, &out, 1, static_cast<int>(q.MsUntilNextTimer()));
      }
      close(ep);
    });
    handle_ = f.get();
  }
  ~LoopThread() { Stop(); }
  void Stop() {
    if (thread_.joinable()) {
      dra::PostMessage(handle_, dra::WM_QUIT, 0, 0);
      thread_.join();
    }
  }
  dra::Handle handle() const { return handle_; }

 private:
  std::thread thread_;
  dra::Handle handle_ = 0;
};

class StressTest : public ::testing::TestWithParam<Drive> {
 protected:
  void SetUp() override { dra::test::ResetQueue(); }
  void TearDown() override {
    dra::SetClock(nullptr);
    dra::test::ResetQueue();
  }
};

INSTANTIATE_TEST_SUITE_P(Drives, StressTest, ::testing::Values(Drive::kRun, Drive::kOutsideLoop),
                         [](const auto& info) {
                           return info.param == Drive::kRun ? std::string("Run")
                                                            : std::string("OutsideLoop");
                         });

// One message in flight at a time: every post lands on a loop that has just gone (or is
// just going) to sleep. A lost wake-up leaves the loop asleep with the message waiting.
TEST_P(StressTest, PostToALoopGoingToSleepIsNeverLost) {
  std::atomic<int> seen{0};
  LoopThread loop(GetParam(), [&](Recorder& r) {
    r.on = [&](const Msg& m) {
      if (m.message == kPing) seen.store(static_cast<int>(m.wParam), std::memory_order_release);
      r.got.clear();
      r.threads.clear();
      return int64_t{0};
    };
  });
  std::mt19937 rng(7);
  constexpr int kRounds = 3000;
  for (int i = 1; i <= kRounds; ++i) {
    // Now and then give the loop time to reach its wait; otherwise post into its pass.
    if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
    ASSERT_TRUE(dra::PostMessage(loop.handle(), kPing, static_cast<uint64_t>(i), 0));
    ASSERT_TRUE(Eventually([&] { return seen.load(std::memory_order_acquire) == i; }))
        << "post " << i << " was not dispatched";
  }
}

// The fake clock's time moves from another thread while the loop sleeps without a time-out:
// every step that makes the timer due must wake it.
TEST_P(StressTest, FakeClockAdvanceFromAnotherThreadFiresTheTimer) {
  dra::FakeClock clock;
  dra::SetClock(&clock);
  std::atomic<int> fired{0};
  LoopThread loop(GetParam(), [&](Recorder& r) {
    r.on = [&](const Msg& m) {
      if (m.message == dra::WM_TIMER) fired.fetch_add(1);
      r.got.clear();
      r.threads.clear();
      return int64_t{0};
    };
    dra::SetTimer(r.GetHandle(), 1, 10);
  });
  for (int i = 1; i <= 500; ++i) {
    clock.Advance(10);
    ASSERT_TRUE(Eventually([&] { return fired.load() == i; })) << "step " << i;
  }
  loop.Stop();
  dra::SetClock(nullptr);  // before the clock goes
}

// Many threads send while the receiving thread destroys the handler and, later, ends. Every
// send returns (the handler's result or 0) and none reaches the destroyed object.
TEST(SendStress, SendsRacingTheHandlerAndItsThreadEnding) {
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<bool> destroyed{false};
    std::atomic<int> afterDestroy{0};
    std::promise<dra::Handle> ready;
    std::thread receiver([&] {
      auto target = std::make_unique<Recorder>();
      target->on = [&](const Msg&) {
        if (destroyed) afterDestroy.fetch_add(1);
        return int64_t{5};
      };
      Recorder control;
      control.on = [&](const Msg& m) {
        if (m.message == kDrop) {
          destroyed = true;
          target.reset();
        }
        control.got.clear();
        control.threads.clear();
        return int64_t{0};
      };
      ready.set_value(target->GetHandle());
      dra::PostMessage(control.GetHandle(), kDrop, 0, 0);
      // Serve a little longer, then end with sends still arriving.
      for (int i = 0; i < 20; ++i) {
        MessageQueue::Current().PumpWaitingMessages();
        std::this_thread::sleep_for(50us);
      }
    });
    const dra::Handle h = ready.get_future().get();
    std::vector<std::thread> senders;
    std::atomic<int> bad{0};
    for (int t = 0; t < 3; ++t) {
      senders.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          const int64_t r = dra::SendMessage(h, kPing, 0, 0);
          if (r != 0 && r != 5) bad.fetch_add(1);
        }
      });
    }
    for (auto& s : senders) s.join();
    receiver.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(afterDestroy.load(), 0);
  }
}

// A wait source removed from another thread: once RemoveWaitSource returns, its callback is
// not running and is not called again, so the caller may free what the callback uses.
TEST(WaitSourceStress, RemovalFromAnotherThreadWaitsForARunningCallback) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto inside = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::promise<int> sourceId;
  LoopThread loop(Drive::kRun, [&](Recorder&) {
    sourceId.set_value(dra::AddWaitSource(fds[0], [rfd = fds[0], inside, finished] {
      char c;
      if (read(rfd, &c, 1) != 1) return;
      inside->store(true);
      std::this_thread::sleep_for(200ms);
      finished->store(true);
    }));
  });
  const int id = sourceId.get_future().get();
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  ASSERT_TRUE(Eventually([&] { return inside->load(); }));
  dra::RemoveWaitSource(id);
  EXPECT_TRUE(finished->load()) << "the callback still ran after its removal returned";
  // Not called again after removal.
  inside->store(false);
  ASSERT_EQ(write(fds[1], "y", 1), 1);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(inside->load());
  loop.Stop();
  close(fds[0]);
  close(fds[1]);
}

// Queues, handles, sends and workers of threads that come and go release their descriptors.
TEST(DescriptorStress, ThreadsAndTheirQueuesLeaveNoDescriptorsBehind) {
  // This thread's own queue exists before the count.
  MessageQueue::Current();
  const int before = OpenDescriptors();
  for (int round = 0; round < 20; ++round) {
    LoopThread a(Drive::kRun);
    LoopThread b(Drive::kOutsideLoop);
    EXPECT_EQ(dra::SendMessage(a.handle(), kPing, 0, 0), 0);
    EXPECT_EQ(dra::SendMessage(b.handle(), kPing, 0, 0), 0);
    std::thread([h = a.handle()] { dra::SendMessage(h, kPing, 0, 0); }).join();
    struct Worker : dra::Thread {
      dra::Handle target = 0;
      int Run() override { return static_cast<int>(dra::SendMessage(target, kPing, 0, 0)); }
      ~Worker() override { WaitForExit(); }
    } w;
    w.target = b.handle();
    ASSERT_TRUE(w.Start());
    EXPECT_EQ(w.WaitForExit(), 0);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
