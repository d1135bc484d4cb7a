/*
 * Connects the engine's logging object and the client-protocol cursor read-out to the MDI client's
 * windows. CursorReadout converts a frame-pixel cursor to the user's units, reads the frame's
 * value under it and measures the distance to the crosshair. TShellLoggingLinks answers the
 * logging object through the client. It prefers the status bar's cursor fields and falls back to
 * the active beam view. It builds a frame's picture through the beam view.
 */
#include "app/shell/shelllinks.h"

#include <cmath>
#include <cstdlib>

#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "app/shell/drapcmdc.h"
#include "app/shell/shellviews.h"
#include "app/shell/statbar.h"

dra::client::TClientCursor CursorReadout(TConfig& config, TFrameBuffer* store, int frame, DRAPoint cursor,
                                         DRAPoint crossHair) {
  dra::client::TClientCursor r;
  // -1 is what the caller sees whenever the crosshair display is off.
  r.Delta = -1;
  const DRACameraStruct cam = config.GetCamera();
  const DRADisplayStruct display = config.GetDisplay();
  double cx = cursor.x, cy = cursor.y;
  // The order matters: frame pixels become sensor pixels first, and only those are shifted to the
  // chosen origin.
  config.FrameXYtoPhysicalXY(cx, cy);
  config.PhysicalXYtoOriginXY(cx, cy, display.Origin);
  r.X = cx * cam.PixelHScale;
  r.Y = cy * cam.PixelVScale;
  const DRAHeader* h = store ? store->GetInfo(frame) : nullptr;
  TFrame<short>* f = store && store->ValidFrame(frame) ? store->GetFramePtr(frame) : nullptr;
  if (f && h && f->p) {
    const DRAPoint size = h->Capture.CaptureSize;
    // Both the capture size and the frame's storage must hold the pixel; with a 640x480 capture, a
    // cursor at (640, 10) reads no value.
    if (cursor.x >= 0 && cursor.y >= 0 && cursor.x < size.x && cursor.y < size.y && f->Fits(cursor.x + 1, cursor.y + 1)) {
      const double raw = f->p[cursor.y][cursor.x];
      // Fixed-point scaling: a raw 1000 with PixelBitsFraction 2 gives 1000 / 4 = 250.
      r.Value = raw / std::ldexp(1.0, h->PixelBitsFraction);
      const DRAComputationsStruct comp = config.GetComputations();
      if (comp.EnergyOfBeam != 0) r.Value *= comp.DensityConv;
    }
  }
  if (display.Crosshair != 0) {
    // Without a header the factor is 1; with CaptureResolution 1, a cursor 3 px right of the
    // crosshair and PixelHScale 5 gives 3 * 5 * 2 = 30.
    const double res = h ? std::ldexp(1.0, h->Capture.CaptureResolution) : 1.0;
    if (display.Crosshair == 4)
      r.Delta = std::hypot(r.X, r.Y);
    else
      r.Delta = std::hypot((cursor.x - crossHair.x) * cam.PixelHScale * res, (cursor.y - crossHair.y) * cam.PixelVScale * res);
  }
  return r;
}

DRAPoint TShellLoggingLinks::CursorPosition() {
  DRAPoint cursor{}, size{};
  // The status bar's cursor fields are the cursor's record; the view's cursor stands in for a
  // program without them.
  if (TStatusBarModel* bar = Client.GetStatusBar(); bar && bar->GetPresenter().CursorFramePixel(cursor)) return cursor;
  if (TShellBeamView* view = Client.GetBeamView()) view->GetCursor(cursor, size);
  return cursor;
}

void TShellLoggingLinks::ShowStatus(const std::string& text) { Client.UpdateDebug(text); }

bool TShellLoggingLinks::ShowFrameBitmap(int frame, dra::gdi::Bitmap8& out) {
  TShellBeamView* view = Client.GetBeamView();
  if (!view) return false;
  // An empty bitmap is how a failed build shows, hence the false result.
  out = view->BuildFrame(frame);
  return !out.Empty();
}
