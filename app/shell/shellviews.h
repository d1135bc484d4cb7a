// The windows of DRA-USB as the MDI client sees them. The window classes derive from these;
// the tests give doubles. Every window is also an event handler that receives the notices
// its response table lists (Handler()).
#pragma once

#include <cstdint>
#include <string>

#include "app/engine/hub/hublinks.h"
#include "platform/base/handler.h"
#include "platform/gdi/bitmap8.h"

namespace dra::views {
class TBeamViewLinks;
}

// A child window of the MDI client (results, histogram, pan/zoom, tilt/rotate).
class TShellView {
 public:
  virtual ~TShellView() = default;
  virtual dra::EventHandler& Handler() = 0;
  virtual bool IsIconic() { return false; }
  virtual bool IsVisible() { return true; }
  // SW_* show command (0 hide, 3 maximised, 5 shown, 9 restore).
  virtual void Show(int showCommand) {}
  // The display colours changed (the windows that draw in them take the new ones).
  virtual void NewColors() {}
  // Stores the window's placement, as it does when the user moves it.
  virtual void SaveWindowPlacement() {}
};

// The pan/zoom navigator: takes the geometry of every frame shown.
class TShellPanZoom : public TShellView {
 public:
  virtual void UpdateConfig(int frame) = 0;
  // A run that holds the capture window began or ended: the scroll bars say so now.
  virtual void EnableBars() {}
};

// The active beam view: the hub reads its display record (TBeamLink); the capture object asks
// it to show frames.
class TShellBeamView : public TShellView, public TBeamLink {
 public:
  // Shows `frame` (its display bitmap is valid when bitmapValid) and posts CC_DISPLAY_DONE
  // (lParam the frame) to the MDI client once it is painted.
  virtual void UpdateConfig(int frame, bool bitmapValid) = 0;
  // Shows a stored frame; no completion is reported.
  virtual void ShowFrame(int frame) { UpdateConfig(frame, true); }
  // The crosshair point in frame pixels; false when the view keeps none.
  virtual bool GetCrossHair(DRAPoint& crossHair) { return false; }
  // The display scale changed (before NewColors): the colour scale starts again at its top.
  virtual void NewScale() {}
  // NewColors (TShellView): also when the thresholds or the scale changed.
  // The view's client-size picture as last built, with its overlays (a view of the view's own
  // bitmap; empty before the first picture).
  virtual dra::gdi::Bitmap8 ViewBitmap() = 0;
  // Shows `frame` and builds its picture now, whatever the window system paints; the picture
  // as ViewBitmap gives it.
  virtual dra::gdi::Bitmap8 BuildFrame(int frame) = 0;
  // The links the view's own handlers (those its window runs: input, comment dialog, builds)
  // are run through; the MDI client gives itself when it takes the view. A view without
  // handlers of its own ignores them.
  virtual void SetViewLinks(dra::views::TBeamViewLinks* links) {}
};

// The main frame window: the receiver of notices for its tool bars, its menu and its cursor.
class TShellFrameWindow : public TShellView, public TMainFrameLink {
 public:
  virtual void EnableMenuCommand(uint32_t id, bool enabled) {}
  virtual void SetMenuText(uint32_t id, const std::string& text) {}
  // Greys (false) or enables every item of the menu bar by position (the program's frame does).
  virtual void EnableMenuBar(bool enabled) {}
  virtual void DrawMenuBar() {}
  virtual void SetWaitCursor(bool wait) {}
  // The check mark of a menu item (the Factory items keep their state there).
  virtual bool IsMenuItemChecked(uint32_t id) { return false; }
  // The Factory menu on the menu bar.
  virtual bool FactoryMenuShown() { return false; }
  virtual void ShowFactoryMenu(bool show) {}
};
