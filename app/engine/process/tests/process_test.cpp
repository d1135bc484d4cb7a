// Frame processing: row plans, scaling, processing states, methods, summing and averaging,
// gamma, display table, after-steps and kernels.
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/engine/process/tests/process_fixture.h"
#include "platform/base/cpu.h"
#include "platform/testing/pixel_loops.h"

namespace process_test {
namespace {

// ---- Scaling and row plans ------------------------------------------------------------------

TEST_F(ProcessFixture, FullScaleSamplesLandNearTheTopOfThe15BitScale) {
  struct Case {
    int bits, sample, pixel;
  };
  // 8-bit samples << 7; 16-bit samples >> 1 (unsigned).
  for (const Case c : {Case{8, 255, 32640}, Case{8, 1, 128}, Case{12, 65535, 32767}, Case{12, 0x8000, 16384},
                       Case{12, 1, 0}}) {
    // Each case gets a fresh Build, which replaces the host and frame store, so no setting carries
    // over. A 12-bit camera's samples go in as 16-bit words and are shifted right by one: 65535
    // becomes 32767, 0x8000 becomes 16384 and 1 becomes 0. An 8-bit sample is shifted left by
    // seven: 255 becomes 32640.
    SCOPED_TRACE(testing::Message() << c.bits << " bits, sample " << c.sample);
    Build(c.bits);
    Fill(0, 4, 2, [&](int, int) { return c.sample; });
    // A single ungrouped capture (remaining 0, first true) is finished in one call, so Process
    // reports done.
    EXPECT_TRUE(Process(0, 1, Header(4, 2)));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(Frame(1)->p[y][x], c.pixel);
  }
}

TEST_F(ProcessFixture, RowPlansDeinterlaceAndFlip) {
  Build(8);
  struct Case {
    int height, interlaced;
    bool lens;
    // Frame row r must hold source row sourceRows[r]. With interlacing, one half of the buffer
    // fills the even frame rows and the other half the odd ones. With height 4 and interlaced 1,
    // source rows 0 and 1 land on frame rows 0 and 2. Each flipped order is the unflipped order
    // reversed: {0, 2, 1, 3} becomes {3, 1, 2, 0}.
    std::vector<int> sourceRows;  // source row of each frame row
  };
  const Case cases[] = {
      {4, 0, true, {0, 1, 2, 3}},    // unflipped, copied row for row
      {4, 0, false, {3, 2, 1, 0}},   // lens clear: upside down
      {4, 1, true, {0, 2, 1, 3}},    // first stored field on even rows
      {4, 2, true, {2, 0, 3, 1}},    // second stored field on even rows
      {4, 1, false, {3, 1, 2, 0}},
      {4, 2, false, {1, 3, 0, 2}},
      {6, 1, true, {0, 3, 1, 4, 2, 5}},
      {5, 0, false, {4, 3, 2, 1, 0}},  // an odd height is flipped exactly
      {5, 0, true, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "height " << c.height << " interlaced " << c.interlaced << " lens " << c.lens);
    // Each source row y is marked with y + 1, so row 0 also leaves a nonzero mark. Only column 1
    // is checked.
    Fill(0, 3, c.height, [](int, int y) { return y + 1; });
    DRAHeader h = Header(3, c.height, c.lens);
    h.Interlaced = c.interlaced;
    Process(0, 1, h);
    for (int r = 0; r < c.height; ++r) EXPECT_EQ(Frame(1)->p[r][1], (c.sourceRows[r] + 1) << 7) << "frame row " << r;
    // The stored frame is already deinterlaced, so its header no longer claims interlacing.
    EXPECT_EQ(int{Frame(1)->header->Interlaced}, 0);
  }
}

// ---- Processing states --------------------------------------------------------------------------

TEST_F(ProcessFixture, ProcessingStatesFollowTheCorrectionFrames) {
  Build(8);
  Fill(0, 8, 4, [](int, int) { return 10; });
  const DRAHeader base = Header(8, 4);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int ac, rs, gc;
  };
  // Stores frame 2 at 1280 everywhere and sets lastFrameTotal so the mean is also 1280, then makes
  // it the gain frame. An exposure other than base's leaves GC at -1.
  auto gainFrame = [&](double exposure) {
    DRAHeader g = base;
    g.Capture.CameraExposure = exposure;
    Stored(2, g, [](int, int) { return 1280; });
    host->lastFrameTotal = 8 * 4 * 10.0;  // mean 1280 in 7 fraction bits: gain 1.0 everywhere
    fb->SetGainFrame(2);
  };
  // The reference is all zeros. Only its header differs, so RS alone shows whether the width,
  // location, depth or lens setting was accepted.
  auto reference = [&](const std::function<void(DRAHeader&)>& change) {
    DRAHeader r = base;
    change(r);
    Stored(2, r, [](int, int) { return 0; });
    fb->SetReference(0, 2);
  };
  auto calibration = [&](const std::function<void(DRAHeader&)>& change) {
    DRAHeader c = base;
    change(c);
    Stored(2, c, [](int, int) { return 3 << 7; });  // mean level 3 counts
    fb->SetCalibrationFrame(2, kCalibrationFrame1);
  };
  // States are 0 when nothing is asked for, -1 when a correction is asked for but its frame is
  // missing or does not match, and 1 when it is applied. AC carries the calibration level, 3,
  // negated when exposure, gain or black level differ.
  const Case cases[] = {
      {"nothing asked for", [] {}, 0, 0, 0},
      {"gain without gain frame", [&] { host->capture.GainCorrect = true; }, 0, 0, -1},
      {"gain frame of another exposure",
       [&] {
         gainFrame(base.Capture.CameraExposure + 1);
         host->capture.GainCorrect = true;
       },
       0, 0, -1},
      {"matching gain frame",
       [&] {
         gainFrame(base.Capture.CameraExposure);
         host->capture.GainCorrect = true;
       },
       0, 0, 1},
      {"gain frame present, correction off", [&] { gainFrame(base.Capture.CameraExposure); }, 0, 0, 0},
      {"reference without frame", [&] { host->capture.ReferenceSubtract = true; }, 0, -1, 0},
      {"reference of another width",
       [&] {
         reference([](DRAHeader& r) { r.Capture.CaptureSize.x = 6; });
         host->capture.ReferenceSubtract = true;
       },
       0, -1, 0},
      {"reference of another location",
       [&] {
         reference([](DRAHeader& r) { r.Capture.CaptureLoc.y += 2; });
         host->capture.ReferenceSubtract = true;
       },
       0, -1, 0},
      {"reference of another depth",
       [&] {
         reference([](DRAHeader& r) { r.Camera.PixelBits = 12; });
         host->capture.ReferenceSubtract = true;
       },
       0, -1, 0},
      {"reference of another lens setting",
       [&] {
         reference([](DRAHeader& r) { r.Camera.Lens = !r.Camera.Lens; });
         host->capture.ReferenceSubtract = true;
       },
       0, -1, 0},
      {"matching reference",
       [&] {
         reference([](DRAHeader&) {});
         host->capture.ReferenceSubtract = true;
       },
       0, 1, 0},
      {"matching calibration frame", [&] { calibration([](DRAHeader&) {}); }, 3, 0, 0},
      {"calibration at another exposure",
       [&] { calibration([](DRAHeader& c) { c.Capture.CameraExposure += 1; }); }, -3, 0, 0},
      {"calibration at another gain", [&] { calibration([](DRAHeader& c) { c.Capture.CameraGain += 1; }); }, -3, 0,
       0},
      {"calibration at another black level",
       [&] { calibration([](DRAHeader& c) { c.Capture.CameraBlackLevel += 1; }); }, -3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Build runs again per case because arrange writes into the new host and frame store. Without
    // it, a gain frame or flag from an earlier case would leak into later ones.
    Build(8);
    Fill(0, 8, 4, [](int, int) { return 10; });
    c.arrange();
    // base was taken before any case ran, so its correction flags are all clear. The expected
    // states therefore follow the host flags set by arrange, not the header passed here.
    Process(0, 1, base);
    const DRAHeader& h = *Frame(1)->header;
    // int{} makes gtest print the states as numbers.
    EXPECT_EQ(int{h.AC}, c.ac);
    EXPECT_EQ(int{h.RS}, c.rs);
    EXPECT_EQ(int{h.GC}, c.gc);
  }
}

TEST_F(ProcessFixture, LiveVideoWritesOnlyTheBitmapAndClearsTheStates) {
  Build(8);
  host->capture.CaptureMethod = 3;
  host->capture.GainCorrect = host->capture.ReferenceSubtract = true;
  DRAHeader h = Header(8, 4);
  h.Capture.CaptureMethod = 3;
  // States are preset to 5 so the check below can see them cleared to 0.
  h.AC = h.RS = h.GC = 5;
  fb->SetFrameHeader(kLiveFrame, h);
  Fill(0, 8, 4, [](int x, int) { return x * 30; });
  // Frame 1 is filled with 777 as a marker; live processing must leave it alone.
  Stored(1, Header(8, 4), [](int, int) { return 777; });
  bool make = true;
  proc->DoProcess(0, kLiveFrame, 0, true, make);
  // The raw method is chosen even though gain and reference are switched on.
  EXPECT_EQ(proc->GetSelectedMethod(), kProcessRaw);
  const DRAHeader* live = fb->GetInfo(kLiveFrame);
  EXPECT_EQ(int{live->AC}, 0);
  EXPECT_EQ(int{live->RS}, 0);
  EXPECT_EQ(int{live->GC}, 0);
  // Raw 8-bit display: table index = sample << Scale.
  const uint8_t* lut = proc->GetLUT();
  const uint8_t* bitmap = fb->GetWinGPtr();
  // With Scale 4, x = 7 gives sample 210 and table index 210 << 4 = 3360.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(bitmap[x], lut[(x * 30) << 4]);
  EXPECT_EQ(Frame(1)->p[0][0], 777);  // no frame was written
}

// ---- Methods ----------------------------------------------------------------------------------

TEST_F(ProcessFixture, SubtractionKeepsNegativesUnlessChoppedAndClipsSums) {
  for (const bool chop : {false, true}) {
    SCOPED_TRACE(chop ? "chop" : "keep");
    Build(8);
    host->misc.ChopNegativePixels = chop;
    const DRAHeader h = Header(4, 1);
    // Reference pixels -32768 (so a full-scale sample overflows), 0, 256 and 640.
    Stored(2, h, [](int x, int) { return std::vector<int>{-32768, 0, 256, 640}[x]; });
    fb->SetReference(0, 2);
    host->capture.ReferenceSubtract = true;
    Fill(0, 4, 1, [](int x, int) { return std::vector<int>{255, 3, 1, 2}[x]; });
    Process(0, 1, h);
    // With only a reference asked for, the subtract method is chosen.
    EXPECT_EQ(proc->GetSelectedMethod(), kProcessSubtract);
    EXPECT_EQ(Frame(1)->p[0][0], 32767);             // 32640 + 32768, clipped
    EXPECT_EQ(Frame(1)->p[0][1], 384);               // 3 << 7
    EXPECT_EQ(Frame(1)->p[0][2], chop ? 0 : -128);   // 128 - 256
    EXPECT_EQ(Frame(1)->p[0][3], chop ? 0 : -384);   // 256 - 640
  }
}

TEST_F(ProcessFixture, BaselineThenGainThenGammaThenReference) {
  Build(8);
  const DRAHeader h = Header(3, 1);
  // Gain frame: 1.0 (32 in 5 fraction bits) except 2.0 in column 1.
  Stored(2, h, [](int x, int) { return x == 1 ? 640 : 1280; });
  host->lastFrameTotal = 3 * 10.0;  // mean 1280
  fb->SetGainFrame(2);
  ASSERT_NE(fb->GetFramePtr(kGainFrame), nullptr);
  ASSERT_EQ(fb->GetFramePtr(kGainFrame)->p[0][1], 64);
  // Baseline of 1 count (128) everywhere, reference of 100 pixels.
  Stored(2, h, [](int, int) { return 128; });
  fb->SetCalibrationFrame(2, kCalibrationFrame1);
  Stored(2, h, [](int, int) { return 100; });
  fb->SetReference(0, 2);
  host->capture.GainCorrect = host->capture.ReferenceSubtract = true;
  host->camera.Gamma = 2.0;
  proc->CcUpdateConfig(0x1451, 0);
  // Column 1: (33 - 1) counts × gain 2 = 64 counts = 8192. gamma2(8192) = 16384, and minus the
  // reference 100 gives 16284. Column 0 reaches 16284 as well, through 64 counts at gain 1.
  Fill(0, 3, 1, [](int x, int) { return std::vector<int>{65, 33, 1}[x]; });
  Process(0, 1, h);
  // Baseline, gain, gamma and reference together select the general method.
  EXPECT_EQ(proc->GetSelectedMethod(), kProcessOther);
  auto gamma2 = [](int v) { return static_cast<int>(std::trunc(32768.0 * std::sqrt(v / 32768.0))); };
  EXPECT_EQ(Frame(1)->p[0][0], gamma2(64 * 128) - 100);      // (65 - 1) counts, gain 1
  EXPECT_EQ(Frame(1)->p[0][1], gamma2(2 * 32 * 128) - 100);  // (33 - 1) counts, gain 2
  EXPECT_EQ(Frame(1)->p[0][2], -100);                        // (1 - 1) counts
}

TEST_F(ProcessFixture, GammaTwoTableIsTheSquareRootOnBothSides) {
  Build(8);
  host->camera.Gamma = 2.0;
  proc->CcUpdateConfig(0x1451, 0);
  proc->MakeGammaLUT();
  // The table is indexed with negative values as well, down to -32768. For -3, 32768 × sqrt(3 /
  // 32768) ≈ 313.5, which truncates to -313. For 8192 the entry is 16384.
  const int16_t* g = proc->GetGammaLUT();
  for (int i : {-32768, -8192, -3, -1, 0, 1, 2, 8192, 16384, 32767}) {
    const double m = 32768.0 * std::sqrt(std::abs(i) / 32768.0);
    EXPECT_EQ(g[i], static_cast<int>(i < 0 ? -std::trunc(m) : std::trunc(m))) << i;
  }
  host->camera.Gamma = 1.0;
  proc->CcUpdateConfig(0x1451, 0);
  proc->MakeGammaLUT();
  // Gamma 1.0 makes every entry equal to its index.
  for (int i : {-32768, -5, 0, 7, 32767}) EXPECT_EQ(proc->GetGammaLUT()[i], i);
}

// Every pixel of a gamma frame is the table's value of its sample, whatever the pixel's
// neighbours: smooth stretches with a little noise (groups of neighbouring values), stretches
// with much noise (groups spanning up to 128 levels), steep ramps, random values, both ends of
// the range and a row that does not end on a whole group;
// for 8-, 12- and 16-bit cameras, with a reference frame subtracted after the gamma, and with
// every build of the pixel loops.
TEST_F(ProcessFixture, GammaFrameIsTheTableOfEverySample) {
  // H = 14 runs the seven row kinds chosen by y % 7 twice.
  constexpr int W = 203, H = 14;
  auto gamma2 = [](int v) { return static_cast<int>(std::trunc(32768.0 * std::sqrt(v / 32768.0))); };
  dra::testing::ForEachPixelLoops([&](dra::PixelInstructions) {
    for (int bits : {8, 12, 16}) {
      SCOPED_TRACE(bits);
      Build(bits, W, H);
      host->camera.Gamma = 2.0;
      // A fresh processor is made now that Gamma is 2.0.
      MakeProc();
      const int top = (1 << bits) - 1;
      // Linear congruential noise: seed >> 30 gives 0..3, seed >> 25 gives 0..127 (the noisy
      // rows), and seed >> 8 feeds the random row.
      uint32_t seed = 7;
      auto level = [&](int x, int y) {  // a camera level 0..top
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>(seed >> 30);
        switch (y % 7) {
          case 0: return std::min(top, 20 + noise);                       // dark, a little noise
          case 1: return std::min(top, x * top / W);                      // ramp over the row
          case 2: return static_cast<int>(seed >> 8) % (top + 1);         // random
          case 3: return top - noise;                                     // saturated
          case 4: return x < 100 ? noise : top - noise;                   // both ends in one group
          case 5: return std::min(top, top / 2 + static_cast<int>(seed >> 25));  // much noise
          default: return std::min(top, top / 2 + (x % 7) * 3 + noise);   // middle, a little noise
        }
      };
      // level advances seed on every call, so each sample is drawn once and stored. Later lookups
      // go through the vector and never redraw.
      std::vector<int> samples(static_cast<std::size_t>(W) * H);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) samples[static_cast<std::size_t>(y) * W + x] = level(x, y);
      // 16-bit samples are left-aligned and the frame takes them >> 1; 8-bit ones << 7.
      auto sampleOf = [&](int x, int y) {
        const int l = samples[static_cast<std::size_t>(y) * W + x];
        // A 12-bit level of 4095 becomes 65520, and the frame pixel 32760.
        return bits == 8 ? l : l << (16 - bits);
      };
      auto value = [&](int x, int y) { return bits == 8 ? sampleOf(x, y) << 7 : sampleOf(x, y) >> 1; };
      Fill(0, W, H, sampleOf);
      const DRAHeader h = Header(W, H);
      for (bool reference : {false, true}) {
        SCOPED_TRACE(reference ? "reference" : "plain");
        if (reference) {
          // The reference runs from -1000 up to 1717. The largest x * 13 + y * 7 is 2717, below
          // 3000, so the modulo never wraps.
          Stored(2, h, [](int x, int y) { return (x * 13 + y * 7) % 3000 - 1000; });
          fb->SetReference(0, 2);
        }
        host->capture.ReferenceSubtract = reference;
        // A new processor is made after ReferenceSubtract changes.
        MakeProc();
        Process(0, 1, h);
        int wrong = 0;
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            const int ref = reference ? (x * 13 + y * 7) % 3000 - 1000 : 0;
            // The gamma is applied before the reference is subtracted, and the result is clamped
            // to the short range. For example, value 0 with reference -1000 gives 1000.
            const int want = std::clamp(gamma2(value(x, y)) - ref, -32768, 32767);
            // Only the first five wrong pixels are printed, but wrong counts them all.
            if (Frame(1)->p[y][x] != want && ++wrong <= 5)
              ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << Frame(1)->p[y][x] << ", want " << want;
          }
        EXPECT_EQ(wrong, 0);
      }
    }
  });
}

// ---- Summing and averaging --------------------------------------------------------------------

// Rounded mean of an average: a power-of-two group rounds half up (floor of t/n + 1/2); any
// other group truncates t/n + 1/2 toward zero.
int ExpectedAverage(long long t, int n) {
  // n = 4, t = -10: (-10 + 2) / 4 = -2. n = 1 also takes this branch.
  if ((n & (n - 1)) == 0) return static_cast<int>(std::floor((static_cast<double>(t) + n / 2) / n));
  // n = 3, t = -9: -3 + 0.5 = -2.5, which truncates to -2.
  return static_cast<int>(std::trunc(static_cast<double>(t) / n + 0.5));
}

TEST_F(ProcessFixture, AveragingRoundsByShiftForPowersOfTwoAndByQuotientOtherwise) {
  struct Case {
    std::vector<int> samples;  // 16-bit samples; pixel = sample / 2 - 3 after the baseline
  };
  const Case cases[] = {
      {{8, 10, 10, 10}},  // t = 1+2+2+2 - 0 = 7 -> 2 (1.75)
      {{8, 8, 8, 10}},    // t = 5 -> 1 (1.25)
      {{8, 8, 10, 10}},   // t = 6 -> 2 (1.5 rounds up)
      {{0, 0, 2, 2}},     // t = -10 -> -2 (-2.5 rounds up)
      {{8, 8, 10}},       // t = 4 -> 1 (1.33)
      {{8, 10, 10}},      // t = 5 -> 2 (1.67)
      {{0, 2, 2}},        // t = -7 -> -1 (-2.33 + 0.5 truncated)
      {{0, 0, 0}},        // t = -9 -> -2 (-2.5 truncated)
      {{2, 4, 4}},        // t = -4 -> 0 (-1.33 + 0.5 truncated toward zero)
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.samples.size());
    SCOPED_TRACE(testing::Message() << n << " captures starting " << c.samples[0]);
    Build(12);
    // A baseline of 3 pixels makes negative captures possible (fraction 3: 3 pixels = 0.375 counts).
    Stored(2, Header(2, 1), [](int, int) { return 3; });
    fb->SetCalibrationFrame(2, kCalibrationFrame1);
    host->capture.Average = true;
    host->capture.AverageFrames = n;
    long long t = 0;
    for (int i = 0; i < n; ++i) {
      // Captures rotate through the four buffers; each is filled just before it is processed.
      Fill(i % 4, 2, 1, [&](int, int) { return c.samples[static_cast<std::size_t>(i)]; });
      // The expected pixel per capture: sample 8 gives 8 / 2 - 3 = 1.
      t += c.samples[static_cast<std::size_t>(i)] / 2 - 3;
      // remaining counts down to 0 and first is set only for i == 0, so only the last call reports
      // done.
      const bool done = Process(i % 4, 1, Header(2, 1), nullptr, n - 1 - i, i == 0);
      EXPECT_EQ(done, i == n - 1);
    }
    EXPECT_EQ(Frame(1)->p[0][0], ExpectedAverage(t, n)) << "sum " << t;
    // The group count is back to 0 once the group is finished; after the first of two captures it
    // reads 1.
    EXPECT_EQ(proc->GetSummingAverageFrames(), 0);
  }
}

TEST_F(ProcessFixture, SummingStoresThePlainSumClippedAndSumsAverageOverGroups) {
  struct Case {
    bool summing, average;
    int summingFrames, averageFrames;
    int sample;  // 8-bit sample of every capture
    int expected;
  };
  const Case cases[] = {
      {true, false, 2, 0, 100, 2 * (100 << 7)},
      {true, false, 2, 0, 255, 32767},              // 65280 clipped
      {true, false, 3, 0, 50, 3 * (50 << 7)},
      {true, true, 2, 2, 60, 2 * (60 << 7)},        // four captures: sum of two, averaged over two
      {false, true, 0, 2, 255, 32640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "summing " << c.summingFrames << " average " << c.averageFrames);
    Build(8);
    host->capture.Summing = c.summing;
    host->capture.SummingFrames = c.summingFrames;
    host->capture.Average = c.average;
    host->capture.AverageFrames = c.averageFrames;
    // Number of captures in a group: summing frames times averaging frames. Two and two give four.
    const int group = (c.summing ? c.summingFrames : 1) * (c.average ? c.averageFrames : 1);
    Fill(0, 3, 2, [&](int, int) { return c.sample; });
    for (int i = 0; i < group; ++i) Process(0, 1, Header(3, 2), nullptr, group - 1 - i, i == 0);
    EXPECT_EQ(proc->GetSelectedMethod(), kProcessSumAvg);
    // Only the last pixel, row 1 column 2, is checked.
    EXPECT_EQ(Frame(1)->p[1][2], c.expected);
  }
}

TEST_F(ProcessFixture, FirstCaptureOfAGroupRecordsItsHeaderInTheSummingFrame) {
  Build(8);
  host->capture.Summing = true;
  host->capture.SummingFrames = 2;
  DRAHeader h = Header(3, 2);
  // Location and zoom are nonzero, so the summing frame's header can only hold them if it was
  // copied from this capture.
  h.Capture.CaptureLoc = {12, 34};
  h.Capture.ZoomIndex = 2;
  Fill(0, 3, 2, [](int, int) { return 1; });
  // With one capture still to come, the group is not done.
  EXPECT_FALSE(Process(0, 1, h, nullptr, 1, true));
  const DRAHeader& s = *fb->GetSummingAverageFrame()->header;
  EXPECT_EQ(int{s.Capture.CaptureLoc.x}, 12);
  EXPECT_EQ(int{s.Capture.CaptureLoc.y}, 34);
  EXPECT_EQ(int{s.Capture.ZoomIndex}, 2);
  EXPECT_EQ(proc->GetSummingAverageFrames(), 1);
}

// ---- Display bitmap ---------------------------------------------------------------------------

TEST_F(ProcessFixture, BitmapComesFromTheDisplayTableInTheSamePass) {
  Build(12);
  // For x = 4, y = 2, the sample wraps to 38000 in 16 bits, giving pixel 19000 and table index
  // 19000 >> 3 = 2375.
  Fill(0, 5, 3, [](int x, int y) { return (x * 9000 + y * 1000) & 0xFFFF; });
  bool make = true;
  Process(0, 1, Header(5, 3), &make);
  ASSERT_TRUE(make);
  // The frame store's own table for scale 4, built independently of the processing object.
  uint8_t table[8192];
  fb->MakeLUT(table + 4096, 4);
  const uint8_t* bitmap = fb->GetWinGPtr();
  const int stride = fb->GetGenericWidth();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const int pixel = Frame(1)->p[y][x];
      EXPECT_EQ(pixel, ((x * 9000 + y * 1000) & 0xFFFF) >> 1);
      // Scale 4 shifts the pixel right by 7 - 4 = 3.
      EXPECT_EQ(bitmap[y * stride + x], table[4096 + (pixel >> 3)]) << x << "," << y;
    }
}

TEST_F(ProcessFixture, BitmapIsLeftForLaterWhenAnAfterStepWouldMakeItWrong) {
  struct Case {
    const char* name;
    std::function<void(ProcessFixture&)> arrange;
    bool made;
  };
  // Only the plain case gets its bitmap made in the same pass. Each other option changes the frame
  // or the view after processing, so the bitmap is left for later.
  const Case cases[] = {
      {"plain", [](ProcessFixture&) {}, true},
      {"automatic scale", [](ProcessFixture& f) { f.host->display.ScaleType = 5; }, false},
      {"3D view", [](ProcessFixture& f) { f.host->display.BeamView2D = false; }, false},
      {"beam display", [](ProcessFixture& f) { f.host->display.BeamDisplay = 2; }, false},
      {"chop negatives", [](ProcessFixture& f) { f.host->misc.ChopNegativePixels = true; }, false},
      {"invert", [](ProcessFixture& f) { f.host->misc.InvertFrameData = true; }, false},
      {"convolution", [](ProcessFixture& f) { f.host->capture.Convolution = 1; }, false},
      {"capture wider than the bitmap", [](ProcessFixture& f) { f.host->capture.CaptureSize.x = 100; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(8);
    // CaptureSize is set before arrange so the wider case can override it. size is read
    // afterwards, so the header matches the host.
    host->capture.CaptureSize = {4, 2};
    c.arrange(*this);
    const DRAPoint size = host->capture.CaptureSize;
    bool make = true;
    Process(0, 1, Header(size.x, size.y), &make);
    EXPECT_EQ(make, c.made);
  }
}

// ---- After-steps and kernels -------------------------------------------------------------------

TEST_F(ProcessFixture, InvertNegatesEveryPixelWithoutOverflow) {
  Build(12);
  host->misc.InvertFrameData = true;
  // The 12-bit sample 1000 becomes pixel 500, which is inverted to -500. Zero stays zero.
  Fill(0, 2, 1, [](int x, int) { return x == 0 ? 0 : 1000; });
  Process(0, 1, Header(2, 1));
  EXPECT_EQ(Frame(1)->p[0][0], 0);
  EXPECT_EQ(Frame(1)->p[0][1], -500);
  // -32768 has no positive counterpart in a short, so inverting it gives 32767.
  Stored(2, Header(1, 1), [](int, int) { return -32768; });
  proc->InvertFrameData(2);
  EXPECT_EQ(Frame(2)->p[0][0], 32767);
}

TEST_F(ProcessFixture, KernelsSpreadAnImpulseByTheirWeights) {
  struct Case {
    int convolution;
    int impulse;
    std::vector<std::vector<int>> weights;  // centred on the impulse
    int divisor;
  };
  const std::vector<std::vector<int>> ones3(3, std::vector<int>(3, 1));
  // The divisor is the sum of the weights: 9, 25 and 49 for the box kernels, 10 for kernel 4 and
  // 16 for kernel 5. 1601 checks truncation: 1601 × 4 / 16 = 400, and the edge-adjacent pixels get
  // 200 and 100.
  const Case cases[] = {
      {1, 900, ones3, 9},
      {1, -1000, ones3, 9},  // -111: the division truncates toward zero
      {2, 2500, std::vector<std::vector<int>>(5, std::vector<int>(5, 1)), 25},
      {3, 4900, std::vector<std::vector<int>>(7, std::vector<int>(7, 1)), 49},
      {4, 1000, {{1, 1, 1}, {1, 2, 1}, {1, 1, 1}}, 10},
      {5, 1600, {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16},
      {5, 1601, {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kernel " << c.convolution << " impulse " << c.impulse);
    Build(12);
    host->capture.Convolution = c.convolution;
    const int w = 15, h = 13, cx = 7, cy = 6;
    // The impulse, and one pixel on the border that stays as it is.
    Stored(2, Header(w, h), [&](int x, int y) { return (x == cx && y == cy) ? c.impulse : (x == 0 && y == 0) ? 77 : 0; });
    // Frame 1, the destination, is prefilled with -1, so a pixel left unwritten would show up.
    Stored(1, Header(w, h), [](int, int) { return -1; });
    proc->Convolute(1, 2);
    // r is half the kernel width: 1, 2 or 3.
    const int r = static_cast<int>(c.weights.size()) / 2;
    // Weight of a source pixel at (sx, sy) in the window centred on (x, y); 0 outside it.
    auto weight = [&](int sx, int sy, int x, int y) {
      return (std::abs(sx - x) <= r && std::abs(sy - y) <= r) ? c.weights[sy - y + r][sx - x + r] : 0;
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Pixels within r of an edge keep their source value.
        const bool border = y < r || y >= h - r || x < r || x >= w - r;
        int expected = (x == cx && y == cy) ? c.impulse : (x == 0 && y == 0) ? 77 : 0;
        // C++ integer division truncates toward zero, the same rounding the kernels are expected
        // to use.
        if (!border) expected = (c.impulse * weight(cx, cy, x, y) + 77 * weight(0, 0, x, y)) / c.divisor;
        EXPECT_EQ(Frame(1)->p[y][x], expected) << x << "," << y;
      }
  }
}

TEST_F(ProcessFixture, ConvolutionKeepsTheOuterRowsAndColumnsUnfiltered) {
  Build(8);
  host->capture.Convolution = 2;  // 5 x 5: two rows and two columns stay
  const int w = 8, h = 7;
  Fill(0, w, h, [](int x, int y) { return (x * 7 + y * 13) % 50; });
  bool make = true;
  Process(0, 1, Header(w, h), &make);
  // Convolution is an after-step, so no bitmap is made in this pass.
  EXPECT_FALSE(make);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool border = y < 2 || y >= h - 2 || x < 2 || x >= w - 2;
      int expected = ((x * 7 + y * 13) % 50) << 7;
      if (!border) {
        int sum = 0;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) sum += (((x + dx) * 7 + (y + dy) * 13) % 50) << 7;
        expected = sum / 25;
      }
      EXPECT_EQ(Frame(1)->p[y][x], expected) << x << "," << y;
    }
}

// ---- Bounds and replay --------------------------------------------------------------------------

TEST_F(ProcessFixture, CaptureLargerThanTheFrameIsRefused) {
  Build(8);
  // Frame 1 is filled with 5 as a marker, to see that the refused capture leaves it alone.
  Stored(1, Header(2, 2), [](int, int) { return 5; });
  bool make = true;
  // 5000 columns is more than the frame holds. Process reports not done and clears the bitmap
  // flag.
  EXPECT_FALSE(Process(0, 1, Header(5000, 3), &make));
  EXPECT_FALSE(make);
  EXPECT_EQ(Frame(1)->p[0][0], 5);
}

TEST_F(ProcessFixture, ReplayTakesAStoredFrameUnflippedWithoutBaselineOrGammaFlag) {
  Build(8);
  // A replay processor is built on the same host and frame store, separately from proc.
  auto post = std::make_unique<TPostProcess>(host.get(), fb.get());
  // With the lens flag clear a capture would be flipped. The expected values show the stored rows
  // are taken in their stored order.
  DRAHeader h = Header(3, 2, /*lens=*/false);
  h.AC = 9;  // replay leaves the baseline state as it is
  Stored(2, h, [](int x, int y) { return 100 * y + x; });
  DRAHeader ref = h;
  Stored(1, ref, [](int, int) { return 1; });
  // Frame 1 is handed to SetReference before Dest reuses it as the destination.
  fb->SetReference(0, 1);
  host->capture.ReferenceSubtract = true;
  post->CcUpdateConfig(0x1453, 0);
  Dest(1, h);
  bool make = false;
  // The source is stored frame 2, not a capture buffer. No bitmap is asked for.
  EXPECT_TRUE(post->DoProcess(2, 1, 0, true, make));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Frame(1)->p[y][x], 100 * y + x - 1);
  EXPECT_EQ(int{Frame(1)->header->AC}, 9);
  // The reference was applied, so RS is 1, while AC keeps its preset 9.
  EXPECT_EQ(int{Frame(1)->header->RS}, 1);
}

}  // namespace
}  // namespace process_test
