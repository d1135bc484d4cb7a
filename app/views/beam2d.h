// The 2D beam view without its window: the displayed part of the current frame stretched over
// the client area in false colour, the colour bar, the optional 8 x 8 grid with its scale text,
// and the overlays (drawn aperture, automatic aperture, display aperture, crosshair, cursor with
// its profiles). The mouse drags the crosshair, the cursor and the drawn aperture's centre, axes
// and rotation; a right double click puts the manual origin at the cursor; the right button
// held shows the aperture's nine handles.
//
// Every picture is drawn into the view bitmap and shown in one copy. A drag step touches only
// the overlay being dragged: its pixels are restored, the change applied, the overlay drawn
// again (saving what it covers) and the bitmap shown, without a paint of the view.
#pragma once

#include <functional>
#include <memory>

#include "app/views/beam.h"

namespace dra::views {

class TBeam2D;

// The overlays drawn into the view bitmap. They are made for the bitmap and client size of the
// moment (CreateBWObjects, again with every new view bitmap) and hold both.
class TBeam2DOverlays {
 public:
  virtual ~TBeam2DOverlays() = default;
  // (x, y) in window pixels; with save the pixels the overlay covers are kept for Restore.
  virtual void DrawCrosshair(bool save, int x, int y) = 0;
  virtual void DrawCursor(bool save, int x, int y) = 0;
  // The cursor profiles through the cursor's frame pixel.
  virtual void DrawProfile(bool save, Point cursor) = 0;
  // `which`: DRAGGING_APERTURE_CENTER (the drawn aperture, white), DRAW_AUTOAPERTURE (yellow),
  // DRAW_DISPLAYAPERTURE (black).
  virtual void DrawAperture(int which, bool save, const DRAApertureStruct& aperture) = 0;
  // Puts back the pixels saved for mode 1 (crosshair), 2 (cursor, then profile) or 3..6 (the
  // drawn aperture).
  virtual void Restore(int mode) = 0;
};
using TOverlayFactory = std::function<std::unique_ptr<TBeam2DOverlays>(TBeam2D& view, gdi::Bitmap8& bitmap, Rect client)>;

class TBeam2D : public TBeam {
 public:
  DRA_RESPONSE_TABLE_DECL;

  TBeam2D(TConfig* config, TFrameBuffer* framebuffer, TBeamWindowPort& port, const BeamDataStruct* beamdata = nullptr,
          TPaletteTables& tables = ProgramPaletteTables());
  ~TBeam2D() override;

  // How the overlays are made (the standard six of bwobject.h unless a factory is set).
  void SetOverlayFactory(TOverlayFactory factory) { OverlayFactory = std::move(factory); }
  TBeam2DOverlays* Overlays() const { return BWObjects.get(); }

  void SetupWindow() override;
  void Paint() override;
  void NewBitmap() override;

  void CreateBWObjects();
  void DeleteBWObjects();
  void DrawFrameWing(gdi::Bitmap8& bitmap);
  void DrawGrid(gdi::Bitmap8& bitmap);         // the grid lines
  void DrawGridCaption(gdi::Bitmap8& bitmap);  // "Grid Scale = ..." at the bottom left
  void DrawObject(int mode, bool save);
  void PaintAllBut(int mode);
  void RestoreBitmap(int mode);
  void ProcessCapturedDrag(Point P);
  int ApertureDragCheck(Point P);
  std::array<Point, 9> GetAperturePoints();
  void JumpCursorToPixel(Point q);
  void JumpCursorToBW(Point q);
  void DrawMagnifiedCursor() {}

  // Mouse (also reachable through the response table); points in client pixels.
  void EvMouseMove(Point P);
  void EvLButtonDown(Point P);
  void EvLButtonUp(Point P);
  void EvRButtonDown(Point P);
  void EvRButtonUp(Point P);
  void EvRButtonDblClk(Point P);

  bool SavedFlag = false;
  Point ApertureSavedPoint;
  int ApertureSavedRotation = 0;

 private:
  int64_t CcUpdateAperture(uint64_t wParam, int64_t lParam);
  int64_t CcUpdateDisplay(uint64_t wParam, int64_t lParam);
  int64_t MouseMsg(const dra::Msg& m);
  bool MouseAllowed();
  Point Snap(Point P) const;
  // The grid and the overlays except the one of `mode` (none for mode 0).
  void DrawOverlaysBut(int mode);
  // Applies the drag at P unless it was applied there last.
  void ApplyDrag(Point P);

  std::unique_ptr<TBeam2DOverlays> BWObjects;
  TOverlayFactory OverlayFactory;
  Point LastDragPoint{-1, -1};
  bool DragApplied = false;
};

}  // namespace dra::views
