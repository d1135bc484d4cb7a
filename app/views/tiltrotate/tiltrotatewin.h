// The tilt/rotate window: an MDI child (class "TiltRotate") with both scroll bars and the axis
// indicator in its 192 x 192 client area (tiltrotate.h does the arithmetic and the drawing; this
// class routes the window's messages to it). It lives as long as the MDI client (no close box);
// the MDI client shows it with the 3D view and hides it with the 2D view.
//
// Messages: CC_UPDATE_DISPLAY (the angles follow the settings), WM_HSCROLL (rotation),
// WM_VSCROLL (tilt), WM_LBUTTONDOWN in context-help mode (WM_COMMAND 26003 to the MDI client),
// WM_MOVE and WM_SIZE (the placement "TiltRotateWindow").
#pragma once

#include <memory>

#include "app/views/tiltrotate/tiltrotate.h"
#include "platform/ui/mdi.h"

namespace dra::views {

class TTiltRotate : public ui::MdiChild {
 public:
  DRA_RESPONSE_TABLE_DECL;

  TTiltRotate(ui::MdiClient& area, TConfig* config);
  ~TTiltRotate() override;

  TTiltRotateCore& Core() { return *Core_; }
  void SetTiltRotate(int tilt, int rotation, unsigned code) { Core_->SetTiltRotate(tilt, rotation, code); }
  // The window's outer rectangle for a 192 x 192 client area, at the bottom of the MDI client,
  // just left of `beamLeft` (the left edge of the beam view's largest placement).
  ui::Rect GetSizeAndPosition(int beamLeft);
  void SaveWindowPlacement();
  const gdi::Bitmap8& Bitmap() const { return Big; }

 protected:
  void SetupWindow() override;
  void Paint(ui::Painter& p, const ui::Rect& invalid) override;

 private:
  class Port;
  int64_t CcUpdateConfig(uint64_t, int64_t);
  int64_t EvHScroll(uint64_t wParam, int64_t);
  int64_t EvVScroll(uint64_t wParam, int64_t);
  int64_t EvLButtonDown(uint64_t, int64_t);
  int64_t EvMove(uint64_t, int64_t);
  int64_t EvSize(uint64_t, int64_t);
  void Redraw();

  TConfig* Config;
  std::unique_ptr<Port> PortImpl;
  std::unique_ptr<TTiltRotateCore> Core_;
  gdi::Bitmap8 Big;
};

}  // namespace dra::views
