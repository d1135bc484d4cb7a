// The Aperture dialog: the manually drawn aperture (shape, centre, axes, rotation), the
// shape drawn for the beam width and the auto aperture switch. The configuration holds the
// aperture in frame pixels; the dialog shows it in the user's units (the centre relative to
// the chosen origin, everything times the pixel scale, the axes also times 2^r for a capture
// resolution r) and hands it back in those units to SetApertureWorld.
#pragma once

#include "app/dialogs/ddialog.h"
#include "platform/base/dblgeom.h"
#include "app/engine/settings/records.h"

class ApertureDialog : public TTDialog {
 public:
  ApertureDialog(dra::ui::Window* parent, TConfig* config, int resId = 11000);

  // An axis of `pixels` frame pixels in world units, and the spin step of a world length:
  // both scale by 2^r x the pixel scale.
  static double AxisToWorld(double pixels, int r, double scale);
  static double SpinStep(int r, double scale) { return AxisToWorld(1.0, r, scale); }
  // The shape lists' texts.
  void EvShape();

 protected:
  void ShowInForce() override;
  void Settle() override;
  void CloseWindow(int retValue) override;
  void Notify(int id, uint16_t code) override;

 private:
  // The capture resolution of the frame shown (of the capture settings without one).
  int ShownResolution();
  // The aperture's centre as the dialog shows it: from the origin, in world units.
  TDblPoint WorldCenter(const DRAApertureStruct& a, TDblPoint scale);

  DRAApertureStruct Aperture{};
  int Resolution = 0;  // of the frame shown
  struct {
    XferList drawShape;
    XferDouble centerX, centerY, major, minor;
    XferInt rotation;
    XferList displayShape;
    XferCheck autoAperture;
  } Xfer;
};
