// pointrec's charts against golden pictures: a strip chart of fixed samples, a scatter plot
// with a crowded cell and the colour scale.
#include <gtest/gtest.h>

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

}  // namespace
