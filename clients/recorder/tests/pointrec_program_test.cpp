// pointrec beside DRA-USB on the simulated camera, both offscreen: the screenshot shows the
// strip chart and the density-coloured scatter plots; closing writes the notes and gives the
// claim back, Exit gives the claim back without writing them; DRA-USB's menu command starts it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QImage>
#include <QString>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#ifdef DRA_TEST_X
#include "platform/testing/x_server.h"
#endif

#include <string>
#include <vector>

#include "clients/control/tests/beside_drausb.h"
#include "clients/recorder/recorderwin.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/bits.h"
#include "platform/ipc/directory.h"
#include "platform/ipc/named.h"
#include "platform/ipc/tests/peer_process.h"
#include "platform/registry/registry.h"
#include "platform/testing/testenv.h"

namespace {

using namespace shelltest;
using ipctest::PeerProcess;
using clienttest::InUse;

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

dra::Handle RecorderWindow() {
  dra::Handle h = 0;
  WaitFor([&] { return (h = dra::ipc::FindWindow(dra::pointrec::kWindowClass, std::nullopt)) != 0; });
  return h;
}

class PointrecProgram : public clienttest::BesideDraUsb {
 protected:
  void SetUp() override {
    Prepare("pointrec", "rate = 100\nread_noise = 0.5\nshot_noise = 0.25\njitter = 3\n");
    ASSERT_EQ(::chdir(dir_.c_str()), 0);  // pointrec keeps its notes in the current folder
  }
  void Stop(Program& program) { StopAndClose(program); }
};

// Pixels of an exact colour inside a rectangle of the picture.
int Count(const QImage& img, QRect r, QRgb colour) {
  int n = 0;
  r = r.intersected(img.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
  return n;
}

// --help prints the usage on standard output and ends well, starting nothing.
TEST(PointrecHelp, PrintsTheUsageAndEndsWell) {
  const std::string dir = dra::testing::MakeTempDir("help");
  const ProgramRun r = RunToEnd(IPC_PEER, "--help", dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: pointrec", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(PointrecProgram, ScreenshotShowsTheStripChartAndTheScatterPlots) {
  Program program({"--start"}, env_);
  ASSERT_EQ(FrameWindows(1).size(), 1u);
  const std::string png = dir_ + "/p.png";
  PeerProcess pointrec({"--screenshot", png, "--after-frames", "50"}, {"QT_QPA_PLATFORM=offscreen"});
  // 50 frames through both programs: a limit only a hang reaches (the test's watchdog is 250 s).
  EXPECT_EQ(pointrec.Wait(200000), 0);
  ASSERT_TRUE(Exists(png));
  QImage img(QString::fromStdString(png));
  ASSERT_FALSE(img.isNull());
  ASSERT_GE(img.width(), 1000);
  ASSERT_GE(img.height(), 600);
  const QRect upper(0, 0, img.width(), img.height() / 2), lower(0, img.height() / 2, img.width(), img.height() / 2);
  // The strip chart's series: centroid X in red, peak Y in blue, radius in maroon.
  EXPECT_GT(Count(img, lower, qRgb(255, 0, 0)), 50);
  EXPECT_GT(Count(img, lower, qRgb(0, 0, 255)), 50);
  EXPECT_GT(Count(img, lower, qRgb(128, 0, 0)), 50);
  // The scatter plots: the lime deviation bars and circles, and points in density colours
  // other than the lowest (50 frames of a steady beam crowd the centroid's cells).
  EXPECT_GT(Count(img, upper, qRgb(0, 255, 0)), 100);
  const auto colours = dra::pointrec::BuildColourTable();
  int dense = 0;
  for (int level = 10; level < 127; ++level) {
    const std::uint32_t c = colours[static_cast<std::size_t>(level)];
    dense += Count(img, QRect(560, 40, 350, 260), qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
  }
  EXPECT_GT(dense, 4) << "crowded centroid cells drawn further along the colour scale";
  EXPECT_EQ(InUse(), 0u) << "the claim went back when pointrec ended";
  Stop(program);
}

TEST_F(PointrecProgram, CloseWritesTheNotesExitDoesNot) {
  Program program({"--start"}, env_);
  ASSERT_EQ(FrameWindows(1).size(), 1u);
  const std::string notes = dir_ + "/" + dra::pointrec::kNotesFile;
  dra::testing::WriteFile(notes, "first line\r\nsecond line\r\n");
  {
    PeerProcess pointrec({"--resume"}, {"QT_QPA_PLATFORM=offscreen"});
    const dra::Handle w = RecorderWindow();
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(WaitFor([] { return InUse() == 2u; })) << "attached to DRA-USB";
    ASSERT_EQ(::unlink(notes.c_str()), 0);
    // Print: without a printer the window image goes to pointrec.pdf, scaled to the page.
    EXPECT_TRUE(dra::PostMessage(w, dra::WM_COMMAND, dra::pointrec::CM_PRINT, 0));
    EXPECT_TRUE(WaitFor([&] { return dra::testing::ReadFile(dir_ + "/pointrec.pdf").rfind("%PDF", 0) == 0; }));
    EXPECT_TRUE(dra::PostMessage(w, dra::WM_COMMAND, dra::pointrec::CM_EXIT, 0));
    EXPECT_EQ(pointrec.Wait(), 0);
    EXPECT_FALSE(Exists(notes)) << "Exit does not write the notes";
    EXPECT_EQ(InUse(), 0u) << "Exit gives the claim back";
  }
  dra::testing::WriteFile(notes, "first line\r\nsecond line\r\n");
  {
    PeerProcess pointrec({"--resume"}, {"QT_QPA_PLATFORM=offscreen"});
    const dra::Handle w = RecorderWindow();
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(WaitFor([] { return InUse() == 2u; }));
    ASSERT_EQ(::unlink(notes.c_str()), 0);
    EXPECT_TRUE(dra::PostMessage(w, dra::WM_CLOSE, 0, 0));
    EXPECT_EQ(pointrec.Wait(), 0);
    ASSERT_TRUE(Exists(notes)) << "closing writes the notes";
    EXPECT_EQ(dra::testing::ReadFile(notes), "first line\r\nsecond line\r\n");
    EXPECT_EQ(InUse(), 0u);
  }
  Stop(program);
}

// SIGTERM, SIGINT and SIGHUP end pointrec as closing its window does: exit status 0, the notes
// written, the claim given back and the window gone from the user's window directory.
TEST_F(PointrecProgram, SignalsEndItAsACloseDoes) {
  Program program({"--start"}, env_);
  ASSERT_EQ(FrameWindows(1).size(), 1u);
  const std::string notes = dir_ + "/" + dra::pointrec::kNotesFile;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    dra::testing::WriteFile(notes, "kept\r\n");
    PeerProcess pointrec({"--resume"}, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_NE(RecorderWindow(), 0u);
    ASSERT_TRUE(WaitFor([] { return InUse() == 2u; }));
    ASSERT_EQ(::unlink(notes.c_str()), 0);
    ASSERT_EQ(::kill(pointrec.pid(), sig), 0);
    EXPECT_EQ(pointrec.Wait(), 0);
    EXPECT_EQ(dra::testing::ReadFile(notes), "kept\r\n");
    // A signal during the first attach ends its subscription unanswered; when DRA-USB serves it
    // after all, the claim is back until DRA-USB's next frame notice finds the window gone.
    EXPECT_TRUE(WaitFor([] { return InUse() == 0u; }));
    EXPECT_EQ(dra::ipc::FindWindow(dra::pointrec::kWindowClass, std::nullopt), 0u);
  }
  Stop(program);
}

#ifdef DRA_TEST_X
using dra::testing::OwnXServer;

// A system tray of the X display (the XEmbed tray protocol): owns the tray selection and takes
// in the icons that ask to dock, in a strip at the top left of the screen.
class TrayHost {
 public:
  explicit TrayHost(OwnXServer& x) : x_(x) {
    xcb_connection_t* c = x.conn();
    host_ = xcb_generate_id(c);
    // Hidden windows tell the root (ICCCM withdraw: a synthetic UnmapNotify); the host hears it.
    const std::uint32_t rootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, x.Root(), XCB_CW_EVENT_MASK, &rootMask);
    const std::uint32_t values[2] = {0x808080, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, host_, x.Root(), 0, 0, 160, 32, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c, host_);
    const xcb_atom_t selection = x.Atom("_NET_SYSTEM_TRAY_S0");
    xcb_set_selection_owner(c, host_, selection, XCB_CURRENT_TIME);
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = x.Root();
    e.type = x.Atom("MANAGER");
    e.data.data32[0] = XCB_CURRENT_TIME;
    e.data.data32[1] = selection;
    e.data.data32[2] = host_;
    xcb_send_event(c, 0, x.Root(), XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&e));
    xcb_flush(c);
    opcode_ = x.Atom("_NET_SYSTEM_TRAY_OPCODE");
  }
  // Serves the dock requests that came; the icons docked so far.
  const std::vector<xcb_window_t>& Serve() {
    xcb_connection_t* c = x_.conn();
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      if (ev->response_type == (XCB_UNMAP_NOTIFY | 0x80))
        withdrawn_.push_back(reinterpret_cast<xcb_unmap_notify_event_t*>(ev)->window);
      if ((ev->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(ev);
        if (m->type == opcode_ && m->data.data32[1] == 0) {  // SYSTEM_TRAY_REQUEST_DOCK
          const xcb_window_t icon = m->data.data32[2];
          xcb_reparent_window(c, icon, host_, static_cast<int16_t>(4 + 28 * icons_.size()), 4);
          const std::uint32_t size[2] = {24, 24};
          xcb_configure_window(c, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
          xcb_map_window(c, icon);
          xcb_flush(c);
          icons_.push_back(icon);
        }
      }
      std::free(ev);
    }
    return icons_;
  }
  // Whether `w` withdrew itself (was hidden by its program).
  bool Withdrew(xcb_window_t w) {
    Serve();
    for (xcb_window_t v : withdrawn_)
      if (v == w) return true;
    return false;
  }

 private:
  std::vector<xcb_window_t> withdrawn_;
  OwnXServer& x_;
  xcb_window_t host_ = 0;
  xcb_atom_t opcode_ = 0;
  std::vector<xcb_window_t> icons_;
};

// Whether the last of the `docked` icons (24 x 24 in the tray's grey strip, the first at 4, 4,
// each next 28 further right) shows a picture: some pixel of it neither the grey nor black.
bool IconPainted(OwnXServer& x, std::size_t docked) {
  if (docked == 0) return false;
  const QImage screen = x.Grab();
  if (screen.isNull()) return false;
  const int left = 4 + 28 * static_cast<int>(docked - 1);
  if (left + 24 > screen.width()) return false;
  for (int y = 4; y < 28; ++y)
    for (int x0 = left; x0 < left + 24; ++x0) {
      const QRgb c = screen.pixel(x0, y) & 0xFFFFFF;
      if (c != 0x808080 && c != 0) return true;
    }
  return false;
}

// On a desktop with a tray, minimising pointrec's window hides it to its tray icon. The
// pictures (the screen before and after) go to POINTREC_TRAY_SHOTS when that names a folder.
TEST_F(PointrecProgram, MinimisedItGoesToItsTrayIcon) {
  OwnXServer x;
  if (!x.ok()) GTEST_SKIP() << "no Xvfb to show the window on";
  TrayHost tray(x);
  Program program({"--start"}, env_);
  ASSERT_EQ(FrameWindows(1).size(), 1u);
  PeerProcess pointrec({"--resume"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(),
                                      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
  ASSERT_NE(RecorderWindow(), 0u);
  ASSERT_TRUE(WaitFor([] { return InUse() == 2u; }));
  xcb_window_t w = 0;
  ASSERT_TRUE(WaitFor([&] { return (w = x.FindTopLevel(dra::pointrec::kWindowCaption)) != 0; }));
  ASSERT_TRUE(WaitFor([&] { return !tray.Serve().empty(); })) << "the tray icon docked";
  ASSERT_TRUE(WaitFor([&] { return x.Mapped(w); }));
  const char* shots = std::getenv("POINTREC_TRAY_SHOTS");
  // Painted: the window's area of the screen is no longer all black.
  WaitFor([&] {
    const QImage screen = x.Grab();
    return !screen.isNull() && screen.pixel(300, 400) != qRgb(0, 0, 0);
  });
  if (shots) x.Grab().save(QString::fromStdString(std::string(shots) + "/pointrec-shown.png"));
  x.Minimise(w);
  // Hidden, the window withdraws itself; only minimised, it would stay iconic.
  EXPECT_TRUE(WaitFor([&] { return tray.Withdrew(w); })) << "hidden to the tray, not only minimised";
  if (shots) {
    WaitFor([&] { return IconPainted(x, tray.Serve().size()); });
    x.Grab().save(QString::fromStdString(std::string(shots) + "/pointrec-tray.png"));
  }
  EXPECT_FALSE(x.Mapped(w));
  EXPECT_TRUE(x.Mapped(tray.Serve().front())) << "the icon stays";
  // Hiding gives nothing back. A sanitized pointrec on a loaded machine may be too slow to
  // answer a frame notice while it hides, and DRA-USB then drops it for a moment: it attaches
  // again by itself (ControlTest.AClientTheServerDroppedSeesItAndTakesTheSameInstanceBack).
  EXPECT_TRUE(WaitFor([] { return InUse() == 2u; })) << "still attached, still recording";
  x.AskToClose(w);
  EXPECT_EQ(pointrec.Wait(), 0);
  Stop(program);
}

// A tray that comes after pointrec started takes the window when it is minimised (pointrec
// looks for a tray when it is minimised, not once at its start). The picture of the docked
// icon goes to POINTREC_TRAY_SHOTS as pointrec-tray-later.png.
TEST_F(PointrecProgram, ATrayThatComesLaterTakesTheMinimisedWindow) {
  OwnXServer x;
  if (!x.ok()) GTEST_SKIP() << "no Xvfb to show the window on";
  Program program({"--start"}, env_);
  ASSERT_EQ(FrameWindows(1).size(), 1u);
  PeerProcess pointrec({"--resume"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(),
                                      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
  ASSERT_NE(RecorderWindow(), 0u);
  xcb_window_t w = 0;
  ASSERT_TRUE(WaitFor([&] { return (w = x.FindTopLevel(dra::pointrec::kWindowCaption)) != 0; }));
  ASSERT_TRUE(WaitFor([&] { return x.Mapped(w); }));
  // The desktop's tray starts now. Its claim reaches the X server before the minimise that
  // follows on the same connection, and pointrec asks for the tray when it is minimised.
  TrayHost tray(x);
  x.Minimise(w);
  EXPECT_TRUE(WaitFor([&] { return tray.Withdrew(w); })) << "hidden to the tray that came, not only minimised";
  EXPECT_TRUE(WaitFor([&] { return !tray.Serve().empty(); })) << "its icon docked";
  if (const char* shots = std::getenv("POINTREC_TRAY_SHOTS")) {
    WaitFor([&] { return IconPainted(x, tray.Serve().size()); });
    x.Grab().save(QString::fromStdString(std::string(shots) + "/pointrec-tray-later.png"));
  }
  EXPECT_FALSE(x.Mapped(w));
  x.AskToClose(w);
  EXPECT_EQ(pointrec.Wait(), 0);
  Stop(program);
}

// The window manager's close button on a real X display: pointrec ends, its notes are in
// DRAPCMemo.txt and its slot in DRA-USB's instance table is free again.
TEST_F(PointrecProgram, WindowManagerCloseEndsItCleanly) {
  OwnXServer x;
  if (!x.ok()) GTEST_SKIP() << "no Xvfb to show the window on";
  Program program({"--start"}, env_);
  ASSERT_EQ(FrameWindows(1).size(), 1u);
  const std::string notes = dir_ + "/" + dra::pointrec::kNotesFile;
  dra::testing::WriteFile(notes, "aligned at 9:40\r\n");
  PeerProcess pointrec({"--resume"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display()});
  ASSERT_NE(RecorderWindow(), 0u);
  ASSERT_TRUE(WaitFor([] { return InUse() == 2u; }));
  ASSERT_EQ(::unlink(notes.c_str()), 0);
  xcb_window_t w = 0;
  ASSERT_TRUE(WaitFor([&] { return (w = x.FindTopLevel(dra::pointrec::kWindowCaption)) != 0; }));
  x.AskToClose(w);
  EXPECT_EQ(pointrec.Wait(), 0) << "the close ended the program";
  EXPECT_EQ(dra::testing::ReadFile(notes), "aligned at 9:40\r\n");
  EXPECT_EQ(InUse(), 0u) << "the slot went back";
  Stop(program);
}
#endif

TEST_F(PointrecProgram, DraUsbMenuCommandStartsIt) {
  Program program({}, env_);
  const std::vector<dra::Handle> frames = FrameWindows(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(dra::ipc::FindWindow(dra::pointrec::kWindowClass, std::nullopt), 0u);
  constexpr std::uint32_t kLaunchBeamStability = 10110;
  EXPECT_TRUE(dra::PostMessage(frames[0], dra::WM_COMMAND, kLaunchBeamStability, 0));
  const dra::Handle w = RecorderWindow();
  ASSERT_NE(w, 0u) << "pointrec started from the program folder";
  EXPECT_TRUE(dra::PostMessage(w, dra::WM_COMMAND, dra::pointrec::CM_EXIT, 0));
  EXPECT_TRUE(WaitFor([] { return dra::ipc::FindWindow(dra::pointrec::kWindowClass, std::nullopt) == 0; }));
  EXPECT_TRUE(dra::PostMessage(frames[0], dra::WM_CLOSE, 0, 0));
  EXPECT_EQ(program.WaitForEnd(), 0);
}

}  // namespace
