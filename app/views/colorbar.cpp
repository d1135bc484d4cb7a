#include "app/views/colorbar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/base/engnota.h"

namespace dra::views {

std::string ColorBarLabel(const ColorBarInput& in, long long v) {
  char buffer[64];
  if (in.energyOfBeam != 0) return EngNotation(static_cast<double>(v) * in.densityConv, buffer);
  std::snprintf(buffer, sizeof buffer, "%lld", v);
  return buffer;
}

void DrawColorBarLabels(const ColorBarInput& in, const gdi::Palette& palette, TTextSink& sink) {
  const long long maxPixel = in.maxPixel;
  const long long range = maxPixel >> std::clamp(in.scale, 0, 62);
  const long long incr = range / 16;
  const long long ac = in.ac > 0 ? in.ac : 0;
  const int pb = in.paletteBase;
  const long long base = in.scaleBase;

  const std::string first = ColorBarLabel(in, base + range);
  const gdi::Size extent = sink.TextExtent(first);
  const int x = in.clientWidth - extent.cx;
  int y = 0;
  auto write = [&](long long v, int index) {
    index = std::clamp(index, 0, 255);
    sink.Text(x, y, ColorBarLabel(in, v), index, palette[index]);
    y += extent.cy;
  };

  long long top = 0, saturation = 0;
  if (in.scale != 0) {
    if (base + range > maxPixel - ac - 1) write(maxPixel - ac - 1, pb + 130);
    if (base + range > maxPixel - maxPixel / 64 - ac) {
      top = maxPixel - maxPixel / 64 - ac;
      saturation = top + 1;
      write(top, pb + 130);
    } else {
      write(base + range - 1, pb + 127);
      top = base + range;
      saturation = top + 1;
    }
  } else {
    write(base + range - ac - 1, pb + 130);
    saturation = base + range - range / 64 - ac;
    write(saturation, pb + 130);
    top = base + range - ac - 1;
  }

  if (incr <= 0) return;  // no level step in a range this small
  long long v = base;
  int index = pb;
  while (top > v) {
    v += incr;
    index += 8;
  }
  v -= incr;
  index -= 8;
  while (v >= base) {
    if (v < saturation) write(v, index);
    index -= 8;
    v -= incr;
  }
}

TDCTextSink::TDCTextSink(gdi::DC& dc, bool paper) : dc_(dc), paper_(paper) {
  oldMode_ = dc_.SetBkMode(gdi::BkMode::Transparent);
  oldAlign_ = dc_.SetTextAlign(gdi::TA_LEFT | gdi::TA_TOP);
  oldFont_ = dc_.SelectFont(gdi::kViewText);
}

TDCTextSink::~TDCTextSink() {
  dc_.SetBkMode(oldMode_);
  dc_.SetTextAlign(oldAlign_);
  dc_.SelectFont(oldFont_);
}

gdi::Color ReadableLabelColour(const gdi::PaletteEntry& rgb) {
  // Perceived brightness 0..255 (ITU-R BT.601 weights). A colour with a bright channel and some
  // brightness (red, green, yellow, ...) reads on the dark picture as it is; a darker one (deep
  // blue, the purples at the bottom of the scale, dark greys) is mixed with white until its
  // brightness reaches kTarget, which keeps its hue.
  constexpr double kTarget = 110;
  const double r = rgb.peRed, g = rgb.peGreen, b = rgb.peBlue;
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  if (y >= kTarget || (y >= 60 && std::max({r, g, b}) >= 160))
    return gdi::Color::Rgb(rgb.peRed, rgb.peGreen, rgb.peBlue);
  const double t = (kTarget - y) / (255 - y);  // share of white
  auto mix = [t](double c) { return static_cast<uint8_t>(std::lround(c + (255 - c) * t)); };
  return gdi::Color::Rgb(mix(r), mix(g), mix(b));
}

gdi::Color ReadableOnPaperColour(const gdi::PaletteEntry& rgb) {
  // The mirror of ReadableLabelColour: a colour brighter than kTarget is scaled towards black
  // until its brightness is kTarget, which keeps its hue (yellow becomes olive, white grey).
  constexpr double kTarget = 90;
  const double r = rgb.peRed, g = rgb.peGreen, b = rgb.peBlue;
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  if (y <= kTarget) return gdi::Color::Rgb(rgb.peRed, rgb.peGreen, rgb.peBlue);
  const double k = kTarget / y;
  auto dim = [k](double c) { return static_cast<uint8_t>(std::lround(c * k)); };
  return gdi::Color::Rgb(dim(r), dim(g), dim(b));
}

void TDCTextSink::Text(int x, int y, const std::string& text, int index, const gdi::PaletteEntry& rgb) {
  if (paper_) {
    dc_.SetTextColor(ReadableOnPaperColour(rgb));
    dc_.TextOut(x, y, text);
    return;
  }
  // A black outline first, so the label reads on a bright part of the picture as well.
  dc_.SetTextColor(gdi::Color::Rgb(0, 0, 0));
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0) dc_.TextOut(x + dx, y + dy, text);
  dc_.SetTextColor(ReadableLabelColour(rgb));
  dc_.TextOut(x, y, text);
}

}  // namespace dra::views
