// Row spans of aperture shapes: rotated ellipse, rotated rectangle, circle.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "complib/analysis/results.h"
#include "complib/capture/textvalue.h"
#include "platform/base/ellipserows.h"

namespace complib::analysis {

namespace {

using capture::TruncateToInt;

int ClampColumn(double x, int width) {
  return x <= 0 ? 0 : x >= width - 1 ? width - 1 : static_cast<int>(x);
}
int ClampColumn(int x, int width) { return std::clamp(x, 0, width - 1); }

// Corners of a rectangle far outside the frame are pulled in to this distance, so that an
// edge walk never runs for more than a few frame sizes; rows inside the frame keep their spans.
int Limit(double v, int size) {
  const int lim = 4 * size + 16;
  return std::clamp(TruncateToInt(v), -lim, lim);
}

}  // namespace

void TResults::GetRegion(const ApertureStruct& ap, EndPointListType& list) const {
  if (ap.Shape == 0) GetEllipseRegion(ap, list);
  else if (ap.Shape == 1) GetRectangleRegion(ap, list);
}

void TResults::GetEllipseRegion(const ApertureStruct& ap, EndPointListType& list) const {
  list.assign(static_cast<size_t>(height_), RowSpan{0, -1});
  const double a = ap.Major / 2, b = ap.Minor / 2, c = std::cos(-ap.Rotation), s = std::sin(-ap.Rotation);
  for (int r = 0; r < height_; ++r) {
    double left = 0, right = 0;
    if (!dra::EllipseRowRoots(a, b, c, s, r - ap.CenterYLoc, left, right)) continue;
    const double xl = ap.CenterXLoc + left, xr = ap.CenterXLoc + right;
    if (!(std::ceil(xl) <= xr)) continue;
    list[static_cast<size_t>(r)] = RowSpan{ClampColumn(std::ceil(xl), width_), ClampColumn(xr, width_)};
  }
}

void TResults::GetRectangleRegion(const ApertureStruct& ap, EndPointListType& list) const {
  list.assign(static_cast<size_t>(height_), RowSpan{-1, -2});
  const double hw = ap.Major / 2, hh = ap.Minor / 2, c = std::cos(-ap.Rotation), s = std::sin(-ap.Rotation);
  const double cx = ap.CenterXLoc, cy = ap.CenterYLoc;
  const int size = std::max(width_, height_);
  struct Corner {
    int row, col;
  };
  const Corner k[4] = {
      {Limit(cy + hh * c - hw * s, size), Limit(cx - hw * c - hh * s, size)},
      {Limit(cy + hh * c + hw * s, size), Limit(cx + hw * c - hh * s, size)},
      {Limit(cy - hh * c + hw * s, size), Limit(cx + hw * c + hh * s, size)},
      {Limit(cy - hh * c - hw * s, size), Limit(cx - hw * c + hh * s, size)},
  };
  for (int e = 0; e < 4; ++e) {
    const Corner from = k[e], to = k[(e + 1) % 4];
    const int dr = to.row - from.row, dc = to.col - from.col;
    const int sr = dr < 0 ? -1 : 1, sc = dc < 0 ? -1 : 1;
    const bool colsLong = std::abs(dr) < std::abs(dc);
    const int lng = colsLong ? std::abs(dc) : std::abs(dr), sht = colsLong ? std::abs(dr) : std::abs(dc);
    int err = 2 * sht - lng, row = from.row, col = from.col;
    for (int i = 0; i < lng; ++i) {
      if (row >= 1 && row < height_) {
        RowSpan& span = list[static_cast<size_t>(row)];
        const int x = ClampColumn(col, width_);
        if (span.Start < 0) {
          span.Start = x;
        } else if (x < span.Start) {
          span.End = span.Start;
          span.Start = x;
        } else {
          span.End = x;
        }
      }
      if (colsLong) col += sc;
      else row += sr;
      if (err >= 0) {
        if (colsLong) row += sr;
        else col += sc;
        err += 2 * (sht - lng);
      } else {
        err += 2 * sht;
      }
    }
  }
}

void TResults::GetCircleRegion(const ApertureStruct& ap, EndPointListType& list) const {
  list.assign(static_cast<size_t>(height_), RowSpan{0, -1});
  // A radius beyond a few frame sizes adds nothing inside the frame but loop turns.
  const int r = std::min(TruncateToInt(ap.Major * 0.5), 4 * std::max(width_, height_) + 16);
  const double cx = ap.CenterXLoc, cy = ap.CenterYLoc;
  auto put = [&](double row, double left, double right) {
    const int y = TruncateToInt(row);
    if (y < 0 || y >= height_) return;
    list[static_cast<size_t>(y)] = RowSpan{ClampColumn(TruncateToInt(left), width_),
                                           ClampColumn(TruncateToInt(right), width_)};
  };
  int x = 0, y = r, d = 3 - 2 * r;
  while (x <= y) {
    put(cy - y, cx - x, cx + x);
    put(cy + y, cx - x, cx + x);
    put(cy - x, cx - y, cx + y);
    put(cy + x, cx - y, cx + y);
    if (d < 0) {
      d += 4 * x + 6;
    } else {
      d += 4 * (x - y) + 10;
      --y;
    }
    ++x;
  }
}

}  // namespace complib::analysis
