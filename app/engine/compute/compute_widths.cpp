// Ellipse, beam widths and divergence.
#include <algorithm>
#include <cmath>

#include "app/engine/compute/compute_detail.h"

namespace dra::compute {
using namespace detail;

namespace {

// Second moments about (cx, cy) of a distribution given by exact integer sums:
// s0 = sum w, sx = sum w x, sxx = sum w x^2 (and likewise y, xy).
struct Central {
  // Central second moments in pixel units squared, kept in long double for the projections done by
  // their callers.
  long double xx = 0, yy = 0, xy = 0;
};

// The integer part of the centre is removed exactly in __int128, so the large raw sums cancel
// without rounding. Only the leftover fraction, at most 0.5, is applied in long double. For
// example, cx = 100.3 gives x0 = 100 and dx = 0.3, and then c.xx = mxx - 0.6·mx + 0.09·s0.
Central CentralMoments(__int128 s0, __int128 sx, __int128 sy, __int128 sxx, __int128 syy, __int128 sxy,
                       double cx, double cy) {
  // Shift to the nearest whole pixel exactly, then by the remaining fraction.
  const long double fx = std::nearbyint(cx);
  const long double fy = std::nearbyint(cy);
  const __int128 x0 = static_cast<__int128>(fx);
  const __int128 y0 = static_cast<__int128>(fy);
  const __int128 mx = sx - x0 * s0;
  const __int128 my = sy - y0 * s0;
  // Expands the sum of w·(x - x0)^2; mxy likewise expands the sum of w·(x - x0)·(y - y0).
  const __int128 mxx = sxx - 2 * x0 * sx + x0 * x0 * s0;
  const __int128 myy = syy - 2 * y0 * sy + y0 * y0 * s0;
  const __int128 mxy = sxy - y0 * sx - x0 * sy + x0 * y0 * s0;
  const long double dx = static_cast<long double>(cx) - fx;
  const long double dy = static_cast<long double>(cy) - fy;
  const long double S = static_cast<long double>(s0);
  Central c;
  c.xx = static_cast<long double>(mxx) - 2 * dx * static_cast<long double>(mx) + dx * dx * S;
  c.yy = static_cast<long double>(myy) - 2 * dy * static_cast<long double>(my) + dy * dy * S;
  c.xy = static_cast<long double>(mxy) - dy * static_cast<long double>(mx) - dx * static_cast<long double>(my) +
         dx * dy * S;
  return c;
}

// Knife-edge crossing of the levels lo and hi along a sequence of sums.
void Edges(const int64_t* sums, int n, double lo, double hi, double& left, double& right) {
  // The running sum is walked up to the element that first reaches lo, then the walk continues on
  // to hi; each edge is that element's index plus the fraction of it still needed. Example: sums
  // {10, 20, 30, 40} with lo 15 stops after element 1, so left = 1 + (15 - 10) / 20 = 1.25. With
  // hi 85 the walk stops after element 3, so right = 3 + (85 - 60) / 40 = 3.625.
  double sum = 0;
  double sl = 0;
  int x = 0;
  while (x < n && sum < lo) {
    sl = sum;
    sum += static_cast<double>(sums[x]);
    ++x;
  }
  const int l = std::max(0, x - 1);
  // When n is zero or the crossing element is zero, the edge is its index without interpolation;
  // right then falls back to left.
  left = (n > 0 && sums[l] != 0) ? l + (lo - sl) / static_cast<double>(sums[l]) : l;
  // sh starts at sl, so a hi already reached inside the lo element is interpolated within that
  // same element.
  double sh = sl;
  while (x < n && sum < hi) {
    sh = sum;
    sum += static_cast<double>(sums[x]);
    ++x;
  }
  const int h1 = std::max(0, x - 1);
  right = (n > 0 && sums[h1] != 0) ? h1 + (hi - sh) / static_cast<double>(sums[h1]) : left;
}

}  // namespace

// Uses the clip region's unweighted sums and the weighted centroid that Quant leaves in work and
// results, so Quant must run first.
void Ellip(const ComputeWork& work, DRAResultsStruct& results) {
  const Central c = CentralMoments(work.clipN, work.clipSx, work.clipSy, work.clipSxx, work.clipSyy,
                                   work.clipSxy, results.Quant.Centroid.x, results.Quant.Centroid.y);
  const double sxx = static_cast<double>(c.xx), syy = static_cast<double>(c.yy), sxy = static_cast<double>(c.xy);
  const double half = (sxx - syy) / 2;
  // L is the larger eigenvalue of the second-moment matrix. Rotation is atan((sxx - L) / sxy) in
  // degrees. When |sxy| ≤ 0.001 the axes count as aligned: 90 if syy exceeds sxx, otherwise 0.
  const double L = (sxx + syy) / 2 + std::sqrt(half * half + sxy * sxy);
  if (std::fabs(sxy) > 0.001) {
    results.Ellip.Rotation = std::atan((sxx - L) / sxy) * 180 / kPi;
  } else {
    results.Ellip.Rotation = sxx < L ? 90 : 0;
  }
}

// Intensity-weighted moments are built from the per-column sums, the per-row sums and rowsX, the
// cross term per row. N is the aperture total scaled back to raw fixed-point units.
void D4sigma(const FrameView& frame, bool ellip, const ComputeWork& work, DRAResultsStruct& results) {
  DRAQuantResults& Q = results.Quant;
  const double N = Q.ApertureTotal * std::ldexp(1.0, frame.fractionBits);
  // A column sum times its column is below 32768 times the frame's pixels (fewer than 2^32, as
  // the level counts have it), so that it fits 64 bits, and so for rows; the products with a
  // second coordinate take one 64 x 64 -> 128-bit multiply each.
  __int128 s0 = 0, sx = 0, sxx = 0, sy = 0, syy = 0, sxy = 0;
  for (std::size_t x = 0; x < work.columns.size(); ++x) {
    const int64_t xi = static_cast<int64_t>(x), cx = work.columns[x] * xi;
    sx += cx;
    sxx += static_cast<__int128>(cx) * xi;
  }
  for (std::size_t y = 0; y < work.rows.size(); ++y) {
    const int64_t yi = static_cast<int64_t>(y), ry = work.rows[y] * yi;
    s0 += work.rows[y];
    sy += ry;
    syy += static_cast<__int128>(ry) * yi;
    sxy += static_cast<__int128>(work.rowsX[y]) * yi;
  }
  const Central c = CentralMoments(s0, sx, sy, sxx, syy, sxy, Q.Centroid.x, Q.Centroid.y);
  // With the ellipse on, both variances are rotated into its axes, using the rotation truncated to
  // whole degrees.
  long double sumX = c.xx, sumY = c.yy;
  if (ellip) {
    const double t = std::trunc(results.Ellip.Rotation) * kDeg;
    const long double cs = std::cos(t), sn = std::sin(t);
    sumX = cs * cs * c.xx - 2 * cs * sn * c.xy + sn * sn * c.yy;
    sumY = sn * sn * c.xx + 2 * sn * cs * c.xy + cs * cs * c.yy;
  }
  // Width is 4·sqrt(variance / N); a variance of 4 pixels² gives a width of 8 pixels. A zero total
  // or a non-positive variance gives zero widths.
  if (N > 0 && sumX > 0 && sumY > 0) {
    Q.BeamWidth.x = static_cast<double>(4 * std::sqrt(sumX / N));
    Q.BeamWidth.y = static_cast<double>(4 * std::sqrt(sumY / N));
    Q.Diameter = (Q.BeamWidth.x + Q.BeamWidth.y) / 2;
  } else {
    Q.BeamWidth = {0, 0};
    Q.Diameter = 0;
  }
}

void KnifeEdge(const FrameView& frame, bool ellip, double clipLow, double clipHigh, double multiplier,
               ComputeWork& work, DRAResultsStruct& results) {
  DRAQuantResults& Q = results.Quant;
  const double scale = std::ldexp(1.0, frame.fractionBits);
  // Thresholds are in raw fixed-point units. ClipLow 10 with an aperture total of 1000 and 7
  // fraction bits gives lo = 1000 × 0.1 × 128 = 12800.
  const double lo = Q.ApertureTotal * clipLow * 0.01 * scale;
  const double hi = Q.ApertureTotal * clipHigh * 0.01 * scale;
  Q.BeamWidth = {0, 0};
  Q.Diameter = 0;
  // The widths are zeroed first, so a zero total or a zero clip percentage leaves them at 0.
  if (lo == 0 || hi == 0) return;
  const int W = frame.width, H = frame.height;

  if (!ellip) {
    double left, right, top, bottom;
    // Without the ellipse, each width is the span between the lo and hi crossings of the column or
    // row sums, times multiplier.
    Edges(work.columns.data(), static_cast<int>(std::min<std::size_t>(W, work.columns.size())), lo, hi, left, right);
    Edges(work.rows.data(), static_cast<int>(std::min<std::size_t>(H, work.rows.size())), lo, hi, top, bottom);
    Q.BeamWidth.x = (right - left) * multiplier;
    Q.BeamWidth.y = (bottom - top) * multiplier;
    Q.Diameter = (Q.BeamWidth.x + Q.BeamWidth.y) / 2;
    return;
  }

  // Knife edges along tilted lines. Every row starts its walk at a column left of the frame
  // and moves one column per step; a pixel is therefore met at step (x - start of its row).
  double g = -results.Ellip.Rotation;
  while (g < 0) g += 360;
  while (g >= 90) g -= 90;
  // g is folded into [0, 90); a steep slope is inverted, so that k ≤ 1. Rotation -30 gives g = 30
  // and k ≈ 0.577. Rotation -60 gives g = 60, which is steep, so k ≈ 0.577 as well.
  double k = std::tan(g * kDeg);
  const bool steep = k > 1;
  if (steep) k = 1 / k;
  const int nSteps = 2 * W;
  auto startOfRow = [&](int y) {
    int s = 0;
    // Each row starts its walk round(k·y) columns left of x = 0, counted from the bottom row when
    // steep. Starts are therefore never positive, and step indices are never negative.
    RoundToInt((steep ? (H - 1 - y) : y) * k, s);
    return -s;
  };
  auto startOfColumn = [&](int x) {
    int s = 0;
    RoundToInt((steep ? x : (W - 1 - x)) * k, s);
    return -s;
  };
  std::vector<int64_t>& steps = work.steps;
  double left, right, top, bottom;

  steps.assign(static_cast<std::size_t>(nSteps), 0);
  for (const Run& run : work.runs) {
    const int16_t* r = frame.Row(run.row);
    const int s0 = startOfRow(run.row);
    for (int x = run.first; x <= run.last; ++x) {
      const int64_t i = static_cast<int64_t>(x) - s0;
      if (i < nSteps) steps[static_cast<std::size_t>(i)] += r[x];
    }
  }
  Edges(steps.data(), nSteps, lo, hi, left, right);

  steps.assign(static_cast<std::size_t>(nSteps), 0);
  std::vector<int>& colStart = work.colStart;
  colStart.resize(static_cast<std::size_t>(W));
  for (int x = 0; x < W; ++x) colStart[static_cast<std::size_t>(x)] = startOfColumn(x);
  for (const Run& run : work.runs) {
    const int16_t* r = frame.Row(run.row);
    for (int x = run.first; x <= run.last; ++x) {
      // The second projection walks down columns, so a pixel lands at step (row - start of its
      // column).
      const int64_t i = static_cast<int64_t>(run.row) - colStart[static_cast<std::size_t>(x)];
      if (i < nSteps) steps[static_cast<std::size_t>(i)] += r[x];
    }
  }
  Edges(steps.data(), nSteps, lo, hi, top, bottom);

  // Both spans are divided by sqrt(k² + 1). For k = 0 the divisor is 1 and the results equal the
  // untilted spans.
  const double norm = std::sqrt(k * k + 1);
  const double a = (right - left) * multiplier / norm;
  const double b = (bottom - top) * multiplier / norm;
  // The larger span is reported as x and the smaller as y, whichever projection each came from.
  Q.BeamWidth.x = std::max(a, b);
  Q.BeamWidth.y = std::min(a, b);
  Q.Diameter = (Q.BeamWidth.x + Q.BeamWidth.y) / 2;
}

// Width is the number of aperture pixels at or above the clip level that lie on lines through the
// centroid.
void PeakEnergy(const FrameView& frame, bool ellip, ComputeWork& work, DRAResultsStruct& results) {
  DRAQuantResults& Q = results.Quant;
  const int W = frame.width, H = frame.height;
  const int clip = work.clip;
  std::vector<int>& rowRun = work.rowRun;
  IndexRows(work.runs, H, rowRun);
  // Whether (x, y) is an aperture pixel at or above the clip level.
  auto hit = [&](int x, int y) {
    if (y < 0 || y >= H) return false;
    const int ri = rowRun[static_cast<std::size_t>(y)];
    if (ri < 0) return false;
    const Run& run = work.runs[static_cast<std::size_t>(ri)];
    return x >= run.first && x <= run.last && frame.At(x, y) >= clip;
  };
  const double cx = Q.Centroid.x, cy = Q.Centroid.y;

  if (!ellip) {
    int ry = 0, rx = 0;
    double nx = 0, ny = 0;
    // The row through the rounded centroid counts only its own run, and the column counts one
    // pixel per aperture row.
    if (RoundToInt(cy, ry) && ry >= 0 && ry < H && rowRun[static_cast<std::size_t>(ry)] >= 0) {
      const Run& run = work.runs[static_cast<std::size_t>(rowRun[static_cast<std::size_t>(ry)])];
      for (int x = run.first; x <= run.last; ++x) nx += frame.At(x, ry) >= clip;
    }
    if (RoundToInt(cx, rx)) {
      for (const Run& run : work.runs) ny += hit(rx, run.row);
    }
    Q.BeamWidth = {nx, ny};
    Q.Diameter = (nx + ny) / 2;
    return;
  }

  // Uses the truncated rotation and the same choice as LinePoints: one point per row when steep,
  // one per column otherwise.
  const double c = -std::trunc(results.Ellip.Rotation) * kDeg;
  const double k = std::tan(c);
  double n1 = 0, n2 = 0, div;
  int v = 0;
  if (std::fabs(k) > 1) {
    for (const Run& run : work.runs)
      if (RoundToInt((run.row - cy) / k + cx, v)) n1 += hit(v, run.row);
    for (int x = 0; x < W; ++x)
      if (RoundToInt(-(x - cx) / k + cy, v)) n2 += hit(x, v);
    div = std::fabs(std::sin(c));
  } else {
    for (int x = 0; x < W; ++x)
      if (RoundToInt((x - cx) * k + cy, v)) n1 += hit(x, v);
    for (const Run& run : work.runs)
      if (RoundToInt(-k * (run.row - cy) + cx, v)) n2 += hit(v, run.row);
    div = std::fabs(std::cos(c));
  }
  // Dividing by |sin c| or |cos c| turns a pixel count into a length along the line. At 45
  // degrees, 10 pixels give 10 / 0.707 ≈ 14.1.
  double a = div > 0 ? n1 / div : 0, b = div > 0 ? n2 / div : 0;
  a = std::max(a, 0.0);
  b = std::max(b, 0.0);
  Q.BeamWidth.x = std::max(a, b);
  Q.BeamWidth.y = std::min(a, b);
  Q.Diameter = (Q.BeamWidth.x + Q.BeamWidth.y) / 2;
}

void BeamWidths(const FrameView& frame, const DRAComputationsStruct& comp, ComputeWork& work,
                DRAResultsStruct& results) {
  // Method 0 uses second moments and methods 1 and 2 use knife edges. Every other method,
  // including 3 and 4, counts peak-energy pixels.
  switch (comp.BeamWidthMethod) {
    case 0:
      D4sigma(frame, comp.Ellip, work, results);
      break;
    case 1:
    case 2:
      KnifeEdge(frame, comp.Ellip, comp.ClipLow, comp.ClipHigh, comp.Multiplier, work, results);
      break;
    default:
      PeakEnergy(frame, comp.Ellip, work, results);
      break;
  }
}

// ---- Divergence ---------------------------------------------------------------------------

double UnitFactor(int pixelUnits) {
  static const double kFactors[8] = {1e6, 1e6, 1000, 100, 1, 39.369923740457715, 39369.923740457714, 1e6};
  // An index outside 0..7 gives 0, which Diverg treats as having no length scale.
  return pixelUnits >= 0 && pixelUnits <= 7 ? kFactors[pixelUnits] : 0.0;
}

void Diverg(const DRAComputationsStruct& comp, const DRACameraStruct& camera, int captureResolution,
            DRAResultsStruct& results) {
  // Pixel scales are multiplied by 2^captureResolution, with the resolution clamped to 0..30; a
  // resolution of 1 doubles each pixel's size.
  const double r = std::ldexp(1.0, std::clamp(captureResolution, 0, 30));
  const double hs = camera.PixelHScale * r, vs = camera.PixelVScale * r;
  const double factor = UnitFactor(camera.PixelUnits);
  const tagDBLPOINT bw = results.Quant.BeamWidth;
  // Method 0: divergence is atan(width × pixel scale / focal length) × 1000, in milliradians; a
  // zero focal length answers -1.
  if (comp.DivergenceMethod == 0) {
    const double f = comp.FocalLength * factor;
    if (f != 0) {
      results.Divergence.x = std::atan(bw.x * hs / f) * 1000;
      results.Divergence.y = std::atan(bw.y * vs / f) * 1000;
    } else {
      results.Divergence = {-1, -1};
    }
    return;
  }
  const double L = comp.Separation * factor;
  // A missing length scale (no separation, or a pixel unit without a factor) answers -1.
  if (!(comp.Separation > 0) || !(L > 0)) {
    results.Divergence = {-1, -1};
    return;
  }
  // Each width is projected along its ellipse axis with separate horizontal and vertical scales.
  // The full angle is 2·atan((w - reference) / 2 / L), times 1000.
  const double t = results.Ellip.Rotation * kDeg;
  const double wx = std::hypot(bw.x * std::cos(t) * hs, bw.x * std::sin(t) * vs);
  const double t2 = t + 90 * kDeg;
  const double wy = std::hypot(bw.y * std::cos(t2) * hs, bw.y * std::sin(t2) * vs);
  results.Divergence.x = std::atan((wx - comp.XReferenceDiameter) * 0.5 / L) * 2000;
  results.Divergence.y = std::atan((wy - comp.YReferenceDiameter) * 0.5 / L) * 2000;
}

}  // namespace dra::compute
