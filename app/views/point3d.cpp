/*
 * Implements Point3D's whole-degree trigonometry and its three axis rotations; each rotation calls
 * cosd and sind once and mixes two coordinates while keeping the third.
 */
#include "app/views/point3d.h"

#include <cmath>
#include <cstdlib>

namespace dra::views {

long double Point3D::cosd(int a) {
  // |a| taken in long long: |INT_MIN| does not fit an int.
  const long long d = std::llabs(static_cast<long long>(a)) % 360;
  return std::cos(static_cast<long double>(d) * 3.14159L * 0.005555555555555556L);
}

// Uses sin a = cos(90 - a); for a = -30, (90 + 30) % 360 = 120 and cosd(120) = -0.5, the sine of
// -30.
long double Point3D::sind(int a) { return cosd(static_cast<int>((90LL - a) % 360)); }

Point3D Point3D::RotateX(int a) const {
  const long double c = cosd(a), s = sind(a);
  return {X, static_cast<float>(Y * c - Z * s), static_cast<float>(Y * s + Z * c)};
}

Point3D Point3D::RotateY(int a) const {
  const long double c = cosd(a), s = sind(a);
  return {static_cast<float>(X * c + Z * s), Y, static_cast<float>(-X * s + Z * c)};
}

Point3D Point3D::RotateZ(int a) const {
  const long double c = cosd(a), s = sind(a);
  return {static_cast<float>(X * c - Y * s), static_cast<float>(X * s + Y * c), Z};
}

}  // namespace dra::views
