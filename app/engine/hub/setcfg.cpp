// Configuration hub: the settings records, their setters and derived values.
//
// A setter works on a copy, stores it (the camera, capture and misc records under the lock
// the capture thread copies them with), pushes it to the device object where the record
// concerns the camera, and posts the record's notice to the MDI client. Setters reach each
// other through the virtual operations so that an override sees every call.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "app/engine/hub/config.h"
#include "app/engine/hub/hublinks.h"
#include "app/engine/hub/statframe.h"
#include "platform/base/queue.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/range.h"
#include "app/engine/settings/world.h"
#include "app/engine/compute/results.h"
#include "app/engine/settings/units.h"
#include "app/engine/acquire/vxdcall.h"

namespace {

// Whether the file-name part of a path has an extension.
bool HasExtension(const char* name) {
  // The file-name part starts after the last '/' or '\', so a dot in a folder name does not count.
  // For example, "logs.d/run" gives false and "run.csv" gives true; a name such as ".x" also
  // counts as having one.
  const char* base = name;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return std::strchr(base, '.') != nullptr;
}

std::string Lower(const char* s) {
  // The copy is lowered byte by byte. Each byte goes to tolower as an unsigned char, so bytes
  // above 127 never reach it as negative values.
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Appends an extension to a name held in a fixed buffer, only when the whole result fits.
template <size_t N>
void AppendExtension(char (&name)[N], const char* ext) {
  // strnlen stops at N, so a buffer with no terminator is read no further than its end. The memcpy
  // copies the extension's terminator too, and len + add < N leaves room for it. For example, with
  // N = 8, "abc" plus ".RLG" gives 7 < 8 and becomes "abc.RLG"; "abcd" would give 8 < 8 and is
  // left unchanged.
  const size_t len = strnlen(name, N);
  const size_t add = std::strlen(ext);
  if (len + add < N) std::memcpy(name + len, ext, add + 1);
}

// The same window on the sensor and the same factor (the sample depth aside).
bool SameFormatGeometry(const LUCAM_FRAME_FORMAT& a, const LUCAM_FRAME_FORMAT& b) {
  // Only offsets, sizes, subsampling and flags per axis are compared. A format that differs in any
  // other field counts as the same geometry in SetCamera's change test.
  return a.xOffset == b.xOffset && a.yOffset == b.yOffset && a.width == b.width && a.height == b.height &&
         a.subSampleX == b.subSampleX && a.flagsX == b.flagsX && a.subSampleY == b.subSampleY && a.flagsY == b.flagsY;
}

}  // namespace

// ---- The user's settings while a run holds temporary ones -------------------------------------

namespace {
// The hub whose TUserView lives on this thread (the capture thread never has one).
thread_local const TConfig* tUserViewOf = nullptr;
}  // namespace

// Only the first hold takes effect. Holds is true only while nothing is held, so a nested hold
// leaves the first one's record, run name, dispatch depth and thread in place. The depth recorded
// here lets RefusedWhileHeld tell the run's own handler from messages served deeper in its pumps.
TConfig::THold::THold(TConfig* config, const char* run, TUserSettings* user)
    : Config(config), Holds(config->Held == nullptr) {
  if (!Holds) return;
  Config->Held = user;
  Config->HeldBy = run;
  Config->HeldAtDepth = dra::DispatchDepth();
  Config->HeldThread = std::this_thread::get_id();
}

TConfig::THold::~THold() {
  // Only the hold that took the record releases it. Clearing HeldBy alone is enough to let
  // RefusedWhileHeld pass again; the old depth and thread are simply left behind.
  if (!Holds) return;
  Config->Held = nullptr;
  Config->HeldBy = nullptr;
}

bool TConfig::RefusedWhileHeld(const char* record) {
  // The run's own changes come from its handler (where it took the hold); everything served in
  // its pump (a dialog's OK, a view's pop-up, a tool bar, a key) is someone else's.
  if (!HeldBy || HeldThread != std::this_thread::get_id() || dra::DispatchDepth() <= HeldAtDepth) return false;
  // The message reads as the record's name, " - cannot change while ", then the run's name and "
  // runs". Without a status bar, the refusal stays silent but still returns true.
  if (StatusBar) StatusBar->ShowMessage(std::string(record) + " - cannot change while " + HeldBy + " runs");
  return true;
}

// The previous thread-local value is saved and restored by the destructor, so views nest. While
// one is open for this hub, UserInView returns the held user settings.
TConfig::TUserView::TUserView(const TConfig* config) : Before(tUserViewOf) { tUserViewOf = config; }
TConfig::TUserView::~TUserView() { tUserViewOf = Before; }

// The result is null unless a view for this hub is open on this thread and a hold exists. With
// null, every getter below falls back to its stored record.
const TUserSettings* TConfig::UserInView() const { return tUserViewOf == this ? Held : nullptr; }

TUserSettings TConfig::SettingsInForce() {
  // Each part goes through its getter. Inside a user view of this hub, the result is therefore the
  // held user's records, not the stored ones.
  return TUserSettings{GetAperture(), GetCamera(), GetCapture(), GetComputations(), GetLogging()};
}

void TConfig::BuildConfigDocument(dra::IniDocument& doc) {
  // Builds the document only: nothing here pumps, so the view ends before any message runs.
  const TUserView user(this);
  TConfigStore::BuildConfigDocument(doc);
}

// ---- Getters ---------------------------------------------------------------------------------

DRAApertureStruct TConfig::GetAperture() {
  // The user view is checked before the stored record. Aperture, computations and logging are read
  // without the lock; camera, capture and misc are read under it.
  if (const TUserSettings* user = UserInView()) return user->aperture;
  return Aperture;
}

DRACameraStruct TConfig::GetCamera() {
  if (const TUserSettings* user = UserInView()) return user->camera;
  std::lock_guard<std::mutex> lock(ThreadRecordsLock);
  return Camera;
}

DRACameraSpecialStruct TConfig::GetCameraSpecial() { return CameraSpecial; }

DRACaptureStruct TConfig::GetCapture() {
  if (const TUserSettings* user = UserInView()) return user->capture;
  std::lock_guard<std::mutex> lock(ThreadRecordsLock);
  return Capture;
}

DRACaptureToolbarStruct TConfig::GetCaptureToolbar() { return CaptureToolbar; }
DRAComputationsStruct TConfig::GetComputations() {
  if (const TUserSettings* user = UserInView()) return user->computations;
  return Computations;
}

// When a Beam object exists, its display record is returned and the hub's own Display copy is not
// consulted.
DRADisplayStruct TConfig::GetDisplay() { return Beam ? Beam->GetDisplay() : Display; }

DRADisplayToolbarStruct TConfig::GetDisplayToolbar() { return DisplayToolbar; }
DRAExportStruct TConfig::GetExport() { return Export; }
DRAFROGStruct TConfig::GetFROG() { return FROG; }
DRAPrintStruct TConfig::GetPrintData() { return PrintData; }
DRALoadSaveStruct TConfig::GetLoadSave() { return LoadSave; }
DRALoggingStruct TConfig::GetLogging() {
  if (const TUserSettings* user = UserInView()) return user->logging;
  return Logging;
}
DRAM2Struct TConfig::GetM2() { return M2; }

DRAMiscStruct TConfig::GetMisc() {
  std::lock_guard<std::mutex> lock(ThreadRecordsLock);
  return Misc;
}

DRAPassFailStruct TConfig::GetPassFail() { return PassFail; }

void TConfig::GetCaptureThreadRecords(DRACameraStruct* camera, DRACaptureStruct* capture, DRAMiscStruct* misc) {
  // All three records are copied under one lock, so they belong to the same moment. A null pointer
  // skips its record, and no user view is consulted here.
  std::lock_guard<std::mutex> lock(ThreadRecordsLock);
  if (camera) *camera = Camera;
  if (capture) *capture = Capture;
  if (misc) *misc = Misc;
}

// ---- Records without notice --------------------------------------------------------------
// No window shows them: only an open dialog of the File menu is told (it shows what is in force).

void TConfig::TellDialogs(uint32_t notice) {
  // Dialogs are told nothing during construction, or when no dialogs link has been set.
  if (Dialogs && !inConstructor) Dialogs->InForceChanged(notice);
}
void TConfig::SetExport(const DRAExportStruct& e) {
  Export = e;
  TellDialogs(CC_UPDATE_EXPORT);
}
void TConfig::SetFROG(const DRAFROGStruct& f) {
  FROG = f;
  TellDialogs(CC_UPDATE_FROG);
}
void TConfig::SetPrintData(const DRAPrintStruct& p) {
  PrintData = p;
  TellDialogs(CC_UPDATE_PRINT);
}
void TConfig::SetLoadSave(const DRALoadSaveStruct& l) {
  LoadSave = l;
  TellDialogs(CC_UPDATE_LOAD_SAVE);
}
void TConfig::SetM2(const DRAM2Struct& m) { M2 = m; }

// ---- Aperture ----------------------------------------------------------------------------

void TConfig::UpdateApertureRanges() {
  const DRACaptureStruct shown = GetCaptureInfo();
  // While a run is on, the corner geometry comes from the stored capture record and the shown
  // geometry from GetCaptureInfo. Otherwise both come from GetCaptureInfo.
  const DRACaptureStruct corners = isRunning ? GetCapture() : shown;
  const DRACameraStruct camera = GetCamera();
  const DRADisplayStruct display = GetDisplay();
  ApplyApertureRule(dra::world::MakeGeometry(corners), dra::world::MakeGeometry(shown),
                    dra::world::MakeOriginSetup(GetCameraSpecial(), camera, display), display.Origin,
                    camera.PixelHScale, camera.PixelVScale);
}

void TConfig::SetAperture(const DRAApertureStruct& a) {
  if (RefusedWhileHeld("Aperture")) return;
  DRAApertureStruct aperture = a;
  // The ranges are refreshed before clamping, so the bounds follow the current geometry. Because
  // the upper bound is applied first, the lower bound wins when MIN > MAX. For example, with a
  // range of 10..5, a value of 7 becomes 5 and then 10.
  if (!inConstructor) UpdateApertureRanges();
  // Upper bound first, then the lower one.
  auto clamp = [](double v, double lo, double hi) {
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return v;
  };
  aperture.CenterXLoc = clamp(aperture.CenterXLoc, ApertureRange.CenterXLoc.MIN, ApertureRange.CenterXLoc.MAX);
  aperture.CenterYLoc = clamp(aperture.CenterYLoc, ApertureRange.CenterYLoc.MIN, ApertureRange.CenterYLoc.MAX);
  aperture.Major = clamp(aperture.Major, ApertureRange.Major.MIN, ApertureRange.Major.MAX);
  aperture.Minor = clamp(aperture.Minor, ApertureRange.Minor.MIN, ApertureRange.Minor.MAX);
  Aperture = aperture;
  // During construction the record is stored with no notice and no follow-on change to the
  // computations.
  if (inConstructor) return;
  PostNotice(CC_UPDATE_APERTURE);
  // This cascade goes through SetComputations, which posts its own CC_UPDATE_COMPUTATIONS after
  // this record's notice.
  if (aperture.DrawShape == 0 && Computations.TophatMethod != 0) {
    DRAComputationsStruct c = Computations;
    c.TophatMethod = 0;
    SetComputations(c);
  }
}

void TConfig::SetApertureWorld(const DRAApertureStruct& a) {
  DRAApertureStruct aperture = a;
  const DRACameraStruct camera = GetCamera();
  double x = aperture.CenterXLoc;
  double y = aperture.CenterYLoc;
  // A scale of 0 skips the division, so that value passes through unscaled. The centre is then
  // moved from origin-relative coordinates to physical ones and then to frame ones.
  if (camera.PixelHScale != 0) x /= camera.PixelHScale;
  if (camera.PixelVScale != 0) y /= camera.PixelVScale;
  OriginXYtoPhysicalXY(x, y, GetDisplay().Origin);
  PhysicalXYtoFrameXY(x, y);
  aperture.CenterXLoc = x;
  aperture.CenterYLoc = y;
  // f is 2 raised to the low five bits of the capture resolution. For example, with resolution 1,
  // f = 2, so Major 20 at scale 5 becomes 20 / (2 * 5) = 2. SetAperture then clamps the result.
  const double f = std::ldexp(1.0, GetCaptureInfo().CaptureResolution & 31);
  if (camera.PixelHScale != 0) aperture.Major /= f * camera.PixelHScale;
  if (camera.PixelVScale != 0) aperture.Minor /= f * camera.PixelVScale;
  SetAperture(aperture);
}

// ---- Camera ----------------------------------------------------------------------------------

// The capture geometry that follows a new camera or camera window.
void TConfig::ResetCaptureGeometry() {
  DRACaptureStruct capture = GetCapture();
  const DRACameraSpecialStruct special = GetCameraSpecial();
  int w = 0, h = 0;
  // The maximum capture size follows the camera window's size. The zoom index is set back to 0,
  // and size, resolution and location are taken fresh. Going through SetCapture applies its
  // clamps, the lock, the device push and the notice.
  CaptureWidthHeight(special.HorizontalSize, special.VerticalSize, 0, w, h);
  capture.MaxHorizontal = w;
  capture.MaxVertical = h;
  MakeZoomTable(GetCamera(), capture);
  capture.ZoomIndex = 0;
  capture.CaptureSize = GetCaptureSize(0);
  capture.CaptureResolution = GetResolution(0);
  capture.CaptureLoc = CenterPanZoom();
  SetCapture(capture);
}

void TConfig::SetCamera(const DRACameraStruct& c, bool sendNow, bool force) {
  if (RefusedWhileHeld("Camera")) return;
  DRACameraStruct camera = c;
  // The camera object may give the record the geometry of the camera it took (that camera's
  // own description, or a format fitted to it); the camera window then follows its sensor.
  bool geometryTaken = false;
  int32_t sensorWidth = 0, sensorHeight = 0;
  // The device object sees the record before it is compared or stored. It is only updated while no
  // run is on, and TakenGeometry reports whether it fitted a geometry of its own.
  if (!isRunning && VxD) {
    if (AdoptingFileCamera)
      VxD->SetFileCamera(camera);
    else
      VxD->SetPublicCamera(camera);
    geometryTaken = VxD->TakenGeometry(&sensorWidth, &sensorHeight);
  }
  if (VxD && camera.FrameFormat >= 0) {
    const int formats = VxD->GetFormatCount();
    // An index at or past the format count is lowered to the last format. For example, with 3
    // formats, 5 becomes 2. A negative index is left as it is.
    if (camera.FrameFormat >= formats) camera.FrameFormat = formats - 1;
  }

  bool changed = false;
  bool unitsChanged = false;
  {
    std::lock_guard<std::mutex> lock(ThreadRecordsLock);
    // The format's window and factor too: a region of its own (or a listed format's window or
    // factor changed under the same index) is a new capture geometry as a new index is.
    changed = force || geometryTaken || std::strncmp(camera.CAMFile, Camera.CAMFile, sizeof camera.CAMFile) != 0 ||
              camera.FrameFormat != Camera.FrameFormat || !SameFormatGeometry(camera.Format, Camera.Format) ||
              camera.Resolution != Camera.Resolution || camera.FrameBufferSize != Camera.FrameBufferSize ||
              camera.Lens != Camera.Lens;  // the rows of the region's place run the other way
    unitsChanged = camera.PixelBits != Camera.PixelBits || camera.PixelHScale != Camera.PixelHScale ||
                   camera.PixelVScale != Camera.PixelVScale || camera.PixelUnits != Camera.PixelUnits;
    // The tests and the store happen under one lock, so the capture thread never copies a
    // half-updated camera record.
    Camera = camera;
  }
  ApplyFrameCountRule(camera.NumberFrames);

  // The camera window is set to the whole sensor starting at 0,0. Because geometryTaken also set
  // changed, the capture geometry is reset afterwards to fit it.
  if (geometryTaken && sensorWidth > 0 && sensorHeight > 0) {
    DRACameraSpecialStruct special = GetCameraSpecial();
    special.HorizontalStart = special.VerticalStart = 0;
    special.HorizontalSize = sensorWidth;
    special.VerticalSize = sensorHeight;
    SetCameraSpecial(special);
  }
  if (changed) ResetCaptureGeometry();

  // After construction, or when sendNow is asked, the notice goes through SendNotice. During
  // construction it is otherwise queued with PostNotice.
  if (sendNow || !inConstructor)
    SendNotice(CC_UPDATE_CAMERA);
  else
    PostNotice(CC_UPDATE_CAMERA);

  // Re-setting the current computations recomputes their energy conversions against the new camera
  // record.
  if (changed || unitsChanged) SetComputations(GetComputations());
  // A camera without a black level: the capture settings hold the 0 in force.
  if (!BlackLevelSupported() && GetCapture().CameraBlackLevel != 0) SetCapture(GetCapture());
}

void TConfig::SetCameraSpecial(const DRACameraSpecialStruct& s) {
  // The device object gets the record first, even during construction, when it is then stored with
  // no cascade.
  if (VxD) VxD->SetPublicSpecial(s);
  if (inConstructor) {
    CameraSpecial = s;
    return;
  }
  bool windowChanged = s.HorizontalStart != CameraSpecial.HorizontalStart ||
                       s.HorizontalSize != CameraSpecial.HorizontalSize ||
                       s.VerticalStart != CameraSpecial.VerticalStart || s.VerticalSize != CameraSpecial.VerticalSize;
  CameraSpecial = s;
  // A trigger type above 1 under transfer mode 0 is set to 0 directly in the capture record, under
  // the lock. Marking the window as changed routes the result through ResetCaptureGeometry and
  // SetCapture, which posts the capture notice.
  if (s.TransferMode == 0 && GetCapture().TriggerType > 1) {
    std::lock_guard<std::mutex> lock(ThreadRecordsLock);
    Capture.TriggerType = 0;
    windowChanged = true;
  }
  if (windowChanged) ResetCaptureGeometry();
  // Re-setting the display re-clamps the manual origin into the new window.
  SetDisplay(GetDisplay());
  PostNotice(CC_UPDATE_CAMERA_SPECIAL);
}

// ---- Capture -------------------------------------------------------------------------------

void TConfig::SetCapture(const DRACaptureStruct& c) {
  if (RefusedWhileHeld("Capture")) return;
  DRACaptureStruct capture = c;
  // The old zoom count is read before MakeZoomTable rebuilds the table, so a change in count can
  // be detected.
  const int oldZooms = GetCapture().NumZooms;
  capture.CameraInput = 0;

  // Lower bound first, then the upper one.
  auto clampD = [](double v, double lo, double hi) {
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return v;
  };
  auto clampI = [](int v, int lo, int hi) {
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return v;
  };
  // Here the upper bound is applied last, so the upper bound wins when MIN > MAX. For example,
  // with a range of 10..5, a value of 7 becomes 10 and then 5.
  capture.CameraGain = clampD(capture.CameraGain, CaptureRange.CameraGain.MIN, CaptureRange.CameraGain.MAX);
  capture.CameraBlackLevel =
      clampI(capture.CameraBlackLevel, CaptureRange.CameraBlackLevel.MIN, CaptureRange.CameraBlackLevel.MAX);
  // This comes after the clamp, so the 0 stands even when it lies outside the range.
  if (!BlackLevelSupported()) capture.CameraBlackLevel = 0;  // what is in force
  capture.CameraExposure =
      clampD(capture.CameraExposure, CaptureRange.CameraExposure.MIN, CaptureRange.CameraExposure.MAX);

  const DRACameraStruct camera = GetCamera();
  MakeZoomTable(camera, capture);

  if (oldZooms != capture.NumZooms) {
    // The index shifts by the change in count. This happens when the old index falls outside the
    // new table, or when its width no longer matches the requested size. For example, going from 4
    // to 6 zooms moves index 1 to 3.
    if (capture.ZoomIndex >= capture.NumZooms || GetCaptureSize(capture.ZoomIndex).x != capture.CaptureSize.x)
      capture.ZoomIndex += capture.NumZooms - oldZooms;
    capture.CaptureSize = GetCaptureSize(capture.ZoomIndex);
    capture.CaptureResolution = GetResolution(capture.ZoomIndex);

    const DRACameraSpecialStruct special = GetCameraSpecial();
    const long long wLeft = special.HorizontalStart, wTop = special.VerticalStart;
    const long long wRight = wLeft + special.HorizontalSize, wBottom = wTop + special.VerticalSize;
    const int shift = capture.CaptureResolution & 31;
    const long long rRight = capture.CaptureLoc.x + (static_cast<long long>(capture.CaptureSize.x) << shift);
    const long long rBottom = capture.CaptureLoc.y + (static_cast<long long>(capture.CaptureSize.y) << shift);
    const unsigned align = 0xFFFFu << (camera.Resolution > 0 ? (camera.Resolution & 15) : 0);
    long long x = capture.CaptureLoc.x, y = capture.CaptureLoc.y;
    // When the region's right edge reaches or passes the window's right edge, the location moves
    // left by the overshoot. The offset from the window's left is then masked to the camera's
    // resolution step. The result is made even and kept within 16 bits. For example, a window
    // 0..1280 with location 1000, width 320 and shift 0 gives 1320 ≥ 1280, so x becomes 960.
    if (rRight >= wRight) x -= rRight - wRight;
    x = ((static_cast<unsigned long long>(x - wLeft) & align) + wLeft) & 0xFFFEu;
    if (rBottom >= wBottom) y -= rBottom - wBottom;
    y = ((static_cast<unsigned long long>(y - wTop) & align) + wTop) & 0xFFFEu;
    capture.CaptureLoc = DRAPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)};
  }

  {
    std::lock_guard<std::mutex> lock(ThreadRecordsLock);
    // The offline method is forced inside the lock, so both the stored record and the device push
    // carry it.
    if (Misc.Offline) capture.CaptureMethod = 4;
    Capture = capture;
  }
  if (VxD) VxD->SetPublicCapture(capture);

  DRADisplayStruct display = GetDisplay();
  // Capture is stored before SetDisplay runs. SetDisplay therefore reads a matching reference
  // source and does not call back into SetCapture.
  if (display.ReferenceSource != capture.ReferenceSource) {
    display.ReferenceSource = capture.ReferenceSource;
    SetDisplay(display);
  }
  if (!inConstructor) PostNotice(CC_UPDATE_CAPTURE);
}

void TConfig::SetCaptureToolbar(const DRACaptureToolbarStruct& t) {
  CaptureToolbar = t;
  // The trigger interval is always stored as 0, whatever the toolbar record held.
  CaptureToolbar.TriggerInterval = 0;
  PostNotice(CC_UPDATE_CAPTURE_TOOLBAR);
}

void TConfig::SetDisplayToolbar(const DRADisplayToolbarStruct& t) {
  DisplayToolbar = t;
  PostNotice(CC_UPDATE_DISPLAY_TOOLBAR);
}

// ---- Computations ------------------------------------------------------------------------

void TConfig::SetComputations(const DRAComputationsStruct& c) {
  // During construction the record is stored as given. There is no refusal check, no conversion
  // and no notice.
  if (inConstructor) {
    Computations = c;
    return;
  }
  if (RefusedWhileHeld("Computations")) return;
  DRAComputationsStruct comp = c;
  // When the beam energy changes, the frame energy is recomputed. It is the last completed frame's
  // aperture total times f squared, where f = 2^(resolution & 31), using the current header's
  // resolution when one exists. For example, a total of 1000 at resolution 1 gives 4000.
  if (comp.EnergyOfBeam != Computations.EnergyOfBeam) {
    const DRAHeader* header = CurrentHeader();
    const int r = header ? header->Capture.CaptureResolution : GetCapture().CaptureResolution;
    const double f = std::ldexp(1.0, r & 31);
    comp.EnergyOfFrame = GetResults(true).Quant.ApertureTotal * f * f;
  }
  ComputeEnergyConversions(comp, GetCamera());
  Computations = comp;
  PostNotice(CC_UPDATE_COMPUTATIONS);
}

void TConfig::SetComputations(double energyOfBeam, double energyOfFrame, int energyUnits) {
  if (RefusedWhileHeld("Computations")) return;
  // The stored record already holds the new beam energy when the main setter compares. The given
  // frame energy is therefore kept, not recomputed.
  Computations.EnergyOfBeam = energyOfBeam;
  Computations.EnergyOfFrame = energyOfFrame;
  Computations.EnergyUnits = energyUnits;
  SetComputations(Computations);
}

// ---- Display -------------------------------------------------------------------------------

void TConfig::SetDisplay(const DRADisplayStruct& d) {
  DRADisplayStruct display = d;
  FollowThresholdDepth(display, ThresholdMaxPixel());
  // The display record has no refusal check while a run holds the user's settings.
  if (display.BeamView2D && display.BeamColors >= 4) display.BeamColors = 1;
  KeepContourOrWireFrame(display);

  const DRACameraSpecialStruct special = GetCameraSpecial();
  // The bounds are widened to long long so that start + size - 1 cannot overflow. The lower bound
  // is applied last, so a window of size 0 pins the origin to its start. For example, start 0 and
  // size 1280 clamp an x of 1500 to 1279.
  auto clamp = [](int v, long long lo, long long hi) {
    long long r = v;
    if (r > hi) r = hi;
    if (r < lo) r = lo;
    return static_cast<int32_t>(r);
  };
  display.ManualOrigin.x = clamp(display.ManualOrigin.x, special.HorizontalStart,
                                 static_cast<long long>(special.HorizontalStart) + special.HorizontalSize - 1);
  display.ManualOrigin.y = clamp(display.ManualOrigin.y, special.VerticalStart,
                                 static_cast<long long>(special.VerticalStart) + special.VerticalSize - 1);

  // Beam takes the record first, so a GetDisplay call during the cascade below returns the new
  // one.
  if (Beam) Beam->SetDisplay(display);
  Display = display;

  DRACaptureStruct capture = GetCapture();
  // Capture only changes when the sources differ. SetCapture then finds them equal and stops the
  // back-and-forth after one round.
  if (capture.ReferenceSource != display.ReferenceSource) {
    capture.ReferenceSource = display.ReferenceSource;
    SetCapture(capture);
  }
  PostNotice(CC_UPDATE_DISPLAY);
}

void TConfig::SetManualOrigin(DRAPoint origin) {
  DRADisplayStruct display = GetDisplay();
  display.ManualOrigin = origin;
  // Going through SetDisplay clamps the new origin into the camera window.
  SetDisplay(display);
}

// ---- Logging, misc, pass/fail -------------------------------------------------------------------

void TConfig::SetLogging(const DRALoggingStruct& l) {
  if (RefusedWhileHeld("Logging")) return;
  DRALoggingStruct logging = l;
  // Forcing the last byte to '\0' keeps Lower and the extension check inside each array.
  logging.DataFileName[sizeof logging.DataFileName - 1] = '\0';
  logging.ResultsFileName[sizeof logging.ResultsFileName - 1] = '\0';
  const std::string data = Lower(logging.DataFileName);
  // A data name of exactly "frm" or "rdd", in any case, is left alone. So is a results name of
  // "rdr". Any other name without an extension gets one if it fits; for example, "run1" becomes
  // "run1.usb-data".
  if (data != "frm" && data != "rdd" && !HasExtension(logging.DataFileName))
    AppendExtension(logging.DataFileName, ".usb-data");
  const std::string results = Lower(logging.ResultsFileName);
  if (results != "rdr" && !HasExtension(logging.ResultsFileName)) AppendExtension(logging.ResultsFileName, ".RLG");
  Logging = logging;
  if (!inConstructor) PostNotice(CC_UPDATE_LOGGING);
}

void TConfig::SetMisc(const DRAMiscStruct& m) {
  // During construction the misc record is stored under the lock, with no menu updates and no
  // notice.
  if (inConstructor) {
    std::lock_guard<std::mutex> lock(ThreadRecordsLock);
    Misc = m;
    return;
  }
  const DRAMiscStruct old = GetMisc();
  if (MainFrame) {
    // The check mark is set on every call. The three menu texts change only when their toolbar
    // flag flips.
    MainFrame->CheckMenuItem(CM_SAVE_CONFIG_ON_EXIT, m.SaveConfigOnExit);
    if (old.CaptureToolbar != m.CaptureToolbar)
      MainFrame->SetMenuItemText(CM_CAPTURE_TOOLBAR, m.CaptureToolbar ? "Hide Capture Toolbar" : "Show Capture Toolbar");
    if (old.DisplayToolbar != m.DisplayToolbar)
      MainFrame->SetMenuItemText(CM_DISPLAY_TOOLBAR, m.DisplayToolbar ? "Hide Display Toolbar" : "Show Display Toolbar");
    if (old.ApertureToolbar != m.ApertureToolbar)
      MainFrame->SetMenuItemText(CM_APERTURE_TOOLBAR,
                                 m.ApertureToolbar ? "Hide Aperture Toolbar" : "Show Aperture Toolbar");
  }
  {
    std::lock_guard<std::mutex> lock(ThreadRecordsLock);
    Misc = m;
  }
  PostNotice(CC_UPDATE_MISC);
  // Offline holds the capture method at Post Process: the capture record follows it. Nothing
  // else of the misc record touches the capture (a run holds that record).
  if (old.Offline != m.Offline) SetCapture(GetCapture());
}

void TConfig::SetSticky(int sticky, const char* comment) {
  DRAMiscStruct misc = GetMisc();
  misc.StickyComment = sticky;
  // snprintf truncates the comment to the buffer and always terminates it. A null comment becomes
  // an empty line.
  std::snprintf(misc.CommentLine, sizeof misc.CommentLine, "%s", comment ? comment : "");
  SetMisc(misc);
}

void TConfig::SetPassFail(const DRAPassFailStruct& p) {
  PassFail = p;
  if (!inConstructor) PostNotice(CC_UPDATE_PASSFAIL);
}
