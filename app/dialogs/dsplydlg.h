// The Beam Display dialog: 2D or 3D view, cursors, origin, colours, Z scale, beam display
// mode, reference source, display thresholds and the 2D-only and 3D-only options.
//
// Thresholds are shown in energy-density units when the beam and frame energies are set.
// The upper threshold is stored negated when the user set it; 0 or more means "full scale",
// shown as the maximum pixel value of the frame on view less one. A threshold text left as
// shown keeps the stored value, so OK without edits changes nothing. While open it follows the
// display record (and the capture method, which locks the view in Live Video).
#pragma once

#include <string>
#include <vector>

#include "app/dialogs/ddialog.h"
#include "app/engine/settings/records.h"

class DisplayDialog : public TTDialog {
 public:
  DisplayDialog(dra::ui::Window* parent, TConfig* config, int resId = 16000);

  // The upper threshold shown for a stored value and the frame's maximum pixel value m.
  static int ShownUpperThreshold(double stored, int maxPixel);
  // The wire densities for a frame of w x h: "w X h", halved while w is 16 or more.
  static std::vector<std::string> WireDensities(int w, int h);
  // What the 3D boxes become after a click (focus: the box clicked; 0 none). Returns the
  // states of Wire Frame and Surface; `enabled` tells whether both are enabled.
  struct Boxes {
    bool wireFrame, surface, enabled;
  };
  static Boxes Settle3D(bool contour, bool wireFrame, bool surface, bool focusOnWireFrame);

  void EvBeamView();
  void Ev3D();
  // Beam Colors offers "Green" and "Yellow" in the 3D view only (the selection kept by text).
  void ColoursForView(bool view2D);
  void EvReferenceSource();
  void EvToolBar();

 protected:
  void ShowInForce() override;
  void Settle() override;
  void CloseWindow(int retValue) override;
  void Notify(int id, uint16_t code) override;

 private:
  DRADisplayStruct Display{};
  double SavedUpper = 0;
  bool Density = false;
  double Factor = 1.0;
  int AutoScalePos = 5;  // position of "Auto" in the Z Axis Scale list
  struct {
    XferCheck view2D, view3D;
    XferList cursors, cursorAxis, origin, beamColors, scale, beamDisplay, referenceSource;
    XferDouble lower, upper;
    XferCheck colorBar, cursorProfiles;
    XferList crosshair;
    XferCheck grid, crossHatch, contour, wireFrame, surface;
    XferInt rotate, tilt;
    XferList slice;
  } Xfer;
};
