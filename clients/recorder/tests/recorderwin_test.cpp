// pointrec's window on its own (offscreen): the window manager's close ends the program the
// way the close button must (notes written, loop ended); minimising hides the window to the
// tray icon when a tray is there at that moment, from where the restore request brings it
// back; resumed without a free DRA-USB it says why it waits and attaches when one frees.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "clients/protocol/clientproto.h"
#include "clients/recorder/charts.h"
#include "clients/recorder/recorderwin.h"
#include "platform/ipc/bits.h"
#include "platform/ipc/messages.h"
#include "platform/ipc/named.h"
#include "platform/ui/qt_bridge.h"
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

// Whether a minimised window hides to the tray is decided at each minimise: a tray that came
// after the start takes it, one that went away leaves it minimised where it can be found, and
// a tray that goes while the window is in it gives the window back, minimised.
TEST_F(InOwnFolder, MinimisingHidesToATrayThatIsThereThenAndOnlyThen) {
  bool tray = false;  // the desktop's tray, as the window asks for it
  TRecorderWindow window;
  window.trayAvailable = [&] { return tray; };
  window.Create();
  window.Show();
  Settle();
  QWidget* w = window.Widget();
  auto restore = [&] {
    dra::SendMessage(window.GetHandle(), kRestoreRequest, 0, 0);
    Settle();
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isMinimized());
  };
  const struct {
    bool tray;
    bool hidden;
  } turns[] = {{false, false}, {true, true}, {false, false}, {true, true}};
  for (const auto& t : turns) {
    SCOPED_TRACE(t.tray ? "with a tray" : "without a tray");
    tray = t.tray;
    w->showMinimized();
    Settle();
    if (t.hidden) {
      EXPECT_TRUE(ProcessUntil([&] { return !w->isVisible(); })) << "hidden to the tray icon";
      ASSERT_NE(window.Tray(), nullptr);
      EXPECT_TRUE(window.Tray()->isVisible());
    } else {
      EXPECT_TRUE(w->isVisible()) << "minimised on the task bar, where it can be found";
      EXPECT_TRUE(w->isMinimized());
    }
    restore();
  }

  // In the tray when the tray goes: the window comes back minimised.
  tray = true;
  w->showMinimized();
  ASSERT_TRUE(ProcessUntil([&] { return !w->isVisible(); }));
  tray = false;
  EXPECT_TRUE(ProcessUntil([&] { return w->isVisible(); }, 5000)) << "no tray left to bring it back from";
  EXPECT_TRUE(w->isMinimized());
  restore();
}

// The tray icon (and the window's) is the program's own picture, not a stock one.
TEST_F(InOwnFolder, TheTrayIconIsTheProgramsPicture) {
  TRecorderWindow window;
  window.Create();
  ASSERT_NE(window.Tray(), nullptr);
  const gdi::Bitmap8 b = DrawProgramIcon(32);
  const QImage want = dra::ui::ToRgbImage(dra::ui::IndexedView{b.Bits(), b.Width(), b.Height(), b.Stride(),
                                                                reinterpret_cast<const std::uint8_t*>(b.Colours())})
                          .convertToFormat(QImage::Format_RGB32);
  const QImage got = window.Tray()->icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(got, want);
  const QImage app = QApplication::windowIcon().pixmap(48, 48).toImage().convertToFormat(QImage::Format_RGB32);
  const gdi::Bitmap8 big = DrawProgramIcon(48);
  EXPECT_EQ(app, dra::ui::ToRgbImage(dra::ui::IndexedView{big.Bits(), big.Width(), big.Height(), big.Stride(),
                                                          reinterpret_cast<const std::uint8_t*>(big.Colours())})
                     .convertToFormat(QImage::Format_RGB32));
}

// A DRA-USB of the test's own in the instance table: a window that answers the subscription.
class OwnServer : public dra::EventHandler {
 public:
  OwnServer() { CreateHandle(); }
  std::uint32_t message = dra::ipc::RegisterMessage(dra::client::kClientMessageName);
  int subscriptions = 0;
  std::int64_t WindowProc(const dra::Msg& m) override {
    if (m.message == message && m.wParam == 0) ++subscriptions;
    return 0;
  }
};

// Resumed while the only DRA-USB is held by another client, pointrec says so, and attaches
// by itself when that client gives it back; without any DRA-USB it says that instead.
TEST_F(InOwnFolder, ResumedItSaysWhyItWaitsAndAttachesWhenTheSlotFrees) {
  using namespace dra::client;
  bool existed = false;
  dra::ipc::SharedMemory table = dra::ipc::SharedMemory::CreateOrOpen(kInstanceTableName, kInstanceTableSize, &existed);
  ASSERT_TRUE(table.valid());
  dra::ipc::MappedView view = table.Map();
  auto* words = static_cast<std::uint32_t*>(view.data());
  std::memset(words, 0, kInstanceTableSize);

  TRecorderWindow window;
  window.trayAvailable = [] { return false; };
  window.Create();
  window.Show();
  Settle();
  EXPECT_EQ(window.StatusText(), "") << "nothing asked for yet";
  window.Resume();
  EXPECT_EQ(window.StatusText(), "No DRA-USB to attach to yet; waiting");

  OwnServer server;
  words[EntryWord(1, 0)] = static_cast<std::uint32_t>(server.GetHandle());
  dra::ipc::ClaimBit(words[kAvailableWord], 1);
  ASSERT_TRUE(dra::ipc::ClaimBit(words[kInUseWord], 1));  // another client holds it
  EXPECT_TRUE(ProcessUntil([&] { return window.StatusText().find("held by another client") != std::string::npos; }, 5000))
      << window.StatusText();
  EXPECT_EQ(server.subscriptions, 0);
  EXPECT_EQ(window.Control().Server(), 0u);
  // The picture of the window saying so, when POINTREC_TRAY_SHOTS names a folder.
  if (const char* shots = std::getenv("POINTREC_TRAY_SHOTS"))
    window.Widget()->grab().save(QString::fromStdString(std::string(shots) + "/pointrec-waiting.png"));

  dra::ipc::ReleaseBit(words[kInUseWord], 1);  // the other client gave it back
  EXPECT_TRUE(ProcessUntil([&] { return window.Control().Server() != 0; }, 5000)) << "attached when the slot freed";
  EXPECT_EQ(window.Control().Server(), server.GetHandle());
  EXPECT_EQ(server.subscriptions, 1);
  EXPECT_EQ(window.StatusText(), "");
  EXPECT_EQ(dra::ipc::LoadWord(words[kInUseWord]), 2u) << "its claim";
  window.Control().Close();
  EXPECT_EQ(dra::ipc::LoadWord(words[kInUseWord]), 0u);
  std::memset(words, 0, kInstanceTableSize);
}

}  // namespace
}  // namespace dra::pointrec
