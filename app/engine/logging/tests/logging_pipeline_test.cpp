// Logging on the capture pipeline with the USB camera object and a simulated camera: a
// frame-counted run writes its data and results logs and stops itself; the pass/fail filter
// keeps frames out of the logs (and out of the count) while their completion notices still come.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/engine/capture/tests/capture_usb_fixture.h"
#include "app/engine/capture/pcapture.h"
#include "app/engine/compute/compute.h"
#include "app/engine/hub/pfproc.h"
#include "app/engine/logging/logging.h"
#include "app/engine/reslist/reslist.h"
#include "platform/base/files.h"
#include "platform/testing/testenv.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
long long SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> v;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) v.push_back(line);
  return v;
}

class LoggingPipeline : public captest::CaptureUsb {
 protected:
  void SetUp() override {
    CaptureUsb::SetUp();
    passFail = std::make_unique<TPassFail>(hub.get(), store.get());
    hub->SetPassFail(passFail.get());
    logging = std::make_unique<TLogging>(hub.get(), store.get());
    hub->SetLoggingObj(logging.get());
    client.logging = logging.get();
    // The remote-control object answers for the logs that are off.
    client.logRequest = [this](const dra::Msg& m) {
      logging->HandleMessage(m.message, m.wParam, m.lParam);
      const DRALoggingStruct l = hub->GetLogging();
      if (m.message == CC_LOG_DATA && l.DataLogging != 1 && l.ExportLogging != 1)
        dra::PostMessage(client.GetHandle(), CC_DATA_LOGGED, CC_DATA_LOGGED, m.lParam);
      if (m.message == CC_LOG_RESULTS && l.ResultsLogging != 1)
        dra::PostMessage(client.GetHandle(), CC_RESULTS_LOGGED, CC_RESULTS_LOGGED, m.lParam);
    };
    capture = std::make_unique<TCapture>(client.GetHandle(), hub.get(), usb, store.get(), computations.get(), 0, true,
                                         &links, device.get());
    dir = dra::testing::MakeTempDir();
    data = dir + "/run.usb-data";
    results = dir + "/run.RLG";
  }
  void TearDown() override {
    if (capture && capture->IsRunning()) dra::SendMessage(client.GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
    Pump();
    client.logging = nullptr;
    client.logRequest = nullptr;
    hub->SetLoggingObj(nullptr);
    logging.reset();
    hub->SetPassFail(nullptr);
    passFail.reset();
    CaptureUsb::TearDown();
  }
  void Logs(int method, int frames, int filter) {
    DRALoggingStruct l = hub->GetLogging();
    l.DataLogging = l.ResultsLogging = 1;
    l.ExportLogging = 0;
    std::snprintf(l.DataFileName, sizeof l.DataFileName, "%s", data.c_str());
    std::snprintf(l.ResultsFileName, sizeof l.ResultsFileName, "%s", results.c_str());
    l.ResultsFormat = 1;
    l.LoggingMethod = method;
    l.NumberFrames = frames;
    l.PassFailFilter = filter;
    hub->SetLogging(l);
    DRAComputationsStruct c = hub->GetComputations();
    c.Quant = true;
    c.Ellip = c.Gauss = c.Tophat = c.Divergence = c.Statistics = false;
    hub->SetComputations(c);
    DRACaptureStruct capture = hub->GetCapture();
    capture.CaptureMethod = 0;  // continuous
    hub->SetCapture(capture);
    Pump();
  }
  // Pass/fail on, with a total that no frame reaches: every frame fails.
  void FailEveryFrame() {
    DRAPassFailStruct p = hub->GetPassFail();
    p.PassFail = true;
    p.Stop = p.Beep = p.TTL = false;
    p.Total.MinOn = true;
    p.Total.Min = 1e300;
    hub->SetPassFail(p);
    Pump();
  }
  void Start() { dra::SendMessage(client.GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0); }
  template <typename F>
  void RunUntil(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Pump();
  }

  std::unique_ptr<TPassFail> passFail;
  std::unique_ptr<TLogging> logging;
  std::string dir, data, results;
};

TEST_F(LoggingPipeline, AFrameCountedRunLogsItsFramesAndStops) {
  Logs(1, 3, 0);
  Start();
  EXPECT_EQ(logging->NumberFramesLeft(), 3);
  RunUntil([&] { return !capture->IsRunning(); });
  ASSERT_FALSE(capture->IsRunning());
  EXPECT_EQ(client.Count(CC_LOGGING_DONE), 1);
  EXPECT_EQ(logging->NumberFramesLeft(), 0);
  // Three whole records of 64 x 48 pixels.
  EXPECT_EQ(SizeOf(data), 3 * (16384 + 64 * 48 * 2));
  const std::vector<std::string> lines = Lines(Read(results));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "Date,Time,Total,% Above Clip %,Peak,Min,Peak Loc X um,Peak Loc Y um,Centroid X um,Centroid Y um,"
            "Width X um,Width Y um,Diameter um");
  // The last row holds the result lists' values of the last frame, as every output shows them.
  TResultLists lists;
  MakeResultLists(*hub, lists);
  std::string values;
  lists.GetValues(values);
  EXPECT_EQ(lines[3].substr(lines[3].find(',', lines[3].find(',') + 1) + 1), values);
  // Both logs answered with their completion notices for every logged frame.
  EXPECT_GE(client.Count(CC_DATA_LOGGED), 3);
  EXPECT_GE(client.Count(CC_RESULTS_LOGGED), 3);
}

TEST_F(LoggingPipeline, PassFailFilterKeepsFailedFramesOutButCompletesThem) {
  FailEveryFrame();
  Logs(1, 2, 1);  // passed frames only, two of them
  Start();
  RunUntil([&] { return LogDataFrames().size() >= 6; });
  ASSERT_TRUE(capture->IsRunning());  // failed frames do not count against the limit
  dra::SendMessage(client.GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
  Pump();
  EXPECT_EQ(hub->GetPassFailFlag().PassFail, -1);
  EXPECT_EQ(SizeOf(data), -1);
  EXPECT_EQ(SizeOf(results), -1);
  EXPECT_EQ(logging->NumberFramesLeft(), 2);
  EXPECT_GE(client.Count(CC_DATA_LOGGED), 5);
  EXPECT_GE(client.Count(CC_RESULTS_LOGGED), 5);
  EXPECT_EQ(client.Count(CC_LOGGING_DONE), 0);

  // Failed frames only: they are logged and counted.
  Logs(1, 2, 2);
  client.got.clear();
  Start();
  RunUntil([&] { return !capture->IsRunning(); });
  EXPECT_EQ(client.Count(CC_LOGGING_DONE), 1);
  EXPECT_EQ(SizeOf(data), 2 * (16384 + 64 * 48 * 2));
  EXPECT_EQ(Lines(Read(results)).size(), 3u);
}

}  // namespace

namespace {

// Every kind of run that logs ends through one door: its end notice is told once the records it
// handed the logs are in the file (the disk holding every flush meanwhile), or after the failure
// of its record when the disk is full; never before, and once. Each case starts on a new file.
struct RunKind {
  const char* name;
  uint32_t end;
  std::function<void(DRACaptureStruct&, DRALoggingStruct&, DRAComputationsStruct&)> set;
  bool replay = false;
};

class RunEnds : public LoggingPipeline {
 protected:
  void SetUp() override {
    LoggingPipeline::SetUp();
    hold = dir + "/hold";
  }
  void TearDown() override {
    dra::SetFileFaultForTests(nullptr);
    dra::HoldFlushesForTests("");
    client.onMessage = nullptr;
    LoggingPipeline::TearDown();
  }
  void Settings(const RunKind& k, const std::string& file) {
    // The log switched on anew: its first record starts the file.
    DRALoggingStruct off = hub->GetLogging();
    off.DataLogging = 0;
    hub->SetLogging(off);
    Pump();
    DRACaptureStruct c = hub->GetCapture();
    DRALoggingStruct l = hub->GetLogging();
    DRAComputationsStruct m = hub->GetComputations();
    c.CaptureMethod = 0;
    l.DataLogging = 1;
    l.ResultsLogging = l.ExportLogging = 0;
    std::snprintf(l.DataFileName, sizeof l.DataFileName, "%s", file.c_str());
    l.LoggingMethod = 0;
    m.Quant = true;
    m.Ellip = m.Gauss = m.Tophat = m.Divergence = m.Statistics = false;
    k.set(c, l, m);
    hub->SetCapture(c);
    hub->SetLogging(l);
    hub->SetComputations(m);
    Pump();
  }
  // Frames 1..3 of the ring hold data (a block of 3 with no log), for the replay of the ring.
  void FillRing() {
    DRACaptureStruct c = hub->GetCapture();
    c.CaptureMethod = 2;
    c.BlockLength = 3;
    hub->SetCapture(c);
    DRALoggingStruct l = hub->GetLogging();
    l.DataLogging = l.ResultsLogging = l.ExportLogging = 0;
    hub->SetLogging(l);
    Pump();
    Start();
    RunUntil([&] { return !capture->IsRunning() && client.Count(CC_BLOCK_DONE) == 1; });
    ASSERT_FALSE(capture->IsRunning());
  }
  std::string hold;
};

TEST_F(RunEnds, EveryKindEndsAfterItsRecordsOrAfterTheirFailure) {
  const std::vector<RunKind> kinds = {
      {"counted run of 2", CC_LOGGING_DONE, [](auto&, auto& l, auto&) { l.LoggingMethod = 1, l.NumberFrames = 2; }},
      {"timed run", CC_LOGGING_DONE, [](auto&, auto& l, auto&) { l.LoggingMethod = 2, l.Time = 1; }},
      {"block of 1", CC_BLOCK_DONE, [](auto& c, auto&, auto&) { c.CaptureMethod = 2, c.BlockLength = 1; }},
      {"block of 3", CC_BLOCK_DONE, [](auto& c, auto&, auto&) { c.CaptureMethod = 2, c.BlockLength = 3; }},
      {"statistics run of 3", CC_STATISTICS_DONE,
       [](auto&, auto&, auto& m) { m.Statistics = true, m.StatisticsMethod = 1, m.Frames = 3; }},
      {"replay of 3", CC_POST_PROCESS_END,
       [](auto& c, auto&, auto&) {
         c.CaptureMethod = 4, c.PostFile = false, c.PostFrameBuffer = true, c.PostStart = 1, c.PostNumber = 3;
       },
       true},
  };
  ASSERT_TRUE(logging->WriteOnThreadOfItsOwn());
  int n = 0;
  for (const RunKind& k : kinds) {
    for (const bool failing : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (failing ? ", disk full" : ", flushes held"));
      if (k.replay) {
        capture = std::make_unique<TCapture>(client.GetHandle(), hub.get(), usb, store.get(), computations.get(), 0,
                                             true, &links, device.get());
        FillRing();
      }
      const std::string file = dir + "/kind" + std::to_string(++n) + ".usb-data";
      Settings(k, file);
      if (k.replay)
        capture = std::make_unique<TPostCapture>(client.GetHandle(), hub.get(), usb, store.get(), computations.get(),
                                                 0, true, &links, device.get());
      std::vector<std::string> seq;
      long long sizeAtEnd = -2;
      bool writtenAtEnd = false;
      client.onMessage = [&](const dra::Msg& m) {
        // The MDI client hands the writer's news to the logging object.
        if (m.message == CC_LOG_WRITTEN) logging->LogWritten();
        if (m.message != k.end) return;
        seq.push_back("end");
        sizeAtEnd = SizeOf(file);
        writtenAtEnd = logging->LogsWritten();
      };
      std::atomic<bool> go{false};
      if (failing) {
        services->WhileNextBoxIsOpen([&] { seq.push_back("failure"); });
        services->ExpectMessageBox("", dra::IDOK);
        dra::SetFileFaultForTests([&](std::string_view step, std::string_view) {
          if (step != "fsync") return 0;
          while (!go) std::this_thread::yield();
          return ENOSPC;
        });
      } else {
        std::ofstream(hold).put('\n');
        std::remove((hold + ".held").c_str());
        dra::HoldFlushesForTests(hold);
      }
      client.got.clear();
      Start();
      // The run's frames are made and handed over while the disk holds the first flush.
      RunUntil([&] { return !capture->IsRunning(); });
      ASSERT_FALSE(capture->IsRunning());
      for (int i = 0; i < 20; ++i) Pump();
      EXPECT_TRUE(seq.empty()) << "its end came while its record was held";
      go = true;
      std::remove(hold.c_str());
      RunUntil([&] { return client.Count(k.end) >= 1 && logging->LogsWritten(); });
      for (int i = 0; i < 20; ++i) Pump();
      dra::SetFileFaultForTests(nullptr);
      dra::HoldFlushesForTests("");
      EXPECT_EQ(client.Count(k.end), 1);
      if (failing) {
        EXPECT_EQ(seq, (std::vector<std::string>{"failure", "end"}));
        EXPECT_EQ(services->PendingExpectations(), 0u);
      } else {
        EXPECT_EQ(seq, std::vector<std::string>{"end"});
        EXPECT_TRUE(writtenAtEnd);
        EXPECT_GT(sizeAtEnd, 0);
        EXPECT_EQ(sizeAtEnd, SizeOf(file)) << "written after the end";
      }
      if (k.replay) capture.reset();
      client.onMessage = [&](const dra::Msg& m) {
        if (m.message == CC_LOG_WRITTEN) logging->LogWritten();
      };
    }
  }
}

// Two controllers' counted runs back to back, the capture object's announcements of A's start and
// stop held back until B has started (they come as nobody's work, late, as on a busy machine): each
// run's end is told once, to whoever started it, once its record is written.
TEST_F(RunEnds, BackToBackRunsEachEndOnceToTheirOwnStarter) {
  ASSERT_TRUE(logging->WriteOnThreadOfItsOwn());
  client.onMessage = [&](const dra::Msg& m) {
    if (m.message == CC_LOG_WRITTEN) logging->LogWritten();
  };
  const RunKind counted{"counted run of 1", CC_LOGGING_DONE,
                        [](auto&, auto& l, auto&) { l.LoggingMethod = 1, l.NumberFrames = 1; }};
  Settings(counted, dir + "/two.usb-data");
  std::ofstream(hold).put('\n');
  dra::HoldFlushesForTests(hold);
  client.holdRunState = true;
  const uint64_t a = 7, b = 9;
  hub->owner = a;
  Start();
  hub->owner = 0;
  RunUntil([&] { return !capture->IsRunning(); });
  ASSERT_FALSE(capture->IsRunning());
  hub->owner = b;
  Start();
  hub->owner = 0;
  ASSERT_TRUE(capture->IsRunning());
  // A's announcements come now, behind B's start.
  std::vector<dra::Msg> late;
  late.swap(client.held);
  client.holdRunState = false;
  for (const dra::Msg& m : late)
    if (m.message == CC_RUN_STATE) logging->HandleCommand(m.lParam ? CM_RUN_START : CM_RUN_STOP);
  RunUntil([&] { return !capture->IsRunning(); });
  for (int i = 0; i < 20; ++i) Pump();
  EXPECT_TRUE(hub->ends.empty()) << "told while the records were held";
  std::remove(hold.c_str());
  RunUntil([&] { return hub->ends.size() >= 2 && logging->LogsWritten(); });
  for (int i = 0; i < 20; ++i) Pump();
  using End = std::pair<uint32_t, uint64_t>;
  EXPECT_EQ(hub->ends, (std::vector<End>{{CC_LOGGING_DONE, a}, {CC_LOGGING_DONE, b}}));
  EXPECT_EQ(SizeOf(dir + "/two.usb-data"), 2 * (16384 + 64 * 48 * 2));
}

}  // namespace
