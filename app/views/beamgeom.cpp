/*
 * Window-free geometry for the beam views: mapping between frame pixels and client pixels,
 * carrying points into a new size, building captions, picking cursor ids for drag modes, placing
 * the nine aperture handles, applying drags to the aperture, and sizing the default window. The
 * aperture functions work as a chain: ApertureHandles gives unrotated offsets, AperturePoints
 * rotates them and converts them to window pixels, and ApertureDragCheck or NearestHandle chooses
 * among those points. Nothing is kept between calls.
 */
#include "app/views/beamgeom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>

namespace dra::views {

Point MapRelative(Point oldpoint, Point oldsize, Point newsize) {
  auto axis = [](int p, int oldSize, int newSize) {
    if (newSize <= 0) return 0;
    // Example: point 300 of an old size of 400 into a new size of 200 gives 300/400*200 + 0.5 =
    // 150.5, so 150. An unscaled 500 against a new size of 200 is halved to 250 and then to 125.
    int v = oldSize > 0 ? Trunc(static_cast<double>(p) / oldSize * newSize + 0.5) : p;
    while (v >= newSize) v = Trunc(v * 0.5);
    return v;
  };
  return {axis(oldpoint.x, oldsize.x, newsize.x), axis(oldpoint.y, oldsize.y, newsize.y)};
}

namespace {
// Keeps a zero-width or zero-height rectangle from dividing by zero in the conversions below.
int AtLeastOne(int v) { return v == 0 ? 1 : v; }
}  // namespace

void PixelToBW(const Rect& S, const Rect& C, double x, double y, double& bx, double& by) {
  // Example: with S.left 100, S 200 wide and C 400 wide, frame x 150 gives 400*(150-100)/200 =
  // 100.
  bx = Width(C) * (x - S.left) / AtLeastOne(Width(S));
  by = Height(C) * (y - S.top) / AtLeastOne(Height(S));
}

void BWToPixel(const Rect& S, const Rect& C, double x, double y, double& px, double& py) {
  px = Width(S) * x / AtLeastOne(Width(C)) + S.left;
  py = Height(S) * y / AtLeastOne(Height(C)) + S.top;
}

Point PixelToBW(const Rect& S, const Rect& C, Point p) {
  double bx, by;
  PixelToBW(S, C, p.x, p.y, bx, by);
  return {Round(bx), Round(by)};
}

Point BWToPixel(const Rect& S, const Rect& C, Point p) {
  double px, py;
  BWToPixel(S, C, p.x, p.y, px, py);
  return {Trunc(px), Trunc(py)};
}

Point SnapToPixelCentre(const Rect& S, const Rect& C, Point P) {
  // The window point is truncated to a frame pixel and clamped inside S; the 0.5 added below aims
  // at that pixel's centre before converting back.
  Point f = BWToPixel(S, C, P);
  f.x = std::max(S.left, std::min(f.x, S.right - 1));
  f.y = std::max(S.top, std::min(f.y, S.bottom - 1));
  double bx, by;
  PixelToBW(S, C, f.x + 0.5, f.y + 0.5, bx, by);
  return {Round(bx), Round(by)};
}

std::string FrameCaption(int n, bool valid, const DRAHeader* header) {
  if (valid && header && (header->Flags & (2 | 4))) {
    const char* c = header->CommentLine;
    return std::string(c, strnlen(c, sizeof header->CommentLine));
  }
  std::string text;
  switch (n) {
    case 0: text = "Reference Frame"; break;
    case -1: text = "Gain Frame"; break;
    // Frames -2..-5 are numbered -n-1, so -2 gives "Calibration Frame 1" and -5 gives "Calibration
    // Frame 4".
    case -2: case -3: case -4: case -5: text = "Calibration Frame " + std::to_string(-n - 1); break;
    case -6: text = "Live Frame"; break;
    case -7: text = "PostProcess Frame"; break;
    default: text = "<Frame " + std::to_string(n) + ">"; break;
  }
  if (!valid && n != -6) text += " - INVALID";
  return text;
}

uint32_t ModeCursor(int mode, bool drag, bool busy) {
  if (mode >= DRAGGING_CROSSHAIR && mode <= DRAGGING_APERTURE_ROTATION) {
    // 12200/12201 cursor, 12202/12203 crosshair, then the aperture's centre, axes, rotation.
    static constexpr uint32_t hover[] = {0, 12202, 12200, 12204, 12206, 12208, 12210};
    // Only modes 1..6 reach here, so entry 0 is never read. Dragging adds one, so the aperture
    // centre (mode 3) hovers with 12204 and drags with 12205.
    return hover[mode] + (drag ? 1 : 0);
  }
  return (!drag && busy) ? kIdcWait : kIdcArrow;
}

std::array<ApertureHandle, 9> ApertureHandles(const DRAApertureStruct& a) {
  const int shape = a.DrawShape;
  // Shapes 1 and 2 use Major for both axes and put the four rotation handles on the centre. Their
  // minor-axis handles drag the major axis.
  const bool round = shape == 1 || shape == 2;
  const double M = Trunc(a.Major / 2);
  const double m = round ? M : Trunc(a.Minor / 2);
  const int minorMode = round ? DRAGGING_APERTURE_MAJORAXIS : DRAGGING_APERTURE_MINORAXIS;
  const double cx = round ? 0 : M, cy = round ? 0 : m;  // circles and squares: corners at the centre
  return {{{-cx, -cy, DRAGGING_APERTURE_ROTATION},
           {cx, -cy, DRAGGING_APERTURE_ROTATION},
           {cx, cy, DRAGGING_APERTURE_ROTATION},
           {-cx, cy, DRAGGING_APERTURE_ROTATION},
           {M, 0, DRAGGING_APERTURE_MAJORAXIS},
           {-M, 0, DRAGGING_APERTURE_MAJORAXIS},
           {0, m, minorMode},
           {0, -m, minorMode},
           {0, 0, DRAGGING_APERTURE_CENTER}}};
}

std::array<Point, 9> AperturePoints(const DRAApertureStruct& a, const Rect& S, const Rect& C) {
  const auto handles = ApertureHandles(a);
  // The handles are rotated only for shapes 3 and 4; for every other shape the angle is 0.
  const double t = (a.DrawShape == 3 || a.DrawShape == 4) ? a.Rotation * M_PI / 180.0 : 0.0;
  const double c = std::cos(t), s = std::sin(t);
  std::array<Point, 9> p{};
  for (int i = 0; i < 9; ++i) {
    const double X = handles[i].ox * c + handles[i].oy * s + a.CenterXLoc;
    const double Y = -handles[i].ox * s + handles[i].oy * c + a.CenterYLoc;
    double bx, by;
    PixelToBW(S, C, X + 0.5, Y + 0.5, bx, by);
    p[i] = {Round(bx), Round(by)};
  }
  return p;
}

int ApertureDragCheck(const std::array<Point, 9>& p, const DRAApertureStruct& a, Point P) {
  const auto handles = ApertureHandles(a);
  int mode = DRAGGING_NONE;
  // A later handle overrides an earlier one within range, so the centre handle, which comes last,
  // wins when the handles overlap.
  for (int i = 0; i < 9; ++i)
    if (std::abs(static_cast<long long>(p[i].x) - P.x) < 25 && std::abs(static_cast<long long>(p[i].y) - P.y) < 25)
      mode = handles[i].mode;
  return mode;
}

int NearestHandle(const std::array<Point, 9>& p, Point P) {
  int best = 0;
  long long bestD = std::numeric_limits<long long>::max();
  for (int j = 0; j < 9; ++j) {
    const double dx = static_cast<double>(p[j].x) - P.x, dy = static_cast<double>(p[j].y) - P.y;
    // The distance is squared and held in long long. The strict < keeps the first of equal
    // handles.
    const long long d = static_cast<long long>(dx * dx + dy * dy);
    if (d < bestD) {
      bestD = d;
      best = j;
    }
  }
  return best;
}

namespace {
double AxisLength(const DRAApertureStruct& a, int x, int y) {
  const double dx = a.CenterXLoc - x, dy = a.CenterYLoc - y;
  // The axis length is twice the distance from the centre, with a minimum of 12. A distance of 3
  // therefore gives 12.
  return Round(std::max(2.0 * std::sqrt(dx * dx + dy * dy), 12.0));
}
double Angle(const DRAApertureStruct& a, double qx, double qy) {
  const double dx = qx - a.CenterXLoc, dy = qy - a.CenterYLoc;
  // On a vertical line atan2 is skipped and the result is ±90 by the sign of dy. Equal points give
  // -90.
  if (dx != 0) return std::atan2(dy, dx) * 180.0 * (1.0 / M_PI);
  return dy > 0 ? 90.0 : -90.0;
}
}  // namespace

void DragMajorAxis(DRAApertureStruct& a, int x, int y) {
  const double d = AxisLength(a, x, y);
  a.Major = d;
  // Shapes 3 and 4 keep Major at least Minor by holding Major up. Other shapes shrink Minor to
  // Major instead.
  if (a.DrawShape == 3 || a.DrawShape == 4) {
    if (d < a.Minor) a.Major = a.Minor;
  } else if (a.Minor > a.Major) {
    a.Minor = a.Major;
  }
}

void DragMinorAxis(DRAApertureStruct& a, int x, int y) {
  a.Minor = AxisLength(a, x, y);
  if (a.Minor > a.Major) a.Minor = a.Major;
}

void DragRotation(DRAApertureStruct& a, int x, int y, Point saved, int savedRotation) {
  const double degree = Angle(a, x, y);
  const double degreeOld = Angle(a, saved.x, saved.y);
  long long r = Trunc(savedRotation + degreeOld - degree);
  // Into -90..90 by half turns (the steps of adding or subtracting 180, taken at once).
  if (r > 90) r -= 180 * ((r - 90 + 179) / 180);
  // Examples: r = 200 takes one half turn off and becomes 20; r = -271 adds two half turns and
  // becomes 89.
  if (r < -90) r += 180 * ((-90 - r + 179) / 180);
  a.Rotation = static_cast<int32_t>(r);
}

int AspectHeight(int clientWidth, DRAPoint captureSize) {
  // A capture size that is zero or negative in either axis gives a square client.
  if (captureSize.x <= 0 || captureSize.y <= 0) return clientWidth;
  return Trunc(static_cast<double>(clientWidth) * captureSize.y / captureSize.x + 0.5);
}

Rect DefaultViewRect(Size mdi, Size overhead, int maxHorizontal, int maxVertical, bool multiple) {
  const int mv = maxVertical > 0 ? maxVertical : 1;
  const int mh = maxHorizontal > 0 ? maxHorizontal : 1;
  int V = mdi.cy - overhead.cy;
  // Example: V = 1000 with mv = 480 becomes 960.
  if (multiple && V > mv) V = V / mv * mv;
  const double ratio = static_cast<double>(mh) / mv;
  int H = Trunc(V * ratio + 0.5);
  // If the width needed is larger than the MDI client, the height falls back to the sensor height
  // itself.
  if (mdi.cx < H) {
    V = mv;
    H = Trunc(mv * ratio + 0.5);
  }
  const int W = H + overhead.cx, WH = V + overhead.cy;
  // Example: mdi.cx 1000 and W 617 give 383/4*4 = 380. A negative difference truncates toward zero
  // before the multiply.
  const int X = (mdi.cx - W) / 4 * 4;
  return {X, 1, X + W, 1 + WH};
}

}  // namespace dra::views
