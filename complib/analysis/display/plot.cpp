#include "complib/analysis/display/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "complib/analysis/results.h"

namespace complib::display {

namespace gdi = dra::gdi;

namespace {

constexpr uint16_t kXMask[16] = {0x0000, 0x0000, 0x300C, 0x381C, 0x1C38, 0x1C38, 0x0FF0, 0x07E0,
                                 0x07E0, 0x0FF0, 0x1C38, 0x1C38, 0x381C, 0x300C, 0x0000, 0x0000};
constexpr uint16_t kYMask[16] = {0x0000, 0x0000, 0x300C, 0x381C, 0x1C38, 0x1C38, 0x0FF0, 0x07E0,
                                 0x03C0, 0x03C0, 0x03C0, 0x03C0, 0x03C0, 0x03C0, 0x0000, 0x0000};
constexpr uint16_t kDotMask[16] = {0x0000, 0x0000, 0x0000, 0x0000, 0x07E0, 0x0FF0, 0x0FF0, 0x0FF0,
                                   0x0FF0, 0x0FF0, 0x0FF0, 0x07E0, 0x0000, 0x0000, 0x0000, 0x0000};

// trunc() of a double kept inside int64 (NaN 0).
int64_t Trunc64(double v) {
  if (!(v == v)) return 0;
  return static_cast<int64_t>(std::clamp(v, -9.0e18, 9.0e18));
}

}  // namespace

double TPlot::ZOf(int j) const { return Frames[j]->GetHeader()->Results.M2.ZLocation.World; }
double TPlot::WidthXOf(int j) const { return Frames[j]->GetHeader()->Results.Quant.BeamWidth.X.World; }
double TPlot::WidthYOf(int j) const { return Frames[j]->GetHeader()->Results.Quant.BeamWidth.Y.World; }

void TPlot::SetFrameArray(TVCLFrame<int>** frames, int firstIndex) {
  Frames = frames;
  FirstIndex = std::min(firstIndex, 0);
  FrameCount = 0;
  if (!frames) return;
  while (frames[FrameCount + 1] && frames[FrameCount + 1]->GetHeader()) ++FrameCount;
  if (FrameCount == 0) return;
  const VCLHeader& h1 = *frames[1]->GetHeader();
  CaptureResolution = h1.CaptureResolution;
  PixelHScale = h1.PixelHScale;
  PixelVScale = h1.PixelVScale;
  const double z1 = ZOf(1), zn = ZOf(FrameCount);
  ZMin = static_cast<double>((Trunc64(z1 * 0.02) - 1) * 50);
  ZMax = static_cast<double>((Trunc64(zn * 0.02 + 0.5) + 1) * 50);
  double lo = std::min(M2Results.FocusWaist.x, M2Results.FocusWaist.y);
  double hi = std::max(M2Results.FocusWaist.x, M2Results.FocusWaist.y);
  for (int j = 1; j <= FrameCount; ++j)
    for (const double w : {WidthXOf(j), WidthYOf(j)}) lo = std::min(lo, w), hi = std::max(hi, w);
  if (hi == lo) lo = 0;
  if (hi == lo) hi = h1.Height * std::ldexp(1.0, std::clamp(CaptureResolution, -30, 30)) * PixelVScale * 0.001;
  const double d = (hi - lo) / 0.9;
  WidthMin = lo - 0.05 * d;
  WidthMax = hi + 0.05 * d;
  Resize();
}

void TPlot::SetCurrentFrame(int index) {
  CurrentIndex = index;
  if (!Frames) return;
  CurrentFrame = nullptr;
  if (index < FirstIndex || index > FrameCount) return;  // no entry of the array outside it
  TVCLFrame<int>* f = Frames[index];
  if (f && f->GetHeader() && (f->GetHeader()->Flags & capture::kFlagHasData)) CurrentFrame = f;
}

void TPlot::Resize() {
  if (FrameCount == 0 || !Bitmap) return;
  ZPixels = ZMax != ZMin ? Bitmap->Width() / (ZMax - ZMin) : 0;
  WidthPixels = WidthMax != WidthMin ? Bitmap->Height() / (WidthMax - WidthMin) : 0;
}

TPlot::Grid TPlot::AxisGrid() const {
  Grid g;
  int64_t step = Trunc64(std::max((WidthMax - WidthMin) * 1000 * 0.1, 1.0));
  if (step > 100) step = step / 100 * 100;
  else if (step > 10) step = step / 10 * 10;
  g.widthStep = step;
  g.widthFirst = (Trunc64(WidthMin * 1000 / step) + 1) * step;
  step = Trunc64(std::max((ZMax - ZMin) * 0.1, 1.0));
  step = step > 100 ? step / 100 * 100 : step / 10 * 10;
  g.zStep = step;  // 0 for a Z range below 100 mm: no lines (the loop could not advance)
  g.zFirst = step > 0 ? (Trunc64(ZMin / step) + 1) * step : 0;
  return g;
}

namespace {
constexpr int kLabelMargin = 2;
}  // namespace

void TPlot::PlotScaleGrid() {
  if (!Canvas || !Bitmap) return;
  gdi::DC& dc = *Canvas;
  dc.SelectPen({gdi::PenStyle::Solid, 1, ToGdi(GridColor)});
  dc.SelectBrush(gdi::Brush::Hollow());
  dc.SetBkMode(gdi::BkMode::Transparent);
  dc.SetTextColor(ToGdi(FontColor));
  dc.SelectFont(gdi::FontOfPoints(8));
  const gdi::Size box = dc.GetTextExtent("XXXXXX");
  const int W = Bitmap->Width(), H = Bitmap->Height();
  const Grid g = AxisGrid();
  int n = 0;
  for (int64_t v = g.widthFirst; g.widthStep > 0 && WidthMax * 1000 > static_cast<double>(v); v += g.widthStep, ++n) {
    const int y = H - Trunc((v - WidthMin * 1000) * WidthPixels * 0.001 + 0.5);
    dc.MoveTo(0, y);
    dc.LineTo(W, y);
    if (n % 2 == 1) {
      const std::string text = analysis::FormatFloat("#0.00 mm", v * 0.001);
      // Two pixels in from the edge: the first digit's left column would fall off it.
      dc.TextOut(kLabelMargin, y - box.cy / 2, text);
    }
  }
  n = 0;
  for (int64_t v = g.zFirst; g.zStep > 0 && static_cast<double>(v) < ZMax; v += g.zStep, ++n) {
    const int x = Trunc((v - ZMin) * ZPixels + 0.5);
    dc.MoveTo(x, 0);
    dc.LineTo(x, H);
    if (n % 2 == 0) {
      char text[32];
      std::snprintf(text, sizeof text, "%4lldmm", static_cast<long long>(v));
      const int w = dc.GetTextExtent(text).cx;
      dc.TextOut(x - w / 2, H - box.cy, text);
    }
  }
}

void TPlot::PlotPointt(int x, int y, const uint16_t* mask, int width, int height, bool invert, uint8_t colour) {
  if (!Bitmap) return;
  const int top = Bitmap->Height() - y - height / 2 - 1, left = x - width / 2;
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) {
      const bool set = (mask[j] & (0x8000u >> i)) != 0;
      if (set != invert) Bitmap->SetPixel(left + i, top + j, colour);  // clipped
    }
}

void TPlot::PlotPoint(int j, bool current, bool excluded) {
  const double X = WidthXOf(j), Y = WidthYOf(j);
  if (X < WidthMin || X > WidthMax || Y < WidthMin || Y > WidthMax) return;
  const int rowX = Trunc((X - WidthMin) * WidthPixels + 0.5), rowY = Trunc((Y - WidthMin) * WidthPixels + 0.5);
  const double z = ZOf(j);
  if (z < ZMin || z > ZMax) return;
  const int col = Trunc((z - ZMin) * ZPixels);
  PlotPointt(col, rowY, excluded ? kDotMask : kYMask, 16, 16, current, kYSymbolColor);
  PlotPointt(col, rowX, excluded ? kDotMask : kXMask, 16, 16, current, kXSymbolColor);
}

void TPlot::Paint() {
  if (!Showing || FrameCount == 0 || !Bitmap || !Bitmap->Colours()) return;
  const gdi::RgbQuad* c = Bitmap->Colours();
  GridColor = RgbColor(c[kGridColor].rgbRed, c[kGridColor].rgbGreen, c[kGridColor].rgbBlue);
  FontColor = RgbColor(c[kGridTextColor].rgbRed, c[kGridTextColor].rgbGreen, c[kGridTextColor].rgbBlue);
  PlotScaleGrid();
  const int H = Bitmap->Height();
  if (M2Results.MSquared.x != 0 && ZPixels > 0) {
    const int c0 = Trunc((ZOf(1) - ZMin) * ZPixels), c1 = Trunc((ZOf(FrameCount) - ZMin) * ZPixels);
    for (int col = std::max(c0, 0); col <= std::min(c1, Bitmap->Width() - 1); ++col) {
      const double z = col / ZPixels + ZMin;
      for (int axis = 0; axis < 2; ++axis) {
        const double a1 = axis ? M2Results.FocusWaist.y : M2Results.FocusWaist.x;
        const double a2 = axis ? M2Results.FocusDivergence.y : M2Results.FocusDivergence.x;
        const double a3 = axis ? M2Results.FocusWaistLocation.y : M2Results.FocusWaistLocation.x;
        const double w = std::sqrt((z - a3) * (z - a3) * a2 * a2 + a1 * a1);
        if (!(w > WidthMin && w < WidthMax)) continue;
        const int row = Trunc((w - WidthMin) * WidthPixels + 0.5);
        const int y = H - row - 1;
        if (y > 0) {
          Bitmap->SetPixel(col, y - 1, axis ? kYCurveColor : kXCurveColor);
          Bitmap->SetPixel(col, y, axis ? kYCurveColor : kXCurveColor);
        }
      }
    }
  }
  for (int j = 1; j <= FrameCount; ++j) PlotPoint(j, j == CurrentIndex, Frames[j]->GetHeader()->Exclude);
}

void TPlot::MouseMove(unsigned, int x, int y) {
  if (!Showing) return;
  const int m = SurfaceHeight - y - 1;
  HotIndex = 0;
  int best = 10;
  for (int j = 1; j <= FrameCount; ++j) {
    const int rowX = Trunc((WidthXOf(j) - WidthMin) * WidthPixels);
    const int rowY = Trunc((WidthYOf(j) - WidthMin) * WidthPixels);
    const int col = Trunc((ZOf(j) - ZMin) * ZPixels);
    if (std::abs(col - x) < 10) {
      if (std::abs(rowX - m) < best) best = std::abs(rowX - m), HotIndex = j;
      if (std::abs(rowY - m) < best) best = std::abs(rowY - m), HotIndex = j;
    }
  }
  Cursor = HotIndex != 0 ? crDrag : crDefault;
}

void TPlot::Click() {
  if (HotIndex == 0) return;
  if (OnSelect) OnSelect(OnSelectContext, this, HotIndex);
  HotIndex = 0;
}

}  // namespace complib::display
