// The Qt loop drives the platform queue: the same trace as our own loop, idle passes
// while a handler asks for more, timers, and dispatching inside a modal Qt loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/ui/application.h"
#include "platform/ui/qt_services.h"
#include "platform/testing/testenv.h"
#include "platform/ui/tests/ui_env.h"

namespace dra::ui {
namespace {

constexpr uint32_t kA = WM_USER + 1, kB = WM_USER + 2, kC = WM_USER + 3, kD = WM_USER + 4,
                   kE = WM_USER + 5, kLast = WM_USER + 6;

// A handler that writes what reaches it into a trace.
class Traced : public EventHandler {
 public:
  explicit Traced(std::vector<std::string>& trace, const char* name) : trace_(trace), name_(name) {
    CreateHandle();
  }
  std::function<void(const Msg&)> on;
  int64_t WindowProc(const Msg& m) override {
    trace_.push_back(std::string(name_) + ":" +
                     (m.message == WM_TIMER ? "timer" : std::to_string(m.message - WM_USER)));
    if (on) on(m);
    return 0;
  }

 private:
  std::vector<std::string>& trace_;
  const char* name_;
};

// One scenario: posts fanning out, a synchronous send, idle passes asking for more, an
// idle handler posting once, a timer, and a quit. Returns its trace and exit code.
std::vector<std::string> Scenario(const std::function<int()>& run, int* exitCode) {
  std::vector<std::string> trace;
  Traced one(trace, "one"), two(trace, "two");
  bool postedFromIdle = false;
  one.on = [&](const Msg& m) {
    if (m.message == kA) {
      PostMessage(one.GetHandle(), kB);
      PostMessage(two.GetHandle(), kC);
    } else if (m.message == kB) {
      SendMessage(two.GetHandle(), kD);
    } else if (m.message == WM_TIMER) {
      KillTimer(one.GetHandle(), 7);
      PostMessage(two.GetHandle(), kLast);
    }
  };
  two.on = [&](const Msg& m) {
    if (m.message == kLast) PostQuitMessage(42);
  };
  MessageQueue& q = MessageQueue::Current();
  const int idle = q.AddIdleHandler([&](long count) {
    trace.push_back("idle:" + std::to_string(count));
    if (count == 0 && !postedFromIdle) {
      postedFromIdle = true;
      PostMessage(one.GetHandle(), kE);
    }
    return count < 2;  // asks for two more passes
  });
  PostMessage(one.GetHandle(), kA);
  SetTimer(one.GetHandle(), 7, 40);
  *exitCode = run();
  q.RemoveIdleHandler(idle);
  return trace;
}

TEST(QtLoop, RunsTheSameTraceAsOurOwnLoop) {
  int ownCode = 0, qtCode = 0;
  const auto own = Scenario([] { return MessageQueue::Current().Run(); }, &ownCode);
  const auto qt = Scenario([] { return Application::Instance()->Run(); }, &qtCode);
  const std::vector<std::string> expected = {
      "one:1", "one:2", "two:4", "two:3", "idle:0", "one:5",  // the idle post restarts the count
      "idle:0", "idle:1", "idle:2", "one:timer", "two:6"};
  EXPECT_EQ(own, expected);
  EXPECT_EQ(qt, own);
  EXPECT_EQ(ownCode, 42);
  EXPECT_EQ(qtCode, 42);
}

TEST(QtLoop, ModalMessageBoxKeepsServingPostsAndTimers) {
  QtServices services;
  std::vector<std::string> trace;
  Traced h(trace, "h");
  int answer = 0;
  h.on = [&](const Msg& m) {
    if (m.message == kA) {
      PostMessage(h.GetHandle(), kB);
      SetTimer(h.GetHandle(), 3, 5);
      answer = services.MessageBox(h.GetHandle(), "Really?", "Question",
                                   MB_YESNO | MB_DEFBUTTON2);
      trace.push_back("closed");
    } else if (m.message == kB) {
      trace.push_back(QApplication::activeModalWidget() ? "in-modal" : "not-modal");
    } else if (m.message == WM_TIMER) {
      KillTimer(h.GetHandle(), 3);
      // The queue's timer closes the box from inside its own modal loop.
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        box->defaultButton()->click();
      }
    }
  };
  PostMessage(h.GetHandle(), kA);
  ASSERT_TRUE(test::ProcessUntil([&] { return !trace.empty() && trace.back() == "closed"; }));
  const std::vector<std::string> expected = {"h:1", "h:2", "in-modal", "h:timer", "closed"};
  EXPECT_EQ(trace, expected);
  EXPECT_EQ(answer, IDNO);  // the default button
}

// A box its asker may end (EndableBox), ended by work its own loop serves: the box closes through
// its own path (hidden at once, its call answers what End gave, not the default it had), the
// person's pump counts as closed from then on, and a second End finds nothing open.
TEST(QtLoop, AnEndableBoxIsEndedByWorkItsLoopServes) {
  QtServices services;
  Services* before = &GetServices();
  SetServices(&services);
  std::vector<std::string> trace;
  const PersonsPumpWatcher watcherBefore =
      SetPersonsPumpWatcher([&](bool open, const PersonsPumpInfo&) { trace.push_back(open ? "pump open" : "pump closed"); });
  Traced h(trace, "h");
  EndableBox* question = nullptr;
  int answer = 0;
  bool boxShownAfterEnd = true;
  h.on = [&](const Msg& m) {
    if (m.message == kA) {
      EndableBox box;
      question = &box;
      PostMessage(h.GetHandle(), kB);
      answer = MessageBox(h.GetHandle(), "Stop?", "Question", MB_OKCANCEL | MB_DEFBUTTON2);
      question = nullptr;
      trace.push_back("closed");
    } else if (m.message == kB) {
      trace.push_back(question && question->End(IDOK) ? "ended" : "not ended");
      boxShownAfterEnd = QApplication::activeModalWidget() != nullptr && QApplication::activeModalWidget()->isVisible();
      trace.push_back(question && question->End(IDCANCEL) ? "ended again" : "nothing open");
    }
  };
  PostMessage(h.GetHandle(), kA);
  const bool done = test::ProcessUntil([&] { return !trace.empty() && trace.back() == "closed"; });
  SetPersonsPumpWatcher(watcherBefore);
  SetServices(before);
  ASSERT_TRUE(done);
  EXPECT_EQ(trace, (std::vector<std::string>{"h:1", "pump open", "h:2", "pump closed", "ended",
                                             "nothing open", "closed"}));
  EXPECT_FALSE(boxShownAfterEnd);
  EXPECT_EQ(answer, IDOK) << "the answer End gave, not the default button";
}

// A handler that waits long in its own pump (a run the person may stop) has Qt serve the events
// waiting for it there, as a pump: a click is taken then, not replayed after the handler. The
// queue's plain pump leaves them alone.
TEST(QtLoop, AHandlersLongPumpServesTheWindowSystemsEvents) {
  ASSERT_NE(Application::Instance(), nullptr);
  int depthSeen = -1;
  std::vector<std::string> trace;
  Traced h(trace, "h");
  h.on = [&](const Msg& m) {
    if (m.message != kA) return;
    const int depth = DispatchDepth();
    QTimer::singleShot(0, [&] { depthSeen = DispatchDepth(); });
    MessageQueue::Current().PumpWaitingMessages();
    trace.push_back(depthSeen < 0 ? "queue only" : "served");
    MessageQueue::Current().PumpWaitingEvents();
    trace.push_back(depthSeen > depth ? "served in a pump" : "not served");
  };
  SendMessage(h.GetHandle(), kA);
  EXPECT_EQ(trace, (std::vector<std::string>{"h:1", "queue only", "served in a pump"}));
}

TEST(QtLoop, QuitInsideAModalLoopEndsRunAfterTheDialog) {
  std::vector<std::string> trace;
  Traced h(trace, "h");
  QtServices services;
  h.on = [&](const Msg& m) {
    if (m.message == kA) {
      PostMessage(h.GetHandle(), kB);
      services.MessageBox(0, "Wait", "Box", MB_OK);
      trace.push_back("closed");
    } else if (m.message == kB) {
      PostQuitMessage(5);
      test::OnNextModal([](QWidget* w) { static_cast<QMessageBox*>(w)->defaultButton()->click(); });
    }
  };
  PostMessage(h.GetHandle(), kA);
  EXPECT_EQ(Application::Instance()->Run(), 5);
  EXPECT_EQ(trace.back(), "closed");
}

TEST(ScreenshotArgs, AreTakenOutOfTheArguments) {
  struct Case {
    std::vector<std::string> in;
    bool request;
    std::string path;
    int frames;
    std::vector<std::string> rest;
    bool error;
  };
  const Case cases[] = {
      {{"a.usb-cfg"}, false, "", 0, {"a.usb-cfg"}, false},
      {{"--screenshot", "x.png", "b"}, true, "x.png", 0, {"b"}, false},
      {{"--after-frames", "3", "--screenshot", "y.png"}, true, "y.png", 3, {}, false},
      {{"--screenshot"}, false, "", 0, {"--screenshot"}, true},
      {{"--screenshot", "x.png", "--after-frames", "-1"}, false, "", 0, {}, true},
      {{"--screenshot", "x.png", "--after-frames", "3x"}, false, "", 0, {}, true},
      {{"--after-frames", "2"}, false, "", 0, {}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.in;
    std::string error;
    const auto req = TakeScreenshotArgs(args, &error);
    EXPECT_EQ(req.has_value(), c.request) << c.in.front();
    EXPECT_EQ(!error.empty(), c.error) << c.in.front();
    if (req) {
      EXPECT_EQ(req->path, c.path);
      EXPECT_EQ(req->afterFrames, c.frames);
      EXPECT_EQ(args, c.rest);
    }
    if (c.error) {
      EXPECT_EQ(args, c.in) << "arguments stay as they were";
    }
  }
}

// Where the windows go: a platform the user chose is kept; a display named that cannot be
// reached (no X server, no compositor behind the name) counts as none: a picture is made
// offscreen and any other run is refused, as with no display named; a compositor that takes a
// connection is Wayland's where Qt has that platform. An X server that takes the connection and
// never answers counts as none once its two seconds are up.
TEST(WindowPlatform, APictureWithoutADisplayThatCanBeReachedGoesOffscreenAndNothingElseIsChanged) {
  const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  // An X display that is a socket path in the test's folder, and compositors named in the
  // runtime folder (the test's own, short whatever TMPDIR is).
  const std::string noX = dra::testing::MakeTempDir("platform") + "/no-x:0";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  const std::string noCompositor = "wayland-none", compositor = "wayland-test";
  // A socket that takes connections where a compositor's would be (nothing answers on it).
  const std::string socketPath = std::string(runtime) + "/" + compositor;
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listening, 8), 0);
  // An X server that takes connections and never answers (on a port the system picks, as the
  // display number 6000 below it): the check gives up in time.
  const int hung = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in hungAddress{};
  hungAddress.sin_family = AF_INET;
  hungAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(hung, reinterpret_cast<const sockaddr*>(&hungAddress), sizeof hungAddress), 0);
  ASSERT_EQ(::listen(hung, 8), 0);
  socklen_t hungSize = sizeof hungAddress;
  ASSERT_EQ(::getsockname(hung, reinterpret_cast<sockaddr*>(&hungAddress), &hungSize), 0);
  ASSERT_GT(ntohs(hungAddress.sin_port), 6000);
  const std::string hungX = "127.0.0.1:" + std::to_string(ntohs(hungAddress.sin_port) - 6000);
  const bool qtWayland =
      !QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms").entryList({"libqwayland*"}, QDir::Files).isEmpty();
  struct Case {
    const char* display;
    const char* wayland;
    const char* platform;
    std::vector<std::string> args;
    bool shows;
    const char* platformAfter;  // nullptr: not set
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, {"--start", "--screenshot", "x.png"}, true, "offscreen"},
      {nullptr, nullptr, nullptr, {"--start"}, false, nullptr},
      {noX.c_str(), nullptr, nullptr, {"--screenshot", "x.png"}, true, "offscreen"},
      {noX.c_str(), nullptr, nullptr, {"--start"}, false, nullptr},
      {hungX.c_str(), nullptr, nullptr, {"--start"}, false, nullptr},
      {hungX.c_str(), nullptr, nullptr, {"--screenshot", "x.png"}, true, "offscreen"},
      {nullptr, noCompositor.c_str(), nullptr, {}, false, nullptr},
      {noX.c_str(), noCompositor.c_str(), nullptr, {"--screenshot", "x.png"}, true, "offscreen"},
      {noX.c_str(), compositor.c_str(), nullptr, {}, qtWayland, qtWayland ? "wayland" : nullptr},
      {noX.c_str(), nullptr, "xcb", {"--screenshot", "x.png"}, true, "xcb"},
      {"", "", nullptr, {"--screenshot", "x.png"}, true, "offscreen"},
  };
  for (const Case& c : cases) {
    const char* values[] = {c.display, c.wayland, c.platform};
    for (int i = 0; i < 3; ++i) {
      if (values[i]) ::setenv(names[i], values[i], 1);
      else ::unsetenv(names[i]);
    }
    const std::string what = std::string(c.display ? c.display : "-") + " " + (c.wayland ? c.wayland : "-") + " " +
                             (c.platform ? c.platform : "-") + (c.args.empty() ? "" : " " + c.args.back());
    EXPECT_EQ(ChooseWindowPlatform("test", c.args), c.shows) << what;
    const char* after = std::getenv("QT_QPA_PLATFORM");
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt,
              c.platformAfter ? std::optional<std::string>(c.platformAfter) : std::nullopt)
        << what;
  }
  ::close(listening);
  ::unlink(socketPath.c_str());
  ::close(hung);
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
    else ::unsetenv(names[i]);
  }
}

}  // namespace
}  // namespace dra::ui
