// Veltrim on simulated boards whose dark frames follow the black level: the search sequences,
// the decision whether to calibrate, the blocked-beam dialog and the settings put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "complib/analysis/results.h"
#include "complib/capture/capture.h"
#include "complib/capture/tests/capture_fixture.h"
#include "platform/base/screencursor.h"
#include "platform/base/scripted_services.h"
#include "platform/devices/grabber.h"
#include "platform/testing/testenv.h"

namespace complib::capture {
namespace {

namespace fg = dra::devices::fg;

class VeltrimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services = std::make_unique<dra::ScriptedServices>([](const std::string&) {});
    savedCursor = dra::GetScreenCursor();
  }
  // Veltrim itself leaves the hourglass for its caller to put back: a test that calls it
  // directly puts the screen cursor back as it found it.
  void TearDown() override { dra::SetScreenCursor(savedCursor); }
  std::unique_ptr<TCapture> Make(uint16_t model, int darkBlack, int spot = 0) {
    fg::SimulatedBoardConfig c = testing::Board(model);
    c.darkBlack = darkBlack;
    c.spot = spot;
    c.cameraBlack = 8192;
    auto capture = testing::MakeCapture(c, 16, 8);
    capture->Surface = &surface;
    return capture;
  }
  // The black levels of input 0 in the capture records sent since `from`, one per change.
  static std::vector<int> Blacks(TCapture& c, std::size_t from = 0) {
    std::vector<int> out;
    const auto log = dynamic_cast<fg::SimulatedBoard*>(c.GetVxD()->VxDCaller->Board())->Log();
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i].code != fg::kIoCaptureRecord) continue;
      const int b = log[i].in[62] | log[i].in[63] << 8;
      if (out.empty() || out.back() != b) out.push_back(b);
    }
    return out;
  }
  std::unique_ptr<dra::ScriptedServices> services;
  dra::ScreenCursor savedCursor = dra::ScreenCursor::Default;
  testing::TestSurface surface;
  complib::analysis::TResults* results = &surface.results;
};

// Older board, dark level = black - 200 counts: halving from 256 by 128, 64, ..., 2 (seven
// captures), then by 1 down to zero and back up to two counts (2^8 in frame units).
TEST_F(VeltrimTest, OlderBoardSearch) {
  auto c = Make(300, 200);
  c->CurrentFrame = -6;
  c->Veltrim(results, false, -6);
  const std::vector<int> blacks = Blacks(*c);
  const std::vector<int> expected = {256, 128, 192, 224, 208, 200, 204, 201, 200, 201, 202};
  ASSERT_GE(blacks.size(), expected.size());
  EXPECT_EQ(std::vector<int>(blacks.end() - static_cast<long>(expected.size()), blacks.end()), expected);
  EXPECT_EQ(c->GetCapture().CameraBlackLevel[0], 202);
  EXPECT_TRUE(c->HasData(-3));
  EXPECT_EQ(c->GetFrame(-3)->GetRow(3)[5], 2 * 128);
  EXPECT_DOUBLE_EQ(c->GetFrame(-3)->GetHeader()->Mean, 2);
  EXPECT_EQ(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 0u);
}

// 7xx board, dark level = 8500 - black (10-bit): halving from the board's black level 8192
// upward when the image is above zero, then steps of 10; the range is kept
// where the 7xx scale holds.
TEST_F(VeltrimTest, SevenHundredBoardSearch) {
  auto c = Make(710, 8500);
  c->CurrentFrame = -6;
  c->Veltrim(results, false, -6);
  const std::vector<int> blacks = Blacks(*c);
  const std::vector<int> start = {8192, 8192 + 4096};  // 308 counts above zero: the register goes up
  const auto first = std::search(blacks.begin(), blacks.end(), start.begin(), start.end());
  ASSERT_NE(first, blacks.end());
  std::vector<int> steps;
  for (auto it = first; it + 1 != blacks.end(); ++it) steps.push_back(std::abs(it[1] - it[0]));
  ASSERT_GE(steps.size(), 13u) << ::testing::PrintToString(blacks);
  // Twelve halving captures (steps 4096 .. 4 between them; the last halving of 2 is taken by the
  // first move of 10), then moves of 10.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(steps[static_cast<std::size_t>(i)], 4096 >> i) << ::testing::PrintToString(blacks);
  EXPECT_EQ(std::abs(steps[11] - 10), 2);
  for (std::size_t i = 12; i < steps.size(); ++i) EXPECT_EQ(steps[i], 10);
  // Ends where the dark level is at least 2^10 / 128 = 8 counts and 10 less was below it.
  const int black = c->GetCapture().CameraBlackLevel[0];
  EXPECT_GE(8500 - black, 8);
  EXPECT_LT(8500 - (black + 10), 8);
  for (auto it = first; it != blacks.end(); ++it) EXPECT_TRUE(*it >= 512 && *it <= 16383) << *it;
}

// The decision: a valid calibration of deviation 40 is kept while the blocked-beam mean stays
// within +-40.
TEST_F(VeltrimTest, CalibratesOnlyWhenNeeded) {
  struct Case {
    int level;       // dark level of the board at black 256
    int background;  // counts in the calibration frame
    bool force;
    bool calibrates;
  } cases[] = {
      {25, 0, false, false}, {41, 0, false, true}, {41, 82, false, true}, {0, 25, false, false}, {25, 0, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.level * 1000 + k.background);
    auto c = Make(300, 256 - k.level);
    TVCLFrame<int>* cal = c->GetFrame(-3);
    for (int i = 0; i < 16 * 8; ++i) cal->GetData()[i] = k.background * 128;
    cal->GetHeader()->Deviation = 40;
    cal->GetHeader()->Flags |= 0x10;
    c->VeltrimCheck(k.force);
    EXPECT_TRUE(c->HasData(-3));
    EXPECT_EQ(c->GetFrame(-3)->GetHeader()->Deviation != 40, k.calibrates);
  }
}

TEST_F(VeltrimTest, SettingsComeBackAndTheBeamMustBeBlocked) {
  auto c = Make(300, 150);
  CaptureStruct s = c->GetCapture();
  s.CaptureMethod = 3;
  s.Average = true;
  s.AverageFrames = 5;
  s.CameraBlackLevel[2] = 77;
  c->SetCapture(s);
  CameraStruct cam = c->GetCamera();
  cam.Gamma = 2.0;
  c->SetCamera(cam);
  results->AutoAperture = true;
  results->ApertureMode = 2;
  results->WidthMethod = 1;
  results->TophatOn = true;
  results->GaussOn = true;
  surface.groups = ResultGroups{0b110000};
  surface.show[8] = true;
  surface.current = 7;
  // What the surface shows and the screen cursor while frames are measured.
  int shown = 0, wrongGroups = 0, aperture = 0;
  std::vector<dra::ScreenCursor> cursors;
  surface.onFrame = [&] {
    if (surface.current != -6) return;
    ++shown;
    wrongGroups += surface.groups != ResultGroups{0b1110};
    aperture += surface.show[8];
    cursors.push_back(dra::GetScreenCursor());
  };
  int newFrames = 0;
  c->OnNewFrame = [&](TCapture*) { ++newFrames; };
  c->VeltrimCheck(false);
  surface.onFrame = nullptr;
  EXPECT_GT(shown, 10);
  EXPECT_EQ(wrongGroups, 0) << "result groups 1 to 3 during the calibration";
  EXPECT_EQ(aperture, 0) << "no aperture drawing during the calibration";
  // The blocked-beam check under the start-up arrow, then the hourglass while Veltrim captures.
  ASSERT_FALSE(cursors.empty());
  EXPECT_EQ(cursors.front(), dra::ScreenCursor::AppStart);
  EXPECT_EQ(std::count(cursors.begin(), cursors.end(), dra::ScreenCursor::Wait), static_cast<long>(cursors.size()) - 1);
  EXPECT_EQ(surface.groups, ResultGroups{0b110000});
  EXPECT_TRUE(surface.show[8]);
  EXPECT_EQ(surface.current, 7);
  EXPECT_EQ(dra::GetScreenCursor(), dra::ScreenCursor::Default);
  EXPECT_EQ(newFrames, 0);
  EXPECT_EQ(c->CurrentFrame, 0);
  EXPECT_EQ(c->GetCapture().CaptureMethod, 3);
  EXPECT_TRUE(c->GetCapture().Average);
  EXPECT_EQ(c->GetCapture().AverageFrames, 5);
  EXPECT_EQ(c->GetCapture().CameraBlackLevel[2], 77);
  EXPECT_EQ(c->GetCapture().CameraBlackLevel[0], 152);  // the calibrated level of the input
  EXPECT_DOUBLE_EQ(c->GetCamera().Gamma, 2.0);
  EXPECT_TRUE(results->AutoAperture && results->TophatOn && results->GaussOn);
  EXPECT_EQ(results->ApertureMode, 2);
  EXPECT_EQ(results->WidthMethod, 1);
  EXPECT_TRUE(c->HasData(-3));
  ASSERT_TRUE(c->OnNewFrame);

  // A beam that is not blocked: the dialog; Abort ends the check quietly with the settings back.
  auto lit = Make(300, 150, 200);
  services->ExpectMessageBox("Please block the beam.", dra::IDABORT);
  lit->VeltrimCheck(true);
  EXPECT_EQ(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 1u);
  EXPECT_FALSE(lit->HasData(-3));
  EXPECT_FALSE(lit->isRunning);
  EXPECT_EQ(lit->CurrentFrame, 0);
  // Without a surface: the message and nothing else.
  lit->Surface = nullptr;
  lit->VeltrimCheck(true);
  EXPECT_EQ(services->CallsOf(dra::ScriptedServices::Kind::MessageBox).size(), 2u);
}

}  // namespace
}  // namespace complib::capture
