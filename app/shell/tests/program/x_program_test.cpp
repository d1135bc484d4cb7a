// DRA-USB on an X display of the test's own (Xvfb) with no window manager: the test does what
// one would (a close button's message, the keyboard focus for a box that comes up) and waits for
// what only a display shows (a box up; the start-up picture gone once the views are open). Qt
// alone drops the window manager's close of a window a modal box blocks; the program takes the
// one that comes while Veltrim's stop question is on screen and carries it out after the answer.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "app/shell/tests/program/program_env.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/transport.h"
#include "platform/registry/registry.h"
#include "platform/testing/testenv.h"
#ifdef DRA_TEST_X
#include "platform/testing/x_server.h"
#endif

namespace {

#ifdef DRA_TEST_X

using namespace shelltest;
using namespace std::chrono_literals;
using dra::testing::OwnXServer;

// The menu's Veltrim! and its run item chosen during a run (Stop!), and the Return key's X keysym.
constexpr std::uint32_t kMenuVeltrim = 10403, kMenuStopAsked = 10405;
constexpr std::uint32_t kKeyReturn = 0xff0d;

// How the person answers Veltrim's stop question: OK (the Return key on its default button) or
// Cancel (the box's own close button).
struct StopAnswer {
  const char* name;
  bool ok;
};
void PrintTo(const StopAnswer& a, std::ostream* os) { *os << a.name; }

// The environment of DRA-USB on the display `x`, with no session bus to reach.
std::vector<std::string> XProgramEnv(const std::string& simcam, const OwnXServer& x) {
  return ProgramEnvOnDisplay(simcam, x.display());
}

// DRA-USB up on `x`: its main window shown and the start-up picture (also titled "DRA-USB")
// gone, which the program hides once its views are open. The main window (0 when it does not
// come up within the hang limit).
xcb_window_t WaitUntilUp(OwnXServer& x) {
  xcb_window_t main = 0;
  const bool up = WaitFor([&] {
    main = x.FindTopLevel([](const std::string& t) { return t.rfind("DRA-USB    ", 0) == 0; });
    return main != 0 && x.Mapped(main) && x.FindShown("DRA-USB") == 0;
  });
  return up ? main : 0;
}

class XCloseUnderStopQuestion : public ::testing::TestWithParam<StopAnswer> {};

// The main window's close button, clicked while "Press OK to stop Veltrim." is up, is not lost:
// after OK the calibration stops and the program ends; after Cancel the exit question follows,
// and its OK ends the program once the calibration has given up.
TEST_P(XCloseUnderStopQuestion, TheCloseFollowsTheAnswer) {
  if (!OwnXServer::Installed()) GTEST_SKIP() << "no Xvfb to show the windows on";
  OwnXServer x;
  ASSERT_TRUE(x.ok()) << x.why();
  const std::string dir = dra::testing::MakeTempDir("xclose");
  // A dark level far above the threshold at the lowest black level: Veltrim searches for
  // seconds, and its stop question holds it where it is until answered.
  const std::string simcam = dra::testing::WriteFile(
      dir + "/sim.txt",
      "[camera]\nserial = 341\nmodel = 384\nsensor = 320 x 240\nbits = 12\nbeam = gauss\ncenter = 160, 120\n"
      "radius = 30, 20\nrate = 200\nread_noise = 0.5\nshot_noise = 0\nfps = 30\nblack_step = 4\n");
  dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, 320, 240, 12));
  auto link = dra::ipc::Attach();
  ASSERT_NE(link, nullptr);
  Program program({}, XProgramEnv(simcam, x));
  const xcb_window_t main = WaitUntilUp(x);
  ASSERT_NE(main, 0u) << "the main window shown";
  const std::vector<dra::Handle> frames = FrameWindows(1);
  ASSERT_EQ(frames.size(), 1u);

  // Veltrim! and, while it runs, Stop! as the menu posts it during a run: the person is asked
  // (an owner-less box, titled with the program's name). Posted one after the other, the stop
  // comes in the calibration's first pass through the waiting events.
  ASSERT_TRUE(dra::PostMessage(frames[0], dra::WM_COMMAND, kMenuVeltrim, 0));
  ASSERT_TRUE(dra::PostMessage(frames[0], dra::WM_COMMAND, kMenuStopAsked, 0));
  xcb_window_t question = 0;
  ASSERT_TRUE(WaitFor([&] { return (question = x.FindShown("DRA-USB")) != 0; })) << "the stop question shown";

  // The main window's close button while the question is up; then the answer. The X server
  // hands the program the close before the answer (one client's requests keep their order).
  x.AskToClose(main);
  if (GetParam().ok) {
    ASSERT_TRUE(x.TypeKey(question, kKeyReturn));
  } else {
    x.AskToClose(question);
    xcb_window_t exitQuestion = 0;
    ASSERT_TRUE(WaitFor([&] { return (exitQuestion = x.FindShown("File | Close")) != 0; }))
        << "the exit question follows the stop question's Cancel";
    ASSERT_TRUE(x.TypeKey(exitQuestion, kKeyReturn));
  }
  EXPECT_EQ(program.WaitForEnd(), 0) << "the close was carried out";
}

INSTANTIATE_TEST_SUITE_P(Answers, XCloseUnderStopQuestion,
                         ::testing::Values(StopAnswer{"Ok", true}, StopAnswer{"Cancel", false}),
                         [](const auto& info) { return std::string(info.param.name); });


// A signal that finds a message box open still ends the program: the box waits for nobody.
TEST(ShellProgram, TermEndsAnInstanceWhoseMessageBoxIsOpen) {
  if (!OwnXServer::Installed()) GTEST_SKIP() << "no Xvfb to show the box on";
  OwnXServer x;
  ASSERT_TRUE(x.ok()) << x.why();
  const std::string dir = dra::testing::MakeTempDir("signalbox");
  const std::string simcam = OneCamera(dir, 312);
  dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, 320, 240, 12));
  auto link = dra::ipc::Attach();
  ASSERT_NE(link, nullptr);
  // A file that is no frame file: opening it at start-up says so in a box titled with its name.
  const std::string bad = dra::testing::WriteFile(dir + "/bad.frm", "not a frame file\n");
  Program p({bad}, XProgramEnv(simcam, x));
  ASSERT_TRUE(WaitFor([&] { return x.FindShown(bad) != 0; })) << "the box shown";
  p.Signal(SIGTERM);
  EXPECT_EQ(p.WaitForEnd(), 0);
}

// Another program reaches DRA-USB through the client protocol and the file hand-over only: the
// pan/zoom notices of its own windows (a rectangle, a pan and a zoom of 0x7fffffff), sent to any
// handle of its block once its views are open, are not delivered; the program runs on and still
// answers and closes.
TEST(ShellProgram, PeerPanZoomNoticesAreNotDelivered) {
  if (!OwnXServer::Installed()) GTEST_SKIP() << "no Xvfb to show the windows on";
  OwnXServer x;
  ASSERT_TRUE(x.ok()) << x.why();
  const std::string dir = dra::testing::MakeTempDir("peer");
  const std::string simcam = OneCamera(dir, 321);
  dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, 320, 240, 12));
  Program p({}, XProgramEnv(simcam, x));
  auto link = dra::ipc::Attach();
  ASSERT_NE(link, nullptr);
  ASSERT_NE(WaitUntilUp(x), 0u) << "the views open";
  const std::vector<dra::Handle> frames = FrameWindows(1);
  ASSERT_EQ(frames.size(), 1u);
  // `limitMs` only guards against a hang: a message the program takes is answered at once.
  auto send = [](dra::Handle h, uint32_t message, uint64_t w, int64_t l, int limitMs = 2000) {
    bool delivered = false;
    dra::ipc::RemoteSend(dra::ipc::BaseHost(), dra::Msg{h, message, w, l}, limitMs, &delivered);
    return delivered;
  };
  const dra::Handle first = frames[0] & ~dra::Handle{0xFFF};
  int delivered = 0;
  for (dra::Handle h = first; h < first + 0x1000; ++h) {
    delivered += send(h, 0x1461, 0x7fffffff, 0x7fffffff);
    delivered += send(h, 0x1462, 0x7fffffff, 0x7fffffff);
    delivered += send(h, 0x1463, 0x7fffffff, 0);
  }
  EXPECT_EQ(delivered, 0);
  EXPECT_TRUE(send(frames[0], dra::WM_NULL, 0, 0, 120000)) << "the protocol's messages still reach it";
  EXPECT_EQ(p.Wait(0ms), -1000) << "still running";
  EXPECT_TRUE(dra::PostMessage(frames[0], dra::WM_CLOSE, 0, 0));
  EXPECT_EQ(p.WaitForEnd(), 0);
}

#endif

}  // namespace
