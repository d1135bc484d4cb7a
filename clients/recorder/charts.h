// pointrec's charts drawn into 8-bit palette bitmaps (platform/gdi): the strip chart of the
// positions and radius over time, the two density-coloured scatter plots with their
// standard-deviation bars and circle, and the vertical colour scale. The palette holds the 128
// density colours at entries 0..127 and the chart colours after them.
#pragma once

#include <string>

#include "clients/recorder/recorder.h"
#include "platform/gdi/bitmap8.h"

namespace dra::pointrec {

// Palette entries after the density colours.
enum ChartColour : std::uint8_t {
  kWhite = 128,
  kBlack,
  kGrid,
  kLime,
  kRed,
  kGreen,
  kPeakXColour,  // (255, 128, 64)
  kBlue,
  kMaroon,
  kLabel,  // (128, 64, 64)
  kFace,
};
// The colour of a strip series.
std::uint8_t SeriesColour(Series s);
// The chart colours as RGB (red | green << 8 | blue << 16), for the Qt side.
std::uint32_t ChartRgb(std::uint8_t entry);

// A bitmap of w x h with the recorder's palette, all white.
gdi::Bitmap8 NewChartBitmap(int w, int h);

// Where the strip chart's plot lies and the ranges it shows (over the visible series; the
// values padded by 5 %).
struct StripLayout {
  gdi::Rect plot;
  double t0 = 0, t1 = 1, v0 = 0, v1 = 1;
  bool any = false;
};
StripLayout StripGeometry(const TRecorderModel& m, int w, int h);
// The point of a visible strip series drawn within 4 pixels of (x, y) on a w x h chart, the
// nearest one; false when none is.
bool StripHitTest(const TRecorderModel& m, int w, int h, int x, int y, Series* series, int* index);

// The strip chart: "Pointing Stability", the visible series over time (left axis the values,
// bottom axis dates and times), 894 x 320 by default.
void DrawStripChart(gdi::Bitmap8& b, const TRecorderModel& m);

// A scatter plot of `points` ("Centroid" or "Peak") on `axes`, each point a 2 x 2 square in its
// density colour, with the statistics texts and the lime deviation bars and circle.
void DrawScatter(gdi::Bitmap8& b, const TPointArray& points, const TRecorderModel::Axes& axes,
                 const std::string& title, const TRecorderModel& m, bool peakArray);

// The colour scale: entries 0..126 as a vertical bar, entry 0 at the bottom.
void DrawColourScale(gdi::Bitmap8& b);

// pointrec's icon (window, task bar, tray), `size` pixels square (16 to 256): a small scatter
// plot, a cloud of points in their density colours (crowded red in the middle, sparse purple at
// the edge) inside the lime deviation circle, on white within a black frame.
gdi::Bitmap8 DrawProgramIcon(int size = 32);

}  // namespace dra::pointrec
