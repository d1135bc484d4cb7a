// The data log's walks of data files ahead of its appends, on threads of their own: the frames it
// could not log meanwhile, a log switched to another file, and what the program's end makes of a
// record that still waits.
#include <gtest/gtest.h>


#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "app/engine/capture/capture.h"
#include "app/engine/compute/compute.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/frames/framefile.h"
#include "app/engine/hub/tests/hub_fakes.h"
#include "app/engine/logging/logfile.h"
#include "app/engine/logging/logging.h"
#include "app/engine/logging/tests/logging_fixture.h"
#include "platform/base/errors.h"
#include "platform/testing/targetkinds.h"
#include "platform/testing/testenv.h"

using namespace logging_test;

namespace {

class LoggingWalks : public LoggingFiles {
 protected:
  void SetUp() override {
    LoggingFiles::SetUp();
    hub->SetWalkStarted([this](const std::string& path, long) { started.push_back(path); });
  }
  void TearDown() override {
    ::unsetenv("DRA_TEST_HOLD_WALKS");
    hub->SetWalkStarted(nullptr);
    SetChangeTimeTickForTests(0);
    LoggingFiles::TearDown();
  }
  // A data file of `records` records of frame 2 that this process then forgets, as another
  // program's (the data log's next append to it walks it whole); `one` is one record's bytes.
  std::string TheirFile(const std::string& name, int records, std::string* one = nullptr) {
    const std::string path = dir + "/" + name;
    DataLogOn(path);
    EXPECT_EQ(logging->LogData(2), 0);  // the log's first record replaces the file
    EXPECT_TRUE(PumpUntil([&] { return logging->LogsWritten(); }));  // on the writer's thread, if any
    const std::string record = Read(path);
    std::string theirs;
    for (int i = 0; i < records; ++i) theirs += record;
    WriteText(path, theirs);
    SetChangeTimeTickForTests(0);
    if (one) *one = record;
    return path;
  }
  // Walks ahead hold before their ends until Release (the test's hold, DRA_TEST_HOLD_WALKS);
  // WaitHeld returns once one is held.
  void Hold() {
    hold = dir + "/hold";
    WriteText(hold, "");
    ::setenv("DRA_TEST_HOLD_WALKS", hold.c_str(), 1);
  }
  void WaitHeld() {
    // Polled for; only a hang takes the limit.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!Exists(hold + ".held") && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_TRUE(Exists(hold + ".held")) << "the walk is held";
  }
  void Release() { std::remove(hold.c_str()); }
  // The records of the data file: the first pixel of each (frame 2's pixel (0, 0) when it was logged).
  std::vector<short> FirstPixels(const std::string& path, std::size_t recordBytes) {
    const std::string bytes = Read(path);
    std::vector<short> out;
    for (std::size_t at = 0; at + recordBytes <= bytes.size(); at += recordBytes) {
      short v = 0;
      std::memcpy(&v, bytes.data() + at + 16384, sizeof v);
      out.push_back(v);
    }
    return out;
  }
  std::vector<std::string> started;  // the walks begun, by file
  std::string hold;
};

// A data log that goes on in a file it does not know (another program's records) walks it on a
// thread of its own: the frame that found it so is written behind the file's records once the
// walk has ended (as it was then, though its frame was changed meanwhile), and the frames that
// came during the walk are not logged and are counted in the status.
TEST_F(LoggingWalks, TheDataLogWalksALongFileAheadAndCountsTheFramesItCouldNotLog) {
  FillFrame(2);
  std::string one;
  const std::string data = TheirFile("theirs.usb-data", 100, &one);
  const std::string theirs = Read(data);
  store->GetFramePtr(2)->p[0][0] = 777;
  ASSERT_EQ(logging->LogData(2), 0);
  ASSERT_TRUE(logging->DataLogWaits());
  EXPECT_EQ(started, std::vector<std::string>{data});
  store->GetFramePtr(2)->p[0][0] = 555;  // the ring takes the frame again
  ASSERT_EQ(logging->LogData(2), 0);
  ASSERT_EQ(logging->LogData(2), 0);
  EXPECT_EQ(logging->FramesNotLogged(), 2);
  ASSERT_FALSE(links.statuses.empty());
  EXPECT_EQ(links.statuses.back(), "2 frames not logged while " + data + " is checked");
  EXPECT_EQ(Read(data), theirs) << "nothing written while the file is walked";
  // The walk's end is posted from its thread (polled for; only a hang takes the limit).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (walked == 0 && std::chrono::steady_clock::now() < limit) {
    client.Pump();
    if (walked == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(walked, 1) << "the walk's end is posted";
  EXPECT_FALSE(logging->DataLogWaits());
  const std::string after = Read(data);
  ASSERT_EQ(after.size(), theirs.size() + one.size());
  EXPECT_EQ(after.substr(0, theirs.size()), theirs);
  // The record: the frame as it was when the walk began (pixel (0, 0) first behind the slot).
  short first = 0;
  std::memcpy(&first, after.data() + theirs.size() + 16384, sizeof first);
  EXPECT_EQ(first, 777);
  ASSERT_FALSE(links.statuses.empty());
  EXPECT_EQ(links.statuses.back(), "2 frames not logged while " + data + " was checked");
  // Whoever switched the log on and started the run hears it as news (no box at the desktop).
  ASSERT_EQ(hub->owned.size(), 1u);
  EXPECT_EQ(hub->owned[0].text, "2 frames not logged while " + data + " was checked");
  EXPECT_EQ(hub->owned[0].flags, static_cast<unsigned>(-1));
  EXPECT_EQ(hub->owned[0].owners, (std::vector<uint64_t>{0}));
  EXPECT_EQ(hubtest::Copy(hub->GetLogging().DataLogging), 1);
  // The next frame is appended at once: the file is known up to its end.
  ASSERT_EQ(logging->LogData(2), 0);
  EXPECT_FALSE(logging->DataLogWaits());
  EXPECT_EQ(Read(data).size(), theirs.size() + 2 * one.size());
}

// Another append holds the data file (another program's turn): the log's record does not wait
// for it where it is logged; it waits on the walk's thread for the file's turn, and is written
// behind the other's record once that is done. Frames meanwhile are counted as not logged.
TEST_F(LoggingWalks, TheDataLogsRecordWaitsForAnotherAppendsTurnElsewhere) {
  FillFrame(2);
  FillFrame(3);
  const std::string data = dir + "/shared.usb-data";
  DataLogOn(data);
  ASSERT_EQ(logging->LogData(2), 0);  // the log's first record replaces the file
  const std::string one = Read(data);
  FrameFileWriter holder;
  ASSERT_EQ(holder.Open(data.c_str(), true, hub->HeaderCodec()), 0);
  store->GetFramePtr(2)->p[0][0] = 777;
  ASSERT_EQ(logging->LogData(2), 0);
  ASSERT_TRUE(logging->DataLogWaits());
  ASSERT_EQ(logging->LogData(2), 0);
  EXPECT_EQ(logging->FramesNotLogged(), 1);
  EXPECT_EQ(Read(data), one) << "nothing written while the other append holds the file";
  store->GetFramePtr(3)->p[0][0] = 333;
  ASSERT_EQ(holder.Write(*store->GetFramePtr(3), hub->HeaderCodec()), 0);
  ASSERT_EQ(holder.Commit(), 0);
  // The walk's end is posted from its thread once the file's turn came (polled for; only a hang
  // takes the limit).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (walked == 0 && std::chrono::steady_clock::now() < limit) {
    client.Pump();
    if (walked == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(walked, 1);
  EXPECT_FALSE(logging->DataLogWaits());
  const std::string after = Read(data);
  ASSERT_EQ(after.size(), 3 * one.size());
  EXPECT_EQ(after.substr(0, one.size()), one);
  short theirs = 0, ours = 0;
  std::memcpy(&theirs, after.data() + one.size() + 16384, sizeof theirs);
  std::memcpy(&ours, after.data() + 2 * one.size() + 16384, sizeof ours);
  EXPECT_EQ(theirs, 333);
  EXPECT_EQ(ours, 777);
  EXPECT_EQ(hubtest::Copy(hub->GetLogging().DataLogging), 1);
}

// The data log switched to another file while the file it logged into is walked logs into the new
// file at once, whichever way it is switched (the file's name changed with the log on, or the log
// switched off and on again with the new name, which starts that file anew): the walk is the old
// file's, and the old file's record is still written behind its records when its walk ends. The
// frames not logged are those that came for the old file while it was walked, and its owners hear
// their count.
TEST_F(LoggingWalks, ASwitchedDataLogLogsIntoItsNewFileWhileTheOldIsWalked) {
  const struct {
    const char* name;
    bool offFirst;
  } ways[] = {{"DataFileName=G", false}, {"DataLogging=0, then DataLogging=1;DataFileName=G", true}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    FillFrame(2);
    std::string one;
    const std::string old = TheirFile(std::string("old-") + (way.offFirst ? "b" : "a") + ".usb-data", 100, &one);
    const std::string theirs = Read(old);
    const std::string next = dir + "/G-" + (way.offFirst ? "b" : "a") + ".usb-data";
    WriteText(next, one + one);  // what G held before: kept when appended to, replaced when started anew
    hub->owned.clear();
    links.statuses.clear();
    started.clear();
    walked = 0;
    Hold();
    store->GetFramePtr(2)->p[0][0] = 701;
    ASSERT_EQ(logging->LogData(2), 0);
    ASSERT_EQ(started, std::vector<std::string>{old});
    WaitHeld();
    store->GetFramePtr(2)->p[0][0] = 702;
    ASSERT_EQ(logging->LogData(2), 0);  // not logged: the old file is walked
    EXPECT_EQ(logging->FramesNotLogged(), 1);
    if (way.offFirst) SetLogging([](DRALoggingStruct& l) { l.DataLogging = 0; });
    SetLogging([&](DRALoggingStruct& l) {
      l.DataLogging = 1;
      std::snprintf(l.DataFileName, sizeof l.DataFileName, "%s", next.c_str());
    });
    // Three frames into the new file while the old one is still walked (its walk held).
    for (short v : {703, 704, 705}) {
      store->GetFramePtr(2)->p[0][0] = v;
      ASSERT_EQ(logging->LogData(2), 0);
    }
    EXPECT_TRUE(logging->DataLogWaits(old));
    EXPECT_FALSE(logging->DataLogWaits(next));
    EXPECT_EQ(logging->FramesNotLogged(), 1) << "no frame for the new file is held back";
    std::vector<short> expected = way.offFirst ? std::vector<short>{} : std::vector<short>{800, 800};
    for (short v : {703, 704, 705}) expected.push_back(v);
    EXPECT_EQ(FirstPixels(next, one.size()), expected);
    EXPECT_EQ(Read(old), theirs) << "the old file is as it was while it is walked";
    EXPECT_EQ(started.size(), 1u) << "no walk of the new file";
    Release();
    ASSERT_TRUE(PumpUntil([&] { return walked == 1; })) << "the old file's walk ended";
    EXPECT_FALSE(logging->DataLogWaits());
    const std::string after = Read(old);
    ASSERT_EQ(after.size(), theirs.size() + one.size()) << "the old file's record, behind its records";
    short first = 0;
    std::memcpy(&first, after.data() + theirs.size() + 16384, sizeof first);
    EXPECT_EQ(first, 701);
    ASSERT_EQ(hub->owned.size(), 1u);
    EXPECT_EQ(hub->owned[0].text, "1 frame not logged while " + old + " was checked");
    EXPECT_EQ(hub->owned[0].flags, static_cast<unsigned>(-1));
    EXPECT_EQ(hubtest::Copy(hub->GetLogging().DataLogging), 1);
    ::unsetenv("DRA_TEST_HOLD_WALKS");
  }
}

// The data log switched off and on again while its file is walked starts that file anew: its next
// write replaces the file, so the walk (of use only to the record behind the old records) is
// stopped, no thread left, its end told as none (what waits for it goes on), and the file holds the
// new record alone.
TEST_F(LoggingWalks, TheLogStartingItsWalkedFileAnewStopsTheWalk) {
  FillFrame(2);
  std::string one;
  const std::string data = TheirFile("anew.usb-data", 100, &one);
  const int threads = dra::testing::ThreadCount();
  Hold();
  ASSERT_EQ(logging->LogData(2), 0);
  WaitHeld();
  ASSERT_TRUE(logging->DataLogWaits(data));
  SetLogging([](DRALoggingStruct& l) { l.DataLogging = 0; });
  SetLogging([](DRALoggingStruct& l) { l.DataLogging = 1; });
  store->GetFramePtr(2)->p[0][0] = 909;
  ASSERT_EQ(logging->LogData(2), 0);
  EXPECT_FALSE(logging->DataLogWaits());
  EXPECT_EQ(dra::testing::ThreadCount(), threads) << "the walk's thread has ended";
  EXPECT_EQ(FirstPixels(data, one.size()), std::vector<short>{909});
  ASSERT_TRUE(PumpUntil([&] { return notWalked == 1; })) << "the stopped walk's end is told as none";
  EXPECT_EQ(walked, 0);
  Release();
}

// More files than are walked at once: the data log switched through six files it does not know
// while their walks are held. The first four are walked on threads of their own; the fifth is not
// walked where it is logged: it stays as it was, its frames are counted and shown, no copy of them
// is kept, and once the log has left it whoever logged into it hears how many frames it lost while
// it waited to be checked (it never was). The sixth, the log's file when the first walk ends, is
// walked then; its lost frames are told at that walk's end, and it is appended to at once after.
TEST_F(LoggingWalks, AFileBeyondTheWalksUnderWayWaitsForAWalkAndItsLostFramesAreTold) {
  FillFrame(2);
  std::string one;
  std::vector<std::string> files, before;
  for (int i = 1; i <= 6; ++i) {
    files.push_back(TheirFile("L" + std::to_string(i) + ".usb-data", 20, &one));
    before.push_back(Read(files.back()));
  }
  HoldWalksBeforeReadingForTests(hold = dir + "/hold");
  WriteText(hold, "");
  for (int i = 0; i < 6; ++i) {
    SetLogging([&](DRALoggingStruct& l) { std::snprintf(l.DataFileName, sizeof l.DataFileName, "%s", files[i].c_str()); });
    for (int frame = 0; frame < 3; ++frame) ASSERT_EQ(logging->LogData(2), 0) << files[i];
    if (i == 4) {
      EXPECT_EQ(links.statuses.back(), "3 frames not logged while " + files[4] + " waits to be checked");
      EXPECT_TRUE(hub->owned.empty()) << "nothing told while the log is in the file";
    }
  }
  HoldWalksBeforeReadingForTests("");
  EXPECT_EQ(started, std::vector<std::string>(files.begin(), files.begin() + 4)) << "four walks, none of the fifth";
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(Read(files[i]) == before[i]) << files[i] << " as it was";
  EXPECT_EQ(logging->FramesNotLogged(), 4 * 2 + 3) << "the fifth file told; the sixth's frames wait";
  ASSERT_EQ(hub->owned.size(), 1u);
  EXPECT_EQ(hub->owned[0].text, "3 frames not logged while " + files[4] + " waited to be checked");
  EXPECT_EQ(hub->owned[0].flags, static_cast<unsigned>(-1));

  Release();
  ASSERT_TRUE(PumpUntil([&] { return walked == 5; })) << "the four walks and the sixth file's";
  EXPECT_EQ(started.size(), 5u);
  EXPECT_EQ(started.back(), files[5]);
  EXPECT_FALSE(logging->DataLogWaits());
  std::vector<std::string> told;
  for (const auto& o : hub->owned) told.push_back(o.text);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Read(files[i]).size(), before[i].size() + one.size()) << "the record of " << files[i];
    EXPECT_NE(std::find(told.begin(), told.end(), "2 frames not logged while " + files[i] + " was checked"),
              told.end())
        << files[i];
  }
  EXPECT_NE(std::find(told.begin(), told.end(), "3 frames not logged while " + files[5] + " was checked"),
            told.end());
  EXPECT_EQ(told.size(), 6u);
  ASSERT_EQ(logging->LogData(2), 0);
  EXPECT_FALSE(logging->DataLogWaits());
  EXPECT_EQ(Read(files[5]).size(), before[5].size() + one.size()) << "appended at once";
}

// The frames not logged into a file while it is walked are told to whoever's lines they came
// from: A (5) switches the log into L1 and runs; B (6) switches it to L2 and runs; C (7) switches it
// back into L1, whose walk still runs, and runs. L1's news goes to A and C, L2's to B alone.
TEST_F(LoggingWalks, TheFramesNotLoggedAreToldToWhoeverLoggedThem) {
  FillFrame(2);
  const std::string l1 = TheirFile("L1.usb-data", 20), l2 = TheirFile("L2.usb-data", 20);
  Hold();
  auto runs = [&](uint64_t who, const std::string& file, int frames) {
    hub->workOwner = who;
    SetLogging([&](DRALoggingStruct& l) { std::snprintf(l.DataFileName, sizeof l.DataFileName, "%s", file.c_str()); });
    logging->RunStop(CM_RUN_START);
    for (int i = 0; i < frames; ++i) ASSERT_EQ(logging->LogData(2), 0);
    logging->RunStop(CM_RUN_STOP);
    hub->workOwner = 0;
  };
  runs(5, l1, 2);
  runs(6, l2, 2);
  runs(7, l1, 1);
  Release();
  ASSERT_TRUE(PumpUntil([&] { return walked == 2; }));
  std::vector<std::pair<uint64_t, std::string>> told;
  // Once each: a piece of news names every owner it is told to.
  for (const auto& o : hub->owned)
    for (const uint64_t owner : o.owners) told.emplace_back(owner, o.text);
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<std::pair<uint64_t, std::string>>{
                      {5, "2 frames not logged while " + l1 + " was checked"},
                      {6, "1 frame not logged while " + l2 + " was checked"},
                      {7, "2 frames not logged while " + l1 + " was checked"}}));
}

// Another append takes the file's turn each time a walk ahead has ended, before the record could
// follow it: after three walks in a row the record is appended on the fourth walk's own thread
// once the turn comes, never where it is logged (which would wait for the other's turn there, and
// fail when it does not come in time).
TEST_F(LoggingWalks, ARecordWhoseTurnIsTakenAgainAndAgainIsAppendedOnTheWalksThread) {
  FillFrame(2);
  std::string one;
  const std::string data = TheirFile("turns.usb-data", 20, &one);
  const std::size_t size = Read(data).size();
  aroundWalked = [&](const std::function<void()>& take) {
    FrameFileWriter other;
    ASSERT_EQ(other.Open(data.c_str(), true, hub->HeaderCodec()), 0);
    take();
  };  // the other append gives the file back having written nothing
  ASSERT_EQ(logging->LogData(2), 0);
  ASSERT_TRUE(PumpUntil([&] { return walked == kWalksAheadInARow; }));
  aroundWalked = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return walked == kWalksAheadInARow + 1; }));
  EXPECT_EQ(started.size(), static_cast<std::size_t>(kWalksAheadInARow + 1));
  EXPECT_FALSE(logging->DataLogWaits());
  EXPECT_EQ(Read(data).size(), size + one.size()) << "the record, behind the file's records";
  EXPECT_EQ(hubtest::Copy(hub->GetLogging().DataLogging), 1);
}

// Whether this process has the file at `path` open for writing somewhere.
bool OpenForWriting(const std::string& path) {
  struct stat want {};
  if (::stat(path.c_str(), &want) != 0) return false;
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return false;
  bool writing = false;
  while (const dirent* e = ::readdir(fds)) {
    const std::string fd = std::string("/proc/self/fd/") + e->d_name;
    struct stat st {};
    if (e->d_name[0] == '.' || ::stat(fd.c_str(), &st) != 0 || st.st_dev != want.st_dev || st.st_ino != want.st_ino)
      continue;
    const int flags = ::fcntl(std::atoi(e->d_name), F_GETFL);
    writing |= flags >= 0 && (flags & O_ACCMODE) == O_WRONLY;
  }
  ::closedir(fds);
  return writing;
}

// The record appended on the fourth walk's own thread is stopped as that walk is while it waits
// for the file's turn (another program holds a read lock on the file throughout, as its walk ahead
// of an append does, so no append of this one gets the turn): the log switched off and on starts
// the file anew at once, the walk's end told as none; at the program's end the record is named
// with what it waited for, the file as it was.
TEST_F(LoggingWalks, TheAppendOnTheWalksThreadIsStoppedWhileItWaitsForTheTurn) {
  FillFrame(2);
  for (const bool switched : {true, false}) {
    SCOPED_TRACE(switched ? "the log switched off and on" : "the program's end");
    std::string one;
    const std::string data = TheirFile(switched ? "switched.usb-data" : "ended.usb-data", 20, &one);
    const std::string before = Read(data);
    const int turn = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock whole {};
    whole.l_type = F_RDLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(turn, F_OFD_SETLK, &whole), 0);
    walked = notWalked = 0;
    ASSERT_EQ(logging->LogData(2), 0);
    // The main thread's tries at the turn close the file within the handler that made them: one
    // open for writing after the third walk's end is the fourth walk's append, waiting.
    ASSERT_TRUE(PumpUntil([&] { return walked == kWalksAheadInARow && OpenForWriting(data); }));
    if (switched) {
      SetLogging([](DRALoggingStruct& l) { l.DataLogging = 0; });
      SetLogging([](DRALoggingStruct& l) { l.DataLogging = 1; });
      store->GetFramePtr(2)->p[0][0] = 909;
      ASSERT_EQ(logging->LogData(2), 0);
      EXPECT_FALSE(logging->DataLogWaits());
      EXPECT_EQ(FirstPixels(data, one.size()), std::vector<short>{909});
      ASSERT_TRUE(PumpUntil([&] { return notWalked == 1; })) << "the stopped walk's end is told as none";
      EXPECT_EQ(walked, kWalksAheadInARow);
    } else {
      std::vector<std::string> lines;
      const auto tell = [&](const std::string& line) { lines.push_back(line); };
      EXPECT_EQ(logging->FinishWaitingRecords(std::chrono::steady_clock::now() + std::chrono::milliseconds(300), tell), 1);
      EXPECT_EQ(lines, std::vector<std::string>{"the data log's record into " + data +
                                                " was not written: another program held the file until the program had to end"});
      EXPECT_TRUE(Read(data) == before) << "the file as it was";
    }
    ::close(turn);
  }
}

// At the program's end a record that waits for its file's walk is written behind the file's
// records (its walk goes on); where another program holds the file past the close's deadline, it
// is not written, the file stays as it was, and the line told names the record's file and why.
TEST_F(LoggingWalks, AtTheEndAWaitingRecordIsWrittenOrNamed) {
  FillFrame(2);
  std::string one;
  const std::string data = TheirFile("end.usb-data", 100, &one);
  const std::string theirs = Read(data);
  store->GetFramePtr(2)->p[0][0] = 321;
  ASSERT_EQ(logging->LogData(2), 0);
  ASSERT_TRUE(logging->DataLogWaits());
  std::vector<std::string> lines;
  const auto tell = [&](const std::string& line) { lines.push_back(line); };
  EXPECT_EQ(logging->FinishWaitingRecords(std::chrono::steady_clock::now() + std::chrono::minutes(5), tell), 0);
  EXPECT_EQ(lines, std::vector<std::string>{});
  EXPECT_FALSE(logging->DataLogWaits());
  EXPECT_EQ(FirstPixels(data, one.size()).back(), 321);
  EXPECT_EQ(Read(data).size(), theirs.size() + one.size());

  const std::string held = TheirFile("held.usb-data", 100);
  const std::string before = Read(held);
  auto holder = std::make_unique<FrameFileWriter>();
  ASSERT_EQ(holder->Open(held.c_str(), true, hub->HeaderCodec()), 0);
  ASSERT_EQ(logging->LogData(2), 0);
  ASSERT_TRUE(logging->DataLogWaits(held));
  const int threads = dra::testing::ThreadCount();
  EXPECT_EQ(logging->FinishWaitingRecords(std::chrono::steady_clock::now() + std::chrono::milliseconds(300), tell), 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("the data log's record into " + held + " was not written: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("until the program had to end"), std::string::npos) << lines[0];
  EXPECT_EQ(Read(held), before);
  EXPECT_LT(dra::testing::ThreadCount(), threads) << "the walk's thread has ended";
  holder.reset();
}

// A counted run whose data log appends to a file it must walk first: its end ("complete") is told
// once the record that waited for the walk is in the file, or refused, and after what came of it:
// the refusal of a damaged file, then the frame not logged meanwhile. The writer made at once and
// on its own thread alike.
TEST_F(LoggingWalks, ACountedRunEndsOnceTheRecordThatWaitedForItsFilesWalkIsWrittenOrRefused) {
  FillFrame(2);
  SetLogging([](DRALoggingStruct& l) {
    l.LoggingMethod = 1;
    l.NumberFrames = 2;
  });
  const struct {
    const char* name;
    bool threaded;
    bool damaged;
  } cases[] = {{"whole", false, false}, {"damaged", false, true}, {"whole, writer's thread", true, false},
               {"damaged, writer's thread", true, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.threaded) {
      ASSERT_TRUE(logging->WriteOnThreadOfItsOwn());
    }
    // A controller's run and log: what they raise is told to it (no box at the desktop).
    hub->workOwner = 5;
    std::string one;
    const std::string data = TheirFile("run" + std::to_string(++n) + ".usb-data", 20, &one);
    // Put in place anew, as another program does, so that no thread of this one knows the file;
    // damaged: behind the whole records, bytes that are no record (the append is refused).
    WriteText(data + ".new", Read(data) + (c.damaged ? std::string(20000, 'x') : std::string()));
    ASSERT_EQ(std::rename((data + ".new").c_str(), data.c_str()), 0);
    SetChangeTimeTickForTests(0);
    const std::string theirs = Read(data);
    hub->owned.clear();
    client.got.clear();
    const auto count = [&](uint32_t message) {
      return std::count_if(client.got.begin(), client.got.end(), [&](const auto& g) { return g.message == message; });
    };
    // What the file holds and what was told when the run's end reaches the MDI client.
    std::optional<std::size_t> bytesAtEnd;
    std::vector<std::string> toldAtEnd;
    const auto base = client.onMessage;
    client.onMessage = [&](const dra::Msg& m) -> int64_t {
      if (m.message == CC_LOGGING_DONE && !bytesAtEnd) {
        bytesAtEnd = Read(data).size();
        for (const auto& o : hub->owned) toldAtEnd.push_back(o.text);
      }
      return base(m);
    };
    if (c.damaged) services->ExpectMessageBox("The data file is damaged, so nothing was appended", dra::IDOK);
    Hold();
    std::remove((hold + ".held").c_str());
    logging->RunStop(CM_RUN_START);
    for (short mark : {11, 12}) {
      store->GetFramePtr(2)->p[0][0] = mark;
      logging->HandleMessage(CC_LOG_DATA, CC_LOG_DATA, 2);
      logging->HandleMessage(CC_LOG_RESULTS, CC_LOG_RESULTS, 2);
      // The writer's thread hands the record back to be walked for: taken as the client pumps.
      if (mark == 11) {
        ASSERT_TRUE(PumpUntil([&] { return Exists(hold + ".held"); })) << "the walk is held";
      }
    }
    // The run has stopped itself after its two frames; its end waits for the walk.
    for (int i = 0; i < 5; ++i) client.Pump();
    EXPECT_EQ(count(dra::WM_COMMAND), 1) << "the run's stop";
    EXPECT_FALSE(bytesAtEnd) << "complete while the record waits for its file's walk";
    Release();
    EXPECT_TRUE(PumpUntil([&] { return bytesAtEnd.has_value(); }));
    client.onMessage = base;
    hub->workOwner = 0;
    EXPECT_EQ(count(CC_LOGGING_DONE), 1);
    const std::string news = "1 frame not logged while " + data + " was checked";
    if (c.damaged) {
      EXPECT_EQ(bytesAtEnd, theirs.size());
      EXPECT_EQ(Read(data), theirs);
      ASSERT_EQ(toldAtEnd.size(), 2u);
      EXPECT_EQ(toldAtEnd[0].rfind("The data file is damaged, so nothing was appended", 0), 0u) << toldAtEnd[0];
      EXPECT_EQ(toldAtEnd[1], news);
      EXPECT_EQ(hubtest::Copy(hub->GetLogging().DataLogging), 0);
    } else {
      EXPECT_EQ(bytesAtEnd, theirs.size() + one.size());
      EXPECT_EQ(FirstPixels(data, one.size()).back(), 11);
      EXPECT_EQ(toldAtEnd, std::vector<std::string>{news});
    }
  }
}

}  // namespace
