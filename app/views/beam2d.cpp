/*
 * The 2D beam view paints the frame stored for the view, stretched from the frame store's bitmap
 * through the pan/zoom rectangle, into the view bitmap. On top go the colour bar, grid, grid
 * caption and the overlay objects (apertures, crosshair, cursor), which BWObjects draws and which
 * are rebuilt with every new view bitmap. Mouse messages drive drags: a move without capture picks
 * a drag mode from what lies under the pointer, and a left press captures the pointer and arms
 * that mode. Each captured move restores the dragged object's saved background, applies the point
 * to the beam data or configuration, and redraws only that object. SavedFlag, DragApplied and
 * LastDragPoint carry a drag across paints that arrive during it, and the release applies the last
 * point and asks for a full paint.
 */
#include "app/views/beam2d.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/engnota.h"
#include "app/engine/compute/results.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/units.h"
#include "app/views/bwobject.h"
#include "platform/base/message.h"
#include "platform/base/queue.h"
#include "platform/gdi/dc.h"

namespace dra::views {

namespace {
// Compared with the capture method: while running with it, Paint draws no overlays, and
// MouseAllowed refuses the mouse whenever the configuration holds it.
constexpr int kCaptureMethodLive = 3;
// Low word is x and high word is y, each sign-extended through int16_t so a captured pointer left
// of or above the client stays negative; e.g. 0x0005FFFE gives (-2, 5).
Point FromLParam(int64_t l) { return {static_cast<int16_t>(l & 0xFFFF), static_cast<int16_t>((l >> 16) & 0xFFFF)}; }
// True when both axes differ by at most 24 pixels; the differences are widened to long long so
// extreme coordinates cannot overflow.
bool Near(Point a, Point b) {
  return std::abs(static_cast<long long>(a.x) - b.x) < 25 && std::abs(static_cast<long long>(a.y) - b.y) < 25;
}
}  // namespace

// All six mouse messages go to MouseMsg, which splits them by message number.
DRA_RESPONSE_TABLE(TBeam2D, TBeam,
                   dra::OnMessage<&TBeam2D::CcUpdateAperture>(CC_UPDATE_APERTURE),
                   dra::OnMessage<&TBeam2D::CcUpdateDisplay>(CC_UPDATE_DISPLAY),
                   dra::OnMessage<&TBeam2D::MouseMsg>(dra::WM_MOUSEMOVE),
                   dra::OnMessage<&TBeam2D::MouseMsg>(dra::WM_LBUTTONDOWN),
                   dra::OnMessage<&TBeam2D::MouseMsg>(dra::WM_LBUTTONUP),
                   dra::OnMessage<&TBeam2D::MouseMsg>(dra::WM_RBUTTONDOWN),
                   dra::OnMessage<&TBeam2D::MouseMsg>(dra::WM_RBUTTONUP),
                   dra::OnMessage<&TBeam2D::MouseMsg>(dra::WM_RBUTTONDBLCLK))

TBeam2D::TBeam2D(TConfig* config, TFrameBuffer* framebuffer, TBeamWindowPort& port, const BeamDataStruct* beamdata,
                 TPaletteTables& tables)
    : TBeam(config, framebuffer, port, beamdata, tables) {}

// The overlays are released before the base view and its bitmap go away.
TBeam2D::~TBeam2D() { DeleteBWObjects(); }

void TBeam2D::SetupWindow() { TBeam::SetupWindow(); }

// The overlays hold the bitmap and its size: they are made again with every new bitmap (set-up
// and every size change).
void TBeam2D::NewBitmap() { CreateBWObjects(); }

void TBeam2D::CreateBWObjects() {
  DeleteBWObjects();
  // The old overlays go first; an OverlayFactory, when set, replaces the default MakeBWOverlays.
  BWObjects = OverlayFactory ? OverlayFactory(*this, Big, Port.ClientRect()) : MakeBWOverlays(*this, Big, Port.ClientRect());
}

void TBeam2D::DeleteBWObjects() { BWObjects.reset(); }

// ---- Paint ------------------------------------------------------------------------------------

void TBeam2D::Paint() {
  // The base sets the caption and posts CC_DISPLAY_DONE even when nothing below draws.
  TBeam::Paint();
  // SavedFlag is set by a left press and cleared on release, so here it means a drag is on.
  const bool d = SavedFlag;
  const bool valid = FrameValid();
  if (d && !valid) {
    // The frame went away under a drag: the drag ends here.
    pCaptured = SavedFlag = false;
    Port.ReleaseCapture();
  } else if (d) {
    // A new picture during a drag: the drag is applied at the pointer and armed again on the
    // new picture below. Nothing here asks for another paint.
    ApplyDrag(Snap(Port.CursorPos()));
  }
  // Without a view bitmap the drag state above is still settled, but nothing is drawn.
  if (Big.Empty()) return;
  DrawFrameWing(Big);
  const DRACaptureStruct capture = Config->GetCapture();
  // Overlays are drawn only on a valid frame and not while running with the live capture method.
  const bool overlays = valid && !(Config->GetRunning() && capture.CaptureMethod == kCaptureMethodLive);
  if (!(overlays && Display.Grid)) DrawColorBarWing(Big);  // else the overlays draw it over the grid
  if (!overlays) return;
  // The dragged object is drawn last with save set, so its background is kept for RestoreBitmap on
  // the next move.
  if (d) {
    DrawOverlaysBut(DraggingMode);
    DrawObject(DraggingMode, true);
  } else {
    DrawOverlaysBut(DRAGGING_NONE);
  }
}

void TBeam2D::DrawFrameWing(gdi::Bitmap8& bitmap) {
  gdi::DC dc(bitmap);
  const int w4 = bitmap.Width(), h = bitmap.Height();
  // The live frame is drawn from the store even when its header does not count as valid.
  if (framenumber == kLiveFrame || FrameValid()) {
    // BitmapFlag is one-shot: when set, the store's bitmap already holds this frame, so it is not
    // loaded again.
    if (!BitmapFlag) Framebuffer->LoadBitmapBuffer(framenumber, Display.BeamDisplay);
    BitmapFlag = false;
    const gdi::Bitmap8 source = Framebuffer->GetBitmap();
    const Rect S = GetSPZRect();
    // The pan/zoom rectangle in frame pixels fills the whole view bitmap, whose width is rounded
    // up to 4.
    dc.StretchBlt(0, 0, w4, h, source, S.left, S.top, Width(S), Height(S));
    return;
  }
  // The no-frame sign on black.
  dc.FillRect(Rect{0, 0, w4, h}, gdi::Brush::Solid(gdi::Color::Rgb(0, 0, 0)));
  DrawNoFrameSign(dc, w4, h);
}

// The grid caption keeps this many pixels from the left edge, where the window's frame would cut it.
constexpr int kCaptionMargin = 3;

void TBeam2D::DrawGrid(gdi::Bitmap8& bitmap) {
  gdi::DC dc(bitmap);
  const Rect C = Port.ClientRect();
  const gdi::Pen oldPen = dc.SelectPen({gdi::PenStyle::DashDot, 1, gdi::Color::Rgb(0, 0, 0)});
  const Rect S = GetSPZRect();
  // Seven interior lines at eighths of the pan/zoom rectangle; e.g. a width of 800 puts vertical
  // lines at S.left + 100 … S.left + 700, each mapped into window pixels.
  const double hstep = Width(S) * 0.125, vstep = Height(S) * 0.125;
  for (int i = 1; i <= 7; ++i) {
    double x, y;
    // One conversion gives both the x of the i-th vertical line and the y of the i-th horizontal
    // line.
    ConvertPixeltoBW(S.left + i * hstep, S.top + i * vstep, x, y);
    dc.MoveTo(Round(x), 0);
    dc.LineTo(Round(x), Height(C));
    dc.MoveTo(0, Round(y));
    dc.LineTo(Width(C), Round(y));
  }
  dc.SelectPen(oldPen);
}

void TBeam2D::DrawGridCaption(gdi::Bitmap8& bitmap) {
  gdi::DC dc(bitmap);
  const Rect C = Port.ClientRect();
  const Rect S = GetSPZRect();
  const gdi::FontSpec oldFont = dc.SelectFont(gdi::kViewText);
  const TDblPoint scale = Config->GetPixelScale();
  // The clamp keeps the shift below the width of long long.
  const int r = std::clamp(captureresolution, 0, 30);
  // Grid spacing in physical units: frame pixels scaled to sensor pixels by 2^resolution, an
  // eighth of that, times the pixel scale; e.g. width 640, resolution 1, scale 5.0 gives 1280 ×
  // 0.125 × 5 = 800.
  const double gx = static_cast<double>(static_cast<long long>(Width(S)) << r) * 0.125 * scale.x;
  const double gy = static_cast<double>(static_cast<long long>(Height(S)) << r) * 0.125 * scale.y;
  char xs[64], ys[64];
  EngNotation(gx, xs);
  EngNotation(gy, ys);
  const TUnits* units = Config->GetUnits();
  // Without a units table the caption carries no unit.
  const char* unit = units ? units->GetPixelUnits(Config->GetCamera().PixelUnits) : "";
  // "Grid Scale = (x, y) unit" on one line where it fits; in a narrower view it is wrapped
  // between its parts (never inside the label or a number) and the lines stack up from the
  // bottom edge. Only a part wider than the whole view is still cut.
  const std::string parts[] = {"Grid Scale =", std::string("(") + xs + ",", std::string(ys) + ")", unit ? unit : ""};
  const int room = Width(C) - 2 * kCaptionMargin;
  std::vector<std::string> lines;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    // Greedy packing: a part joins the current line only if the joined text still fits; the first
    // part always starts a line.
    if (!lines.empty() && dc.GetTextExtent(lines.back() + " " + part).cx <= room) {
      lines.back() += " " + part;
    } else {
      lines.push_back(part);
    }
  }
  // White on black, over the grid lines and the colour-bar labels it may reach.
  const gdi::BkMode oldMode = dc.SetBkMode(gdi::BkMode::Opaque);
  const gdi::Color oldBk = dc.SetBkColor(gdi::Color::Rgb(0, 0, 0));
  dc.SetTextColor(gdi::Color::Rgb(255, 255, 255));
  // The line height is taken from the height of one character of the x number.
  const int h = dc.GetTextExtent(std::string_view(xs, 1)).cy;
  int y = Height(C) - h * static_cast<int>(lines.size());
  for (const std::string& line : lines) {
    dc.TextOut(kCaptionMargin, y, line);
    y += h;
  }
  // Background colour, mode and font are put back so later drawing on this bitmap is not affected.
  dc.SetBkColor(oldBk);
  dc.SetBkMode(oldMode);
  dc.SelectFont(oldFont);
}

// save asks the overlay to keep the pixels under the object so RestoreBitmap can put them back.
void TBeam2D::DrawObject(int mode, bool save) {
  if (!BWObjects) return;
  switch (mode) {
    case DRAGGING_CROSSHAIR: {
      if (Display.Crosshair == 0) break;
      double x, y;
      // The +0.5 aims at the centre of the frame pixel, so zoomed views place the mark mid-pixel.
      ConvertPixeltoBW(BeamData.CrossHairPosition.x + 0.5, BeamData.CrossHairPosition.y + 0.5, x, y);
      BWObjects->DrawCrosshair(save, Round(x), Round(y));
      break;
    }
    case DRAGGING_CURSOR: {
      if (Display.Cursors == 0) break;
      double x, y;
      ConvertPixeltoBW(BeamData.CursorPosition.x + 0.5, BeamData.CursorPosition.y + 0.5, x, y);
      // The cursor profiles are drawn before the cursor, so the cursor lies on top.
      if (Display.CursorProfiles) BWObjects->DrawProfile(save, BeamData.CursorPosition);
      BWObjects->DrawCursor(save, Round(x), Round(y));
      break;
    }
    case DRAGGING_APERTURE_CENTER:
    case DRAGGING_APERTURE_MAJORAXIS:
    case DRAGGING_APERTURE_MINORAXIS:
    case DRAGGING_APERTURE_ROTATION:
      // Any of the four aperture drag modes redraws the whole aperture under the CENTER mode.
      BWObjects->DrawAperture(DRAGGING_APERTURE_CENTER, save, Config->GetAperture());
      break;
    case DRAW_AUTOAPERTURE:
      if (Config->GetAperture().AutoAperture) BWObjects->DrawAperture(DRAW_AUTOAPERTURE, save, Config->GetAutoAperture());
      break;
    case DRAW_DISPLAYAPERTURE: {
      // The displayed beam-width shape is the aperture record refilled from the results: centroid,
      // beam widths and ellipse rotation, truncated to whole units.
      DRAApertureStruct a = Config->GetAperture();
      if (a.DisplayShape == 0) break;  // no beam-width shape: no results to fetch
      const DRAResultsStruct r = Config->GetResults(true);
      a.DrawShape = a.DisplayShape;
      a.CenterXLoc = r.Quant.Centroid.x;
      a.CenterYLoc = r.Quant.Centroid.y;
      a.Major = r.Quant.BeamWidth.x;
      a.Minor = r.Quant.BeamWidth.y;
      a.Rotation = Trunc(r.Ellip.Rotation);
      BWObjects->DrawAperture(DRAW_DISPLAYAPERTURE, save, a);
      break;
    }
    default:
      break;
  }
}

// Draws every overlay except the one of the given mode; DRAGGING_NONE draws them all.
void TBeam2D::DrawOverlaysBut(int mode) {
  if (Display.Grid) {
    DrawGrid(Big);
    DrawColorBarWing(Big);  // the labels go over the grid lines, not under them
  }
  // The aperture drag modes are taken as a contiguous range from CENTER to ROTATION.
  const bool aperture = mode >= DRAGGING_APERTURE_CENTER && mode <= DRAGGING_APERTURE_ROTATION;
  if (!aperture) DrawObject(DRAGGING_APERTURE_CENTER, false);
  DrawObject(DRAW_AUTOAPERTURE, false);
  DrawObject(DRAW_DISPLAYAPERTURE, false);
  if (mode != DRAGGING_CROSSHAIR) DrawObject(DRAGGING_CROSSHAIR, false);
  if (mode != DRAGGING_CURSOR) DrawObject(DRAGGING_CURSOR, false);
  // The caption over the grid and the objects that stay (the profiles cross the bottom edge);
  // an object being dragged is drawn after it.
  if (Display.Grid) DrawGridCaption(Big);
}

// Paint's body without the live-run test, used at the start of a drag to draw the picture under
// the dragged object.
void TBeam2D::PaintAllBut(int mode) {
  if (Big.Empty()) return;
  DrawFrameWing(Big);
  const bool overlays = FrameValid();
  if (!(overlays && Display.Grid)) DrawColorBarWing(Big);  // else the overlays draw it over the grid
  if (!overlays) return;
  DrawOverlaysBut(mode);
}

void TBeam2D::RestoreBitmap(int mode) {
  // Only the drag modes from CROSSHAIR to APERTURE_ROTATION have a saved background to restore.
  if (BWObjects && mode >= DRAGGING_CROSSHAIR && mode <= DRAGGING_APERTURE_ROTATION) BWObjects->Restore(mode);
}

// ---- Mouse ------------------------------------------------------------------------------------

Point TBeam2D::Snap(Point P) const { return SnapToPixelCentre(GetSPZRect(), Port.ClientRect(), P); }

bool TBeam2D::MouseAllowed() {
  return FrameValid() && Config->GetCapture().CaptureMethod != kCaptureMethodLive;
}

std::array<Point, 9> TBeam2D::GetAperturePoints() {
  return AperturePoints(Config->GetAperture(), GetSPZRect(), Port.ClientRect());
}

int TBeam2D::ApertureDragCheck(Point P) {
  const DRAApertureStruct a = Config->GetAperture();
  return views::ApertureDragCheck(AperturePoints(a, GetSPZRect(), Port.ClientRect()), a, P);
}

// Moves the pointer to the centre of frame pixel q in client pixels.
void TBeam2D::JumpCursorToPixel(Point q) {
  double x, y;
  ConvertPixeltoBW(q.x + 0.5, q.y + 0.5, x, y);
  JumpCursorToBW({Round(x), Round(y)});
}

void TBeam2D::JumpCursorToBW(Point q) { Port.SetCursorPos(q); }

void TBeam2D::ProcessCapturedDrag(Point P) {
  Point f = BWToPixel(GetSPZRect(), Port.ClientRect(), P);
  // The frame pixel is clamped to the capture size; e.g. with a capture 640 wide, 700 becomes 639
  // and -3 becomes 0.
  f.x = std::max(0, std::min(f.x, BeamData.CaptureSize.x - 1));
  f.y = std::max(0, std::min(f.y, BeamData.CaptureSize.y - 1));
  DRAApertureStruct a = Config->GetAperture();
  switch (DraggingMode) {
    case DRAGGING_CROSSHAIR:
      BeamData.CrossHairPosition = f;
      // Crosshair mode 4 also makes the dragged point the manual origin, in physical coordinates.
      if (Display.Crosshair == 4) {
        Config->FrameXYtoPhysicalXY(f.x, f.y);
        Config->SetManualOrigin({f.x, f.y});
      }
      break;
    case DRAGGING_CURSOR:
      BeamData.CursorPosition = f;
      break;
    case DRAGGING_APERTURE_CENTER:
      a.CenterXLoc = f.x;
      a.CenterYLoc = f.y;
      Config->SetAperture(a);
      break;
    case DRAGGING_APERTURE_MAJORAXIS:
      DragMajorAxis(a, f.x, f.y);
      Config->SetAperture(a);
      break;
    case DRAGGING_APERTURE_MINORAXIS:
      DragMinorAxis(a, f.x, f.y);
      Config->SetAperture(a);
      break;
    case DRAGGING_APERTURE_ROTATION:
      // Rotation is measured against the point and rotation saved at the left press.
      DragRotation(a, f.x, f.y, BWToPixel(GetSPZRect(), Port.ClientRect(), ApertureSavedPoint), ApertureSavedRotation);
      Config->SetAperture(a);
      break;
    default:
      break;
  }
}

void TBeam2D::ApplyDrag(Point P) {
  // A repeat of the last applied point is skipped, so a paint during a drag with a still pointer
  // changes nothing.
  if (DragApplied && P == LastDragPoint) return;
  ProcessCapturedDrag(P);
  LastDragPoint = P;
  DragApplied = true;
  UpdateStatusBar();
}

void TBeam2D::EvMouseMove(Point P) {
  if (!MouseAllowed()) return;
  P = Snap(P);
  // Hover picks the drag mode; later tests override earlier ones, so the cursor wins over the
  // crosshair and the crosshair over the aperture.
  if (!pCaptured) {
    int mode = DRAGGING_NONE;
    if (Config->GetAperture().DrawShape != 0) mode = ApertureDragCheck(P);
    double x, y;
    ConvertPixeltoBW(BeamData.CrossHairPosition.x + 0.5, BeamData.CrossHairPosition.y + 0.5, x, y);
    // The crosshair can be dragged only in crosshair modes 1 and 4.
    if (Near(P, {Round(x), Round(y)}) && (Display.Crosshair == 1 || Display.Crosshair == 4)) mode = DRAGGING_CROSSHAIR;
    ConvertPixeltoBW(BeamData.CursorPosition.x + 0.5, BeamData.CursorPosition.y + 0.5, x, y);
    const bool running = Config->GetRunning();
    // While running only cursor mode 1 is draggable; when stopped any shown cursor is.
    if (Near(P, {Round(x), Round(y)}) && ((Display.Cursors == 1 && running) || (Display.Cursors != 0 && !running)))
      mode = DRAGGING_CURSOR;
    DraggingMode = mode;
    Port.SetCursor(ModeCursor(mode, false, Config->GetAutoCal()));
    return;
  }
  const Point f = BWToPixel(GetSPZRect(), Port.ClientRect(), P);
  // A captured move outside the frame is ignored; the object stays at its last point.
  if (f.x < 0 || f.x >= framewidth || f.y < 0 || f.y >= frameheight) return;
  // Only the dragged object is redrawn, then shown without a full paint of the view.
  RestoreBitmap(DraggingMode);
  ApplyDrag(P);
  DrawObject(DraggingMode, true);
  Port.Present();
}

void TBeam2D::EvLButtonDown(Point P) {
  // In context-help mode a left click asks the MDI client for help instead of starting a drag.
  if (Config->GetContextHelp()) {
    dra::PostMessage(Client, dra::WM_COMMAND, CM_CONTEXT_HELP_BEAM, 0);
    return;
  }
  if (!FrameValid() || pCaptured) return;
  Port.SetCapture();
  pCaptured = true;
  Port.SetCursor(ModeCursor(DraggingMode, true, false));
  // The pointer jumps onto the dragged object so the drag starts without an offset.
  if (DraggingMode == DRAGGING_CROSSHAIR) JumpCursorToPixel(BeamData.CrossHairPosition);
  if (DraggingMode == DRAGGING_CURSOR) JumpCursorToPixel(BeamData.CursorPosition);
  if (DraggingMode == DRAGGING_APERTURE_ROTATION) {
    ApertureSavedPoint = P;
    ApertureSavedRotation = Config->GetAperture().Rotation;
  }
  // For centre, major and minor axis the pointer jumps to the nearest aperture handle.
  if (DraggingMode >= DRAGGING_APERTURE_CENTER && DraggingMode <= DRAGGING_APERTURE_MINORAXIS) {
    const auto p = GetAperturePoints();
    JumpCursorToBW(p[NearestHandle(p, P)]);
  }
  // DragApplied is cleared so the first move, even at the press point, is applied.
  SavedFlag = true;
  DragApplied = false;
  // Everything but the dragged object is drawn, then the object with save set so moves can restore
  // under it.
  PaintAllBut(DraggingMode);
  DrawObject(DraggingMode, true);
  Port.Present();
}

void TBeam2D::EvLButtonUp(Point P) {
  // A release without a press in this view (the press went to another window) changes nothing.
  if (!pCaptured) return;
  // The final point is applied only while the frame is still valid; the capture is released either
  // way.
  if (FrameValid()) ProcessCapturedDrag(Snap(P));
  pCaptured = false;
  Port.ReleaseCapture();
  SavedFlag = false;
  DragApplied = false;
  Invalidate();
  UpdateStatusBar();
}

void TBeam2D::EvRButtonDown(Point) {
  // Right press marks the aperture handles as circles of radius 5 in the bitmap; the right release
  // repaints to erase them.
  if (!FrameValid() || Config->GetAperture().DrawShape == 0 || Big.Empty()) return;
  gdi::DC dc(Big);
  dc.SelectBrush(gdi::Brush::Solid(gdi::Color::Rgb(0, 0, 0)));
  dc.SelectPen({gdi::PenStyle::Solid, 8, gdi::Color::Rgb(255, 255, 255)});
  for (const Point& p : GetAperturePoints()) dc.Ellipse(p.x - 5, p.y - 5, p.x + 5, p.y + 5);
  Port.Present();
}

void TBeam2D::EvRButtonUp(Point) {
  if (FrameValid()) Invalidate();
}

void TBeam2D::EvRButtonDblClk(Point) {
  if (!FrameValid()) return;
  // In crosshair mode 4 the crosshair moves to the cursor before the origin is set there.
  if (Display.Crosshair == 4) {
    BeamData.CrossHairPosition = BeamData.CursorPosition;
    Invalidate();
  }
  int x = BeamData.CursorPosition.x, y = BeamData.CursorPosition.y;
  Config->FrameXYtoPhysicalXY(x, y);
  // Without a lens y moves to the last sensor row of the pixel block; e.g. resolution 2 adds 3.
  if (!Config->GetCamera().Lens) y += (1 << std::clamp(captureresolution, 0, 30)) - 1;
  Config->SetManualOrigin({x, y});
}

int64_t TBeam2D::MouseMsg(const dra::Msg& m) {
  const Point P = FromLParam(m.lParam);
  switch (m.message) {
    case dra::WM_MOUSEMOVE: EvMouseMove(P); break;
    case dra::WM_LBUTTONDOWN: EvLButtonDown(P); break;
    case dra::WM_LBUTTONUP: EvLButtonUp(P); break;
    case dra::WM_RBUTTONDOWN: EvRButtonDown(P); break;
    case dra::WM_RBUTTONUP: EvRButtonUp(P); break;
    case dra::WM_RBUTTONDBLCLK: EvRButtonDblClk(P); break;
    default: break;
  }
  // Every mouse message returns 0 whether or not it was acted on.
  return 0;
}

// ---- Notices --------------------------------------------------------------------------------------

int64_t TBeam2D::CcUpdateAperture(uint64_t, int64_t) {
  // While a drag is on, the drag itself shows the aperture; the view repaints after it.
  if (DraggingMode == DRAGGING_NONE) Invalidate();
  // The aperture notice then goes through the base's configuration update like any other.
  return CcUpdateConfig(CC_UPDATE_APERTURE, 0);
}

int64_t TBeam2D::CcUpdateDisplay(uint64_t w, int64_t l) { return CcUpdateConfig(w, l); }

}  // namespace dra::views
