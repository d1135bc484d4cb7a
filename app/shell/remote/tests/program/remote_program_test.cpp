// The command-line client drives a running DRA-USB (offscreen, simulated camera) through the
// remote-control library: the script of the README.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "app/shell/tests/program/program_env.h"
#include "platform/ipc/runtime.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/testing/testenv.h"

namespace {

using namespace std::chrono_literals;
using namespace shelltest;

struct DrarcRun {
  int status = -1;
  std::string out;
};

// drarc with a script on standard input.
DrarcRun Drarc(const std::string& dir, const std::string& socket, const std::string& script, const std::string& data = "/dev/null") {
  const std::string in = dra::testing::WriteFile(dir + "/script.txt", script);
  const std::string out = dir + "/out.txt";
  const std::string cmd = std::string(DRARC) + " --socket '" + socket + "' --timeout 60 --data '" + data + "' < '" + in +
                          "' > '" + out + "' 2>&1";
  DrarcRun r;
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = dra::testing::ReadFile(out);
  return r;
}

// The socket path of the first instance, cleared of what an instance killed by an earlier test
// of this process left, so that waiting for it waits for the new instance.
std::string FreshSocket() {
  const std::string socket = dra::ipc::RuntimeDir() + "/remote/dra-usb.sock";
  std::remove(socket.c_str());
  return socket;
}

long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

TEST(RemoteProgram, DrarcSetsTheApertureRunsReadsResultsAndStops) {
  const std::string dir = dra::testing::MakeTempDir("remote");
  const std::string simcam = dra::testing::WriteFile(
      dir + "/sim.txt",
      "[camera]\nserial = 402\nmodel = 384\nsensor = 640 x 480\nbits = 12\nbeam = gauss\ncenter = 320, 240\n"
      "radius = 60, 40\nrate = 200\nread_noise = 0.5\nshot_noise = 0\n");
  dra::UserRegistry().SetString(kProductKey, "Config", WriteConfig(dir, 640, 480, 12));
  Program program({}, ProgramEnv(simcam));
  const std::string socket = dra::ipc::RuntimeDir() + "/remote/dra-usb.sock";
  ASSERT_TRUE(WaitFor([&] { return FileSize(socket) >= 0; })) << "DRA-USB listens on " << socket;

  // The script of the README.
  const std::string data = dir + "/frame.bin";
  const DrarcRun r = Drarc(dir, socket,
                      "# remote mode, a circular aperture, a short run\n"
                      "REM 1\n"
                      "APT DrawShape=2;Major=400;Minor=400\n"
                      "APT?\n"
                      "RUN\n"
                      "WAIT RESULTS 3\n"
                      "RDR? Labels=1;Units=1\n"
                      "STP\n"
                      "RDD?\n"
                      "PAL\n"
                      "CHR?\n",
                      data);
  EXPECT_EQ(r.status, 0) << r.out;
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
  const std::string socket = FreshSocket();
  Program program({}, ProgramEnv(simcam));
  ASSERT_TRUE(WaitFor([&] { return FileSize(socket) >= 0; }));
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

}  // namespace

// DRA-USB on a GenICam camera: Aravis's fake camera (its own description, 512 x 512 Mono8)
// instead of the simulated ones. The run computes results, and the last frame is the fake
// camera's pattern: at GainRaw 1 (the gain factor 1 of the configuration) and 10 ms, sample
// (x, y) of frame f is 2 ((x + y + f) mod 255), clipped at 255 (rows stored bottom-up).
TEST(RemoteProgram, RunsOnAravisFakeCameraAndComputesResults) {
  const std::string dir = dra::testing::MakeTempDir("fake");
  const std::string config = WriteConfig(dir, 512, 512, 8);
  ASSERT_EQ(dra::WriteProfileString(config, "Capture", "CameraGain", "1.000000e+00"), 0);
  ASSERT_EQ(dra::WriteProfileString(config, "Capture", "CameraExposure", "10.000000"), 0);
  dra::UserRegistry().SetString(kProductKey, "Config", config);
  const std::string socket = FreshSocket();
  Program program({}, {"HALVICK_CAMERAS=real", "HALVICK_ARAVIS_FAKE=1", "QT_QPA_PLATFORM=offscreen"});
  ASSERT_TRUE(WaitFor([&] { return FileSize(socket) >= 0; })) << "DRA-USB listens on " << socket;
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
