// The command-line client drives a running DRA-USB (offscreen, simulated camera) through the
// remote-control library: the script of docs/guide/remote-control.md.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <tuple>

#include "app/shell/tests/program/program_env.h"
#include "platform/remote/protocol.h"
#include "platform/ipc/runtime.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/testing/programend.h"
#include "platform/testing/testenv.h"
#include "platform/devices/simcam.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#ifdef DRA_TEST_X
#include "platform/testing/x_server.h"
#endif

namespace {

using namespace std::chrono_literals;
using namespace shelltest;
using dra::testing::ShortFolder;

struct DrarcRun {
  int status = -1;
  std::string out;
};

// drarc with a script on standard input (what it printed, its standard error included, is
// printed too when the test fails; a sanitizer's report in it fails the test).
DrarcRun Drarc(const std::string& dir, const std::string& socket, const std::string& script, const std::string& data = "/dev/null") {
  const std::string in = dra::testing::WriteFile(dir + "/script.txt", script);
  const std::string out = dir + "/out.txt";
  dra::testing::ShowOnFailure("drarc, with its standard output", out);
  const std::string cmd = std::string(DRARC) + " --socket '" + socket + "' --timeout 60 --data '" + data + "' < '" + in +
                          "' > '" + out + "' 2>&1";
  DrarcRun r;
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  dra::testing::JudgeProgramEnd("drarc", out, r.status);
  r.out = dra::testing::ReadFile(out);
  return r;
}

// The socket path of the first instance.
std::string SocketPath() { return dra::ipc::RuntimeDir() + "/remote/dra-usb.sock"; }

long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Until the started program answers on its socket (the file of an earlier program that was
// killed may still be there).
bool Answers(const std::string& dir, const std::string& socket) {
  return WaitFor([&] { return FileSize(socket) >= 0 && Drarc(dir, socket, "IDN\n").status == 0; });
}

// --help prints the usage on standard output and ends well, without looking for DRA-USB; an
// unknown option is an error on standard error.
TEST(RemoteProgram, DrarcHelpPrintsTheUsageAndEndsWell) {
  const std::string dir = dra::testing::MakeTempDir("drarchelp");
  struct Case {
    const char* args;
    int status;
    const char* out;
    const char* err;
  };
  for (const Case& c : {Case{"--help", 0, "usage: drarc", ""}, Case{"-h", 0, "usage: drarc", ""},
                        Case{"--bogus", 2, "", "unknown option \"--bogus\""}}) {
    SCOPED_TRACE(c.args);
    const ProgramRun r = RunToEnd(DRARC, c.args, dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.empty(), c.status == 0) << r.err;
  }
}

TEST(RemoteProgram, DrarcSetsTheApertureRunsReadsResultsAndStops) {
  const std::string dir = dra::testing::MakeTempDir("remote");
  const std::string simcam = dra::testing::WriteFile(
      dir + "/sim.txt",
      "[camera]\nserial = 402\nmodel = 384\nsensor = 640 x 480\nbits = 12\nbeam = gauss\ncenter = 320, 240\n"
      "radius = 60, 40\nrate = 200\nread_noise = 0.5\nshot_noise = 0\n");
  dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, 640, 480, 12));
  Program program({}, ProgramEnv(simcam));
  const std::string socket = SocketPath();
  ASSERT_TRUE(Answers(dir, socket)) << "DRA-USB listens on " << socket;

  // The script of docs/guide/remote-control.md: it leaves remote mode as it found it, and asking
  // for the mode does not change it.
  const std::string data = dir + "/frame.bin";
  const DrarcRun r = Drarc(dir, socket,
                      "# remote mode, a circular aperture, a short run\n"
                      "REM?\n"
                      "REM 1\n"
                      "REM?\n"
                      "APT DrawShape=2;Major=400;Minor=400\n"
                      "APT?\n"
                      "RUN\n"
                      "WAIT RESULTS 3\n"
                      "RDR? Labels=1;Units=1\n"
                      "STP\n"
                      "RDD?\n"
                      "PAL\n"
                      "CHR?\n"
                      "REM 0\n"
                      "REM?\n",
                      data);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::size_t off = r.out.find("REM Remote=0"), on = r.out.find("REM Remote=1");
  ASSERT_NE(on, std::string::npos) << r.out;
  EXPECT_LT(off, on) << r.out;
  EXPECT_NE(r.out.find("REM Remote=0", on), std::string::npos) << "remote mode is off again\n" << r.out;
  EXPECT_EQ(Drarc(dir, socket, "REM?\n").out.find("REM Remote=0"), 0u) << "a query leaves it off";
  EXPECT_NE(r.out.find("APT DrawShape=2;"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(";Major=400.000000;"), std::string::npos) << r.out;
  // The results: markers, then labels, units and values, each a comma-separated list.
  const std::size_t s = r.out.find("REMOTE_INFO: sRDR"), l = r.out.find("REMOTE_INFO: Labels"),
                    u = r.out.find("REMOTE_INFO: Units"), v = r.out.find("REMOTE_INFO: Values"),
                    e = r.out.find("REMOTE_INFO: eRDR");
  ASSERT_NE(e, std::string::npos) << r.out;
  EXPECT_LT(s, l);
  EXPECT_LT(l, u);
  EXPECT_LT(u, v);
  EXPECT_LT(v, e);
  EXPECT_NE(r.out.find("RDR Total"), std::string::npos) << r.out;
  // The frame's pixels: "#6307200" and 614,400 bytes.
  EXPECT_NE(r.out.find(";Width=640;Height=480;#6307200 [614400 bytes]"), std::string::npos) << r.out;
  // The active view's colour levels and crosshair.
  EXPECT_NE(r.out.find("PAL #3384 [384 bytes]"), std::string::npos) << r.out;
  EXPECT_EQ(FileSize(data), 614400 + 384);
  EXPECT_NE(r.out.find("CHR X="), std::string::npos) << r.out;
}

TEST(RemoteProgram, SynchronisedDataHoldsTheCaptureUntilTheControllerReleasesEachFrame) {
  const std::string dir = dra::testing::MakeTempDir("sync");
  const std::string simcam = dra::testing::WriteFile(
      dir + "/sim.txt",
      "[camera]\nserial = 403\nmodel = 384\nsensor = 640 x 480\nbits = 12\nbeam = gauss\ncenter = 320, 240\n"
      "radius = 60, 40\nrate = 200\nread_noise = 0.5\nshot_noise = 0\n");
  dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, 640, 480, 12));
  const std::string socket = SocketPath();
  Program program({}, ProgramEnv(simcam));
  ASSERT_TRUE(Answers(dir, socket));
  // One frame's data event per release; without a release the next one does not come.
  const DrarcRun r = Drarc(dir, socket,
                           "REM 1\n"
                           "SYC Data=1\n"
                           "RUN\n"
                           "WAIT DATA 1\n"
                           "SYNC 2\n"
                           "WAIT DATA 1\n"
                           "SYNC 2\n"
                           "WAIT DATA 1\n"
                           "WAIT DATA 1 3\n");
  EXPECT_EQ(r.status, 3) << "the fourth frame waits for its release\n" << r.out;
  std::size_t events = 0;
  for (std::size_t at = r.out.find("REMOTE_EVENT_DATA"); at != std::string::npos;
       at = r.out.find("REMOTE_EVENT_DATA", at + 1))
    ++events;
  EXPECT_EQ(events, 3u) << r.out;
}

// A started program's camera (12 bits, a beam in the middle of the sensor, by default a Gaussian
// on 640 x 480 with radii 60 and 40 at 200 frames a second) and its remote-control socket.
struct Started {
  std::string dir, simcam, socket, errors;
};

struct SimBeam {
  int width = 640, height = 480, radiusX = 60, radiusY = 40, rate = 200;
  std::string more;             // further keys of the camera's section
  std::string shape = "gauss";  // the beam's
};

Started Prepare(const char* name, int serial, const SimBeam& b = {}) {
  Started s;
  s.dir = dra::testing::MakeTempDir(name);
  s.simcam = dra::testing::WriteFile(
      s.dir + "/sim.txt",
      "[camera]\nserial = " + std::to_string(serial) + "\nmodel = 384\nsensor = " + std::to_string(b.width) + " x " +
          std::to_string(b.height) + "\nbits = 12\nbeam = " + b.shape + "\ncenter = " + std::to_string(b.width / 2) + ", " +
          std::to_string(b.height / 2) + "\nradius = " + std::to_string(b.radiusX) + ", " + std::to_string(b.radiusY) +
          "\nrate = " + std::to_string(b.rate) + "\nread_noise = 0.5\nshot_noise = 0\n" + b.more);
  dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(s.dir, b.width, b.height, 12));
  s.socket = SocketPath();
  s.errors = s.dir + "/stderr.txt";
  return s;
}

// A dark level far above the threshold at the lowest black level: Veltrim's search takes
// seconds and ends with its warning that the gain is too high.
const SimBeam kSlowVeltrimBeam{320, 240, 30, 20, 200, "fps = 30\nblack_step = 4\n"};

#if defined(__SANITIZE_ADDRESS__)
// A test that leaves DRA-USB running judges how it ends: DRA-USB made to leave a block behind
// (DRA_TEST_LEAK, read in the AddressSanitizer build only) ends after the test's SIGTERM with
// LeakSanitizer's report, which fails the test.
TEST(RemoteProgram, ALeakAtTheEndOfAProgramLeftRunningFailsTheTest) {
  const Started s = Prepare("leak", 419);
  std::vector<std::string> env = ProgramEnv(s.simcam);
  env.push_back("DRA_TEST_LEAK=123");
  EXPECT_NONFATAL_FAILURE(
      {
        Program program({}, env, s.errors);
        EXPECT_TRUE(Answers(s.dir, s.socket));
      },
      "ERROR: LeakSanitizer");
  EXPECT_NE(dra::testing::ReadFile(s.errors).find("123 byte(s) leaked in 1 allocation(s)"), std::string::npos)
      << dra::testing::ReadFile(s.errors);
}
#endif

// A fresh start takes what its own camera allows (no configuration loaded by a command yet);
// the shipped aperture is inside its range; a camera error of a command goes to the controller,
// not to a box.
TEST(RemoteProgram, AFreshStartTakesTheCamerasLimitsAndCameraErrorsGoToTheController) {
  const Started s = Prepare("fresh", 404);
  Program program({}, ProgramEnv(s.simcam), s.errors);
  ASSERT_TRUE(Answers(s.dir, s.socket));
  const DrarcRun r = Drarc(s.dir, s.socket,
                           "CAM Gamma=1\n"
                           "DIS UpperThreshold=4095\n"
                           "DIS ManualOrigin=639,479\n"
                           "APT DrawShape=1\n"
                           "CAM?\n"
                           "DIS?\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("out of range"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(";UpperThreshold=4095.000000;"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(";ManualOrigin=639,479;"), std::string::npos) << r.out;
  // An offset that puts the camera's format beyond its sensor: the camera library refuses it,
  // and the controller that asked hears so (remote mode is off here; in it every box is a
  // status anyway).
  const DrarcRun e = Drarc(s.dir, s.socket, "CAM xOffset=7\n");
  EXPECT_EQ(e.status, 1) << e.out;
  EXPECT_NE(e.out.find("REMOTE_ERROR: "), std::string::npos) << e.out;
  EXPECT_EQ(dra::testing::ReadFile(s.errors).find("message box"), std::string::npos) << dra::testing::ReadFile(s.errors);
}

// The comma-separated numbers after "<prefix>" up to the end of the line or the next ';'.
std::vector<double> Numbers(const std::string& out, const std::string& prefix, std::size_t from = 0) {
  std::vector<double> v;
  const std::size_t at = out.find(prefix, from);
  if (at == std::string::npos) return v;
  const std::size_t start = at + prefix.size();
  std::istringstream line(out.substr(start, out.find_first_of(";\n", start) - start));
  for (std::string item; std::getline(line, item, ',');) v.push_back(item.empty() ? 0.0 : std::atof(item.c_str()));
  return v;
}

// A camera format is one change, whatever came before: after each line (or pair of lines) of
// sub-sampling, binning and windows, the next frame's centroid and widths in micrometres are the
// beam's (a Gaussian with known 1/e^2 radii, no dark level and no noise, so the 4-sigma width is
// twice the radius), WLD? spans the sensor when the format does, and PAN centres the window. A
// sub-sampling that differs across and down is refused and changes nothing. (Sub-sampling used
// to keep the resolution of the format before it: every length doubled after a 2 x 2 and back,
// and PAN offered an empty range.)
TEST(RemoteProgram, EveryCameraFormatGivesTheSameBeamInMicrometres) {
  SimBeam beam;
  beam.rate = 50;  // a peak of a quarter of the range: 2 x 2 binning sums four samples unclipped
  beam.more = "read_noise = 0\nblack_step = 0\n";
  const Started s = Prepare("formats", 409, beam);
  Program program({}, ProgramEnv(s.simcam), s.errors);
  ASSERT_TRUE(Answers(s.dir, s.socket));
  // Positions from the sensor's corner (not the captured window's), over the whole frame.
  const DrarcRun camera = Drarc(s.dir, s.socket, "DIS Origin=1\nAPT DrawShape=0\nCAM?\n");
  ASSERT_EQ(camera.status, 0) << camera.out;
  const std::size_t h = camera.out.find(";PixelHScale="), v = camera.out.find(";PixelVScale=");
  ASSERT_NE(v, std::string::npos) << camera.out;
  const double ph = std::atof(camera.out.c_str() + h + 13), pv = std::atof(camera.out.c_str() + v + 13);
  ASSERT_GT(ph, 0);
  ASSERT_GT(pv, 0);

  // The beam by its description: centre (320, 240), 4-sigma widths 2 x 60 and 2 x 40 pixels.
  const double centreX = 320 * ph, centreY = 240 * pv, widthX = 2 * 60 * ph, widthY = 2 * 40 * pv;
  struct Measured {
    double cx = 0, cy = 0, wx = 0, wy = 0;
  };
  // A frame on the format in force: its results, and the world rectangle that goes with it.
  const auto frame = [&](Measured* m, std::vector<double>* world) {
    const DrarcRun r = Drarc(s.dir, s.socket, "RUN\nWAIT RESULTS 2\nSTP\nRDR? Labels=1\nWLD?\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::size_t labels = r.out.find("REMOTE_INFO: Labels");
    ASSERT_NE(labels, std::string::npos) << r.out;
    const std::string names = r.out.substr(r.out.find("RDR ", labels) + 4,
                                           r.out.find('\n', r.out.find("RDR ", labels)) - r.out.find("RDR ", labels) - 4);
    std::vector<std::string> label;
    std::istringstream in(names);
    for (std::string item; std::getline(in, item, ',');) label.push_back(item);
    const std::vector<double> values = Numbers(r.out, "RDR ", r.out.find("REMOTE_INFO: Values"));
    ASSERT_EQ(values.size(), label.size()) << r.out;
    const auto value = [&](const char* name) {
      const auto it = std::find(label.begin(), label.end(), name);
      EXPECT_NE(it, label.end()) << name << "\n" << r.out;
      return it == label.end() ? 0.0 : values[static_cast<std::size_t>(it - label.begin())];
    };
    *m = {value("Centroid X"), value("Centroid Y"), value("Width X"), value("Width Y")};
    // "WLD UpperLeft=l,t;LowerRight=r,b;"
    const std::vector<double> upper = Numbers(r.out, "WLD UpperLeft="), lower = Numbers(r.out, ";LowerRight=");
    ASSERT_EQ(upper.size(), 2u) << r.out;
    ASSERT_EQ(lower.size(), 2u) << r.out;
    *world = {upper[0], upper[1], lower[0], lower[1]};
  };
  const auto near = [](double got, double want) { return std::fabs(got - want) <= 0.03 * std::fabs(want); };

  Measured fresh;
  std::vector<double> world;
  ASSERT_NO_FATAL_FAILURE(frame(&fresh, &world));
  EXPECT_TRUE(near(fresh.cx, centreX) && near(fresh.cy, centreY)) << fresh.cx << ", " << fresh.cy;
  EXPECT_TRUE(near(fresh.wx, widthX) && near(fresh.wy, widthY)) << fresh.wx << ", " << fresh.wy;

  struct Step {
    const char* lines;  // CAM lines, one after the other
    bool refused;       // the last line is refused with a status
    int window[4];      // the format's window on the sensor: left, top, width, height
  };
  const Step steps[] = {
      {"CAM width=320;height=240;subSampleX=2;subSampleY=2\n", false, {0, 0, 640, 480}},
      {"CAM xOffset=0;yOffset=0;width=640;height=480;subSampleX=1;subSampleY=1\n", false, {0, 0, 640, 480}},
      // Up in two lines: a centred window, then the sensor by 2 x 2.
      {"CAM xOffset=160;yOffset=120;width=320;height=240\n", false, {160, 120, 320, 240}},
      {"CAM subSampleX=2;subSampleY=2;xOffset=0;yOffset=0\n", false, {0, 0, 640, 480}},
      // Down in two lines: the sampling (a centred window), then the size.
      {"CAM subSampleX=1;subSampleY=1;xOffset=160;yOffset=120\n", false, {160, 120, 320, 240}},
      {"CAM xOffset=0;yOffset=0;width=640;height=480\n", false, {0, 0, 640, 480}},
      // The sampling before the window in the line, and a window of a sub-sampled format.
      {"CAM subSampleY=2;subSampleX=2;height=120;width=160;yOffset=120;xOffset=160\n", false, {160, 120, 320, 240}},
      // One direction only: refused, the window of the line before stays.
      {"CAM subSampleX=2;subSampleY=1\n", true, {160, 120, 320, 240}},
      {"CAM subSampleX=1;subSampleY=1;flagsX=1;flagsY=0\n", true, {160, 120, 320, 240}},
      // Binning, and back to the full sensor.
      {"CAM xOffset=0;yOffset=0;width=320;height=240;subSampleX=2;subSampleY=2;flagsX=1;flagsY=1\n", false,
       {0, 0, 640, 480}},
      {"CAM width=640;height=480;subSampleX=1;subSampleY=1;flagsX=0;flagsY=0\n", false, {0, 0, 640, 480}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.lines);
    const DrarcRun r = Drarc(s.dir, s.socket, std::string(step.lines) + "PAN X=c;Y=c\nPAN?\n");
    if (step.refused) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find("REMOTE_OUT_OF_RANGE: CAM - '"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("' refused: the sub-sampling must be the same in both directions"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
    }
    EXPECT_EQ(r.out.find("PAN - "), std::string::npos) << "PAN X=c;Y=c is taken\n" << r.out;
    // The capture window, in sensor pixels, is the format's; centring keeps it where it is.
    const std::vector<double> loc = Numbers(r.out, "PAN CaptureLocation="), size = Numbers(r.out, ";CaptureSize=");
    const std::vector<double> res = Numbers(r.out, ";CaptureResolution=");
    ASSERT_EQ(loc.size(), 2u) << r.out;
    ASSERT_EQ(size.size(), 2u) << r.out;
    ASSERT_EQ(res.size(), 1u) << r.out;
    const double f = std::ldexp(1.0, static_cast<int>(res[0]));
    EXPECT_EQ(loc[0], step.window[0]) << r.out;
    EXPECT_EQ(loc[1], step.window[1]) << r.out;
    EXPECT_EQ(size[0] * f, step.window[2]) << r.out;
    EXPECT_EQ(size[1] * f, step.window[3]) << r.out;

    Measured m;
    ASSERT_NO_FATAL_FAILURE(frame(&m, &world));
    EXPECT_TRUE(near(m.cx, fresh.cx) && near(m.cx, centreX)) << m.cx << " (fresh " << fresh.cx << ")";
    EXPECT_TRUE(near(m.cy, fresh.cy) && near(m.cy, centreY)) << m.cy << " (fresh " << fresh.cy << ")";
    EXPECT_TRUE(near(m.wx, fresh.wx) && near(m.wx, widthX)) << m.wx << " (fresh " << fresh.wx << ")";
    EXPECT_TRUE(near(m.wy, fresh.wy) && near(m.wy, widthY)) << m.wy << " (fresh " << fresh.wy << ")";
    // The frame's world: the format's window in micrometres (the sensor's for a full format).
    const double want[4] = {step.window[0] * ph, step.window[1] * pv, (step.window[0] + step.window[2]) * ph,
                            (step.window[1] + step.window[3]) * pv};
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(world[static_cast<std::size_t>(i)], want[i], 0.005 * 640 * ph) << "WLD? corner value " << i;
  }
}

// The field after "KEY=" in a reply line ("" when absent).
std::string Value(const std::string& out, const std::string& reply, const std::string& key) {
  const std::size_t line = out.find(reply + " ");
  if (line == std::string::npos) return "";
  const std::size_t end = out.find('\n', line);
  const std::string text = out.substr(line, end - line);
  const std::size_t at = text.find(key + "=");
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size() + 1;
  return text.substr(start, text.find(';', start) - start);
}

// Saves the frame a DSF? reply in `shown` names into the data file `file` alone (SDD).
DrarcRun SaveShownFrame(const Started& s, const std::string& file, const std::string& shown) {
  return Drarc(s.dir, s.socket,
               "SDD FileName=" + file + ";StartFrame=" + Value(shown, "DSF", "FrameNumber") + ";NumberRecords=1;Replace=1\n");
}

// The labelled results of the RDR? reply at or after `from`: value by label.
std::optional<double> Result(const std::string& out, const char* name, std::size_t from = 0) {
  const std::size_t labels = out.find("REMOTE_INFO: Labels", from);
  if (labels == std::string::npos) return std::nullopt;
  const std::size_t line = out.find("RDR ", labels);
  if (line == std::string::npos) return std::nullopt;
  std::istringstream in(out.substr(line + 4, out.find('\n', line) - line - 4));
  std::vector<std::string> label;
  for (std::string item; std::getline(in, item, ',');) label.push_back(item);
  const std::vector<double> values = Numbers(out, "RDR ", out.find("REMOTE_INFO: Values", labels));
  const auto it = std::find(label.begin(), label.end(), name);
  if (it == label.end() || values.size() != label.size()) return std::nullopt;
  return values[static_cast<std::size_t>(it - label.begin())];
}

// A pan moves the camera's region (its format's offset), so the capture location of every frame
// is where the camera read: on the full sensor, a region and a region sub-sampled 2 x 2, after
// PAN X=+40, PAN X=c;Y=c, a pan during a live run and a pan back, the next frame's centroid is
// the still beam's (a Gaussian at (320, 240) of the sensor) within one frame pixel, from the
// sensor's corner and from the window's; WLD? spans the region the camera read; the frame
// header, CAM? and the data file saved say the same place; a dark reference frame taken at the
// first place is subtracted wherever the camera reads those pixels again, and never from others.
// A pan where the window cannot go is refused with a status and changes nothing. (A pan used to
// move the capture record alone: positions in micrometres moved with it, and the reference
// stopped being applied although the camera read the same pixels.)
TEST(RemoteProgram, APanMovesTheCamerasRegionAndTheBeamStaysWhereItIs) {
  SimBeam beam;
  beam.rate = 50;
  beam.more = "read_noise = 0\nblack_step = 0\n";
  const uint32_t serial = 411;
  const Started s = Prepare("pans", static_cast<int>(serial), beam);
  Program program({}, ProgramEnv(s.simcam), s.errors);
  ASSERT_TRUE(Answers(s.dir, s.socket));
  const DrarcRun camera = Drarc(s.dir, s.socket, "DIS Origin=1\nAPT DrawShape=0\nCAM?\n");
  ASSERT_EQ(camera.status, 0) << camera.out;
  const double ph = std::atof(Value(camera.out, "CAM", "PixelHScale").c_str());
  const double pv = std::atof(Value(camera.out, "CAM", "PixelVScale").c_str());
  ASSERT_GT(ph, 0);
  ASSERT_GT(pv, 0);
  // Without the lens flag a frame's rows are the camera's upside down, and the sensor rows of
  // positions run as the frame's: from the camera's last row. The camera's rows of a place and
  // the place of camera rows are the same mirror.
  const bool lens = Value(camera.out, "CAM", "Lens") == "1";
  const auto mirror = [&](int y, int height) { return lens ? y : 480 - y - height; };
  // The beam's centre (320, 240 in the camera's rows) as a sensor position.
  const double beamY = lens ? 240 : 479 - 240;
  struct Format {
    const char* line;
    int x, cameraY, width, height, factor;  // the region (camera offsets, sensor pixels) and its sub-sampling
  };
  const Format formats[] = {
      {"CAM xOffset=0;yOffset=0;width=640;height=480;subSampleX=1;subSampleY=1\n", 0, 0, 640, 480, 1},
      {"CAM subSampleX=1;subSampleY=1;xOffset=100;yOffset=80;width=320;height=240\n", 100, 80, 320, 240, 1},
      {"CAM subSampleX=2;subSampleY=2;xOffset=100;yOffset=80;width=160;height=120\n", 100, 80, 320, 240, 2},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.line);
    const DrarcRun set = Drarc(s.dir, s.socket, std::string("CAP ReferenceSubtract=0\n") + f.line);
    ASSERT_EQ(set.status, 0) << set.out;
    // A dark reference at the format's own place.
    std::string error;
    ASSERT_TRUE(dra::devices::sim::SetShutter(serial, true, &error)) << error;
    const DrarcRun dark = Drarc(s.dir, s.socket, "RUN\nWAIT RESULTS 2\nSTP\nREF\nCAP ReferenceSubtract=1\n");
    ASSERT_TRUE(dra::devices::sim::SetShutter(serial, false, &error)) << error;
    ASSERT_EQ(dark.status, 0) << dark.out;

    // The place after each pan (sensor pixels), and whether the pan is refused.
    const int x0 = f.x, y0 = mirror(f.cameraY, f.height);
    const int step = f.factor;  // a relative PAN moves by the factor
    const int centreX = (640 - f.width) / 2, centreY = (480 - f.height) / 2;
    const bool full = f.width == 640;
    struct Pan {
      std::string script;  // the pan (for the live pan, the run it happens in)
      bool live;           // the first frame measured is the last of that run
      bool refused;
      int x, y;
    };
    const Pan pans[] = {
        {"PAN X=+40\n", false, full, full ? x0 : x0 + 40 * step, y0},
        {"PAN X=c;Y=c\n", false, false, centreX, centreY},
        {"RUN\nWAIT RESULTS 2\nPAN X=-40\nWAIT RESULTS 6\nSTP\n", true, full, full ? centreX : centreX - 40 * step,
         centreY},
        {"PAN X=" + std::to_string(x0) + ";Y=" + std::to_string(y0) + "\n", false, false, x0, y0},
    };
    for (const Pan& pan : pans) {
      SCOPED_TRACE(pan.script);
      const std::string measure =
          "FST?\nRDR? Labels=1\nCAM?\nDIS Origin=3\nRUN\nWAIT RESULTS 2\nSTP\nRDR? Labels=1\nDIS Origin=1\n"
          "RUN\nWAIT RESULTS 2\nSTP\nRDR? Labels=1\nWLD?\nFST?\nDSF?\n";
      const DrarcRun r = Drarc(s.dir, s.socket, pan.script + (pan.live ? "" : "RUN\nWAIT RESULTS 2\nSTP\n") + measure);
      EXPECT_EQ(r.status, pan.refused ? 1 : 0) << r.out;
      EXPECT_EQ(r.out.find("PAN - ") != std::string::npos, pan.refused) << r.out;
      const double pixelX = f.factor * ph, pixelY = f.factor * pv;
      const int e = lens ? 0 : f.factor - 1;  // the half frame pixel of the rows counted up
      // The results of three frames: the one right after the pan (for the live pan the run's
      // last frame) and a later one from the sensor's corner, one from the window's corner.
      std::vector<std::size_t> blocks;
      for (std::size_t at = r.out.find("REMOTE_INFO: sRDR"); at != std::string::npos;
           at = r.out.find("REMOTE_INFO: sRDR", at + 1))
        blocks.push_back(at);
      ASSERT_EQ(blocks.size(), 3u) << r.out;
      for (const std::size_t from : {blocks[0], blocks[2]}) {
        const std::optional<double> cx = Result(r.out, "Centroid X", from), cy = Result(r.out, "Centroid Y", from);
        ASSERT_TRUE(cx && cy) << r.out;
        EXPECT_NEAR(*cx, 320 * ph, pixelX) << r.out;
        EXPECT_NEAR(*cy, (beamY + e) * pv, pixelY) << r.out;
      }
      const std::optional<double> wx = Result(r.out, "Centroid X", blocks[1]), wy = Result(r.out, "Centroid Y", blocks[1]);
      ASSERT_TRUE(wx && wy) << r.out;
      EXPECT_NEAR(*wx, (320 - pan.x) * ph, pixelX) << "from the window's corner\n" << r.out;
      EXPECT_NEAR(*wy, (beamY - pan.y) * pv, pixelY) << "from the window's corner\n" << r.out;
      // Where the camera reads, as the camera settings and both frames' headers say it.
      const std::string at = std::to_string(pan.x) + "," + std::to_string(pan.y);
      EXPECT_EQ(Value(r.out, "CAM", "xOffset") + "," + Value(r.out, "CAM", "yOffset"),
                std::to_string(pan.x) + "," + std::to_string(mirror(pan.y, f.height)))
          << r.out;
      const std::size_t header = r.out.find("FST ");
      ASSERT_NE(header, std::string::npos) << r.out;
      EXPECT_EQ(Value(r.out.substr(header), "FST", "CaptureLocation"), at) << r.out;
      EXPECT_EQ(Value(r.out.substr(r.out.find("FST ", header + 1)), "FST", "CaptureLocation"), at) << r.out;
      // The dark reference is subtracted where it was taken and nowhere else.
      const bool home = pan.x == x0 && pan.y == y0;
      EXPECT_EQ(Value(r.out.substr(r.out.find("FST ", header + 1)), "FST", "RS"), home ? "1" : "-1") << r.out;
      // The world rectangle: the region read, in micrometres from the sensor's corner.
      const std::vector<double> upper = Numbers(r.out, "WLD UpperLeft="), lower = Numbers(r.out, ";LowerRight=");
      ASSERT_EQ(upper.size(), 2u) << r.out;
      ASSERT_EQ(lower.size(), 2u) << r.out;
      EXPECT_NEAR(upper[0], pan.x * ph, 2 * pixelX) << r.out;
      EXPECT_NEAR(upper[1], pan.y * pv, 2 * pixelY) << r.out;
      EXPECT_NEAR(lower[0], (pan.x + f.width) * ph, 2 * pixelX) << r.out;
      EXPECT_NEAR(lower[1], (pan.y + f.height) * pv, 2 * pixelY) << r.out;
      if (!pan.live) continue;
      // The frame saved to a data file carries the same place.
      const ShortFolder folder("pan");
      ASSERT_NE(folder.path, "");
      const std::string file = folder.path + "/pan.usb-data";
      const DrarcRun save = SaveShownFrame(s, file, r.out);
      EXPECT_EQ(save.status, 0) << save.out;
      const std::string saved = dra::testing::ReadFile(file);
      EXPECT_NE(saved.find("CaptureLocation=" + at + "\r\n"), std::string::npos)
          << "the data file's header\n" << save.out << saved.substr(0, 2000);
    }
  }
  EXPECT_EQ(dra::testing::ReadFile(s.errors).find("message box"), std::string::npos) << dra::testing::ReadFile(s.errors);
}

// A data file saved by an earlier build, which stored the region's camera offset as the frame's
// capture location, is read as that build wrote it by everyone who reads the frame (the
// navigator takes the frame's geometry too): showing its frame leaves the camera's region where
// the frame was read, and brings it back there from another place.
TEST(RemoteProgram, AFrameOfAnEarlierBuildsDataFileIsShownWhereItWasRead) {
  const Started s = Prepare("earlier", 412);
  Program program({}, ProgramEnv(s.simcam), s.errors);
  ASSERT_TRUE(Answers(s.dir, s.socket));
  // A 64 x 48 region at the camera's offset 0,0: without the lens flag its rows are the frame's
  // upside down, at the place 0,432.
  const DrarcRun taken =
      Drarc(s.dir, s.socket, "CAM xOffset=0;yOffset=0;width=64;height=48\nRUN\nWAIT RESULTS 1\nSTP\nCAM?\nDSF?\nPAN?\n");
  ASSERT_EQ(taken.status, 0) << taken.out;
  ASSERT_EQ(Value(taken.out, "CAM", "Lens"), "0") << taken.out;
  ASSERT_EQ(Value(taken.out, "PAN", "CaptureLocation"), "0,432") << taken.out;
  const ShortFolder folder("old");
  ASSERT_NE(folder.path, "");
  const std::string file = folder.path + "/old.usb-data";
  const DrarcRun saved = SaveShownFrame(s, file, taken.out);
  ASSERT_EQ(saved.status, 0) << saved.out;
  // The header as the earlier build wrote it: the camera offset as the capture location (the
  // header slot keeps its size).
  std::string bytes = dra::testing::ReadFile(file);
  const std::string now = "CaptureLocation=0,432\r\n", earlier = "CaptureLocation=0,0  \r\n";
  const std::size_t at = bytes.find(now);
  ASSERT_NE(at, std::string::npos) << bytes.substr(0, 2000);
  bytes.replace(at, now.size(), earlier);
  dra::testing::WriteFile(file, bytes);

  const std::string show = "LDD FileName=" + file + ";StartRecord=1;NumberRecords=1;StartFrame=1\nDSF FrameNumber=1\nCAM?\nPAN?\n";
  for (const char* before : {"", "PAN X=c;Y=c\n"}) {
    SCOPED_TRACE(*before ? "the region moved before" : "the camera at the frame's region");
    const DrarcRun r = Drarc(s.dir, s.socket, before + show);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Value(r.out, "CAM", "xOffset") + "," + Value(r.out, "CAM", "yOffset"), "0,0") << r.out;
    EXPECT_EQ(Value(r.out, "PAN", "CaptureLocation"), "0,432") << r.out;
  }
  EXPECT_EQ(dra::testing::ReadFile(s.errors).find("message box"), std::string::npos) << dra::testing::ReadFile(s.errors);
}

// A configuration saved while a frame deeper than the camera is shown (a 12-bit frame on an
// 8-bit camera) loads again: its automatic upper threshold, the top of the frame shown, is counted
// in that frame's depth by the file's check as by the setter. (The check used to count it in the
// camera's depth and refused the program's own file.)
TEST(RemoteProgram, AConfigurationSavedWithADeeperFrameShownLoadsAgain) {
  const Started s = Prepare("deepcfg", 413);
  Program program({}, ProgramEnv(s.simcam), s.errors);
  ASSERT_TRUE(Answers(s.dir, s.socket));
  const ShortFolder folder("deep");
  ASSERT_NE(folder.path, "");
  const std::string data = folder.path + "/d.usb-data", config = folder.path + "/c.usb-cfg";
  const DrarcRun taken = Drarc(s.dir, s.socket, "CAM NumberFrames=4\nRUN\nWAIT RESULTS 2\nSTP\nDSF?\n");
  ASSERT_EQ(taken.status, 0) << taken.out;
  ASSERT_EQ(SaveShownFrame(s, data, taken.out).status, 0);
  // A lower threshold beyond the camera's depth too: the frame shown has 12 bits.
  const DrarcRun saved = Drarc(s.dir, s.socket,
                               "CAM pixelFormat=0;PixelBits=8\n"
                               "LDD FileName=" + data + ";StartFrame=1;NumberRecords=1\n"
                               "DSF FrameNumber=1\n"
                               "DIS Grid=1;LowerThreshold=1000\n"
                               "SDC ConfigFileName=" + config + "\n"
                               "DIS?\n");
  ASSERT_EQ(saved.status, 0) << saved.out;
  EXPECT_EQ(Value(saved.out, "DIS", "UpperThreshold"), "4095.000000") << saved.out;
  const DrarcRun loaded = Drarc(s.dir, s.socket, "DIS Grid=0\nLDC ConfigFileName=" + config + "\nCAM?\nDIS?\n");
  EXPECT_EQ(loaded.status, 0) << loaded.out;
  EXPECT_EQ(loaded.out.find("not applied"), std::string::npos) << loaded.out;
  EXPECT_EQ(loaded.out.find("error reading config"), std::string::npos) << loaded.out;
  EXPECT_EQ(Value(loaded.out, "CAM", "PixelBits"), "8") << loaded.out;
  // The 12-bit frame is still shown: the automatic threshold is its top.
  EXPECT_EQ(Value(loaded.out, "DIS", "UpperThreshold"), "4095.000000") << loaded.out;
  EXPECT_EQ(Value(loaded.out, "DIS", "LowerThreshold"), "1000.000000") << loaded.out;
  EXPECT_EQ(Value(loaded.out, "DIS", "Grid"), "1") << loaded.out;
  EXPECT_EQ(dra::testing::ReadFile(s.errors).find("message box"), std::string::npos) << dra::testing::ReadFile(s.errors);
}

// CUR and CHR work on the cursor the status bar shows: CUR moves it, CUR? reads the status
// bar's value and distance (-1 with the crosshair off), CHR Cursor=1 puts the crosshair there.
TEST(RemoteProgram, CursorCommandsMoveAndReadTheStatusBarsCursor) {
  const Started s = Prepare("cursor", 405);
  Program program({}, ProgramEnv(s.simcam));
  ASSERT_TRUE(Answers(s.dir, s.socket));
  const DrarcRun first = Drarc(s.dir, s.socket,
                               "REM 1\n"
                               "DIS Cursors=1;Crosshair=0\n"
                               "RUN\n"
                               "WAIT RESULTS 2\n"
                               "STP\n"
                               "CUR?\n");
  ASSERT_EQ(first.status, 0) << first.out;
  const double x0 = std::stod("0" + Value(first.out, "CUR", "X")), y0 = std::stod("0" + Value(first.out, "CUR", "Y"));
  EXPECT_EQ(Value(first.out, "CUR", "Delta"), "-1.000000e+00") << first.out;
  // Ten pixels (4.4 each in the configuration's units) to the right.
  char script[256];
  std::snprintf(script, sizeof script, "CUR X=%f;Y=%f\nCUR?\nDIS Crosshair=1\nCHR Cursor=1\nCHR?\n", x0 + 44.0, y0);
  const DrarcRun second = Drarc(s.dir, s.socket, script);
  EXPECT_EQ(second.status, 0) << second.out;
  const std::string x1 = Value(second.out, "CUR", "X");
  ASSERT_FALSE(x1.empty()) << second.out;
  EXPECT_NEAR(std::stod(x1), x0 + 44.0, 4.4) << "the cursor moved\n" << first.out << second.out;
  EXPECT_GT(std::stod("0" + Value(second.out, "CUR", "Z")), 0.0) << "the value at the cursor\n" << second.out;
  EXPECT_NEAR(std::stod("0" + Value(second.out, "CHR", "X")), std::stod(x1), 1e-6) << second.out;
}

// In remote mode PRN without a printer is refused by the print command it posts, after the
// command itself has been handled: the controller that sent it hears so before its command is
// done, and a second controller asking APT? meanwhile never does. Out of remote mode the same.
TEST(RemoteProgram, PrintStatusGoesToTheControllerThatSentPrnOnly) {
  const Started s = Prepare("print", 406);
  std::vector<std::string> env = ProgramEnv(s.simcam);
  // No printer whatever the machine has: no print server, no default destination, no PDF.
  for (const char* e : {"PRINTER", "LPDEST", "HALVICK_PRINT_PDF"}) env.emplace_back(e);
  env.push_back("CUPS_SERVER=" + s.dir + "/no-print-server.sock");
  Program program({}, env, s.errors);
  ASSERT_TRUE(Answers(s.dir, s.socket));
  constexpr int kPrints = 12;
  std::string prints = "REM 1\n", asks;
  for (int i = 0; i < kPrints; ++i) prints += "PRN\n";
  for (int i = 0; i < 60; ++i) asks += "APT?\n";
  const std::string printDir = dra::testing::MakeTempDir("printer"), askDir = dra::testing::MakeTempDir("asker");
  DrarcRun printer, asker;
  std::thread other([&] { asker = Drarc(askDir, s.socket, asks); });
  printer = Drarc(printDir, s.socket, prints);
  other.join();
  int heard = 0;
  for (std::size_t at = printer.out.find("REMOTE_ERROR: No default printer is defined.\n"); at != std::string::npos;
       at = printer.out.find("REMOTE_ERROR: No default printer is defined.", at + 1))
    ++heard;
  EXPECT_EQ(heard, kPrints) << printer.out;
  EXPECT_EQ(printer.status, 1) << "refused commands" << printer.out;
  EXPECT_EQ(asker.status, 0) << asker.out;
  EXPECT_EQ(asker.out.find("printer"), std::string::npos) << asker.out;
  // Out of remote mode a controller's work opens no box either: the status again.
  const DrarcRun desk = Drarc(printDir, s.socket, "REM 0\nPRN\n");
  EXPECT_NE(desk.out.find("REMOTE_ERROR: No default printer is defined."), std::string::npos) << desk.out;
  EXPECT_EQ(dra::testing::ReadFile(s.errors).find("message box"), std::string::npos) << dra::testing::ReadFile(s.errors);
}

// Two controllers at once: one runs Gaussian fits (a block of live frames, then replays of
// them from the frame ring), the other switches the capture method between Continuous and
// Post Process in pairs. The fit pumps the messages between its steps, so switches arrive while
// the capture object computes a frame; the program swaps the object only once that frame's
// handler has returned, and keeps answering both controllers.
TEST(RemoteProgram, SwitchingTheCaptureMethodWhileTheGaussFitRunsKeepsTheProgramAlive) {
  const Started s = Prepare("switch", 406);
  const std::string config = WriteConfig(s.dir, 640, 480, 12);
  for (const auto& [section, key, value] :
       {std::tuple{"Computations", "Gauss", "1"}, std::tuple{"Capture", "CaptureMethod", "2"},
        std::tuple{"Capture", "BlockLength", "8"}, std::tuple{"Capture", "PostFrameBuffer", "1"},
        std::tuple{"Capture", "PostFile", "0"}, std::tuple{"Capture", "PostStart", "2"},
        std::tuple{"Capture", "PostNumber", "0"}})
    ASSERT_EQ(dra::WriteProfileString(config, section, key, value), 0);
  dra::UserRegistry().SetString(kProductKey, "Config", config);
  Program program({}, ProgramEnv(s.simcam), s.errors);
  ASSERT_TRUE(Answers(s.dir, s.socket));

  // A block of eight live frames for the ring.
  const DrarcRun block = Drarc(s.dir, s.socket, "REM 1\nWAIT RESULTS 0\nRUN\nWAIT RESULTS 8 60\nCAP CaptureMethod=4\n");
  ASSERT_EQ(block.status, 0) << block.out;
  // The fitting controller: replays of the ring (subscribed to the results), started again and
  // again whatever the other controller has switched to.
  std::string fitting = "WAIT RESULTS 0\n";
  for (int i = 0; i < 750; ++i) fitting += "RUN\n";
  const std::string fitDir = s.dir + "/fit";
  ASSERT_EQ(mkdir(fitDir.c_str(), 0700), 0);
  DrarcRun fit;
  std::thread first([&] { fit = Drarc(fitDir, s.socket, fitting); });
  // The switching controller: 250 pairs (the program without the deferred swap died within
  // the first 130 switches of this script), each pair followed by a question whose answer
  // counts it.
  constexpr int kPairs = 250;
  std::string switching;
  for (int i = 0; i < kPairs; ++i) switching += "CAP CaptureMethod=0\nCAP CaptureMethod=4\nCAP?\n";
  const std::string switchDir = s.dir + "/switch";
  ASSERT_EQ(mkdir(switchDir.c_str(), 0700), 0);
  const DrarcRun sw = Drarc(switchDir, s.socket, switching);
  first.join();

  EXPECT_EQ(sw.status, 0) << sw.out.substr(0, 2000) << [&] { const auto at = sw.out.find("REMOTE"); return at == std::string::npos ? std::string() : sw.out.substr(at, 300); }();
  int answers = 0;
  for (std::size_t at = sw.out.find("CAP CaptureMethod=4;"); at != std::string::npos;
       at = sw.out.find("CAP CaptureMethod=4;", at + 1))
    ++answers;
  EXPECT_EQ(answers, kPairs);
  EXPECT_NE(fit.status, 2) << "the link to the program was lost\n" << fit.out.substr(0, 2000);
  EXPECT_NE(fit.out.find("REMOTE_EVENT_RESULTS"), std::string::npos) << "frames were computed\n" << fit.out.substr(0, 2000);
  EXPECT_EQ(program.Wait(0ms), -1000) << "the program is still running";
  EXPECT_EQ(Drarc(s.dir, s.socket, "STP\nCAP?\n").status, 0);
}

// One controller: frames of a large beam computed with the Gaussian fit, then a frame shown
// again (its fit pumps the messages between its steps) and, on the same connection right behind
// it, fewer frames in the ring. The second command is served in the fit's pump; the frames it
// frees are freed only once the fit has returned (the program used to read them after they were
// freed and die). The command is done once that has happened: its reply comes after the fit.
TEST(RemoteProgram, FewerFramesAskedWhileAFrameIsFittedAreFreedAfterTheFit) {
  const Started s = Prepare("fitfree", 407, {1600, 1200, 420, 300, 30, ""});
  const std::string &dir = s.dir, &socket = s.socket, &errors = s.errors;
  Program program({}, ProgramEnv(s.simcam), errors);
  ASSERT_TRUE(Answers(dir, socket));
  const DrarcRun frames = Drarc(dir, socket,
                                "REM 1\n"
                                "COM Gauss=1;GaussMethod=0;Tophat=0\n"
                                "CAP CaptureMethod=0\n"
                                "CAM NumberFrames=4\n"
                                "WAIT RESULTS 0\n"
                                "RUN\n"
                                "WAIT RESULTS 5 60\n"
                                "STP\n");
  ASSERT_EQ(frames.status, 0) << frames.out;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const DrarcRun r = Drarc(dir, socket,
                             "DSF FrameNumber=4\n"
                             "CAM NumberFrames=1\n"
                             "CAM?\n"
                             "CAM NumberFrames=4\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(";NumberFrames=1;"), std::string::npos) << r.out;
    ASSERT_EQ(program.Wait(0ms), -1000) << "the program is still running\n" << dra::testing::ReadFile(errors);
  }
  // The ring has its four frames again, and frame 4 is computed as before.
  const DrarcRun again = Drarc(dir, socket, "CAP CaptureMethod=0\nWAIT RESULTS 0\nRUN\nWAIT RESULTS 4 60\nSTP\nCAM?\nREM 0\n");
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find(";NumberFrames=4;"), std::string::npos) << again.out;
  EXPECT_EQ(program.Wait(0ms), -1000) << dra::testing::ReadFile(errors);
}

// ---- Two controllers while Veltrim runs ---------------------------------------------------------

// One connection to the program's socket, read on its own thread. Every frame it receives is
// numbered from a count shared by all connections, so what two controllers heard can be put in
// order.
class Controller {
 public:
  struct Frame {
    char type = 0;  // 'S', 'R', 'P', 'D'
    long code = 0;
    std::string text;  // a status's text, a reply's bytes
    long order = 0;
  };
  Controller(const std::string& socket, std::atomic<long>& count) : count_(count) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (socket.size() < sizeof a.sun_path) std::memcpy(a.sun_path, socket.c_str(), socket.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) reader_ = std::thread([this] { Read(); });
  }
  ~Controller() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
  }
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;
  bool Connected() const { return fd_ >= 0; }

  // Sends a line without waiting; the index of the first frame that may answer it.
  std::size_t Send(const std::string& line) {
    std::size_t from;
    {
      std::lock_guard lock(m_);
      from = frames_.size();
    }
    const std::string s = line + "\n";
    if (::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(s.size())) ADD_FAILURE() << "sent " << line;
    return from;
  }
  // The frames from `from` up to and including the first D (none when no D came within the hang
  // limit).
  std::optional<std::vector<Frame>> Done(std::size_t from) {
    std::unique_lock lock(m_);
    std::optional<std::vector<Frame>> answer;
    cv_.wait_for(lock, std::chrono::milliseconds(ipctest::kEndLimitMs), [&] {
      for (std::size_t i = from; i < frames_.size(); ++i)
        if (frames_[i].type == 'D') {
          answer.emplace(frames_.begin() + static_cast<std::ptrdiff_t>(from), frames_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          return true;
        }
      return closed_;
    });
    return answer;
  }
  std::optional<std::vector<Frame>> Command(const std::string& line) { return Done(Send(line)); }
  // The first status `code` at or after `from` (by default waits as long as only a hang takes).
  std::optional<Frame> Status(long code, std::size_t from = 0,
                              std::chrono::milliseconds limit = std::chrono::milliseconds(ipctest::kEndLimitMs)) {
    std::unique_lock lock(m_);
    std::optional<Frame> found;
    cv_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < frames_.size(); ++i)
        if (frames_[i].type == 'S' && frames_[i].code == code) {
          found = frames_[i];
          return true;
        }
      return closed_;
    });
    return found;
  }
  std::vector<Frame> All() {
    std::lock_guard lock(m_);
    return frames_;
  }

 private:
  void Read() {
    std::string in;
    char buf[65536];
    for (;;) {
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
      for (;;) {
        const std::size_t nl = in.find('\n');
        if (nl == std::string::npos) break;
        const std::string head = in.substr(0, nl);
        Frame f;
        f.type = head.empty() ? 0 : head[0];
        std::size_t used = nl + 1;
        if (f.type == 'S') {
          f.code = static_cast<long>(std::strtoul(head.c_str() + 1, nullptr, 16));
          const std::size_t sp = head.find(' ', 2);
          if (sp != std::string::npos) f.text = head.substr(sp + 1);
        } else if (f.type == 'R' || f.type == 'P') {
          const std::size_t length = std::strtoul(head.c_str() + 1, nullptr, 10);
          if (in.size() < used + length) break;  // the rest of the reply is still coming
          f.text = in.substr(used, length);
          used += length;
        }
        in.erase(0, used);
        std::lock_guard lock(m_);
        f.order = ++count_;
        frames_.push_back(std::move(f));
        cv_.notify_all();
      }
    }
    std::lock_guard lock(m_);
    closed_ = true;
    cv_.notify_all();
  }
  std::atomic<long>& count_;
  int fd_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Frame> frames_;
  bool closed_ = false;
};

// The statuses among frames, as "code text" lines.
std::vector<std::string> Statuses(const std::vector<Controller::Frame>& frames) {
  std::vector<std::string> s;
  for (const Controller::Frame& f : frames)
    if (f.type == 'S') s.push_back(dra::remote::StatusName(f.code) + std::string(": ") + f.text);
  return s;
}
std::string Dump(const std::vector<Controller::Frame>& frames) {
  std::string s;
  for (const Controller::Frame& f : frames)
    s += std::to_string(f.order) + " " + f.type + " " + (f.type == 'S' ? dra::remote::StatusName(f.code) + std::string(": ") + f.text : f.text.substr(0, 40)) + "\n";
  return s;
}
// The frames without the events every subscriber receives.
std::vector<Controller::Frame> Commands(const std::vector<Controller::Frame>& frames) {
  std::vector<Controller::Frame> own;
  for (const Controller::Frame& f : frames)
    if (f.type != 'S' || (f.code != dra::remote::kEventData && f.code != dra::remote::kEventResults &&
                          f.code != dra::remote::kEventPassFail))
      own.push_back(f);
  return own;
}
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}
// A reply's text (its line without trailing zeros) among frames; "" when none.
std::string ReplyOf(const std::vector<Controller::Frame>& frames) {
  for (const Controller::Frame& f : frames)
    if (f.type == 'R') return f.text.substr(0, f.text.find('\0'));
  return "";
}

// ---- A controller's D means its change is in force ----------------------------------------------

// A program on an 800 x 600 camera with 4 frames in its ring, all captured, the Gaussian fit on,
// and controller `a` in remote mode subscribed to the statuses.
struct FittedFrames {
  explicit FittedFrames(const char* name)
      : dir(dra::testing::MakeTempDir(name)),
        simcam(dra::testing::WriteFile(
            dir + "/sim.txt",
            "[camera]\nserial = 409\nmodel = 384\nsensor = 800 x 600\nbits = 12\nbeam = gauss\n"
            "center = 400, 300\nradius = 100, 75\nrate = 200\nfps = 30\nread_noise = 0.5\nshot_noise = 0\n")),
        config((dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, 800, 600, 12)), "")),
        program({}, ProgramEnv(simcam), dir + "/stderr.txt") {}
  // Starts the program's controllers and fills the ring; false when something failed.
  bool Start() {
    if (!Answers(dir, socket)) return false;
    a = std::make_unique<Controller>(socket, count);
    b = std::make_unique<Controller>(socket, count);
    if (!a->Connected() || !b->Connected()) return false;
    for (const char* line : {"REM 1", "ERR", "COM Gauss=0", "CAM NumberFrames=4", "RUN"}) {
      const auto done = a->Command(line);
      if (!done || !Statuses(Commands(*done)).empty()) {
        ADD_FAILURE() << line << "\n" << (done ? Dump(*done) : "no D");
        return false;
      }
    }
    const bool filled = WaitFor([&] {
      const std::vector<Controller::Frame> all = a->All();
      return std::count_if(all.begin(), all.end(), [](const Controller::Frame& f) {
               return f.type == 'S' && f.code == dra::remote::kEventResults;
             }) >= 4;
    });
    return filled && a->Command("STP") && a->Command("COM Gauss=1");
  }
  std::string Errors() const { return dra::testing::ReadFile(dir + "/stderr.txt"); }

  const std::string dir, simcam, config;
  const std::string socket = SocketPath();
  Program program;
  std::atomic<long> count{0};
  std::unique_ptr<Controller> a, b;
};

// A program on a 64 x 48 camera whose walks of data files are held (DRA_TEST_HOLD_WALKS) while the
// file `hold` is there, with two controllers, frames in its ring, and one record it saved
// (`record`, in `data`: a short folder, since a file name of a remote line is at most 63
// characters with its key, whatever the length of TMPDIR).
struct HeldWalks {
  // `env`: more of the program's environment.
  explicit HeldWalks(const char* tag, const std::vector<std::string>& env = {})
      : dir(dra::testing::MakeTempDir(tag)),
        hold(dir + "/hold"),
        program({}, Env(dir, hold, env), dir + "/stderr.txt"),
        data(tag) {}
  static std::vector<std::string> Env(const std::string& dir, const std::string& hold, const std::vector<std::string>& more) {
    const std::string simcam = dra::testing::WriteFile(
        dir + "/sim.txt",
        "[camera]\nserial = 409\nmodel = 384\nsensor = 64 x 48\nbits = 12\nbeam = gauss\n"
        "center = 32, 24\nradius = 10, 8\nrate = 200\nfps = 30\nread_noise = 0.5\nshot_noise = 0\n");
    dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, 64, 48, 12));
    std::vector<std::string> env = ProgramEnv(simcam);
    env.push_back("DRA_TEST_HOLD_WALKS=" + hold);
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  // The controllers connected, frames captured, the record saved; false (the failure said) otherwise.
  bool Start() {
    if (!Answers(dir, socket)) return ADD_FAILURE() << dra::testing::ReadFile(dir + "/stderr.txt"), false;
    a = std::make_unique<Controller>(socket, count);
    b = std::make_unique<Controller>(socket, count);
    if (!a->Connected() || !b->Connected() || data.path.empty()) return ADD_FAILURE() << "not connected", false;
    for (const char* line : {"REM 1", "ERR", "CAM NumberFrames=2", "RUN"})
      if (!a->Command(line)) return ADD_FAILURE() << line, false;
    const bool ran = WaitFor([&] {
      const std::vector<Controller::Frame> all = a->All();
      return std::count_if(all.begin(), all.end(), [](const Controller::Frame& f) {
               return f.type == 'S' && f.code == dra::remote::kEventResults;
             }) >= 2;
    });
    if (!ran || !a->Command("STP")) return ADD_FAILURE() << "no frames", false;
    const auto one = a->Command("SDD FileName=" + data.path + "/one.dat;StartFrame=1;NumberRecords=1;Replace=1");
    if (!one || !Statuses(Commands(*one)).empty()) return ADD_FAILURE() << (one ? Dump(*one) : "no D"), false;
    record = dra::testing::ReadFile(data.path + "/one.dat");
    if (record.size() <= 16384u) return ADD_FAILURE() << "a record of " << record.size() << " bytes", false;
    return true;
  }
  // A's `line`, whose walk is held meanwhile: B is answered, A's D has not come. Where A's line
  // begins among its frames.
  std::size_t SendWhileHeld(const std::string& line) {
    dra::testing::WriteFile(hold, "");
    const std::size_t from = a->Send(line);
    EXPECT_TRUE(WaitFor([&] { return FileSize(hold + ".held") >= 0; })) << "the walk is held\n" << Dump(a->All());
    const auto idn = b->Command("IDN?");
    EXPECT_TRUE(idn) << "B answered during the walk";
    if (idn) {
      EXPECT_EQ(Statuses(Commands(*idn)), std::vector<std::string>{}) << Dump(*idn);
    }
    const std::vector<Controller::Frame> sofar = a->All();
    EXPECT_TRUE(std::none_of(sofar.begin() + static_cast<std::ptrdiff_t>(from), sofar.end(),
                             [](const Controller::Frame& f) { return f.type == 'D'; }))
        << "A's line is done only after its walk\n" << Dump(sofar);
    return from;
  }
  const std::string dir, hold;
  Program program;
  const std::string socket = SocketPath();
  const ShortFolder data;
  std::atomic<long> count{0};
  std::unique_ptr<Controller> a, b;
  std::string record;
};

// A controller's append to a data file the program has not written is walked on a thread of its
// own: another controller is answered meanwhile, and the append's D comes once its record is
// written behind the file's 200 records. The walk is held (DRA_TEST_HOLD_WALKS) until the test has
// its answer, and the test knows it is under way by the mark the held walk leaves.
TEST(RemoteProgram, AnotherControllerIsAnsweredWhileAnAppendWalksItsFile) {
  HeldWalks p("walked");
  ASSERT_TRUE(p.Start());
  const std::string& hold = p.hold;
  const std::string& record = p.record;
  const ShortFolder& data = p.data;
  Controller &a = *p.a, &b = *p.b;
  Program& program = p.program;
  const std::string& dir = p.dir;
  // A file of 200 records like the one the program saved, which it never wrote.
  std::string many;
  for (int i = 0; i < 200; ++i) many += record;
  const std::string file = dra::testing::WriteFile(data.path + "/many.dat", many);

  const std::size_t from = p.SendWhileHeld("SDD FileName=" + file + ";StartFrame=1;NumberRecords=1;Append=1");
  EXPECT_EQ(FileSize(file), static_cast<long>(many.size()));
  // Meanwhile B runs the camera over the frames (every one of them captured again) and makes them
  // fewer: A's record is still frame 1 as it was when A asked (as one.dat holds it).
  const std::size_t runFrom = a.All().size();
  ASSERT_TRUE(b.Command("RUN"));
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<Controller::Frame> all = a.All();
    return std::count_if(all.begin() + static_cast<std::ptrdiff_t>(runFrom), all.end(), [](const Controller::Frame& f) {
             return f.type == 'S' && f.code == dra::remote::kEventResults;
           }) >= 3;
  })) << Dump(a.All());
  for (const char* line : {"STP", "CAM NumberFrames=1"}) {
    const auto answer = b.Command(line);
    ASSERT_TRUE(answer) << line;
    EXPECT_EQ(Statuses(Commands(*answer)), std::vector<std::string>{}) << line << "\n" << Dump(*answer);
  }
  std::remove(hold.c_str());
  const auto appended = a.Done(from);
  ASSERT_TRUE(appended) << Dump(a.All());
  EXPECT_EQ(Statuses(Commands(*appended)), std::vector<std::string>{}) << Dump(*appended);
  const std::string after = dra::testing::ReadFile(file);
  ASSERT_EQ(after.size(), many.size() + record.size()) << "the record is written before the D";
  EXPECT_TRUE(after.compare(0, many.size(), many) == 0) << "the 200 records are as they were";
  EXPECT_TRUE(after.compare(many.size(), record.size(), record) == 0) << "frame 1 as it was when A asked";
  EXPECT_EQ(program.Wait(0ms), -1000) << dra::testing::ReadFile(dir + "/stderr.txt");
}

// A controller's load far into a data file the program has not written waits for the file's walk
// on a thread of its own: another controller is answered meanwhile, and the load's D comes once
// the frame holds the record asked for. A run another controller starts meanwhile drops a waiting
// load: its controller is told, and its D comes all the same. The walk is held (DRA_TEST_HOLD_WALKS)
// until the test has its answer.
TEST(RemoteProgram, AnotherControllerIsAnsweredWhileALoadFarIntoAFileWalksIt) {
  HeldWalks p("loadwalked");
  ASSERT_TRUE(p.Start());
  const std::string& hold = p.hold;
  const std::string& record = p.record;
  const ShortFolder& data = p.data;
  Controller &a = *p.a, &b = *p.b;
  // A file of 200 records like the one the program saved, which it never wrote: record r's pixels
  // all 100 + r.
  constexpr std::size_t kSlot = 16384, kPixels = 64 * 48;
  ASSERT_EQ(record.size(), kSlot + 2 * kPixels);
  auto pixelsOf = [&](int r) {
    std::string px;
    for (std::size_t i = 0; i < kPixels; ++i) px += {static_cast<char>((100 + r) & 0xff), static_cast<char>((100 + r) >> 8)};
    return px;
  };
  std::string many;
  for (int r = 1; r <= 200; ++r) many += record.substr(0, kSlot) + pixelsOf(r);
  const std::string file = dra::testing::WriteFile(data.path + "/many.dat", many);

  const std::size_t from = p.SendWhileHeld("LDD FileName=" + file + ";StartFrame=1;StartRecord=150;NumberRecords=1");
  std::remove(hold.c_str());
  const auto loaded = a.Done(from);
  ASSERT_TRUE(loaded) << Dump(a.All());
  EXPECT_EQ(Statuses(Commands(*loaded)), std::vector<std::string>{}) << Dump(*loaded);
  const auto saved = a.Command("SDD FileName=" + data.path + "/out.dat;StartFrame=1;NumberRecords=1;Replace=1");
  ASSERT_TRUE(saved);
  const std::string out = dra::testing::ReadFile(data.path + "/out.dat");
  ASSERT_EQ(out.size(), record.size());
  EXPECT_TRUE(out.compare(kSlot, 2 * kPixels, pixelsOf(150)) == 0) << "frame 1 holds record 150";

  // Dropped by a run started meanwhile, also one stopped again before the walk's end (another file
  // the program has not walked).
  const std::string other = dra::testing::WriteFile(data.path + "/other.dat", many);
  dra::testing::WriteFile(hold, "");
  const std::size_t again = a.Send("LDD FileName=" + other + ";StartFrame=1;StartRecord=120;NumberRecords=1");
  ASSERT_TRUE(WaitFor([&] { return FileSize(hold + ".held") >= 0; })) << "the walk is held\n" << Dump(a.All());
  ASSERT_TRUE(b.Command("RUN"));
  ASSERT_TRUE(b.Command("STP"));
  std::remove(hold.c_str());
  const auto dropped = a.Done(again);
  ASSERT_TRUE(dropped) << Dump(a.All());
  const std::string told = Joined(Statuses(Commands(*dropped)));
  EXPECT_NE(told.find("A run was started while the data file was checked.  Load aborted"), std::string::npos) << told;
  EXPECT_NE(told.find("LDD - cannot load"), std::string::npos) << told;
  EXPECT_EQ(p.program.Wait(0ms), -1000) << dra::testing::ReadFile(p.dir + "/stderr.txt");
}

// The data log's news goes to the controllers whose lines caused it. A switches the log on into L1 and
// runs; L1 then grows from outside into a file of 200 records the program has not counted, and A
// runs again: the record waits for L1's walk (held, DRA_TEST_HOLD_WALKS), and the frames meanwhile
// are not logged. B stops the run, switches the log to L2 (another such file) and runs. A hears how
// many frames L1 lost, B how many L2 lost, and neither hears the other's.
TEST(RemoteProgram, TheDataLogsNewsGoesToWhoeverCausedItAfterAnothersSwitch) {
  HeldWalks p("lognews");
  ASSERT_TRUE(p.Start());
  Controller &a = *p.a, &b = *p.b;
  ASSERT_TRUE(b.Command("ERR"));
  std::string many;
  for (int i = 0; i < 200; ++i) many += p.record;
  const std::string l1 = p.data.path + "/L1.dat";
  const std::string l2 = dra::testing::WriteFile(p.data.path + "/L2.dat", many);
  // `who` runs until `frames` more frames came (and, when `walked`, a walk is held), then stops.
  auto run = [&](Controller& who, int frames, bool walked, Controller* stopper = nullptr) {
    const std::size_t from = a.All().size();
    if (!who.Command("RUN")) return false;
    if (!stopper) stopper = &who;
    const bool held = !walked || WaitFor([&] { return FileSize(p.hold + ".held") >= 0; });
    const bool came = WaitFor([&] {
      const std::vector<Controller::Frame> all = a.All();
      return std::count_if(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(), [](const Controller::Frame& f) {
               return f.type == 'S' && f.code == dra::remote::kEventResults;
             }) >= frames;
    });
    return held && came && stopper->Command("STP").has_value();
  };
  ASSERT_TRUE(a.Command("LOG DataLogging=1;DataFileName=" + l1));
  ASSERT_TRUE(run(a, 1, false)) << Dump(a.All());
  // The log writes on a thread of its own, a moment after its frame.
  ASSERT_TRUE(WaitFor([&] { return FileSize(l1) > 0; })) << "A's log started L1";
  dra::testing::WriteFile(l1 + ".new", many);
  ASSERT_EQ(std::rename((l1 + ".new").c_str(), l1.c_str()), 0);
  dra::testing::WriteFile(p.hold, "");
  const std::size_t fromA = a.All().size(), fromB = b.All().size();
  ASSERT_TRUE(run(a, 3, true, &b)) << Dump(a.All());
  ASSERT_TRUE(b.Command("LOG DataFileName=" + l2));
  ASSERT_TRUE(run(b, 3, true)) << Dump(b.All());
  EXPECT_EQ(FileSize(l1), static_cast<long>(many.size())) << "nothing written into L1 while it is walked";
  EXPECT_EQ(FileSize(l2), static_cast<long>(many.size())) << "nothing written into L2 while it is walked";
  std::remove(p.hold.c_str());
  const auto heard = [](Controller& who, std::size_t from) {
    const std::vector<Controller::Frame> all = who.All();
    std::vector<std::string> news;
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].type == 'S' && all[i].code == dra::remote::kInfo) news.push_back(all[i].text);
    return news;
  };
  // Each walk's end writes its file's record (the first frame of each run) and tells its news.
  ASSERT_TRUE(WaitFor([&] {
    return FileSize(l1) > static_cast<long>(many.size()) && FileSize(l2) > static_cast<long>(many.size()) &&
           !heard(a, fromA).empty() && !heard(b, fromB).empty();
  })) << "A:\n" << Dump(a.All()) << "B:\n" << Dump(b.All());
  for (const auto& [who, from, own] : {std::tuple{&a, fromA, l1}, std::tuple{&b, fromB, l2}}) {
    const std::vector<std::string> news = heard(*who, from);
    ASSERT_EQ(news.size(), 1u) << Joined(news);
    EXPECT_TRUE(!news[0].empty() && news[0][0] >= '1' && news[0][0] <= '9') << "the count first: " << news[0];
    EXPECT_NE(news[0].find(" frames not logged while " + own + " was checked"), std::string::npos) << news[0];
  }
  EXPECT_EQ(p.program.Wait(0ms), -1000) << dra::testing::ReadFile(p.dir + "/stderr.txt");
}

// A counted run whose data log appends to a file of 200 records the program has not read: the
// run's first record waits for the file's walk (held, DRA_TEST_HOLD_WALKS) and its other frames are
// not logged. The run stops at its count, but is complete only once that record is in the file,
// after the news of the frames not logged.
TEST(RemoteProgram, ACountedRunIsCompleteOnceItsRecordThatWaitedForItsFilesWalkIsIn) {
  HeldWalks p("runwalked");
  ASSERT_TRUE(p.Start());
  Controller& a = *p.a;
  const std::string file = p.data.path + "/L.dat";
  ASSERT_TRUE(a.Command("LOG DataLogging=1;DataFileName=" + file + ";LoggingMethod=1;NumberFrames=1"));
  std::size_t from = a.All().size();
  ASSERT_TRUE(a.Command("RUN"));
  ASSERT_TRUE(a.Status(dra::remote::kOperationComplete, from)) << Dump(a.All());
  ASSERT_EQ(FileSize(file), static_cast<long>(p.record.size())) << "the log started the file";
  std::string many;
  for (int i = 0; i < 200; ++i) many += p.record;
  dra::testing::WriteFile(file + ".new", many);
  ASSERT_EQ(std::rename((file + ".new").c_str(), file.c_str()), 0);
  ASSERT_TRUE(a.Command("LOG NumberFrames=3"));
  dra::testing::WriteFile(p.hold, "");
  from = a.All().size();
  ASSERT_TRUE(a.Command("RUN"));
  ASSERT_TRUE(WaitFor([&] { return FileSize(p.hold + ".held") >= 0; })) << "the walk is held";
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<Controller::Frame> all = a.All();
    return std::count_if(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(), [](const Controller::Frame& f) {
             return f.type == 'S' && f.code == dra::remote::kEventResults;
           }) >= 3;
  })) << Dump(a.All());
  // A line behind the run's last frame has been answered: its end has been judged by now.
  ASSERT_TRUE(a.Command("IDN?"));
  EXPECT_FALSE(a.Status(dra::remote::kOperationComplete, from, 0ms)) << "complete while its record waits\n" << Dump(a.All());
  EXPECT_EQ(FileSize(file), static_cast<long>(many.size()));
  std::remove(p.hold.c_str());
  const auto end = a.Status(dra::remote::kOperationComplete, from);
  ASSERT_TRUE(end) << Dump(a.All());
  EXPECT_EQ(FileSize(file), static_cast<long>(many.size() + p.record.size()));
  const auto news = a.Status(dra::remote::kInfo, from, 0ms);
  ASSERT_TRUE(news) << Dump(a.All());
  EXPECT_NE(news->text.find(" not logged while " + file + " was checked"), std::string::npos) << news->text;
  EXPECT_LT(news->order, end->order) << "the news before the end";
  EXPECT_EQ(p.program.Wait(0ms), -1000) << dra::testing::ReadFile(p.dir + "/stderr.txt");
}

// A signal that ends the program while a controller's append waits for its data file's walk: the
// close goes on with the walk (held here, DRA_TEST_HOLD_WALKS, until the signal has come) and
// writes the record behind the file's 200 records before the program ends; where another
// process holds the file's lock throughout, the close gives up at its deadline within the grace
// (HALVICK_END_GRACE_MS keeps it short), the file stays as it was, and the program's standard
// error names the save, its file and why, before it ends as a close ends it.
// The grace this test gives the program: its close waits for the save until a third of the grace
// is left (32 s, 16 s and 8 s here: the locked half's length), which the rest of the close (what
// the program holds freed, the camera given back, the program's own end) must fit in: under 0.5 s
// in the release build, 1-5 s and now and then over 8 s under ThreadSanitizer on a loaded two-core
// runner.
#if defined(__SANITIZE_THREAD__)
constexpr int kSignalGraceMs = 48000;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kSignalGraceMs = 24000;
#else
constexpr int kSignalGraceMs = 12000;
#endif

TEST(RemoteProgram, ASignalWritesASaveWaitingForItsWalkOrNamesIt) {
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "the file locked by another process" : "the file free");
    const std::string dir = dra::testing::MakeTempDir(locked ? "termlocked" : "termfree");
    const std::string hold = dir + "/hold";
    const std::string simcam = dra::testing::WriteFile(
        dir + "/sim.txt",
        "[camera]\nserial = 411\nmodel = 384\nsensor = 64 x 48\nbits = 12\nbeam = gauss\n"
        "center = 32, 24\nradius = 10, 8\nrate = 200\nfps = 30\nread_noise = 0.5\nshot_noise = 0\n");
    dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, 64, 48, 12));
    std::vector<std::string> env = ProgramEnv(simcam);
    env.push_back("DRA_TEST_HOLD_WALKS=" + hold);
    env.push_back("HALVICK_END_GRACE_MS=" + std::to_string(kSignalGraceMs));
    const std::string errors = dir + "/stderr.txt";
    Program program({}, env, errors);
    const std::string socket = SocketPath();
    ASSERT_TRUE(Answers(dir, socket)) << dra::testing::ReadFile(errors);
    std::atomic<long> count{0};
    Controller a(socket, count);
    ASSERT_TRUE(a.Connected());
    for (const char* line : {"REM 1", "ERR", "CAM NumberFrames=2", "RUN"}) ASSERT_TRUE(a.Command(line)) << line;
    ASSERT_TRUE(WaitFor([&] {
      const std::vector<Controller::Frame> all = a.All();
      return std::count_if(all.begin(), all.end(), [](const Controller::Frame& f) {
               return f.type == 'S' && f.code == dra::remote::kEventResults;
             }) >= 2;
    }));
    ASSERT_TRUE(a.Command("STP"));
    const ShortFolder data(locked ? "termlk" : "termfr");
    ASSERT_NE(data.path, "");
    const auto one = a.Command("SDD FileName=" + data.path + "/one.dat;StartFrame=1;NumberRecords=1;Replace=1");
    ASSERT_TRUE(one);
    const std::string record = dra::testing::ReadFile(data.path + "/one.dat");
    ASSERT_GT(record.size(), 16384u);
    std::string many;
    for (int i = 0; i < 200; ++i) many += record;
    const std::string file = dra::testing::WriteFile(data.path + "/many.dat", many);
    // Another process's append session holds the file: a lock on the whole of it.
    const int lockFd = locked ? ::open(file.c_str(), O_WRONLY | O_CLOEXEC) : -1;
    if (locked) {
      ASSERT_GE(lockFd, 0);
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      ASSERT_EQ(::fcntl(lockFd, F_SETLK, &whole), 0);
    }
    dra::testing::WriteFile(hold, "");
    const std::size_t from = a.Send("SDD FileName=" + file + ";StartFrame=1;NumberRecords=1;Append=1");
    ASSERT_TRUE(WaitFor([&] { return FileSize(hold + ".held") >= 0; })) << "the walk is held\n" << Dump(a.All());
    const std::vector<Controller::Frame> sofar = a.All();
    EXPECT_TRUE(std::none_of(sofar.begin() + static_cast<std::ptrdiff_t>(from), sofar.end(),
                             [](const Controller::Frame& f) { return f.type == 'D'; }))
        << "the append waits for its walk\n" << Dump(sofar);
    program.Signal(SIGTERM);
    std::remove(hold.c_str());
    EXPECT_EQ(program.WaitForEnd(), 0) << "ended as a close ends it\n" << dra::testing::ReadFile(errors);
    const std::string said = dra::testing::ReadFile(errors);
    EXPECT_EQ(said.find("did not end within its grace"), std::string::npos) << said;
    const std::string after = dra::testing::ReadFile(file);
    if (locked) {
      ::close(lockFd);
      EXPECT_EQ(after, many) << "the file as it was";
      const std::string line = "DRA-USB: the save of 1 frame into " + file + " was not written: ";
      const std::size_t at = said.find(line);
      ASSERT_NE(at, std::string::npos) << said;
      const std::string why = said.substr(at + line.size(), said.find('\n', at) - at - line.size());
      EXPECT_TRUE(why == "another program held the file until the program had to end" ||
                  why == "the file's records were still being checked until the program had to end")
          << why;
    } else {
      ASSERT_EQ(after.size(), many.size() + record.size()) << "the save written before the program ended\n" << said;
      EXPECT_TRUE(after.compare(0, many.size(), many) == 0) << "the 200 records are as they were";
      EXPECT_TRUE(after.compare(many.size(), record.size(), record) == 0) << "frame 1 as it was when A asked";
      EXPECT_EQ(said.find("was not written"), std::string::npos) << said;
    }
  }
}

// Whether the process `pid` has the file at `path` open for writing.
bool OpenForWriting(pid_t pid, const std::string& path) {
  struct stat want {};
  if (::stat(path.c_str(), &want) != 0) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  DIR* fds = ::opendir((proc + "/fd").c_str());
  if (!fds) return false;
  bool writing = false;
  while (const dirent* e = ::readdir(fds)) {
    struct stat st {};
    if (e->d_name[0] == '.' || ::stat((proc + "/fd/" + e->d_name).c_str(), &st) != 0 || st.st_dev != want.st_dev ||
        st.st_ino != want.st_ino)
      continue;
    std::ifstream info(proc + "/fdinfo/" + e->d_name);
    for (std::string key; info >> key;)
      if (key == "flags:" && info >> key) writing |= (std::strtoul(key.c_str(), nullptr, 8) & O_ACCMODE) == O_WRONLY;
  }
  ::closedir(fds);
  return writing;
}

// A read lock on the whole file, as another program's walk ahead of its append takes while it
// looks for its turn: no append of the program gets the file's turn while it is held. Taken once
// an append under way (the log writes on a thread of its own, a moment after its frames) has
// given it up. The descriptor, -1 when it could not be taken. (The open file's own lock: the
// test's reads of the file meanwhile do not give it back.)
int HoldFilesTurn(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct flock whole {};
  whole.l_type = F_RDLCK;
  whole.l_whence = SEEK_SET;
  if (fd >= 0 && ::fcntl(fd, F_OFD_SETLKW, &whole) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Until the data log's record waits on the fourth walk's own thread for its file's turn, which
// another program holds: the program holds the file open for writing at five looks, each after
// it answered `c`'s IDN?. A look may meet one of the main thread's tries at the turn (the logged
// frame's and one after each of the three walks before), each given up in the handler that made
// it; the walk's append keeps its descriptor while it waits.
bool AppendWaitsOnItsWalksThread(Program& program, Controller& c, const std::string& file) {
  int looks = 0;
  WaitFor([&] { return (OpenForWriting(program.Pid(), file) && ++looks == 5) || !c.Command("IDN?"); });
  return looks == 5;
}

// The data log's record appended on its walk's own thread (another program took the file's turn
// after each of three walks in a row; here a read lock the test holds throughout keeps every turn
// from it) is stopped as that walk is, in its wait for the turn. The log switched off and on
// meanwhile starts the file anew at once: another controller is answered while it does, not after
// the append's 30 s wait. A signal while such a record waits ends the program within its grace as
// a close does, the file as it was and the record named on standard error.
TEST(RemoteProgram, TheDataLogsAppendOnItsWalksThreadIsStoppedBySwitchAndSignal) {
  HeldWalks p("logturn", {"HALVICK_END_GRACE_MS=" + std::to_string(kSignalGraceMs)});
  ASSERT_TRUE(p.Start());
  Controller &a = *p.a, &b = *p.b;
  Program& program = p.program;
  const std::string errors = p.dir + "/stderr.txt";
  const std::string file = p.data.path + "/log.usb-data";
  // `who` runs until a frame more came; the run goes on.
  auto aFrame = [&](Controller& who) {
    const std::size_t from = who.All().size();
    if (!who.Command("RUN")) return false;
    return WaitFor([&] {
      const std::vector<Controller::Frame> all = who.All();
      return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(), [](const Controller::Frame& f) {
        return f.type == 'S' && f.code == dra::remote::kEventResults;
      });
    });
  };
  ASSERT_TRUE(a.Command("LOG DataLogging=1;DataFileName=" + file));
  ASSERT_TRUE(aFrame(a));
  ASSERT_TRUE(a.Command("STP"));
  // The log writes on a thread of its own, a moment after its frame.
  ASSERT_TRUE(WaitFor([&] { return FileSize(file) > 0; })) << "the log started its file";

  const int turn = HoldFilesTurn(file);
  ASSERT_GE(turn, 0);
  ASSERT_TRUE(aFrame(a));
  ASSERT_TRUE(AppendWaitsOnItsWalksThread(program, b, file)) << dra::testing::ReadFile(errors);
  const ino_t old = InodeOf(file);
  for (const char* line : {"STP", "LOG DataLogging=0", "LOG DataLogging=1", "RUN"}) ASSERT_TRUE(b.Command(line)) << line;
  // The next frame starts the file anew; the waiting append is stopped, not waited for (it would
  // wait 30 s for the turn).
  ASSERT_TRUE(WaitFor([&] {
    const auto asked = std::chrono::steady_clock::now();
    const bool answered = a.Command("IDN?").has_value();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 15s) << "A answered while the log starts its file anew";
    return !answered || InodeOf(file) != old;
  }));
  ASSERT_NE(InodeOf(file), old) << "the file started anew";
  ASSERT_TRUE(b.Command("STP"));
  ::close(turn);

  const int again = HoldFilesTurn(file);
  ASSERT_GE(again, 0);
  const std::string before = dra::testing::ReadFile(file);
  ASSERT_TRUE(aFrame(a));
  ASSERT_TRUE(AppendWaitsOnItsWalksThread(program, b, file)) << dra::testing::ReadFile(errors);
  ASSERT_TRUE(a.Command("STP"));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForEnd(), 0) << "ended as a close ends it\n" << dra::testing::ReadFile(errors);
  ::close(again);
  const std::string said = dra::testing::ReadFile(errors);
  EXPECT_EQ(said.find("did not end within its grace"), std::string::npos) << said;
  const std::string after = dra::testing::ReadFile(file);
  EXPECT_TRUE(after == before) << "the file as it was: " << after.size() << " bytes, " << before.size() << " before";
  const std::string line = "DRA-USB: the data log's record into " + file + " was not written: ";
  const std::size_t at = said.find(line);
  ASSERT_NE(at, std::string::npos) << said;
  // Where the close's deadline comes before the append's own wait for the turn ends (30 s), that
  // wait is what it names.
  if (kSignalGraceMs * 2 / 3 < 30000) {
    EXPECT_EQ(said.substr(at + line.size(), said.find('\n', at) - at - line.size()),
              "another program held the file until the program had to end");
  }
}

// Rows of a results log in the other format (not spreadsheet): nine flags, then the date.
std::size_t ResultsRows(const std::string& text) {
  std::size_t rows = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 12 && line[9] == ',' && line[12] == '/') ++rows;
  return rows;
}

// Counted runs with the data log, the results log and both, each started anew and then appending,
// while every flush the program makes is held (a disk whose journal or stick is busy). Another
// controller is answered throughout, the runs end by their count, and each is complete only once
// the disk has gone on and the files hold every frame it logged. (The flushes are held rather than slowed, so that a line
// answered while one is held shows, on any machine, that no handler waits for the disk.)
TEST(RemoteProgram, LoggedRunsAnswerEveryLineWhileTheDiskHoldsTheirFlushesAndLogEveryFrame) {
  const std::string dir = dra::testing::MakeTempDir("heldflush");
  const std::string hold = dir + "/hold";
  const std::string simcam = dra::testing::WriteFile(
      dir + "/sim.txt",
      "[camera]\nserial = 411\nmodel = 384\nsensor = 64 x 48\nbits = 12\nbeam = gauss\n"
      "center = 32, 24\nradius = 10, 8\nrate = 200\nfps = 20\nread_noise = 0.5\nshot_noise = 0\n");
  dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, 64, 48, 12));
  std::vector<std::string> env = ProgramEnv(simcam);
  env.push_back("DRA_TEST_HOLD_FLUSHES=" + hold);
  Program program({}, env, dir + "/stderr.txt");
  const std::string errors = dir + "/stderr.txt";
  const std::string socket = SocketPath();
  ASSERT_TRUE(Answers(dir, socket)) << dra::testing::ReadFile(errors);
  std::atomic<long> count{0};
  Controller a(socket, count), b(socket, count);
  ASSERT_TRUE(a.Connected() && b.Connected());
  const ShortFolder data("heldfl");
  ASSERT_FALSE(data.path.empty());
  ASSERT_TRUE(a.Command("REM 1"));
  ASSERT_TRUE(b.Command("ERR"));  // B hears the frames' results
  constexpr int kFrames = 5;
  constexpr long kRecord = 16384 + 64 * 48 * 2;
  const struct Row {
    const char* what;
    bool data, results;
  } rows[] = {{"the data log", true, false}, {"the results log", false, true}, {"both logs", true, true}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string log = data.path + "/d" + std::to_string(++n) + ".usb-data";
    const std::string results = data.path + "/r" + std::to_string(n) + ".RLG";
    ASSERT_TRUE(a.Command(std::string("LOG DataLogging=") + (row.data ? "1" : "0") + ";ResultsLogging=" + (row.results ? "1" : "0") +
                          ";DataFileName=" + log + ";ResultsFileName=" + results + ";ResultsFormat=0;LoggingMethod=1;NumberFrames=" +
                          std::to_string(kFrames)));
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run == 1 ? "started anew" : "appending");
      dra::testing::WriteFile(hold, "");
      std::remove((hold + ".held").c_str());
      const std::size_t fromB = b.All().size();
      const std::size_t from = a.Send("RUN");
      ASSERT_TRUE(a.Done(from));
      if (run == 1) {
        // The log's file started anew waits for the disk: meanwhile B is answered, and the run goes
        // on to its count; it is not complete while its records wait.
        ASSERT_TRUE(WaitFor([&] { return FileSize(hold + ".held") >= 0; })) << dra::testing::ReadFile(errors);
        ASSERT_TRUE(b.Command("IDN?")) << "B answered while the log's flush waits";
        ASSERT_TRUE(WaitFor([&] {
          const std::vector<Controller::Frame> all = b.All();
          return std::count_if(all.begin() + static_cast<std::ptrdiff_t>(fromB), all.end(), [](const Controller::Frame& f) {
                   return f.type == 'S' && f.code == dra::remote::kEventResults;
                 }) >= kFrames;
        })) << Dump(b.All());
        EXPECT_FALSE(a.Status(dra::remote::kOperationComplete, from, 0ms)) << "complete while its records wait\n" << Dump(a.All());
        std::remove(hold.c_str());
      }
      ASSERT_TRUE(a.Status(dra::remote::kOperationComplete, from)) << "the counted run ended\n" << Dump(a.All());
      // Complete once the files hold every frame the run logged.
      if (row.data) {
        EXPECT_EQ(FileSize(log), run * kFrames * kRecord);
      }
      if (row.results) {
        EXPECT_EQ(ResultsRows(dra::testing::ReadFile(results)), static_cast<std::size_t>(run * kFrames));
      }
      ASSERT_TRUE(b.Command("IDN?"));
      std::remove(hold.c_str());
    }
    ASSERT_TRUE(a.Command("LOG DataLogging=0;ResultsLogging=0"));
  }
  ASSERT_TRUE(a.Command("REM 0"));
}

// A counted run whose last record finds the disk full (no file of the program may grow beyond
// four and a half records): the run's starter hears the failure and then that the run is complete,
// so drarc's WAIT COMPLETE prints the failure before it returns; the file keeps its four records.
TEST(RemoteProgram, ACountedRunWhoseLastRecordFailsIsHeardFailingBeforeItsEnd) {
  const std::string dir = dra::testing::MakeTempDir("lastfails");
  const std::string simcam = dra::testing::WriteFile(
      dir + "/sim.txt",
      "[camera]\nserial = 411\nmodel = 384\nsensor = 64 x 48\nbits = 12\nbeam = gauss\n"
      "center = 32, 24\nradius = 10, 8\nrate = 200\nfps = 20\nread_noise = 0.5\nshot_noise = 0\n");
  dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, 64, 48, 12));
  const std::string errors = dir + "/stderr.txt";
  constexpr long kRecord = 16384 + 64 * 48 * 2;
  Program program({}, ProgramEnv(simcam), errors, 4 * kRecord + kRecord / 2);
  const std::string socket = SocketPath();
  ASSERT_TRUE(Answers(dir, socket)) << dra::testing::ReadFile(errors);
  const ShortFolder data("lastfl");
  ASSERT_FALSE(data.path.empty());
  const std::string log = data.path + "/d.usb-data";
  const DrarcRun r = Drarc(dir, socket,
                           "REM 1\nLOG DataLogging=1;ResultsLogging=0;DataFileName=" + log +
                               ";LoggingMethod=1;NumberFrames=5\nRUN\nWAIT COMPLETE 1 60\nLOG DataLogging=0\nREM 0\n");
  // The run failed: drarc says so by its exit status, as for a refused command.
  EXPECT_EQ(r.status, 1) << r.out;
  const std::size_t failed = r.out.find("REMOTE_ERROR: There is not enough space on the disk.");
  const std::size_t complete = r.out.find("REMOTE_OPERATION_COMPLETE");
  ASSERT_NE(failed, std::string::npos) << r.out;
  ASSERT_NE(complete, std::string::npos) << r.out;
  EXPECT_LT(failed, complete) << r.out;
  EXPECT_EQ(FileSize(log), 4 * kRecord) << "four whole records";
  EXPECT_EQ(program.Wait(0ms), -1000) << dra::testing::ReadFile(errors);
}

// A signal while the disk never gives a flush back (a hung share, a stick pulled out): the close
// waits for the logs' writer until its deadline, names on standard error the record under way and
// the records waiting behind it, and the program ends within its grace, as a close ends it.
TEST(RemoteProgram, ASignalEndsTheProgramInItsGraceWhileALogsFlushNeverComesBack) {
  const std::string dir = dra::testing::MakeTempDir("stuckflush");
  const std::string hold = dir + "/hold";
  const std::string simcam = dra::testing::WriteFile(
      dir + "/sim.txt",
      "[camera]\nserial = 411\nmodel = 384\nsensor = 64 x 48\nbits = 12\nbeam = gauss\n"
      "center = 32, 24\nradius = 10, 8\nrate = 200\nfps = 30\nread_noise = 0.5\nshot_noise = 0\n");
  dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, 64, 48, 12));
  std::vector<std::string> env = ProgramEnv(simcam);
  env.push_back("DRA_TEST_HOLD_FLUSHES=" + hold);
  env.push_back("HALVICK_END_GRACE_MS=" + std::to_string(kSignalGraceMs));
  const std::string errors = dir + "/stderr.txt";
  Program program({}, env, errors);
  const std::string socket = SocketPath();
  ASSERT_TRUE(Answers(dir, socket)) << dra::testing::ReadFile(errors);
  std::atomic<long> count{0};
  Controller a(socket, count);
  ASSERT_TRUE(a.Connected());
  const ShortFolder data("stuckf");
  ASSERT_FALSE(data.path.empty());
  const std::string log = data.path + "/d.usb-data";
  for (const std::string& line : {std::string("REM 1"), std::string("ERR"),
                                 "LOG DataLogging=1;ResultsLogging=0;DataFileName=" + log + ";LoggingMethod=1;NumberFrames=500"})
    ASSERT_TRUE(a.Command(line)) << line;
  dra::testing::WriteFile(hold, "");
  const std::size_t from = a.Send("RUN");
  ASSERT_TRUE(a.Done(from));
  ASSERT_TRUE(WaitFor([&] { return FileSize(hold + ".held") >= 0; })) << dra::testing::ReadFile(errors);
  // A few frames' records wait behind the one held.
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<Controller::Frame> all = a.All();
    return std::count_if(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(), [](const Controller::Frame& f) {
             return f.type == 'S' && f.code == dra::remote::kEventResults;
           }) >= 4;
  })) << Dump(a.All());
  program.Signal(SIGTERM);
  // Named at the close's deadline, and the program ends, while the flush is still held: the
  // writer's thread stays in it to the process's end, which goes on without it.
  EXPECT_EQ(program.WaitForEnd(), 0) << "ended as a close ends it\n" << dra::testing::ReadFile(errors);
  EXPECT_GE(FileSize(hold + ".held"), 0) << "the flush was held to the end";
  std::remove(hold.c_str());
  const std::string said = dra::testing::ReadFile(errors);
  EXPECT_EQ(said.find("did not end within its grace"), std::string::npos) << said;
  EXPECT_NE(said.find("DRA-USB: the data log's record into " + log + " was still being written when the program had to end"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(" records into " + log + " were not written: they were still waiting to be written when the program had to end"),
            std::string::npos)
      << said;
  // The record given up is in the file whole, or the file was never made.
  EXPECT_TRUE(FileSize(log) == -1 || FileSize(log) == 16384 + 64 * 48 * 2) << FileSize(log);
}

// The settings the program keeps in the registry are written by the store's own thread. While
// every flush the program makes is held (from the moment it answers), a configuration loaded
// (which the registry remembers), a run's start and a display change are answered, and another
// controller is answered throughout; the disk has the configuration's name once it goes on.
TEST(RemoteProgram, RegistrySettingsWaitForNoFlushOfTheDisk) {
  const std::string dir = dra::testing::MakeTempDir("regflush");
  const std::string hold = dir + "/hold";
  const std::string simcam = dra::testing::WriteFile(
      dir + "/sim.txt",
      "[camera]\nserial = 412\nmodel = 384\nsensor = 64 x 48\nbits = 12\nbeam = gauss\n"
      "center = 32, 24\nradius = 10, 8\nrate = 200\nfps = 20\n");
  const std::string first = WriteConfig(dir, 64, 48, 12);
  dra::UserRegistry().SetString(kProductKey, "Config", first);
  const dra::testing::ShortFolder folder("regfl");
  ASSERT_FALSE(folder.path.empty());
  const std::string other = dra::testing::WriteFile(folder.path + "/b.usb-cfg", dra::testing::ReadFile(first));
  std::vector<std::string> env = ProgramEnv(simcam);
  env.push_back("DRA_TEST_HOLD_FLUSHES=" + hold);
  const std::string errors = dir + "/stderr.txt";
  Program program({}, env, errors);
  const std::string socket = SocketPath();
  ASSERT_TRUE(Answers(dir, socket)) << dra::testing::ReadFile(errors);
  std::atomic<long> count{0};
  Controller a(socket, count), b(socket, count);
  ASSERT_TRUE(a.Connected() && b.Connected());

  dra::testing::WriteFile(hold, "");
  ASSERT_TRUE(a.Command("REM 1"));
  ASSERT_TRUE(a.Command("LDC ConfigFileName=" + other));
  ASSERT_TRUE(WaitFor([&] { return FileSize(hold + ".held") >= 0; })) << "the name's write waits for the disk\n"
                                                                       << dra::testing::ReadFile(errors);
  ASSERT_TRUE(b.Command("IDN?")) << "B answered while the settings' flush waits";
  const std::size_t from = a.Send("RUN");
  ASSERT_TRUE(a.Done(from));
  ASSERT_TRUE(b.Command("IDN?"));
  ASSERT_TRUE(b.Command("DIS Grid=1"));
  ASSERT_TRUE(a.Command("STP"));
  ASSERT_TRUE(a.Command("REM 0"));
  EXPECT_GE(FileSize(hold), 0) << "all of it while the flush was held";
  EXPECT_EQ(dra::UserRegistry().GetString(kProductKey, "Config"), first) << "not on disk yet";
  std::remove(hold.c_str());
  EXPECT_TRUE(WaitFor([&] { return dra::UserRegistry().GetString(kProductKey, "Config") == other; }))
      << dra::UserRegistry().GetString(kProductKey, "Config").value_or("(none)");
}

// The settings' disk full for a moment: a controller's SDC writes its configuration file, and the
// name it sets, which the registry cannot take then, is told to that controller as an error before
// its D (the other controller hears nothing of it). The name stays in force and is written at the
// close, once the disk has room: the next start opens that configuration.
TEST(RemoteProgram, ASettingsWriteThatFailsIsToldToItsControllerAndWrittenAtTheClose) {
  const Started s = Prepare("regfull", 418);
  const std::string full = s.dir + "/full";
  std::vector<std::string> env = ProgramEnv(s.simcam);
  env.push_back("DRA_TEST_FULL_DISK=" + full);
  env.push_back("DRA_TEST_FULL_DISK_UNDER=" + dra::UserRegistryRoot());
  Program program({}, env, s.errors);
  ASSERT_TRUE(Answers(s.dir, s.socket));
  std::atomic<long> count{0};
  Controller a(s.socket, count), b(s.socket, count);
  ASSERT_TRUE(a.Connected() && b.Connected());
  for (Controller* each : {&a, &b}) ASSERT_TRUE(each->Command("ERR"));
  const std::size_t fromB = b.All().size();
  // In a short folder: a file name of a remote line is at most 63 characters with its key,
  // whatever the length of TMPDIR.
  const ShortFolder folder("regfull");
  ASSERT_FALSE(folder.path.empty());
  const std::string saved = folder.path + "/saved.usb-cfg";
  dra::testing::WriteFile(full, "");
  const auto sdc = a.Command("SDC ConfigFileName=" + saved);
  ASSERT_TRUE(sdc);
  const std::vector<std::string> told = Statuses(Commands(*sdc));
  ASSERT_EQ(told.size(), 1u) << Dump(*sdc);
  // (A window's place the start made may still wait with it.)
  EXPECT_EQ(told[0].rfind("REMOTE_ERROR: The settings of SOFTWARE\\Halvick\\DRA-USB (", 0), 0u) << told[0];
  EXPECT_NE(told[0].find("Config) could not be written: "), std::string::npos) << told[0];
  EXPECT_GT(FileSize(saved), 0) << "the configuration file is written";
  ASSERT_TRUE(b.Command("IDN?"));
  const std::vector<Controller::Frame> all = b.All();
  EXPECT_EQ(Statuses(Commands(std::vector<Controller::Frame>(all.begin() + static_cast<std::ptrdiff_t>(fromB), all.end()))),
            std::vector<std::string>{});
  EXPECT_NE(dra::UserRegistry().GetString(kProductKey, "Config"), saved) << "not on disk while it is full";

  std::remove(full.c_str());
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForEnd(), 0) << dra::testing::ReadFile(s.errors);
  EXPECT_EQ(dra::UserRegistry().GetString(kProductKey, "Config"), saved) << dra::testing::ReadFile(s.errors);
}

// A controller's settings change while the write of its earlier one still waits for the disk (every
// flush of the settings folder held): its D waits for its own write, here for the bound a slow disk
// is given, not at once; once the disk goes on it keeps the configuration saved last.
TEST(RemoteProgram, ASecondSettingsChangeWaitsForItsOwnWrite) {
  const Started s = Prepare("regsecond", 419);
  const std::string hold = s.dir + "/hold";
  std::vector<std::string> env = ProgramEnv(s.simcam);
  env.push_back("DRA_TEST_HOLD_FLUSHES=" + hold);
  env.push_back("DRA_TEST_HOLD_FLUSHES_UNDER=" + dra::UserRegistryRoot());
  Program program({}, env, s.errors);
  ASSERT_TRUE(Answers(s.dir, s.socket));
  std::atomic<long> count{0};
  Controller a(s.socket, count);
  ASSERT_TRUE(a.Connected());
  const ShortFolder folder("regsec");
  ASSERT_FALSE(folder.path.empty());
  const std::string first = folder.path + "/a.usb-cfg", second = folder.path + "/b.usb-cfg";
  dra::testing::WriteFile(hold, "");
  ASSERT_TRUE(a.Command("SDC ConfigFileName=" + first));
  ASSERT_TRUE(WaitFor([&] { return FileSize(hold + ".held") >= 0; })) << dra::testing::ReadFile(s.errors);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(a.Command("SDC ConfigFileName=" + second));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 2s) << "D before its own write or the bound";
  EXPECT_GE(FileSize(hold), 0) << "the flush is still held";
  std::remove(hold.c_str());
  EXPECT_TRUE(WaitFor([&] { return dra::UserRegistry().GetString(kProductKey, "Config") == second; }))
      << dra::UserRegistry().GetString(kProductKey, "Config").value_or("(none)");
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForEnd(), 0) << dra::testing::ReadFile(s.errors);
  // Each line was done at its own bound.
  const std::string said = dra::testing::ReadFile(s.errors);
  std::size_t released = 0;
  for (std::size_t at = said.find("line is done before the settings"); at != std::string::npos;
       at = said.find("line is done before the settings", at + 1))
    ++released;
  EXPECT_EQ(released, 2u) << said;
}

// A palette file of 100 bytes (too short to be one) in the program's palette folder, for as long
// as it lives; the folder goes too when it made it.
class ShortPalette {
 public:
  ShortPalette() {
    const std::string program = DRA_USB_PATH;
    folder_ = program.substr(0, program.rfind('/') + 1) + "Palette";
    made_ = ::mkdir(folder_.c_str(), 0755) == 0;
    name = "short-" + std::to_string(getpid()) + ".pal";
    dra::testing::WriteFile(folder_ + "/" + name, std::string(100, 'x'));
  }
  ~ShortPalette() {
    std::remove((folder_ + "/" + name).c_str());
    if (made_) ::rmdir(folder_.c_str());
  }
  ShortPalette(const ShortPalette&) = delete;
  ShortPalette& operator=(const ShortPalette&) = delete;
  std::string name;

 private:
  std::string folder_;
  bool made_ = false;
};

// The palette the view shows (the reply of PAL?, its colour bytes whole), asked by `c`.
std::string Palette(Controller& c) {
  const auto done = c.Command("PAL?");
  if (done)
    for (const Controller::Frame& f : *done)
      if (f.type == 'R') return f.text;
  return "";
}

// A controller stepping through the 4 fitted frames of the ring on a thread of its own, each line
// as soon as the one before is answered, until End (or its end of life).
class FrameSteps {
 public:
  void Start(Controller& c) {
    thread_ = std::thread([this, &c] {
      for (int i = 0; !stop_; ++i)
        if (!c.Command("DSF FrameNumber=" + std::to_string(1 + i % 4))) break;
    });
  }
  void End() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~FrameSteps() { End(); }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Controller A steps through the fitted frames of the ring as fast as it is answered; B changes
// the frame count meanwhile, which frees frames and so waits for the fit under way. A frame shown
// while another is fitted stands for those shown before it, so B's change waits for that fit and
// the last frame shown, never for every frame A asked for: B's line is answered by the end of
// A's, and a controller that comes later is answered too.
TEST(RemoteProgram, ASettingsLineHeldForAnotherControllersFitsIsAnswered) {
  FittedFrames p("heldline");
  ASSERT_TRUE(p.Start()) << p.Errors();
  Controller& a = *p.a;
  Controller& b = *p.b;
  constexpr int kLines = 200;
  std::size_t camFrom = 0;
  std::chrono::steady_clock::time_point lastOfA;
  for (int i = 0; i < kLines; ++i) {
    // Frames 1 to 3, which stay in the ring whatever B asks.
    const auto done = a.Command("DSF FrameNumber=" + std::to_string(1 + i % 3));
    ASSERT_TRUE(done) << i;
    EXPECT_EQ(Statuses(Commands(*done)), std::vector<std::string>{}) << i;
    if (i == 20) camFrom = b.Send("CAM NumberFrames=3");
  }
  lastOfA = std::chrono::steady_clock::now();
  const auto cam = b.Done(camFrom);
  ASSERT_TRUE(cam) << "B's line was answered\n" << Dump(b.All());
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastOfA);
  RecordProperty("BAnsweredAfterAsLastLineMs", static_cast<int>(std::max<long long>(0, waited.count())));
  EXPECT_EQ(Statuses(Commands(*cam)), std::vector<std::string>{}) << Dump(*cam);
  // A controller that comes afterwards: its change is answered, and in force.
  std::atomic<long> count{0};
  Controller c(p.socket, count);
  ASSERT_TRUE(c.Connected());
  const auto two = c.Command("CAM NumberFrames=2");
  ASSERT_TRUE(two) << "a later controller's line was answered";
  EXPECT_EQ(Statuses(*two), std::vector<std::string>{});
  const auto query = c.Command("CAM?");
  ASSERT_TRUE(query);
  EXPECT_EQ(Value(ReplyOf(*query), "CAM", "NumberFrames"), "2") << ReplyOf(*query);
  EXPECT_EQ(p.program.Wait(0ms), -1000) << p.Errors();
}

// B's display changes while A steps through fitted frames, while A's live run fits every frame
// and while A calibrates: each is in force when B gets its D (the palette B asks for next is the one it chose),
// and what a change raises (a palette file too short to be one) goes to B alone, before its
// D, though A subscribed to the statuses.
TEST(RemoteProgram, AControllersDisplayChangeIsInForceAtItsDoneDuringFitsAndRuns) {
  FittedFrames p("doneapplied");
  ASSERT_TRUE(p.Start()) << p.Errors();
  const ShortPalette shortPalette;
  Controller& a = *p.a;
  Controller& b = *p.b;
  // The palette of each colour scheme, asked with nothing else going on.
  std::vector<std::string> palettes;
  for (int colors = 0; colors < 3; ++colors) {
    ASSERT_TRUE(b.Command("DIS BeamColors=" + std::to_string(colors)));
    palettes.push_back(Palette(b));
  }
  ASSERT_NE(palettes[0], palettes[1]);
  ASSERT_NE(palettes[1], palettes[2]);

  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "during A's fitted live run" : "while A steps through fitted frames");
    // A's stepping, ended however the case ends.
    FrameSteps stepping;
    if (live) {
      ASSERT_TRUE(a.Command("RUN"));
    } else {
      stepping.Start(a);
    }
    const std::size_t heardByA = a.All().size();
    int stale = 0;
    for (int i = 0; i < 40; ++i) {
      const int colors = (i + 1) % 3;
      const auto done = b.Command("DIS BeamColors=" + std::to_string(colors));
      ASSERT_TRUE(done) << i;
      EXPECT_EQ(Statuses(Commands(*done)), std::vector<std::string>{}) << i;
      if (Palette(b) != palettes[static_cast<std::size_t>(colors)]) ++stale;
    }
    EXPECT_EQ(stale, 0) << "of 40 changes, stale after their D";
    // The user palette from a file too short to be one: B hears why before its D.
    const auto bad = b.Command("DIS BeamColors=3;PaletteFileName=" + shortPalette.name);
    ASSERT_TRUE(bad);
    const std::vector<std::string> heard = Statuses(Commands(*bad));
    ASSERT_EQ(heard.size(), 1u) << Dump(*bad);
    EXPECT_EQ(heard[0].rfind("REMOTE_ERROR: Error loading palette file", 0), 0u) << heard[0];
    ASSERT_TRUE(b.Command("DIS BeamColors=2"));
    stepping.End();
    if (live) {
      ASSERT_TRUE(a.Command("STP"));
    }
    const std::vector<Controller::Frame> all = a.All();
    for (std::size_t i = heardByA; i < all.size(); ++i) {
      if (all[i].type == 'S') {
        EXPECT_EQ(all[i].text.find("palette"), std::string::npos) << "A heard " << all[i].text;
      }
    }
  }
  // During A's Veltrim calibration: B's change waits for the run (which uses the capture object
  // and the frames) and is in force at its D; A hears the calibration's end.
  const std::size_t runFrom = a.Send("CAL");
  ASSERT_TRUE(a.Done(runFrom));
  const auto during = b.Command("DIS BeamColors=0");
  ASSERT_TRUE(during);
  EXPECT_EQ(Statuses(Commands(*during)), std::vector<std::string>{}) << Dump(*during);
  EXPECT_EQ(Palette(b), palettes[0]) << "stale after its D during Veltrim";
  // A calibration of dozens of fitted frames can take tens of seconds under ThreadSanitizer on a
  // loaded two-core runner, with other tests beside it: its end is awaited as a long run's.
  ASSERT_TRUE(a.Status(dra::remote::kOperationComplete, runFrom, std::chrono::milliseconds(kLongRunLimitMs)))
      << Joined(Statuses(a.All()));
  EXPECT_EQ(p.program.Wait(0ms), -1000) << p.Errors();
}

// The quantitative centroid of the results in force ("X,Y" as the RDR? values give them) among
// the frames of an RDR? Labels=1 (empty when there is none).
std::string Centroid(const std::vector<Controller::Frame>& frames) {
  std::vector<std::string> replies;
  for (const Controller::Frame& f : frames)
    if (f.type == 'R') replies.push_back(f.text.substr(0, f.text.find('\0')));
  if (replies.size() != 2) return "";
  const auto items = [](const std::string& reply) {
    std::vector<std::string> v;
    std::istringstream in(reply.substr(reply.find(' ') + 1));
    for (std::string item; std::getline(in, item, ',');) v.push_back(item);
    return v;
  };
  const std::vector<std::string> labels = items(replies[0]), values = items(replies[1]);
  const auto x = std::find(labels.begin(), labels.end(), "Centroid X");
  if (x == labels.end() || x + 1 == labels.end() || *(x + 1) != "Centroid Y" || values.size() != labels.size()) return "";
  const std::size_t i = static_cast<std::size_t>(x - labels.begin());
  return values[i] + "," + values[i + 1];
}
std::string Centroid(Controller& c) {
  const auto done = c.Command("RDR? Labels=1");
  return done ? Centroid(*done) : "";
}

// Three stored frames of a beam that moves from frame to frame (told apart by their centroids),
// the Gaussian fit on: A shows frame 1, and while it is fitted B shows frame 2 and, after its D,
// frame 1 again. Once all is at rest, the frame shown is 1 and the results in force are frame
// 1's. (B's second line used to be taken as standing for the fit under way, and frame 2, queued
// behind it, was fitted last: its results were in force under frame 1.) A top-hat beam takes the
// fit many steps, each a pass of the loop, so B's lines come within it even on a small camera.
TEST(RemoteProgram, TheResultsInForceAreThoseOfTheFrameShownLastAfterFramesShownDuringAFit) {
  const Started s = Prepare("shownlast", 413, {640, 480, 170, 120, 30, "fps = 30\njitter = 60\n", "tophat"});
  Program program({}, ProgramEnv(s.simcam), s.errors);
  ASSERT_TRUE(Answers(s.dir, s.socket));
  std::atomic<long> count{0};
  Controller a(s.socket, count), b(s.socket, count);
  ASSERT_TRUE(a.Connected() && b.Connected());
  // A change of the aperture (to what it is) waits for the handler of a fit under way: its D
  // comes once the loop is at rest.
  const char* const kRest = "APT DrawShape=0";
  for (const char* line : {"REM 1", "ERR", kRest, "COM Gauss=0;GaussMethod=0;Tophat=0", "CAP CaptureMethod=0",
                           "CAM NumberFrames=3", "RUN"}) {
    const auto done = a.Command(line);
    ASSERT_TRUE(done) << line;
    ASSERT_EQ(Statuses(Commands(*done)), std::vector<std::string>{}) << line << "\n" << Dump(*done);
  }
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<Controller::Frame> all = a.All();
    return std::count_if(all.begin(), all.end(), [](const Controller::Frame& f) {
             return f.type == 'S' && f.code == dra::remote::kEventResults;
           }) >= 3;
  })) << dra::testing::ReadFile(s.errors);
  ASSERT_TRUE(a.Command("STP"));
  ASSERT_TRUE(a.Command("COM Gauss=1"));
  // Each frame's centroid, shown on its own.
  std::string centroid[4];
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(a.Command("DSF FrameNumber=" + std::to_string(n)));
    ASSERT_TRUE(a.Command(kRest));
    centroid[n] = Centroid(a);
    ASSERT_NE(centroid[n], "") << n;
  }
  ASSERT_NE(centroid[1], centroid[2]);
  ASSERT_NE(centroid[1], centroid[3]);

  int within = 0, rounds = 0;
  for (; rounds < 8 && within < 3; ++rounds) {
    SCOPED_TRACE(rounds);
    ASSERT_TRUE(a.Command("DSF FrameNumber=3"));
    ASSERT_TRUE(a.Command(kRest));
    // A's D comes from the fit's pump: its frame is in work.
    const auto first = a.Command("DSF FrameNumber=1");
    ASSERT_TRUE(first);
    // B's lines, each handed over once the one before it is done.
    const std::size_t from = b.Send("DSF FrameNumber=2");
    b.Send("DSF FrameNumber=1");
    b.Send("RDR? Labels=1");
    std::vector<Controller::Frame> heard;
    for (int line = 0; line < 3; ++line) {
      const auto done = b.Done(from + heard.size());
      ASSERT_TRUE(done) << line;
      if (line < 2) {
        EXPECT_EQ(Statuses(Commands(*done)), std::vector<std::string>{}) << Dump(*done);
      } else if (Centroid(*done) == centroid[3]) {
        ++within;  // frame 1's fit had not ended
      }
      heard.insert(heard.end(), done->begin(), done->end());
    }
    ASSERT_TRUE(a.Command(kRest));
    const auto shown = a.Command("DSF?");
    ASSERT_TRUE(shown);
    EXPECT_EQ(Value(ReplyOf(*shown), "DSF", "FrameNumber"), "1") << Dump(*shown);
    EXPECT_EQ(Centroid(a), centroid[1]) << "frame 2's is " << centroid[2];
  }
  RecordProperty("RoundsWithinTheFit", within);
  EXPECT_GT(within, 0) << "of " << rounds << " rounds, B's lines came within A's fit";
  EXPECT_EQ(program.Wait(0ms), -1000) << dra::testing::ReadFile(s.errors);
}

// B's palette change and C's grid change sent at once, while A steps through fitted frames: the
// fit holds both notices, and one pass applies both changes. What B's change raises (a palette
// file too short to be one) goes to B alone, before its D, and C's line is answered with a bare D;
// A, subscribed to the statuses, hears nothing of it. Then, with that palette in force and told,
// a CAM line of C's or of B's reads no palette file and is told nothing.
TEST(RemoteProgram, EachControllerHearsOnlyWhatItsOwnLineRaised) {
  FittedFrames p("ownerrors");
  ASSERT_TRUE(p.Start()) << p.Errors();
  const ShortPalette shortPalette;
  Controller& a = *p.a;
  Controller& b = *p.b;
  Controller c(p.socket, p.count);
  ASSERT_TRUE(c.Connected());
  FrameSteps stepping;
  stepping.Start(a);
  const std::size_t heardByA = a.All().size();
  const std::string bad = "DIS BeamColors=3;PaletteFileName=" + shortPalette.name;
  int wrong = 0;
  constexpr int kTries = 8;
  for (int i = 0; i < kTries; ++i) {
    ASSERT_TRUE(b.Command("DIS BeamColors=2")) << i;
    const std::size_t fromB = b.Send(bad);
    const std::size_t fromC = c.Send("DIS Grid=" + std::to_string(i % 2));
    const auto doneB = b.Done(fromB);
    const auto doneC = c.Done(fromC);
    ASSERT_TRUE(doneB && doneC) << i;
    const std::vector<std::string> heardB = Statuses(Commands(*doneB)), heardC = Statuses(Commands(*doneC));
    const bool right = heardB.size() == 1 && heardB[0].rfind("REMOTE_ERROR: Error loading palette file", 0) == 0 &&
                       heardC.empty();
    if (!right) {
      ++wrong;
      ADD_FAILURE() << "try " << i << "\nB heard:\n" << Joined(heardB) << "C heard:\n" << Joined(heardC);
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << kTries << " tries";
  stepping.End();
  // The palette that cannot be read is in force, and B was told: camera lines tell nobody.
  for (Controller* sender : {&c, &b}) {
    for (const char* line : {"CAM NumberFrames=3", "CAM NumberFrames=4"}) {
      const auto done = sender->Command(line);
      ASSERT_TRUE(done) << line;
      EXPECT_EQ(Statuses(Commands(*done)), std::vector<std::string>{}) << (sender == &b ? "B: " : "C: ") << line;
    }
  }
  const std::vector<Controller::Frame> all = a.All();
  for (std::size_t i = heardByA; i < all.size(); ++i) {
    if (all[i].type == 'S') {
      EXPECT_EQ(all[i].text.find("palette"), std::string::npos) << "A heard " << all[i].text;
    }
  }
  EXPECT_EQ(p.program.Wait(0ms), -1000) << p.Errors();
}

// No controller waits for a box on the desktop. Controller A starts a run of fitted frames on a
// large camera whose first frame raises a box of DRA-USB's own work from under its fit: the
// pass/fail TTL output with no TTL device, or a results log whose folder does not exist (which
// also stops the run). Controller B streams its lines across the moment the box opens, each after
// the last one's D, as a polling script does: every line is answered, none is refused, and each
// is in force at its D; the box, once open, holds nothing (only a Veltrim or gain run, probed with
// a CAL that changes nothing, is refused naming it).
TEST(RemoteProgram, NoControllerWaitsForABoxOnTheDesktop) {
  struct Case {
    const char* what;
    const char* setting;  // A's line that makes the first frame raise the box
    const char* caption;
  };
  const Case cases[] = {
      {"the TTL output's box", "PFF PassFail=1;When=0;TTL=1;Total=1,0;TotalMin=1e11;TotalMax=2e11",
       "Pass/Fail TTL Output"},
      {"the results log's box", "LOG ResultsLogging=1;ResultsFileName=/nonexistent/r.txt", "Logging Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Started s = Prepare("ttlbox", 411, SimBeam{1616, 1216, 420, 300, 200, "", "gauss"});
    dra::UserRegistry().SetString(kProductKey, "TTLDevice", s.dir + "/no-such-tty");
    Program program({}, ProgramEnv(s.simcam), s.errors);
    ASSERT_TRUE(Answers(s.dir, s.socket)) << dra::testing::ReadFile(s.errors);
    std::atomic<long> count{0};
    Controller a(s.socket, count), b(s.socket, count);
    ASSERT_TRUE(a.Connected() && b.Connected());
    for (const char* line : {"COM Gauss=1", "CAM NumberFrames=4", c.setting, "REM 0"}) {
      const auto done = a.Command(line);
      ASSERT_TRUE(done) << line;
      ASSERT_EQ(Statuses(Commands(*done)), std::vector<std::string>{}) << line;
    }
    const std::string probeRefused = std::string("REMOTE_ERROR: CAL - cannot be done while a message box \"") +
                                     c.caption + "\" is open on DRA-USB's screen";
    ASSERT_TRUE(a.Command("RUN"));
    int grid = 0, afterOpen = 0, lines = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ipctest::kEndLimitMs);
    while (afterOpen < 6 && std::chrono::steady_clock::now() < end) {
      grid = 1 - grid;
      const std::string line = "DIS Grid=" + std::to_string(grid);
      const auto done = b.Command(line);
      ASSERT_TRUE(done) << line << " (line " << lines << "): no D\n" << dra::testing::ReadFile(s.errors);
      EXPECT_EQ(Statuses(Commands(*done)), std::vector<std::string>{}) << line << "\n" << Dump(*done);
      ++lines;
      const auto inForce = b.Command("DIS?");
      ASSERT_TRUE(inForce);
      EXPECT_EQ(Value(ReplyOf(*inForce) + "\n", "DIS", "Grid"), std::to_string(grid)) << "in force at its D";
      // Whether the box is open: a CAL that changes nothing is refused naming it while it is.
      const auto probe = b.Command("CAL VeltrimOff=0");
      ASSERT_TRUE(probe);
      const std::vector<std::string> heard = Statuses(Commands(*probe));
      if (afterOpen > 0 || heard == std::vector<std::string>{probeRefused}) {
        EXPECT_EQ(heard, std::vector<std::string>{probeRefused}) << "the box stays open";
        ++afterOpen;
      } else {
        EXPECT_EQ(heard, std::vector<std::string>{}) << "nothing else refuses it";
      }
    }
    EXPECT_EQ(afterOpen, 6) << "the box opened (lines answered: " << lines << ")\n" << dra::testing::ReadFile(s.errors);
    EXPECT_TRUE(a.Command("STP"));
    EXPECT_EQ(program.Wait(0ms), -1000) << dra::testing::ReadFile(s.errors);
  }
}

// Options > Beam Display... chosen from the menu while a fitted live run is on: the click is served
// in a frame's fit, and the dialog opens once that frame's handler has returned, as one chosen at
// rest. A controller's line sent just before the click is answered, and one sent while the dialog
// is open is applied as with nothing open.
TEST(RemoteProgram, ABeamDisplayDialogChosenDuringAFittedRunHoldsNothing) {
  const Started s = Prepare("menudialog", 412, SimBeam{1616, 1216, 300, 200, 200, "", "gauss"});
  auto link = dra::ipc::Attach();
  ASSERT_NE(link, nullptr);
  Program program({}, ProgramEnv(s.simcam), s.errors);
  ASSERT_TRUE(Answers(s.dir, s.socket)) << dra::testing::ReadFile(s.errors);
  const std::vector<std::uint32_t> frames = FrameWindows(1);
  ASSERT_EQ(frames.size(), 1u);
  std::atomic<long> count{0};
  Controller a(s.socket, count), b(s.socket, count);
  ASSERT_TRUE(a.Connected() && b.Connected());
  for (const char* line : {"ERR", "COM Gauss=1", "CAM NumberFrames=4", "RUN"}) {
    const auto done = a.Command(line);
    ASSERT_TRUE(done) << line;
    ASSERT_EQ(Statuses(Commands(*done)), std::vector<std::string>{}) << line;
  }
  // Fitted frames are coming.
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<Controller::Frame> all = a.All();
    return std::count_if(all.begin(), all.end(), [](const Controller::Frame& f) {
             return f.type == 'S' && f.code == dra::remote::kEventResults;
           }) >= 2;
  })) << dra::testing::ReadFile(s.errors);
  // A line just before the click, then Options > Beam Display... as the menu posts it.
  const std::size_t before = b.Send("DIS Grid=1");
  constexpr std::uint32_t kMenuBeamDisplay = 10106;
  ASSERT_TRUE(dra::PostMessage(frames[0], dra::WM_COMMAND, kMenuBeamDisplay, 0));
  const auto first = b.Done(before);
  ASSERT_TRUE(first) << "the line before the click: no D\n" << dra::testing::ReadFile(s.errors);
  EXPECT_EQ(Statuses(Commands(*first)), std::vector<std::string>{}) << Dump(*first);
  // The dialog is open once a CAL that changes nothing is refused naming it.
  const std::string open = "REMOTE_ERROR: CAL - cannot be done while a dialog \"Beam Display\" is open on DRA-USB's screen";
  ASSERT_TRUE(WaitFor([&] {
    const auto probe = b.Command("CAL VeltrimOff=0");
    return probe && Statuses(Commands(*probe)) == std::vector<std::string>{open};
  })) << dra::testing::ReadFile(s.errors);
  for (const char* line : {"DIS Grid=0", "DIS Grid=1", "PFF Beep=1"}) {
    const auto done = b.Command(line);
    ASSERT_TRUE(done) << line << ": no D\n" << dra::testing::ReadFile(s.errors);
    EXPECT_EQ(Statuses(Commands(*done)), std::vector<std::string>{}) << line << "\n" << Dump(*done);
  }
  const auto dis = b.Command("DIS?");
  ASSERT_TRUE(dis);
  EXPECT_EQ(Value(ReplyOf(*dis) + "\n", "DIS", "Grid"), "1") << ReplyOf(*dis);
  const auto still = b.Command("CAL VeltrimOff=0");
  ASSERT_TRUE(still);
  EXPECT_EQ(Statuses(Commands(*still)), std::vector<std::string>{open}) << "the dialog is still the person's";
  EXPECT_TRUE(a.Command("STP"));
  EXPECT_EQ(program.Wait(0ms), -1000) << dra::testing::ReadFile(s.errors);
}

#ifdef DRA_TEST_X
// DRA-USB on an X display of the test's own (Xvfb), on a small simulated camera.
struct ProgramOnX {
  ProgramOnX(const char* name, int serial, const std::vector<std::string>& moreEnv = {})
      : s(Prepare(name, serial, SimBeam{320, 240, 30, 20, 200, "", "gauss"})),
        link(dra::ipc::Attach()),
        program({}, WithEnv(ProgramEnvOnDisplay(s.simcam, x.display()), moreEnv), s.errors) {}
  static std::vector<std::string> WithEnv(std::vector<std::string> env, const std::vector<std::string>& more) {
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  // It answers on its socket and its main window is listed; false when not.
  bool Up() {
    if (!x.ok() || !link || !Answers(s.dir, s.socket)) return false;
    frames = FrameWindows(1);
    return frames.size() == 1;
  }
  // Options > Beam Display..., as the menu posts it, once shown (0 when it does not come up).
  xcb_window_t OpenBeamDisplay() {
    constexpr std::uint32_t kMenuBeamDisplay = 10106;
    xcb_window_t dialog = 0;
    if (!dra::PostMessage(frames[0], dra::WM_COMMAND, kMenuBeamDisplay, 0)) return 0;
    WaitFor([&] { return (dialog = x.FindShown("Beam Display")) != 0; });
    return dialog;
  }
  std::string Errors() const { return dra::testing::ReadFile(s.errors); }

  dra::testing::OwnXServer x;
  const Started s;
  std::unique_ptr<dra::ipc::Attachment> link;
  Program program;
  std::vector<std::uint32_t> frames;
};

constexpr std::uint32_t kKeyTab = 0xff09, kKeySpace = 0x20, kKeyReturn = 0xff0d;

// With Options > Beam Display... open on the screen (an X display of the test's own), a
// controller's lines are applied and answered as with nothing open. The person's OK then writes
// the dialog over the settings in force: a field the person left as shown keeps the controller's
// value, so nothing the controller set is undone by a dialog opened before it.
TEST(RemoteProgram, AControllersLinesAreAnsweredWhileTheBeamDisplayDialogIsOpen) {
  if (!dra::testing::OwnXServer::Installed()) GTEST_SKIP() << "no Xvfb to show the dialog on";
  ProgramOnX p("xdialog", 412);
  ASSERT_TRUE(p.Up()) << p.x.why() << p.Errors();
  const xcb_window_t dialog = p.OpenBeamDisplay();
  ASSERT_NE(dialog, 0u) << "the dialog shown";
  std::atomic<long> count{0};
  Controller c(p.s.socket, count);
  ASSERT_TRUE(c.Connected());
  for (const char* line : {"DIS Grid=1", "CAM NumberFrames=3", "COM Gauss=1", "CAP CaptureInterval=2"}) {
    const auto done = c.Command(line);
    ASSERT_TRUE(done) << line << ": no D\n" << p.Errors();
    EXPECT_EQ(Statuses(Commands(*done)), std::vector<std::string>{}) << line;
  }
  const auto before = c.Command("DIS?");
  ASSERT_TRUE(before);
  EXPECT_NE(ReplyOf(*before).find(";Grid=1;"), std::string::npos) << ReplyOf(*before);
  EXPECT_TRUE(p.x.Mapped(dialog)) << "the dialog is still open";
  // The person's OK (Return on its default button).
  ASSERT_TRUE(p.x.TypeKey(dialog, kKeyReturn));
  ASSERT_TRUE(WaitFor([&] { return p.x.FindShown("Beam Display") == 0; })) << "the dialog closed";
  const auto after = c.Command("DIS?");
  ASSERT_TRUE(after);
  EXPECT_NE(ReplyOf(*after).find(";Grid=1;"), std::string::npos) << "the OK kept the controller's grid\n"
                                                                   << ReplyOf(*after);
  EXPECT_EQ(p.program.Wait(0ms), -1000) << p.Errors();
}

// Options > Beam Display... open on the 3D view: a controller's DIS BeamView2D=1 switches the
// view to 2D and the dialog marks 2D. The person's 3D (Tab from the 2D radio, where the dialog
// puts the focus, and Space) and OK then leave the 3D view: had the dialog kept marking 3D, the
// person's click would have changed nothing.
TEST(RemoteProgram, ThePersonsThreeDAfterAControllersTwoDLeavesTheThreeDView) {
  if (!dra::testing::OwnXServer::Installed()) GTEST_SKIP() << "no Xvfb to show the dialog on";
  ProgramOnX p("xview", 415);
  ASSERT_TRUE(p.Up()) << p.x.why() << p.Errors();
  std::atomic<long> count{0};
  Controller c(p.s.socket, count);
  ASSERT_TRUE(c.Connected());
  auto view2D = [&] {
    const auto q = c.Command("DIS?");
    return q ? Value(ReplyOf(*q), "DIS", "BeamView2D") : std::string("no D");
  };
  const auto threeD = c.Command("DIS BeamView2D=0");
  ASSERT_TRUE(threeD);
  ASSERT_EQ(Statuses(Commands(*threeD)), std::vector<std::string>{});
  ASSERT_EQ(view2D(), "0");
  const xcb_window_t dialog = p.OpenBeamDisplay();
  ASSERT_NE(dialog, 0u) << "the dialog shown";
  const auto twoD = c.Command("DIS BeamView2D=1");
  ASSERT_TRUE(twoD) << p.Errors();
  EXPECT_EQ(Statuses(Commands(*twoD)), std::vector<std::string>{});
  EXPECT_EQ(view2D(), "1");
  ASSERT_TRUE(p.x.Mapped(dialog)) << "the dialog is still open";
  for (const std::uint32_t key : {kKeyTab, kKeySpace, kKeyReturn}) ASSERT_TRUE(p.x.TypeKey(dialog, key));
  ASSERT_TRUE(WaitFor([&] { return p.x.FindShown("Beam Display") == 0; })) << "the dialog closed";
  EXPECT_EQ(view2D(), "0") << "the person's 3D is taken";
  EXPECT_EQ(p.program.Wait(0ms), -1000) << p.Errors();
}

// In remote mode, with File > Load... open on the screen (an X display of the test's own), a
// controller's REM 0 is refused naming the dialog, and REM? answers the mode in force, while the
// dialog is open and after the person has closed it.
TEST(RemoteProgram, ARemRefusedUnderTheLoadDialogLeavesTheModeRemQueryAnswers) {
  if (!dra::testing::OwnXServer::Installed()) GTEST_SKIP() << "no Xvfb to show the dialog on";
  ProgramOnX p("xremload", 416);
  ASSERT_TRUE(p.Up()) << p.x.why() << p.Errors();
  std::atomic<long> count{0};
  Controller c(p.s.socket, count);
  ASSERT_TRUE(c.Connected());
  ASSERT_TRUE(c.Command("REM 1"));
  auto mode = [&] {
    const auto done = c.Command("REM?");
    return done ? ReplyOf(*done).substr(0, 12) : std::string("no D");
  };
  ASSERT_EQ(mode(), "REM Remote=1");
  // File > Load..., as the menu posts it.
  constexpr std::uint32_t kMenuFileOpen = 10001, kKeyEscape = 0xff1b;
  ASSERT_TRUE(dra::PostMessage(p.frames[0], dra::WM_COMMAND, kMenuFileOpen, 0));
  xcb_window_t dialog = 0;
  ASSERT_TRUE(WaitFor([&] { return (dialog = p.x.FindShown("Load Data from File")) != 0; })) << "the dialog shown";
  const auto refused = c.Command("REM 0");
  ASSERT_TRUE(refused) << p.Errors();
  EXPECT_EQ(Statuses(Commands(*refused)),
            std::vector<std::string>{
                "REMOTE_ERROR: REM - cannot be done while a dialog \"Load Data from File\" is open on DRA-USB's screen"});
  EXPECT_EQ(mode(), "REM Remote=1") << "the refused REM 0 changed nothing";
  EXPECT_TRUE(p.x.Mapped(dialog)) << "the dialog is still open";
  // The person closes it (Escape).
  ASSERT_TRUE(p.x.TypeKey(dialog, kKeyEscape));
  ASSERT_TRUE(WaitFor([&] { return p.x.FindShown("Load Data from File") == 0; })) << "the dialog closed";
  EXPECT_EQ(mode(), "REM Remote=1");
  // A line in remote mode still goes to the controller: a status, not a box.
  const auto ldd = c.Command("LDD FileName=/nonexistent/x.usb-data");
  ASSERT_TRUE(ldd);
  EXPECT_FALSE(Statuses(Commands(*ldd)).empty()) << Dump(*ldd);
  EXPECT_EQ(p.program.Wait(0ms), -1000) << p.Errors();
}
// A controller's load far into a data file the program has not walked waits for the file's walk
// (held here, DRA_TEST_HOLD_WALKS); meanwhile the person opens a File menu dialog, whose command
// holds nothing while it is open and refuses a new line (its OK orders work on what the person
// saw). The walk's end comes in the dialog's loop: the load is made there and its D comes while
// the dialog is still open, with the record asked for in frame 1; a new line is refused naming the
// dialog.
TEST(RemoteProgram, AFarLoadWhoseWalkEndsUnderAFileMenuDialogIsAnsweredWhileItIsOpen) {
  if (!dra::testing::OwnXServer::Installed()) GTEST_SKIP() << "no Xvfb to show the dialog on";
  const ShortFolder data("xfar");
  ASSERT_FALSE(data.path.empty());
  const std::string hold = data.path + "/hold";
  ProgramOnX p("xfarload", 417, {"DRA_TEST_HOLD_WALKS=" + hold});
  ASSERT_TRUE(p.Up()) << p.x.why() << p.Errors();
  std::atomic<long> count{0};
  Controller a(p.s.socket, count);
  ASSERT_TRUE(a.Connected());
  for (const char* line : {"ERR", "CAM NumberFrames=2", "RUN"}) ASSERT_TRUE(a.Command(line)) << line;
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<Controller::Frame> all = a.All();
    return std::count_if(all.begin(), all.end(), [](const Controller::Frame& f) {
             return f.type == 'S' && f.code == dra::remote::kEventResults;
           }) >= 2;
  })) << Dump(a.All());
  ASSERT_TRUE(a.Command("STP"));
  ASSERT_TRUE(a.Command("SDD FileName=" + data.path + "/one.dat;StartFrame=1;NumberRecords=1;Replace=1"));
  const std::string record = dra::testing::ReadFile(data.path + "/one.dat");
  constexpr std::size_t kSlot = 16384, kPixels = 320 * 240;
  ASSERT_EQ(record.size(), kSlot + 2 * kPixels);
  // Twelve records like the one saved, record r's pixels all 100 + r: one asked for near the end
  // lies behind more headers than a load reads where it is asked.
  auto pixelsOf = [&](int r) {
    std::string px(2 * kPixels, '\0');
    for (std::size_t i = 0; i < kPixels; ++i) {
      px[2 * i] = static_cast<char>((100 + r) & 0xff);
      px[2 * i + 1] = static_cast<char>((100 + r) >> 8);
    }
    return px;
  };
  std::string many;
  for (int r = 1; r <= 12; ++r) many += record.substr(0, kSlot) + pixelsOf(r);

  struct Way {
    std::uint32_t command;  // as the File menu posts it
    const char* caption;
  };
  const Way ways[] = {{10005, "Save Config As"}, {10004, "Export Image"}, {10009, "Data, Results, & Export Logging"}};
  constexpr std::uint32_t kKeyEscape = 0xff1b;
  int asked = 10;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.caption);
    // A file the program has not seen for each.
    const std::string file = dra::testing::WriteFile(data.path + "/far" + std::to_string(asked) + ".dat", many);
    dra::testing::WriteFile(hold, "");
    const std::size_t from =
        a.Send("LDD FileName=" + file + ";StartFrame=1;StartRecord=" + std::to_string(asked) + ";NumberRecords=1");
    ASSERT_TRUE(WaitFor([&] { return FileSize(hold + ".held") >= 0; })) << "the walk is held\n" << Dump(a.All());
    ASSERT_TRUE(dra::PostMessage(p.frames[0], dra::WM_COMMAND, way.command, 0));
    xcb_window_t dialog = 0;
    ASSERT_TRUE(WaitFor([&] { return (dialog = p.x.FindShown(way.caption)) != 0; })) << "the dialog shown";
    std::remove(hold.c_str());
    const auto loaded = a.Done(from);
    ASSERT_TRUE(loaded) << "the load's D while the dialog is open\n" << Dump(a.All()) << p.Errors();
    EXPECT_EQ(Statuses(Commands(*loaded)), std::vector<std::string>{}) << Dump(*loaded);
    const auto refused = a.Command("DIS Grid=1");
    ASSERT_TRUE(refused);
    EXPECT_EQ(Statuses(Commands(*refused)),
              std::vector<std::string>{std::string("REMOTE_ERROR: DIS - cannot be done while a dialog \"") + way.caption +
                                       "\" is open on DRA-USB's screen"});
    EXPECT_TRUE(p.x.Mapped(dialog)) << "answered while the dialog is open";
    ASSERT_TRUE(p.x.TypeKey(dialog, kKeyEscape));
    ASSERT_TRUE(WaitFor([&] { return p.x.FindShown(way.caption) == 0; })) << "the dialog closed";
    // The dialog has left the screen; the program serves the lines again once it has ended
    // (its loop may still finish the pass that ended it).
    std::vector<std::string> heard;
    ASSERT_TRUE(WaitFor([&] {
      const auto grid = a.Command("DIS Grid=0");
      return grid && (heard = Statuses(Commands(*grid))).empty();
    })) << "lines served again: " << (heard.empty() ? "" : heard.back());
    const std::string out = data.path + "/out" + std::to_string(asked) + ".dat";
    const auto save = a.Command("SDD FileName=" + out + ";StartFrame=1;NumberRecords=1;Replace=1");
    ASSERT_TRUE(save);
    EXPECT_EQ(Statuses(Commands(*save)), std::vector<std::string>{}) << Dump(*save);
    const std::string saved = dra::testing::ReadFile(out);
    ASSERT_EQ(saved.size(), record.size());
    EXPECT_TRUE(saved.compare(kSlot, 2 * kPixels, pixelsOf(asked)) == 0) << "frame 1 holds record " << asked;
    ++asked;
  }
  EXPECT_EQ(p.program.Wait(0ms), -1000) << p.Errors();
}
#endif

// Each log's failure goes to whoever switched that log on or named its file, and to the run's
// starter: B switches the results log on into a folder that does not exist, C only names its data
// log's file, A starts the run. B and A hear "Check Results Logging Path."; C, which asked for
// statuses too, hears nothing of it; the failed log is off. (One owner served the three logs, and
// C, who named a file last, was told instead of B.)
TEST(RemoteProgram, ALogsFailureGoesToWhoeverSwitchedThatLogOn) {
  const Started s = Prepare("logowner", 414);
  Program program({}, ProgramEnv(s.simcam), s.errors);
  ASSERT_TRUE(Answers(s.dir, s.socket));
  const ShortFolder folder("logs");
  ASSERT_NE(folder.path, "");
  std::atomic<long> count{0};
  Controller a(s.socket, count), b(s.socket, count), c(s.socket, count);
  ASSERT_TRUE(a.Connected() && b.Connected() && c.Connected());
  for (Controller* each : {&a, &b, &c}) ASSERT_TRUE(each->Command("ERR"));
  ASSERT_TRUE(a.Command("REM 1"));
  const auto switchedOn = b.Command("LOG ResultsLogging=1;ResultsFileName=/nonexistent/r.txt");
  ASSERT_TRUE(switchedOn);
  ASSERT_EQ(Statuses(Commands(*switchedOn)), std::vector<std::string>{});
  const auto named = c.Command("LOG DataFileName=" + folder.path + "/d.dat");
  ASSERT_TRUE(named);
  ASSERT_EQ(Statuses(Commands(*named)), std::vector<std::string>{});
  const std::size_t fromA = a.All().size(), fromB = b.All().size(), fromC = c.All().size();
  ASSERT_TRUE(a.Command("CAM NumberFrames=4"));
  ASSERT_TRUE(a.Command("RUN"));
  const auto told = b.Status(dra::remote::kError, fromB);
  ASSERT_TRUE(told) << Dump(b.All());
  EXPECT_EQ(told->text, "Check Results Logging Path.");
  ASSERT_TRUE(a.Status(dra::remote::kError, fromA)) << Dump(a.All());
  ASSERT_TRUE(a.Command("STP"));
  const auto query = b.Command("LOG?");
  ASSERT_TRUE(query);
  EXPECT_EQ(Value(ReplyOf(*query), "LOG", "ResultsLogging"), "0") << ReplyOf(*query);
  // What the controllers heard since the run began, the events every subscriber gets left out.
  auto heard = [](Controller& who, std::size_t from) {
    const std::vector<Controller::Frame> all = who.All();
    return Statuses(Commands(std::vector<Controller::Frame>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end())));
  };
  const std::vector<std::string> logPath{"REMOTE_ERROR: Check Results Logging Path."};
  EXPECT_EQ(heard(b, fromB), logPath);
  EXPECT_EQ(heard(a, fromA), logPath);
  EXPECT_EQ(heard(c, fromC), std::vector<std::string>{});
  EXPECT_EQ(dra::testing::ReadFile(s.errors).find("message box"), std::string::npos) << dra::testing::ReadFile(s.errors);
}

// A log's failure is heard once by each controller whose work it is, also after the controller
// that switched the log on has closed its connection (as drarc does after a one-shot line): its
// words then go to the subscribers in its stead, and the one that started the run, a subscriber
// too, hears them once.
TEST(RemoteProgram, ALogsFailureIsHeardOnceWhenItsSwitcherHasGone) {
  const Started s = Prepare("logonce", 415);
  Program program({}, ProgramEnv(s.simcam), s.errors);
  ASSERT_TRUE(Answers(s.dir, s.socket));
  std::atomic<long> count{0};
  {
    Controller switcher(s.socket, count);
    ASSERT_TRUE(switcher.Connected());
    ASSERT_TRUE(switcher.Command("LOG DataLogging=1;DataFileName=/nonexistent/d.dat"));
  }
  Controller starter(s.socket, count);
  for (const char* line : {"ERR", "REM 1", "CAM NumberFrames=4"}) ASSERT_TRUE(starter.Command(line)) << line;
  const std::size_t from = starter.All().size();
  ASSERT_TRUE(starter.Command("RUN"));
  ASSERT_TRUE(starter.Status(dra::remote::kError, from)) << Dump(starter.All());
  ASSERT_TRUE(starter.Command("STP"));
  const std::vector<Controller::Frame> all = starter.All();
  EXPECT_EQ(Statuses(Commands(std::vector<Controller::Frame>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end()))),
            std::vector<std::string>{"REMOTE_ERROR: Check Data Logging Path."});
}

// With an energy entered for the beam the thresholds are shown in density units, their range
// rounded to four digits: a DIS line that does not send them is taken whatever that rounding
// makes of the stored values, and leaves them as they are; a threshold sent out of range is
// still refused.
TEST(RemoteProgram, DisplayLinesAreTakenWithAnyEnergyEntered) {
  const Started s = Prepare("energies", 412);
  Program program({}, ProgramEnv(s.simcam), s.errors);
  ASSERT_TRUE(Answers(s.dir, s.socket));
  std::atomic<long> count{0};
  Controller c(s.socket, count);
  ASSERT_TRUE(c.Connected());
  // A computed frame: the energy entered is the beam's in it.
  for (const char* line : {"REM 1", "ERR", "DIS UpperThreshold=4095", "RUN"}) ASSERT_TRUE(c.Command(line)) << line;
  ASSERT_TRUE(c.Status(dra::remote::kEventResults)) << Dump(c.All());
  ASSERT_TRUE(c.Command("STP"));
  const double energies[] = {0.25, 1, 2.5, 3, 4, 7, 8, 9, 25, 33, 75, 250, 1000};
  for (const double e : energies) {
    SCOPED_TRACE("EnergyOfBeam=" + std::to_string(e));
    const auto energy = c.Command("COM EnergyOfBeam=" + std::to_string(e));
    ASSERT_TRUE(energy);
    ASSERT_EQ(Statuses(Commands(*energy)), std::vector<std::string>{});
    for (const char* line : {"DIS Grid=1", "DIS Grid=0"}) {
      const auto done = c.Command(line);
      ASSERT_TRUE(done) << line;
      EXPECT_EQ(Statuses(Commands(*done)), std::vector<std::string>{}) << line;
    }
  }
  const auto refused = c.Command("DIS UpperThreshold=1e9");
  ASSERT_TRUE(refused);
  const std::vector<std::string> heard = Statuses(Commands(*refused));
  ASSERT_EQ(heard.size(), 1u) << Joined(heard);
  EXPECT_EQ(heard[0].rfind("REMOTE_OUT_OF_RANGE: DIS - 'UpperThreshold=", 0), 0u) << heard[0];
  EXPECT_EQ(heard[0].find("(stored"), std::string::npos) << heard[0];
  // The stored thresholds are as they were.
  ASSERT_TRUE(c.Command("COM EnergyOfBeam=0"));
  const auto query = c.Command("DIS?");
  ASSERT_TRUE(query);
  EXPECT_EQ(Value(ReplyOf(*query), "DIS", "UpperThreshold"), "4095.000000") << ReplyOf(*query);
  EXPECT_EQ(program.Wait(0ms), -1000) << dra::testing::ReadFile(s.errors);
}

// SIGTERM during a Veltrim run that a controller asked for in remote mode ends the program
// within seconds, as a close would: the calibration's wait for its frames sees the signal and
// the calibration gives up, the camera is given back. (It used to go on, frame after frame, to
// its end before the signal was looked at.)
TEST(RemoteProgram, TermEndsTheProgramDuringARemoteVeltrim) {
  const std::string dir = dra::testing::MakeTempDir("veltrimterm");
  // A frame a second: the calibration's dozens of frames take far longer than the test waits.
  const std::string simcam = dra::testing::WriteFile(
      dir + "/sim.txt", "[camera]\nserial = 405\nmodel = 384\nsensor = 320 x 240\nbits = 8\nfps = 1\n");
  dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, 320, 240, 8));
  const std::string socket = SocketPath();
  const std::string errors = dir + "/stderr.txt";
  Program program({}, ProgramEnv(simcam), errors);
  ASSERT_TRUE(Answers(dir, socket));
  auto inUse = [] { return dra::UserRegistry().GetDword(std::string(kProductKey) + "\\405", "InUse").value_or(0) == 1; };
  ASSERT_TRUE(WaitFor(inUse));
  std::atomic<long> count{0};
  Controller controller(socket, count);
  ASSERT_TRUE(controller.Connected());
  ASSERT_TRUE(controller.Command("REM 1"));
  // CAL is answered once the calibration is under way, waiting for its frames.
  const auto started = controller.Command("CAL");
  ASSERT_TRUE(started);
  EXPECT_EQ(Statuses(Commands(*started)), std::vector<std::string>{}) << Dump(*started);
  program.Signal(SIGTERM);
  const int code = program.WaitForEnd();
  EXPECT_EQ(code, 0) << "ended by the signal as a close ends it\n" << dra::testing::ReadFile(errors);
  EXPECT_FALSE(inUse()) << "the camera is given back\n" << Dump(controller.All());
}

// Controller A calibrates in remote mode (subscribed to the statuses); while Veltrim runs,
// controller B is answered at once: its queries, its channel commands, and the refusal of what
// the calibration would undo at its end (nothing is lost silently: the value stays as it was).
// The calibration's statuses and its end go to A alone. Then A calibrates again and B's STT
// stops the run at once, and no live run follows it.
TEST(RemoteProgram, AnotherControllerIsAnsweredAtOnceWhileVeltrimRunsAndSttStopsIt) {
  const Started s = Prepare("veltrimbusy", 408, kSlowVeltrimBeam);
  const std::string &dir = s.dir, &socket = s.socket, &errors = s.errors;
  Program program({}, ProgramEnv(s.simcam), errors);
  ASSERT_TRUE(Answers(dir, socket));

  const std::string kGainTooHigh = "REMOTE_ERROR: The Camera Gain is set too high.";
  std::atomic<long> count{0};
  Controller a(socket, count), b(socket, count);
  ASSERT_TRUE(a.Connected() && b.Connected());
  for (const char* line : {"REM 1", "ERR", "COM Gauss=0"}) {
    const auto done = a.Command(line);
    ASSERT_TRUE(done) << line;
    EXPECT_EQ(Statuses(*done), std::vector<std::string>{}) << line;
  }

  struct Row {
    const char* line;
    const char* status;  // the one status B hears before its D; nullptr: none
  };
  const Row rows[] = {
      {"IDN?", nullptr},
      {"CAP?", nullptr},
      {"REM?", nullptr},
      {"ERR", nullptr},
      {"COM Gauss=1", "REMOTE_ERROR: COM - cannot set while Veltrim runs"},
      {"SYC Data=1", "REMOTE_ERROR: SYC - cannot set while Veltrim runs"},
      {"STP", "REMOTE_ERROR: STP - does not stop Veltrim (STT stops it)"},
  };

  // The first calibration runs to its end while B's lines are answered.
  std::size_t runFrom = a.Send("CAL");
  ASSERT_TRUE(a.Done(runFrom)) << "CAL is done once the calibration has started";
  // A fresh client's question is answered during the run.
  const DrarcRun idn = Drarc(dir, socket, "IDN?\n");
  EXPECT_EQ(idn.status, 0) << idn.out;
  const long idnAnswered = count.load();
  std::vector<long> answeredAt;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const auto done = b.Command(r.line);
    ASSERT_TRUE(done);
    answeredAt.push_back(done->back().order);
    // A frame's events may come between a line and its D: every subscriber hears them.
    EXPECT_EQ(Statuses(Commands(*done)), r.status ? std::vector<std::string>{r.status} : std::vector<std::string>{});
    if (std::string(r.line) == "REM?") {
      EXPECT_EQ(ReplyOf(*done).rfind("REM Remote=1", 0), 0u) << ReplyOf(*done);
    }
  }
  const auto end = a.Status(dra::remote::kOperationComplete, runFrom);
  ASSERT_TRUE(end) << Joined(Statuses(a.All()));
  EXPECT_LT(idnAnswered, end->order) << "drarc was answered while the calibration ran";
  for (std::size_t i = 0; i < answeredAt.size(); ++i)
    EXPECT_LT(answeredAt[i], end->order) << rows[i].line << " was answered while the calibration ran";
  const std::vector<std::string> heardA = Statuses(a.All());
  EXPECT_NE(std::find(heardA.begin(), heardA.end(), kGainTooHigh), heardA.end())
      << "the calibration's warning goes to the controller that asked for it\n" << Joined(heardA);
  // Nothing of the calibration reached B, though it subscribed (the frames' events go to every
  // subscriber): only the refusals of its own lines.
  EXPECT_EQ(Statuses(Commands(b.All())), (std::vector<std::string>{rows[4].status, rows[5].status, rows[6].status}))
      << Dump(b.All());
  // The refused settings are as they were.
  const auto com = b.Command("COM?");
  ASSERT_TRUE(com);
  EXPECT_EQ(Value(ReplyOf(*com), "COM", "Gauss"), "0") << ReplyOf(*com);
  const auto syc = b.Command("SYC?");
  ASSERT_TRUE(syc);
  EXPECT_EQ(Value(ReplyOf(*syc), "SYC", "Data"), "0") << ReplyOf(*syc);

  // The second calibration: B's STT stops it at once. The question it asks goes to B as a
  // status and is taken as OK; A hears the end.
  const std::size_t heardBefore = b.All().size();
  runFrom = a.Send("CAL");
  ASSERT_TRUE(a.Done(runFrom));
  const auto stt = b.Command("STT");
  ASSERT_TRUE(stt);
  EXPECT_EQ(Statuses(Commands(*stt)), std::vector<std::string>{"REMOTE_ERROR: Press OK to stop Veltrim."});
  const auto stopped = a.Status(dra::remote::kOperationComplete, runFrom);
  ASSERT_TRUE(stopped) << Joined(Statuses(a.All()));
  const std::vector<std::string> heardSecond = [&] {
    std::vector<Controller::Frame> all = a.All();
    return Statuses(std::vector<Controller::Frame>(all.begin() + static_cast<std::ptrdiff_t>(runFrom), all.end()));
  }();
  EXPECT_EQ(std::count(heardSecond.begin(), heardSecond.end(), kGainTooHigh), 0)
      << "stopped before its end\n" << Joined(heardSecond);
  // No run is on afterwards, live or calibrating: a setting refused during either is taken,
  // and no frame's results come to the subscribers.
  const auto log = b.Command("LOG");
  ASSERT_TRUE(log);
  EXPECT_EQ(Statuses(*log), std::vector<std::string>{});
  const auto after = a.Command("REM?");
  ASSERT_TRUE(after);
  for (Controller* c : {&a, &b}) {
    const std::vector<Controller::Frame> all = c->All();
    for (std::size_t i = c == &a ? runFrom : heardBefore; i < all.size(); ++i)
      EXPECT_NE(all[i].code, dra::remote::kEventResults) << "a live run started";
  }
  EXPECT_EQ(program.Wait(0ms), -1000) << dra::testing::ReadFile(errors);
  EXPECT_EQ(dra::testing::ReadFile(errors).find("message box"), std::string::npos) << dra::testing::ReadFile(errors);
}

// While Veltrim runs, another controller's lines answer and store the user's settings, never the
// calibration's temporary ones, and what the run would ignore or undo is refused with a status.
TEST(RemoteProgram, LinesDuringVeltrimAnswerAndSaveTheUsersSettings) {
  const Started s = Prepare("veltrimlines", 409, kSlowVeltrimBeam);
  const std::string &dir = s.dir, &socket = s.socket, &errors = s.errors;
  Program program({}, ProgramEnv(s.simcam), errors);
  ASSERT_TRUE(Answers(dir, socket));
  const ShortFolder folder("vl");
  ASSERT_NE(folder.path, "");
  const std::string saved = folder.path + "/during.usb-cfg";

  std::atomic<long> count{0};
  Controller a(socket, count), b(socket, count), c(socket, count);
  ASSERT_TRUE(a.Connected() && b.Connected() && c.Connected());
  for (const char* line : {"REM 1", "ERR", "CAP CaptureMethod=0;Average=1;AverageFrames=4", "COM EnergyOfBeam=2"}) {
    const auto done = a.Command(line);
    ASSERT_TRUE(done) << line;
    EXPECT_EQ(Statuses(*done), std::vector<std::string>{}) << line;
  }
  const std::size_t runFrom = a.Send("CAL");
  ASSERT_TRUE(a.Done(runFrom));
  // SDC writes the file at once; its D comes once the file name it sets is in force, after the
  // run, so it goes from a controller of its own.
  const std::size_t sdcFrom = c.Send("SDC ConfigFileName=" + saved);
  const auto cap = b.Command("CAP?");
  const auto off = b.Command("CAL VeltrimOff=1");
  const auto run = b.Command("RUN");
  const auto com = b.Command("COM?");
  const auto sdc = c.Done(sdcFrom);
  ASSERT_TRUE(cap && sdc && off && run && com);
  const auto end = a.Status(dra::remote::kOperationComplete, runFrom);
  ASSERT_TRUE(end) << Joined(Statuses(a.All()));
  EXPECT_LT(com->back().order, end->order) << "B's lines were answered while the calibration ran";

  EXPECT_EQ(Value(ReplyOf(*cap), "CAP", "CaptureMethod"), "0") << ReplyOf(*cap);
  EXPECT_EQ(Value(ReplyOf(*cap), "CAP", "Average"), "1") << ReplyOf(*cap);
  EXPECT_EQ(Value(ReplyOf(*cap), "CAP", "AverageFrames"), "4") << ReplyOf(*cap);
  EXPECT_EQ(std::strtod(Value(ReplyOf(*com), "COM", "EnergyOfBeam").c_str(), nullptr), 2.0) << ReplyOf(*com);
  EXPECT_EQ(Statuses(*sdc), std::vector<std::string>{});
  EXPECT_EQ(dra::ReadProfileString(saved, "Capture", "CaptureMethod"), std::optional<std::string>("0"));
  EXPECT_EQ(dra::ReadProfileString(saved, "Capture", "Average"), std::optional<std::string>("1"));
  EXPECT_EQ(dra::ReadProfileString(saved, "Capture", "AverageFrames"), std::optional<std::string>("4"));
  EXPECT_EQ(Statuses(*off), std::vector<std::string>{"REMOTE_ERROR: CAL - cannot calibrate while Veltrim runs"});
  EXPECT_EQ(Statuses(*run), std::vector<std::string>{"REMOTE_ERROR: RUN - cannot start while Veltrim runs"});
  // Afterwards no run is on: a setting refused while running is taken.
  const auto log = b.Command("LOG");
  ASSERT_TRUE(log);
  EXPECT_EQ(Statuses(*log), std::vector<std::string>{});
  EXPECT_EQ(program.Wait(0ms), -1000) << dra::testing::ReadFile(errors);
  EXPECT_EQ(dra::testing::ReadFile(errors).find("message box"), std::string::npos) << dra::testing::ReadFile(errors);
}

// ---- No line waits for a run -------------------------------------------------------------------

// During a Veltrim, a gain run and a gain run that waits for trigger frames, every line of the
// table is answered while the run is still on, from the controller that started it and from
// another: applied at once where it touches nothing the run holds (in force right after its D),
// refused at once with its status where it does (and nothing changed). A line that changes
// nothing is answered too, and any controller stops the waiting run.
TEST(RemoteProgram, EveryLineIsAnsweredDuringARunFromEitherController) {
  // Veltrim's search as with kSlowVeltrimBeam, at 4 frames a second: each run outlasts the table.
  const Started s = Prepare("runlines", 410, {320, 240, 30, 20, 200, "fps = 4\nblack_step = 4\n"});
  const std::string &dir = s.dir, &socket = s.socket, &errors = s.errors;
  Program program({}, ProgramEnv(s.simcam), errors);
  ASSERT_TRUE(Answers(dir, socket));
  const ShortFolder folder("rn");
  ASSERT_NE(folder.path, "");
  const std::string saved = folder.path + "/during.usb-cfg";

  std::atomic<long> count{0};
  Controller a(socket, count), b(socket, count);
  ASSERT_TRUE(a.Connected() && b.Connected());
  // Data logging to the controller ("rdd"): in remote mode -1, out of it off.
  for (const char* line : {"REM 1", "ERR", "COM Gauss=0;Buckets=8", "CAM NumberFrames=4", "LOG DataLogging=1;DataFileName=rdd"}) {
    const auto done = a.Command(line);
    ASSERT_TRUE(done) << line;
    ASSERT_EQ(Statuses(*done), std::vector<std::string>{}) << line;
  }
  // The palette of colour scheme 1, asked with nothing else going on.
  ASSERT_TRUE(b.Command("DIS BeamColors=1"));
  const std::string palette1 = Palette(b);
  ASSERT_TRUE(b.Command("DIS BeamColors=0"));
  ASSERT_NE(Palette(b), palette1);

  struct Row {
    std::string line;
    const char* status;  // the refusal ("%s": the run's name); nullptr: none
    const char* query;   // what shows the change (or its absence) right after the D
    const char* key;
    std::string value;
  };
  const std::vector<Row> rows = {
      {"DIS Grid=1", nullptr, "DIS", "Grid", "1"},
      {"DIS BeamColors=1", nullptr, "DIS", "BeamColors", "1"},
      {"DIS", nullptr, "DIS", "Grid", "1"},
      {"PFF Beep=1", nullptr, "PFF", "Beep", "1"},
      {"SDC ConfigFileName=" + saved, nullptr, "SDC", "ConfigFileName", saved},
      {"REM 0", nullptr, "LOG", "DataLogging", "0"},
      {"REM 1", nullptr, "REM", "Remote", "1"},
      {"COM Buckets=16", "COM - cannot set while %s runs", "COM", "Buckets", "8"},
      {"CAM NumberFrames=3", "CAM - cannot set while %s runs", "CAM", "NumberFrames", "4"},
      {"IDN?", nullptr, nullptr, nullptr, ""},
      {"CAP?", nullptr, nullptr, nullptr, ""},
      {"DIS BeamView2D=0", nullptr, "DIS", "BeamView2D", "0"},
  };
  struct Run {
    const char* what;
    const char* name;  // as the refusals say it
    std::vector<const char*> before;
    const char* start;
    bool waits;  // it never ends by itself: a controller stops it
  };
  const Run runs[] = {
      {"Veltrim", "Veltrim", {}, "CAL", false},
      {"gain run", "gain generation", {}, "GAI", false},
      {"gain run waiting for a trigger", "gain generation", {"CAP TriggerType=1;VideoTriggerLevel=4095"}, "GAI", true},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    for (const char* line : run.before) ASSERT_TRUE(a.Command(line)) << line;
    ASSERT_TRUE(a.Command("DIS Grid=0;BeamView2D=1;BeamColors=0"));
    ASSERT_TRUE(a.Command("PFF Beep=0"));
    const std::size_t runFrom = a.Send(run.start);
    const auto started = a.Done(runFrom);
    ASSERT_TRUE(started);
    ASSERT_EQ(Statuses(Commands(*started)), std::vector<std::string>{}) << Dump(*started);
    std::vector<std::pair<long, std::string>> answeredAt;
    for (Controller* c : {&a, &b}) {
      for (const Row& r : rows) {
        SCOPED_TRACE((c == &a ? "A: " : "B: ") + r.line);
        const auto done = c->Command(r.line);
        ASSERT_TRUE(done);
        answeredAt.emplace_back(done->back().order, r.line);
        std::vector<std::string> expected;
        if (r.status) {
          char text[96];
          std::snprintf(text, sizeof text, r.status, run.name);
          expected.push_back(std::string("REMOTE_ERROR: ") + text);
        }
        EXPECT_EQ(Statuses(Commands(*done)), expected) << Dump(*done);
        if (r.query) {
          const auto shown = c->Command(std::string(r.query) + "?");
          ASSERT_TRUE(shown);
          EXPECT_EQ(Value(ReplyOf(*shown), r.query, r.key), r.value) << ReplyOf(*shown);
        }
        if (r.line == "DIS BeamColors=1") {
          EXPECT_EQ(Palette(*c), palette1) << "the view shows the palette at the D";
        }
      }
    }
    EXPECT_TRUE(dra::ReadProfileString(saved, "Capture", "CameraExposure")) << "SDC wrote the file";
    // The run was on all along: it ends (or, waiting, is stopped by the other controller) only now.
    if (run.waits) {
      const auto stop = b.Command("STP");
      ASSERT_TRUE(stop);
      EXPECT_EQ(Statuses(Commands(*stop)), std::vector<std::string>{}) << Dump(*stop);
    }
    const auto end = a.Status(dra::remote::kOperationComplete, runFrom);
    ASSERT_TRUE(end) << Joined(Statuses(a.All()));
    for (const auto& [order, line] : answeredAt) EXPECT_LT(order, end->order) << line << " was answered while the run was on";
    // Nothing held was undone at the run's end, and nothing refused came in.
    const auto dis = b.Command("DIS?");
    ASSERT_TRUE(dis);
    EXPECT_EQ(Value(ReplyOf(*dis), "DIS", "Grid"), "1") << ReplyOf(*dis);
    EXPECT_EQ(Value(ReplyOf(*dis), "DIS", "BeamView2D"), "0") << ReplyOf(*dis);
    const auto com = b.Command("COM?");
    ASSERT_TRUE(com);
    EXPECT_EQ(Value(ReplyOf(*com), "COM", "Buckets"), "8") << ReplyOf(*com);
  }
  EXPECT_EQ(program.Wait(0ms), -1000) << dra::testing::ReadFile(errors);
  EXPECT_EQ(dra::testing::ReadFile(errors).find("message box"), std::string::npos) << dra::testing::ReadFile(errors);
}

}  // namespace

// DRA-USB on a GenICam camera: Aravis's fake camera (its own description, 512 x 512 Mono8)
// instead of the simulated ones. The run computes results, and the last frame is the fake
// camera's pattern: at GainRaw 1 (the gain factor 2.4 of the configuration: one raw unit above
// the camera's lowest gain, which is the factor 1.4) and 10 ms, sample (x, y) of frame f is
// 2 ((x + y + f) mod 255), clipped at 255 (rows stored bottom-up).
TEST(RemoteProgram, RunsOnAravisFakeCameraAndComputesResults) {
  const std::string dir = dra::testing::MakeTempDir("fake");
  const std::string config = WriteConfig(dir, 512, 512, 8);
  // Made on this camera: its 512 x 512 region as it is (settings made for another kind of
  // camera would take its whole sensor).
  ASSERT_EQ(dra::WriteProfileString(config, "Camera", "File", "Aravis Fake #1"), 0);
  ASSERT_EQ(dra::WriteProfileString(config, "Capture", "CameraGain", "2.400000e+00"), 0);
  ASSERT_EQ(dra::WriteProfileString(config, "Capture", "CameraExposure", "10.000000"), 0);
  dra::UserRegistry().SetString(kProductKey, "Config", config);
  const std::string socket = SocketPath();
  Program program({}, {"HALVICK_CAMERAS=real", "HALVICK_ARAVIS_FAKE=1", "QT_QPA_PLATFORM=offscreen"});
  ASSERT_TRUE(Answers(dir, socket)) << "DRA-USB listens on " << socket;
  const std::string data = dir + "/frame.bin";
  const DrarcRun r = Drarc(dir, socket,
                           "REM 1\n"
                           "RUN\n"
                           "WAIT RESULTS 3\n"
                           "RDR? Labels=1;Units=1\n"
                           "STP\n"
                           "RDD?\n",
                           data);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("RDR Total"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("REMOTE_INFO: Values"), std::string::npos) << r.out;
  ASSERT_NE(r.out.find(";Width=512;Height=512;"), std::string::npos) << r.out;
  // 16-bit pixels holding the 8-bit samples times 2^7.
  const std::string bytes = dra::testing::ReadFile(data);
  ASSERT_EQ(bytes.size(), 2u * 512 * 512);
  auto at = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * 512 + static_cast<std::size_t>(x)) * 2;
    return int{static_cast<uint8_t>(bytes[i])} | int{static_cast<uint8_t>(bytes[i + 1])} << 8;
  };
  // The frame number from the first sample of the top sensor row (the last stored row) that
  // is not clipped, then every sample against the formula.
  int f = -1;
  for (int x = 0; x < 512 && f < 0; ++x)
    if (const int v = at(x, 511) >> 7; v < 254) f = ((v / 2 - x) % 255 + 255) % 255;
  ASSERT_GE(f, 0);
  int bad = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) bad += at(x, 511 - y) != std::min(255, 2 * ((x + y + f) % 255)) << 7;
  EXPECT_EQ(bad, 0);
}

// A first start on a GenICam camera with the shipped configuration (made for a simulated Lw230:
// 1616 x 1216, 4.4 um, 15 frames/s, a capture resolution of -1 to be taken from the zoom
// table): every reply has the fake camera's own geometry (2048 x 2048, its pitch, 15 of its 16
// bits, resolution 0), and lengths in the user's units are finite (2^31 times too large before).
TEST(RemoteProgram, AFirstStartOnAGenICamCameraRepliesWithTheCamerasGeometry) {
  const std::string dir = dra::testing::MakeTempDir("fakefirst");
  const std::string config = dra::testing::WriteFile(dir + "/shipped.usb-cfg", dra::testing::ReadFile(SHIPPED_CONFIG));
  dra::UserRegistry().SetString(kProductKey, "Config", config);
  const std::string socket = SocketPath();
  const std::string errors = dir + "/stderr.txt";
  Program program({}, {"HALVICK_CAMERAS=real", "HALVICK_ARAVIS_FAKE=1", "QT_QPA_PLATFORM=offscreen"}, errors);
  ASSERT_TRUE(Answers(dir, socket)) << "DRA-USB listens on " << socket;
  const DrarcRun r = Drarc(dir, socket, "PAN?\nAPT?\nCAM?\nCAP?\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Value(r.out, "PAN", "CaptureResolution"), "0") << r.out;
  EXPECT_EQ(Value(r.out, "PAN", "CaptureSize"), "2048,2048") << r.out;
  EXPECT_EQ(Value(r.out, "CAP", "CaptureResolution"), "0") << r.out;
  EXPECT_EQ(Value(r.out, "CAP", "MaxFrameSize"), "2048,2048") << r.out;
  EXPECT_EQ(Value(r.out, "CAM", "File"), "Aravis Fake #1") << r.out;
  EXPECT_EQ(Value(r.out, "CAM", "width"), "2048") << r.out;
  EXPECT_EQ(Value(r.out, "CAM", "PixelBits"), "15") << r.out;
  const double pitch = std::stod("0" + Value(r.out, "CAM", "PixelHScale"));
  EXPECT_GT(pitch, 0.0) << r.out;
  EXPECT_NE(pitch, 4.4) << "the other camera's pitch\n" << r.out;
  const double rate = std::stod("0" + Value(r.out, "CAM", "MaxFrameRate"));
  EXPECT_GT(rate, 0.0) << r.out;
  EXPECT_NE(rate, 15.0) << "the other camera's rate\n" << r.out;
  // The shipped aperture (20 frame pixels across) in the user's units: one sensor pixel each.
  EXPECT_NEAR(std::stod("0" + Value(r.out, "APT", "Major")), 20 * pitch, 1e-6) << r.out;
  EXPECT_EQ(dra::testing::ReadFile(errors).find("message box"), std::string::npos) << dra::testing::ReadFile(errors);
}
