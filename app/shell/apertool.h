// The aperture tool bar: the drawn aperture (shape, centre, axes, rotation, displayed shape,
// automatic aperture), shown and typed in the user's coordinates (origin and units of the
// display settings) and stored in frame pixels through TConfig::SetAperture. The minor axis
// and the rotation show for ellipses and rectangles only; for those the minor axis never
// exceeds the major one. When the capture size of the current frame changes width, the stored
// aperture is scaled by the width ratio (axes at least 12 frame pixels). Right double click:
// Options > Aperture. Help id 11000.
#pragma once

#include "platform/base/dblgeom.h"
#include "app/engine/settings/records.h"
#include "app/shell/halvickgadget.h"

class TApertureToolbar : public TToolbarBase {
 public:
  TApertureToolbar(TConfig* config, dra::ui::Window& frame);

  void SetValues() override;
  void Notice(uint32_t message, int64_t lParam) override;
  // A point in the user's units to frame pixels.
  void OriginXYtoFrameXY(double& x, double& y);

 protected:
  void Build() override;
  void Apply(int id) override;
  bool HandlesButton(int id) const override { return id == 11012; }
  // The aperture is the run's until it ends: every item is greyed while a run holds it.
  bool HeldDuringRun(int) const override { return true; }
  void RightDoubleClick(uint64_t keys) override;

 private:
  void FollowCaptureGeometry();
  DRACaptureStruct CurrentCapture();
  DRAApertureStruct Aperture{};
  DRACaptureStruct Capture{};
  TDblPoint PixelScale{1.0, 1.0};
};

// The aperture kept in place on the sensor when the capture width changes from oldWidth to
// newWidth: centre and axes scaled by the ratio, axes at least 12 frame pixels.
DRAApertureStruct ScaleApertureToWidth(DRAApertureStruct a, int oldWidth, int newWidth);
