// Walks of data files ahead of an append, on threads of their own: saves and appends that wait for
// them, and what the program's end makes of them.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "app/engine/frames/datacheck.h"
#include "app/engine/frames/framefile.h"
#include "app/engine/frames/tests/frames_store_fixture.h"
#include "platform/base/errors.h"
#include "platform/testing/targetkinds.h"

using namespace frames_test;

// An append told to walk a few records at most gives a longer walk up and leaves the file as it
// was; a walk ahead (on a thread of its own, stoppable) lets it append at once afterwards; a
// walk stopped part-way tells nobody and keeps the records it passed: the next walk goes on from
// there (one header read again, to know they are as it left them); a walk destroyed before its end
// is stopped and joined, and tells nobody.
TEST_F(FramesStore, ALongWalkIsMadeAheadOfTheAppend) {
  for (int n = 1; n <= 6; ++n) Put(n, 8, 4, static_cast<short>(n));
  const std::string dir = dra::testing::MakeTempDir("ahead");
  const std::string path = dir + "/long.usb-data";
  constexpr int kRecords = 300, kStoppedAfter = 100;
  ASSERT_EQ(SaveRun(path, 1, kRecords, false), 0);
  SetChangeTimeTickForTests(0);
  const std::string before = dra::testing::ReadFile(path);
  FrameFileWriter writer;
  EXPECT_EQ(writer.Open(path.c_str(), true, host->HeaderCodec(), kRecordsWalkedInline), kWalkElsewhere);
  EXPECT_EQ(dra::testing::ReadFile(path), before);

  // Stopped part-way (asked before each record): not done, and nothing told.
  SetChangeTimeTickForTests(0);
  int asked = 0;
  long long reads = DataFileSlotReads();
  EXPECT_EQ(WalkDataFileAhead(path, host->HeaderCodec(), [&] { return ++asked > kStoppedAfter; }), ECANCELED);
  EXPECT_EQ(DataFileSlotReads() - reads, kStoppedAfter);
  std::atomic<int> told{0};
  {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    reads = DataFileSlotReads();
    DataFileWalk walk(path, host->HeaderCodec(), [&] {
      ++told;
      std::lock_guard lock(mu);
      done = true;
      cv.notify_all();
    });
    ASSERT_TRUE(walk.Start());
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  }
  EXPECT_EQ(told, 1);
  EXPECT_EQ(DataFileSlotReads() - reads, 1 + kRecords - kStoppedAfter) << "on from where the stopped walk got";
  reads = DataFileSlotReads();
  FrameFileWriter again;
  ASSERT_EQ(again.Open(path.c_str(), true, host->HeaderCodec(), kRecordsWalkedInline), 0);
  EXPECT_EQ(DataFileSlotReads() - reads, 1);
  TFrame<short>* f = store->GetFramePtr(2);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(again.Write(*f, host->HeaderCodec()), 0);
  ASSERT_EQ(again.Commit(), 0);
  EXPECT_EQ(RecordsInFile(path.c_str(), host->HeaderCodec()), kRecords + 1);

  // Held before its end (the test's hold, DRA_TEST_HOLD_WALKS, whose mark tells it is there):
  // destroyed then, it is stopped and joined, and tells nobody.
  SetChangeTimeTickForTests(0);
  const std::string hold = dir + "/hold";
  dra::testing::WriteFile(hold, "");
  ::setenv("DRA_TEST_HOLD_WALKS", hold.c_str(), 1);
  struct Unhold {
    ~Unhold() { ::unsetenv("DRA_TEST_HOLD_WALKS"); }
  } unhold;
  {
    DataFileWalk walk(path, host->HeaderCodec(), [&] { ++told; });
    ASSERT_TRUE(walk.Start());
    // Polled for; only a hang takes the limit.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    struct stat st {};
    while (::stat((hold + ".held").c_str(), &st) != 0 && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
    ASSERT_EQ(::stat((hold + ".held").c_str(), &st), 0) << "the walk is held";
  }
  EXPECT_EQ(told, 1);
  SetChangeTimeTickForTests(0);
}

namespace {

// A host that walks elsewhere, as the program does: WhenWalked gives what the walk's thread calls
// at its end, and a test waits for that end before making the save that waited (SaveWalked).
class WalkingHost : public TFrameHostBase {
 public:
  std::function<void(bool)> WhenWalked(long whose, const std::string& /*path*/) override {
    ++asked;
    notices.push_back(whose);
    return [this](bool) {
      std::lock_guard lock(mu_);
      ++ended_;
      cv_.notify_all();
    };
  }
  bool WalksElsewhere() override { return true; }
  void WaitForWalks() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return ended_ >= asked; });
  }
  // Forgets the walks so far (each must have ended): the next WaitForWalks waits for the next.
  void Reset() {
    std::lock_guard lock(mu_);
    asked = ended_ = 0;
    notices.clear();
  }
  // The number of the walk begun last (its notice's, as SaveWalked takes it).
  long LastWalk() const { return notices.empty() ? -1 : WalkNumber(notices.back()); }
  int asked = 0;  // walks begun elsewhere
  std::vector<long> notices;  // what each walk's end would post (WalkNotice)

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int ended_ = 0;
};

class FramesPendingSave : public FramesStore {
 protected:
  void SetUp() override {
    TFrame<short>::LastRead() = {};
    auto made = std::make_unique<WalkingHost>();
    walking = made.get();
    host = std::move(made);
    host->camera.NumberFrames = 6;
    host->camera.PixelBits = 12;
    Renew();
    dir = dra::testing::MakeTempDir("pending");
  }
  void TearDown() override { SetChangeTimeTickForTests(0); }
  // A new store whose six frames hold 8 x 4 pixels 10 n + x.
  void Renew() {
    host->camera.NumberFrames = 6;
    store = std::make_unique<TFrameBuffer>(host.get());
    for (int n = 1; n <= 6; ++n) Put(n, 8, 4, static_cast<short>(10 * n));
  }
  // A file of `records` records this process then forgets (an append to it walks it whole).
  std::string LongFile(const std::string& name, int records) {
    const std::string path = dir + "/" + name;
    EXPECT_EQ(SaveRun(path, 1, records, false), 0);
    SetChangeTimeTickForTests(0);
    return path;
  }
  // Records `first`.. of the file hold the 8 x 4 frames numbered `frames`, as Renew gave them.
  void ExpectRecordsOf(const std::string& path, int first, const std::vector<int>& frames) {
    ASSERT_EQ(RecordsInFile(path.c_str(), host->HeaderCodec()), first - 1 + static_cast<int>(frames.size()));
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(first + static_cast<int>(i)) + ", frame " + std::to_string(frames[i]));
      TFrame<short> back(4, 8, host.get());
      TFrame<short>::LastRead() = {};
      ASSERT_EQ(back.Load(path.c_str(), first + static_cast<int>(i)), kLoadOk);
      ASSERT_EQ(+back.header->Capture.CaptureSize.x, 8);
      ASSERT_EQ(+back.header->Capture.CaptureSize.y, 4);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(back.p[y][x], 10 * frames[i] + x) << x << "," << y;
    }
  }
  WalkingHost* walking = nullptr;
  std::string dir;
};

}  // namespace

// A save that waits for its file's walk writes the frames it named as they were when it was asked
// for, whatever becomes of the store's frames meanwhile (a run or a load writes over them, the
// frame count shrinks, a camera change empties them all); NumberRecords 0 names every frame the
// store had then.
TEST_F(FramesPendingSave, WritesTheFramesAsTheyWereWhenAskedFor) {
  constexpr int kRecords = 300;
  const struct {
    const char* meanwhile;
    int count;  // NumberRecords
    std::vector<int> frames;  // written from frame 2 on
    std::function<void(TFrameHostBase&, TFrameBuffer&)> change;
  } cases[] = {
      {"overwritten", 3, {2, 3, 4},
       [](TFrameHostBase& h, TFrameBuffer& s) {
         for (int n = 1; n <= 6; ++n) {
           DRAHeader hd = MakeHeader(h, 4, 2);
           s.SetFrameHeader(n, hd);
           TFrame<short>* f = s.GetFramePtr(n);
           for (int y = 0; y < 2; ++y)
             for (int x = 0; x < 4; ++x) f->p[y][x] = -1;
         }
       }},
      {"fewer frames", 3, {2, 3, 4},
       [](TFrameHostBase& h, TFrameBuffer& s) {
         h.camera.NumberFrames = 2;
         s.CcUpdateConfig(TFrameBuffer::kUpdateCamera, 0);
         ASSERT_EQ(s.NumberOfFrames(), 2);
       }},
      {"all frames, fewer frames", 0, {2, 3, 4, 5, 6, 1},
       [](TFrameHostBase& h, TFrameBuffer& s) {
         h.camera.NumberFrames = 3;
         s.CcUpdateConfig(TFrameBuffer::kUpdateCamera, 0);
         ASSERT_EQ(s.NumberOfFrames(), 3);
       }},
      {"all emptied", 3, {2, 3, 4},
       [](TFrameHostBase&, TFrameBuffer& s) { s.AllocateFrameBuffer(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meanwhile);
    Renew();
    walking->Reset();
    const std::string path = LongFile(std::string("long-") + std::to_string(&c - cases) + ".usb-data", kRecords);
    DRALoadSaveStruct ls = DefaultLoadSave();
    std::snprintf(ls.FileName, sizeof ls.FileName, "%s", path.c_str());
    ls.StartFrame = 2;
    ls.NumberRecords = c.count;
    ls.Append = true;
    std::vector<int> told;
    ASSERT_EQ(store->Save(ls, [&](int code) { told.push_back(code); }), TFrameBuffer::kSavePending);
    EXPECT_EQ(walking->asked, 1);
    EXPECT_TRUE(store->SaveWaits());
    c.change(*host, *store);
    walking->WaitForWalks();
    // A save into the waiting save's file before it is made (its walk has ended, its end not yet
    // handled) is refused, whether it would replace the file or append at once: it would land
    // before the waiting one.
    host->boxes.clear();
    const std::string before = dra::testing::ReadFile(path);
    EXPECT_EQ(SaveRun(path, 1, 1, false), static_cast<int>(dra::ERROR_BUSY));
    EXPECT_EQ(SaveRun(path, 1, 1, true), static_cast<int>(dra::ERROR_BUSY));
    ASSERT_EQ(host->boxes.size(), 2u);
    EXPECT_EQ(host->boxes[0].text, "Another save waits for its data file to be checked.  Save aborted");
    EXPECT_EQ(dra::testing::ReadFile(path), before);
    EXPECT_EQ(store->SaveWalked(walking->LastWalk()), 0);
    EXPECT_EQ(told, std::vector<int>{0});
    EXPECT_FALSE(store->SaveWaits());
    ExpectRecordsOf(path, kRecords + 1, c.frames);
  }
}

// Saves into several files wait side by side, each for its own file's walk, and each is made at
// its own walk's end, in whatever order the walks end; the copies of them all together stay
// within the budget (a save whose copies would pass it is walked where it is and written at once).
TEST_F(FramesPendingSave, SavesIntoSeveralFilesWaitSideBySide) {
  constexpr int kRecords = 300;
  const std::string a = LongFile("a.usb-data", kRecords), b = LongFile("b.usb-data", kRecords),
                    c = LongFile("c.usb-data", kRecords);
  // The copies of three frames fit, of four do not.
  store->SetPendingSaveCopyBudget(3 * CaptureAreaCopyBytes(*store->GetFramePtr(2)));
  DRALoadSaveStruct ls = DefaultLoadSave();
  ls.Append = true;
  std::vector<std::pair<char, int>> told;
  auto save = [&](const std::string& path, int first, int count, char who) {
    std::snprintf(ls.FileName, sizeof ls.FileName, "%s", path.c_str());
    ls.StartFrame = first;
    ls.NumberRecords = count;
    return store->Save(ls, [&told, who](int code) { told.emplace_back(who, code); });
  };
  ASSERT_EQ(save(a, 1, 2, 'a'), TFrameBuffer::kSavePending);
  const long walkA = walking->LastWalk();
  ASSERT_EQ(save(b, 3, 1, 'b'), TFrameBuffer::kSavePending);
  const long walkB = walking->LastWalk();
  EXPECT_NE(walkA, walkB);
  ASSERT_EQ(save(c, 4, 2, 'c'), 0) << "a third save over the budget is made at once";
  EXPECT_EQ(walking->asked, 2);
  ExpectRecordsOf(c, kRecords + 1, {4, 5});
  Put(1, 8, 4, -1);  // the ring goes on meanwhile
  walking->WaitForWalks();
  EXPECT_EQ(store->SaveWalked(walkB), 0);
  EXPECT_TRUE(store->SaveWaits()) << "a's save waits for its own walk's notice";
  EXPECT_EQ(store->SaveWalked(walkB), 0) << "a notice handled once";
  EXPECT_EQ(store->SaveWalked(walkA), 0);
  EXPECT_FALSE(store->SaveWaits());
  EXPECT_EQ(told, (std::vector<std::pair<char, int>>{{'b', 0}, {'a', 0}}));
  ExpectRecordsOf(a, kRecords + 1, {1, 2});
  ExpectRecordsOf(b, kRecords + 1, {3});
}

// A save still waiting for its walk when the program ends is made then, with the frames as they
// were when it was asked for: the walk under way goes on (it is not begun again), so every header
// of the file is read once, and once more each where one reader hands the file on to the next (the
// record the append asked for at once read as far as it may, and the walk's last, read by the
// append to know the file is as the walk left it). Closing loses no save, and tells nobody of it.
TEST_F(FramesPendingSave, AtTheEndAWaitingSaveGoesOnWithItsWalk) {
  constexpr int kRecords = 3000, kUnderWay = 100;
  const std::string path = LongFile("closing.usb-data", kRecords);
  DRALoadSaveStruct ls = DefaultLoadSave();
  std::snprintf(ls.FileName, sizeof ls.FileName, "%s", path.c_str());
  ls.StartFrame = 2;
  ls.NumberRecords = 2;
  ls.Append = true;
  bool told = false;
  const long long reads = DataFileSlotReads();
  ASSERT_EQ(store->Save(ls, [&](int) { told = true; }), TFrameBuffer::kSavePending);
  Put(2, 8, 4, -1);  // the ring goes on meanwhile
  // The end comes while the walk is under way (as far as this test can tell: it has read some).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (DataFileSlotReads() - reads < kRecordsWalkedInline + kUnderWay && std::chrono::steady_clock::now() < limit)
    std::this_thread::yield();
  std::vector<std::string> lines;
  EXPECT_EQ(store->FinishWaitingSaves(std::chrono::steady_clock::now() + std::chrono::minutes(5),
                                      [&](const std::string& line) { lines.push_back(line); }),
            0);
  EXPECT_EQ(lines, std::vector<std::string>{});
  EXPECT_EQ(DataFileSlotReads() - reads, kRecords + 2) << "no header read twice but where the file is handed on";
  EXPECT_FALSE(store->SaveWaits());
  EXPECT_FALSE(told) << "its asker is gone";
  ExpectRecordsOf(path, kRecords + 1, {2, 3});
  EXPECT_EQ(store->FinishWaitingSaves(std::chrono::steady_clock::now(), [&](const std::string& line) { lines.push_back(line); }), 0)
      << "nothing waits any more";
  walking->Reset();  // the walk ended with the close: its end is not handled
}

// Where the save cannot be made by the close's deadline (another program holds the file's lock, or
// its walk has not ended), it is not written, its file stays as it was, the line told names the
// save, its file and why, and no thread is left behind.
TEST_F(FramesPendingSave, AtTheEndASaveWhoseFileIsHeldIsNamedNotWritten) {
  const std::string path = LongFile("held.usb-data", 300);
  const std::string before = dra::testing::ReadFile(path);
  const int threads = dra::testing::ThreadCount();
  // Another append holds the file (an open file of its own, as another program's).
  auto holder = std::make_unique<FrameFileWriter>();
  ASSERT_EQ(holder->Open(path.c_str(), true, host->HeaderCodec()), 0);
  ASSERT_EQ(SaveRun(path, 2, 2, true), TFrameBuffer::kSavePending);
  std::vector<std::string> lines;
  EXPECT_EQ(store->FinishWaitingSaves(std::chrono::steady_clock::now() + std::chrono::milliseconds(300),
                                      [&](const std::string& line) { lines.push_back(line); }),
            1);
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  EXPECT_EQ(line.rfind("the save of 2 frames into " + path + " was not written: ", 0), 0u) << line;
  EXPECT_TRUE(line.find("another program held the file until the program had to end") != std::string::npos ||
              line.find("the file's records were still being checked until the program had to end") != std::string::npos)
      << line;
  EXPECT_FALSE(store->SaveWaits());
  EXPECT_EQ(dra::testing::ReadFile(path), before);
  EXPECT_EQ(dra::testing::ThreadCount(), threads) << "the walk's thread has ended";
  holder.reset();
  walking->Reset();
}

// What does not wait: frames whose copies exceed the budget walk the file where they are and are
// written at once; an append to a file this process just wrote, and a replace, are written at once
// with no walk elsewhere; a named frame that holds no data is refused at once, the file as it was.
TEST_F(FramesPendingSave, WhatIsWrittenAtOnce) {
  constexpr int kRecords = 300;
  // Over the budget.
  std::string path = LongFile("over.usb-data", kRecords);
  // Two frames' copies fit, three do not.
  store->SetPendingSaveCopyBudget(2 * CaptureAreaCopyBytes(*store->GetFramePtr(2)));
  ASSERT_EQ(SaveRun(path, 2, 3, true), 0);
  EXPECT_EQ(walking->asked, 0);
  EXPECT_FALSE(store->SaveWaits());
  ExpectRecordsOf(path, kRecords + 1, {2, 3, 4});
  store->SetPendingSaveCopyBudget(TFrameBuffer::kPendingSaveCopyBudget);

  // A file this process has just written: its end is known, nothing is walked.
  ASSERT_EQ(SaveRun(path, 5, 2, true), 0);
  EXPECT_EQ(walking->asked, 0);
  ExpectRecordsOf(path, kRecords + 4, {5, 6});

  // A replace of a long file.
  path = LongFile("replaced.usb-data", kRecords);
  ASSERT_EQ(SaveRun(path, 3, 1, false), 0);
  EXPECT_EQ(walking->asked, 0);
  ExpectRecordsOf(path, 1, {3});

  // Frame 3 holds no data: refused at once, nothing copied, no walk.
  path = LongFile("empty.usb-data", kRecords);
  const std::string before = dra::testing::ReadFile(path);
  store->ValidateFrame(3, false);
  host->boxes.clear();
  EXPECT_EQ(SaveRun(path, 2, 3, true), kLoadCannotOpen);
  EXPECT_EQ(walking->asked, 0);
  EXPECT_FALSE(store->SaveWaits());
  ASSERT_EQ(host->boxes.size(), 1u);
  EXPECT_EQ(host->boxes[0].text, "Frame 3 contains no data.  Save aborted");
  EXPECT_EQ(dra::testing::ReadFile(path), before);
}

// An append that must not wait takes the file's lock only when it is free: while another append
// holds the file it is handed elsewhere at once, the file as it was; a walk ahead waits there for
// the turn (and can be stopped meanwhile), and the append then takes its turn at once.
TEST_F(FramesStore, AnAppendThatMustNotWaitIsHandedOnWhileAnotherHoldsTheFile) {
  for (int n = 1; n <= 6; ++n) Put(n, 8, 4, static_cast<short>(n));
  const std::string path = dra::testing::MakeTempDir("held") + "/shared.usb-data";
  constexpr int kRecords = 20;
  ASSERT_EQ(SaveRun(path, 1, kRecords, false), 0);
  TFrame<short>* f = store->GetFramePtr(2);
  ASSERT_NE(f, nullptr);
  FrameFileWriter holder;
  ASSERT_EQ(holder.Open(path.c_str(), true, host->HeaderCodec()), 0);
  const std::string before = dra::testing::ReadFile(path);
  FrameFileWriter writer;
  EXPECT_EQ(writer.Open(path.c_str(), true, host->HeaderCodec(), kRecordsWalkedInline), kWalkElsewhere);
  EXPECT_EQ(dra::testing::ReadFile(path), before);
  int asked = 0;
  EXPECT_EQ(WalkDataFileAhead(path, host->HeaderCodec(), [&] { return ++asked > kRecords + 3; }), ECANCELED);
  EXPECT_GT(asked, kRecords + 3);  // stopped while it waited for the turn, past its walk
  ASSERT_EQ(holder.Write(*f, host->HeaderCodec()), 0);
  ASSERT_EQ(holder.Commit(), 0);
  EXPECT_EQ(WalkDataFileAhead(path, host->HeaderCodec(), nullptr), 0);
  const long long reads = DataFileSlotReads();
  ASSERT_EQ(writer.Open(path.c_str(), true, host->HeaderCodec(), kRecordsWalkedInline), 0);
  EXPECT_EQ(DataFileSlotReads() - reads, 1);
  ASSERT_EQ(writer.Write(*f, host->HeaderCodec()), 0);
  ASSERT_EQ(writer.Commit(), 0);
  EXPECT_EQ(RecordsInFile(path.c_str(), host->HeaderCodec()), kRecords + 2);
}

// An append that may wait (a walk's own, at the program's end) is stopped as its caller is: in
// its wait for the file's turn while another append holds the file, and in its walk of records it
// does not know (asked before each). Stopped, it gives up having written nothing: the file as it
// was and not held, and the records its walk passed are kept, so the next append goes on from
// there.
TEST_F(FramesStore, AnAppendThatMayWaitIsStoppedInItsWaitForTheTurnAndInItsWalk) {
  for (int n = 1; n <= 6; ++n) Put(n, 8, 4, static_cast<short>(n));
  const std::string path = dra::testing::MakeTempDir("stopopen") + "/stop.usb-data";
  constexpr int kRecords = 60, kStoppedAfter = 20;
  ASSERT_EQ(SaveRun(path, 1, kRecords, false), 0);
  const std::string before = dra::testing::ReadFile(path);
  const IHeaderCodec& codec = host->HeaderCodec();
  TFrame<short>* f = store->GetFramePtr(2);
  ASSERT_NE(f, nullptr);
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "another append holds the file" : "the file walked");
    FrameFileWriter holder;
    if (held) {
      ASSERT_EQ(holder.Open(path.c_str(), true, codec), 0);
    }
    SetChangeTimeTickForTests(0);  // as another program's file: walked whole
    int asked = 0;
    bool turnCame = false;
    const long long reads = DataFileSlotReads();
    FrameFileWriter writer;
    EXPECT_EQ(writer.Open(path.c_str(), true, codec, -1,
                          {[&] { return ++asked > (held ? 3 : kStoppedAfter); }, [&] { turnCame = true; }}),
              ECANCELED);
    EXPECT_EQ(turnCame, !held);
    EXPECT_EQ(DataFileSlotReads() - reads, held ? 0 : kStoppedAfter);
    EXPECT_TRUE(dra::testing::ReadFile(path) == before) << "the file as it was";
  }
  // Not held: the next append takes its turn at once and walks on from where the stopped one got.
  const long long reads = DataFileSlotReads();
  FrameFileWriter writer;
  ASSERT_EQ(writer.Open(path.c_str(), true, codec), 0);
  EXPECT_EQ(DataFileSlotReads() - reads, 1 + kRecords - kStoppedAfter);
  ASSERT_EQ(writer.Write(*f, codec), 0);
  ASSERT_EQ(writer.Commit(), 0);
  EXPECT_EQ(RecordsInFile(path.c_str(), codec), kRecords + 1);
}

// What follows the last whole record is judged where the append must not wait only when it is
// short; a longer tail is judged by the walk ahead, and the append takes that judgment as long as
// the file is as the walk found it: it cuts what an append cuts and refuses what an append
// refuses, in the same words.
TEST_F(FramesStore, ALongTailIsJudgedByTheWalkAhead) {
  for (int n = 1; n <= 3; ++n) Put(n, 64, 32, static_cast<short>(n));
  const std::string dir = dra::testing::MakeTempDir("tail");
  const struct {
    const char* name;
    std::string tail;
    bool cut;
  } cases[] = {
      {"zeros, short", std::string(4096, '\0'), true},
      {"zeros, long", std::string(kTailJudgedInline + 4096, '\0'), true},
      {"no record, short", std::string(20000, 'x'), false},
      {"no record, long", std::string(kTailJudgedInline + 4096, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool isLong = static_cast<long long>(c.tail.size()) > kTailJudgedInline;
    const std::string path = dir + "/data.usb-data";
    ASSERT_EQ(SaveRun(path, 1, 3, false), 0);
    {
      FILE* f = std::fopen(path.c_str(), "ab");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(c.tail.data(), 1, c.tail.size(), f), c.tail.size());
      std::fclose(f);
    }
    const std::string before = dra::testing::ReadFile(path);
    // What an append that may wait says of a damaged file, as a program that knows nothing of it.
    std::string refused;
    if (!c.cut) {
      SetChangeTimeTickForTests(0);
      FrameFileWriter waits;
      EXPECT_EQ(waits.Open(path.c_str(), true, host->HeaderCodec()), EBADMSG);
      refused = DataFileSaveErrorText(dra::ERROR_FILE_CORRUPT, path);
      ASSERT_NE(refused.find("is damaged"), std::string::npos);
    }
    SetChangeTimeTickForTests(0);
    FrameFileWriter writer;
    int rc = writer.Open(path.c_str(), true, host->HeaderCodec(), kRecordsWalkedInline);
    if (isLong) {
      EXPECT_EQ(rc, kWalkElsewhere);
      EXPECT_EQ(dra::testing::ReadFile(path), before);
      ASSERT_EQ(WalkDataFileAhead(path, host->HeaderCodec(), nullptr), 0);
      rc = writer.Open(path.c_str(), true, host->HeaderCodec(), kRecordsWalkedInline);
    }
    if (c.cut) {
      ASSERT_EQ(rc, 0);
      TFrame<short>* f = store->GetFramePtr(1);
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(writer.Write(*f, host->HeaderCodec()), 0);
      ASSERT_EQ(writer.Commit(), 0);
      EXPECT_EQ(RecordsInFile(path.c_str(), host->HeaderCodec()), 4);
      EXPECT_EQ(dra::testing::ReadFile(path).size(), (before.size() - c.tail.size()) / 3 * 4);
    } else {
      EXPECT_EQ(rc, EBADMSG);
      EXPECT_EQ(DataFileSaveErrorText(dra::ERROR_FILE_CORRUPT, path), refused);
      EXPECT_EQ(dra::testing::ReadFile(path), before);
    }
  }
  SetChangeTimeTickForTests(0);
}

// A walk ahead remembers the last whole record's header as it read it: when the file changes
// under the walk (that header overwritten, another program's record finished behind it), the
// append that follows does not take the new bytes for what the walk judged, walks the file whole
// and refuses it for the damaged record, the file as it was.
TEST_F(FramesStore, AWalkAheadRemembersTheHeaderItRead) {
  for (int n = 1; n <= 4; ++n) Put(n, 64, 32, static_cast<short>(n));
  const std::string dir = dra::testing::MakeTempDir("walkchange");
  const std::string path = dir + "/data.usb-data";
  ASSERT_EQ(SaveRun(path, 1, 4, false), 0);
  const std::string four = dra::testing::ReadFile(path);
  const long long record = static_cast<long long>(four.size()) / 4;
  // Three records and the first bytes of the fourth, as a writer in progress leaves them.
  ASSERT_EQ(::truncate(path.c_str(), record * 3 + 100), 0);
  SetChangeTimeTickForTests(0);
  int asked = 0;
  bool changed = false;
  auto change = [&] {
    // Asked before each record: the fourth time before the bytes behind the third.
    if (++asked != 4) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string overwritten(kHeaderSlotSize, 'X');
    const std::string rest = four.substr(static_cast<std::size_t>(record * 3 + 100));
    changed = ::pwrite(fd, overwritten.data(), overwritten.size(), record * 2) ==
                  static_cast<ssize_t>(overwritten.size()) &&
              ::pwrite(fd, rest.data(), rest.size(), record * 3 + 100) == static_cast<ssize_t>(rest.size());
    ::close(fd);
    return false;
  };
  ASSERT_EQ(WalkDataFileAhead(path, host->HeaderCodec(), change), 0);
  ASSERT_TRUE(changed);
  const std::string before = dra::testing::ReadFile(path);
  ASSERT_EQ(before.size(), four.size());
  FrameFileWriter writer;
  EXPECT_EQ(writer.Open(path.c_str(), true, host->HeaderCodec()), EBADMSG);
  EXPECT_EQ(dra::testing::ReadFile(path), before);
  SetChangeTimeTickForTests(0);
}

// An append that must not wait reads only what is in memory: a file whose pages are not (dropped
// here where the system lets them go) is handed to a walk ahead, the file as it was.
TEST_F(FramesStore, AnAppendThatMustNotWaitReadsNoDisk) {
  for (int n = 1; n <= 6; ++n) Put(n, 8, 4, static_cast<short>(n));
  const std::string path = dra::testing::MakeTempDir("disk") + "/data.usb-data";
  ASSERT_EQ(SaveRun(path, 1, 40, false), 0);
  const std::string before = dra::testing::ReadFile(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fsync(fd), 0);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  const long page = ::sysconf(_SC_PAGESIZE);
  bool inMemory = true;
  if (void* map = ::mmap(nullptr, static_cast<std::size_t>(page), PROT_READ, MAP_SHARED, fd, 0); map != MAP_FAILED) {
    unsigned char resident = 1;
    inMemory = ::mincore(map, static_cast<std::size_t>(page), &resident) != 0 || (resident & 1) != 0;
    ::munmap(map, static_cast<std::size_t>(page));
  }
  ::close(fd);
  if (inMemory) GTEST_SKIP() << "this file system keeps the file's pages in memory";
  SetChangeTimeTickForTests(0);
  FrameFileWriter writer;
  EXPECT_EQ(writer.Open(path.c_str(), true, host->HeaderCodec(), kRecordsWalkedInline), kWalkElsewhere);
  EXPECT_EQ(dra::testing::ReadFile(path), before);
  // The walk ahead reads from the disk; then the append takes its turn at once.
  ASSERT_EQ(WalkDataFileAhead(path, host->HeaderCodec(), nullptr), 0);
  EXPECT_EQ(writer.Open(path.c_str(), true, host->HeaderCodec(), kRecordsWalkedInline), 0);
}

namespace {

// A store over a host that walks elsewhere, and data files of many small records made by the frame
// file writer: record r holds 8 x 4 pixels r + x + 10 y. The process then forgets the file, as one
// another program wrote.
class FramesPendingLoad : public FramesPendingSave {
 protected:
  static constexpr int kRecords = 3000;
  std::string ManyRecords(const std::string& name, int records = kRecords) {
    const std::string path = dir + "/" + name;
    TFrame<short> frame(4, 8, host.get());
    *frame.header = MakeHeader(*host, 8, 4);
    FrameFileWriter writer;
    EXPECT_EQ(writer.Open(path.c_str(), false, host->HeaderCodec()), 0);
    for (int r = 1; r <= records; ++r) {
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) frame.p[y][x] = static_cast<short>(r + x + 10 * y);
      EXPECT_EQ(writer.Write(frame, host->HeaderCodec()), 0);
    }
    EXPECT_EQ(writer.Commit(), 0);
    Forget();
    return path;
  }
  void Forget() {
    SetChangeTimeTickForTests(0);
    TFrame<short>::LastRead() = {};
  }
  DRALoadSaveStruct Asked(const std::string& path, int startRecord, int frames = 3) {
    DRALoadSaveStruct ls = DefaultLoadSave();
    std::snprintf(ls.FileName, sizeof ls.FileName, "%s", path.c_str());
    ls.StartFrame = 2;
    ls.StartRecord = startRecord;
    ls.NumberRecords = frames;
    return ls;
  }
  // Frames 2.. hold records `first`.. as the file was written (or, record 0, Renew's frames); of a
  // file of runs (Sized), their sizes and pixels.
  void ExpectFramesHold(int first, int frames = 3, int run = 0, int base = 0) {
    for (int i = 0; i < frames; ++i) {
      SCOPED_TRACE("frame " + std::to_string(2 + i));
      TFrame<short>* f = store->GetFramePtr(2 + i);
      ASSERT_NE(f, nullptr);
      const int h = first > 0 ? Height(first + i, run) : 4;
      ASSERT_EQ(+f->header->Capture.CaptureSize.y, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < 8; ++x)
          ASSERT_EQ(f->p[y][x], first > 0 ? base + first + i + x + 10 * y : 10 * (2 + i) + x) << x << "," << y;
    }
  }
  // The height of record r of a file of runs of `run` records: 4, 3 and 2 rows in turn (0: 4 rows).
  static int Height(int r, int run) { return run == 0 ? 4 : 4 - ((r - 1) / run) % 3; }
  // Records first..last of such a file, byte by byte as the test builds them: record r holds 8 x
  // Height(r) pixels base + r + x + 10 y.
  std::string Sized(int first, int last, int run, int base = 0) {
    std::string bytes;
    for (int r = first; r <= last; ++r) bytes += Record(*host, 8, Height(r, run), base + r);
    return bytes;
  }
  // Holds walks before their ends (DRA_TEST_HOLD_WALKS) while the hold file is there.
  void HoldWalkEnds() {
    hold = dir + "/hold";
    dra::testing::WriteFile(hold, "");
    ::setenv("DRA_TEST_HOLD_WALKS", hold.c_str(), 1);
  }
  // Waits until a walk is held there (polled for; only a hang takes the limit).
  void AwaitHeldWalk() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    struct stat st {};
    while (::stat((hold + ".held").c_str(), &st) != 0 && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
    ASSERT_EQ(::stat((hold + ".held").c_str(), &st), 0) << "the walk is held";
  }
  void ReleaseWalks() { std::remove(hold.c_str()); }
  void TearDown() override {
    ReleaseWalks();
    ::unsetenv("DRA_TEST_HOLD_WALKS");
    FramesPendingSave::TearDown();
  }
  std::string hold;
};

}  // namespace

// Records this process handed to a thread of their own for a file (the logs' writer) and not yet
// made are waited for by a load of that file: it asks for the records those appends make, and
// reads them once they are there (not "beyond the end" while they are on their way), also where
// the file itself is not there yet (its first record, started anew, still on its way).
TEST_F(FramesPendingLoad, ALoadWaitsForTheAppendsHandedOverBeforeIt) {
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "a file of 10 records" : "a file not there yet");
    walking->Reset();
    const std::string path = there ? ManyRecords("logged.usb-data", 10) : dir + "/new.usb-data";
    const int first = there ? 11 : 1;
    AppendHandedOver(path);
    AppendHandedOver(path);
    std::vector<int> told;
    // Asked for under another spelling than the log's.
    const std::string asked = dir + "/." + path.substr(dir.size());
    DRALoadSaveStruct ls = Asked(asked, first, 2);
    ASSERT_EQ(store->Load(ls, [&](int code) { told.push_back(code); }), TFrameBuffer::kLoadPending);
    EXPECT_TRUE(AppendsPending(asked));
    // The appends are made (the next two records, as the writer would write them), then told.
    TFrame<short> frame(4, 8, host.get());
    *frame.header = MakeHeader(*host, 8, 4);
    FrameFileWriter writer;
    ASSERT_EQ(writer.Open(path.c_str(), there, host->HeaderCodec()), 0);
    for (int r = first; r <= first + 1; ++r) {
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) frame.p[y][x] = static_cast<short>(r + x + 10 * y);
      ASSERT_EQ(writer.Write(frame, host->HeaderCodec()), 0);
    }
    ASSERT_EQ(writer.Commit(), 0);
    AppendMade(path);
    EXPECT_TRUE(AppendsPending(path)) << "one of two made";
    AppendMade(path);
    EXPECT_FALSE(AppendsPending(path));
    walking->WaitForWalks();
    EXPECT_EQ(store->LoadWalked(walking->LastWalk()), kLoadOk);
    EXPECT_EQ(told, std::vector<int>{kLoadOk});
    ExpectFramesHold(first, 2);
  }
}

// A load far into a file this process does not know walks it on a thread of its own: Load answers
// at once (the walk is held before it reads, and the caller is already back), nothing is loaded
// meanwhile, and at the walk's end the frames hold exactly the records asked for, read straight
// from their place: across the walk and the load no record's header is read twice (the first
// record's at each check of the file, the last one's once to know the file is as walked). A load
// whose place is known then, or near the file's start, is made at once.
TEST_F(FramesPendingLoad, AFarLoadWaitsForItsWalkAndReadsNoHeaderTwice) {
  const std::string path = ManyRecords("many.usb-data");
  const std::string hold = dir + "/hold";
  dra::testing::WriteFile(hold, "");
  HoldWalksBeforeReadingForTests(hold);
  struct Unhold {
    ~Unhold() { HoldWalksBeforeReadingForTests(""); }
  } unhold;
  const long long reads = DataFileSlotReads();
  DRALoadSaveStruct ls = Asked(path, kRecords - 100);
  std::vector<int> told;
  ASSERT_EQ(store->Load(ls, [&](int code) { told.push_back(code); }), TFrameBuffer::kLoadPending);
  EXPECT_EQ(walking->asked, 1);
  EXPECT_EQ(WalkOwner(walking->notices.back()), kWalkForLoad);
  EXPECT_TRUE(store->LoadWaits());
  EXPECT_TRUE(told.empty());
  ExpectFramesHold(0);
  std::remove(hold.c_str());
  walking->WaitForWalks();
  ExpectFramesHold(0);
  EXPECT_EQ(store->LoadWalked(walking->LastWalk()), kLoadOk);
  EXPECT_EQ(told, std::vector<int>{kLoadOk});
  EXPECT_FALSE(store->LoadWaits());
  ExpectFramesHold(kRecords - 100);
  EXPECT_EQ(DataFileSlotReads() - reads, kRecords + 2 + 1 + 3);

  // Known now: made at once, reading only the last known header and those loaded.
  walking->Reset();
  TFrame<short>::LastRead() = {};
  long long before = DataFileSlotReads();
  ls = Asked(path, 1234);
  EXPECT_EQ(store->Load(ls), kLoadOk);
  EXPECT_EQ(walking->asked, 0);
  ExpectFramesHold(1234);
  EXPECT_EQ(DataFileSlotReads() - before, 1 + 1 + 3);
  // Near the start of a file it does not know: made at once.
  Forget();
  ls = Asked(path, 1 + kRecordsWalkedInline);
  EXPECT_EQ(store->Load(ls), kLoadOk);
  EXPECT_EQ(walking->asked, 0);
  ExpectFramesHold(1 + kRecordsWalkedInline);
}

// What a load that waited for its walk answers is what the load made at once answers (the same
// codes for a record beyond the end, or behind a damaged record); while
// it waits, another load into the numbered frames is refused, and a run started meanwhile drops it.
// Nothing is loaded in any of these.
TEST_F(FramesPendingLoad, AWaitingLoadAnswersAsALoadMadeAtOnce) {
  constexpr int kRecords = 500;
  const std::string path = ManyRecords("many.usb-data", kRecords);
  std::string damaged = dra::testing::ReadFile(path);
  const std::size_t recordBytes = damaged.size() / kRecords;
  damaged.replace(recordBytes * (kRecords / 2), 10, "garbage!!\n");
  const std::string broken = dra::testing::WriteFile(dir + "/damaged.usb-data", damaged);
  const struct {
    const char* what;
    std::string path;
    int record;
  } cases[] = {
      {"beyond the end", path, kRecords + 50},
      {"the last record and beyond", path, kRecords},
      {"behind a damaged record", broken, kRecords - 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // As a program that walks nowhere else loads it.
    Forget();
    auto plainHost = MakeHost(6);
    TFrameBuffer plain(plainHost.get());
    DRALoadSaveStruct ls = Asked(c.path, c.record);
    const int atOnce = plain.Load(ls);
    ASSERT_NE(atOnce, TFrameBuffer::kLoadPending);
    Forget();
    Renew();
    walking->Reset();
    ls = Asked(c.path, c.record);
    std::vector<int> told;
    ASSERT_EQ(store->Load(ls, [&](int code) { told.push_back(code); }), TFrameBuffer::kLoadPending);
    walking->WaitForWalks();
    EXPECT_EQ(store->LoadWalked(walking->LastWalk()), atOnce);
    EXPECT_EQ(told, std::vector<int>{atOnce});
  }

  // Another load meanwhile is refused; a run started meanwhile drops the waiting one.
  for (const bool runStopsAgain : {false, true}) {
    SCOPED_TRACE(runStopsAgain ? "a run started and stopped" : "a run under way");
    Forget();
    Renew();
    walking->Reset();
    host->boxes.clear();
    DRALoadSaveStruct ls = Asked(path, kRecords - 5);
    std::vector<int> told;
    ASSERT_EQ(store->Load(ls, [&](int code) { told.push_back(code); }), TFrameBuffer::kLoadPending);
    DRALoadSaveStruct near = Asked(path, 2);
    EXPECT_EQ(store->Load(near), static_cast<int>(dra::ERROR_BUSY));
    ASSERT_EQ(host->boxes.size(), 1u);
    EXPECT_EQ(host->boxes[0].text, "Another load waits for its data file to be checked.  Load aborted");
    host->running = true;
    store->RunStarted();
    if (runStopsAgain) host->running = false;
    walking->WaitForWalks();
    EXPECT_EQ(store->LoadWalked(walking->LastWalk()), static_cast<int>(dra::ERROR_OPERATION_ABORTED));
    EXPECT_EQ(told, std::vector<int>{static_cast<int>(dra::ERROR_OPERATION_ABORTED)});
    ASSERT_EQ(host->boxes.size(), 2u);
    EXPECT_EQ(host->boxes[1].text, "A run was started while the data file was checked.  Load aborted");
    ExpectFramesHold(0);
    host->running = false;
  }

  // The store destroyed while a load waits (the program closing): its walk is stopped and joined,
  // nobody is told.
  Forget();
  walking->Reset();
  const std::string hold = dir + "/hold";
  dra::testing::WriteFile(hold, "");
  HoldWalksBeforeReadingForTests(hold);
  DRALoadSaveStruct ls = Asked(path, kRecords - 5);
  std::vector<int> told;
  ASSERT_EQ(store->Load(ls, [&](int code) { told.push_back(code); }), TFrameBuffer::kLoadPending);
  store.reset();
  HoldWalksBeforeReadingForTests("");
  EXPECT_TRUE(told.empty());
}

// A load far into a file whose record size changes many times (three sizes in turn, in runs of 10,
// of 3, and changing at every record) is placed by its walk: the walk's end loads the records asked
// for at once, reading on the caller's thread only the file's first header, the last one the walk
// passed (to know the file is as it was), the one where the record asked begins and a few before
// it at most, besides those loaded.
TEST_F(FramesPendingLoad, AFarLoadIntoAFileOfManyRecordSizesIsPlacedByItsWalk) {
  constexpr int kRecords = 200, kFirst = kRecords - 5;
  for (const int run : {10, 3, 1}) {
    SCOPED_TRACE("runs of " + std::to_string(run));
    const std::string path = dra::testing::WriteFile(dir + "/sizes.usb-data", Sized(1, kRecords, run));
    Forget();
    Renew();
    walking->Reset();
    DRALoadSaveStruct ls = Asked(path, kFirst);
    std::vector<int> told;
    long long here = DataFileSlotReadsOnThisThread();
    ASSERT_EQ(store->Load(ls, [&](int code) { told.push_back(code); }), TFrameBuffer::kLoadPending);
    EXPECT_EQ(DataFileSlotReadsOnThisThread() - here, 1);
    walking->WaitForWalks();
    here = DataFileSlotReadsOnThisThread();
    EXPECT_EQ(store->LoadWalked(walking->LastWalk()), kLoadOk);
    EXPECT_EQ(told, std::vector<int>{kLoadOk});
    EXPECT_EQ(walking->asked, 1);
    EXPECT_LE(DataFileSlotReadsOnThisThread() - here, 3 + kRecordsWalkedInline + 3);
    ExpectFramesHold(kFirst, 3, run);
  }
}

// A file another program changes while a far load's walk is under way (held before its end here)
// is walked again on a thread of its own, and the load then reads the records on disk at the place
// asked: those of a file renamed over it, of the file rewritten in place (its records of other
// sizes and pixels, the same length), or, the file cut below the record, the code of a record
// beyond the end. The caller's thread walks none of it.
TEST_F(FramesPendingLoad, AFileChangedDuringTheWalkIsWalkedAgainBeforeTheRead) {
  constexpr int kRecords = 300, kFirst = 290;
  enum Change { kRenamedOver, kRewrittenInPlace, kCutBelow };
  for (const Change change : {kRenamedOver, kRewrittenInPlace, kCutBelow}) {
    SCOPED_TRACE(change == kRenamedOver ? "renamed over" : change == kRewrittenInPlace ? "rewritten in place" : "cut");
    const std::string path = dra::testing::WriteFile(dir + "/changed.usb-data", Sized(1, kRecords, 10));
    Forget();
    Renew();
    walking->Reset();
    HoldWalkEnds();
    DRALoadSaveStruct ls = Asked(path, kFirst);
    std::vector<int> told;
    const long long here = DataFileSlotReadsOnThisThread();
    ASSERT_EQ(store->Load(ls, [&](int code) { told.push_back(code); }), TFrameBuffer::kLoadPending);
    AwaitHeldWalk();
    int run = 10, base = 0;
    if (change == kRenamedOver) {
      run = 7;
      base = 2000;
      const std::string other = dra::testing::WriteFile(dir + "/other.usb-data", Sized(1, kRecords + 20, run, base));
      ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    } else if (change == kRewrittenInPlace) {
      // As many records of each size, in runs of 5: the same length, the records moved.
      run = 5;
      base = 1000;
      const std::string bytes = Sized(1, kRecords, run, base);
      ASSERT_EQ(bytes.size(), dra::testing::ReadFile(path).size());
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(WriteFully(fd, bytes.data(), static_cast<long long>(bytes.size()), 0));
      ::close(fd);
    } else {
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(Sized(1, kFirst - 40, 10).size())), 0);
    }
    ReleaseWalks();
    walking->WaitForWalks();
    EXPECT_EQ(store->LoadWalked(walking->LastWalk()), TFrameBuffer::kLoadPending);
    EXPECT_EQ(walking->asked, 2);
    EXPECT_TRUE(told.empty());
    walking->WaitForWalks();
    const int expected = change == kCutBelow ? kLoadBeyondEnd : kLoadOk;
    EXPECT_EQ(store->LoadWalked(walking->LastWalk()), expected);
    EXPECT_EQ(told, std::vector<int>{expected});
    EXPECT_LE(DataFileSlotReadsOnThisThread() - here, 2 * (3 + kRecordsWalkedInline) + 3);
    ExpectFramesHold(change == kCutBelow ? 0 : kFirst, 3, run, base);
  }
}

// A file this process walked, which another program then rewrote up to the record asked (four
// records before it and itself written as two records of the same bytes, those behind kept in
// place) and appended to: the record the walk placed there no longer begins where it did, so the
// file is walked again, and the load reads the records now numbered as asked.
TEST_F(FramesPendingLoad, AFileRewrittenUpToTheRecordAskedIsWalkedAgain) {
  constexpr int kRecords = 300, kFirst = 290;
  const std::string path = dra::testing::WriteFile(dir + "/middle.usb-data", Sized(1, kRecords, 0));
  Forget();
  ASSERT_EQ(WalkDataFile(path, host->HeaderCodec(), nullptr), 0);
  // Records 287..290 (8 x 4 each) become two records of 8 x (4 + 4 + 16384 / 16) pixels.
  const std::string merged = Record(*host, 8, 8 + 16384 / 16, 5000) + Record(*host, 8, 8 + 16384 / 16, 6000);
  const std::string before = Sized(1, kFirst - 4, 0);
  ASSERT_EQ(merged.size(), Sized(kFirst - 3, kFirst, 0).size());
  const std::string added = Sized(kRecords + 1, kRecords + 5, 0);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteFully(fd, merged.data(), static_cast<long long>(merged.size()), static_cast<long long>(before.size())));
  ASSERT_TRUE(WriteFully(fd, added.data(), static_cast<long long>(added.size()),
                         static_cast<long long>(Sized(1, kRecords, 0).size())));
  ::close(fd);
  walking->Reset();
  DRALoadSaveStruct ls = Asked(path, kFirst);
  ASSERT_EQ(store->Load(ls), TFrameBuffer::kLoadPending);
  walking->WaitForWalks();
  EXPECT_EQ(store->LoadWalked(walking->LastWalk()), kLoadOk);
  // Record 290 is now the one written as 292.
  ExpectFramesHold(kFirst + 2);
}

namespace {
// A file of 40 records whose size changes every 5 (FramesPendingLoad::Sized; `run` 0: all of one
// size), walked, then changed by another program: records 10 and 11 rewritten as one record of the
// same bytes (every byte from record 12 on kept in place), the header words of a record rewritten
// (its time; its sizes and pixels kept) or a few of its header's bytes edited, records appended.
class FramesChangedBehindTheWalk : public FramesPendingLoad {
 protected:
  static constexpr int kRecords = 40, kRun = 5, kAsked = 30;
  int run = kRun;
  std::string path;
  void MakeFile() {
    path = dra::testing::WriteFile(dir + "/changed.usb-data", Sized(1, kRecords, run));
    Forget();
  }
  // Changes the file in place as another program would (written at offsets, never truncated).
  void WriteAt(const std::string& bytes, long long at) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteFully(fd, bytes.data(), static_cast<long long>(bytes.size()), at));
    ::close(fd);
  }
  void MergeTenAndEleven() {
    const std::string merged = Record(*host, 8, Height(10, run) + Height(11, run) + 16384 / 16, 5000);
    ASSERT_EQ(merged.size(), Sized(10, 11, run).size());
    WriteAt(merged, static_cast<long long>(Sized(1, 9, run).size()));
  }
  // The header slot of the record at the place where record `r` was written: another time.
  void RewriteTimeAt(int r) {
    DRAHeader h = MakeHeader(*host, 8, Height(r, run));
    h.Time = {31, 15, 26, 6};
    WriteAt(Slot(h), static_cast<long long>(Sized(1, r - 1, run).size()));
  }
  // The header slot of the record at the place where record `r` was written, `edit`ed at the first
  // place (from the slot's start) where the header still reads, with the sizes it had: an edit that
  // a read which took the place would not refuse. The last byte of each word is tried first (a
  // change there weighs most in a sum of the slot's words: 2^56 times the byte's).
  void EditSlotAt(int r, const std::function<void(std::string&, std::size_t)>& edit) {
    const std::string slot = Slot(MakeHeader(*host, 8, Height(r, run)));
    for (const std::size_t step : {8, 1}) {
      for (std::size_t at = step - 1; at < slot.size(); at += step) {
        std::string edited = slot;
        edit(edited, at);
        DRAHeader h{};
        if (edited != slot && ParseHeaderSlot(host->HeaderCodec(), edited, h) && h.Capture.CaptureSize.x == 8 &&
            h.Capture.CaptureSize.y == Height(r, run)) {
          WriteAt(edited, static_cast<long long>(Sized(1, r - 1, run).size()));
          return;
        }
      }
    }
    FAIL() << "no place where the header reads after the edit";
  }
  void AppendThree() { WriteAt(Sized(kRecords + 1, kRecords + 3, run), static_cast<long long>(Sized(1, kRecords, run).size())); }
  // Record kAsked read from the file holds the record written as `written`, and the time of `hour` o'clock.
  void ExpectAskedReadsAs(int written, int hour) {
    TFrame<short> frame(4, 8, host.get());
    TFrame<short>::LastRead() = {};
    ASSERT_EQ(frame.Load(path.c_str(), kAsked), kLoadOk);
    ASSERT_EQ(+frame.header->Capture.CaptureSize.y, Height(written, run));
    for (int y = 0; y < Height(written, run); ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(frame.p[y][x], written + x + 10 * y) << x << "," << y;
    EXPECT_EQ(frame.header->Time.ti_hour, static_cast<uint32_t>(hour));
  }
};

// Small edits of a header slot, each at a place (`at` on) within a slot of 16384 bytes: edits that
// cancel out in sums of the slot's words, and plain ones.
struct SlotEdit {
  const char* what;
  std::size_t span;  // the bytes from `at` the edit may touch
  std::function<void(std::string&, std::size_t)> edit;
  bool farReadTookIt = false;  // a far read once missed it (its digest then: sums of the slot's words)
};
void AddTo(std::string& s, std::size_t at, int d) { s[at] = static_cast<char>(s[at] + d); }
const std::vector<SlotEdit>& SmallSlotEdits() {
  static const std::vector<SlotEdit> edits = {
      {"three bytes 64 apart changed by +1, -2, +1", 129,
       [](std::string& s, std::size_t at) {
         AddTo(s, at, 1);
         AddTo(s, at + 64, -2);
         AddTo(s, at + 128, 1);
       },
       true},
      {"three bytes 8 apart changed by +1, -2, +1", 17,
       [](std::string& s, std::size_t at) {
         AddTo(s, at, 1);
         AddTo(s, at + 8, -2);
         AddTo(s, at + 16, 1);
       }},
      {"two bytes 320 apart changed by +3 and -3", 321,
       [](std::string& s, std::size_t at) {
         AddTo(s, at, 3);
         AddTo(s, at + 320, -3);
       }},
      {"two bytes 512 apart changed by +32 and -32 (letters' case swapped, one each way)", 513,
       [](std::string& s, std::size_t at) {
         AddTo(s, at, 32);
         AddTo(s, at + 512, -32);
       },
       true},
      {"the same bit flipped in two bytes 512 apart", 513,
       [](std::string& s, std::size_t at) {
         s[at] ^= 0x20;
         s[at + 512] ^= 0x20;
       }},
      {"the top bit of two words 128 bytes apart flipped (each word 2^63 off)", 136,
       [](std::string& s, std::size_t at) {
         const std::size_t top = at / 8 * 8 + 7;
         s[top] ^= static_cast<char>(0x80);
         s[top + 128] ^= static_cast<char>(0x80);
       },
       true},
      {"two words 128 bytes apart swapped", 144,
       [](std::string& s, std::size_t at) {
         const std::size_t word = at / 8 * 8;
         std::swap_ranges(s.begin() + static_cast<std::ptrdiff_t>(word), s.begin() + static_cast<std::ptrdiff_t>(word + 8),
                          s.begin() + static_cast<std::ptrdiff_t>(word + 128));
       }},
      {"two neighbouring bytes swapped", 2, [](std::string& s, std::size_t at) { std::swap(s[at], s[at + 1]); }},
      {"a byte moved 64 bytes on", 65,
       [](std::string& s, std::size_t at) {
         std::rotate(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + 1),
                     s.begin() + static_cast<std::ptrdiff_t>(at + 65));
       }},
  };
  return edits;
}

}  // namespace

// The digest a walk keeps of a record's header slot (the 32 bits of WalkState::DigestOfSlot) changes
// with every small edit of the slot, wherever it is made (in the header's text or the blanks behind
// it): those that cancel out in sums of the slot's words as well as plain ones.
TEST(SlotDigest, EverySmallEditChangesTheDigestKept) {
  const auto host = MakeHost();
  DRAHeader h = MakeHeader(*host, 640, 480);
  h.Flags |= kHeaderFlagComment;
  std::snprintf(h.CommentLine, sizeof h.CommentLine, "%s", "Beam After The Telescope");
  const std::string slot = Slot(h);
  const std::uint32_t kept = WalkState::DigestOfSlot(SlotDigest(slot));
  for (const SlotEdit& e : SmallSlotEdits()) {
    SCOPED_TRACE(e.what);
    std::string edited = slot;
    int changed = 0;
    // Every place within a word, in the text and behind it.
    for (std::size_t at = 0; at + e.span <= slot.size(); at += 7) {
      e.edit(edited, at);
      const bool same = edited != slot && WalkState::DigestOfSlot(SlotDigest(edited)) == kept;
      changed += edited != slot;
      edited.replace(at, e.span, slot, at, e.span);
      if (same) {
        ADD_FAILURE() << "the digest kept is the same after the edit at byte " << at;
        break;
      }
    }
    EXPECT_GT(changed, 0);
  }
}

// A far read takes the place a walk found for the record asked only where every header slot from
// the place the walk kept up to that record reads, whole, as the walk saw it: a rewrite of the
// header words there has the file walked again, and the read gives the record now numbered as
// asked (records 10 and 11 merged: the one written as 31). Records only appended keep what the
// walk found (a few headers read, not the file's).
TEST_F(FramesChangedBehindTheWalk, AFarReadAfterTheWalkReadsTheRecordOnDiskAtThePlaceAsked) {
  const struct {
    const char* what;
    bool merge;
    int rewritten;  // the place (as written) whose header words are rewritten, 0 none
    int written, hour;
    bool walkedAgain;
  } cases[] = {
      {"records appended only", false, 0, kAsked, 14, false},
      {"its header words rewritten", false, kAsked, kAsked, 15, true},
      {"records 10 and 11 merged, the header words at its place rewritten", true, kAsked, kAsked + 1, 14, true},
      {"records 10 and 11 merged, the header words of the record before it rewritten", true, kAsked - 1, kAsked + 1, 14,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeFile();
    ASSERT_EQ(WalkDataFile(path, host->HeaderCodec(), nullptr), 0);
    if (c.merge) MergeTenAndEleven();
    if (c.rewritten > 0) RewriteTimeAt(c.rewritten);
    AppendThree();
    const long long reads = DataFileSlotReads();
    ExpectAskedReadsAs(c.written, c.hour);
    if (c.walkedAgain) {
      EXPECT_GE(DataFileSlotReads() - reads, kAsked);
    } else {
      EXPECT_LE(DataFileSlotReads() - reads, 1 + 1 + WalkState::kStretch);
    }
  }
}

// After another program merged records 10 and 11, made a small edit to the header slot at the place
// the walk kept for the record asked (the edits a far read once took for no change), the header
// still readable, and appended records, the far read sees the edit, walks the file again and gives
// the record now numbered as asked: in a file of one record size (where the place kept is the
// record's own) and in one of mixed sizes.
TEST_F(FramesChangedBehindTheWalk, ASmallEditOfTheHeaderAtThePlaceKeptIsSeen) {
  for (const int r : {0, static_cast<int>(kRun)}) {
    run = r;
    for (const SlotEdit& e : SmallSlotEdits()) {
      if (!e.farReadTookIt) continue;
      SCOPED_TRACE(std::string(e.what) + (run == 0 ? ", records of one size" : ", records of mixed sizes"));
      MakeFile();
      ASSERT_EQ(WalkDataFile(path, host->HeaderCodec(), nullptr), 0);
      MergeTenAndEleven();
      EditSlotAt(kAsked, e.edit);
      AppendThree();
      const long long reads = DataFileSlotReads();
      ExpectAskedReadsAs(kAsked + 1, 14);
      EXPECT_GE(DataFileSlotReads() - reads, kAsked);
    }
  }
}

// Another program that changes the file while it is walked: records appended meanwhile leave what
// the walk found standing (the same records walked again read alike); records 10 and 11 merged
// meanwhile (after the walk passed them) and records appended, which a read afterwards cannot tell
// from appends alone, have the walk remember nothing, so the read walks the file as it is.
TEST_F(FramesChangedBehindTheWalk, AFileRewrittenAndGrownDuringTheWalkIsNotTakenAsWalked) {
  for (const bool merge : {false, true}) {
    SCOPED_TRACE(merge ? "records 10 and 11 merged and records appended" : "records appended");
    MakeFile();
    int asked = 0;
    const std::function<bool()> stopped = [&] {
      if (++asked == 20) {
        if (merge) MergeTenAndEleven();
        AppendThree();
      }
      return false;
    };
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    RecordWalk found;
    EXPECT_EQ(WalkKnownRecords(fd, host->HeaderCodec(), found, -1, stopped), 0);
    ::close(fd);
    const long long reads = DataFileSlotReads();
    ExpectAskedReadsAs(merge ? kAsked + 1 : kAsked, 14);
    if (merge) {
      EXPECT_GE(DataFileSlotReads() - reads, kAsked);
    } else {
      EXPECT_LE(DataFileSlotReads() - reads, 1 + 1 + WalkState::kStretch);
    }
  }
}

// The stretches and digests a walk keeps are shared between a state and its copies: a read state
// dropped on one thread after reading through them, and a grown copy dropped on another, free each
// chunk once, after its last reader is done (ThreadSanitizer's run sees no race).
TEST(WalkStateChunks, AReadStateAndAGrownCopyDroppedOnTwoThreads) {
  constexpr long long kRecords = 5 * static_cast<long long>(WalkState::kSlotsPerChunk);
  auto add = [](WalkState& s, long long r) {
    DRAHeader h{};
    h.Capture.CaptureSize = {8, static_cast<int>(2 + r % 3)};
    s.Add(h, 8 * (2 + r % 3), static_cast<std::size_t>(r) * 0x9e3779b97f4a7c15ULL);
  };
  for (int round = 0; round < 20; ++round) {
    auto read = std::make_unique<WalkState>();
    for (long long r = 0; r < kRecords; ++r) add(*read, r);
    auto grown = std::make_unique<WalkState>(*read);
    for (long long r = kRecords; r < kRecords + 2 * static_cast<long long>(WalkState::kSlotsPerChunk); ++r)
      add(*grown, r);
    std::atomic<bool> readDropped{false};
    std::thread reader([&] {
      long long sum = 0;
      for (long long n = 1; n <= kRecords; n += 7) {
        WalkState::Place place;
        std::uint32_t digest = 0;
        if (read->PlaceOf(n, place) && read->SlotOf(n, digest)) sum += place.start + digest;
      }
      EXPECT_GT(sum, 0);
      read.reset();
      readDropped.store(true, std::memory_order_relaxed);
    });
    std::thread dropper([&] {
      // Not ordered after the reader by anything but the chunks' own counts.
      while (!readDropped.load(std::memory_order_relaxed)) std::this_thread::yield();
      grown.reset();
    });
    reader.join();
    dropper.join();
  }
}
