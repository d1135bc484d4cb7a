// Steady-state heap use of the message queue: once a queue has reached its working size,
// posting, looking into the queue and dispatching allocate nothing. A test program of its own,
// because it replaces the global allocation functions to count them.
// Replacing the global allocation functions with malloc/free is sound; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/base/handler.h"
#include "platform/base/queue.h"

namespace {
std::atomic<long> gAllocations{0};
}  // namespace

void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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
  const long before = gAllocations.load();
  for (int i = 0; i < 2000; ++i) round(1 + (i * 7) % 63);
  EXPECT_EQ(gAllocations.load() - before, 0);
  EXPECT_GT(c.seen, 0);
}

}  // namespace
