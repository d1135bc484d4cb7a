// The raster primitives of the 3D view: lines written as palette indices straight into an 8-bit
// bitmap. HiddenLine_C tests every pixel against a floating horizon (per column the highest and
// lowest screen row drawn so far) and ramps its colour from one end to the other in 8.8 fixed
// point; DashLine_C draws a plain one-colour line. Both walk Bresenham steps from the start,
// leave the start pixel out and draw the end pixel, and skip pixels outside the bitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/bitmap8.h"

namespace dra::views {

// The floating horizon over the client columns: MinY/MaxY as the horizon stands, MinYP/MaxYP
// what it becomes once the line being drawn is complete. Sized to the client width.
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

// The line from (x1, y1) in colour1 to (x2, y2) in colour2, started at the lower end on the
// screen (the larger row; (x2, y2) on equal rows). A pixel above the horizon's top (y < MinY) or
// below its bottom (y > MaxY) is drawn; with `raise` the pending horizon takes its row.
void HiddenLine_C(int x1, int y1, int x2, int y2, int colour1, int colour2, gdi::Bitmap8& bits, THorizon& h,
                  bool raise);
// A one-colour line from (x1, y1) to (x2, y2), no horizon test.
void DashLine_C(int x1, int y1, int x2, int y2, int colour, gdi::Bitmap8& bits);

}  // namespace dra::views
