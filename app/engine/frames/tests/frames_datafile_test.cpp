// Data files: loading records with their codes, the remembered read position, hostile files,
// saving and appending.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cmath>
#include <iterator>

#include "app/engine/frames/tests/frames_fixture.h"

using namespace frames_test;

namespace {

class FramesDataFile : public ::testing::Test {
 protected:
  void SetUp() override {
    host = MakeHost();
    TFrame<short>::LastRead() = {};
    frame = std::make_unique<TFrame<short>>(64, 64, host.get());
    ASSERT_TRUE(frame->HasBlock());
  }
  std::string WriteRecords(const std::string& name, std::initializer_list<std::string> records) {
    std::string bytes;
    for (const auto& r : records) bytes += r;
    return dra::testing::WriteFile(TempPath(name), bytes);
  }
  void Fill(short v) {
    for (int y = 0; y < frame->Rows; ++y)
      for (int x = 0; x < frame->Cols; ++x) frame->p[y][x] = v;
  }
  std::unique_ptr<TFrameHostBase> host;
  std::unique_ptr<TFrame<short>> frame;
};

std::string Bytes(const std::string& s, std::size_t at, std::size_t n) { return s.substr(at, n); }

}  // namespace

// Each record is 8 x 4 with pixel (x, y) = base + x + 10 * y and base 100 * n, so record n is told
// apart by p[0][0] and by the far corner p[3][7].
TEST_F(FramesDataFile, ThreeRecordsLoadInOrderAndTheFourthIsBeyondTheEnd) {
  const std::string path = WriteRecords(
      "three.usb-data", {Record(*host, 8, 4, 100), Record(*host, 8, 4, 200), Record(*host, 8, 4, 300)});
  for (int n = 1; n <= 3; ++n) {
    ASSERT_EQ(frame->Load(path.c_str(), n), 0) << n;
    EXPECT_EQ(+frame->header->Capture.CaptureSize.x, 8);
    EXPECT_EQ(+frame->header->Capture.CaptureSize.y, 4);
    EXPECT_EQ(frame->p[0][0], 100 * n);
    // Worked for n = 2: 200 + 7 + 10 * 3 = 237.
    EXPECT_EQ(frame->p[3][7], 100 * n + 7 + 30);
  }
  // Through the remembered position (record 3 was read last) and again.
  EXPECT_EQ(frame->Load(path.c_str(), 4), kLoadBeyondEnd);
  // A second try past the end gives the same code, so a failed load does not move the remembered
  // position on to a wrong place.
  EXPECT_EQ(frame->Load(path.c_str(), 4), kLoadBeyondEnd);
  // Through the walk over every record.
  TFrame<short>::LastRead() = {};
  // With the position cleared, the load has to walk from the start of the file, and the same code
  // must come out that way too.
  EXPECT_EQ(frame->Load(path.c_str(), 4), kLoadBeyondEnd);
  EXPECT_EQ(frame->Load(path.c_str(), 9), kLoadBeyondEnd);
  // Record numbers start at 1, so record 0 is reported as beyond the end and not as record 1.
  EXPECT_EQ(frame->Load(path.c_str(), 0), kLoadBeyondEnd);
  // After the refused loads a valid record still loads, so no error leaves the reader stuck.
  ASSERT_EQ(frame->Load(path.c_str(), 2), 0);
  EXPECT_EQ(frame->p[0][0], 200);
}

TEST_F(FramesDataFile, NextRecordIsReadFromTheRememberedPositionWithoutWalking) {
  std::string file = Record(*host, 8, 4, 100) + Record(*host, 8, 4, 200) + Record(*host, 8, 4, 300);
  const std::string path = dra::testing::WriteFile(TempPath("walk.usb-data"), file);
  ASSERT_EQ(frame->Load(path.c_str(), 1), 0);
  ASSERT_EQ(frame->Load(path.c_str(), 2), 0);
  // Spoil record 2's header in place: only a walk over it can notice.
  DRAHeader bad = MakeHeader(*host, -5, -5);
  // Record 2's slot starts after record 1's slot and pixels, at 16384 + 8 * 4 * 2 = 16448. A whole
  // 16384-byte slot replaces it, so record 3 stays at the same offset.
  file.replace(16384 + 8 * 4 * 2, 16384, Slot(bad));
  dra::testing::WriteFile(path, file);
  // Record 3 loads from the position remembered after record 2, so the spoiled header is never
  // read.
  ASSERT_EQ(frame->Load(path.c_str(), 3), 0);
  EXPECT_EQ(frame->p[0][0], 300);
  TFrame<short>::LastRead() = {};
  // Once the position is cleared, the walk from the start parses record 2's slot and stops on its
  // negative size.
  EXPECT_EQ(frame->Load(path.c_str(), 3), kLoadBadHeader);
}

TEST_F(FramesDataFile, FileLevelCodes) {
  const std::string dir = dra::testing::MakeTempDir();
  DRAHeader other = MakeHeader(*host, 4, 4);
  // Same capture size, but the sensor width differs from the host's, so the file belongs to
  // another sensor.
  other.CameraSpecial.HorizontalSize = 1024;
  DRAHeader old = MakeHeader(*host, 4, 4);
  // The version text is the only change, so it alone makes the file unreadable as a data file.
  std::strcpy(old.HeaderVersion, "u3.00");
  struct Case {
    std::string name, bytes;
    int want;
  } cases[] = {
      {"empty", "", kLoadNotDataFile},
      {"legacy", "B,100,100,7" + std::string(300, ' '), kLoadNotDataFile},
      {"text", "just some text\n", kLoadNotDataFile},
      {"oldversion", Slot(old) + Pixels(4, 4, [](int, int) { return 0; }), kLoadNotDataFile},
      {"sensor", Slot(other) + Pixels(4, 4, [](int, int) { return 0; }), kLoadSensorDiffers},
      {"shortslot", Slot(MakeHeader(*host, 4, 4)).substr(0, 9000), kLoadBadHeader},
  };
  for (const Case& c : cases) {
    const std::string path = dra::testing::WriteFile(dir + "/" + c.name, c.bytes);
    // Each case is its own file in one temp folder and asks for record 1. The name is printed on
    // failure to show which case broke.
    EXPECT_EQ(frame->Load(path.c_str(), 1), c.want) << c.name;
  }
  // Both a missing path and a path that is a directory give the open-failure code, not a format
  // code.
  EXPECT_EQ(frame->Load((dir + "/missing").c_str(), 1), kLoadCannotOpen);
  EXPECT_EQ(frame->Load(dir.c_str(), 1), kLoadCannotOpen);

  // Demo mode takes demo files only.
  const std::string plain = WriteRecords("plain", {Record(*host, 4, 4, 1)});
  const std::string demo = WriteRecords("demo", {Record(*host, 4, 4, 1, kHeaderFlagDemo)});
  // A demo host refuses a plain record with its own code but loads one flagged demo.
  host->demo = true;
  EXPECT_EQ(frame->Load(plain.c_str(), 1), kLoadNotDemo);
  EXPECT_EQ(frame->Load(demo.c_str(), 1), 0);
}

TEST_F(FramesDataFile, HostileRecordsAreRefusedAndChangeNothing) {
  const std::string dir = dra::testing::MakeTempDir();
  // A bare header slot with no pixel bytes after it, for headers whose size alone must be refused.
  auto slotOf = [this](int w, int h) { return Slot(MakeHeader(*host, w, h)); };
  struct Case {
    std::string name, bytes;
    int record;
    // Most cases expect the bad-header code. Cut-off files override it with beyond-end.
    int want = kLoadBadHeader;
  } cases[] = {
      {"wider", Record(*host, 65, 2, 1), 1},
      {"taller", Record(*host, 2, 65, 1), 1},
      {"huge", slotOf(2000000000, 2000000000) + std::string(64, '\0'), 1},
      {"negative", slotOf(-4, 4) + std::string(64, '\0'), 1},
      {"negative2", slotOf(4, -4), 1},
      // A last record cut short is one a stopped writer left: no record.
      {"truncated", Record(*host, 8, 8, 1).substr(0, 16384 + 8 * 8 * 2 - 1), 1, kLoadBeyondEnd},
      {"walkback", slotOf(-1000, 8) + Record(*host, 4, 4, 1), 2},
      {"truncated2", Record(*host, 4, 4, 1) + Record(*host, 8, 8, 1).substr(0, 16384 + 10), 2, kLoadBeyondEnd},
      {"slotcut", Record(*host, 4, 4, 1) + Record(*host, 8, 8, 1).substr(0, 9000), 2, kLoadBeyondEnd},
  };
  // Before each case the frame is filled with -7 and the comment is set, and the remembered
  // position is cleared. Refusal must leave pixels and header as they were, and the load must
  // start from a walk.
  for (const Case& c : cases) {
    Fill(-7);
    // Five bytes copy the terminating NUL too, so the STREQ check compares exactly "keep".
    std::memcpy(frame->header->CommentLine, "keep", 5);
    TFrame<short>::LastRead() = {};
    const std::string path = dra::testing::WriteFile(dir + "/" + c.name, c.bytes);
    EXPECT_EQ(frame->Load(path.c_str(), c.record), c.want) << c.name;
    EXPECT_STREQ(frame->header->CommentLine, "keep") << c.name;
    EXPECT_EQ(frame->p[0][0], -7) << c.name;
    // Pixel (7, 7) lies inside every case's capture area that would have been written, so a
    // partial write would show here.
    EXPECT_EQ(frame->p[7][7], -7) << c.name;
  }
  // A huge first record is stepped over as reaching the end, not as a wrapped position.
  TFrame<short>::LastRead() = {};
  // Stepping over record 1 would skip 2000000000 * 2000000000 * 2 = 8e18 pixel bytes, far past the
  // file's end. Asking for record 2 must give beyond-end.
  const std::string huge = dra::testing::WriteFile(dir + "/huge2", slotOf(2000000000, 2000000000) + Record(*host, 4, 4, 1));
  EXPECT_EQ(frame->Load(huge.c_str(), 2), kLoadBeyondEnd);
}

TEST_F(FramesDataFile, ZeroSizedRecordIsFollowedDirectlyByTheNext) {
  // The first record is a header slot with zero width and height, so the second record's slot
  // begins right at byte 16384.
  const std::string path =
      WriteRecords("zero.usb-data", {Slot(MakeHeader(*host, 0, 0)), Record(*host, 3, 2, 40)});
  ASSERT_EQ(frame->Load(path.c_str(), 1), 0);
  EXPECT_EQ(+frame->header->Capture.CaptureSize.x, 0);
  ASSERT_EQ(frame->Load(path.c_str(), 2), 0);
  // Worked: 40 + x 2 + 10 * y 1 = 52.
  EXPECT_EQ(frame->p[1][2], 40 + 2 + 10);
}

TEST_F(FramesDataFile, SaveWritesSlotAndLittleEndianRowsAndAppends) {
  const std::string path = TempPath("saved.usb-data");
  DRAHeader h = MakeHeader(*host, 10, 3);
  // Both flag bits are set, so the check after saving can show that Save clears one bit and keeps
  // the other.
  h.Flags = kHeaderFlagLoadLabel | kHeaderFlagComment;
  std::memcpy(frame->header, &h, sizeof h);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) frame->p[y][x] = static_cast<short>(-300 + 97 * x + 1000 * y);
  // false starts a new file; true appends.
  ASSERT_EQ(frame->Save(path.c_str(), false), 0);
  EXPECT_EQ(+frame->header->Flags, kHeaderFlagComment);  // the load label bit is cleared
  std::string bytes = dra::testing::ReadFile(path);
  // Only the 10 x 3 capture goes out, not the 64 x 64 block: 16384 + 60 bytes.
  ASSERT_EQ(bytes.size(), 16384u + 10 * 3 * 2);
  // Compared against the slot of the header as it is after saving, that is with the cleared flag.
  EXPECT_EQ(Bytes(bytes, 0, 16384), Slot(*frame->header));
  EXPECT_EQ(Bytes(bytes, 16384, 60), Pixels(10, 3, [](int x, int y) { return -300 + 97 * x + 1000 * y; }));

  // A full-width frame goes out in one block; appended after the first record.
  TFrame<short> wide(2, 5, host.get());
  std::memcpy(wide.header, &h, sizeof h);
  wide.header->Capture.CaptureSize = {5, 2};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) wide.p[y][x] = static_cast<short>(x * y - 2);
  ASSERT_EQ(wide.Save(path.c_str(), true), 0);
  bytes = dra::testing::ReadFile(path);
  // Two slots plus 10 * 3 * 2 = 60 and 5 * 2 * 2 = 20 pixel bytes.
  ASSERT_EQ(bytes.size(), 2 * 16384u + 60 + 20);
  EXPECT_EQ(Bytes(bytes, 2 * 16384 + 60, 20), Pixels(5, 2, [](int x, int y) { return x * y - 2; }));

  // Clearing the remembered position makes the load of record 2 walk over record 1 written by the
  // other frame.
  TFrame<short>::LastRead() = {};
  ASSERT_EQ(frame->Load(path.c_str(), 2), 0);
  // Worked: x 4 * y 1 - 2 = 2.
  EXPECT_EQ(frame->p[1][4], 2);
  EXPECT_EQ(+frame->header->Capture.CaptureSize.x, 5);
}

// Every depth a camera's settings take goes into a data file and comes back with its fraction
// bits (15 - |bits|: a 15-bit camera, such as a 16-bit one at the depth frames hold, has none),
// so a frame's full-scale pixel reads back as the same count.
TEST_F(FramesDataFile, PixelBitsAndFractionReadBackForEveryDepth) {
  const std::string path = TempPath("depths.usb-data");
  struct Case {
    int bits, fraction;
  };
  // -15 checks that a negative depth is saved and read back with its sign and uses |bits| for the
  // fraction.
  const Case cases[] = {{8, 7}, {12, 3}, {15, 0}, {-15, 0}};
  bool append = false;
  for (const Case& k : cases) {
    DRAHeader h = MakeHeader(*host, 4, 2);
    h.Camera.PixelBits = k.bits;
    h.Camera.Format.pixelFormat = k.bits == 8 ? 0 : 1;
    h.PixelBitsFraction = k.fraction;
    std::memcpy(frame->header, &h, sizeof h);
    // For 12 bits top is 4095, stored as 4095 << 3 = 32760. For 8 bits it is 255 << 7 = 32640.
    const int top = (1 << (k.bits < 0 ? -k.bits : k.bits)) - 1;  // full scale in counts
    Fill(static_cast<short>(top << k.fraction));
    ASSERT_EQ(frame->Save(path.c_str(), append), 0);
    // The first case replaces the file and the rest append, so record n + 1 holds case n.
    append = true;
  }
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(cases[n].bits);
    // Zeroing the header makes every checked field come from the file, not from the last Save.
    std::memset(frame->header, 0, sizeof(DRAHeader));
    ASSERT_EQ(frame->Load(path.c_str(), static_cast<int>(n) + 1), 0);
    EXPECT_EQ(+frame->header->Camera.PixelBits, cases[n].bits);
    EXPECT_EQ(+frame->header->PixelBitsFraction, cases[n].fraction);
    const int bits = cases[n].bits < 0 ? -cases[n].bits : cases[n].bits;
    // ldexp divides by 2^fraction: 32760 / 8 = 4095 for 12 bits.
    EXPECT_EQ(std::ldexp(frame->p[1][3], -frame->header->PixelBitsFraction), (1 << bits) - 1);
  }
}

TEST_F(FramesDataFile, SaveReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  const std::string dir = dra::testing::MakeTempDir();
  const std::string path = dir + "/x.usb-data";
  // The 100000-byte old content is longer than the new record, so any leftover tail would show in
  // the size.
  dra::testing::WriteFile(path, std::string(100000, 'o'));
  const DRAHeader h = MakeHeader(*host, 2, 2);
  std::memcpy(frame->header, &h, sizeof h);
  ASSERT_EQ(frame->Save(path.c_str(), false), 0);
  // 16384 + 2 * 2 * 2 bytes: the old bytes are all gone.
  EXPECT_EQ(dra::testing::ReadFile(path).size(), 16384u + 8);
  // Names that start with a dot and are at most two characters long are skipped, which drops "."
  // and "..". The saved file must then be the folder's only entry.
  int entries = 0;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = ::readdir(d)) entries += e->d_name[0] != '.' || std::strlen(e->d_name) > 2;
  ::closedir(d);
  EXPECT_EQ(entries, 1);
}

TEST_F(FramesDataFile, FailedWritesAreReportedAndLeaveTheFileWhole) {
  const std::string dir = dra::testing::MakeTempDir();
  DRAHeader h = MakeHeader(*host, 64, 64);
  std::memcpy(frame->header, &h, sizeof h);
  Fill(5);
  // The folder does not exist, so the file cannot be created.
  EXPECT_NE(frame->Save((dir + "/no/such/folder/f.usb-data").c_str(), false), 0);
  // The path is a directory, so an append to it must fail.
  EXPECT_NE(frame->Save(dir.c_str(), true), 0);
  // The capture is 65 wide in a 64-column frame, so Save reports an error instead of reading past
  // the rows.
  frame->header->Capture.CaptureSize = {65, 1};  // larger than the frame: nothing to write from
  EXPECT_NE(frame->Save((dir + "/big.usb-data").c_str(), false), 0);
  frame->header->Capture.CaptureSize = {64, 64};

  // An append that runs out of room is cut off again: the file keeps its records only.
  const std::string path = dir + "/log.usb-data";
  ASSERT_EQ(frame->Save(path.c_str(), false), 0);
  const std::string before = dra::testing::ReadFile(path);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Without ignoring SIGXFSZ, passing the size limit would end the process. Ignored, the write
  // fails with an error Save can report.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // 20000 bytes of room is less than one 64 x 64 record (16384 + 8192 = 24576), so the append must
  // stop partway.
  small.rlim_cur = before.size() + 20000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int rc = frame->Save(path.c_str(), true);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_NE(rc, 0);
  // The file is byte for byte what it was, with the partial record removed.
  EXPECT_EQ(dra::testing::ReadFile(path), before);
}

TEST(FramesSameFile, SpellingsOfOneFile) {
  const std::string dir = dra::testing::MakeTempDir();
  const std::string a = dra::testing::WriteFile(dir + "/a.usb-data", "x");
  const std::string b = dra::testing::WriteFile(dir + "/b.usb-data", "x");
  ASSERT_EQ(::symlink(a.c_str(), (dir + "/link").c_str()), 0);
  // An existing file matches its other spellings through "." and through a symlink.
  EXPECT_TRUE(SameFile(a, dir + "/./a.usb-data"));
  EXPECT_TRUE(SameFile(a, dir + "/link"));
  EXPECT_FALSE(SameFile(a, b));
  // An existing file never matches a path that does not exist.
  EXPECT_FALSE(SameFile(a, dir + "/new.usb-data"));
  // Two identical spellings of a missing file match.
  EXPECT_TRUE(SameFile(dir + "/new.usb-data", dir + "/new.usb-data"));
  // A file not there yet: its folder under any spelling, the same name.
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir + "/sub").c_str(), (dir + "/sublink").c_str()), 0);
  EXPECT_TRUE(SameFile(dir + "/sub/new.usb-data", dir + "/./sub/../sub/new.usb-data"));
  EXPECT_TRUE(SameFile(dir + "/sub/new.usb-data", dir + "/sublink/new.usb-data"));
  EXPECT_FALSE(SameFile(dir + "/sub/new.usb-data", dir + "/new.usb-data"));
  EXPECT_FALSE(SameFile(dir + "/sub/new.usb-data", dir + "/sub/other.usb-data"));
  // With no folder to resolve, even spellings that differ only by "./" are not taken as the same
  // file.
  EXPECT_FALSE(SameFile(dir + "/nowhere/new.usb-data", dir + "/nowhere/./new.usb-data")) << "no folder to compare";
}
