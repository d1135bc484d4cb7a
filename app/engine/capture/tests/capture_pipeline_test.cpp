// The capture pipeline with a scripted camera: queue, completion bits and credits, groups,
// counted runs, timed runs, refusals and device notices.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "app/engine/capture/tests/capture_fixture.h"

namespace {

using captest::CaptureFixture;
using captest::Copy;
using captest::Uniform;

class CapturePipeline : public CaptureFixture {
 protected:
  // Index of the first message `n` in what the client got (-1 when none).
  int IndexOf(uint32_t n, uint64_t wParam = ~0ull) const {
    for (size_t i = 0; i < client.got.size(); ++i)
      if (client.got[i].message == n && (wParam == ~0ull || client.got[i].wParam == wParam)) return static_cast<int>(i);
    return -1;
  }
  // The first announcement of the run state `running`.
  int IndexOfRunState(bool running) const {
    for (size_t i = 0; i < client.got.size(); ++i)
      if (client.got[i].message == CC_RUN_STATE && client.got[i].lParam == (running ? 1 : 0)) return static_cast<int>(i);
    return -1;
  }
};

// With completions held, the client hands them back in a shuffled order after each delivery. The
// run must still return exactly one buffer per frame and never keep more than two buffers out at
// once.
TEST_F(CapturePipeline, ContinuousRunGivesOneCreditPerFrameWhateverTheOrderOfCompletion) {
  int counter = 0;
  // Each frame gets its own uniform level, cycling through 50 values, so consecutive frames
  // differ.
  camera->SetGenerator([&](uint8_t* b, int w, int h, int bytes) { Uniform(b, w, h, bytes, 100 + (counter++ % 50)); });
  TCapture& cap = MakeCapture();
  // While holdCompletions is set, the client keeps completion notices in client.held instead of
  // passing them on. The test then chooses when and in what order they reach the capture.
  client.holdCompletions = true;
  cap.CmRunStop(CM_RUN_START);
  Pump();
  // Two starting credits are what bound the outstanding buffers; the check maxOutstanding <= 2
  // below relies on this.
  EXPECT_EQ(camera->StartCredits(), 2);  // more than one frame expected

  // A fixed seed gives the same shuffled release order on every run.
  std::mt19937 rng(20261212);
  int maxOutstanding = 0;
  // The loop ends at 20 returned buffers. The 2000-step cap stops it if the pipeline stalls, and
  // the ASSERT below then fails instead of the test hanging.
  for (int step = 0; step < 2000 && camera->Returned().size() < 20; ++step) {
    camera->Deliver();
    // Delivered minus returned is the number of buffers the pipeline holds at this moment.
    maxOutstanding = std::max(maxOutstanding, camera->Delivered() - static_cast<int>(camera->Returned().size()));
    Pump();
    // Releasing and pumping before the next delivery lets a credit earned by the last notice take
    // effect first.
    client.ReleaseShuffled(rng);
    Pump();
  }
  ASSERT_EQ(camera->Returned().size(), 20u);
  cap.CmRunStop(CM_RUN_STOP);
  Pump();

  EXPECT_LE(maxOutstanding, 2);
  // Every frame taken was processed once, in ring order, and each returned its own buffer.
  const std::vector<int64_t> frames = LogDataFrames();
  ASSERT_GE(frames.size(), 20u);
  // Logged frame numbers run 1..8 around the ring and wrap: i = 8 gives 8 % 8 + 1 = 1.
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], static_cast<int64_t>(i % 8 + 1)) << i;
  const std::vector<int> returned = camera->Returned();
  // Returned buffer ids cycle 1..4 in the order they were taken, so the fifth return is buffer 1
  // again.
  for (size_t i = 0; i < returned.size(); ++i) EXPECT_EQ(returned[i], static_cast<int>(i % 4 + 1)) << i;
  // One paint per logged frame: no frame was shown twice or skipped.
  EXPECT_EQ(links.painted.size(), frames.size());
  EXPECT_FALSE(camera->running.load());
}

// A buffer is credited back only once all four completion notices for its frame have arrived, and
// the next queued buffer is processed only after that.
TEST_F(CapturePipeline, CreditWaitsForAllFourNoticesAndTheSecondBufferWaitsItsTurn) {
  TCapture& cap = MakeCapture();
  client.holdCompletions = true;
  cap.CmRunStop(CM_RUN_START);
  Pump();
  ASSERT_TRUE(camera->Deliver());
  ASSERT_TRUE(camera->Deliver());
  Pump();
  // Two buffers were delivered but only one CC_LOG_DATA was sent.
  EXPECT_EQ(LogDataFrames().size(), 1u);  // the second buffer waits in the queue
  std::vector<dra::Msg> held;
  // Moves the four held notices out, leaving client.held empty before they are replayed by hand.
  held.swap(client.held);
  ASSERT_EQ(held.size(), 4u);
  // Each notice except the last is replayed twice. With three of the four notices in, the buffer
  // must still be out.
  for (size_t i = 0; i + 1 < held.size(); ++i) {
    cap.HandleMessage(held[i].message, held[i].wParam, held[i].lParam);
    cap.HandleMessage(held[i].message, held[i].wParam, held[i].lParam);  // a repeated bit changes nothing
  }
  EXPECT_TRUE(camera->Returned().empty());
  // The fourth notice completes the set, and buffer 1 returns at once, before any pump.
  cap.HandleMessage(held.back().message, held.back().wParam, held.back().lParam);
  EXPECT_EQ(camera->Returned(), std::vector<int>{1});
  Pump();  // CC_NEW_CAPTURE for the waiting buffer
  EXPECT_EQ(LogDataFrames(), (std::vector<int64_t>{1, 2}));
}

TEST_F(CapturePipeline, AveragingFourCapturesMakesOneShownFrameOfTheirMean) {
  SetCapture([](DRACaptureStruct& c) {
    c.Average = true;
    c.AverageFrames = 4;
  });
  // The mean of the four levels is (100 + 220 + 340 + 460) / 4 = 280.
  const int values[4] = {100, 220, 340, 460};
  int k = 0;
  camera->SetGenerator([&](uint8_t* b, int w, int h, int bytes) { Uniform(b, w, h, bytes, values[k++ % 4]); });
  TCapture& cap = MakeCapture();
  cap.CmRunStop(CM_RUN_START);
  Pump();
  // Four returned buffers means the whole averaging group has been captured.
  Drive([&] { return camera->Returned().size() >= 4; });
  cap.CmRunStop(CM_RUN_STOP);
  Pump();
  // Only the group's result is painted and logged, as frame 1; the four inputs are not stored on
  // their own.
  EXPECT_EQ(links.painted, std::vector<int>{1});
  EXPECT_EQ(LogDataFrames(), std::vector<int64_t>{1});
  // 12-bit samples sit on the 15-bit pixel scale as value << 3.
  const int mean = (100 + 220 + 340 + 460) / 4;
  TFrame<short>* f = store->GetFramePtr(1);
  ASSERT_NE(f, nullptr);
  // Expected value is 280 << 3 = 2240, checked in the middle and at the far corner, row 47 and
  // column 63.
  EXPECT_EQ(f->p[10][10], mean << 3);
  EXPECT_EQ(f->p[47][63], mean << 3);
}

TEST_F(CapturePipeline, SingleShotWithSummingOfThreeStopsByItselfAndShowsTheFrame) {
  SetCapture([](DRACaptureStruct& c) {
    c.CaptureMethod = 1;
    c.Summing = true;
    c.SummingFrames = 3;
  });
  TCapture& cap = MakeCapture();
  cap.CmRunStop(CM_RUN_START);
  Pump();
  // The group needs three deliveries, checked below, from two starting credits. At least one
  // buffer is therefore credited back and reused within the group.
  EXPECT_EQ(camera->StartCredits(), 2);  // a group of three captures
  Drive([&] { return !cap.IsRunning(); });
  EXPECT_FALSE(cap.IsRunning());
  EXPECT_EQ(camera->Delivered(), 3);
  EXPECT_EQ(links.painted, std::vector<int>{1});
  // RunCalls lists the camera start and stop requests: one start, then a stop issued by the
  // pipeline itself, with no CM_RUN_STOP from the test.
  EXPECT_EQ(camera->RunCalls(), (std::vector<bool>{true, false}));
  EXPECT_GE(client.Count(captest::kCC_RESULTS), 1);  // computed
}

TEST_F(CapturePipeline, BlockOfFiveStoresFourAndShowsTheLastThenPostsBlockDone) {
  SetCapture([](DRACaptureStruct& c) {
    c.CaptureMethod = 2;
    c.BlockLength = 5;
  });
  TCapture& cap = MakeCapture();
  cap.CmRunStop(CM_RUN_START);
  Pump();
  Drive([&] { return !cap.IsRunning(); });
  Pump();
  EXPECT_EQ(camera->Delivered(), 5);
  EXPECT_EQ(LogDataFrames(), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  // Only the block's last frame, 5, is painted.
  EXPECT_EQ(links.painted, std::vector<int>{5});
  // CC_BLOCK_DONE must come after the announcement that the run has stopped.
  const int stop = IndexOfRunState(false), done = IndexOf(CC_BLOCK_DONE);
  ASSERT_GE(stop, 0);
  EXPECT_GT(done, stop);
  for (int n = 1; n <= 5; ++n) EXPECT_TRUE(store->ValidFrame(n)) << n;
}

TEST_F(CapturePipeline, StatisticsCountOfTenStopsAfterTheTenthFrame) {
  SetComputations([](DRAComputationsStruct& c) {
    c.Statistics = true;
    c.StatisticsMethod = 1;
    c.Frames = 10;
  });
  TCapture& cap = MakeCapture();
  cap.CmRunStop(CM_RUN_START);
  Pump();
  Drive([&] { return !cap.IsRunning(); });
  Pump();
  EXPECT_EQ(LogDataFrames().size(), 10u);
  EXPECT_EQ(client.Count(CC_STATISTICS_DONE), 1);
  // The status bar counts the frames left down, then clears the count-down.
  ASSERT_FALSE(links.countDowns.empty());
  // The first count-down value is 10 - 1 = 9 after the first frame, and the final -1 clears the
  // count-down.
  EXPECT_EQ(links.countDowns.front(), 9);
  EXPECT_EQ(links.countDowns.back(), -1);
  EXPECT_FALSE(camera->running.load());
}

TEST_F(CapturePipeline, TimedLoggingRunIsArmedInSlicesOfAtMostOneMinute) {
  // The fake clock starts at 1000 and moves only through Advance, so the timer deadlines below are
  // exact.
  dra::FakeClock clock(1000);
  dra::SetClock(&clock);
  SetLogging([](DRALoggingStruct& l) {
    l.DataLogging = 1;
    l.LoggingMethod = 2;
    l.Time = 150;
  });
  TCapture& cap = MakeCapture();
  cap.CmRunStop(CM_RUN_START);
  Pump();
  // Sixteen steps of 10000 bring the clock to 161000, past the run's end.
  for (int i = 0; i < 16; ++i) {
    clock.Advance(10000);
    Pump();
  }
  dra::SetClock(nullptr);
  // Deadlines are 1000 + 60000 = 61000, then 121000, and the last slice stops at the run's end,
  // 1000 + 150000 = 151000, so only 30000 is left.
  EXPECT_EQ(client.timerTicks, (std::vector<uint64_t>{61000, 121000, 151000}));
  EXPECT_FALSE(cap.IsRunning());
  EXPECT_EQ(client.Count(CC_LOGGING_DONE), 1);
  // A timed logging run ends with the logging notice only.
  EXPECT_EQ(client.Count(CC_STATISTICS_DONE), 0);
}

TEST_F(CapturePipeline, StartWithEveryFrameProtectedIsRefusedAndAnnouncedAsStopped) {
  for (int n = 1; n <= 8; ++n) store->GetInfo(n)->WriteProtect = true;
  for (int n = 1; n <= 8; ++n) store->ValidateFrame(n, true);
  // The flag is set again after ValidateFrame, so every frame ends both valid and protected
  // whatever validation does to the header.
  for (int n = 1; n <= 8; ++n) store->GetInfo(n)->WriteProtect = true;
  // Scripts the expected message box and the IDOK answer the services return for it.
  services->ExpectMessageBox("Cannot start running because all frames are write protected.", dra::IDOK);
  TCapture& cap = MakeCapture();
  cap.CmRunStop(CM_RUN_START);
  Pump();
  EXPECT_FALSE(cap.IsRunning());
  // The refused start never reaches the camera.
  EXPECT_TRUE(camera->RunCalls().empty());
  EXPECT_GE(IndexOfRunState(false), 0);
  EXPECT_LT(IndexOfRunState(true), 0);
  EXPECT_EQ(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).at(0).caption, "Cannot Run");
}

TEST_F(CapturePipeline, MinimisedMainWindowCompletesDisplayAndResultsAtOnce) {
  links.mainIconic = true;
  TCapture& cap = MakeCapture();
  client.holdCompletions = true;
  cap.CmRunStop(CM_RUN_START);
  Pump();
  ASSERT_TRUE(camera->Deliver());
  Pump();
  // Mask 5 checks two completion bits that are already set while the client still holds every
  // notice.
  EXPECT_EQ(cap.GetCompletionBits() & 5, 5);
  EXPECT_TRUE(links.painted.empty());
  EXPECT_EQ(LogDataFrames(), std::vector<int64_t>{1});  // still stored and logged
  std::mt19937 rng(1);
  client.ReleaseShuffled(rng);
  // Once the held notices are released, buffer 1 comes back even though nothing was painted.
  EXPECT_EQ(camera->Returned(), std::vector<int>{1});
}

TEST_F(CapturePipeline, LiveVideoGoesToTheLiveFrameWithoutLoggingOrResults) {
  SetCapture([](DRACaptureStruct& c) { c.CaptureMethod = 3; });
  TCapture& cap = MakeCapture();
  cap.CmRunStop(CM_RUN_START);
  Pump();
  Drive([&] { return camera->Returned().size() >= 3; });
  EXPECT_TRUE(LogDataFrames().empty());
  EXPECT_GE(links.painted.size(), 3u);
  // Every paint goes to kLiveFrame rather than a ring frame.
  for (int f : links.painted) EXPECT_EQ(f, kLiveFrame);
  EXPECT_EQ(client.Count(captest::kCC_RESULTS), 0);
  EXPECT_EQ(cap.GetCurrentFrame(), kLiveFrame);
}

TEST_F(CapturePipeline, LiveVideoWithMinimisedBeamViewRefusesToStart) {
  SetCapture([](DRACaptureStruct& c) { c.CaptureMethod = 3; });
  links.beamIconic = true;
  services->ExpectMessageBox("Live Video AND the Beam Window is minimized", dra::IDOK);
  TCapture& cap = MakeCapture();
  // The refusal also applies through the run-toggle command, not only through CmRunStop.
  cap.HandleCommand(CM_RUN_TOGGLE);
  EXPECT_FALSE(cap.IsRunning());
  EXPECT_TRUE(camera->RunCalls().empty());
}

TEST_F(CapturePipeline, ChangingTheSummingCountMidGroupRestartsTheGroup) {
  SetCapture([](DRACaptureStruct& c) {
    c.Summing = true;
    c.SummingFrames = 3;
  });
  TCapture& cap = MakeCapture();
  cap.CmRunStop(CM_RUN_START);
  Pump();
  ASSERT_TRUE(camera->Deliver());
  Pump();
  // After one capture of a group of three, nothing is shown yet.
  EXPECT_TRUE(links.painted.empty());
  SetCapture([](DRACaptureStruct& c) { c.SummingFrames = 2; });
  // Three returns are the lone first capture plus two for the new group of two.
  Drive([&] { return camera->Returned().size() >= 3; });
  // The first capture finished alone; the new group of two made one frame.
  EXPECT_EQ(links.painted, std::vector<int>{1});
  cap.CmRunStop(CM_RUN_STOP);
}

TEST_F(CapturePipeline, DeviceNoticesUpdateVideoStateAndDebugText) {
  // The local links record each UpdateDebug text so the test can read it back.
  struct Links : captest::TestLinks {
    std::vector<std::string> debug;
    void UpdateDebug(const std::string& t) override { debug.push_back(t); }
  } l;
  l.client = client.GetHandle();
  // Built directly rather than through MakeCapture so that the capture reports to the local links
  // l.
  capture = std::make_unique<TCapture>(client.GetHandle(), hub.get(), camera, store.get(), computations.get(), 0, true,
                                       &l, camera);
  capture->HandleMessage(CC_CAPTURE_VSYNC, CC_CAPTURE_VSYNC, 0x20000);
  EXPECT_FALSE(capture->GetVideoInput());
  capture->HandleMessage(CC_CAPTURE_VSYNC, CC_CAPTURE_VSYNC, 1);
  EXPECT_TRUE(capture->GetVideoInput());
  capture->HandleMessage(CC_CAPTURE_ERROR, CC_CAPTURE_ERROR, 0x1234);
  // With VxDError off in the misc settings, a capture error leaves no debug text.
  EXPECT_TRUE(l.debug.empty());
  DRAMiscStruct misc = hub->GetMisc();
  misc.VxDError = true;
  hub->SetMisc(misc);
  capture->HandleMessage(CC_CAPTURE_ERROR, CC_CAPTURE_ERROR, 0x1234);
  // With it on, lParam is shown as eight hex digits: 0x1234 becomes "00001234".
  EXPECT_EQ(l.debug, std::vector<std::string>{"00001234"});
  // A lost signal during a Veltrim or gain run stops it.
  client.got.clear();
  // AutoCal is set only around this one notice, which is enough to make the capture post a stop.
  hub->SetAutoCal(true);
  capture->HandleMessage(CC_CAPTURE_VSYNC, CC_CAPTURE_VSYNC, 0x10000);
  hub->SetAutoCal(false);
  ASSERT_EQ(client.Count(dra::WM_COMMAND), 0);  // posted, not yet delivered
  Pump();
  // The stop arrives as WM_COMMAND with wParam CM_RUN_STOP.
  EXPECT_GE(IndexOf(dra::WM_COMMAND, CM_RUN_STOP), 0);
}

TEST_F(CapturePipeline, FrameHeaderComesFromTheSettingsAndTheCaptureHeader) {
  TCapture& cap = MakeCapture();
  camera->SetBlackLevel(17);
  camera->Fill(2);
  DRAHeader h;
  cap.MakeNewHeader(3, &h);
  EXPECT_STREQ(h.HeaderVersion, "u4.00");
  EXPECT_EQ(Copy(h.PixelBitsFraction), 3);
  // The black level comes from the camera object's setting, 17, rather than the fixture settings.
  EXPECT_EQ(Copy(h.Capture.CameraBlackLevel), 17);
  EXPECT_EQ(Copy(h.Capture.CaptureSize.x), 64);
  EXPECT_EQ(Copy(h.Date.Year), 2025u);
  EXPECT_EQ(Copy(h.Date.Month), 12u);
  EXPECT_EQ(Copy(h.Time.ti_hund), 25u);
  EXPECT_EQ(Copy(h.Flags), 0);
}

}  // namespace
