// The logs written on a thread of their own, as the program has them: the frames' handlers only
// hand the logs' work over, whatever the disk does; the files get every frame in order; what the
// writer cannot take in time, a failure and the program's end are told.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/capture/capture.h"
#include "app/engine/compute/compute.h"
#include "app/engine/frames/framefile.h"
#include "app/engine/logging/logging.h"
#include "app/engine/logging/logwriter.h"
#include "app/engine/logging/tests/logging_fixture.h"
#include "platform/base/files.h"

using namespace logging_test;

namespace {

class LogWriter : public LoggingFiles {
 protected:
  void SetUp() override {
    LoggingFiles::SetUp();
    ASSERT_TRUE(logging->WriteOnThreadOfItsOwn());
    hold = dir + "/hold";
  }
  void TearDown() override {
    dra::SetFileFaultForTests(nullptr);
    dra::HoldFlushesForTests("");
    std::remove(hold.c_str());
    LoggingFiles::TearDown();
  }
  // Every flush of the file layer waits until Release; WaitHeld returns once one does.
  void Hold() {
    WriteText(hold, "");
    std::remove((hold + ".held").c_str());
    dra::HoldFlushesForTests(hold);
  }
  bool WaitHeld() {
    return PumpUntil([&] { return Exists(hold + ".held"); });
  }
  void Release() { std::remove(hold.c_str()); }
  bool Written() {
    return PumpUntil([&] { return logging->LogsWritten(); });
  }
  // One frame through the logs as the pipeline hands it over: frame 2, its pixel (0, 0) `mark`.
  void Frame(short mark) {
    store->GetFramePtr(2)->p[0][0] = mark;
    logging->HandleMessage(CC_LOG_DATA, CC_LOG_DATA, 2);
    logging->HandleMessage(CC_LOG_RESULTS, CC_LOG_RESULTS, 2);
  }
  // The data file's records: the first pixel of each.
  std::vector<short> Marks(const std::string& path) {
    const std::string bytes = Read(path);
    const std::size_t record = 16384 + 4 * 3 * 2;
    std::vector<short> out;
    for (std::size_t at = 0; at + record <= bytes.size(); at += record) {
      short v = 0;
      std::memcpy(&v, bytes.data() + at + 16384, sizeof v);
      out.push_back(v);
    }
    return out;
  }
  std::string hold;
};

std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// The data log, the results log and both, each started anew and then appending: while the disk
// holds every flush (the file started anew flushes twice), the frames' handlers go on and make no
// write of their own; once the disk goes on, the files hold every frame, in the order they came.
TEST_F(LogWriter, ALoggedRunHandsEveryWriteOverAndTheFilesGetEveryFrameInOrder) {
  FrameOnView();
  const struct Row {
    const char* what;
    bool data, results;
  } rows[] = {{"the data log", true, false}, {"the results log", false, true}, {"both logs", true, true}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string data = dir + "/run" + std::to_string(++n) + ".usb-data";
    const std::string results = dir + "/run" + std::to_string(n) + ".RLG";
    SetLogging([](DRALoggingStruct& l) { l.DataLogging = l.ResultsLogging = 0; });
    if (row.results) ResultsLogOn(results, 1);
    if (row.data) DataLogOn(data);
    std::vector<short> marks;
    for (const bool anew : {true, false}) {
      SCOPED_TRACE(anew ? "started anew" : "appending");
      Hold();
      const long long before = dra::FileWritesOnThisThread();
      for (short i = 0; i < 5; ++i) {
        marks.push_back(static_cast<short>(100 * n + 10 * anew + i));
        Frame(marks.back());
        // The first frame's work is held in its flush (started anew) or written at once (appending).
        if (i == 0 && anew) {
          ASSERT_EQ(dra::FileWritesOnThisThread(), before) << "the file started anew by the frame's handler";
          ASSERT_TRUE(WaitHeld());
        }
      }
      EXPECT_EQ(dra::FileWritesOnThisThread(), before) << "no file written or flushed by the frames' handlers";
      Release();
      ASSERT_TRUE(Written());
      if (row.data) {
        EXPECT_EQ(Marks(data), marks);
      }
      if (row.results) {
        EXPECT_EQ(Lines(Read(results)), marks.size() + 1) << "a header and a row per frame";
      }
      dra::HoldFlushesForTests("");
    }
    EXPECT_EQ(logging->FramesNotLogged(), 0);
  }
}

// Frames beyond what may wait for the writer are not logged: counted in the status bar while
// they are, told once the writer has caught up, and the frames that waited are all written.
TEST_F(LogWriter, FramesBeyondTheBoundAreCountedAndToldOnceTheWriterCaughtUp) {
  FrameOnView();
  const std::string data = dir + "/bound.usb-data";
  DataLogOn(data);
  Hold();
  Frame(1);
  ASSERT_TRUE(WaitHeld());
  const std::size_t most = TLogging::kMostWaiting[0];
  for (std::size_t i = 1; i < most + 3; ++i) Frame(static_cast<short>(i + 1));
  EXPECT_EQ(logging->FramesNotLogged(), 3);
  ASSERT_FALSE(links.statuses.empty());
  EXPECT_EQ(links.statuses.back(), "3 frames not logged while " + data + " is being written");
  Release();
  ASSERT_TRUE(Written());
  std::vector<short> expected(most);
  for (std::size_t i = 0; i < most; ++i) expected[i] = static_cast<short>(i + 1);
  EXPECT_EQ(Marks(data), expected);
  EXPECT_EQ(logging->FramesNotLogged(), 0);
  EXPECT_EQ(links.statuses.back(), "3 frames not logged while " + data + " was being written");
}

// A write that fails on the writer's thread comes back as one that fails where it is made: the
// log is switched off, the run stopped, the failure told; the frames behind it in the same turn of
// the log are not written into the file the failure left.
TEST_F(LogWriter, AFailureOnTheWritersThreadSwitchesTheLogOffAndStopsTheRun) {
  FrameOnView();
  const std::string data = dir + "/fails.usb-data";
  DataLogOn(data);
  Frame(1);
  ASSERT_TRUE(Written());
  const std::string good = Read(data);
  // The new file's flush fails once the frames behind it were handed over (they would append to
  // the old file).
  std::atomic<bool> reached{false}, fail{false};
  const std::thread::id handlers = std::this_thread::get_id();
  dra::SetFileFaultForTests([&](std::string_view step, std::string_view) {
    if (step != "fsync") return 0;
    reached = true;
    if (std::this_thread::get_id() == handlers) return ENOSPC;  // (a flush of the handlers' own fails at once)
    while (!fail) std::this_thread::yield();
    return ENOSPC;
  });
  SetLogging([&](DRALoggingStruct& l) { l.DataLogging = 0; });
  DataLogOn(data);
  services->ExpectMessageBox("There is not enough space on the disk.", dra::IDOK);
  Frame(2);
  ASSERT_TRUE(PumpUntil([&] { return reached.load(); }));
  Frame(3);
  Frame(4);
  fail = true;
  ASSERT_TRUE(Written());
  dra::SetFileFaultForTests(nullptr);
  EXPECT_EQ(Read(data), good) << "the old file as it was, nothing appended to it";
  EXPECT_EQ(hubtest::Copy(hub->GetLogging().DataLogging), 0);
  EXPECT_EQ(commands, (std::vector<uint32_t>{10402}));
  EXPECT_EQ(services->PendingExpectations(), 0u);
}

// A failure that comes back after its run was stopped and another started (the same log, the
// same file) stops that other run too: whoever started it hears why, beside whoever the failed
// work was for.
TEST_F(LogWriter, AFailureThatStopsALaterRunIsToldToWhoeverStartedIt) {
  FrameOnView();
  const std::string data = dir + "/late.usb-data";
  hub->workOwner = 5;
  DataLogOn(data);
  logging->RunStop(CM_RUN_START);
  std::atomic<bool> reached{false}, fail{false};
  const std::thread::id handlers = std::this_thread::get_id();
  dra::SetFileFaultForTests([&](std::string_view step, std::string_view) {
    if (step != "fsync") return 0;
    reached = true;
    if (std::this_thread::get_id() == handlers) return ENOSPC;  // (a flush of the handlers' own fails at once)
    while (!fail) std::this_thread::yield();
    return ENOSPC;
  });
  Frame(1);
  ASSERT_TRUE(PumpUntil([&] { return reached.load(); }));
  logging->RunStop(CM_RUN_STOP);
  hub->workOwner = 6;
  logging->RunStop(CM_RUN_START);
  hub->workOwner = 0;
  hub->owned.clear();
  services->ExpectMessageBox("There is not enough space on the disk.", dra::IDOK);
  fail = true;
  ASSERT_TRUE(Written());
  dra::SetFileFaultForTests(nullptr);
  ASSERT_EQ(hub->owned.size(), 1u);
  std::vector<uint64_t> told = hub->owned[0].owners;
  std::sort(told.begin(), told.end());
  told.erase(std::unique(told.begin(), told.end()), told.end());
  EXPECT_EQ(told, (std::vector<uint64_t>{5, 6}));
  EXPECT_EQ(commands, (std::vector<uint32_t>{10402}));
}

// The program's end writes what waits for the writer by its deadline and names what it cannot:
// here another program holds the file's turn, so the record under way gives up its wait and the
// two behind it are not made; the file stays as it was.
TEST_F(LogWriter, TheProgramsEndNamesWhatTheWriterCouldNotWrite) {
  FrameOnView();
  const std::string data = dir + "/end.usb-data";
  DataLogOn(data);
  Frame(1);
  ASSERT_TRUE(Written());
  const std::string before = Read(data);
  const int turn = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
  struct flock whole {};
  whole.l_type = F_RDLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(turn, F_OFD_SETLK, &whole), 0);
  for (short i = 2; i <= 4; ++i) Frame(i);
  std::vector<std::string> told;
  EXPECT_EQ(logging->FinishWaitingRecords(std::chrono::steady_clock::now(), [&](const std::string& line) { told.push_back(line); }), 3);
  ::close(turn);
  EXPECT_EQ(told, std::vector<std::string>{"the data log's 3 records into " + data +
                                           " were not written: they were still waiting to be written when the program had to end"});
  EXPECT_EQ(Read(data), before);
}

// A run's end (TConfig::AfterLogsWritten, as the capture object and a counted run tell it) waits
// for what the logs were handed before it: while the disk holds the record's flush it is not
// told; it is told once the file holds the record, and at once when nothing waits.
TEST_F(LogWriter, ARunsEndIsToldOnceItsRecordsAreWritten) {
  FrameOnView();
  const std::string data = dir + "/end.usb-data";
  DataLogOn(data);
  Hold();
  Frame(1);
  Frame(2);
  ASSERT_TRUE(WaitHeld());
  std::vector<std::size_t> recordsAtEnd;
  hub->AfterLogsWritten([&] { recordsAtEnd.push_back(Marks(data).size()); });
  for (int i = 0; i < 5; ++i) client.Pump();
  EXPECT_TRUE(recordsAtEnd.empty()) << "told while the record's flush is held";
  Release();
  ASSERT_TRUE(PumpUntil([&] { return !recordsAtEnd.empty(); }));
  EXPECT_EQ(recordsAtEnd, std::vector<std::size_t>{2});
  hub->AfterLogsWritten([&] { recordsAtEnd.push_back(0); });
  EXPECT_EQ(recordsAtEnd.size(), 2u) << "nothing waits: told at once";
}

// A run's end waits for its own work only: while one run's record is held in its flush (its
// end waiting), a run that logs nothing ends at once; the held run ends once its record is in the
// file.
TEST_F(LogWriter, ARunThatLogsNothingEndsAtOnceWhileAnotherRunsFlushIsHeld) {
  FrameOnView();
  const std::string data = dir + "/a.usb-data";
  DataLogOn(data);
  Hold();
  logging->RunStop(CM_RUN_START);
  Frame(1);
  ASSERT_TRUE(WaitHeld());
  logging->RunStop(CM_RUN_STOP);
  std::vector<std::string> ends;
  hub->AfterLogsWritten([&] { ends.push_back("A, records " + std::to_string(Marks(data).size())); });
  SetLogging([](DRALoggingStruct& l) { l.DataLogging = 0; });
  // B: three frames with no log on.
  logging->RunStop(CM_RUN_START);
  for (short mark : {2, 3, 4}) Frame(mark);
  logging->RunStop(CM_RUN_STOP);
  hub->AfterLogsWritten([&] { ends.push_back("B"); });
  EXPECT_EQ(ends, std::vector<std::string>{"B"}) << "B's end does not wait for A's flush";
  Release();
  ASSERT_TRUE(PumpUntil([&] { return ends.size() == 2; }));
  EXPECT_EQ(ends, (std::vector<std::string>{"B", "A, records 1"}));
}

// The program's end is bounded by its deadline even where a flush never comes back (a hung
// share, a stick pulled out): it names the record under way, the records behind it and the frames
// not logged for the bound that nobody was told of yet, and returns. What is in the file is whole.
TEST_F(LogWriter, TheProgramsEndKeepsItsDeadlineWhenAFlushNeverComesBack) {
  FrameOnView();
  const std::string data = dir + "/stuck.usb-data";
  DataLogOn(data);
  Hold();
  Frame(1);
  ASSERT_TRUE(WaitHeld());
  const std::size_t most = TLogging::kMostWaiting[0];
  // The one under way counts until it is made: most - 1 wait behind it, 2 are not logged.
  for (std::size_t i = 0; i < most + 1; ++i) Frame(static_cast<short>(i + 2));
  ASSERT_EQ(logging->FramesNotLogged(), 2);
  std::vector<std::string> told;
  const auto begun = std::chrono::steady_clock::now();
  const int lost = logging->FinishWaitingRecords(begun + std::chrono::milliseconds(100),
                                                 [&](const std::string& line) { told.push_back(line); });
  // The deadline and the writer's moment after it; generous for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
  EXPECT_EQ(lost, static_cast<int>(most));
  EXPECT_EQ(told, (std::vector<std::string>{
                      "the data log's record into " + data +
                          " was still being written when the program had to end (the disk did not answer): it may not be in the file",
                      "the data log's " + std::to_string(most - 1) + " records into " + data +
                          " were not written: they were still waiting to be written when the program had to end",
                      "the data log: 2 frames not logged while " + data + " was being written"}));
  EXPECT_EQ(logging->FramesNotLogged(), 0);
  // The disk answers at last: the thread given up ends its write whole, or not at all.
  Release();
  EXPECT_EQ(TLogWriter::JoinLeftThreads(120000), 0);
  const std::vector<short> marks = Marks(data);
  EXPECT_TRUE(marks.empty() || marks == std::vector<short>{1}) << marks.size();
}

// A file another program grew must be walked at length before the next record: that record
// waits for the walk while the frames meanwhile are not logged (as where the logs write at once);
// once it is written, the next frames follow it.
TEST_F(LogWriter, ARecordThatWaitsForItsFilesWalkKeepsItsPlace) {
  FrameOnView();
  hub->SetWalkStarted([](const std::string&, long) {});
  const std::string data = dir + "/theirs.usb-data";
  DataLogOn(data);
  Frame(1);
  ASSERT_TRUE(Written());
  const std::string one = Read(data);
  std::string theirs;
  for (int i = 0; i < 40; ++i) theirs += one;
  WriteText(data + ".new", theirs);
  ASSERT_EQ(std::rename((data + ".new").c_str(), data.c_str()), 0);
  Frame(2);
  Frame(3);
  Frame(4);
  ASSERT_TRUE(PumpUntil([&] { return walked == 1 && logging->LogsWritten() && !logging->DataLogWaits(); }));
  Frame(5);
  ASSERT_TRUE(Written());
  hub->SetWalkStarted(nullptr);
  std::vector<short> expected(40, 1);
  expected.push_back(2);
  expected.push_back(5);
  EXPECT_EQ(Marks(data), expected);
  EXPECT_EQ(links.statuses.back(), "2 frames not logged while " + data + " was checked");
}

}  // namespace

// Each log file has its own writer: while one file's flush never comes back (a share that hangs),
// a run logging into other files (another data file, a results log) ends at once with its
// records and rows in them, in order; the run whose record is held ends only once its file holds
// it, and its starter hears once, after the bound, which file's disk has not answered.
class HeldFile : public LogWriter {
 protected:
  void SetUp() override {
    LogWriter::SetUp();
    ASSERT_EQ(::mkdir((dir + "/held").c_str(), 0700), 0);
    // Every flush of what lies below dir/held waits (on the writers' threads) until Release.
    dra::SetFileFaultForTests([this](std::string_view step, std::string_view name) {
      if (step != "fsync" || name.find("/held") == std::string_view::npos) return 0;
      reached = true;
      while (holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return 0;
    });
  }
  void TearDown() override {
    holding = false;
    LogWriter::TearDown();
  }
  std::atomic<bool> reached{false}, holding{true};
};

TEST_F(HeldFile, ARunLoggingElsewhereEndsAtOnceAndTheHeldRunsStarterHearsWhy) {
  FrameOnView();
  logging->SlowDiskNews = std::chrono::milliseconds(50);
  const std::string held = dir + "/held/a.usb-data", other = dir + "/b.usb-data", rows = dir + "/b.RLG";
  // A (controller 5): two records into the held file.
  hub->workOwner = 5;
  DataLogOn(held);
  logging->RunStop(CM_RUN_START);
  Frame(1);
  ASSERT_TRUE(PumpUntil([&] { return reached.load(); }));
  Frame(2);
  logging->RunStop(CM_RUN_STOP);
  std::vector<std::string> ends;
  hub->AfterLogsWritten([&] { ends.push_back("A " + std::to_string(Marks(held).size())); });
  // B (controller 6): the data log switched to another file, the results log on; three frames.
  hub->workOwner = 6;
  SetLogging([](DRALoggingStruct& l) { l.DataLogging = 0; });
  DataLogOn(other);
  ResultsLogOn(rows, 1);
  SetComputations([](DRAComputationsStruct& c) { c.Statistics = false; });  // a header and a row per frame
  logging->RunStop(CM_RUN_START);
  for (short mark : {3, 4, 5}) Frame(mark);
  logging->RunStop(CM_RUN_STOP);
  hub->AfterLogsWritten([&] {
    ends.push_back("B " + std::to_string(Marks(other).size()) + " " + std::to_string(Lines(Read(rows))));
  });
  ASSERT_TRUE(PumpUntil([&] { return !ends.empty(); }));
  EXPECT_EQ(ends, std::vector<std::string>{"B 3 4"}) << "B's end and files do not wait for A's flush";
  EXPECT_EQ(Marks(other), (std::vector<short>{3, 4, 5}));
  // A's starter hears it once the bound has passed, and once only.
  const std::string news = "The disk of " + held + " has not answered for 50 ms: the run's end waits for it";
  auto told = [&] {
    return std::count_if(hub->owned.begin(), hub->owned.end(), [&](const auto& o) { return o.text == news; });
  };
  ASSERT_TRUE(PumpUntil([&] { return told() > 0; }));
  const auto at = std::find_if(hub->owned.begin(), hub->owned.end(), [&](const auto& o) { return o.text == news; });
  EXPECT_EQ(at->flags, static_cast<unsigned>(-1));
  EXPECT_EQ(at->owners, std::vector<uint64_t>{5});
  EXPECT_NE(std::find(links.statuses.begin(), links.statuses.end(), news), links.statuses.end());
  const auto later = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  PumpUntil([&] { return std::chrono::steady_clock::now() > later; });
  EXPECT_EQ(told(), 1);
  EXPECT_EQ(ends.size(), 1u) << "A's end waits for its records";
  holding = false;
  ASSERT_TRUE(PumpUntil([&] { return ends.size() == 2; }));
  EXPECT_EQ(ends[1], "A 2");
  EXPECT_EQ(Marks(held), (std::vector<short>{1, 2}));
}

// Each file on its own writer keeps its own order and its own bound: the held file's queue full
// (frames beyond it not logged), the data log switched to another file logs every frame there at
// once, in order; once the disk answers, the held file gets its records in order too.
TEST_F(HeldFile, EachFileKeepsItsOrderAndItsOwnBound) {
  FrameOnView();
  const std::string held = dir + "/held/a.usb-data", other = dir + "/b.usb-data";
  DataLogOn(held);
  Frame(1);
  ASSERT_TRUE(PumpUntil([&] { return reached.load(); }));
  const std::size_t most = TLogging::kMostWaiting[0];
  std::vector<short> heldMarks{1}, otherMarks;
  for (std::size_t i = 1; i < most + 2; ++i) {
    Frame(static_cast<short>(i + 1));
    if (i < most) heldMarks.push_back(static_cast<short>(i + 1));
  }
  EXPECT_EQ(logging->FramesNotLogged(), 2);
  SetLogging([](DRALoggingStruct& l) { l.DataLogging = 0; });
  DataLogOn(other);
  for (short i = 0; i < 6; ++i) {
    otherMarks.push_back(static_cast<short>(1000 + i));
    Frame(otherMarks.back());
  }
  ASSERT_TRUE(PumpUntil([&] { return Marks(other).size() == otherMarks.size(); }));
  EXPECT_EQ(Marks(other), otherMarks);
  EXPECT_EQ(logging->FramesNotLogged(), 2) << "no frame of the other file not logged";
  holding = false;
  ASSERT_TRUE(Written());
  EXPECT_EQ(Marks(held), heldMarks);
  EXPECT_EQ(logging->FramesNotLogged(), 0);
}

// The close with two files whose flushes never come back (the data log's and the results log's,
// each on its writer) keeps its one deadline and names what each leaves; the healthy file's work
// was written. Once the disk answers, the threads given up end and are joined.
TEST_F(HeldFile, TheCloseKeepsItsDeadlineAndNamesWhatEachHeldFileLeaves) {
  FrameOnView();
  const std::string held = dir + "/held/a.usb-data", rows = dir + "/held/r.RLG", other = dir + "/b.usb-data";
  ResultsLogOn(rows, 1);
  SetComputations([](DRAComputationsStruct& c) { c.Statistics = false; });
  DataLogOn(held);
  Frame(1);
  ASSERT_TRUE(PumpUntil([&] { return reached.load(); }));
  Frame(2);
  SetLogging([](DRALoggingStruct& l) { l.DataLogging = 0; });
  DataLogOn(other);
  SetLogging([](DRALoggingStruct& l) { l.ResultsLogging = 0; });
  Frame(3);
  ASSERT_TRUE(PumpUntil([&] { return Marks(other).size() == 1; }));
  std::vector<std::string> told;
  const auto begun = std::chrono::steady_clock::now();
  logging->FinishWaitingRecords(begun + std::chrono::milliseconds(100), [&](const std::string& line) { told.push_back(line); });
  // The deadline and the writer's moment after it; generous for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
  std::sort(told.begin(), told.end());
  const std::string cut = " was still being written when the program had to end (the disk did not answer): it may not be in the file";
  const std::string waited = " was not written: it was still waiting to be written when the program had to end";
  EXPECT_EQ(told, (std::vector<std::string>{"the data log's record into " + held + waited, "the data log's record into " + held + cut,
                                            "the results log's row into " + rows + waited, "the results log's row into " + rows + cut}));
  EXPECT_EQ(Marks(other), std::vector<short>{3});
  holding = false;
  EXPECT_EQ(TLogWriter::JoinLeftThreads(120000), 0);
}
