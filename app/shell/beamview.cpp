#include "app/shell/beamview.h"

TShellBeam::TShellBeam(dra::ui::MdiClient& area, TConfig* config, TFrameBuffer* framebuffer,
                       dra::views::BeamKind kind)
    : window_(area, config, framebuffer, kind) {}

void TShellBeam::NewColors() {
  window_.View().NewColors();
  window_.Invalidate();
}

bool TShellBeam::GetCrossHair(DRAPoint& crossHair) {
  const auto p = window_.View().GetBeamData().CrossHairPosition;
  crossHair = DRAPoint{p.x, p.y};
  return true;
}
