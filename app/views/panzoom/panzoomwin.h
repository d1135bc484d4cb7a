// The pan/zoom navigator's window: an MDI child (class "PanZoom") that shows the sensor as its
// client area, the capture window as a grey rectangle, the displayed part of a display zoom
// as a light grey one inside it and the origin as a small red square (panzoomnav.h does the
// arithmetic and the drawing; this class routes the window's messages to it).
//
// Messages (the window's response table; the MDI client passes the notices on):
//   CC_UPDATE_CAMERA, _CAMERA_SPECIAL, _CAPTURE, _DISPLAY, _MISC: TPanZoomNav::CcUpdateConfig;
//   CC_VIRTUAL_KEY: Ctrl + arrows move the capture window by a line;
//   WM_HSCROLL, WM_VSCROLL: the capture window, by arrows, trough and thumb (or, at a display
//     zoom, the displayed part);
//   WM_RBUTTONDBLCLK: display zoom in and out; with Ctrl the last zoom-table entry, with Shift
//     the first, about the same centre;
//   WM_LBUTTONDOWN in context-help mode: WM_COMMAND 26002 to the MDI client;
//   WM_MOUSEMOVE: the cursor; WM_MOVE, WM_SIZE: the placement "PanZoomWindow" in the registry.
// At idle time (and when the program greys or enables the menus for a run) the scroll bars
// follow whether a run holds the capture window (TPanZoomNav::EnableBars).
// Installed in the hub with TConfig::SetPanZoom by SetupWindow (removed when it goes); the MDI
// client calls UpdateConfig(frame) for every frame it shows (TCaptureLinks::PanZoomUpdateConfig).
#pragma once

#include <memory>

#include "app/views/panzoom/panzoomnav.h"
#include "platform/gdi/bitmap8.h"
#include "platform/ui/mdi.h"

class TConfig;

namespace dra::views {

class TPanZoom : public ui::MdiChild {
 public:
  DRA_RESPONSE_TABLE_DECL;

  // host: the program as the navigator sees it (null: the hub's TConfigPanZoomHost).
  TPanZoom(ui::MdiClient& area, TConfig* config, TPanZoomHost* host = nullptr);
  ~TPanZoom() override;

  // The geometry of a frame shown.
  void UpdateConfig(int frame) { Nav->UpdateConfig(frame); }
  // Default outer rectangle: a client area 256 pixels wide with the sensor's shape, at the
  // lower-left corner of the MDI client.
  ui::Rect GetSizeAndPosition();
  void SaveWindowPlacement();

  TPanZoomNav& Navigator() { return *Nav; }
  const gdi::Bitmap8& Bitmap() const { return Big; }

 protected:
  void SetupWindow() override;
  void Paint(ui::Painter& p, const ui::Rect& invalid) override;

 private:
  class Port;
  int64_t CcUpdateConfig(uint64_t notice, int64_t);
  int64_t CcVirtualKey(uint64_t, int64_t lParam);
  int64_t EvHScroll(uint64_t wParam, int64_t);
  int64_t EvVScroll(uint64_t wParam, int64_t);
  int64_t EvRButtonDblClk(uint64_t keys, int64_t point);
  int64_t EvLButtonDown(uint64_t, int64_t);
  int64_t EvMouseMove(uint64_t, int64_t point);
  int64_t EvMove(uint64_t, int64_t);
  int64_t EvSize(uint64_t, int64_t);
  // Draws the navigator into the client-size bitmap.
  void Redraw();

  TConfig* Config;
  std::unique_ptr<TPanZoomHost> OwnHost;
  std::unique_ptr<Port> PortImpl;
  std::unique_ptr<TPanZoomNav> Nav;
  gdi::Bitmap8 Big;
  int IdleId = 0;
};

}  // namespace dra::views
