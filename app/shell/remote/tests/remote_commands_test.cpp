// The remote command set on the real configuration object: statuses, reply texts, leftovers,
// refusals while running, limits refreshed by the setters, byte-exact data replies, remote
// logging and synchronisation.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/capture/capture.h"
#include "app/engine/compute/compute.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/statframe.h"
#include "app/engine/hub/tests/hub_fakes.h"
#include "app/engine/settings/cfgcheck.h"
#include "app/engine/settings/range.h"
#include "app/engine/settings/units.h"
#include "app/shell/remote/clientserver.h"
#include "app/shell/remote/remote.h"
#include "platform/base/engnota.h"
#include "platform/base/errors.h"
#include "platform/base/files.h"
#include "platform/base/queue.h"
#include "platform/base/scripted_services.h"
#include "platform/base/sha256.h"
#include "platform/ipc/unnamed.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/testing/testenv.h"

namespace {

using hubtest::ClientRecorder;
using hubtest::FakeMainFrame;
using hubtest::FakeVxD;

// What the controller's side received.
struct Received {
  std::vector<std::pair<long, std::string>> statuses;
  std::vector<std::string> replies;
  std::vector<long> flags;
  std::vector<std::string> pushes;
  std::vector<long> pushFlags;
  // Every status and reply in arrival order ("S:text" / "R:first 4 bytes").
  std::vector<std::string> order;
};
Received* got = nullptr;

void StatusFn(long code, const char* text) {
  got->statuses.emplace_back(code, text ? text : "");
  got->order.push_back("S:" + std::string(text ? text : ""));
}
void ReplyFn(const char* data, int length, long flags, int last) {
  EXPECT_EQ(last, 1);
  got->replies.emplace_back(data, static_cast<std::size_t>(length));
  got->flags.push_back(flags);
  got->order.push_back("R:" + std::string(data, 4));
}
void PushFn(const char* data, int length, long flags, int) {
  got->pushes.emplace_back(data, static_cast<std::size_t>(length));
  got->pushFlags.push_back(flags);
  got->order.push_back("P:" + std::string(data, 4));
}

const int64_t kReply = reinterpret_cast<int64_t>(&ReplyFn);

class Hub : public TRemote {
 public:
  Hub(dra::Handle client, dra::Handle main, TStatusBarState* bar) : TRemote(client, main, bar, "/opt/dra/", true) {
    DefaultConfig();
    CompleteStartup();
  }
};

// A beam view with a known colour table (entry i = (i, 255 - i, i / 2)) and a cursor.
class FakeBeam : public TBeamLink {
 public:
  DRADisplayStruct display = DefaultDisplay();
  DRAPoint cursor{2, 1};
  DRADisplayStruct GetDisplay() override { return display; }
  void SetDisplay(const DRADisplayStruct& d) override { display = d; }
  int GetScaleBase() override { return 0; }
  dra::Handle ViewWindow() override { return dra::kNoHandle; }
  bool GetCursor(DRAPoint& c, DRAPoint& size) override {
    c = cursor;
    size = {640, 480};
    return true;
  }
  double crossX = 0, crossY = 0;
  bool GetCrossHairWorld(double& x, double& y) override {
    x = crossX;
    y = crossY;
    return true;
  }
  bool SetCrossHairWorld(double x, double y) override {
    crossX = x;
    crossY = y;
    return true;
  }
  bool GetColorTable(uint8_t (&rgb)[256][3]) override {
    for (int i = 0; i < 256; ++i) {
      rgb[i][0] = static_cast<uint8_t>(i);
      rgb[i][1] = static_cast<uint8_t>(255 - i);
      rgb[i][2] = static_cast<uint8_t>(i / 2);
    }
    return true;
  }
};

class RemoteCommands : public ::testing::Test {
 protected:
  // The camera reads a region of 320 x 240 whose place is (x, y), as CAM gives it: the capture
  // window. Without the lens flag the camera's rows of a place count from the window's other end.
  void Region(int x, int y) {
    DRACameraStruct camera = hub->GetCamera();
    const DRACameraSpecialStruct w = hub->GetCameraSpecial();
    camera.Format.xOffset = static_cast<uint32_t>(x);
    camera.Format.yOffset = static_cast<uint32_t>(camera.Lens ? y : w.VerticalStart + w.VerticalSize - y - 240);
    camera.Format.width = 320;
    camera.Format.height = 240;
    camera.Format.subSampleX = camera.Format.subSampleY = 1;
    camera.Format.flagsX = camera.Format.flagsY = 0;
    hub->SetCamera(camera, false, false);
  }
  void SetUp() override {
    got = &received;
    dra::SetUserRegistry(&registry);
    services = std::make_unique<dra::ScriptedServices>([](const std::string& why) { ADD_FAILURE() << why; });
    SetVxDFactory([](TConfig*, dra::Handle) { return std::make_unique<FakeVxD>(); });
    ResetRanges();
    hub = std::make_unique<Hub>(client.GetHandle(), frame.GetHandle(), &bar);
    DRACameraStruct camera = hub->GetCamera();
    camera.NumberFrames = 8;
    hub->SetCamera(camera, false, true);
    store = std::make_unique<TFrameBuffer>(hub.get());
    hub->SetFrameBuffer(store.get());
    bar.SetConfig(hub.get(), store.get());
    hub->SetActiveBeam(&beam);
    hub->RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&StatusFn));  // ERR
    hub->RemoteCommand(0x2605, nullptr, reinterpret_cast<int64_t>(&PushFn));    // ERQ
    client.Pump();
    client.got.clear();
  }
  void TearDown() override {
    hub->SetActiveBeam(nullptr);
    hub->SetFrameBuffer(nullptr);
    bar.SetConfig(nullptr, nullptr);
    store.reset();
    hub.reset();
    SetVxDFactory(nullptr);
    services.reset();
    dra::SetUserRegistry(nullptr);
    dra::MessageQueue::Current().RemoveWaiting(0, 0xFFFFFFFFu);
    ResetRanges();
    got = nullptr;
  }
  void Clear() {
    received = Received{};
    client.Pump();
    client.got.clear();
  }
  // A set or action (no reply callback) / a query.
  void Set(uint32_t message, const char* args) {
    hub->RemoteCommand(message, args, 0);
    client.Pump();
  }
  void Query(uint32_t message, const char* args) {
    hub->RemoteCommand(message, args, kReply);
    client.Pump();
  }
  // Frame n: w x h pixels, pixel (x, y) = y * 1000 + x - 500 (negative ones included).
  void FillFrame(int n, int w = 4, int h = 3) {
    if (n == 0) {  // the reference frame: a copy of frame 1
      FillFrame(1, w, h);
      store->SetReference(0, 1);
      return;
    }
    store->ValidateFrame(n, true);
    DRAHeader* header = store->GetInfo(n);
    header->Capture.CaptureSize = {w, h};
    header->PixelBitsFraction = 3;
    TFrame<short>* f = store->GetFramePtr(n);
    ASSERT_NE(f, nullptr);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f->p[y][x] = static_cast<short>(y * 1000 + x - 500);
  }
  static std::string Pixels(const std::vector<short>& values) {
    std::string s;
    for (short v : values) {
      s += static_cast<char>(static_cast<uint16_t>(v) & 0xFF);
      s += static_cast<char>(static_cast<uint16_t>(v) >> 8);
    }
    return s;
  }
  std::vector<uint32_t> Posted(uint32_t message) {
    std::vector<uint32_t> v;
    for (const auto& g : client.got)
      if (g.message == message) v.push_back(static_cast<uint32_t>(g.message == dra::WM_COMMAND ? g.wParam : g.lParam));
    return v;
  }

  Received received;
  dra::MemoryRegistry registry;
  std::unique_ptr<dra::ScriptedServices> services;
  ClientRecorder client;
  FakeMainFrame frame;
  TStatusBarState bar;
  FakeBeam beam;
  std::unique_ptr<Hub> hub;
  std::unique_ptr<TFrameBuffer> store;
};

constexpr uint32_t APT = 0x2511, CAM = 0x2512, CAS = 0x2513, CAP = 0x2514, COM = 0x2515, PSW = 0x2517, PFF = 0x2521,
                   PFQ = 0x2522, CAL = 0x2601, DSF = 0x2604, FRM = 0x2607, FST = 0x2608, IDN = 0x2609, ORG = 0x260B,
                   PAL = 0x260C, PAN = 0x260D, PNW = 0x260E, RCC = 0x2610, RCR = 0x2611, RDD = 0x2612, RDR = 0x2613,
                   REM = 0x2614, RUN = 0x2615, STP = 0x2616, STT = 0x2617, SYC = 0x2618, ZOM = 0x261A, ZMM = 0x261B,
                   LOG = 0x2506, LDD = 0x2503, SDD = 0x2504, GAI = 0x2508, REF = 0x2507, LDC = 0x2501, EXP = 0x2505,
                   DIS = 0x2516, PRN = 0x2509, SDC_MSG = 0x2502, LDC_MSG = 0x2501;

// Every command's answer to a line: the statuses (code and text) and the reply's text part.
TEST_F(RemoteCommands, EachCommandAnswersWithItsStatusesAndReplies) {
  struct Case {
    uint32_t message;
    bool query;
    const char* args;
    std::vector<std::pair<long, std::string>> statuses;
    const char* replyStart;  // nullptr: no reply
  };
  const std::string longItem = "CommentLine=" + std::string(52, 'x');  // 64 characters
  const std::vector<Case> cases = {
      {APT, true, nullptr, {}, "APT DrawShape="},
      {APT, true, "Major=1", {{REMOTE_INVALID_KEY, "APT? - invalid key 'Major'"}}, nullptr},
      {APT, false, "Major=2000;Minor=1000;Foo=1", {{REMOTE_INVALID_KEY, "APT - invalid key 'Foo'"}}, nullptr},
      {APT, false, "Major=1;Minor=1", {{REMOTE_OUT_OF_RANGE, ""}}, nullptr},  // below 12 pixels
      {APT, false, "Major=1111111111111111111111111111111111111111",
       {{REMOTE_OUT_OF_RANGE, "APT - 'Major' value too long"}}, nullptr},
      {CAP, false, "CameraGain=2", {{REMOTE_INVALID_KEY, "CAP - 'CameraGain' cannot be set"}}, nullptr},
      {CAP, false, "NumZooms=1", {{REMOTE_INVALID_KEY, "CAP - 'NumZooms' cannot be set"}}, nullptr},
      {CAP, false, "MaxFrameSize=1,1", {{REMOTE_INVALID_KEY, "CAP - 'MaxFrameSize' cannot be set"}}, nullptr},
      {CAM, false, "FrameBufferSize=10", {{REMOTE_INVALID_KEY, "CAM - 'FrameBufferSize' cannot be set"}}, nullptr},
      {CAM, false, "width=320;subSampleX=2;subSampleY=1",
       {{REMOTE_OUT_OF_RANGE, "CAM - 'subSampleX=2;subSampleY=1' refused: the sub-sampling must be the same in both "
                              "directions"}},
       nullptr},
      {CAM, false, "flagsY=1",
       {{REMOTE_OUT_OF_RANGE, "CAM - 'flagsX=0;flagsY=1' refused: the sub-sampling must be the same in both directions"}},
       nullptr},
      {CAS, true, nullptr, {}, nullptr},        // outside engineering mode: nothing at all
      {CAS, false, "Shutter=1", {}, nullptr},
      {COM, false, "Buckets=0", {{REMOTE_OUT_OF_RANGE, "COM - 'Buckets=0' out of range (1,256)"}}, nullptr},
      {PFQ, true, nullptr, {}, "PFF PassFail="},
      {RUN, false, "Foo=1", {{REMOTE_INVALID_KEY, "RUN - invalid key 'Foo'"}}, nullptr},
      {DSF, false, "FrameNumber=-2", {{REMOTE_OUT_OF_RANGE, "DSF - 'FrameNumber=-2' out of range (-1, 8)"}}, nullptr},
      {DSF, true, nullptr, {}, "DSF FrameNumber=1"},
      {FST, false, "FrameNumber=3", {{REMOTE_ERROR, "FST - frame 3 contains no data"}}, nullptr},
      {FST, false, longItem.c_str(), {{REMOTE_ERROR, "FST - an argument is longer than 63 characters"}}, nullptr},
      {SYC, false, "Data=1", {{REMOTE_ERROR, "SYC - not in remote"}}, nullptr},
      {SYC, true, nullptr, {}, "SYC Data=0;Results=0;"},
      {PSW, true, nullptr, {}, "PSW Lockout=0"},
      {PSW, false, "Password=guess", {}, nullptr},
      {PNW, true, nullptr, {}, "PNW UpperLeft=0,0;LowerRight=640,480;"},
      {ZMM, true, nullptr, {}, "ZMM 0=640x480x1;"},
      {PAN, true, nullptr, {}, "PAN CaptureLocation="},
      {ORG, false, "X=1", {{REMOTE_INVALID_KEY, "ORG - invalid key 'X'"}}, nullptr},
      {IDN, true, "Foo=1", {}, nullptr},
      {FRM, false, nullptr, {}, nullptr},
      {CAL, true, nullptr, {}, "CAL Calibrated=0;"},
      {RDR, true, "Foo=1", {{REMOTE_INFO, "sRDR"}, {REMOTE_INVALID_KEY, "RDR? - invalid key 'Foo'"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.message << (c.query ? "? " : " ") << (c.args ? c.args : ""));
    Clear();
    const DRAApertureStruct before = hub->GetAperture();
    if (c.query) {
      Query(c.message, c.args);
    } else {
      Set(c.message, c.args);
    }
    ASSERT_EQ(received.statuses.size(), c.statuses.size());
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      EXPECT_EQ(received.statuses[i].first, c.statuses[i].first);
      if (!c.statuses[i].second.empty()) {
        EXPECT_EQ(received.statuses[i].second, c.statuses[i].second);
      }
    }
    if (c.replyStart == nullptr) {
      EXPECT_TRUE(received.replies.empty());
    } else {
      ASSERT_EQ(received.replies.size(), 1u);
      EXPECT_EQ(received.replies[0].rfind(c.replyStart, 0), 0u) << received.replies[0];
    }
    if (!c.statuses.empty()) {
      const DRAApertureStruct after = hub->GetAperture();
      EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "a refusal changes nothing";
      EXPECT_TRUE(Posted(dra::WM_COMMAND).empty());
    }
  }
}

TEST_F(RemoteCommands, QueryRepliesCarryTheirTerminatorAndDurations) {
  // A record reply: the text and its terminator; Time in seconds shown as a duration.
  for (const auto& [seconds, shown] : std::vector<std::pair<const char*, std::string>>{
           {"Time=5", "Time=:05;"}, {"Time=65", "Time=1:05;"}, {"Time=3605", "Time=1:00:05;"}}) {
    Clear();
    Set(COM, seconds);
    ASSERT_TRUE(received.statuses.empty()) << received.statuses[0].second;
    Query(COM, nullptr);
    ASSERT_EQ(received.replies.size(), 1u);
    const std::string& r = received.replies[0];
    EXPECT_EQ(r.back(), '\0');
    EXPECT_EQ(r.size(), std::strlen(r.c_str()) + 1);
    EXPECT_NE(r.find(shown), std::string::npos) << r;
  }
  // Keys in another letter case are found; an item without "=" ends the arguments.
  Clear();
  Set(COM, "buckets=7;Histogram");
  EXPECT_TRUE(received.statuses.empty());
  EXPECT_EQ(+hub->GetComputations().BucketSize, 7);
  // Answers that are not record sections: text and two terminators counted.
  Clear();
  Query(PSW, nullptr);
  ASSERT_EQ(received.replies.size(), 1u);
  EXPECT_EQ(received.replies[0], std::string("PSW Lockout=0\0\0", 15));
}

// A camera without a black level: CAP refuses another black level with a status and changes
// nothing else of the command; the settings and CAP? hold the 0 in force.
TEST_F(RemoteCommands, ABlackLevelTheCameraDoesNotHaveIsRefusedAndTheOneInForceShown) {
  auto* vxd = dynamic_cast<FakeVxD*>(hub->GetVxD());
  ASSERT_NE(vxd, nullptr);
  const auto blackLevelIn = [&](const std::string& reply) {
    const std::size_t at = reply.find(";CameraBlackLevel=");
    return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + 18);
  };
  Clear();
  Set(CAP, "CameraBlackLevel=7");
  ASSERT_TRUE(received.statuses.empty()) << received.statuses[0].second;
  EXPECT_EQ(+hub->GetCapture().CameraBlackLevel, 7) << "a camera with one takes it";

  vxd->blackLevel = false;
  hub->SetCamera(hub->GetCamera(), false, false);  // such a camera chosen
  client.Pump();
  EXPECT_EQ(+hub->GetCapture().CameraBlackLevel, 0);
  for (const char* args : {"CameraBlackLevel=7;Summing=1", "Summing=1;CameraBlackLevel=255"}) {
    SCOPED_TRACE(args);
    Clear();
    Set(CAP, args);
    ASSERT_EQ(received.statuses.size(), 1u);
    EXPECT_EQ(received.statuses[0],
              (std::pair<long, std::string>{REMOTE_INVALID_KEY, "CAP - 'CameraBlackLevel' is not supported by the "
                                                                "camera (the black level in force is 0)"}));
    EXPECT_FALSE(hub->GetCapture().Summing) << "nothing of the command is taken";
    Query(CAP, nullptr);
    ASSERT_EQ(received.replies.size(), 1u);
    EXPECT_EQ(blackLevelIn(received.replies[0]), 0) << received.replies[0];
  }
  // The black level in force, or none, goes with the rest.
  Clear();
  Set(CAP, "CameraBlackLevel=0;Summing=1");
  EXPECT_TRUE(received.statuses.empty());
  EXPECT_TRUE(hub->GetCapture().Summing);
  // Settings set otherwise (a configuration, a dialog) hold 0 too.
  DRACaptureStruct c = hub->GetCapture();
  c.CameraBlackLevel = 9;
  hub->SetCapture(c);
  EXPECT_EQ(+hub->GetCapture().CameraBlackLevel, 0);
}

TEST_F(RemoteCommands, RefusalsWhileRunning) {
  FillFrame(1);
  hub->RemoteCommand(REM, nullptr, 1);
  hub->SetRunning(true);
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {CAM, "CAM - cannot set while running"},      {LOG, "LOG - cannot set while running"},
      {LDD, "LDD - cannot load file while running"}, {SDD, "SDD - cannot save file while running"},
      {FST, "FST - cannot set while running"},       {GAI, "GAI - cannot generate gain while running"},
      {CAL, "CAL - cannot veltrim while running"},   {REF, "REF - cannot set reference while running"},
      {SYC, "SYC - cannot set while running"},       {LDC, "LDC - cannot load config while running"},
      {EXP, "EXP - cannot export while running"},
  };
  for (const auto& [message, text] : cases) {
    SCOPED_TRACE(text);
    Clear();
    Set(message, nullptr);
    ASSERT_EQ(received.statuses.size(), 1u);
    EXPECT_EQ(received.statuses[0], (std::pair<long, std::string>{REMOTE_ERROR, text}));
    EXPECT_TRUE(Posted(dra::WM_COMMAND).empty());
  }
  // APT, CAP and PRN go on while running.
  Clear();
  Set(CAP, "Summing=1");
  EXPECT_TRUE(received.statuses.empty());
  EXPECT_TRUE(hub->GetCapture().Summing);
  hub->SetRunning(false);
}

TEST_F(RemoteCommands, ActionsPostTheirCommands) {
  FillFrame(1, 640, 480);
  const std::vector<std::pair<uint32_t, uint32_t>> cases = {
      {RUN, CM_RUN_START}, {STP, CM_RUN_STOP}, {GAI, 10011}, {REF, 10008}};
  for (const auto& [message, command] : cases) {
    Clear();
    Query(message, nullptr);  // a query form without a query acts as the set form
    EXPECT_TRUE(received.statuses.empty());
    EXPECT_EQ(Posted(dra::WM_COMMAND), std::vector<uint32_t>{command});
    // marked as the program's own, so that context-help mode lets it run
    for (const auto& g : client.got) {
      if (g.message == dra::WM_COMMAND) {
        EXPECT_EQ(g.lParam, kProgramCommand);
      }
    }
  }
  // STT is the toggle, resolved when it is served: with a run on it asks for that run's stop,
  // with none it starts a live run.
  Clear();
  Set(STT, nullptr);
  EXPECT_TRUE(received.statuses.empty());
  EXPECT_EQ(Posted(dra::WM_COMMAND), std::vector<uint32_t>{CM_RUN_START});
  Clear();
  hub->SetRunning(true);
  Set(STT, nullptr);
  hub->SetRunning(false);
  EXPECT_TRUE(received.statuses.empty());
  EXPECT_EQ(Posted(dra::WM_COMMAND), std::vector<uint32_t>{CM_RUN_STOP_ASKED});
  Clear();
  Set(CAL, nullptr);
  EXPECT_EQ(Posted(dra::WM_COMMAND), std::vector<uint32_t>{CM_VELTRIM});
  Clear();
  Set(DSF, "FrameNumber=-1");
  EXPECT_TRUE(received.statuses.empty());
  EXPECT_EQ(Posted(0x1403), std::vector<uint32_t>{static_cast<uint32_t>(-1)});
}

TEST_F(RemoteCommands, PasswordsLockOutAndEngineeringCodeFromItsSetting) {
  Set(PSW, "Password=4460918254");
  EXPECT_EQ(Posted(0x1490), std::vector<uint32_t>{1});
  EXPECT_TRUE(received.statuses.empty()) << "a password is never echoed";
  // Without the setting no text opens engineering mode.
  Clear();
  Set(PSW, "Password=service@example.com");
  Set(CAP, "CameraGain=2");
  EXPECT_FALSE(hub->IsEngineer());
  ASSERT_EQ(received.statuses.size(), 1u);
  registry.SetString("SOFTWARE\\Halvick\\DRA-USB", "EngineerPassword",
                     dra::Sha256Hex("DRA-USB password:service@example.com"));
  Clear();
  const std::string code31 = "abcdefghij@klmnopqrst.example.c";  // 31 characters
  registry.SetString("SOFTWARE\\Halvick\\DRA-USB", "EngineerPassword", dra::Sha256Hex("DRA-USB password:" + code31));
  Set(PSW, ("Password=" + code31 + "om").c_str());  // longer: never cut down to a match
  EXPECT_FALSE(hub->IsEngineer());
  registry.SetString("SOFTWARE\\Halvick\\DRA-USB", "EngineerPassword",
                     dra::Sha256Hex("DRA-USB password:service@example.com"));
  Set(PSW, "Password=Service@example.com");  // letter case matters
  EXPECT_FALSE(hub->IsEngineer());
  Set(PSW, "Password=service@example.com");
  EXPECT_TRUE(hub->IsEngineer());
  Set(CAP, "CameraGain=2");
  EXPECT_TRUE(received.statuses.empty()) << received.statuses[0].second;
  // CAS answers in engineering mode.
  Query(CAS, nullptr);
  ASSERT_EQ(received.replies.size(), 1u);
  EXPECT_EQ(received.replies[0].rfind("CAS SyncPolarity=", 0), 0u);
}

TEST_F(RemoteCommands, ZoomAndPanLimits) {
  const DRACaptureStruct capture = hub->GetCapture();
  const std::string past = "Zoom=+" + std::to_string(capture.NumZooms - capture.ZoomIndex);
  Set(ZOM, past.c_str());
  ASSERT_EQ(received.statuses.size(), 1u);
  EXPECT_EQ(received.statuses[0].second, "ZOM - 'Zoom=" + std::to_string(capture.NumZooms) + "' out of range (0," +
                                             std::to_string(capture.NumZooms - 1) + ")");
  // PAN with X=c centres a 320-pixel capture window on the 640-pixel camera window; X=+2
  // moves it by 2 x 2^max(R, 0) sensor pixels (R = 0 here), X beyond the window is refused.
  Clear();
  Region(0, 0);
  ASSERT_EQ(+hub->GetCapture().CaptureSize.x, 320);
  Set(PAN, "X=c");
  EXPECT_TRUE(received.statuses.empty());
  EXPECT_EQ(+hub->GetCapture().CaptureLoc.x, 160);
  Set(PAN, "X=+2");
  EXPECT_EQ(+hub->GetCapture().CaptureLoc.x, 162);
  // The window is where the camera reads: its region moves with it, in the same step.
  EXPECT_EQ(+hub->GetCamera().Format.xOffset, 162u);
  Set(PAN, "X=323;Y=0");
  ASSERT_EQ(received.statuses.size(), 1u);
  EXPECT_EQ(received.statuses[0].second, "PAN - 'X=322' out of range (0,320)") << "made even first";
  Clear();
  Set(PAN, "X=330");
  EXPECT_EQ(received.statuses[0].second, "PAN - 'X=330' out of range (0,320)");
  // A capture window wider than the camera window has no place: said so, never as an empty
  // range, and nothing moves.
  Clear();
  DRACaptureStruct wide = hub->GetCapture();
  wide.CaptureSize = {320, 240};
  wide.CaptureResolution = 2;  // 1280 x 960 sensor pixels
  hub->SetCapture(wide);
  const DRAPoint before = hub->GetCapture().CaptureLoc;
  for (const char* args : {"X=c;Y=c", "X=0;Y=0"}) {
    SCOPED_TRACE(args);
    Clear();
    Set(PAN, args);
    ASSERT_EQ(received.statuses.size(), 1u);
    EXPECT_EQ(received.statuses[0].first, REMOTE_ERROR);
    EXPECT_EQ(received.statuses[0].second,
              "PAN - the capture window (1280 x 960 sensor pixels) does not fit the camera window (640 x 480)");
    EXPECT_EQ(+hub->GetCapture().CaptureLoc.x, before.x);
    EXPECT_EQ(+hub->GetCapture().CaptureLoc.y, before.y);
  }
}

TEST_F(RemoteCommands, SettersRefreshTheLimits) {
  // Memory in 64 bits: a 24 GiB machine gives limits in range, and CAM still works.
  const uint64_t memory = uint64_t{24} << 30;
  hub->SetPhysicalMemory(memory);
  DRACameraStruct camera = hub->GetCamera();
  camera.NumberFrames = 12;
  hub->SetCamera(camera, false, true);
  const DRACaptureStruct capture = hub->GetCapture();
  const long long perFrame = 2LL * capture.MaxHorizontal * capture.MaxVertical + 2048;
  EXPECT_EQ(+CameraRange.NumberFrames.MAX, static_cast<int>(memory / perFrame));
  EXPECT_EQ(+CameraRange.FrameBufferSize.MAX, static_cast<int>(memory / 1024));
  EXPECT_EQ(+ExportRange.NumberFrames.MAX, 12);
  EXPECT_EQ(+LoadSaveRange.NumberRecords.MAX, 12);
  EXPECT_EQ(+PrintRange.StartFrame.MAX, 12);
  Set(CAM, "NumberFrames=10");
  EXPECT_TRUE(received.statuses.empty()) << received.statuses[0].second;
  EXPECT_EQ(+hub->GetCamera().NumberFrames, 10);

  // The camera window bounds the manual origin; the resolution limit follows its width.
  DRACameraSpecialStruct special = hub->GetCameraSpecial();
  special.HorizontalStart = 10;
  special.VerticalStart = 20;
  hub->SetCameraSpecial(special);
  EXPECT_EQ(+DisplayRange.ManualOrigin.MIN.x, 10);
  EXPECT_EQ(+DisplayRange.ManualOrigin.MAX.y, 20 + special.VerticalSize - 1);
  EXPECT_EQ(+CameraRange.Resolution.MAX, special.HorizontalSize < 1024 ? 4 : 5);

  // The slice limit: how often the capture width halves while at least 16, minus 1.
  hub->SetCapture(hub->GetCapture());
  int halvings = 0;
  for (int w = hub->GetCaptureInfo().CaptureSize.x; w >= 16; w /= 2) ++halvings;
  EXPECT_EQ(+DisplayRange.Slice.MAX, halvings - 1);
}

// A camera window too narrow for any coarser slice keeps slice 0; a stored slice or manual
// origin the window cannot hold refuses no DIS line that does not send it (it is fitted), while
// one the line sends is checked.
TEST_F(RemoteCommands, ANarrowWindowRefusesNoDisplayLineForWhatItDidNotSend) {
  DRADisplayStruct d = hub->GetDisplay();
  d.Slice = 3;  // stored from a wide window
  hub->SetDisplay(d);
  Clear();
  Set(CAM, "xOffset=632;yOffset=0;width=8;height=48");
  ASSERT_TRUE(received.statuses.empty()) << received.statuses[0].second;
  hub->SetCapture(hub->GetCapture());
  ASSERT_EQ(+hub->GetCaptureInfo().CaptureSize.x, 8);
  EXPECT_EQ(+DisplayRange.Slice.MAX, 0);
  struct Row {
    const char* args;
    const char* refusal;  // nullptr: taken
  };
  const Row rows[] = {
      {"Grid=1", nullptr},
      {"Grid=0;Crosshair=1", nullptr},
      {"Slice=0", nullptr},
      {"Slice=1", "DIS - 'Slice=1' out of range (0,0)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args);
    Clear();
    Set(DIS, r.args);
    if (r.refusal == nullptr) {
      EXPECT_TRUE(received.statuses.empty()) << received.statuses[0].second;
    } else {
      ASSERT_EQ(received.statuses.size(), 1u);
      EXPECT_EQ(received.statuses[0].first, REMOTE_OUT_OF_RANGE);
      EXPECT_EQ(received.statuses[0].second, r.refusal);
    }
  }
  EXPECT_EQ(+hub->GetDisplay().Slice, 0);
  EXPECT_TRUE(hub->GetDisplay().Grid == false);
  EXPECT_EQ(+hub->GetDisplay().Crosshair, 1);

  // A manual origin outside a smaller camera window is fitted too; one sent outside is refused.
  d = hub->GetDisplay();
  d.ManualOrigin = {700, 500};
  hub->SetDisplay(d);
  Clear();
  Set(DIS, "Grid=1");
  EXPECT_TRUE(received.statuses.empty()) << received.statuses[0].second;
  EXPECT_EQ(+hub->GetDisplay().ManualOrigin.x, +DisplayRange.ManualOrigin.MAX.x);
  Clear();
  Set(DIS, "ManualOrigin=700,500");
  ASSERT_EQ(received.statuses.size(), 1u);
  EXPECT_EQ(received.statuses[0].first, REMOTE_OUT_OF_RANGE);
  EXPECT_EQ(received.statuses[0].second.find("(stored"), std::string::npos) << received.statuses[0].second;
}

TEST_F(RemoteCommands, ThresholdsAreClampedInCountsWhileTheRangeIsInDensity) {
  // A small energy density: the range is tiny in density units, the record stays in counts.
  const double countMax = hub->GetMaxPixel() - 1.0;
  hub->SetComputations(1e-6, 1e6, hub->GetComputations().EnergyUnits);
  DRADisplayStruct d = hub->GetDisplay();
  d.LowerThreshold = countMax - 5;
  hub->SetDisplay(d);
  EXPECT_LT(+DisplayRange.LowerThreshold.MAX, 1.0) << "the range in density units";
  EXPECT_EQ(+hub->GetDisplay().LowerThreshold, countMax - 5) << "below the largest pixel value: kept";
  // A large energy density: the range is large, the record still stops at the counts' top.
  hub->SetComputations(1e6, 1e-3, hub->GetComputations().EnergyUnits);
  d.LowerThreshold = countMax + 45;
  hub->SetDisplay(d);
  EXPECT_GT(+DisplayRange.LowerThreshold.MAX, countMax + 45);
  EXPECT_EQ(+hub->GetDisplay().LowerThreshold, countMax);
}

// With an energy entered the thresholds are shown in density units and their range is rounded
// to four digits, which may put the stored top threshold just above it: a DIS that does not send
// the thresholds is taken for every energy and leaves them as stored; so is one with a scheme the
// dialog left unselected (-1) stored. A threshold sent out of range is refused.
TEST_F(RemoteCommands, ADisplayLineIsTakenWhateverTheStoredValuesConvertTo) {
  const double countMax = hub->GetMaxPixel() - 1.0;
  DRADisplayStruct d = hub->GetDisplay();
  d.LowerThreshold = 3;
  d.UpperThreshold = countMax;
  hub->SetDisplay(d);
  int roundedBelow = 0;
  for (const double energy : {0.25, 1.0, 2.5, 3.0, 4.0, 7.0, 8.0, 9.0, 25.0, 33.0, 75.0, 250.0, 1000.0}) {
    SCOPED_TRACE(energy);
    hub->SetComputations(energy, 1234.5, hub->GetComputations().EnergyUnits);
    double density = 0;
    ASSERT_TRUE(TUnits::GetEnergyDensity(hub->GetComputations(), hub->GetCamera(), &density));
    if (countMax * density > DisplayRange.UpperThreshold.MAX * (1 + 1e-6)) ++roundedBelow;
    for (const char* args : {"Grid=1", "Grid=0"}) {
      Clear();
      Set(DIS, args);
      EXPECT_TRUE(received.statuses.empty()) << args << ": " << received.statuses[0].second;
      EXPECT_EQ(+hub->GetDisplay().Grid, args[5] == '1');
    }
    EXPECT_EQ(+hub->GetDisplay().LowerThreshold, 3.0);
    EXPECT_EQ(+hub->GetDisplay().UpperThreshold, countMax);
  }
  EXPECT_GT(roundedBelow, 0) << "the table holds an energy whose range is rounded below the stored top";
  Clear();
  Set(DIS, "UpperThreshold=1e12");
  ASSERT_EQ(received.statuses.size(), 1u);
  EXPECT_EQ(received.statuses[0].first, REMOTE_OUT_OF_RANGE);
  EXPECT_EQ(received.statuses[0].second.find("(stored"), std::string::npos) << received.statuses[0].second;

  hub->SetComputations(0, 0, hub->GetComputations().EnergyUnits);
  d = hub->GetDisplay();
  d.BeamColors = -1;
  hub->SetDisplay(d);
  Clear();
  Set(DIS, "Grid=1");
  EXPECT_TRUE(received.statuses.empty()) << received.statuses[0].second;
  EXPECT_EQ(+hub->GetDisplay().BeamColors, -1);
}

// Two origins' changes of one record that wait at once each keep their origin: a value applied
// is the work of the change that brought it (the latest change of its bytes), whichever pass
// applies it; one of the same bytes made while a pass runs is the newer; a value no waiting
// change brought is the work around it.
TEST_F(RemoteCommands, EachChangeOfARecordKeepsItsOrigin) {
  const TRemote::Origin b{7, 7}, c{9, 9}, e{11, 11};
  auto as = [this](TRemote::Origin o, auto edit) {
    const TRemote::Entered entered = hub->EnterOrigin(o);
    DRADisplayStruct d = hub->GetDisplay();
    edit(d);
    hub->SetDisplay(d);
    hub->LeaveOrigin(entered);
  };
  auto whose = [this](TConfig::RecordField field) {
    uint64_t route = 0;
    hub->AsChangeOf(CC_UPDATE_DISPLAY, {field}, [&] { route = hub->CurrentOrigin().route; });
    return route;
  };
  const TConfig::RecordField colors = DRA_RECORD_FIELD(DRADisplayStruct, BeamColors);
  const TConfig::RecordField file = DRA_RECORD_FIELD(DRADisplayStruct, PaletteFileName);
  const TConfig::RecordField grid = DRA_RECORD_FIELD(DRADisplayStruct, Grid);
  const TConfig::RecordField scale = DRA_RECORD_FIELD(DRADisplayStruct, Scale);
  client.Pump();
  hub->TakeUnpassedChange(CC_UPDATE_DISPLAY);
  as(b, [](DRADisplayStruct& d) {
    d.BeamColors = d.BeamColors == 3 ? 2 : 3;
    std::snprintf(d.PaletteFileName, sizeof d.PaletteFileName, "b.pal");
  });
  as(c, [](DRADisplayStruct& d) { d.Grid = !d.Grid; });
  as(c, [](DRADisplayStruct& d) { d.Grid = d.Grid; });  // as it is: no change
  EXPECT_EQ(whose(colors), 7u);
  EXPECT_EQ(whose(file), 7u);
  EXPECT_EQ(whose(grid), 9u);
  EXPECT_EQ(whose(scale), TRemote::kDesktop);

  TRemote::NoticePass pass = hub->BeginPass(CC_UPDATE_DISPLAY);
  ASSERT_TRUE(pass.latest);
  EXPECT_EQ(*pass.latest, c) << "the pass runs as the latest change's work";
  EXPECT_EQ(whose(file), 7u) << "while it is passed on";
  as(e, [](DRADisplayStruct& d) { std::snprintf(d.PaletteFileName, sizeof d.PaletteFileName, "e.pal"); });
  EXPECT_EQ(whose(file), 11u) << "the newer change of those bytes";
  EXPECT_EQ(whose(colors), 7u);
  {
    TRemote::NoticePass inner = hub->BeginPass(CC_UPDATE_DISPLAY);
    EXPECT_EQ(inner.latest, std::optional<TRemote::Origin>(e));
    EXPECT_EQ(whose(colors), 7u) << "the outer pass's changes still apply";
    hub->EndPass(inner);
  }
  EXPECT_EQ(whose(file), 7u) << "the inner pass has passed the newer one on";
  hub->EndPass(pass);
  EXPECT_EQ(whose(colors), TRemote::kDesktop);
  EXPECT_EQ(whose(grid), TRemote::kDesktop);

  as(b, [](DRADisplayStruct& d) { d.Grid = !d.Grid; });
  as(c, [](DRADisplayStruct& d) { d.Grid = !d.Grid; });
  EXPECT_EQ(whose(grid), 9u);
  EXPECT_EQ(hub->TakeUnpassedChange(CC_UPDATE_DISPLAY), std::optional<TRemote::Origin>(c));
  EXPECT_EQ(whose(grid), TRemote::kDesktop) << "dropped";
  client.Pump();
}

// DIS may name any of the 3D modes; the wire frame comes on whenever contour is off (the 3D
// view never draws the surface), and the query answers what the view draws.
TEST_F(RemoteCommands, DisplayKeepsContourOrWireFrame) {
  for (int bits = 0; bits < 8; ++bits) {
    const bool contour = bits & 1, wire = bits & 2, surface = bits & 4;
    const std::string args = std::string("Contour=") + (contour ? "1" : "0") + ";WireFrame=" + (wire ? "1" : "0") +
                             ";Surface=" + (surface ? "1" : "0");
    SCOPED_TRACE(args);
    Clear();
    Set(DIS, args.c_str());
    EXPECT_TRUE(received.statuses.empty()) << received.statuses[0].second;
    const DRADisplayStruct d = hub->GetDisplay();
    EXPECT_EQ(+d.Contour, contour);
    EXPECT_EQ(+d.WireFrame, wire || !contour);
    EXPECT_EQ(+d.Surface, surface);
  }
}

// Scale is the shift the view uses: a fixed ScaleType is that shift, so a DIS line's Scale is
// taken when it is that one (a DIS? reply sent back) and refused with the reason otherwise; with
// Auto the frame shown picks it from the one in force, which a line may set. No line is answered
// D without doing what it sent.
TEST_F(RemoteCommands, DisplayScaleIsTakenOrRefusedNeverDropped) {
  struct Row {
    int scaleType, scale;  // before the line
    const char* args;
    int wantType, wantScale;       // after it
    long code;                     // 0: taken
    const char* refusal;
  };
  const char* kFixed1 = "DIS - 'Scale=1' cannot be set: ScaleType=0 is the scale (only Auto, ScaleType=5, takes a Scale)";
  const Row rows[] = {
      {0, 0, "Scale=1;Grid=1", 0, 0, REMOTE_INVALID_KEY, kFixed1},
      {0, 0, "Scale=0;Grid=1", 0, 0, 0, nullptr},
      {0, 0, "ScaleType=2;Scale=2", 2, 2, 0, nullptr},
      {3, 3, "ScaleType=1", 1, 1, 0, nullptr},
      {2, 2, "ScaleType=5", 5, 2, 0, nullptr},   // Auto goes on from the scale in force
      {5, 3, "Grid=1", 5, 3, 0, nullptr},        // ... which a line that does not send it keeps
      {5, 3, "Scale=1", 5, 1, 0, nullptr},       // ... and one that sends it sets
      {5, 3, "ScaleType=5;Scale=4", 5, 4, 0, nullptr},
      {5, 3, "Scale=9;Grid=1", 5, 3, REMOTE_OUT_OF_RANGE, "DIS - 'Scale=9' out of range (0,5)"},
      {5, 3, "ScaleType=0;Scale=3;Grid=1", 5, 3, REMOTE_INVALID_KEY,
       "DIS - 'Scale=3' cannot be set: ScaleType=0 is the scale (only Auto, ScaleType=5, takes a Scale)"},
      {5, 3, "ScaleType=0", 0, 0, 0, nullptr},
      {1, 1, "Scale=x;Grid=1", 1, 1, REMOTE_OUT_OF_RANGE, "DIS - 'Scale=x' is not a number"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.scaleType) + "/" + std::to_string(r.scale) + " " + r.args);
    DRADisplayStruct d = hub->GetDisplay();
    d.ScaleType = r.scaleType;
    d.Scale = r.scale;
    d.Grid = false;
    hub->SetDisplay(d);
    Clear();
    Set(DIS, r.args);
    if (r.code == 0) {
      EXPECT_TRUE(received.statuses.empty()) << received.statuses[0].second;
    } else {
      ASSERT_EQ(received.statuses.size(), 1u);
      EXPECT_EQ(received.statuses[0].first, r.code);
      EXPECT_EQ(received.statuses[0].second, r.refusal);
      EXPECT_FALSE(hub->GetDisplay().Grid) << "nothing of a refused line is taken";
    }
    EXPECT_EQ(+hub->GetDisplay().ScaleType, r.wantType);
    EXPECT_EQ(+hub->GetDisplay().Scale, r.wantScale);
  }
}

// Back to the 2D view, a line keeps every colour scheme the 2D view has (the user palette
// included); the 3D view's own green and yellow become grey.
TEST_F(RemoteCommands, BackToThe2DViewKeepsEverySchemeOfThe2DView) {
  const int after[6] = {0, 1, 2, 3, 2, 2};
  for (int scheme = 0; scheme < 6; ++scheme) {
    SCOPED_TRACE(scheme);
    Clear();
    Set(DIS, ("BeamView2D=0;BeamColors=" + std::to_string(scheme)).c_str());
    ASSERT_EQ(+hub->GetDisplay().BeamColors, scheme);
    Set(DIS, "BeamView2D=1");
    EXPECT_TRUE(received.statuses.empty()) << received.statuses[0].second;
    EXPECT_EQ(+hub->GetDisplay().BeamColors, after[scheme]);
    EXPECT_TRUE(hub->GetDisplay().BeamView2D);
  }
}

// ---- Data replies ----------------------------------------------------------------------------

TEST_F(RemoteCommands, FrameReplyOfAFullFrameIsByteExact) {
  FillFrame(1, 640, 480);
  Query(RDD, "FrameNumber=1");
  ASSERT_TRUE(received.statuses.empty());
  ASSERT_EQ(received.replies.size(), 1u);
  const std::string head = "RDD FrameNumber=1;Width=640;Height=480;#6307200";
  const std::string& r = received.replies[0];
  ASSERT_EQ(r.size(), head.size() + 614400);
  EXPECT_EQ(r.substr(0, head.size()), head);
  std::vector<short> px;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) px.push_back(static_cast<short>(y * 1000 + x - 500));
  EXPECT_TRUE(r.substr(head.size()) == Pixels(px)) << "rows top first, 16-bit little-endian";
  EXPECT_EQ(received.flags[0], 0);
}

TEST_F(RemoteCommands, FrameRepliesWalkTheRing) {
  for (int n : {0, 2, 8}) FillFrame(n);
  const std::string px = Pixels({-500, -499, -498, -497, 500, 501, 502, 503, 1500, 1501, 1502, 1503});
  auto frames = [&] {
    std::vector<std::string> heads;
    for (const std::string& r : received.replies) heads.push_back(r.substr(0, r.size() - px.size()));
    return heads;
  };
  Query(RDD, "FrameNumber=8;NumberFrames=3");
  EXPECT_EQ(frames(), (std::vector<std::string>{"RDD FrameNumber=8;Width=4;Height=3;#212",
                                                "RDD FrameNumber=1;Width=4;Height=3;#212",
                                                "RDD FrameNumber=2;Width=4;Height=3;#212"}));
  EXPECT_EQ(received.replies[0].substr(received.replies[0].size() - px.size()), px);
  Clear();
  Query(RDD, "FrameNumber=0;NumberFrames=5");
  EXPECT_EQ(frames(), std::vector<std::string>{"RDD FrameNumber=0;Width=4;Height=3;#212"}) << "a special frame alone";
  // NumberFrames 0: the frame store's frames (8), ending at the first without data.
  Clear();
  Query(RDD, "FrameNumber=1;NumberFrames=0");
  EXPECT_EQ(received.replies.size(), 2u);
  ASSERT_EQ(received.statuses.size(), 1u);
  EXPECT_EQ(received.statuses[0].second, "RDD - frame 3 contains no data");
  Clear();
  Query(RDD, "FrameNumber=1;NumberFrames=9");
  ASSERT_EQ(received.statuses.size(), 1u);
  EXPECT_EQ(received.statuses[0].second, "RDD - 'NumberFrames=9' out of range (0, 8)");
}

TEST_F(RemoteCommands, ColumnRowAndPaletteReplies) {
  FillFrame(1);
  Query(RCC, "FrameNumber=1;Column=1");
  ASSERT_EQ(received.replies.size(), 1u);
  EXPECT_EQ(received.replies[0], "RCC FrameNumber=1;Column=0;#13" + Pixels({-500, 500, 1500}));
  Clear();
  Query(RCR, "FrameNumber=1;Row=2");
  ASSERT_EQ(received.replies.size(), 1u);
  EXPECT_EQ(received.replies[0], "RCR FrameNumber=1;Row=1;#14" + Pixels({500, 501, 502, 503}));
  // Defaults: the cursor's column and row (2, 1) plus one.
  Clear();
  Query(RCC, "FrameNumber=1");
  EXPECT_EQ(received.replies[0], "RCC FrameNumber=1;Column=2;#13" + Pixels({-498, 502, 1502}));
  Clear();
  Query(RCC, "FrameNumber=1;Column=5");
  EXPECT_TRUE(received.replies.empty());
  ASSERT_EQ(received.statuses.size(), 1u);
  EXPECT_EQ(received.statuses[0], (std::pair<long, std::string>{REMOTE_OUT_OF_RANGE, "RCC - 'Column=5' out of range (1,4)"}));
  Clear();
  Query(RCR, "FrameNumber=2");
  EXPECT_EQ(received.statuses[0].second, "RCR - Frame 2 contains no data");

  Clear();
  Query(PAL, nullptr);
  ASSERT_EQ(received.replies.size(), 1u);
  std::string expected = "PAL #3384";
  const int base = hub->GetPaletteBase();
  for (int k = 0; k < 128; ++k) {
    const int i = (base + k) & 0xFF;
    expected += static_cast<char>(i);
    expected += static_cast<char>(255 - i);
    expected += static_cast<char>(i / 2);
  }
  EXPECT_EQ(received.replies[0].size(), 393u);
  EXPECT_EQ(received.replies[0], expected);
}

TEST_F(RemoteCommands, ResultsReplyIsFramedByItsMarkers) {
  Query(RDR, nullptr);
  EXPECT_EQ(received.order, (std::vector<std::string>{"S:sRDR", "S:Values", "R:RDR ", "S:eRDR"}));
  ASSERT_EQ(received.replies.size(), 1u);
  const std::string& r = received.replies[0];
  EXPECT_EQ(r.size(), std::strlen(r.c_str()) + 2);
  Clear();
  Query(RDR, "Labels=1;Units=1;Values=0");
  EXPECT_EQ(received.order,
            (std::vector<std::string>{"S:sRDR", "S:Labels", "R:RDR ", "S:Units", "R:RDR ", "S:eRDR"}));
  EXPECT_NE(received.replies[0].find("Total"), std::string::npos) << received.replies[0];
}

// ---- Remote mode, logging and synchronisation -------------------------------------------------------

TEST_F(RemoteCommands, RemoteModeTurnsBoxesIntoStatuses) {
  EXPECT_EQ(hub->HalvickMessageBox("info", "c", static_cast<unsigned>(-1)), 1);
  hub->RemoteCommand(REM, nullptr, 1);
  EXPECT_EQ(hub->HalvickMessageBox("Something failed.", "Caption", 16), 1);
  hub->RemoteMessage(0x2401, 0, 0);
  EXPECT_EQ(received.statuses,
            (std::vector<std::pair<long, std::string>>{
                {REMOTE_INFO, "info"},
                {REMOTE_ERROR, "Something failed."},
                {REMOTE_ERROR, "GPIB device driver not found.  DRA-PC remote control will be disabled."}}));
}

TEST_F(RemoteCommands, ArgumentMappingIsReadWithinItsSizeAndTaken) {
  // A mapping filled to its end without a terminator: read within its size.
  const std::string text = "Buckets=9";
  const uint32_t h = dra::ipc::CreateUnnamedMapping(text.size());
  std::memcpy(dra::ipc::MapUnnamed(h).data(), text.data(), text.size());
  EXPECT_EQ(hub->RemoteMessage(COM, h, 0), 1);
  EXPECT_TRUE(received.statuses.empty());
  EXPECT_EQ(+hub->GetComputations().BucketSize, 9);
  EXPECT_FALSE(dra::ipc::MapUnnamed(h).valid()) << "the program closed the mapping";
  // A handle that does not map: as without arguments.
  EXPECT_EQ(hub->RemoteMessage(RUN, 12345, 0), 1);
  client.Pump();
  EXPECT_EQ(Posted(dra::WM_COMMAND), std::vector<uint32_t>{CM_RUN_START});
  EXPECT_EQ(hub->RemoteCommand(0x260A, nullptr, 0), 0) << "0x260A has no command";
}

TEST_F(RemoteCommands, RemoteLoggingPushesAndSynchronisationHoldsTheFrame) {
  FillFrame(1);
  hub->RemoteCommand(REM, nullptr, 1);
  Set(LOG, "DataLogging=1;DataFileName=rdd;ResultsLogging=1;ResultsFileName=rdr");
  ASSERT_TRUE(received.statuses.empty()) << received.statuses[0].second;
  EXPECT_EQ(+hub->GetLogging().DataLogging, -1);
  EXPECT_EQ(+hub->GetLogging().SyncLogging, 10);
  Clear();
  hub->HandleMessage(CC_LOG_DATA, CC_LOG_DATA, 0);
  hub->HandleMessage(CC_LOG_RESULTS, CC_LOG_RESULTS, 0);
  client.Pump();
  EXPECT_EQ(received.order, (std::vector<std::string>{"S:", "P:RDD ", "S:", "S:sRDR", "S:Values", "P:RDR ", "S:eRDR"}));
  EXPECT_EQ(received.pushFlags, (std::vector<long>{2, 8}));
  EXPECT_EQ(received.statuses[0].first, REMOTE_EVENT_DATA);
  EXPECT_EQ(received.statuses[1].first, REMOTE_EVENT_RESULTS);
  EXPECT_EQ(client.Numbers(CC_DATA_LOGGED, CC_RESULTS_LOGGED), (std::vector<uint32_t>{CC_DATA_LOGGED, CC_RESULTS_LOGGED}));

  // SYC Data=1: the data completion of every frame waits for the controller's release.
  Set(SYC, "Data=1;Results=0");
  Query(SYC, nullptr);
  EXPECT_EQ(received.replies.back(), std::string("SYC Data=1;Results=0;\0", 22));
  for (int frame = 0; frame < 3; ++frame) {
    Clear();
    hub->HandleMessage(CC_LOG_DATA, CC_LOG_DATA, 0);
    client.Pump();
    EXPECT_TRUE(received.pushes.empty());
    EXPECT_TRUE(client.Numbers(CC_DATA_LOGGED, CC_DATA_LOGGED).empty()) << "held";
    hub->HandleMessage(CC_REMOTE_SYNC, CC_REMOTE_SYNC, 2);
    client.Pump();
    EXPECT_EQ(client.Numbers(CC_DATA_LOGGED, CC_DATA_LOGGED), std::vector<uint32_t>{CC_DATA_LOGGED}) << "released";
  }
  // The data reply now carries the synchronisation flag.
  Clear();
  Query(RDD, "FrameNumber=1");
  EXPECT_EQ(received.flags, std::vector<long>{2});
  // Leaving remote mode turns remote logging and synchronisation off.
  hub->RemoteCommand(REM, nullptr, 0);
  EXPECT_EQ(+hub->GetLogging().DataLogging, 0);
  EXPECT_EQ(+hub->GetLogging().SyncRemote, 0);
}

TEST_F(RemoteCommands, VeltrimEndIsAnOperationCompleteForControllerAndClient) {
  dra::client::TClientServer server(dra::client::TClientServer::Links{});
  ClientRecorder subscriber;
  server.SetupHalvickData(0, subscriber.GetHandle());
  hub->SetClientServer(&server);
  hub->HandleMessage(CC_VELTRIM_DONE, CC_VELTRIM_DONE, 0);
  hub->SetClientServer(nullptr);
  EXPECT_EQ(received.statuses, (std::vector<std::pair<long, std::string>>{{REMOTE_OPERATION_COMPLETE, ""}}));
  ASSERT_EQ(subscriber.got.size(), 1u);
  EXPECT_EQ(subscriber.got[0].message, server.MessageNumber());
  EXPECT_EQ(subscriber.got[0].wParam, 2u) << "NOTIFY_OPERATION_COMPLETE";
  EXPECT_EQ(subscriber.got[0].lParam, 1) << "Veltrim";
}

}  // namespace

namespace {

// A short folder of its own (argument items hold at most 63 characters).
struct ShortDir {
  ShortDir() {
    char t[] = "/tmp/rcXXXXXX";
    path = mkdtemp(t);
  }
  ~ShortDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string path;
};

TEST_F(RemoteCommands, ConfigurationAndFramesThroughFiles) {
  ShortDir dir;
  hub->RemoteCommand(REM, nullptr, 1);
  const int buckets = +hub->GetComputations().BucketSize;
  Set(SDC_MSG, ("ConfigFileName=" + dir.path + "/saved").c_str());
  ASSERT_TRUE(received.statuses.empty()) << received.statuses[0].second;
  Set(COM, "Buckets=5");
  Set(LDC_MSG, ("ConfigFileName=" + dir.path + "/saved").c_str());
  EXPECT_TRUE(received.statuses.empty()) << received.statuses[0].second;
  EXPECT_EQ(+hub->GetComputations().BucketSize, buckets) << "restored from the file";
  Clear();
  Set(LDC_MSG, ("ConfigFileName=" + dir.path + "/missing").c_str());
  ASSERT_FALSE(received.statuses.empty());
  EXPECT_EQ(received.statuses.back().second, "LDC - error reading config '" + dir.path + "/missing.usb-cfg'");

  // A frame saved and loaded back into another frame.
  FillFrame(1, 640, 480);
  store->GetInfo(1)->Camera = hub->GetCamera();
  store->GetInfo(1)->CameraSpecial = hub->GetCameraSpecial();
  Clear();
  const std::string file = dir.path + "/f.usb-data";
  Set(SDD, ("FileName=" + file + ";StartFrame=1;NumberRecords=1").c_str());
  ASSERT_TRUE(received.statuses.empty()) << received.statuses[0].second;
  Set(LDD, ("FileName=" + file + ";StartRecord=1;NumberRecords=1;StartFrame=3").c_str());
  ASSERT_TRUE(received.statuses.empty()) << received.statuses[0].second;
  ASSERT_TRUE(hub->ValidFrame(3));
  EXPECT_EQ(hub->GetFramePtr(3)->p[479][639], static_cast<short>(479 * 1000 + 639 - 500));
  // A file that is not there: reported, not called success.
  Clear();
  Set(LDD, ("FileName=" + dir.path + "/none.usb-data;StartRecord=1;NumberRecords=1;StartFrame=4").c_str());
  ASSERT_FALSE(received.statuses.empty());
  EXPECT_EQ(received.statuses.back().second,
            "LDD - cannot load '" + dir.path + "/none.usb-data': the file cannot be opened or read (-10)");
  // A record the file does not hold: said in words.
  Clear();
  Set(LDD, ("FileName=" + file + ";StartRecord=2;NumberRecords=1;StartFrame=4").c_str());
  ASSERT_FALSE(received.statuses.empty());
  EXPECT_EQ(received.statuses.back().second,
            "LDD - cannot load '" + file + "': the record asked for lies beyond the end of the file (-4)");
}

// SDC on a disk that fails (the file layer's faults: a full disk at the flush, a failing one at the
// rename) names the disk's error, as SDD does, not the path; SDD appending to a data file whose
// second header is damaged says which record and where. The files stay as they were.
TEST_F(RemoteCommands, SavesOnAFailingDiskOrADamagedFileSayWhyAndKeepTheFile) {
  ShortDir dir;
  const std::string config = dir.path + "/saved.usb-cfg";
  Set(SDC_MSG, ("ConfigFileName=" + config).c_str());
  ASSERT_TRUE(received.statuses.empty()) << received.statuses[0].second;
  const std::string kept = dra::testing::ReadFile(config);
  const struct {
    const char* step;
    int err;
    std::string text;
  } faults[] = {{"fsync", ENOSPC, "There is not enough space on the disk."},
                {"rename", EIO, dra::ErrorText(dra::ERROR_IO_DEVICE)}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.step);
    Clear();
    dra::SetFileFaultForTests([&f](std::string_view step, std::string_view) { return step == f.step ? f.err : 0; });
    Set(SDC_MSG, ("ConfigFileName=" + config).c_str());
    dra::SetFileFaultForTests(nullptr);
    const std::vector<std::pair<long, std::string>> said = {{REMOTE_ERROR, "Error Writing Configuration."},
                                                             {REMOTE_ERROR, f.text},
                                                             {REMOTE_ERROR, "SDC - error writing config '" + config + "'"}};
    EXPECT_EQ(received.statuses, said);
    EXPECT_EQ(dra::testing::ReadFile(config), kept);
  }
  // A folder that is not there is the path's fault.
  Clear();
  Set(SDC_MSG, ("ConfigFileName=" + dir.path + "/none/saved").c_str());
  ASSERT_EQ(received.statuses.size(), 3u);
  EXPECT_EQ(received.statuses[1].second, "Error in configuration path or file name.");

  // Three records, the second one's header then claiming 999 rows of a 480-row camera.
  for (int n = 1; n <= 3; ++n) {
    FillFrame(n, 640, 480);
    store->GetInfo(n)->Camera = hub->GetCamera();
    store->GetInfo(n)->CameraSpecial = hub->GetCameraSpecial();
  }
  const std::string file = dir.path + "/f.usb-data";
  Clear();
  Set(SDD, ("FileName=" + file + ";StartFrame=1;NumberRecords=3").c_str());
  ASSERT_TRUE(received.statuses.empty()) << received.statuses[0].second;
  std::string bytes = dra::testing::ReadFile(file);
  const std::size_t second = bytes.find("CaptureSize=640,480", bytes.find("CaptureSize=640,480") + 1);
  ASSERT_NE(second, std::string::npos);
  bytes.replace(second, 19, "CaptureSize=640,999");
  dra::testing::WriteFile(file, bytes);
  Clear();
  Set(SDD, ("FileName=" + file + ";StartFrame=1;NumberRecords=1;Append=1").c_str());
  ASSERT_EQ(received.statuses.size(), 2u);
  EXPECT_EQ(received.statuses[0].second,
            "The data file is damaged, so nothing was appended: record 2 at byte 630784 is damaged: its header gives 640 "
            "x 999 pixels, which no camera of this file gives. The file is left as it is; save into another file (the "
            "record before the damaged one can be loaded from this file).");
  EXPECT_EQ(received.statuses[1].second,
            "SDD - cannot save '" + file + "': the file or directory is corrupted and unreadable (1392)");
  EXPECT_EQ(dra::testing::ReadFile(file), bytes);
}

// ---- The cursor, the crosshair and the world ----------------------------------------------------

constexpr uint32_t CUR = 0x2603;

// The status bar's cursor fields as the program's link gives them: what they show, and whether
// a position was taken.
class FakeCursor : public TRemoteCursor {
 public:
  double x = 12.5, y = -3.25, value = 89.56, delta = -1;
  bool take = true;
  std::vector<std::pair<double, double>> moves;
  bool GetCursorPosition(double& cx, double& cy, double& v, double& d) override {
    cx = x;
    cy = y;
    v = value;
    d = delta;
    return true;
  }
  bool SetCursorPosition(double cx, double cy) override {
    moves.emplace_back(cx, cy);
    if (!take) return false;
    x = cx;
    y = cy;
    return true;
  }
};

TEST_F(RemoteCommands, CursorCrosshairAndWorldGoThroughTheStatusBarsFields) {
  FakeCursor cursor;
  hub->SetCursorLink(&cursor);
  DRADisplayStruct d = hub->GetDisplay();
  d.Cursors = 1;
  d.Crosshair = 1;
  hub->SetDisplay(d);
  beam.display = hub->GetDisplay();
  const TDblRect w = hub->GetWorldCoordinates();
  const double midX = (w.left + w.right) / 2, midY = (w.top + w.bottom) / 2;
  Clear();

  // CUR? answers what the status bar shows: its value (energy density applied there) and the
  // distance -1 of a crosshair that is off, not the view's own figures.
  Query(CUR, "");
  ASSERT_EQ(received.replies.size(), 1u);
  EXPECT_EQ(received.replies[0].substr(0, received.replies[0].find('\0')),
            "CUR X=12.500000;Y=-3.250000e+00;Z=89.560000;Delta=-1.000000e+00;");
  // CUR X;Y moves the status bar's cursor; one it does not take is refused, not answered done.
  char args[96];
  std::snprintf(args, sizeof args, "X=%f;Y=%f", midX, midY);
  Set(CUR, args);
  EXPECT_TRUE(received.statuses.empty()) << received.statuses[0].second;
  ASSERT_EQ(cursor.moves.size(), 1u);
  EXPECT_DOUBLE_EQ(cursor.moves[0].first, std::stod(std::to_string(midX)));
  cursor.take = false;
  Set(CUR, args);
  ASSERT_EQ(received.statuses.size(), 1u);
  EXPECT_EQ(received.statuses[0].first, REMOTE_ERROR);
  EXPECT_NE(received.statuses[0].second.find("CUR - "), std::string::npos);

  // CHR Cursor=1 puts the crosshair where the status bar's cursor is.
  Clear();
  cursor.x = 7;
  cursor.y = 9;
  Set(0x2602, "Cursor=1");
  EXPECT_TRUE(received.statuses.empty()) << received.statuses[0].second;
  EXPECT_EQ(beam.crossX, 7);
  EXPECT_EQ(beam.crossY, 9);
  Query(0x2602, "");
  ASSERT_EQ(received.replies.size(), 1u);
  EXPECT_EQ(received.replies[0].substr(0, received.replies[0].find('\0')), "CHR X=7.000000;Y=9.000000;");

  // WLD? answers the world rectangle in engineering notation; it takes no arguments.
  Clear();
  Query(0x2619, "");
  ASSERT_EQ(received.replies.size(), 1u);
  char eng[4][32];
  const std::string expected = std::string("WLD UpperLeft=") + EngNotation(w.left, eng[0]) + "," +
                               EngNotation(w.top, eng[1]) + ";LowerRight=" + EngNotation(w.right, eng[2]) + "," +
                               EngNotation(w.bottom, eng[3]) + ";";
  EXPECT_EQ(received.replies[0].substr(0, received.replies[0].find('\0')), expected);
  Query(0x2619, "X=1");
  ASSERT_EQ(received.statuses.size(), 1u);
  EXPECT_EQ(received.statuses[0].second, "WLD? - invalid key 'X'");
  hub->SetCursorLink(nullptr);
}

// ---- Ranges and the numbers of a command ------------------------------------------------------------

TEST_F(RemoteCommands, RefusalsNameWhatWasSentOrSayTheValueIsStored) {
  DRAComputationsStruct c = hub->GetComputations();
  c.ClipLow = 0.0;  // below its range, as a configuration might have stored it
  hub->SetComputations(c);
  Clear();
  Set(COM, "Quant=1");
  ASSERT_EQ(received.statuses.size(), 1u);
  EXPECT_EQ(received.statuses[0].first, REMOTE_OUT_OF_RANGE);
  EXPECT_NE(received.statuses[0].second.find("(stored, not sent) out of range"), std::string::npos)
      << received.statuses[0].second;
  Clear();
  Set(COM, "cliplow=0");
  ASSERT_EQ(received.statuses.size(), 1u);
  EXPECT_EQ(received.statuses[0].second.find("(stored"), std::string::npos) << received.statuses[0].second;
  EXPECT_NE(received.statuses[0].second.find("' out of range"), std::string::npos);
}

TEST_F(RemoteCommands, RangesHoldEveryValueTheProgramMakes) {
  // Both remote logs make SyncLogging 10: a later LOG is still taken.
  hub->RemoteCommand(REM, nullptr, 1);
  Set(LOG, "DataLogging=1;DataFileName=rdd;ResultsLogging=1;ResultsFileName=rdr");
  ASSERT_EQ(+hub->GetLogging().SyncLogging, 10);
  Set(LOG, "NumberFrames=5");
  EXPECT_TRUE(received.statuses.empty()) << received.statuses[0].second;
  EXPECT_EQ(+hub->GetLogging().NumberFrames, 5);
  // BeamColors from 0: the dialog's "no selection" is no scheme a controller sets.
  Set(DIS, "BeamColors=-1");
  ASSERT_EQ(received.statuses.size(), 1u);
  EXPECT_EQ(received.statuses[0].first, REMOTE_OUT_OF_RANGE);
  Clear();
  Set(DIS, "BeamColors=0");
  EXPECT_TRUE(received.statuses.empty()) << received.statuses[0].second;
}

TEST_F(RemoteCommands, NumbersAreCheckedAgainstTheirRangeBeforeTheyBecomeIntegers) {
  DRACaptureStruct small = hub->GetCapture();
  small.CaptureSize = {320, 240};
  small.CaptureResolution = 0;
  small.CaptureLoc = {0, 0};
  hub->SetCapture(small);
  Clear();
  struct Case {
    const char* args;
    const char* status;
  } cases[] = {
      {"X=1e19", "PAN - 'X=1e19' out of range (0,320)"},
      {"X=-1e19", "PAN - 'X=-1e19' out of range (0,320)"},
      {"X=+1e300", "PAN - 'X=+1e300' out of range (0,320)"},
      {"Y=9223372036854775808", "PAN - 'Y=922337203685477' out of range (0,240)"},  // read to 15 characters
  };
  for (const Case& c : cases) {
    Clear();
    Set(PAN, c.args);
    ASSERT_EQ(received.statuses.size(), 1u) << c.args;
    EXPECT_EQ(received.statuses[0].second, c.status);
    EXPECT_EQ(+hub->GetCapture().CaptureLoc.x, 0) << c.args;
  }
  Clear();
  Set(ZOM, "Zoom=+2147483647");
  ASSERT_EQ(received.statuses.size(), 1u);
  EXPECT_EQ(received.statuses[0].first, REMOTE_OUT_OF_RANGE);
}

// A number argument that is not a number ("nan", "inf", a word) would read as 0: every command
// that reads numbers refuses it as sent and changes nothing.
TEST_F(RemoteCommands, ANumberArgumentThatIsNotANumberIsRefused) {
  Region(4, 6);
  FillFrame(1);
  hub->RemoteCommand(REM, nullptr, 1);
  DRADisplayStruct d = hub->GetDisplay();
  d.Cursors = 1;
  hub->SetDisplay(d);
  const std::string zooms = std::to_string(hub->GetCapture().NumZooms - 1);
  struct Case {
    uint32_t command;
    bool query;
    const char* args;
    std::string status;
  } cases[] = {
      {PAN, false, "X=nan", "PAN - 'X=nan' out of range (0,320)"},
      {PAN, false, "X=inf", "PAN - 'X=inf' out of range (0,320)"},
      {PAN, false, "X=-inf;Y=2", "PAN - 'X=-inf' out of range (0,320)"},
      {PAN, false, "Y=NaN", "PAN - 'Y=NaN' out of range (0,240)"},
      {PAN, false, "X=", "PAN - 'X=' out of range (0,320)"},
      {ZOM, false, "Zoom=nan", "ZOM - 'Zoom=nan' out of range (0," + zooms + ")"},
      {CUR, false, "X=nan;Y=1", "CUR - 'X=nan' is not a number"},
      {SYC, false, "Data=inf", "SYC - 'Data=inf' is not a number"},
      {RCC, true, "FrameNumber=1;Column=nan", "RCC? - 'Column=nan' is not a number"},
      {RDD, true, "FrameNumber=inf", "RDD? - 'FrameNumber=inf' is not a number"},
      {PRN, false, "Print=abc", "PRN - 'Print=abc' is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Clear();
    if (c.query)
      Query(c.command, c.args);
    else
      Set(c.command, c.args);
    ASSERT_EQ(received.statuses.size(), 1u);
    EXPECT_EQ(received.statuses[0], (std::pair<long, std::string>{REMOTE_OUT_OF_RANGE, c.status}));
    EXPECT_TRUE(received.replies.empty());
    EXPECT_EQ(+hub->GetCapture().CaptureLoc.x, 4);
    EXPECT_EQ(+hub->GetCapture().CaptureLoc.y, 6);
    EXPECT_EQ(+hub->GetLogging().SyncRemote, 0);
  }
  // Numbers, signed or with a leading point, are still numbers.
  Clear();
  Set(PAN, "X=+.5e1;Y=-2");
  EXPECT_TRUE(received.statuses.empty()) << received.statuses[0].second;
  EXPECT_EQ(+hub->GetCapture().CaptureLoc.x, 8);  // 4 + 5, relative, then made even
  EXPECT_EQ(+hub->GetCapture().CaptureLoc.y, 4);
}

// ---- No box for a command of the controller -----------------------------------------------------------

TEST_F(RemoteCommands, ACommandOfTheControllerAnswersWhereTheUserWouldGetABox) {
  ShortDir dir;
  // Outside remote mode too: what a command meets goes to the controller (the scripted
  // services fail the test on any box they were not told of).
  Set(LDC_MSG, ("ConfigFileName=" + dir.path + "/missing").c_str());
  ASSERT_FALSE(received.statuses.empty());
  EXPECT_EQ(received.statuses.back().second, "LDC - error reading config '" + dir.path + "/missing.usb-cfg'");
  Clear();
  Set(LDD, ("FileName=" + dir.path + "/none.usb-data;StartRecord=1;NumberRecords=1;StartFrame=4").c_str());
  ASSERT_GE(received.statuses.size(), 1u);
  EXPECT_EQ(received.statuses.back().second,
            "LDD - cannot load '" + dir.path + "/none.usb-data': the file cannot be opened or read (-10)");
  // The user's own actions still get their boxes.
  Clear();
  services->ExpectMessageBox("Disk full.", dra::IDOK);
  EXPECT_EQ(hub->OwnerlessMessageBox("Disk full.", "Save", dra::MB_OK), dra::IDOK);
  services->ExpectMessageBox("Camera gone.", dra::IDOK);
  EXPECT_EQ(hub->HalvickMessageBox("Camera gone.", "Camera", dra::MB_OK), dra::IDOK);
  EXPECT_TRUE(received.statuses.empty());
  // In remote mode the owner-less boxes (frame store, camera) become statuses as well.
  hub->RemoteCommand(REM, nullptr, 1);
  EXPECT_EQ(hub->OwnerlessMessageBox("Camera error 7.", "USB Camera Error", dra::MB_OK), 1);
  ASSERT_EQ(received.statuses.size(), 1u);
  EXPECT_EQ(received.statuses[0], (std::pair<long, std::string>{REMOTE_ERROR, "Camera error 7."}));
  hub->RemoteCommand(REM, nullptr, 0);
  // A client program's request: no box, the text kept for its answer.
  Clear();
  {
    TConfig::TClientCommand request(hub.get());
    EXPECT_EQ(hub->OwnerlessMessageBox("Error in configuration path or file name.", "x", dra::MB_OK), dra::IDOK);
    EXPECT_EQ(hub->ClientMessage(), "Error in configuration path or file name.");
  }
  EXPECT_TRUE(received.statuses.empty());
  services->ExpectMessageBox("After.", dra::IDOK);
  hub->OwnerlessMessageBox("After.", "x", dra::MB_OK);
}

// Long work's news (the frames a data log could not log while its file was checked: flags -1)
// goes to each controller among its owners as an information status, and to nobody else: no box
// for the desktop (its status bar says it), nothing when no controller owns the work. A failure
// goes to them as an error, and to the desktop as a box.
TEST_F(RemoteCommands, LongWorksNewsGoesToItsControllersAsInformation) {
  Clear();
  const char* news = "3 frames not logged while /d/x.usb-data was checked";
  EXPECT_EQ(hub->OwnedMessageBox(news, "/d/x.usb-data", static_cast<unsigned>(-1), {7, 0, 9, 7}), 1);
  EXPECT_EQ(received.statuses, (std::vector<std::pair<long, std::string>>{{REMOTE_INFO, news}, {REMOTE_INFO, news}}));
  Clear();
  EXPECT_EQ(hub->OwnedMessageBox(news, "/d/x.usb-data", static_cast<unsigned>(-1), {0, 0}), 1);
  EXPECT_TRUE(received.statuses.empty());
  services->ExpectMessageBox("Disk full.", dra::IDOK);
  hub->OwnedMessageBox("Disk full.", "/d/x.usb-data", dra::MB_ICONHAND, {7, 0});
  EXPECT_EQ(received.statuses, (std::vector<std::pair<long, std::string>>{{REMOTE_ERROR, "Disk full."}}));
}

// ---- A fresh start ----------------------------------------------------------------------------------------

// The restore of the start-up configuration goes through the setter overrides: the limits that
// follow the camera hold before any command has loaded a configuration.
TEST(RemoteStartUp, TheStartUpRestoreSetsTheLimitsThatFollowTheCamera) {
  Received r;
  got = &r;
  dra::MemoryRegistry registry;
  dra::SetUserRegistry(&registry);
  auto services = std::make_unique<dra::ScriptedServices>([](const std::string& why) { ADD_FAILURE() << why; });
  SetVxDFactory([](TConfig*, dra::Handle) { return std::make_unique<FakeVxD>(); });
  ResetRanges();
  ShortDir dir;
  const std::string path = dir.path + "/start.usb-cfg";
  std::string error;
  ASSERT_TRUE(WriteDefaultConfiguration(path.c_str(), &error)) << error;
  ASSERT_EQ(dra::WriteProfileString(path, "Camera", "PixelBits", "12"), 0);
  for (const char* key : {"CenterXLoc", "CenterYLoc", "Major", "Minor"})
    ASSERT_EQ(dra::WriteProfileString(path, "Aperture", key, "40.000000"), 0);
  registry.SetString("SOFTWARE\\Halvick\\DRA-USB", "Config", path);
  ClientRecorder client;
  FakeMainFrame frame;
  TStatusBarState bar;
  {
    TRemote remote(client.GetHandle(), frame.GetHandle(), &bar, "/opt/dra/");
    remote.RemoteCommand(0x2606, nullptr, reinterpret_cast<int64_t>(&StatusFn));  // ERR
    ASSERT_EQ(remote.GetCamera().PixelBits, 12);
    const DRACameraSpecialStruct s = remote.GetCameraSpecial();
    const std::string origin = "ManualOrigin=" + std::to_string(s.HorizontalStart + s.HorizontalSize - 1) + "," +
                               std::to_string(s.VerticalStart + s.VerticalSize - 1);
    for (const std::string& args : {std::string("Gamma=1"), std::string("NumberFrames=16")})
      remote.RemoteCommand(CAM, args.c_str(), 0);
    for (const std::string& args : {std::string("UpperThreshold=4095"), origin})
      remote.RemoteCommand(DIS, args.c_str(), 0);
    EXPECT_TRUE(r.statuses.empty()) << r.statuses[0].second;
    EXPECT_EQ(+remote.GetCamera().NumberFrames, 16);
    EXPECT_EQ(+remote.GetDisplay().UpperThreshold, 4095);
    EXPECT_EQ(+remote.GetDisplay().ManualOrigin.x, s.HorizontalStart + s.HorizontalSize - 1);
    // The aperture was clamped into limits made from the restored camera, not placeholders.
    const DRAApertureStruct a = remote.GetAperture();
    EXPECT_EQ(+a.CenterXLoc, 40.0);
    EXPECT_EQ(+a.CenterYLoc, 40.0);
    EXPECT_EQ(+a.Major, 40.0);
    EXPECT_EQ(+a.Minor, 40.0);
    client.Pump();
  }
  SetVxDFactory(nullptr);
  services.reset();
  dra::SetUserRegistry(nullptr);
  dra::MessageQueue::Current().RemoveWaiting(0, 0xFFFFFFFFu);
  ResetRanges();
  got = nullptr;
}

}  // namespace

