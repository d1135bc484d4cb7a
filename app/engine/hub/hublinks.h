// What the configuration hub asks of objects that live in the window layers: the active beam
// view, the main frame window and the settings dialogs. The window classes derive from these
// interfaces; tests give them doubles.
#pragma once

#include <cstdint>
#include <string>

#include "app/engine/settings/records.h"
#include "platform/base/message.h"

class TConfig;

// The active beam view (2D or 3D) as the hub uses it: the view keeps its own copy of the
// display settings, which the hub reads and replaces.
class TBeamLink {
 public:
  virtual ~TBeamLink() = default;
  virtual DRADisplayStruct GetDisplay() = 0;
  virtual void SetDisplay(const DRADisplayStruct& display) = 0;
  // The colour-scale base of the view (lowest displayed pixel value).
  virtual int GetScaleBase() = 0;
  // The window that shows the view: what is posted for the view (the pan/zoom navigator's
  // messages) goes there and is handled by the view. Every view gives its own window.
  virtual dra::Handle ViewWindow() = 0;
  // The view's cursor in pixels of the frame it shows, and that frame's size (what the pan/zoom
  // navigator centres its display zoom on); false when the view has no cursor to give.
  virtual bool GetCursor(DRAPoint& cursor, DRAPoint& frameSize) { return false; }
  // Moves the cursor to a point of the frame shown (frame pixels); false without a cursor.
  virtual bool SetCursor(DRAPoint cursor) { return false; }
  // The crosshair in the user's units (origin coordinates times the pixel scale), and moving it.
  virtual bool GetCrossHairWorld(double& x, double& y) { return false; }
  virtual bool SetCrossHairWorld(double x, double y) { return false; }
  // The view's display colour table: 256 entries of red, green and blue; false without one.
  virtual bool GetColorTable(uint8_t (&rgb)[256][3]) { return false; }
};

// The main frame window's menu items that the misc settings drive. (Its caption is read and
// written with WM_GETTEXT and WM_SETTEXT sent to the main window's handle.)
class TMainFrameLink {
 public:
  virtual ~TMainFrameLink() = default;
  virtual void CheckMenuItem(int command, bool checked) = 0;
  // Renames an item of the Options menu (the main menu's second pop-up).
  virtual void SetMenuItemText(int command, const std::string& text) = 0;
};

// Runs the modal settings dialogs. Each dialog reads its record from the hub when it opens and,
// on OK, writes it back through the hub's setter.
class TSettingsDialogs {
 public:
  virtual ~TSettingsDialogs() = default;
  // Returned by Execute when the dialog could not be created.
  static constexpr int kNotCreated = -1;
  // Runs the dialog with the given resource id (11000 aperture, 12000 camera, ... 19500
  // divergence limits) modally over the main window. Returns IDOK, IDCANCEL or kNotCreated; a
  // failure of the dialog while it runs is thrown as a std::exception whose what() is shown.
  virtual int Execute(int resourceId, TConfig* config) = 0;
  // What changed under the dialogs open now: the record a settings notice names (its number;
  // told as the notice is posted or sent), or the run state. An open dialog that shows it
  // follows it. Nothing by default.
  virtual void InForceChanged(uint32_t /*notice*/) {}
  virtual void RunStateChanged() {}
};

