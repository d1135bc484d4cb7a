/*
 * Converts points between frame pixels, physical sensor pixels and origin coordinates for the five
 * origin modes, and builds the Geometry and OriginSetup inputs from the settings records. The
 * double forms do the arithmetic, and the int forms run through them and truncate. OriginToFrame
 * chains the inverse steps from displayed values down to frame pixels, and WorldCoordinates chains
 * the forward steps for a capture's two corners. RegionPlace and StoredFramePlace place a format's
 * region in the sensor, flipping rows when the lens flag is clear.
 */
#include "app/engine/settings/world.h"

#include <algorithm>
#include <cstdint>

#include "app/engine/settings/cfgvalue.h"

namespace dra::world {

OriginSetup MakeOriginSetup(const DRACameraSpecialStruct& special, const DRACameraStruct& camera,
                            const DRADisplayStruct& display) {
  OriginSetup o;
  o.Hs = special.HorizontalStart;
  o.Hn = special.HorizontalSize;
  o.Vs = special.VerticalStart;
  o.Vn = special.VerticalSize;
  o.lens = camera.Lens;
  o.manual = display.ManualOrigin;
  return o;
}

Geometry MakeGeometry(const DRACaptureStruct& capture) {
  Geometry g;
  g.loc = capture.CaptureLoc;
  g.size = capture.CaptureSize;
  g.r = capture.CaptureResolution;
  return g;
}

long long RegionRows(const DRACameraStruct& camera) {
  // A row subsampling of 0 counts as 1, and long long keeps height times subsampling from
  // overflowing.
  return static_cast<long long>(camera.Format.height) * std::max<uint16_t>(camera.Format.subSampleY, 1);
}

DRAPoint RegionPlace(const DRACameraStruct& camera, const DRACameraSpecialStruct& w) {
  long long y = camera.Format.yOffset;
  // Without the lens flag, rows count from the window's far end: Vs 0, Vn 480, yOffset 100 and 200
  // rows give 480 - 100 - 200 = 180.
  if (!camera.Lens) y = static_cast<long long>(w.VerticalStart) + w.VerticalSize - y - RegionRows(camera);
  y = std::clamp<long long>(y, 0, INT32_MAX);
  return DRAPoint{static_cast<int32_t>(std::min<long long>(camera.Format.xOffset, INT32_MAX)), static_cast<int32_t>(y)};
}

DRAPoint StoredFramePlace(const DRAHeader& header) {
  const DRACameraStruct& camera = header.Camera;
  const DRAPoint stored = header.Capture.CaptureLoc;
  if (camera.Lens || stored.x < 0 || stored.y < 0 || static_cast<uint32_t>(stored.x) != camera.Format.xOffset ||
      static_cast<uint32_t>(stored.y) != camera.Format.yOffset)
    return stored;
  return RegionPlace(camera, header.CameraSpecial);
}

int Scale(int r) { return (r >= 0 && r <= 30) ? (1 << r) : 1; }

void FrameToPhysical(double& x, double& y, DRAPoint loc, int r) {
  const double s = Scale(r);
  x = s * x + loc.x;
  y = s * y + loc.y;
}

void PhysicalToFrame(double& x, double& y, DRAPoint loc, int r) {
  const double s = Scale(r);
  x = (x - loc.x) / s;
  y = (y - loc.y) / s;
}

void PhysicalToOrigin(double& x, double& y, const Geometry& g, const OriginSetup& o, int mode) {
  const double s = Scale(g.r);
  // A binned pixel covers s sensor rows, so flipping y without the lens flag shifts by e = s - 1.
  // With window (100, 50), r = 1, Vs 4, Vn 480 and manual y 200, physical y 90 gives 110 (lens) or
  // 109 in mode 0, and 393 or 392 in mode 2.
  const double e = s - 1;
  switch (mode) {
    case kManual:
      x = x - o.manual.x;
      y = o.lens ? o.manual.y - y : o.manual.y - y - e;
      break;
    case kDetectorUL:
      x = x - o.Hs;
      y = o.lens ? y - o.Vs : y - o.Vs + e;
      break;
    case kDetectorLL:
      x = x - o.Hs;
      y = static_cast<double>(o.Vn) + o.Vs - y - (o.lens ? 1.0 : s);
      break;
    case kWindowUL:
      x = x - g.loc.x;
      y = y - g.loc.y;
      break;
    case kWindowLL:
      x = x - g.loc.x;
      // Counted up from the last frame row: height 120, s = 2, loc.y 50 and physical y 90 give 238
      // - 40 = 198.
      y = s * (static_cast<double>(g.size.y) - 1) - (y - g.loc.y);
      break;
    default:
      break;
  }
}

void OriginToPhysical(double& x, double& y, const Geometry& g, const OriginSetup& o, int mode) {
  const double s = Scale(g.r);
  const double e = s - 1;
  switch (mode) {
    case kManual:
      x = x + o.manual.x;
      y = o.lens ? o.manual.y - y : o.manual.y - y - e;
      break;
    case kDetectorUL:
      x = x + o.Hs;
      y = o.lens ? o.Vs + y : o.Vs + y - e;
      break;
    case kDetectorLL:
      x = x + o.Hs;
      y = static_cast<double>(o.Vn) + o.Vs - y - (o.lens ? 1.0 : s);
      break;
    case kWindowUL:
      x = x + g.loc.x;
      y = y + g.loc.y;
      break;
    case kWindowLL:
      x = x + g.loc.x;
      y = g.loc.y + s * (static_cast<double>(g.size.y) - 1) - y;
      break;
    default:
      break;
  }
}

namespace {
template <class Fn>
void ThroughDouble(int& x, int& y, Fn fn) {
  double dx = x, dy = y;
  fn(dx, dy);
  // Example: frame x -13 with loc 0 and r = 1 is -6.5, which becomes -6.
  x = cfg::DoubleToInt(dx);
  y = cfg::DoubleToInt(dy);
}
}  // namespace

void FrameToPhysical(int& x, int& y, DRAPoint loc, int r) {
  ThroughDouble(x, y, [&](double& a, double& b) { FrameToPhysical(a, b, loc, r); });
}
void PhysicalToFrame(int& x, int& y, DRAPoint loc, int r) {
  ThroughDouble(x, y, [&](double& a, double& b) { PhysicalToFrame(a, b, loc, r); });
}
void PhysicalToOrigin(int& x, int& y, const Geometry& g, const OriginSetup& o, int mode) {
  ThroughDouble(x, y, [&](double& a, double& b) { PhysicalToOrigin(a, b, g, o, mode); });
}
void OriginToPhysical(int& x, int& y, const Geometry& g, const OriginSetup& o, int mode) {
  ThroughDouble(x, y, [&](double& a, double& b) { OriginToPhysical(a, b, g, o, mode); });
}

void OriginToFrame(double& x, double& y, const Geometry& g, const OriginSetup& o, int mode, double hscale,
                   double vscale) {
  // A zero horizontal scale skips the division and takes the values as origin coordinates already.
  if (hscale != 0.0) {
    x /= hscale;
    y /= vscale;
  }
  OriginToPhysical(x, y, g, o, mode);
  PhysicalToFrame(x, y, g.loc, g.r);
}

DRAPoint OriginMark(const Geometry& g, const OriginSetup& o, int mode) {
  const int64_t s = Scale(g.r);
  // Sums are formed in 64 bits and brought back into the int range through DoubleToInt.
  auto clamp = [](int64_t v) { return cfg::DoubleToInt(static_cast<double>(v)); };
  switch (mode) {
    case kManual:
      return o.manual;
    case kDetectorUL:
      return {o.Hs, clamp(int64_t{o.Vs} + o.Vn)};
    case kDetectorLL:
      return {o.Hs, o.Vs};
    case kWindowUL:
      // Example: loc.y 50 plus 120 rows times s = 2 gives 290.
      return {g.loc.x, clamp(int64_t{g.loc.y} + int64_t{g.size.y} * s)};
    case kWindowLL:
      return {g.loc.x, g.loc.y};
    default:
      return {0, 0};
  }
}

TDblRect WorldCoordinates(const Geometry& corners, const Geometry& conv, const OriginSetup& o, int mode,
                          double hscale, double vscale) {
  const double s = Scale(corners.r);
  double x1 = corners.loc.x, y1 = corners.loc.y;
  // The second corner is the last frame pixel's sensor place: loc (100, 50), 160 x 120, r = 1
  // gives (418, 288), which mode 3 turns into (318, 238).
  double x2 = corners.loc.x + (static_cast<double>(corners.size.x) - 1) * s;
  double y2 = corners.loc.y + (static_cast<double>(corners.size.y) - 1) * s;
  PhysicalToOrigin(x1, y1, conv, o, mode);
  PhysicalToOrigin(x2, y2, conv, o, mode);
  return TDblRect(x1 * hscale, y1 * vscale, x2 * hscale, y2 * vscale);
}

}  // namespace dra::world
