// The tilt/rotate window without its window: the scroll arithmetic (wrap-round of the rotation,
// the clamped tilt), when the angles are stored, the caption and scroll bars, and the axis
// indicator's picture.
#include <gtest/gtest.h>

#include <vector>

#include "app/engine/hub/tests/hub_fakes.h"
#include "app/views/testing/golden.h"
#include "app/views/tiltrotate/tiltrotate.h"

namespace {

using dra::views::TTiltRotateCore;
using dra::views::TTiltRotatePort;

constexpr int kLineUp = 0, kLineDown = 1, kPageUp = 2, kPageDown = 3, kThumbPosition = 4, kThumbTrack = 5,
              kEndScroll = 8;

TEST(TiltRotateArithmetic, ScrollCodesTable) {
  struct Case {
    const char* what;
    bool rotation;
    int from, code, pos, want;
  };
  const Case cases[] = {
      {"rotation left arrow wraps", true, 0, kLineUp, 0, 359},
      {"rotation right arrow wraps", true, 359, kLineDown, 0, 0},
      {"rotation page right wraps", true, 357, kPageDown, 0, 2},
      {"rotation page left wraps", true, 3, kPageUp, 0, 358},
      {"rotation thumb tracks", true, 10, kThumbTrack, 355, 355},
      {"rotation thumb position keeps", true, 356, kThumbPosition, 12, 356},
      {"rotation end keeps", true, 358, kEndScroll, 0, 358},
      {"tilt page up stops at 0", false, 2, kPageUp, 0, 0},
      {"tilt page down stops at 90", false, 88, kPageDown, 0, 90},
      {"tilt arrow", false, 30, kLineDown, 0, 31},
      {"tilt thumb clamps", false, 30, kThumbTrack, 200, 90},
      {"tilt end keeps", false, 45, kEndScroll, 0, 45},
  };
  for (const Case& c : cases) {
    const int got = c.rotation ? TTiltRotateCore::ScrollRotation(c.from, c.code, c.pos, 1, 5)
                               : TTiltRotateCore::ScrollTilt(c.from, c.code, c.pos, 1, 5);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// Keeps only the last value of each call. The positions start at -9, so a SetScrollPos that never
// came shows up in the checks.
class RecordingPort : public TTiltRotatePort {
 public:
  void SetCaption(const std::string& t) override { caption = t; }
  void EnableScrollBars() override { enabled = true; }
  void SetScrollRange(Bar b, int min, int max) override { (b == Bar::Horizontal ? hRange : vRange) = {min, max}; }
  void SetScrollPos(Bar b, int p) override { (b == Bar::Horizontal ? hPos : vPos) = p; }
  void Invalidate() override { ++invalidates; }
  std::string caption;
  bool enabled = false;
  std::pair<int, int> hRange, vRange;
  int hPos = -9, vPos = -9, invalidates = 0;
};

// The settings hold tilt 30 and rotation 357 before the core exists. The core starts at -1, so its
// first CcUpdateConfig copies both angles. Clearing got means the tests count only the posts they
// cause.
class TiltRotate : public hubtest::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    MakeHub();
    DRADisplayStruct d = hub->GetDisplay();
    d.Tilt = 30;
    d.Rotate = 357;
    hub->SetDisplay(d);
    client.Pump();
    core = std::make_unique<TTiltRotateCore>(hub.get(), port);
    core->CcUpdateConfig();
    client.got.clear();
  }
  void TearDown() override {
    core.reset();
    HubFixture::TearDown();
  }
  // Pumps the queue, counts the display notices since the last call, and clears them, so the next
  // call starts again from zero.
  int Notices() {
    client.Pump();
    int n = 0;
    for (const auto& g : client.got) n += g.message == CC_UPDATE_DISPLAY;
    client.got.clear();
    return n;
  }
  RecordingPort port;
  std::unique_ptr<TTiltRotateCore> core;
};

TEST_F(TiltRotate, FollowsTheSettingsAndShowsThem) {
  EXPECT_EQ(core->Tilt, 30);
  EXPECT_EQ(core->Rotation, 357);
  EXPECT_EQ(port.caption, "T:30 R:357");
  EXPECT_TRUE(port.enabled);
  // Update sets these ranges on every refresh, while the positions follow the angles.
  EXPECT_EQ(port.hRange, std::make_pair(0, 355));
  EXPECT_EQ(port.vRange, std::make_pair(0, 90));
  EXPECT_EQ(port.hPos, 357);
  EXPECT_EQ(port.vPos, 30);
  // An unchanged notice still refreshes the caption and bars.
  port.caption.clear();
  const int before = port.invalidates;
  core->CcUpdateConfig();
  EXPECT_EQ(port.caption, "T:30 R:357");
  EXPECT_GT(port.invalidates, before);
}

// Arrows and tracking change the caption at once; the settings change when the scroll ends.
TEST_F(TiltRotate, StoresTheAnglesWhenAScrollEnds) {
  // A page down from 357 wraps to 2. The caption follows at once, but with no notice and no change
  // to the settings until SB_ENDSCROLL.
  core->EvHScroll(kPageDown, 0);
  EXPECT_EQ(core->Rotation, 2);
  EXPECT_EQ(port.caption, "T:30 R:2");
  EXPECT_EQ(Notices(), 0);
  EXPECT_EQ(hub->GetDisplay().Rotate, 357);
  core->EvHScroll(kEndScroll, 0);
  EXPECT_EQ(Notices(), 1);
  EXPECT_EQ(hub->GetDisplay().Rotate, 2);

  // Tracking moves only the caption. SB_THUMBPOSITION and SB_ENDSCROLL each store the angles
  // afterwards.
  core->EvVScroll(kThumbTrack, 77);
  EXPECT_EQ(port.caption, "T:77 R:2");
  EXPECT_EQ(hub->GetDisplay().Tilt, 30);
  core->EvVScroll(kThumbPosition, 77);
  core->EvVScroll(kEndScroll, 0);
  EXPECT_EQ(Notices(), 2);  // the release stores the same angles twice
  EXPECT_EQ(hub->GetDisplay().Tilt, 77);
  EXPECT_EQ(hub->GetDisplay().Rotate, 2);
}

// Draws at tilt 30 and rotation 40 for both origin modes and compares each picture with its own
// golden file, since upperLeft turns the Y axis the other way.
TEST(TiltRotatePicture, GoldenIndicator) {
  for (const bool upperLeft : {false, true}) {
    dra::gdi::RgbQuad colours[256];
    dra::views::TiltRotateColours(colours);
    dra::gdi::Bitmap8 b(192, 192);
    b.SetColours(colours);
    dra::views::DrawTiltRotate(b, 30, 40, upperLeft);
    dra::views::testing::ExpectGolden(
        b, std::string(DRA_TILTROTATE_GOLDEN_DIR) + (upperLeft ? "/indicator_ul.bmp" : "/indicator.bmp"));
  }
}

}  // namespace
