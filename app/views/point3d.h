// A point in three dimensions (single-precision X, Y, Z) with the operations that project the
// 3D view's single points (its axes tripod) and turn the tilt/rotate window's axis indicator.
// A plain value: every operation returns a new point and leaves its operand as it was.
//
// Angles are whole degrees. cosd/sind compute cos((|a| mod 360) * 3.14159 / 180) on every call
// (the five-digit pi, so cosd(90) is about 1.3e-6, not 0); the rotations take their sine and
// cosine in extended precision and round each new coordinate to single precision.
#pragma once

namespace dra::views {

struct Point3D {
  float X = 0, Y = 0, Z = 0;

  Point3D() = default;
  Point3D(float x, float y, float z) : X(x), Y(y), Z(z) {}

  // About the horizontal (x) axis: (X, Y cos a - Z sin a, Y sin a + Z cos a).
  Point3D RotateX(int a) const;
  // About the vertical (y) axis: (X cos a + Z sin a, Y, -X sin a + Z cos a).
  Point3D RotateY(int a) const;
  // About the z axis: (X cos a - Y sin a, X sin a + Y cos a, Z).
  Point3D RotateZ(int a) const;
  Point3D Scale(float sx, float sy, float sz) const { return {X * sx, Y * sy, Z * sz}; }
  Point3D Translate(float dx, float dy, float dz) const { return {X + dx, Y + dy, Z + dz}; }

  static long double cosd(int a);
  static long double sind(int a);
};

}  // namespace dra::views
