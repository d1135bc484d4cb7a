// The histogram window without its window: bucket layout, scroll arithmetic, the bars on the
// 8-bit bitmap and a golden picture of a fixed histogram.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "platform/base/engnota.h"
#include "app/views/hist/histdraw.h"
#include "app/views/testing/golden.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/palette.h"

namespace dra::views {
namespace {

constexpr int kW = 300, kH = 220;  // client area of the pictures

gdi::Bitmap8 Canvas(int w = kW, int h = kH) {
  gdi::Palette p = gdi::Palette::System();
  p.SetFixedColours({255, 255, 255, 0}, {0, 0, 0, 0}, {255, 0, 255, 0});
  gdi::RgbQuad table[256];
  p.ToColourTable(table);
  gdi::Bitmap8 b(w, h);
  b.SetColours(table);
  return b;
}

// An 8-bit histogram in buckets of 16: counts of a Gaussian over the values 0..255.
std::unique_ptr<DRAHistStruct> Gaussian(int bucketSize = 16) {
  auto h = std::make_unique<DRAHistStruct>();
  *h = DRAHistStruct{};
  InitHistLayout(*h, 256, bucketSize);
  double top = 0;
  for (int k = 0; k * bucketSize < 256; ++k) {
    const double c = std::round(1000 * std::exp(-std::pow((k * bucketSize - 96) / 48.0, 2)));
    h->HistArray[32768 + k] = static_cast<int32_t>(c);
    top = std::max(top, c);
  }
  h->BarMax = top;
  return h;
}

// The row of bucket i as the window lays it out (d counted up from the bottom line).
int RowTop(const THistModel& m, const DRAHistStruct& h, int i) {
  const THistLayout l = THistLayout::Make(kW, kH);
  const int d = m.thumbPos_y + l.R + i - 32768 - h.NumberOfBuckets / 2;
  return l.y0 - (d + 1) * l.L;
}

// Length of the blue run from the bar area's left edge along a row's middle line.
int BarLength(const gdi::Bitmap8& b, int top) {
  const THistLayout l = THistLayout::Make(b.Width(), b.Height());
  const uint8_t blue = b.NearestIndex(gdi::Color::Rgb(0, 0, 250));
  int n = 0;
  while (l.W + n < b.Width() && b.Pixel(l.W + n, top + l.L / 2) == blue) ++n;
  return n;
}

TEST(HistLayout, BucketCountsFromBitDepthAndBucketSize) {
  struct Case {
    int maxPixel, bucket;
    double min, max;
    int delta, buckets;
  } cases[] = {
      {256, 1, -256, 255, 1, 512},
      {256, 3, -256, 255, 3, 172},  // 86 + 86
      {256, 0, -256, 255, 1, 512},  // a zero bucket size counts as 1
      {4096, 16, -4096, 4095, 16, 512},
      {4096, 255, -4096, 4095, 255, 34},  // 17 + 17
  };
  for (const Case& c : cases) {
    auto h = std::make_unique<DRAHistStruct>();
    InitHistLayout(*h, c.maxPixel, c.bucket);
    EXPECT_EQ(+h->Min, c.min);
    EXPECT_EQ(+h->Max, c.max);
    EXPECT_EQ(+h->Delta, c.delta);
    EXPECT_EQ(+h->NumberOfBuckets, c.buckets) << c.maxPixel << " / " << c.bucket;
  }
  const THistLayout l = THistLayout::Make(kW, kH);
  EXPECT_EQ(l.L, 12);             // the bold -10 face: 10 pixels high
  EXPECT_EQ(l.W, 10 * 6 + 5);     // "00.000e+00" at 6 pixels a character
  EXPECT_EQ(l.A, kW - 2 * 65);
  EXPECT_EQ(l.y0, kH - 10);
  EXPECT_EQ(l.R, (kH - 12 - 10) / 12);
  EXPECT_EQ(THistLayout::Make(100, 50).A, 0);  // never negative
}

TEST(HistLayout, ScrollPositions) {
  THistModel m;
  m.Setup(nullptr, 256, 8, 1, kH);  // 512 buckets, 18 rows fit
  EXPECT_EQ(m.vMax, 512 - 18);
  EXPECT_EQ(m.thumbPos_y, 256 - 18 + 2);
  EXPECT_EQ(m.vPage, 5);
  m.Setup(nullptr, 4096, 12, 1, kH);
  EXPECT_EQ(m.vPage, 5 * 16);

  struct Case {
    int start, code, position, expected;
  } horizontal[] = {{0, 0, 0, 0}, {98, 3, 0, 100}, {50, 1, 0, 51}, {50, 2, 0, 45}, {50, 4, 70, 70}, {50, 5, 130, 100},
                    {50, 8, 0, 50}};
  for (const Case& c : horizontal) {
    m.thumbPos_x = c.start;
    EXPECT_EQ(m.HScroll(c.code, c.position), c.expected) << c.start << " code " << c.code;
    EXPECT_EQ(m.thumbPos_x, c.expected);
  }
  m.Setup(nullptr, 256, 8, 1, kH);
  m.thumbPos_y = 1;
  EXPECT_EQ(m.VScroll(0, 0), 0);  // a line up is vLine (2): clamped at 0
  EXPECT_EQ(m.VScroll(3, 0), 5);
  EXPECT_EQ(m.VScroll(5, 10000), m.vMax);
}

TEST(HistLayout, ThumbRescaledToTheNewBucketCount) {
  struct Case {
    int thumb, oldBuckets, newBuckets, rows, expected;
  } cases[] = {
      {247, 512, 172, 18, static_cast<int>((172 - 18) * (247.0 / (512 - 18)) + 0.5)},
      {0, 512, 172, 18, 0},
      {494, 512, 172, 18, 154},
      {10, 18, 172, 18, 0},   // the old list fitted: no range to take a fraction of
      {10, 10, 172, 18, 0},   // nor a negative one
      {600, 512, 172, 18, 154},
      {100, 512, 10, 18, 0},  // the new list fits
  };
  for (const Case& c : cases)
    EXPECT_EQ(RescaleThumb(c.thumb, c.oldBuckets, c.newBuckets, c.rows), c.expected)
        << c.thumb << " " << c.oldBuckets << " -> " << c.newBuckets;
}

TEST(HistDraw, BarsScaleWithTheFullScaleAndStayInTheBarArea) {
  auto h = Gaussian();
  const THistLayout l = THistLayout::Make(kW, kH);
  DRAComputationsStruct comps{};
  for (int pos : {100, 50, 0}) {
    THistModel m;
    m.Setup(h.get(), 256, 8, 16, kH);
    m.thumbPos_x = pos;
    gdi::Bitmap8 b = Canvas();
    const THistModel::PaintResult r = m.Paint(b, h.get(), comps);
    ASSERT_TRUE(r.bars);
    const double scale = pos == 0 ? 1000 * 0.01 : 1000 * pos * 0.01;
    EXPECT_EQ(r.DepthText, Digits15(scale));
    for (int k = 0; k < 16; ++k) {
      const int top = RowTop(m, *h, 32768 + k);
      if (top < kHistHeaderHeight) continue;  // under the header strip
      const double count = h->HistArray[32768 + k];
      const int expected = std::max(1, static_cast<int>(std::min<double>(std::trunc(l.A * count / scale), l.A)));
      EXPECT_EQ(BarLength(b, top), expected) << "position " << pos << " bucket " << k;
    }
  }
}

TEST(HistDraw, EmptyBucketGetsABarOfOnePixelAndItsCountOnTheRight) {
  auto h = Gaussian();
  h->HistArray[32768 + 13] = 0;
  THistModel m;
  m.Setup(h.get(), 256, 8, 16, kH);
  m.thumbPos_y = 0;  // bucket 13 below the header
  gdi::Bitmap8 b = Canvas();
  m.Paint(b, h.get(), DRAComputationsStruct{});
  const int top = RowTop(m, *h, 32768 + 13);
  ASSERT_GT(top, kHistHeaderHeight);
  EXPECT_EQ(BarLength(b, top), 1);
  // The count "0" at (W + A + 5, top) and the label "240" at (5, top), drawn as the drawing
  // layer draws those texts.
  const THistLayout l = THistLayout::Make(kW, kH);
  gdi::Bitmap8 expected = Canvas();
  expected.Fill(b.NearestIndex(gdi::kWindowColour));
  gdi::DC dc(expected);
  dc.SelectFont(gdi::kBold10);
  dc.TextOut(l.W + l.A + 5, top, "0");
  dc.TextOut(5, top, "208");
  for (int y = top; y < top + l.h; ++y) {
    for (int x = 0; x < l.W - 1; ++x) EXPECT_EQ(b.Pixel(x, y), expected.Pixel(x, y)) << x << "," << y;
    for (int x = l.W + l.A + 1; x < kW; ++x) EXPECT_EQ(b.Pixel(x, y), expected.Pixel(x, y)) << x << "," << y;
  }
}

TEST(HistDraw, WithABeamEnergyLabelsAreDensityValuesInEngineeringNotation) {
  auto h = Gaussian();
  DRAComputationsStruct comps{};
  comps.EnergyOfBeam = 2.5;
  comps.DensityConv = 0.125;
  THistModel m;
  m.Setup(h.get(), 256, 8, 16, kH);
  m.thumbPos_y = 4;
  gdi::Bitmap8 b = Canvas();
  m.Paint(b, h.get(), comps);
  const int top = RowTop(m, *h, 32768 + 3);
  char text[32];
  EngNotation(3 * 16 * 0.125, text);  // "6.000e+00"
  gdi::Bitmap8 expected = Canvas();
  expected.Fill(b.NearestIndex(gdi::kWindowColour));
  gdi::DC dc(expected);
  dc.SelectFont(gdi::kBold10);
  dc.TextOut(5, top, text);
  for (int y = top; y < top + 10; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(b.Pixel(x, y), expected.Pixel(x, y)) << x << "," << y;
}

TEST(HistDraw, NothingButTheBackgroundWithoutARecordAndNoBarsWithoutCounts) {
  THistModel m;
  gdi::Bitmap8 b = Canvas();
  THistModel::PaintResult r = m.Paint(b, nullptr, DRAComputationsStruct{});
  EXPECT_FALSE(r.header);
  const uint8_t white = b.NearestIndex(gdi::kWindowColour);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ASSERT_EQ(b.Pixel(x, y), white);

  auto h = Gaussian();
  h->BarMax = 0;
  r = m.Paint(b, h.get(), DRAComputationsStruct{});
  EXPECT_TRUE(r.header);
  EXPECT_FALSE(r.bars);
  EXPECT_FALSE(r.depthText);  // "Display Depth" left as it was
  gdi::Bitmap8 tiny = Canvas(kW, 8);  // too low for a row: y0 < 0
  h->BarMax = 1000;
  EXPECT_FALSE(m.Paint(tiny, h.get(), DRAComputationsStruct{}).bars);
}

TEST(HistDraw, ANewBucketSizeRescalesTheVerticalPositionAtTheNextPaint) {
  auto h = Gaussian(1);
  THistModel m;
  m.Setup(h.get(), 256, 8, 1, kH);
  m.thumbPos_y = 247;
  gdi::Bitmap8 b = Canvas();
  EXPECT_TRUE(m.Paint(b, h.get(), DRAComputationsStruct{}).bucketText);
  EXPECT_EQ(m.delta, 1);
  m.ComputationsChanged(1, 3, h.get());  // 512 buckets before
  h = Gaussian(3);                       // the next histogram: 172 buckets
  const THistModel::PaintResult r = m.Paint(b, h.get(), DRAComputationsStruct{});
  EXPECT_FALSE(m.AdjustYScroll);
  EXPECT_EQ(m.thumbPos_y, RescaleThumb(247, 512, 172, 18));
  EXPECT_TRUE(r.bucketText);
  EXPECT_EQ(r.BucketText, "3");
  // The old count equal to the rows that fit: no division by zero, the start of the range.
  m.ComputationsChanged(3, 4, h.get());
  m.SaveNumberOfBuckets = 18;
  m.Paint(b, h.get(), DRAComputationsStruct{});
  EXPECT_EQ(m.thumbPos_y, 0);
}

TEST(HistDraw, SixteenBitLayoutNeverReadsOutsideTheRecord) {
  // 16-bit pixels with a bucket size of 1: 131072 buckets, more than the record holds.
  auto h = std::make_unique<DRAHistStruct>();
  *h = DRAHistStruct{};
  InitHistLayout(*h, 65536, 1);
  h->HistArray[0] = 5;
  h->HistArray[65535] = 7;
  h->BarMax = 7;
  THistModel m;
  m.Setup(h.get(), 65536, 16, 1, kH);
  gdi::Bitmap8 b = Canvas();
  for (int pos : {0, 1000, 32768, 65536, 98304, m.vMax}) {
    m.thumbPos_y = pos;
    m.Paint(b, h.get(), DRAComputationsStruct{});  // under the sanitizers: no stray read
  }
}

TEST(HistDraw, PictureOfAFixedHistogramMatchesTheGoldenFile) {
  auto h = Gaussian();
  THistModel m;
  m.Setup(h.get(), 256, 8, 16, kH);
  m.thumbPos_y = 3;
  m.thumbPos_x = 80;
  gdi::Bitmap8 b = Canvas();
  m.Paint(b, h.get(), DRAComputationsStruct{});
  testing::ExpectGolden(b, std::string(DRA_HIST_GOLDEN_DIR) + "/hist_gaussian.bmp");
}

}  // namespace
}  // namespace dra::views
