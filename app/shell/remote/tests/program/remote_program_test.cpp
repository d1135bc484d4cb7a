// The command-line client drives a running DRA-USB (offscreen, simulated camera) through the
// remote-control library: the script of the README.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/shell/tests/program/program_env.h"
#include "platform/ipc/runtime.h"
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
  ASSERT_TRUE(WaitFor([&] { return Accepts(socket); })) << "DRA-USB listens on " << socket;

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
  Program program({}, ProgramEnv(simcam));
  const std::string socket = dra::ipc::RuntimeDir() + "/remote/dra-usb.sock";
  ASSERT_TRUE(WaitFor([&] { return Accepts(socket); })) << "DRA-USB listens on " << socket;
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
