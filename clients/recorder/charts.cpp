#include "clients/recorder/charts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/gdi/dc.h"

namespace dra::pointrec {

namespace {

using gdi::Color;

constexpr std::uint32_t Rgb(int r, int g, int b) {
  return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b) << 16;
}
constexpr std::uint32_t kChartRgb[] = {Rgb(255, 255, 255), Rgb(0, 0, 0),     Rgb(210, 210, 210), Rgb(0, 255, 0),
                                       Rgb(255, 0, 0),     Rgb(0, 128, 0),   Rgb(255, 128, 64),  Rgb(0, 0, 255),
                                       Rgb(128, 0, 0),     Rgb(128, 64, 64), Rgb(240, 240, 240)};

Color Ix(std::uint8_t i) { return Color::Index(i); }

// Maps a value range onto pixels [p0, p1]; a zero range maps to the middle.
struct Scale {
  double v0, v1;
  int p0, p1;
  int operator()(double v) const {
    if (!(v1 > v0)) return (p0 + p1) / 2;
    const double p = p0 + (v - v0) / (v1 - v0) * (p1 - p0);
    return static_cast<int>(std::lround(std::clamp(p, -1e6, 1e6)));
  }
};

std::string Number(double v) {
  char text[32];
  if (std::fabs(v) >= 1e6 || (v != 0 && std::fabs(v) < 1e-3)) std::snprintf(text, sizeof text, "%.3g", v);
  else std::snprintf(text, sizeof text, "%.6g", std::round(v * 1000) / 1000);
  return text;
}

void Text(gdi::DC& dc, int x, int y, const std::string& s, std::uint8_t colour, unsigned align = gdi::TA_LEFT,
          const gdi::FontSpec& font = gdi::kBold13) {
  dc.SelectFont(font);
  dc.SetTextColor(Ix(colour));
  dc.SetBkMode(gdi::BkMode::Transparent);
  dc.SetTextAlign(align | gdi::TA_TOP);
  dc.TextOut(x, y, s);
}

void Frame(gdi::DC& dc, const gdi::Rect& r) {
  dc.SelectPen(gdi::Pen{gdi::PenStyle::Solid, 1, Ix(kBlack)});
  dc.SelectBrush(gdi::Brush::Hollow());
  dc.Rectangle(r.left, r.top, r.right + 1, r.bottom + 1);
}

}  // namespace

std::uint8_t SeriesColour(Series s) {
  constexpr std::uint8_t c[kSeriesCount] = {kRed, kGreen, kPeakXColour, kBlue, kMaroon};
  return c[s];
}

std::uint32_t ChartRgb(std::uint8_t entry) {
  if (entry < 128) return BuildColourTable()[entry];
  const std::size_t k = static_cast<std::size_t>(entry - 128);
  return k < std::size(kChartRgb) ? kChartRgb[k] : 0;
}

gdi::Bitmap8 NewChartBitmap(int w, int h) {
  gdi::Bitmap8 b(w, h);
  if (b.Empty()) return b;
  gdi::RgbQuad colours[256] = {};
  const auto table = BuildColourTable();
  for (int i = 0; i < 256; ++i) {
    const std::uint32_t c = i < 128 ? table[static_cast<std::size_t>(i)] : ChartRgb(static_cast<std::uint8_t>(i));
    colours[i] = gdi::RgbQuad{static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                              static_cast<std::uint8_t>(c), 0};
  }
  b.SetColours(colours);
  for (int y = 0; y < h; ++y) std::fill_n(b.Row(y), w, kWhite);
  return b;
}

StripLayout StripGeometry(const TRecorderModel& m, int w, int h) {
  StripLayout g;
  g.plot = gdi::Rect{64, 26, w - 44, h - 44};
  // Ranges over what is shown.
  double t0 = 1e300, t1 = -1e300, v0 = 1e300, v1 = -1e300;
  for (int s = 0; s < kSeriesCount; ++s) {
    if (!m.checked[static_cast<std::size_t>(s)]) continue;
    for (const StripPoint& p : m.strip[static_cast<std::size_t>(s)]) {
      if (!std::isfinite(p.v) || !std::isfinite(p.t)) continue;
      t0 = std::min(t0, p.t), t1 = std::max(t1, p.t);
      v0 = std::min(v0, p.v), v1 = std::max(v1, p.v);
    }
  }
  g.any = t1 >= t0;
  if (!g.any) t0 = 0, t1 = 1, v0 = 0, v1 = 1;
  if (v1 - v0 < 1e-9) v0 -= 1, v1 += 1;
  const double pad = (v1 - v0) * 0.05;
  v0 -= pad, v1 += pad;
  if (t1 - t0 < 1e-12) t1 = t0 + 1.0 / 86400;
  g.t0 = t0, g.t1 = t1, g.v0 = v0, g.v1 = v1;
  return g;
}

namespace {
Scale XScale(const StripLayout& g) { return Scale{g.t0, g.t1, g.plot.left, g.plot.right}; }
Scale YScale(const StripLayout& g) { return Scale{g.v0, g.v1, g.plot.bottom, g.plot.top}; }
}  // namespace

bool StripHitTest(const TRecorderModel& m, int w, int h, int x, int y, Series* series, int* index) {
  const StripLayout g = StripGeometry(m, w, h);
  const Scale sx = XScale(g), sy = YScale(g);
  int best = 5;  // pixels, as a box around the point
  bool found = false;
  for (int s = 0; s < kSeriesCount; ++s) {
    if (!m.checked[static_cast<std::size_t>(s)]) continue;
    const auto& pts = m.strip[static_cast<std::size_t>(s)];
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const int d = std::max(std::abs(sx(pts[i].t) - x), std::abs(sy(pts[i].v) - y));
      if (d < best) best = d, found = true, *series = static_cast<Series>(s), *index = static_cast<int>(i);
    }
  }
  return found;
}

void DrawStripChart(gdi::Bitmap8& b, const TRecorderModel& m) {
  gdi::DC dc(b);
  const int w = b.Width(), h = b.Height();
  dc.FillRect(b.Bounds(), Ix(kWhite));
  Text(dc, w / 2, 4, "Pointing Stability", kBlack, gdi::TA_CENTER);
  const StripLayout g = StripGeometry(m, w, h);
  const gdi::Rect plot = g.plot;
  const bool any = g.any;
  const double t0 = g.t0, t1 = g.t1, v0 = g.v0, v1 = g.v1;
  const Scale sx = XScale(g);
  const Scale sy = YScale(g);

  // Grid, value labels (left) and time labels (bottom, date over time).
  dc.SelectPen(gdi::Pen{gdi::PenStyle::Solid, 1, Ix(kGrid)});
  for (int i = 0; i <= 5; ++i) {
    const double v = v0 + (v1 - v0) * i / 5;
    const int y = sy(v);
    dc.MoveTo(plot.left, y);
    dc.LineTo(plot.right, y);
    Text(dc, plot.left - 4, y - 5, Number(v), kBlack, gdi::TA_RIGHT, gdi::kNormal10);
  }
  for (int i = 0; i <= 4 && any; ++i) {
    const double t = t0 + (t1 - t0) * i / 4;
    const int x = sx(t);
    dc.SelectPen(gdi::Pen{gdi::PenStyle::Solid, 1, Ix(kGrid)});
    dc.MoveTo(x, plot.top);
    dc.LineTo(x, plot.bottom);
    const std::string label = DateTimeLabel(t);  // "mm/dd/yy hh:nn:ss.zzz"
    Text(dc, x, plot.bottom + 4, label.substr(0, 8), kBlack, gdi::TA_CENTER, gdi::kNormal10);
    Text(dc, x, plot.bottom + 17, label.substr(9), kBlack, gdi::TA_CENTER, gdi::kNormal10);
  }
  Frame(dc, plot);
  // The series.
  std::vector<gdi::Point> pts;
  for (int s = 0; s < kSeriesCount; ++s) {
    if (!m.checked[static_cast<std::size_t>(s)]) continue;
    pts.clear();
    for (const StripPoint& p : m.strip[static_cast<std::size_t>(s)])
      if (std::isfinite(p.v) && std::isfinite(p.t)) pts.push_back({sx(p.t), sy(p.v)});
    dc.SelectPen(gdi::Pen{gdi::PenStyle::Solid, 1, Ix(SeriesColour(static_cast<Series>(s)))});
    if (pts.size() == 1) dc.FillRect({pts[0].x - 1, pts[0].y - 1, pts[0].x + 2, pts[0].y + 2}, Ix(SeriesColour(static_cast<Series>(s))));
    else if (pts.size() > 1) {
      dc.Polyline(pts.data(), static_cast<int>(pts.size()));
      dc.SetPixel(pts.back().x, pts.back().y, Ix(SeriesColour(static_cast<Series>(s))));
    }
  }
}

void DrawScatter(gdi::Bitmap8& b, const TPointArray& a, const TRecorderModel::Axes& axes, const std::string& title,
                 const TRecorderModel& m, bool peakArray) {
  gdi::DC dc(b);
  const int w = b.Width(), h = b.Height();
  dc.FillRect(b.Bounds(), Ix(kWhite));
  Text(dc, w / 2, 4, title, kBlack, gdi::TA_CENTER);
  const gdi::Rect plot{58, 40, w - 26, h - 56};
  const Scale sx{axes.xMin, axes.xMax, plot.left, plot.right};
  const Scale sy{axes.yMin, axes.yMax, plot.bottom, plot.top};
  dc.SelectPen(gdi::Pen{gdi::PenStyle::Solid, 1, Ix(kGrid)});
  for (int i = 0; i <= 4; ++i) {
    const double fx = axes.xMin + (axes.xMax - axes.xMin) * i / 4;
    const double fy = axes.yMin + (axes.yMax - axes.yMin) * i / 4;
    dc.MoveTo(sx(fx), plot.top);
    dc.LineTo(sx(fx), plot.bottom);
    dc.MoveTo(plot.left, sy(fy));
    dc.LineTo(plot.right, sy(fy));
    if (i % 2 == 0) {
      Text(dc, sx(fx), plot.bottom + 3, Number(fx), kBlack, gdi::TA_CENTER, gdi::kNormal10);
      // The end labels sit inside the plot's height (the lowest above its line, the highest
      // below it), clear of the X labels at the corner and the deviation line above the plot.
      const int ty = i == 0 ? sy(fy) - 11 : i == 4 ? sy(fy) + 1 : sy(fy) - 5;
      Text(dc, plot.left - 3, ty, Number(fy), kBlack, gdi::TA_RIGHT, gdi::kNormal10);
    }
  }
  Text(dc, (plot.left + plot.right) / 2, plot.bottom + 16, "X", kBlack, gdi::TA_CENTER);
  Text(dc, 4, plot.top + (plot.bottom - plot.top) / 4 - 7, "Y", kBlack);
  Frame(dc, plot);
  // The points, each in the colour of its cell's density level; clipped to the plot.
  const gdi::Rect inside{plot.left + 1, plot.top + 1, plot.right, plot.bottom};
  for (int i = 0; i < a.Count; ++i) {
    double x = 0, y = 0;
    const int level = a.GetPointLevel(i, x, y);
    if (level < 0) break;
    const int px = sx(x), py = sy(y);
    gdi::Rect r{std::max(px - 1, inside.left), std::max(py - 1, inside.top), std::min(px + 1, inside.right),
                std::min(py + 1, inside.bottom)};
    if (r.left < r.right && r.top < r.bottom) dc.FillRect(r, Ix(static_cast<std::uint8_t>(std::clamp(level, 0, 127))));
  }
  // Deviation bars and circle around the mean.
  if (a.Count > 0) {
    const double mx = a.MeanX, my = a.MeanY, sdx = a.DevX, sdy = a.DevY;
    dc.SelectPen(gdi::Pen{gdi::PenStyle::Solid, 1, Ix(kLime)});
    dc.MoveTo(sx(mx), sy(my - sdy));
    dc.LineTo(sx(mx), sy(my + sdy));
    dc.MoveTo(sx(mx - sdx), sy(my));
    dc.LineTo(sx(mx + sdx), sy(my));
    dc.SelectPen(gdi::Pen{gdi::PenStyle::Solid, 2, Ix(kLime)});
    dc.SelectBrush(gdi::Brush::Hollow());
    dc.Ellipse(sx(mx - sdx), sy(my + sdy), sx(mx + sdx) + 1, sy(my - sdy) + 1);
  }
  Text(dc, 8, 22, m.SdX(peakArray), kBlack);
  Text(dc, w - 8, 22, m.SdY(peakArray), kBlack, gdi::TA_RIGHT);
  Text(dc, 8, h - 18, m.AvgX(peakArray), kBlack);
  Text(dc, w - 8, h - 18, m.AvgY(peakArray), kBlack, gdi::TA_RIGHT);
}

void DrawColourScale(gdi::Bitmap8& b) {
  const int h = b.Height();
  for (int y = 0; y < h; ++y) {
    // Row 0 is the top: entry 126 there, entry 0 at the bottom row.
    const int entry = h > 1 ? (h - 1 - y) * 126 / (h - 1) : 0;
    std::fill_n(b.Row(y), b.Width(), static_cast<std::uint8_t>(entry));
  }
}

}  // namespace dra::pointrec

namespace dra::pointrec {

gdi::Bitmap8 DrawProgramIcon(int size) {
  size = std::clamp(size, 16, 256);
  gdi::Bitmap8 b = NewChartBitmap(size, size);
  gdi::DC dc(b);
  const double c = (size - 1) / 2.0, k = size / 32.0;
  // Faint axes through the middle.
  dc.SelectPen(gdi::Pen{gdi::PenStyle::Solid, 1, Ix(kGrid)});
  dc.MoveTo(2, static_cast<int>(c));
  dc.LineTo(size - 2, static_cast<int>(c));
  dc.MoveTo(static_cast<int>(c), 2);
  dc.LineTo(static_cast<int>(c), size - 2);
  // The cloud: points on a golden-angle spiral, denser towards the middle; each point's colour
  // is its density level (the crowded middle red, the edge purple).
  const int points = 60;
  const int dot = std::max(2, static_cast<int>(std::lround(2 * k)));
  for (int i = points - 1; i >= 0; --i) {
    const double f = (i + 0.5) / points;
    const double r = 11.5 * k * f * f;
    const double a = i * 2.39996322972865332;
    const int x = static_cast<int>(std::lround(c + r * std::cos(a) - dot / 2.0));
    const int y = static_cast<int>(std::lround(c + 0.8 * r * std::sin(a) - dot / 2.0));
    const int level = std::clamp(static_cast<int>(std::lround(126 * (1 - f))), 0, 126);
    dc.FillRect(gdi::Rect{x, y, x + dot, y + dot}, Ix(static_cast<std::uint8_t>(level)));
  }
  // The deviation circle.
  dc.SelectPen(gdi::Pen{gdi::PenStyle::Solid, std::max(1, static_cast<int>(std::lround(1.5 * k))), Ix(kLime)});
  dc.SelectBrush(gdi::Brush::Hollow());
  const int rx = static_cast<int>(std::lround(9 * k)), ry = static_cast<int>(std::lround(7.5 * k));
  dc.Ellipse(static_cast<int>(c) - rx, static_cast<int>(c) - ry, static_cast<int>(c) + rx + 1, static_cast<int>(c) + ry + 1);
  Frame(dc, gdi::Rect{0, 0, size - 1, size - 1});
  return b;
}

}  // namespace dra::pointrec
