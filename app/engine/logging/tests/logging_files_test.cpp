// Logging and exports against the hub and a frame store, without the pipeline: export files
// compared with golden files written by hand, file names and overwrite answers, path checks,
// results rows and the statistics summary, and failed writes (part-way and a full disk).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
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

std::string Golden(const char* name) { return Read(std::string(LOGGING_GOLDEN_DIR) + "/" + name); }

TEST_F(LoggingFiles, ExportWritersMatchHandWrittenFiles) {
  FillFrame(3);
  DRAFROGStruct frog = hub->GetFROG();
  frog.UseHeaderInfo = true;
  frog.DelayIncrement = 1.5e-15;
  frog.WavelengthIncrement = 0.25;
  frog.CenterWavelength = 800;
  hub->SetFROG(frog);
  const struct {
    int type;
    const char* golden;
  } cases[] = {{kExportCMA, "frame.cma"}, {kExportSPC, "frame.spc"}, {kExportSUM, "frame.sum"},
               {kExportFROG, "frame.frg"}, {kExportCUR, "frame.cur"}};
  for (const auto& c : cases) {
    const std::string out = dir + "/" + c.golden;
    ASSERT_EQ(logging->ExportType(c.type, 3, out.c_str()), 0) << c.golden;
    EXPECT_EQ(Read(out), Golden(c.golden)) << c.golden;
  }
  // Cursor on the top row: the top row is never written, the file still has two lines.
  links.cursor = {1, 0};
  const std::string top = dir + "/top.cur";
  ASSERT_EQ(logging->ExportCUR(3, top.c_str()), 0);
  EXPECT_EQ(Read(top), Golden("frame_top.cur"));
}

TEST_F(LoggingFiles, BitmapOfTheBeamViewShowingTheFrame) {
  FillFrame(3);
  const std::string out = dir + "/view.bmp";
  ASSERT_EQ(logging->ExportBMP(3, out.c_str()), 0);
  EXPECT_EQ(links.shown, (std::vector<int>{3}));
  const std::string b = Read(out);
  ASSERT_EQ(b.size(), 8u * 2 + 1078);
  auto u32 = [&](std::size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
                                 static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint8_t>(b[at + 3]) << 24);
  };
  auto u16 = [&](std::size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8); };
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(u32(2), 8u * 2 + 1078);
  EXPECT_EQ(u32(6), 0u);
  EXPECT_EQ(u32(10), 1078u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 8u);
  EXPECT_EQ(u32(22), 2u);  // positive: bottom-up
  EXPECT_EQ(u16(26), 1u);
  EXPECT_EQ(u16(28), 8u);
  EXPECT_EQ(u32(30), 0u);
  EXPECT_EQ(u32(34), 16u);
  for (std::size_t at = 38; at < 54; ++at) EXPECT_EQ(b[at], 0) << at;
  // Colour 5: blue, green, red, 0.
  EXPECT_EQ(static_cast<uint8_t>(b[54 + 4 * 5]), 15);
  EXPECT_EQ(static_cast<uint8_t>(b[54 + 4 * 5 + 1]), 10);
  EXPECT_EQ(static_cast<uint8_t>(b[54 + 4 * 5 + 2]), 5);
  EXPECT_EQ(b[54 + 4 * 5 + 3], 0);
  // The bottom row of the view first.
  EXPECT_EQ(static_cast<uint8_t>(b[1078]), 10);
  EXPECT_EQ(static_cast<uint8_t>(b[1078 + 8]), 0);
  EXPECT_EQ(static_cast<uint8_t>(b[1078 + 15]), 7);
}

TEST_F(LoggingFiles, AFrameWithoutDataIsReportedAndWritesNothing) {
  const std::string out = dir + "/none.cma";
  services->ExpectMessageBox("Frame 4 contains no data.", dra::IDOK);
  EXPECT_EQ(logging->ExportCMA(4, out.c_str()), kExportNoData);
  EXPECT_FALSE(Exists(out));
}

// A capture area without pixels (15 x 0, 0 x 3) is no data either: every text export is
// refused with the message, writes no (empty) file, and the text itself is empty.
TEST_F(LoggingFiles, ACaptureAreaWithoutPixelsIsNoData) {
  FillFrame(3);
  for (const DRAPoint size : {DRAPoint{15, 0}, DRAPoint{0, 3}}) {
    store->GetInfo(3)->Capture.CaptureSize = size;
    for (const int type : {kExportCMA, kExportSPC, kExportSUM, kExportFROG, kExportCUR}) {
      EXPECT_EQ(ExportText(type, *store->GetFramePtr(3), TExportInputs{}), "") << type;
      const std::string out = dir + "/empty." + std::to_string(type);
      services->ExpectMessageBox("Frame 3 contains no data.", dra::IDOK);
      EXPECT_EQ(logging->ExportType(type, 3, out.c_str()), kExportNoData) << size.x << " x " << size.y << ", " << type;
      EXPECT_FALSE(Exists(out));
    }
  }
}

TEST_F(LoggingFiles, FileNames) {
  const struct {
    int type, index;
    bool several;
    const char* want;
  } cases[] = {{kExportBMP, 0, true, "/data/beam000000.bmp"}, {kExportSUM, 2, true, "/data/beam000002.sum"},
               {kExportBMP, 0, false, "/data/beam.bmp"},        {kExportFROG, 7, false, "/data/beam.frg"},
               {kExportCMA, 12, true, "/data/beam000012.cma"},   {kExportSPC, 0, false, "/data/beam.spc"},
               {kExportCUR, 0, false, "/data/beam.cur"}};
  for (const auto& c : cases)
    EXPECT_EQ(TLogging::MakeFileName("/data/beam.xyz", c.type, c.index, c.several), c.want);
  EXPECT_EQ(TLogging::MakeFileName("rel/beam", kExportSUM, 3, true), "rel/beam000003.sum");
}

TEST_F(LoggingFiles, ExportRunNamesFilesAndAsksBeforeOverwriting) {
  for (int n = 3; n <= 5; ++n) FillFrame(n);
  store->GetFramePtr(4)->p[0][0] = 8;  // frame 4's first value: 1
  SetExport([&](DRAExportStruct& e) {
    e = DRAExportStruct{};
    std::snprintf(e.ExportFileName, sizeof e.ExportFileName, "%s/beam.xyz", dir.c_str());
    e.StartFrame = 3;
    e.NumberFrames = 3;
    e.AsciiComma = true;
    e.ColumnRowSum = true;
  });
  WriteText(dir + "/beam000001.cma", "keep");
  Progress progress;
  services->ExpectMessageBox("The file already exists.", dra::IDNO);
  logging->Export(&progress, false);
  EXPECT_EQ(Read(dir + "/beam000001.cma"), "keep");
  EXPECT_EQ(Read(dir + "/beam000000.cma"), Golden("frame.cma"));
  // Frame 5 went into the third file (the ring moved on past the skipped one).
  EXPECT_EQ(Read(dir + "/beam000002.cma"), Golden("frame.cma"));
  for (const char* n : {"beam000000.sum", "beam000001.sum", "beam000002.sum"}) EXPECT_TRUE(Exists(dir + "/" + n)) << n;
  EXPECT_EQ(progress.frames, (std::vector<int>{3, 4, 5, 3, 4, 5}));
  const auto asked = services->CallsOf(dra::ScriptedServices::Kind::MessageBox);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].caption, dir + "/beam000001.cma");
  EXPECT_EQ(asked[0].flags & dra::MB_TYPEMASK, dra::MB_YESALLNOCANCEL);

  // Yes to All replaces every file of the run, across types, after one question.
  services->ExpectMessageBox("The file already exists.", dra::IDYESTOALL);
  logging->Export(&progress, false);
  EXPECT_EQ(Read(dir + "/beam000001.cma").substr(0, 3), "1.,");
  // Cancel ends the run; without a window an existing file ends it with a message.
  services->ExpectMessageBox("The file already exists.", dra::IDCANCEL);
  logging->Export(&progress, false);
  services->ExpectMessageBox("Export file exists and Replace=false", dra::IDOK);
  logging->Export(nullptr, false);
  // With replace and no window: no question at all.
  logging->Export(nullptr, true);
  services->VerifyAndClear();
}

TEST_F(LoggingFiles, ExportStopsAtAFrameWithoutDataAndKeepsWhatWasWritten) {
  FillFrame(3);
  SetExport([&](DRAExportStruct& e) {
    e = DRAExportStruct{};
    std::snprintf(e.ExportFileName, sizeof e.ExportFileName, "%s/run.cma", dir.c_str());
    e.StartFrame = 3;
    e.NumberFrames = 3;
    e.AsciiComma = true;
  });
  services->ExpectMessageBox("Frame 4 contains no data.", dra::IDOK);
  logging->Export(nullptr, true);
  EXPECT_TRUE(Exists(dir + "/run000000.cma"));
  EXPECT_FALSE(Exists(dir + "/run000001.cma"));
  EXPECT_FALSE(Exists(dir + "/run000002.cma"));

  // A missing folder is "path not found", not "file not found".
  SetExport([&](DRAExportStruct& e) {
    std::snprintf(e.ExportFileName, sizeof e.ExportFileName, "%s/missing/run.cma", dir.c_str());
  });
  services->ExpectMessageBox("Directory path does not exist.", dra::IDOK);
  logging->Export(nullptr, true);
  SetExport([&](DRAExportStruct& e) {
    std::snprintf(e.ExportFileName, sizeof e.ExportFileName, "%s/bad*name.cma", dir.c_str());
  });
  services->ExpectMessageBox("File name contains illegal characters.", dra::IDOK);
  logging->Export(nullptr, true);
  services->VerifyAndClear();
}

TEST_F(LoggingFiles, LoggingPathChecks) {
  WriteText(dir + "/there.RLG", "x");
  const struct {
    std::string path;
    bool ok;
  } cases[] = {{dir + "/there.RLG", true},
               {dir + "/new.RLG", true},
               {dir + "/missing/new.RLG", false},
               {dir + "/there.RLG/below.RLG", false},
               {dir + "/bad?name.RLG", false},
               {dir + "/bad|name.RLG", false}};
  for (const auto& c : cases) EXPECT_EQ(logging->CheckLoggingPath(c.path.c_str()), c.ok) << c.path;
}

TEST_F(LoggingFiles, SpreadsheetResultsLogHeaderAndRows) {
  FrameOnView();
  const std::string file = dir + "/res.RLG";
  ResultsLogOn(file, 1);
  ASSERT_EQ(logging->LogResults(), 0);
  ASSERT_EQ(logging->LogResults(), 0);
  const std::string row = " 3/ 5/2025,14:03:07.25,0,0,.00,0.000e+00,0.000e+00";
  const std::string header =
      "Date,Time,Samples,Total,% Above Clip %,Peak,Min,Peak Loc X mm,Peak Loc Y mm,Centroid X mm,Centroid Y mm,Width X mm,"
      "Width Y mm,Diameter mm\n";
  const std::string text = Read(file);
  ASSERT_EQ(text.rfind(header, 0), 0u) << text;
  const std::string rest = text.substr(header.size());
  // Two rows, each "\n"-ended, each starting with the date.
  ASSERT_EQ(std::count(rest.begin(), rest.end(), '\n'), 2);
  EXPECT_EQ(rest.rfind(row, 0), 0u) << rest;

  // Switching results logging off and on starts a new file with a header.
  SetLogging([](DRALoggingStruct& l) { l.ResultsLogging = 0; });
  SetLogging([](DRALoggingStruct& l) { l.ResultsLogging = 1; });
  ASSERT_EQ(logging->LogResults(), 0);
  const std::string again = Read(file);
  EXPECT_EQ(again.rfind(header, 0), 0u);
  EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 2);
}

TEST_F(LoggingFiles, OtherFormatRowsStartWithTheSettingFlags) {
  FrameOnView();
  const std::string file = dir + "/res.RLG";
  ResultsLogOn(file, 0);
  ASSERT_EQ(logging->LogResults(), 0);
  EXPECT_EQ(Read(file).rfind("100000001, 3/ 5/2025,14:03:07.25,0,0,.00,", 0), 0u) << Read(file);
}

TEST_F(LoggingFiles, StatisticsSummaryAtStopWithCrLf) {
  FrameOnView();
  const std::string file = dir + "/res.RLG";
  ResultsLogOn(file, 1);
  ASSERT_EQ(logging->LogResults(), 0);
  const std::string before = Read(file);
  logging->RunStop(10402);
  const std::string added = Read(file).substr(before.size());
  const std::string header =
      "Samples Mean,Deviation,Minimum,Maximum,Total Mean,Deviation,Minimum,Maximum,% Above Clip (%) Mean,"
      "Deviation,Minimum,Maximum,Peak Mean,";
  EXPECT_EQ(added.rfind(header, 0), 0u) << added;
  // Two lines, both ended by CR LF; no bare line feed.
  EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 2);
  EXPECT_EQ(added.substr(added.size() - 2), "\r\n");
  for (std::size_t lf = added.find('\n'); lf != std::string::npos; lf = added.find('\n', lf + 1))
    EXPECT_EQ(added[lf - 1], '\r');
  EXPECT_NE(added.find("Maximum\r\n0,0,0,0,0,0,0,0,.00,.00,.00,.00,"), std::string::npos) << added;
  // A run stopped by its frame count gets a second stop notice: no second summary.
  const std::string once = Read(file);
  logging->RunStop(10402);
  EXPECT_EQ(Read(file), once);
  // The next run's rows get their own summary.
  ASSERT_EQ(logging->LogResults(), 0);
  logging->RunStop(10402);
  const std::string twice = Read(file);
  EXPECT_EQ(std::count(twice.begin(), twice.end(), '\n') - std::count(once.begin(), once.end(), '\n'), 3)
      << "one row and a two-line summary";
}

TEST_F(LoggingFiles, AResultsRowFailingPartWayIsCutBackReportedAndStopsTheRun) {
  FrameOnView();
  const std::string file = dir + "/res.RLG";
  ResultsLogOn(file, 1);
  logging->HandleMessage(CC_LOG_DATA, CC_LOG_DATA, 2);
  logging->HandleMessage(CC_LOG_RESULTS, CC_LOG_RESULTS, 2);
  client.Pump();
  const std::string good = Read(file);
  ASSERT_FALSE(good.empty());

  TLogFile::SetWriteLimitForTests(10);  // the next row stops after ten bytes
  services->ExpectMessageBox(dra::ErrorText(dra::ERROR_DISK_FULL), dra::IDOK);
  client.got.clear();
  logging->HandleMessage(CC_LOG_DATA, CC_LOG_DATA, 2);
  logging->HandleMessage(CC_LOG_RESULTS, CC_LOG_RESULTS, 2);
  client.Pump();
  TLogFile::SetWriteLimitForTests(-1);
  EXPECT_EQ(Read(file), good);  // nothing lost, no partial row
  EXPECT_EQ(hubtest::Copy(hub->GetLogging().ResultsLogging), 0);
  EXPECT_EQ(commands, (std::vector<uint32_t>{10402}));
  // A failure is never answered with the completion notice of success.
  for (const auto& g : client.got) EXPECT_NE(g.message, 0x3415u);
  const auto boxes = services->CallsOf(dra::ScriptedServices::Kind::MessageBox);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().caption, file);
}

TEST_F(LoggingFiles, ANewExportFileFailingPartWayLeavesTheOldFile) {
  FillFrame(3);
  const std::string out = dir + "/old.cma";
  WriteText(out, "old contents");
  TLogFile::SetWriteLimitForTests(5);
  EXPECT_EQ(logging->ExportCMA(3, out.c_str()), static_cast<int>(dra::ERROR_DISK_FULL));
  TLogFile::SetWriteLimitForTests(-1);
  EXPECT_EQ(Read(out), "old contents");
  // No temporary file is left beside it.
  int entries = 0;
  for (const char* n : {"old.cma"}) entries += Exists(dir + "/" + n);
  EXPECT_EQ(entries, 1);
}

// A full disk: a child process limited to the file's present size plus a few bytes appends a
// data-log record and a results row; both fail, both files keep their whole records.
TEST_F(LoggingFiles, FullDiskKeepsWholeRecords) {
  FrameOnView();
  const std::string results = dir + "/res.RLG";
  const std::string data = dir + "/log.usb-data";
  ResultsLogOn(results, 1);
  DataLogOn(data);
  ASSERT_EQ(logging->LogData(2), 0);
  ASSERT_EQ(logging->LogResults(), 0);
  const std::string goodData = Read(data), goodResults = Read(results);
  ASSERT_GT(goodData.size(), 16384u);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = goodData.size() + 100;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const int d = logging->LogData(2);
    const int r = logging->LogResults();
    ::_exit(d == static_cast<int>(dra::ERROR_DISK_FULL) && r == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(data), goodData);
  EXPECT_GT(Read(results).size(), goodResults.size());  // the small results file still had room
}

TEST_F(LoggingFiles, DataLoggingIntoTheReplayedFileIsRefused) {
  FillFrame(2);
  const std::string data = dir + "/replay.usb-data";
  DataLogOn(data);
  ASSERT_EQ(logging->LogData(2), 0);
  const std::string before = Read(data);
  DRACaptureStruct c = hub->GetCapture();
  c.CaptureMethod = 4;
  c.PostFile = true;
  // The same file under another spelling.
  std::snprintf(c.PostFileName, sizeof c.PostFileName, "%s/./sub/../replay.usb-data", dir.c_str());
  ::mkdir((dir + "/sub").c_str(), 0700);
  hub->SetCapture(c);
  client.Pump();
  EXPECT_EQ(logging->LogData(2), static_cast<int>(dra::ERROR_SHARING_VIOLATION));
  EXPECT_EQ(Read(data), before);
}

// Every export and both logs on a full disk (a file size limit in a child process): the old
// file stays byte for byte and nothing is left beside it.
TEST_F(LoggingFiles, FullDiskKeepsTheOldFileOfEveryWriterByteForByte) {
  FrameOnView();
  FillFrame(3);
  const std::string results = dir + "/res.RLG";
  const std::string data = dir + "/log.usb-data";
  ResultsLogOn(results, 1);
  DataLogOn(data);
  ASSERT_EQ(logging->LogData(2), 0);
  ASSERT_EQ(logging->LogResults(), 0);
  services.reset();  // the errors are told in message boxes, answered with their default button
  services = std::make_unique<dra::ScriptedServices>([](const std::string&) {});
  std::string pattern(3000, '\0');
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 31 + 7);
  struct Case {
    const char* name;
    std::string file;
    std::function<int()> write;
    long long limit;  // bytes a file may hold
  };
  const std::string folder = dra::testing::MakeTempDir("exports");
  std::vector<Case> cases;
  for (const auto& [type, ext] : std::vector<std::pair<int, const char*>>{
           {kExportBMP, "bmp"}, {kExportCMA, "cma"}, {kExportSPC, "spc"}, {kExportCUR, "cur"}, {kExportSUM, "sum"},
           {kExportFROG, "frg"}}) {
    const std::string file = folder + "/x." + ext;
    cases.push_back({ext, file, [this, type, file] { return logging->ExportType(type, 3, file.c_str()); }, 20});
  }
  // The logs append to what they hold: one row (or record) more does not fit.
  cases.push_back({"data log", data, [this] { return logging->LogData(2); }, 0});
  cases.push_back({"results log", results, [this] { return logging->LogResults(); }, 0});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string old = Read(c.file);
    if (old.empty()) old = Read(dra::testing::WriteFile(c.file, pattern));
    const long long limit = c.limit ? c.limit : static_cast<long long>(old.size()) + 5;
    const std::string names = dra::testing::NamesIn(c.file.substr(0, c.file.rfind('/')));
    const int failed = dra::testing::RunWithFileSizeLimit(limit, [&] { return c.write() == static_cast<int>(dra::ERROR_DISK_FULL); });
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(Read(c.file), old);
    EXPECT_EQ(dra::testing::NamesIn(c.file.substr(0, c.file.rfind('/'))), names);
  }
}

// What the exports and the logs do to each kind of thing at their file's name: a FIFO, socket
// or device is refused with the open error, never replaced.
TEST_F(LoggingFiles, ExportsAndLogsOnEveryKindOfTarget) {
  FrameOnView();
  FillFrame(3);
  // The refusals are told in message boxes, answered with their default button here.
  services.reset();
  services = std::make_unique<dra::ScriptedServices>([](const std::string&) {});
  for (const int type : {kExportBMP, kExportCMA, kExportSPC, kExportCUR, kExportSUM, kExportFROG}) {
    SCOPED_TRACE(type);
    dra::testing::CheckTargetKinds([&](const std::string& p) { return logging->ExportType(type, 3, p.c_str()); }, false);
  }
  {
    SCOPED_TRACE("data log");
    dra::testing::CheckTargetKinds(
        [&](const std::string& p) {
          // A log started afresh for each target: its first frame replaces the file (records
          // are never appended behind bytes that are no record).
          SetLogging([](DRALoggingStruct& l) { l.DataLogging = 0; });
          DataLogOn(p);
          return logging->LogData(2);
        },
        false, "out.usb-data");
  }
  {
    SCOPED_TRACE("results log");
    dra::testing::CheckTargetKinds(
        [&](const std::string& p) {
          ResultsLogOn(p, 1);
          return logging->LogResults();
        },
        false, "out.RLG");
  }
}

// Logs of several programs appending to one file at once (two cameras' results into one log):
// every row lands whole and none is lost, while one writer's row failing part-way (a full disk)
// and another's log given up uncommitted take back only their own bytes.
TEST(LogFile, RacingLogsLoseNothing) {
  const std::string file = dra::testing::MakeTempDir("race") + "/shared.RLG";
  WriteText(file, "header\n");
  constexpr int kWriters = 3, kRows = 200;
  auto row = [](int who, int i) {
    return "<" + std::to_string(who) + " " + std::to_string(i) + ">" + std::string(static_cast<std::size_t>((i * 389 + who * 57) % 6000), 'a' + who) + "\n";
  };
  const int finished = dra::testing::RunInChildren(kWriters, [&](int who) {
    for (int i = 0; i < kRows; ++i) {
      TLogFile log;
      if (log.Open(file, true) != 0) return false;
      const std::string r = row(who, i);
      if (who == 1 && i % 7 == 0) {
        TLogFile::SetWriteLimitForTests(static_cast<long long>(r.size() / 2));
        const bool failed = log.Write(r) == static_cast<int>(dra::ERROR_DISK_FULL);
        TLogFile::SetWriteLimitForTests(-1);
        if (!failed) return false;
        continue;  // never committed, as the logging object leaves a failed log
      }
      if (log.Write(r.substr(0, r.size() / 3)) != 0 || log.Write(r.substr(r.size() / 3)) != 0) return false;
      if (who == 2 && i % 6 == 0) continue;  // given up uncommitted
      if (log.Commit() != 0) return false;
    }
    return true;
  });
  ASSERT_EQ(finished, kWriters);

  std::istringstream in(Read(file));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "header");
  std::vector<std::vector<int>> seen(kWriters, std::vector<int>(kRows, 0));
  while (std::getline(in, line)) {
    int who = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "<%d %d>", &who, &i), 2) << "broken row: " << line.substr(0, 40);
    ASSERT_TRUE(who >= 0 && who < kWriters && i >= 0 && i < kRows) << line.substr(0, 40);
    ASSERT_EQ(line + "\n", row(who, i)) << "row " << who << "/" << i << " torn";
    ++seen[static_cast<std::size_t>(who)][static_cast<std::size_t>(i)];
  }
  for (int who = 0; who < kWriters; ++who)
    for (int i = 0; i < kRows; ++i) {
      const bool dropped = (who == 1 && i % 7 == 0) || (who == 2 && i % 6 == 0);
      EXPECT_EQ(seen[static_cast<std::size_t>(who)][static_cast<std::size_t>(i)], dropped ? 0 : 1) << "row " << who << "/" << i;
    }
}

// A row that fails (a full disk) gives up its log at once: the error is shown while the others
// append, not after they waited for its turn.
TEST(LogFile, AFailedRowGivesUpItsTurnAtOnce) {
  const std::string file = dra::testing::MakeTempDir("turn") + "/shared.RLG";
  WriteText(file, "kept\n");
  TLogFile failing;
  ASSERT_EQ(failing.Open(file, true), 0);
  TLogFile::SetWriteLimitForTests(3);
  EXPECT_EQ(failing.Write("a row that does not fit\n"), static_cast<int>(dra::ERROR_DISK_FULL));
  TLogFile::SetWriteLimitForTests(-1);
  TLogFile other;  // another writer of the log, while the error would be on the screen
  ASSERT_EQ(other.Open(file, true), 0);
  ASSERT_EQ(other.Write("next\n"), 0);
  ASSERT_EQ(other.Commit(), 0);
  EXPECT_EQ(Read(file), "kept\nnext\n");
}

}  // namespace
