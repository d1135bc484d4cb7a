#include "app/shell/beamview.h"

TShellBeam::TShellBeam(dra::ui::MdiClient& area, TConfig* config, TFrameBuffer* framebuffer)
    : window_(area, config, framebuffer) {}

void TShellBeam::NewColors() {
  window_.View().NewColors();
  window_.Invalidate();
}

bool TShellBeam::GetCrossHair(DRAPoint& crossHair) {
  const auto p = window_.View().GetBeamData().CrossHairPosition;
  crossHair = DRAPoint{p.x, p.y};
  return true;
}

bool TShellBeam::PaintFrameBitmap(int frame, dra::gdi::Bitmap8& out) {
  dra::views::TBeam2D& view = window_.View();
  view.UpdateConfig(frame);
  // The picture of this frame from its data, not the display bitmap of the last capture.
  view.BitmapFlag = false;
  view.Paint();
  window_.Invalidate();
  dra::gdi::Bitmap8& b = view.ViewBitmap();
  if (b.Empty()) return false;
  out = dra::gdi::Bitmap8::View(b.Bits(), b.Width(), b.Height(), b.Stride(), b.Colours());
  return true;
}
