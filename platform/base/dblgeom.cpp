#include "platform/base/dblgeom.h"

#include <climits>
#include <cmath>

int TDblPoint::RoundOne(double v) {
  const double t = std::trunc(v + 0.5);
  if (!(t == t)) return 0;  // NaN
  if (t >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (t <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(t);
}

TDblRect& TDblRect::Normalize() {
  if (left > right) Swap(left, right);
  if (top > bottom) Swap(top, bottom);
  return *this;
}
