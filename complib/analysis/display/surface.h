// TSurfaceII: the display surface of the component library. It owns the 2D and the 3D view
// (one active), the width-versus-distance plot and the palette list, draws everything into one
// client-size 8-bit bitmap (the view or the plot, then the result panels) and hands that
// picture to the window that shows it (complib/analysis/ui). The host sets the frames, the
// show items, the colour scheme and the panels' members.
//
// Palette files live in the palette folder: the program's folder, or its sub-folder Palette
// when that exists. Panel labels 9999 and 20000..20066 are the host program's string table
// entries (platform/base text.h); the library holds none.
#pragma once

#include <bitset>
#include <memory>
#include <string>
#include <vector>

#include "complib/analysis/display/beam2d.h"
#include "complib/analysis/display/beam3d.h"
#include "complib/analysis/display/palettemap.h"
#include "complib/analysis/display/plot.h"
#include "complib/analysis/display/surfacehost.h"
#include "complib/analysis/results.h"
#include "complib/capture/capsurface.h"

namespace complib::display {

using ShowWhichBeamResultsSet = std::bitset<17>;
using TShowColor = uint8_t;

class TSurfaceII : public SurfaceHost, public capture::ICaptureSurface {
 public:
  // `programFolder`: the folder of the program (ending with '/'); the palette folder is its
  // sub-folder Palette when that exists.
  explicit TSurfaceII(const std::string& programFolder);
  ~TSurfaceII() override;
  TSurfaceII(const TSurfaceII&) = delete;
  TSurfaceII& operator=(const TSurfaceII&) = delete;

  // The palette list, the palette and the active view's set-up (the component's Loaded step).
  void Loaded();

  // ---- show items and switches ----
  void SetShow(int item, bool value) override;
  bool GetShow(int item) const override;
  void SetShow3D(bool b);
  bool GetSolid3D() const { return FView->FSolid3D; }
  void SetShowWhichBeamResults(ShowWhichBeamResultsSet s) override;
  ShowWhichBeamResultsSet GetShowWhichBeamResults() const override { return FShowWhichBeamResults; }
  void SetShowColor(bool b);
  void SetSelectColor(TShowColor v);
  void SetPALFile(const std::string& name);
  void SetDarkBackground(bool b);

  // ---- frames ----
  void SetCurrentFrame(int n) override;
  int GetCurrentFrame() const override { return FCurrentFrame; }
  // The results engine the capture component measures with.
  analysis::TResults* Results() override { return FResults; }
  void SetZoomRect(Rect r);
  void SetResults(analysis::TResults* r);
  TVCLFrame<int>* GetDisplayFrame() const { return FView ? FView->GetFFrame() : nullptr; }
  Point GetFrameCursor() const { return FView->GetFrameCursor(); }
  void SetCalibratedEnergy(double e);
  void SetCalibratedEnergyUnits(analysis::TEnergyUnits u);
  TColor PassFailColor(int flag) const;

  // ---- drawing ----
  void CreateBitmap();
  void PaintSurface();
  void Repaint() { PaintSurface(); }

  // ---- SurfaceHost ----
  void Resize(int width, int height) override;
  dra::gdi::Bitmap8& Picture() override { return FBitmap; }
  void MouseDown(TMouseButton button, unsigned keys, int x, int y) override;
  void MouseMove(unsigned keys, int x, int y) override;
  void MouseUp(TMouseButton button, unsigned keys, int x, int y) override;
  void Click() override;
  void DblClick(TMouseButton button) override;
  TCursor Cursor() const override { return cursor_; }
  bool Dragging() const override { return captured_; }
  const ScrollBarState* ScrollBar() const override { return &FResultsScrollBar; }
  void ScrollTo(int position) override;
  std::string Hint() const override { return FHint; }

  // ---- panels (called by PaintSurface) ----
  void DisplayBeamResults();
  void DisplayBloom();
  void DisplayCursorValue();
  void DisplayM2Results();
  void DisplayMonitorResults();
  void DisplayRight();
  void DisplayColorBar();
  // The colour a colour-bar number of palette entry `entry` is written in: the entry's own,
  // or the text colour where the entry's would not stand out from the background.
  dra::gdi::Color ColorBarTextColor(int entry) const;

  // ---- members ----
  TBeam* FView = nullptr;
  std::unique_ptr<TBeam2D> FBeam2D;
  std::unique_ptr<TBeam3D> FBeam3D;
  TPlot FPlot;
  std::unique_ptr<TPaletteMap> FPaletteMap;
  PaletteHandle FPalette = nullptr;
  ScrollBarState FResultsScrollBar;
  dra::gdi::Bitmap8 FBitmap;
  std::unique_ptr<dra::gdi::DC> FBitmapCanvas;
  analysis::TResults* FResults = nullptr;
  bool FShow3D = false, FDarkBackground = true, FBeamDblClick = true;
  TShowColor FSelectColor = 0;
  bool FShowColor = false;
  ShowWhichBeamResultsSet FShowWhichBeamResults;
  bool FShowM2Results = false, FShowBeamResults = false, FLargeFont = false, FShowColorBar = false,
       FShowPassFail = false, FShowM2 = false, FShowCursorValue = false, FShowBloom = false;
  bool FMonitorMode = false, FShowRealTimeM2 = false, FShowM2Statistics = false;
  int FM2Runs = 0;
  analysis::StatStruct FWidthXStat, FWidthYStat, FDivergenceXStat, FDivergenceYStat, FM2XStat, FM2YStat,
      FAstigmatismStat;
  bool FShowRight = false;
  uint8_t FRightAlign = 0;
  std::vector<std::string> FRightText;
  std::vector<std::string> FBeamResultLabels, FBeamResultValues, FM2Labels, FM2Values, FM2StatLabels, FM2StatValues,
      FMonitorLabels, FMonitorValues;
  std::string FPaletteFolder, FPALFileName;
  TColor FBackgroundColor = 0, FFillColor = 0, FApertureColor = 0, FTextColor = 0;
  double FCalibratedEnergy = 0, FCalibratedTotal = 0, FEnergyFactor = 0, FDensityFactor = 0;
  analysis::TEnergyUnits FEnergyUnits = 0;
  std::string FEnergyUnitText;
  int FCurrentFrame = 0;
  std::string FHint;
  // The numbers the colour bar wrote at the last paint, top first: value and palette entry.
  std::vector<std::pair<int64_t, int>> FColorBarNumbers;
  void (*OnPaint)(void* context, TSurfaceII* sender) = nullptr;
  void* OnPaintContext = nullptr;

 private:
  static void PlotSelect(void* self, TPlot*, int index);
  void UseFont(int points);
  int ClientWidth() const { return FBitmap.Width(); }
  int ClientHeight() const { return FBitmap.Height(); }
  TCursor cursor_ = crDefault;
  bool captured_ = false;
  int width_ = 0, height_ = 0;
  bool loaded_ = false;
};

}  // namespace complib::display
