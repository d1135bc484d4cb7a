// pointrec's window on its own (offscreen): the window manager's close ends the program the
// way the close button must (notes written, loop ended), and minimising hides the window to
// the tray icon, from where the restore request brings it back.
#include <gtest/gtest.h>

#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "clients/recorder/recorderwin.h"
#include "platform/base/queue.h"
#include "platform/ui/application.h"
#include "platform/ui/tests/ui_env.h"

namespace dra::pointrec {
namespace {

using dra::ui::test::ProcessUntil;
using dra::ui::test::Settle;

// Runs the test in a folder of its own (the notes live in the current folder) and goes back.
class InOwnFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[PATH_MAX];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    back_ = here;
    dir_ = ::testing::TempDir() + "recorderwin-" + std::to_string(::getpid());
    ::mkdir(dir_.c_str(), 0700);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    std::remove(kNotesFile);
    ASSERT_EQ(::chdir(back_.c_str()), 0);
    ::rmdir(dir_.c_str());
  }
  static std::string Read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string back_, dir_;
};

TEST_F(InOwnFolder, WindowManagerCloseWritesTheNotesAndEndsTheLoop) {
  { std::ofstream(kNotesFile, std::ios::binary) << "beam on table 3\r\n"; }
  TRecorderWindow window;
  window.Create();
  dra::ui::Application::Instance()->SetMainWindow(&window);
  window.Show();
  Settle();
  std::remove(kNotesFile);
  window.Widget()->close();  // what the window manager's close button does
  Settle();
  EXPECT_FALSE(window.Widget()->isVisible());
  EXPECT_TRUE(window.Model().paused);
  EXPECT_EQ(Read(kNotesFile), "beam on table 3\r\n");
  EXPECT_TRUE(dra::MessageQueue::Current().QuitRequested());
  EXPECT_EQ(dra::ui::Application::Instance()->Run(), 0);
  dra::ui::Application::Instance()->SetMainWindow(nullptr);
}

TEST_F(InOwnFolder, MinimisingHidesToTheTrayAndTheRestoreRequestBringsItBack) {
  TRecorderWindow window;
  window.Create();
  window.Show();
  Settle();
  window.hideToTray = true;  // as on a desktop with a tray
  window.Widget()->showMinimized();
  EXPECT_TRUE(ProcessUntil([&] { return !window.Widget()->isVisible(); }));
  dra::SendMessage(window.GetHandle(), kRestoreRequest, 0, 0);
  Settle();
  EXPECT_TRUE(window.Widget()->isVisible());
  EXPECT_FALSE(window.Widget()->isMinimized());

  window.hideToTray = false;  // no tray: a minimised window stays where it can be found
  window.Widget()->showMinimized();
  Settle();
  EXPECT_TRUE(window.Widget()->isVisible());
  EXPECT_TRUE(window.Widget()->isMinimized());
}

}  // namespace
}  // namespace dra::pointrec
