// The program's own work comes to rest. Controllers replay the ring with the Gaussian fit on
// (whose pump lets their lines in), show frames again and stop, while others change the frame
// count, averaging, zoom, position and view and start or stop runs: every line gets its `D`,
// the queue empties after every step, and a frame is fitted again only when what its results
// are made from changed.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/compute/compute.h"
#include "app/engine/compute/results.h"
#include "app/shell/remote/remote.h"
#include "app/shell/tests/shell_fixture.h"
#include "platform/base/queue.h"
#include "platform/remote/protocol.h"

namespace shelltest {
namespace {

class ShellSettles : public ShellFixture {
 protected:
  struct Controller {
    uint64_t id = 0;
    std::function<std::string()> next;  // its next line
    bool waiting = false;               // sent a line whose D has not come
    std::string last;
    std::string ahead;  // drawn, not yet sent
    int answered = 0;
  };

  void SetUp() override {
    ShellFixture::SetUp();
    char folder[] = "/tmp/ssXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir = folder;
    Build();
    Pump();
    SetSensor(64, 48, 8, 8);
    camera->SetGenerator(Spot);
    hub = client->GetConfig();
    remote = client->GetRemote();
    compute = hub->GetCompute();
    ASSERT_NE(compute, nullptr);
    DRAComputationsStruct comp = hub->GetComputations();
    comp.Gauss = true;
    comp.GaussMethod = 0;
    hub->SetComputations(comp);
    // The ring filled by live frames.
    DRACaptureStruct c = hub->GetCapture();
    c.CaptureMethod = 0;
    hub->SetCapture(c);
    Pump();
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
    for (int i = 0; i < 400 && compute->FramesComputed(true) < 10; ++i) {
      camera->Deliver();
      Pump();
    }
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
    Pump();
    ASSERT_GE(compute->FramesComputed(true), 10u);
    // Replays of the whole ring.
    c = hub->GetCapture();
    c.PostFile = false;
    c.PostFrameBuffer = true;
    c.PostStart = 1;
    c.PostNumber = 0;
    hub->SetCapture(c);
    Pump();
    // The line a fit lets in is sent from the pump of the fit of the frame's first stage.
    results->Rec.onGot = [this](uint32_t message, int64_t lParam) {
      if (message == CC_RESULTS && lParam == RESULTS_DONE)
        dra::PostMessage(client->GetHandle(), CC_RESULTS_DONE, CC_RESULTS_DONE, 0);
      if (message == CC_RESULTS && lParam == RESULTS_QUANT && fromFit) fromFit();
    };
  }
  void TearDown() override {
    results->Rec.onGot = nullptr;
    fromFit = nullptr;
    ShellFixture::TearDown();
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }

  // Sends `line` ("CMD args") as the controller's; its D sets `answered`.
  void Send(Controller& c, const std::string& line) {
    const std::size_t space = line.find(' ');
    const std::string name = line.substr(0, space);
    const std::string args = space == std::string::npos ? "" : line.substr(space + 1);
    const dra::remote::CommandInfo* command = dra::remote::FindCommand(name);
    ASSERT_NE(command, nullptr) << name;
    c.waiting = true;
    c.last = line;
    ++sent;
    const TRemote::Entered entered = remote->EnterOrigin({c.id, c.id});
    if (name == "REM")  // the mode is the lParam
      remote->RemoteCommand(command->message, nullptr, args == "1" ? 1 : 0);
    else
      remote->RemoteCommand(command->message, args.empty() ? nullptr : args.c_str(), 0);
    remote->LeaveOrigin(entered);
    client->RunAfterOwnWork(c.id, [&c] {
      c.waiting = false;
      ++c.answered;
    });
  }
  // Each controller whose last line is answered sends its next one; from a fit's pump, only a
  // controller whose next line starts or stops no run.
  void SendAll(bool inPump) {
    for (Controller& c : controllers) {
      if (c.waiting || sent >= limit) continue;
      if (c.ahead.empty()) c.ahead = c.next();
      const bool run = c.ahead == "RUN" || c.ahead == "STP" || c.ahead == "STT";
      if (inPump && run) continue;
      Send(c, std::exchange(c.ahead, std::string()));
    }
  }
  // Dispatches until nothing waits; false when the work never comes to rest.
  bool Settle() {
    dra::MessageQueue& q = dra::MessageQueue::Current();
    for (int i = 0; i < 5000; ++i) {
      q.PumpWaitingMessages();
      if (!q.HasWork()) return true;
    }
    return false;
  }

  TConfig* hub = nullptr;
  TRemote* remote = nullptr;
  TComputations* compute = nullptr;
  std::string dir;
  std::vector<Controller> controllers;
  std::function<void()> fromFit;
  int sent = 0, limit = 0;
};

TEST_F(ShellSettles, ReplaysStopsAndChangesOfTheFramesComeToRest) {
  for (const unsigned seed : {941u, 31u, 7u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rnd(seed);
    auto pick = [&rnd](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rnd); };
    const std::vector<std::string> fitterLines = {"DSF FrameNumber=1", "DSF FrameNumber=3", "DSF FrameNumber=4",
                                                  "DSF FrameNumber=2", "CAP CaptureMethod=4", "RUN", "STP"};
    std::size_t fitterAt = 0;
    const std::string cfg = "ConfigFileName=" + dir + "/changer.usb-cfg";
    auto change = [&, cfg]() -> std::string {
      if (pick(0, 9) < 3) return "CAM NumberFrames=" + std::to_string(pick(1, 8));
      switch (pick(0, 5)) {
        case 0: return "CAP Average=" + std::to_string(pick(0, 1)) + ";AverageFrames=" + std::to_string(pick(2, 6));
        case 1: return "ZOM Zoom=" + std::to_string(pick(0, 3));
        case 2: return "PAN X=c;Y=c";
        case 3: return "SDC " + cfg;
        case 4: return "DIS BeamView2D=" + std::to_string(pick(0, 1));
        default: return "STT";
      }
    };
    controllers.assign(3, Controller{});
    controllers[0].id = 11;
    controllers[0].next = [&] { return fitterLines[fitterAt++ % fitterLines.size()]; };
    for (std::size_t i = 1; i < controllers.size(); ++i) {
      controllers[i].id = 11 + i;
      controllers[i].next = change;
    }
    // Statuses instead of boxes: a replay stopped by a ring made smaller says so to its controller.
    sent = 0;
    limit = 3;
    for (Controller& c : controllers) Send(c, "REM 1");
    ASSERT_TRUE(Settle());
    limit = 240;
    fromFit = [this] { SendAll(true); };
    const uint64_t shownBefore = compute->FramesComputed(false);
    int steps = 0;
    while (sent < limit && steps < 2000) {
      ++steps;
      SendAll(false);
      ASSERT_TRUE(Settle()) << "the work came to rest after '" << controllers[0].last << "', '"
                            << controllers[1].last << "', '" << controllers[2].last << "'";
    }
    fromFit = nullptr;
    ASSERT_TRUE(Settle());
    const uint64_t shown = compute->FramesComputed(false) - shownBefore;
    for (const Controller& c : controllers)
      EXPECT_FALSE(c.waiting) << "controller " << c.id << " has its D for '" << c.last << "'";
    EXPECT_EQ(client->HandlersRunning(), 0);
    EXPECT_EQ(client->NoticesWaiting(), 0u);
    // A line shows a frame, changes what one is made from or stops a replay (which fits the
    // frame it stopped on); most change nothing the shown frame is made from: fewer fits of the
    // shown frame than lines.
    EXPECT_LE(shown, static_cast<uint64_t>(sent)) << sent << " lines";
    EXPECT_GT(shown, 0u);
  }
}

// A frame shown again, or a change that changes nothing, fits nothing again; a change of what
// the results are made from fits the frame once.
TEST_F(ShellSettles, AFrameIsFittedAgainOnlyWhenItsInputsChanged) {
  Controller c;
  c.id = 21;
  limit = 1000;
  Send(c, "REM 1");
  ASSERT_TRUE(Settle());
  Send(c, "DSF FrameNumber=3");
  ASSERT_TRUE(Settle());
  ASSERT_FALSE(c.waiting);
  struct Row {
    std::string line;
    uint64_t fits;
  };
  const std::string cfg = "ConfigFileName=" + dir + "/fits.usb-cfg";
  const Row rows[] = {
      {"DSF FrameNumber=3", 0},
      {"PAN X=c;Y=c", 0},
      {"DSF FrameNumber=3", 0},
      {"APT CenterXLoc=30", 1},
      {"APT CenterXLoc=30", 0},
      {"DSF FrameNumber=5", 1},
      {"DSF FrameNumber=3", 1},
      {"CAM NumberFrames=8", 0},
      {"CAM NumberFrames=2", 1},  // frame 3 is gone: the last frame of the ring is shown
      // The ring's size is not what a frame's results are made from while the frame stays.
      {"CAM NumberFrames=6", 0},
      {"CAM NumberFrames=4", 0},
      {"COM Statistics=1", 1},
      {"COM Statistics=0", 1},
      // Statistics off and empty: a computations notice that changes nothing resets nothing.
      {"COM Statistics=0", 0},
      // Other pass/fail limits: the frame is tested (fitted) again; the same limits: nothing.
      {"PFF Beep=0", 1},
      {"PFF Beep=0", 0},
      // The configuration in force saved and loaded: the aperture's centre comes back as the
      // file holds it (six decimals), a change; loaded once more, every record is applied as it
      // was and nothing is fitted.
      {"SDC " + cfg, 0},
      {"LDC " + cfg, 1},
      {"LDC " + cfg, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const uint64_t before = compute->FramesComputed(false);
    Send(c, r.line);
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(c.waiting);
    EXPECT_EQ(compute->FramesComputed(false) - before, r.fits);
  }
  EXPECT_EQ(client->GetCapture()->GetCurrentFrame(), 2);
  EXPECT_EQ(hub->GetCurrentFrame(), 2);
}

}  // namespace
}  // namespace shelltest
