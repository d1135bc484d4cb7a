// Queues, sends and workers across threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/endsignals.h"
#include "platform/base/ipc_seam.h"
#include "platform/base/queue.h"
#include "platform/base/scripted_services.h"
#include "platform/base/scripted_services_gtest.h"
#include "platform/base/tests/recorder.h"
#include "platform/base/thread.h"

namespace {

using dra::Msg;
using dra::MessageQueue;
using dra::test::Recorder;

// A thread running our own loop with one Recorder; `setup` runs on the thread first.
class LoopThread {
 public:
  explicit LoopThread(std::function<void(Recorder&)> setup = {}) {
    std::promise<dra::Handle> ready;
    auto f = ready.get_future();
    thread_ = std::thread([this, setup, &ready] {
      Recorder r;
      rec_ = &r;
      if (setup) setup(r);
      id_ = std::this_thread::get_id();
      queue_ = MessageQueue::Current().Id();
      ready.set_value(r.GetHandle());
      exitCode_ = MessageQueue::Current().Run();
      rec_ = nullptr;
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
  std::thread::id id() const { return id_; }
  dra::QueueId queue() const { return queue_; }

 private:
  std::thread thread_;
  dra::Handle handle_ = 0;
  Recorder* rec_ = nullptr;
  std::thread::id id_;
  dra::QueueId queue_ = 0;
  int exitCode_ = 0;
};

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override { dra::test::ResetQueue(); }
  void TearDown() override { dra::test::ResetQueue(); }
  MessageQueue& q = MessageQueue::Current();
};

TEST_F(ThreadsTest, PostsFromAWorkerArriveInOrder) {
  Recorder a;
  std::thread worker([h = a.GetHandle()] {
    for (int i = 0; i < 1000; ++i) dra::PostMessage(h, 0x3402, 0x3402, i);
  });
  worker.join();
  q.PumpWaitingMessages();
  ASSERT_EQ(a.got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(a.got[static_cast<size_t>(i)].lParam, i);
}

TEST_F(ThreadsTest, SendAcrossThreadsServesSendsBackToTheWaitingSender) {
  Recorder a;  // on this thread
  a.on = [](const Msg& m) { return m.lParam * 10; };
  const dra::Handle ha = a.GetHandle();
  LoopThread b([ha](Recorder& r) {
    // While the sender waits for this handler, the handler sends back to it.
    r.on = [ha](const Msg& m) { return dra::SendMessage(ha, 0x5001, 0, m.lParam) + 1; };
  });
  EXPECT_EQ(dra::SendMessage(b.handle(), 0x5000, 0, 4), 41);
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(a.threads[0], std::this_thread::get_id());  // served on the owner's thread
}

TEST_F(ThreadsTest, PostsAreNotDispatchedDuringASendWait) {
  Recorder a;
  const dra::Handle ha = a.GetHandle();
  LoopThread b([ha](Recorder& r) {
    r.on = [ha](const Msg&) {
      dra::PostMessage(ha, 0x6001, 0, 0);
      return dra::SendMessage(ha, 0x6002, 0, 0);
    };
  });
  dra::PostMessage(ha, 0x6000, 0, 0);
  dra::SendMessage(b.handle(), 0x5000, 0, 0);
  EXPECT_EQ(a.Numbers(), (std::vector<uint32_t>{0x6002}));  // only the send
  q.PumpWaitingMessages();
  EXPECT_EQ(a.Numbers(), (std::vector<uint32_t>{0x6002, 0x6000, 0x6001}));
}

TEST_F(ThreadsTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  constexpr int kRounds = 200;
  std::atomic<int> arrived{0};
  // A barrier that keeps serving sends: a thread whose own send has returned may still
  // owe its peer an answer.
  auto meet = [&](int round) {
    arrived.fetch_add(1);
    while (arrived.load() < 2 * round) {
      MessageQueue::Current().PumpWaitingMessages();
      std::this_thread::yield();
    }
  };
  std::promise<dra::Handle> p1, p2;
  std::shared_future<dra::Handle> h1 = p1.get_future().share(), h2 = p2.get_future().share();
  std::atomic<int> ok{0};
  auto body = [&](std::promise<dra::Handle>& mine, std::shared_future<dra::Handle> other, int64_t tag) {
    Recorder r;
    r.on = [tag](const Msg& m) { return m.lParam + tag; };
    mine.set_value(r.GetHandle());
    const dra::Handle peer = other.get();
    for (int i = 0; i < kRounds; ++i) {
      meet(i + 1);
      if (dra::SendMessage(peer, 0x7000, 0, i) == i + (tag == 1 ? 2 : 1)) ok.fetch_add(1);
    }
    meet(kRounds + 1);  // keep serving until the peer is done too
  };
  std::thread t1(body, std::ref(p1), h2, 1);
  std::thread t2(body, std::ref(p2), h1, 2);
  t1.join();
  t2.join();
  EXPECT_EQ(ok.load(), 2 * kRounds);
}

TEST_F(ThreadsTest, SendToAThreadThatEndedGivesZero) {
  std::unique_ptr<Recorder> orphan;
  std::thread([&] { orphan = std::make_unique<Recorder>(); }).join();
  const dra::Handle h = orphan->GetHandle();
  EXPECT_FALSE(dra::IsLocalHandle(h));
  EXPECT_EQ(dra::SendMessage(h, 0x1000, 0, 0), 0);
  EXPECT_FALSE(dra::PostMessage(h, 0x1000, 0, 0));
  EXPECT_EQ(dra::SetTimer(h, 1, 10), false);
  orphan.reset();
}

TEST_F(ThreadsTest, SendPendingWhenTheReceiverThreadEndsGivesZero) {
  std::promise<dra::Handle> ready;
  std::atomic<size_t> handled{0};
  std::thread receiver([&] {
    Recorder r;
    r.on = [](const Msg&) { return 99; };
    ready.set_value(r.GetHandle());
    // Never pumps: ends as soon as the send has arrived.
    while (!MessageQueue::Current().HasWork()) dra::RealClock().Sleep(1);
    handled = r.got.size();
  });
  EXPECT_EQ(dra::SendMessage(ready.get_future().get(), 0x1000, 0, 0), 0);
  receiver.join();
  EXPECT_EQ(handled.load(), 0u);
}

TEST_F(ThreadsTest, WaitSourceIsServedDuringASendWait) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::atomic<bool> served{false};
  const int src = dra::AddWaitSource(fds[0], [&] {
    char c;
    if (read(fds[0], &c, 1) == 1) served = true;
  });
  const int wfd = fds[1];
  LoopThread b([wfd, &served](Recorder& r) {
    r.on = [wfd, &served](const Msg&) -> int64_t {
      if (write(wfd, "s", 1) != 1) return -1;
      // Answer only once the sender's thread has served its wait source.
      for (int i = 0; i < 5000 && !served; ++i) dra::RealClock().Sleep(1);
      return served ? 1 : 0;
    };
  });
  EXPECT_EQ(dra::SendMessage(b.handle(), 0x5000, 0, 0), 1);
  dra::RemoveWaitSource(src);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(ThreadsTest, WaitReadableServesSendsButNotPosts) {
  Recorder a;
  const dra::Handle ha = a.GetHandle();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  dra::PostMessage(ha, 0x6000, 0, 0);
  std::thread peer([ha, wfd = fds[1]] {
    dra::SendMessage(ha, 0x6001, 0, 0);
    [[maybe_unused]] ssize_t r = write(wfd, "r", 1);
  });
  EXPECT_EQ(dra::WaitReadable(fds[0], 10000), dra::WaitResult::Readable);
  peer.join();
  EXPECT_EQ(a.Numbers(), (std::vector<uint32_t>{0x6001}));
  EXPECT_EQ(dra::WaitReadable(fds[1] + 1000, 0), dra::WaitResult::Error);
  close(fds[0]);
  close(fds[1]);
  int empty[2];
  ASSERT_EQ(pipe(empty), 0);
  EXPECT_EQ(dra::WaitReadable(empty[0], 20), dra::WaitResult::Timeout);
  close(empty[0]);
  close(empty[1]);
}

TEST_F(ThreadsTest, InvokeOnQueueRunsOnTheTargetThread) {
  dra::QueueId target;
  std::thread::id targetThread;
  {
    LoopThread b;
    target = b.queue();
    targetThread = b.id();
    std::thread::id ran;
    EXPECT_EQ(dra::InvokeOnQueue(target, [&] {
                ran = std::this_thread::get_id();
                return int64_t{5};
              }),
              5);
    EXPECT_EQ(ran, targetThread);
  }
  bool ran = false;
  EXPECT_EQ(dra::InvokeOnQueue(target, [&] { ran = true; return int64_t{5}; }), 0);
  EXPECT_FALSE(ran);  // the thread is gone
}

class CountingWorker : public dra::Thread {
 public:
  explicit CountingWorker(dra::Handle target) : target_(target) {}
  ~CountingWorker() override {
    Terminate();
    WaitForExit();
  }
  std::atomic<int> passes{0};
  int boxAnswer = 0;

 protected:
  int Run() override {
    boxAnswer = dra::MessageBox(0, "Camera error", "Warning", dra::MB_OKCANCEL);
    while (!ShouldTerminate()) {
      dra::PostMessage(target_, 0x3402, 0x3402, passes.fetch_add(1));
      dra::RealClock().Sleep(1);
    }
    return 17;
  }

 private:
  dra::Handle target_;
};

TEST_F(ThreadsTest, WorkerPostsAndItsMessageBoxIsShownOnTheGuiThread) {
  Recorder gui;
  dra::ScriptedServices services(dra::GTestFailureHook());
  services.ExpectMessageBox("Camera error", dra::IDCANCEL);
  dra::SetGuiQueue(q.Id());
  CountingWorker worker(gui.GetHandle());
  EXPECT_EQ(worker.WaitForExit(0, nullptr), true);  // not started: nothing to wait for
  ASSERT_TRUE(worker.Start());
  EXPECT_FALSE(worker.Start());
  // Wait for the first post, serving the worker's box meanwhile.
  while (worker.passes.load() == 0) q.PumpWaitingMessages(), dra::RealClock().Sleep(1);
  EXPECT_TRUE(worker.IsRunning());
  worker.Terminate();
  EXPECT_EQ(worker.WaitForExit(), 17);
  EXPECT_FALSE(worker.IsRunning());
  dra::SetGuiQueue(0);
  EXPECT_EQ(worker.boxAnswer, dra::IDCANCEL);
  auto calls = services.CallsOf(dra::ScriptedServices::Kind::MessageBox);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  EXPECT_EQ(calls[0].caption, "Warning");
  q.PumpWaitingMessages();
  ASSERT_EQ(gui.got.size(), static_cast<size_t>(worker.passes.load()));
  for (size_t i = 0; i < gui.got.size(); ++i) EXPECT_EQ(gui.got[i].lParam, static_cast<int64_t>(i));
}

// A worker that only waits to be asked to end.
class IdleWorker : public dra::Thread {
 public:
  ~IdleWorker() override {
    Terminate();
    WaitForExit();
  }

 protected:
  int Run() override {
    while (!ShouldTerminate()) ::usleep(1000);
    return 0;
  }
};

// The wait used at the process's exit, where the waiting thread's queue may be gone: it ends at
// its limit while the worker runs, and joins the worker once it has ended.
TEST_F(ThreadsTest, AWaitServingNothingKeepsItsLimitAndJoinsAnEndedWorker) {
  const int before = dra::Thread::Live();
  IdleWorker worker;
  int code = -5;
  EXPECT_TRUE(worker.WaitForExitServingNothing(0, &code)) << "never started";
  EXPECT_EQ(code, -1);
  ASSERT_TRUE(worker.Start());
  EXPECT_FALSE(worker.WaitForExitServingNothing(20, &code)) << "still running";
  worker.Terminate();
  EXPECT_TRUE(worker.WaitForExitServingNothing(120000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dra::Thread::Live(), before) << "joined";
  EXPECT_TRUE(worker.WaitForExitServingNothing(0, &code)) << "once joined, at once";
}

// Every step of one close shares the deadline fixed where it began: a later step is not given
// the whole time again. A later close fixes its own.
TEST(EndWork, TheStepsOfOneCloseShareItsDeadline) {
  const auto first = dra::BeginEndWork();
  EXPECT_EQ(dra::EndWorkDeadline(), first);
  const auto second = dra::BeginEndWork();
  EXPECT_GE(second, first);
  EXPECT_EQ(dra::EndWorkDeadline(), second);
  EXPECT_LE(second - std::chrono::steady_clock::now(), std::chrono::milliseconds(dra::EndSignalGraceMs()));
}

// The class counts its own threads from their start until they are waited for, and nothing
// else: not a thread made otherwise (as a library's, a pool's or a sanitizer's), not a start
// refused, not a worker never started.
TEST_F(ThreadsTest, LiveCountsTheClasssThreadsUntilTheyAreWaitedFor) {
  const int before = dra::Thread::Live();
  std::atomic<bool> release{false};
  std::thread other([&] {
    while (!release.load()) ::usleep(1000);
  });
  {
    IdleWorker never;
    IdleWorker worker;
    EXPECT_EQ(dra::Thread::Live(), before);
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.Start());
    EXPECT_EQ(dra::Thread::Live(), before + 1);
    worker.Terminate();
    while (worker.IsRunning()) ::usleep(1000);
    EXPECT_EQ(dra::Thread::Live(), before + 1) << "ended, not yet waited for";
    EXPECT_EQ(worker.WaitForExit(), 0);
    EXPECT_EQ(dra::Thread::Live(), before);
    EXPECT_EQ(worker.WaitForExit(), 0);
    EXPECT_EQ(dra::Thread::Live(), before) << "waited for once";
  }
  EXPECT_EQ(dra::Thread::Live(), before);
  release = true;
  other.join();
}

TEST_F(ThreadsTest, WaitForExitServesAMessageBoxAskedWhileWaiting) {
  dra::ScriptedServices services(dra::GTestFailureHook());
  services.ExpectMessageBox("", dra::IDOK);
  dra::SetGuiQueue(q.Id());
  {
    CountingWorker worker(0);
    ASSERT_TRUE(worker.Start());
    worker.Terminate();  // the worker may be showing its box on this thread right now
    int code = 0;
    EXPECT_TRUE(worker.WaitForExit(10000, &code));  // would deadlock if the box were not served
    EXPECT_EQ(code, 17);
  }
  dra::SetGuiQueue(0);
}

}  // namespace
