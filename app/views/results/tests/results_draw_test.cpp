// The results table drawn into its 8-bit bitmap: golden pictures for fixed results records,
// the verdict colours row by row, and the layout and scrolling of the table.
#include <gtest/gtest.h>

#include <string>

#include "app/engine/hub/pfproc.h"
#include "app/views/results/resultsdraw.h"
#include "platform/gdi/font.h"
#include "platform/gdi/tests/golden_check.h"

namespace dra::views {
namespace {

constexpr int kCharW = 9, kLine = 15;  // the views' 9 x 15 face

gdi::Bitmap8 Canvas(int w, int h) {
  gdi::Bitmap8 b(w, h);
  gdi::RgbQuad colours[256];
  DefaultResultsColours(colours);
  b.SetColours(colours);
  return b;
}

void ExpectGolden(const gdi::Bitmap8& b, const std::string& name) {
  gdi::test::ExpectGolden(b, DRA_RESULTS_GOLDEN_DIR, name);
}

// Pixel scales 5 um, window origin at the capture location: frame pixel p is at 5p um.
TResultListContext Context() {
  TResultListContext c;
  c.Camera.PixelHScale = 5.0;
  c.Camera.PixelVScale = 5.0;
  c.Camera.PixelUnits = 1;  // um
  c.OriginMode = dra::world::kWindowUL;
  c.Geometry.r = 1;
  c.DrawShape = 1;
  return c;
}

DRAResultsStruct Record() {
  DRAResultsStruct r{};
  r.FrameNumber = 7;
  r.Quant.ApertureTotal = 1234567;
  r.Quant.ApertureFrac = 0.865;
  r.Quant.Peak = 250;
  r.Quant.Valley = 3;
  r.Quant.PeakLoc = {101, 99};
  r.Quant.Centroid = {100.25, 98.5};
  r.Quant.BeamWidth = {40, 20};
  r.Quant.Diameter = 30;
  r.Ellip.Rotation = 12.4;
  r.Ellip.Roundness = 0.5;
  r.Gauss.Major.Centroid = 100;
  r.Gauss.Major.Width = 38;
  r.Gauss.Major.Height = 245;
  r.Gauss.Major.Deviation = 1.5;
  r.Gauss.Major.Correlation = 0.987;
  r.Gauss.Minor.Centroid = 98;
  r.Gauss.Minor.Width = 19;
  r.Gauss.Minor.Height = 245;
  r.Gauss.Minor.Deviation = 1.25;
  r.Gauss.Minor.Correlation = 0.975;
  r.Tophat.Whole.Mean = 120;
  r.Tophat.Whole.StdDev = 6;
  r.Tophat.Whole.SDMean = 0.05;
  r.Tophat.Whole.Min = 100;
  r.Tophat.Whole.Max = 140;
  r.Tophat.Factor = 0.8;
  r.Tophat.EffectiveArea = 900;
  r.Tophat.EffectiveDiameter = 33.85;
  r.Divergence = {1.25, 0.75};
  return r;
}

DRAStatisticsStruct Stats() {
  DRAStatisticsStruct s{};
  s.NumberFrames = 12;
  s.Quant.ApertureTotal.Mean = 1200000;
  s.Quant.ApertureTotal.Dev = 34567;
  s.Quant.ApertureTotal.Min = 1100000;
  s.Quant.ApertureTotal.Max = 1300000;
  s.Quant.Peak = {0, 0, 248, 2, 245, 252};
  s.Quant.Centroid.x = {0, 0, 100, 0.25, 99.5, 100.5};
  s.Quant.Centroid.y = {0, 0, 98, 0.5, 97, 99};
  return s;
}

DRAPassFailFlagStruct Flags() {
  DRAPassFailFlagStruct f{};
  f.Quant.pfPeak = -1;
  f.Quant.pfCentroidX = 1;
  f.Quant.pfCentroidY = 1;
  f.Quant.pfBeamWidthX = -1;
  f.Gauss.Major.pfWidth = 1;
  return f;
}

TEST(ResultsDraw, EveryGroupWithoutStatistics) {
  TResultListContext c = Context();
  c.Computations.Quant = c.Computations.Ellip = c.Computations.Gauss = true;
  c.Computations.Tophat = c.Computations.Divergence = true;
  c.Computations.GaussMethod = 1;
  c.Computations.BeamWidthMethod = 3;
  c.Computations.ClipHigh = 86.5;
  TResultLists lists;
  lists.Make(c, Record(), DRAStatisticsStruct{}, Flags());
  ASSERT_EQ(lists.RowCount(), 12 + 3 + 11 + 9 + 3);
  // The lists keep the plain count; the screen shows it with separators (in the picture).
  EXPECT_STREQ(lists.Value(1), "1234567");

  gdi::Bitmap8 b = Canvas(360, (lists.RowCount() + 2) * kLine + 4);
  TResultsLayout layout;
  layout.Size(b.Width(), b.Height(), lists.RowCount(), false, true);
  EXPECT_EQ(layout.NumColumns, 1);
  EXPECT_FALSE(layout.HorzEnabled);
  EXPECT_FALSE(layout.VertEnabled);
  DrawResults(b, lists, layout, false);
  ExpectGolden(b, "results_all_groups");
}

TEST(ResultsDraw, StatisticsColumnsAndVerdictColours) {
  TResultListContext c = Context();
  c.Computations.Quant = c.Computations.Statistics = true;
  TResultLists lists;
  lists.Make(c, Record(), Stats(), Flags());
  ASSERT_EQ(lists.RowCount(), 2 + 12);

  // Room for three value columns beside the units: 15 + 3 x 11 + 8 characters and a little.
  gdi::Bitmap8 b = Canvas((15 + 3 * 11 + 8) * kCharW + 20, (lists.RowCount() + 2) * kLine + 4);
  TResultsLayout layout;
  layout.Size(b.Width(), b.Height(), lists.RowCount(), true, true);
  ASSERT_EQ(layout.NumColumns, 3);
  ASSERT_EQ(layout.HorzMax, 2);
  DrawResults(b, lists, layout, false);
  ExpectGolden(b, "results_statistics");

  // A row's value is drawn red exactly when its flag is -1, green exactly when it is 1; the
  // statistics columns stay black.
  const uint8_t red = b.NearestIndex(gdi::Color::Rgb(250, 0, 0));
  const uint8_t green = b.NearestIndex(gdi::Color::Rgb(0, 200, 0));
  for (int row = 0; row < lists.RowCount(); ++row) {
    int reds = 0, greens = 0, elsewhere = 0;
    const int top = (row + 2) * kLine;
    for (int y = top; y < top + kLine; ++y)
      for (int x = 0; x < b.Width(); ++x) {
        const uint8_t p = b.Pixel(x, y);
        if (p != red && p != green) continue;
        if (x < layout.ValuesLoc || x >= layout.ValuesLoc + layout.ValuesWidth) ++elsewhere;
        (p == red ? reds : greens) += 1;
      }
    SCOPED_TRACE(lists.Label(row));
    EXPECT_EQ(reds > 0, lists.Flag(row) == -1);
    EXPECT_EQ(greens > 0, lists.Flag(row) == 1);
    EXPECT_EQ(elsewhere, 0);
  }

  // Scrolled to the deviation column: no current value, every value black.
  layout.HScroll(TResultsLayout::Scroll::PageDown, 0);
  ASSERT_EQ(layout.Column, 2);
  DrawResults(b, lists, layout, false);
  ExpectGolden(b, "results_statistics_scrolled");
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) ASSERT_TRUE(b.Pixel(x, y) != red && b.Pixel(x, y) != green) << x << "," << y;
}

TEST(ResultsDraw, WideTotalsKeepAGapBetweenTheirColumns) {
  TResultListContext c = Context();
  c.Computations.Quant = c.Computations.Statistics = true;
  DRAResultsStruct r = Record();
  r.Quant.ApertureTotal = 179584027;
  DRAStatisticsStruct st = Stats();
  st.Quant.ApertureTotal.Mean = 179587340;
  st.Quant.ApertureTotal.Dev = 6762;
  TResultLists lists;
  lists.Make(c, r, st, Flags());
  // "179,584,027": eleven characters, as wide as a column was.
  const int widest = WidestValue(lists, false);
  EXPECT_EQ(widest, 11 * kCharW);
  EXPECT_EQ(WidestValue(lists, true), 9 * kCharW) << "no commas once a beam energy is set";

  gdi::Bitmap8 b = Canvas(1000, (lists.RowCount() + 2) * kLine + 4);
  TResultsLayout layout;
  layout.Size(b.Width(), b.Height(), lists.RowCount(), true, true, widest);
  ASSERT_GE(layout.NumColumns, 3);
  EXPECT_EQ(layout.ValuesWidth, 12 * kCharW);
  DrawResults(b, lists, layout, false);
  // The total's row: the character before each later column holds no text.
  int totalRow = 0;
  while (std::string(lists.Label(totalRow)).find("Total") == std::string::npos) ++totalRow;
  const uint8_t background = b.Pixel(b.Width() - 1, b.Height() - 1);
  const int top = (totalRow + 2) * kLine;
  for (int j = 1; j < layout.NumColumns; ++j) {
    const int start = layout.ValuesLoc + j * layout.ValuesWidth;
    for (int y = top; y < top + kLine; ++y)
      for (int x = start - kCharW; x < start; ++x) ASSERT_EQ(b.Pixel(x, y), background) << "column " << j;
  }
}

TEST(ResultsDraw, NothingHappensOnAnEmptyBitmap) {
  TResultLists lists;
  TResultsLayout layout;
  gdi::Bitmap8 empty;
  DrawResults(empty, lists, layout, false);
  EXPECT_TRUE(empty.Empty());
}

TEST(ResultsLayout, ColumnsFollowTheWidth) {
  const int label = 15 * kCharW, value = 11 * kCharW, units = 8 * kCharW;
  struct Case {
    bool statistics;
    int width;
    int columns;
  } cases[] = {
      {false, 1000, 1},                              // one column without statistics
      {true, 50, 1},                                 // at least one
      {true, label + units + 2 * value - 1, 1},      // one short of two
      {true, label + units + 2 * value, 2},
      {true, label + units + 5 * value, 5},
      {true, 5000, 5},                               // at most five
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.width);
    TResultsLayout l;
    l.Size(k.width, 400, 10, k.statistics, true);
    EXPECT_EQ(l.NumColumns, k.columns);
    EXPECT_EQ(l.ValuesLoc, label);
    EXPECT_EQ(l.UnitsLoc, label + k.columns * value);
    EXPECT_EQ(l.HorzEnabled, k.statistics);
    EXPECT_EQ(l.HorzMax, k.statistics ? 5 - k.columns : 0);
  }
}

TEST(ResultsLayout, HorizontalScrollStaysInRange) {
  TResultsLayout l;
  l.Size(100, 400, 10, true, true);  // one column: 0..4
  using S = TResultsLayout::Scroll;
  const struct {
    S action;
    int thumb;
    int column;
  } steps[] = {{S::LineUp, 0, 0}, {S::LineDown, 0, 1}, {S::PageDown, 0, 4}, {S::LineDown, 0, 4},
               {S::Thumb, 2, 2},  {S::Thumb, 9, 4},    {S::PageUp, 0, 0}};
  for (const auto& s : steps) {
    l.HScroll(s.action, s.thumb);
    EXPECT_EQ(l.Column, s.column);
  }
  // Widening to five columns brings the position back to the first column.
  l.HScroll(S::Thumb, 3);
  l.Size(2000, 400, 10, true, false);
  EXPECT_EQ(l.Column, 0);
  // Statistics off: one column and no horizontal position.
  l.Size(100, 400, 10, false, false);
  EXPECT_EQ(l.Column, 0);
  EXPECT_EQ(l.NumColumns, 1);
}

TEST(ResultsLayout, VerticalScrollReachesTheLastRow) {
  const int rows = 38, height = 200;
  TResultsLayout l;
  l.Size(300, height, rows, false, true);
  const int shown = height / kLine - 1;
  EXPECT_EQ(l.ItemsDisplayed, shown);
  EXPECT_TRUE(l.VertEnabled);
  // At the largest position the last row is the bottom line of the client area.
  l.VScroll(TResultsLayout::Scroll::Thumb, 1000);
  EXPECT_EQ(l.TopIndex, l.MaxIndex);
  const int lastRowTop = (2 + rows - 1 - l.TopIndex) * kLine;
  EXPECT_LE(lastRowTop + kLine, height);
  EXPECT_GT(lastRowTop + 2 * kLine, height);
  using S = TResultsLayout::Scroll;
  l.VScroll(S::Thumb, 0);
  l.VScroll(S::PageDown, 0);
  EXPECT_EQ(l.TopIndex, shown - 1);
  l.VScroll(S::LineUp, 0);
  EXPECT_EQ(l.TopIndex, shown - 2);
  l.VScroll(S::PageUp, 0);
  EXPECT_EQ(l.TopIndex, 0);
  // A re-layout keeps the position unless asked or unless everything fits.
  l.VScroll(S::LineDown, 0);
  l.Size(300, height, rows, false, false);
  EXPECT_EQ(l.TopIndex, 1);
  l.Size(300, (rows + 3) * kLine, rows, false, false);
  EXPECT_EQ(l.TopIndex, 0);
  EXPECT_FALSE(l.VertEnabled);
  EXPECT_EQ(l.MaxIndex, 0);
}

TEST(ResultsMenu, ComputationItemsToggleTheirOwnSwitch) {
  for (uint32_t id : kComputationItems) {
    SCOPED_TRACE(id);
    DRAComputationsStruct c{};
    EXPECT_TRUE(IsComputationItem(id));
    EXPECT_FALSE(ComputationOn(c, id));
    ASSERT_TRUE(ToggleComputation(c, id));
    EXPECT_TRUE(ComputationOn(c, id));
    // Exactly one switch went on.
    int on = 0;
    for (uint32_t other : kComputationItems) on += ComputationOn(c, other);
    EXPECT_EQ(on, 1);
    ToggleComputation(c, id);
    EXPECT_FALSE(ComputationOn(c, id));
  }
  DRAComputationsStruct c{};
  EXPECT_FALSE(ToggleComputation(c, CM_RESULTS_COPY));
  EXPECT_FALSE(IsComputationItem(CM_RESULTS_RESET_STATISTICS));
}

}  // namespace
}  // namespace dra::views
