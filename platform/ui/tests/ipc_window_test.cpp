// Messages from another program reach a window driven by Qt's loop: posts, sends (with the
// handler's result back), commands, and WM_CLOSE ending the program's loop.
#include <gtest/gtest.h>

#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/directory.h"
#include "platform/ipc/tests/peer_process.h"
#include "platform/ui/application.h"
#include "platform/ui/tests/ui_env.h"
#include "platform/ui/window.h"

namespace dra::ui {
namespace {

using ipctest::PeerProcess;

constexpr uint32_t kPing = WM_USER + 5;
constexpr uint32_t kAsk = WM_USER + 6;

// A top-level window listed under class "IpcProbe" that notes what reaches it.
class Probe : public Window {
 public:
  Probe() : Window(nullptr, "probe") { SetClassName("IpcProbe"); }
  std::vector<Msg> seen;
  int64_t WindowProc(const Msg& m) override {
    if (m.message >= WM_USER || m.message == WM_CLOSE || m.message == WM_COMMAND) seen.push_back(m);
    if (m.message == kAsk) return static_cast<int64_t>(m.wParam) * 2 + m.lParam;
    return Window::WindowProc(m);
  }
  bool Saw(uint32_t message, uint64_t wParam) const {
    for (const Msg& m : seen)
      if (m.message == message && m.wParam == wParam) return true;
    return false;
  }
};

class QtWindowFromPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ipctest::ArmWatchdog(50);
    std::string why;
    link_ = ipc::Attach(&why);
    ASSERT_NE(link_, nullptr) << why;
    ASSERT_TRUE(probe_.Create());
    probe_.Show(SW_SHOW);
    ASSERT_EQ(ipc::FindWindow("IpcProbe", std::nullopt), probe_.GetHandle());
  }
  void TearDown() override {
    ipctest::DisarmWatchdog();
  }

  // Runs the peer program's "message" mode and serves Qt's loop until it answers.
  std::string Peer(const char* how, uint32_t message, uint64_t w, int64_t l) {
    PeerProcess p({"message", how, std::to_string(probe_.GetHandle()), std::to_string(message),
                   std::to_string(w), std::to_string(l)});
    std::string line;
    // Its send needs our loop to run while it waits: read its answer without blocking Qt.
    test::ProcessUntil([&] { return !(line = p.ReadLine(5)).empty(); }, 20000);
    p.Wait();
    return line;
  }

  std::unique_ptr<ipc::Attachment> link_;
  Probe probe_;
};

TEST_F(QtWindowFromPeer, PostsSendsAndCommandsArrive) {
  EXPECT_EQ(Peer("post", kPing, 7, 0), "1");
  EXPECT_TRUE(test::ProcessUntil([&] { return probe_.Saw(kPing, 7); })) << "a post from another program";
  EXPECT_EQ(Peer("send", kAsk, 20, 2), "42 delivered") << "a send gets the handler's result";
  EXPECT_TRUE(probe_.Saw(kAsk, 20));
  EXPECT_EQ(Peer("post", WM_COMMAND, 10402, 0), "1");
  EXPECT_TRUE(test::ProcessUntil([&] { return probe_.Saw(WM_COMMAND, 10402); })) << "a command";
  // A message whose parameters would be pointers never crosses.
  EXPECT_EQ(Peer("post", WM_SETTEXT, 0, 0x1000), "0");
  EXPECT_EQ(Peer("send", WM_GETTEXT, 16, 0x1000), "0 lost");
}

TEST_F(QtWindowFromPeer, CloseFromAnotherProgramEndsTheLoop) {
  Application::Instance()->SetMainWindow(&probe_);
  // The peer posts WM_CLOSE while Qt's loop runs; the main window closing posts the quit.
  PeerProcess p({"message", "post", std::to_string(probe_.GetHandle()), std::to_string(WM_CLOSE), "0", "0"});
  QTimer giveUp;  // a close that never arrives fails the test instead of hanging it
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [] { PostQuitMessage(99); });
  giveUp.start(15000);
  const int code = Application::Instance()->Run();
  giveUp.stop();
  Application::Instance()->SetMainWindow(nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(p.ReadLine(), "1");
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_TRUE(probe_.Saw(WM_CLOSE, 0));
  EXPECT_FALSE(probe_.IsVisible());

  // Sent, it closes a window the same way.
  probe_.Show(SW_SHOW);
  EXPECT_EQ(Peer("send", WM_CLOSE, 0, 0), "0 delivered");
  EXPECT_FALSE(probe_.IsVisible());
}

}  // namespace
}  // namespace dra::ui
