// TPlot: the width-versus-distance plot of an M-squared frame series. Beam widths X and Y of
// every frame against its position along the beam (world values, millimetres), with a scale
// grid, the fitted width curves, markers for the current frame and for frames left out of the
// fit. A click on a marker selects that frame. Drawn into the surface's 8-bit bitmap.
#pragma once

#include <cstdint>

#include "complib/analysis/display/beam.h"
#include "complib/analysis/fit/m2fit.h"

namespace complib::display {

class TPlot {
 public:
  double ZMin = 0, ZMax = 0, WidthMin = 0, WidthMax = 0;
  double ZPixels = 0, WidthPixels = 0;
  int SurfaceHeight = 0;  // the owner's height, for mouse rows
  dra::gdi::DC* Canvas = nullptr;
  dra::gdi::Bitmap8* Bitmap = nullptr;
  TColor FontColor = RgbColor(192, 192, 192), GridColor = RgbColor(128, 128, 128);
  bool Showing = false;
  TVCLFrame<int>** Frames = nullptr;
  int FrameCount = 0;
  int CurrentIndex = 0;
  TVCLFrame<int>* CurrentFrame = nullptr;
  TCursor Cursor = crDefault;
  int HotIndex = 0;
  void (*OnSelect)(void* context, TPlot* sender, int index) = nullptr;
  void* OnSelectContext = nullptr;
  int CaptureResolution = 0;
  double PixelHScale = 0, PixelVScale = 0;
  analysis::M2ResultsStruct M2Results;

  // `frames` points at entry 0 of the frame array: frames 1.. up to the first null are the
  // series; entries firstIndex..0 (firstIndex <= 0) are the special frames before it (the
  // capture component's working and calibration frames, -6..0), which may be made current
  // and shown but are not plotted.
  void SetFrameArray(TVCLFrame<int>** frames, int firstIndex = 0);
  int FirstIndex = 0;
  void SetCurrentFrame(int index);
  void Paint();
  void PlotScaleGrid();
  void PlotPoint(int index, bool current, bool excluded);
  void PlotPointt(int x, int y, const uint16_t* mask, int width, int height, bool invert, uint8_t colour);
  void Resize();
  void MouseMove(unsigned shift, int x, int y);
  void Click();

  // The grid the axes give (for tests and the panels): first line and step of each axis, in
  // thousandths of a millimetre (width) and millimetres (Z); step 0 draws no lines.
  struct Grid {
    int64_t widthFirst = 0, widthStep = 0, zFirst = 0, zStep = 0;
  };
  Grid AxisGrid() const;

 private:
  double ZOf(int j) const;
  double WidthXOf(int j) const;
  double WidthYOf(int j) const;
};

}  // namespace complib::display
