// The histogram window's layout, scroll arithmetic and picture.
#include "app/views/hist/histdraw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/base/engnota.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/palette.h"

namespace dra::views {

namespace {

constexpr char kWidestLabel[] = "00.000e+00";
constexpr int kZeroBucket = 32768;
constexpr int kBuckets = 65536;  // entries of HistArray

long long CeilDiv(double a, long long d) { return static_cast<long long>(std::ceil(a / static_cast<double>(d))); }

}  // namespace

THistLayout THistLayout::Make(int clientWidth, int clientHeight) {
  THistLayout l;
  l.clientWidth = std::max(0, clientWidth);
  l.clientHeight = std::max(0, clientHeight);
  l.h = gdi::MetricsOf(gdi::kBold10).height;
  l.w = gdi::TextWidth(gdi::kBold10, kWidestLabel);
  l.L = l.h + 2;
  l.W = l.w + 5;
  l.A = std::max(0, l.clientWidth - 2 * l.W);
  l.y0 = l.clientHeight - 10;
  l.R = (l.clientHeight - l.L - 10) / l.L;
  return l;
}

int HistBucketCount(int maxPixel, int bucketSize) {
  const double max = maxPixel - 1;
  const int delta = std::max(1, bucketSize);
  return static_cast<int>(CeilDiv(max + 1, delta) + CeilDiv(max + 1, delta));
}

void InitHistLayout(DRAHistStruct& hist, int maxPixel, int bucketSize) {
  const double max = maxPixel - 1;
  hist.Max = max;
  hist.Min = -(max + 1);
  hist.Delta = std::max(1, bucketSize);
  hist.NumberOfBuckets = HistBucketCount(maxPixel, bucketSize);
}

int RescaleThumb(int thumbPos, int oldBuckets, int newBuckets, int rowsFit) {
  const int oldRange = oldBuckets - rowsFit;
  const int newRange = std::max(0, newBuckets - rowsFit);
  const double f = oldRange > 0 ? std::clamp(static_cast<double>(thumbPos) / oldRange, 0.0, 1.0) : 0.0;
  return static_cast<int>(newRange * f + 0.5);
}

double FullScale(double barMax, int thumbPosX) { return thumbPosX == 0 ? barMax * 0.01 : barMax * thumbPosX * 0.01; }

std::string Digits15(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

HistScroll HistScrollOf(int code) {
  switch (code) {
    case 0: return HistScroll::LineUp;
    case 1: return HistScroll::LineDown;
    case 2: return HistScroll::PageUp;
    case 3: return HistScroll::PageDown;
    case 4:
    case 5: return HistScroll::Thumb;
    default: return HistScroll::Other;
  }
}

void THistModel::Setup(DRAHistStruct* hist, int maxPixel, int pixelBits, int bucketSize, int clientHeight) {
  const THistLayout l = THistLayout::Make(0, clientHeight);
  if (hist) InitHistLayout(*hist, maxPixel, bucketSize);
  const int n = HistBucketCount(maxPixel, bucketSize);
  vMin = 0;
  vMax = std::max(0, n - l.RowsFit());
  thumbPos_x = 100;
  thumbPos_y = std::clamp(n / 2 - l.RowsFit() + 2, vMin, vMax);
  vLine = 2;
  vPage = 5 << std::clamp(pixelBits - 8, 0, 16);
}

void THistModel::ComputationsChanged(int oldBucketSize, int newBucketSize, const DRAHistStruct* hist) {
  if (newBucketSize == oldBucketSize) return;
  AdjustYScroll = true;
  SaveNumberOfBuckets = hist ? int{hist->NumberOfBuckets} : 0;
}

void THistModel::Resize(int clientHeight) {
  const THistLayout l = THistLayout::Make(0, clientHeight);
  vPage = std::max(l.RowsFit() - 3, 0);
}

int THistModel::HScroll(int code, int position) {
  int x = thumbPos_x;
  switch (HistScrollOf(code)) {
    case HistScroll::LineUp: x -= 1; break;
    case HistScroll::LineDown: x += 1; break;
    case HistScroll::PageUp: x -= 5; break;
    case HistScroll::PageDown: x += 5; break;
    case HistScroll::Thumb: x = position; break;
    case HistScroll::Other: break;
  }
  return thumbPos_x = std::clamp(x, 0, 100);
}

int THistModel::VScroll(int code, int position) {
  int y = thumbPos_y;
  switch (HistScrollOf(code)) {
    case HistScroll::LineUp: y -= vLine; break;
    case HistScroll::LineDown: y += vLine; break;
    case HistScroll::PageUp: y -= vPage; break;
    case HistScroll::PageDown: y += vPage; break;
    case HistScroll::Thumb: y = position; break;
    case HistScroll::Other: break;
  }
  return thumbPos_y = std::clamp(y, vMin, std::max(vMin, vMax));
}

THistModel::PaintResult THistModel::Paint(gdi::Bitmap8& bitmap, const DRAHistStruct* hist,
                                          const DRAComputationsStruct& computations) {
  PaintResult out;
  gdi::DC dc(bitmap);
  const THistLayout l = THistLayout::Make(bitmap.Width(), bitmap.Height());
  dc.FillRect(bitmap.Bounds(), gdi::kWindowColour);
  if (!hist) return out;
  dc.SelectFont(gdi::kBold10);
  const int n = hist->NumberOfBuckets;
  const double barMax = hist->BarMax, min = hist->Min;
  const int histDelta = hist->Delta;

  if (AdjustYScroll) {
    AdjustYScroll = false;
    vMin = 0;
    vMax = std::max(0, n - l.RowsFit());
    thumbPos_y = std::clamp(RescaleThumb(thumbPos_y, SaveNumberOfBuckets, n, l.RowsFit()), vMin, vMax);
  }
  if (l.y0 >= 0 && barMax > 0) {
    vMin = 0;
    vMax = std::max(0, n - l.R);
    thumbPos_y = std::clamp(thumbPos_y, vMin, vMax);
    const double scale = FullScale(barMax, thumbPos_x);
    out.depthText = true;
    out.DepthText = Digits15(scale);
    if (histDelta != delta) {
      delta = histDelta;
      out.bucketText = true;
      out.BucketText = Digits15(delta);
    }
    if (delta > 0) {
      out.bars = true;
      const gdi::Color blue = gdi::Color::Rgb(0, 0, 250);
      const bool energy = computations.EnergyOfBeam != 0.0;
      const double densityConv = computations.DensityConv;
      const long long first = kZeroBucket - std::llabs(CeilDiv(-min, histDelta));
      for (long long i = first; i < first + n; ++i) {
        const long long d = thumbPos_y + l.R + i - kZeroBucket - n / 2;
        if (d < 0) continue;
        if ((d + 1) * l.L > l.y0) break;
        // Buckets outside the record (bit depths whose layout exceeds it) have nothing to show.
        if (i < 0 || i >= kBuckets) continue;
        const int top = static_cast<int>(l.y0 - (d + 1) * l.L), bottom = static_cast<int>(l.y0 - d * l.L);
        dc.Rectangle(l.W, top, l.W + l.A, bottom);
        const double count = hist->HistArray[i];
        const double length = scale > 0 ? std::trunc(l.A * count / scale) : l.A;
        const int b = std::max(1, static_cast<int>(std::min<double>(length, l.A)));
        dc.FillRect(gdi::Rect{l.W, top, l.W + b, bottom}, blue);
        const long long value = (i - kZeroBucket) * delta;
        char label[40];
        if (energy)
          EngNotation(static_cast<double>(value) * densityConv, label);
        else
          std::snprintf(label, sizeof label, "%lld", value);
        dc.TextOut(5, top, label);
        dc.TextOut(l.W + l.A + 5, top, Digits15(count));
      }
    }
  }
  // The header strip over the controls.
  dc.SelectBrush(gdi::Brush::Solid(gdi::kWindowColour));
  dc.SelectPen(gdi::Pen{gdi::PenStyle::Solid, 1, gdi::kLightGrey});
  dc.Rectangle(0, 0, l.clientWidth, kHistHeaderHeight);
  out.header = true;
  return out;
}

}  // namespace dra::views
