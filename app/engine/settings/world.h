// Coordinates: frame pixels (column, row of the captured frame), physical coordinates (sensor
// pixels) and origin coordinates (sensor pixels from the origin the user chose, with the y
// direction that origin implies). The configuration hub supplies the geometry and the camera
// window; these functions only compute.
#pragma once

#include "platform/base/dblgeom.h"
#include "app/engine/settings/records.h"

namespace dra::world {

// The capture geometry of a conversion: capture location (sensor pixels), capture size (frame
// pixels) and resolution r (one frame pixel covers 2^r sensor pixels per axis).
struct Geometry {
  DRAPoint loc{0, 0};
  DRAPoint size{0, 0};
  int r = 0;
};

// What the origin modes need besides the geometry: the camera window, the lens flag and the
// manual origin (sensor pixels).
struct OriginSetup {
  int Hs = 0;  // HorizontalStart
  int Hn = 0;  // HorizontalSize
  int Vs = 0;  // VerticalStart
  int Vn = 0;  // VerticalSize
  bool lens = false;
  DRAPoint manual{0, 0};
};

OriginSetup MakeOriginSetup(const DRACameraSpecialStruct& special, const DRACameraStruct& camera,
                            const DRADisplayStruct& display);
Geometry MakeGeometry(const DRACaptureStruct& capture);

// Where the region of a camera record's format lies in sensor coordinates (a frame's
// CaptureLoc) in the camera window `w`: a frame's rows are the camera's upside down unless the
// lens flag is set, so without it the region's rows are counted from the other end of the
// window (clamped to 0..INT32_MAX).
DRAPoint RegionPlace(const DRACameraStruct& camera, const DRACameraSpecialStruct& w);
// The region's height in sensor rows (its format's rows times the row subsampling).
long long RegionRows(const DRACameraStruct& camera);
// The place a stored frame was read at, from its header as the build that wrote it meant it.
// Earlier builds stored the region's format offset as CaptureLoc (rows counted from the top of
// the camera window): a header whose CaptureLoc is its own camera record's offset, without the
// lens flag, gives the place those rows make in its own camera window (the same number when the
// region is centred top to bottom, so a header of this build is read as it is).
DRAPoint StoredFramePlace(const DRAHeader& header);

// Origin modes.
enum OriginMode { kManual = 0, kDetectorUL = 1, kDetectorLL = 2, kWindowUL = 3, kWindowLL = 4 };

// 2^r for a resolution. Resolutions outside 0..30 are taken as 0 (a binning power is never
// negative, and a shift by 31 or more would overflow).
int Scale(int r);

void FrameToPhysical(double& x, double& y, DRAPoint loc, int r);
void PhysicalToFrame(double& x, double& y, DRAPoint loc, int r);
// Any other mode than 0..4 leaves the point unchanged.
void PhysicalToOrigin(double& x, double& y, const Geometry& g, const OriginSetup& o, int mode);
void OriginToPhysical(double& x, double& y, const Geometry& g, const OriginSetup& o, int mode);

// Integer forms: converted through double and truncated toward zero (clamped to the int range).
void FrameToPhysical(int& x, int& y, DRAPoint loc, int r);
void PhysicalToFrame(int& x, int& y, DRAPoint loc, int r);
void PhysicalToOrigin(int& x, int& y, const Geometry& g, const OriginSetup& o, int mode);
void OriginToPhysical(int& x, int& y, const Geometry& g, const OriginSetup& o, int mode);

// Displayed world values (origin coordinates times the pixel scale) to frame coordinates.
void OriginToFrame(double& x, double& y, const Geometry& g, const OriginSetup& o, int mode, double hscale,
                   double vscale);

// The origin mark (sensor pixels) on which the crosshair of mode 4 sits.
DRAPoint OriginMark(const Geometry& g, const OriginSetup& o, int mode);

// The captured area in displayed world units: corners (x0, y0) and (x0 + (w-1)*2^r,
// y0 + (h-1)*2^r) of `corners`, converted to origin coordinates with the geometry `conv`,
// times the pixel scales. Returned as (corner 1 x, corner 1 y, corner 2 x, corner 2 y).
TDblRect WorldCoordinates(const Geometry& corners, const Geometry& conv, const OriginSetup& o, int mode,
                          double hscale, double vscale);

}  // namespace dra::world
