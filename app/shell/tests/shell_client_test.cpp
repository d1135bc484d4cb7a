// The MDI client: nothing before CC_INIT_DONE, the fixed order of the notices, the capture
// routing, timers, the capture-object swaps with the calibration guard, the exit question.
#include <typeinfo>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cerrno>
#include <cmath>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "app/engine/capture/autocal.h"
#include "app/engine/capture/pcapture.h"
#include "app/engine/compute/results.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/frames/framefile.h"
#include "app/engine/hub/pfproc.h"
#include "app/engine/logging/logging.h"
#include "app/engine/reslist/reslist.h"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include "app/shell/clienthelper.h"
#include "app/shell/remote/remote.h"
#include "app/shell/tests/shell_fixture.h"
#include "app/views/beam2d.h"
#include "app/views/beam3d.h"
#include "app/views/palette.h"
#include "app/views/testing/fakeport.h"
#include "platform/devices/ttl.h"
#include "platform/remote/protocol.h"
#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/files.h"
#include "platform/base/queue.h"
#include "platform/base/screencursor.h"
#include "platform/base/scripted_services.h"
#include "platform/testing/testenv.h"

namespace shelltest {
namespace {

class ShellClient : public ShellFixture {
 protected:
  // A blocked beam: the darkest pixel reaches Veltrim's threshold from black level 41 on.
  void DarkFromBlackLevel41() {
    camera->SetGenerator([this](uint8_t* b, int w, int h, int bytes) {
      captest::Uniform(b, w, h, bytes, camera->blackLevel >= 41 ? 3 : 0);
    });
  }
  // The graph built with its logging object on a 64 x 48 camera of uniform frames, the statuses
  // heard by route (routedStatuses, ERR sent); the remote-control object.
  TRemote* BuildLoggingWithRoutedStatuses();
  // The graph built on a 64 x 48 camera of uniform frames, `frames` of them shown by a run now
  // stopped.
  void ShowFrames(std::size_t frames) {
    Build();
    Pump();
    SetSensor(64, 48, 8, 8);
    camera->SetGenerator([](uint8_t* b, int w, int h, int bytes) { captest::Uniform(b, w, h, bytes, 100); });
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
    for (int i = 0; i < 200 && beam->painted.size() < frames; ++i) {
      camera->Deliver();
      Pump();
    }
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
    Pump();
  }
  // Changes the hub's display settings as a dialog would, and lets the notices through.
  template <typename Edit>
  void EditDisplay(Edit edit) {
    TConfig* hub = client->GetConfig();
    DRADisplayStruct d = hub->GetDisplay();
    edit(d);
    hub->SetDisplay(d);
    Pump();
  }
};

TEST_F(ShellClient, NothingIsPassedOnBeforeInitDoneThenTheFixedOrder) {
  Build();
  // Init posted CC_INIT_DONE; a notice handled before it reaches nobody, nor do timers.
  dra::SendMessage(client->GetHandle(), CC_UPDATE_DISPLAY, CC_UPDATE_DISPLAY, 0);
  dra::SendMessage(client->GetHandle(), dra::WM_TIMER, 1, 0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(camera->watchdogs, 0);
  EXPECT_FALSE(client->InitDone());

  Pump();
  ASSERT_TRUE(client->InitDone());
  const std::vector<std::string> order = {"status",  "frame",   "beam",    "hist",
                                          "logging", "panzoom", "results", "tiltrotate"};
  // The start-up notice itself goes round first; later notices the same way.
  EXPECT_EQ(Receivers(CC_INIT_DONE), order);
  log.clear();
  dra::SendMessage(client->GetHandle(), CC_UPDATE_DISPLAY, CC_UPDATE_DISPLAY, 0);
  EXPECT_EQ(Receivers(CC_UPDATE_DISPLAY), order);
  // Engine objects in between: the frame store rebuilt its look-up table from the notice.
  dra::SendMessage(client->GetHandle(), dra::WM_TIMER, 1, 0);
  EXPECT_EQ(camera->watchdogs, 1);
}

// The display settings' 2D/3D choice switches the beam view and shows the tilt/rotate window
// with the 3D view; other display changes leave both as they are.
TEST_F(ShellClient, TheTwoDThreeDChoiceSwitchesTheViewAndTheTiltRotateWindow) {
  Build();
  Pump();
  auto set = [&](auto edit) { EditDisplay(edit); };
  set([](DRADisplayStruct& d) { d.BeamView2D = true; });
  appWindows.kinds.clear();
  tiltRotate->shows.clear();
  set([](DRADisplayStruct& d) { d.BeamView2D = false; });
  EXPECT_EQ(appWindows.kinds, std::vector<bool>{false});
  EXPECT_EQ(tiltRotate->shows, std::vector<int>{5});
  set([](DRADisplayStruct& d) { d.Rotate = 40; });
  EXPECT_EQ(appWindows.kinds.size(), 1u);
  set([](DRADisplayStruct& d) { d.BeamView2D = true; });
  EXPECT_EQ(appWindows.kinds, (std::vector<bool>{false, true}));
  EXPECT_EQ(tiltRotate->shows, (std::vector<int>{5, 0}));
}

// What a display or camera change rebuilds: a new 2D/3D view brings the navigator up to date;
// another palette recolours the view, the results and the histogram, a threshold only the
// view; another camera resizes the view and stores the place of every child beside it.
TEST_F(ShellClient, DisplayAndCameraChangesRebuildTheWindowsThatDependOnThem) {
  Build();
  Pump();
  TConfig* hub = client->GetConfig();
  auto set = [&](auto edit) { EditDisplay(edit); };
  set([](DRADisplayStruct& d) { d.BeamView2D = true; });
  panZoom->frames.clear();
  set([](DRADisplayStruct& d) { d.BeamView2D = false; });
  EXPECT_EQ(panZoom->frames, std::vector<int>{hub->GetCurrentFrame()}) << "the navigator follows the new view";
  set([](DRADisplayStruct& d) { d.Rotate = 40; });
  EXPECT_EQ(panZoom->frames.size(), 1u);

  struct Counts {
    int beam, results, hist, panZoom;
  };
  auto colours = [&] { return Counts{beam->newColors, results->newColors, hist->newColors, panZoom->newColors}; };
  const struct {
    const char* change;
    std::function<void(DRADisplayStruct&)> edit;
    bool view, others;
  } cases[] = {
      {"palette", [](DRADisplayStruct& d) { d.BeamColors = d.BeamColors == 1 ? 2 : 1; }, true, true},
      {"lower threshold", [](DRADisplayStruct& d) { d.LowerThreshold = d.LowerThreshold == 10 ? 20 : 10; }, true,
       false},
      {"nothing of the colours", [](DRADisplayStruct& d) { d.Rotate = d.Rotate == 40 ? 50 : 40; }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    const Counts before = colours();
    set(c.edit);
    const Counts after = colours();
    EXPECT_EQ(after.beam - before.beam, c.view ? 1 : 0);
    EXPECT_EQ(after.results - before.results, c.others ? 1 : 0);
    EXPECT_EQ(after.hist - before.hist, c.others ? 1 : 0);
    EXPECT_EQ(after.panZoom, before.panZoom) << "the navigator draws no palette";
  }

  // The same camera again: nothing moves; another camera: the view is resized (and stores its
  // place) and the other children store theirs.
  auto camera = [&](const char* file) {
    DRACameraStruct cam = hub->GetCamera();
    std::snprintf(cam.CAMFile, sizeof cam.CAMFile, "%s", file);
    hub->SetCamera(cam, false, true);
    Pump();
  };
  camera("first.cam");
  const int resized = appWindows.resized;
  panZoom->placementsSaved = results->placementsSaved = tiltRotate->placementsSaved = hist->placementsSaved = 0;
  camera("first.cam");
  EXPECT_EQ(appWindows.resized, resized);
  EXPECT_EQ(panZoom->placementsSaved + results->placementsSaved + tiltRotate->placementsSaved, 0);
  camera("second.cam");
  EXPECT_EQ(appWindows.resized, resized + 1);
  EXPECT_EQ(panZoom->placementsSaved, 1);
  EXPECT_EQ(results->placementsSaved, 1);
  EXPECT_EQ(tiltRotate->placementsSaved, 1);
  EXPECT_EQ(hist->placementsSaved, 0);
}

// Each of the client's timers reaches its own object and no other: 1 the camera's watchdog,
// 2 the capture object (a run with no time left stops), 3 the pass/fail object (the TTL
// pulse ends: RTS is raised again). Before CC_INIT_DONE none of them is passed on.
TEST_F(ShellClient, EachTimerReachesItsObjectOnlyAfterInitDone) {
  Build();
  auto line = std::make_unique<dra::devices::NullTtlLine>();
  dra::devices::NullTtlLine* ttl = line.get();
  ASSERT_TRUE(ttl->Open().ok());
  client->GetPassFail()->SetTtlLine(std::move(line));
  // A run in progress, so that the capture object's timer has something to end.
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
  ASSERT_TRUE(client->GetConfig()->GetRunning());

  // What each object has done so far, in the order of the table below.
  auto reactions = [&] {
    return std::vector<int>{camera->watchdogs, client->GetConfig()->GetRunning() ? 0 : 1, ttl->sets()};
  };
  struct Case {
    uint64_t timer;
    const char* object;
  };
  const Case cases[] = {{1, "camera watchdog"}, {2, "capture"}, {3, "pass/fail"}};

  for (const Case& c : cases) dra::SendMessage(client->GetHandle(), dra::WM_TIMER, c.timer, 0);
  EXPECT_EQ(reactions(), (std::vector<int>{0, 0, 0})) << "a timer was passed on before init was done";

  Pump();
  ASSERT_TRUE(client->InitDone());
  ASSERT_TRUE(client->GetConfig()->GetRunning());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].object);
    std::vector<int> expected = reactions();
    ++expected[i];
    dra::SendMessage(client->GetHandle(), dra::WM_TIMER, cases[i].timer, 0);
    EXPECT_EQ(reactions(), expected);
  }
  // An id the client does not own reaches nobody.
  const std::vector<int> before = reactions();
  dra::SendMessage(client->GetHandle(), dra::WM_TIMER, 4, 0);
  EXPECT_EQ(reactions(), before);
  Pump();
}

TEST_F(ShellClient, CaptureMessagesGoToTheCaptureObjectThenFrameThenLogging) {
  Build();
  Pump();
  log.clear();
  // A client's start command: the capture object starts and announces it (10401), which
  // reaches the frame window and the logging object after it.
  dra::SendMessage(client->GetHandle(), CC_CLIENT_START, CC_CLIENT_START, 0);
  EXPECT_TRUE(client->GetConfig()->GetRunning());
  Pump();
  // They are called with the wParam the client received: the client command's own number,
  // then the plain start number.
  EXPECT_EQ(Receivers(CC_CLIENT_START), (std::vector<std::string>{"frame", "logging"}));
  EXPECT_EQ(Receivers(CM_RUN_START), (std::vector<std::string>{"frame", "logging"}));
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].message, CC_CLIENT_START);
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_TOGGLE, 0);
  EXPECT_FALSE(client->GetConfig()->GetRunning()) << "a toggle must run once, not as message and command";
}

// The main window as client programs reach it: every message goes to the client-protocol server
// first, as DRAPCFrame passes it on.
class ClientWire : public dra::EventHandler {
 public:
  explicit ClientWire(TClientHelper& helper) : Helper(helper) { CreateHandle(); }
  int64_t WindowProc(const dra::Msg& m) override {
    int64_t answer = 0;
    if (Helper.Server().Dispatch(m, &answer)) return answer;
    return 0;
  }
  TClientHelper& Helper;
};

// Starts and stops posted one right after the other, by a client program (to the main window,
// whose server runs the client's run commands) or by the menu and the run commands (to the
// client), during a live run and at rest: the run ends in the state the last of them asked for,
// each command changes it at most once, frames come while it runs and none once it has stopped,
// and the frame window and the logging object last hear that state.
TEST_F(ShellClient, BurstsOfStartsAndStopsLeaveTheStateTheLastOfThemAskedFor) {
  Build();
  Pump();
  SetSensor(64, 48, 8, 8);
  camera->SetGenerator([](uint8_t* b, int w, int h, int bytes) { captest::Uniform(b, w, h, bytes, 100); });
  TConfig* hub = client->GetConfig();
  TClientHelper helper;
  helper.Bind(client.get());
  ClientWire wire(helper);

  struct Ask {
    uint32_t message;  // CC_CLIENT_* posted to the main window, else WM_COMMAND with `id` to the client
    uint32_t id;
  };
  const Ask clientStart{CC_CLIENT_START, 0}, clientStop{CC_CLIENT_STOP, 0};
  const Ask start{dra::WM_COMMAND, CM_RUN_START}, stop{dra::WM_COMMAND, CM_RUN_STOP};
  const Ask toggle{dra::WM_COMMAND, CM_RUN_TOGGLE}, stopAsked{dra::WM_COMMAND, CM_RUN_STOP_ASKED};
  // What each asks of the state it meets when it is served.
  auto wish = [&](const Ask& a, bool running) {
    if (a.message == CC_CLIENT_START || a.id == CM_RUN_START) return true;
    if (a.message == CC_CLIENT_STOP || a.id == CM_RUN_STOP || a.id == CM_RUN_STOP_ASKED) return false;
    return !running;  // the toggle
  };
  const struct {
    const char* what;
    bool runningBefore;
    std::vector<Ask> burst;
  } cases[] = {
      {"client stop, start during a run", true, {clientStop, clientStart}},
      {"client start, stop during a run", true, {clientStart, clientStop}},
      {"client stop, start, stop during a run", true, {clientStop, clientStart, clientStop}},
      {"client stop, start at rest", false, {clientStop, clientStart}},
      {"client start, stop at rest", false, {clientStart, clientStop}},
      {"client start, stop, start at rest", false, {clientStart, clientStop, clientStart}},
      {"stop, start commands during a run", true, {stop, start}},
      {"menu Stop! then Start! during a run", true, {stopAsked, toggle}},
      {"start, stop commands at rest", false, {start, stop}},
      {"three toggles at rest", false, {toggle, toggle, toggle}},
      {"client and menu mixed during a run", true, {clientStop, start, clientStop, toggle}},
  };
  auto lastHeard = [&](const std::string& who) {
    for (auto it = log.rbegin(); it != log.rend(); ++it)
      if (it->who == who && (it->message == CM_RUN_START || it->message == CM_RUN_STOP)) return it->message;
    return uint32_t{0};
  };
  auto framesWhileRunning = [&](std::size_t atLeast) {
    const std::size_t before = beam->painted.size();
    for (int i = 0; i < 400 && beam->painted.size() < before + atLeast; ++i) {
      camera->Deliver();
      Pump();
    }
    return beam->painted.size() - before;
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, c.runningBefore ? CM_RUN_START : CM_RUN_STOP, 0);
    Pump();
    ASSERT_EQ(hub->GetRunning(), c.runningBefore);
    if (c.runningBefore) {
      ASSERT_GE(framesWhileRunning(2), 2u) << "the run before the burst shows frames";
    }

    bool expected = c.runningBefore;
    std::size_t changes = 0;
    for (const Ask& a : c.burst) {
      const bool want = wish(a, expected);
      changes += want != expected ? 1 : 0;
      expected = want;
    }
    const std::size_t callsBefore = camera->RunCalls().size();
    log.clear();
    for (const Ask& a : c.burst) {
      if (a.message == dra::WM_COMMAND)
        dra::PostMessage(client->GetHandle(), dra::WM_COMMAND, a.id, 0);
      else
        dra::PostMessage(wire.GetHandle(), a.message, 0, 0);
    }
    Pump();
    Pump();
    const std::vector<bool> calls = camera->RunCalls();
    EXPECT_EQ(calls.size() - callsBefore, changes) << "the camera was started or stopped more often than asked";
    EXPECT_EQ(hub->GetRunning(), expected);
    EXPECT_EQ(client->GetCapture()->IsRunning(), expected);
    EXPECT_EQ(camera->running.load(), expected);
    const uint32_t state = expected ? CM_RUN_START : CM_RUN_STOP;
    EXPECT_EQ(lastHeard("frame"), state);
    EXPECT_EQ(lastHeard("logging"), state);
    if (expected) {
      EXPECT_GE(framesWhileRunning(3), 3u) << "no frames after the burst";
    } else {
      const std::size_t painted = beam->painted.size();
      EXPECT_FALSE(camera->Deliver()) << "the camera still takes frames";
      Pump();
      EXPECT_EQ(beam->painted.size(), painted);
    }
    // Still as it was: nothing on its way turns it over later.
    Pump();
    EXPECT_EQ(camera->RunCalls().size(), calls.size());
    EXPECT_EQ(hub->GetRunning(), expected);
  }
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
  Pump();
  helper.Bind(nullptr);
}

// Another program's message posted to the client's window runs what its number means: a client
// stop whose wParam's low half reads as the Veltrim command (with a high bit set) stops, and
// starts no calibration; a capture message with such a wParam is no command either.
TEST_F(ShellClient, AnOutsideMessageRunsItsNumberNotItsWParam) {
  Build();
  Pump();
  const TCapture* before = client->GetCapture();
  const uint64_t veltrimInLowHalf = (uint64_t{1} << 40) | CM_VELTRIM;
  dra::PostMessage(client->GetHandle(), CC_CLIENT_STOP, veltrimInLowHalf, 0);
  dra::PostMessage(client->GetHandle(), CC_CAPTURE_ERROR, veltrimInLowHalf, 0);
  Pump();
  EXPECT_EQ(client->GetCapture(), before) << "a calibration object was made";
  EXPECT_FALSE(client->GetConfig()->GetAutoCal());
  EXPECT_FALSE(client->GetConfig()->GetRunning());
  EXPECT_TRUE(Receivers(CM_VELTRIM).empty());
}

TEST_F(ShellClient, RunsFramesWithoutLogsBecauseTheRemoteObjectCompletesThem) {
  Build();
  Pump();
  SetSensor(64, 48, 8, 8);
  camera->SetGenerator([](uint8_t* b, int w, int h, int bytes) { captest::Uniform(b, w, h, bytes, 100); });
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
  for (int i = 0; i < 200 && beam->painted.size() < 10; ++i) {
    camera->Deliver();
    Pump();
  }
  EXPECT_GE(beam->painted.size(), 10u) << "a run stalls when the logs that are off never complete";
  // The registered view gave the display tables their scale: the picture is not blank.
  TFrameBuffer* store = client->GetFrameBuffer();
  ASSERT_NE(store->GetWinGPtr(), nullptr);
  EXPECT_EQ(store->GetWinGPtr()[10 * store->GetGenericWidth() + 10], store->GetLUT()[100])
      << "uniform frame of 100";
  EXPECT_NE(store->GetWinGPtr()[0], 0);
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
  Pump();
  // A stored frame chosen: the beam view and the pan/zoom navigator show its geometry.
  dra::PostMessage(client->GetHandle(), CC_SELECT_FRAME, CC_SELECT_FRAME, 3);
  Pump();
  EXPECT_EQ(panZoom->frames, (std::vector<int>{3}));
}

TEST_F(ShellClient, CaptureMethodSwapsTheCaptureObjectAndVeltrimIsRefusedDuringARun) {
  Build();
  Pump();
  TConfig* hub = client->GetConfig();
  auto setMethod = [&](int method) {
    DRACaptureStruct c = hub->GetCapture();
    c.CaptureMethod = method;
    hub->SetCapture(c);
    Pump();
  };
  const TCapture* live = client->GetCapture();
  setMethod(2);
  EXPECT_EQ(client->GetCapture(), live) << "methods 1 and 2 keep the object";
  setMethod(4);
  EXPECT_EQ(typeid(*client->GetCapture()), typeid(TPostCapture));
  setMethod(1);
  EXPECT_EQ(typeid(*client->GetCapture()), typeid(TCapture));

  // A calibration or gain run is executing on the object: a new Veltrim command is refused.
  const TCapture* during = client->GetCapture();
  hub->SetAutoCal(true);
  services->ExpectMessageBox("Veltrim cannot start while a calibration or a gain generation is in progress.",
                             dra::IDOK);
  EXPECT_EQ(dra::SendMessage(client->GetHandle(), CC_CLIENT_VELTRIM, CC_CLIENT_VELTRIM, 0), 1);
  EXPECT_EQ(client->GetCapture(), during);
  hub->SetAutoCal(false);

  // Veltrim is refused while running.
  setMethod(0);
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
  const TCapture* running = client->GetCapture();
  services->ExpectMessageBox("Veltrim cannot start while frames are being captured: press Stop! first.", dra::IDOK);
  EXPECT_EQ(dra::SendMessage(client->GetHandle(), CC_CLIENT_VELTRIM, CC_CLIENT_VELTRIM, 0), 1);
  EXPECT_EQ(client->GetCapture(), running);
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
  Pump();
}

TEST_F(ShellClient, VeltrimEndsWithALiveCaptureObjectEvenAfterReplayWasSelected) {
  Build();
  Pump();
  SetSensor(64, 48, 8, 8);
  // The darkest pixel reaches the threshold from black level 41 on.
  camera->SetGenerator([this](uint8_t* b, int w, int h, int bytes) {
    captest::Uniform(b, w, h, bytes, camera->blackLevel >= 41 ? 3 : 0);
  });
  DRACaptureStruct c = client->GetConfig()->GetCapture();
  c.CaptureMethod = 4;
  client->GetConfig()->SetCapture(c);
  Pump();
  ASSERT_EQ(typeid(*client->GetCapture()), typeid(TPostCapture));
  // A settings notice during the calibration's own message pumping must not swap the object
  // (it would be deleted while its run executes).
  camera->StartThread();
  dra::PostMessage(client->GetHandle(), CC_UPDATE_CAPTURE, CC_UPDATE_CAPTURE, 0);
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_VELTRIM, 0);
  camera->StopThread();
  Pump();
  EXPECT_EQ(typeid(*client->GetCapture()), typeid(TCapture));
  EXPECT_FALSE(client->GetConfig()->GetAutoCal());
  EXPECT_EQ(Copy(client->GetConfig()->GetCapture().CameraBlackLevel), 41);
  EXPECT_EQ(Receivers(CC_VELTRIM_DONE).size(), 8u) << "every window receiver saw the end once";
}

// ---- Swaps asked for while a handler of the capture object pumps --------------------------------

class ShellSwaps : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    Build();
    Pump();
    SetSensor(64, 48, 8, 8);
    camera->SetGenerator(Spot);
    hub = client->GetConfig();
    // Single shots with the whole-beam Gaussian fit, which pumps the messages between its steps.
    DRAComputationsStruct comp = hub->GetComputations();
    comp.Gauss = true;
    comp.GaussMethod = 0;
    hub->SetComputations(comp);
    SetMethod(1);
  }
  void TearDown() override {
    dra::SetClock(nullptr);
    ShellFixture::TearDown();
  }
  void SetMethod(int method) {
    DRACaptureStruct c = hub->GetCapture();
    c.CaptureMethod = method;
    hub->SetCapture(c);
    Pump();
  }
  // Runs `ask` from the fit's pump of the next frame: the frame's data-logging notice is posted
  // just before its computations start, so the fit's first pump delivers it.
  void AskFromTheFit(std::function<void()> ask) {
    asked = false;
    logging->onGot = [this, ask](uint32_t message, int64_t) {
      if (message != CC_LOG_DATA || asked) return;
      asked = true;
      handlersInside = client->HandlersRunning();
      ask();
    };
  }
  // One single shot, driven until its frame has been computed.
  void Shoot() {
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
    for (int i = 0; i < 200 && !asked; ++i) {
      camera->Deliver();
      Pump();
    }
    ASSERT_TRUE(asked) << "the frame reached the fit";
  }
  // Stores a capture method through the hub and has its notice handled now.
  void AskForMethod(int method) {
    DRACaptureStruct c = hub->GetCapture();
    c.CaptureMethod = method;
    hub->SetCapture(c);
    dra::SendMessage(client->GetHandle(), CC_UPDATE_CAPTURE, CC_UPDATE_CAPTURE, 0);
  }

  TConfig* hub = nullptr;
  bool asked = false;
  int handlersInside = 0;
};

// A capture-method change and a 2D/3D change handled in the fit's pump, under the frame's own
// handler (FrameTail), wait until that handler has returned; then both swaps are made once.
TEST_F(ShellSwaps, SwapsAskedWhileTheFitPumpsWaitForTheFramesHandlerToReturn) {
  const TCapture* live = client->GetCapture();
  ASSERT_EQ(typeid(*live), typeid(TCapture));
  const std::size_t views = appWindows.kinds.size();
  const TCapture* captureInside = nullptr;
  bool liveInside = false;
  std::size_t viewsInside = 0;
  AskFromTheFit([&] {
    // Replay, live, replay again (as a controller switching in pairs does): the waiting swap
    // counts as made, so the last change decides.
    AskForMethod(4);
    AskForMethod(0);
    AskForMethod(4);
    DRADisplayStruct d = hub->GetDisplay();
    d.BeamView2D = !d.BeamView2D;
    hub->SetDisplay(d);
    dra::SendMessage(client->GetHandle(), CC_UPDATE_DISPLAY, CC_UPDATE_DISPLAY, 0);
    captureInside = client->GetCapture();
    liveInside = typeid(*captureInside) == typeid(TCapture);
    viewsInside = appWindows.kinds.size();
  });
  Shoot();
  EXPECT_GE(handlersInside, 2) << "asked from a pump under the frame's handler";
  EXPECT_EQ(captureInside, live) << "no swap under the object's own handler";
  EXPECT_TRUE(liveInside);
  EXPECT_EQ(viewsInside, views);
  Pump();
  EXPECT_EQ(client->HandlersRunning(), 0);
  EXPECT_EQ(typeid(*client->GetCapture()), typeid(TPostCapture));
  EXPECT_EQ(appWindows.kinds.size(), views + 1) << "the view is swapped once";
}

// The replay's pacing timer reaches the replay object through its own handle: a swap to live
// asked from the fit's pump of that record waits for the timer's handler too.
TEST_F(ShellSwaps, ASwapAskedUnderTheReplaysOwnTimerWaitsForIt) {
  // A live frame to replay.
  AskFromTheFit([] {});
  Shoot();
  Pump();
  const int recorded = client->GetCapture()->GetCurrentFrame();
  ASSERT_TRUE(hub->ValidFrame(recorded));
  DRACaptureStruct c = hub->GetCapture();
  c.CaptureMethod = 4;
  c.PostFile = false;
  c.PostFrameBuffer = true;
  c.PostStart = recorded;
  c.PostNumber = 1;
  c.CaptureInterval = 2;  // each record waits 100 ms on the replay's own timer
  hub->SetCapture(c);
  Pump();
  const TCapture* replay = client->GetCapture();
  ASSERT_EQ(typeid(*replay), typeid(TPostCapture));

  dra::FakeClock clock(5000);
  dra::SetClock(&clock);
  const TCapture* captureInside = nullptr;
  bool replayInside = false;
  AskFromTheFit([&] {
    AskForMethod(0);
    captureInside = client->GetCapture();
    replayInside = typeid(*captureInside) == typeid(TPostCapture);
  });
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
  Pump();
  EXPECT_FALSE(asked) << "the record waits for its timer";
  clock.Advance(100);
  Pump();
  ASSERT_TRUE(asked);
  EXPECT_GE(handlersInside, 2) << "the timer's handler counts as running";
  EXPECT_EQ(captureInside, replay);
  EXPECT_TRUE(replayInside) << "no swap under the replay's own handler";
  Pump();
  EXPECT_EQ(client->HandlersRunning(), 0);
  EXPECT_EQ(typeid(*client->GetCapture()), typeid(TCapture));
}

// Veltrim asked from the fit's pump cannot swap the object under the frame's handler: it is asked
// again once the handler has returned, and then calibrates and ends with a live object.
TEST_F(ShellSwaps, VeltrimAskedWhileTheFitPumpsRunsOnceTheFramesHandlerHasReturned) {
  const TCapture* live = client->GetCapture();
  int64_t answer = -1;
  const TCapture* captureInside = nullptr;
  std::size_t levelsInside = 0;
  AskFromTheFit([&] {
    // The calibration's frames: the darkest pixel reaches the threshold from black level 41 on.
    camera->SetGenerator([this](uint8_t* b, int w, int h, int bytes) {
      captest::Uniform(b, w, h, bytes, camera->blackLevel >= 41 ? 3 : 0);
    });
    camera->StartThread();
    answer = dra::SendMessage(client->GetHandle(), CC_CLIENT_VELTRIM, CC_CLIENT_VELTRIM, 0);
    captureInside = client->GetCapture();
    levelsInside = camera->blackLevels.size();
  });
  Shoot();
  EXPECT_EQ(answer, 0) << "taken, not refused";
  EXPECT_EQ(captureInside, live);
  EXPECT_EQ(levelsInside, 0u) << "no calibration under the frame's handler";
  for (int i = 0; i < 100 && Receivers(CC_VELTRIM_DONE).empty(); ++i) Pump();
  camera->StopThread();
  Pump();
  EXPECT_FALSE(Receivers(CC_VELTRIM_DONE).empty()) << "the calibration ran";
  EXPECT_EQ(Copy(hub->GetCapture().CameraBlackLevel), 41);
  EXPECT_EQ(typeid(*client->GetCapture()), typeid(TCapture));
  EXPECT_FALSE(hub->GetAutoCal());
}

// A gain run asked from the fit's pump does not run under the frame's handler (its pump would
// hold everybody's waiting work for the whole run): it starts once that handler has returned,
// and runs to its end.
TEST_F(ShellSwaps, GainRunAskedWhileTheFitPumpsRunsOnceTheFramesHandlerHasReturned) {
  std::size_t runCallsInside = 99;
  AskFromTheFit([&] {
    camera->SetGenerator([](uint8_t* b, int w, int h, int bytes) { captest::Uniform(b, w, h, bytes, 100); });
    camera->StartThread();
    const std::size_t before = camera->RunCalls().size();
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_GENERATE_GAIN_REMOTE, 0);
    runCallsInside = camera->RunCalls().size() - before;
  });
  Shoot();
  EXPECT_EQ(runCallsInside, 0u) << "no gain run under the frame's handler";
  for (int i = 0; i < 200 && Receivers(CC_GAIN_DONE).empty(); ++i) Pump();
  camera->StopThread();
  Pump();
  EXPECT_FALSE(Receivers(CC_GAIN_DONE).empty()) << "the gain run ran";
  EXPECT_FALSE(hub->GetAutoCal());
  EXPECT_EQ(typeid(*client->GetCapture()), typeid(TCapture));
}

// ---- Frames freed only after the handler that computes one has returned --------------------------

// Fewer frames in the ring (the frame store frees the others) asked for from a pump under the
// handler of a frame being computed: the fit's own pump, a message box the computations show,
// and a send to another thread whose handler sends the notice back. Each time the frames stay
// until the frame's handler has returned; then the notice is passed on once, in its place.
class FramesWhileComputing : public ShellSwaps {
 protected:
  // Asks for `frames` frames through the hub; its notice is posted.
  void AskForFrames(int frames) {
    DRACameraStruct cam = hub->GetCamera();
    cam.NumberFrames = frames;
    hub->SetCamera(cam);
  }
  // What the pump under the frame's handler saw, read after asking.
  void Look() {
    framesInside = client->GetFrameBuffer()->NumberOfFrames();
    waitingInside = client->NoticesWaiting();
    handlersInside = client->HandlersRunning();
  }
  void ExpectFreedAfterTheFrame() {
    EXPECT_GE(handlersInside, 1) << "asked under the frame's handler";
    EXPECT_EQ(framesInside, 8) << "no frame is freed under the frame's handler";
    EXPECT_EQ(waitingInside, 1u) << "the camera notice waits";
    Pump();
    EXPECT_EQ(client->HandlersRunning(), 0);
    EXPECT_EQ(client->NoticesWaiting(), 0u);
    EXPECT_EQ(client->GetFrameBuffer()->NumberOfFrames(), 2) << "freed once the handler returned";
    // Frames go on in the smaller ring.
    AskFromTheFit([] {});
    Shoot();
    Pump();
    EXPECT_TRUE(hub->ValidFrame(client->GetCapture()->GetCurrentFrame()));
  }
  // A run of continuous frames whose first frame is fitted (its box shown from under the fit),
  // then stopped.
  void OneRunFrame() {
    SetMethod(0);
    AskFromTheFit([] {});
    Shoot();
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
  }
  // Every frame fails its pass/fail test with the TTL output on and no TTL device: the TTL
  // box is shown from under the frame's fit.
  void FailEveryFrameWithNoTtlDevice() {
    client->GetPassFail()->SetTtlLine(std::make_unique<dra::devices::NullTtlLine>(false));
    DRAPassFailStruct p = hub->GetPassFail();
    p.PassFail = true;
    p.WhenResults = 0;
    p.TTL = true;
    p.Total = DRAPassFailDbl{true, false, 1e12, 0};  // never reached: fails
    hub->SetPassFail(p);
    Pump();
  }
  int framesInside = 0;
  std::size_t waitingInside = 0;
};

TEST_F(FramesWhileComputing, InTheFitsPump) {
  ASSERT_EQ(client->GetFrameBuffer()->NumberOfFrames(), 8);
  AskFromTheFit([&] {
    AskForFrames(2);
    dra::MessageQueue::Current().PumpWaitingMessages();  // the fit's next pump
    Look();
  });
  Shoot();
  ExpectFreedAfterTheFrame();
}

// The box is raised under the frame's handler, but no box opens there: it is shown once that
// handler has returned, by a handler that holds nothing, so fewer frames asked for while it is
// open are freed at once, in the box's loop.
TEST_F(FramesWhileComputing, AMessageBoxOfTheComputationsOpensOnceTheFramesHandlerHasReturned) {
  dra::ScriptedServices boxes([](const std::string& why) { ADD_FAILURE() << why; });
  FailEveryFrameWithNoTtlDevice();
  boxes.ExpectMessageBox("TTL output is not available", dra::IDOK);
  std::size_t takenInside = 0;
  boxes.WhileNextBoxIsOpen([&] {
    takenInside = client->BoxesTaken();
    AskForFrames(2);
    dra::MessageQueue::Current().PumpWaitingMessages();  // the box's loop
    Look();
  });
  // The outputs fire while running: continuous frames, stopped after the first.
  OneRunFrame();
  Pump();
  ASSERT_EQ(boxes.CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 1u);
  EXPECT_EQ(handlersInside, 1) << "shown by its own handler alone, the frame's has returned";
  EXPECT_EQ(takenInside, 1u) << "taken by the gate, then shown";
  EXPECT_EQ(framesInside, 2) << "freed in the box's loop";
  EXPECT_EQ(waitingInside, 0u);
  EXPECT_EQ(client->BoxesTaken(), 0u);
  EXPECT_EQ(client->HandlersRunning(), 0);
  SetMethod(1);
  EXPECT_EQ(client->GetFrameBuffer()->NumberOfFrames(), 2);
}

// A thread with its own queue whose handler sends the camera notice to the client: the client,
// waiting in its send to that thread, handles the send that comes back.
class NoticeSender final : public dra::EventHandler {
 public:
  static constexpr uint32_t kSendNotice = dra::WM_USER + 0x101;
  explicit NoticeSender(dra::Handle client) : Client(client) { CreateHandle(); }
  int64_t WindowProc(const dra::Msg& m) override {
    if (m.message != kSendNotice) return EventHandler::WindowProc(m);
    return dra::SendMessage(Client, CC_UPDATE_CAMERA, CC_UPDATE_CAMERA, 0) + 1;
  }

 private:
  dra::Handle Client;
};

TEST_F(FramesWhileComputing, InASendThatDispatchesSendsToThisThread) {
  std::promise<dra::Handle> ready;
  std::thread other([&] {
    NoticeSender sender(client->GetHandle());
    ready.set_value(sender.GetHandle());
    dra::MessageQueue::Current().Run();
  });
  const dra::Handle sender = ready.get_future().get();
  int64_t answer = 0;
  AskFromTheFit([&] {
    AskForFrames(2);
    answer = dra::SendMessage(sender, NoticeSender::kSendNotice, 0, 0);
    Look();
  });
  Shoot();
  dra::PostMessage(sender, dra::WM_QUIT, 0, 0);
  other.join();
  EXPECT_EQ(answer, 1) << "the notice was sent back and handled (as waiting work)";
  EXPECT_EQ(framesInside, 8);
  // Both the posted and the sent notice waited; passed on in order, they free the frames once.
  EXPECT_GE(handlersInside, 1);
  Pump();
  EXPECT_EQ(client->NoticesWaiting(), 0u);
  EXPECT_EQ(client->GetFrameBuffer()->NumberOfFrames(), 2);
}

// File > Load Gain chosen while a frame is fitted (the menus stay live in the fit's pump): the
// gain file, whose frame size may need the frames reallocated first, is asked for only once the
// frame's handler has returned.
TEST_F(FramesWhileComputing, AFileCommandAskedInTheFitsPumpRunsAfterTheFrame) {
  std::size_t dialogsInside = 99;
  AskFromTheFit([&] {
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_FILE_LOAD_GAIN, 0);
    dialogsInside = services->CallsOf(dra::ScriptedServices::Kind::FileDialog).size();
    handlersInside = client->HandlersRunning();
  });
  services->ExpectFileDialog("Load Gain File", "");  // cancelled
  Shoot();
  EXPECT_GE(handlersInside, 1);
  EXPECT_EQ(dialogsInside, 0u) << "no file dialog under the frame's handler";
  Pump();
  EXPECT_EQ(services->CallsOf(dra::ScriptedServices::Kind::FileDialog).size(), 1u) << "asked once it returned";
}

// ---- Swaps asked for while a handler of the beam view waits in its dialog -----------------------

// A beam view of app/views (2D or 3D) in a window-free stand-in for its window: the window's
// messages reach the view as its window passes them (HandleWindowMessage), and the comment
// dialog is the test's `comment`, which dispatches the queue while it is open as a modal
// dialog does.
class WindowlessBeam final : public TShellBeamView {
 public:
  using CommentFn = std::function<int(std::string&, int&)>;
  WindowlessBeam(TConfig* hub, TFrameBuffer* store, bool view2D, const CommentFn& comment) {
    // A shown 200 x 150 window.
    Port.handle = 4243;
    Port.client = {0, 0, 200, 150};
    Port.overhead = {8, 30};
    Port.window = {0, 0, 208, 180};
    Port.comment = [&comment](std::string& text, int& sticky) { return comment(text, sticky); };
    if (view2D)
      View = std::make_unique<dra::views::TBeam2D>(hub, store, Port);
    else
      View = std::make_unique<dra::views::TBeam3D>(hub, store, Port);
    ++Alive;
  }
  ~WindowlessBeam() override { --Alive; }
  // The window's own message, as the window passes it on.
  void Window(uint32_t message, uint64_t wParam, int64_t lParam) {
    View->HandleWindowMessage(dra::Msg{Port.handle, message, wParam, lParam});
  }
  dra::views::TBeam& TheView() { return *View; }
  // Views made and not yet freed.
  static inline int Alive = 0;

  // TShellBeamView
  dra::EventHandler& Handler() override { return *View; }
  void UpdateConfig(int frame, bool bitmapValid) override { View->UpdateConfig(frame, bitmapValid); }
  dra::gdi::Bitmap8 ViewBitmap() override { return {}; }
  dra::gdi::Bitmap8 BuildFrame(int) override { return {}; }
  void SetViewLinks(dra::views::TBeamViewLinks* links) override { View->SetViewLinks(links); }
  DRADisplayStruct GetDisplay() override { return View->GetDisplay(); }
  void SetDisplay(const DRADisplayStruct& d) override { View->SetDisplay(d); }
  int GetScaleBase() override { return View->GetScaleBase(); }
  dra::Handle ViewWindow() override { return View->ViewWindow(); }
  void NewColors() override { View->NewColors(); }

 private:
  dra::views::testing::FakePort Port;
  std::unique_ptr<dra::views::TBeam> View;
};

// The client's beam view as a WindowlessBeam of the asked kind; the application object's
// stand-in replaces it by a view of the kind a 2D/3D change asks for (the old one freed), as the
// program's BeamNew does, calling `beforeSwap` first. The fixture's view comes back at the end.
class SwappedViews {
 public:
  SwappedViews(DRAPCMDIClient& client, FakeAppWindows& windows, TShellBeamView* fixtureBeam, bool start2D,
               const WindowlessBeam::CommentFn& comment, std::function<void()> beforeSwap = {})
      : Client(client), Windows(windows), FixtureBeam(fixtureBeam) {
    TConfig* hub = client.GetConfig();
    Windows.makeView = [this, hub, comment, beforeSwap](TBeamKind kind) {
      if (beforeSwap) beforeSwap();
      auto next = std::make_unique<WindowlessBeam>(hub, Client.GetFrameBuffer(), kind == TBeamKind::k2D, comment);
      Client.SetBeamView(next.get());
      view = std::move(next);
    };
    view = std::make_unique<WindowlessBeam>(hub, client.GetFrameBuffer(), start2D, comment);
    client.SetBeamView(view.get());
  }
  ~SwappedViews() {
    Client.SetBeamView(FixtureBeam);
    Windows.makeView = nullptr;
  }
  SwappedViews(const SwappedViews&) = delete;
  SwappedViews& operator=(const SwappedViews&) = delete;

  std::unique_ptr<WindowlessBeam> view;

 private:
  DRAPCMDIClient& Client;
  FakeAppWindows& Windows;
  TShellBeamView* FixtureBeam;
};
// A controller's 2D/3D switch handled while the view's comment dialog is open (from the view's
// own handler of the caption's double click) waits until the dialog has returned and the
// handler has stored the comment: then the view of the other kind replaces it, once.
TEST_F(ShellSwaps, ASwitchAskedWhileTheViewsCommentDialogIsOpenWaitsForTheDialogToReturn) {
  // A frame to comment on.
  AskFromTheFit([] {});
  Shoot();
  Pump();
  for (const bool start2D : {true, false}) {
    SCOPED_TRACE(start2D ? "from 2D" : "from 3D");
    DRADisplayStruct d = hub->GetDisplay();
    d.BeamView2D = start2D;
    hub->SetDisplay(d);
    Pump();
    const int frameShown = hub->GetCurrentFrame();
    ASSERT_TRUE(hub->ValidFrame(frameShown));

    const WindowlessBeam* inDialog = nullptr;
    int aliveInside = 0, handlersInside = 0;
    std::size_t kindsInside = 0;
    const WindowlessBeam::CommentFn comment = [&](std::string& text, int& sticky) {
      inDialog = static_cast<const WindowlessBeam*>(client->GetBeamView());
      d = hub->GetDisplay();
      d.BeamView2D = !start2D;
      hub->SetDisplay(d);
      Pump();  // the dialog's loop delivers the notice
      aliveInside = WindowlessBeam::Alive;
      handlersInside = client->HandlersRunning();
      kindsInside = appWindows.kinds.size();
      text = start2D ? "focus moved 2 mm" : "focus moved 3 mm";
      sticky = 1;
      return 1;
    };
    // The application object's replacement: the view of the asked kind takes the client, and
    // the old one is freed.
    SwappedViews views(*client, appWindows, beam.get(), start2D, comment);
    std::unique_ptr<WindowlessBeam>& view = views.view;
    WindowlessBeam* const first = view.get();
    const std::size_t kinds = appWindows.kinds.size();

    first->Window(dra::WM_NCLBUTTONDBLCLK, 2 /* caption */, 0);
    EXPECT_EQ(inDialog, first);
    EXPECT_EQ(aliveInside, 1) << "the view whose dialog is open lives";
    EXPECT_EQ(handlersInside, 1) << "the view's handler counts while its dialog is open";
    EXPECT_EQ(kindsInside, kinds);
    // The handler went on with its own view once the dialog returned.
    EXPECT_STREQ(client->GetFrameBuffer()->GetInfo(frameShown)->CommentLine,
                 start2D ? "focus moved 2 mm" : "focus moved 3 mm");
    EXPECT_EQ(view.get(), first) << "no swap before the handler's window has returned";
    EXPECT_EQ(client->HandlersRunning(), 0);

    Pump();
    ASSERT_EQ(appWindows.kinds.size(), kinds + 1) << "the view is swapped once";
    EXPECT_EQ(appWindows.kinds.back(), !start2D);
    EXPECT_EQ(WindowlessBeam::Alive, 1);
    ASSERT_EQ(client->GetBeamView(), view.get());
    EXPECT_EQ(dynamic_cast<dra::views::TBeam2D*>(&view->TheView()) != nullptr, !start2D);
    EXPECT_EQ(&view->TheView().ViewLinks(), static_cast<dra::views::TBeamViewLinks*>(client.get()))
        << "the new view's handlers count too";
  }
}

// The statuses the controllers got (ERR registered with OnRemoteStatus).
std::vector<std::pair<long, std::string>> remoteStatuses;
void OnRemoteStatus(long code, const char* text) { remoteStatuses.emplace_back(code, text ? text : ""); }
// The errors and notes among them (no events, no completions).
std::vector<std::pair<long, std::string>> ErrorsHeard() {
  std::vector<std::pair<long, std::string>> heard;
  for (const auto& s : remoteStatuses)
    if (s.first == REMOTE_ERROR || s.first == REMOTE_INFO) heard.push_back(s);
  return heard;
}

// Runs `work` as the work of the controller `id` (its statuses to it, what it makes wait its own).
void AsController(TRemote* remote, uint64_t id, const std::function<void()>& work) {
  const TRemote::Entered entered = remote->EnterOrigin({id, id});
  work();
  remote->LeaveOrigin(entered);
}

// The palette error boxes of the beam views (answered OK); the first one after `whileOpen` is
// given runs it while it is open, as the box's own loop would run what comes meanwhile.
class PaletteBoxes final : public dra::ScriptedServices {
 public:
  using ScriptedServices::ScriptedServices;
  std::function<void()> whileOpen;
  int shown = 0;  // palette error boxes the person was shown
  int MessageBox(dra::Handle owner, std::string_view text, std::string_view caption, uint32_t flags) override {
    if (caption != dra::views::kPaletteErrorCaption) return ScriptedServices::MessageBox(owner, text, caption, flags);
    ++shown;
    if (whileOpen) std::exchange(whileOpen, nullptr)();
    return dra::IDOK;
  }
};

// File > Print recolours the beam view for the page and back; with the user palette unreadable
// the view raises the palette error box from its NewColors, under the print command, which prints
// from that view. The box is not shown there: it opens once the print has returned, once for
// both recolourings, holding nothing. A controller's 2D/3D switch in the box's loop is then
// applied there: the other view takes the window while the box is open, and the line is done.
TEST_F(ShellSwaps, AControllersSwitchInThePrintsPaletteBoxIsAppliedAfterThePrint) {
  // A frame to print.
  AskFromTheFit([] {});
  Shoot();
  Pump();
  PaletteBoxes boxes([](const std::string& why) { ADD_FAILURE() << why; });
  boxes.SetDefaultPrinter("Office");
  TRemote* remote = client->GetRemote();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRemoteStatus));  // ERR
  const dra::remote::CommandInfo* dis = dra::remote::FindCommand("DIS");
  ASSERT_NE(dis, nullptr);
  for (const bool start2D : {true, false}) {
    SCOPED_TRACE(start2D ? "from 2D" : "from 3D");
    DRADisplayStruct d = hub->GetDisplay();
    d.BeamView2D = start2D;
    d.BeamColors = 1;
    hub->SetDisplay(d);
    Pump();
    const WindowlessBeam::CommentFn comment = [](std::string&, int&) { return 0; };
    SwappedViews views(*client, appWindows, beam.get(), start2D, comment, [] {});
    std::unique_ptr<WindowlessBeam>& view = views.view;
    view->SetDisplay(hub->GetDisplay());
    view->TheView().NewColors();
    // Out of remote mode, the user palette from a file the program cannot read, chosen just
    // before the print: the print's colours are the first to read it.
    d.BeamColors = dra::views::kUserPalette;
    std::snprintf(d.PaletteFileName, sizeof d.PaletteFileName, "%s", "missing.pal");
    hub->SetDisplay(d);
    view->SetDisplay(hub->GetDisplay());
    ASSERT_FALSE(remote->InRemote());
    WindowlessBeam* const first = view.get();
    const std::size_t kinds = appWindows.kinds.size(), jobs = boxes.PrintJobs().size();

    const TShellBeamView* viewInside = nullptr;
    std::string waitsFor = "?";
    bool doneInside = false, printedFirst = false;
    remoteStatuses.clear();
    boxes.whileOpen = [&] {
      printedFirst = boxes.PrintJobs().size() == jobs + 1 && boxes.PrintJobs().back().finished;
      waitsFor = client->WaitsForPerson();
      AsController(remote, 7, [&] { remote->RemoteCommand(dis->message, start2D ? "BeamView2D=0" : "BeamView2D=1", 0); });
      dra::MessageQueue::Current().PumpWaitingMessages();  // the box's loop
      client->RunAfterOwnWork(7, [&] { doneInside = true; });
      viewInside = client->GetBeamView();
    };
    const int shownBefore = boxes.shown;
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_FILE_PRINT, 0);
    EXPECT_NE(boxes.whileOpen, nullptr) << "no box under the print command";
    EXPECT_EQ(client->BoxesTaken(), 1u) << "raised twice, taken once";
    Pump();
    ASSERT_EQ(boxes.whileOpen, nullptr) << "the palette box was shown after the print";
    EXPECT_TRUE(printedFirst) << "the page was printed from the view before the box opened";
    EXPECT_EQ(waitsFor, "") << "the box holds nothing";
    EXPECT_TRUE(doneInside) << "answered while the box is open";
    EXPECT_NE(viewInside, first) << "the other view took the window in the box's loop";
    EXPECT_EQ(viewInside, views.view.get());
    EXPECT_EQ(ErrorsHeard(), (std::vector<std::pair<long, std::string>>{}));
    EXPECT_EQ(appWindows.kinds.size(), kinds + 1);
    EXPECT_EQ(Copy(hub->GetDisplay().BeamView2D), !start2D);
    EXPECT_EQ(WindowlessBeam::Alive, 1);
    EXPECT_EQ(client->HandlersRunning(), 0);
    EXPECT_EQ(client->WaitsForPerson(), "");
    EXPECT_EQ(client->BoxesTaken(), 0u);
    EXPECT_EQ(boxes.shown - shownBefore, 1) << "said once";
  }
  remote->RemoteCommand(0x2606, nullptr, 0);
}

// ---- A controller's lines while a box or a dialog is open on the desktop -------------------------

std::string lastReply;
void OnRemoteReply(const char* data, int length, long, int) { lastReply.assign(data, strnlen(data, length)); }

// One controller line as the remote library hands it over: as controller `id`'s work; `answer`
// receives what the program tells the library.
void Line(TRemote* remote, uint64_t id, const char* name, const char* args, int64_t lParam, int64_t* answer = nullptr) {
  const dra::remote::CommandInfo* info = dra::remote::FindCommand(std::string_view(name));
  ASSERT_NE(info, nullptr) << name;
  AsController(remote, id, [&] {
    const int64_t a = remote->RemoteCommand(info->message, args, lParam);
    if (answer) *answer = a;
  });
}

// The TTL box of a failing pass/fail test is raised under a run frame's fit. It opens once the
// frame's handler has returned, from a handler that holds nothing: every line a controller sends
// while it is open is applied and answered in the box's loop as with nothing open (a stop, fewer
// frames freed at once, the grid, remote mode there and back, a pass/fail setting). Only a Veltrim
// or gain run, whose end would put back what the person may still change, is refused naming the
// box.
TEST_F(FramesWhileComputing, AControllersLinesInTheComputationsBoxAreAppliedThere) {
  dra::ScriptedServices boxes([](const std::string& why) { ADD_FAILURE() << why; });
  FailEveryFrameWithNoTtlDevice();
  TRemote* remote = client->GetRemote();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRemoteStatus));  // ERR
  const int64_t reply = reinterpret_cast<int64_t>(&OnRemoteReply);
  const std::string box = "a message box \"Pass/Fail TTL Output\"";
  struct Case {
    const char* name;
    const char* args;
    int64_t lParam;
    bool refused;
  };
  const Case cases[] = {
      {"CAP", nullptr, reply, false},        {"DIS", nullptr, reply, false},  // queries
      {"STP", nullptr, 0, false},            {"DIS", "Grid=1", 0, false},
      {"CAM", "NumberFrames=3", 0, false},   {"REM", nullptr, 1, false},
      {"REM", nullptr, 0, false},            {"PFF", "Beep=1", 0, false},
      {"CAL", nullptr, 0, true},
  };
  struct Seen {
    bool done = false;
    std::vector<std::pair<long, std::string>> statuses;
    std::string reply;
    int64_t answer = -1;
  };
  std::vector<Seen> seen;
  std::string waitsFor = "?";
  int framesAfterCam = 0;
  boxes.ExpectMessageBox("TTL output is not available", dra::IDOK);
  boxes.WhileNextBoxIsOpen([&] {
    waitsFor = client->WaitsForPerson();
    for (const Case& c : cases) {
      remoteStatuses.clear();
      lastReply.clear();
      Seen s;
      Line(remote, 9, c.name, c.args, c.lParam, &s.answer);
      dra::MessageQueue::Current().PumpWaitingMessages();  // the box's loop
      client->RunAfterOwnWork(9, [&] { s.done = true; });
      s.statuses = ErrorsHeard();
      s.reply = lastReply;
      seen.push_back(s);
      if (std::string_view(c.name) == "CAM") framesAfterCam = client->GetFrameBuffer()->NumberOfFrames();
    }
    Look();
  });
  // The outputs fire while running: continuous frames (the controller's STP stops them).
  OneRunFrame();
  Pump();
  ASSERT_EQ(boxes.CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 1u);
  EXPECT_EQ(waitsFor, "") << "the box holds nothing";
  EXPECT_EQ(handlersInside, 1) << "the frame's handler had returned";
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.name) + (c.args ? std::string(" ") + c.args : "") + (c.lParam == reply ? "?" : ""));
    EXPECT_TRUE(seen[i].done) << "answered while the box is open";
    const auto expected =
        c.refused ? std::vector<std::pair<long, std::string>>{{REMOTE_ERROR, std::string(c.name) + " - cannot be done while " +
                                                                                 box + " is open on DRA-USB's screen"}}
                  : std::vector<std::pair<long, std::string>>{};
    EXPECT_EQ(seen[i].statuses, expected);
    // The library keeps the mode of a REM only when the program took it.
    EXPECT_EQ(seen[i].answer, c.refused ? DRA_REMOTE_REFUSED : DRA_REMOTE_TAKEN);
    if (c.lParam == reply) {
      EXPECT_FALSE(seen[i].reply.empty()) << "the query is answered";
    }
  }
  EXPECT_EQ(framesAfterCam, 3) << "freed at once in the box's loop";
  EXPECT_EQ(waitingInside, 0u) << "nothing waits under the box";
  EXPECT_EQ(Copy(hub->GetDisplay().Grid), 1) << "in force at its done";
  Pump();
  EXPECT_FALSE(hub->GetRunning()) << "the controller's STP stopped the run";
  EXPECT_EQ(Copy(hub->GetCamera().NumberFrames), 3);
  EXPECT_TRUE(Copy(hub->GetPassFail().Beep));
  EXPECT_FALSE(remote->InRemote());
  EXPECT_FALSE(hub->GetAutoCal()) << "no calibration under the box";
  EXPECT_EQ(client->WaitsForPerson(), "");
  remote->RemoteCommand(0x2606, nullptr, 0);
  SetMethod(1);
}

// A controller's line taken in a fitted frame's pump waits for the frame's handler (its notice
// would free what the handler uses); that handler then raises the TTL box. The box does not open
// over the waiting line: the line's change is applied and it is done first, then the box opens,
// once, holding nothing.
TEST_F(FramesWhileComputing, ALineWaitingForTheFrameIsDoneBeforeTheBoxTheFrameRaisesOpens) {
  dra::ScriptedServices boxes([](const std::string& why) { ADD_FAILURE() << why; });
  FailEveryFrameWithNoTtlDevice();
  TRemote* remote = client->GetRemote();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRemoteStatus));  // ERR
  remoteStatuses.clear();
  bool done = false, doneAtBox = false;
  int gridAtDone = -1;
  std::size_t boxesAtDone = 99;
  std::string waitsFor = "?";
  AskFromTheFit([&] {
    Line(remote, 9, "DIS", "Grid=1", 0);
    dra::MessageQueue::Current().PumpWaitingMessages();  // the fit's next pump
    client->RunAfterOwnWork(9, [&] {
      done = true;
      gridAtDone = Copy(hub->GetDisplay().Grid);
      boxesAtDone = boxes.CallsOf(dra::ScriptedServices::Kind::MessageBox).size();
    });
    waitingInside = client->NoticesWaiting();
  });
  boxes.ExpectMessageBox("TTL output is not available", dra::IDOK);
  boxes.WhileNextBoxIsOpen([&] {
    doneAtBox = done;
    waitsFor = client->WaitsForPerson();
    handlersInside = client->HandlersRunning();
  });
  SetMethod(0);
  Shoot();
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
  Pump();
  EXPECT_EQ(waitingInside, 1u) << "the line's notice waited for the frame's handler";
  EXPECT_TRUE(doneAtBox) << "done before the box opened";
  EXPECT_EQ(boxesAtDone, 0u);
  EXPECT_EQ(gridAtDone, 1) << "done means applied";
  EXPECT_EQ(waitsFor, "");
  EXPECT_EQ(handlersInside, 1);
  EXPECT_EQ(boxes.CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 1u) << "said once";
  EXPECT_EQ(ErrorsHeard(), (std::vector<std::pair<long, std::string>>{}));
  EXPECT_EQ(client->BoxesTaken(), 0u);
  remote->RemoteCommand(0x2606, nullptr, 0);
  SetMethod(1);
}

// The exit question is a pump a person ends too: a close asked in a fitted run frame's pump asks
// it once the frame's handler has returned, not under it, and Cancel leaves the program running.
TEST_F(FramesWhileComputing, TheExitQuestionOfACloseInTheFitsPumpComesAfterTheFrame) {
  std::size_t asksInside = 99;
  int closesInside = 0;
  AskFromTheFit([&] {
    dra::SendMessage(mainWindow.GetHandle(), dra::WM_CLOSE, 0, 0);
    dra::SendMessage(mainWindow.GetHandle(), dra::WM_CLOSE, 0, 0);  // one question for both
    asksInside = services->CallsOf(dra::ScriptedServices::Kind::MessageBox).size();
    closesInside = mainWindow.closeRequests;
  });
  services->ExpectMessageBox("The DRA-USB is running.  Do you really want to exit?", dra::IDCANCEL);
  SetMethod(0);
  Shoot();
  Pump();
  EXPECT_EQ(closesInside, 2) << "the closes were taken in the fit's pump";
  EXPECT_EQ(asksInside, 0u) << "no question under the frame's handler";
  services->VerifyAndClear();
  EXPECT_EQ(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 1u);
  EXPECT_FALSE(mainWindow.closed);
  EXPECT_TRUE(hub->GetRunning()) << "Cancel: the run goes on";
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
  Pump();
  SetMethod(1);
}

// A settings dialog run from a command stands in for the dialog on the screen: a pump a person
// ends, opened by code that holds nothing (as Dialog::Execute announces it).
class OpenDialog final : public TSettingsDialogs {
 public:
  std::function<void()> whileOpen;
  std::vector<int> opened;
  int Execute(int resourceId, TConfig*) override {
    opened.push_back(resourceId);
    const dra::PersonsPump person("a dialog", "Beam Display");
    const dra::DispatchScope pump;
    if (whileOpen) std::exchange(whileOpen, nullptr)();
    return dra::IDCANCEL;
  }
};

// With Options > Beam Display... open (a settings dialog the person opened from the menu) a
// controller's lines are applied in the dialog's loop as with nothing open, and each is done
// there: fewer frames (freed at once), the grid, remote mode. A box shown from within the dialog
// is another person's pump: its opener (the dialog's own code) is not known to hold nothing, so a
// settings line in that box is refused at once, and the dialog's lines are applied again once
// the box is answered.
TEST_F(ShellSwaps, AControllersLinesWhileASettingsDialogIsOpenAreAppliedAtOnce) {
  OpenDialog dialogs;
  hub->SetSettingsDialogs(&dialogs);
  dra::ScriptedServices boxes([](const std::string& why) { ADD_FAILURE() << why; });
  TRemote* remote = client->GetRemote();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRemoteStatus));  // ERR
  remoteStatuses.clear();
  ASSERT_EQ(client->GetFrameBuffer()->NumberOfFrames(), 8);
  bool camDone = false, disDone = false, remDone = false, inBoxDone = false, afterBoxDone = false;
  int framesInside = 0, gridInside = -1, framesInBox = 0;
  std::string waitsFor = "?", waitsForInBox;
  std::vector<std::pair<long, std::string>> inBoxStatuses, runStatuses;
  dialogs.whileOpen = [&] {
    waitsFor = client->WaitsForPerson();
    Line(remote, 9, "CAM", "NumberFrames=2", 0);
    dra::MessageQueue::Current().PumpWaitingMessages();  // the dialog's loop
    client->RunAfterOwnWork(9, [&] { camDone = true; });
    framesInside = client->GetFrameBuffer()->NumberOfFrames();
    Line(remote, 9, "DIS", "Grid=1", 0);
    dra::MessageQueue::Current().PumpWaitingMessages();
    client->RunAfterOwnWork(9, [&] { disDone = true; });
    gridInside = Copy(hub->GetDisplay().Grid);
    Line(remote, 9, "REM", nullptr, 1);
    dra::MessageQueue::Current().PumpWaitingMessages();
    client->RunAfterOwnWork(9, [&] { remDone = true; });
    Line(remote, 9, "REM", nullptr, 0);
    dra::MessageQueue::Current().PumpWaitingMessages();
    // A Veltrim or gain run is not started under the dialog: it would hold the settings the
    // person's OK writes, and put its own back at its end.
    remoteStatuses.clear();
    Line(remote, 9, "CAL", nullptr, 0);
    Line(remote, 9, "GAI", nullptr, 0);
    runStatuses = remoteStatuses;
    // A box of the dialog's own (out of remote mode it is shown).
    boxes.ExpectMessageBox("Auto Gauss is not allowed", dra::IDOK);
    boxes.WhileNextBoxIsOpen([&] {
      waitsForInBox = client->WaitsForPerson();
      remoteStatuses.clear();
      Line(remote, 9, "CAM", "NumberFrames=4", 0);
      dra::MessageQueue::Current().PumpWaitingMessages();  // the box's loop
      client->RunAfterOwnWork(9, [&] { inBoxDone = true; });
      framesInBox = client->GetFrameBuffer()->NumberOfFrames();
      inBoxStatuses = remoteStatuses;
    });
    dra::MessageBox(0, "Auto Gauss is not allowed when Reference Subtract is enabled.", "Not Allowed", dra::MB_OK);
    Line(remote, 9, "CAM", "NumberFrames=3", 0);
    dra::MessageQueue::Current().PumpWaitingMessages();
    client->RunAfterOwnWork(9, [&] { afterBoxDone = true; });
  };
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_OPTIONS_DISPLAY, 0);
  ASSERT_EQ(dialogs.opened, std::vector<int>{16000});
  EXPECT_EQ(waitsFor, "") << "the dialog's opener holds nothing";
  EXPECT_TRUE(camDone);
  EXPECT_EQ(framesInside, 2) << "applied in the dialog's loop";
  EXPECT_TRUE(disDone);
  EXPECT_EQ(gridInside, 1);
  EXPECT_TRUE(remDone);
  EXPECT_EQ(runStatuses,
            (std::vector<std::pair<long, std::string>>{
                {REMOTE_ERROR, "CAL - cannot be done while a dialog \"Beam Display\" is open on DRA-USB's screen"},
                {REMOTE_ERROR, "GAI - cannot be done while a dialog \"Beam Display\" is open on DRA-USB's screen"}}));
  EXPECT_EQ(waitsForInBox, "a message box \"Not Allowed\"");
  EXPECT_TRUE(inBoxDone) << "refused at once";
  EXPECT_EQ(framesInBox, 2) << "nothing freed under the box";
  EXPECT_EQ(inBoxStatuses,
            (std::vector<std::pair<long, std::string>>{
                {REMOTE_ERROR,
                 "CAM - cannot be done while a message box \"Not Allowed\" is open on DRA-USB's screen"}}));
  EXPECT_TRUE(afterBoxDone);
  EXPECT_EQ(client->HandlersRunning(), 0);
  EXPECT_EQ(client->GetFrameBuffer()->NumberOfFrames(), 3);
  EXPECT_EQ(client->NoticesWaiting(), 0u);
  hub->SetSettingsDialogs(nullptr);
  remote->RemoteCommand(0x2606, nullptr, 0);
}

// Options > Beam Display... chosen while a frame is fitted (the click is served in the fit's pump),
// from the menu or as a window's double click sends it to the MDI client: the dialog does not
// open under the frame's handler. A controller's line sent just before the click, whose work
// waits for that handler, is done first; then the dialog opens as one chosen at rest, holding
// nothing: a controller's line while it is open is applied there.
TEST_F(FramesWhileComputing, ASettingsDialogChosenInTheFitsPumpOpensAfterTheFrameAndHoldsNothing) {
  OpenDialog dialogs;
  hub->SetSettingsDialogs(&dialogs);
  TRemote* remote = client->GetRemote();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRemoteStatus));  // ERR
  struct Case {
    const char* how;
    dra::Handle to;
    int frames;  // asked for while the dialog is open
  };
  const Case cases[] = {{"the menu", mainWindow.GetHandle(), 4}, {"a window's double click", client->GetHandle(), 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    remoteStatuses.clear();
    const std::size_t openedBefore = dialogs.opened.size();
    const int grid = Copy(hub->GetDisplay().Grid);
    std::size_t openedInside = 99, openedAtDone = 99;
    bool lineDone = false, camDone = false;
    int framesInside = 0, handlersAtDialog = -1;
    std::string waitsFor = "?";
    AskFromTheFit([&] {
      Line(remote, 9, "DIS", grid ? "Grid=0" : "Grid=1", 0);
      dra::MessageQueue::Current().PumpWaitingMessages();  // its notice waits for the frame
      client->RunAfterOwnWork(9, [&] {
        lineDone = true;
        openedAtDone = dialogs.opened.size();
      });
      dra::SendMessage(c.to, dra::WM_COMMAND, CM_OPTIONS_DISPLAY, 0);
      openedInside = dialogs.opened.size();
    });
    dialogs.whileOpen = [&] {
      waitsFor = client->WaitsForPerson();
      handlersAtDialog = client->HandlersRunning();
      Line(remote, 9, "CAM", ("NumberFrames=" + std::to_string(c.frames)).c_str(), 0);
      dra::MessageQueue::Current().PumpWaitingMessages();  // the dialog's loop
      client->RunAfterOwnWork(9, [&] { camDone = true; });
      framesInside = client->GetFrameBuffer()->NumberOfFrames();
    };
    Shoot();
    Pump();
    EXPECT_EQ(openedInside, openedBefore) << "not opened under the frame's handler";
    EXPECT_TRUE(lineDone);
    EXPECT_EQ(openedAtDone, openedBefore) << "the line was done before the dialog opened";
    ASSERT_EQ(dialogs.opened.size(), openedBefore + 1) << "opened once the frame's handler had returned";
    EXPECT_EQ(dialogs.opened.back(), 16000);
    EXPECT_EQ(Copy(hub->GetDisplay().Grid), grid ? 0 : 1);
    EXPECT_EQ(waitsFor, "") << "the dialog holds nothing";
    EXPECT_EQ(handlersAtDialog, 1) << "its command alone beneath it";
    EXPECT_TRUE(camDone);
    EXPECT_EQ(framesInside, c.frames) << "applied in the dialog's loop";
    EXPECT_EQ(ErrorsHeard(), (std::vector<std::pair<long, std::string>>{}));
    EXPECT_EQ(client->HandlersRunning(), 0);
  }
  hub->SetSettingsDialogs(nullptr);
  remote->RemoteCommand(0x2606, nullptr, 0);
}

// A file dialog that tells when it opens.
class WatchedFileDialogs final : public dra::ScriptedServices {
 public:
  using ScriptedServices::ScriptedServices;
  std::function<void()> opened;
  dra::FileDialogResult FileDialog(const dra::FileDialogRequest& request) override {
    if (opened) opened();
    return ScriptedServices::FileDialog(request);
  }
};

// The File menu's dialogs still hold what their command uses (a line under them is refused): so
// one the person chooses does not open over a controller's line whose work is still on its way in
// the queue (it would wait beneath the dialog). The line is applied and done first; then the
// dialog opens.
TEST_F(ShellSwaps, AFileDialogOpensAfterAControllersLineStillOnItsWay) {
  WatchedFileDialogs dialogs([](const std::string& why) { ADD_FAILURE() << why; });
  TRemote* remote = client->GetRemote();
  bool done = false, doneAtOpen = false;
  int gridAtOpen = -1;
  std::string waitsFor = "?";
  dialogs.opened = [&] {
    doneAtOpen = done;
    gridAtOpen = Copy(hub->GetDisplay().Grid);
    waitsFor = client->WaitsForPerson();
  };
  dialogs.ExpectFileDialog("Save Config As", "");  // cancelled
  Line(remote, 9, "DIS", "Grid=1", 0);                // its notice is posted
  client->RunAfterOwnWork(9, [&] { done = true; });
  // The person's choice served before the line's notice is.
  dra::SendMessage(mainWindow.GetHandle(), dra::WM_COMMAND, CM_FILE_SAVE_CONFIG, 0);
  EXPECT_EQ(dialogs.CallsOf(dra::ScriptedServices::Kind::FileDialog).size(), 0u) << "not over the line's work";
  Pump();
  EXPECT_TRUE(done);
  EXPECT_TRUE(doneAtOpen) << "the line was done before the dialog opened";
  EXPECT_EQ(gridAtOpen, 1);
  EXPECT_EQ(waitsFor, "a dialog \"Save Config As\"") << "the dialog still refuses what would wait under it";
  dialogs.VerifyAndClear();
}

// A message box that, like one on the screen, lets the queued messages through while it waits.
class ModalServices : public dra::ScriptedServices {
 public:
  using ScriptedServices::ScriptedServices;
  std::function<void(std::string_view text)> opened;  // told as each box opens
  int MessageBox(dra::Handle owner, std::string_view text, std::string_view caption, uint32_t flags) override {
    if (opened) opened(text);
    dra::MessageQueue::Current().PumpWaitingMessages();
    return ScriptedServices::MessageBox(owner, text, caption, flags);
  }
};

TEST_F(ShellClient, VeltrimFromTheMenuSaysWhyItRefusesAsksOnceToStopAndWarnsOfTheBeam) {
  Build();
  Pump();
  SetSensor(64, 48, 8, 8);
  ModalServices modal([](const std::string& why) { ADD_FAILURE() << why; });
  // The darkest pixel reaches the threshold from black level 41 on; a bright block is the beam.
  camera->SetGenerator([this](uint8_t* b, int w, int h, int bytes) {
    captest::Uniform(b, w, h, bytes, camera->blackLevel >= 41 ? 3 : 0);
    for (int y = 20; y < 28; ++y)
      for (int x = 28; x < 36; ++x) b[y * w + x] = 200;
  });
  camera->StartThread();

  // While running, Veltrim! says why nothing happens.
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
  ASSERT_TRUE(client->GetConfig()->GetRunning());
  const TCapture* running = client->GetCapture();
  modal.ExpectMessageBox("Veltrim cannot start while frames are being captured: press Stop! first.", dra::IDOK);
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_VELTRIM, 0);
  EXPECT_EQ(client->GetCapture(), running);
  EXPECT_TRUE(Receivers(CC_VELTRIM_DONE).empty());
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
  Pump();

  // Stopped: two clicks on "Stop!" queued behind Veltrim! ask once; Cancel lets the
  // calibration go on, and the beam left in view is warned about.
  log.clear();
  dra::PostMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_TOGGLE, 0);
  dra::PostMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_TOGGLE, 0);
  modal.ExpectMessageBox("Press OK to stop Veltrim.", dra::IDCANCEL);
  modal.ExpectMessageBox("Please block the beam.", dra::IDOK);
  // The run's own box is part of the run: shown on its floor while it runs, not after it.
  bool warnedDuringRun = false;
  modal.opened = [&](std::string_view text) {
    if (text == "Please block the beam.") warnedDuringRun = client->GetConfig()->GetAutoCal();
  };
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_VELTRIM, 0);
  camera->StopThread();
  Pump();
  EXPECT_TRUE(warnedDuringRun);
  EXPECT_EQ(modal.PendingExpectations(), 0u);
  EXPECT_EQ(modal.CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 3u);
  EXPECT_EQ(Copy(client->GetConfig()->GetCapture().CameraBlackLevel), 41);
  EXPECT_EQ(Receivers(CC_VELTRIM_DONE).size(), 8u);
  EXPECT_FALSE(client->GetConfig()->GetAutoCal());
}

// Runs `fn` when the loop next dispatches what is posted (a controller's line served in the pump
// of a run started after it).
class ServedLater : public dra::EventHandler {
 public:
  explicit ServedLater(std::function<void()> fn) : Fn(std::move(fn)) {
    CreateHandle();
    dra::PostMessage(GetHandle(), dra::WM_USER, 0, 0);
  }
  int64_t WindowProc(const dra::Msg& m) override {
    if (m.message == dra::WM_USER && Fn) std::exchange(Fn, nullptr)();
    return 0;
  }

 private:
  std::function<void()> Fn;
};

// In remote mode nothing a controller's commands meet waits for a person: PRN without a printer
// answers with a status and with one prints without the print dialog; STT while Veltrim runs
// answers the question with a status and is taken as OK.

TEST_F(ShellClient, InRemoteModeThePrintAndVeltrimQuestionsGoToTheController) {
  Build();
  Pump();
  SetSensor(64, 48, 8, 8);
  ModalServices modal([](const std::string& why) { ADD_FAILURE() << why; });  // any box fails
  camera->SetGenerator([this](uint8_t* b, int w, int h, int bytes) {
    captest::Uniform(b, w, h, bytes, camera->blackLevel >= 41 ? 3 : 0);
    for (int y = 20; y < 28; ++y)
      for (int x = 28; x < 36; ++x) b[y * w + x] = 200;
  });
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
  for (int i = 0; i < 200 && beam->painted.size() < 2; ++i) {
    camera->Deliver();
    Pump();
  }
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
  Pump();
  ASSERT_TRUE(client->GetConfig()->ValidFrame(client->GetConfig()->GetCurrentFrame()));
  TRemote* remote = client->GetRemote();
  remoteStatuses.clear();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRemoteStatus));  // ERR
  remote->RemoteCommand(0x2614, nullptr, 1);                                            // REM 1

  remote->RemoteCommand(0x2509, "Print=1;CurrentOnly=1", 0);  // PRN: no default printer here
  Pump();
  ASSERT_EQ(remoteStatuses.size(), 1u);
  EXPECT_EQ(remoteStatuses[0], (std::pair<long, std::string>{REMOTE_ERROR, "No default printer is defined."}));
  EXPECT_TRUE(modal.PrintJobs().empty());
  // With a printer the page goes to it without the print dialog; outside remote mode the
  // user's print asks first.
  modal.SetDefaultPrinter("Office");
  remote->RemoteCommand(0x2509, "Print=1", 0);
  Pump();
  remote->RemoteCommand(0x2614, nullptr, 0);  // REM 0
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_FILE_PRINT, 0);
  Pump();
  const auto jobs = modal.PrintJobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_FALSE(jobs[0].request.prompt);
  EXPECT_TRUE(jobs[1].request.prompt);
  remote->RemoteCommand(0x2614, nullptr, 1);  // REM 1
  camera->StartThread();

  // STT served while the calibration runs reaches it: the question is the controller's, the
  // answer OK, and the calibration ends.
  remoteStatuses.clear();
  const ServedLater stt([remote] { remote->RemoteCommand(0x2617, nullptr, 0); });  // STT
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_VELTRIM, 0);
  camera->StopThread();
  Pump();
  EXPECT_TRUE(modal.CallsOf(dra::ScriptedServices::Kind::MessageBox).empty());
  ASSERT_FALSE(remoteStatuses.empty());
  EXPECT_EQ(remoteStatuses[0], (std::pair<long, std::string>{REMOTE_ERROR, "Press OK to stop Veltrim."}));
  EXPECT_FALSE(client->GetConfig()->GetAutoCal());
  remote->RemoteCommand(0x2614, nullptr, 0);  // REM 0
  remote->RemoteCommand(0x2606, nullptr, 0);
}

// The statuses a controller's STT got (its own texts and the calibration's question).
std::vector<std::pair<long, std::string>> SttStatuses() {
  std::vector<std::pair<long, std::string>> out;
  for (const auto& s : remoteStatuses)
    if (s.second.rfind("STT", 0) == 0 || s.second == "Press OK to stop Veltrim.") out.push_back(s);
  return out;
}

// STT is resolved when it is served: served in the run's last pass (the gain run's stop
// announced after its last frame; the calibration returned, its capture object still there) it is
// a stop with nothing left to stop and starts no run; served once the run has ended (its end
// notice) it is the toggle with no run on, and starts a live run as it would at any other time.
TEST_F(ShellClient, SttAroundTheEndOfARunNeverStartsOne) {
  Build();
  Pump();
  SetSensor(64, 48, 8, 8);
  ModalServices modal([](const std::string& why) { ADD_FAILURE() << why; });  // no box
  camera->StartThread();
  TRemote* remote = client->GetRemote();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRemoteStatus));  // ERR
  const std::pair<long, std::string> asked{REMOTE_INFO,
                                           "STT - the person at DRA-USB is asked: Press OK to stop Veltrim."};
  struct Case {
    const char* what;
    uint32_t run;
    bool remoteMode;
    uint32_t seam;  // STT is served when the frame window receives this the `nth` time in the run
    int nth;
    std::vector<std::pair<long, std::string>> statuses;
    bool starts;  // a live run is on afterwards
  };
  const Case cases[] = {
      {"Veltrim, returned", CM_VELTRIM, true, CM_VELTRIM, 1, {}, false},
      {"Veltrim, returned, out of remote mode", CM_VELTRIM, false, CM_VELTRIM, 1, {asked}, false},
      {"Veltrim, its end notice", CM_VELTRIM, true, CC_VELTRIM_DONE, 1, {}, true},
      {"gain, its stop announced", CM_GENERATE_GAIN_REMOTE, true, CM_RUN_STOP, 1, {}, false},
      {"gain, its end notice", CM_GENERATE_GAIN_REMOTE, false, CC_GAIN_DONE, 1, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A gain run wants a lit field.
    if (c.run == CM_VELTRIM)
      DarkFromBlackLevel41();
    else
      camera->SetGenerator([](uint8_t* b, int w, int h, int bytes) { captest::Uniform(b, w, h, bytes, 100); });
    remote->RemoteCommand(0x2614, nullptr, c.remoteMode ? 1 : 0);  // REM
    remoteStatuses.clear();
    int seen = 0;
    frame->Rec.onGot = [&](uint32_t message, int64_t) {
      if (message == c.seam && ++seen == c.nth) remote->RemoteCommand(0x2617, nullptr, 0);  // STT
    };
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, c.run, 0);
    Pump();
    frame->Rec.onGot = nullptr;
    EXPECT_EQ(seen, c.nth) << "the seam came";
    EXPECT_EQ(client->GetConfig()->GetRunning(), c.starts);
    EXPECT_FALSE(client->GetConfig()->GetAutoCal());
    EXPECT_EQ(typeid(*client->GetCapture()), typeid(TCapture));
    EXPECT_EQ(SttStatuses(), c.statuses);
    if (c.starts) {
      dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
      Pump();
      EXPECT_FALSE(client->GetConfig()->GetRunning());
    }
    if (c.run == CM_VELTRIM) {
      EXPECT_EQ(Copy(client->GetConfig()->GetCapture().CameraBlackLevel), 41) << "not stopped";
    }
  }
  remote->RemoteCommand(0x2614, nullptr, 0);
  remote->RemoteCommand(0x2606, nullptr, 0);
  camera->StopThread();
}

// Out of remote mode a calibration the person at the desktop started is theirs to stop: a
// controller's STT asks them (the box, through the services) and tells the controller so; OK
// stops it, Cancel lets it run to its end. In remote mode the controller's STT stops it (above).
TEST_F(ShellClient, OutOfRemoteModeSttOnTheDesktopsCalibrationAsksThePerson) {
  Build();
  Pump();
  SetSensor(64, 48, 8, 8);
  ModalServices modal([](const std::string& why) { ADD_FAILURE() << why; });
  DarkFromBlackLevel41();
  camera->StartThread();
  TRemote* remote = client->GetRemote();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRemoteStatus));  // ERR
  for (const int answer : {dra::IDOK, dra::IDCANCEL}) {
    SCOPED_TRACE(answer == dra::IDOK ? "OK" : "Cancel");
    DRACaptureStruct capture = client->GetConfig()->GetCapture();
    capture.CameraBlackLevel = 7;
    client->GetConfig()->SetCapture(capture);
    Pump();
    remoteStatuses.clear();
    modal.ExpectMessageBox("Press OK to stop Veltrim.", answer);
    const ServedLater stt([remote] { remote->RemoteCommand(0x2617, nullptr, 0); });  // STT
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_VELTRIM, 0);
    Pump();
    EXPECT_EQ(modal.PendingExpectations(), 0u) << "the person was asked";
    EXPECT_EQ(SttStatuses(), (std::vector<std::pair<long, std::string>>{
                                 {REMOTE_INFO, "STT - the person at DRA-USB is asked: Press OK to stop Veltrim."}}));
    EXPECT_EQ(Copy(client->GetConfig()->GetCapture().CameraBlackLevel), answer == dra::IDOK ? 7 : 41);
    EXPECT_FALSE(client->GetConfig()->GetRunning());
    EXPECT_FALSE(client->GetConfig()->GetAutoCal());
  }
  remote->RemoteCommand(0x2606, nullptr, 0);
  camera->StopThread();
}

// Other instances hold every camera: the capture method is held at Post Process, yet a start
// says why nothing can be captured, unless a replay source was chosen.
TEST_F(ShellClient, AStartWithoutAFreeCameraSaysSoAndStartsNothing) {
  Build();
  Pump();
  DRAMiscStruct misc = client->GetConfig()->GetMisc();
  misc.FrameGrabberModel = 0;  // no camera of its own
  misc.Offline = true;
  client->GetConfig()->SetMisc(misc);
  Pump();
  ASSERT_EQ(client->GetConfig()->GetCapture().CaptureMethod, 4);
  camera->everyCameraTaken = true;
  for (uint32_t command : {CM_RUN_START, CM_RUN_TOGGLE, uint32_t{CC_CLIENT_START}}) {
    services->ExpectMessageBox("No camera is free: every connected camera is in use by another instance.",
                               dra::IDOK);
    if (command == CC_CLIENT_START)
      dra::SendMessage(client->GetHandle(), command, command, 0);
    else
      dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, command, 0);
    Pump();
    EXPECT_FALSE(client->GetConfig()->GetRunning());
    EXPECT_EQ(services->PendingExpectations(), 0u);
  }
  // A data file chosen to replay (one that exists), or no camera connected at all: the start
  // replays, and a file that cannot be replayed says so itself.
  const std::string data = dra::testing::WriteFile(dra::testing::MakeTempDir("replay") + "/frames.usb-data", "x");
  struct Case {
    bool taken;
    std::string file;
    const char* says;
  };
  for (const Case& c : {Case{true, data, "This is not a valid DRA-300PC data file.  Processing Aborted."},
                        Case{false, "", "Post Process file does not exist.  Processing Aborted."}}) {
    camera->everyCameraTaken = c.taken;
    DRACaptureStruct capture = client->GetConfig()->GetCapture();
    capture.PostFrameBuffer = false;
    std::snprintf(capture.PostFileName, sizeof capture.PostFileName, "%s", c.file.c_str());
    client->GetConfig()->SetCapture(capture);
    Pump();
    services->ExpectMessageBox(c.says, dra::IDOK);
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
    Pump();
    EXPECT_EQ(services->PendingExpectations(), 0u) << c.says;
    EXPECT_FALSE(client->GetConfig()->GetRunning());
  }
}

// ---- Whose work waits -----------------------------------------------------------------------------

// A controller's settings change whose notice is handled in the fit's pump waits for the frame's
// handler as that controller's own work, whoever's work the pump runs under: the controller's
// command is done (the settle gate runs its completion) only once the change is in force,
// including what the change posts in turn; another controller's command is done at once.
TEST_F(ShellSwaps, AControllersChangeInTheFitsPumpIsItsOwnAndItsDoneMeansApplied) {
  TRemote* remote = client->GetRemote();
  constexpr uint64_t kA = 7, kB = 9;
  std::size_t kinds = 0;
  int colors = 0;
  struct Row {
    const char* name;
    std::function<void()> prepare;  // before the shot, as the desktop's work
    std::function<void()> change;   // in the fit's pump, as A's work
    std::function<bool()> applied;
  };
  auto display = [this](auto edit) {
    DRADisplayStruct d = hub->GetDisplay();
    edit(d);
    hub->SetDisplay(d);
  };
  const Row rows[] = {
      {"frame count", nullptr,
       [&] {
         DRACameraStruct cam = hub->GetCamera();
         cam.NumberFrames = 2;
         hub->SetCamera(cam);
       },
       [&] { return client->GetFrameBuffer()->NumberOfFrames() == 2; }},
      {"palette", nullptr, [&] { display([](DRADisplayStruct& d) { d.BeamColors = d.BeamColors == 1 ? 2 : 1; }); },
       [&] { return beam->newColors > colors; }},
      {"view", nullptr, [&] { display([](DRADisplayStruct& d) { d.BeamView2D = !d.BeamView2D; }); },
       [&] { return appWindows.kinds.size() == kinds + 1; }},
      {"capture method", nullptr, [&] { AskForMethod(4); },
       [&] { return typeid(*client->GetCapture()) == typeid(TPostCapture); }},
      // Live video takes the 2D view: the capture notice sets the display, whose notice is
      // posted while the first is handled, after the command.
      {"what a change posts in turn",
       [&] {
         SetMethod(1);
         display([](DRADisplayStruct& d) { d.BeamView2D = false; });
         Pump();
       },
       [&] {
         DRACaptureStruct c = hub->GetCapture();
         c.CaptureMethod = 3;
         hub->SetCapture(c);
       },
       [&] { return !appWindows.kinds.empty() && appWindows.kinds.back() && hub->GetDisplay().BeamView2D; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.prepare) row.prepare();
    bool doneA = false, doneB = false, appliedAtDone = false;
    bool doneAInside = true, doneBInside = false;
    AskFromTheFit([&] {
      kinds = appWindows.kinds.size();
      colors = beam->newColors;
      AsController(remote, kA, row.change);
      dra::MessageQueue::Current().PumpWaitingMessages();  // the fit's next pump
      // The commands' settle gates, as the remote library asks them.
      client->RunAfterOwnWork(kB, [&] { doneB = true; });
      client->RunAfterOwnWork(kA, [&] {
        doneA = true;
        appliedAtDone = row.applied();
      });
      doneAInside = doneA;
      doneBInside = doneB;
    });
    Shoot();
    EXPECT_FALSE(doneAInside) << "A's command waits for its own change";
    EXPECT_TRUE(doneBInside) << "B's command waits for nothing of A's";
    for (int i = 0; i < 20 && !doneA; ++i) Pump();
    EXPECT_TRUE(doneA);
    EXPECT_TRUE(appliedAtDone) << "done means applied";
    EXPECT_TRUE(row.applied());
    EXPECT_EQ(client->NoticesWaiting(), 0u);
  }
}

// What a controller's change raises goes to it, wherever its notice is handled: the view's
// palette error of a palette file the program does not have, from the fit's pump under the frame's
// handler out of remote mode, is the controller's status, not a box on the desktop.
TEST_F(ShellSwaps, WhatAControllersNoticeRaisesGoesToTheController) {
  TRemote* remote = client->GetRemote();
  PaletteBoxes boxes([](const std::string& why) { ADD_FAILURE() << why; });
  const WindowlessBeam::CommentFn comment = [](std::string&, int&) { return 0; };
  SwappedViews views(*client, appWindows, beam.get(), true, comment);
  ASSERT_FALSE(remote->InRemote());
  remoteStatuses.clear();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRemoteStatus));  // ERR
  AskFromTheFit([&] {
    AsController(remote, 7, [&] {
      DRADisplayStruct d = hub->GetDisplay();
      d.BeamColors = dra::views::kUserPalette;
      std::snprintf(d.PaletteFileName, sizeof d.PaletteFileName, "%s", "short.pal");
      hub->SetDisplay(d);
    });
    dra::MessageQueue::Current().PumpWaitingMessages();
  });
  Shoot();
  Pump();
  EXPECT_TRUE(boxes.CallsOf(dra::ScriptedServices::Kind::MessageBox).empty()) << "no box on the desktop";
  // The frame's events (data, results) aside.
  std::vector<std::pair<long, std::string>> own;
  for (const auto& status : remoteStatuses)
    if (status.first != REMOTE_EVENT_DATA && status.first != REMOTE_EVENT_RESULTS &&
        status.first != REMOTE_EVENT_PASSFAIL)
      own.push_back(status);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].first, REMOTE_ERROR);
  EXPECT_EQ(own[0].second.rfind("Error loading palette file", 0), 0u) << own[0].second;
  remote->RemoteCommand(0x2606, nullptr, 0);
}

// Statuses as the remote library would send them: each with the route in force when it was sent
// (a controller; kDesktop: the subscribers). The frames' events aside.
struct RoutedStatus {
  long code;
  std::string text;
  uint64_t route;
};
TRemote* routedRemote = nullptr;
std::vector<RoutedStatus> routedStatuses;
void OnRoutedStatus(long code, const char* text) {
  if (code == REMOTE_EVENT_DATA || code == REMOTE_EVENT_RESULTS || code == REMOTE_EVENT_PASSFAIL) return;
  routedStatuses.push_back({code, text ? text : "", routedRemote->CurrentOrigin().route});
}

// A display notice of controller A's that is passed on after controller B's change of the
// display applies B's change (the receivers read the record as it is then): what that raises,
// the view's palette error, goes to B, not to A, whichever notice comes first, in the fit's
// pump or at the top. A setting of the display as it is changes nothing: B's change is still
// the one in force, and B's notice passed on as A's would tell A. A change of A's own that waits
// with B's (the grid, the thresholds) keeps its origin beside B's: the pass that applies both
// tells B what B's palette raised, and A nothing; so does a camera notice of A's that comes
// first and has the view build its colours. Once B has been told, nothing A does that leaves
// the palette as it is reads the file again or tells anyone.
TEST_F(ShellSwaps, AChangeRaisesToItsMakerWhicheverNoticePassesItOn) {
  TRemote* remote = client->GetRemote();
  constexpr uint64_t kA = 7, kB = 9;
  PaletteBoxes boxes([](const std::string& why) { ADD_FAILURE() << why; });
  const WindowlessBeam::CommentFn comment = [](std::string&, int&) { return 0; };
  SwappedViews views(*client, appWindows, beam.get(), true, comment);
  routedRemote = remote;
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRoutedStatus));  // ERR
  auto unreadablePalette = [this] {
    DRADisplayStruct d = hub->GetDisplay();
    d.BeamColors = dra::views::kUserPalette;
    std::snprintf(d.PaletteFileName, sizeof d.PaletteFileName, "%s", "short.pal");
    hub->SetDisplay(d);
  };
  auto asItIs = [this] { hub->SetDisplay(hub->GetDisplay()); };
  auto aNotice = [remote] { remote->PostMarked(CC_UPDATE_DISPLAY, CC_UPDATE_DISPLAY, 0); };
  auto grid = [this] {
    DRADisplayStruct d = hub->GetDisplay();
    d.Grid = !d.Grid;
    hub->SetDisplay(d);
  };
  auto thresholds = [this] {
    DRADisplayStruct d = hub->GetDisplay();
    d.UpperThreshold = d.UpperThreshold == 200 ? 180 : 200;
    hub->SetDisplay(d);
  };
  auto cameraNotice = [remote] { remote->PostMarked(CC_UPDATE_CAMERA, CC_UPDATE_CAMERA, 0); };
  struct Row {
    const char* name;
    std::function<void()> first, second;
    bool aFirst;  // `first` is A's work, `second` B's; else the other way round
  };
  const Row rows[] = {
      {"A's notice posted before B's change", aNotice, unreadablePalette, true},
      {"A's setting as it is before B's change", asItIs, unreadablePalette, true},
      {"A's setting as it is after B's change", unreadablePalette, asItIs, false},
      {"A's grid after B's change", unreadablePalette, grid, false},
      {"A's thresholds after B's change", unreadablePalette, thresholds, false},
      {"A's thresholds before B's change", thresholds, unreadablePalette, true},
      {"A's camera notice posted before B's change", cameraNotice, unreadablePalette, true},
  };
  for (const bool inFit : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (inFit ? ", in the fit's pump" : ", at the top"));
      DRADisplayStruct d = hub->GetDisplay();
      d.BeamColors = 1;
      hub->SetDisplay(d);
      Pump();
      routedStatuses.clear();
      auto both = [&] {
        AsController(remote, row.aFirst ? kA : kB, row.first);
        AsController(remote, row.aFirst ? kB : kA, row.second);
      };
      if (inFit) {
        AskFromTheFit([&] {
          both();
          dra::MessageQueue::Current().PumpWaitingMessages();
        });
        Shoot();
      } else {
        both();
      }
      Pump();
      ASSERT_EQ(Copy(hub->GetDisplay().BeamColors), dra::views::kUserPalette);
      ASSERT_EQ(routedStatuses.size(), 1u);
      EXPECT_EQ(routedStatuses[0].route, kB) << "told to " << routedStatuses[0].route;
      EXPECT_EQ(routedStatuses[0].text.rfind("Error loading palette file", 0), 0u) << routedStatuses[0].text;
    }
  }
  // The unreadable palette in force and told: A's changes that leave it as it is tell nobody.
  for (const auto& [name, change] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
           {"camera notice", cameraNotice}, {"grid", grid}, {"thresholds", thresholds}, {"display notice", aNotice}}) {
    SCOPED_TRACE(name);
    routedStatuses.clear();
    AsController(remote, kA, change);
    Pump();
    EXPECT_TRUE(routedStatuses.empty()) << routedStatuses[0].route << " told " << routedStatuses[0].text;
  }
  EXPECT_TRUE(boxes.CallsOf(dra::ScriptedServices::Kind::MessageBox).empty()) << "no box on the desktop";
  remote->RemoteCommand(0x2606, nullptr, 0);
  routedRemote = nullptr;
}

// Two controllers' Veltrim requests asked in the fit's pump both wait for the frame's handler and
// are each made again as their own controller's: the first calibrates, the second is refused as
// during any calibration, with a status (the controller's, so no box), instead of vanishing. Each
// controller's command is done only once its request has been made again and taken.
TEST_F(ShellSwaps, TwoControllersSameRequestInTheFitsPumpAreNeverMerged) {
  TRemote* remote = client->GetRemote();
  std::optional<bool> calibratingAtDone1;
  std::optional<std::size_t> refusedAtDone2;
  ModalServices modal([](const std::string& why) { ADD_FAILURE() << why; });  // any box fails
  remoteStatuses.clear();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRemoteStatus));  // ERR
  AskFromTheFit([&] {
    camera->SetGenerator([this](uint8_t* b, int w, int h, int bytes) {
      captest::Uniform(b, w, h, bytes, camera->blackLevel >= 41 ? 3 : 0);
    });
    camera->StartThread();
    // Each sent in its controller's work, as a command posted for it is dispatched.
    for (const uint64_t controller : {1u, 2u})
      AsController(remote, controller,
                   [&] { dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_VELTRIM, kProgramCommand); });
    // The commands' settle gates, as the remote library asks them: each is done once its request
    // has been made again and taken (the calibration on, the refusal told).
    client->RunAfterOwnWork(1, [&] { calibratingAtDone1 = hub->GetAutoCal(); });
    client->RunAfterOwnWork(2, [&] { refusedAtDone2 = remoteStatuses.size(); });
  });
  Shoot();
  for (int i = 0; i < 200 && Receivers(CC_VELTRIM_DONE).empty(); ++i) Pump();
  camera->StopThread();
  Pump();
  EXPECT_EQ(Receivers(CC_VELTRIM_DONE).size(), 8u) << "one calibration ran";
  const std::pair<long, std::string> refused{
      REMOTE_ERROR, "Veltrim cannot start while a calibration or a gain generation is in progress."};
  EXPECT_EQ(std::count(remoteStatuses.begin(), remoteStatuses.end(), refused), 1) << "the second was answered";
  EXPECT_EQ(calibratingAtDone1, true) << "the first is done once its calibration is on";
  ASSERT_TRUE(refusedAtDone2.has_value());
  EXPECT_EQ(std::count(remoteStatuses.begin(), remoteStatuses.begin() + static_cast<std::ptrdiff_t>(*refusedAtDone2),
                       refused),
            1)
      << "the second is done once it was answered";
  EXPECT_TRUE(modal.CallsOf(dra::ScriptedServices::Kind::MessageBox).empty());
  EXPECT_FALSE(hub->GetAutoCal());
  remote->RemoteCommand(0x2606, nullptr, 0);
}

// Whose work a request is travels whole, and only as the program's mark: a Veltrim request asked
// in the fit's pump as the work of a run controller 7 started (nobody's cause, 7's route) waits
// for the frame's handler and is made again as that same work, so what the calibration raises
// (the beam left in view) is 7's status, not a box on the desktop. A command whose lParam claims
// controller 7 without a mark is the desktop's: its refusal is the person's box.
TEST_F(ShellSwaps, ARequestThatWaitsKeepsItsWholeOriginAndAnLParamNamesNobody) {
  TRemote* remote = client->GetRemote();
  dra::ScriptedServices boxes([](const std::string& why) { ADD_FAILURE() << why; });  // unexpected boxes fail
  remoteStatuses.clear();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRemoteStatus));  // ERR
  AskFromTheFit([&] {
    // The darkest pixel reaches the threshold from black level 41 on; a bright block is the beam.
    camera->SetGenerator([this](uint8_t* b, int w, int h, int bytes) {
      captest::Uniform(b, w, h, bytes, camera->blackLevel >= 41 ? 3 : 0);
      for (int y = 20; y < 28; ++y)
        for (int x = 28; x < 36; ++x) b[y * w + x] = 200;
    });
    camera->StartThread();
    const TRemote::Entered entered = remote->EnterOrigin({0, 7});
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_VELTRIM, kProgramCommand);
    remote->LeaveOrigin(entered);
    EXPECT_TRUE(Receivers(CC_VELTRIM_DONE).empty()) << "it waits for the frame's handler";
  });
  Shoot();
  for (int i = 0; i < 200 && Receivers(CC_VELTRIM_DONE).empty(); ++i) Pump();
  camera->StopThread();
  Pump();
  EXPECT_EQ(Receivers(CC_VELTRIM_DONE).size(), 8u) << "it calibrated";
  const std::pair<long, std::string> beamWarning{REMOTE_ERROR, "Please block the beam."};
  EXPECT_EQ(std::count(remoteStatuses.begin(), remoteStatuses.end(), beamWarning), 1) << "controller 7 was told";
  EXPECT_TRUE(boxes.CallsOf(dra::ScriptedServices::Kind::MessageBox).empty());

  SetMethod(0);
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
  ASSERT_TRUE(hub->GetRunning());
  remoteStatuses.clear();
  boxes.ExpectMessageBox("Veltrim cannot start while frames are being captured", dra::IDOK);
  dra::PostMessage(client->GetHandle(), dra::WM_COMMAND, CM_VELTRIM, kProgramCommand | (int64_t{7} << 32));
  Pump();
  EXPECT_EQ(boxes.CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 1u) << "the person is told";
  EXPECT_TRUE(remoteStatuses.empty());
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
  Pump();
  SetMethod(1);
  remote->RemoteCommand(0x2606, nullptr, 0);
}

TEST_F(ShellClient, ExitWhileRunningAsksAndClosesOnlyAfterTheRunStopped) {
  Build();
  Pump();
  EXPECT_TRUE(client->CanClose()) << "not running: no question";
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
  Pump();

  services->ExpectMessageBox("The DRA-USB is running.  Do you really want to exit?", dra::IDCANCEL);
  EXPECT_FALSE(client->CanClose());
  EXPECT_FALSE(client->ClosePending());
  EXPECT_TRUE(client->GetConfig()->GetRunning());

  services->ExpectMessageBox("The DRA-USB is running.  Do you really want to exit?", dra::IDOK);
  EXPECT_FALSE(client->CanClose()) << "the close is refused even on OK";
  EXPECT_TRUE(client->ClosePending());
  EXPECT_TRUE(client->GetConfig()->GetClosing());
  EXPECT_FALSE(mainWindow.closed);
  // The next idle pass asks for stop and a close; the close succeeds once stopped.
  client->IdleAction(0);
  Pump();
  EXPECT_FALSE(client->GetConfig()->GetRunning());
  EXPECT_TRUE(mainWindow.closed);
  EXPECT_EQ(mainWindow.closeRequests, 1);
}

TEST_F(ShellClient, LockOutKeepsToolBarsShownAndSignsTheirValues) {
  Build();
  Pump();
  TConfig* hub = client->GetConfig();
  DRAMiscStruct m = hub->GetMisc();
  m.CaptureToolbar = 1;
  m.DisplayToolbar = 0;
  m.ApertureToolbar = 2;
  hub->SetMisc(m);
  Pump();
  dra::SendMessage(client->GetHandle(), CC_CONFIG_LOCKOUT, CC_CONFIG_LOCKOUT, 1);
  m = hub->GetMisc();
  EXPECT_EQ(Copy(m.ConfigLockOut), 1);
  EXPECT_EQ(Copy(m.CaptureToolbar), -1);
  EXPECT_EQ(Copy(m.DisplayToolbar), 0);
  EXPECT_EQ(Copy(m.ApertureToolbar), -2);
  dra::SendMessage(client->GetHandle(), CC_CONFIG_LOCKOUT, CC_CONFIG_LOCKOUT, 0);
  m = hub->GetMisc();
  EXPECT_EQ(Copy(m.CaptureToolbar), 1);
  EXPECT_EQ(Copy(m.ApertureToolbar), 2);
  EXPECT_EQ(frame->checks, (std::vector<int>{int(CM_PASSWORD), -int(CM_PASSWORD)}));
}

}  // namespace
}  // namespace shelltest

namespace shelltest {
namespace {

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The program's own logging object is part of the graph: a frame-counted run with the results
// log on writes one row per frame, counts down through the capture links and stops itself; the
// last row holds the values every output shows for the last frame.
TEST_F(ShellClient, ResultsLogOfACountedRunMatchesTheShownResults) {
  Build();
  ASSERT_NE(client->GetLoggingObj(), nullptr);
  client->SetLogging(client->GetLoggingObj());
  Pump();
  SetSensor(64, 48, 8, 8);
  camera->SetGenerator([](uint8_t* b, int w, int h, int bytes) { captest::Uniform(b, w, h, bytes, 100); });
  TConfig* hub = client->GetConfig();
  const std::string path = std::string(std::getenv("TMPDIR")) + "/run.RLG";
  DRALoggingStruct l = hub->GetLogging();
  l.DataLogging = l.ExportLogging = 0;
  l.ResultsLogging = 1;
  std::snprintf(l.ResultsFileName, sizeof l.ResultsFileName, "%s", path.c_str());
  l.ResultsFormat = 1;
  l.LoggingMethod = 1;  // frames
  l.NumberFrames = 4;
  hub->SetLogging(l);
  Pump();

  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
  EXPECT_EQ(client->LoggingFramesLeft(), 4);
  for (int i = 0; i < 400 && hub->GetRunning(); ++i) {
    camera->Deliver();
    Pump();
  }
  ASSERT_FALSE(hub->GetRunning()) << "the counted run stops after its last logged frame";
  EXPECT_EQ(client->LoggingFramesLeft(), 0);

  ASSERT_TRUE(WaitForLogs());
  const std::vector<std::string> lines = FileLines(path);
  ASSERT_EQ(lines.size(), 5u) << "a header and one row per frame";
  TResultLists lists;
  MakeResultLists(*hub, lists);
  std::string values;
  lists.GetValues(values);
  const std::string& last = lines.back();
  // Date and time lead each row, then the values as the result lists give them.
  EXPECT_EQ(last.substr(last.find(',', last.find(',') + 1) + 1), values);
}

TRemote* ShellClient::BuildLoggingWithRoutedStatuses() {
  Build();
  client->SetLogging(client->GetLoggingObj());
  Pump();
  SetSensor(64, 48, 8, 8);
  camera->SetGenerator([](uint8_t* b, int w, int h, int bytes) { captest::Uniform(b, w, h, bytes, 100); });
  TRemote* remote = client->GetRemote();
  routedRemote = remote;
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRoutedStatus));  // ERR
  return remote;
}

// A logging run stopped by a failing disk (a full one at the data log's flush, a failing one at
// the results log's rename) tells the controllers whose work it is, the one that switched the log
// on and the one that started the run, each once in the disk's own words, and no other; the
// person at the desktop sees the box as for any failing log. The log is off afterwards.
TEST_F(ShellClient, ALoggingRunStoppedByAFailingDiskTellsTheControllersWhoseWorkItIs) {
  TRemote* remote = BuildLoggingWithRoutedStatuses();
  TConfig* hub = client->GetConfig();
  constexpr uint64_t kDesktop = 0, kA = 1, kB = 2;
  const std::string dir = dra::testing::MakeTempDir("faildisk");
  const struct Row {
    const char* what;
    uint64_t logBy, runBy;
    bool data;  // the data log, else the results log
    const char* step;
    int err;
    std::vector<uint64_t> told;
  } rows[] = {
      {"A logs and runs; the data log's flush finds the disk full", kA, kA, true, "fsync", ENOSPC, {kA}},
      {"A logs, B runs; the results log's rename meets a failing disk", kA, kB, false, "rename", EIO, {kA, kB}},
      {"B logs, the desktop runs; the results log's flush finds the disk full", kB, kDesktop, false, "fsync", ENOSPC, {kB}},
      {"the desktop logs and runs", kDesktop, kDesktop, true, "fsync", ENOSPC, {}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto as = [remote](uint64_t who, const std::function<void()>& work) {
      if (who != kDesktop) {
        AsController(remote, who, work);
      } else {
        work();
      }
    };
    const std::string name = "log" + std::to_string(++n) + (row.data ? ".usb-data" : ".RLG");
    DRALoggingStruct l = hub->GetLogging();
    l.DataLogging = row.data ? 1 : 0;
    l.ResultsLogging = row.data ? 0 : 1;
    l.ExportLogging = 0;
    l.LoggingMethod = 0;
    std::snprintf(row.data ? l.DataFileName : l.ResultsFileName, sizeof l.DataFileName, "%s", (dir + "/" + name).c_str());
    as(row.logBy, [&] { hub->SetLogging(l); });
    Pump();

    const std::string text = row.err == ENOSPC ? "There is not enough space on the disk." : dra::ErrorText(dra::ERROR_IO_DEVICE);
    services->ExpectMessageBox(text, dra::IDOK);
    routedStatuses.clear();
    dra::SetFileFaultForTests([&row, &name](std::string_view step, std::string_view file) {
      return step == row.step && file.find(name) != std::string_view::npos ? row.err : 0;
    });
    if (row.runBy != kDesktop) {
      as(row.runBy, [&] { remote->RemoteCommand(0x2615, nullptr, 0); });  // RUN
    } else {
      dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
    }
    Pump();
    EXPECT_TRUE(hub->GetRunning());
    for (int i = 0; i < 200 && hub->GetRunning(); ++i) {
      camera->Deliver();
      Pump();
      ASSERT_TRUE(WaitForLogs());
    }
    dra::SetFileFaultForTests(nullptr);
    EXPECT_FALSE(hub->GetRunning()) << "the failing log stops the run";

    std::vector<uint64_t> told;
    for (const RoutedStatus& s : routedStatuses) {
      EXPECT_EQ(s.code, REMOTE_ERROR);
      EXPECT_EQ(s.text, text);
      told.push_back(s.route);
    }
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, row.told);
    EXPECT_EQ(services->PendingExpectations(), 0u) << "the person at the desktop saw the box";
    const DRALoggingStruct after = hub->GetLogging();
    EXPECT_EQ(after.DataLogging + after.ResultsLogging, 0) << "the log is off";
  }
  remote->RemoteCommand(0x2606, nullptr, 0);
  routedRemote = nullptr;
}


// What a controller's print or replay raises after its command was handled (the print's
// completion, the replay's end and its failure at the first record, posted work of their own) is
// told to that controller alone, in and out of remote mode; another controller that sent ERR (the
// subscribers, kDesktop here) hears none of it, and the desktop gets no box.
TEST_F(ShellClient, APrintsAndAReplaysStatusesGoToTheControllerThatAskedAlone) {
  ShowFrames(3);
  TConfig* hub = client->GetConfig();
  ASSERT_TRUE(hub->ValidFrame(hub->GetCurrentFrame()));
  // A data file of one record: a replay from record 2 finds its first record beyond the end.
  const std::string dir = dra::testing::MakeTempDir("ownedends");
  const std::string one = dir + "/one.usb-data";
  ASSERT_EQ(hub->GetFramePtr(hub->GetCurrentFrame())->Save(one.c_str(), false), 0);
  services->SetDefaultPrinter("Office");
  TRemote* remote = client->GetRemote();
  routedRemote = remote;
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRoutedStatus));  // ERR
  constexpr uint64_t kB = 9;
  const auto replay = [hub, one](bool fromFile, int start, int number) {
    return [=] {
      DRACaptureStruct c = hub->GetCapture();
      c.CaptureMethod = 4;
      c.PostFile = fromFile;
      c.PostFrameBuffer = !fromFile;
      std::snprintf(c.PostFileName, sizeof c.PostFileName, "%s", one.c_str());
      c.PostStart = start;
      c.PostNumber = number;
      hub->SetCapture(c);
    };
  };
  // A live run the results log stops after two frames.
  const auto counted = [this, hub, dir] {
    client->SetLogging(client->GetLoggingObj());
    DRACaptureStruct c = hub->GetCapture();
    c.CaptureMethod = 0;
    hub->SetCapture(c);
    DRALoggingStruct l = hub->GetLogging();
    l.DataLogging = l.ExportLogging = 0;
    l.ResultsLogging = 1;
    std::snprintf(l.ResultsFileName, sizeof l.ResultsFileName, "%s", (dir + "/run.RLG").c_str());
    l.LoggingMethod = 1;
    l.NumberFrames = 2;
    hub->SetLogging(l);
  };
  const struct Row {
    const char* what;
    bool remoteMode;
    std::function<void()> prepare;
    const char* line;
    const char* args;
    std::vector<std::pair<long, std::string>> told;  // all to B
    bool toldBeforeDone;  // the print's completion comes before the line is done; a run's may come later
  } rows[] = {
      {"PRN", false, [] {}, "PRN", nullptr, {{REMOTE_OPERATION_COMPLETE, ""}}, true},
      {"PRN in remote mode", true, [] {}, "PRN", nullptr, {{REMOTE_OPERATION_COMPLETE, ""}}, true},
      {"a replay of a frame of the ring", false, replay(false, hub->GetCurrentFrame(), 1), "RUN", nullptr,
       {{REMOTE_OPERATION_COMPLETE, ""}}, false},
      {"a replay from beyond the file's end, to its end", false, replay(true, 2, 0), "RUN", nullptr,
       {{REMOTE_ERROR, "End of Post Process file.  Processing Stopped."}, {REMOTE_OPERATION_COMPLETE, ""}}, false},
      {"a replay of a record beyond the file's end", true, replay(true, 2, 1), "RUN", nullptr,
       {{REMOTE_ERROR, "Attempt to read beyond end of file.  Processing Aborted."}}, false},
      {"a run the results log counts", false, counted, "RUN", nullptr, {{REMOTE_OPERATION_COMPLETE, ""}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    remote->RemoteCommand(0x2614, nullptr, row.remoteMode ? 1 : 0);  // REM
    row.prepare();
    Pump();
    routedStatuses.clear();
    Line(remote, kB, row.line, row.args, 0);
    std::size_t toldAtDone = 0;
    client->RunAfterOwnWork(kB, [&] { toldAtDone = routedStatuses.size(); });
    Pump();
    for (int i = 0; i < 200 && hub->GetRunning(); ++i) {  // a live run's frames
      camera->Deliver();
      Pump();
    }
    EXPECT_FALSE(hub->GetRunning());
    // A run that logs is complete once its records are written.
    ASSERT_TRUE(WaitForLogs());
    Pump();
    if (row.toldBeforeDone) {
      EXPECT_EQ(toldAtDone, row.told.size()) << "told before the line is done";
    }
    std::vector<std::pair<long, std::string>> told;
    for (const RoutedStatus& s : routedStatuses) {
      EXPECT_EQ(s.route, kB) << s.text;
      told.emplace_back(s.code, s.text);
    }
    EXPECT_EQ(told, row.told);
  }
  EXPECT_EQ(services->PrintJobs().size(), 2u);
  remote->RemoteCommand(0x2614, nullptr, 0);
  remote->RemoteCommand(0x2606, nullptr, 0);
  routedRemote = nullptr;
}

// A data file in `folder` of `records` copies of the frame shown, more before its last few than a
// read walks where it is made, then forgotten as by a program started anew; its path.
std::string FarDataFile(TConfig* hub, const std::string& folder, int records) {
  TFrame<short>* frame = hub->GetFramePtr(hub->GetCurrentFrame());
  EXPECT_NE(frame, nullptr);
  if (!frame) return {};
  const std::string file = folder + "/far.usb-data";
  for (int r = 0; r < records; ++r) EXPECT_EQ(frame->Save(file.c_str(), r > 0), 0);
  SetChangeTimeTickForTests(0);
  TFrame<short>::LastRead() = {};
  return file;
}

// Serves the queue (`pump`) until `done` (polled; only a hang takes the limit).
bool PumpUntil(const std::function<void()>& pump, const std::function<bool()>& done) {
  dra::MessageQueue& q = dra::MessageQueue::Current();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done() && std::chrono::steady_clock::now() < limit) {
    pump();
    pollfd p{q.WakeFd(), POLLIN, 0};
    ::poll(&p, 1, 50);
  }
  pump();
  return done();
}

// A replay of the last two records of a far data file in `folder` (FarDataFile) chosen; its path.
std::string ChooseFarReplay(TConfig* hub, const std::string& folder) {
  constexpr int kRecords = 3 * static_cast<int>(kRecordsWalkedInline);
  const std::string file = FarDataFile(hub, folder, kRecords);
  DRACaptureStruct c = hub->GetCapture();
  c.CaptureMethod = 4;
  c.PostFile = true;
  c.PostFrameBuffer = false;
  std::snprintf(c.PostFileName, sizeof c.PostFileName, "%s", file.c_str());
  c.PostStart = kRecords - 1;
  c.PostNumber = 2;
  hub->SetCapture(c);
  return file;
}

// A controller's replay far into a data file this program does not know waits for the file's
// walk (held here), and so does its RUN's completion. Another controller's STP ends the run at
// once: the RUN is answered then, and the busy cursor and the status words go with the run,
// while the walk goes on. A replay started again meanwhile has its own walk: the end of the first
// takes none of the signs of the second, whose end does.
TEST_F(ShellClient, AStopDuringAFarReplaysWalkAnswersItsRunAndEndsTheBusySigns) {
  ShowFrames(1);
  TConfig* hub = client->GetConfig();
  const std::string file = ChooseFarReplay(hub, dra::testing::MakeTempDir("farstop"));
  ASSERT_FALSE(file.empty());
  const std::string dir = std::filesystem::path(file).parent_path();
  Pump();
  // The walks' threads (not the process's: a sanitizer starts one of its own with the first).
  const auto threads = [] { return dra::testing::ThreadCount(); };
  const auto pumpUntil = [this](const std::function<bool()>& done) { return PumpUntil([this] { Pump(); }, done); };
  const std::string first = dir + "/hold1", second = dir + "/hold2";
  // Whatever ends the test, no walk stays held.
  struct Unhold {
    const std::string& first;
    const std::string& second;
    ~Unhold() {
      HoldWalksBeforeReadingForTests("");
      std::remove(first.c_str());
      std::remove(second.c_str());
    }
  } unhold{first, second};
  dra::testing::WriteFile(first, "");
  HoldWalksBeforeReadingForTests(first);
  const auto before = threads();
  TRemote* remote = client->GetRemote();
  constexpr uint64_t kA = 7, kB = 9;
  bool answered = false;
  Line(remote, kB, "RUN", nullptr, 0);
  client->RunAfterOwnWork(kB, [&] { answered = true; });
  Pump();
  ASSERT_TRUE(hub->GetRunning());
  EXPECT_EQ(threads(), before + 1) << "the walk runs";
  // Held once it has taken its hold file (the second walk below is held on another).
  ASSERT_TRUE(pumpUntil([&] { return ::access((first + ".held").c_str(), F_OK) == 0; }));
  EXPECT_FALSE(answered) << "the RUN waits for its walk";
  EXPECT_EQ(dra::GetScreenCursor(), dra::ScreenCursor::AppStart);
  EXPECT_EQ(bar->MessageText(), "Checking the data file " + file + " before loading from it");

  Line(remote, kA, "STP", nullptr, 0);
  Pump();
  EXPECT_FALSE(hub->GetRunning());
  EXPECT_TRUE(answered) << "the RUN is answered when the run is stopped";
  EXPECT_EQ(dra::GetScreenCursor(), dra::ScreenCursor::Default);
  EXPECT_EQ(bar->MessageText(), "");
  EXPECT_EQ(threads(), before + 1) << "the walk goes on";

  // Started again while the first walk is held: a walk of its own, held on another file.
  dra::testing::WriteFile(second, "");
  HoldWalksBeforeReadingForTests(second);
  Line(remote, kB, "RUN", nullptr, 0);
  Pump();
  ASSERT_TRUE(hub->GetRunning());
  ASSERT_EQ(threads(), before + 2);
  EXPECT_EQ(dra::GetScreenCursor(), dra::ScreenCursor::AppStart);
  std::remove(first.c_str());
  ASSERT_TRUE(pumpUntil([&] { return threads() == before + 1; })) << "the first walk's end";
  EXPECT_TRUE(hub->GetRunning());
  EXPECT_EQ(dra::GetScreenCursor(), dra::ScreenCursor::AppStart) << "the second walk still runs";
  EXPECT_EQ(bar->MessageText(), "Checking the data file " + file + " before loading from it");
  const std::size_t painted = beam->painted.size();
  std::remove(second.c_str());
  ASSERT_TRUE(pumpUntil([&] { return !hub->GetRunning(); })) << "the replay of its two records";
  EXPECT_EQ(beam->painted.size(), painted + 2);
  EXPECT_EQ(threads(), before);
  EXPECT_EQ(dra::GetScreenCursor(), dra::ScreenCursor::Default);
  EXPECT_EQ(bar->MessageText(), "");
}

// A's far replay stopped during its walk by B's STP, and B's own far replay sent at once behind the
// STP: A's RUN is answered at the stop, whatever comes next, not when B's walk ends.
TEST_F(ShellClient, AFarReplayStoppedByAnotherIsAnsweredThoughAnotherStartsAtOnce) {
  ShowFrames(1);
  TConfig* hub = client->GetConfig();
  const std::string dir = dra::testing::MakeTempDir("farnext");
  ASSERT_FALSE(ChooseFarReplay(hub, dir).empty());
  Pump();
  const std::string hold = dir + "/hold";
  struct Unhold {
    ~Unhold() { HoldWalksBeforeReadingForTests(""); }
  } unhold;
  dra::testing::WriteFile(hold, "");
  HoldWalksBeforeReadingForTests(hold);
  TRemote* remote = client->GetRemote();
  constexpr uint64_t kA = 7, kB = 9;
  bool answered = false;
  Line(remote, kA, "RUN", nullptr, 0);
  client->RunAfterOwnWork(kA, [&] { answered = true; });
  ASSERT_TRUE(PumpUntil([this] { Pump(); }, [&] { return ::access((hold + ".held").c_str(), F_OK) == 0; }));
  ASSERT_FALSE(answered) << "the RUN waits for its walk";
  Line(remote, kB, "STP", nullptr, 0);
  Line(remote, kB, "RUN", nullptr, 0);
  Pump();
  EXPECT_TRUE(hub->GetRunning()) << "B's replay waits for its walk";
  EXPECT_TRUE(answered) << "A's RUN is answered once its replay was stopped";
  std::remove(hold.c_str());
  ASSERT_TRUE(PumpUntil([this] { Pump(); }, [&] { return !hub->GetRunning(); })) << "B's replay of its two records";
}

// The data log's news (the frames it could not log while its file was checked) reaches the
// controllers whose frames were lost, and nobody else, whichever way another controller moves the
// log meanwhile. A logs into L1 and runs while L1, grown by another program, is checked (the walk
// held): one record waits, two frames are lost. B then switches the log to L2 and runs: L2 another
// such file, whose walk is held too, or a new file logged into at once. The walks end after B's
// run, or L1's during it.
TEST_F(ShellClient, TheDataLogsNewsReachesTheControllersWhoseFramesWereLost) {
  TRemote* remote = BuildLoggingWithRoutedStatuses();
  TLogging* logs = client->GetLoggingObj();
  constexpr uint64_t kA = 7, kB = 9;
  // A line's file name is at most 63 characters: a short folder, whatever TMPDIR is.
  const dra::testing::ShortFolder folder("lognews");
  ASSERT_FALSE(folder.path.empty());
  const std::string& dir = folder.path;
  const std::string hold = dir + "/hold";
  struct Unhold {
    ~Unhold() { ::unsetenv("DRA_TEST_HOLD_WALKS"); }
  } unhold;
  // `who` runs until `frames` frames were shown (`meanwhile` after the first), and stops.
  const auto run = [&](uint64_t who, std::size_t frames, std::function<void()> meanwhile = {}) {
    Line(remote, who, "RUN", nullptr, 0);
    Pump();
    const std::size_t shown = beam->painted.size() + frames;
    for (int i = 0; i < 200 && beam->painted.size() < shown; ++i) {
      camera->Deliver();
      Pump();
      // Each frame's log written before the next comes (they write on a thread of their own).
      EXPECT_TRUE(WaitForLogs());
      if (meanwhile && beam->painted.size() + frames > shown) std::exchange(meanwhile, nullptr)();
    }
    EXPECT_EQ(beam->painted.size(), shown);
    Line(remote, who, "STP", nullptr, 0);
    Pump();
    EXPECT_TRUE(WaitForLogs());
  };
  // A file of 40 records as the log writes them, in place of `path`, which this program never wrote.
  const auto theirs = [&](const std::string& path, const std::string& record) {
    std::string many;
    for (int i = 0; i < 40; ++i) many += record;
    dra::testing::WriteFile(path + ".new", many);
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
  };
  const struct Row {
    const char* what;
    bool secondWaits;  // L2 is another such file; else a new one
    bool endsInBsRun;  // L1's walk ends while B's run is on; else after it
  } rows[] = {{"B's file waits for its walk too", true, false},
              {"B's file is new", false, false},
              {"B's file is new; L1's walk ends in B's run", false, true}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string l1 = dir + "/L1-" + std::to_string(++n) + ".usb-data";
    const std::string l2 = dir + "/L2-" + std::to_string(n) + ".usb-data";
    Line(remote, kA, "LOG", ("DataLogging=1;DataFileName=" + l1).c_str(), 0);
    Pump();
    run(kA, 1);
    const std::string record = dra::testing::ReadFile(l1);
    ASSERT_GT(record.size(), 16384u) << "A's log started L1";
    theirs(l1, record);
    if (row.secondWaits) theirs(l2, record);
    dra::testing::WriteFile(hold, "");
    ::setenv("DRA_TEST_HOLD_WALKS", hold.c_str(), 1);
    routedStatuses.clear();
    run(kA, 3);
    ASSERT_TRUE(logs->DataLogWaits(l1));
    Line(remote, kB, "LOG", ("DataFileName=" + l2).c_str(), 0);
    Pump();
    run(kB, 3, [&] {
      if (!row.endsInBsRun) return;
      std::remove(hold.c_str());
      ASSERT_TRUE(PumpUntil([this] { Pump(); }, [&] { return !logs->DataLogWaits(l1); }));
    });
    if (!row.endsInBsRun) {
      EXPECT_EQ(logs->DataLogWaits(l2), row.secondWaits);
    }
    std::remove(hold.c_str());
    ASSERT_TRUE(PumpUntil([this] { Pump(); }, [&] { return !logs->DataLogWaits() && logs->LogsWritten(); }));
    ::unsetenv("DRA_TEST_HOLD_WALKS");
    std::vector<std::pair<uint64_t, std::string>> told;
    for (const RoutedStatus& s : routedStatuses)
      if (s.code == REMOTE_INFO) told.emplace_back(s.route, s.text);
    std::vector<std::pair<uint64_t, std::string>> expected{{kA, "2 frames not logged while " + l1 + " was checked"}};
    if (row.secondWaits) expected.emplace_back(kB, "2 frames not logged while " + l2 + " was checked");
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, expected);
    Line(remote, kA, "LOG", "DataLogging=0", 0);
    Pump();
  }
  remote->RemoteCommand(0x2606, nullptr, 0);
  routedRemote = nullptr;
}

// The print dialog that tells when it opens.
class WatchedPrintDialog final : public dra::ScriptedServices {
 public:
  using ScriptedServices::ScriptedServices;
  std::function<void()> opened;
  std::unique_ptr<dra::PrintJob> StartPrint(const dra::PrintRequest& request) override {
    if (opened) std::exchange(opened, nullptr)();
    return ScriptedServices::StartPrint(request);
  }
};

// A controller's load far into a data file waits for the file's walk (held here); meanwhile the
// person chooses File > Print, whose printout holds the views while its dialog is open. The walk
// ends in the dialog's loop: the load is refused there and then, naming the dialog, and its D
// comes while the dialog is open. (A File dialog that holds nothing lets it load instead: the
// program test of the File menu's dialogs.)
TEST_F(ShellClient, AControllersLoadWhoseWalkEndsUnderThePrintDialogIsRefusedAtOnce) {
  ShowFrames(1);
  constexpr int kRecords = 3 * static_cast<int>(kRecordsWalkedInline);
  // A line's file name is at most 63 characters: a short folder, whatever TMPDIR is.
  const dra::testing::ShortFolder folder("farprint");
  ASSERT_FALSE(folder.path.empty());
  const std::string file = FarDataFile(client->GetConfig(), folder.path, kRecords);
  ASSERT_FALSE(file.empty());
  const std::string hold = file + ".hold";
  struct Unhold {
    ~Unhold() { HoldWalksBeforeReadingForTests(""); }
  } unhold;
  dra::testing::WriteFile(hold, "");
  HoldWalksBeforeReadingForTests(hold);
  WatchedPrintDialog dialogs([](const std::string& why) { ADD_FAILURE() << why; });
  dialogs.SetDefaultPrinter("Office");
  TRemote* remote = client->GetRemote();
  remote->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&OnRemoteStatus));  // ERR
  remoteStatuses.clear();
  bool done = false, doneInDialog = false;
  Line(remote, 9, "LDD", ("FileName=" + file + ";StartFrame=1;StartRecord=" + std::to_string(kRecords - 1) +
                          ";NumberRecords=1").c_str(), 0);
  client->RunAfterOwnWork(9, [&] { done = true; });
  ASSERT_TRUE(PumpUntil([this] { Pump(); }, [&] { return ::access((hold + ".held").c_str(), F_OK) == 0; })) << "the walk is held";
  EXPECT_FALSE(done) << "the load waits for its walk";
  std::string waitsFor;
  dialogs.opened = [&] {
    waitsFor = client->WaitsForPerson();
    std::remove(hold.c_str());
    doneInDialog = PumpUntil([this] { Pump(); }, [&] { return done; });  // the dialog's loop
  };
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_FILE_PRINT, 0);
  Pump();
  EXPECT_EQ(waitsFor, "a dialog \"Print\"");
  EXPECT_TRUE(doneInDialog) << "answered while the print dialog is open";
  const std::string refused = "The load cannot be done while a dialog \"Print\" is open on DRA-USB's screen.  Load aborted";
  const auto heard = ErrorsHeard();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front(), (std::pair<long, std::string>{REMOTE_ERROR, refused}));
  EXPECT_EQ(client->NoticesWaiting(), 0u);
  EXPECT_EQ(client->HandlersRunning(), 0);
  remote->RemoteCommand(0x2606, nullptr, 0);
}

}  // namespace
}  // namespace shelltest
