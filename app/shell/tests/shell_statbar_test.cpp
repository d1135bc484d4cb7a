// The status bar's state: video indicator, processing indicators, count-down and rate.
#include "app/shell/tests/shell_fixture.h"

namespace shelltest {
namespace {

// VSyncText is " V" before any update. UpdateVSync takes the shown digit from the high 16 bits and
// the colour from bit 0: (2<<16)|1 gives " 2" in light green, and 2<<16 gives " 2" in light red.
TEST(ShellStatusBar, VideoIndicatorTextAndColour) {
  TStatusBarModel bar;
  EXPECT_EQ(bar.VSyncText(), " V");
  bar.UpdateVSync((2 << 16) | 1);
  EXPECT_EQ(bar.VSyncText(), " 2");
  EXPECT_EQ(bar.VSyncColour(), kLightGreen);
  bar.UpdateVSync(2 << 16);
  EXPECT_EQ(bar.VSyncText(), " 2");
  EXPECT_EQ(bar.VSyncColour(), kLightRed);
}

// For ac and gc, 1 means light green, -1 light red and 0 light gray; rs is light red at -1.
// Veltrim follows ac unless flags override it: 0x20 turns it red with ac at 1, and 0x10 turns it
// green with ac at 0. It is enabled exactly when ac is non-zero in these cases.
TEST(ShellStatusBar, ProcessingIndicatorsFollowTheirStates) {
  TStatusBarModel bar;
  struct Case {
    int ac, rs, gc, flags;
    uint32_t veltrim, reference, gain;
    bool veltrimEnabled;
  };
  const Case cases[] = {
      {0, 0, 0, 0, kLightGray, kLightGray, kLightGray, false},
      {1, -1, 1, 0, kLightGreen, kLightRed, kLightGreen, true},
      {-1, 0, -1, 0, kLightRed, kLightGray, kLightRed, true},
      {1, 0, 0, 0x20, kLightRed, kLightGray, kLightGray, true},    // flags decide Veltrim's colour
      {0, 0, 0, 0x10, kLightGreen, kLightGray, kLightGray, false},
  };
  for (const Case& c : cases) {
    bar.UpdateStatus(c.ac, c.rs, c.gc, c.flags);
    EXPECT_EQ(bar.IndicatorColour(kIdVeltrim), c.veltrim);
    EXPECT_EQ(bar.IndicatorColour(kIdReference), c.reference);
    EXPECT_EQ(bar.IndicatorColour(kIdGain), c.gain);
    EXPECT_EQ(bar.IndicatorEnabled(kIdVeltrim), c.veltrimEnabled);
  }
}

// SetCountDown(n, true) puts the count-down time, formatted hhh:mm:ss, in the last field: 3725 s
// is 1 h 2 min 5 s, shown as "001:02:05". SetCountDown(-1, false) brings back the interval field.
// A non-negative n with false shows n there as a log count.
TEST(ShellStatusBar, CountDownSwapsTheLastFieldAndHoldsTheRate) {
  TStatusBarModel bar;
  EXPECT_EQ(bar.LastFieldId(), kIdInterval);
  bar.SetCountDown(0, true);
  EXPECT_EQ(bar.LastFieldId(), kIdCountDownTime);
  EXPECT_EQ(bar.LastFieldText(), "000:00:00");
  bar.SetCountDown(3725, true);
  EXPECT_EQ(bar.LastFieldText(), "001:02:05");
  bar.SetCountDown(-1, false);
  EXPECT_EQ(bar.LastFieldId(), kIdInterval);
  EXPECT_FALSE(bar.IsLogCount());
  bar.SetCountDown(12, false);
  EXPECT_EQ(bar.LastFieldId(), kIdInterval);
  EXPECT_EQ(bar.LastFieldText(), "12");
  EXPECT_TRUE(bar.IsLogCount());
  // 360000 s is exactly 100 hours, which needs all three hour digits.
  EXPECT_EQ(FormatCountDownTime(360000), "100:00:00");
}

class ShellBar : public ShellFixture {};

// Only after CM_RUN_START does UpdateCaptureRate show the rate to two decimals (12.345 becomes
// "12.35") and the count in the last field. Once SetCountDown has taken that field, later rate
// updates leave it alone.
TEST_F(ShellBar, RateIsShownOnlyWhileRunningAndNotCountingDown) {
  Build();
  Pump();
  bar->UpdateCaptureRate(3, 12.345);
  EXPECT_EQ(bar->RateText(), "") << "not running";
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_START, 0);
  bar->UpdateCaptureRate(3, 12.345);
  EXPECT_EQ(bar->RateText(), "12.35");
  EXPECT_EQ(bar->LastFieldText(), "3");
  bar->SetCountDown(7, false);
  bar->UpdateCaptureRate(4, 1.0);
  EXPECT_EQ(bar->LastFieldText(), "7") << "the count-down keeps its field";
  dra::SendMessage(client->GetHandle(), dra::WM_COMMAND, CM_RUN_STOP, 0);
  Pump();
}

}  // namespace
}  // namespace shelltest
