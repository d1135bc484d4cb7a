/*
 * Builds the program's built-in settings records. Each Default function value-initialises one
 * packed record, so every byte starts at zero. It then sets only the fields whose default is
 * non-zero and returns the record by value, so callers get independent copies. SetText fills the
 * fixed char arrays, and KeepContourOrWireFrame repairs a display record in place.
 */
#include "app/engine/settings/records.h"

#include <cstring>

namespace {

// Clears the whole array, then copies at most N - 1 characters, so the last byte is always zero. A
// longer source is cut off at N - 1 characters, and bytes after a short source stay zero.
template <size_t N>
void SetText(char (&dst)[N], const char* src) {
  std::memset(dst, 0, N);
  std::strncpy(dst, src, N - 1);
}

}  // namespace

DRAApertureStruct DefaultAperture() {
  DRAApertureStruct a{};
  a.DrawShape = 0;
  a.CenterXLoc = 16.0;
  a.CenterYLoc = 15.0;
  a.Major = 8.0;
  a.Minor = 8.0;
  a.Rotation = 0;
  a.DisplayShape = 0;
  // With the automatic aperture off, AutoApertureMult is kept only as the value used once it is
  // turned on.
  a.AutoAperture = false;
  a.AutoApertureMult = 2.0;
  return a;
}

DRACameraStruct DefaultCamera() {
  DRACameraStruct c{};
  SetText(c.CameraName, "Offline");
  SetText(c.CAMFile, "Offline");
  // Sub-sampling 1 on both axes with flags 0 reads the 640 x 480 format at full resolution.
  c.FrameFormat = -1;
  c.Format.xOffset = 0;
  c.Format.yOffset = 0;
  c.Format.width = 640;
  c.Format.height = 480;
  c.Format.pixelFormat = 0;
  c.Format.subSampleX = 1;
  c.Format.flagsX = 0;
  c.Format.subSampleY = 1;
  c.Format.flagsY = 0;
  c.Resolution = 0;
  c.PixelBits = 8;
  // FrameRate is a factor on MaxFrameRate, so 1.0 here means the full 60.
  c.FrameRate = 1.0;
  c.MaxFrameRate = 60.0;
  c.InputTrigger = false;
  c.ExposureDelay = 0.0;
  c.StrobeOutput = false;
  c.StrobeDelay = 0.0;
  c.NumberFrames = 16;
  // 4800 KB is 4,915,200 bytes, exactly 16 frames of 640 x 480 at one byte per 8-bit pixel, so the
  // buffer size agrees with NumberFrames.
  c.FrameBufferSize = 4800;
  c.FramesNotSize = true;
  c.PixelHScale = 7.4;
  c.PixelVScale = 7.4;
  c.PixelUnits = 1;
  c.Gamma = 1.0;
  c.Lens = false;
  return c;
}

DRACameraSpecialStruct DefaultCameraSpecial() {
  DRACameraSpecialStruct s{};
  s.SyncPolarity = false;
  s.ERCPolarity = false;
  s.TransferMode = 2;
  s.ScanMode = 0;
  s.Shutter = false;
  s.Integration = false;
  s.IntegrationPolarity = false;
  // The seven values fill PLL[7] in order. The window set below matches the 640 x 480 camera
  // format.
  const int32_t pll[7] = {769, 3, 6, 0, 1909, 1489, 1024};
  for (int i = 0; i < 7; ++i) s.PLL[i] = pll[i];
  s.HorizontalStart = 0;
  s.HorizontalSize = 640;
  s.VerticalStart = 0;
  s.VerticalSize = 480;
  return s;
}

DRACaptureStruct DefaultCapture() {
  DRACaptureStruct c{};
  c.CaptureMethod = 0;
  c.CaptureInterval = 1;
  c.BlockLength = 1;
  c.Integration = 1;
  c.PostFrameBuffer = false;
  c.PostFile = true;
  c.PostStart = 1;
  c.PostNumber = 1;
  c.CameraInput = 0;
  c.CameraGain = 1.0;
  c.CameraBlackLevel = 1;
  c.CameraExposure = 33.33;
  c.TriggerType = 0;
  c.TriggerOutAlways = true;
  c.TriggerOutDelay = true;
  c.TriggerPolarity = false;
  c.TriggerInterval = 1;
  c.VideoTriggerLevel = 0;
  c.Summing = false;
  c.SummingFrames = 16;
  c.Average = false;
  c.AverageFrames = 16;
  c.GainCorrect = false;
  c.ReferenceSubtract = false;
  c.Convolution = 0;
  c.ReferenceSource = 0;
  // The sensor limits and CaptureSize repeat the camera's 640 x 480 format, with the capture
  // window at the origin.
  c.MaxHorizontal = 640;
  c.MaxVertical = 480;
  c.ZoomIndex = 0;
  c.NumZooms = 1;
  c.CaptureLoc = {0, 0};
  c.CaptureSize = {640, 480};
  c.CaptureResolution = -1;  // replaced from the zoom table
  return c;
}

DRACaptureToolbarStruct DefaultCaptureToolbar() {
  DRACaptureToolbarStruct t{};
  // Only these gadgets start shown. Every other toolbar field stays zero from the
  // value-initialisation, so it is hidden.
  t.CaptureMethod = 1;
  t.CaptureInterval = 1;
  t.CameraGain = 1;
  t.CameraExposure = 1;
  t.TriggerType = 1;
  t.VideoTriggerLevel = 1;
  t.SummingFrames = 1;
  t.WriteProtect = 1;
  return t;
}

DRAComputationsStruct DefaultComputations() {
  DRAComputationsStruct c{};
  c.EnergyUnits = 6;
  c.Quant = true;
  c.BeamWidthMethod = 0;
  c.ClipLow = 10.0;
  c.ClipHigh = 90.0;
  c.Multiplier = 1.561;
  c.FocalLength = 0.5;
  c.Separation = 0.5;
  c.BucketSize = 16;
  c.StatisticsMethod = 0;
  c.Time = 300;
  c.Frames = 64;
  return c;
}

DRADisplayStruct DefaultDisplay() {
  DRADisplayStruct d{};
  d.BeamView2D = true;
  d.Cursors = 1;
  d.CursorProfiles = true;
  d.Origin = 3;
  d.ManualOrigin = {0, 0};
  d.BeamColors = 1;
  d.WireFrame = true;  // contour is off: the 3D view draws the wire frame
  return d;
}

// Only ever turns WireFrame on and never clears it. With Contour on, WireFrame is left as it was,
// so contour on with wire frame off passes through unchanged. Contour off with wire frame off
// becomes contour off with wire frame on.
void KeepContourOrWireFrame(DRADisplayStruct& display) {
  if (!display.Contour) display.WireFrame = true;
}

DRADisplayToolbarStruct DefaultDisplayToolbar() {
  DRADisplayToolbarStruct t{};
  t.BeamView = 1;
  t.BeamColors = 1;
  t.Crosshair = 1;
  t.Grid = 1;
  t.CrossHatch = 1;
  t.WireFrame = 1;
  return t;
}

DRAExportStruct DefaultExport() {
  DRAExportStruct e{};
  e.StartFrame = 1;
  e.NumberFrames = 1;
  e.BMP = true;
  return e;
}

DRAFROGStruct DefaultFROG() {
  DRAFROGStruct f{};
  f.UseHeaderInfo = true;
  f.DelayIncrement = 10.0;
  f.WavelengthIncrement = 0.123;
  f.CenterWavelength = 413.7;
  return f;
}

DRALoadSaveStruct DefaultLoadSave() {
  DRALoadSaveStruct l{};
  l.StartRecord = 1;
  l.NumberRecords = 1;
  l.StartFrame = 1;
  l.Append = false;
  return l;
}

DRALoggingStruct DefaultLogging() {
  DRALoggingStruct l{};
  l.BMP = true;
  // 0 "Continuous". The historical default 64 is none of the three methods and failed the
  // range check of its own record.
  l.LoggingMethod = 0;
  l.NumberFrames = 300;
  l.Time = 0;
  return l;
}

// Every M2 field defaults to zero.
DRAM2Struct DefaultM2() { return DRAM2Struct{}; }

DRAMiscStruct DefaultMisc() {
  DRAMiscStruct m{};
  m.CaptureToolbar = 1;
  m.DisplayToolbar = 0;
  m.ApertureToolbar = 0;
  m.FrameGrabberModel = 3000;
  m.FrameGrabberVersion = 63;
  m.FrameGrabberSerialNumber = -1;
  m.CameraGain4 = 383;
  return m;
}

DRAPassFailStruct DefaultPassFail() {
  // All MinOn and MaxOn flags stay false, so no pass/fail test is active by default.
  DRAPassFailStruct p{};
  p.WhenResults = 0;
  p.Beep = true;
  return p;
}

DRAPrintStruct DefaultPrintData() {
  DRAPrintStruct p{};
  p.BeamImage = true;
  p.Results = true;
  p.SeparatePages = true;
  p.CurrentOnly = true;
  p.StartFrame = 1;
  p.NumberFrames = 1;
  p.DarkBackground = false;
  return p;
}
