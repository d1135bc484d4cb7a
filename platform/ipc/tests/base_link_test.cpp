// The transport behind platform/base's PostMessage and SendMessage.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/directory.h"
#include "platform/ipc/handles.h"
#include "platform/ipc/tests/peer_process.h"
#include "platform/ipc/tests/peer_protocol.h"

using namespace dra;
using ipctest::PeerProcess;

namespace {

// A window of this program whose messages are plain callbacks.
class Window : public EventHandler {
 public:
  std::function<int64_t(const Msg&)> onMessage;
  int64_t WindowProc(const Msg& m) override { return onMessage ? onMessage(m) : 0; }
};

Handle StartPeer(PeerProcess& p) {
  std::string line = p.ReadLine();
  if (line.rfind("ready ", 0) != 0) {
    ADD_FAILURE() << "peer said: " << line;
    return 0;
  }
  return static_cast<Handle>(std::stoul(line.substr(6)));
}

class BaseLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ipctest::ArmWatchdog();
    std::string why;
    attachment_ = ipc::Attach(&why);
    ASSERT_NE(attachment_, nullptr) << why;
  }
  void TearDown() override {
    attachment_.reset();
    ipctest::DisarmWatchdog();
  }
  std::unique_ptr<ipc::Attachment> attachment_;
};

}  // namespace

TEST_F(BaseLink, SendAndPostReachAnotherProgramThroughTheQueues) {
  Window w;
  int marked = 0;
  struct {
    uint64_t wParam = 0;
    uint32_t cbData = 0;
    double energy = 0;
  } copy;
  w.onMessage = [&](const Msg& m) -> int64_t {
    if (m.message == peer::kMarked) ++marked;
    if (m.message == peer::kProbe) return marked ? 1 : 2;
    if (m.message == peer::kEcho) return static_cast<int64_t>(m.wParam) + m.lParam + 1000;
    if (m.message == WM_COPYDATA) {
      const auto* cd = reinterpret_cast<const CopyData*>(static_cast<std::intptr_t>(m.lParam));
      copy.wParam = m.wParam;
      copy.cbData = cd->cbData;
      if (cd->cbData == sizeof(double)) std::memcpy(&copy.energy, cd->lpData, sizeof(double));
      return 1;
    }
    return 0;
  };
  Handle me = w.CreateHandle();
  ASSERT_TRUE(ipc::IsOwnHandle(me)) << "window handles come from the shared allocator";
  ASSERT_TRUE(ipc::RegisterWindow(me, "DRAPCFrame", "client"));

  PeerProcess p({"serve", "DRA-USB", "server"});
  Handle server = StartPeer(p);
  ASSERT_NE(server, 0u);
  EXPECT_EQ(ipc::FindWindow("DRA-USB", std::nullopt), server);

  EXPECT_EQ(SendMessage(server, peer::kEcho, 40, 2), 42);
  EXPECT_EQ(SendMessage(server, peer::kCopyDataBack, 0, me), 1001);
  EXPECT_EQ(copy.wParam, 5u);
  EXPECT_EQ(copy.cbData, sizeof(double));
  EXPECT_EQ(copy.energy, peer::kEnergy);

  // The post made during our send waits for our queue; the send is served at once.
  EXPECT_EQ(SendMessage(server, peer::kPostThenSend, 0, me), 2);
  EXPECT_EQ(marked, 0);
  MessageQueue::Current().PumpWaitingMessages();
  EXPECT_EQ(marked, 1);

  // Crossing: the server sends to us while our send to it waits.
  EXPECT_TRUE(PostMessage(server, peer::kStartCrossing, 7, me));
  EXPECT_EQ(SendMessage(server, peer::kEcho, 1, 1), 2);
  for (int i = 0; i < 200 && SendMessage(server, peer::kCrossResult) != 1007; ++i)
    MessageQueue::Current().PumpWaitingMessages();
  EXPECT_EQ(SendMessage(server, peer::kCrossResult), 1007);

  for (int i = 0; i < 50; ++i) ASSERT_TRUE(PostMessage(server, peer::kOrdered, static_cast<uint64_t>(i)));
  int64_t report = 0;
  for (int i = 0; i < 200 && (report = SendMessage(server, peer::kReport)) >= 0 && report < 50; ++i)
    MessageQueue::Current().PumpWaitingMessages();
  EXPECT_EQ(report, 50);

  p.Kill();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(SendMessage(server, peer::kEcho, 1, 1), 0);
  EXPECT_FALSE(PostMessage(server, peer::kOrdered, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  ipc::UnregisterWindow(me);
}

// Other threads keep making windows and routing messages to other programs while the
// program detaches and attaches again: a call through the allocator or router that base
// picked up before the detach must still be safe to complete.
TEST(BaseLinkDetach, ThreadsRouteWhileTheProgramDetaches) {
  ipctest::ArmWatchdog();
  const Handle nobody = 0xFFFFF000u | 7;  // a block no program holds
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::atomic<int> zeroHandles{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        Window w;
        if (w.CreateHandle() == 0) ++zeroHandles;
        PostMessage(nobody, peer::kOrdered, 0, 0);
        SendMessage(nobody, peer::kEcho, 1, 1);
        ++rounds;
      }  // the window's handle goes back to whichever allocator is installed now
    });
  }
  for (int i = 0; i < 60; ++i) {
    std::string why;
    std::unique_ptr<ipc::Attachment> a = ipc::Attach(&why);
    EXPECT_NE(a, nullptr) << why;
    const int seen = rounds.load();
    while (rounds.load() < seen + 6) std::this_thread::yield();
    a.reset();
  }
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(zeroHandles.load(), 0);

  // Attached again afterwards, windows come from the shared allocator once more.
  std::unique_ptr<ipc::Attachment> a = ipc::Attach();
  ASSERT_NE(a, nullptr);
  Window w;
  EXPECT_TRUE(ipc::IsOwnHandle(w.CreateHandle()));
  w.DestroyHandle();
  a.reset();
  ipctest::DisarmWatchdog();
}
