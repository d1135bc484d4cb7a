// Window-free pieces of the beam views: the mapping between frame pixels and window pixels,
// the carry-over of points into a new frame size, captions, the drag modes with their cursors
// and the aperture handles, the drag arithmetic, and the window sizes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/engine/settings/records.h"
#include "platform/gdi/bitmap8.h"

namespace dra::views {

using gdi::Point;
using gdi::Rect;
using gdi::Size;

inline int Width(const Rect& r) { return r.right - r.left; }
inline int Height(const Rect& r) { return r.bottom - r.top; }

// Truncated toward zero (kept inside the int range; NaN gives 0). Inline: the 3D view rounds
// every grid point it projects.
inline int Trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}
// Plus 0.5, truncated toward zero (kept inside the int range; NaN gives 0).
inline int Round(double v) { return Trunc(v + 0.5); }

// The point scaled from oldsize to newsize and halved until it fits (each axis on its own; a
// negative coordinate stays as it is). An old size of 0 or less keeps the coordinate unscaled;
// a new size of 0 or less gives 0.
Point MapRelative(Point oldpoint, Point oldsize, Point newsize);

// Frame pixel <-> window (client) pixel, S the displayed part of the frame, C the client area.
// A rectangle without width or height counts as one pixel wide or high.
void PixelToBW(const Rect& S, const Rect& C, double x, double y, double& bx, double& by);
void BWToPixel(const Rect& S, const Rect& C, double x, double y, double& px, double& py);
Point PixelToBW(const Rect& S, const Rect& C, Point p);  // exact, then rounded
Point BWToPixel(const Rect& S, const Rect& C, Point p);  // truncated
// The centre of the frame pixel under window point P, the pixel clamped into S.
Point SnapToPixelCentre(const Rect& S, const Rect& C, Point P);

// The caption of a frame: "<Frame n>", "Reference Frame", "Calibration Frame 1".."4", "Gain
// Frame", "PostProcess Frame", "Live Frame"; " - INVALID" appended for an invalid frame other
// than the live frame; a valid frame with header Flags bit 2 or 4 shows its comment line.
std::string FrameCaption(int frameNumber, bool valid, const DRAHeader* header);

// Drag and hover modes.
enum DRAGGING_MODE : int {
  DRAGGING_NONE = 0,
  DRAGGING_CROSSHAIR = 1,
  DRAGGING_CURSOR = 2,
  DRAGGING_APERTURE_CENTER = 3,
  DRAGGING_APERTURE_MAJORAXIS = 4,
  DRAGGING_APERTURE_MINORAXIS = 5,
  DRAGGING_APERTURE_ROTATION = 6,
  DRAW_AUTOAPERTURE = 7,
  DRAW_DISPLAYAPERTURE = 8,
};

// Cursor resources of the view (32 x 32, one for hovering over and one for dragging each kind).
inline constexpr uint32_t kCursorCursorHover = 12200;
inline constexpr uint32_t kCursorFirst = 12200;
inline constexpr uint32_t kCursorLast = 12211;
inline constexpr uint32_t kIdcArrow = 32512;
inline constexpr uint32_t kIdcWait = 32514;

// The cursor shown while hovering over (drag false) or dragging (drag true) in a mode; mode 0
// hovers with the wait cursor during a calibration or gain generation.
uint32_t ModeCursor(int mode, bool drag, bool busy);

// The nine aperture handles as offsets from the centre before rotation, and the drag mode of each.
struct ApertureHandle {
  double ox, oy;
  int mode;
};
std::array<ApertureHandle, 9> ApertureHandles(const DRAApertureStruct& a);
// The handles in window pixels (rotated about the centre, converted and rounded).
std::array<Point, 9> AperturePoints(const DRAApertureStruct& a, const Rect& S, const Rect& C);
// The mode of the last handle within 25 pixels of P on both axes, else 0.
int ApertureDragCheck(const std::array<Point, 9>& p, const DRAApertureStruct& a, Point P);
// The handle nearest to P (the first of equal ones).
int NearestHandle(const std::array<Point, 9>& p, Point P);

// Aperture changes of a drag to frame pixel (x, y); `saved` is the frame pixel where a rotation
// drag started and `savedRotation` the rotation then.
void DragMajorAxis(DRAApertureStruct& a, int x, int y);
void DragMinorAxis(DRAApertureStruct& a, int x, int y);
void DragRotation(DRAApertureStruct& a, int x, int y, Point saved, int savedRotation);

// The client height that keeps a frame's aspect ratio for a client width.
int AspectHeight(int clientWidth, DRAPoint captureSize);

// Default window size and position of a view: `mdi` the MDI client's size, `overhead` what the
// window adds around its client area (frame, caption and the scroll bar); the sensor size from
// the capture settings. `multiple` keeps the client height a whole multiple of the sensor height
// (GetSizeAndPosition); the maximised form leaves that out. X is a multiple of 4, Y is 1.
Rect DefaultViewRect(Size mdi, Size overhead, int maxHorizontal, int maxVertical, bool multiple);

}  // namespace dra::views
