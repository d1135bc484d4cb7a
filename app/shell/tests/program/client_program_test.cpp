// Client programs and a running DRA-USB on the simulated camera: the stand-in client (another
// process) finds the instance in the instance table, subscribes, follows the run state and
// reads frame records that show the simulated beam; instances started together get distinct
// slots; a client killed with -9 is dropped while the frames go on.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/engine/frames/framebuf.h"
#include "app/shell/remote/clientrecord.h"
#include "app/shell/tests/program/client_fixture.h"
#include "app/shell/tests/program/program_env.h"
#include "platform/base/queue.h"
#include "platform/ipc/base_link.h"
#include "platform/ipc/bits.h"
#include "platform/ipc/directory.h"
#include "platform/ipc/named.h"
#include "platform/ipc/tests/peer_process.h"
#include "platform/registry/registry.h"

namespace {

using namespace shelltest;
using namespace dra::client;
using ipctest::PeerProcess;

// The frame record a client copied: header, pixels, bitmap, results.
void CheckRecord(const std::string& bytes) {
  ASSERT_GE(bytes.size(), kRecordHeaderBytes + kBitmapInfoBytes);
  DRAFrameRecordHeader head;
  std::memcpy(&head, bytes.data(), sizeof head);
  EXPECT_EQ(head.Width, 640);
  EXPECT_EQ(head.Height, 480);
  EXPECT_EQ(head.PixelBytes, 2 * 640 * 480);
  EXPECT_EQ(head.PixelBits, 12);
  ASSERT_EQ(head.Width * head.Height * 2, head.PixelBytes);

  // The frame's calendar time (local, as the frame header keeps it) against now.
  uint64_t ft = 0;
  std::memcpy(&ft, bytes.data() + 36, sizeof ft);
  const double nowFt = (static_cast<double>(std::time(nullptr)) + 11644473600.0) * 1e7;
  EXPECT_LT(std::abs(static_cast<double>(ft) - nowFt), 15 * 3600 * 1e7) << "FILETIME of the frame";

  // The beam: centroid of the pixels above half the peak, against the simulated beam's centre
  // (rows of the frame run opposite to the sensor's without a lens in the camera record).
  const int w = head.Width, h = head.Height;
  std::vector<int16_t> px(static_cast<std::size_t>(w) * h);
  std::memcpy(px.data(), bytes.data() + kRecordHeaderBytes, px.size() * 2);
  int16_t peak = 0;
  for (int16_t v : px) peak = std::max(peak, v);
  ASSERT_GT(peak, 100) << "a beam in the pixels";
  double n = 0, sx = 0, sy = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (px[static_cast<std::size_t>(y) * w + x] * 2 >= peak) n += 1, sx += x, sy += y;
  EXPECT_NEAR(sx / n, 400, 3);
  EXPECT_NEAR(sy / n, 479 - 200, 3);
  // Above half its peak a Gaussian fills the ellipse of half axes w * sqrt(ln 2 / 2).
  const double area = M_PI * 60 * 40 * std::log(2.0) / 2;
  EXPECT_NEAR(n, area, area * 0.15);

  // The view's 8-bit bitmap follows: the same beam at the same place in its picture.
  const std::size_t dib = kRecordHeaderBytes + static_cast<std::size_t>(head.PixelBytes);
  FrameBitmapInfoHeader info;
  std::memcpy(&info, bytes.data() + dib, sizeof info);
  EXPECT_EQ(info.biSize, 40u);
  EXPECT_EQ(info.biBitCount, 8);
  ASSERT_GT(info.biWidth, 0);
  ASSERT_NE(info.biHeight, 0);
  const int bw = info.biWidth, bh = std::abs(info.biHeight);
  ASSERT_EQ(info.biSizeImage, static_cast<uint32_t>(bw * bh));
  ASSERT_EQ(bytes.size(), dib + kBitmapInfoBytes + kColorTableBytes + info.biSizeImage + kRecordTailBytes);
  const auto* bits = reinterpret_cast<const uint8_t*>(bytes.data()) + dib + kBitmapInfoBytes + kColorTableBytes;
  int top = 0;
  for (int i = 0; i < bw * bh; ++i)
    if (bits[i] < 128) top = std::max<int>(top, bits[i]);  // 128 and above: out-of-range colours
  ASSERT_GT(top, 20);
  double bn = 0, bx = 0, by = 0;
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x)
      if (const int v = bits[y * bw + x]; v < 128 && v * 2 >= top) bn += 1, bx += x, by += y;
  const int rowY = info.biHeight < 0 ? 0 : 1;  // a bottom-up bitmap counts rows from the bottom
  const double centreY = rowY ? bh - 1 - by / bn : by / bn;
  EXPECT_NEAR((bx / bn + 0.5) * w / bw, 400.5, 4);
  EXPECT_NEAR((centreY + 0.5) * h / bh, 479 - 200 + 0.5, 4);

  // The results follow the colour table and bitmap; the frame's total is positive.
  double total = 0;
  std::memcpy(&total, bytes.data() + dib + kBitmapInfoBytes + kColorTableBytes + info.biSizeImage + 4, sizeof total);
  EXPECT_GT(total, 0);
}

TEST_F(ClientOfProgram, ClientSubscribesFollowsTheRunAndReadsTheBeam) {
  Program program({"--start"}, Env({401}));
  std::unique_ptr<PeerProcess> holder;
  const std::string dump = dir_ + "/record.bin";
  PeerProcess& client = StartClient(holder, dump);
  const int slot = Open(client);
  ASSERT_EQ(slot, 1) << "the first instance of the session takes slot 1";

  // The instance's entry: its main window (class "DRA-USB"), type 31, the camera's model code
  // and serial, Available and InUse set for the slot.
  const dra::Handle frame = dra::ipc::FindWindow("DRA-USB", std::nullopt);
  ASSERT_NE(frame, 0u);
  std::istringstream table(Ask(client, "table", "table "));
  std::string word;
  uint32_t available = 0, inUse = 0, handle = 0, type = 0, model = 0, serial = 0;
  table >> word >> available >> inUse >> handle >> type >> model >> serial;
  EXPECT_EQ(available, 2u);
  EXPECT_EQ(inUse, 2u);
  EXPECT_EQ(handle, frame);
  EXPECT_EQ(type, 31u);
  EXPECT_EQ(model, 230u);
  EXPECT_EQ(serial, 401u);

  // Frames are announced as they are shown; stopping and starting are told to the client.
  ASSERT_NE(Expect(client, "frame "), "");
  ASSERT_NE(Expect(client, "frame "), "");
  std::vector<std::string> seen;
  EXPECT_EQ(Ask(client, "cmd " + std::to_string(kClientStop), "cmd ", &seen), "cmd 0");
  EXPECT_EQ(Expect(client, "notice 3", ipctest::kEndLimitMs, &seen), "notice 3 0") << "run stopped";
  for (const std::string& line : seen) EXPECT_EQ(line.rfind("frame ", 0), 0u) << line;
  Drain(client);
  const std::string record = dra::testing::ReadFile(dump);
  CheckRecord(record);

  EXPECT_EQ(Ask(client, "cmd " + std::to_string(kClientStart), "cmd "), "cmd 0");
  EXPECT_EQ(Expect(client, "notice 3"), "notice 3 1") << "run started";
  EXPECT_NE(Expect(client, "frame "), "") << "frames again";
  Ask(client, "cmd " + std::to_string(kClientStop), "cmd ");
  EXPECT_EQ(Expect(client, "notice 3"), "notice 3 0");
  Ask(client, "quit", "quit");
  EXPECT_EQ(client.Wait(), 0);

  Close(program, frame);
  EXPECT_EQ(TableNow().available, 0u) << "the instance gave its slot back";
}

// Started with --start, an instance that is stopped as soon as its window can be found stays
// stopped: the stop, served ahead of what waits in the queue, is a later wish than the command
// line's run. So the close after it needs no answer to the running question and ends the program.
TEST_F(ClientOfProgram, StopSentAsSoonAsTheWindowIsFoundStands) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Program program({"--start"}, Env({401}));
    const std::vector<dra::Handle> frames = FrameWindows(1);
    ASSERT_EQ(frames.size(), 1u);
    dra::SendMessage(frames[0], kClientStop, kClientStop, 0);
    Close(program, frames[0]);
  }
}

TEST_F(ClientOfProgram, InstancesStartedTogetherGetDistinctSlots) {
  const std::vector<std::string> env = Env({501, 502});
  Program first({}, env);
  Program second({}, env);
  Table t;
  // An instance claims its slot first and fills it in after (its window, then its camera once
  // chosen): the table is read once both entries are complete.
  auto written = [](uint32_t field) { return field != 0 && field != 0xFFFFFFFFu; };
  ASSERT_TRUE(WaitFor([&] {
    if (!ReadTable(&t) || std::popcount(t.available) != 2) return false;
    for (const DRAAppEntry& e : {t.entry[1], t.entry[2]})
      if (!written(e.Handle) || !written(e.SerialNumber) || !written(e.ModelNumber)) return false;
    return true;
  }));
  const std::vector<dra::Handle> frames = FrameWindows(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(t.available, 0b110u) << "slots 1 and 2";
  EXPECT_EQ(t.inUse, 0u);
  std::set<dra::Handle> handles{t.entry[1].Handle, t.entry[2].Handle};
  EXPECT_EQ(handles, (std::set<dra::Handle>{frames[0], frames[1]}));
  std::set<uint32_t> serials{t.entry[1].SerialNumber, t.entry[2].SerialNumber};
  EXPECT_EQ(serials, (std::set<uint32_t>{501, 502})) << "each slot names its instance's camera";
  EXPECT_EQ(t.entry[1].AppType, 31u);
  EXPECT_EQ(t.entry[2].ModelNumber, 230u);

  for (dra::Handle h : frames) EXPECT_TRUE(dra::PostMessage(h, dra::WM_CLOSE, 0, 0));
  EXPECT_EQ(first.WaitForEnd(), 0);
  EXPECT_EQ(second.WaitForEnd(), 0);
  EXPECT_EQ(TableNow().available, 0u);
}

TEST_F(ClientOfProgram, KilledClientIsDroppedAndTheFramesGoOn) {
  Program program({"--start"}, Env({601}));
  std::unique_ptr<PeerProcess> first, second;
  PeerProcess& a = StartClient(first, dir_ + "/a.bin");
  const int slot = Open(a);
  ASSERT_GT(slot, 0);
  std::vector<std::string> said;  // what the client said instead, should no frame come
  ASSERT_NE(Expect(a, "frame ", ipctest::kEndLimitMs, &said), "") << ::testing::PrintToString(said);
  a.Kill();
  // The next frame's notice finds the client gone: the subscription ends and InUse is cleared.
  ASSERT_TRUE(WaitFor([&] { return (TableNow().inUse & (1u << slot)) == 0; })) << "client dropped";

  // The instance goes on and is free for the next client, which gets frames again.
  PeerProcess& b = StartClient(second, dir_ + "/b.bin");
  int running = -1;
  EXPECT_EQ(Open(b, &running), slot);
  EXPECT_EQ(running, 1) << "still running";
  EXPECT_NE(Expect(b, "frame "), "");
  EXPECT_NE(Expect(b, "frame "), "");
  Ask(b, "cmd " + std::to_string(kClientStop), "cmd ");
  EXPECT_EQ(Expect(b, "notice 3"), "notice 3 0");
  Ask(b, "quit", "quit");
  Close(program, dra::ipc::FindWindow("DRA-USB", std::nullopt));
}

// A first start on a GenICam camera (Aravis's fake one, 2048 x 2048, Mono16) with the shipped
// configuration, made for a simulated Lw230 with "CaptureResolution=-1": the frame record a
// client reads has the camera's size, 15 bits with no fraction bits, and the camera's pitch
// for one frame pixel (2^31 times too large before).
TEST_F(ClientOfProgram, AFirstStartOnAGenICamCameraGivesClientsTheCamerasPixelScales) {
  dra::UserRegistry().SetString(
      kProductKey, "Config",
      dra::testing::WriteFile(dir_ + "/shipped.usb-cfg", dra::testing::ReadFile(SHIPPED_CONFIG)));
  Program program({"--start"}, {"HALVICK_CAMERAS=real", "HALVICK_ARAVIS_FAKE=1", "QT_QPA_PLATFORM=offscreen"});
  std::unique_ptr<PeerProcess> holder;
  const std::string dump = dir_ + "/record.bin";
  PeerProcess& client = StartClient(holder, dump);
  ASSERT_GT(Open(client), 0);
  std::vector<std::string> said;
  ASSERT_NE(Expect(client, "frame ", ipctest::kEndLimitMs, &said), "") << ::testing::PrintToString(said);
  Ask(client, "cmd " + std::to_string(kClientStop), "cmd ");
  EXPECT_EQ(Expect(client, "notice 3"), "notice 3 0");
  Drain(client);
  const std::string bytes = dra::testing::ReadFile(dump);
  ASSERT_GE(bytes.size(), sizeof(DRAFrameRecordHeader));
  DRAFrameRecordHeader head;
  std::memcpy(&head, bytes.data(), sizeof head);
  EXPECT_EQ(head.Width, 2048);
  EXPECT_EQ(head.Height, 2048);
  EXPECT_EQ(head.PixelBits, 15);
  EXPECT_EQ(head.PixelBitsFraction, 0);
  // The fake camera does not tell its pitch: the program's 5 um for such cameras.
  EXPECT_DOUBLE_EQ(head.PixelHScale, 5.0);
  EXPECT_DOUBLE_EQ(head.PixelVScale, 5.0);
  for (double v : {head.CursorX, head.CursorY, head.CrosshairX, head.CrosshairY})
    EXPECT_TRUE(std::isfinite(v) && std::abs(v) <= 2048 * 5.0) << v;
  Ask(client, "quit", "quit");
  Close(program, dra::ipc::FindWindow("DRA-USB", std::nullopt));
}

}  // namespace
