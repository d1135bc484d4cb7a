// DRA-USB on an X display of the test's own (Xvfb) with no window manager: the test does what
// one would (a close button's message, the keyboard focus for a box that comes up). Qt alone
// drops the window manager's close of a window a modal box blocks; the program takes the one
// that comes while Veltrim's stop question is on screen and carries it out after the answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/program/program_env.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/registry/registry.h"
#include "platform/testing/testenv.h"
#ifdef DRA_TEST_X
#include "platform/testing/x_server.h"
#endif

namespace {

#ifdef DRA_TEST_X

using namespace shelltest;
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

// Polls `condition` for as long as only a hang takes (a program starting or showing a box on a
// loaded machine, under a sanitizer, is slow, never that slow).
template <typename F>
bool WithinHangLimit(F condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ipctest::kEndLimitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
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
  std::vector<std::string> env = ProgramEnv(simcam);
  env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(),
                         "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
  Program program({}, env);
  // Up: the main window shown, and the start-up picture (also titled "DRA-USB") gone.
  xcb_window_t main = 0;
  ASSERT_TRUE(WithinHangLimit([&] {
    main = x.FindTopLevel([](const std::string& t) { return t.rfind("DRA-USB    ", 0) == 0; });
    return main != 0 && x.Mapped(main) && x.FindShown("DRA-USB") == 0;
  })) << "the main window shown";
  const std::vector<dra::Handle> frames = FrameWindows(1);
  ASSERT_EQ(frames.size(), 1u);

  // Veltrim! and, while it runs, Stop! as the menu posts it during a run: the person is asked
  // (an owner-less box, titled with the program's name). Posted one after the other, the stop
  // comes in the calibration's first pass through the waiting events.
  ASSERT_TRUE(dra::PostMessage(frames[0], dra::WM_COMMAND, kMenuVeltrim, 0));
  ASSERT_TRUE(dra::PostMessage(frames[0], dra::WM_COMMAND, kMenuStopAsked, 0));
  xcb_window_t question = 0;
  ASSERT_TRUE(WithinHangLimit([&] { return (question = x.FindShown("DRA-USB")) != 0; })) << "the stop question shown";

  // The main window's close button while the question is up; then the answer. The X server
  // hands the program the close before the answer (one client's requests keep their order).
  x.AskToClose(main);
  if (GetParam().ok) {
    ASSERT_TRUE(x.TypeKey(question, kKeyReturn));
  } else {
    x.AskToClose(question);
    xcb_window_t exitQuestion = 0;
    ASSERT_TRUE(WithinHangLimit([&] { return (exitQuestion = x.FindShown("File | Close")) != 0; }))
        << "the exit question follows the stop question's Cancel";
    ASSERT_TRUE(x.TypeKey(exitQuestion, kKeyReturn));
  }
  EXPECT_EQ(program.WaitForEnd(), 0) << "the close was carried out";
}

INSTANTIATE_TEST_SUITE_P(Answers, XCloseUnderStopQuestion,
                         ::testing::Values(StopAnswer{"Ok", true}, StopAnswer{"Cancel", false}),
                         [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace
