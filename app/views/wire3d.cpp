/*
 * Holds the storage of the floating horizon and the plain line. A picture resizes the horizon to
 * the client width and resets it. Each line then calls BeginLine over its column span, draws with
 * HiddenLine_C using raise, and finishes with EndLine, which copies the pending rows back.
 */
#include "app/views/wire3d.h"

#include <algorithm>
#include <cstdlib>

namespace dra::views {

void THorizon::Resize(int columns) {
  const std::size_t n = static_cast<std::size_t>(std::max(columns, 0));
  // The extreme values mean nothing has been drawn, so every row counts as in front.
  MinY.assign(n, 32767);
  MaxY.assign(n, -32768);
  MinYP.assign(n + 1, 32767);
  MaxYP.assign(n + 1, -32768);
}

void THorizon::Reset(int minY, int maxY) {
  std::fill(MinY.begin(), MinY.end(), minY);
  std::fill(MaxY.begin(), MaxY.end(), maxY);
}

namespace {
// Columns lo..hi of a line, kept inside the horizon.
bool Span(const THorizon& h, int x1, int x2, int& lo, int& hi) {
  // The span is clamped to columns 0..Columns()-1. It is empty for a line wholly off one side, or
  // when the horizon has no columns.
  lo = std::max(std::min(x1, x2), 0);
  hi = std::min(std::max(x1, x2), h.Columns() - 1);
  return lo <= hi;
}

}  // namespace

void THorizon::BeginLine(int x1, int x2) {
  int lo, hi;
  if (!Span(*this, x1, x2, lo, hi)) return;
  std::copy(MinY.begin() + lo, MinY.begin() + hi + 1, MinYP.begin() + lo);
  std::copy(MaxY.begin() + lo, MaxY.begin() + hi + 1, MaxYP.begin() + lo);
}

void THorizon::EndLine(int x1, int x2) {
  int lo, hi;
  if (!Span(*this, x1, x2, lo, hi)) return;
  std::copy(MinYP.begin() + lo, MinYP.begin() + hi + 1, MinY.begin() + lo);
  std::copy(MaxYP.begin() + lo, MaxYP.begin() + hi + 1, MaxY.begin() + lo);
}

void DashLine_C(int x1, int y1, int x2, int y2, int colour, gdi::Bitmap8& bits) {
  const int width = bits.Width(), height = bits.Height();
  uint8_t* const base = bits.Bits();
  const int stride = bits.Stride();
  detail::Walk(x1, y1, x2, y2, [&](int x, int y, int) {
    // Pixels off the bitmap are skipped, and Walk never visits the start pixel.
    if (x < 0 || x >= width || y < 0 || y >= height) return;
    base[static_cast<std::size_t>(y) * stride + x] = static_cast<uint8_t>(colour);
  });
}

}  // namespace dra::views
