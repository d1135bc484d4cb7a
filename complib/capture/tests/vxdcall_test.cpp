// The driver component and its caller on simulated boards: the start-up sequence with its
// request records, status texts, gain register values, the board names, the event thread and
// hostile board logic files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "complib/capture/vxdcall.h"
#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/base/text.h"
#include "platform/devices/grabber.h"
#include "platform/testing/testenv.h"

namespace complib::capture {
namespace {

namespace fg = dra::devices::fg;

// S-record line with its count and checksum.
std::string S1(unsigned address, const std::vector<uint8_t>& data) {
  std::vector<unsigned> b = {static_cast<unsigned>(data.size() + 3), (address >> 8) & 0xFF, address & 0xFF};
  for (uint8_t d : data) b.push_back(d);
  unsigned sum = 0;
  for (unsigned x : b) sum += x;
  b.push_back(~sum & 0xFF);
  std::string line = "S1";
  char hex[3];
  for (unsigned x : b) {
    std::snprintf(hex, sizeof hex, "%02X", x);
    line += hex;
  }
  return line + "\n";
}

const std::vector<uint8_t> kLogic = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::string kLogicFile = "S00600004844521B\n" + S1(0, kLogic) + "S9030000FC\n";

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

uint32_t Word(const std::vector<uint8_t>& b) { return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24; }

class Window : public dra::EventHandler {
 public:
  Window() { CreateHandle(); }
  int64_t WindowProc(const dra::Msg& m) override {
    got.push_back(m);
    return 0;
  }
  std::vector<dra::Msg> got;
};

class VxDCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dra::AddStrings({{10010, "no driver"},
                     {10011, "no board (0)"},
                     {10012, "no board (1)"},
                     {10013, "no board (2)"},
                     {10014, "no board (3)"},
                     {10015, "Driver version %.2f, needs %.2f %d"},
                     {10016, "logic failed"},
                     {10017, "cannot read %s"}});
    dra::testing::WriteFile(folder + "/lca300.exo", kLogicFile);
    dra::testing::WriteFile(folder + "/lca7xx.exo", kLogicFile);
  }
  TVxDCall::Options Board(const fg::SimulatedBoardConfig& c) {
    TVxDCall::Options o;
    o.programFolder = folder;
    o.boards.simulated = {c};
    return o;
  }
  static fg::SimulatedBoardConfig Config(uint16_t model, uint16_t serial) {
    fg::SimulatedBoardConfig c;
    c.model = model;
    c.serial = serial;
    c.frameIntervalMs = 0;
    return c;
  }
  static fg::SimulatedBoard* Sim(TVxDCall& d) { return dynamic_cast<fg::SimulatedBoard*>(d.VxDCaller->Board()); }
  std::string folder = dra::testing::MakeTempDir();
};

TEST_F(VxDCallTest, StartUpSequenceSendsTheDefaultRecords) {
  // The first capture record of each board: defaults with the first mode field 1, the gain of
  // input 0 for factor 1 (7xx: gain table entry 2, older boards: CameraGain1), black 256,
  // location 116/32, size 632 x 480, bottom-up window mirrored to vertical start 32.
  const std::string head = "01 00 01000000 0100 0000 0000 0000 0000 0000 0000 0000";
  const std::string tail =
      "000000000000F03F 000000000000F03F 000000000000F03F 000000000000F03F"
      " 0001 0001 0001 0001 0000 0100 0100 0100 01000000 01000000 0000 0000 0000 0000"
      " 0000 7400 2000 7802 E001 0000";
  struct Case {
    uint16_t model;
    std::string gains;
  } cases[] = {{710, "2C01 2000 2000 2000"}, {300, "0A00 2000 2000 2000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Window owner;
    TVxDCall d(owner.GetHandle(), false, Board(Config(c.model, 12)));
    d.SetSelectFrameGrabber(1);
    ASSERT_TRUE(d.API);
    EXPECT_EQ(d.FrameGrabberModel, c.model);
    EXPECT_EQ(d.FrameGrabberSerialNumber, 12);
    EXPECT_FALSE(d.GetOffline());
    const auto log = Sim(d)->Log();
    const std::vector<uint32_t> codes = {fg::kIoShutDown,      fg::kIoShutDown,      fg::kIoIdentify,
                                         fg::kIoLoadProgram,   fg::kIoGetBuffers,    fg::kIoCaptureRecord,
                                         fg::kIoSpecialRecord, fg::kIoCaptureRecord, fg::kIoCameraRecord,
                                         fg::kIoCaptureRecord, fg::kIoShutDown};
    ASSERT_EQ(Sim(d)->Requests(), codes);
    EXPECT_EQ(log[0].in, std::vector<uint8_t>{1});  // the driver interface's start: one byte
    EXPECT_EQ(Word(log[1].in), 1u);
    EXPECT_EQ(Word(log[2].in), owner.GetHandle());  // the events' window
    EXPECT_EQ(log[3].in, kLogic);
    EXPECT_EQ(log[5].in, Hex(head + c.gains + tail));
    EXPECT_EQ(log[6].in, Hex("0000 0000 0100 0000 0803 0300 0600 0000 7507 D105 0004 0000"));
    EXPECT_EQ(log[8].in, Hex("0000 0000 0800"));
    EXPECT_EQ(Word(log[10].in), 0u);
    // The three capture buffers and their information records are reachable.
    for (int i = 1; i <= 3; ++i) {
      EXPECT_NE(d.GetVxDCapture(i), nullptr);
      EXPECT_NE(d.GetVxDHeader(i), nullptr);
    }
    EXPECT_EQ(d.GetVxDCapture(0), nullptr);
    EXPECT_EQ(d.GetVxDCapture(4), nullptr);

    // Selecting the same board again sends nothing; TTL, flash and run records.
    d.SetSelectFrameGrabber(1);
    EXPECT_EQ(Sim(d)->Requests().size(), codes.size());
    d.SetTTL(true);
    EXPECT_EQ(Word(Sim(d)->Log().back().in), 0x20080001u);
    d.WriteFlashByte(0x40, 0xA5);
    EXPECT_EQ(Sim(d)->Log().back().in, Hex("0040A500"));
    EXPECT_EQ(d.ReadFlashByte(0x40), 0xA5);
    EXPECT_EQ(Sim(d)->Log().back().in, Hex("00400000"));
    d.UseTriggerCount = true;
    d.TriggerCount = 7;
    d.SetRunStop(true);
    EXPECT_EQ(Sim(d)->Log().back().in, Hex("01000000 01000000 07000000"));
    d.SetRunStop(false);
  }
}

TEST_F(VxDCallTest, BoardsThatCannotBeUsedSayWhy) {
  Window owner;
  {
    // No board answers: the reason bits pick the text; bit 1 before bit 2.
    fg::SimulatedBoardConfig c = Config(0, 0);
    c.reason = 6;
    TVxDCall d(owner.GetHandle(), false, Board(c));
    d.SetSelectFrameGrabber(1);
    EXPECT_TRUE(d.API);
    EXPECT_TRUE(d.GetOffline());
    EXPECT_EQ(d.OfflineReason, "no board (1)");
    const std::size_t sent = Sim(d)->Requests().size();
    d.SetRunStop(true);
    d.SetCaptureOk(1);
    EXPECT_EQ(Sim(d)->Requests().size(), sent);
  }
  {
    // The wrong driver: the text is a format of the version found and the one needed; a
    // conversion without an argument stays as it is.
    fg::SimulatedBoardConfig c = Config(710, 1);
    c.driverVersion = 0x0406;
    TVxDCall d(owner.GetHandle(), false, Board(c));
    d.SetSelectFrameGrabber(1);
    EXPECT_FALSE(d.API);
    EXPECT_EQ(d.FrameGrabberModel, 0);
    EXPECT_EQ(d.OfflineReason, "Driver version 4.06, needs 4.07 %d");
  }
  {
    // No logic file: closed with the logic text, unless told to go on.
    dra::testing::WriteFile(folder + "/lca7xx.exo", "");
    TVxDCall d(owner.GetHandle(), false, Board(Config(712, 1)));
    d.SetSelectFrameGrabber(1);
    EXPECT_FALSE(d.API);
    EXPECT_EQ(d.OfflineReason, "logic failed");
    TVxDCall going(owner.GetHandle(), true, Board(Config(712, 1)));
    going.SetSelectFrameGrabber(1);
    EXPECT_TRUE(going.API);
    EXPECT_EQ(going.FrameGrabberModel, 712);
  }
  {
    // No board at all: the driver interface does not start.
    TVxDCall::Options o;
    o.programFolder = folder;
    o.boards.devDir = folder;
    TVxDCall d(owner.GetHandle(), false, o);
    d.SetSelectFrameGrabber(1);
    EXPECT_FALSE(d.API);
    EXPECT_EQ(d.OfflineReason, "no driver");
    EXPECT_EQ(d.ReadFlashByte(3), 0);
    // A request the caller cannot deliver reads as the failure value.
    d.API = true;
    EXPECT_EQ(d.ReadFlashByte(3), 128);
    EXPECT_EQ(d.GetTicks(), 0u);
    d.API = false;
  }
}

TEST_F(VxDCallTest, GainRegisterValues) {
  TVxDCall d(0, false, TVxDCall::Options{true, folder, {}});
  const int table[8] = {100, 200, 300, 400, 500, 600, 0, 0};
  std::copy(table, table + 8, d.GainTable);
  d.CameraGain1 = 10;
  d.CameraGain4 = 70;
  struct Case {
    int model;
    double factor;
    int value;
  } cases[] = {
      {710, 1.05, 350}, {710, 1.0, 300}, {710, 1.25, 550}, {710, 0.8, 100}, {710, 0.7, 0},
      {300, 2.0, 30},   {300, 1.0, 10},  {300, 4.0, 70},
  };
  for (const Case& c : cases) {
    d.FrameGrabberModel = c.model;
    EXPECT_EQ(d.GainValue(c.factor), c.value) << c.model << " " << c.factor;
  }
  EXPECT_EQ(d.GetCameraGain(2), 300);
  EXPECT_EQ(d.GetCameraGain(4), -1);
  EXPECT_EQ(d.GetCameraGain(-1), -1);
}

TEST_F(VxDCallTest, BottomUpWindowIsMirroredWithinTheActiveImage) {
  CameraStruct camera;
  CameraSpecialStruct special;
  CaptureStruct capture;
  capture.CaptureSize = {632, 240};
  capture.CaptureLoc = {116, 32};
  uint8_t r[106];
  TVxDCall::PackCapture(capture, camera, special, r);
  EXPECT_EQ(r[98] | r[99] << 8, 272);  // 32 + 480 - (240 + 32) = 240, + 32
  camera.VerticalStep = 3;
  capture.CaptureLoc.y = 35;  // d = 237: odd, 236, low three bits cleared 232
  TVxDCall::PackCapture(capture, camera, special, r);
  EXPECT_EQ(r[98] | r[99] << 8, 264);
  camera.TopDown = true;
  TVxDCall::PackCapture(capture, camera, special, r);
  EXPECT_EQ(r[98] | r[99] << 8, 35);
  camera.PixelBits = -14;  // the pyroelectric camera: one row more
  TVxDCall::PackCapture(capture, camera, special, r);
  EXPECT_EQ(r[102] | r[103] << 8, 241);
}

TEST_F(VxDCallTest, BoardsAreListedByName) {
  TVxDCaller::Source s;
  s.simulated = {Config(300, 12), Config(710, 1234)};
  TVxDCaller caller(s);
  EXPECT_TRUE(caller.bWDM && caller.bWin2000);
  ASSERT_EQ(caller.FrameGrabberFriendlyName.size(), 2u);
  EXPECT_EQ(caller.FrameGrabberFriendlyName[0], "DRA-300PC   #0012");
  EXPECT_EQ(caller.FrameGrabberFriendlyName[1], "DRA-710PC   #1234");
  EXPECT_FALSE(caller.SelectFrameGrabber(3));
  EXPECT_FALSE(caller.IsOpen());
  EXPECT_TRUE(caller.SelectFrameGrabber(2));
  EXPECT_TRUE(caller.IsOpen());
  EXPECT_EQ(caller.GetOnCapture().code, nullptr);
  // Simulation: every request succeeds, no thread.
  EXPECT_TRUE(caller.VxDAPIInit(true));
  EXPECT_TRUE(caller.VxDAPICall(0x123456, nullptr, 0, nullptr, 0));
  EXPECT_FALSE(caller.HasEventThread());
}

TEST_F(VxDCallTest, HostileLogicFilesLoadNothing) {
  std::string big = "S00600004844521B\n";
  for (unsigned a = 0; a < 6016; a += 16) big += S1(a, kLogic);  // 6016 bytes: one record too many
  std::string tooShort = "S00600004844521B\nS1020000\n";  // byte count 2: no room for a checksum
  const struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"more than 6000 bytes", big},
      {"byte count below 3", tooShort},
      {"not hex", "S1130000zz02030405060708090A0B0C0D0E0F1000\n"},
      {"count beyond the line", "S1FF0000010203\n"},
      {"bad checksum", S1(0, kLogic).replace(S1(0, kLogic).size() - 3, 2, "00")},
      {"no data", "S00600004844521B\nS9030000FC\n"},
      {"not an S-record", "hello\n"},
      {"empty", ""},
  };
  TVxDCall d(0, false, TVxDCall::Options{true, folder, {}});
  std::vector<unsigned char> buffer(TVxDCall::kLogicBytes + 64, 0xEE);
  for (const Case& c : cases) {
    const std::string path = folder + "/hostile.exo";
    dra::testing::WriteFile(path, c.text);
    EXPECT_EQ(d.ReadSRecord(path, buffer.data()), 0) << c.name;
    for (std::size_t i = TVxDCall::kLogicBytes; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << c.name;
  }
  EXPECT_EQ(d.ReadSRecord(folder + "/missing.exo", buffer.data()), 0);
  // The whole file in order when it is sound.
  dra::testing::WriteFile(folder + "/good.exo", kLogicFile);
  ASSERT_EQ(d.ReadSRecord(folder + "/good.exo", buffer.data()), 16);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 16), kLogic);
}

TEST_F(VxDCallTest, StatusFormatsTakeOnlyTheirArguments) {
  EXPECT_EQ(FormatStatus("v%5.1f/%g %s%% %n %x", {4.06, 4.07}, {"a"}), "v  4.1/4.07 a% %n %x");
  EXPECT_EQ(FormatStatus("%f %f %s", {1.5}), "1.500000 %f %s");
  EXPECT_EQ(FormatStatus("end %", {1.0}), "end %");
}

// The event thread posts the board's messages to the owner's window; shutting the component
// down ends a thread blocked in the board.
TEST_F(VxDCallTest, EventThreadPostsCapturesAndEndsAtShutdown) {
  Window owner;
  auto d = std::make_unique<TVxDCall>(owner.GetHandle(), false, Board(Config(710, 5)));
  d->SetSelectFrameGrabber(1);
  ASSERT_TRUE(d->VxDCaller->HasEventThread());
  d->SetRunStop(true);
  d->SetCaptureOk(1);  // the run's opening capture-ok
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto count = [&](uint32_t m) {
    int n = 0;
    for (const dra::Msg& g : owner.got) n += g.message == m;
    return n;
  };
  // A frame for each capture-ok: the first two buffers are handed back, the third kept.
  std::size_t handled = 0;
  while (count(fg::kEventQueueCapture) < 3 && std::chrono::steady_clock::now() < end) {
    dra::MessageQueue::Current().PumpWaitingMessages();
    for (; handled < owner.got.size(); ++handled)
      if (owner.got[handled].message == fg::kEventQueueCapture && count(fg::kEventQueueCapture) < 3)
        d->SetCaptureOk(static_cast<unsigned long>(owner.got[handled].lParam));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(count(fg::kEventVSync), 1);
  ASSERT_EQ(count(fg::kEventQueueCapture), 3);
  EXPECT_EQ(owner.got[0].message, fg::kEventVSync);
  EXPECT_EQ(owner.got[0].lParam, 1);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(owner.got[static_cast<std::size_t>(i)].lParam, i);
  EXPECT_EQ(Sim(*d)->FramesFilled(), 3u) << "no frame without a capture-ok";
  d->SetRunStop(false);
  // The thread now blocks in the board; the component's end cancels and joins it.
  auto done = std::async(std::launch::async, [&] { d.reset(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace complib::capture
