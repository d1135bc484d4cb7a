#include "app/views/wire3d.h"

#include <algorithm>
#include <cstdlib>

namespace dra::views {

void THorizon::Resize(int columns) {
  const std::size_t n = static_cast<std::size_t>(std::max(columns, 0));
  MinY.assign(n, 32767);
  MaxY.assign(n, -32768);
  MinYP.assign(n, 32767);
  MaxYP.assign(n, -32768);
}

void THorizon::Reset(int minY, int maxY) {
  std::fill(MinY.begin(), MinY.end(), minY);
  std::fill(MaxY.begin(), MaxY.end(), maxY);
}

namespace {
// Columns lo..hi of a line, kept inside the horizon.
bool Span(const THorizon& h, int x1, int x2, int& lo, int& hi) {
  lo = std::max(std::min(x1, x2), 0);
  hi = std::min(std::max(x1, x2), h.Columns() - 1);
  return lo <= hi;
}

// Bresenham from (x0, y0) to (x1, y1), the start left out; visit(x, y, axisSteps) with 1 for a
// step along one axis and 2 for a diagonal one.
template <typename F>
void Walk(int x0, int y0, int x1, int y1, F&& visit) {
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
  int x = x0, y = y0;
  if (dx >= dy) {
    int e = 2 * dy - dx;
    for (int i = 0; i < dx; ++i) {
      x += sx;
      int steps = 1;
      if (e >= 0 && dy != 0) {
        y += sy;
        e -= 2 * dx;
        steps = 2;
      }
      e += 2 * dy;
      visit(x, y, steps);
    }
  } else {
    int e = 2 * dx - dy;
    for (int i = 0; i < dy; ++i) {
      y += sy;
      int steps = 1;
      if (e >= 0 && dx != 0) {
        x += sx;
        e -= 2 * dy;
        steps = 2;
      }
      e += 2 * dx;
      visit(x, y, steps);
    }
  }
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

void HiddenLine_C(int x1, int y1, int x2, int y2, int colour1, int colour2, gdi::Bitmap8& bits, THorizon& h,
                  bool raise) {
  // Start at the lower end on the screen.
  int sx = x2, sy = y2, ex = x1, ey = y1, sc = colour2, ec = colour1;
  if (y1 > y2) {
    sx = x1, sy = y1, ex = x2, ey = y2, sc = colour1, ec = colour2;
  }
  const int L = std::abs(ex - sx) + std::abs(ey - sy);
  if (L == 0) return;
  int c = sc * 256;
  const int dc = ((ec - sc) * 256) / L;
  const int width = std::min(bits.Width(), h.Columns()), height = bits.Height();
  uint8_t* const base = bits.Bits();
  const int stride = bits.Stride();
  Walk(sx, sy, ex, ey, [&](int x, int y, int steps) {
    c += steps * dc;
    if (x < 0 || x >= width || y < 0 || y >= height) return;
    uint8_t* p = base + static_cast<std::size_t>(y) * stride + x;
    if (y < h.MinY[x]) {
      *p = static_cast<uint8_t>(c >> 8);
      if (raise) h.MinYP[x] = y;
    }
    if (y > h.MaxY[x]) {
      *p = static_cast<uint8_t>(c >> 8);
      if (raise) h.MaxYP[x] = y;
    }
  });
}

void DashLine_C(int x1, int y1, int x2, int y2, int colour, gdi::Bitmap8& bits) {
  const int width = bits.Width(), height = bits.Height();
  uint8_t* const base = bits.Bits();
  const int stride = bits.Stride();
  Walk(x1, y1, x2, y2, [&](int x, int y, int) {
    if (x < 0 || x >= width || y < 0 || y >= height) return;
    base[static_cast<std::size_t>(y) * stride + x] = static_cast<uint8_t>(colour);
  });
}

}  // namespace dra::views
