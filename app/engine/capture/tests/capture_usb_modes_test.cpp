// The capture modes end to end with the USB camera object and a simulated camera: the Veltrim
// black-level calibration against a blocked beam, and the replay of a statistics run.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#include "app/engine/capture/autocal.h"
#include "app/engine/capture/pcapture.h"
#include "app/engine/capture/tests/capture_usb_fixture.h"
#include "platform/base/clock.h"
#include "platform/testing/testenv.h"

namespace {

using captest::CaptureUsb;
using captest::Copy;
namespace sim = dra::devices::sim;

class CaptureUsbModes : public CaptureUsb {
 protected:
  void EditCamera(sim::CameraConfig& c) override { c = camera = Edited(c); }
  bool RealTimePacing() const override { return false; }
  virtual sim::CameraConfig Edited(sim::CameraConfig c) const { return c; }

  int Count(uint32_t message) const { return client.Count(message); }

  sim::CameraConfig camera;
};

// ---- Veltrim -----------------------------------------------------------------------------------------

// The dark level of an 8-bit simulated camera at black-level setting `level`:
// round((level - black_zero) * black_step), held to 0..255.
int DarkLevel(const sim::CameraConfig& c, int level) {
  const double v = std::floor((level - c.black_zero) * c.black_step + 0.5);
  return static_cast<int>(std::fmin(255.0, std::fmax(0.0, v)));
}

struct BlackModel {
  double zero;
  double step;
};
void PrintTo(const BlackModel& m, std::ostream* os) { *os << "black_zero " << m.zero << ", black_step " << m.step; }

class VeltrimUsb : public CaptureUsbModes, public ::testing::WithParamInterface<BlackModel> {
 protected:
  // Each of the calibration's many stops waits a second for the capture thread: on the fake
  // clock that costs no real time (the capture thread keeps the process clock).
  dra::Clock* CameraClock() override { return &stopClock; }
  dra::FakeClock stopClock;
  sim::CameraConfig Edited(sim::CameraConfig c) const override {
    c.beam.shape = sim::BeamShape::kDark;
    c.black_zero = GetParam().zero;
    c.black_step = GetParam().step;
    return c;
  }
};

TEST_P(VeltrimUsb, SettlesWhereTheDarkestPixelFirstReachesTheThresholdAndInstallsTheDarkFrame) {
  ASSERT_NE(usb, nullptr);
  ASSERT_NE(usb->Handle(), nullptr) << "the simulated camera was not selected";
  // An 8-bit camera's darkest pixel must reach 2 counts. The models are chosen so that no
  // setting gives exactly 2: the search then ends on the lowest setting above it, whatever
  // level its coarse phase reached.
  const int threshold = 2;
  int expected = -1;
  for (int level = 0; level <= 255; ++level) {
    ASSERT_NE(DarkLevel(camera, level), threshold) << "model with a setting at the threshold: " << level;
    if (expected < 0 && DarkLevel(camera, level) >= threshold) expected = level;
  }
  ASSERT_GT(expected, 0);
  const int dark = DarkLevel(camera, expected);

  // Settings the calibration changes and must give back.
  DRACameraStruct cam = hub->GetCamera();
  cam.Gamma = 0.5;
  cam.InputTrigger = true;
  cam.StrobeOutput = false;
  hub->SetCamera(cam);
  DRALoggingStruct logging = hub->GetLogging();
  logging.ResultsLogging = 1;
  hub->SetLogging(logging);
  DRAApertureStruct aperture = hub->GetAperture();
  aperture.AutoAperture = true;
  hub->SetAperture(aperture);
  const DRACaptureStruct before = hub->GetCapture();
  Pump();
  client.got.clear();

  auto cal = std::make_unique<TAutoCalibrateDigital>(client.GetHandle(), hub.get(), usb, store.get(),
                                                     computations.get(), 1, true, &links, device.get());
  TAutoCalibrateDigital& c = *cal;
  capture = std::move(cal);
  EXPECT_TRUE(hub->GetAutoCal());
  c.HandleCommand(CM_VELTRIM);
  Pump();

  EXPECT_FALSE(c.Aborted());
  EXPECT_EQ(Copy(hub->GetCapture().CameraBlackLevel), expected);
  EXPECT_EQ(sim::Stats(camera.serial).black_level, expected) << "the camera keeps the level found";

  // Frame -2: the averaged dark frame at the level found (samples held left-aligned in 15 bits).
  TFrame<short>* cf = store->GetFramePtr(kCalibrationFrame1);
  ASSERT_NE(cf, nullptr);
  const DRAHeader* calHeader = store->GetInfo(kCalibrationFrame1);
  EXPECT_TRUE(calHeader->Capture.Average);
  EXPECT_EQ(Copy(calHeader->Capture.AverageFrames), 64);
  EXPECT_EQ(Copy(calHeader->Capture.CameraBlackLevel), expected);
  ASSERT_EQ(Copy(calHeader->PixelBitsFraction), 7);
  for (auto [row, col] : {std::pair{0, 0}, std::pair{24, 32}, std::pair{47, 63}})
    EXPECT_EQ(cf->p[row][col], dark << 7) << row << "," << col;
  // The frame taken with the new baseline has the dark level taken off.
  TFrame<short>* shown = store->GetFramePtr(hub->GetCurrentFrame());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->p[24][32], 0);

  // Everything else as it was.
  const DRACaptureStruct after = hub->GetCapture();
  EXPECT_EQ(Copy(after.CaptureMethod), Copy(before.CaptureMethod));
  EXPECT_EQ(Copy(after.Average), Copy(before.Average));
  EXPECT_EQ(Copy(after.CaptureInterval), Copy(before.CaptureInterval));
  EXPECT_EQ(Copy(hub->GetCamera().Gamma), 0.5);
  EXPECT_TRUE(hub->GetCamera().InputTrigger);
  EXPECT_FALSE(hub->GetCamera().StrobeOutput);
  EXPECT_EQ(Copy(hub->GetLogging().ResultsLogging), 1);
  EXPECT_TRUE(hub->GetAperture().AutoAperture);
  EXPECT_FALSE(hub->GetRunning());
  EXPECT_EQ(Count(CC_VELTRIM_DONE), 1);
  EXPECT_EQ(links.menuTexts.back(), "S&tart!");
  capture.reset();
  EXPECT_FALSE(hub->GetAutoCal());
}

INSTANTIATE_TEST_SUITE_P(BlackLevelModels, VeltrimUsb,
                         // Targets within the coarse phase's reach (0 + 63 + 31 + 15 + 7 + 3 = 119): beyond
                         // it the search walks one level a frame.
                         ::testing::Values(BlackModel{60, 3.0},     // 0 up to 60, then 3, 6, ...: settles at 61
                                           BlackModel{100.5, 2.2}),  // 0 up to 100, then 1, 3, ...: settles at 102
                         [](const ::testing::TestParamInfo<BlackModel>& info) {
                           return "Model" + std::to_string(info.index);
                         });

// ---- Beam widths through the whole engine ---------------------------------------------------------

// The default 12-bit camera with its noise and dark level on a small sensor, a round Gaussian
// beam in the middle: Veltrim with the beam blocked, then frames of the beam with the automatic
// aperture.
class BeamWidthUsb : public CaptureUsbModes {
 protected:
  dra::Clock* CameraClock() override { return &stopClock; }  // Veltrim's stops cost no time
  dra::FakeClock stopClock;
  static constexpr double kRadius = 12;  // 1/e^2 radius, sensor pixels
  sim::CameraConfig Edited(sim::CameraConfig c) const override {
    const sim::CameraConfig d = sim::DefaultCamera(c.model, c.serial);
    c.width = 160;
    c.height = 120;
    c.bits = d.bits;
    c.rate = d.rate;
    c.read_noise = d.read_noise;
    c.shot_noise = d.shot_noise;
    c.black_zero = d.black_zero;
    c.black_step = d.black_step;
    c.beam.cx = 80;
    c.beam.cy = 60;
    c.beam.wx = c.beam.wy = kRadius;
    return c;
  }
};

TEST_F(BeamWidthUsb, D4SigmaAfterVeltrimIsTheSecondMomentWidthOfTheBeam) {
  ASSERT_NE(usb->Handle(), nullptr) << "the simulated camera was not selected";
  ASSERT_EQ(camera.bits, 12);
  DRACaptureStruct settings = hub->GetCapture();
  settings.CameraBlackLevel = DefaultCapture().CameraBlackLevel;
  settings.CameraExposure = 8;  // at the lowest gain (1.4): peak about 2800 of 4095 counts
  hub->SetCapture(settings);
  DRAApertureStruct aperture = hub->GetAperture();
  aperture.AutoAperture = true;
  hub->SetAperture(aperture);
  DRAComputationsStruct comp = hub->GetComputations();
  comp.BeamWidthMethod = 0;  // second moments
  hub->SetComputations(comp);
  Pump();

  // The recipe of docs/guide/running.md: close the shutter (as `dra-tool camera shutter close`
  // does), Veltrim, open the shutter.
  ASSERT_TRUE(sim::SetShutter(camera.serial, true));
  {
    auto cal = std::make_unique<TAutoCalibrateDigital>(client.GetHandle(), hub.get(), usb, store.get(),
                                                       computations.get(), 1, true, &links, device.get());
    TAutoCalibrateDigital& c = *cal;
    capture = std::move(cal);
    c.HandleCommand(CM_VELTRIM);
    Pump();
    ASSERT_FALSE(c.Aborted());
    ASSERT_TRUE(store->ValidFrame(kCalibrationFrame1)) << "no dark frame installed";
    capture.reset();
  }
  ASSERT_TRUE(sim::SetShutter(camera.serial, false));

  client.got.clear();
  capture = std::make_unique<TCapture>(client.GetHandle(), hub.get(), usb, store.get(), computations.get(), 0, true,
                                       &links, device.get());
  capture->CmRunStop(CM_RUN_START);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (LogDataFrames().size() < 6 && std::chrono::steady_clock::now() < end) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  capture->CmRunStop(CM_RUN_STOP);
  Pump();
  ASSERT_GE(LogDataFrames().size(), 6u);

  // A beam exp(-2 r^2 / w^2) has the standard deviation w / 2 along each axis: D4-sigma 2 w.
  const double expected = 2 * kRadius;
  const DRAResultsStruct r = hub->GetResults(true);
  EXPECT_NEAR(Copy(r.Quant.BeamWidth.x), expected, 0.01 * expected);
  EXPECT_NEAR(Copy(r.Quant.BeamWidth.y), expected, 0.01 * expected);
  // Unsaturated, and the dark frame is taken off: the darkest pixels are noise about zero.
  EXPECT_GT(Copy(r.Quant.Peak), 2500);
  EXPECT_LT(Copy(r.Quant.Peak), 3500);
  EXPECT_LT(std::fabs(Copy(r.Quant.Valley)), 16);
}

// ---- Replay of a statistics run ----------------------------------------------------------------------

class ReplayUsb : public CaptureUsbModes {
 protected:
  // Fills the ring with the simulated beam and saves `records` records of frame 1.
  std::string MakeDataFile(int records) {
    capture = std::make_unique<TCapture>(client.GetHandle(), hub.get(), usb, store.get(), computations.get(), 0,
                                         true, &links, device.get());
    capture->CmRunStop(CM_RUN_START);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (LogDataFrames().size() < 8 && std::chrono::steady_clock::now() < end) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    capture->CmRunStop(CM_RUN_STOP);
    Pump();
    capture.reset();
    EXPECT_GE(LogDataFrames().size(), 8u);
    client.got.clear();
    const std::string path = dra::testing::MakeTempDir() + "/replay.usb-data";
    TFrame<short>* f = store->GetFramePtr(1);
    EXPECT_NE(f, nullptr);
    for (int i = 0; f && i < records; ++i) EXPECT_EQ(f->Save(path.c_str(), i > 0), 0);
    return path;
  }
};

TEST_F(ReplayUsb, AStatisticsRunEndsWithItsNoticeAfterItsFrames) {
  ASSERT_NE(usb->Handle(), nullptr) << "the simulated camera was not selected";
  const std::string path = MakeDataFile(10);
  struct Case {
    bool fromFile;
    int start, postNumber, statFrames;
    const char* message;  // null: none
    int replayed;
    bool statisticsDone;  // else the replay's own end notice, or none
    bool postEnd;
  };
  const Case cases[] = {
      // No record count: the statistics run's frame count ends the replay, quietly.
      {true, 1, 0, 4, nullptr, 4, true, false},
      {true, 3, 0, 5, nullptr, 5, true, false},
      // A record count wins over the statistics frame count; the end is still the statistics'.
      {true, 1, 6, 3, nullptr, 6, true, false},
      // The ring: frames 2, 3, 4.
      {false, 2, 0, 3, nullptr, 3, true, false},
      // More frames asked than the file holds: the file's end stops it as a plain replay.
      {true, 1, 0, 20, "End of Post Process file.  Processing Stopped.", 10, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "file " << k.fromFile << " start " << k.start << " number " << k.postNumber
                                    << " statistics " << k.statFrames);
    DRAComputationsStruct comp = hub->GetComputations();
    comp.Statistics = true;
    comp.StatisticsMethod = 1;
    comp.Frames = k.statFrames;
    hub->SetComputations(comp);
    DRACaptureStruct cap = hub->GetCapture();
    cap.PostFile = k.fromFile;
    cap.PostFrameBuffer = !k.fromFile;
    std::snprintf(cap.PostFileName, sizeof cap.PostFileName, "%s", path.c_str());
    cap.PostStart = k.start;
    cap.PostNumber = k.postNumber;
    hub->SetCapture(cap);
    Pump();
    if (k.message) services->ExpectMessageBox(k.message, dra::IDOK);
    capture = std::make_unique<TPostCapture>(client.GetHandle(), hub.get(), usb, store.get(), computations.get(), 0,
                                             true, &links, device.get());
    client.got.clear();
    capture->CmRunStop(CM_RUN_START);
    Pump();
    EXPECT_FALSE(capture->IsRunning());
    EXPECT_FALSE(hub->GetRunning());
    EXPECT_EQ(static_cast<int>(LogDataFrames().size()), k.replayed);
    EXPECT_EQ(Count(CC_STATISTICS_DONE), k.statisticsDone ? 1 : 0);
    if (k.statisticsDone) {  // the notice comes after the run's last frame
      size_t done = 0, lastLog = 0;
      for (size_t i = 0; i < client.got.size(); ++i) {
        if (client.got[i].message == CC_STATISTICS_DONE) done = i;
        if (client.got[i].message == CC_LOG_DATA) lastLog = i;
      }
      EXPECT_GT(done, lastLog);
    }
    EXPECT_EQ(Count(CC_POST_PROCESS_END), k.postEnd ? 1 : 0);
    services->VerifyAndClear();
    capture.reset();
  }
}

}  // namespace
