// A controller's lines and a client program's requests while a Veltrim or gain run has its
// temporary settings in force: nothing is answered as done that the run's end would undo. A
// save stores the user's settings, a query answers them, and what the run would put back or
// ignore is refused with a status (the client's energy with its answer 0).
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/capture/capture.h"
#include "app/shell/remote/clienthub.h"
#include "app/shell/remote/clientserver.h"
#include "app/shell/remote/remote.h"
#include "app/shell/tests/shell_fixture.h"
#include "clients/protocol/clientproto.h"
#include "platform/base/queue.h"
#include "platform/profile/profile.h"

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

}  // namespace
}  // namespace shelltest
