// Logging on the capture pipeline with the USB camera object and a simulated camera: a
// frame-counted run writes its data and results logs and stops itself; the pass/fail filter
// keeps frames out of the logs (and out of the count) while their completion notices still come.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/engine/capture/tests/capture_usb_fixture.h"
#include "app/engine/compute/compute.h"
#include "app/engine/hub/pfproc.h"
#include "app/engine/logging/logging.h"
#include "app/engine/reslist/reslist.h"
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
