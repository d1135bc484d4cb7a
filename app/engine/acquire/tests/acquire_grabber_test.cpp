// The frame-grabber device layer: enumeration without boards, requests and their records, the
// board program file, demo buffers and the event thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/acquire/tests/acquire_fixture.h"
#include "app/engine/acquire/vxdcaller.h"
#include "platform/testing/testenv.h"

namespace acquire_test {
namespace {

namespace fg = dra::devices::fg;

// A board that records every request with its in bytes and answers as told.
class RecordingBoard : public fg::BoardDevice {
 public:
  // One logged request: its control code and a copy of its input bytes, kept so the test can read
  // them after the board is destroyed.
  struct Request {
    uint32_t code;
    std::vector<uint8_t> in;
  };
  // The log is shared so it outlives the board, which the grabber owns once attached; Answer is
  // what every Control call returns.
  explicit RecordingBoard(std::shared_ptr<std::vector<Request>> log, bool answer = true)
      : Log(std::move(log)), Answer(answer) {}
  bool Control(uint32_t code, const void* in, uint32_t inSize, void*, uint32_t) override {
    const uint8_t* p = static_cast<const uint8_t*>(in);
    // A null input is logged as an empty byte list instead of being read.
    Log->push_back({code, p ? std::vector<uint8_t>(p, p + inSize) : std::vector<uint8_t>{}});
    return Answer;
  }
  // Every wait returns cancelled at once, so this board never delivers events.
  fg::WaitResult WaitEvent(fg::EventRecord*, int) override { return fg::WaitResult::kCancelled; }
  void CancelWait() override {}
  std::shared_ptr<std::vector<Request>> Log;
  bool Answer;
};

// Reads a little-endian 32-bit word starting at index at; four bytes must remain. Bytes 01 00 03
// 00 give 0x00030001, that is 3 * 65536 + 1.
uint32_t Word(const std::vector<uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// One S1 record of `data` at `address`, with its checksum.
std::string S1(uint16_t address, const std::vector<uint8_t>& data) {
  // The count covers the two address bytes, the data and the checksum byte: 16 data bytes give 19
  // (0x13).
  const int count = static_cast<int>(data.size()) + 3;
  // The sum starts with the count and both address bytes; each data byte is added in the loop
  // below.
  int sum = count + (address >> 8) + (address & 0xFF);
  char buf[8];
  std::string line = "S1";
  std::snprintf(buf, sizeof buf, "%02X%04X", count, address);
  line += buf;
  for (uint8_t d : data) {
    std::snprintf(buf, sizeof buf, "%02X", d);
    line += buf;
    sum += d;
  }
  // The checksum is the low byte of the sum's ones' complement: a sum of 0x1FC gives 0x03.
  std::snprintf(buf, sizeof buf, "%02X", (~sum) & 0xFF);
  return line + buf + "\n";
}

class GrabberTest : public ::testing::Test {
 protected:
  void SetUp() override { services = std::make_unique<dra::ScriptedServices>([](const std::string&) {}); }
  // Each test gets its own temporary folder, used as both folder arguments of every grabber it
  // builds.
  std::string folder = dra::testing::MakeTempDir();
  std::unique_ptr<dra::ScriptedServices> services;
};

TEST_F(GrabberTest, MachineWithoutBoardsFindsNone) {
  TVxDGrabber g(false, folder, folder);
  EXPECT_EQ(g.GetCaller()->numFrameGrabberFriendlyName, 0);
  char name[260];
  EXPECT_FALSE(g.GetFriendlyName(1, name));
  EXPECT_FALSE(g.GetCaller()->SelectFrameGrabber(1));
  EXPECT_FALSE(g.API);
  // Without a board the run/stop request fails, and GetTicks fails while zeroing its output, so 7
  // becomes 0.
  EXPECT_FALSE(g.SetRunStop(true, false, 0));
  uint32_t ticks = 7;
  EXPECT_FALSE(g.GetTicks(&ticks));
  EXPECT_EQ(ticks, 0u);
  // No board open: a request fails rather than passing for done.
  EXPECT_FALSE(g.GetCaller()->VxDAPICall(fg::kIoTtl, nullptr, 0, nullptr, 0));
  EXPECT_EQ(fg::BoardFriendlyName(712, 1234), "DRA-712PC   #1234");
}

TEST_F(GrabberTest, RequestsCarryTheirRecords) {
  auto log = std::make_shared<std::vector<RecordingBoard::Request>>();
  {
    TVxDGrabber g(false, folder, folder);
    g.GetCaller()->AttachBoard(std::make_unique<RecordingBoard>(log));
    // API is set directly instead of through an init call, so the requests below go to the
    // recording board.
    g.API = true;
    g.SWTP(3, true);
    g.TTL();
    EXPECT_TRUE(g.SetRunStop(true, true, 7));
    uint32_t out = 0;
    EXPECT_TRUE(g.IncrCaptureOk(2, &out));
    g.DoTest(5);
    g.SetWatchDog();
    // Each of the six calls sends exactly one request, logged in call order.
    ASSERT_EQ(log->size(), 6u);
    EXPECT_EQ((*log)[0].code, fg::kIoSwtp);
    // SWTP packs its number into the high half-word and the flag into the low: 3 and true give 3 *
    // 65536 + 1.
    EXPECT_EQ(Word((*log)[0].in, 0), 3u * 65536u + 1u);
    EXPECT_EQ((*log)[1].code, fg::kIoTtl);
    EXPECT_EQ((*log)[2].code, fg::kIoSetRunStop);
    // Run/stop sends three 32-bit words: both flags as 1, then the value 7.
    ASSERT_EQ((*log)[2].in.size(), 12u);
    EXPECT_EQ(Word((*log)[2].in, 0), 1u);
    EXPECT_EQ(Word((*log)[2].in, 4), 1u);
    EXPECT_EQ(Word((*log)[2].in, 8), 7u);
    EXPECT_EQ((*log)[3].code, fg::kIoIncrCaptureOk);
    EXPECT_EQ(Word((*log)[3].in, 0), 2u);
    EXPECT_EQ((*log)[4].code, fg::kIoDoTest);
    EXPECT_EQ(Word((*log)[4].in, 0), 5u);
    EXPECT_EQ((*log)[5].code, fg::kIoWatchDog);
    // Cleared before the grabber leaves scope, so only the requests sent by its destructor remain.
    log->clear();
  }
  // Destruction: the shutdown switch, then the release of the mapped buffers.
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0].code, fg::kIoShutDown);
  EXPECT_EQ(Word((*log)[0].in, 0), 1u);
  EXPECT_EQ((*log)[1].code, fg::kIoReleaseBuffers);

  // A board that refuses: the caller sees the failure.
  TVxDGrabber refused(false, folder, folder);
  refused.GetCaller()->AttachBoard(std::make_unique<RecordingBoard>(log, false));
  refused.API = true;
  // With Answer false, Control fails, and both calls return that failure.
  EXPECT_FALSE(refused.SetRunStop(true, false, 0));
  EXPECT_FALSE(refused.SetShutDown(0));
}

TEST_F(GrabberTest, DemoModeAllocatesBuffersBySize) {
  DRA_ONE_THREAD_TEST();  // the demo grabber's buffers on the test's thread
  for (const int model : {300, 712}) {
    SCOPED_TRACE(model);
    TVxDGrabber g(true, folder, folder);
    g.FrameGrabberModel = model;
    uint8_t* buffers[4] = {};
    tagCaptureInfo* headers[4] = {};
    // The bitmap pointer starts non-null so the check below shows GetBuffers set it to null.
    uint8_t* bitmap = reinterpret_cast<uint8_t*>(1);
    ASSERT_TRUE(g.GetBuffers(buffers, headers, &bitmap));
    for (int i = 0; i < 4; ++i) {
      EXPECT_NE(buffers[i], nullptr);
      EXPECT_NE(headers[i], nullptr);
      // Each of the four capture buffers is 16 MiB on model 300 and 32 MiB on model 712; 16u << 20
      // is 16777216 bytes.
      EXPECT_EQ(Copy(g.Mem.Capture[i].size), model == 300 ? 16u << 20 : 32u << 20);
    }
    EXPECT_EQ(bitmap, nullptr);
    // In demo mode, run/stop and program loading succeed with no board attached.
    EXPECT_TRUE(g.SetRunStop(true, false, 0));
    EXPECT_TRUE(g.LoadLCA());
  }
}

TEST_F(GrabberTest, BoardProgramIsReadFromSRecordsInFileOrder) {
  std::vector<uint8_t> bytes;
  // The values 1, 6, 11 up to 236 make any reordered or dropped record visible.
  for (int i = 0; i < 48; ++i) bytes.push_back(static_cast<uint8_t>(i * 5 + 1));
  const std::string path = folder + "/lca7xx.exo";
  {
    std::ofstream f(path);
    f << "S00600004844521B\n";
    for (int r = 0; r < 3; ++r)
      f << S1(static_cast<uint16_t>(r * 16), std::vector<uint8_t>(bytes.begin() + r * 16, bytes.begin() + r * 16 + 16));
    f << "S9030000FC\n";
  }
  TVxDGrabber g(false, folder, folder);
  uint8_t buffer[6000] = {};
  // ReadSRecord returns the number of data bytes it wrote into the buffer, here 3 records of 16.
  ASSERT_EQ(g.ReadSRecord(path, buffer), 48);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 48), bytes);

  auto log = std::make_shared<std::vector<RecordingBoard::Request>>();
  g.GetCaller()->AttachBoard(std::make_unique<RecordingBoard>(log));
  g.FrameGrabberModel = 712;
  EXPECT_TRUE(g.LoadLCA());
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ((*log)[0].code, fg::kIoLoadProgram);
  // The load request's input is exactly the 48 bytes read from the file.
  EXPECT_EQ((*log)[0].in, bytes);
  EXPECT_TRUE(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).empty());

  // A model whose file is missing: the message, and nothing is loaded.
  g.FrameGrabberModel = 400;
  // Model 400 maps to lca312.exo, which the folder lacks, so a message box appears and no request
  // is sent; the log stays at one entry.
  EXPECT_FALSE(g.LoadLCA());
  const auto boxes = services->CallsOf(dra::ScriptedServices::Kind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Unable to load LCA program file (" + folder + "/lca312.exo).");
  EXPECT_EQ(boxes[0].caption, "File Not Found");
  EXPECT_EQ(log->size(), 1u);
  g.FrameGrabberModel = 999;  // no program for this model
  EXPECT_FALSE(g.LoadLCA());
}

TEST_F(GrabberTest, EventThreadPostsTheBoardsMessages) {
  ClientWindow client;
  auto board = std::make_unique<fg::SimulatedBoard>(712, 1234);
  fg::SimulatedBoard* raw = board.get();
  // The caller owns the simulated board after AttachBoard; raw is kept to push events and read its
  // requests.
  TVxDCaller caller(false, folder);
  caller.AttachBoard(std::move(board));
  ASSERT_TRUE(caller.VxDAPIInit(false));
  // The event names the client window and carries lParam 3; the event thread posts it to that
  // window.
  raw->PushEvent({client.GetHandle(), kQueueCaptureMessage, kQueueCaptureMessage, 3, {}});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Pumps until the post arrives or ten seconds pass, because the event thread posts from another
  // thread.
  while (client.got.empty() && std::chrono::steady_clock::now() < end) {
    client.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(client.got.size(), 1u);
  EXPECT_EQ(client.got[0].message, kQueueCaptureMessage);
  EXPECT_EQ(client.got[0].lParam, 3);
  ASSERT_FALSE(raw->Requests().empty());
  // The first request the simulated board received is the shutdown switch.
  EXPECT_EQ(raw->Requests()[0], fg::kIoShutDown);
}

}  // namespace
}  // namespace acquire_test
