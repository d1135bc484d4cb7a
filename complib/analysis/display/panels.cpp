// The result panels the display surface draws over the picture at the end of every paint.
#include <algorithm>
#include <cstdlib>
#include <cmath>

#include "complib/analysis/display/surface.h"
#include "platform/base/text.h"

namespace complib::display {

namespace gdi = dra::gdi;
using analysis::FormatFloat;

void TSurfaceII::UseFont(int points) {
  gdi::DC& dc = *FBitmapCanvas;
  dc.SelectFont(gdi::FontOfPoints(points));
  dc.SetTextColor(ToGdi(FTextColor));
  dc.SetBkMode(gdi::BkMode::Transparent);
  dc.SetTextAlign(gdi::TA_LEFT | gdi::TA_TOP);
}

void TSurfaceII::DisplayBeamResults() {
  FBeamResultLabels.clear();
  FBeamResultValues.clear();
  TVCLFrame<int>* f = GetDisplayFrame();
  if (!f) return;
  const analysis::ResultsStruct& r = f->GetHeader()->Results;
  auto add = [&](uint32_t label, const std::string& value) {
    FBeamResultLabels.push_back(dra::LoadString(label));
    FBeamResultValues.push_back(value);
  };
  auto on = [&](int g) { return FShowWhichBeamResults.test(static_cast<std::size_t>(g)); };
  const bool aperture = FResults ? FResults->AutoAperture : GetShow(8);
  if (on(1)) add(20000, aperture ? r.Quant.ApertureTotal.Text : r.Quant.FrameTotal.Text);
  if (on(2)) add(20001, r.Quant.Peak.Text);
  if (on(3)) add(20002, r.Quant.Valley.Text);
  if (on(4)) add(20003, r.Quant.PeakLoc.X.Text), add(20004, r.Quant.PeakLoc.Y.Text);
  if (on(5)) add(20005, r.Quant.Centroid.X.Text), add(20006, r.Quant.Centroid.Y.Text);
  if (on(6)) add(20007, r.Quant.BeamWidth.X.Text), add(20008, r.Quant.BeamWidth.Y.Text);
  if (on(7)) add(20009, r.Quant.Diameter.Text);
  if (on(8)) add(9999, ""), add(20020, r.M2.ZLocation.Text);
  if (on(9)) add(20021, r.M2.Filter.Text + (r.M2.Filter.World < 0.0 ? "*" : ""));
  if (on(10)) add(9999, ""), add(20030, r.Ellip.Azimuth.Text);
  if (on(12)) add(20031, r.Ellip.Ellipticity.Text);
  if (on(13)) add(20032, r.Ellip.Eccentricity.Text);
  if (on(15)) {
    add(9999, "");
    add(20005, r.Gauss.Centroid.X.Text), add(20006, r.Gauss.Centroid.Y.Text);
    add(20007, r.Gauss.Width.X.Text), add(20008, r.Gauss.Width.Y.Text);
    add(20064, r.Gauss.Height.Text), add(20065, r.Gauss.Deviation.Text), add(20066, r.Gauss.Correlation.Text);
  }
  if (on(14)) {
    const auto& t = r.Tophat;
    add(9999, "");
    add(20040, t.EffectivePower.Text), add(20041, t.FractionalPower.Text), add(20042, t.CrossSectionalArea.Text);
    add(20043, t.EffectiveIrradiationArea.Text), add(20044, t.EffectiveAveragePower.Text);
    add(20045, t.FlatnessFactor.Text), add(20046, t.BeamUniformity.Text), add(20047, t.PlateauUniformity.Text);
    add(20048, t.EdgeSteepness.Text), add(20002, t.Min.Text), add(20050, t.Max.Text);
  }
  if (!FShowBeamResults) return;
  UseFont(FLargeFont ? 36 : 10);
  gdi::DC& dc = *FBitmapCanvas;
  const gdi::Size e = dc.GetTextExtent("XXXXXXXXXXXXXXX");
  const int n = static_cast<int>(FBeamResultLabels.size()), H = ClientHeight();
  ScrollBarState& sb = FResultsScrollBar;
  if (sb.visible && (n + 1) * e.cy <= H) {
    sb.visible = false;
    sb.position = 0;
  }
  if (n * e.cy > H) {
    sb.pageSize = sb.largeChange = H / e.cy;
    sb.max = n - 1;
    sb.visible = true;
  }
  const int x0 = (sb.visible ? sb.width : 0) + 2, x1 = e.cx;
  const int first = sb.pageSize < n && sb.visible ? std::min(sb.position, n - sb.pageSize) : 0;
  const int last = std::min(n, H / e.cy + first);
  for (int i = std::max(first, 0), y = 0; i < last; ++i, y += e.cy) {
    dc.TextOut(x0, y, FBeamResultLabels[static_cast<std::size_t>(i)]);
    dc.TextOut(x1, y, FBeamResultValues[static_cast<std::size_t>(i)]);
  }
}

void TSurfaceII::DisplayBloom() {
  TVCLFrame<int>* f = GetDisplayFrame();
  if (!FShowBloom || !f) return;
  UseFont(10);
  gdi::DC& dc = *FBitmapCanvas;
  const int cy = dc.GetTextExtent("X").cy, H = ClientHeight();
  dc.TextOut(2, H / 2 + cy, f->GetHeader()->Results.BloomTop.Text);
  dc.TextOut(2, H / 2 + 2 * cy, f->GetHeader()->Results.BloomBottom.Text);
}

void TSurfaceII::DisplayCursorValue() {
  TVCLFrame<int>* f = GetDisplayFrame();
  if (!FShowCursorValue || !f || !FResults) return;
  if (FShow3D) {
    FHint.clear();
    return;
  }
  const Point p = GetFrameCursor();
  analysis::doubleStruct x, y, v;
  x.Pixel = p.x, y.Pixel = p.y;
  FResults->WorldStringLocationX(x, false);
  FResults->WorldStringLocationY(y, false);
  try {
    v.Pixel = GetPixel(*f, p.x, p.y);
  } catch (const capture::EAccessViolation&) {
    FHint.clear();  // a cursor outside the frame reads nothing
    return;
  }
  FResults->WorldStringDensity(v, true);
  FHint = "(" + x.Text + "," + y.Text + ") = " + v.Text;
}

void TSurfaceII::DisplayM2Results() {
  FM2Labels.clear(), FM2Values.clear(), FM2StatLabels.clear(), FM2StatValues.clear();
  if (FMonitorMode || !FPlot.CurrentFrame) return;
  const analysis::M2ResultsStruct m = FPlot.M2Results;
  UseFont(FLargeFont ? 36 : 10);
  gdi::DC& dc = *FBitmapCanvas;
  const gdi::Size a0 = dc.GetTextExtent("XXXXXXXXXXXX"), b = dc.GetTextExtent("XXXXXXXXXXXXX");
  // The value column one character further right than twelve capital X: in the built-in
  // fixed-pitch font a label such as "Divergence X*" is as wide as the sample itself.
  const gdi::Size a{a0.cx + dc.GetTextExtent("X").cx, a0.cy};
  const int H = ClientHeight();
  auto num = [](double v) { return FormatFloat("#,##0.00", v); };
  auto recip = [](double v) { return v != 0 ? 1 / v : 0.0; };
  const bool draw = FShowM2Results;
  if (FShowRealTimeM2 && draw) {
    const int y = H - 10 * a.cy;
    const auto& rt = m.RealTimeMSquared;
    dc.TextOut(2, y, FShowM2 ? "Real Time M\xB2 X" : "Real Time K X");
    dc.TextOut(a.cx, y, num(FShowM2 ? rt.x : recip(rt.x)));
    dc.TextOut(2, y + a.cy, FShowM2 ? "Real Time M\xB2 Y" : "Real Time K Y");
    dc.TextOut(a.cx, y + a.cy, num(FShowM2 ? rt.y : recip(rt.y)));
  }
  int t = H - 8 * a.cy;
  static const char* const kStatNames[4] = {"Mean", "Deviation", "Minimum", "Maximum"};
  if (FShowM2Statistics) {
    FM2StatLabels.push_back("Number of Runs");
    FM2StatValues.push_back(FormatFloat("#,##0", FM2Runs));
    if (draw) {
      dc.TextOut(2, t, "Number of Runs");
      dc.TextOut(a.cx, t, FM2StatValues.back());
      for (int k = 2; k <= 5; ++k) dc.TextOut(b.cx * k, t - b.cy / 2, kStatNames[k - 2]);
    }
  }
  t += a.cy;
  struct Row {
    std::string label;
    double value;
    const char* unit;
    const analysis::StatStruct* stat;
    double scale;
    bool reciprocal;
  };
  const std::string m2 = FShowM2 ? "M\xB2" : "K";
  const Row rows[7] = {
      {m2 + " X", FShowM2 ? m.MSquared.x : recip(m.MSquared.x), "", &FM2XStat, 1, !FShowM2},
      {m2 + " Y", FShowM2 ? m.MSquared.y : recip(m.MSquared.y), "", &FM2YStat, 1, !FShowM2},
      {"Astigmatism", m.Astigmatism, "", &FAstigmatismStat, 1, false},
      {std::string("Divergence X") + (m.FocalPlaneFitted ? "*" : ""), m.InputDivergence.x * 1000, "mrad",
       &FDivergenceXStat, 1000, false},
      {std::string("Divergence Y") + (m.FocalPlaneFitted ? "*" : ""), m.InputDivergence.y * 1000, "mrad",
       &FDivergenceYStat, 1000, false},
      {"Width X", m.InputWaist.x, "mm", &FWidthXStat, 1, false},
      {"Width Y", m.InputWaist.y, "mm", &FWidthYStat, 1, false},
  };
  const std::string statPrefix[7] = {m2 + " X", m2 + " Y", "Astigmatism", "Divergence X", "Divergence Y", "Width X",
                                     "Width Y"};
  for (int i = 0; i < 7; ++i) {
    const Row& r = rows[i];
    FM2Labels.push_back(r.label);
    FM2Values.push_back(num(r.value) + r.unit);
    if (draw) {
      dc.TextOut(2, t, r.label);
      dc.TextOut(a.cx, t, FM2Values.back());
    }
    if (FShowM2Statistics) {
      const analysis::StatStruct& s = *r.stat;
      // In K form the statistics are the reciprocals of the M-squared ones (minimum and maximum
      // change places).
      const double values[4] = {r.reciprocal ? recip(s.Mean) : s.Mean * r.scale,
                                r.reciprocal ? recip(s.Deviation) : s.Deviation * r.scale,
                                r.reciprocal ? recip(s.Maximum) : s.Minimum * r.scale,
                                r.reciprocal ? recip(s.Minimum) : s.Maximum * r.scale};
      for (int k = 0; k < 4; ++k) {
        FM2StatLabels.push_back(statPrefix[i] + " " + kStatNames[k]);
        FM2StatValues.push_back(num(values[k]) + r.unit);
        if (draw) dc.TextOut(b.cx * (k + 2), t, FM2StatValues.back());
      }
    }
    t += a.cy;
  }
}

void TSurfaceII::DisplayMonitorResults() {
  FMonitorLabels.clear(), FMonitorValues.clear();
  TVCLFrame<int>* f = GetDisplayFrame();
  if (!FMonitorMode || !f) return;
  const VCLHeader& h = *f->GetHeader();
  const auto& r = h.Results;
  const auto& fl = h.MonitorFlags;
  UseFont(FLargeFont ? 24 : 10);
  gdi::DC& dc = *FBitmapCanvas;
  const gdi::Size c = dc.GetTextExtent("XXXXXXXXXXX"), d = dc.GetTextExtent("XXXXXXXX");
  int y = ClientHeight() - 6 * c.cy;
  struct Row {
    const char* label;
    const std::string& value;
    int flag;
  };
  const Row rows[6] = {
      {"Total", GetShow(8) ? r.Quant.ApertureTotal.Text : r.Quant.FrameTotal.Text, fl.FlagFrameTotal},
      {"Width X", r.Quant.BeamWidth.X.Text, fl.FlagBeamWidthX},
      {"Width Y", r.Quant.BeamWidth.Y.Text, fl.FlagBeamWidthY},
      {"Diverg X", r.Divergence.X.Text, fl.FlagDivergenceX},
      {"Diverg Y", r.Divergence.Y.Text, fl.FlagDivergenceY},
      {"Eff Area", r.Tophat.EffectiveIrradiationArea.Text, fl.FlagEffectiveArea},
  };
  for (const Row& row : rows) {
    dc.SetTextColor(ToGdi(PassFailColor(row.flag)));
    FMonitorLabels.push_back(row.label);
    FMonitorValues.push_back(row.value);
    if (FShowM2Results) {
      dc.TextOut(2, y, row.label);
      dc.TextOut(d.cx, y, row.value);
    }
    y += d.cy;
  }
}

void TSurfaceII::DisplayRight() {
  if (!FShowRight || !GetDisplayFrame()) return;
  UseFont(10);
  gdi::DC& dc = *FBitmapCanvas;
  std::size_t longest = 0;
  for (const std::string& l : FRightText) longest = std::max(longest, l.size());
  const gdi::Size e = dc.GetTextExtent(std::string(longest, '0'));
  const int x = ClientWidth() - e.cx;
  const int count = static_cast<int>(FRightText.size());
  int y = 0;
  switch (FRightAlign) {
    case 0: y = 1; break;
    case 1: y = ClientHeight() / 2 - count * e.cy; break;
    case 2: y = ClientHeight() - count * e.cy; break;
    default: return;  // no start line for other values
  }
  for (const std::string& l : FRightText) {
    dc.TextOut(x, y, l);
    y += e.cy;
  }
}

gdi::Color TSurfaceII::ColorBarTextColor(int entry) const {
  // A level whose colour would vanish on the background (the lowest levels of the shipped
  // palettes are black, as the 2D view's background is) is written in the text colour.
  const gdi::RgbQuad* colours = FBitmap.Colours();
  if (!colours || entry < 0 || entry > 255) return ToGdi(FTextColor);
  const gdi::RgbQuad q = colours[entry];
  const int d = std::abs(q.rgbRed - static_cast<int>(FBackgroundColor & 0xFF)) +
                std::abs(q.rgbGreen - static_cast<int>((FBackgroundColor >> 8) & 0xFF)) +
                std::abs(q.rgbBlue - static_cast<int>((FBackgroundColor >> 16) & 0xFF));
  return d < 96 ? ToGdi(FTextColor) : gdi::Color::Index(static_cast<uint8_t>(entry));
}

void TSurfaceII::DisplayColorBar() {
  FColorBarNumbers.clear();
  TVCLFrame<int>* f = GetDisplayFrame();
  if (!FShowColorBar || !f) return;
  const VCLHeader& h = *f->GetHeader();
  const int bits = PixelBitsOf(h);
  const int64_t N = int64_t{1} << bits;
  const int s = std::clamp(FView->FDisplayScale, 0, 7);
  const int64_t B = FView->FScaleBase, R = N >> s, step = R / 16, A = h.AC > 0 ? h.AC : 0;
  std::string sample = "X";
  for (int64_t k = 1; k < N; k *= 10) sample += "X";
  UseFont(10);
  gdi::DC& dc = *FBitmapCanvas;
  const gdi::Size e = dc.GetTextExtent(sample);
  const int x = ClientWidth() - e.cx;
  int y = 0;
  auto write = [&](int64_t v, int entry) {
    dc.SetTextColor(ColorBarTextColor(entry));
    dc.TextOut(x, y, std::to_string(v));
    FColorBarNumbers.push_back({v, entry});
    y += e.cy;
  };
  int64_t top = 0, limit = 0;
  if (s != 0) {
    if (B + R > N - A - 1) write(N - A - 1, kSaturation);
    if (N - N / 64 - A < B + R) {
      top = N - N / 64 - A;
      write(top, kSaturation);
    } else {
      write(B + R - 1, kFirstLevel + 127);
      top = B + R;
    }
    limit = top + 1;
  } else {
    top = B + R - A - 1;
    write(top, kSaturation);
    limit = B + R - R / 64 - A;
    write(limit, kSaturation);
  }
  if (step <= 0) return;  // a range below 16 counts: no level numbers (the steps would not advance)
  int64_t v = B;
  int band = 0;
  while (v < top) v += step, band += 8;
  v -= step, band -= 8;
  while (v >= B) {
    if (v < limit) write(v, kFirstLevel + std::clamp(band, 0, 127));
    band -= 8;
    v -= step;
  }
}

}  // namespace complib::display
