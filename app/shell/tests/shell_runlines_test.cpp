// A controller's lines and a client program's requests while a Veltrim or gain run has its
// temporary settings in force: nothing is answered as done that the run's end would undo. A
// save stores the user's settings, a query answers them, and what the run would put back or
// ignore is refused with a status (the client's energy with its answer 0). Lines are served
// while Veltrim's steps wait for the camera, and a stop then ends the calibration at once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <cstring>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/engine/capture/capture.h"
#include "app/shell/drapcapp.h"
#include "app/shell/remote/clienthub.h"
#include "app/shell/remote/clientserver.h"
#include "app/shell/remote/remote.h"
#include "app/shell/tests/shell_fixture.h"
#include "clients/protocol/clientproto.h"
#include "platform/base/clock.h"
#include "platform/base/queue.h"
#include "platform/profile/profile.h"
#include "platform/remote/protocol.h"

namespace shelltest {
namespace {

constexpr uint32_t kSDC = 0x2502, kCAP = 0x2514, kCOM = 0x2515, kCAL = 0x2601, kDSF = 0x2604, kERR = 0x2606,
                   kRUN = 0x2615;

std::vector<std::pair<long, std::string>> statuses;
std::string reply;
void OnStatus(long code, const char* text) { statuses.emplace_back(code, text ? text : ""); }
void OnReply(const char* data, int length, long, int) { reply.assign(data, strnlen(data, static_cast<std::size_t>(length))); }
const int64_t kReply = reinterpret_cast<int64_t>(&OnReply);

// The value of `key` in a reply "CMD Key=value;Key=value".
std::string Value(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key + "=");
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size() + 1;
  return text.substr(start, text.find_first_of(";\n", start) - start);
}

// The settings a run replaces, as the configuration file keeps them.
struct Key {
  const char* section;
  const char* key;
};
constexpr Key kRunKeys[] = {{"Capture", "CaptureMethod"}, {"Capture", "Average"},       {"Capture", "AverageFrames"},
                            {"Capture", "CameraBlackLevel"}, {"Camera", "Gamma"},       {"Aperture", "DrawShape"},
                            {"Logging", "ExportLogging"}, {"Computations", "EnergyOfBeam"}};

// Each row is sent from inside the run; `status` names the refusal ("%s": the run's name).
struct Row {
  const char* what;
  uint32_t message;
  bool query;
  const char* status;
};
constexpr Row kRows[] = {
    {"CAP?", kCAP, true, nullptr},
    {"COM?", kCOM, true, nullptr},
    {"COM EnergyOfBeam=5", kCOM, false, "COM - cannot set while %s runs"},
    {"CAL VeltrimOff=1", kCAL, false, "CAL - cannot calibrate while %s runs"},
    {"RUN", kRUN, false, "RUN - cannot start while %s runs"},
};

class ShellRunLines : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    statuses.clear();
    reply.clear();
    // A short folder of its own: an argument item holds at most 63 characters.
    char folder[] = "/tmp/rlXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir = std::string(folder) + "/";
  }
  void TearDown() override {
    ShellFixture::TearDown();
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }

  // The user's settings: each differs from what Veltrim and the gain run put in force (single
  // shot, averaging off or over 64, gamma 1, no drawn aperture, no logs).
  void SetUserSettings() {
    TConfig* hub = client->GetConfig();
    DRACaptureStruct c = hub->GetCapture();
    c.CaptureMethod = 0;
    c.Average = true;
    c.AverageFrames = 4;
    c.CameraBlackLevel = 7;
    hub->SetCapture(c);
    DRACameraStruct cam = hub->GetCamera();
    cam.Gamma = 0.5;
    hub->SetCamera(cam);
    DRAApertureStruct a = hub->GetAperture();
    a.DrawShape = 1;
    hub->SetAperture(a);
    DRALoggingStruct l = hub->GetLogging();
    l.ExportLogging = 1;
    hub->SetLogging(l);
    hub->SetComputations(2.0, 0.0, hub->GetComputations().EnergyUnits);
    Pump();
  }

  // One remote line: its statuses and its reply.
  struct Answer {
    std::vector<std::pair<long, std::string>> statuses;
    std::string reply;
  };
  Answer Line(uint32_t message, const char* text, bool query) {
    statuses.clear();
    reply.clear();
    client->GetRemote()->RemoteCommand(message, text, query ? kReply : 0);
    return {statuses, reply};
  }

  // Runs `command` (Veltrim or the remote gain generation) and calls `during` once, from the
  // first message `trigger` (0: any) the results window gets during the run.
  void RunWithDuring(uint32_t command, uint32_t trigger, const std::function<void()>& during) {
    TConfig* hub = client->GetConfig();
    bool called = false;
    auto previous = results->Rec.onGot;
    results->Rec.onGot = [&, previous](uint32_t message, int64_t lParam) {
      if (previous) previous(message, lParam);
      if ((trigger == 0 || message == trigger) && hub->GetAutoCal() && !called) {
        called = true;
        during();
      }
    };
    camera->StartThread();
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, command, 0);
    camera->StopThread();
    Pump();
    results->Rec.onGot = previous;
    ASSERT_TRUE(called) << "nothing reached the results window during the run";
  }

  std::string dir;

  // Sets the user's settings, runs `command` with the rows, the SDC and the client's requests
  // sent during it, and checks what each was answered and what holds afterwards.
  // `calibratedAfter`: CAL?'s Calibrated after the run ("": as before it).
  void CheckLinesDuringRun(const char* runName, uint32_t command, uint32_t trigger, const std::string& calibratedAfter) {
    SCOPED_TRACE(runName);
    TConfig* hub = client->GetConfig();
    TRemote* remote = client->GetRemote();
    remote->RemoteCommand(kERR, nullptr, reinterpret_cast<int64_t>(&OnStatus));
    SetUserSettings();
    const std::string before = dir + "before.usb-cfg", during = dir + "during.usb-cfg";
    ASSERT_TRUE(Line(kSDC, ("ConfigFileName=" + before).c_str(), false).statuses.empty());
    // A configuration a client program asks to load during the run: another averaging.
    const std::string other = dir + "other.usb-cfg";
    ASSERT_TRUE(Line(kSDC, ("ConfigFileName=" + other).c_str(), false).statuses.empty());
    ASSERT_EQ(dra::WriteProfileString(other, "Capture", "AverageFrames", "8"), 0);
    const std::string calibratedBefore = Value(Line(kCAL, nullptr, true).reply, "Calibrated");

    dra::client::TConfigClientHub clientHub(hub);
    dra::client::TClientServer server({&clientHub, &clientHub, nullptr, nullptr});
    std::vector<Answer> answers;
    Answer saved;
    int64_t energyAnswer = -1, loadAnswer = -1, startAnswer = -1;
    RunWithDuring(command, trigger, [&] {
      for (const Row& r : kRows) {
        const char* text = std::strchr(r.what, ' ') ? std::strchr(r.what, ' ') + 1 : nullptr;
        answers.push_back(Line(r.message, text, r.query));
      }
      saved = Line(kSDC, ("ConfigFileName=" + during).c_str(), false);
      double energy = 9.0;
      dra::CopyData block;
      block.cbData = sizeof energy;
      block.lpData = &energy;
      energyAnswer = server.EvCopyData(dra::client::COPYDATA_SET_ENERGY, &block);
      char path[dra::client::kMaxConfigPath] = {};
      std::snprintf(path, sizeof path, "%s", other.c_str());
      block.cbData = static_cast<uint32_t>(std::strlen(path) + 1);
      block.lpData = path;
      loadAnswer = server.EvCopyData(dra::client::COPYDATA_LOAD_CONFIG, &block);
    startAnswer = server.CommandDrapc(dra::client::CC_CLIENT_START);
    });

    // The lines and their refusals.
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
      SCOPED_TRACE(kRows[i].what);
      std::vector<std::pair<long, std::string>> expected;
      if (kRows[i].status) {
        char text[96];
        std::snprintf(text, sizeof text, kRows[i].status, runName);
        expected.emplace_back(REMOTE_ERROR, text);
      }
      EXPECT_EQ(answers[i].statuses, expected);
    }
    // The queries answered the user's settings, not the run's.
    const std::string& cap = answers[0].reply;
    EXPECT_EQ(Value(cap, "CaptureMethod"), "0") << cap;
    EXPECT_EQ(Value(cap, "Average"), "1") << cap;
    EXPECT_EQ(Value(cap, "AverageFrames"), "4") << cap;
    EXPECT_EQ(Value(cap, "CameraBlackLevel"), "7") << cap;
    EXPECT_EQ(std::strtod(Value(answers[1].reply, "EnergyOfBeam").c_str(), nullptr), 2.0) << answers[1].reply;

    // SDC stored what it stores without a run: the user's settings.
    EXPECT_TRUE(saved.statuses.empty());
    for (const Key& k : kRunKeys) {
      SCOPED_TRACE(std::string(k.section) + "/" + k.key);
      const auto want = dra::ReadProfileString(before, k.section, k.key);
      ASSERT_TRUE(want.has_value());
      EXPECT_EQ(dra::ReadProfileString(during, k.section, k.key), want);
    }
    EXPECT_EQ(dra::ReadProfileString(during, "Capture", "AverageFrames"), std::optional<std::string>("4"));

    // The client program heard its refusals; nothing of them, the remote COM or RUN holds.
    EXPECT_EQ(energyAnswer, 0) << "the energy's answer says it was not taken";
    EXPECT_EQ(loadAnswer, 0) << "the configuration was not loaded";
    EXPECT_EQ(startAnswer, 1) << "the start was refused";
    EXPECT_EQ(hub->GetComputations().EnergyOfBeam, 2.0);
    EXPECT_EQ(Copy(hub->GetCapture().AverageFrames), 4);
    EXPECT_EQ(Copy(hub->GetCapture().CaptureMethod), 0);
    EXPECT_FALSE(hub->GetRunning()) << "RUN started nothing";
    EXPECT_EQ(hub->HoldingRun(), nullptr);
    EXPECT_EQ(Value(Line(kCAL, nullptr, true).reply, "Calibrated"),
              calibratedAfter.empty() ? calibratedBefore : calibratedAfter);
    remote->RemoteCommand(kERR, nullptr, 0);
  }

};

TEST_F(ShellRunLines, DuringVeltrim) {
  Build();
  Pump();
  SetSensor(64, 48, 8, 8);
  // The darkest pixel reaches the threshold from black level 41 on; no beam in view.
  camera->SetGenerator([this](uint8_t* b, int w, int h, int bytes) {
    captest::Uniform(b, w, h, bytes, camera->blackLevel >= 41 ? 3 : 0);
  });
  // The lines come from the first frame's results, amid the black-level search. The
  // calibration succeeds, so afterwards its own frame is in use whatever CAL VeltrimOff=1
  // asked during it.
  CheckLinesDuringRun(kVeltrimRunName, CM_VELTRIM, CC_RESULTS, "1");
}

TEST_F(ShellRunLines, DuringGainGeneration) {
  Build();
  Pump();
  SetSensor(64, 48, 8, 8);
  camera->SetGenerator([](uint8_t* b, int w, int h, int bytes) { captest::Uniform(b, w, h, bytes, 100); });
  // The 64 captures make one frame, at the run's end: the lines come with the run's first
  // notice, its capture settings in force and the captures under way.
  CheckLinesDuringRun(kGainRunName, CM_GENERATE_GAIN_REMOTE, 0, "");
}

// ---- Veltrim's steps at a long exposure ---------------------------------------------------------
//
// Each black-level step waits one exposure for the camera to take its new level; the loop goes on
// serving meanwhile, as it does while a frame is waited for: another controller's lines are
// answered and done within the step, and a stop (a controller's STT, the person's Stop!, a quit,
// a close) ends the calibration at once with the user's settings back. The process clock is a
// fake one that only the test moves, so a step waits until the test lets its exposure pass, and
// what the loop served before that is known to have come within the step.

// Served on every pass of the loop for as long as `fn` returns true: what the loop serves while
// the calibration runs, as a controller's line arriving then would be served.
class EveryPass : public dra::EventHandler {
 public:
  explicit EveryPass(std::function<bool()> fn) : Fn(std::move(fn)) {
    CreateHandle();
    Again();
  }
  int64_t WindowProc(const dra::Msg& m) override {
    if (m.message == dra::WM_USER && Fn && Fn()) Again();
    return 0;
  }

 private:
  void Again() { dra::PostMessage(GetHandle(), dra::WM_USER, 0, 0); }
  std::function<bool()> Fn;
};

constexpr uint32_t kREM = 0x2614, kSTT = 0x2617;
constexpr uint64_t kExposureMs = 4000;
constexpr int kUserBlackLevel = 7;

class ShellVeltrimSteps : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    Build();
    Pump();
    SetSensor(64, 48, 8, 8);
    hub = client->GetConfig();
    remote = client->GetRemote();
    // A blocked beam: the darkest pixel reaches the threshold from black level 41 on.
    camera->SetGenerator([this](uint8_t* b, int w, int h, int bytes) {
      captest::Uniform(b, w, h, bytes, camera->blackLevel >= 41 ? 3 : 0);
    });
    // A camera whose exposures reach seconds (the range of the one selected).
    CaptureRange.CameraExposure = {0.01, 5000};
    DRACaptureStruct c = hub->GetCapture();
    c.CaptureMethod = 0;  // the calibration's own is a single shot (1)
    c.CameraExposure = static_cast<double>(kExposureMs);
    c.CameraBlackLevel = kUserBlackLevel;
    hub->SetCapture(c);
    Pump();
    ASSERT_EQ(Copy(hub->GetCapture().CameraExposure), static_cast<double>(kExposureMs));
    statuses.clear();
    remote->RemoteCommand(kERR, nullptr, reinterpret_cast<int64_t>(&OnStatus));
    dra::SetClock(&clock);
    camera->StartThread();
  }
  void TearDown() override {
    if (camera) camera->StopThread();
    dra::SetClock(nullptr);
    if (remote) {
      remote->RemoteCommand(kREM, nullptr, 0);
      remote->RemoteCommand(kERR, nullptr, 0);
    }
    ShellFixture::TearDown();
    CaptureRange.CameraExposure = exposureRange;
  }

  // A step waits for the camera: the calibration's settings are in force (its end has not put
  // the user's back), the step's level is set, and the device has not been started for it (each
  // frame before it started and stopped the device once; `runCallsBefore` were made before the
  // calibration).
  bool StepWaiting(std::size_t runCallsBefore = 0) const {
    const std::size_t levels = camera->blackLevels.size();
    return hub->GetAutoCal() && Copy(hub->GetCapture().CaptureMethod) == 1 && levels > 0 &&
           camera->RunCalls().size() - runCallsBefore == 2 * levels && !camera->running.load();
  }

  // One remote line of `controller`; its reply.
  std::string LineOf(uint64_t controller, uint32_t message, const char* text, bool query) {
    const TRemote::Entered entered = remote->EnterOrigin({controller, controller});
    reply.clear();
    remote->RemoteCommand(message, text, query ? kReply : 0);
    remote->LeaveOrigin(entered);
    return reply;
  }

  dra::FakeClock clock{5000};
  TConfig* hub = nullptr;
  TRemote* remote = nullptr;
  const DoubleRange exposureRange = CaptureRange.CameraExposure;  // put back afterwards
};

// While each step waits its 4 s exposure, a second controller's query is answered (with the
// user's settings the calibration holds) and its palette change is done, in force at its D,
// before the step's frame is taken; the calibration then finds its level as ever.
TEST_F(ShellVeltrimSteps, EachStepsWaitAnswersAnotherControllersLinesAndTheirDone) {
  const dra::remote::CommandInfo* dis = dra::remote::FindCommand("DIS");
  ASSERT_NE(dis, nullptr);
  constexpr uint64_t kOther = 9;
  struct Step {
    std::string capReply;
    std::optional<bool> doneWithinTheStep;  // the settle gate ran B's completion
    bool paletteAtDone = false;
    int passed = 0;  // 1: all of the exposure but its last millisecond, 2: all of it
    bool waitedWholeExposure = false;  // still waiting one millisecond short of it
  };
  std::vector<Step> steps;
  const uint64_t start = clock.TickMs();
  EveryPass lines([&] {
    if (!hub->GetAutoCal()) return false;
    if (!StepWaiting()) return true;
    const std::size_t level = camera->blackLevels.size();
    if (steps.size() < level) {
      Step step;
      step.capReply = LineOf(kOther, kCAP, nullptr, true);
      const int colorsBefore = beam->newColors;
      char text[32];
      std::snprintf(text, sizeof text, "BeamColors=%d", hub->GetDisplay().BeamColors == 1 ? 2 : 1);
      LineOf(kOther, dis->message, text, false);
      steps.push_back(step);
      // The line's D, as the remote library asks for it once the command has been handled.
      client->RunAfterOwnWork(kOther, [&, i = steps.size() - 1, level, colorsBefore] {
        steps[i].doneWithinTheStep = StepWaiting() && camera->blackLevels.size() == level;
        steps[i].paletteAtDone = beam->newColors > colorsBefore;
      });
    } else if (steps.back().doneWithinTheStep.has_value() && steps.back().passed == 0) {
      steps.back().passed = 1;
      clock.Advance(kExposureMs - 1);
    } else if (steps.back().passed == 1) {
      steps.back().passed = 2;
      steps.back().waitedWholeExposure = true;
      clock.Advance(1);
    }
    return true;
  });
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_VELTRIM, 0);
  Pump();

  // Range 0..255: coarse steps 63, 31, 15, 7, 3, then down to 40 and up to 41.
  EXPECT_EQ(camera->blackLevels, (std::vector<int>{0, 63, 32, 47, 40, 42, 41, 40, 41}));
  ASSERT_EQ(steps.size(), camera->blackLevels.size()) << "every step served the lines while it waited";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Value(steps[i].capReply, "CameraBlackLevel"), std::to_string(kUserBlackLevel)) << steps[i].capReply;
    EXPECT_EQ(steps[i].doneWithinTheStep, true) << "the line's D came before the step's frame";
    EXPECT_TRUE(steps[i].paletteAtDone) << "done means applied";
    EXPECT_TRUE(steps[i].waitedWholeExposure) << "the step waits its exposure";
  }
  EXPECT_EQ(clock.TickMs() - start, steps.size() * kExposureMs) << "each step waited its exposure, no more";
  EXPECT_EQ(Copy(hub->GetCapture().CameraBlackLevel), 41);
  EXPECT_EQ(Value(LineOf(kOther, kCAL, nullptr, true), "Calibrated"), "1");
  EXPECT_FALSE(hub->GetAutoCal());
  EXPECT_EQ(typeid(*client->GetCapture()), typeid(TCapture));
  EXPECT_EQ(Receivers(CC_VELTRIM_DONE).size(), 8u);
}

// A stop during a step's wait ends the calibration there and then: the step's time never has to
// pass, no frame is taken at its level and no level follows, the user's settings are back and the
// calibration frame is as before.
TEST_F(ShellVeltrimSteps, AStopDuringAStepsWaitEndsTheCalibrationAtOnce) {
  constexpr uint64_t kController = 5;
  constexpr std::size_t kStoppedAt = 3;  // the step whose wait is stopped
  struct Case {
    const char* what;
    bool remoteMode;
    std::function<void()> stop;
    std::vector<std::pair<long, std::string>> statuses;  // what the controller heard
  };
  const Case cases[] = {
      {"a controller's STT", true, [&] { LineOf(kController, kSTT, nullptr, false); },
       {{REMOTE_ERROR, "Press OK to stop Veltrim."}}},
      {"the person's Stop!", false,
       [&] {
         services->ExpectMessageBox("Press OK to stop Veltrim.", dra::IDOK);
         dra::PostMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_STOP_ASKED, 0);
       },
       {}},
      {"a quit (a signal)", false, [] { dra::PostQuitMessage(0); }, {}},
      // Last: the program is closing afterwards.
      {"the person's close", false,
       [&] {
         services->ExpectMessageBox("The DRA-USB is running.  Do you really want to exit?", dra::IDOK);
         dra::PostMessage(mainWindow.GetHandle(), dra::WM_CLOSE, 0, 0);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remote->RemoteCommand(kREM, nullptr, c.remoteMode ? 1 : 0);
    camera->blackLevels.clear();
    const std::size_t runCallsBefore = camera->RunCalls().size();
    const std::size_t endsBefore = Receivers(CC_VELTRIM_DONE).size();
    statuses.clear();
    const uint64_t start = clock.TickMs();
    bool stopped = false, waitedOn = false;
    int waitingAfterStop = 0;  // the stopper's passes that found the step still waiting
    EveryPass stopper([&] {
      if (!hub->GetAutoCal()) return false;
      if (!StepWaiting(runCallsBefore)) return true;
      if (camera->blackLevels.size() < kStoppedAt) {
        clock.Advance(kExposureMs);  // the earlier steps run their course
      } else if (!stopped) {
        stopped = true;
        c.stop();
      } else if (++waitingAfterStop > 1) {
        // Still waiting a pass after the one that served the stop: let the step go on, so the
        // failure shows.
        waitedOn = true;
        clock.Advance(kExposureMs);
      }
      return true;
    });
    dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_VELTRIM, 0);
    if (dra::MessageQueue::Current().QuitRequested()) dra::MessageQueue::Current().ResetQuit();
    Pump();

    EXPECT_TRUE(stopped);
    EXPECT_FALSE(waitedOn) << "the wait went on after the stop";
    EXPECT_EQ(clock.TickMs() - start, (kStoppedAt - 1) * kExposureMs) << "the stopped step's time never passed";
    EXPECT_EQ(camera->blackLevels.size(), kStoppedAt) << "no level after the stop";
    EXPECT_EQ(camera->RunCalls().size() - runCallsBefore, 2 * kStoppedAt) << "no frame at the stopped level";
    EXPECT_FALSE(camera->running.load());
    EXPECT_EQ(Copy(hub->GetCapture().CameraBlackLevel), kUserBlackLevel) << "the user's settings are back";
    EXPECT_EQ(Copy(hub->GetCapture().CameraExposure), static_cast<double>(kExposureMs));
    EXPECT_EQ(Value(LineOf(kController, kCAL, nullptr, true), "Calibrated"), "0") << "no calibration frame";
    EXPECT_EQ(Receivers(CC_VELTRIM_DONE).size() - endsBefore, 8u);
    EXPECT_FALSE(hub->GetAutoCal());
    EXPECT_EQ(hub->HoldingRun(), nullptr);
    EXPECT_EQ(typeid(*client->GetCapture()), typeid(TCapture));
    EXPECT_EQ(services->PendingExpectations(), 0u);
    std::vector<std::pair<long, std::string>> heard;
    for (const auto& s : statuses)
      if (s.first == REMOTE_ERROR || s.first == REMOTE_INFO) heard.push_back(s);
    EXPECT_EQ(heard, c.statuses);
  }
}

// The person's F1 during a step's wait of a controller's calibration, on a desktop with no program
// to show the manual: the "Help" box does not open in the step's pump (the calibration would wait
// there for the person). It opens once the calibration is over: the calibration runs to its end
// and its controller hears that end first, or another controller's STT stops it at once.
TEST_F(ShellVeltrimSteps, ThePersonsHelpBoxOpensOnceTheCalibrationIsOver) {
  constexpr uint64_t kController = 5, kOther = 9;
  constexpr std::size_t kPressedAt = 2;  // the step whose wait the person presses F1 in
  DRAPCApp app("/opt/dra/");
  app.SetClient(client.get());
  app.Install();
  services->SetHelpFailure("no program to show it was found");
  const struct {
    const char* what;
    bool stop;
    std::size_t levels;  // the levels the calibration set
  } cases[] = {{"to its end", false, 9}, {"another controller's STT", true, kPressedAt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    camera->blackLevels.clear();
    const std::size_t runCallsBefore = camera->RunCalls().size();
    statuses.clear();
    bool pressed = false, stopped = false, autoCalAtBox = true;
    std::size_t levelsAtBox = 0, statusesAtBox = 0;
    services->ExpectMessageBox("no program to show it was found", dra::IDOK);
    services->WhileNextBoxIsOpen([&] {
      autoCalAtBox = hub->GetAutoCal();
      levelsAtBox = camera->blackLevels.size();
      statusesAtBox = statuses.size();
    });
    LineOf(kController, kCAL, nullptr, false);  // its command posted, the passes behind it
    EveryPass person([&] {
      if (!hub->GetAutoCal()) return false;
      if (!StepWaiting(runCallsBefore)) return true;
      if (camera->blackLevels.size() == kPressedAt && !pressed) {
        pressed = true;
        dra::PostMessage(mainWindow.GetHandle(), dra::WM_KEYDOWN, 0x70, 0);  // F1
      } else if (pressed && c.stop && !stopped) {
        stopped = true;
        LineOf(kOther, kSTT, nullptr, false);
      } else {
        clock.Advance(kExposureMs);
      }
      return true;
    });
    Pump();

    EXPECT_TRUE(pressed);
    EXPECT_EQ(services->PendingExpectations(), 0u) << "the box opened";
    EXPECT_FALSE(autoCalAtBox) << "the box opened once the calibration was over";
    EXPECT_EQ(levelsAtBox, c.levels);
    EXPECT_EQ(camera->blackLevels.size(), c.levels);
    EXPECT_FALSE(hub->GetAutoCal());
    const auto complete = std::find_if(statuses.begin(), statuses.end(),
                                       [](const auto& s) { return s.first == REMOTE_OPERATION_COMPLETE; });
    ASSERT_NE(complete, statuses.end()) << "the calibration's end was heard";
    EXPECT_LT(static_cast<std::size_t>(complete - statuses.begin()), statusesAtBox) << "before the box opened";
  }
}

// The person's Stop! question is open during a step of a calibration (the step waits for it) when
// another controller's STT comes. On a controller's calibration the STT stops it there and then, as
// it does with no question open: its controller hears the question as a status (OK), the person's
// question is closed as answered, and the calibration's end is told once. On the person's own
// calibration (out of remote mode) the stop is the person's: the STT only says they are asked, the
// question stays, and their Cancel lets the calibration run to its end.
TEST_F(ShellVeltrimSteps, AControllersStopEndsTheCalibrationAndClosesThePersonsStopQuestion) {
  constexpr uint64_t kController = 5, kOther = 9;
  constexpr std::size_t kAskedAt = 2;  // the step whose wait the person clicks Stop! in
  const struct {
    const char* what;
    bool byController;  // a controller's CAL started it (else the person's Veltrim!)
    std::size_t levels;  // the levels the calibration set
    bool questionEnded;  // the person's question closed by the stop
    std::pair<long, std::string> otherHeard;
  } cases[] = {
      {"a controller's calibration", true, kAskedAt, true, {REMOTE_ERROR, "Press OK to stop Veltrim."}},
      {"the person's calibration", false, 9, false,
       {REMOTE_INFO, "STT - the person at DRA-USB is asked: Press OK to stop Veltrim."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    camera->blackLevels.clear();
    const std::size_t runCallsBefore = camera->RunCalls().size();
    const std::size_t callsBefore = services->Calls().size();
    statuses.clear();
    bool clicked = false;
    std::vector<std::pair<long, std::string>> otherHeard;
    std::string personsBoxAfterStop = "(never asked)";
    services->ExpectMessageBox("Press OK to stop Veltrim.", dra::IDCANCEL);
    services->WhileNextBoxIsOpen([&] {
      const std::size_t before = statuses.size();
      LineOf(kOther, kSTT, nullptr, false);
      // What the line posted, served in the box's loop.
      dra::MessageQueue::Current().PumpWaitingMessages();
      otherHeard.assign(statuses.begin() + static_cast<std::ptrdiff_t>(before), statuses.end());
      personsBoxAfterStop = client->WaitsForPerson(true);
    });
    if (c.byController)
      LineOf(kController, kCAL, nullptr, false);
    else
      dra::PostMessage(mainWindow.GetHandle(), dra::WM_COMMAND, CM_VELTRIM, 0);
    EveryPass person([&] {
      if (!hub->GetAutoCal()) return false;
      if (!StepWaiting(runCallsBefore)) return true;
      if (camera->blackLevels.size() == kAskedAt && !clicked) {
        clicked = true;
        dra::PostMessage(mainWindow.GetHandle(), dra::WM_COMMAND, CM_RUN_STOP_ASKED, 0);
      } else {
        clock.Advance(kExposureMs);
      }
      return true;
    });
    Pump();

    ASSERT_TRUE(clicked);
    EXPECT_EQ(services->PendingExpectations(), 0u) << "the question was asked";
    const std::vector<dra::ScriptedServices::Call> calls = services->Calls();
    ASSERT_EQ(calls.size(), callsBefore + 1) << "one box, the question";
    EXPECT_EQ(calls.back().ended, c.questionEnded);
    EXPECT_EQ(calls.back().answerCode, c.questionEnded ? dra::IDOK : dra::IDCANCEL);
    if (c.questionEnded) {
      EXPECT_EQ(personsBoxAfterStop, "") << "the question counts as closed at once";
    }
    EXPECT_EQ(otherHeard, (std::vector<std::pair<long, std::string>>{c.otherHeard}));
    EXPECT_EQ(camera->blackLevels.size(), c.levels);
    EXPECT_FALSE(camera->running.load());
    EXPECT_FALSE(hub->GetAutoCal());
    EXPECT_EQ(Value(LineOf(kOther, kCAL, nullptr, true), "Calibrated"), c.questionEnded ? "0" : "1");
    if (c.byController) {
      EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(),
                              [](const auto& s) { return s.first == REMOTE_OPERATION_COMPLETE; }),
                1)
          << "the end told once";
    }
  }
}

// Another controller's DSF during a Veltrim or gain run: a stored frame shown between two of the
// run's frames would take the run's frame and results and change the capture record it holds
// (whose notice waits for the run's end, and the command with it), so it is refused with a
// status, and the controller's command is done while the run goes on. The run ends as it would
// without it.
TEST_F(ShellRunLines, ABystandersShownFrameIsRefusedAndDoneWhileTheRunGoesOn) {
  Build();
  Pump();
  SetSensor(64, 48, 8, 8);
  TConfig* hub = client->GetConfig();
  TRemote* remote = client->GetRemote();
  constexpr uint64_t kBystander = 2;
  const struct {
    const char* run;
    uint32_t command;
    bool dark;  // the beam blocked, the darkest pixel at Veltrim's threshold from black level 41
  } runs[] = {{kVeltrimRunName, CM_VELTRIM, true}, {kGainRunName, CM_GENERATE_GAIN_REMOTE, false}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.run);
    camera->SetGenerator([this, dark = r.dark](uint8_t* b, int w, int h, int bytes) {
      captest::Uniform(b, w, h, bytes, !dark ? 100 : camera->blackLevel >= 41 ? 3 : 0);
    });
    remote->RemoteCommand(kERR, nullptr, reinterpret_cast<int64_t>(&OnStatus));
    std::vector<std::pair<long, std::string>> answered;
    std::optional<bool> runOnAtDone;
    // From a frame's results, whose single shot has already stopped; the frame's fit pumps
    // between its steps, so what the line posted is served under it, between the run's frames.
    RunWithDuring(r.command, CC_RESULTS, [&] {
      const TRemote::Entered entered = remote->EnterOrigin({kBystander, kBystander});
      answered = Line(kDSF, "FrameNumber=2", false).statuses;
      remote->LeaveOrigin(entered);
      dra::MessageQueue::Current().PumpWaitingMessages();
      // The command's settle gate, as the remote library asks it once the line is handed over.
      client->RunAfterOwnWork(kBystander, [&] { runOnAtDone = hub->RunOn(); });
    });
    const std::string refusal = std::string("DSF - cannot show a frame while ") + r.run + " runs";
    EXPECT_EQ(answered, (std::vector<std::pair<long, std::string>>{{REMOTE_ERROR, refusal}}));
    EXPECT_EQ(runOnAtDone, true) << "the bystander's command waited for the run";
    EXPECT_FALSE(hub->RunOn());
    EXPECT_EQ(hub->HoldingRun(), nullptr);
    remote->RemoteCommand(kERR, nullptr, 0);
  }
  EXPECT_EQ(Copy(hub->GetCapture().CameraBlackLevel), 41) << "Veltrim found its black level";
}

// A scripted desktop that notes the moment the Password box opens.
class PersonsBoxes : public dra::ScriptedServices {
 public:
  using ScriptedServices::ScriptedServices;
  std::function<void()> onPassword;
  std::optional<std::string> PasswordBox(dra::Handle owner, std::string_view caption, std::string_view prompt,
                                         std::size_t maxChars) override {
    if (onPassword) onPassword();
    return ScriptedServices::PasswordBox(owner, caption, prompt, maxChars);
  }
};

// The person's menu command served during a Veltrim or gain run (chosen from a menu that was open
// as the run greyed the bar, or posted just before): the window it opens, here the Password box,
// would hold the run in its pump until closed. It opens once the run is over, after the run's end,
// and the run ends as it would without it.
TEST_F(ShellRunLines, APersonsWindowChosenDuringARunOpensOnceTheRunIsOver) {
  Build();
  Pump();
  SetSensor(64, 48, 8, 8);
  services.reset();
  auto boxes = std::make_unique<PersonsBoxes>([](const std::string& why) { ADD_FAILURE() << why; });
  PersonsBoxes& seen = *boxes;
  services = std::move(boxes);
  TConfig* hub = client->GetConfig();
  ASSERT_FALSE(hub->ValidFrame(-1));
  const struct {
    const char* run;
    uint32_t command, done;
    bool dark;  // the beam blocked, the darkest pixel at Veltrim's threshold from black level 41
  } runs[] = {{kVeltrimRunName, CM_VELTRIM, CC_VELTRIM_DONE, true},
              {kGainRunName, CM_GENERATE_GAIN_REMOTE, CC_GAIN_DONE, false}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.run);
    camera->SetGenerator([this, dark = r.dark](uint8_t* b, int w, int h, int bytes) {
      captest::Uniform(b, w, h, bytes, !dark ? 100 : camera->blackLevel >= 41 ? 3 : 0);
    });
    const std::size_t endsBefore = Receivers(r.done).size();
    std::optional<bool> runOnAtBox;
    std::size_t endsAtBox = 0;
    seen.onPassword = [&] {
      runOnAtBox = hub->GetAutoCal() || hub->RunOn();
      endsAtBox = Receivers(r.done).size();
    };
    seen.ExpectInputBox("Enter Password", std::nullopt);
    RunWithDuring(r.command, 0,
                  [&] { dra::PostMessage(mainWindow.GetHandle(), dra::WM_COMMAND, CM_PASSWORD, 0); });
    EXPECT_EQ(seen.PendingExpectations(), 0u) << "the box opened";
    EXPECT_EQ(runOnAtBox, false) << "it opened once the run was over";
    EXPECT_GT(endsAtBox, endsBefore) << "after the run's end";
  }
  EXPECT_EQ(Copy(hub->GetCapture().CameraBlackLevel), 41) << "Veltrim found its black level";
  EXPECT_TRUE(hub->ValidFrame(-1)) << "the gain run made its frame";
}

// The person's close during a Veltrim or gain run asks the exit question in the run's pump, and
// the run waits for the answer there (its captures may all be in meanwhile). Another controller's
// stop while the question is open is taken: after the person's Cancel the run ends as stopped,
// with no calibration or gain frame, as it does without the question.
TEST_F(ShellRunLines, AStopWhileTheExitQuestionIsOpenEndsTheRunAsStopped) {
  Build();
  Pump();
  SetSensor(64, 48, 8, 8);
  TConfig* hub = client->GetConfig();
  TRemote* remote = client->GetRemote();
  constexpr uint64_t kOther = 9;
  constexpr uint32_t kSTP = 0x2616, kSTTLine = 0x2617, kREMLine = 0x2614;
  const struct {
    const char* what;
    uint32_t command, stop;
    bool dark;  // the beam blocked, the darkest pixel at Veltrim's threshold from black level 41
    std::vector<std::pair<long, std::string>> heard;  // what the stopping controller heard
  } runs[] = {
      {"Veltrim, STT", CM_VELTRIM, kSTTLine, true, {{REMOTE_ERROR, "Press OK to stop Veltrim."}}},
      {"gain run, STT", CM_GENERATE_GAIN_REMOTE, kSTTLine, false, {}},
      {"gain run, STP", CM_GENERATE_GAIN_REMOTE, kSTP, false, {}},
  };
  remote->RemoteCommand(kERR, nullptr, reinterpret_cast<int64_t>(&OnStatus));
  remote->RemoteCommand(kREMLine, nullptr, 1);
  for (const auto& r : runs) {
    SCOPED_TRACE(r.what);
    ASSERT_FALSE(hub->ValidFrame(-1)) << "no gain frame before";
    camera->SetGenerator([this, dark = r.dark](uint8_t* b, int w, int h, int bytes) {
      captest::Uniform(b, w, h, bytes, !dark ? 100 : camera->blackLevel >= 41 ? 3 : 0);
    });
    std::optional<bool> capturingAtStop, runOnAtStop;
    std::vector<std::pair<long, std::string>> heard;
    services->ExpectMessageBox("The DRA-USB is running.  Do you really want to exit?", dra::IDCANCEL);
    services->WhileNextBoxIsOpen([&] {
      // The person takes their time: the run's frames come in meanwhile, until its captures stop.
      dra::MessageQueue& q = dra::MessageQueue::Current();
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (hub->GetRunning() && std::chrono::steady_clock::now() < limit) {
        q.PumpWaitingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      capturingAtStop = hub->GetRunning();
      runOnAtStop = hub->RunOn();
      statuses.clear();
      const TRemote::Entered entered = remote->EnterOrigin({kOther, kOther});
      remote->RemoteCommand(r.stop, nullptr, 0);
      remote->LeaveOrigin(entered);
      q.PumpWaitingMessages();
      for (const auto& s : statuses)
        if (s.first == REMOTE_ERROR || s.first == REMOTE_INFO) heard.push_back(s);
    });
    RunWithDuring(r.command, 0, [&] { dra::PostMessage(mainWindow.GetHandle(), dra::WM_CLOSE, 0, 0); });
    EXPECT_EQ(services->PendingExpectations(), 0u) << "the exit question was asked";
    EXPECT_EQ(capturingAtStop, false) << "the run's captures were in when the stop came";
    EXPECT_EQ(runOnAtStop, true) << "the run still waited for the question";
    EXPECT_EQ(heard, r.heard);
    EXPECT_FALSE(hub->RunOn());
    EXPECT_FALSE(mainWindow.closed) << "Cancel";
    EXPECT_FALSE(hub->ValidFrame(-1)) << "the gain run made no frame";
    statuses.clear();
    EXPECT_EQ(Value(Line(kCAL, nullptr, true).reply, "Calibrated"), "0") << "Veltrim made no frame";
  }
  remote->RemoteCommand(kREMLine, nullptr, 0);
  remote->RemoteCommand(kERR, nullptr, 0);
}

}  // namespace
}  // namespace shelltest
