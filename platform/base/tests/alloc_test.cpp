// Steady-state heap use of the message queue: once a queue has reached its working size,
// posting, looking into the queue and dispatching allocate nothing. A test program of its own,
// because it counts every allocation of the process.
#include <gtest/gtest.h>
#include <unistd.h>


#include "platform/base/handler.h"
#include "platform/base/ipc_seam.h"
#include "platform/base/queue.h"
#include "platform/testing/alloc_count.h"

namespace {

class Counter : public dra::EventHandler {
 public:
  Counter() { CreateHandle(); }
  long seen = 0;
  int64_t WindowProc(const dra::Msg&) override {
    ++seen;
    return 0;
  }
};

TEST(QueueAllocations, SteadyPostingAndDispatchAllocateNothing) {
  Counter c;
  dra::MessageQueue& q = dra::MessageQueue::Current();
  // One frame's worth of traffic: a burst of notices, a look into the queue, a duplicate taken
  // out, then everything dispatched. The first rounds size the queue.
  auto round = [&](int burst) {
    for (int i = 0; i < burst; ++i) dra::PostMessage(c.GetHandle(), 0x1440 + (i % 8), i, i);
    EXPECT_TRUE(q.IsWaiting(0x1440, 0x1447));
    dra::Msg taken;
    q.TakeWaiting(0x1447, 0x1447, &taken);
    q.RemoveWaiting(0x1446, 0x1446);
    q.PumpWaitingMessages();
    EXPECT_EQ(q.PostedCount(), 0u);
  };
  for (int i = 0; i < 50; ++i) round(40 + i % 24);
  // The counter must see allocations, or the test below would pass for nothing.
  const long probe = dra::testing::AllocationCount();
  delete new volatile int(1);
  ASSERT_EQ(dra::testing::AllocationCount() - probe, 1);
  const long before = dra::testing::AllocationCount();
  for (int i = 0; i < 2000; ++i) round(1 + (i * 7) % 63);
  EXPECT_EQ(dra::testing::AllocationCount() - before, 0);
  EXPECT_GT(c.seen, 0);
}

// A pass over readable wait sources (the remote control's and the camera's descriptors in the
// program) allocates nothing either.
TEST(QueueAllocations, WaitSourcesServedAllocateNothing) {
  dra::MessageQueue& q = dra::MessageQueue::Current();
  constexpr int kSources = 4;
  int pipes[kSources][2];
  int ids[kSources];
  long served = 0;
  for (int i = 0; i < kSources; ++i) {
    ASSERT_EQ(pipe(pipes[i]), 0);
    ids[i] = dra::AddWaitSource(pipes[i][0], [&, i] {
      char c;
      if (read(pipes[i][0], &c, 1) == 1) ++served;
    });
  }
  auto round = [&] {
    for (int i = 0; i < kSources; ++i) ASSERT_EQ(write(pipes[i][1], "x", 1), 1);
    q.DispatchDue();
  };
  for (int i = 0; i < 10; ++i) round();
  const long before = dra::testing::AllocationCount();
  for (int i = 0; i < 500; ++i) round();
  EXPECT_EQ(dra::testing::AllocationCount() - before, 0);
  EXPECT_EQ(served, 510 * kSources);
  for (int i = 0; i < kSources; ++i) {
    dra::RemoveWaitSource(ids[i]);
    close(pipes[i][0]);
    close(pipes[i][1]);
  }
}

}  // namespace
