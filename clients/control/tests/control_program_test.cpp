// The client component and drausb-listen against DRA-USB on the simulated camera (offscreen):
// frames arrive with the server's record in the properties and arrays, the listener prints a
// line per frame and gives its claim back, and a DRA-USB that ends is reported and replaced.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clients/control/tests/beside_drausb.h"
#include "clients/control/drausbcontrol.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/bits.h"
#include "platform/ipc/named.h"
#include "platform/ipc/tests/peer_process.h"
#include "platform/registry/registry.h"
#include "platform/testing/testenv.h"

namespace {

using namespace shelltest;
using namespace dra::client;
using dra::clients::TDrausbControl;
using clienttest::InUse;

// Serves this thread's queue until `done` or `ms` pass. `done` is asked once a round and not
// again after it held: it may act (an Open), and a second Open re-subscribes to a program that
// need not answer within the send time-out while it is busy.
template <typename F>
bool PumpUntil(F done, int ms = 120000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    pollfd p{dra::MessageQueue::Current().WakeFd(), POLLIN, 0};
    ::poll(&p, 1, 20);
    dra::MessageQueue::Current().PumpWaitingMessages();
  }
}

class ControlOfProgram : public clienttest::BesideDraUsb {
 protected:
  void SetUp() override { Prepare("control", "rate = 100\nread_noise = 0.5\nshot_noise = 0\n"); }

  // Opens the first instance, retrying until one has published its slot.
  // The bound only guards against a hang: a sanitized DRA-USB starting on a loaded machine
  // takes well over half a minute to answer.
  int OpenWhenReady(TDrausbControl& c) {
    int r = -1;
    PumpUntil([&] { return (r = c.Open()) == 0; }, 120000);
    return r;
  }
  void CloseProgram(Program& p, dra::Handle frame) {
    EXPECT_TRUE(dra::PostMessage(frame, dra::WM_CLOSE, 0, 0));
    EXPECT_EQ(p.WaitForEnd(), 0);
  }
};

// --help prints the usage on standard output and ends well, joining nothing; an unknown
// option is an error on standard error.
TEST(ListenerHelp, PrintsTheUsageAndEndsWell) {
  const std::string dir = dra::testing::MakeTempDir("listenhelp");
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    const ProgramRun r = RunToEnd(IPC_PEER, help, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: drausb-listen", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  const ProgramRun bad = RunToEnd(IPC_PEER, "--bogus", dir);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.rfind("usage: drausb-listen", 0), 0u) << bad.err;
}

TEST_F(ControlOfProgram, FiveFramesCarryTheServersRecord) {
  Program program({"--start"}, env_);
  TDrausbControl c;
  int frames = 0;
  std::vector<std::string> mismatches;
  c.OnNewFrame = [&](TDrausbControl& self) {
    // Inside the server's send: the record stays as written; read it on our own.
    dra::ipc::SharedMemory m = dra::ipc::SharedMemory::Open(self.RecordName(), dra::ipc::Access::ReadOnly);
    dra::ipc::MappedView v = m.Map();
    if (!v.valid()) return mismatches.push_back("no record");
    const auto* b = static_cast<const std::uint8_t*>(v.data());
    std::int32_t w, h, pixelBytes;
    std::memcpy(&w, b, 4), std::memcpy(&h, b + 4, 4), std::memcpy(&pixelBytes, b + 8, 4);
    std::uint32_t image;
    std::memcpy(&image, b + 100 + pixelBytes + 20, 4);
    const std::uint8_t* results = b + 100 + pixelBytes + 1064 + image;
    std::int32_t number;
    std::memcpy(&number, results, 4);
    if (w != self.FrameWidth() || h != self.FrameHeight()) mismatches.push_back("size");
    if (number != self.FrameNumber()) mismatches.push_back("frame number");
    dra::Variant arr;
    self.GetResults(&arr);
    for (int k = 0; k < 51; ++k) {
      double d;
      std::memcpy(&d, results + 4 + 8 * (k + 1), 8);
      if (std::memcmp(&d, &arr.Doubles()[static_cast<std::size_t>(k)], 8) != 0)
        mismatches.push_back("result " + std::to_string(k));
      if (self.Result(k) != d && !(std::isnan(d) && std::isnan(self.Result(k))))
        mismatches.push_back("property " + std::string(dra::clients::kResultNames[static_cast<std::size_t>(k)]));
    }
    std::int32_t flag;
    std::memcpy(&flag, results + 420 + 2508, 4);
    if (flag != self.PassFailFlag()) mismatches.push_back("pass/fail");
    ++frames;
  };
  ASSERT_EQ(OpenWhenReady(c), 0);
  EXPECT_EQ(c.Slot(), 1);
  EXPECT_EQ(InUse(), 2u);
  ASSERT_TRUE(PumpUntil([&] { return frames >= 5; })) << frames << " frames";
  EXPECT_TRUE(mismatches.empty()) << ::testing::PrintToString(mismatches);
  EXPECT_EQ(c.FrameWidth(), 640);
  EXPECT_EQ(c.FrameHeight(), 480);
  // The simulated beam: centred at column 400, row 479 - 200 of the frame (origin units and
  // pixel scales of the shipped configuration make no difference to the pixel array).
  dra::Variant data;
  c.GetFrameData(&data);
  ASSERT_EQ(data.Bounds(), (std::vector<dra::SafeBound>{{0, 480}, {0, 640}}));
  double peak = 0;
  for (double v : data.Doubles()) peak = std::max(peak, v);
  double n = 0, sx = 0, sy = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (const double v = data.Doubles()[static_cast<std::size_t>(data.Position({y, x}))]; v * 2 >= peak)
        n += 1, sx += x, sy += y;
  EXPECT_NEAR(sx / n, 400, 3);
  EXPECT_NEAR(sy / n, 279, 3);

  EXPECT_EQ(c.Stop(), 0);
  EXPECT_TRUE(PumpUntil([&] { return !c.Running(); }));
  c.Close();
  EXPECT_EQ(InUse(), 0u) << "the claim is given back";
  CloseProgram(program, c.Server());
}

TEST_F(ControlOfProgram, ListenerPrintsALinePerFrameAndReleasesItsClaim) {
  Program program({}, env_);
  ASSERT_EQ(FrameWindows(1).size(), 1u);
  ipctest::PeerProcess listener({"--frames", "3", "--start"});
  std::vector<std::string> lines;
  for (std::string line; lines.size() < 3 && !(line = listener.ReadLine(30000)).empty();)
    if (line.rfind("frame ", 0) == 0) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string word, size, date, time, centroid;
    int number = 0;
    in >> word >> number >> size >> date >> time >> centroid;
    EXPECT_EQ(size, "640x480") << line;
    EXPECT_EQ(centroid, "centroid") << line;
    EXPECT_EQ(date.size(), 10u) << line;
  }
  EXPECT_EQ(listener.Wait(), 0);
  EXPECT_EQ(InUse(), 0u) << "the listener gave its claim back";
  const dra::Handle frame = FrameWindows(1).at(0);
  EXPECT_EQ(dra::SendMessage(frame, CC_CLIENT_STOP, CC_CLIENT_STOP, 0), 0);
  CloseProgram(program, frame);
}

TEST_F(ControlOfProgram, EndedServerIsReportedAndAnotherIsJoined) {
  std::vector<std::string> problems;
  TDrausbControl c;
  c.SetSendTimeout(3000);
  c.OnProblem = [&](const std::string& p) { problems.push_back(p); };
  {
    Program first({}, env_);
    ASSERT_EQ(OpenWhenReady(c), 0);
    EXPECT_TRUE(c.ServerAlive());
    first.Signal(SIGKILL);  // ended without a chance to give anything back
    first.Wait(10s);
  }
  EXPECT_FALSE(c.ServerAlive());
  EXPECT_EQ(c.Start(), -1);
  ASSERT_FALSE(problems.empty());
  EXPECT_NE(problems.back().find("did not answer"), std::string::npos) << problems.back();
  EXPECT_EQ(c.GetEnergyOfBeam(), 0.0) << "the last reply; nothing arrived";

  Program second({"--start"}, env_);
  int frames = 0;
  c.OnNewFrame = [&](TDrausbControl&) { ++frames; };
  ASSERT_EQ(OpenWhenReady(c), 0) << "reconnects";
  EXPECT_TRUE(c.ServerAlive());
  EXPECT_TRUE(PumpUntil([&] { return frames >= 2; }));
  EXPECT_EQ(c.Stop(), 0);
  c.Close();
  CloseProgram(second, c.Server());
}

// Two instances, the first killed: a client asking for any instance attaches to the second
// (the first's slot is dropped from the table), and one that held the first moves to it too.
TEST_F(ControlOfProgram, KilledFirstOfTwoLeavesTheLiveOneToAnyClient) {
  auto first = std::make_unique<Program>(std::vector<std::string>{}, env_);
  TDrausbControl holder;
  ASSERT_EQ(OpenWhenReady(holder), 0);
  const int firstSlot = holder.Slot();
  Program second({}, env_);
  ASSERT_EQ(FrameWindows(2).size(), 2u);
  const auto available = clienttest::Available;
  ASSERT_TRUE(PumpUntil([&] { return __builtin_popcount(available()) == 2; })) << "both published";
  first->Signal(SIGKILL);  // killed: its entry stays behind
  ASSERT_NE(first->Wait(10s), -1000);
  first.reset();
  EXPECT_NE(available() & (1u << firstSlot), 0u);

  TDrausbControl any;
  ASSERT_EQ(any.Open(), 0) << "a live instance was free";
  EXPECT_NE(any.Slot(), firstSlot);
  EXPECT_TRUE(any.ServerAlive());
  EXPECT_EQ(available() & (1u << firstSlot), 0u) << "the dead instance's slot is dropped";
  any.Close();
  EXPECT_FALSE(holder.ServerAlive());
  ASSERT_EQ(holder.Open(), 0) << "the retry of a client of the killed instance";
  EXPECT_EQ(holder.Slot(), any.Slot());
  EXPECT_TRUE(holder.ServerAlive());
  const dra::Handle server = holder.Server();
  holder.Close();
  CloseProgram(second, server);
}

}  // namespace
