#include "app/views/beam.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "app/engine/compute/results.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/views/colorbar.h"
#include "app/views/viewbits.h"
#include "platform/base/clock.h"
#include "platform/base/message.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/gdi/dc.h"

namespace dra::views {

namespace {
Point P(DRAPoint p) { return {p.x, p.y}; }
DRAPoint D(Point p) { return {p.x, p.y}; }
bool Inside(Point p, Point size) { return p.x >= 0 && p.x < size.x && p.y >= 0 && p.y < size.y; }
int Shift(int scale) { return std::clamp(scale, 0, 30); }
// How often the frames given to the view look at the user palette's file.
constexpr uint64_t kPaletteLookMs = 1000;
}  // namespace

DRA_RESPONSE_TABLE(TBeam, dra::EventHandler,
                   dra::OnMessage<&TBeam::CcResults>(CC_RESULTS),
                   dra::OnMessage<&TBeam::CcUpdateConfig>(CC_UPDATE_CAMERA),
                   dra::OnMessage<&TBeam::CcUpdateConfig>(CC_UPDATE_DISPLAY),
                   dra::OnMessage<&TBeam::SPZUpdateRect>(CC_SPZ_UPDATE_RECT),
                   dra::OnMessage<&TBeam::SPZUpdatePan>(CC_SPZ_UPDATE_PAN),
                   dra::OnMessage<&TBeam::SPZUpdateZoom>(CC_SPZ_UPDATE_ZOOM),
                   dra::OnMessage<&TBeam::EvLButtonDblClk>(dra::WM_LBUTTONDBLCLK),
                   dra::OnMessage<&TBeam::EvMove>(dra::WM_MOVE),
                   dra::OnMessage<&TBeam::EvNCLButtonDblClk>(dra::WM_NCLBUTTONDBLCLK),
                   dra::OnMessage<&TBeam::EvSizeMsg>(dra::WM_SIZE),
                   dra::OnMessage<&TBeam::EvVScrollMsg>(dra::WM_VSCROLL))

TBeam::TBeam(TConfig* config, TFrameBuffer* framebuffer, TBeamWindowPort& port, const BeamDataStruct* beamdata,
             TPaletteTables& tables)
    : Config(config), Framebuffer(framebuffer), Port(port), Client(config->GetClient()), Tables(tables) {
  Display = Config->GetDisplay();
  framenumber = Config->GetCurrentFrame();
  const DRAHeader* h = Header(framenumber);
  const DRACaptureStruct c = h ? h->Capture : Config->GetCapture();
  framewidth = c.CaptureSize.x;
  frameheight = c.CaptureSize.y;
  captureloc = P(c.CaptureLoc);
  capturesize = P(c.CaptureSize);
  captureresolution = c.CaptureResolution;
  lens = h ? h->Camera.Lens : Config->GetCamera().Lens;
  SPZ_Zoom = 0;
  if (beamdata) {
    BeamData = *beamdata;
    SetBeamData(captureloc, capturesize, captureresolution, lens, h);
  } else {
    BeamData.CursorPosition = {framewidth / 2, frameheight / 2};
    BeamData.CaptureLoc = captureloc;
    BeamData.CaptureSize = capturesize;
    BeamData.CaptureResolution = captureresolution;
    BeamData.Lens = lens;
  }
  if (Display.Crosshair == 4)
    BeamData.CrossHairPosition = CrossHairOrigin();
  else
    BeamData.CrossHairPosition = {framewidth * 3 / 4, frameheight / 4};
}

TBeam::~TBeam() = default;

DRAHeader* TBeam::Header(int n) { return Framebuffer ? Framebuffer->GetInfo(n) : nullptr; }

bool TBeam::FrameValid() { return Framebuffer && Framebuffer->ValidFrame(framenumber); }

void TBeam::Post(uint32_t message, int64_t lParam) { dra::PostMessage(Client, message, message, lParam); }

void TBeam::UpdateStatusBar() {
  if (Status) Status->UpdateControlsXYVD();
}

// ---- Window life ------------------------------------------------------------------------------

void TBeam::SetupWindow() {
  Big = gdi::Bitmap8();
  NewScale();
  NewBigWing();
  NewColors();
  UpdateStatusBar();
  UpdateConfig(1);
}

void TBeam::Paint() {
  BitmapWidth = gdi::Bitmap8::StrideOf(Big.Width());
  const bool valid = FrameValid();
  Port.SetCaption(FrameCaption(framenumber, valid, CurrentHeader()));
  // The capture object waits for this notice before the camera gets its next credit: it goes
  // out on every paint, whatever can be drawn.
  Post(CC_DISPLAY_DONE, framenumber);
}

void TBeam::NewBigWing() {
  const Rect c = Port.ClientRect();
  // Empty when the client has no area or the memory is not there: the view then draws nothing.
  Big = NewViewBitmap(gdi::Bitmap8::StrideOf(Width(c)), Height(c), ColorTable);
  NewBitmap();
}

// ---- Frames and geometry ----------------------------------------------------------------------

void TBeam::UpdateConfig(int frameNumber, bool bitmapValid) {
  if (bitmapValid) BitmapFlag = true;
  UpdateConfig(frameNumber);
  // A window that does not paint (minimised or hidden) reports the frame as shown at once, so
  // that acquisition goes on.
  if (!Port.CanPaint()) Post(CC_DISPLAY_DONE, framenumber);
}

void TBeam::UpdateConfig(int frameNumber) {
  ++framesGiven_;
  const DRAHeader* old = CurrentHeader();
  const int oldBits = old ? std::abs(int{old->Camera.PixelBits}) : 0;
  framenumber = frameNumber;
  const DRAHeader* h = CurrentHeader();
  if (!h) return;
  SetBeamData(P(h->Capture.CaptureLoc), P(h->Capture.CaptureSize), h->Capture.CaptureResolution, h->Camera.Lens, h);
  if (Display.Crosshair == 4) BeamData.CrossHairPosition = CrossHairOrigin();
  const int maxPixel = Config->GetMaxPixel(h);
  if (maxPixel - (maxPixel >> Shift(Display.Scale)) != BeamData.ScaleMax) NewScale();
  if (std::abs(int{h->Camera.PixelBits}) != oldBits) NewColors();
  // While frames come the view takes a rewritten user palette file within a second: a look at
  // the clock each frame, at the file at most once a second.
  if (Display.BeamColors == kUserPalette &&
      (!PaletteLooked || dra::GetClock().TickMs() - PaletteLookedMs >= kPaletteLookMs))
    FollowPaletteFile();
}

Point TBeam::CarryOver(Point p, Point oldLoc, Point oldSize, int oldShift, Point newLoc, Point newSize, int newShift) {
  TDblPoint q(p.x, p.y);
  q = Config->FrameXYtoPhysicalXY(q, D(oldLoc), oldShift);
  if (Display.Origin < 3) {
    q = Config->PhysicalXYtoOriginXY(q, D(oldLoc), D(oldSize), oldShift, Display.Origin);
    q = Config->OriginXYtoPhysicalXY(q, D(newLoc), D(newSize), newShift, Display.Origin);
  }
  q = Config->PhysicalXYtoFrameXY(q, D(newLoc), newShift);
  const Point r{Trunc(q.x + 0.5), Trunc(q.y + 0.5)};
  return Inside(r, newSize) ? r : MapRelative(p, oldSize, newSize);
}

void TBeam::SetBeamData(Point loc, Point size, int shift, bool lensFlag, const DRAHeader*) {
  const Point oldLoc = BeamData.CaptureLoc, oldSize = BeamData.CaptureSize;
  const int oldShift = BeamData.CaptureResolution;
  const bool oldLens = BeamData.Lens;
  captureloc = loc;
  capturesize = size;
  captureresolution = shift;
  lens = lensFlag;
  framewidth = size.x;
  frameheight = size.y;
  Point& cursor = BeamData.CursorPosition;
  Point& cross = BeamData.CrossHairPosition;
  if (lensFlag != oldLens || size != oldSize || shift != oldShift) {
    if (Display.Cursors >= 0 && Display.Cursors <= 3) cursor = CarryOver(cursor, oldLoc, oldSize, oldShift, loc, size, shift);
    if (Display.Crosshair >= 0 && Display.Crosshair <= 3) cross = CarryOver(cross, oldLoc, oldSize, oldShift, loc, size, shift);
  } else if (loc != oldLoc) {
    if (Display.Cursors == 0 || Display.Cursors == 1)
      cursor = MapRelative(cursor, oldSize, size);
    else if (Display.Cursors == 2 || Display.Cursors == 3)
      cursor = CarryOver(cursor, oldLoc, oldSize, oldShift, loc, size, shift);
    if (Display.Crosshair == 0 || Display.Crosshair == 1)
      cross = MapRelative(cross, oldSize, size);
    else if (Display.Crosshair == 2 || Display.Crosshair == 3)
      cross = CarryOver(cross, oldLoc, oldSize, oldShift, loc, size, shift);
  }
  if (!Inside(cursor, size)) cursor = MapRelative(cursor, oldSize, size);
  if (!Inside(cross, size)) cross = MapRelative(cross, oldSize, size);
  BeamData.CaptureLoc = loc;
  BeamData.CaptureSize = size;
  BeamData.CaptureResolution = shift;
  BeamData.Lens = lensFlag;
  UpdateStatusBar();
  Invalidate();
}

void TBeam::SetDisplay(const DRADisplayStruct& display) {
  Display = display;
  if (Display.Crosshair == 4) BeamData.CrossHairPosition = CrossHairOrigin();
}

bool TBeam::GetCursor(DRAPoint& cursor, DRAPoint& frameSize) {
  if (framewidth <= 0 || frameheight <= 0) return false;
  cursor = D(BeamData.CursorPosition);
  frameSize = {framewidth, frameheight};
  return true;
}

TDblPoint TBeam::GetCrossHairPosition() {
  double x = BeamData.CrossHairPosition.x, y = BeamData.CrossHairPosition.y;
  Config->FrameXYtoPhysicalXY(x, y);
  Config->PhysicalXYtoOriginXY(x, y, Display.Origin);
  const DRACameraStruct cam = Config->GetCamera();
  return TDblPoint(x * cam.PixelHScale, y * cam.PixelVScale);
}

void TBeam::SetCrossHairPosition(TDblPoint p) {
  const DRACameraStruct cam = Config->GetCamera();
  double x = cam.PixelHScale != 0 ? p.x / cam.PixelHScale : 0;
  double y = cam.PixelVScale != 0 ? p.y / cam.PixelVScale : 0;
  Config->OriginXYtoPhysicalXY(x, y, Display.Origin);
  Config->PhysicalXYtoFrameXY(x, y);
  BeamData.CrossHairPosition = {Trunc(x + 0.5), Trunc(y + 0.5)};
  SetBeamData(BeamData.CaptureLoc, BeamData.CaptureSize, BeamData.CaptureResolution, BeamData.Lens, CurrentHeader());
}

void TBeam::UpdateXYValue() {
  if (Status) {
    BeamData.CursorPosition = Status->GetCursorXY();
    Status->UpdateControlsXYVD();
  }
  Invalidate();
}

Point TBeam::CrossHairOrigin() {
  const DRACameraSpecialStruct sp = Config->GetCameraSpecial();
  Point o;
  switch (Display.Origin) {
    case 0: o = P(Display.ManualOrigin); break;
    case 1: o = {sp.HorizontalStart, sp.VerticalStart}; break;
    case 2: o = {sp.HorizontalStart, sp.VerticalStart + sp.VerticalSize - 1}; break;
    case 3: o = BeamData.CaptureLoc; break;
    case 4:
      o = {BeamData.CaptureLoc.x,
           BeamData.CaptureLoc.y + ((BeamData.CaptureSize.y - 1) << Shift(BeamData.CaptureResolution))};
      break;
    default: break;
  }
  Config->PhysicalXYtoFrameXY(o.x, o.y);
  return o;
}

// ---- Colours and scale ------------------------------------------------------------------------

void TBeam::NewColors() {
  const DRAHeader* h = CurrentHeader();
  PaletteRequest req;
  req.paletteBase = Config->GetPaletteBase();
  req.maxPixel = Config->GetMaxPixel(h);
  req.pixelBits = std::abs(int{h ? h->Camera.PixelBits : Config->GetCamera().PixelBits});
  req.scaleBase = GetScaleBase();
  req.display = Display;
  req.exePath = Config->GetEXEPath();
  // The palette file is read when another one comes in force or it changed since it was read,
  // not for every new scale, size, camera or frame depth.
  const PaletteResult r = ChoosePalette(req, Tables, ColorTable);
  logpal = r.logpal;
  // Said through the program's box service (in remote mode the controller gets it, not a box),
  // as the work of whoever chose that palette, whichever notice brings it into force.
  if (r.error)
    Config->AsChangeOf(CC_UPDATE_DISPLAY,
                       {DRA_RECORD_FIELD(DRADisplayStruct, BeamColors), DRA_RECORD_FIELD(DRADisplayStruct, PaletteFileName)},
                       [&] { Config->OwnerlessMessageBox(*r.error, kPaletteErrorCaption, dra::MB_ICONWARNING); });
  if (Framebuffer) Framebuffer->SetColorTable(ColorTable);
  if (!Big.Empty()) Big.SetColours(ColorTable);
  // The file came in new: the other windows that draw in the view's colours take them too (once
  // the view has an owner to tell: a view being made reads it before it has one).
  if (r.fileChanged) ColoursOwed = true;
  if (ColoursOwed && Links != &TBeamViewLinks::None()) {
    ColoursOwed = false;
    Links->PaletteFileChanged();
  }
}

bool TBeam::FollowPaletteFile() {
  if (Display.BeamColors != kUserPalette) return false;
  PaletteLooked = true;
  PaletteLookedMs = dra::GetClock().TickMs();
  if (!UserPaletteOutdated(Config->GetEXEPath(), Display, Tables)) return false;
  NewColors();
  Invalidate();
  return true;
}

void TBeam::NewScale() {
  const int maxPixel = Config->GetMaxPixel(CurrentHeader());
  const int scale = Shift(Display.Scale);
  BeamData.ScaleMax = maxPixel - (maxPixel >> scale);
  Port.SetScrollRange(0, BeamData.ScaleMax);
  Port.EnableScrollBar(Display.Scale != 0);
  BeamData.ScaleBase = BeamData.ScaleMax;
  Port.SetScrollPos(BeamData.ScaleBase);
  ScaleLine = (maxPixel / 16) >> scale;
  ScalePage = (maxPixel / 2) >> scale;
  EvVScroll(kSbThumbPosition, BeamData.ScaleBase);
}

void TBeam::EvVScroll(int code, int thumbPos) {
  int& base = BeamData.ScaleBase;
  switch (code) {
    case kSbLineUp: base -= ScaleLine; break;
    case kSbLineDown: base += ScaleLine; break;
    case kSbPageUp: base -= ScalePage; break;
    case kSbPageDown: base += ScalePage; break;
    case kSbThumbPosition:
    case kSbThumbTrack: base = thumbPos; break;
    default: break;
  }
  base = std::clamp(base, 0, std::max(BeamData.ScaleMax, 0));
  Port.SetScrollPos(base);
  if (Port.IsCreated()) NewColors();
  Post(CC_UPDATE_COLORS, 0);
  Invalidate();
}

// ---- Pan/zoom and coordinates -----------------------------------------------------------------

Rect TBeam::GetSPZRect() const { return SPZ_Zoom != 0 ? SPZRect : Rect{0, 0, framewidth, frameheight}; }

void TBeam::ConvertPixeltoBW(double x, double y, double& bx, double& by) const {
  PixelToBW(GetSPZRect(), Port.ClientRect(), x, y, bx, by);
}
void TBeam::ConvertPixeltoBW(int x, int y, int& bx, int& by) const {
  const Point p = PixelToBW(GetSPZRect(), Port.ClientRect(), Point{x, y});
  bx = p.x;
  by = p.y;
}
void TBeam::ConvertBWtoPixel(double x, double y, double& px, double& py) const {
  BWToPixel(GetSPZRect(), Port.ClientRect(), x, y, px, py);
}
void TBeam::ConvertBWtoPixel(int x, int y, int& px, int& py) const {
  const Point p = BWToPixel(GetSPZRect(), Port.ClientRect(), Point{x, y});
  px = p.x;
  py = p.y;
}

// The navigator's notices carry ints (its rectangle within the capture, its zoom steps); any
// value keeps the view's arithmetic within int: sides and corners within +-kSPZLimit, the zoom
// within 0..kSPZMaxZoom.
namespace {
constexpr int64_t kSPZLimit = 1 << 20;
constexpr int kSPZMaxZoom = 30;
int SPZBounded(int64_t v, int64_t low) { return static_cast<int>(std::clamp<int64_t>(v, low, kSPZLimit)); }
int SPZInt(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
}  // namespace

int64_t TBeam::SPZUpdateRect(uint64_t w, int64_t l) {
  SPZ_Pending_Size = {SPZBounded(SPZInt(w), 0), SPZBounded(SPZInt(static_cast<uint64_t>(l)), 0)};
  return 0;
}
int64_t TBeam::SPZUpdatePan(uint64_t w, int64_t l) {
  SPZ_Pending_Pan = {SPZBounded(SPZInt(w), -kSPZLimit), SPZBounded(SPZInt(static_cast<uint64_t>(l)), -kSPZLimit)};
  return 0;
}
int64_t TBeam::SPZUpdateZoom(uint64_t w, int64_t) {
  SPZ_Zoom = std::clamp(SPZInt(w), 0, kSPZMaxZoom);
  if (SPZ_Pending_Size.cx == Width(SPZRect) && SPZ_Pending_Size.cy == Height(SPZRect)) {
    auto moved = [](int at, int by) { return static_cast<int>(std::clamp<int64_t>(int64_t{at} + by, INT32_MIN, INT32_MAX)); };
    BeamData.CursorPosition.x = moved(BeamData.CursorPosition.x, SPZ_Pending_Pan.x - SPZRect.left);
    BeamData.CursorPosition.y = moved(BeamData.CursorPosition.y, SPZ_Pending_Pan.y - SPZRect.top);
  }
  SPZRect = {SPZ_Pending_Pan.x, SPZ_Pending_Pan.y, SPZ_Pending_Pan.x + SPZ_Pending_Size.cx,
             SPZ_Pending_Pan.y + SPZ_Pending_Size.cy};
  Post(CC_UPDATE_DISPLAY, 0);
  return 0;
}

// ---- Notices ----------------------------------------------------------------------------------

int64_t TBeam::CcResults(uint64_t, int64_t stage) {
  switch (stage) {
    case CC_RESULTS_QUANT: {
      const DRAResultsStruct r = Config->GetResults(false);
      const Point centroid{Trunc(r.Quant.Centroid.x + 0.5), Trunc(r.Quant.Centroid.y + 0.5)};
      const TDblPoint::IntPoint peak = TDblPoint(r.Quant.PeakLoc.x, r.Quant.PeakLoc.y).Round();  // packed: by value
      auto geometry = [&] {
        SetBeamData(BeamData.CaptureLoc, BeamData.CaptureSize, BeamData.CaptureResolution, BeamData.Lens,
                    CurrentHeader());
      };
      if (Display.Cursors == 2 || Display.Cursors == 3) {
        BeamData.CursorPosition = Display.Cursors == 2 ? centroid : Point{peak.x, peak.y};
        geometry();
        UpdateStatusBar();
        Invalidate();
      }
      if (Display.Crosshair == 2 || Display.Crosshair == 3) {
        BeamData.CrossHairPosition = Display.Crosshair == 2 ? centroid : Point{peak.x, peak.y};
        geometry();
        Invalidate();
      }
      break;
    }
    case CC_RESULTS_GAUSS:
      if (!Config->GetRunning() && Display.ReferenceSource == 2) Invalidate();
      break;
    case CC_RESULTS_DONE_STAGE:
      if (Display.CursorAxis == 1) Invalidate();
      break;
    default:
      break;
  }
  return 0;
}

int64_t TBeam::CcUpdateConfig(uint64_t wParam, int64_t) {
  if (wParam == CC_UPDATE_CAMERA) {
    UpdateConfig(Config->GetCurrentFrame());
    NewColors();
  } else if (wParam == CC_UPDATE_DISPLAY) {
    // The user palette chosen again (its file named as it was) is its file as it is now: a
    // rewritten file is read, an unchanged one is not (one stat).
    if (Display.BeamColors == kUserPalette) NewColors();
    Invalidate();
  }
  return 0;
}

bool TBeam::HandleWindowMessage(const Msg& m, int64_t* result) {
  bool handled = false;
  const int64_t r = Links->RunViewHandler([this, &m, &handled] {
    int64_t r = 0;
    handled = HandleMessage(m.message, m.wParam, m.lParam, &r);
    return r;
  });
  if (handled && result) *result = r;
  return handled;
}

int64_t TBeam::EvLButtonDblClk(uint64_t, int64_t) {
  if (Config->GetMisc().ConfigLockOut == 0)
    dra::PostMessage(Client, dra::WM_COMMAND, CM_OPTIONS_BEAM_DISPLAY, 0);
  return 0;
}

int64_t TBeam::EvMove(uint64_t, int64_t) {
  SaveWindowPlacement();
  return 0;
}

int64_t TBeam::EvNCLButtonDblClk(uint64_t hitTest, int64_t) {
  constexpr uint64_t kHtCaption = 2;
  // Refused while frames are captured, but for those of a Veltrim or gain run: the comment is
  // asked all the same, and the window gate holds it until the run is over.
  if ((Config->GetRunning() && !Config->HoldingRun()) || hitTest != kHtCaption || !Framebuffer) return 0;
  TFrame<short>* f = Framebuffer->GetFramePtr(framenumber);
  if (!f || !f->header) return 0;
  DRAHeader& h = *f->header;
  int sticky = Config->GetMisc().StickyComment;
  std::string text(h.CommentLine, strnlen(h.CommentLine, sizeof h.CommentLine));
  if (Port.CommentDialog(text, sticky) == 1) {
    std::memset(h.CommentLine, 0, sizeof h.CommentLine);
    std::memcpy(h.CommentLine, text.data(), std::min(text.size(), sizeof h.CommentLine - 1));
    Config->SetSticky(sticky, h.CommentLine);
    Invalidate();
  }
  return 0;
}

int64_t TBeam::EvSizeMsg(uint64_t type, int64_t l) {
  EvSize(type, static_cast<int16_t>(l & 0xFFFF), static_cast<int16_t>((l >> 16) & 0xFFFF));
  return 0;
}

int64_t TBeam::EvVScrollMsg(uint64_t w, int64_t) {
  EvVScroll(dra::LoWord(w), static_cast<int16_t>(dra::HiWord(w)));
  return 0;
}

// ---- Window size and placement ----------------------------------------------------------------

void TBeam::EvSize(uint64_t type, int width, int height) {
  constexpr uint64_t kRestored = 0, kMinimized = 1, kMaximized = 2;
  if (type == kMinimized) {
    // An iconic view is not painted: the frame counts as shown.
    Post(CC_DISPLAY_DONE, framenumber);
  } else if (type == kMaximized) {
    Port.MoveWindow(GetMaxSizeAndPosition());
  } else if (type == kRestored && Port.CanPaint()) {
    // (A hidden window's client area has not been laid out: what the window adds around it is
    // not known yet. The window takes the aspect once it is shown.)
    const int wantH = AspectHeight(width, PictureSize());
    const Size over = Port.Overhead();
    const Rect now = Port.WindowRect();
    const Rect want{now.left, now.top, now.left + width + over.cx, now.top + wantH + over.cy};
    // The window is moved once to the frame's aspect; the size event that move brings is taken
    // as it is, so a size the window system adjusts cannot bring the view into a loop.
    ResizeFlag = want != now && !ResizeFlag;
    if (ResizeFlag) Port.MoveWindow(want);
  }
  SaveWindowPlacement();
  NewBigWing();
  NewColors();
  Invalidate();
}

void TBeam::SaveWindowPlacement() {
  if (!Port.IsCreated()) return;
  Config->WritePlacement("BeamWindow", Port.PlacementText().c_str());
}

Rect TBeam::GetSizeAndPosition() {
  const DRACaptureStruct c = Config->GetCapture();
  return DefaultViewRect(Port.MdiClientSize(), Port.Overhead(), c.MaxHorizontal, c.MaxVertical, true);
}

DRAPoint TBeam::PictureSize() {
  const DRAHeader* h = CurrentHeader();
  return h ? h->Capture.CaptureSize : DRAPoint{framewidth, frameheight};
}

Rect TBeam::FitInto(int width, int height) {
  const Size over = Port.Overhead();
  const DRAPoint size = PictureSize();
  const int roomW = std::max(width - over.cx, 1), roomH = std::max(height - over.cy, 1);
  int w = roomW;
  if (size.x > 0 && size.y > 0) w = std::min(w, std::max(1, Trunc(static_cast<double>(roomH) * size.x / size.y)));
  while (w > 1 && AspectHeight(w, size) > roomH) --w;
  return {0, 0, w + over.cx, AspectHeight(w, size) + over.cy};
}

Rect TBeam::GetMaxSizeAndPosition() {
  const DRACaptureStruct c = Config->GetCapture();
  return DefaultViewRect(Port.MdiClientSize(), Port.Overhead(), c.MaxHorizontal, c.MaxVertical, false);
}

void TBeam::SetFocus() {
  Port.SetFocus();
  NotifyActive();
}

void TBeam::NotifyActive() { Post(CC_SET_ACTIVE_BEAM, static_cast<int64_t>(Port.WindowHandle())); }

// ---- The "no" sign -----------------------------------------------------------------------------

void TBeam::DrawNoFrameSign(gdi::DC& dc, int w, int h) {
  const gdi::Brush black = gdi::Brush::Solid(gdi::Color::Rgb(0, 0, 0));
  const int d = Trunc(w * 0.1);
  const Rect r{d, d, w - d, h - d};
  const gdi::Pen oldPen = dc.SelectPen({gdi::PenStyle::Solid, 8, gdi::Color::Rgb(255, 255, 255)});
  const gdi::Brush oldBrush = dc.SelectBrush(black);
  dc.Ellipse(r);
  // Both ends of the bar are offset by the same share of the circle's width.
  const double k = Width(r) * 0.1463932107496464;
  dc.MoveTo(Trunc(r.left + k), Trunc(r.top + k));
  dc.LineTo(Trunc(r.right - k), Trunc(r.bottom - k));
  dc.SelectPen(oldPen);
  dc.SelectBrush(oldBrush);
}

// ---- Colour bar -------------------------------------------------------------------------------

void TBeam::DrawColorBarWing(gdi::Bitmap8& bitmap) {
  if (!Display.ColorBar || bitmap.Empty()) return;
  const DRAHeader* h = CurrentHeader();
  const DRAComputationsStruct comp = Config->GetComputations();
  ColorBarInput in;
  in.maxPixel = Config->GetMaxPixel(h);
  in.scale = Display.Scale;
  in.ac = h ? h->AC : 0;
  in.paletteBase = Config->GetPaletteBase();
  in.scaleBase = GetScaleBase();
  in.energyOfBeam = comp.EnergyOfBeam;
  in.densityConv = comp.DensityConv;
  in.clientWidth = Width(Port.ClientRect());
  gdi::DC dc(bitmap);
  TDCTextSink sink(dc, LightBackgroundShown(Display));
  DrawColorBarLabels(in, logpal, sink);
}

}  // namespace dra::views
