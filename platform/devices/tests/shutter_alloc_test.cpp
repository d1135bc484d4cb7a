// A streaming simulated camera looks at its shutter file once a frame: after the first look on
// a thread, looking again allocates nothing. A test program of its own, because it counts every
// allocation of the process.
#include <gtest/gtest.h>

#include "platform/devices/simcam.h"
#include "platform/testing/alloc_count.h"

namespace {

namespace sim = dra::devices::sim;

TEST(ShutterAllocations, LookingAtTheShutterAgainAllocatesNothing) {
  ASSERT_TRUE(sim::SetShutter(4711, false));
  EXPECT_FALSE(sim::ShutterClosed(4711));
  const long before = dra::testing::AllocationCount();
  bool closed = false;
  for (int i = 0; i < 100; ++i) closed = closed || sim::ShutterClosed(4711) || sim::ShutterClosed(7);
  EXPECT_EQ(dra::testing::AllocationCount() - before, 0);
  EXPECT_FALSE(closed);
  // The look still sees the file, and the path it looks at is the one the shutter command makes.
  ASSERT_TRUE(sim::SetShutter(4711, true));
  EXPECT_TRUE(sim::ShutterClosed(4711));
  EXPECT_FALSE(sim::ShutterClosed(7));
  EXPECT_EQ(sim::ShutterFile(4711).substr(sim::ShutterFile(4711).size() - 19), "/simcam/4711.closed");
  ASSERT_TRUE(sim::SetShutter(4711, false));
  EXPECT_FALSE(sim::ShutterClosed(4711));
}

}  // namespace
