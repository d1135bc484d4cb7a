#include "app/shell/beamview.h"

#include "app/engine/hub/config.h"
#include "app/shell/shelllinks.h"

TShellBeam::TShellBeam(dra::ui::MdiClient& area, TConfig* config, TFrameBuffer* framebuffer)
    : window_(area, config, framebuffer), status_(*this, config, framebuffer) {
  window_.View().SetStatusLink(&status_);
}

TShellBeam::~TShellBeam() { window_.View().SetStatusLink(nullptr); }

void TShellBeam::NewColors() {
  window_.View().NewColors();
  window_.Invalidate();
}

bool TShellBeam::GetCrossHair(DRAPoint& crossHair) {
  const auto p = window_.View().GetBeamData().CrossHairPosition;
  crossHair = DRAPoint{p.x, p.y};
  return true;
}

dra::gdi::Bitmap8 TShellBeam::ViewBitmap() {
  dra::gdi::Bitmap8& b = window_.View().ViewBitmap();
  if (b.Empty()) return {};
  return dra::gdi::Bitmap8::View(b.Bits(), b.Width(), b.Height(), b.Stride(), b.Colours());
}

dra::gdi::Bitmap8 TShellBeam::BuildFrame(int frame) {
  window_.View().UpdateConfig(frame);
  window_.BuildNow();
  return ViewBitmap();
}

dra::views::Point TShellBeam::StatusLink::GetCursorXY() { return Beam.window_.View().GetBeamData().CursorPosition; }

void TShellBeam::StatusLink::UpdateControlsXYVD() {
  if (!Config) return;
  const auto data = Beam.window_.View().GetBeamData();
  Last = CursorReadout(*Config, Store, Config->GetCurrentFrame(), DRAPoint{data.CursorPosition.x, data.CursorPosition.y},
                       DRAPoint{data.CrossHairPosition.x, data.CrossHairPosition.y});
}
