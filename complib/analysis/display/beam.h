// TBeam: what the component library's 2D and 3D beam views share: the view's own copy of the
// frame (a 124-row IBP frame stretched to 175 rows), the display look-up table from pixel values
// to palette entries, the zoom state, the frame cursor, the overlay switches and colours, and the
// pan navigator drawn in the view's corner while zoomed. A view has no window: it draws through
// the drawing context and into the surface bitmap its owner hands it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "complib/analysis/display/palettemap.h"
#include "complib/capture/vclframe.h"
#include "platform/base/pixeldepth.h"
#include "platform/gdi/dc.h"

namespace complib::analysis {
class TResults;
}

namespace complib::display {

using capture::TVCLFrame;
using capture::VCLHeader;
using dra::gdi::Point;
using dra::gdi::Rect;

// |PixelBits| of a header as the views take it: a depth of 0 or beyond the 24 bits a frame holds
// (its pixels are raw values x 128 in 32 bits) is taken as 8.
inline int PixelBitsOf(const VCLHeader& h) {
  const int n = dra::PixelDepth(h.PixelBits, dra::kMaxPixelDepth + 1);
  return n < 1 || n > dra::kMaxPixelDepth ? 8 : n;
}

inline constexpr int32_t kFlagIBP = 0x100;  // a 124-row pyroelectric frame, shown as 175 rows
inline constexpr int kIbpRows = 124, kIbpShownRows = 175;

enum TMouseButton { mbLeft = 0, mbRight = 1, mbMiddle = 2 };
enum TZoomTo : uint8_t { ztCursor = 0, ztCentroid = 1, ztPointer = 2 };

// Mouse cursors a view asks its owner to show.
using TCursor = int;
inline constexpr TCursor crDefault = 0, crCross = -3, crSizeNS = -7, crSizeWE = -9, crDrag = -12,
                         crSizeAll = -22, crPan = 2, crRotate = 3, crTilt = 4, crRotateTilt = 5;

// A marked pixel: a caller-owned singly linked list.
struct PixPoint {
  PixPoint* Next = nullptr;
  int X = 0;
  int Y = 0;
};

inline int RectWidth(const Rect& r) { return r.right - r.left; }
inline int RectHeight(const Rect& r) { return r.bottom - r.top; }
// Truncation of a double toward zero, kept inside the int range (NaN gives 0).
int Trunc(double v);

class TBeam {
 public:
  static constexpr int kLutSize = 131072, kLutMiddle = 65536;

  TBeam();
  virtual ~TBeam();
  TBeam(const TBeam&) = delete;

  // ---- virtual operations (the owner's calls) ----
  virtual void SetCanvas(dra::gdi::DC* canvas, dra::gdi::Bitmap8* surfaceBitmap);
  virtual void SetPalette(PaletteHandle palette) { FPalette = palette; }
  virtual void SetShowCrosshair(bool b) { FShowCrosshair = b; }
  virtual void SetTilt(int) {}
  virtual void SetRotate(int) {}
  virtual void SetSolid3D(bool b) { FSolid3D = b; }
  virtual void SetFrame(TVCLFrame<int>* src);
  virtual void SetZoom(int z);
  void SetZoomTo(TZoomTo m);
  virtual void SetZoomRect(Rect r);
  void SetFrameCursor(Point p);
  void SetScaleBase(int b) { FScaleBase = b; }
  // 0..7; other values are ignored. Clears an explicit colour window.
  void SetDisplayScale(int n);
  // An explicit colour window in raw pixel units (equal ends: the FScaleBase window).
  void SetScaleWindow(int lower, int upper) { FScaleLower = lower, FScaleUpper = upper; }
  virtual void SetPixPointList(PixPoint* list) { FPixPointList = list; }
  virtual void SetShowPixPoint(bool b) { FShowPixPoint = b; }
  virtual void DrawCrosshair() {}
  virtual void DrawCursor() {}
  void CheckFrameCursor(Point& p) const;
  void CheckZoomRect(Rect& r) const;
  virtual Point BeamToScreen(double, double) const { return {}; }
  virtual Point ScreenToBeam(double, double) const { return {}; }
  void DblClick();
  virtual void MouseDown(TMouseButton, unsigned, int, int) {}
  virtual void MouseMove(unsigned, int, int) {}
  virtual void MouseUp(TMouseButton, unsigned, int, int);
  virtual void Paint();
  virtual void Resize();
  // Copies the shared state of another view and takes over its frame (the owner's switch
  // between the 2D and 3D view).
  virtual void Assign(TBeam& src);

  // ---- non-virtual ----
  // The view's frame when it holds data, else null.
  TVCLFrame<int>* GetFFrame() const;
  // The frame cursor in the caller's frame rows.
  Point GetFrameCursor() const;
  void MakeLUT(TVCLFrame<int>* f);
  uint8_t Lut(int index) const { return FLUT[static_cast<std::size_t>(index + kLutMiddle)]; }
  bool BaseMouseDown(TMouseButton button, int x, int y);
  bool BaseMouseMove(int x, int y);
  // The navigator's outline and box for the current zoom (empty when none is drawn).
  void NavigatorRects(Rect& outline, Rect& box) const;
  int SurfaceWidth() const { return FSurfaceBitmap ? FSurfaceBitmap->Width() : 0; }
  int SurfaceHeight() const { return FSurfaceBitmap ? FSurfaceBitmap->Height() : 0; }

  // ---- state (read and set by the owner) ----
  std::unique_ptr<TVCLFrame<int>> FFrame;
  std::vector<uint8_t> FLUT;
  int FScaleLower = 0, FScaleUpper = 0;
  Point FFrameSize;
  double FRowScale = 1.0;
  Point FMouseDownPoint;
  Rect FSavedZoomRect;
  TMouseButton FMouseButton = mbLeft;
  Rect FNavigatorRect, FNavigatorBox;
  dra::gdi::DC* FCanvas = nullptr;
  dra::gdi::Bitmap8* FSurfaceBitmap = nullptr;
  PaletteHandle FPalette = nullptr;
  TColor FBackgroundColor = 0, FFillColor = 0, FApertureColor = 0, FTextColor = 0;
  bool FShowBeam = false, FShowCrosshair = false, FShowAperture = false, FShowCursor = false;
  int FTilt = 0, FRotate = 0;
  bool FSolid3D = false;
  Rect FViewRect;
  int FZoom = 0;
  TZoomTo FZoomTo = ztCentroid;
  int FMaxZoom = 0;
  Rect FZoomRect;
  Point FFrameCursor;
  uint8_t FCursorTo = 0;
  bool FCursorRotate = false;
  int FDisplayScale = 0;
  int FScaleBase = 0;
  PixPoint* FPixPointList = nullptr;
  bool FShowPixPoint = false;
  bool FShowRegion = false;
  Rect FRegion;
  TColor FRegionColor = kWhite;
  void (*OnRegionChange)(void* context, TBeam* sender) = nullptr;
  void* OnRegionChangeContext = nullptr;
  TCursor FMouseCursor = crDefault;
  bool FDragging = false;
  analysis::TResults* FResults = nullptr;

 protected:
  // Width and height of the shown frame (0 without one).
  int FrameWidth() const;
  int FrameHeight() const;
  void FireRegionChange() {
    if (OnRegionChange) OnRegionChange(OnRegionChangeContext, this);
  }
};

}  // namespace complib::display
