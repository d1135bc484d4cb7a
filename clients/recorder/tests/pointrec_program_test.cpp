// pointrec beside DRA-USB on the simulated camera, both offscreen: the screenshot shows the
// strip chart and the density-coloured scatter plots; closing writes the notes and gives the
// claim back, Exit gives the claim back without writing them; DRA-USB's menu command starts it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QImage>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
  EXPECT_EQ(program.Wait(30s), 0);
}

}  // namespace
