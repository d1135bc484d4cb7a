// The overlays of the 2D view: what is drawn over the frame picture straight into the view
// bitmap, each able to save the bytes it is about to overwrite and put them back, so that a drag
// moves one overlay without the frame being drawn again.
//
//   BWCrosshair  a dotted cross of 31 x 31 pixels (red when clamped onto the view's edge)
//   BWCursor     two lines across the view through the cursor, along x/y or the beam's axes
//   BWProfile    intensity profiles along the cursor lines (or column/row sums) rising from
//                the bottom and left edges, with marks where they cross the colour-scale ends
//   BWAperture   circle, square, ellipse or rectangle outlines in one palette index
//
// Every overlay is bound to one bitmap and client size; the view makes them again when either
// changes. They draw only inside the client rectangle (the bitmap's padding columns are never
// touched) and save and restore exactly the bytes they change: save, draw and restore leave the
// bitmap as it was, wherever the overlay lies (partly or wholly outside the view included).
//
// Lines and outlines are kept as step lists: one (dx, dy) pair of -1, 0 or +1 per step. Walking
// a list from its start point visits the start point and every intermediate point; the point
// the last step reaches is not visited (the pixels a line of the drawing context covers).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/engine/settings/records.h"
#include "app/views/beam2d.h"
#include "platform/gdi/bitmap8.h"

class TConfig;
class TFrameBuffer;

namespace dra::gdi {
class DC;
}

namespace dra::views {

struct Step {
  int8_t dx, dy;
  friend bool operator==(const Step&, const Step&) = default;
};
using StepList = std::vector<Step>;

// Appends the steps of the digital line from `from` to `to` (major axis x on ties; the error
// starts at 2m - M, error >= 0 steps diagonally). Nothing for from == to.
void CalcLine(Point from, Point to, StepList& list);
// End points of the line through p at `angle` degrees (rows grow downward), clipped to the
// rectangle; the left bound is column 0.
void CalcCursor(const Rect& rect, Point p, int angle, Point& a, Point& b);
// The cursor's two angles: along x/y (0 and 90), or with CursorAxis 1 along the beam's ellipse
// axes (-rotation and its perpendicular), each in -90..90.
void CursorAngles(int cursorAxis, double ellipseRotation, int& d, int& d2);
// 30-bit fixed point: value * 2^30 truncated toward zero (saturated; NaN gives 0), and back.
int32_t DblToFix(double v);
double FixToDbl(int32_t v);

// What the overlays share: the client rectangle, the surface they draw on (the view bitmap
// limited to the client rectangle), the view whose geometry and settings they follow.
class BWObject {
 public:
  // `bitmap`: the view bitmap (client width rounded up to 4); `view` the 2D view.
  BWObject(Rect r, gdi::Bitmap8& bitmap, TBeam& view);

  bool Saved() const { return SavedFlag; }

 protected:
  // The pan/zoom level of the view; list capacities grow with it.
  int GetMagnification() const;
  bool Inside(Point p) const { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
  // Walks `list` from `start`: the points, in order.
  template <typename F>
  static void Walk(const StepList& list, Point start, F&& visit) {
    for (const Step& s : list) {
      visit(start);
      start.x += s.dx;
      start.y += s.dy;
    }
  }
  // Reserves room for a list; on failure says "No Memory" with `text` through the program's
  // box service (a status instead of a box in remote mode) and returns false.
  template <typename V>
  bool Reserve(V& list, size_t n, const char* text) const;

  bool SavedFlag = false;
  Rect r;
  gdi::Bitmap8 Surface;  // a view over the bitmap's client part
  TBeam& Beam;
  TConfig* Config;
};

class BWCrosshair : public BWObject {
 public:
  static constexpr int SIZE = 15;
  BWCrosshair(Rect r, gdi::Bitmap8& bitmap, TBeam& view);
  // (x, y) in bitmap pixels; a point outside the view is clamped onto its edge and drawn red.
  void Draw(bool save, int x, int y);
  void Restore();

 private:
  int x1 = 0, y1 = 0, x2 = -1, y2 = -1;  // the saved box, inclusive corners
  std::vector<uint8_t> SaveBlock;
  bool HaveBlock = false;
};

class BWCursor : public BWObject {
 public:
  BWCursor(Rect r, gdi::Bitmap8& bitmap, TBeam& view);
  // (x, y) in bitmap pixels; the lines run across the whole view.
  void Draw(bool save, int x, int y);
  void Restore();

 private:
  Point p1, p2, p3, p4;  // end points of the first and the second line
  StepList VerticalList, HorizontalList;
  std::vector<uint8_t> VPixelList, HPixelList;
  bool HaveLists = false;
};

class BWAperture : public BWObject {
 public:
  BWAperture(Rect r, gdi::Bitmap8& bitmap, TBeam& view, gdi::Color color);
  // The outline of `ap` (frame pixels, degrees) over the view's current frame.
  void Draw(bool save, const DRAApertureStruct& ap);
  void Restore();
  // The ellipse tracer: half of the outline of the ellipse with centre (cx, cy), semi-axes a, b
  // (bitmap pixels), the a axis turned by `rotation` degrees counter-clockwise on the screen.
  // Leaves the steps in DrawList and the start point in (sx, sy).
  void CalcEllipse(double cx, double cy, double a, double b, int rotation, int& sx, int& sy);
  const StepList& Steps() const { return DrawList; }
  // The drawing colour (its offset from the palette base) an outline of screen colour `screen`
  // takes on the light background of a printed page: yellow red, cyan teal, white (and any
  // other) black.
  static int PaperOffset(gdi::Color screen);

 private:
  void DrawEllipse(bool save, const DRAApertureStruct& ap);
  void DrawRect(bool save, const DRAApertureStruct& ap);
  uint8_t ColourIndex() const;
  void Finish(bool save, const DRAApertureStruct& ap);

  gdi::Color ObjectColor;
  int framewidth = 0, frameheight = 0;
  Point S1, S2;  // start points of the saved outline (the second for ellipses only)
  std::vector<uint8_t> PixelList;
  StepList DrawList;
  DRAApertureStruct SavedAper{};
};

class BWProfile : public BWObject {
 public:
  BWProfile(Rect r, gdi::Bitmap8& bitmap, TBeam& view);
  // Profiles through the cursor (x, y) in frame pixels, as the view's display settings ask.
  void Draw(bool save, int x, int y);
  void Restore();

  // The two-colour line plotter the curves are drawn with: c1 at each point, c2 beside it (the
  // pixel above for mostly horizontal lines, to the right for mostly vertical ones; thick 0
  // puts c2 on the point itself). y = 0 is taken as 1. Only points inside the view are written.
  void ProfileMoveTo(int x, int y, uint8_t c1, uint8_t c2, int thick);
  void ProfileLineTo(int x, int y);

 private:
  struct Frames;
  int ProfileValue(const Frames& f, int column, int row, int source) const;
  void DrawProfile(const Frames& f, int x, int y, int source);
  void DrawProfileLine(const Frames& f, gdi::DC& dc, Point a, Point b, Point at, bool alongX, int source);
  void DrawSums(const Frames& f);
  void Curve(bool first, int x, int y, int thick);

  // The saved bands: the left band (columns 0..LeftWidth-1, rows 0..LeftHeight-1) and the
  // bottom band (rows LeftHeight..bottom-1, every column).
  int LeftWidth = 0, LeftHeight = 0, RightHeight = 0;
  std::vector<uint8_t> LeftSavedProfile, RightSavedProfile;
  bool HaveBands = false;

  // Plotter state.
  int P1X = 0, P1Y = 0;
  uint8_t C1 = 0, C2 = 0;
  uint8_t CurveFirst = 0, CurveSecond = 0;  // the curves' colours for the picture being drawn
  int ThickHorz = 0, ThickVert = 0;  // offsets (rows, columns) of the second pixel
  StepList Line;                      // the steps of the line being plotted
  double xscale = 0, yscale = 0;
};

// The view's six overlays (crosshair, cursor, profile, then the drawn aperture in white, the
// automatic aperture in yellow and the display aperture in black) for its bitmap and client
// rectangle.
std::unique_ptr<TBeam2DOverlays> MakeBWOverlays(TBeam& view, gdi::Bitmap8& bitmap, Rect client);

}  // namespace dra::views
