// Frame processing: gamma table, sample scaling, row order, background, averaging and summing,
// each against values worked out here.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "complib/capture/capture.h"
#include "complib/capture/tests/capture_fixture.h"
#include "platform/devices/grabber.h"
#include "platform/testing/testenv.h"

namespace complib::capture {
namespace {

namespace fg = dra::devices::fg;

class ProcessTest : public ::testing::Test {
 protected:
  // A component on a simulated board with frames of width x height, rows top-down.
  static std::unique_ptr<TCapture> Make(uint16_t model, int width = 4, int height = 10, double gamma = 1.0,
                                        bool topDown = true) {
    auto capture = testing::MakeCapture(testing::Board(model), width, height);
    CameraStruct camera = capture->GetCamera();
    camera.Gamma = gamma;
    camera.TopDown = topDown;
    capture->SetCamera(camera);
    return capture;
  }
  static void Sequence(TCapture& c, bool average, int averageFrames, bool summing = false, int summingFrames = 2) {
    CaptureStruct s = c.GetCapture();
    s.Average = average;
    s.AverageFrames = averageFrames;
    s.Summing = summing;
    s.SummingFrames = summingFrames;
    c.SetCapture(s);
    c.CapturesPerFrame = (average ? averageFrames : 1) * (summing ? summingFrames : 1);
    c.CaptureFirstFrame = true;
  }
  static void Capture(TCapture& c, const void* data) { c.DoProcess(data, 0, c.CapturesPerFrame, c.CaptureFirstFrame); }
  static int Pixel(TCapture& c, int x, int y) { return c.GetFrame(0)->GetRow(y)[x]; }
};

TEST_F(ProcessTest, GammaTable) {
  auto c = Make(300);
  for (int i : {0, 1, 200, 25600, 32767}) {
    EXPECT_EQ(c->Gamma(i), i);
    EXPECT_EQ(c->Gamma(-i), -i);
  }
  auto g = Make(300, 4, 10, 2.0);
  EXPECT_EQ(g->Gamma(8192), static_cast<int>(32768 * std::sqrt(8192.0 / 32768) + 0.5));
  EXPECT_EQ(g->Gamma(8192), 16384);
  EXPECT_EQ(g->Gamma(-8192), -16384);
}

TEST_F(ProcessTest, OneCaptureScalesSamplesByBoard) {
  {
    auto c = Make(300);
    const std::vector<uint8_t> samples(40, 200);
    Sequence(*c, false, 2);
    Capture(*c, samples.data());
    EXPECT_EQ(c->CapturesPerFrame, 0);
    EXPECT_EQ(Pixel(*c, 3, 9), 200 * 128);
  }
  struct Case {
    uint16_t model;
    bool thermivo;
    int16_t sample;
    int pixel;
  } cases[] = {{710, false, 1000, 128000}, {300, true, -100, -6400}};
  for (const Case& k : cases) {
    auto c = Make(k.model);
    c->ThermivoIII = k.thermivo;
    const std::vector<int16_t> samples(40, k.sample);
    Sequence(*c, false, 2);
    Capture(*c, samples.data());
    EXPECT_EQ(Pixel(*c, 0, 0), k.pixel) << k.model;
  }
}

TEST_F(ProcessTest, RowOrder) {
  struct Case {
    bool topDown;
    int interlaced;
    int height;
    std::vector<int> rows;  // buffer row of each frame row
  } cases[] = {
      {true, 0, 6, {0, 1, 2, 3, 4, 5}},
      {false, 0, 6, {5, 4, 3, 2, 1, 0}},
      {false, 0, 5, {4, 3, 2, 1, 0}},  // odd: reversed exactly, nothing beyond the capture
      {true, 1, 6, {0, 3, 1, 4, 2, 5}},
      {true, 2, 6, {3, 0, 4, 1, 5, 2}},
      {false, 1, 6, {5, 2, 4, 1, 3, 0}},
      {false, 2, 6, {2, 5, 1, 4, 0, 3}},
      {true, 1, 7, {0, 4, 1, 5, 2, 6, 3}},  // E = 8: row 1 is buffer row 4
  };
  for (const Case& k : cases) {
    auto c = Make(300, 2, k.height, 1.0, k.topDown);
    std::vector<uint8_t> samples(static_cast<std::size_t>(2 * k.height));  // exactly the capture
    for (int y = 0; y < k.height; ++y) samples[static_cast<std::size_t>(2 * y)] = samples[static_cast<std::size_t>(2 * y + 1)] = static_cast<uint8_t>(y + 1);
    c->GetFrame(0)->GetHeader()->Interlaced = k.interlaced;
    Sequence(*c, false, 2);
    Capture(*c, samples.data());
    EXPECT_EQ(c->GetFrame(0)->GetHeader()->Interlaced, 0);
    std::vector<int> rows;
    for (int y = 0; y < k.height; ++y) rows.push_back(Pixel(*c, 1, y) / 128 - 1);
    EXPECT_EQ(rows, k.rows) << k.topDown << " " << k.interlaced << " " << k.height;
  }
}

TEST_F(ProcessTest, AveragingAndSumming) {
  auto c = Make(300);
  {
    // Four captures of 10: (4 x 1280 + 2) >> 2.
    Sequence(*c, true, 4);
    const std::vector<uint8_t> ten(40, 10);
    for (int i = 0; i < 4; ++i) Capture(*c, ten.data());
    EXPECT_EQ(c->CapturesPerFrame, 0);
    EXPECT_EQ(Pixel(*c, 2, 5), 1280);
    EXPECT_DOUBLE_EQ(c->GetFrame(0)->GetHeader()->Mean, 10);
    EXPECT_DOUBLE_EQ(c->GetFrame(0)->GetHeader()->Deviation, 0);
  }
  {
    // Two captures of 10 and 20: mean 15, sample deviation sqrt(50).
    Sequence(*c, true, 2);
    const std::vector<uint8_t> a(40, 10), b(40, 20);
    Capture(*c, a.data());
    Capture(*c, b.data());
    EXPECT_EQ(Pixel(*c, 0, 0), (1280 + 2560 + 1) >> 1);
    EXPECT_DOUBLE_EQ(c->GetFrame(0)->GetHeader()->Mean, 15);
    EXPECT_NEAR(c->GetFrame(0)->GetHeader()->Deviation, std::sqrt(50.0), 1e-12);
  }
  {
    // Three captures under a background of 45: 83 - 45 - 45 = -7; -7 / 3 + 0.5 cut toward zero.
    TVCLFrame<int>* bg = c->GetFrame(-3);
    for (int i = 0; i < 40; ++i) bg->GetData()[i] = 45;
    bg->GetHeader()->Flags |= 0x10;
    Sequence(*c, true, 3);
    const std::vector<uint8_t> one(40, 1), zero(40, 0);
    Capture(*c, one.data());
    Capture(*c, zero.data());
    Capture(*c, zero.data());
    EXPECT_EQ(Pixel(*c, 1, 1), static_cast<int>(std::trunc(-7.0 / 3 + 0.5)));
    EXPECT_EQ(Pixel(*c, 1, 1), -1);
    bg->GetHeader()->Flags = 0;
  }
  {
    // Summing two full-scale captures stops at the camera's ceiling.
    Sequence(*c, false, 2, true, 2);
    const std::vector<uint8_t> full(40, 255);
    Capture(*c, full.data());
    Capture(*c, full.data());
    EXPECT_EQ(Pixel(*c, 3, 3), 255 * 128);
  }
  {
    // A sequence of one averaged capture is the capture itself.
    Sequence(*c, true, 1);
    const std::vector<uint8_t> seven(40, 7);
    Capture(*c, seven.data());
    EXPECT_EQ(c->CapturesPerFrame, 0);
    EXPECT_EQ(Pixel(*c, 0, 9), 7 * 128);
  }
}

TEST_F(ProcessTest, BackgroundBeyondTheTableStaysInIt) {
  auto c = Make(710);
  TVCLFrame<int>* bg = c->GetFrame(-3);
  for (int i = 0; i < 40; ++i) bg->GetData()[i] = i % 2 ? -2000000000 : 2000000000;
  bg->GetHeader()->Flags |= 0x10;
  const std::vector<int16_t> samples(40, 1023);
  Sequence(*c, false, 2);
  Capture(*c, samples.data());
  const int n = (1 << 10) * 128;
  EXPECT_EQ(Pixel(*c, 0, 0), -(n - 1));
  EXPECT_EQ(Pixel(*c, 1, 0), n - 1);
}

}  // namespace
}  // namespace complib::capture
