// The frame-grabber stand-in: request layouts, enumeration, simulated board, cancellable event
// waits and the board program reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/grabber.h"
#include "platform/testing/testenv.h"

namespace dra::devices::fg {
namespace {

// An S-record line: type, address, data; checksum = ones' complement of the byte sum.
std::string Record(char type, uint32_t address, const std::vector<uint8_t>& data, int addr_bytes = 2) {
  // The bytes are the count, then the address high byte first, then the data, then the checksum;
  // only the bytes after the "S" and type character are hex-encoded.
  std::vector<uint8_t> b;
  // The count covers the address bytes, the data and the checksum byte. For example, Record('1',
  // 0x100, Bytes(4, 1)) gets a count of 2 + 4 + 1 = 7.
  b.push_back(static_cast<uint8_t>(addr_bytes + data.size() + 1));
  // The address is written big-endian. With two address bytes, 0x0100 becomes 0x01 then 0x00.
  for (int i = addr_bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(address >> (8 * i)));
  b.insert(b.end(), data.begin(), data.end());
  // The sum runs over the count, address and data bytes. For Record('9', 0, {}) it is 3, and ~3 &
  // 0xFF = 0xFC, which gives "S9030000FC".
  unsigned sum = 0;
  for (uint8_t x : b) sum += x;
  b.push_back(static_cast<uint8_t>(~sum & 0xFF));
  std::string s = "S";
  s += type;
  // This holds two hex digits plus the terminator. %02X writes upper-case digits, so the
  // lower-case case in the reader test must be typed by hand.
  char hex[3];
  for (uint8_t x : b) {
    std::snprintf(hex, sizeof hex, "%02X", x);
    s += hex;
  }
  return s + "\r\n";
}

// The bytes count up from `first` and wrap modulo 256 through the uint8_t cast.
std::vector<uint8_t> Bytes(int n, int first) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(first + i));
  return v;
}

// Each request code is tried with sizes its record accepts and with sizes one byte off or with a
// missing buffer, which must be refused.
TEST(FrameGrabber, RequestsMustFitTheirRecordLayouts) {
  IdentifyRecord id{};
  RunStopRecord rs{1, 0, 0};
  BufferMemory mem{};
  EventRecord ev{};
  uint32_t word = 0;
  // The array is one byte longer than kProgramBytes, so the oversized case still points at real
  // memory.
  uint8_t program[kProgramBytes + 1] = {};
  struct Case {
    uint32_t code;
    const void* in;
    uint32_t in_size;
    void* out;
    uint32_t out_size;
    bool fits;
  } cases[] = {
      {kIoIdentify, &id, 56, &id, 56, true},
      {kIoIdentify, &id, 55, &id, 56, false},
      {kIoGetBuffers, nullptr, 0, &mem, 250, true},
      {kIoGetBuffers, nullptr, 0, &mem, 249, false},
      {kIoSetRunStop, &rs, 12, &rs, 12, true},
      {kIoSetRunStop, &rs, 8, nullptr, 0, false},
      {kIoWaitEvent, nullptr, 0, &ev, 28, true},
      {kIoLoadProgram, program, kProgramBytes, nullptr, 0, true},
      {kIoLoadProgram, program, kProgramBytes + 1, nullptr, 0, false},
      {kIoLoadProgram, program, 0, nullptr, 0, false},
      {kIoGetTicks, nullptr, 0, nullptr, 4, false},  // size without a buffer
      {kIoShutDown, program, 1, nullptr, 0, true},
      {kIoSwtp, &word, 4, nullptr, 0, true},
      {0x222004, nullptr, 0, nullptr, 0, false},  // unknown code
  };
  // A failing case prints its code in hex and its input size to identify the row.
  for (const Case& c : cases) {
    EXPECT_EQ(RequestFits(c.code, c.in, c.in_size, c.out, c.out_size), c.fits) << std::hex << c.code << " " << c.in_size;
  }
}

TEST(FrameGrabber, MachineWithoutBoardsListsNone) {
  // The no-argument scan must find nothing on the test machine.
  EXPECT_TRUE(EnumerateBoards().empty());
  const std::string dir = dra::testing::MakeTempDir("dev");
  // A regular file named like a device is neither listed nor openable, and Open reports why
  // through `err`.
  dra::testing::WriteFile(dir + "/drapc0", "not a device");
  EXPECT_TRUE(EnumerateBoards(dir).empty());
  std::string err;
  EXPECT_EQ(DriverBoard::Open(dir + "/drapc0", &err), nullptr);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(BoardFriendlyName(712, 1234), "DRA-712PC   #1234");
  // Models map to program file names: 300 to lca300.exo, 500 to lca312.exo, 714 to lca7xx.exo, and
  // 4000 to no file at all.
  EXPECT_STREQ(BoardProgramFile(300), "lca300.exo");
  EXPECT_STREQ(BoardProgramFile(500), "lca312.exo");
  EXPECT_STREQ(BoardProgramFile(714), "lca7xx.exo");
  EXPECT_EQ(BoardProgramFile(4000), nullptr);
}

TEST(FrameGrabber, SimulatedBoardAnswersRequestsAndPostsEvents) {
  SimulatedBoard board(712, 1234);
  IdentifyRecord in{}, out{};
  ASSERT_TRUE(board.Control(kIoIdentify, &in, sizeof in, &out, sizeof out));
  EXPECT_EQ(out.model, 712);
  EXPECT_EQ(out.serial, 1234);
  // This identify request is refused for its 10-byte input, and it is absent from Requests()
  // below.
  EXPECT_FALSE(board.Control(kIoIdentify, &in, 10, &out, sizeof out));
  EXPECT_TRUE(board.Control(kIoTtl, nullptr, 0, nullptr, 0));
  EXPECT_EQ(board.Requests(), (std::vector<uint32_t>{kIoIdentify, kIoTtl}));

  EventRecord ev{};
  // With nothing queued, a 5 ms wait ends in a timeout.
  EXPECT_EQ(board.WaitEvent(&ev, 5), WaitResult::kTimeout);
  board.PushEvent(EventRecord{7, 0x3402, 0x3402, 2, {}});
  ASSERT_EQ(board.WaitEvent(&ev, -1), WaitResult::kEvent);
  EXPECT_EQ(ev.message, 0x3402u);
  EXPECT_EQ(ev.lParam, 2u);
  // A wait without limit ends when another thread cancels it; later waits end at once.
  auto waiting = std::async(std::launch::async, [&] {
    EventRecord e{};
    return board.WaitEvent(&e, -1);
  });
  // The pause lets the async wait start first. Because a cancel also ends any later wait at once,
  // kCancelled is expected whichever thread runs first.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  board.CancelWait();
  EXPECT_EQ(waiting.get(), WaitResult::kCancelled);
  EXPECT_EQ(board.WaitEvent(&ev, -1), WaitResult::kCancelled);
}

// A run delivers one frame for each capture-ok, made with the settings in force when it was
// asked for: a frame reported after the black level changed and a new run started never shows
// the old level, and the opening capture-ok of a run never frees a buffer the host holds.
TEST(FrameGrabber, SimulatedRunDeliversAFrameForEachCaptureOk) {
  DRA_ONE_THREAD_TEST();  // the simulated board runs on the test's thread
  SimulatedBoardConfig config;
  config.model = 300;
  config.frameIntervalMs = 0;  // as fast as buffers come back
  // With darkBlack 100, black 150 gives samples of 50 and black 170 gives 70.
  config.darkBlack = 100;      // flat frames at black - 100
  SimulatedBoard board(config);
  IdentifyRecord id{}, idOut{};
  ASSERT_TRUE(board.Control(kIoIdentify, &id, sizeof id, &idOut, sizeof idOut));
  uint8_t camera[kCameraRecordBytes] = {0, 0, 0, 0, 8, 0};
  ASSERT_TRUE(board.Control(kIoCameraRecord, camera, sizeof camera, nullptr, 0));
  auto setBlack = [&](int black) {
    uint8_t capture[kCaptureRecordBytes] = {};
    capture[6] = 1;  // input 0
    // The black level is stored low byte first; 150 becomes 0x96, 0x00.
    capture[62] = static_cast<uint8_t>(black);
    capture[63] = static_cast<uint8_t>(black >> 8);
    capture[100] = 8;  // 8 x 4
    capture[102] = 4;
    ASSERT_TRUE(board.Control(kIoCaptureRecord, capture, sizeof capture, nullptr, 0));
  };
  auto runStop = [&](int run) {
    RunStopRecord r{run, 0, 0}, answer{};
    ASSERT_TRUE(board.Control(kIoSetRunStop, &r, sizeof r, &answer, sizeof answer));
  };
  // The 4-byte input is the number of the buffer handed back to the board.
  auto captureOk = [&](uint32_t buffer) { ASSERT_TRUE(board.Control(kIoCaptureDone, &buffer, 4, nullptr, 0)); };
  // The next frame's buffer and its first sample; 0 when none comes.
  auto next = [&](int* level) -> uint32_t {
    EventRecord ev{};
    // A 20 ms timeout stands for "no frame", and 0 is returned, so 0 is never treated as a buffer.
    if (board.WaitEvent(&ev, 20) != WaitResult::kEvent) return 0;
    EXPECT_EQ(ev.message, kEventQueueCapture);
    *level = board.BufferAt(SimulatedBoard::BufferToken(static_cast<int>(ev.lParam)), 32)[0];
    return ev.lParam;
  };
  EventRecord ev{};
  int level = -1;
  setBlack(150);
  runStop(1);
  // Starting a run queues a video message before any frame.
  ASSERT_EQ(board.WaitEvent(&ev, 20), WaitResult::kEvent);
  EXPECT_EQ(ev.message, kEventVSync) << "a run opens with the video message";
  EXPECT_EQ(next(&level), 0u) << "nothing before the host asks";
  captureOk(1);
  const uint32_t held = next(&level);
  ASSERT_NE(held, 0u);
  // 150 - 100 = 50, taken from the black level set before this run.
  EXPECT_EQ(level, 50);
  EXPECT_EQ(next(&level), 0u) << "one frame for one capture-ok";
  // The host stops, changes the black level and starts again while it still holds `held`.
  runStop(0);
  setBlack(170);
  runStop(1);
  ASSERT_EQ(board.WaitEvent(&ev, 20), WaitResult::kEvent);
  EXPECT_EQ(ev.message, kEventVSync);
  // This is the opening capture-ok of the new run while the host still holds `held`, which the
  // board must not free.
  captureOk(1);
  const uint32_t first = next(&level);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(level, 70) << "made with the new black level";
  // Returning the first frame's buffer asks for exactly one more frame.
  captureOk(first);
  ASSERT_NE(next(&level), 0u);
  EXPECT_EQ(level, 70);
  // One frame came in the first run and two in the second.
  EXPECT_EQ(board.FramesFilled(), 3u);
  // Capture-oks while stopped ask for nothing.
  runStop(0);
  captureOk(2);
  EXPECT_EQ(next(&level), 0u);
}

TEST(FrameGrabber, BoardProgramIsLoadedFromItsSRecords) {
  const std::string dir = dra::testing::MakeTempDir();
  // Header, three records of 16 bytes, end record: 48 bytes in file order.
  std::string text = Record('0', 0, {'l', 'c', 'a'}) + Record('1', 0x0000, Bytes(16, 0)) +
                     Record('1', 0x0010, Bytes(16, 16)) + Record('1', 0x0020, Bytes(16, 32)) + Record('9', 0, {});
  dra::testing::WriteFile(dir + "/lca7xx.exo", text);
  SimulatedBoard board(712, 1);
  std::string err;
  // Model 712 reads lca7xx.exo from `dir`.
  ASSERT_TRUE(LoadBoardProgram(board, 712, dir, &err)) << err;
  EXPECT_EQ(board.Program(), Bytes(48, 0));
  // Missing and empty program files are refused with the path.
  EXPECT_FALSE(LoadBoardProgram(board, 300, dir, &err));
  EXPECT_NE(err.find("lca300.exo"), std::string::npos);
  // This file has a header and an end record but no data, and loading model 400 with it present
  // must fail.
  dra::testing::WriteFile(dir + "/lca312.exo", Record('0', 0, {}) + Record('9', 0, {}));
  EXPECT_FALSE(LoadBoardProgram(board, 400, dir, &err));
  // Model 4000 has no program file, so loading fails before any read.
  EXPECT_FALSE(LoadBoardProgram(board, 4000, dir, &err));
}

TEST(FrameGrabber, SRecordReaderRejectsHostileRecords) {
  const std::string good = Record('1', 0x100, Bytes(4, 1));
  std::string bad_sum = good;
  // size() - 3 is the second checksum digit, just before "\r\n", and flipping it between '0' and
  // '1' breaks the checksum.
  bad_sum[bad_sum.size() - 3] = bad_sum[bad_sum.size() - 3] == '0' ? '1' : '0';
  std::string long_count = good;
  // Characters 2 and 3 are the count, so FF claims 252 more bytes than the line holds.
  long_count.replace(2, 2, "FF");  // count says far more bytes than the line holds
  struct Case {
    const char* name;
    std::string text;
    SRecordError error;
    int line;
    int bytes;
  } cases[] = {
      {"good", Record('0', 0, {}) + good + Record('1', 0x104, Bytes(2, 9)) + Record('9', 0, {}), SRecordError::kOk, 0, 6},
      {"lower-case hex and blank lines", "\nS1050000DEAD6f\n\n", SRecordError::kOk, 0, 2},
      {"checksum", Record('0', 0, {}) + bad_sum, SRecordError::kChecksum, 2, 0},
      {"count too large", long_count, SRecordError::kLength, 1, 0},
      {"count too small", "S1020001FC\n", SRecordError::kLength, 1, 0},
      {"odd length", "S10500000000F\n", SRecordError::kLength, 1, 0},
      {"not hex", "S1050000GG00F5\n", SRecordError::kSyntax, 1, 0},
      {"not a record", "hello\n", SRecordError::kSyntax, 1, 0},
      {"unknown type", "S4030000FC\n", SRecordError::kSyntax, 1, 0},
      {"gap", good + Record('1', 0x200, Bytes(2, 0)), SRecordError::kAddress, 2, 0},
      {"past 64K", Record('1', 0xFFFE, Bytes(4, 0)), SRecordError::kAddress, 1, 0},
      {"too large", Record('1', 0, Bytes(200, 0)), SRecordError::kTooLarge, 1, 0},
      {"checked S9", Record('1', 0, Bytes(2, 0)) + "S9030000FF\n", SRecordError::kChecksum, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 100 bytes is the buffer that the 200-byte "too large" record overflows.
    uint8_t buf[100];
    SRecordResult r = ParseSRecords(c.text, buf, sizeof buf);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.bytes, c.bytes);
  }
  uint8_t buf[8];
  // The two decoded bytes must land at the start of the buffer in file order.
  SRecordResult lower = ParseSRecords("\nS1050000DEAD6f\n", buf, sizeof buf);
  ASSERT_TRUE(lower.ok());
  EXPECT_EQ(buf[0], 0xDE);
  EXPECT_EQ(buf[1], 0xAD);
  // A path that does not exist is reported as kCannotOpen.
  EXPECT_EQ(ReadSRecord(dra::testing::TestDir() + "/none.exo", buf, sizeof buf).error, SRecordError::kCannotOpen);
  const std::string fifo = dra::testing::MakeTempDir() + "/pipe.exo";
  // A FIFO with no writer must be refused as kCannotOpen rather than read. The check runs through
  // RunInChild, whose result is expected to be 1 when the lambda returns true.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(dra::testing::RunInChild([&] {
              uint8_t b[8];
              return ReadSRecord(fifo, b, sizeof b).error == SRecordError::kCannotOpen;
            }),
            1);
}

}  // namespace
}  // namespace dra::devices::fg
