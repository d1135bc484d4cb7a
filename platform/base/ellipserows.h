// The rows of a rotated ellipse: where row offset dy from the centre crosses the ellipse with
// half-axes a and b turned by an angle of cosine cs and sine sn (the aperture regions of both
// engines).
#pragma once

#include <cmath>

namespace dra {

// The two column offsets from the centre (left <= right) where row offset dy meets the ellipse;
// false when the row misses it (or the ellipse is degenerate).
inline bool EllipseRowRoots(double a, double b, double cs, double sn, double dy, double& left, double& right) {
  const double A = a * a * sn * sn + b * b * cs * cs;
  if (!(A > 0)) return false;
  const double B = 2 * sn * cs * (b * b - a * a) * dy;
  const double C = (b * b * sn * sn + a * a * cs * cs) * dy * dy - a * a * b * b;
  const double D = (B / A) * (B / A) - 4 * C / A;
  if (!(D >= 0)) return false;
  const double r = std::sqrt(D);
  left = (-r - B / A) / 2;
  right = (r - B / A) / 2;
  return true;
}

}  // namespace dra
