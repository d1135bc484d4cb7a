#include "platform/base/queue.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/ipc_seam.h"
#include "platform/base/tests/recorder.h"
#include "platform/testing/testenv.h"

namespace {

using dra::Msg;
using dra::MessageQueue;
using dra::test::Recorder;

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override { dra::test::ResetQueue(); }
  void TearDown() override { dra::test::ResetQueue(); }
  MessageQueue& q = MessageQueue::Current();
};

bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) > 0;
}

TEST_F(QueueTest, PostsArriveInOrderAcrossHandles) {
  Recorder a, b;
  ASSERT_NE(a.GetHandle(), 0u);
  ASSERT_NE(a.GetHandle(), b.GetHandle());
  EXPECT_TRUE(dra::PostMessage(a.GetHandle(), 0x1001, 1, 10));
  EXPECT_TRUE(dra::PostMessage(b.GetHandle(), 0x1002, 2, 20));
  EXPECT_TRUE(dra::PostMessage(a.GetHandle(), 0x1003, 3, 30));
  std::vector<std::pair<char, uint32_t>> order;
  a.on = [&](const Msg& m) { order.push_back({'a', m.message}); return 0; };
  b.on = [&](const Msg& m) { order.push_back({'b', m.message}); return 0; };
  EXPECT_TRUE(a.got.empty());  // nothing runs before the queue is pumped
  EXPECT_TRUE(q.PumpWaitingMessages());
  EXPECT_EQ(order, (std::vector<std::pair<char, uint32_t>>{{'a', 0x1001}, {'b', 0x1002}, {'a', 0x1003}}));
  EXPECT_EQ(a.got[1].lParam, 30);
  EXPECT_EQ(a.got[1].wParam, 3u);
  EXPECT_EQ(a.got[1].hwnd, a.GetHandle());
}

TEST_F(QueueTest, SendOnSameThreadRunsAtOnce) {
  Recorder a;
  a.on = [](const Msg& m) { return m.lParam + 1; };
  dra::PostMessage(a.GetHandle(), 0x2000, 0, 0);
  EXPECT_EQ(dra::SendMessage(a.GetHandle(), 0x2001, 0, 41), 42);
  // The send ran before the earlier post, which still waits.
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(a.got[0].message, 0x2001u);
  EXPECT_TRUE(q.IsWaiting(0x2000));
}

TEST_F(QueueTest, NoHandleAndDeadHandleAreNoOps) {
  EXPECT_EQ(dra::SendMessage(0, 0x1000, 0, 0), 0);
  EXPECT_FALSE(dra::PostMessage(0, 0x1000, 0, 0));
  dra::Handle gone;
  {
    Recorder r;
    r.on = [](const Msg&) { return 5; };
    gone = r.GetHandle();
    EXPECT_TRUE(dra::PostMessage(gone, 0x1000, 0, 0));  // waits in the queue ...
    EXPECT_EQ(dra::SendMessage(gone, 0x1000, 0, 0), 5);
  }
  EXPECT_FALSE(dra::IsLocalHandle(gone));
  EXPECT_EQ(dra::SendMessage(gone, 0x1000, 0, 0), 0);
  EXPECT_FALSE(dra::PostMessage(gone, 0x1000, 0, 0));
  EXPECT_TRUE(q.PumpWaitingMessages());  // ... and is dropped once its object is gone
}

TEST_F(QueueTest, MessageTakenByNestedPumpIsNotDeliveredAgain) {
  Recorder a;
  std::vector<std::string> trace;
  a.on = [&](const Msg& m) {
    if (m.message == 0x3000) {
      trace.push_back("long start");
      dra::PostMessage(a.GetHandle(), 0x3002, 0, 0);  // posted during the pump
      q.PumpWaitingMessages();  // handle what is waiting, then continue
      trace.push_back("long end");
    } else {
      trace.push_back("msg " + std::to_string(m.message - 0x3000));
    }
    return 0;
  };
  dra::PostMessage(a.GetHandle(), 0x3000, 0, 0);
  dra::PostMessage(a.GetHandle(), 0x3001, 0, 0);
  q.PumpWaitingMessages();
  q.PumpWaitingMessages();
  EXPECT_EQ(trace, (std::vector<std::string>{"long start", "msg 1", "msg 2", "long end"}));
  EXPECT_EQ(q.PostedCount(), 0u);
}

TEST_F(QueueTest, LookingIntoTheQueue) {
  DRA_ONE_THREAD_TEST();  // posts and pumps on the test's thread
  Recorder a;
  for (uint32_t m : {0x2401u, 0x2402u, 0x2401u, 0x3402u}) dra::PostMessage(a.GetHandle(), m, m, 0);
  EXPECT_TRUE(q.IsWaiting(0x2402));
  EXPECT_FALSE(q.IsWaiting(0x2403));
  EXPECT_TRUE(q.IsWaiting(0x2400, 0x2407));
  EXPECT_EQ(q.RemoveWaiting(0x2401, 0x2401), 2u);
  Msg taken;
  ASSERT_TRUE(q.TakeWaiting(0x3402, 0x3402, &taken));
  EXPECT_EQ(taken.hwnd, a.GetHandle());
  EXPECT_FALSE(q.TakeWaiting(0x3402, 0x3402, &taken));
  q.PumpWaitingMessages();
  EXPECT_EQ(a.Numbers(), (std::vector<uint32_t>{0x2402}));
}

TEST_F(QueueTest, PreprocessorSeesPostsAndCanDropDuplicates) {
  Recorder a;
  // Drop a message while another of the same number still waits: the later one survives.
  q.SetPreprocessor([&](Msg& m) {
    if (m.message >= 0x2400 && m.message <= 0x2407) return q.IsWaiting(m.message);
    if (m.message == 0x3030) m.message = 0x3402;  // may also rewrite before dispatch
    return false;
  });
  dra::PostMessage(a.GetHandle(), 0x2401, 0, 1);
  dra::PostMessage(a.GetHandle(), 0x2401, 0, 2);
  dra::PostMessage(a.GetHandle(), 0x2402, 0, 3);
  dra::PostMessage(a.GetHandle(), 0x3030, 0, 4);
  dra::SendMessage(a.GetHandle(), 0x2401, 0, 5);  // sends bypass the pre-processor
  q.PumpWaitingMessages();
  ASSERT_EQ(a.got.size(), 4u);
  EXPECT_EQ(a.got[0].lParam, 5);
  EXPECT_EQ(a.got[1].lParam, 2);
  EXPECT_EQ(a.got[2].lParam, 3);
  EXPECT_EQ(a.got[3].message, 0x3402u);
}

TEST_F(QueueTest, IdleCounterRestartsAfterEveryMessage) {
  Recorder a;
  std::vector<long> counts;
  int rounds = 0;
  const int id = q.AddIdleHandler([&](long count) {
    counts.push_back(count);
    if (count < 2) return true;  // ask for more
    if (++rounds == 1) {
      dra::PostMessage(a.GetHandle(), 0x1234, 0, 0);
      return true;
    }
    dra::PostQuitMessage(7);
    return false;
  });
  dra::PostMessage(a.GetHandle(), 0x1233, 0, 0);
  EXPECT_EQ(q.Run(), 7);
  q.RemoveIdleHandler(id);
  EXPECT_EQ(counts, (std::vector<long>{0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(a.Numbers(), (std::vector<uint32_t>{0x1233, 0x1234}));
  EXPECT_FALSE(q.QuitRequested());  // Run consumed the quit
}

TEST_F(QueueTest, QuitFromNestedPumpEndsTheOuterLoop) {
  Recorder a;
  bool pumpResult = true;
  a.on = [&](const Msg& m) {
    if (m.message == 1) {
      dra::PostQuitMessage(3);
      pumpResult = q.PumpWaitingMessages();
    }
    return 0;
  };
  dra::PostMessage(a.GetHandle(), 1, 0, 0);
  dra::PostMessage(a.GetHandle(), 2, 0, 0);
  EXPECT_EQ(q.Run(), 3);
  EXPECT_FALSE(pumpResult);
  EXPECT_EQ(a.Numbers(), (std::vector<uint32_t>{1}));  // 2 was not dispatched after the quit
}

TEST_F(QueueTest, OutsideLoopDrivesTheSameQueue) {
  Recorder a;
  std::vector<long> idle;
  const int id = q.AddIdleHandler([&](long c) { idle.push_back(c); return c < 1; });
  const int fd = q.WakeFd();
  q.DispatchDue();
  EXPECT_FALSE(Readable(fd, 0));
  std::thread([h = a.GetHandle()] { dra::PostMessage(h, 0x4000, 0, 1); }).join();
  EXPECT_TRUE(Readable(fd, 2000));
  EXPECT_TRUE(q.HasWork());
  EXPECT_TRUE(q.DispatchDue());
  EXPECT_EQ(a.Numbers(), (std::vector<uint32_t>{0x4000}));
  EXPECT_FALSE(Readable(fd, 0));
  // About to block: idle passes while one asks for more.
  while (!q.HasWork() && q.RunIdle()) {
  }
  EXPECT_EQ(idle, (std::vector<long>{0, 1}));
  q.RemoveIdleHandler(id);
}

// The queue's own posts keep an outside loop awake: one made outside a pass at once, one a
// handler makes during a pass when the pass leaves it behind; a pass that leaves nothing
// leaves the descriptor quiet.
TEST_F(QueueTest, OwnPostsKeepTheOutsideLoopAwake) {
  Recorder a;
  a.on = [&](const Msg& m) {
    if (m.message == 0x4001) dra::PostMessage(a.GetHandle(), 0x4002, 0, 0);
    return int64_t{0};
  };
  const int fd = q.WakeFd();
  q.DispatchDue();
  EXPECT_FALSE(Readable(fd, 0));
  dra::PostMessage(a.GetHandle(), 0x4001, 0, 0);
  EXPECT_TRUE(Readable(fd, 0));
  EXPECT_TRUE(q.DispatchDue());
  EXPECT_EQ(a.Numbers(), (std::vector<uint32_t>{0x4001}));
  EXPECT_TRUE(Readable(fd, 0));
  EXPECT_TRUE(q.DispatchDue());
  EXPECT_EQ(a.Numbers(), (std::vector<uint32_t>{0x4001, 0x4002}));
  EXPECT_FALSE(Readable(fd, 0));
  EXPECT_FALSE(q.DispatchDue());
}

// More sources than a pass keeps on the stack: every readable one is served, and a source
// that an earlier callback of the same pass removed is not run.
TEST_F(QueueTest, ManyWaitSourcesAreServedInOnePass) {
  constexpr int kSources = 12;
  int pipes[kSources][2];
  int ids[kSources];
  std::vector<int> ran;
  for (int i = 0; i < kSources; ++i) {
    ASSERT_EQ(pipe(pipes[i]), 0);
    ids[i] = dra::AddWaitSource(pipes[i][0], [&, i] {
      char c;
      if (read(pipes[i][0], &c, 1) == 1) ran.push_back(i);
      if (i == 3) dra::RemoveWaitSource(ids[10]);  // a later one, ready in the same pass
    });
  }
  for (int i = 0; i < kSources; ++i) ASSERT_EQ(write(pipes[i][1], "x", 1), 1);
  EXPECT_TRUE(q.DispatchDue());
  std::vector<int> expected;
  for (int i = 0; i < kSources; ++i)
    if (i != 10) expected.push_back(i);
  EXPECT_EQ(ran, expected);
  for (int i = 0; i < kSources; ++i) {
    if (i != 10) dra::RemoveWaitSource(ids[i]);
    close(pipes[i][0]);
    close(pipes[i][1]);
  }
}

TEST_F(QueueTest, WaitSourceIsServedByTheLoop) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string got;
  const int src = dra::AddWaitSource(fds[0], [&] {
    char c;
    if (read(fds[0], &c, 1) == 1) got.push_back(c);
    if (c == 'q') dra::PostQuitMessage(0);
  });
  // The outside loop sees the source through the wake descriptor.
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_TRUE(Readable(MessageQueue::Current().WakeFd(), 2000));
  q.DispatchDue();
  EXPECT_EQ(got, "x");
  std::thread writer([&] {
    dra::RealClock().Sleep(20);
    [[maybe_unused]] ssize_t r = write(fds[1], "q", 1);
  });
  EXPECT_EQ(q.Run(), 0);  // blocks until the source fires
  writer.join();
  EXPECT_EQ(got, "xq");
  dra::RemoveWaitSource(src);
  close(fds[0]);
  close(fds[1]);
}

// --- Timers on a fake clock ---------------------------------------------------------

class TimerTest : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    dra::SetClock(&clock);
  }
  void TearDown() override {
    dra::SetClock(nullptr);
    QueueTest::TearDown();
  }
  dra::FakeClock clock;
};

std::vector<std::string> Trace(const Recorder& r) {
  std::vector<std::string> v;
  for (const Msg& m : r.got) {
    v.push_back(m.message == dra::WM_TIMER ? "T" + std::to_string(m.wParam)
                                           : "M" + std::to_string(m.message));
  }
  return v;
}

TEST_F(TimerTest, TimersFireInDueOrderAfterPosts) {
  Recorder a;
  ASSERT_TRUE(dra::SetTimer(a.GetHandle(), 1, 100));
  ASSERT_TRUE(dra::SetTimer(a.GetHandle(), 2, 50));
  clock.Advance(49);
  q.PumpWaitingMessages();
  EXPECT_TRUE(a.got.empty());
  EXPECT_EQ(q.MsUntilNextTimer(), 1);
  clock.Advance(51);
  dra::PostMessage(a.GetHandle(), 7, 0, 0);
  q.PumpWaitingMessages();
  EXPECT_EQ(Trace(a), (std::vector<std::string>{"M7", "T2", "T1"}));
  a.got.clear();

  // A late timer fires once, then again one interval later.
  clock.Advance(1000);
  q.PumpWaitingMessages();
  EXPECT_EQ(Trace(a), (std::vector<std::string>{"T2", "T1"}));
  a.got.clear();
  clock.Advance(50);
  q.PumpWaitingMessages();
  EXPECT_EQ(Trace(a), (std::vector<std::string>{"T2"}));
}

TEST_F(TimerTest, KillResetAndHandleDestruction) {
  Recorder a;
  dra::SetTimer(a.GetHandle(), 1, 10);
  dra::SetTimer(a.GetHandle(), 2, 10);
  EXPECT_TRUE(dra::KillTimer(a.GetHandle(), 2));
  EXPECT_FALSE(dra::KillTimer(a.GetHandle(), 2));
  clock.Advance(10);
  q.PumpWaitingMessages();
  EXPECT_EQ(Trace(a), (std::vector<std::string>{"T1"}));
  a.got.clear();

  // Setting an existing timer again restarts its interval.
  clock.Advance(5);
  dra::SetTimer(a.GetHandle(), 1, 10);
  clock.Advance(5);
  q.PumpWaitingMessages();
  EXPECT_TRUE(a.got.empty());
  clock.Advance(5);
  q.PumpWaitingMessages();
  EXPECT_EQ(Trace(a), (std::vector<std::string>{"T1"}));

  // A zero interval counts as 1 ms; timers die with their handle.
  {
    Recorder b;
    EXPECT_TRUE(dra::SetTimer(b.GetHandle(), 9, 0));
    clock.Advance(1);
    q.PumpWaitingMessages();
    EXPECT_EQ(Trace(b), (std::vector<std::string>{"T9"}));
  }
  EXPECT_FALSE(dra::SetTimer(0, 1, 10));
  dra::KillTimer(a.GetHandle(), 1);
  EXPECT_EQ(q.MsUntilNextTimer(), -1);
}

TEST_F(TimerTest, TimerMessagesPassThePreprocessor) {
  Recorder a;
  int seen = 0;
  q.SetPreprocessor([&](Msg& m) { return m.message == dra::WM_TIMER && ++seen == 1; });
  dra::SetTimer(a.GetHandle(), 4, 100);
  clock.Advance(100);
  q.PumpWaitingMessages();  // consumed by the pre-processor
  clock.Advance(100);
  q.PumpWaitingMessages();
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(Trace(a), (std::vector<std::string>{"T4"}));
}

TEST_F(TimerTest, FakeClockTimeAndSleep) {
  dra::LocalTime t{2026, 12, 31, 4, 23, 59, 59, 500};
  clock.SetLocalTime(t);
  const uint64_t start = dra::GetClock().TickMs();
  dra::GetClock().Sleep(600);  // the fake clock moves instead of waiting
  EXPECT_EQ(dra::GetClock().TickMs() - start, 600u);
  const dra::LocalTime now = dra::GetClock().Now();
  EXPECT_EQ(now.year, 2027);
  EXPECT_EQ(now.month, 1);
  EXPECT_EQ(now.day, 1);
  EXPECT_EQ(now.dayOfWeek, 5);  // 1 January 2027 is a Friday
  EXPECT_EQ(now.hour, 0);
  EXPECT_EQ(now.second, 0);
  EXPECT_EQ(now.milliseconds, 100);
}

}  // namespace
