// Aperture run lists and the automatic aperture.
#include <algorithm>
#include <cmath>

#include "app/engine/compute/compute_detail.h"

namespace dra::compute {
using namespace detail;

namespace {


// Appends a run for columns ceil(left)..floor(right) of row y (nothing when the row holds no
// column). A row that lies wholly left of column 0 is kept as an empty run (first > last): the
// shape exists, it just covers no pixel of that row.
void AppendRun(RunList& list, int y, double left, double right) {
  // Example: left 2.3 and right 5.8 give columns 3..5, while left 2.3 and right 2.9 give ceil 3 >
  // 2.9, so the row gets no run.
  const double cl = std::ceil(left);
  if (!(cl <= right)) return;
  const double fr = std::floor(right);
  // Example: left -4.2 and right -0.5 give ceil -4 <= -0.5 and floor -1 < 0, so the row is kept as
  // the empty run {y, 0, -1}.
  if (fr < 0) {
    list.push_back({y, 0, -1});
    return;
  }
  // Only the left end is cut, at column 0; the right end may lie past the frame until ClipRegion
  // cuts it.
  list.push_back({y, std::max(0, SafeInt(cl)), SafeInt(fr)});
}

}  // namespace

// Crossing of the whole line through both points, not only the segment, with row y. Example: (0,0)
// to (4,2) at y = 1 gives x = 2. A vertical line gives x1 on every row; a horizontal one has no
// single crossing and returns false.
bool PointOnLine(double& x, double y, double x1, double y1, double x2, double y2) {
  if (x1 == x2) {
    x = x1;
    return true;
  }
  if (y1 == y2) return false;
  x = x1 + (x1 - x2) * (y - y1) / (y1 - y2);
  return true;
}

RunList GetRegion(const DRAApertureStruct& ap, int lastRow) {
  RunList list;
  GetRegion(ap, lastRow, list);
  return list;
}

// Runs come out in increasing rows. Shapes 1 and 2 use b = a and no turn; 1 and 3 are ellipses, 2
// and 4 rectangles.
void GetRegion(const DRAApertureStruct& ap, int lastRow, RunList& list) {
  list.clear();
  const int shape = ap.DrawShape;
  if (shape < 1 || shape > 4) return;
  const double xc = ap.CenterXLoc, yc = ap.CenterYLoc;
  const double a = ap.Major / 2;
  const bool turned = shape == 3 || shape == 4;
  const double b = turned ? ap.Minor / 2 : a;
  const double phi = turned ? -static_cast<double>(ap.Rotation) * kDeg : 0.0;  // any int, INT_MIN too
  const double cs = std::cos(phi), sn = std::sin(phi);
  // A non-finite centre or half-axis leaves the list empty, so ApertureRuns falls back to the
  // whole frame.
  if (!std::isfinite(xc) || !std::isfinite(yc) || !std::isfinite(a) || !std::isfinite(b)) return;

  if (shape == 1 || shape == 3) {
    const double A = a * a * sn * sn + b * b * cs * cs;
    // Both axis terms are zero, for example a zero-size shape: no runs.
    if (A <= 0) return;
    // Every row the ellipse can reach (tall ellipses included): up to yc + max(a, b) + 1.
    const double reach = std::max(std::fabs(a), std::fabs(b));
    const int yLast = SafeInt(std::trunc(yc + reach + 1));
    const int yEnd = std::min(yLast, lastRow);
    const int yBegin = std::max(0, SafeInt(std::floor(yc - reach - 1)));
    for (int y = yBegin; y <= yEnd; ++y) {
      const double d = y - yc;
      const double B = 2 * sn * cs * (b * b - a * a) * d;
      const double C = (b * b * sn * sn + a * a * cs * cs) * d * d - a * a * b * b;
      const double D = (B / A) * (B / A) - 4 * C / A;
      if (D < 0) continue;
      const double r = std::sqrt(D);
      // Example: circle a = b = 5 at (10,10), row 13: A = 25, B = 0, C = -400, D = 64, r = 8, so
      // the run is columns 6..14.
      AppendRun(list, y, xc + (-r - B / A) / 2, xc + (r - B / A) / 2);
    }
    // This marker keeps the list non-empty for a shape wholly below the frame, so ApertureRuns
    // clips to nothing instead of taking the full frame.
    if (yLast > lastRow) list.push_back({lastRow + 1, 0, -1});  // the shape goes on below
    return;
  }

  // Rectangle and square.
  const double px[4] = {xc - a * cs - b * sn, xc - a * cs + b * sn, xc + a * cs + b * sn, xc + a * cs - b * sn};
  // Corners are the centre plus (-a,b), (-a,-b), (a,-b), (a,b) turned by phi, so corners i and i+1
  // share a side.
  const double py[4] = {yc - a * sn + b * cs, yc - a * sn - b * cs, yc + a * sn - b * cs, yc + a * sn + b * cs};
  double minCeil = std::ceil(py[0]), maxY = py[0];
  for (int i = 1; i < 4; ++i) {
    minCeil = std::min(minCeil, std::ceil(py[i]));
    maxY = std::max(maxY, py[i]);
  }
  const int yBegin = std::max(0, SafeInt(std::trunc(minCeil)));
  const int yLast = SafeInt(std::trunc(maxY));
  const int yEnd = std::min(yLast, lastRow);
  for (int y = yBegin; y <= yEnd; ++y) {
    double xs[4];
    int n = 0;
    for (int i = 0; i < 4; ++i) {
      const int j = (i + 1) % 4;
      double x;
      if (PointOnLine(x, y, px[i], py[i], px[j], py[j])) xs[n++] = x;
    }
    for (int i = 1; i < n; ++i)  // at most four crossings: insertion sort
      for (int j = i; j > 0 && xs[j] < xs[j - 1]; --j) std::swap(xs[j], xs[j - 1]);
    double left, right;
    // An unturned rectangle: its horizontal sides give no crossing.
    if (n == 2) {
      left = xs[0];
      right = xs[1];
    } else if (n == 4) {
      left = xs[1];
      right = xs[2];
    } else if (n == 3) {
      if (xs[2] - xs[1] < xs[1] - xs[0]) {
        left = xs[1];
        right = xs[2];
      } else {
        left = xs[0];
        right = xs[1];
      }
    } else {
      // With fewer than two crossings, the row is left out.
      continue;
    }
    AppendRun(list, y, left, right);
  }
  if (yLast > lastRow) list.push_back({lastRow + 1, 0, -1});  // the shape goes on below
  return;
}

RunList ClipRegion(const RunList& shape, int width, int height) {
  RunList out;
  ClipRegion(shape, width, height, out);
  return out;
}

// Rows 0..height-1 are kept, cut to columns 0..width-1, and runs left empty are dropped. The first
// run below the frame ends the walk, which relies on runs in increasing rows.
void ClipRegion(const RunList& shape, int width, int height, RunList& out) {
  out.clear();
  out.reserve(shape.size());
  for (const Run& r : shape) {
    if (r.row < 0) continue;
    if (r.row > height - 1) break;
    Run c = r;
    if (c.first < 0) c.first = 0;
    if (c.last > width - 1) c.last = width - 1;
    if (c.first > c.last) continue;
    out.push_back(c);
  }
  return;
}

RunList ApertureRuns(const DRAApertureStruct& aperture, int width, int height) {
  RunList out;
  ApertureRuns(aperture, width, height, out);
  return out;
}

void ApertureRuns(const DRAApertureStruct& aperture, int width, int height, RunList& out) {
  // A scratch shape list is made for each call; the five-argument form lets a caller reuse one.
  RunList shape;
  ApertureRuns(aperture, width, height, out, shape);
}

// A shape 1..4 that yields any run, even only the marker below the frame, is used clipped,
// possibly to nothing. Otherwise each frame row is a full-width run.
void ApertureRuns(const DRAApertureStruct& aperture, int width, int height, RunList& out, RunList& shape) {
  out.clear();
  const int shapeKind = aperture.DrawShape;
  if (shapeKind >= 1 && shapeKind <= 4) {
    GetRegion(aperture, height, shape);
    if (!shape.empty()) {
      ClipRegion(shape, width, height, out);
      return;
    }
  }
  // A frame with no columns gets no runs at all.
  if (width <= 0) return;
  out.reserve(static_cast<std::size_t>(std::max(height, 0)));
  for (int y = 0; y < height; ++y) out.push_back({y, 0, width - 1});
}

// ---- Automatic aperture -------------------------------------------------------------------

DRAApertureStruct AutoApertureOf(const FrameView& frame, const DRAComputationsStruct& comp,
                                 double autoApertureMult, ComputeWork& work, DRAResultsStruct& results) {
  DRAApertureStruct a{};
  // The pass runs over work.runs as the caller left them.
  Histograms(frame, work.runs, work);
  Quant(frame, comp, false, work, results);
  a.DrawShape = 0;
  // With no energy in the aperture, DrawShape 0 tells the caller there is no automatic aperture.
  if (!(results.Quant.ApertureTotal > 0)) return a;
  if (comp.Ellip) Ellip(work, results);
  KnifeEdge(frame, comp.Ellip, 10, 90, 1.561, work, results);
  a.DrawShape = 3;
  a.CenterXLoc = results.Quant.Centroid.x;
  a.CenterYLoc = results.Quant.Centroid.y;
  // Example: knife-edge widths 40 and 20 with multiplier 2 give Major 80 and Minor 40.
  a.Major = autoApertureMult * results.Quant.BeamWidth.x;
  a.Minor = autoApertureMult * results.Quant.BeamWidth.y;
  a.AutoApertureMult = autoApertureMult;
  a.AutoAperture = true;
  // Only when both axes are positive is work.runs replaced by the clipped ellipse, so later passes
  // over work.runs read it.
  if (a.Major > 0 && a.Minor > 0) {
    // The fitted rotation is truncated to whole degrees; without Ellip there is no turn.
    a.Rotation = comp.Ellip ? SafeInt(std::trunc(results.Ellip.Rotation)) : 0;
    GetRegion(a, frame.height, work.shape);
    ClipRegion(work.shape, frame.width, frame.height, work.runs);
  }
  return a;
}

}  // namespace dra::compute
