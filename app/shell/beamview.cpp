#include "app/shell/beamview.h"

TShellBeam::TShellBeam(dra::ui::MdiClient& area, TConfig* config, TFrameBuffer* framebuffer)
    : window_(area, config, framebuffer) {}

void TShellBeam::NewColors() {
  dra::views::TBeam2D& view = window_.View();
  const int scale = view.GetDisplay().Scale;
  if (scale_ != -1 && scale != scale_) view.NewScale();
  scale_ = scale;
  view.NewColors();
  window_.Invalidate();
}
