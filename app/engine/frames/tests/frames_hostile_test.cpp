// Hostile input for the frame readers: data files, gain files (.gai and .bin) and legacy files
// with damaged sizes, counts and texts must give a load code and leave frames as they were.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cmath>
#include <functional>

#include "app/engine/frames/datacheck.h"
#include "app/engine/frames/tests/frames_fixture.h"
#include "app/engine/testing/hostile_mutate.h"

using namespace frames_test;

namespace {

constexpr std::size_t kSlotBytes = 16384;

const std::vector<std::string> kHeaderKeys = {"CaptureSize", "PixelBits",      "Version",   "HorizontalSize",
                                              "VerticalSize", "Flags",          "Resolution", "CaptureLoc",
                                              "AC",           "PixelHScale",    "EnergyOfBeam"};

// The bytes of a frame's header and of its pixel rows (the part a load may touch).
std::string Snapshot(const TFrame<short>& f, int rows, int cols) {
  std::string out(reinterpret_cast<const char*>(f.header), sizeof(DRAHeader));
  for (int y = 0; y < std::min(rows, f.Rows); ++y)
    out.append(reinterpret_cast<const char*>(f.p[y]), static_cast<std::size_t>(std::min(cols, f.Cols)) * 2);
  return out;
}

void Fill(TFrame<short>& f, short value) {
  for (int y = 0; y < f.Rows; ++y)
    for (int x = 0; x < f.Cols; ++x) f.p[y][x] = value;
}

bool KnownLoadCode(int code) {
  return code == kLoadOk || code == kLoadNotDemo || code == kLoadBeyondEnd || code == kLoadNotDataFile ||
         code == kLoadSensorDiffers || code == kLoadBadHeader || code == kLoadCannotOpen;
}

// Offsets where the size of what a reader expects changes: record starts, slot ends and the
// end of the file.
std::vector<std::size_t> RecordCuts(const std::vector<std::size_t>& recordBytes) {
  std::vector<std::size_t> cuts = {0, 1, 64, 200};
  std::size_t at = 0;
  for (std::size_t r : recordBytes) {
    cuts.push_back(at + kSlotBytes);
    at += r;
    cuts.push_back(at);
  }
  return cuts;
}

}  // namespace

// Thousands of damaged data files: a load gives one of the load codes; on an error the frame is
// unchanged, on success the header's capture area fits the frame and nothing outside it changed.
// The file checks count records within what the file can hold.
TEST(FramesHostile, DamagedDataFilesLoadSafely) {
  TFrame<short>::LastRead() = {};
  auto host = MakeHost(4);
  const std::string base = Record(*host, 8, 6, 100) + Record(*host, 4, 4, 200) + Record(*host, 8, 6, 300);
  const auto cuts = RecordCuts({kSlotBytes + 96, kSlotBytes + 32, kSlotBytes + 96});
  const std::string dir = dra::testing::MakeTempDir();
  TConfigHeaderCodec codec;
  DataCheckContext ctx{host->camera, host->cameraSpecial, host->computations, &codec};
  // Rows of 8 fill the frame's width (one read), rows of 4 do not (row by row).
  TFrame<short> frame(10, 8, host.get());
  ASSERT_TRUE(frame.HasBlock());
  hostile::Mutator m(0x5EED0001u);
  int loaded = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string bytes = m.Mutate(base, cuts, kHeaderKeys);
    // A few names, so the remembered read position also meets files changed under it.
    const std::string path = dir + "/d" + std::to_string(i % 5) + ".usb-data";
    dra::testing::WriteFile(path, bytes);
    for (int step = 0; step < 2; ++step) {
      Fill(frame, static_cast<short>(-7 - i));
      const std::string before = Snapshot(frame, frame.Rows, frame.Cols);
      const int record = 1 + static_cast<int>(m.Below(4));
      const int code = (i + step) % 2 ? frame.Load(path.c_str(), record) : frame.Load345(path.c_str(), record);
      ASSERT_TRUE(KnownLoadCode(code)) << "round " << i << " code " << code;
      if (code != kLoadOk) {
        ASSERT_EQ(Snapshot(frame, frame.Rows, frame.Cols), before) << "round " << i << " code " << code;
        continue;
      }
      ++loaded;
      const int w = frame.header->Capture.CaptureSize.x, h = frame.header->Capture.CaptureSize.y;
      ASSERT_TRUE(frame.Fits(w, h)) << "round " << i;
      ASSERT_STREQ(frame.header->HeaderVersion, "u4.00");
      const int bits = frame.header->Camera.PixelBits;
      ASSERT_TRUE(bits >= -16 && bits <= 16) << bits;
      for (int y = 0; y < frame.Rows; ++y)
        for (int x = 0; x < frame.Cols; ++x)
          if (x >= w || y >= h) {
            ASSERT_EQ(frame.p[y][x], static_cast<short>(-7 - i)) << x << "," << y;
          }
    }
    const int records = RecordsInFile(path.c_str(), codec);
    ASSERT_GE(records, 0);
    ASSERT_LE(static_cast<std::size_t>(records), bytes.size() / kSlotBytes + 1);
    if (i % 4 == 0) {
      const DataFileCheck check = CheckDataFile(path.c_str(), ctx);
      ASSERT_TRUE(check.exists);
      if (check.valid) {
        ASSERT_EQ(check.records, records);
      }
    }
  }
  // The mutations leave many files readable: the test reaches the success path as well.
  EXPECT_GT(loaded, 15);
}

// A failed read of the last record of one file must not leave the remembered position of
// another file behind: the next record of this file is then read from the wrong place.
TEST(FramesHostile, FailedRecordForgetsTheReadPosition) {
  TFrame<short>::LastRead() = {};
  auto host = MakeHost(4);
  std::string a, b;
  for (int r = 0; r < 5; ++r) a += Record(*host, 2, 2, 10 * r);
  for (int r = 0; r < 6; ++r) b += Record(*host, r == 2 ? 20 : 4, r == 2 ? 20 : 4, 1000 + 100 * r);
  const std::string pa = dra::testing::WriteFile(TempPath("a.usb-data"), a);
  const std::string pb = dra::testing::WriteFile(TempPath("b.usb-data"), b);
  TFrame<short> frame(16, 16, host.get());
  for (int r = 1; r <= 5; ++r) ASSERT_EQ(frame.Load(pa.c_str(), r), kLoadOk) << r;
  EXPECT_EQ(frame.Load(pb.c_str(), 3), kLoadBadHeader);  // 20 x 20 does not fit 16 x 16
  ASSERT_EQ(frame.Load(pb.c_str(), 6), kLoadOk);
  EXPECT_EQ(frame.p[0][0], 1500);
  EXPECT_EQ(frame.p[3][3], 1500 + 3 + 30);
}

// Record numbers from a remote command or a settings file: any int is answered with a code,
// also when the same file's previous read asked for the largest one.
TEST(FramesHostile, RecordNumbersAtTheLimits) {
  TFrame<short>::LastRead() = {};
  auto host = MakeHost(4);
  const std::string path = dra::testing::WriteFile(TempPath("r.usb-data"), Record(*host, 4, 4, 7) + Record(*host, 4, 4, 8));
  TFrame<short> frame(8, 8, host.get());
  for (int n : {INT32_MAX, INT32_MAX, INT32_MIN, -1, 0, 3, INT32_MAX - 1, INT32_MAX})
    EXPECT_EQ(frame.Load(path.c_str(), n), kLoadBeyondEnd) << n;
  EXPECT_EQ(frame.Load(path.c_str(), 2), kLoadOk);
  EXPECT_EQ(frame.p[0][0], 8);
}

// Damaged gain files: any code but 0 leaves the gain frame as it was; a loaded gain frame
// fits and every listed bad pixel lies in its capture area and holds gain 0.
TEST(FramesHostile, DamagedGainFilesKeepTheGainFrame) {
  TFrame<short>::LastRead() = {};
  auto host = MakeHost(2);
  TFrameBuffer store(host.get());
  DRAHeader hd = MakeHeader(*host, 12, 9);
  hd.Camera.PixelBits = 10;
  const std::string base =
      Slot(hd) + Pixels(12, 9, [](int x, int y) { return (x + y) % 7 == 0 ? 0 : 20 + x + y; });
  const auto cuts = RecordCuts({kSlotBytes + 12 * 9 * 2});
  const std::string path = TempPath("g.gai");
  hostile::Mutator m(0x5EED0002u);
  int loaded = 0;
  for (int i = 0; i < 300; ++i) {
    dra::testing::WriteFile(path, m.Mutate(base, cuts, kHeaderKeys));
    TFrame<short>* gain = store.GetFramePtr(kGainFrame);
    const std::string before = gain ? Snapshot(*gain, 32, 64) : std::string();
    const int code = store.LoadGain(path.c_str());
    ASSERT_TRUE(KnownLoadCode(code)) << code;
    gain = store.GetFramePtr(kGainFrame);
    if (code != kLoadOk) {
      ASSERT_EQ(gain ? Snapshot(*gain, 32, 64) : std::string(), before) << "round " << i;
      continue;
    }
    ++loaded;
    ASSERT_NE(gain, nullptr);
    const int w = gain->header->Capture.CaptureSize.x, h = gain->header->Capture.CaptureSize.y;
    ASSERT_TRUE(gain->Fits(w, h));
    for (int k = 0; k < store.GetBadPixCount(); ++k) {
      const DRAPoint p = store.GetBadPixList()[static_cast<std::size_t>(k)].p;
      ASSERT_TRUE(p.x >= 0 && p.x < w && p.y >= 0 && p.y < h);
      ASSERT_EQ(gain->p[p.y][p.x], 0);
    }
  }
  EXPECT_GT(loaded, 25);
}

// Damaged .bin gain files (header element count, truncation, any byte): false or a complete
// conversion, never a read outside the file's blocks.
TEST(FramesHostile, DamagedBinGainFiles) {
  auto host = MakeHost(2);
  host->cameraSpecial.HorizontalSize = 314;
  host->cameraSpecial.VerticalSize = 250;
  TFrameBuffer store(host.get());
  store.CcUpdateConfig(TFrameBuffer::kUpdateCameraSpecial, 0);
  constexpr std::size_t kBlock = 316 * 252 * 2;
  std::string base(128, '\0');
  base[5] = 64;  // 64 header elements: the blocks start at byte 128
  for (std::size_t i = 0; i < 3 * kBlock; ++i) base.push_back(static_cast<char>(i % 3 == 0 ? 0x03 : 0x00));
  const std::vector<std::size_t> cuts = {0, 6, 127, 128, 128 + kBlock, 128 + 2 * kBlock, 128 + 3 * kBlock};
  const std::string path = TempPath("n.bin");
  hostile::Mutator m(0x5EED0003u);
  for (int i = 0; i < 50; ++i) {
    std::string bytes = m.Mutate(base, cuts, {});
    if (i % 3 == 0 && bytes.size() > 5) {  // the element count itself
      bytes[4] = static_cast<char>(m.Below(256));
      bytes[5] = static_cast<char>(m.Below(256));
    }
    dra::testing::WriteFile(path, bytes);
    const int code = store.LoadGain(path.c_str());
    ASSERT_TRUE(KnownLoadCode(code)) << code;
    const long long offset = bytes.size() > 5 ? ((static_cast<unsigned char>(bytes[4]) << 8) |
                                                 static_cast<unsigned char>(bytes[5])) * 2LL
                                              : 0;
    // A file too short for its three blocks is never a gain file.
    if (bytes.size() < 128 || static_cast<long long>(bytes.size()) < offset + 3 * static_cast<long long>(kBlock)) {
      ASSERT_EQ(code, kLoadNotDataFile) << "round " << i;
    }
  }
}

// Legacy files: hostile numbers in the text header are recognised or refused, never trusted
// as a usable camera; a non-number pixel scale is refused like a scale of 0.
TEST(FramesHostile, DamagedLegacyHeaders) {
  auto host = MakeHost(2);
  TConfigHeaderCodec codec;
  DataCheckContext ctx{host->camera, host->cameraSpecial, host->computations, &codec};
  ctx.camera.CAMPath[0] = 0;
  hostile::Mutator m(0x5EED0004u);
  const auto& values = hostile::HostileValues();
  const std::string path = TempPath("old.dat");
  for (int i = 0; i < 600; ++i) {
    std::vector<std::string> f = {"B", "16", "8", "3", "1f", "2a", "0.5", "0", "1.5", "2", "1"};
    f[1 + m.Below(f.size() - 1)] = values[m.Below(values.size())];
    if (m.OneIn(2)) f[1 + m.Below(f.size() - 1)] = values[m.Below(values.size())];
    std::string head;
    for (std::size_t k = 0; k < f.size(); ++k) head += (k ? "," : "") + f[k];
    head.resize(200, ' ');
    std::string bytes = head + std::string(16 * 8 * m.Below(4), '\x40');
    if (m.OneIn(3)) bytes = m.Mutate(bytes, {0, 1, 2, 199, 200, 201}, {});
    dra::testing::WriteFile(path, bytes);
    const int records = RecordsInFile(path.c_str(), codec);
    ASSERT_GE(records, 0);
    ASSERT_LE(static_cast<std::size_t>(records), bytes.size() / 200);
    const DataFileCheck check = CheckDataFile(path.c_str(), ctx);
    if (check.valid && !check.iniFormat) {
      const double scale = check.header.Camera.PixelHScale;
      ASSERT_TRUE(std::isfinite(scale) && scale != 0) << head;
    }
  }
  const std::string nan = dra::testing::WriteFile(TempPath("nan.dat"), "B,16,8,3,1f,2a,nan,0,1.5,2,1");
  EXPECT_FALSE(CheckDataFile(nan.c_str(), ctx).valid);
}

// Runs `check` in a child process: 1 when it ends within 5 seconds and holds, 0 when it does not
// hold, -1 when it blocked (the child is then killed).
int InChild(const std::function<bool()>& check) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(check() ? 1 : 0);
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// A path naming a FIFO (a dropped file, or a name from a remote command) must not block the
// checks, loads or appending saves: nothing is at the other end, so an open that waits for a
// writer or reader would hang the program.
TEST(FramesHostile, FifoIsNotAFrameFile) {
  auto host = MakeHost(2);
  TConfigHeaderCodec codec;
  DataCheckContext ctx{host->camera, host->cameraSpecial, host->computations, &codec};
  const std::string fifo = dra::testing::MakeTempDir() + "/pipe.usb-data";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TFrame<short> frame(8, 8, host.get());
  EXPECT_EQ(InChild([&] { return !CheckDataFile(fifo.c_str(), ctx).valid; }), 1) << "CheckDataFile";
  EXPECT_EQ(InChild([&] { return RecordsInFile(fifo.c_str(), codec) == 0; }), 1) << "RecordsInFile";
  EXPECT_EQ(InChild([&] { return frame.Load(fifo.c_str(), 1) == kLoadCannotOpen; }), 1) << "Load";
  EXPECT_EQ(InChild([&] { return frame.Save(fifo.c_str(), true) != 0; }), 1) << "Save";
}
