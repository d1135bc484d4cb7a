// The computations driver: stage order, notices, pass/fail calls, the calibration short cut,
// recomputation on settings changes, statistics resets and re-entry from the fit's pump.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/engine/compute/compute.h"
#include "app/engine/settings/notices.h"
#include "platform/testing/testenv.h"
#include "app/engine/compute/tests/compute_beams.h"

using compute_test::Gaussian;
using compute_test::TestFrame;

namespace {

class Host : public TComputationsHost {
 public:
  DRAComputationsStruct comp = compute_test::Comp();
  DRAApertureStruct aperture{};
  DRACameraStruct camera{};
  DRAPassFailStruct limits{};
  bool running = false, autoCal = false, closing = false;
  std::map<int, TestFrame> frames;
  std::vector<std::pair<unsigned, long>> posts;
  std::vector<long> passFail;
  std::vector<std::string> boxes;
  std::function<void()> pump;
  std::function<void(unsigned, long)> onPost;

  DRAComputationsStruct GetComputations() override { return comp; }
  DRAApertureStruct GetAperture() override { return aperture; }
  DRACameraStruct GetCamera() override { return camera; }
  DRAPassFailStruct GetPassFail() override { return limits; }
  bool GetRunning() override { return running; }
  bool GetAutoCal() override { return autoCal; }
  bool IsClosing() override { return closing; }
  bool GetComputeFrame(int n, dra::compute::FrameView& view, DRAHeader& header) override {
    auto it = frames.find(n);
    if (it == frames.end()) return false;
    view = it->second.View();
    header = {};
    header.PixelBitsFraction = it->second.F;
    return true;
  }
  void PassFailProc(long stage) override { passFail.push_back(stage); }
  void PostToClient(unsigned message, long lparam) override {
    posts.push_back({message, lparam});
    if (onPost) onPost(message, lparam);
  }
  int HalvickMessageBox(const std::string& text, const std::string& caption, unsigned) override {
    boxes.push_back(caption + ": " + text);
    return 1;
  }
  int OwnerlessMessageBox(const std::string& text, const std::string& caption, unsigned) override {
    boxes.push_back(caption + ": " + text);
    return 1;
  }
  void PumpWaitingMessages() override {
    if (pump) pump();
  }

  // The CC_RESULTS stages posted since the last call, and other posts as negative numbers.
  std::vector<long> Stages() {
    std::vector<long> s;
    for (auto [m, l] : posts) s.push_back(m == CC_RESULTS ? l : -static_cast<long>(m));
    posts.clear();
    return s;
  }
};

TestFrame Beam() { return Gaussian(64, 60, 31.5, 29.25, 12, 9, 0, 3000, 3, 12); }

TEST(ComputeDriver, StageSequencesFollowTheSettings) {
  struct Case {
    const char* name;
    std::function<void(DRAComputationsStruct&)> set;
    bool running;
    std::vector<long> posts;
    std::vector<long> tests;
  };
  const long Q = RESULTS_QUANT, W = RESULTS_WIDTH, E = RESULTS_ELLIP, G = RESULTS_GAUSS, T = RESULTS_TOPHAT,
             D = RESULTS_DIVERGENCE, H = RESULTS_HISTOGRAM, S = RESULTS_STATISTICS, X = RESULTS_DONE;
  const long LOG = -static_cast<long>(CC_LOG_RESULTS);
  const Case cases[] = {
      {"plain", [](DRAComputationsStruct&) {}, false, {Q, W, X}, {Q, W, E, X}},
      {"plain running", [](DRAComputationsStruct&) {}, true, {Q, W, X, LOG}, {Q, W, E, X}},
      {"all",
       [](DRAComputationsStruct& c) {
         c.Ellip = c.Gauss = c.Tophat = c.Divergence = c.Histogram = c.Statistics = true;
       },
       true,
       {Q, W, G, T, D, H, S, X, LOG},
       {Q, W, E, G, T, D, X}},
      {"histogram and statistics",
       [](DRAComputationsStruct& c) { c.Histogram = c.Statistics = true; },
       false,
       {Q, W, H, S, X},
       {Q, W, E, X}},
      {"fits", [](DRAComputationsStruct& c) { c.Gauss = c.Tophat = true; }, false, {Q, W, G, T, X}, {Q, W, E, G, T, X}},
  };
  for (const auto& c : cases) {
    Host host;
    c.set(host.comp);
    host.frames.emplace(3, Beam());
    TComputations compute(&host);
    compute.Compute(3, c.running);
    EXPECT_EQ(host.Stages(), c.posts) << c.name;
    EXPECT_EQ(host.passFail, c.tests) << c.name;
    EXPECT_EQ(+(compute.GetResults(true).FrameNumber), 3) << c.name;
    EXPECT_GT(+(compute.GetResults(true).Quant.BeamWidth.x), 0) << c.name;
  }
}

TEST(ComputeDriver, InvalidFramePostsOnlyDone) {
  Host host;
  host.frames.emplace(1, Beam());
  TComputations compute(&host);
  compute.Compute(1, false);
  host.Stages();
  host.passFail.clear();
  compute.Compute(9, true);
  EXPECT_EQ(host.Stages(), std::vector<long>{RESULTS_DONE});
  EXPECT_TRUE(host.passFail.empty());
  const DRAResultsStruct r = compute.GetResults(false);
  EXPECT_EQ(+(r.FrameNumber), 9);
  EXPECT_EQ(+(r.Quant.ApertureTotal), 0);
  EXPECT_EQ(+(compute.GetResults(true).FrameNumber), 1);  // the last completed frame stays
}

TEST(ComputeDriver, CalibrationShortCutAndClosing) {
  Host host;
  host.comp.Statistics = host.comp.Gauss = true;
  host.frames.emplace(2, Beam());
  host.autoCal = true;
  TComputations compute(&host);
  compute.Compute(2, true);
  EXPECT_EQ(host.Stages(), std::vector<long>{RESULTS_DONE});  // no pass/fail, no log request
  EXPECT_TRUE(host.passFail.empty());
  EXPECT_EQ(+(compute.GetResults(true).FrameNumber), 2);
  EXPECT_GT(+(compute.GetResults(true).Quant.ApertureTotal), 0);
  EXPECT_EQ(+(compute.GetStatistics().NumberFrames), 0);

  host.autoCal = false;
  host.closing = true;
  compute.Compute(2, true);
  EXPECT_TRUE(host.Stages().empty());
}

TEST(ComputeDriver, SettingsNoticesWhileStopped) {
  Host host;
  host.frames.emplace(4, Beam());
  TComputations compute(&host);
  compute.Compute(4, false);
  host.Stages();
  // Aperture, camera and pass/fail changes recompute (test again) the frame last computed; a
  // notice that changes nothing the results are made from leaves them standing (a change posts
  // several notices, and a fit of a large frame takes long).
  const std::vector<long> computed{RESULTS_QUANT, RESULTS_WIDTH, RESULTS_DONE};
  struct Step {
    const char* what;
    uint32_t notice;
    std::function<void()> change;
    bool computes;
  };
  const Step steps[] = {
      {"aperture, no change", CC_UPDATE_APERTURE, [] {}, false},
      {"camera, no change", CC_UPDATE_CAMERA, [] {}, false},
      {"aperture moved", CC_UPDATE_APERTURE, [&] { host.aperture.CenterXLoc = 30; }, true},
      {"camera's pixel size", CC_UPDATE_CAMERA, [&] { host.camera.PixelHScale = 4.4; }, true},
      {"pixels of the frame changed in place", CC_UPDATE_CAMERA, [&] { host.frames.at(4).at(10, 10) += 8; }, true},
      {"the ring made larger", CC_UPDATE_CAMERA, [&] { host.camera.NumberFrames += 3; }, false},
      {"statistics that hold nothing reset", CC_UPDATE_APERTURE, [&] { compute.ResetStatistics(); }, false},
      {"pass/fail, no change", CC_UPDATE_PASSFAIL, [] {}, false},
      {"pass/fail limits", CC_UPDATE_PASSFAIL, [&] { host.limits.Total.MaxOn = true; }, true},
      {"pass/fail, no change again", CC_UPDATE_PASSFAIL, [] {}, false},
  };
  for (const Step& step : steps) {
    step.change();
    host.passFail.clear();
    int64_t result = -1;
    EXPECT_TRUE(compute.HandleMessage(step.notice, step.notice, 0, &result));  // through the response table
    EXPECT_EQ(result, 0);
    EXPECT_EQ(host.Stages(), step.computes ? computed : std::vector<long>{}) << step.what;
    EXPECT_EQ(host.passFail.empty(), !step.computes) << step.what;
    EXPECT_EQ(+(compute.GetResults(true).FrameNumber), 4) << step.what;
  }
  // A computations change takes the new settings and recomputes.
  host.comp.Histogram = true;
  compute.CcUpdateConfig(CC_UPDATE_COMPUTATIONS);
  EXPECT_EQ(host.Stages(), (std::vector<long>{RESULTS_QUANT, RESULTS_WIDTH, RESULTS_HISTOGRAM, RESULTS_DONE}));
  EXPECT_GT(+(compute.GetHistogram()->BarMax), 0);
  // A display change re-posts the stages from the widths on, without computing.
  host.passFail.clear();
  EXPECT_TRUE(compute.HandleMessage(CC_UPDATE_DISPLAY, CC_UPDATE_DISPLAY, 0));
  EXPECT_FALSE(compute.HandleMessage(CC_UPDATE_LOGGING, CC_UPDATE_LOGGING, 0));
  EXPECT_EQ(host.Stages(), (std::vector<long>{RESULTS_WIDTH, RESULTS_GAUSS, RESULTS_TOPHAT, RESULTS_DIVERGENCE,
                                              RESULTS_HISTOGRAM, RESULTS_STATISTICS, RESULTS_DONE}));
  EXPECT_TRUE(host.passFail.empty());
  // While running, nothing.
  host.running = true;
  compute.CcUpdateConfig(CC_UPDATE_APERTURE);
  compute.CcUpdateConfig(CC_UPDATE_DISPLAY);
  EXPECT_TRUE(host.Stages().empty());
}

TEST(ComputeDriver, StatisticsGrowOnlyWhileRunningAndResetOnSwitches) {
  Host host;
  host.comp.Statistics = true;
  host.frames.emplace(1, Beam());
  TComputations compute(&host);
  compute.Compute(1, true);
  compute.Compute(1, true);
  compute.Compute(1, false);  // a chosen frame while stopped does not count
  EXPECT_EQ(+(compute.GetStatistics().NumberFrames), 2);
  EXPECT_EQ(+(compute.GetStatistics().Quant.Centroid.x.Dev), 0);

  struct Step {
    std::function<void(DRAComputationsStruct&)> change;
    bool resets;
  };
  const Step steps[] = {
      {[](DRAComputationsStruct& c) { c.Histogram = true; }, false},
      {[](DRAComputationsStruct& c) { c.Gauss = true; }, true},
      {[](DRAComputationsStruct& c) { c.Gauss = false; }, false},
      {[](DRAComputationsStruct& c) { c.Ellip = true; }, true},
      {[](DRAComputationsStruct& c) { c.Tophat = true; }, true},
      {[](DRAComputationsStruct& c) { c.Divergence = true; }, true},
      {[](DRAComputationsStruct& c) { c.Statistics = false; }, true},
  };
  for (const auto& s : steps) {
    host.running = true;  // so that the notice does not recompute
    compute.Compute(1, true);
    const int before = compute.GetStatistics().NumberFrames;
    s.change(host.comp);
    compute.CcUpdateConfig(CC_UPDATE_COMPUTATIONS);
    host.comp.Statistics = true;
    compute.CcUpdateConfig(CC_UPDATE_COMPUTATIONS);
    compute.Compute(1, true);
    EXPECT_EQ(+(compute.GetStatistics().NumberFrames), s.resets ? 1 : before + 1);
  }
  compute.ResetStatistics();
  compute.Compute(1, true);
  EXPECT_EQ(+(compute.GetStatistics().NumberFrames), 1);
  // Statistics that hold something and are reset change what is shown: the next notice
  // computes the frame again (and posts the empty statistics).
  host.running = false;
  compute.Compute(1, false);
  host.Stages();
  compute.CcUpdateConfig(CC_UPDATE_APERTURE);
  EXPECT_TRUE(host.Stages().empty()) << "the results stand";
  compute.ResetStatistics();
  compute.CcUpdateConfig(CC_UPDATE_APERTURE);
  EXPECT_FALSE(host.Stages().empty());
  EXPECT_EQ(+(compute.GetStatistics().NumberFrames), 0);
}

TEST(ComputeDriver, ReentryDuringTheFitIsDeferred) {
  Host host;
  host.comp.Gauss = true;
  host.frames.emplace(1, Beam());
  host.frames.emplace(2, Gaussian(64, 60, 20, 40, 8, 8, 0, 2000, 3, 12));
  TComputations compute(&host);
  compute.Compute(2, false);
  const DRAResultsStruct reference1 = [&] {
    Host h2;
    h2.comp = host.comp;
    h2.frames.emplace(1, Beam());
    TComputations c2(&h2);
    c2.Compute(1, false);
    return c2.GetResults(true);
  }();
  host.Stages();

  int nested = 0;
  std::vector<int> doneDuringPump;
  host.pump = [&] {
    doneDuringPump.push_back(compute.GetResults(true).FrameNumber);
    if (nested++ == 0) {
      // A settings notice and a new request arrive while frame 1 is being fitted.
      host.comp.Tophat = true;
      compute.CcUpdateConfig(CC_UPDATE_COMPUTATIONS);
      compute.Compute(2, false);
    }
  };
  std::vector<DRAResultsStruct> completed;
  host.onPost = [&](unsigned m, long stage) {
    if (m == CC_RESULTS && stage == RESULTS_DONE) completed.push_back(compute.GetResults(true));
  };
  compute.Compute(1, false);
  // Frame 1 kept its settings and results; the deferred requests ran after it.
  for (int v : doneDuringPump) EXPECT_TRUE(v == 2 || v == 1);
  EXPECT_EQ(doneDuringPump.front(), 2);  // the last completed frame while 1 is in work
  const std::vector<long> stages = host.Stages();
  const long G = RESULTS_GAUSS, T = RESULTS_TOPHAT;
  // First frame 1 without the top-hat stage, then the queued request with it: frame 2, shown
  // last, stands for the recomputation of frame 1 the notice asked for before it.
  std::vector<long> want = {RESULTS_QUANT, RESULTS_WIDTH, G, RESULTS_DONE};
  for (long s : {RESULTS_QUANT, RESULTS_WIDTH, G, T, RESULTS_DONE}) want.push_back(s);
  EXPECT_EQ(stages, want);
  EXPECT_EQ(+(compute.GetResults(true).FrameNumber), 2);
  // Frame 1's results were exactly those of an undisturbed computation.
  ASSERT_EQ(completed.size(), 2u);
  EXPECT_EQ(+(completed[0].FrameNumber), 1);
  EXPECT_EQ(0, std::memcmp(&reference1, &completed[0], sizeof reference1));
  EXPECT_EQ(+(completed[1].FrameNumber), 2);
}

// A controller stepping through the frames faster than they are fitted: every frame shown while
// one is fitted stands for those shown before it, so one fit follows, of the last one shown;
// frames of a run are each computed, in order.
TEST(ComputeDriver, FramesShownDuringAFitLeaveOnlyTheLastOneWaiting) {
  Host host;
  host.comp.Gauss = true;
  for (int f = 1; f <= 4; ++f) host.frames.emplace(f, Beam());
  TComputations compute(&host);
  int pumps = 0;
  host.pump = [&] {
    if (pumps++ != 0) return;
    for (int i = 0; i < 50; ++i) compute.Compute(1 + i % 4, false);
    compute.Compute(3, true);
    compute.Compute(4, true);
    compute.Compute(2, false);
  };
  std::vector<int> done;
  host.onPost = [&](unsigned m, long stage) {
    if (m == CC_RESULTS && stage == RESULTS_DONE) done.push_back(compute.GetResults(true).FrameNumber);
  };
  compute.Compute(1, false);
  EXPECT_EQ(done, (std::vector<int>{1, 3, 4, 2}));
}

// Frames shown and settings notices in any order while a frame is fitted: once the queue is at
// rest, the results in force are those of the frame shown last (told apart by their centroids),
// made with the settings in force, as an undisturbed computation of that frame makes them.
TEST(ComputeDriver, TheFrameShownLastIsInForceWhateverArrivesDuringAFit) {
  // Frame 1's beam lies left and up, frame 2's right and down.
  const double centre[3][2] = {{0, 0}, {18, 18}, {46, 42}};
  const auto frame = [&](int n) { return Gaussian(64, 60, centre[n][0], centre[n][1], 10, 8, 0, 3000, 3, 12); };
  // An event in the fit's pump: a frame shown (as the capture object shows one), or a notice after
  // its change.
  constexpr int kAperture = -1, kCamera = -2, kComputations = -3, kApertureBack = -4;
  struct Case {
    const char* name;
    std::vector<int> events;  // > 0: the frame shown; < 0: a notice
    int last;                 // the frame shown last
  };
  const Case cases[] = {
      {"1, 2, 1", {2, 1}, 1},
      {"1, 2, 2", {2, 2}, 2},
      {"1, 2, aperture", {2, kAperture}, 2},
      {"1, 2, camera", {2, kCamera}, 2},
      {"1, 2, computations", {2, kComputations}, 2},
      {"1, aperture, 2", {kAperture, 2}, 2},
      {"1, computations, 2", {kComputations, 2}, 2},
      {"1, aperture, 2, 1", {kAperture, 2, 1}, 1},
      {"1, 2, aperture, 1", {2, kAperture, 1}, 1},
      {"1, aperture, 2, aperture back, 1", {kAperture, 2, kApertureBack, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    host.comp.Gauss = true;
    host.frames.emplace(1, frame(1));
    host.frames.emplace(2, frame(2));
    TComputations compute(&host);
    bool fired = false;
    host.pump = [&] {
      if (fired) return;
      fired = true;
      for (const int e : c.events) {
        uint32_t notice = CC_UPDATE_APERTURE;
        switch (e) {
          case kAperture:  // a circle around the middle of the frame, cutting both beams
            host.aperture.DrawShape = 1;
            host.aperture.CenterXLoc = 32;
            host.aperture.CenterYLoc = 30;
            host.aperture.Major = host.aperture.Minor = 30;
            break;
          case kApertureBack: host.aperture = DRAApertureStruct{}; break;
          case kCamera:
            host.camera.PixelHScale = 4.4;
            notice = CC_UPDATE_CAMERA;
            break;
          case kComputations:
            host.comp.Tophat = true;
            notice = CC_UPDATE_COMPUTATIONS;
            break;
          default: compute.Refresh(e); continue;
        }
        compute.HandleMessage(notice, notice, 0);
      }
    };
    EXPECT_TRUE(compute.Refresh(1));
    ASSERT_TRUE(fired) << "the fit pumped";

    const DRAResultsStruct done = compute.GetResults(true);
    EXPECT_EQ(+done.FrameNumber, c.last);
    EXPECT_EQ(+compute.GetResults(false).FrameNumber, c.last);
    // Frame 1's centroid is left of and above the frame's middle, frame 2's right of and below it.
    EXPECT_EQ(done.Quant.Centroid.x < 32, c.last == 1) << +done.Quant.Centroid.x;
    EXPECT_EQ(done.Quant.Centroid.y < 30, c.last == 1) << +done.Quant.Centroid.y;
    Host alone = host;
    alone.pump = nullptr;
    alone.onPost = nullptr;
    TComputations undisturbed(&alone);
    undisturbed.Compute(c.last, false);
    const DRAResultsStruct want = undisturbed.GetResults(true);
    EXPECT_EQ(0, std::memcmp(&want, &done, sizeof want)) << "made with the settings in force";
    // They stand: the frame shown again, or a notice that changes nothing, fits nothing.
    EXPECT_FALSE(compute.Refresh(c.last));
    host.Stages();
    compute.CcUpdateConfig(CC_UPDATE_APERTURE);
    EXPECT_TRUE(host.Stages().empty());
  }
}

TEST(ComputeDriver, StatisticsOverflowIsReported) {
  Host host;
  host.comp.Statistics = true;
  TestFrame f(8, 8);
  f.at(2, 2) = 1;
  host.frames.emplace(1, f);
  TComputations compute(&host);
  compute.Compute(1, true);
  EXPECT_TRUE(host.boxes.empty());
  // A frame with a huge value cannot be made from 16-bit pixels; a huge fraction scale can.
  host.frames.at(1).F = -1000;  // not a real frame: only to drive a double sum past its range
  host.frames.at(1).at(2, 2) = 30000;
  compute.Compute(1, true);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0], "Statistics Overflow: Resetting Statistics to zero.");
  EXPECT_EQ(+(compute.GetStatistics().NumberFrames), 0);
}

}  // namespace

namespace {

// Any aperture record a file or a client can hand over computes: every shape with rotations at
// the ends of the int range, centres and axes that are huge, tiny, negative or not numbers.
// The sanitizer build turns a negation overflow or a NaN made an index into a failure. A frame
// this small is computed on the test's thread alone. The records reach the computation one
// after another, as a client's reach the running program: each with its update, which computes
// the frame shown anew, whatever the record before it was.
TEST(ComputeDriver, AnyApertureRecordComputes) {
  DRA_ONE_THREAD_TEST();
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const int rotations[] = {INT_MIN, INT_MIN + 1, -91, 0, 45, INT_MAX};
  const double centres[] = {31.5, -1e300, 1e300, 1e-300, nan, inf, -inf};
  const double axes[] = {20, 0, -7, 1e-300, 1e300, nan, inf};
  Host host;
  host.frames.emplace(1, Beam());
  host.comp.Ellip = host.comp.Gauss = host.comp.Tophat = host.comp.Divergence = true;
  TComputations open(&host);
  open.Compute(1, false);
  const double frameTotal = +open.GetResults(true).Quant.FrameTotal;
  ASSERT_GT(frameTotal, 0);
  int cases = 0;
  for (int shape = 0; shape <= 4; ++shape)
    for (const int rotation : rotations)
      for (const double centre : centres)
        for (const double axis : axes) {
          host.aperture = DRAApertureStruct{};
          host.aperture.DrawShape = shape;
          host.aperture.Rotation = rotation;
          host.aperture.CenterXLoc = centre;
          host.aperture.CenterYLoc = 29.25;
          host.aperture.Major = axis;
          host.aperture.Minor = 12;
          host.comp.TophatMethod = cases % 3;
          host.comp.BeamWidthMethod = cases % 5;
          ++cases;
          host.posts.clear();
          open.CcUpdateConfig(CC_UPDATE_COMPUTATIONS);
          EXPECT_FALSE(host.Stages().empty())
              << "not computed: " << shape << " " << rotation << " " << centre << " " << axis;
          const DRAResultsStruct r = open.GetResults(true);
          // No aperture holds more than the whole frame.
          EXPECT_LE(+r.Quant.FrameTotal, frameTotal) << shape << " " << rotation << " " << centre << " " << axis;
          EXPECT_LE(+r.Quant.ApertureTotal, frameTotal) << shape << " " << rotation << " " << centre << " " << axis;
        }
}

}  // namespace

// The displayed histogram holds the last frame's pixels only, whatever the frame before filled.
TEST(ComputeDriver, HistogramHoldsOnlyTheLastFrame) {
  Host host;
  host.comp.Histogram = true;
  host.frames.emplace(1, Beam());
  TestFrame flat(64, 60, 3, 12);
  for (int16_t& v : flat.px) v = 100 * 8;
  host.frames.emplace(2, flat);
  TComputations compute(&host);
  for (int frame : {1, 2, 1, 2}) {
    compute.Compute(frame, false);
    const DRAHistStruct& h = *compute.GetHistogram();
    int64_t pixels = 0;
    int filled = 0;
    for (int32_t c : h.HistArray) {
      pixels += c;
      filled += c != 0;
    }
    EXPECT_EQ(pixels, 64 * 60) << frame;
    if (frame == 2) EXPECT_EQ(filled, 1);
    else EXPECT_GT(filled, 10);
  }
}
