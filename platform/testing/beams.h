// Test support shared by the beam computations of both engines: synthetic beams and reference
// figures computed straight from their definitions (ISO 11146 second moments, two-pass
// statistics). Header only.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace beam_test {

constexpr double kPi = 3.14159265358979323846;

// Elliptical Gaussian peak exp(-2 u^2/wu^2) exp(-2 v^2/wv^2) at pixel (x, y): wu and wv are the
// 1/e^2 radii, u lies along the direction `angle` radians counter-clockwise on screen (rows grow
// downward): u = dx cos a - dy sin a, v = dx sin a + dy cos a.
inline double GaussianAt(double x, double y, double cx, double cy, double wu, double wv, double angle,
                         double peak) {
  const double ca = std::cos(angle), sa = std::sin(angle);
  const double dx = x - cx, dy = y - cy;
  const double u = dx * ca - dy * sa;
  const double v = dx * sa + dy * ca;
  return peak * std::exp(-2 * u * u / (wu * wu) - 2 * v * v / (wv * wv));
}

// A frame of real values, row after row.
struct Image {
  int W = 0, H = 0;
  std::vector<double> v;
  Image(int w, int h) : W(w), H(h), v(static_cast<size_t>(w) * h, 0.0) {}
  double& at(int x, int y) { return v[static_cast<size_t>(y) * W + x]; }
  double at(int x, int y) const { return v[static_cast<size_t>(y) * W + x]; }
};

// The Gaussian above sampled at pixel centres (x, y integers).
inline Image SampleGaussian(int W, int H, double cx, double cy, double wu, double wv, double angle,
                            double peak) {
  Image im(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) im.at(x, y) = GaussianAt(x, y, cx, cy, wu, wv, angle, peak);
  return im;
}

// ISO 11146 figures of a whole image: centroid, second moments, the two principal widths
// (4 sigma, major first), the azimuth of the major axis (counter-clockwise on screen, in
// (-pi/2, pi/2]) and the generalised diameter 2 sqrt(2) sqrt(sxx + syy).
struct IsoFigures {
  double cx = 0, cy = 0, sxx = 0, syy = 0, sxy = 0;
  double major = 0, minor = 0, azimuth = 0, diameter = 0;
};

inline IsoFigures IsoMoments(const Image& im) {
  IsoFigures f;
  long double s = 0, sx = 0, sy = 0;
  for (int y = 0; y < im.H; ++y)
    for (int x = 0; x < im.W; ++x) {
      s += im.at(x, y);
      sx += im.at(x, y) * x;
      sy += im.at(x, y) * y;
    }
  if (s == 0) return f;
  f.cx = static_cast<double>(sx / s);
  f.cy = static_cast<double>(sy / s);
  long double xx = 0, yy = 0, xy = 0;
  for (int y = 0; y < im.H; ++y)
    for (int x = 0; x < im.W; ++x) {
      const double dx = x - f.cx, dy = y - f.cy;
      xx += im.at(x, y) * dx * dx;
      yy += im.at(x, y) * dy * dy;
      xy += im.at(x, y) * dx * dy;
    }
  f.sxx = static_cast<double>(xx / s);
  f.syy = static_cast<double>(yy / s);
  f.sxy = static_cast<double>(xy / s);
  const double mean = (f.sxx + f.syy) / 2, half = std::hypot((f.sxx - f.syy) / 2, f.sxy);
  f.major = 4 * std::sqrt(mean + half);
  f.minor = 4 * std::sqrt(std::max(0.0, mean - half));
  // Rows grow downward, so a counter-clockwise angle on screen has a negative xy moment.
  f.azimuth = 0.5 * std::atan2(-2 * f.sxy, f.sxx - f.syy);
  f.diameter = 2 * std::sqrt(2.0) * std::sqrt(f.sxx + f.syy);
  return f;
}

// Mean, sample deviation and extremes of a list, by two passes.
struct TwoPass {
  long double mean = 0, dev = 0, min = 0, max = 0;
};

inline TwoPass TwoPassStatistics(const std::vector<long double>& v) {
  TwoPass r;
  if (v.empty()) return r;
  long double s = 0;
  for (auto x : v) s += x;
  r.mean = s / v.size();
  long double ss = 0;
  for (auto x : v) ss += (x - r.mean) * (x - r.mean);
  r.dev = v.size() > 1 ? std::sqrt(ss / (v.size() - 1)) : 0;
  r.min = *std::min_element(v.begin(), v.end());
  r.max = *std::max_element(v.begin(), v.end());
  return r;
}

}  // namespace beam_test
