// The progress gauge: the bar covers value/100 of the inner width, the text reads the value
// with a percent sign, black on the empty part and white on the bar.
#include <gtest/gtest.h>

#include <string>

#include "app/views/progress/progressdraw.h"
#include "platform/gdi/bmpfile.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/tests/golden_check.h"

namespace dra::views {
namespace {

constexpr int kW = 144, kH = 26;  // the gauge of the progress window

// What the bitmap holds per pixel of the inner area.
struct Census {
  int bar = 0, empty = 0, black = 0, whiteOnBar = 0, blackOnBar = 0, barRight = 0;
};

Census Count(const gdi::Bitmap8& b, int barWidth) {
  Census c;
  const gdi::Rect in = GaugeInner(b.Width(), b.Height());
  const uint8_t blue = b.NearestIndex(kGaugeBar), white = b.NearestIndex(kGaugeEmpty),
                black = b.NearestIndex(kGaugeText);
  for (int y = in.top; y < in.bottom; ++y)
    for (int x = in.left; x < in.right; ++x) {
      const uint8_t p = b.Pixel(x, y);
      const bool onBar = x < in.left + barWidth;
      if (p == blue) {
        ++c.bar;
        if (!onBar) ++c.barRight;
      }
      if (p == white) onBar ? ++c.whiteOnBar : ++c.empty;
      if (p == black) onBar ? ++c.blackOnBar : ++c.black;
    }
  return c;
}

// The text alone, drawn where the gauge writes it, as a set of ink pixels.
int TextInk(const std::string& text) {
  gdi::Bitmap8 plain(kW, kH);
  gdi::RgbQuad colours[256];
  ProgressColours(colours);
  plain.SetColours(colours);
  plain.Fill(plain.NearestIndex(kGaugeEmpty));
  gdi::DC dc(plain);
  dc.SetBkMode(gdi::BkMode::Transparent);
  dc.SetTextAlign(gdi::TA_CENTER | gdi::TA_TOP);
  dc.TextOut(kW / 2, (kH - dc.GetTextMetrics().height) / 2, text);
  int ink = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ink += plain.Pixel(x, y) == plain.NearestIndex(kGaugeText);
  return ink;
}

TEST(ProgressGauge, TheBarFollowsEachStep) {
  const int innerW = kW - 4, innerH = kH - 4;
  for (int value : {0, 1, 37, 50, 99, 100}) {
    SCOPED_TRACE(value);
    gdi::Bitmap8 b(kW, kH);
    DrawGauge(b, value);
    const int bar = innerW * value / 100;
    EXPECT_EQ(GaugeBarWidth(innerW, value), bar);
    const Census c = Count(b, bar);
    const int ink = TextInk(std::to_string(value) + "%");
    // Every pixel of the bar's columns is bar colour or white text; the rest white or black.
    EXPECT_EQ(c.barRight, 0);
    EXPECT_EQ(c.blackOnBar, 0);
    EXPECT_EQ(c.bar + c.whiteOnBar, bar * innerH);
    EXPECT_EQ(c.empty + c.black, (innerW - bar) * innerH);
    // The text keeps every pixel of its ink, in one colour or the other.
    EXPECT_EQ(c.black + c.whiteOnBar, ink);
    EXPECT_GT(ink, 0);
  }
}

TEST(ProgressGauge, ValuesOutsideTheRangeAreClamped) {
  EXPECT_EQ(GaugeBarWidth(140, -5), 0);
  EXPECT_EQ(GaugeBarWidth(140, 250), 140);
  gdi::Bitmap8 over(kW, kH), full(kW, kH);
  DrawGauge(over, 250);
  DrawGauge(full, 100);
  EXPECT_EQ(gdi::EncodeBmp(over), gdi::EncodeBmp(full));
}

TEST(ProgressGauge, Picture) {
  gdi::Bitmap8 b(kW, kH);
  DrawGauge(b, 37);
  gdi::test::ExpectGolden(b, DRA_PROGRESS_GOLDEN_DIR, "progress_37");
}

TEST(ProgressGauge, DialogUnits) {
  // The 8-point face's cell is 6 x 13: four x units a character, eight y units a line.
  EXPECT_EQ(DialogUnitsX(96), 144);
  EXPECT_EQ(DialogUnitsY(16), 26);
  EXPECT_EQ(DialogUnitsX(161), 242);  // 241.5 rounds up
  EXPECT_EQ(DialogUnitsY(49), 80);    // 79.625
}

}  // namespace
}  // namespace dra::views
