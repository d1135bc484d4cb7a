// The pan/zoom navigator's arithmetic, its messages and its picture.
#include "app/views/panzoom/panzoomnav.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/engine/frames/datacheck.h"
#include "app/engine/hub/config.h"
#include "app/engine/hub/hublinks.h"
#include "app/engine/hub/statframe.h"
#include "app/engine/settings/notices.h"
#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/palette.h"

namespace dra::views {

namespace {

constexpr uint64_t kMkShift = 0x0004;
constexpr uint64_t kMkControl = 0x0008;
constexpr int kCaptureMethodPostProcess = 4;
// The largest binning shift the navigator takes: a shift of 16 already makes one frame pixel
// as wide as the whole range of sensor coordinates (below 65536). A zoom table or camera
// record holding more is read as 16, so no size is shifted out of its range.
constexpr int kMaxShift = 16;

int BoundShift(int shift) { return std::clamp(shift, 0, kMaxShift); }
// A 64-bit result brought into the int range (geometry from settings or frame headers may lie
// anywhere in it; sums and differences of two such values are taken in 64 bits).
int Sat(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }
// A capture size on the sensor: the frame size times 2^shift (shift already bounded).
gdi::Point Shifted(gdi::Point size, int shift) {
  const int64_t f = int64_t{1} << shift;
  return {Sat(size.x * f), Sat(size.y * f)};
}

int Width(const gdi::Rect& r) { return r.right - r.left; }
int Height(const gdi::Rect& r) { return r.bottom - r.top; }
bool Inside(const gdi::Rect& r, gdi::Point p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
gdi::Point ToPoint(DRAPoint p) { return {p.x, p.y}; }
// A coordinate of the picture kept within reach of the client area (a far outside value is
// drawn clipped, never converted out of the int range).
int Clamp(double v, int lo, int hi) { return static_cast<int>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi))); }
// round(x), the truncation of x + 0.5, kept within [lo, hi].
int RoundClamp(double x, int lo, int hi) { return Clamp(std::trunc(x + 0.5), lo, hi); }

// The manual origin m (sensor pixels) on one axis of the picture. Inside the capture window
// it scales with the window; outside it is placed between the window's edge and the client's
// edge in proportion to its distance from the sensor's edge. Where the capture window touches
// the sensor's edge (no distance to divide by), or the origin lies off the sensor (a stale
// origin after a camera change), the mark stays at the client's edge.
// Distances are taken in 64 bits: any int values of the settings give no overflow.
int MapOriginAxis(int64_t m, int64_t pan, int64_t zoom, int64_t detLo, int64_t detHi, int rectLo, int rectHi,
                  int clientHi) {
  double o;
  if (m >= pan && m <= pan + zoom) {
    o = zoom > 0 ? std::trunc(static_cast<double>(rectHi - rectLo) * static_cast<double>(m - pan) / static_cast<double>(zoom)) + rectLo
                 : rectLo;
  } else if (m < pan) {
    const int64_t room = pan - detLo;
    o = room > 0 ? std::trunc(static_cast<double>(m - pan) / static_cast<double>(room) * rectLo) + rectLo : 0;
  } else {
    const int64_t room = detHi - pan - zoom;
    o = room > 0 ? std::trunc(static_cast<double>(m - pan - zoom) / static_cast<double>(room) * (clientHi - rectHi)) + rectHi
                 : clientHi;
  }
  return Clamp(o, 0, clientHi);
}

}  // namespace

// ---- TConfigPanZoomHost ------------------------------------------------------------------------

DRACaptureStruct TConfigPanZoomHost::GetCapture() { return Config->GetCapture(); }
DRACameraStruct TConfigPanZoomHost::GetCamera() { return Config->GetCamera(); }
DRACameraSpecialStruct TConfigPanZoomHost::GetCameraSpecial() { return Config->GetCameraSpecial(); }
DRADisplayStruct TConfigPanZoomHost::GetDisplay() { return Config->GetDisplay(); }
DRAMiscStruct TConfigPanZoomHost::GetMisc() { return Config->GetMisc(); }
bool TConfigPanZoomHost::GetInfo(int frame, DRAHeader& header) {
  const DRAHeader* h = Config->GetInfo(frame);
  if (!h) return false;
  header = *h;
  return true;
}
bool TConfigPanZoomHost::ValidFrame(int frame) { return Config->ValidFrame(frame); }
int TConfigPanZoomHost::GetCurrentFrame() { return Config->GetCurrentFrame(); }
DRAPoint TConfigPanZoomHost::GetCaptureSize(int zoom) { return Config->GetCaptureSize(zoom); }
int TConfigPanZoomHost::GetResolution(int zoom) { return Config->GetResolution(zoom); }
bool TConfigPanZoomHost::SetPanAndZoom(DRAPoint location, int zoom, std::string* refusal) {
  // While a Veltrim or gain run holds the user's settings the capture record is the run's, and
  // the frame the navigator follows was taken with it: the user's pan and zoom come back at the
  // run's end, so nothing is set under the run (the navigator offers no range then, CanPan).
  if (Config->HoldingRun() != nullptr) return true;
  return Config->SetPanAndZoom(location, zoom, refusal);
}
bool TConfigPanZoomHost::CanPan() { return Config->HoldingRun() == nullptr; }
void TConfigPanZoomHost::SayHeld() {
  TStatusBarState* bar = Config->GetStatusBar();
  if (!bar) return;
  const char* run = Config->HoldingRun();
  bar->ShowMessage(run ? std::string("Pan/Zoom - cannot move the capture window while ") + run + " runs"
                       : std::string("Pan/Zoom - cannot move the capture window in Post Process"));
}
void TConfigPanZoomHost::SayRefused(const std::string& refusal) {
  Config->HalvickMessageBox(("The capture window stays where the camera reads: " + refusal + ".").c_str(), "Pan/Zoom",
                            dra::MB_OK | dra::MB_ICONINFORMATION);
}
bool TConfigPanZoomHost::GetBeamCursor(DRAPoint& cursor, DRAPoint& frameSize) {
  TBeamLink* beam = Config->GetBeam();
  return beam && beam->GetCursor(cursor, frameSize);
}
void TConfigPanZoomHost::PostToBeam(uint32_t message, uint64_t wParam, int64_t lParam) {
  // Whichever view is active, through the window that shows it.
  if (TBeamLink* beam = Config->GetBeam()) dra::PostMessage(beam->ViewWindow(), message, wParam, lParam);
}

// ---- TPanZoomNav ---------------------------------------------------------------------------------

TPanZoomNav::TPanZoomNav(TPanZoomHost& host, TPanZoomPort& port) : Host(host), Port(port) {
  Capture = Host.GetCapture();
  Camera = Host.GetCamera();
  CameraSpecial = Host.GetCameraSpecial();
  Display = Host.GetDisplay();
  Misc = Host.GetMisc();
  CameraResolution = BoundShift(Camera.Resolution);
  RebuildDetector();
  PostProcess = Capture.CaptureMethod == kCaptureMethodPostProcess;
}

void TPanZoomNav::RebuildDetector() {
  const int hs = CameraSpecial.HorizontalStart, vs = CameraSpecial.VerticalStart;
  Detector = {hs, vs, Sat(int64_t{hs} + CameraSpecial.HorizontalSize), Sat(int64_t{vs} + CameraSpecial.VerticalSize)};
}

bool TPanZoomNav::SetPanZoom(std::string* refusal) {
  std::string ignored;
  return Host.SetPanAndZoom(DRAPoint{PanLocation.x, PanLocation.y}, ZoomIndex, refusal ? refusal : &ignored);
}

void TPanZoomNav::TakeMove(bool drag) {
  if (!drag) dragRefused = false;
  std::string refusal;
  if (SetPanZoom(&refusal)) return;
  // Nothing changed: the window and the scroll bars show the settings again.
  TakeSettings();
  Update();
  Port.Invalidate(true);
  if (drag && std::exchange(dragRefused, true)) return;
  Host.SayRefused(refusal);
}

void TPanZoomNav::PostSPZ() {
  Host.PostToBeam(CC_SPZ_UPDATE_RECT, static_cast<uint64_t>(Width(SPZRect)), Height(SPZRect));
  Host.PostToBeam(CC_SPZ_UPDATE_PAN, static_cast<uint64_t>(SPZRect.left), SPZRect.top);
  Host.PostToBeam(CC_SPZ_UPDATE_ZOOM, static_cast<uint64_t>(SPZResolution), 0);
}

void TPanZoomNav::UpdateConfig(int frame) {
  Capture = Host.GetCapture();
  NumZooms = Capture.NumZooms;
  PostProcess = Capture.CaptureMethod == kCaptureMethodPostProcess;
  DRAHeader h{};
  if (!Host.GetInfo(frame, h)) {
    // No frame store: the settings describe the geometry.
    h.Capture = Capture;
    h.Camera = Host.GetCamera();
  }
  Lens = h.Camera.Lens;
  ZoomIndex = h.Capture.ZoomIndex;
  PanLocation = ToPoint(h.Capture.CaptureLoc);
  CaptureResolution = BoundShift(Host.GetResolution(ZoomIndex));
  SetCaptureSize(h.Capture.CaptureSize.x, h.Capture.CaptureSize.y);
  // The size of the capture settings, not that of the frame.
  ZoomSize = Shifted(ToPoint(Capture.CaptureSize), CaptureResolution);
  if (Host.ValidFrame(frame)) SetPanZoom();
  PostSPZ();
  Update();
  Port.Invalidate(true);
}

void TPanZoomNav::TakeSettings() {
  Capture = Host.GetCapture();
  NumZooms = Capture.NumZooms;
  PostProcess = Capture.CaptureMethod == kCaptureMethodPostProcess;
  Lens = Host.GetCamera().Lens;
  ZoomIndex = Capture.ZoomIndex;
  PanLocation = ToPoint(Capture.CaptureLoc);
  CaptureResolution = BoundShift(Host.GetResolution(ZoomIndex));
  SetCaptureSize(Capture.CaptureSize.x, Capture.CaptureSize.y);
  ZoomSize = Shifted(CaptureSize, CaptureResolution);
}

void TPanZoomNav::UpdateConfig() {
  TakeSettings();
  SetPanZoom();
  PostSPZ();
  Update();
  Port.Invalidate(true);
}

void TPanZoomNav::SetCaptureSize(int width, int height) {
  if (width < CaptureSize.x) {
    CaptureSize = {width, height};
    // A smaller frame: lower the display zoom until the displayed part is at least 15 pixels
    // each way.
    SPZCalcRect(false);
    while (SPZResolution != 0 && !(Width(SPZRect) > 14 && Height(SPZRect) > 14)) {
      --SPZResolution;
      SPZCalcRect(false);
    }
    SPZAdjustScrollbars();
  }
  CaptureSize = {width, height};
  SPZCalcRect(false);
  ExpectedSize = ToPoint(Host.GetCaptureSize(ZoomIndex));
}

void TPanZoomNav::SPZCalcRect(bool onCursor) {
  gdi::Point centre{SPZRect.left + Width(SPZRect) / 2, SPZRect.top + Height(SPZRect) / 2};
  DRAPoint cursor{}, frame{};
  if (onCursor && Display.Cursors != 0 && Host.GetBeamCursor(cursor, frame) && frame.x > 0 && frame.y > 0) {
    centre = {RoundClamp(static_cast<double>(CaptureSize.x) * cursor.x / frame.x, INT_MIN, INT_MAX),
              RoundClamp(static_cast<double>(CaptureSize.y) * cursor.y / frame.y, INT_MIN, INT_MAX)};
  }
  const int sx = CaptureSize.x >> SPZResolution, sy = CaptureSize.y >> SPZResolution;
  const int left = Sat(std::max<int64_t>(0, std::min<int64_t>(int64_t{centre.x} - sx / 2, int64_t{CaptureSize.x} - sx)));
  const int top = Sat(std::max<int64_t>(0, std::min<int64_t>(int64_t{centre.y} - sy / 2, int64_t{CaptureSize.y} - sy)));
  SPZRect = {left, top, Sat(int64_t{left} + sx), Sat(int64_t{top} + sy)};
}

void TPanZoomNav::Update() {
  int w = CaptureSize.x, h = CaptureSize.y;
  if (TConfig::isThermivo(Camera)) {
    w &= 0xFFFE;
    h &= 0xFFFE;
  }
  char caption[64];
  std::snprintf(caption, sizeof caption, "%d X %d X %d", w, h, 1 << CaptureResolution);
  Port.SetCaption(caption);

  using Bar = TPanZoomPort::Bar;
  // No range where the window cannot move: a replay, a run that holds the settings, a window
  // as wide (high) as the sensor. A bar whose window cannot move is greyed; the others pan the
  // camera's region by thumb, trough and arrows as Ctrl and the arrow keys do (a new zoom
  // entry's size still on its way greys both until its frames come).
  const bool fixed = Held();
  barsHeld = fixed;
  const bool pending = ExpectedSize != CaptureSize;
  const bool fullH = ZoomSize.x >= int64_t{Detector.right} - Detector.left;
  const bool fullV = ZoomSize.y >= int64_t{Detector.bottom} - Detector.top;
  Port.EnableScrollBar(Bar::Horizontal, !fixed && !pending && !fullH);
  Port.EnableScrollBar(Bar::Vertical, !fixed && !pending && !fullV);
  scrollMinH = Detector.left;
  scrollMaxH = fixed || fullH ? Sat(int64_t{Detector.left} + 1) : Sat(int64_t{Detector.right} - ZoomSize.x);
  scrollMinV = Detector.top;
  scrollMaxV = fixed || fullV ? Sat(int64_t{Detector.top} + 1) : Sat(int64_t{Detector.bottom} - ZoomSize.y);
  scrollPosH = PanLocation.x;
  scrollPosV = PanLocation.y;
  Port.SetScrollRange(Bar::Horizontal, scrollMinH, scrollMaxH);
  Port.SetScrollPos(Bar::Horizontal, scrollPosH);
  Port.SetScrollRange(Bar::Vertical, scrollMinV, scrollMaxV);
  Port.SetScrollPos(Bar::Vertical, scrollPosV);
  Line = std::max(2, 1 << CameraResolution);
  Page = 4 * Line;
  SPZAdjustScrollbars();
}

bool TPanZoomNav::Held() { return PostProcess || !Host.CanPan(); }

void TPanZoomNav::EnableBars() {
  if (barsHeld != static_cast<int>(Held())) Update();
}

void TPanZoomNav::RefuseHeld(bool drag) {
  if (!drag) dragRefused = false;
  Update();
  Port.Invalidate(true);
  if (drag && std::exchange(dragRefused, true)) return;
  Host.SayHeld();
}

void TPanZoomNav::SPZAdjustScrollbars() {
  if (SPZResolution == 0) return;
  using Bar = TPanZoomPort::Bar;
  Port.EnableScrollBar(Bar::Horizontal, true);
  Port.EnableScrollBar(Bar::Vertical, true);
  scrollMinH = scrollMinV = 0;
  scrollMaxH = CaptureSize.x - Width(SPZRect);
  scrollMaxV = CaptureSize.y - Height(SPZRect);
  scrollPosH = SPZRect.left;
  scrollPosV = SPZRect.top;
  Port.SetScrollRange(Bar::Horizontal, 0, scrollMaxH);
  Port.SetScrollRange(Bar::Vertical, 0, scrollMaxV);
  Port.SetScrollPos(Bar::Horizontal, scrollPosH);
  Port.SetScrollPos(Bar::Vertical, scrollPosV);
}

int TPanZoomNav::Step(int value, int code, int position) const {
  switch (code) {
    case kSbLineLeft: return Sat(int64_t{value} - Line);
    case kSbLineRight: return Sat(int64_t{value} + Line);
    case kSbPageLeft: return Sat(int64_t{value} - Page);
    case kSbPageRight: return Sat(int64_t{value} + Page);
    case kSbThumbPosition:
    case kSbThumbTrack: return position;
    default: return value;
  }
}

int TPanZoomNav::AlignPan(int64_t v, int64_t lo, int64_t hi) const {
  v = std::max(lo, std::min(v, hi));
  const int64_t aligned = static_cast<int64_t>((uint64_t{0xFFFF} << CameraResolution) & static_cast<uint64_t>(v - lo)) + lo;
  return Sat(aligned) & 0xFFFE;
}

void TPanZoomNav::EvHScroll(int code, int position) {
  if (SPZResolution != 0) return SPZHScroll(code, position);
  PanScroll(true, code, position);
}

void TPanZoomNav::EvVScroll(int code, int position) {
  if (SPZResolution != 0) return SPZVScroll(code, position);
  PanScroll(false, code, position);
}

void TPanZoomNav::PanScroll(bool horizontal, int code, int position) {
  if (ExpectedSize != CaptureSize) return;
  if (Held()) {
    // The end of a scroll asks for no move.
    if (code >= kSbLineUp && code <= kSbThumbTrack) return RefuseHeld(code == kSbThumbTrack || code == kSbThumbPosition);
    dragRefused = false;
    return;
  }
  if (horizontal) {
    PanLocation.x = AlignPan(Step(PanLocation.x, code, position), Detector.left, int64_t{Detector.right} - ZoomSize.x);
    Port.SetScrollPos(TPanZoomPort::Bar::Horizontal, scrollPosH = PanLocation.x);
  } else {
    PanLocation.y = AlignPan(Step(PanLocation.y, code, position), Detector.top, int64_t{Detector.bottom} - ZoomSize.y);
    Port.SetScrollPos(TPanZoomPort::Bar::Vertical, scrollPosV = PanLocation.y);
  }
  Port.Invalidate(false);
  TakeMove(code == kSbThumbTrack || code == kSbThumbPosition);
}

void TPanZoomNav::SPZHScroll(int code, int position) {
  const int w = Width(SPZRect);
  const int left = Sat(std::min<int64_t>(std::max(Step(SPZRect.left, code, position), 0), int64_t{CaptureSize.x} - w));
  SPZRect.left = left;
  SPZRect.right = Sat(int64_t{left} + w);
  Port.SetScrollPos(TPanZoomPort::Bar::Horizontal, scrollPosH = left);
  Port.Invalidate(true);
  PostSPZ();
}

void TPanZoomNav::SPZVScroll(int code, int position) {
  const int h = Height(SPZRect);
  const int top = Sat(std::min<int64_t>(std::max(Step(SPZRect.top, code, position), 0), int64_t{CaptureSize.y} - h));
  SPZRect.top = top;
  SPZRect.bottom = Sat(int64_t{top} + h);
  Port.SetScrollPos(TPanZoomPort::Bar::Vertical, scrollPosV = top);
  Port.Invalidate(true);
  PostSPZ();
}

void TPanZoomNav::EvRButtonDblClk(uint64_t keys, gdi::Point point) {
  if (SPZResolution == 0 && !Inside(CaptureRect, point)) return;
  if (SPZResolution != 0 || (keys & (kMkShift | kMkControl)) == 0) return SPZLButtonDblClk(point);
  if (ExpectedSize != CaptureSize) return;
  if (Held()) return RefuseHeld(false);
  const int64_t centreX = int64_t{PanLocation.x} + ZoomSize.x / 2, centreY = int64_t{PanLocation.y} + ZoomSize.y / 2;
  if (keys & kMkControl)
    ZoomIndex = std::max(0, NumZooms - 1);
  else
    ZoomIndex = 0;
  const DRAPoint size = Host.GetCaptureSize(ZoomIndex);
  SetCaptureSize(size.x, size.y);
  CaptureResolution = BoundShift(Host.GetResolution(ZoomIndex));
  ZoomSize = Shifted(CaptureSize, CaptureResolution);
  PanLocation.x = AlignPan(centreX - ZoomSize.x / 2, Detector.left, int64_t{Detector.right} - ZoomSize.x);
  PanLocation.y = AlignPan(centreY - ZoomSize.y / 2, Detector.top, int64_t{Detector.bottom} - ZoomSize.y);
  Update();
  Port.Invalidate(false);
  TakeMove();
}

void TPanZoomNav::SPZLButtonDblClk(gdi::Point point) {
  if (SPZResolution != 0) {
    if (Inside(SPZDisplayRect, point)) {
      ++SPZResolution;
      SPZCalcRect(true);
      if (Width(SPZRect) < 15 || Height(SPZRect) < 15) {
        --SPZResolution;
        SPZCalcRect(true);
      }
      SPZAdjustScrollbars();
    } else {
      SPZResolution = std::max(0, SPZResolution - 1);
      SPZCalcRect(true);
      SPZAdjustScrollbars();
      if (SPZResolution == 0) {
        SPZRect = {0, 0, CaptureSize.x, CaptureSize.y};
        Update();
      }
    }
  } else if (Width(SPZRect) > 16 && Height(SPZRect) > 15) {
    // The status bar's frame may have another size than the settings: take its geometry first.
    const int current = Host.GetCurrentFrame();
    DRAHeader h{};
    if (Host.GetInfo(current, h) && h.Capture.CaptureSize.x != Capture.CaptureSize.x) UpdateConfig(current);
    SPZResolution = 1;
    SPZCalcRect(true);
    SPZSaveHorizPos = scrollPosH;
    SPZSaveVertiPos = scrollPosV;
    SPZSaveHorizMin = scrollMinH;
    SPZSaveHorizMax = scrollMaxH;
    SPZSaveVertiMin = scrollMinV;
    SPZSaveVertiMax = scrollMaxV;
    SPZAdjustScrollbars();
  }
  Port.Invalidate(true);
  PostSPZ();
}

void TPanZoomNav::CcUpdateConfig(uint32_t notice) {
  switch (notice) {
    case CC_UPDATE_CAMERA:
    case CC_UPDATE_CAMERA_SPECIAL: {
      const DRACameraStruct oldCamera = Camera;
      const DRACameraSpecialStruct oldSpecial = CameraSpecial;
      if (notice == CC_UPDATE_CAMERA) Camera = Host.GetCamera();
      CameraSpecial = Host.GetCameraSpecial();
      const bool same = CompareCameraFrom(Camera, CameraSpecial, oldCamera, oldSpecial);
      const bool geometry = CameraSpecial.HorizontalStart != oldSpecial.HorizontalStart ||
                            CameraSpecial.HorizontalSize != oldSpecial.HorizontalSize ||
                            CameraSpecial.VerticalStart != oldSpecial.VerticalStart ||
                            CameraSpecial.VerticalSize != oldSpecial.VerticalSize;
      CameraResolution = BoundShift(Camera.Resolution);
      if (!same || geometry) {
        RebuildDetector();
        Port.ResizeToDefault();
      }
      UpdateConfig();
      break;
    }
    case CC_UPDATE_CAPTURE: {
      const DRACaptureStruct c = Host.GetCapture();
      PostProcess = c.CaptureMethod == kCaptureMethodPostProcess;
      const bool unchanged = c.CaptureLoc.x == Capture.CaptureLoc.x && c.CaptureLoc.y == Capture.CaptureLoc.y &&
                             c.CaptureSize.x == Capture.CaptureSize.x && c.CaptureSize.y == Capture.CaptureSize.y &&
                             c.CaptureResolution == Capture.CaptureResolution;
      if (unchanged) {
        if (Port.MouseCaptured()) break;
        Capture = c;
        Update();
      } else {
        Capture = c;
        UpdateConfig();
      }
      break;
    }
    case CC_UPDATE_DISPLAY: {
      const DRADisplayStruct d = Host.GetDisplay();
      const bool moved = d.Origin != Display.Origin || d.ManualOrigin.x != Display.ManualOrigin.x ||
                         d.ManualOrigin.y != Display.ManualOrigin.y;
      Display = d;
      if (moved) Port.Invalidate(false);
      break;
    }
    case CC_UPDATE_MISC: {
      const DRAMiscStruct m = Host.GetMisc();
      const bool changed = m.PanZoom != Misc.PanZoom;
      Misc = m;
      if (changed) Port.Invalidate(true);
      break;
    }
    default:
      break;
  }
}

int TPanZoomNav::CcVirtualKey(int64_t lParam) {
  const int key = static_cast<int>(lParam & 0xFFFF);
  const int modifier = static_cast<int>((lParam >> 16) & 0xFFFF);
  const bool ctrl = modifier == 0x11;
  switch (key) {
    case 0x25: if (ctrl) EvHScroll(kSbLineLeft, 0); return 0;
    case 0x27: if (ctrl) EvHScroll(kSbLineRight, 0); return 0;
    case 0x26: if (ctrl) EvVScroll(kSbLineLeft, 0); return 0;
    case 0x28: if (ctrl) EvVScroll(kSbLineRight, 0); return 0;
    case 0x23:
    case 0x24: return 0;
    default: return 1;
  }
}

uint32_t TPanZoomNav::CursorAt(gdi::Point point) const {
  if (!Inside(CaptureRect, point)) return kCursorOutside;
  if (SPZResolution != 0 && !Inside(SPZDisplayRect, point)) return kCursorCaptureNotShown;
  return kCursorInCapture;
}

PanZoomPicture TPanZoomNav::Layout(int width, int height) {
  PanZoomPicture p;
  p.Client = {0, 0, std::max(0, width), std::max(0, height)};
  const int cw = p.Client.right, ch = p.Client.bottom;
  // The sensor as the capture settings give it.
  const double maxH = Capture.MaxHorizontal > 0 ? Capture.MaxHorizontal : 1.0;
  const double maxV = Capture.MaxVertical > 0 ? Capture.MaxVertical : 1.0;
  // Sizes and places far beyond the client area (a capture window many times the sensor) are
  // drawn clipped: they are kept within a few client sizes, never converted out of the int range.
  const int rw = RoundClamp(ZoomSize.x / maxH * (cw - 20), -4 * cw - 20, 4 * cw) + 20;
  const int rh = RoundClamp(ZoomSize.y / maxV * (ch - 20), -4 * ch - 20, 4 * ch) + 20;
  const int rl = Clamp(std::trunc(static_cast<double>(cw) * PanLocation.x / maxH), -cw, 2 * cw);
  const int rt = Clamp(std::trunc(static_cast<double>(ch) * PanLocation.y / maxV), -ch, 2 * ch);
  CaptureRect = {rl, rt, rl + rw, rt + rh};
  p.CaptureRect = CaptureRect;
  const DRAPoint expected = Host.GetCaptureSize(ZoomIndex);
  p.Pending = CaptureSize.x != expected.x || CaptureSize.y != expected.y;

  if (SPZResolution != 0 && Height(SPZRect) > 0) {
    p.DisplayZoom = true;
    // The displayed part against the capture settings' size. A frame shown larger than a new,
    // smaller capture size leaves no room to move in: the part is then drawn at the window's
    // top-left corner and never larger than the window.
    const double fh = Capture.CaptureSize.y > 0 ? std::min(1.0, static_cast<double>(Height(SPZRect)) / Capture.CaptureSize.y) : 1.0;
    const int dh = static_cast<int>(fh * (rh - 20) + 20);
    const int dw = std::min(rw, Clamp(static_cast<double>(dh) * Width(SPZRect) / Height(SPZRect), INT_MIN, INT_MAX));
    const int64_t roomX = int64_t{Capture.CaptureSize.x} - Width(SPZRect), roomY = int64_t{Capture.CaptureSize.y} - Height(SPZRect);
    const int left = roomX > 0 ? RoundClamp(static_cast<double>(rw - dw) * SPZRect.left / roomX + rl, -4 * cw, 4 * cw) : rl;
    const int top = roomY > 0 ? RoundClamp(static_cast<double>(rh - dh) * SPZRect.top / roomY + rt, -4 * ch, 4 * ch) : rt;
    SPZDisplayRect = {left, top, left + dw, top + dh};
    p.SPZDisplayRect = SPZDisplayRect;
  }

  switch (Display.Origin) {
    case 1: p.OriginMark = {0, 0, 5, 5}; break;
    case 2: p.OriginMark = {0, ch - 5, 5, ch}; break;
    case 3: p.OriginMark = {rl, rt, rl + 5, rt + 5}; break;
    case 4: p.OriginMark = {rl, CaptureRect.bottom - 5, rl + 5, CaptureRect.bottom}; break;
    case 0: {
      const int ox = MapOriginAxis(Display.ManualOrigin.x, PanLocation.x, ZoomSize.x, Detector.left, Detector.right,
                                   rl, CaptureRect.right, cw);
      const int oy = MapOriginAxis(Display.ManualOrigin.y, PanLocation.y, ZoomSize.y, Detector.top, Detector.bottom,
                                   rt, CaptureRect.bottom, ch);
      p.OriginMark = {ox - 2, oy - 2, ox + 2, oy + 2};
      break;
    }
    default: break;
  }
  p.HasOrigin = Display.Origin >= 0 && Display.Origin <= 4;
  if (Misc.PanZoom) {
    char text[32];
    std::snprintf(text, sizeof text, "%d,%d", PanLocation.x, PanLocation.y);
    p.LocationText = text;
  }
  return p;
}

// ---- Picture -----------------------------------------------------------------------------------

void PanZoomColours(gdi::RgbQuad (&colours)[256]) { gdi::Palette::System().ToColourTable(colours); }

void DrawPanZoom(gdi::Bitmap8& bitmap, const PanZoomPicture& p) {
  gdi::DC dc(bitmap);
  dc.FillRect(p.Client, gdi::kWindowColour);
  const gdi::Color black = gdi::Color::Rgb(0, 0, 0);
  dc.SelectBrush(gdi::Brush::Solid(gdi::Color::Rgb(128, 128, 128)));
  dc.SelectPen(p.Pending ? gdi::Pen{gdi::PenStyle::Dash, 1, black} : gdi::Pen{gdi::PenStyle::Solid, 2, black});
  dc.Rectangle(p.CaptureRect);
  if (p.DisplayZoom) {
    dc.SelectPen(gdi::Pen{gdi::PenStyle::Solid, 1, gdi::Color::Rgb(0, 0, 255)});
    dc.SelectBrush(gdi::Brush::Solid(gdi::Color::Rgb(192, 192, 192)));
    dc.Rectangle(p.SPZDisplayRect);
  }
  if (p.HasOrigin) {
    const gdi::Color red = gdi::Color::Rgb(255, 0, 0);
    dc.SelectPen(gdi::Pen{gdi::PenStyle::Solid, 1, red});
    dc.SelectBrush(gdi::Brush::Solid(red));
    dc.Rectangle(p.OriginMark);
  }
  if (!p.LocationText.empty()) {
    dc.SelectFont(gdi::kViewText);
    dc.TextOut(0, 0, p.LocationText);
  }
}

}  // namespace dra::views
