// The frame store: numbering, the frame ring, allocation, settings notices and runs of
// records loaded and saved.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/engine/frames/datacheck.h"
#include "app/engine/frames/framefile.h"
#include "app/engine/frames/tests/frames_store_fixture.h"
#include "platform/base/errors.h"
#include "platform/testing/targetkinds.h"

using namespace frames_test;

TEST_F(FramesStore, FrameNumbers) {
  EXPECT_EQ(store->NumberOfFrames(), 6);
  EXPECT_EQ(host->maxNumberFrames, 6);
  for (int n : {-9, -6, -5, -4, -3, -2, -1, 0, 1, 6, 7}) EXPECT_EQ(store->GetFramePtr(n), nullptr) << n;
  EXPECT_NE(store->GetFramePtr(kTemporaryFrame), nullptr);
  // The post-process frame starts with the current capture size.
  ASSERT_NE(store->GetFramePtr(kPostProcessFrame), nullptr);
  EXPECT_EQ(+store->GetFramePtr(kPostProcessFrame)->header->Capture.CaptureSize.x, +host->capture.CaptureSize.x);
  // Headers of frames without data: the live header for -6, the generic header otherwise.
  EXPECT_NE(store->GetInfo(kLiveFrame), store->GetInfo(3));
  EXPECT_EQ(store->GetInfo(3), store->GetInfo(kReferenceFrame));
  EXPECT_EQ(+store->GetInfo(3)->Capture.CaptureSize.x, +host->capture.CaptureSize.x);
  EXPECT_EQ(store->GetInfo(kGainFrame), store->GetInfo(3));
  // The special frames were created with their own forms.
  store->ValidateFrame(2, true);
  ASSERT_NE(store->GetFramePtr(2), nullptr);
  EXPECT_EQ(store->GetInfo(2), store->GetFramePtr(2)->header);
  store->ValidateFrame(2, false);
  EXPECT_EQ(store->GetFramePtr(2), nullptr);
  DRAHeader live = MakeHeader(*host, 3, 3);
  live.AC = 77;
  store->SetFrameHeader(kLiveFrame, live);
  EXPECT_EQ(+store->GetInfo(kLiveFrame)->AC, 77);
  EXPECT_EQ(store->GetFramePtr(kLiveFrame), nullptr);
}

TEST_F(FramesStore, NextAvailableFrameSkipsProtectedFrames) {
  host->camera.NumberFrames = 5;
  store->CcUpdateConfig(TFrameBuffer::kUpdateCamera, 0);
  ASSERT_EQ(store->NumberOfFrames(), 5);
  Put(2, 8, 4, 1, true);
  Put(3, 8, 4, 1, true);
  EXPECT_EQ(store->GetNextAvailFrame(1), 4);
  EXPECT_EQ(store->GetNextAvailFrame(5), 1);
  EXPECT_EQ(store->GetNextAvailFrame(0), 1);
  EXPECT_EQ(store->GetNextFrame(5), 1);
  EXPECT_EQ(store->GetNextFrame(0), 1);
  for (int n : {1, 4, 5}) Put(n, 8, 4, 1, true);
  for (int n = 0; n <= 5; ++n) EXPECT_EQ(store->GetNextAvailFrame(n), 0) << n;
  store->ValidateFrame(4, false);  // frame 4 no longer holds data
  EXPECT_EQ(store->GetNextAvailFrame(4), 4);
}

TEST_F(FramesStore, FrameCountChangeKeepsFramesAndCameraChangeDropsThem) {
  host->camera.NumberFrames = 10;
  store->CcUpdateConfig(TFrameBuffer::kUpdateCamera, 0);
  ASSERT_EQ(store->NumberOfFrames(), 10);
  Put(2, 8, 4, 50, true);
  Put(4, 8, 4, 60);
  Put(9, 8, 4, 70);
  host->camera.NumberFrames = 4;
  store->CcUpdateConfig(TFrameBuffer::kUpdateCamera, 0);
  EXPECT_EQ(store->NumberOfFrames(), 4);
  EXPECT_EQ(host->maxNumberFrames, 4);
  ASSERT_NE(store->GetFramePtr(2), nullptr);
  EXPECT_TRUE(store->GetFramePtr(2)->header->WriteProtect);
  EXPECT_EQ(store->GetFramePtr(4)->p[0][3], 63);
  EXPECT_EQ(store->GetFramePtr(9), nullptr);

  // Growth adds frames of the capture maximum.
  host->camera.NumberFrames = 6;
  store->CcUpdateConfig(TFrameBuffer::kUpdateCamera, 0);
  EXPECT_EQ(store->NumberOfFrames(), 6);
  store->ValidateFrame(6, true);
  EXPECT_EQ(store->GetFramePtr(6)->Rows, +host->capture.MaxVertical);
  EXPECT_EQ(store->GetFramePtr(6)->Cols, +host->capture.MaxHorizontal);
  EXPECT_NE(store->GetFramePtr(4), nullptr);

  std::strcpy(host->camera.CAMFile, "other.cam");
  store->CcUpdateConfig(TFrameBuffer::kUpdateCamera, 0);
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(store->GetFramePtr(n), nullptr) << n;
}

TEST_F(FramesStore, CommentsReachTheFramesTheStickySettingNames) {
  Put(1);
  Put(2);
  Put(3);
  host->currentFrame = 2;
  host->misc.StickyComment = -1;
  std::strcpy(host->misc.CommentLine, "only two");
  store->CcUpdateConfig(TFrameBuffer::kUpdateMisc, 0);
  EXPECT_STREQ(store->GetFramePtr(2)->header->CommentLine, "only two");
  EXPECT_EQ(store->GetFramePtr(2)->header->Flags & kHeaderFlagComment, kHeaderFlagComment);
  EXPECT_STREQ(store->GetFramePtr(1)->header->CommentLine, "");
  EXPECT_EQ(+host->misc.StickyComment, 0);

  host->misc.StickyComment = 2;
  std::strcpy(host->misc.CommentLine, "all");
  store->CcUpdateConfig(TFrameBuffer::kUpdateMisc, 0);
  for (int n = 1; n <= 3; ++n) EXPECT_STREQ(store->GetFramePtr(n)->header->CommentLine, "all");
  EXPECT_EQ(+host->misc.StickyComment, 2);

  host->misc.StickyComment = 1;
  host->misc.CommentLine[0] = 0;
  store->CcUpdateConfig(TFrameBuffer::kUpdateMisc, 0);
  EXPECT_EQ(store->GetFramePtr(3)->header->Flags & kHeaderFlagComment, 0);
  EXPECT_EQ(+host->misc.StickyComment, 0);
}

TEST_F(FramesStore, EnergiesReachNumberedFramesWithDataOnly) {
  Put(1);
  store->SetReference(0, 1);
  host->computations.EnergyOfBeam = 3.5;
  host->computations.EnergyOfFrame = 1000;
  host->computations.EnergyUnits = 2;
  store->CcUpdateConfig(TFrameBuffer::kUpdateComputations, 0);
  EXPECT_EQ(double{store->GetFramePtr(1)->header->EnergyOfBeam}, 3.5);
  EXPECT_EQ(+store->GetFramePtr(1)->header->EnergyUnits, 2);
  EXPECT_EQ(double{store->GetFramePtr(kReferenceFrame)->header->EnergyOfBeam}, 0);
}

TEST_F(FramesStore, LoadingARunSkipsProtectedFramesAndWrapsAround) {
  std::string bytes;
  for (int r = 1; r <= 6; ++r) bytes += Record(*host, 8, 4, 100 * r);
  const std::string path = dra::testing::WriteFile(TempPath("run.usb-data"), bytes);
  Put(4, 8, 4, -1, true);
  DRALoadSaveStruct ls = DefaultLoadSave();
  std::strcpy(ls.FileName, path.c_str());
  ls.StartRecord = 1;
  ls.NumberRecords = 5;
  ls.StartFrame = 3;
  ASSERT_EQ(store->Load(ls), 0);
  const int order[] = {3, 5, 6, 1, 2};
  for (int i = 0; i < 5; ++i) {
    TFrame<short>* f = store->GetFramePtr(order[i]);
    ASSERT_NE(f, nullptr) << order[i];
    EXPECT_EQ(f->p[0][0], 100 * (i + 1)) << order[i];
    char label[80];
    std::snprintf(label, sizeof label, "<Frame %d:  run.usb-data, record %d>", order[i], i + 1);
    EXPECT_STREQ(f->header->CommentLine, label);
    EXPECT_EQ(f->header->Flags & kHeaderFlagLoadLabel, kHeaderFlagLoadLabel);
  }
  EXPECT_EQ(store->GetFramePtr(4)->p[0][0], -1);
  EXPECT_EQ(host->progress, (std::vector<int>{20, 40, 60, 80, 100}));
  EXPECT_EQ(host->setDisplayCalls, 5);
}

TEST_F(FramesStore, LoadingWhileEveryFrameIsProtectedWritesNothing) {
  const std::string path = dra::testing::WriteFile(TempPath("r.usb-data"), Record(*host, 8, 4, 5));
  for (int n = 1; n <= 6; ++n) Put(n, 8, 4, -1, true);
  DRALoadSaveStruct ls = DefaultLoadSave();
  std::strcpy(ls.FileName, path.c_str());
  ls.StartRecord = 1;
  ls.StartFrame = 1;
  EXPECT_EQ(store->Load(ls), kLoadCannotOpen);
  EXPECT_EQ(store->GetFramePtr(kReferenceFrame), nullptr);
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(store->GetFramePtr(n)->p[0][0], -1);

  EXPECT_EQ(store->Load(std::vector<std::string>{path}), kLoadCannotOpen);
  ASSERT_EQ(host->boxes.size(), 1u);
  EXPECT_EQ(host->boxes[0].text, "Cannot Load file because all frames are write protected.");
  EXPECT_EQ(host->boxes[0].caption, "Cannot Load");
}

TEST_F(FramesStore, DroppedFilesFillConsecutiveFrames) {
  const std::string a = dra::testing::WriteFile(TempPath("a.usb-data"), Record(*host, 8, 4, 10) + Record(*host, 8, 4, 20));
  const std::string legacy = dra::testing::WriteFile(TempPath("old.dat"), "A,10,10,3" + std::string(400, ' '));
  const std::string b = dra::testing::WriteFile(TempPath("b.usb-data"), Record(*host, 8, 4, 30));
  host->currentFrame = 2;
  EXPECT_EQ(store->Load(std::vector<std::string>{a, legacy, b}), kLoadBeyondEnd);
  EXPECT_EQ(store->GetFramePtr(2)->p[0][0], 10);
  EXPECT_EQ(store->GetFramePtr(3)->p[0][0], 20);
  EXPECT_EQ(store->GetFramePtr(4)->p[0][0], 30);
  EXPECT_EQ(store->GetFramePtr(5), nullptr);
  EXPECT_STREQ(store->GetFramePtr(4)->header->CommentLine, "<Frame 4:  b.usb-data, record 1>");
  ASSERT_EQ(host->boxes.size(), 1u);
  EXPECT_EQ(host->boxes[0].text, "This is not a valid DRA-PC data file.");
  EXPECT_EQ(host->boxes[0].caption, legacy);
  EXPECT_FALSE(host->boxes[0].owned);
  ASSERT_EQ(host->posts.size(), 1u);
  EXPECT_EQ(host->posts[0].message, TFrameBuffer::kNewFrame);
  EXPECT_EQ(host->posts[0].lparam, 2);

  host->running = true;
  EXPECT_EQ(store->Load(std::vector<std::string>{a}), kLoadCannotOpen);
  EXPECT_EQ(host->boxes.back().text, "I canno' load a file while she's runnin' Cap'ain!!!");
}

TEST_F(FramesStore, SavingARunAppendsAndStopsAtAFrameWithoutData) {
  Put(5, 8, 4, 50);
  Put(6, 8, 4, 60);
  Put(1, 8, 4, 10);
  const std::string path = TempPath("out.usb-data");
  dra::testing::WriteFile(path, "old contents");
  DRALoadSaveStruct ls = DefaultLoadSave();
  std::strcpy(ls.FileName, path.c_str());
  ls.StartFrame = 5;
  ls.NumberRecords = 3;
  ls.Append = false;
  ASSERT_EQ(store->Save(ls), 0);
  EXPECT_TRUE(ls.Append);
  EXPECT_EQ(RecordsInFile(path.c_str(), TConfigHeaderCodec()), 3);
  const std::string bytes = dra::testing::ReadFile(path);
  ASSERT_EQ(bytes.size(), 3u * (16384 + 64));
  EXPECT_EQ(bytes.substr(2 * (16384 + 64) + 16384, 2), Pixels(1, 1, [](int, int) { return 10; }));

  // Frame 2 holds no data: the save stops, and frame 1, already appended, is taken back.
  ls.StartFrame = 1;
  ls.Append = true;
  EXPECT_EQ(store->Save(ls), kLoadCannotOpen);
  EXPECT_EQ(host->boxes.back().text, "Frame 2 contains no data.  Save aborted");
  EXPECT_EQ(host->boxes.back().caption, path);
  EXPECT_EQ(dra::testing::ReadFile(path), bytes);
  // The same as a new file: the old file stays.
  ls.Append = false;
  EXPECT_EQ(store->Save(ls), kLoadCannotOpen);
  EXPECT_EQ(dra::testing::ReadFile(path), bytes);

  // Special frames: a frame without data is refused, the reference replaces the file.
  ls.StartFrame = kReferenceFrame;
  EXPECT_EQ(store->Save(ls), kLoadCannotOpen);
  store->SetReference(0, 6);
  EXPECT_EQ(store->Save(ls), 0);
  EXPECT_EQ(RecordsInFile(path.c_str(), TConfigHeaderCodec()), 1);
}

TEST_F(FramesStore, SpecialFramesLoadFromRecordOne) {
  const std::string good = dra::testing::WriteFile(TempPath("g.usb-data"), Record(*host, 8, 4, 30));
  const std::string negative = dra::testing::WriteFile(TempPath("n.usb-data"), Record(*host, 8, 4, -3));
  DRALoadSaveStruct ls = DefaultLoadSave();
  std::strcpy(ls.FileName, good.c_str());
  ls.StartFrame = kReferenceFrame;
  ASSERT_EQ(store->Load(ls), 0);
  EXPECT_EQ(store->GetFramePtr(kReferenceFrame)->p[3][7], 30 + 7 + 30);

  ls.StartFrame = -3;
  ASSERT_EQ(store->Load(ls), 0);
  EXPECT_EQ(store->GetFramePtr(-3)->p[0][1], 31);
  std::strcpy(ls.FileName, negative.c_str());
  EXPECT_EQ(store->Load(ls), kLoadCannotOpen);
  EXPECT_EQ(host->boxes.back().text, "Some value in the frame is less than 0.  Load Veltrim aborted.");
  EXPECT_EQ(host->boxes.back().caption, "Load Veltrim Frame");
}

TEST(FramesAllocation, FramesAreSquareAtTheSensorSizeClass) {
  for (int width : {2047, 2048}) {
    auto host = MakeHost(1);
    host->cameraSpecial.HorizontalSize = width;
    TFrameBuffer store(host.get());
    const int side = width >= 2048 ? 4096 : 2048;
    TFrame<short>* temp = store.GetFramePtr(kTemporaryFrame);
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(temp->Rows, side) << width;
    EXPECT_EQ(temp->Cols, side) << width;
    store.ValidateFrame(1, true);
    EXPECT_EQ(store.GetFramePtr(1)->Cols, side) << width;
    EXPECT_EQ(store.GetSummingAverageFrame()->Rows, side) << width;
  }
}

namespace {
long ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident * ::sysconf(_SC_PAGESIZE);
}
}  // namespace

// A new camera, window or depth empties every frame of the store: the numbered frames and the
// calibration, gain and reference frames. The blocks that serve the new window are kept (a
// format change releases and takes no memory); a sensor of the other size class gets blocks of
// its own size.
TEST(FramesAllocation, ANewCameraWindowOrDepthEmptiesEveryFrame) {
  struct Case {
    const char* what;
    void (*change)(TFrameHostBase&);
    int side;
  };
  const Case cases[] = {
      {"camera", [](TFrameHostBase& h) { std::strcpy(h.camera.CAMFile, "other.cam"); }, 2048},
      {"depth", [](TFrameHostBase& h) { h.camera.PixelBits = 8; }, 2048},
      {"window", [](TFrameHostBase& h) { h.cameraSpecial.HorizontalStart += 16; }, 2048},
      {"sensor of 2048 columns", [](TFrameHostBase& h) { h.cameraSpecial.HorizontalSize = 2048; }, 4096},
  };
  constexpr int kSpecial[] = {kCalibrationFrame1, kGainFrame, kReferenceFrame};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto host = MakeHost(4);
    std::strcpy(host->camera.CAMFile, "Lw230 #5");  // not offline, whose frames stay
    TFrameBuffer store(host.get());
    for (int n = 1; n <= 4; ++n) {
      store.SetFrameHeader(n, MakeHeader(*host, 8, 4));
      store.ValidateFrame(n, true);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) store.GetFramePtr(n)->p[y][x] = 1000 << 3;
    }
    ASSERT_TRUE(store.SetCalibrationFrame(1, kCalibrationFrame1));
    store.SetReference(0, 2);
    host->lastFrameTotal = 8 * 4 * 1000;
    store.SetGainFrame(3);
    std::vector<TFrame<short>*> before;
    for (int n : {1, 2, 3, 4, kCalibrationFrame1, kGainFrame, kReferenceFrame}) {
      before.push_back(store.GetFramePtr(n));
      ASSERT_NE(before.back(), nullptr) << n;
    }

    k.change(*host);
    store.CcUpdateConfig(TFrameBuffer::kUpdateCamera, 0);
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(store.GetFramePtr(n), nullptr) << n;
    for (int n : kSpecial) EXPECT_EQ(store.GetFramePtr(n), nullptr) << n;
    EXPECT_EQ(store.NumberOfFrames(), 4);
    EXPECT_EQ(host->maxNumberFrames, 4);
    for (int n = 1; n <= 4; ++n) {
      store.ValidateFrame(n, true);
      TFrame<short>* f = store.GetFramePtr(n);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->Cols, k.side) << n;
      EXPECT_EQ(+f->header->Capture.CaptureSize.x, 0) << "a new frame's header";
      EXPECT_STREQ(f->header->HeaderVersion, "u4.00");
      if (k.side == 2048) {
        EXPECT_EQ(f, before[static_cast<std::size_t>(n - 1)]) << "the block is kept";
      }
    }
    TFrame<short>* temp = store.GetFramePtr(kTemporaryFrame);
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(temp->Rows, k.side);
    EXPECT_EQ(store.GetSummingAverageFrame()->Cols, k.side);
  }
}

TEST(FramesAllocation, UnusedPixelsAreNeverTouched) {
  // About 20 frames of 4096 x 4096 (640 MiB of address space); only headers are written.
  auto host = MakeHost(8);
  host->cameraSpecial.HorizontalSize = 4096;
  host->cameraSpecial.VerticalSize = 16;  // keeps the display bitmap small
  const long before = ResidentBytes();
  TFrameBuffer store(host.get());
  const long grown = ResidentBytes() - before;
  EXPECT_LT(grown, 64L << 20) << "resident memory grew by " << grown;
}

TEST(FramesAllocation, FrameCountIsCappedByPhysicalMemory) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  // 2048 x 2048 frames are 8 MiB of pixels plus 2048 bytes each.
  const int per8GiB = static_cast<int>(8 * kGiB / (uint64_t{2048} * 2048 * 2 + 2048));
  struct Case {
    int wanted, width, height;
    uint64_t memory;
    int expected;
  } cases[] = {
      {10, 2048, 2048, 8 * kGiB, 10},
      {2147483647, 2048, 2048, 8 * kGiB, per8GiB},  // a hostile configuration's count
      {-5, 2048, 2048, 8 * kGiB, 0},
      {0, 2048, 2048, 8 * kGiB, 0},
      {7, 2048, 2048, 0, 7},  // memory unknown: as asked
  };
  for (const Case& c : cases)
    EXPECT_EQ(FramesToAllocate(c.wanted, c.width, c.height, c.memory), c.expected) << c.wanted;
  EXPECT_GT(per8GiB, 900);
  EXPECT_LT(per8GiB, 1025);
}

// Save and Save As with append on a full disk (a file size limit in a child process): the old
// file stays byte for byte, with nothing left beside it, and the error is told.
TEST_F(FramesStore, FailedSaveKeepsTheOldFileByteForByte) {
  for (int n = 1; n <= 3; ++n) Put(n, 64, 32, static_cast<short>(10 * n));
  const std::string dir = dra::testing::MakeTempDir("full");
  // The old file: a data file of one record (20480 bytes), which appends follow.
  const std::string path = dir + "/run.usb-data";
  ASSERT_EQ(SaveRun(path, 1, 1, false), 0);
  const std::string old = dra::testing::ReadFile(path);
  ASSERT_EQ(old.size(), 16384u + 64 * 32 * 2);
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "save as, appended" : "save, replaced");
    const int result = dra::testing::RunWithFileSizeLimit(24000, [&] {
      DRALoadSaveStruct ls = DefaultLoadSave();
      std::strcpy(ls.FileName, path.c_str());
      ls.StartFrame = 1;
      ls.NumberRecords = 3;
      ls.Append = append;
      return store->Save(ls) == static_cast<int>(dra::ERROR_DISK_FULL) &&
             host->boxes.back().text == "There is not enough space on the disk.";
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dra::testing::ReadFile(path), old);
    EXPECT_EQ(dra::testing::NamesIn(dir), "run.usb-data");
  }
}

TEST_F(FramesStore, SaveWithReplaceOnEveryKindOfTarget) {
  Put(1, 8, 4, 10);
  dra::testing::CheckTargetKinds(
      [&](const std::string& path) {
        DRALoadSaveStruct ls = DefaultLoadSave();
        std::strcpy(ls.FileName, path.c_str());
        ls.StartFrame = 1;
        ls.NumberRecords = 1;
        ls.Append = false;
        return store->Save(ls);
      },
      false);
}

// Appends stopped at any byte (a writer killed there: the file size limit of a child process
// ends it with SIGXFSZ, as a kill would, in the middle of a write), then the file as the next
// reader and the next append see it: whole records only are counted and read, what follows the
// last one is told as a record cut short, and the next append starts where the last whole
// record ends, so all of its records read back as themselves.
TEST_F(FramesStore, AStoppedAppendLosesAtMostTheRecordBeingWritten) {
  constexpr long long kRecord = 16384 + 64 * 32 * 2;
  const struct Stop {
    const char* where;
    long long at;  // bytes of the killed append
  } stops[] = {
      {"before its first byte", 0},
      {"at a record boundary", 2 * kRecord},
      {"inside a header slot", kRecord + 9000},
      {"just after a header slot", kRecord + 16384},
      {"inside the pixels", 16384 + 1000},
      {"one byte before the record's end", 3 * kRecord - 1},
  };
  const std::string dir = dra::testing::MakeTempDir("stopped");
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.where);
    const std::string path = dir + "/" + std::to_string(stop.at) + ".usb-data";
    for (int n = 1; n <= 6; ++n) Put(n, 64, 32, static_cast<short>(100 * n));
    ASSERT_EQ(SaveRun(path, 1, 2, false), 0);  // the file before: records of frames 1 and 2
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit none{0, 0}, limit{static_cast<rlim_t>(2 * kRecord + stop.at), static_cast<rlim_t>(2 * kRecord + stop.at)};
      ::setrlimit(RLIMIT_CORE, &none);
      ::signal(SIGXFSZ, SIG_DFL);
      ::setrlimit(RLIMIT_FSIZE, &limit);
      SaveRun(path, 3, 4, true);  // frames 3 to 6
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was stopped";
    ASSERT_EQ(static_cast<long long>(dra::testing::ReadFile(path).size()), 2 * kRecord + stop.at);

    const long long whole = 2 + stop.at / kRecord;
    const long long cut = stop.at % kRecord;
    EXPECT_EQ(RecordsInFile(path.c_str(), host->HeaderCodec()), whole);
    DataCheckContext ctx{host->camera, host->cameraSpecial, host->computations, &host->HeaderCodec()};
    const DataFileCheck check = CheckDataFile(path.c_str(), ctx);
    EXPECT_TRUE(check.valid);
    EXPECT_EQ(check.records, whole);
    EXPECT_EQ(check.tailBytes, cut);
    EXPECT_EQ(check.tailCut, cut > 0);
    TFrame<short>::LastRead() = {};
    TFrame<short>* probe = store->GetFramePtr(1);
    EXPECT_EQ(probe->Load(path.c_str(), static_cast<int>(whole) + 1), kLoadBeyondEnd);

    // Three more records (new values), appended by the next writer.
    for (int n = 1; n <= 3; ++n) Put(n, 64, 32, static_cast<short>(1000 + n));
    ASSERT_EQ(SaveRun(path, 1, 3, true), 0);
    EXPECT_EQ(RecordsInFile(path.c_str(), host->HeaderCodec()), whole + 3);
    EXPECT_EQ(static_cast<long long>(dra::testing::ReadFile(path).size()), (whole + 3) * kRecord);
    TFrame<short>::LastRead() = {};
    for (int r = 1; r <= whole + 3; ++r) {
      const short value = static_cast<short>(r <= whole ? 100 * r : 1000 + (r - whole));
      ASSERT_EQ(probe->Load(path.c_str(), r), 0) << "record " << r;
      EXPECT_EQ(probe->p[0][0], value) << "record " << r;
      EXPECT_EQ(probe->p[31][63], value + 63) << "record " << r;
    }
  }
}

// Bytes behind the last whole record that begin no record (not a header) are not a stopped
// writer's: an append refuses the file rather than cut them off, and the file stays as it is.
TEST_F(FramesStore, AnAppendNeverCutsBytesThatAreNoRecord) {
  Put(1, 64, 32, 7);
  const std::string dir = dra::testing::MakeTempDir("norecord");
  for (const std::string& tail : {std::string(20000, 'x'), std::string("A,10,10,3,0,0,1,0,0,0,0")}) {
    const std::string path = dir + "/data.usb-data";
    ::unlink(path.c_str());
    if (tail[0] != 'A') {
      ASSERT_EQ(SaveRun(path, 1, 1, false), 0);
    }
    {
      FILE* f = std::fopen(path.c_str(), "ab");
      ASSERT_NE(f, nullptr);
      std::fwrite(tail.data(), 1, tail.size(), f);
      std::fclose(f);
    }
    const std::string before = dra::testing::ReadFile(path);
    EXPECT_EQ(SaveRun(path, 1, 1, true), static_cast<int>(dra::ERROR_FILE_CORRUPT));
    EXPECT_EQ(dra::testing::ReadFile(path), before);
  }
}

// This process remembers where its last write to a data file ended and walks only what follows:
// a file rewritten in place since (other records, other sizes) is walked again from its start.
TEST_F(FramesStore, AnAppendAfterTheFileWasRewrittenInPlace) {
  Put(1, 64, 32, 7);
  const std::string path = TempPath("rewritten.usb-data");
  ASSERT_EQ(SaveRun(path, 1, 1, false), 0);
  {
    const std::string records = Record(*host, 8, 4, 1) + Record(*host, 8, 4, 2) + Record(*host, 8, 4, 3);
    FILE* f = std::fopen(path.c_str(), "r+b");  // the same file, emptied and written again
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::ftruncate(::fileno(f), 0), 0);
    ASSERT_EQ(std::fwrite(records.data(), 1, records.size(), f), records.size());
    std::fclose(f);
  }
  ASSERT_EQ(SaveRun(path, 1, 1, true), 0);
  EXPECT_EQ(RecordsInFile(path.c_str(), host->HeaderCodec()), 4);
  TFrame<short>* probe = store->GetFramePtr(1);
  ASSERT_NE(probe, nullptr);
  ASSERT_EQ(probe->Load(path.c_str(), 4), 0);
  EXPECT_EQ(probe->p[31][63], 7 + 63);
}

namespace {

// A record of 64 x 32 pixels (value base + x + 10 y) under a header that gives `w` x `h`.
std::string RecordClaiming(TFrameHostBase& host, int w, int h, int base) {
  return Slot(MakeHeader(host, w, h)) + Pixels(64, 32, [base](int x, int y) { return base + x + 10 * y; });
}

}  // namespace

// Damaged data files as a reader, `dra-tool data info` (CheckDataFile) and an append see them. A
// record is cut off by an append only when it is the last one, cut short by its writer (a sound
// header of the file's camera with nothing behind it that could be a record), and zeros, which
// hold nothing; a damaged header anywhere refuses the append with words that name the record and
// where it begins, and the file stays byte for byte. The records before the damage still read.
TEST_F(FramesStore, AnAppendNeverCutsAWholeRecordOfADamagedFile) {
  constexpr long long kRecord = 16384 + 64 * 32 * 2;
  TFrameHostBase& h = *host;
  auto records = [&h](int from, int to) {
    std::string s;
    for (int r = from; r <= to; ++r) s += Record(h, 64, 32, 100 * r);
    return s;
  };
  // Section lines of no header, the zeros behind them ending the text a slot read there holds.
  std::string decoys;
  for (int i = 0; i < 80; ++i) decoys += "[FST]\r\nComment=" + std::to_string(i) + "\r\n";
  decoys += std::string(20000, '\0');
  const struct Case {
    const char* what;
    std::string bytes;
    long long whole;   // records before what follows them
    std::string tail;  // what data info says follows them ("" nothing)
    bool cut;          // the append cuts it off (else it is refused)
    long long end = 0;  // where the last whole record ends, when not at `whole` records of 64 x 32
  } cases[] = {
      {"a middle header claiming more than the file holds, beyond the camera",
       records(1, 1) + RecordClaiming(h, 2147483647, 2147483647, 200) + records(3, 4), 1,
       "record 2 at byte 20480 is damaged: its header gives 2147483647 x 2147483647 pixels, which no camera of this file gives",
       false},
      {"a middle header claiming more than the file holds, within the camera",
       records(1, 1) + RecordClaiming(h, 640, 480, 200) + records(3, 4), 1,
       "record 2 at byte 20480 is damaged: its header gives 640 x 480 pixels, more than the file holds, though another "
       "record begins at byte 40960",
       false},
      {"a middle header claiming less", records(1, 1) + RecordClaiming(h, 64, 16, 200) + records(3, 4), 2,
       "record 3 at byte 38912 is damaged: its header cannot be read (record 2's header, at byte 20480, gives 64 x "
       "16 pixels, which put it there)",
       false, 38912},
      {"a middle header of garbage", records(1, 1) + std::string(16384, 'x') + records(2, 4).substr(16384), 1,
       "record 2 at byte 20480 is damaged: its header cannot be read (record 1's header, at byte 0, gives 64 x 32 "
       "pixels, which put it there)",
       false},
      {"a last header claiming more, with a whole record's bytes behind it",
       records(1, 3) + RecordClaiming(h, 64, 64, 400), 3,
       "record 4 at byte 61440 is damaged: its header gives 64 x 64 pixels, more than the file holds, though the bytes "
       "behind it are as many as a whole record of the file holds",
       false},
      {"a last header claiming more, with 80 section lines behind it that begin no record, then a record",
       records(1, 1) + Slot(MakeHeader(h, 640, 480)) + decoys + records(2, 2), 1,
       "record 2 at byte 20480 is damaged: its header gives 640 x 480 pixels, more than the file holds, and the search "
       "for a record behind it stopped after 64 section lines that begin none",
       false},
      {"a torn last record", records(1, 4).substr(0, 3 * kRecord + 16384 + 1000), 3, "a record cut short", true},
      {"a header slot cut short", records(1, 4).substr(0, 3 * kRecord + 9000), 3, "a record cut short", true},
      {"a zero tail", records(1, 4) + std::string(30000, '\0'), 4, "zero bytes, no record", true},
      {"whole records only", records(1, 4), 4, "", false},
  };
  const std::string dir = dra::testing::MakeTempDir("damaged");
  Put(5, 64, 32, 900);
  Put(6);  // the frame records are read into
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/data.usb-data";
    dra::testing::WriteFile(path, c.bytes);
    const long long end = c.end != 0 ? c.end : c.whole * kRecord;

    DataCheckContext ctx{host->camera, host->cameraSpecial, host->computations, &host->HeaderCodec()};
    const DataFileCheck check = CheckDataFile(path.c_str(), ctx);
    EXPECT_TRUE(check.valid);
    EXPECT_EQ(check.records, c.whole);
    EXPECT_EQ(check.tailBytes, static_cast<long long>(c.bytes.size()) - end);
    EXPECT_EQ(check.tail, c.tail);
    EXPECT_EQ(check.tailCutByAppend, c.cut);

    // Every record before the damage reads as itself; the next one does not.
    TFrame<short>* probe = store->GetFramePtr(6);
    ASSERT_NE(probe, nullptr);
    TFrame<short>::LastRead() = {};
    for (int r = 1; r <= c.whole; ++r) {
      ASSERT_EQ(probe->Load(path.c_str(), r), 0) << "record " << r;
      EXPECT_EQ(probe->p[0][0], 100 * r) << "record " << r;
    }
    EXPECT_NE(probe->Load(path.c_str(), static_cast<int>(c.whole) + 1), 0);

    host->boxes.clear();
    const int code = SaveRun(path, 5, 1, true);
    const std::string after = dra::testing::ReadFile(path);
    if (c.cut || c.tail.empty()) {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(host->boxes.empty());
      // What was there is kept up to the last whole record, and the new record follows it.
      ASSERT_EQ(static_cast<long long>(after.size()), end + kRecord);
      EXPECT_EQ(after.substr(0, static_cast<std::size_t>(end)), c.bytes.substr(0, static_cast<std::size_t>(end)));
      TFrame<short>::LastRead() = {};
      ASSERT_EQ(probe->Load(path.c_str(), static_cast<int>(c.whole) + 1), 0);
      EXPECT_EQ(probe->p[31][63], 900 + 63);
      EXPECT_EQ(SaveRun(path, 5, 1, true), 0) << "and the next append goes on";
    } else {
      EXPECT_EQ(code, static_cast<int>(dra::ERROR_FILE_CORRUPT));
      EXPECT_EQ(after, c.bytes) << "the file stays byte for byte";
      ASSERT_EQ(host->boxes.size(), 1u);
      const std::string& said = host->boxes[0].text;
      EXPECT_NE(said.find(c.tail), std::string::npos) << said;
      EXPECT_EQ(said.rfind("The data file is damaged, so nothing was appended: ", 0), 0u) << said;
      EXPECT_EQ(said.find("corrupted and unreadable"), std::string::npos) << said;
    }
  }
}

// An append looks at the file's end every time, even right after this process's own append: a
// file rewritten in place to the very size the last append left, now ending in a record cut
// short, has that record cut off, and the next record lands behind the last whole one.
TEST_F(FramesStore, AnAppendLooksAtTheFilesEndEveryTime) {
  constexpr long long kRecord = 16384 + 64 * 32 * 2;
  const std::string path = TempPath("sameSize.usb-data");
  for (int n = 1; n <= 3; ++n) Put(n, 64, 32, static_cast<short>(100 * n));
  ASSERT_EQ(SaveRun(path, 1, 2, false), 0);
  ASSERT_EQ(SaveRun(path, 3, 1, true), 0);  // this process's append: three records
  // The same file, written again to the same size: two records of other sizes, then a third
  // whose header gives 64 x 40 pixels, cut short after 64 x 32 of them.
  const std::string other =
      Record(*host, 64, 30, 500) + Record(*host, 64, 34, 600) + RecordClaiming(*host, 64, 40, 700);
  ASSERT_EQ(static_cast<long long>(other.size()), 3 * kRecord);
  {
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(other.data(), 1, other.size(), f), other.size());
    std::fclose(f);
  }
  ASSERT_EQ(RecordsInFile(path.c_str(), host->HeaderCodec()), 2);
  Put(4, 64, 32, 900);
  Put(6);
  ASSERT_EQ(SaveRun(path, 4, 1, true), 0);
  const std::string after = dra::testing::ReadFile(path);
  ASSERT_EQ(static_cast<long long>(after.size()), 3 * kRecord);
  EXPECT_EQ(after.substr(0, 2 * kRecord), other.substr(0, 2 * kRecord));
  EXPECT_EQ(RecordsInFile(path.c_str(), host->HeaderCodec()), 3);
  TFrame<short>* probe = store->GetFramePtr(6);
  ASSERT_NE(probe, nullptr);
  TFrame<short>::LastRead() = {};
  ASSERT_EQ(probe->Load(path.c_str(), 3), 0);
  EXPECT_EQ(probe->p[31][63], 900 + 63);
}

namespace {

// The ways header slots are spelt that every reader takes: the writer's own, the older [FST]
// form, other letter cases, line feeds alone, blanks inside the brackets, a comment line first.
struct Spelling {
  const char* name;
  std::string (*respell)(std::string text);
};
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}
const Spelling kSpellings[] = {
    {"[Header] CR LF", [](std::string t) { return t; }},
    {"[FST]", [](std::string t) { return ReplaceAll(t, "[Header]", "[FST]"); }},
    {"[header]", [](std::string t) { return ReplaceAll(t, "[Header]", "[header]"); }},
    {"[HEADER] LF only", [](std::string t) { return ReplaceAll(ReplaceAll(t, "[Header]", "[HEADER]"), "\r\n", "\n"); }},
    {"[ Header ]", [](std::string t) { return ReplaceAll(t, "[Header]", "[ Header ]"); }},
    {"a comment line first", [](std::string t) { return "; from the lab's own logger\r\n" + t; }},
};

// The slot of a header of the host's camera giving `size` as its CaptureSize text, spelt so.
std::string SpeltSlot(TFrameHostBase& host, const Spelling& s, const std::string& size) {
  std::string text = TConfigHeaderCodec().WriteHeaderText(MakeHeader(host, 64, 32));
  text = ReplaceAll(text, "CaptureSize=64,32", "CaptureSize=" + size);
  text = s.respell(text);
  EXPECT_LE(text.size(), 16384u);
  text.resize(16384, ' ');
  return text;
}

}  // namespace

// Records 2 to 4 of a file spelt as another writer spells them, record 2's size damaged: the
// walk (data info), a read and an append find records where every reader finds them. Behind a
// header claiming more than the file holds lies a record in whatever spelling, so the append is
// refused and names record 2; a size that is one number is a damaged header, never a record of
// no pixels. The file is byte for byte as before every refusal, and what the refusal says loads.
TEST_F(FramesStore, RecordsAreFoundInEverySpellingTheReadersTake) {
  constexpr long long kRecord = 16384 + 64 * 32 * 2;
  const struct Damage {
    const char* what;
    std::string size;  // record 2's CaptureSize text; "" for no damage
    std::string tail;  // what data info says of record 2 ("" whole); "@" stands for record 3's header
  } damages[] = {
      {"none", "64,32", ""},
      {"the sensor's size", "640,480",
       "record 2 at byte 20480 is damaged: its header gives 640 x 480 pixels, more than the file holds, though another "
       "record begins at byte @"},
      {"more than the file and the sensor", "4000,3000",
       "record 2 at byte 20480 is damaged: its header gives 4000 x 3000 pixels, which no camera of this file gives"},
      {"one number only", "2147483647",
       "record 2 at byte 20480 is damaged: its header cannot be read (record 1's header, at byte 0, gives 64 x 32 "
       "pixels, which put it there)"},
  };
  const std::string dir = dra::testing::MakeTempDir("spelt");
  Put(5, 64, 32, 900);
  Put(6);
  TFrame<short>* probe = store->GetFramePtr(6);
  ASSERT_NE(probe, nullptr);
  for (const Spelling& spelling : kSpellings) {
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(spelling.name) + ", damage: " + damage.what);
      auto pixels = [](int r) { return Pixels(64, 32, [r](int x, int y) { return 100 * r + x + 10 * y; }); };
      const std::string third = SpeltSlot(*host, spelling, "64,32");
      const std::string bytes = Record(*host, 64, 32, 100) + SpeltSlot(*host, spelling, damage.size) + pixels(2) +
                                third + pixels(3) + SpeltSlot(*host, spelling, "64,32") + pixels(4);
      const std::string path = dir + "/data.usb-data";
      dra::testing::WriteFile(path, bytes);
      const long long whole = damage.tail.empty() ? 4 : 1;
      std::string tail = damage.tail;
      if (const std::size_t at = tail.find('@'); at != std::string::npos)
        tail.replace(at, 1, std::to_string(2 * kRecord));  // where record 3's slot begins, in every spelling

      DataCheckContext ctx{host->camera, host->cameraSpecial, host->computations, &host->HeaderCodec()};
      const DataFileCheck check = CheckDataFile(path.c_str(), ctx);
      EXPECT_EQ(check.records, whole);
      EXPECT_EQ(check.tail, tail);
      EXPECT_FALSE(check.tailCutByAppend);
      EXPECT_EQ(check.tailBytes, static_cast<long long>(bytes.size()) - whole * kRecord);

      TFrame<short>::LastRead() = {};
      for (int r = 1; r <= whole; ++r) {
        ASSERT_EQ(probe->Load(path.c_str(), r), 0) << "record " << r;
        EXPECT_EQ(probe->p[31][63], 100 * r + 63 + 310) << "record " << r;
      }
      EXPECT_NE(probe->Load(path.c_str(), static_cast<int>(whole) + 1), 0);

      host->boxes.clear();
      const int code = SaveRun(path, 5, 1, true);
      const std::string after = dra::testing::ReadFile(path);
      if (tail.empty()) {
        EXPECT_EQ(code, 0);
        ASSERT_EQ(static_cast<long long>(after.size()), 5 * kRecord);
        EXPECT_EQ(after.substr(0, bytes.size()), bytes);
        TFrame<short>::LastRead() = {};
        ASSERT_EQ(probe->Load(path.c_str(), 5), 0);
        EXPECT_EQ(probe->p[31][63], 900 + 63);
      } else {
        EXPECT_EQ(code, static_cast<int>(dra::ERROR_FILE_CORRUPT));
        EXPECT_EQ(after, bytes) << "the file stays byte for byte";
        ASSERT_EQ(host->boxes.size(), 1u);
        EXPECT_NE(host->boxes[0].text.find(tail + ". The file is left as it is; save into another file (the record "
                                                  "before the damaged one can be loaded from this file)."),
                  std::string::npos)
            << host->boxes[0].text;
        TFrame<short>::LastRead() = {};
        EXPECT_EQ(probe->Load(path.c_str(), 1), 0) << "what the refusal says can be loaded";
      }
    }
  }
}

// Section lines with no header in them behind a header claiming more than the file holds: a few
// (text in the pixels of a record cut short) are no record, and the record is cut off; bytes
// made of nothing else are refused at once, never cut.
TEST_F(FramesStore, SectionLinesThatBeginNoRecordBehindAClaim) {
  constexpr long long kRecord = 16384 + 64 * 32 * 2;
  std::string lines;
  while (lines.size() < 100000) lines += "[FST]\r\n";
  const struct Case {
    const char* what;
    std::string behind;  // what follows a header claiming 640 x 480 pixels
    bool cut;
  } cases[] = {
      {"a few, without a Version", "\x01\x02[Header]\r\nComment=x\r\n[ fst ]\n\x03", true},
      {"nothing else", lines, false},
  };
  const std::string path = TempPath("sections.usb-data");
  Put(5, 64, 32, 900);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = Record(*host, 64, 32, 100) + Slot(MakeHeader(*host, 640, 480)) + c.behind;
    dra::testing::WriteFile(path, bytes);
    const int code = SaveRun(path, 5, 1, true);
    const std::string after = dra::testing::ReadFile(path);
    if (c.cut) {
      EXPECT_EQ(code, 0);
      ASSERT_EQ(static_cast<long long>(after.size()), 2 * kRecord);
      EXPECT_EQ(after.substr(0, kRecord), bytes.substr(0, kRecord));
    } else {
      EXPECT_EQ(code, static_cast<int>(dra::ERROR_FILE_CORRUPT));
      EXPECT_EQ(after, bytes);
    }
  }
}

// A last record torn inside its header slot (a writer killed while writing it), with what lies
// behind it: the append cuts it off only when no record begins anywhere behind the start of its
// slot, in any spelling, also inside the slot's own 16384 bytes; a record there refuses the
// append, which names where that record begins, and the file stays byte for byte. The torn slot
// itself may be spelt as any writer spells it.
TEST_F(FramesStore, ATornLastRecordIsCutOnlyWithNoRecordBehindIt) {
  constexpr long long kFirst = 16384 + 64 * 32 * 2;
  const std::string first = Record(*host, 64, 32, 100);
  const std::string fst = SpeltSlot(*host, kSpellings[1], "64,48") + Pixels(64, 48, [](int x, int y) { return 7 + x + y; });
  const struct Behind {
    const char* what;
    std::string bytes;
    bool record;  // a whole record: the append is refused
  } behinds[] = {
      {"nothing", "", false},
      {"zeros", std::string(20000, '\0'), false},
      {"a whole record as this program writes it", Record(*host, 64, 48, 500), true},
      {"a whole record in [FST]", fst, true},
  };
  const std::string path = TempPath("torn.usb-data");
  Put(5, 64, 32, 900);
  Put(6);
  TFrame<short>* probe = store->GetFramePtr(6);
  ASSERT_NE(probe, nullptr);
  for (const Spelling* spelling : {&kSpellings[0], &kSpellings[1], &kSpellings[5]}) {
    const std::string slot = SpeltSlot(*host, *spelling, "640,480");
    const std::size_t text = slot.find_last_not_of(' ') + 1;
    for (const std::size_t torn : {text, std::size_t{2000}, std::size_t{4096}, std::size_t{8192}, std::size_t{12000},
                                   std::size_t{16000}}) {
      for (const Behind& behind : behinds) {
        SCOPED_TRACE(std::string(spelling->name) + ", " + std::to_string(torn) + " bytes of the slot, behind: " + behind.what);
        const std::string bytes = first + slot.substr(0, torn) + behind.bytes;
        dra::testing::WriteFile(path, bytes);
        const std::string refusal = "record 2 at byte 20480 is damaged: its header gives 640 x 480 pixels, more than the "
                                    "file holds, though another record begins at byte " +
                                    std::to_string(kFirst + static_cast<long long>(torn));

        DataCheckContext ctx{host->camera, host->cameraSpecial, host->computations, &host->HeaderCodec()};
        const DataFileCheck check = CheckDataFile(path.c_str(), ctx);
        EXPECT_EQ(check.records, 1);
        EXPECT_EQ(check.tailBytes, static_cast<long long>(bytes.size()) - kFirst);
        EXPECT_EQ(check.tail, behind.record ? refusal : "a record cut short");
        EXPECT_EQ(check.tailCutByAppend, !behind.record);

        host->boxes.clear();
        const int code = SaveRun(path, 5, 1, true);
        const std::string after = dra::testing::ReadFile(path);
        if (behind.record) {
          EXPECT_EQ(code, static_cast<int>(dra::ERROR_FILE_CORRUPT));
          EXPECT_EQ(after, bytes) << "the file stays byte for byte";
          ASSERT_EQ(host->boxes.size(), 1u);
          EXPECT_NE(host->boxes[0].text.find(refusal + ". The file is left as it is"), std::string::npos)
              << host->boxes[0].text;
        } else {
          EXPECT_EQ(code, 0);
          ASSERT_EQ(after.size(), 2 * first.size());
          EXPECT_EQ(after.substr(0, first.size()), first);
          TFrame<short>::LastRead() = {};
          ASSERT_EQ(probe->Load(path.c_str(), 2), 0);
          EXPECT_EQ(probe->p[31][63], 900 + 63);
        }
      }
    }
  }
}

// An append reads the header slot of the record this process wrote last, not the whole file,
// at any length of file and on every file system, however coarse its change times (given here
// as the file system's tick); a program's first append to a file walks it whole, one after
// another program added records walks those only.
TEST_F(FramesStore, AnAppendReadsOneHeaderAtAnyLengthOfFile) {
  for (int n = 1; n <= 6; ++n) Put(n, 8, 4, static_cast<short>(n));
  auto save = [this](const std::string& path, int count, bool append) { return SaveRun(path, 1, count, append); };
  struct Ticks {
    ~Ticks() { SetChangeTimeTickForTests(0); }
  } asGiven;
  const std::string dir = dra::testing::MakeTempDir("reads");
  constexpr long long kSecond = 1000000000;
  // Change times as the file system gives them (nanoseconds here), and in whole seconds (ext2).
  const struct {
    int records;
    long long tick;
  } cases[] = {{100, 0}, {100, kSecond}, {10000, kSecond}};
  for (const auto& [records, tick] : cases) {
    SCOPED_TRACE(std::to_string(records) + " records, change times in ticks of " + std::to_string(tick) + " ns");
    SetChangeTimeTickForTests(tick);
    const std::string path = dir + "/log.usb-data";
    ASSERT_EQ(save(path, records, false), 0);
    ASSERT_EQ(save(path, 1, true), 0);  // a replaced file's rename may change its time
    for (int n = 0; n < 3; ++n) {
      const long long before = DataFileSlotReads();
      ASSERT_EQ(save(path, 1, true), 0);
      EXPECT_EQ(DataFileSlotReads() - before, 1) << "append " << n;
    }
    if (records == 100) {
      // Another program's record: the size differs, and the file is walked.
      const std::string theirs = Record(*host, 8, 4, 50);
      FILE* f = std::fopen(path.c_str(), "ab");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(theirs.data(), 1, theirs.size(), f), theirs.size());
      std::fclose(f);
      long long before = DataFileSlotReads();
      ASSERT_EQ(save(path, 1, true), 0);
      EXPECT_EQ(DataFileSlotReads() - before, 2) << "our last record's slot, then theirs";
      // A program started anew walks the file at its first append, then reads one slot again.
      SetChangeTimeTickForTests(tick);
      before = DataFileSlotReads();
      ASSERT_EQ(save(path, 1, true), 0);
      EXPECT_GE(DataFileSlotReads() - before, records + 6);
      before = DataFileSlotReads();
      ASSERT_EQ(save(path, 1, true), 0);
      EXPECT_EQ(DataFileSlotReads() - before, 1);
      EXPECT_EQ(RecordsInFile(path.c_str(), host->HeaderCodec()), records + 8);
    }
  }
}

// Two programs appending to one file in turn: each walks the file whole at its first append, then
// only the records the other added since its own last append (the header slot of its own last
// record read first, to know the bytes before them are as it left them).
TEST_F(FramesStore, TwoWritersInTurnWalkOnlyEachOthersRecords) {
  for (int n = 1; n <= 6; ++n) Put(n, 8, 4, static_cast<short>(n));
  const std::string path = dra::testing::MakeTempDir("turns") + "/shared.usb-data";
  constexpr int kRecords = 200, kRounds = 4, kMine = 2, kTheirs = 3;
  ASSERT_EQ(SaveRun(path, 1, kRecords, false), 0);
  SetChangeTimeTickForTests(0);  // this process knows nothing of the file yet
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other program: knows nothing of the file either; reports the slots each append read.
    SetChangeTimeTickForTests(0);
    for (int round = 0; round < kRounds; ++round) {
      char go = 0;
      if (::read(toChild[0], &go, 1) != 1) ::_exit(2);
      const long long before = DataFileSlotReads();
      if (SaveRun(path, 4, kTheirs, true) != 0) ::_exit(3);
      const long long reads = DataFileSlotReads() - before;
      if (::write(toParent[1], &reads, sizeof reads) != sizeof reads) ::_exit(4);
    }
    ::_exit(0);
  }
  std::vector<long long> mine, theirs;
  for (int round = 0; round < kRounds; ++round) {
    const long long before = DataFileSlotReads();
    ASSERT_EQ(SaveRun(path, 1, kMine, true), 0);
    mine.push_back(DataFileSlotReads() - before);
    const char go = 1;
    ASSERT_EQ(::write(toChild[1], &go, 1), 1);
    long long reads = -1;
    ASSERT_EQ(::read(toParent[0], &reads, sizeof reads), static_cast<ssize_t>(sizeof reads));
    theirs.push_back(reads);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
  // First appends: the whole file (each record's slot once).
  EXPECT_EQ(mine[0], kRecords);
  EXPECT_EQ(theirs[0], kRecords + kMine);
  for (int round = 1; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(mine[round], 1 + kTheirs);
    EXPECT_EQ(theirs[round], 1 + kMine);
  }
  EXPECT_EQ(RecordsInFile(path.c_str(), host->HeaderCodec()), kRecords + kRounds * (kMine + kTheirs));
  DataCheckContext ctx{host->camera, host->cameraSpecial, host->computations, &host->HeaderCodec()};
  const DataFileCheck check = CheckDataFile(path.c_str(), ctx);
  EXPECT_TRUE(check.valid);
  EXPECT_EQ(check.tailBytes, 0);
}
