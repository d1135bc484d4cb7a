// The geometric figures of one frame: aperture spans, totals, centroid, azimuth and
// second-moment widths, ellipse, knife-edge and variable-aperture widths, divergence, bloom.
//
// Widths are in pixels along their own axis: with non-square pixels an X width converts to world
// units with the horizontal scale and a Y width with the vertical one (units.cpp).
#include <algorithm>
#include <climits>
#include <cmath>

#include "complib/analysis/results.h"
#include "complib/capture/textvalue.h"

namespace complib::analysis {

namespace {

constexpr double kPi = 3.14159265358979323846;
using capture::TruncateToInt;

}  // namespace

void TResults::ResetEndPoints(RowSpan span) { EndPointList.assign(static_cast<size_t>(height_), span); }

double TResults::SpanSum(const EndPointListType& list) const {
  int64_t s = 0;
  ForEachSpan(data_, height_, width_, list, [&](int, const int* row, int x0, int x1) {
    for (int c = x0; c <= x1; ++c) s += row[c];
  });
  return static_cast<double>(s);
}

void TResults::Compute(TVCLFrame<int>*) {
  // The frame in work is the one SetFrame stored.
  if (!Bind(Frame)) return;
  auto& R = ResultsRecord;
  AperEndPointList();
  FirstMoment();
  if (ApertureMode == 1 || (ApertureMode == 2 && !R.Ellip.Round)) {
    AzimuthAngle(false);
    Ellip();
  }
  if (R.Quant.ApertureTotal.Pixel > 0) {
    if (WidthMethod == 1) {
      KnifeEdge();
      Ellip();
    } else if (WidthMethod == 2) {
      VariableApertureWidth();
      Ellip();
    }
  }
  Divergence();
  Bloom();
}

void TResults::AperEndPointList() {
  ResetEndPoints(RowSpan{0, width_ - 1});
  if (!AutoAperture) return;
  FirstMoment();
  auto& R = ResultsRecord;
  if (!(R.Quant.ApertureTotal.Pixel > 0)) return;
  if (ApertureMode == 1 || ApertureMode == 2) AzimuthAngle(true);
  if (ApertureMode == 2) {
    KnifeEdge();
    Ellip();
    if (R.Ellip.Round) R.Ellip.Azimuth.Pixel = 0;
  }
  KnifeEdge();
  AutoApertureRegion = ApertureStruct{0,
                                      R.Quant.Centroid.X.Pixel,
                                      R.Quant.Centroid.Y.Pixel,
                                      R.Quant.BeamWidth.X.Pixel * AutoApertureFactor,
                                      R.Quant.BeamWidth.Y.Pixel * AutoApertureFactor,
                                      R.Ellip.Azimuth.Pixel};
  if (AutoApertureRegion.Major > 0 && AutoApertureRegion.Minor > 0)
    GetRegion(AutoApertureRegion, EndPointList);
}

void TResults::FirstMoment() {
  if (!data_) return;
  int64_t inside = 0, outside = 0;
  double sx = 0, sy = 0;
  int peak = INT_MIN, valley = INT_MAX, px = 0, py = 0, vx = 0, vy = 0;
  for (int r = 0; r < height_; ++r) {
    const int* row = data_ + static_cast<size_t>(r) * width_;
    const RowSpan sp = EndPointList[static_cast<size_t>(r)];
    const int st = std::max(sp.Start, 0), en = std::min(sp.End, width_ - 1);
    int64_t rowSum = 0;
    for (int c = 0; c < width_; ++c) {
      const int p = row[c];
      if (c < st || c > en) {
        outside += p;
        continue;
      }
      rowSum += p;
      sx += static_cast<double>(p) * c;
      if (p > peak) {
        peak = p;
        px = c;
        py = r;
      }
      if (p < valley) {
        valley = p;
        vx = c;
        vy = r;
      }
    }
    inside += rowSum;
    sy += static_cast<double>(rowSum) * r;
  }
  auto& q = ResultsRecord.Quant;
  q.FrameTotal.Pixel = static_cast<double>(outside + inside);
  q.ApertureTotal.Pixel = static_cast<double>(inside);
  q.Peak.Pixel = peak;
  q.PeakLoc.X.Pixel = px;
  q.PeakLoc.Y.Pixel = py;
  q.Valley.Pixel = valley;
  q.ValleyLoc.X.Pixel = vx;
  q.ValleyLoc.Y.Pixel = vy;
  if (inside != 0) {
    q.Centroid.X.Pixel = sx / static_cast<double>(inside);
    q.Centroid.Y.Pixel = sy / static_cast<double>(inside);
  }
  q.Centroid.X.Pixel = std::clamp(q.Centroid.X.Pixel, 0.0, static_cast<double>(width_ - 1));
  q.Centroid.Y.Pixel = std::clamp(q.Centroid.Y.Pixel, 0.0, static_cast<double>(height_ - 1));
}

void TResults::AzimuthAngle(bool threshold) {
  auto& R = ResultsRecord;
  const double total = R.Quant.ApertureTotal.Pixel;
  if (!data_ || !(total > 0)) return;
  const double T = threshold ? std::trunc(R.Quant.Peak.Pixel * 0.135 + 0.5) : -32768.0;
  const double cx = R.Quant.Centroid.X.Pixel, cy = R.Quant.Centroid.Y.Pixel;
  double sxx = 0, syy = 0, sxy = 0, txx = 0, tyy = 0, txy = 0;
  // The last row takes no part.
  ForEachSpan(data_, height_ - 1, width_, EndPointList, [&](int r, const int* row, int x0, int x1) {
    const double dy = r - cy;
    for (int c = x0; c <= x1; ++c) {
      const double p = row[c], dx = c - cx;
      const double xx = p * dx * dx, yy = p * dy * dy, xy = p * dx * dy;
      sxx += xx;
      syy += yy;
      sxy += xy;
      if (p > T) {
        txx += xx;
        tyy += yy;
        txy += xy;
      }
    }
  });
  // Moments in pixels along each axis (no pixel-aspect scaling: see the file comment).
  sxx /= total, syy /= total, sxy /= total, txx /= total, tyy /= total, txy /= total;
  if (txx != tyy) {
    const double d = txx - tyy;
    double az = -0.5 * std::atan(2 * txy / d);
    if (txy > 0 && d <= 0) az -= kPi / 2;
    if (txy <= 0 && d <= 0) az += kPi / 2;
    R.Ellip.Azimuth.Pixel = az;
  }
  if (sxx != syy) {
    const double g = sxx > syy ? 1 : -1;
    const double Rr = std::sqrt((sxx - syy) * (sxx - syy) + 4 * sxy * sxy);
    const double k = 2 * std::sqrt(2.0);
    const double p1 = sxx + syy + g * Rr, p2 = sxx + syy - g * Rr;
    const double d1 = p1 > 0 ? k * std::sqrt(p1) : 0, d2 = p2 > 0 ? k * std::sqrt(p2) : 0;
    R.Quant.Diameter.Pixel = std::sqrt(d1 * d1 + d2 * d2) / std::sqrt(2.0);
    const bool swap = std::fabs(R.Ellip.Azimuth.Pixel) >= kPi / 4;
    R.Quant.BeamWidth.X.Pixel = swap ? d2 : d1;
    R.Quant.BeamWidth.Y.Pixel = swap ? d1 : d2;
  }
}

void TResults::Ellip() {
  auto& R = ResultsRecord;
  const double x = R.Quant.BeamWidth.X.Pixel, y = R.Quant.BeamWidth.Y.Pixel;
  if (!(x > 0 && y > 0)) return;
  const double m = std::min(x, y), M = std::max(x, y);
  R.Ellip.Ellipticity.Pixel = m / M;
  R.Ellip.Eccentricity.Pixel = std::sqrt(M * M - m * m) / M;
  R.Ellip.Round = R.Ellip.Ellipticity.Pixel >= 0.87;
}

// One family of parallel pixel lines into a projection. alongColumns: each line steps along the
// columns and the offset is its row at column 0, slope = rows per column; otherwise it steps
// along the rows and the offset is its column at row 0, slope = columns per row (a slope of
// INT_MAX stands for vertical lines). Every pixel lies on exactly one line.
void TResults::ProjectLines(Projection& p, int& centre, double slope, bool alongColumns, int cx, int cy) {
  const int n = alongColumns ? width_ : height_;    // steps along a line
  const int lines = alongColumns ? height_ : width_;
  const double run = alongColumns ? (n - 1) * slope : (n - 1) / slope;
  const int d1 = TruncateToInt(run + 0.5);
  const int step = slope > 0 ? 1 : -1;
  const int a = 2 * std::abs(d1), b = 2 * (std::abs(d1) - (n - 1));
  const int first = slope > 0 ? -d1 : 0, last = slope > 0 ? lines - 1 : lines - d1 - 1;
  p.Reset(std::min(first, 0), std::max(last, lines - 1));
  const double actual = n > 1 ? static_cast<double>(d1) / (n - 1) : 0;
  (&p == &XProjection ? xSlope_ : ySlope_) = actual;
  (&p == &XProjection ? xAlongColumns_ : yAlongColumns_) = alongColumns;
  for (int i = first; i <= last; ++i) {
    int e = a - (n - 1), across = i;
    double sum = 0;
    for (int k = 0; k < n; ++k) {
      const int col = alongColumns ? k : across, row = alongColumns ? across : k;
      if (col == cx && row == cy) centre = i;
      if (row >= 0 && row < height_ && col >= 0 && col < width_) {
        const RowSpan sp = EndPointList[static_cast<size_t>(row)];
        if (col >= sp.Start && col <= sp.End) sum += data_[static_cast<size_t>(row) * width_ + col];
      }
      if (e >= 0) {
        e += b;
        across += step;
      } else {
        e += a;
      }
    }
    p[i] += sum;
  }
}

void TResults::MajorMinorColumns() {
  XProjection.Reset(0, -1);
  YProjection.Reset(0, -1);
  const auto& R = ResultsRecord;
  if (!data_ || R.Quant.ApertureTotal.Pixel < 0) return;
  const int cx = TruncateToInt(R.Quant.Centroid.X.Pixel), cy = TruncateToInt(R.Quant.Centroid.Y.Pixel);
  const double th = R.Ellip.Azimuth.Pixel;
  const bool steep = std::fabs(th) >= kPi / 4;
  // First family: lines stepping along the columns.
  const double s1 = steep ? -1 / std::tan(-th) : std::tan(-th);
  ProjectLines(steep ? XProjection : YProjection, steep ? XCentreLine : YCentreLine, s1, true, cx, cy);
  // Second family: lines stepping along the rows (columns when the azimuth is 0).
  const double s2 = steep ? std::tan(-th) : th == 0 ? 2147483647.0 : -1 / std::tan(-th);
  ProjectLines(steep ? YProjection : XProjection, steep ? YCentreLine : XCentreLine, s2, false, cx, cy);
}

bool TResults::KnifeEdgeWidth(const Projection& p, double& width) const {
  const double total = ResultsRecord.Quant.ApertureTotal.Pixel;
  const double L = total * KnifeEdgeClipLow, H = total * KnifeEdgeClipHigh;
  double run = 0;
  int i = p.First();
  for (; i <= p.Last() && run + p.At(i) < L; ++i) run += p.At(i);
  if (i > p.Last()) return false;  // the low clip level is never reached
  const double s = run;
  int j = i;
  for (; j <= p.Last(); ++j) {
    run += p.At(j);
    if (run >= H) break;
  }
  if (j > p.Last()) return false;
  const double t = run;
  const double xl = p.At(i) != 0 ? i + (L - s) / p.At(i) : i;
  const double xh = p.At(j) != 0 ? j + (H - (t - p.At(j))) / p.At(j) : xl;
  width = xh - xl;
  return true;
}

void TResults::KnifeEdge() {
  auto& R = ResultsRecord;
  if (!data_ || !(R.Quant.ApertureTotal.Pixel > 0)) return;
  MajorMinorColumns();
  const double th = R.Ellip.Azimuth.Pixel;
  const double q = std::fabs(th) < kPi / 4 ? std::tan(th) : 1 / std::tan(th);
  const double f = KnifeEdgeMultiplier / std::sqrt(q * q + 1);
  double w = 0;
  if (KnifeEdgeWidth(XProjection, w)) R.Quant.BeamWidth.X.Pixel = w * f;
  if (KnifeEdgeWidth(YProjection, w)) R.Quant.BeamWidth.Y.Pixel = w * f;
  R.Quant.Diameter.Pixel = (R.Quant.BeamWidth.X.Pixel + R.Quant.BeamWidth.Y.Pixel) / 2;
}

// Width holding 95.4 % of the aperture total, 47.7 % on each side of the centroid, which lies at
// offset z of the projection. Line c holds the offsets c - 0.5 .. c + 0.5, so the part of it on
// the low side of z is z - c + 0.5. A side whose lines hold less ends at the projection's end.
bool TResults::ApertureWidth(const Projection& p, double z, double& width) const {
  const double h = ResultsRecord.Quant.ApertureTotal.Pixel * 0.954 * 0.5;
  if (!(h > 0) || !std::isfinite(z)) return false;
  const int c = std::clamp(static_cast<int>(std::floor(z + 0.5)), p.First(), p.Last());
  const double fl = std::clamp(z - c + 0.5, 0.0, 1.0), fr = 1 - fl;
  auto side = [&](double f, int dir) {
    double s = f * p.At(c);
    int k = 0;
    while (s < h) {
      ++k;
      if (!p.Contains(c + dir * k)) return k - 1 + f;
      s += p.At(c + dir * k);
    }
    const double pk = p.At(c + dir * k);
    return k - (pk != 0 ? (s - h) / pk : 0) + f;
  };
  width = side(fl, -1) + side(fr, +1);
  return true;
}

void TResults::VariableApertureWidth() {
  auto& R = ResultsRecord;
  if (!data_ || !(R.Quant.ApertureTotal.Pixel > 0)) return;
  MajorMinorColumns();
  // The centroid in the offset coordinates of each projection.
  const double X = R.Quant.Centroid.X.Pixel, Y = R.Quant.Centroid.Y.Pixel;
  auto offset = [&](bool alongColumns, double slope) {
    return alongColumns ? Y - X * slope : X - Y * slope;
  };
  double w = 0;
  if (ApertureWidth(XProjection, offset(xAlongColumns_, xSlope_), w)) R.Quant.BeamWidth.X.Pixel = w;
  if (ApertureWidth(YProjection, offset(yAlongColumns_, ySlope_), w)) R.Quant.BeamWidth.Y.Pixel = w;
  Ellip();
  if (R.Ellip.Round) VariableApertureDiameter();
}

void TResults::VariableApertureDiameter() {
  auto& R = ResultsRecord;
  if (!data_ || !(R.Quant.ApertureTotal.Pixel > 0)) return;
  const double E = R.Quant.ApertureTotal.Pixel * 0.865;
  ApertureStruct circle{0, std::trunc(R.Quant.Centroid.X.Pixel), std::trunc(R.Quant.Centroid.Y.Pixel), 0, 0, 0};
  auto sumOf = [&](int d) {
    circle.Major = circle.Minor = d;
    GetCircleRegion(circle, EndPointList);
    return SpanSum(EndPointList);
  };
  // A circle of this diameter about a pixel of the frame covers the whole frame.
  const int dMax = 2 * (width_ + height_) + 2;
  int d = std::clamp(TruncateToInt(std::min(R.Quant.BeamWidth.X.Pixel, R.Quant.BeamWidth.Y.Pixel)), 0, dMax);
  double S = sumOf(d), prev = 0;
  if (S > E) {
    // The first circle already holds enough: shrink until the next smaller one does not (an
    // empty circle holds 0, so this ends).
    for (;;) {
      prev = sumOf(d - 2);
      if (prev <= E) break;
      d -= 2;
      S = prev;
    }
  } else {
    do {
      prev = S;
      d += 2;
      S = sumOf(d);
    } while (S <= E && d < dMax);
  }
  // The circle grows by 2 per step.
  R.Quant.Diameter.Pixel = S > E && S != prev ? d - 2 * (S - E) / (S - prev) : d;
  sumOf(d);  // its spans stay for the figures that follow
}

void TResults::SecondMoment() {
  auto& R = ResultsRecord;
  const double total = R.Quant.ApertureTotal.Pixel;
  if (!data_ || !(total > 0)) return;
  const double th = R.Ellip.Azimuth.Pixel, c = std::cos(-th), s = std::sin(-th);
  const double cx = R.Quant.Centroid.X.Pixel, cy = R.Quant.Centroid.Y.Pixel;
  double A = 0, B = 0, W3 = 0, W1 = 0;
  ForEachSpan(data_, height_, width_, EndPointList, [&](int r, const int* row, int x0, int x1) {
    const double dy = r - cy;
    for (int col = x0; col <= x1; ++col) {
      const double p = row[col], dx = col - cx;
      const double P = dx * c + dy * s, Q = dx * s - dy * c, rho = std::sqrt(P * P + Q * Q);
      A += p * P * P;
      B += p * Q * Q;
      W3 += p * rho * rho * rho;
      W1 += p * rho;
    }
  });
  if (A / total > 0 && B / total > 0) {
    R.Quant.BeamWidth.X.Pixel = 4 * std::sqrt(A / total);
    R.Quant.BeamWidth.Y.Pixel = 4 * std::sqrt(B / total);
  }
  if (W3 > 0 && W1 > 0) R.Quant.Diameter.Pixel = 2 * std::sqrt(2.0) * std::sqrt(W3 / W1);
}

void TResults::Divergence() {
  if (!header_ || !(ZScale > 0 && FocalLength > 0)) return;
  auto& R = ResultsRecord;
  const double f = std::ldexp(1.0, header_->CaptureResolution), D = FocalLength / ZScale;
  R.Divergence.X.Pixel = R.Quant.BeamWidth.X.Pixel * (0.001 * header_->PixelHScale * f) / D;
  R.Divergence.Y.Pixel = R.Quant.BeamWidth.Y.Pixel * (0.001 * header_->PixelVScale * f) / D;
}

void TResults::Bloom() {
  if (!data_) return;
  auto& R = ResultsRecord;
  const int c = std::max(TruncateToInt(R.Quant.Centroid.X.Pixel + 0.5), 5);
  // The 10 x 10 blocks, cut to the frame.
  const int c0 = std::max(c - 5, 0), c1 = std::min(c + 4, width_ - 1);
  auto block = [&](int r0, int r1) {
    int64_t s = 0;
    for (int r = std::max(r0, 0); r <= std::min(r1, height_ - 1); ++r)
      for (int col = c0; col <= c1; ++col) s += data_[static_cast<size_t>(r) * width_ + col];
    return 0.01 * static_cast<double>(s);
  };
  R.BloomTop.Pixel = block(0, 9);
  R.BloomBottom.Pixel = block(height_ - 10, height_ - 1);
}

}  // namespace complib::analysis
