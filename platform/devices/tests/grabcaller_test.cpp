// The shared driver caller: system families, the event thread's end record per family and a
// thread blocked in the board ending when the caller closes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/devices/grabcaller.h"

namespace dra::devices::fg {
namespace {

TEST(DriverCaller, SystemFamilies) {
  struct Case {
    bool nt;
    unsigned major, minor;
    bool w95, w98, wme, wnt, w2000, wdm;
  } cases[] = {
      {false, 4, 0, true, false, false, false, false, false},   // 95
      {false, 4, 10, false, true, false, false, false, true},   // 98
      {false, 4, 90, false, false, true, false, false, true},   // ME
      {true, 4, 0, false, false, false, true, false, false},    // NT 4
      {true, 5, 0, false, false, false, false, true, true},     // 2000
      {true, 10, 0, false, false, false, false, true, true},
  };
  for (const Case& c : cases) {
    const SystemFamily f = ClassifySystem(c.nt, c.major, c.minor);
    EXPECT_EQ(f.bWin95, c.w95);
    EXPECT_EQ(f.bWin98, c.w98);
    EXPECT_EQ(f.bWinME, c.wme);
    EXPECT_EQ(f.bWinNT, c.wnt);
    EXPECT_EQ(f.bWin2000, c.w2000);
    EXPECT_EQ(f.bWDM, c.wdm) << c.nt << " " << c.major << "." << c.minor;
  }
  EXPECT_TRUE(HostSystemFamily().bWDM);
  // No family: nothing goes through.
  DriverCaller none(false, "", SystemFamily{});
  none.Attach(std::make_unique<SimulatedBoard>(710, 1));
  EXPECT_FALSE(none.Call(kIoTtl, nullptr, 0, nullptr, 0));
  EXPECT_FALSE(none.Init(false));
}

class Sink : public dra::EventHandler {
 public:
  Sink() { CreateHandle(); }
  int64_t WindowProc(const dra::Msg& m) override {
    got.push_back(m.message);
    return 0;
  }
  std::vector<uint32_t> got;
};

// WDM: the end record ends the thread unposted. NT 4: it is posted and the thread goes on.
// Windows 95: no thread.
TEST(DriverCaller, EndRecordByFamily) {
  struct Case {
    SystemFamily family;
    std::vector<uint32_t> posted;
    bool threadAfter;
  } cases[] = {
      {ClassifySystem(true, 5, 0), {kEventVSync}, false},
      {ClassifySystem(true, 4, 0), {kEventVSync, kEventEnd, kEventVSync}, true},
      {ClassifySystem(false, 4, 0), {}, false},
  };
  for (const Case& c : cases) {
    Sink sink;
    DriverCaller caller(false, "", c.family);
    auto board = std::make_unique<SimulatedBoard>(710, 1);
    SimulatedBoard* raw = board.get();
    caller.Attach(std::move(board));
    ASSERT_TRUE(caller.Init(false));
    raw->PushEvent({sink.GetHandle(), kEventVSync, kEventVSync, 1, {}});
    raw->PushEvent({sink.GetHandle(), kEventEnd, kEventEnd, 0, {}});
    raw->PushEvent({sink.GetHandle(), kEventVSync, kEventVSync, 0, {}});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sink.got.size() < c.posted.size() && std::chrono::steady_clock::now() < end) {
      dra::MessageQueue::Current().PumpWaitingMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!c.threadAfter) {
      // Let a thread that should have ended show it would not post more.
      while (caller.EventThreadRunning() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      dra::MessageQueue::Current().PumpWaitingMessages();
    }
    EXPECT_EQ(sink.got, c.posted);
    EXPECT_EQ(caller.EventThreadRunning(), c.threadAfter);
    // A thread blocked in the board ends when the caller closes.
    auto closed = std::async(std::launch::async, [&] { caller.Close(); });
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(caller.IsOpen());
  }
}

// A second start on the same board gets a working thread again.
TEST(DriverCaller, RestartOnTheSameBoard) {
  Sink sink;
  DriverCaller caller(false, "");
  auto board = std::make_unique<SimulatedBoard>(710, 1);
  SimulatedBoard* raw = board.get();
  caller.Attach(std::move(board));
  ASSERT_TRUE(caller.Init(false));
  ASSERT_TRUE(caller.Init(false));
  raw->PushEvent({sink.GetHandle(), kEventVSync, kEventVSync, 1, {}});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sink.got.empty() && std::chrono::steady_clock::now() < end) {
    dra::MessageQueue::Current().PumpWaitingMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(sink.got, std::vector<uint32_t>{kEventVSync});
  EXPECT_FALSE(caller.Select(1));  // nothing listed: the old board is shut down and closed
  EXPECT_FALSE(caller.IsOpen());
}

}  // namespace
}  // namespace dra::devices::fg
