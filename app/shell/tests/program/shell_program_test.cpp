// DRA-USB as a program: instances side by side take different simulated cameras, and the
// live picture shows the simulated beam where the camera puts it.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <set>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/program/client_fixture.h"
#include "app/shell/tests/program/program_env.h"
#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/directory.h"
#include "platform/ipc/handles.h"
#include "platform/ipc/named.h"
#include "platform/ipc/transport.h"
#include "platform/registry/registry.h"
#include "platform/testing/testenv.h"

namespace {

using namespace std::chrono_literals;

using namespace shelltest;

// Whether a running instance has marked the camera of this serial as its own.
bool CameraInUse(int serial) {
  const std::string key = std::string(kProductKey) + "\\" + std::to_string(serial);
  return dra::UserRegistry().GetDword(key, "InUse").value_or(0) == 1;
}

TEST(ShellProgram, InstancesSideBySideTakeDifferentCameras) {
  const std::string dir = dra::testing::MakeTempDir("two");
  const std::string simcam = dra::testing::WriteFile(dir + "/sim.txt",
                                                     "[camera]\nserial = 301\nmodel = 384\nsensor = 320 x 240\n"
                                                     "[camera]\nserial = 302\nmodel = 384\nsensor = 320 x 240\n");
  dra::Registry& r = dra::UserRegistry();
  r.SetString(kProductKey, "Config", WriteConfig(dir, 320, 240, 12));
  auto inUse = CameraInUse;
  Program first({}, ProgramEnv(simcam));
  ASSERT_TRUE(WaitFor([&] { return inUse(301); })) << "the first instance takes the first camera";
  Program second({}, ProgramEnv(simcam));
  ASSERT_TRUE(WaitFor([&] { return inUse(302); })) << "the second instance takes the other one";
  EXPECT_TRUE(inUse(301));

  // Both are alive and listed as instances.
  auto link = dra::ipc::Attach();
  ASSERT_NE(link, nullptr);
  const std::vector<dra::Handle> frames = FrameWindows(2);
  EXPECT_EQ(frames.size(), 2u);
  EXPECT_EQ(first.Wait(0ms), -1000);
  EXPECT_EQ(second.Wait(0ms), -1000);

  // Another program closes them as a user would: WM_CLOSE to each main window.
  for (dra::Handle h : frames) EXPECT_TRUE(dra::PostMessage(h, dra::WM_CLOSE, 0, 0));
  EXPECT_EQ(first.WaitForEnd(), 0);
  EXPECT_EQ(second.WaitForEnd(), 0);
  EXPECT_FALSE(inUse(301)) << "a closed instance gives its camera back";
  EXPECT_FALSE(inUse(302));
}

// A second instance finds the only camera taken by the first: Start! says that every camera is
// in use by another instance (and nothing about replaying a data file), and starts nothing.
TEST(ShellProgram, ASecondInstanceWithoutAFreeCameraSaysEveryCameraIsInUse) {
  const std::string dir = dra::testing::MakeTempDir("onecam");
  const std::string simcam = OneCamera(dir, 305);
  dra::Registry& r = dra::UserRegistry();
  r.SetString(kProductKey, "Config", WriteConfig(dir, 320, 240, 12));
  auto inUse = [] { return CameraInUse(305); };
  auto link = dra::ipc::Attach();
  ASSERT_NE(link, nullptr);
  Program first({}, ProgramEnv(simcam));
  ASSERT_TRUE(WaitFor([&] { return inUse() && FrameWindows(1).size() == 1; }));
  // The second one's boxes answer themselves (a screenshot run) and say on standard error
  // what they said; it is closed once it has spoken.
  const std::string err = dir + "/second.err";
  Program second({"--start", "--screenshot", dir + "/second.png"}, ProgramEnv(simcam), err);
  const std::string refusal = "No camera is free: every connected camera is in use by another instance.";
  EXPECT_TRUE(WaitFor([&] { return dra::testing::ReadFile(err).find(refusal) != std::string::npos; }))
      << dra::testing::ReadFile(err);
  const std::vector<dra::Handle> frames = FrameWindows(2);
  ASSERT_EQ(frames.size(), 2u);
  for (dra::Handle h : frames) EXPECT_TRUE(dra::PostMessage(h, dra::WM_CLOSE, 0, 0));
  EXPECT_EQ(first.WaitForEnd(), 0);
  EXPECT_NE(second.WaitForEnd(), -1000);
  const std::string said = dra::testing::ReadFile(err);
  EXPECT_EQ(said.find("Post Process"), std::string::npos) << said;
  EXPECT_EQ(said.find("Camera Error"), std::string::npos) << said;
  EXPECT_FALSE(inUse()) << "the first instance gave the camera back; the second never had it";
}

// Two instances started at the same moment with one camera, several times: whichever loses
// the camera says on Start! that every camera is in use, never the replay's missing data file
// nor a camera error; the other one has the camera.
TEST(ShellProgram, TwoInstancesStartedTogetherLeaveTheLoserSayingEveryCameraIsInUse) {
  const std::string dir = dra::testing::MakeTempDir("together");
  const std::string simcam = OneCamera(dir, 306);
  dra::Registry& r = dra::UserRegistry();
  r.SetString(kProductKey, "Config", WriteConfig(dir, 320, 240, 12));
  auto inUse = [] { return CameraInUse(306); };
  auto link = dra::ipc::Attach();
  ASSERT_NE(link, nullptr);
  const std::string refusal = "No camera is free: every connected camera is in use by another instance.";
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Screenshot runs answer their boxes themselves and say on standard error what they said;
    // the picture waits for more frames than come before both are closed.
    const std::string errA = dir + "/a" + std::to_string(round) + ".err";
    const std::string errB = dir + "/b" + std::to_string(round) + ".err";
    auto args = [&](const char* name) {
      return std::vector<std::string>{"--start", "--screenshot", dir + "/" + name + ".png", "--after-frames", "100000"};
    };
    Program a(args("a"), ProgramEnv(simcam), errA);
    Program b(args("b"), ProgramEnv(simcam), errB);
    auto refused = [&](const std::string& err) { return dra::testing::ReadFile(err).find(refusal) != std::string::npos; };
    EXPECT_TRUE(WaitFor([&] { return inUse() && (refused(errA) || refused(errB)); }))
        << "A:\n" << dra::testing::ReadFile(errA) << "B:\n" << dra::testing::ReadFile(errB);
    const std::vector<dra::Handle> frames = FrameWindows(2);
    ASSERT_EQ(frames.size(), 2u);
    for (dra::Handle h : frames) EXPECT_TRUE(dra::PostMessage(h, dra::WM_CLOSE, 0, 0));
    EXPECT_NE(a.WaitForEnd(), -1000);
    EXPECT_NE(b.WaitForEnd(), -1000);
    const std::string saidA = dra::testing::ReadFile(errA), saidB = dra::testing::ReadFile(errB);
    EXPECT_NE(refused(errA), refused(errB)) << "exactly one lost the camera\nA:\n" << saidA << "B:\n" << saidB;
    for (const std::string& said : {saidA, saidB}) {
      EXPECT_EQ(said.find("Post Process"), std::string::npos) << said;
      EXPECT_EQ(said.find("Camera Error"), std::string::npos) << said;
      EXPECT_EQ(said.find("Lucam"), std::string::npos) << said;
    }
    EXPECT_FALSE(inUse()) << "the winner gave the camera back";
  }
}

// SIGTERM, SIGINT and SIGHUP (a closed terminal, an ended session) end a running instance as a
// close would, without its question: the run stops, the camera is given back, and nothing of the
// process stays in the runtime folder.
TEST(ShellProgram, TermInterruptAndHangupEndARunningInstanceCleanly) {
  const std::string dir = dra::testing::MakeTempDir("signals");
  const std::string simcam = OneCamera(dir, 311);
  dra::Registry& r = dra::UserRegistry();
  // Each frame of the run logs its picture and cursor data: the files tell how far the run has come.
  const std::string config = WriteConfig(dir, 320, 240, 12);
  for (const auto& [key, value] : {std::pair<const char*, std::string>{"ExportLogging", "1"},
                                   {"ExportFileName", dir + "/run.bmp"}, {"BMP", "1"}, {"CursorData", "1"},
                                   {"LoggingMethod", "1"}, {"NumberFrames", "100000"}})
    ASSERT_EQ(dra::WriteProfileString(config, "Logging", key, value), 0) << key;
  r.SetString(kProductKey, "Config", config);
  auto inUse = [] { return CameraInUse(311); };
  auto link = dra::ipc::Attach();
  ASSERT_NE(link, nullptr);
  const std::string procs = dra::ipc::ProcessRuntimeDir() + "/procs";
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(procs)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = entries();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".cur" || e.path().extension() == ".bmp") std::filesystem::remove(e.path());
    Program p({"--start"}, ProgramEnv(simcam));
    ASSERT_TRUE(WaitFor([&] { return inUse() && FrameWindows(1).size() == 1; }));
    // A few frames into the run: the third frame's cursor data logged.
    ASSERT_TRUE(WaitFor([&] { return !dra::testing::ReadFile(dir + "/run000002.cur").empty(); }));
    p.Signal(sig);
    EXPECT_EQ(p.WaitForEnd(), 0);
    EXPECT_FALSE(inUse()) << "the camera is given back";
    EXPECT_EQ(entries(), before) << "its alive file went with it";
  }
}

// A screenshot run is unattended: a box at start-up (a file that is no frame file) answers
// itself and says on standard error what it said, and the picture is written all the same.
TEST(ShellProgram, AScreenshotRunIsNotHeldByAMessageBox) {
  const std::string dir = dra::testing::MakeTempDir("shotbox");
  const std::string simcam = OneCamera(dir, 313);
  dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, 320, 240, 12));
  const std::string bad = dra::testing::WriteFile(dir + "/bad.frm", "not a frame file\n");
  const std::string png = dir + "/shot.png";
  Program p({"--start", "--screenshot", png, "--after-frames", "5", bad}, ProgramEnv(simcam));
  EXPECT_EQ(p.WaitForEnd(), 0);
  EXPECT_TRUE(std::filesystem::exists(png));
}

// Without a display (and no platform chosen), or with displays named that cannot be reached, a
// screenshot run is made offscreen by itself and writes its picture; a run that would show its
// windows says in one line that it cannot, and ends with 1 instead of being aborted.
TEST(ShellProgram, WithoutADisplayAPictureIsTakenOffscreenAndAnythingElseSaysSo) {
  const std::string dir = dra::testing::MakeTempDir("nodisplay");
  const std::string simcam = OneCamera(dir, 314);
  dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, 320, 240, 12));
  const std::vector<std::string> unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  const std::vector<std::string> unreachable = {"DISPLAY=" + dir + "/no-x:0", "WAYLAND_DISPLAY=no-compositor"};
  for (const auto& displays : {unset, unreachable}) {
    SCOPED_TRACE(displays[0]);
    std::vector<std::string> env = {"HALVICK_SIMCAM=" + simcam, "HALVICK_CAMERAS=simulated", "QT_QPA_PLATFORM"};
    env.insert(env.end(), displays.begin(), displays.end());
    const std::string png = dir + "/shot.png";
    std::filesystem::remove(png);
    {
      Program p({"--screenshot", png}, env);
      EXPECT_EQ(p.WaitForEnd(), 0);
      EXPECT_FALSE(QImage(QString::fromStdString(png)).isNull()) << "a picture was written";
    }
    const std::string err = dir + "/windowed.err";
    Program p({"--start"}, env, err);
    EXPECT_EQ(p.WaitForEnd(), 1);
    const std::string said = dra::testing::ReadFile(err);
    EXPECT_EQ(said.rfind("DRA-USB: no display to show the window on", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

// The beam view's grey levels (the display's grey ramp, level 0 first).
constexpr int kGreyRamp[128] = {
    0,   8,   13,  18,  22,  25,  29,  32,  35,  38,  41,  44,  47,  50,  53,  55,  58,  61,  63,  66,  68,  70,
    73,  75,  77,  80,  82,  84,  86,  89,  91,  93,  95,  97,  99,  101, 103, 105, 108, 110, 112, 114, 115, 117,
    119, 121, 123, 125, 127, 129, 131, 133, 135, 136, 138, 140, 142, 144, 145, 147, 149, 151, 153, 154, 156, 158,
    160, 161, 163, 165, 166, 168, 170, 171, 173, 175, 176, 178, 180, 181, 183, 185, 186, 188, 189, 191, 193, 194,
    196, 197, 199, 201, 202, 204, 205, 207, 208, 210, 212, 213, 215, 216, 218, 219, 221, 222, 224, 225, 227, 228,
    230, 231, 233, 234, 236, 237, 239, 240, 242, 243, 244, 246, 247, 249, 250, 252, 253, 255};

// The dark background: the two lowest levels, purple (no green).
bool Background(QRgb c) { return qGreen(c) == 0 && qRed(c) >= 30 && qBlue(c) >= 50; }

// The level of a shown colour: a grey of the ramp, the background (0) or saturation (127).
int LevelOf(QRgb c) {
  if (Background(c)) return 0;
  if (qRed(c) == 255 && qGreen(c) == 64 && qBlue(c) == 0) return 127;
  if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c)) return -1;
  for (int i = 0; i < 128; ++i)
    if (kGreyRamp[i] == qRed(c)) return i;
  return -1;
}

struct BeamCase {
  int bits;
  double rate;  // counts per ms: peak = rate x 10 ms exposure x gain 1.4 (the camera's least)
};

class ShellProgramBeam : public ::testing::TestWithParam<BeamCase> {};

TEST_P(ShellProgramBeam, ThirtyFramesShowTheBeamOnceWhereTheCameraPutsIt) {
  const BeamCase c = GetParam();
  const int w = 640, h = 480;
  const double cx = 400, cy = 200, wx = 60, wy = 40;  // centre and 1/e^2 radii, sensor pixels
  const std::string dir = dra::testing::MakeTempDir("beam");
  const std::string simcam = dra::testing::WriteFile(
      dir + "/sim.txt", "[camera]\nserial = 401\nmodel = 384\nsensor = 640 x 480\nbits = " + std::to_string(c.bits) +
                            "\nbeam = gauss\ncenter = 400, 200\nradius = 60, 40\nrate = " + std::to_string(c.rate) +
                            "\nread_noise = 0.5\nshot_noise = 0\n");
  dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, w, h, c.bits));
  const std::string png = dir + "/shot.png";
  Program p({"--start", "--screenshot", png, "--after-frames", "30"}, ProgramEnv(simcam));
  ASSERT_EQ(p.WaitForEnd(), 0);

  QImage shot(QString::fromStdString(png));
  ASSERT_FALSE(shot.isNull());
  shot = shot.convertToFormat(QImage::Format_RGB32);
  // The picture fills the beam view's client area: the extent of its dark background.
  int pl = shot.width(), pt = shot.height(), pr = 0, pb = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (Background(shot.pixel(x, y))) pl = std::min(pl, x), pt = std::min(pt, y), pr = std::max(pr, x + 1), pb = std::max(pb, y + 1);
  ASSERT_GT(pr - pl, 100) << "the picture is shown";
  const double scale = static_cast<double>(pr - pl) / w;
  EXPECT_NEAR((pb - pt) / scale, h, 3) << "shape kept";

  // Levels of the picture; the bright area is what lies above half the highest level.
  std::vector<int> level((pr - pl) * (pb - pt));
  int top = 0;
  for (int y = pt; y < pb; ++y)
    for (int x = pl; x < pr; ++x) top = std::max(top, level[(y - pt) * (pr - pl) + (x - pl)] = LevelOf(shot.pixel(x, y)));
  ASSERT_GT(top, 20) << "a beam is shown";
  double n = 0, sx = 0, sy = 0;
  std::vector<int> bright(level.size());
  for (int y = 0; y < pb - pt; ++y)
    for (int x = 0; x < pr - pl; ++x)
      if (level[y * (pr - pl) + x] * 2 >= top) {
        bright[y * (pr - pl) + x] = 1;
        n += 1, sx += x, sy += y;
      }
  // One bright area: every bright pixel is reached from the first through bright neighbours.
  std::vector<std::pair<int, int>> stack;
  int reached = 0;
  for (std::size_t i = 0; i < bright.size() && stack.empty() && reached == 0; ++i)
    if (bright[i]) stack.emplace_back(static_cast<int>(i % (pr - pl)), static_cast<int>(i / (pr - pl)));
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    if (x < 0 || y < 0 || x >= pr - pl || y >= pb - pt || bright[y * (pr - pl) + x] != 1) continue;
    bright[y * (pr - pl) + x] = 2;
    ++reached;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) stack.emplace_back(x + dx, y + dy);
  }
  EXPECT_EQ(reached, static_cast<int>(n)) << "the beam appears once";
  // Centre and size against the simulated beam: a Gaussian is above half its peak inside the
  // ellipse of half axes w * sqrt(ln 2 / 2).
  const double centreX = (sx / n + 0.5) / scale - 0.5, centreY = (sy / n + 0.5) / scale - 0.5;
  EXPECT_NEAR(centreX, cx, 6);
  // Without a lens in the camera record the frame's rows run opposite to the sensor's.
  EXPECT_NEAR(centreY, h - 1 - cy, 6);
  const double k = std::sqrt(std::log(2.0) / 2);
  const double expectedArea = M_PI * wx * k * wy * k;
  EXPECT_NEAR(n / (scale * scale), expectedArea, expectedArea * 0.25);
}

// With the 3D view chosen, the live simulated beam runs through 30 pictures (the screenshot
// waits for them) and the picture is the surface in the colour levels.
TEST(ShellProgram, ThreeDViewKeepsTheFramesGoingAndShowsTheSurface) {
  const int w = 640, h = 480;
  const std::string dir = dra::testing::MakeTempDir("beam3d");
  const std::string simcam = dra::testing::WriteFile(
      dir + "/sim.txt",
      "[camera]\nserial = 403\nmodel = 384\nsensor = 640 x 480\nbits = 8\nbeam = gauss\ncenter = 320, 240\n"
      "radius = 90, 70\nrate = 16\nread_noise = 0.5\nshot_noise = 0\n");
  const std::string config = WriteConfig(dir, w, h, 8);
  for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
           {"BeamView2D", "0"}, {"WireFrame", "1"}, {"CrossHatch", "1"}, {"Slice", "2"}, {"Tilt", "30"},
           {"Rotate", "40"}, {"BeamColors", "1"}, {"LowerThreshold", "0.000000"}})
    ASSERT_EQ(dra::WriteProfileString(config, "Display", key, value), 0);
  dra::UserRegistry().SetString(kProductKey, "Config", config);
  const std::string png = dir + "/shot3d.png";
  Program p({"--start", "--screenshot", png, "--after-frames", "30"}, ProgramEnv(simcam));
  ASSERT_EQ(p.WaitForEnd(), 0);
  QImage shot(QString::fromStdString(png));
  ASSERT_FALSE(shot.isNull());
  if (const char* keep = std::getenv("DRA_KEEP_SCREENSHOT")) shot.save(QString::fromUtf8(keep));
  shot = shot.convertToFormat(QImage::Format_RGB32);
  // The surface: many pixels in the levels' hues, in many colours.
  int colourful = 0;
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QRgb c = shot.pixel(x, y);
      const int hi = std::max({qRed(c), qGreen(c), qBlue(c)}), lo = std::min({qRed(c), qGreen(c), qBlue(c)});
      if (hi - lo > 120) {
        ++colourful;
        colours.insert(c & 0xFFFFFF);
      }
    }
  EXPECT_GT(colourful, 3000);
  EXPECT_GT(colours.size(), 30u);
}

INSTANTIATE_TEST_SUITE_P(Bits, ShellProgramBeam, ::testing::Values(BeamCase{8, 12}, BeamCase{12, 200}),
                         [](const auto& info) { return std::to_string(info.param.bits) + "bit"; });

}  // namespace

namespace {

// The results window maximised over the picture from the start (its stored placement): the
// picture is never painted on screen, yet the frames go on, and the placement was restored.
TEST(ShellProgram, FramesGoOnBehindTheMaximisedResultsWindow) {
  const std::string dir = dra::testing::MakeTempDir("covered");
  const std::string simcam = dra::testing::WriteFile(
      dir + "/sim.txt", "[camera]\nserial = 501\nmodel = 384\nsensor = 320 x 240\nbits = 8\nbeam = gauss\n"
                        "center = 160, 120\nradius = 30, 20\nrate = 20\n");
  dra::Registry& r = dra::UserRegistry();
  const KeepValues keep{"ResultsWindow"};
  r.SetString(kProductKey, "Config", WriteConfig(dir, 320, 240, 8));
  r.SetString(kProductKey, "ResultsWindow", "2,-1,-1,-1,-1,10,10,300,200");
  const std::string png = dir + "/shot.png";
  // 40 frames at 20 a second: two seconds and more with the picture covered.
  const auto start = std::chrono::steady_clock::now();
  Program p({"--start", "--screenshot", png, "--after-frames", "40"}, ProgramEnv(simcam));
  ASSERT_EQ(p.WaitForEnd(), 0) << "the frames went on";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  QImage shot(QString::fromStdString(png));
  ASSERT_FALSE(shot.isNull());
  shot = shot.convertToFormat(QImage::Format_RGB32);
  int background = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) background += Background(shot.pixel(x, y));
  EXPECT_LT(background, 50) << "the picture lies under the maximised results window";
  EXPECT_EQ(r.GetString(kProductKey, "ResultsWindow", 64).value_or("").substr(0, 1), "2") << "still maximised";
}

}  // namespace

namespace {

// Windows stored maximised, the hidden ones too (tilt/rotate in 2D, the histogram while it is
// not computed), over three starts: after each the shown window stored maximised is the one
// maximised on top (the beam picture shows whole, or lies under the results window), it is
// still stored maximised, and no hidden window came up or was stored maximised. (A maximised
// beam view takes the picture's size, as large as the area allows.)
// Three desktop starts, each closed as soon as its main window is found: a window hidden at the
// start never takes the maximised state it was stored with over to the next start, the one shown
// keeps its own (a close that came during the start-up used to hide the main window before the
// children took their places, and the maximised one was stored as not maximised).
// A screenshot run after them starts from those placements and stores none of its own (its
// offscreen windows are no desktop's).
TEST(ShellProgram, HiddenWindowsNeverTakeTheMaximisedStateOverThreeStarts) {
  struct Case {
    const char* maximised;  // the shown window stored maximised
    bool beamOnTop;         // its picture is the beam's
  };
  for (const Case& c : {Case{"BeamWindow", true}, Case{"ResultsWindow", false}}) {
    SCOPED_TRACE(c.maximised);
    const std::string dir = dra::testing::MakeTempDir("maxstarts");
    const std::string simcam = dra::testing::WriteFile(
        dir + "/sim.txt", "[camera]\nserial = 502\nmodel = 384\nsensor = 320 x 240\nbits = 8\nbeam = gauss\n"
                          "center = 160, 120\nradius = 30, 20\nrate = 20\n");
    dra::Registry& r = dra::UserRegistry();
    r.SetString(kProductKey, "Config", WriteConfig(dir, 320, 240, 8));
    const char* const keys[] = {"BeamWindow", "ResultsWindow", "TiltRotateWindow", "HistWinWindow"};
    const KeepValues keep{"BeamWindow", "ResultsWindow", "TiltRotateWindow", "HistWinWindow", "PanZoomWindow",
                          "MainWindow"};
    for (const char* key : keys)
      r.SetString(kProductKey, key, std::string(key) == c.maximised || std::string(key) == "TiltRotateWindow" ||
                                            std::string(key) == "HistWinWindow"
                                        ? "2,-1,-1,-1,-1,10,10,300,200"
                                        : "0,-1,-1,-1,-1,20,20,320,220");
    auto link = dra::ipc::Attach();
    ASSERT_NE(link, nullptr);
    for (int start = 1; start <= 3; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      Program p({}, ProgramEnv(simcam));
      const std::vector<std::uint32_t> frames = FrameWindows(1);
      ASSERT_EQ(frames.size(), 1u);
      // Closed as soon as its main window is found, while it may still be making the others:
      // the close waits until they are placed and shown.
      EXPECT_TRUE(dra::PostMessage(frames[0], dra::WM_CLOSE, 0, 0));
      ASSERT_EQ(p.WaitForEnd(), 0);
      for (const char* key : keys) {
        const std::string stored = r.GetString(kProductKey, key, 64).value_or("");
        if (std::string(key) == c.maximised) {
          EXPECT_EQ(stored.substr(0, 1), "2") << key << " " << stored;
        } else {
          EXPECT_NE(stored.substr(0, 1), "2") << key << " " << stored;
        }
      }
    }
    // No main window placement stored yet: the next desktop start comes up maximised.
    r.DeleteValue(kProductKey, "MainWindow");
    std::vector<std::optional<std::string>> before;
    for (const char* key : {"BeamWindow", "ResultsWindow", "TiltRotateWindow", "HistWinWindow", "PanZoomWindow",
                            "MainWindow"})
      before.push_back(r.GetString(kProductKey, key, 64));
    const std::string png = dir + "/shot.png";
    Program p({"--start", "--screenshot", png, "--after-frames", "3"}, ProgramEnv(simcam));
    ASSERT_EQ(p.WaitForEnd(), 0);
    std::vector<std::optional<std::string>> after;
    for (const char* key : {"BeamWindow", "ResultsWindow", "TiltRotateWindow", "HistWinWindow", "PanZoomWindow",
                            "MainWindow"})
      after.push_back(r.GetString(kProductKey, key, 64));
    EXPECT_EQ(after, before) << "a screenshot run leaves the stored placements alone";
    QImage shot(QString::fromStdString(png));
    ASSERT_FALSE(shot.isNull());
    if (const char* keepShots = std::getenv("DRA_SHELL_SHOTS"))  // for a person to look at
      shot.save(QString::fromStdString(std::string(keepShots) + "/" + c.maximised + ".png"));
    shot = shot.convertToFormat(QImage::Format_RGB32);
    int background = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) background += Background(shot.pixel(x, y));
    if (c.beamOnTop)
      EXPECT_GT(background, 320 * 240 / 2) << "the maximised beam view shows its picture, covered by nothing";
    else
      EXPECT_LT(background, 50) << "the beam picture lies under the maximised results window";
  }
}

// A screenshot after one or two frames shows a frame of the run, not the pictures built at
// start-up before any frame came (those showed "<Frame 1> - INVALID").
TEST(ShellProgram, TheFirstFramesOfARunAreTheFramesCounted) {
  const std::string dir = dra::testing::MakeTempDir("firstframes");
  const std::string simcam = dra::testing::WriteFile(
      dir + "/sim.txt", "[camera]\nserial = 503\nmodel = 384\nsensor = 320 x 240\nbits = 8\nbeam = gauss\n"
                        "center = 160, 120\nradius = 30, 20\nrate = 20\n");
  dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, 320, 240, 8));
  const KeepValues keep{"BeamWindow", "ResultsWindow", "TiltRotateWindow", "HistWinWindow", "PanZoomWindow",
                        "MainWindow"};
  dra::UserRegistry().SetString(kProductKey, "BeamWindow", "2,-1,-1,-1,-1,10,10,300,200");
  for (const char* frames : {"1", "2"}) {
    SCOPED_TRACE(frames);
    const std::string png = dir + "/shot" + frames + ".png";
    Program p({"--start", "--screenshot", png, "--after-frames", frames}, ProgramEnv(simcam));
    ASSERT_EQ(p.WaitForEnd(), 0) << "the frames came before the deadline";
    QImage shot(QString::fromStdString(png));
    ASSERT_FALSE(shot.isNull());
    shot = shot.convertToFormat(QImage::Format_RGB32);
    // The beam's grey levels (the "no frame" sign is white, the empty picture the background).
    int background = 0, beam = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        background += Background(shot.pixel(x, y));
        const int level = LevelOf(shot.pixel(x, y));
        beam += level >= 2 && level < 127;
      }
    EXPECT_GT(background, 320 * 240 / 4) << "the beam view's picture is shown";
    EXPECT_GT(beam, 200) << "the picture shows the beam of a captured frame";
  }
}

}  // namespace

namespace {

// Export logging as BMP (and the cursor's data) for a run of 5 frames: 5 pictures of the beam
// view a picture reader can open, and cursor files that hold numbers. The stand-in client tells
// when the counted run has stopped, so that the close that follows finds no run to ask about.
class ShellProgramExportLog : public ClientOfProgram {};

TEST_F(ShellProgramExportLog, WritesTheViewsPictureForEachFrame) {
  const std::string dir = dir_;
  const std::string simcam = dra::testing::WriteFile(
      dir + "/sim.txt", "[camera]\nserial = 601\nmodel = 384\nsensor = 320 x 240\nbits = 8\nbeam = gauss\n"
                        "center = 160, 120\nradius = 30, 20\nrate = 20\n");
  const std::string config = WriteConfig(dir, 320, 240, 8);
  auto set = [&](const char* key, const std::string& value) {
    ASSERT_EQ(dra::WriteProfileString(config, "Logging", key, value), 0);
  };
  set("ExportLogging", "1");
  set("ExportFileName", dir + "/shot.bmp");
  set("BMP", "1");
  set("CursorData", "1");
  set("LoggingMethod", "1");
  set("NumberFrames", "5");
  dra::UserRegistry().SetString(kProductKey, "Config", config);
  Program p({"--start"}, ProgramEnv(simcam));
  const auto name = [&](int i, const char* ext) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.6d", i);
    return dir + "/shot" + digits + ext;
  };
  ASSERT_TRUE(WaitFor([&] { return !dra::testing::ReadFile(name(4, ".cur")).empty(); })) << "five frames logged";
  for (int i = 0; i < 5; ++i) {
    QImage picture(QString::fromStdString(name(i, ".bmp")));
    ASSERT_FALSE(picture.isNull()) << name(i, ".bmp");
    EXPECT_GT(picture.width(), 100);
    EXPECT_GT(picture.height(), 50);
    const std::string cursor = dra::testing::ReadFile(name(i, ".cur"));
    EXPECT_NE(cursor.find_first_of("0123456789"), std::string::npos) << cursor;
  }
  // The counted run stops after its fifth frame: a client that comes now hears it stopped, at
  // once or when it stops.
  std::unique_ptr<PeerProcess> holder;
  PeerProcess& client = StartClient(holder, dir + "/record.bin");
  int running = -1;
  ASSERT_GT(Open(client, &running), 0);
  if (running != 0) {
    EXPECT_EQ(Expect(client, "notice 3"), "notice 3 0") << "the counted run ends";
  }
  Ask(client, "quit", "quit");
  EXPECT_EQ(client.Wait(), 0);
  // Closed as a user would, through the main window.
  const std::vector<dra::Handle> frames = FrameWindows(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(dra::PostMessage(frames[0], dra::WM_CLOSE, 0, 0));
  EXPECT_EQ(p.WaitForEnd(), 0) << "stopped after its frames: closes without a question";
  // Ended, it has logged all it ever will.
  EXPECT_TRUE(dra::testing::ReadFile(name(5, ".bmp")).empty()) << "the counted run ends after 5";
  EXPECT_TRUE(dra::testing::ReadFile(name(5, ".cur")).empty()) << "the counted run ends after 5";
}

}  // namespace

namespace {

// FIFOs under the names of the runtime folder's files (a window entry, the file hand-over's
// shared object, an alive file): DRA-USB starts, runs and closes as usual.
// The stand-in client (another process) tells when the run has stopped, so that the close that
// follows finds no run to ask about.
class ShellProgramFifos : public ClientOfProgram {};

TEST_F(ShellProgramFifos, FifosInTheRuntimeFolderBlockNothing) {
  const std::string dir = dir_;
  const std::string simcam = OneCamera(dir, 331);
  dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, 320, 240, 12));
  const std::string runtime = dra::ipc::ProcessRuntimeDir();
  // The FIFOs go again at the end, however the test ends: the next test finds none.
  struct Fifos {
    std::vector<std::string> paths;
    ~Fifos() {
      std::error_code ec;
      for (const std::string& f : paths) std::filesystem::remove(f, ec);
    }
  } fifos;
  for (const std::string& name : {std::string("/windows/7fff0001"), std::string("/shm/FileDrop.obj"),
                                  std::string("/procs/4243.alive")}) {
    std::filesystem::create_directories(std::filesystem::path(runtime + name).parent_path());
    ASSERT_EQ(::mkfifo((runtime + name).c_str(), 0600), 0) << name;
    fifos.paths.push_back(runtime + name);
  }
  Program p({"--start"}, ProgramEnv(simcam));
  const std::vector<dra::Handle> frames = FrameWindows(1);
  ASSERT_EQ(frames.size(), 1u) << "started";
  std::unique_ptr<PeerProcess> holder;
  PeerProcess& client = StartClient(holder, dir + "/record.bin");
  ASSERT_GT(Open(client), 0);
  ASSERT_NE(Expect(client, "frame "), "") << "running";
  EXPECT_EQ(p.Wait(0ms), -1000) << "running";
  EXPECT_TRUE(dra::PostMessage(frames[0], dra::WM_COMMAND, 10402, 0));  // Stop
  EXPECT_EQ(Expect(client, "notice 3"), "notice 3 0") << "run stopped";
  Ask(client, "quit", "quit");
  EXPECT_EQ(client.Wait(), 0);
  EXPECT_TRUE(dra::PostMessage(frames[0], dra::WM_CLOSE, 0, 0));
  EXPECT_EQ(p.WaitForEnd(), 0);
}

}  // namespace

namespace {

using namespace shelltest;

// The caption names the version and the notice; another program hands a configuration over
// through the "FileDrop" mapping and message 0x14A0 to the main window, and it is restored (the
// caption then names it).
TEST(ShellProgram, CaptionAndAFileHandedOverByAnotherProgram) {
  const std::string dir = dra::testing::MakeTempDir("handover");
  const std::string simcam = OneCamera(dir, 701);
  dra::Registry& r = dra::UserRegistry();
  const std::string first = WriteConfig(dir, 320, 240, 12);
  r.SetString(kProductKey, "Config", first);
  const std::string second = dra::testing::WriteFile(dir + "/handed.usb-cfg", dra::testing::ReadFile(first));
  Program program({}, ProgramEnv(simcam));
  auto link = dra::ipc::Attach();
  ASSERT_NE(link, nullptr);
  const std::vector<dra::Handle> frames = FrameWindows(1);
  ASSERT_EQ(frames.size(), 1u);
  auto title = [&] {
    for (const auto& w : dra::ipc::ListWindows())
      if (w.handle == frames[0]) return w.title;
    return std::string();
  };
  // The configuration's name comes first, the version once the windows are made.
  ASSERT_TRUE(WaitFor([&] { return title().find("    ") != std::string::npos; })) << title();
  EXPECT_EQ(title().rfind("DRA-USB    1.0    Copyright (C) Halvick - ", 0), 0u) << title();

  bool existed = false;
  dra::ipc::SharedMemory names = dra::ipc::SharedMemory::CreateOrOpen("FileDrop", 260, &existed);
  ASSERT_TRUE(names.valid());
  dra::ipc::MappedView view = names.Map();
  ASSERT_TRUE(view.valid());
  std::snprintf(static_cast<char*>(view.data()), 260, "%s", second.c_str());
  ASSERT_TRUE(dra::PostMessage(frames[0], 0x14A0, 2, 0));
  // The caption keeps the first 63 characters of the name, which in a deep folder may be those
  // of the first configuration too: the program's own record of its configuration tells which.
  const std::string shown = " - " + second.substr(0, 63);
  EXPECT_TRUE(WaitFor([&] {
    return r.GetString(kProductKey, "Config", 4096) == second && title().size() >= shown.size() &&
           title().compare(title().size() - shown.size(), shown.size(), shown) == 0;
  })) << title();

  EXPECT_TRUE(dra::PostMessage(frames[0], dra::WM_CLOSE, 0, 0));
  EXPECT_EQ(program.WaitForEnd(), 0);
}

}  // namespace
