// TBeam2D: the false-colour 2D view. Every frame pixel goes through the look-up table into a
// frame-size 8-bit bitmap; the zoomed part of it is stretched onto the view rectangle of the
// surface bitmap, and the overlays are drawn over it: crosshair, aperture ellipse, marker
// rectangle, frame cursor with its two profiles, marked pixels and the pan navigator.
// The mouse drags the frame cursor, moves and sizes the marker rectangle and pans.
#pragma once

#include <cstdint>
#include <vector>

#include "complib/analysis/display/beam.h"

namespace complib::display {

using capture::ApertureStruct;

// The frame's pixel at column x, row y; EAccessViolation "Invalid x,y index - [x,y]" outside.
int GetPixel(const TVCLFrame<int>& frame, int x, int y);

// The traced outline of an ellipse given in surface coordinates: half of it as steps (dx, dy)
// in -1..1 from a start point; the other half is its point reflection.
struct EllipseChain {
  static constexpr int kMaxSteps = 16385;
  std::vector<Point> steps;  // without the end mark
  Point start;
  int startOctant = 0;  // the octant tracing began in (before the restart)
  bool Empty() const { return steps.empty(); }
};
// Traces the half outline (incremental, fixed-point scale 2^30). Nothing for an axis below 5, a
// value that is not finite, or an outline that would need more than kMaxSteps steps.
EllipseChain CalcEllipse(const ApertureStruct& a);
// Every point the two walks of a chain plot (the start point first), unclipped.
std::vector<Point> ChainPoints(const EllipseChain& chain);

class TBeam2D : public TBeam {
 public:
  TBeam2D();

  void SetPalette(PaletteHandle palette) override;
  void SetShowCrosshair(bool b) override;
  void SetFrame(TVCLFrame<int>* src) override;
  void SetPixPointList(PixPoint* list) override;
  void SetShowPixPoint(bool b) override;
  void DrawCrosshair() override;
  void DrawCursor() override;
  Point BeamToScreen(double x, double y) const override;
  Point ScreenToBeam(double x, double y) const override;
  void MouseDown(TMouseButton button, unsigned shift, int x, int y) override;
  void MouseMove(unsigned shift, int x, int y) override;
  void Paint() override;

  // Refills the frame bitmap from the frame through the look-up table (and the marked pixels).
  void SetFrameBitmap();
  void DrawAperture(const ApertureStruct& a);
  void DrawProfile();

  const dra::gdi::Bitmap8& FrameBitmap() const { return FBitmap; }

  dra::gdi::Bitmap8 FBitmap;
  Point FSavedCursor;
  Rect FSavedRegion;
  int FRegionEdgeX = 0, FRegionEdgeY = 0;
  EllipseChain FChain;

 private:
  void PaintAperture();
  void PaintRegion();
  // A line through (px, py) of slope m clipped to `r` as the cursor lines are: x from r.left to
  // r.right - 1, an end above r.top or at or below r.bottom moved along the line into it.
  static void ClipLine(double px, double py, double m, const Rect& r, double& x0, double& y0, double& x1, double& y1);
};

}  // namespace complib::display
