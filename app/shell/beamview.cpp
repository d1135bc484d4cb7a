#include "app/shell/beamview.h"

TShellBeam::TShellBeam(dra::ui::MdiClient& area, TConfig* config, TFrameBuffer* framebuffer)
    : window_(area, config, framebuffer) {}

void TShellBeam::NewColors() {
  window_.View().NewColors();
  window_.Invalidate();
}
