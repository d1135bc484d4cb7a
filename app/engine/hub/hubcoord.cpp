// Configuration hub: coordinate conversions between frame pixels, sensor ("physical") pixels
// and the user's origin.
//
// The hub supplies the geometry: the forms without explicit geometry take the capture location,
// size and resolution from the current frame's header (or the capture settings); the camera
// window and the lens flag always come from the settings, the manual origin from the active
// view's display record. The arithmetic is in world.h.
#include "app/engine/hub/config.h"
#include "app/engine/settings/world.h"

namespace {

dra::world::OriginSetup SetupOf(TConfig& config) {
  return dra::world::MakeOriginSetup(config.GetCameraSpecial(), config.GetCamera(), config.GetDisplay());
}

dra::world::Geometry GeometryOf(DRAPoint location, DRAPoint size, int r) {
  dra::world::Geometry g;
  g.loc = location;
  g.size = size;
  g.r = r;
  return g;
}

}  // namespace

// ---- Frame <-> physical ------------------------------------------------------------------------

void TConfig::FrameXYtoPhysicalXY(double& x, double& y) {
  const DRACaptureStruct c = GetCaptureInfo();
  dra::world::FrameToPhysical(x, y, c.CaptureLoc, c.CaptureResolution);
}

void TConfig::FrameXYtoPhysicalXY(int& x, int& y) {
  const DRACaptureStruct c = GetCaptureInfo();
  dra::world::FrameToPhysical(x, y, c.CaptureLoc, c.CaptureResolution);
}

TDblPoint TConfig::FrameXYtoPhysicalXY(TDblPoint point, DRAPoint location, int r) {
  dra::world::FrameToPhysical(point.x, point.y, location, r);
  return point;
}

void TConfig::PhysicalXYtoFrameXY(double& x, double& y) {
  const DRACaptureStruct c = GetCaptureInfo();
  dra::world::PhysicalToFrame(x, y, c.CaptureLoc, c.CaptureResolution);
}

void TConfig::PhysicalXYtoFrameXY(int& x, int& y) {
  const DRACaptureStruct c = GetCaptureInfo();
  dra::world::PhysicalToFrame(x, y, c.CaptureLoc, c.CaptureResolution);
}

TDblPoint TConfig::PhysicalXYtoFrameXY(TDblPoint point, DRAPoint location, int r) {
  dra::world::PhysicalToFrame(point.x, point.y, location, r);
  return point;
}

// ---- Physical <-> origin -----------------------------------------------------------------------

void TConfig::PhysicalXYtoOriginXY(double& x, double& y, int mode) {
  dra::world::PhysicalToOrigin(x, y, dra::world::MakeGeometry(GetCaptureInfo()), SetupOf(*this), mode);
}

void TConfig::PhysicalXYtoOriginXY(int& x, int& y, int mode) {
  dra::world::PhysicalToOrigin(x, y, dra::world::MakeGeometry(GetCaptureInfo()), SetupOf(*this), mode);
}

TDblPoint TConfig::PhysicalXYtoOriginXY(TDblPoint point, DRAPoint location, DRAPoint size, int r, int mode) {
  dra::world::PhysicalToOrigin(point.x, point.y, GeometryOf(location, size, r), SetupOf(*this), mode);
  return point;
}

void TConfig::OriginXYtoPhysicalXY(double& x, double& y, int mode) {
  dra::world::OriginToPhysical(x, y, dra::world::MakeGeometry(GetCaptureInfo()), SetupOf(*this), mode);
}

void TConfig::OriginXYtoPhysicalXY(int& x, int& y, int mode) {
  dra::world::OriginToPhysical(x, y, dra::world::MakeGeometry(GetCaptureInfo()), SetupOf(*this), mode);
}

TDblPoint TConfig::OriginXYtoPhysicalXY(TDblPoint point, DRAPoint location, DRAPoint size, int r, int mode) {
  dra::world::OriginToPhysical(point.x, point.y, GeometryOf(location, size, r), SetupOf(*this), mode);
  return point;
}

void TConfig::OriginXYtoFrameXY(double& x, double& y) {
  const DRACameraStruct camera = GetCamera();
  // The hub's own display record gives the origin mode.
  dra::world::OriginToFrame(x, y, dra::world::MakeGeometry(GetCaptureInfo()), SetupOf(*this), Display.Origin,
                            camera.PixelHScale, camera.PixelVScale);
}

DRAPoint TConfig::GetOrigin(const DRAHeader* header) {
  const DRACaptureStruct c = header ? header->Capture : GetCaptureInfo();
  return dra::world::OriginMark(dra::world::MakeGeometry(c), SetupOf(*this), GetDisplay().Origin);
}

TDblRect TConfig::GetWorldCoordinates() {
  const DRACaptureStruct corners = isRunning ? GetCapture() : GetCaptureInfo();
  const DRACameraStruct camera = GetCamera();
  return dra::world::WorldCoordinates(dra::world::MakeGeometry(corners), dra::world::MakeGeometry(GetCaptureInfo()),
                                      SetupOf(*this), GetDisplay().Origin, camera.PixelHScale, camera.PixelVScale);
}

TDblPoint TConfig::GetPixelScale() {
  const DRACameraStruct camera = GetCamera();
  return TDblPoint(camera.PixelHScale, camera.PixelVScale);
}
