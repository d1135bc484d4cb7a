// pointrec's charts against golden pictures: a strip chart of fixed samples, a scatter plot
// with a crowded cell and the colour scale.
#include <gtest/gtest.h>

#include <cmath>

#include "app/views/testing/golden.h"
#include "clients/recorder/charts.h"

using namespace dra::pointrec;

namespace {

std::string Golden(const char* name) { return std::string(POINTREC_GOLDEN_DIR) + "/" + name; }

TRecorderModel Recorded() {
  TRecorderModel m;
  const double t0 = DateTimeValue(2026, 12, 13, 1, 2, 3, 0);
  for (int i = 0; i < 40; ++i) {
    const double wobble = (i % 7) - 3;
    m.NewFrame(t0 + i * 0.25 / 86400, 20 + wobble * 0.5, 12 - wobble * 0.25, 20 + (i % 5) - 2, 12 + (i % 3) - 1);
  }
  return m;
}

TEST(RecorderCharts, StripChart) {
  const TRecorderModel m = Recorded();
  dra::gdi::Bitmap8 b = NewChartBitmap(894, 320);
  DrawStripChart(b, m);
  dra::views::testing::ExpectGolden(b, Golden("strip.bmp"));
}

TEST(RecorderCharts, ScatterPlotsAndScale) {
  const TRecorderModel m = Recorded();
  dra::gdi::Bitmap8 b = NewChartBitmap(333, 309);
  DrawScatter(b, *m.centroid, TRecorderModel::ScatterAxes(*m.centroid), "Centroid", m, false);
  dra::views::testing::ExpectGolden(b, Golden("centroid.bmp"));
  // A crowded cell is drawn in a colour further along the scale than a lone point.
  const TRecorderModel::Axes axes = TRecorderModel::ScatterAxes(*m.peak);
  DrawScatter(b, *m.peak, axes, "Peak", m, true);
  dra::views::testing::ExpectGolden(b, Golden("peak.bmp"));
  dra::gdi::Bitmap8 scale = NewChartBitmap(13, 309);
  DrawColourScale(scale);
  EXPECT_EQ(scale.Row(308)[0], 0);
  EXPECT_EQ(scale.Row(0)[12], 126);
}

TEST(RecorderCharts, ClickOnAStripPointTellsItsValueAndTime) {
  TRecorderModel m;
  const double t0 = DateTimeValue(2026, 12, 13, 1, 2, 3, 0);
  for (int i = 0; i < 4; ++i) m.NewFrame(t0 + i * 0.25 / 86400, 20 + i * 0.5, 10, 40, 0);
  // Samples lie 0.75 s apart on the time axis from the left to the right edge of the plot; the
  // values 0 (peak Y) .. 40 (peak X) padded by 5 %, from the bottom to the top.
  const StripLayout g = StripGeometry(m, 894, 320);
  const int x3 = g.plot.right;  // the last sample
  const double vmin = 0, vmax = 40, pad = (vmax - vmin) * 0.05;
  const int yCentroidX = static_cast<int>(std::lround(g.plot.bottom - (21.5 + pad) / (vmax + 2 * pad) *
                                                                      (g.plot.bottom - g.plot.top)));
  Series s = kRadius;
  int index = -1;
  ASSERT_TRUE(StripHitTest(m, 894, 320, x3 + 2, yCentroidX - 1, &s, &index));
  EXPECT_EQ(s, kCentroidX);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(m.ClickText(s, index),
            "Centroid X Clicked at point 3\n\r Y Value = 21.5\n\r Date/Time = 12/13/26 01:02:03.750");
  EXPECT_FALSE(StripHitTest(m, 894, 320, (g.plot.left + g.plot.right) / 2 + 40, g.plot.top + 5, &s, &index));
}

}  // namespace
