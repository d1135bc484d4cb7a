// The 3D beam view without its window: the displayed part of a frame as a surface seen at the
// display settings' tilt (0 a side view, 90 from above) and rotation. A wire frame of lines along
// one frame direction (cross-hatched along the other when CrossHatch is on), hidden lines removed
// by a floating horizon, optional contour lines at 16 levels, an optional second surface behind
// (the reference, or the current frame minus or plus it) in one colour, the cursor lines on the
// surface and a red/green/blue axes tripod at the origin corner. With nothing to show, the "no"
// sign. The wire, contours and cursor lines are palette indices written straight into the view
// bitmap; the tripod and the sign are drawn through a drawing context.
//
// Every paint rebuilds the whole picture; the per-view arrays (horizon, line points, contour
// marks, cursor steps) follow the client and grid sizes and are made again only when those
// change. A right double click turns endless rotation on or off: each picture then turns the
// surface by 5 degrees, one step per idle pass of the thread, so frames go first.
#pragma once

#include <vector>

#include "app/views/beam.h"
#include "app/views/bwobject.h"
#include "app/views/point3d.h"
#include "app/views/wire3d.h"

template <typename T>
class TFrame;

namespace dra::views {

class TBeam3D : public TBeam {
 public:
  DRA_RESPONSE_TABLE_DECL;

  TBeam3D(TConfig* config, TFrameBuffer* framebuffer, TBeamWindowPort& port, const BeamDataStruct* beamdata = nullptr,
          TPaletteTables& tables = ProgramPaletteTables());
  ~TBeam3D() override;

  void SetupWindow() override;
  void Paint() override;
  void NewBitmap() override;

  // Mouse (also reachable through the response table).
  void EvLButtonDown();
  void EvRButtonDblClk();
  bool RotatingEndlessly() const { return Infinite_Rotate_Loop; }

  // The displayed grid in frame pixels (blocks when cross-hatched with Averaging > 1).
  Rect GetSPZRect3D();
  int GetAveraging() const { return Averaging; }
  // Grid projection of column x, height y and row argument z to a screen pixel of the bitmap.
  void FastTransform(int& x, int& y, int z) const;
  // Projection of a single point in single precision (Point3D operations).
  static Point3D Transform(Point3D p, int rotate, int tilt, double preX, double preZ, double scaleX, double scaleY,
                           double scaleZ, double transX, double transY);
  // Sets up the projection for the grid R, as DrawWireFrame does (for tests of the projection).
  void SetupProjection(const Rect& R);
  double cosd(int a) const;
  double sind(int a) const;

  // Projection values (read by the tests).
  double preTransX = 0, preTransZ = 0, ScaleZ = 1, SinRotate = 0, CosRotate = 1, SinTilt = 0, CosTilt = 1;
  double ScaleX = 1, ScaleY = 1, TransX = 0, TransY = 0;
  Rect ClientRect;

 private:
  using Frame = TFrame<short>;

  void DrawWireFrame();
  void DrawWire();
  void HiddenLine(int x1, int y1, int x2, int y2, int z1, int z2, bool flag);
  template <bool Raise>
  void HiddenLines(const int* ax, const int* ay, const int* az, const int* bx, const int* by, const int* bz, int n);
  // HiddenLine for a line with a colour-scale end outside the scale: cut at the scale's ends.
  void HiddenLineCut(int x1, int y1, int x2, int y2, int z1, int z2, bool flag);
  // The points of a line of n points that none of its segments reached: each segment leaves out
  // its start (its lower end on the screen), so a point that is the lower end of both of its
  // segments (the first of a run of equal rows on a descending flank, a dip) would stay a hole
  // in the wire. `forward`: the segments were drawn from point i to i + 1, else from i + 1 to i.
  template <bool Raise>
  void DrawLeftOutPoints(const int* x, const int* y, const int* z, int n, bool forward);
  // The projection's products of every column and row of the grid R (FastTransform's own
  // operations, in its order, so that Project gives the same pixels), made once a picture.
  void MakeProjectionTables(const Rect& R);
  // FastTransform(c, y, r + row base of R) of a grid point of R, from the tables.
  Point Project(int c, int r, int y) const;
  // The heights (Index) and projections (X, Y) of the n points of a grid line from `from`
  // along `along` (one of the grid's axes), as Value and Project give them. `sameAlong`: the
  // line lies beside the one before (the same run of columns or rows), whose products along
  // it are reused.
  void ProjectLine(Point from, Point along, int n, int* Z, int* X, int* Y, bool sameAlong = false);
  int Average(int c, int r) const;
  int Value(int c, int r) const;
  int Base();
  int Lut(int v) const { return LUT[std::clamp(v, -4096, 4095)]; }
  void CurrMinusPlusRef(int dest);
  void PlotContour(int shift, const Rect& R);
  void Follow(const Rect& R, int col, int row, int dcol, int drow, int level, int threshold, bool closed);
  void Draw_Cursor();
  void ClipAndDraw(Point p1, Point p2, const Rect& R);
  static int CompOutCode(Point p, const Rect& R);
  void DrawCursor(Point p1, Point p2, const Rect& R);
  void DrawTripod();
  void DrawNoSign();
  bool ReferenceMatches();
  // The grid R cut to the frames drawn (their allocations), so no read leaves a frame.
  Rect CutToFrames(Rect R);
  void EnsureLineArrays(int n);
  bool IdleRotate(long count);
  void MoveTo(gdi::DC& dc, Point3D p);
  void LineTo(gdi::DC& dc, Point3D p);
  int64_t MouseMsg(const dra::Msg& m);

  Frame* frameptr = nullptr;
  int ShiftDisplay = 7;
  bool Infinite_Rotate_Loop = false;
  bool RotatePending = false;
  int IdleId = -1;
  uint8_t BaseLUT[8192 + 3] = {};  // (3 more: the wire frame reads it four bytes at a time)
  uint8_t* LUT = BaseLUT + 4096;
  THorizon Horizon;
  double cos_table[360] = {};
  StepList Drawlist;
  std::vector<int> BottomX, BottomY, Index;
  std::vector<int> NextX, NextY, NextIndex;  // the line after the bottom one
  std::vector<uint8_t> LeftOut;  // DrawLeftOutPoints: 1 for a point no segment reached
  std::vector<int> LeftOutAt;    // the indices of those points (with AVX-512: of those in front)
  std::vector<double> LineU, LineV;          // scratch of ProjectLine
  std::vector<uint16_t> Marks;  // contour marks over the grid, one bit per level; 0 between pictures
  std::vector<uint32_t> LevelMarks[16];  // per level, the marked grid points in scan order
  // (c + preTransX) cos/sin of the rotation by column, (row argument + preTransZ) sin/cos by
  // row, from TableLeft / TableTop of the grid.
  std::vector<double> ColCos, ColSin, RowSin, RowCos;
  int TableLeft = 0, TableTop = 0;
  uint16_t MarkBit = 0;         // the level being traced
  int Averaging = 1, Averaging_Shift = 0, Averaging_Squared_Shift = 0;
  Point GridOrigin;  // top-left of the grid drawn
  int base = 0;  // colour-scale base in displayed values, for the drawing in progress
};

}  // namespace dra::views
