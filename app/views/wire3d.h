// The raster primitives of the 3D view: lines written as palette indices straight into an 8-bit
// bitmap. HiddenLine_C tests every pixel against a floating horizon (per column the highest and
// lowest screen row drawn so far) and ramps its colour from one end to the other in 8.8 fixed
// point; DashLine_C draws a plain one-colour line. Both walk Bresenham steps from the start,
// leave the start pixel out and draw the end pixel, and skip pixels outside the bitmap.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/gdi/bitmap8.h"

namespace dra::views {

// The floating horizon over the client columns: MinY/MaxY as the horizon stands, MinYP/MaxYP
// what it becomes once the line being drawn is complete. Sized to the client width; the pending
// values have one place more, past the columns, which a write that changes nothing may take.
struct THorizon {
  std::vector<int> MinY, MaxY, MinYP, MaxYP;
  int Columns() const { return static_cast<int>(MinY.size()); }
  void Resize(int columns);
  // Nothing drawn yet: every pixel is in front.
  void Reset(int minY = 32767, int maxY = -32768);
  // The pending values of columns x1..x2 (either order) start from the horizon, and back.
  void BeginLine(int x1, int x2);
  void EndLine(int x1, int x2);
};

namespace detail {
// Bresenham from (x0, y0) to (x1, y1), the start left out; visit(x, y, axisSteps) with 1 for a
// step along one axis and 2 for a diagonal one.
template <typename F>
inline void Walk(int x0, int y0, int x1, int y1, F&& visit) {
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
}  // namespace detail

// The line from (x1, y1) in colour1 to (x2, y2) in colour2, started at the lower end on the
// screen (the larger row; (x2, y2) on equal rows). A pixel above the horizon's top (y < MinY) or
// below its bottom (y > MaxY) is drawn; with `raise` the pending horizon takes its row.
// The line of one step (most lines of a dense grid): its end pixel alone, in the end colour;
// what HiddenLine_C draws for it.
[[gnu::always_inline]] inline void HiddenPixel(int x, int y, int colour, gdi::Bitmap8& bits, THorizon& h, bool raise) {
  if (x < 0 || x >= std::min(bits.Width(), h.Columns()) || y < 0 || y >= bits.Height()) return;
  uint8_t* p = bits.Bits() + static_cast<std::size_t>(y) * bits.Stride() + x;
  if (y < h.MinY[x]) {
    *p = static_cast<uint8_t>(colour);
    if (raise) h.MinYP[x] = y;
  }
  if (y > h.MaxY[x]) {
    *p = static_cast<uint8_t>(colour);
    if (raise) h.MaxYP[x] = y;
  }
}

// (Inline: the 3D view draws a few million short lines a picture.)
inline void HiddenLine_C(int x1, int y1, int x2, int y2, int colour1, int colour2, gdi::Bitmap8& bits, THorizon& h,
                         bool raise) {
  // Start at the lower end on the screen.
  int sx = x2, sy = y2, ex = x1, ey = y1, sc = colour2, ec = colour1;
  if (y1 > y2) {
    sx = x1, sy = y1, ex = x2, ey = y2, sc = colour1, ec = colour2;
  }
  const int L = std::abs(ex - sx) + std::abs(ey - sy);
  if (L == 0) return;
  const int width = std::min(bits.Width(), h.Columns()), height = bits.Height();
  if (L == 1) return HiddenPixel(ex, ey, ec, bits, h, raise);
  int c = sc * 256;
  const int dc = ((ec - sc) * 256) / L;
  // (In locals: a pixel written through a byte pointer could otherwise be the horizon's own
  // fields, to be read again after each.)
  uint8_t* const base = bits.Bits();
  const int stride = bits.Stride();
  const int* const minY = h.MinY.data();
  const int* const maxY = h.MaxY.data();
  int* const minYP = h.MinYP.data();
  int* const maxYP = h.MaxYP.data();
  detail::Walk(sx, sy, ex, ey, [&](int x, int y, int steps) {
    c += steps * dc;
    if (x < 0 || x >= width || y < 0 || y >= height) return;
    uint8_t* p = base + static_cast<std::size_t>(y) * stride + x;
    if (y < minY[x]) {
      *p = static_cast<uint8_t>(c >> 8);
      if (raise) minYP[x] = y;
    }
    if (y > maxY[x]) {
      *p = static_cast<uint8_t>(c >> 8);
      if (raise) maxYP[x] = y;
    }
  });
}

// A one-colour line from (x1, y1) to (x2, y2), no horizon test.
void DashLine_C(int x1, int y1, int x2, int y2, int colour, gdi::Bitmap8& bits);

}  // namespace dra::views
