// The Computations dialog: beam energy and unit, quantitative results with the beam width
// method and clip levels, elliptical results, Gauss and top-hat fits, divergence with its
// distances and reference diameters, histogram bucket size and running statistics.
#pragma once

#include <utility>

#include "app/dialogs/ddialog.h"
#include "app/engine/settings/records.h"

class TUnits;

class CompDialog : public TTDialog {
 public:
  CompDialog(dra::ui::Window* parent, TConfig* config, TUnits* units, int resId = 15000);
  CompDialog(dra::ui::Window* parent, TConfig* config, int resId = 15000);

  // The reference diameters (X, Y) of a beam of widths wx, wy (pixels) rotated by `degrees`,
  // with pixel sizes sx, sy: each width taken along its own axis.
  static std::pair<double, double> ReferenceDiameters(double wx, double wy, double degrees, double sx, double sy);

  void EvBeamWidthMethod();
  void EvDivergenceMethod();
  void EvEllip();
  void EvSetReferenceDiameter();
  void EvStatisticsMethod();

 protected:
  void ShowInForce() override;
  void Settle() override;
  void CloseWindow(int retValue) override;
  void Notify(int id, uint16_t code) override;

 private:
  DRAComputationsStruct Computations{};
  TUnits* Units;
  bool HasAperture = false;
  struct {
    XferDouble energyOfBeam;
    XferList energyUnits;
    XferCheck quant;
    XferList beamWidthMethod;
    XferDouble clipLow, clipHigh, multiplier;
    XferCheck ellip, gauss;
    XferList gaussMethod;
    XferCheck tophat;
    XferList tophatMethod;
    XferCheck divergence;
    XferList divergenceMethod;
    XferDouble focalLength, separation, xReference, yReference;
    XferCheck histogram;
    XferInt bucketSize;
    XferCheck statistics;
    XferList statisticsMethod;
    XferInt frames;
    XferTime time;
  } Xfer;
};
