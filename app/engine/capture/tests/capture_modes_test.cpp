// The capture modes: gain-frame generation, demo frames, Veltrim calibration and post-process
// replay, each driven through the pipeline with the scripted camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <poll.h>

#include "app/engine/capture/autocal.h"
#include "app/engine/capture/pcapture.h"
#include "app/engine/capture/tests/capture_fixture.h"
#include "app/engine/frames/framefile.h"
#include "platform/base/queue.h"
#include "platform/testing/testenv.h"

namespace {

using captest::CaptureFixture;
using captest::Copy;
using captest::Uniform;

class CaptureModes : public CaptureFixture {
 protected:
  // Fills frames 1..n of the ring through a continuous run.
  void FillRing(int n) {
    TCapture& cap = MakeCapture();
    cap.CmRunStop(CM_RUN_START);
    Pump();
    Drive([&] { return static_cast<int>(LogDataFrames().size()) >= n; });
    cap.CmRunStop(CM_RUN_STOP);
    Pump();
    capture.reset();
    client.got.clear();
  }
};

// ---- Gain frame -------------------------------------------------------------------------------------

TEST_F(CaptureModes, GainGenerationAveragesSixtyFourCapturesIntoTheGainFrameAndRestoresSettings) {
  SetLogging([](DRALoggingStruct& l) { l.ResultsLogging = 1; });
  const DRACaptureStruct before = hub->GetCapture();
  const DRAApertureStruct apertureBefore = hub->GetAperture();
  camera->SetGenerator([](uint8_t* b, int w, int h, int bytes) { Uniform(b, w, h, bytes, 1000); });
  TCapture& cap = MakeCapture();
  camera->StartThread();
  ASSERT_EQ(store->GetFramePtr(kGainFrame), nullptr);
  cap.HandleCommand(CM_GENERATE_GAIN);
  camera->StopThread();
  Pump();

  // 64 captures make the frame; the second start credit may bring one more before the stop.
  EXPECT_GE(camera->Delivered(), 64);
  EXPECT_LE(camera->Delivered(), 65);
  EXPECT_NE(store->GetFramePtr(kGainFrame), nullptr);
  ASSERT_FALSE(links.gainStatus.empty());
  EXPECT_LE(links.gainStatus.front(), 2);
  EXPECT_EQ(links.gainStatus.back(), 100);
  EXPECT_TRUE(std::is_sorted(links.gainStatus.begin(), links.gainStatus.end()));
  EXPECT_FALSE(links.gainWindowOpen);
  EXPECT_TRUE(links.menuBarEnabled);
  const DRACaptureStruct after = hub->GetCapture();
  EXPECT_EQ(Copy(after.CaptureMethod), Copy(before.CaptureMethod));
  EXPECT_EQ(Copy(after.Average), Copy(before.Average));
  EXPECT_EQ(Copy(after.AverageFrames), Copy(before.AverageFrames));
  EXPECT_EQ(Copy(hub->GetLogging().ResultsLogging), 1);
  EXPECT_EQ(Copy(hub->GetAperture().DrawShape), Copy(apertureBefore.DrawShape));
  EXPECT_FALSE(hub->GetAutoCal());
  EXPECT_EQ(client.Count(CC_GAIN_DONE), 1);
}

TEST_F(CaptureModes, GainGenerationStoppedEarlyLeavesTheGainFrameAlone) {
  std::atomic<int> n{0};
  const dra::Handle target = client.GetHandle();
  camera->SetGenerator([&](uint8_t* b, int w, int h, int bytes) {
    Uniform(b, w, h, bytes, 1000);
    if (++n == 10) dra::PostMessage(target, dra::WM_COMMAND, CM_RUN_TOGGLE, 0);  // the user's stop
  });
  TCapture& cap = MakeCapture();
  camera->StartThread();
  cap.HandleCommand(CM_GENERATE_GAIN_REMOTE);
  camera->StopThread();
  Pump();
  EXPECT_EQ(store->GetFramePtr(kGainFrame), nullptr);
  EXPECT_TRUE(links.gainStatus.empty());  // no progress window from the remote command
  EXPECT_EQ(Copy(hub->GetCapture().CaptureMethod), 0);
  EXPECT_FALSE(camera->running.load());
  EXPECT_EQ(client.Count(CC_GAIN_DONE), 1);
}

// ---- Demo frames ---------------------------------------------------------------------------------------

TEST_F(CaptureModes, DemoBlockFramesHaveTheSamePixelsForEveryCameraDepthAndGrabberModel) {
  registry.SetString("SOFTWARE\\Halvick\\DRA-USB", "FakeFrame", "Block");
  hub->SetDemo(true);
  struct Case {
    int bits;
    int grabberModel;
  };
  // The sample format follows the camera's depth, whatever the grabber model says.
  for (Case c : {Case{8, 0}, Case{8, 400}, Case{12, 0}, Case{12, 400}}) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits, model " << c.grabberModel);
    SetSensor(64, 48, c.bits, 8);
    DRAMiscStruct misc = hub->GetMisc();
    misc.FrameGrabberModel = c.grabberModel;
    hub->SetMisc(misc);
    Pump();
    TCapture& cap = MakeCapture();
    client.got.clear();
    std::vector<int64_t> queued;
    auto fiveQueued = [&] {
      queued.clear();
      for (const dra::Msg& m : client.got)
        if (m.message == CC_QUEUE_CAPTURE) queued.push_back(m.lParam);
      return queued.size() >= 5;
    };
    cap.CmRunStop(CM_RUN_START);
    // Demo mode feeds itself: buffer 1 first, then the next buffer at every credit return.
    // Only the first five frames are looked at.
    PumpUntil([&] { return fiveQueued() || !cap.IsRunning(); });
    cap.CmRunStop(CM_RUN_STOP);
    Pump();
    fiveQueued();
    ASSERT_GE(queued.size(), 5u);
    EXPECT_EQ(std::vector<int64_t>(queued.begin(), queued.begin() + 5), (std::vector<int64_t>{1, 2, 3, 4, 1}));
    TFrame<short>* f = store->GetFramePtr(1);
    ASSERT_NE(f, nullptr);
    // 8-bit 32, 96, 224, 160 and 12-bit 512, 1536, 3584, 2560 are the same 15-bit pixels.
    std::multiset<int> corner = {f->p[0][0], f->p[0][1], f->p[1][0], f->p[1][1]};
    EXPECT_EQ(corner, (std::multiset<int>{4096, 12288, 28672, 20480}));
    EXPECT_NE(f->p[0][0], f->p[0][1]);
    EXPECT_NE(f->p[0][0], f->p[1][0]);
    EXPECT_EQ(f->p[0][0], f->p[2][2]);
    EXPECT_EQ(Copy(f->header->Flags) & kHeaderFlagDemo, kHeaderFlagDemo);
    capture.reset();
  }
}

TEST_F(CaptureModes, DemoFlatFillsOddBuffersOnly) {
  registry.SetString("SOFTWARE\\Halvick\\DRA-USB", "FakeFrame", "Flat");
  hub->SetDemo(true);
  for (int bits : {8, 12}) {
    SetSensor(64, 48, bits, 8);
    TCapture& cap = MakeCapture();
    const int bytes = bits == 8 ? 1 : 2;
    const int on = bits == 8 ? 2 : (32 << 4);
    for (int buffer = 1; buffer <= 4; ++buffer) {
      std::memset(camera->buffers[buffer - 1].get(), 0x55, 64 * 48 * 2);
      cap.FakeFrame(buffer);
      const uint8_t* b = camera->buffers[buffer - 1].get();
      const int sample = bytes == 1 ? b[100] : b[200] | (b[201] << 8);
      EXPECT_EQ(sample, buffer % 2 ? on : 0) << bits << " bits, buffer " << buffer;
    }
    capture.reset();
  }
}

TEST_F(CaptureModes, DemoGaussSpotLiesWithinItsStatedRanges) {
  hub->SetDemo(true);
  struct Case {
    const char* pattern;
    int bits;
    int peakLow, peakHigh;
  };
  for (Case c : {Case{"Gauss", 8, 200, 255}, Case{"Gauss", 12, 3200, 4095}, Case{"GaussRotate", 8, 200, 255},
                 Case{"GaussRotate", 12, 3200, 4095}}) {
    registry.SetString("SOFTWARE\\Halvick\\DRA-USB", "FakeFrame", c.pattern);
    SetSensor(640, 480, c.bits, 2);
    TCapture& cap = MakeCapture();
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(::testing::Message() << c.pattern << " " << c.bits << " bits, seed " << seed);
      cap.SeedDemo(seed);
      cap.FakeFrame(1);
      const uint8_t* b = camera->buffers[0].get();
      auto at = [&](int x, int y) {
        const size_t i = static_cast<size_t>(y) * 640 + x;
        return c.bits == 8 ? int{b[i]} : (b[2 * i] | (b[2 * i + 1] << 8)) >> 4;
      };
      int peak = 0, px = 0, py = 0;
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
          if (at(x, y) > peak) peak = at(x, y), px = x, py = y;
      EXPECT_GE(peak, c.peakLow);
      EXPECT_LE(peak, c.peakHigh);
      EXPECT_GE(px, 160);
      EXPECT_LE(px, 479);
      EXPECT_GE(py, 120);
      EXPECT_LE(py, 359);
      if (std::string(c.pattern) != "Gauss") continue;
      // Along the row through the peak the profile is P exp(-dx^2 / wx^2): its second moment
      // about the peak is wx^2 / 2.
      double s0 = 0, s2 = 0, t0 = 0, t2 = 0;
      for (int x = 0; x < 640; ++x) {
        s0 += at(x, py);
        s2 += at(x, py) * double(x - px) * (x - px);
      }
      for (int y = 0; y < 480; ++y) {
        t0 += at(px, y);
        t2 += at(px, y) * double(y - py) * (y - py);
      }
      const double wx = std::sqrt(2 * s2 / s0), wy = std::sqrt(2 * t2 / t0);
      EXPECT_GE(wx, 53 - 2);
      EXPECT_LE(wx, 132 + 2);
      EXPECT_GE(wy, 40 - 2);
      EXPECT_LE(wy, 99 + 2);
    }
    capture.reset();
  }
}

TEST_F(CaptureModes, SelectingAStoredFrameShowsAndRecomputesIt) {
  FillRing(3);
  struct Links : captest::TestLinks {
    std::vector<int> shownFrames;
    void BeamShowFrame(int f) override { shownFrames.push_back(f); }
  } l;
  l.client = client.GetHandle();
  capture = std::make_unique<TCapture>(client.GetHandle(), hub.get(), camera, store.get(), computations.get(), 3, true,
                                       &l, camera);
  client.got.clear();
  capture->HandleMessage(CC_NEW_FRAME, CC_NEW_FRAME, 2);
  Pump();
  EXPECT_EQ(capture->GetCurrentFrame(), 2);
  EXPECT_EQ(l.shownFrames, std::vector<int>{2});
  EXPECT_EQ(bar.GetCurrentFrame(), 2);
  EXPECT_GE(client.Count(captest::kCC_RESULTS), 1);
  EXPECT_EQ(client.Count(CC_DISPLAY_FRAME), 1);
}

// A stored frame is shown at the place its header gives, read as the build that wrote it (where a
// data file's header is parsed): earlier builds stored the region's format offset as the capture
// location (rows from the top of the camera window). On a 48-row window a 16-row region at offset
// y lies at 48 - y - 16 in rows counted as the frame's. Showing a frame read where the camera
// reads leaves the camera's region alone; one read elsewhere moves it there, whichever build
// wrote it.
TEST_F(CaptureModes, AStoredFrameIsShownAtThePlaceItsBuildWrote) {
  SetSensor(64, 48, 8, 8);
  DRACameraStruct cam = hub->GetCamera();
  ASSERT_FALSE(cam.Lens);
  cam.Format.height = 16;
  cam.Format.yOffset = 8;
  hub->SetCamera(cam, false, true);
  Pump();
  FillRing(2);
  ASSERT_EQ(Copy(hub->GetCamera().Format.yOffset), 8u);
  const struct {
    const char* what;
    uint32_t offset;   // the header's camera record
    int32_t stored;    // its CaptureLoc.y
    uint32_t cameraAfter;
    int32_t placeAfter;
  } cases[] = {
      {"earlier build, where the camera reads", 8, 8, 8, 48 - 8 - 16},
      {"this build, where the camera reads", 8, 48 - 8 - 16, 8, 48 - 8 - 16},
      {"earlier build, another region", 28, 28, 28, 48 - 28 - 16},
      {"this build, another region", 28, 48 - 28 - 16, 28, 48 - 28 - 16},
      {"back where the camera read first", 8, 8, 8, 48 - 8 - 16},
  };
  capture = std::make_unique<TCapture>(client.GetHandle(), hub.get(), camera, store.get(), computations.get(), 1, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DRAHeader* h = store->GetInfo(2);
    ASSERT_NE(h, nullptr);
    DRAHeader written = *h;
    written.Camera = hub->GetCamera();
    written.Camera.Format.yOffset = c.offset;
    written.CameraSpecial = hub->GetCameraSpecial();
    written.Capture.CaptureLoc = DRAPoint{0, c.stored};
    written.Capture.ZoomIndex = 0;
    // As a data file holds it and a load reads it.
    DRAHeader read{};
    ASSERT_TRUE(ParseHeaderSlot(hub->HeaderCodec(), BuildHeaderSlot(hub->HeaderCodec(), written), read));
    read.FrameNumber = h->FrameNumber;
    *h = read;
    capture->HandleMessage(CC_NEW_FRAME, CC_NEW_FRAME, 2);
    Pump();
    EXPECT_EQ(Copy(hub->GetCamera().Format.yOffset), c.cameraAfter);
    EXPECT_EQ(Copy(hub->GetCapture().CaptureLoc.y), c.placeAfter);
  }
}

// ---- Veltrim -------------------------------------------------------------------------------------------

class Veltrim : public CaptureModes {
 protected:
  void SetUp() override {
    CaptureModes::SetUp();
    SetSensor(64, 48, 8, 8);
    // The camera's darkest pixel reaches 3 from black level 41 on.
    hub->scriptedResults = [this] {
      ++frames;
      if (onFrame) onFrame(frames);
      DRAResultsStruct r{};
      r.Quant.Valley = camera->blackLevel >= 41 ? 3 : 0;
      r.Quant.Peak = r.Quant.Valley + peakAboveValley;
      return r;
    };
  }
  void TearDown() override {
    camera->StopThread();
    CaptureModes::TearDown();
  }
  // Runs a calibration that must fail before its first frame with the box `reason`: no frame
  // taken, no black level set, no calibration frame, the settings restored.
  void ExpectFailureBeforeAnyFrame(const std::string& reason) {
    frames = 0;
    services->ExpectMessageBox(reason, dra::IDOK);
    auto& cal = MakeCapture<TAutoCalibrateDigital>(1);
    camera->StartThread();
    cal.HandleCommand(CM_VELTRIM);
    camera->StopThread();
    Pump();
    EXPECT_EQ(frames, 0) << "no frame is taken";
    EXPECT_TRUE(camera->blackLevels.empty());
    EXPECT_EQ(store->GetFramePtr(kCalibrationFrame1), nullptr);
    EXPECT_EQ(Copy(hub->GetCapture().CaptureMethod), 0) << "the settings are restored";
  }
  int frames = 0;
  double peakAboveValley = 10;
  std::function<void(int)> onFrame;
};

TEST_F(Veltrim, ConstantsFollowTheBitDepth) {
  EXPECT_EQ(TAutoCalibrate::Threshold(8), 2);
  EXPECT_EQ(TAutoCalibrate::Margin(8), 32);
  EXPECT_EQ(TAutoCalibrate::DarkFrameAverage(8), 64);
  EXPECT_EQ(TAutoCalibrate::Threshold(12), 32);
  EXPECT_EQ(TAutoCalibrate::Margin(12), 512);
  EXPECT_EQ(TAutoCalibrate::DarkFrameAverage(12), 8);
  EXPECT_EQ(TAutoCalibrate::DarkFrameAverage(10), 32);
  // Fewer than 8 bits scale the 8-bit constants down; no depth shifts by a negative count
  // (the sanitizer build checks every shift), and depths outside 1..15 take the nearest end.
  struct Case {
    int bits, threshold, margin, average;
  };
  for (const Case& c : {Case{7, 1, 16, 64}, Case{4, 0, 2, 64}, Case{1, 0, 0, 64}, Case{15, 256, 4096, 1},
                        Case{0, 0, 0, 64}, Case{-3, 0, 0, 64}, Case{16, 256, 4096, 1}, Case{24, 256, 4096, 1}}) {
    SCOPED_TRACE(c.bits);
    EXPECT_EQ(TAutoCalibrate::Threshold(c.bits), c.threshold);
    EXPECT_EQ(TAutoCalibrate::Margin(c.bits), c.margin);
    EXPECT_EQ(TAutoCalibrate::DarkFrameAverage(c.bits), c.average);
  }
}

// A camera record without a depth (or one deeper than frames hold) is not calibrated: the run
// says why, takes no frame, and gives back the calibration frame that was in use.
TEST_F(Veltrim, ACameraDepthOutsideOneToFifteenBitsFailsWithItsReason) {
  for (int bits : {0, 16}) {
    SCOPED_TRACE(bits);
    DRACameraStruct cam = hub->GetCamera();
    cam.PixelBits = bits;
    hub->SetCamera(cam);
    Pump();
    char text[128];
    std::snprintf(text, sizeof text, "The camera's pixel depth (%d bits) is outside 1 to 15 bits.", bits);
    ExpectFailureBeforeAnyFrame(text);
    EXPECT_EQ(Copy(hub->GetCamera().PixelBits), bits);
  }
  EXPECT_EQ(client.Count(CC_VELTRIM_DONE), 2);
}

// A camera without a black level (a GenICam camera lacking the feature): the search has nothing
// to set, so the calibration fails at once with that reason and restores the settings.
TEST_F(Veltrim, ACameraWithoutABlackLevelFailsWithItsReason) {
  camera->hasBlackLevel = false;
  ExpectFailureBeforeAnyFrame("The camera has no black level to set, so Veltrim cannot calibrate it.");
  EXPECT_EQ(client.Count(CC_VELTRIM_DONE), 1);
}

TEST_F(Veltrim, FindsTheLevelWhereTheValleyReachesTheThresholdAndInstallsTheDarkFrame) {
  SetLogging([](DRALoggingStruct& l) { l.DataLogging = 1; });
  DRACameraStruct cam = hub->GetCamera();
  cam.InputTrigger = true;
  hub->SetCamera(cam);
  Pump();
  auto& cal = MakeCapture<TAutoCalibrateDigital>(1);
  EXPECT_TRUE(hub->GetAutoCal());
  camera->StartThread();
  bool strobeDuringSearch = false;
  onFrame = [&](int) { strobeDuringSearch = hub->GetCamera().StrobeOutput && !hub->GetCamera().InputTrigger; };
  cal.HandleCommand(CM_VELTRIM);
  camera->StopThread();
  Pump();

  // Range 0..255: coarse steps 63, 31, 15, 7, 3, then down to 40 and up to 41.
  EXPECT_EQ(camera->blackLevels, (std::vector<int>{0, 63, 32, 47, 40, 42, 41, 40, 41}));
  EXPECT_TRUE(strobeDuringSearch);
  EXPECT_EQ(Copy(hub->GetCapture().CameraBlackLevel), 41);
  ASSERT_NE(store->GetFramePtr(kCalibrationFrame1), nullptr);
  const DRAHeader* calHeader = store->GetInfo(kCalibrationFrame1);
  EXPECT_TRUE(calHeader->Capture.Average);
  EXPECT_EQ(Copy(calHeader->Capture.AverageFrames), 64);
  EXPECT_EQ(Copy(calHeader->Capture.CameraBlackLevel), 41);
  EXPECT_EQ(Copy(hub->GetCapture().CaptureMethod), 0);
  EXPECT_FALSE(hub->GetCapture().Average);
  EXPECT_EQ(Copy(hub->GetLogging().DataLogging), 1);
  EXPECT_TRUE(hub->GetCamera().InputTrigger);
  EXPECT_EQ(client.Count(CC_VELTRIM_DONE), 1);
  EXPECT_FALSE(camera->running.load());
  EXPECT_EQ(links.menuTexts.back(), "S&tart!");
}

TEST_F(Veltrim, UnblockedBeamIsOnlyWarnedAbout) {
  peakAboveValley = 200;
  services->ExpectMessageBox("Please block the beam.", dra::IDOK);
  auto& cal = MakeCapture<TAutoCalibrateDigital>(1);
  camera->StartThread();
  cal.HandleCommand(CM_VELTRIM);
  camera->StopThread();
  EXPECT_NE(store->GetFramePtr(kCalibrationFrame1), nullptr);
  EXPECT_EQ(Copy(hub->GetCapture().CameraBlackLevel), 41);
}

TEST_F(Veltrim, GainTooHighFailsAndRestoresEverything) {
  hub->scriptedResults = [this] {
    DRAResultsStruct r{};
    r.Quant.Valley = 100;  // never dark enough
    r.Quant.Peak = 110;
    return r;
  };
  services->ExpectMessageBox("The Camera Gain is set too high.", dra::IDOK);
  auto& cal = MakeCapture<TAutoCalibrateDigital>(1);
  camera->StartThread();
  cal.HandleCommand(CM_VELTRIM);
  camera->StopThread();
  Pump();
  EXPECT_EQ(store->GetFramePtr(kCalibrationFrame1), nullptr);
  EXPECT_EQ(Copy(hub->GetCapture().CaptureMethod), 0);
  EXPECT_EQ(client.Count(CC_VELTRIM_DONE), 1);
}

TEST_F(Veltrim, StopDuringTheSearchStopsTheDevice) {
  auto& cal = MakeCapture<TAutoCalibrateDigital>(1);
  cal.RunStop(CM_RUN_START);  // a single shot in progress
  ASSERT_TRUE(camera->running.load());
  // Starts and stops from elsewhere are ignored; only the menu's stop counts, after asking.
  cal.HandleCommand(CM_RUN_STOP);
  EXPECT_TRUE(cal.IsRunning());
  services->ExpectMessageBox("Press OK to stop Veltrim.", dra::IDCANCEL);
  cal.HandleCommand(CM_RUN_TOGGLE);
  EXPECT_TRUE(cal.IsRunning());
  services->ExpectMessageBox("Press OK to stop Veltrim.", dra::IDOK);
  cal.HandleCommand(CM_RUN_TOGGLE);
  EXPECT_TRUE(cal.Aborted());
  EXPECT_FALSE(cal.IsRunning());
  EXPECT_FALSE(camera->running.load());
  EXPECT_EQ(camera->RunCalls(), (std::vector<bool>{true, false}));
}

TEST_F(Veltrim, AbortMidSearchRestoresSettingsAndThePreviousCalibrationFrame) {
  auto& cal = MakeCapture<TAutoCalibrateDigital>(1);
  camera->StartThread();
  services->ExpectMessageBox("Press OK to stop Veltrim.", dra::IDOK);
  bool asked = false;
  onFrame = [&](int) {
    if (camera->blackLevels.size() == 2 && !asked) {
      asked = true;
      dra::PostMessage(client.GetHandle(), dra::WM_COMMAND, CM_RUN_TOGGLE, 0);
    }
  };
  cal.HandleCommand(CM_VELTRIM);
  camera->StopThread();
  Pump();
  EXPECT_EQ(camera->blackLevels.size(), 3u);  // the third level's frame was the last
  EXPECT_EQ(store->GetFramePtr(kCalibrationFrame1), nullptr);
  EXPECT_EQ(Copy(hub->GetCapture().CaptureMethod), 0);
  EXPECT_FALSE(camera->running.load());
  EXPECT_EQ(client.Count(CC_VELTRIM_DONE), 1);
}

// A quit asked for during the search (the program is closing, or was sent SIGTERM) ends the
// calibration at its next frame, as an abort does: nothing more is measured, the settings and
// the calibration frame are as before, the device is stopped.
TEST_F(Veltrim, AQuitDuringTheSearchEndsItAsAnAbortDoes) {
  auto& cal = MakeCapture<TAutoCalibrateDigital>(1);
  camera->StartThread();
  bool quit = false;
  onFrame = [&](int) {
    if (camera->blackLevels.size() == 2 && !quit) {
      quit = true;
      dra::PostQuitMessage(0);
    }
  };
  cal.HandleCommand(CM_VELTRIM);
  camera->StopThread();
  EXPECT_TRUE(dra::MessageQueue::Current().QuitRequested()) << "the quit is left for the program's loop";
  dra::MessageQueue::Current().ResetQuit();
  Pump();
  EXPECT_TRUE(cal.Aborted());
  EXPECT_LE(camera->blackLevels.size(), 3u) << "no level after the quit was seen";
  EXPECT_EQ(store->GetFramePtr(kCalibrationFrame1), nullptr);
  EXPECT_EQ(Copy(hub->GetCapture().CaptureMethod), 0);
  EXPECT_FALSE(camera->running.load());
  EXPECT_EQ(client.Count(CC_VELTRIM_DONE), 1);
}

// ---- Post-process replay --------------------------------------------------------------------------------

class Replay : public CaptureModes {
 protected:
  // A data file of `records` records of the 64 x 48 camera.
  std::string MakeDataFile(int records) {
    FillRing(1);
    const std::string path = dra::testing::MakeTempDir() + "/replay.usb-data";
    TFrame<short>* f = store->GetFramePtr(1);
    for (int i = 0; i < records; ++i) EXPECT_EQ(f->Save(path.c_str(), i > 0), 0);
    return path;
  }
  TPostCapture& StartReplay(const std::function<void(DRACaptureStruct&)>& edit, int currentFrame = 0) {
    SetCapture(edit);
    auto& post = MakeCapture<TPostCapture>(currentFrame);
    client.got.clear();
    post.CmRunStop(CM_RUN_START);
    Pump();
    return post;
  }
  int Count(uint32_t m) const { return client.Count(m); }
};

TEST_F(Replay, FileReplayEndsAsTheRecordCountAsks) {
  const std::string path = MakeDataFile(10);
  struct Case {
    int postNumber;
    const char* message;  // null: no message
    int replayed;
    int ends;
  };
  for (Case c : {Case{0, "End of Post Process file.  Processing Stopped.", 10, 1}, Case{5, nullptr, 5, 1},
                 Case{20, "Attempt to read beyond end of file.  Processing Aborted.", 10, 0}}) {
    SCOPED_TRACE(c.postNumber);
    if (c.message) services->ExpectMessageBox(c.message, dra::IDOK);
    TPostCapture& post = StartReplay([&](DRACaptureStruct& cap) {
      cap.PostFile = true;
      cap.PostFrameBuffer = false;
      std::snprintf(cap.PostFileName, sizeof cap.PostFileName, "%s", path.c_str());
      cap.PostStart = 1;
      cap.PostNumber = c.postNumber;
    });
    EXPECT_FALSE(post.IsRunning());
    EXPECT_EQ(static_cast<int>(LogDataFrames().size()), c.replayed);
    EXPECT_EQ(Count(CC_POST_PROCESS_END), c.ends);
    if (c.message) {
      const auto boxes = services->CallsOf(dra::ScriptedServices::Kind::MessageBox);
      EXPECT_EQ(boxes.back().caption, path);
    }
    services->VerifyAndClear();
  }
}

TEST_F(Replay, AveragingFourRecordsMakesOneFrame) {
  const std::string path = MakeDataFile(8);
  links.painted.clear();
  services->ExpectMessageBox("End of Post Process file.  Processing Stopped.", dra::IDOK);
  TPostCapture& post = StartReplay([&](DRACaptureStruct& c) {
    c.PostFile = true;
    c.PostFrameBuffer = false;
    std::snprintf(c.PostFileName, sizeof c.PostFileName, "%s", path.c_str());
    c.PostStart = 1;
    c.PostNumber = 0;
    c.Average = true;
    c.AverageFrames = 4;
  });
  EXPECT_FALSE(post.IsRunning());
  EXPECT_EQ(LogDataFrames().size(), 2u);
  EXPECT_EQ(links.painted.size(), 2u);
}

TEST_F(Replay, UnreadableFilesStopWithTheirMessages) {
  const std::string dir = dra::testing::MakeTempDir();
  const std::string garbage = dir + "/notes.usb-data";
  FILE* f = std::fopen(garbage.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("this is not a frame file\n", f);
  std::fclose(f);
  // Two records of the camera's frame, the second one's header slot overwritten: a code the
  // replay's own table has no text for, told in the frame-file reader's words.
  std::string damaged = dra::testing::ReadFile(MakeDataFile(2));
  ASSERT_EQ(damaged.size(), 2 * (kHeaderSlotSize + 64 * 48 * 2));
  damaged.replace(kHeaderSlotSize + 64 * 48 * 2, kHeaderSlotSize, std::string(kHeaderSlotSize, '#'));
  const std::string second = dra::testing::WriteFile(dir + "/damaged.usb-data", damaged);
  struct Case {
    std::string path;
    int start;
    const char* message;
  };
  for (const Case& c :
       {Case{dir + "/missing.usb-data", 1, "Post Process file does not exist.  Processing Aborted."},
        Case{garbage, 1, "This is not a valid DRA-300PC data file.  Processing Aborted."},
        Case{second, 2,
             "Record 2 of the Post Process file cannot be read: a record header is damaged or cut short (-9).  "
             "Processing Aborted."}}) {
    SCOPED_TRACE(c.path);
    services->ExpectMessageBox(c.message, dra::IDOK);
    TPostCapture& post = StartReplay([&](DRACaptureStruct& cap) {
      cap.PostFile = true;
      cap.PostFrameBuffer = false;
      std::snprintf(cap.PostFileName, sizeof cap.PostFileName, "%s", c.path.c_str());
      cap.PostStart = c.start;
      cap.PostNumber = 0;
    });
    EXPECT_FALSE(post.IsRunning());
    EXPECT_TRUE(LogDataFrames().empty());
    EXPECT_EQ(Count(CC_POST_PROCESS_END), 0);
    services->VerifyAndClear();
  }
}

// A replay far into a data file this process does not know: the file is walked on a thread of
// its own first, and the first record is read only when that walk's end comes back.
class FarReplay : public Replay {
 protected:
  static constexpr int kRecords = 3000;
  void SetUp() override {
    Replay::SetUp();
    hub->SetWalkStarted([this](const std::string&, long whose) { begun.push_back(whose); });
    dir = dra::testing::MakeTempDir("far-replay");
    hold = dir + "/hold";
  }
  void TearDown() override {
    HoldWalksBeforeReadingForTests("");
    std::remove(hold.c_str());
    ::unsetenv("DRA_TEST_HOLD_WALKS");
    SetChangeTimeTickForTests(0);
    Replay::TearDown();
  }
  // Records 1..records of the camera's frame, every sample of record r the value base + r; then
  // forgotten, as by a program started anew.
  std::string ManyRecords(const std::string& name = "many.usb-data", int base = 0, int records = kRecords) {
    FillRing(1);
    const std::string path = dir + "/" + name;
    TFrame<short>* f = store->GetFramePtr(1);
    const int w = f->header->Capture.CaptureSize.x, h = f->header->Capture.CaptureSize.y;
    FrameFileWriter writer;
    EXPECT_EQ(writer.Open(path.c_str(), false, hub->HeaderCodec()), 0);
    for (int r = 1; r <= records; ++r) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f->p[y][x] = static_cast<short>(base + r);
      EXPECT_EQ(writer.Write(*f, hub->HeaderCodec()), 0);
    }
    EXPECT_EQ(writer.Commit(), 0);
    SetChangeTimeTickForTests(0);
    TFrame<short>::LastRead() = {};
    return path;
  }
  // Holds the next walk before it reads, until Release.
  void Hold() {
    dra::testing::WriteFile(hold, "");
    HoldWalksBeforeReadingForTests(hold);
  }
  void Release() {
    std::remove(hold.c_str());
    HoldWalksBeforeReadingForTests("");
  }
  // The ends of walks the client got (CC_DATA_FILE_WALKED of a load's walk), and the notices that
  // took a walk's busy signs off before its end (nothing waited for it any more).
  int Walked() const {
    return static_cast<int>(std::count_if(client.got.begin(), client.got.end(), [](const dra::Msg& m) {
      return m.message == CC_DATA_FILE_WALKED && WalkOwner(m.lParam) == kWalkForLoad;
    }));
  }
  int SignsOff() const { return Count(CC_DATA_FILE_WALKED) - Walked(); }
  // Holds walks before their ends (DRA_TEST_HOLD_WALKS) until Release, and waits until one is
  // held there (polled for; only a hang takes the limit).
  void HoldEnds() {
    dra::testing::WriteFile(hold, "");
    ::setenv("DRA_TEST_HOLD_WALKS", hold.c_str(), 1);
  }
  void AwaitHeldWalk() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!std::filesystem::exists(hold + ".held") && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
    ASSERT_TRUE(std::filesystem::exists(hold + ".held")) << "the walk is held";
  }
  // Serves the queue until `ends` walks' ends have come and been handled. Polled for; only a hang
  // takes the limit.
  void PumpUntilWalked(int ends = 1) {
    dra::MessageQueue& q = dra::MessageQueue::Current();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (Walked() < ends && std::chrono::steady_clock::now() < limit) {
      Pump();
      pollfd p{q.WakeFd(), POLLIN, 0};
      ::poll(&p, 1, 100);
    }
    ASSERT_EQ(Walked(), ends);
    Pump();
  }
  TPostCapture& Start(const std::string& path, int first, int number) {
    return StartReplay([&](DRACaptureStruct& cap) {
      cap.PostFile = true;
      cap.PostFrameBuffer = false;
      std::snprintf(cap.PostFileName, sizeof cap.PostFileName, "%s", path.c_str());
      cap.PostStart = first;
      cap.PostNumber = number;
    });
  }
  // The walks' threads (not the process's: a sanitizer starts one of its own with the first).
  static int Threads() { return dra::testing::ThreadCount(); }
  std::vector<long> begun;
  std::string dir, hold;
};

TEST_F(FarReplay, TheFileIsWalkedBeforeTheFirstRecordIsRead) {
  const std::string path = ManyRecords();
  constexpr int kFirst = kRecords - 100, kNumber = 3;
  Hold();
  TPostCapture& post = Start(path, kFirst, kNumber);
  ASSERT_EQ(begun.size(), 1u);
  EXPECT_EQ(WalkOwner(begun[0]), kWalkForLoad);
  EXPECT_TRUE(post.IsRunning());
  // The main thread is free while the walk is held: what is posted now is served, and nothing
  // of the file is read or replayed meanwhile.
  dra::PostMessage(client.GetHandle(), dra::WM_USER + 77, 0, 0);
  Pump();
  EXPECT_EQ(Count(dra::WM_USER + 77), 1);
  EXPECT_EQ(Count(CC_QUEUE_CAPTURE), 0);
  EXPECT_TRUE(LogDataFrames().empty());
  const long long reads = DataFileSlotReads();
  Release();
  PumpUntilWalked();
  EXPECT_FALSE(post.IsRunning());
  // The walk read the headers; the replay then went straight to its records, reading none of
  // the thousands before them again (only the file's first and a few of its own).
  EXPECT_LT(DataFileSlotReads() - reads, kRecords + 100);
  const std::vector<int64_t> frames = LogDataFrames();
  ASSERT_EQ(static_cast<int>(frames.size()), kNumber);
  for (int i = 0; i < kNumber; ++i) {
    SCOPED_TRACE("record " + std::to_string(kFirst + i));
    const TFrame<short>* f = store->GetFramePtr(static_cast<int>(frames[i]));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->p[0][0], kFirst + i);
    EXPECT_EQ(f->p[f->header->Capture.CaptureSize.y - 1][f->header->Capture.CaptureSize.x - 1], kFirst + i);
  }
  EXPECT_EQ(Count(CC_POST_PROCESS_END), 1);

  // Known now, or near the start of a file it does not know: read at once, no walk.
  for (const bool forget : {false, true}) {
    SCOPED_TRACE(forget ? "near the start" : "known");
    if (forget) {
      SetChangeTimeTickForTests(0);
      TFrame<short>::LastRead() = {};
    }
    begun.clear();
    const int first = forget ? 1 + kRecordsWalkedInline : 1234;
    Start(path, first, 1);
    EXPECT_TRUE(begun.empty());
    ASSERT_EQ(LogDataFrames().size(), 1u);
    EXPECT_EQ(store->GetFramePtr(static_cast<int>(LogDataFrames()[0]))->p[0][0], first);
  }
}

// Stop while the walk is under way ends the run at once; the walk's end then replays nothing,
// and its thread is gone. A run started again meanwhile is not taken for the first one.
TEST_F(FarReplay, StopDuringTheWalkEndsTheRunAndTheWalksEndDoesNothing) {
  const std::string path = ManyRecords();
  const int threads = Threads();
  Hold();
  TPostCapture& post = Start(path, kRecords - 10, 2);
  ASSERT_TRUE(post.IsRunning());
  EXPECT_EQ(SignsOff(), 0);
  post.CmRunStop(CM_RUN_STOP);
  Pump();
  EXPECT_FALSE(post.IsRunning());
  EXPECT_EQ(SignsOff(), 1) << "the walk's busy signs go with the stop, the walk still held";
  EXPECT_EQ(Walked(), 0);
  Release();
  PumpUntilWalked();
  EXPECT_FALSE(post.IsRunning());
  EXPECT_EQ(Count(CC_QUEUE_CAPTURE), 0);
  EXPECT_TRUE(LogDataFrames().empty());
  EXPECT_EQ(Threads(), threads);

  // The first run's walk still held when the second starts: its end leaves the second waiting
  // for its own (the file is known by then, so the second reads at once after that).
  SetChangeTimeTickForTests(0);
  TFrame<short>::LastRead() = {};
  Hold();
  begun.clear();
  TPostCapture& first = Start(path, kRecords - 10, 2);
  first.CmRunStop(CM_RUN_STOP);
  Pump();
  client.got.clear();
  first.CmRunStop(CM_RUN_START);
  Pump();
  ASSERT_EQ(begun.size(), 2u);
  EXPECT_TRUE(first.IsRunning());
  EXPECT_EQ(SignsOff(), 0) << "only the stopped run's walk lost its signs";
  Release();
  PumpUntilWalked(2);
  EXPECT_FALSE(first.IsRunning());
  const std::vector<int64_t> frames = LogDataFrames();
  ASSERT_EQ(frames.size(), 2u) << "each record once";
  EXPECT_EQ(store->GetFramePtr(static_cast<int>(frames[0]))->p[0][0], kRecords - 10);
  EXPECT_EQ(store->GetFramePtr(static_cast<int>(frames[1]))->p[0][0], kRecords - 9);
  EXPECT_EQ(Threads(), threads);
}

// A file renamed over while the replay's walk is under way (held before its end): it is walked
// again on a thread of its own, and the records then replayed are those on disk at the place asked.
// The main thread walks none of it: it reads the first header and the few about the records.
TEST_F(FarReplay, AFileRenamedOverDuringTheWalkIsWalkedAgainThere) {
  constexpr int kShort = 300, kFirst = kShort - 10;
  const std::string path = ManyRecords("many.usb-data", 0, kShort);
  const std::string other = ManyRecords("other.usb-data", 7, kShort);
  HoldEnds();
  const long long here = DataFileSlotReadsOnThisThread();
  TPostCapture& post = Start(path, kFirst, 2);
  AwaitHeldWalk();
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  Release();
  PumpUntilWalked(2);
  EXPECT_EQ(begun.size(), 2u);
  EXPECT_FALSE(post.IsRunning());
  const std::vector<int64_t> frames = LogDataFrames();
  ASSERT_EQ(frames.size(), 2u);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(store->GetFramePtr(static_cast<int>(frames[i]))->p[0][0], 7 + kFirst + i);
  // At each of the three checks (the start, each walk's end) and each read: the file's first
  // header, the last one known, and where the record begins (or a few before it).
  EXPECT_LE(DataFileSlotReadsOnThisThread() - here, 5 * (3 + kRecordsWalkedInline));
}

TEST_F(Replay, RingReplayFromFrameThreeGoesRoundOnce) {
  FillRing(8);
  TPostCapture& post = StartReplay(
      [](DRACaptureStruct& c) {
        c.PostFile = false;
        c.PostFrameBuffer = true;
        c.PostStart = 3;
        c.PostNumber = 0;
      },
      8);
  EXPECT_FALSE(post.IsRunning());
  EXPECT_EQ(LogDataFrames(), (std::vector<int64_t>{3, 4, 5, 6, 7, 8, 1, 2}));
  EXPECT_EQ(Count(CC_POST_PROCESS_END), 1);
}

TEST_F(Replay, RingStartBeyondTheLastFrameIsRefused) {
  FillRing(8);
  services->ExpectMessageBox("Frame 9 contains no data.  Processing Aborted.", dra::IDOK);
  TPostCapture& post = StartReplay([](DRACaptureStruct& c) {
    c.PostFile = false;
    c.PostFrameBuffer = true;
    c.PostStart = 9;
  });
  EXPECT_FALSE(post.IsRunning());
  EXPECT_TRUE(LogDataFrames().empty());
}

TEST_F(Replay, ReplayIntoItsOwnDataLogFileIsRefused) {
  const std::string path = MakeDataFile(2);
  const auto size = std::filesystem::file_size(path);
  const std::filesystem::path p(path);
  // The same file under another spelling.
  const std::string other = (p.parent_path() / "." / p.filename()).string();
  SetLogging([&](DRALoggingStruct& l) {
    l.DataLogging = 1;
    std::snprintf(l.DataFileName, sizeof l.DataFileName, "%s", other.c_str());
  });
  services->ExpectMessageBox("Data logging file and Post Process file are the same.", dra::IDOK);
  TPostCapture& post = StartReplay([&](DRACaptureStruct& c) {
    c.PostFile = true;
    c.PostFrameBuffer = false;
    std::snprintf(c.PostFileName, sizeof c.PostFileName, "%s", path.c_str());
    c.PostStart = 1;
  });
  EXPECT_FALSE(post.IsRunning());
  EXPECT_EQ(std::filesystem::file_size(path), size);
}

TEST_F(Replay, PacingWaitsOnATimerWithoutBlocking) {
  FillRing(8);
  dra::FakeClock clock(5000);
  dra::SetClock(&clock);
  TPostCapture& post = StartReplay([](DRACaptureStruct& c) {
    c.PostFile = false;
    c.PostFrameBuffer = true;
    c.PostStart = 1;
    c.PostNumber = 3;
    c.CaptureInterval = 3;
  });
  EXPECT_TRUE(post.IsRunning());
  EXPECT_TRUE(LogDataFrames().empty());  // returned at once, nothing processed yet
  clock.Advance(199);
  Pump();
  EXPECT_TRUE(LogDataFrames().empty());
  clock.Advance(1);
  Pump();
  EXPECT_EQ(LogDataFrames().size(), 1u);
  clock.Advance(200);
  Pump();
  clock.Advance(200);
  Pump();
  dra::SetClock(nullptr);
  EXPECT_EQ(LogDataFrames(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_FALSE(post.IsRunning());
}

TEST_F(Replay, RecordOfAnotherSizeStopsTheReplay) {
  FillRing(8);
  store->GetInfo(5)->Capture.CaptureSize.x = 32;
  services->ExpectMessageBox("Frame size of this record 5 is 32 X 48.  Frame size of first record is 64 X 48.", dra::IDOK);
  TPostCapture& post = StartReplay(
      [](DRACaptureStruct& c) {
        c.PostFile = false;
        c.PostFrameBuffer = true;
        c.PostStart = 1;
        c.PostNumber = 0;
      },
      8);
  EXPECT_FALSE(post.IsRunning());
  EXPECT_EQ(LogDataFrames(), (std::vector<int64_t>{1, 2, 3, 4}));
}

}  // namespace
