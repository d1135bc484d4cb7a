/*
 * Forwards shell requests to a beam window and its view: cross-hair, cursor, colour table,
 * pictures and frame builds. Calls that change what the view shows then invalidate the window so
 * it repaints. GetColorTable, CurrentPicture and BuildFrame first follow the palette file.
 */
#include "app/shell/beamview.h"

#include "app/engine/hub/config.h"

TShellBeam::TShellBeam(dra::ui::MdiClient& area, TConfig* config, TFrameBuffer* framebuffer, dra::views::BeamKind kind)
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

bool TShellBeam::SetCursor(DRAPoint cursor) {
  window_.View().BeamData.CursorPosition = {cursor.x, cursor.y};
  window_.View().UpdateXYValue();  // the read-out follows
  window_.Invalidate();
  return true;
}

bool TShellBeam::GetCrossHairWorld(double& x, double& y) {
  const TDblPoint p = window_.View().GetCrossHairPosition();
  x = p.x;
  y = p.y;
  return true;
}

bool TShellBeam::SetCrossHairWorld(double x, double y) {
  window_.View().SetCrossHairPosition(TDblPoint(x, y));
  window_.Invalidate();
  return true;
}

bool TShellBeam::GetColorTable(uint8_t (&rgb)[256][3]) {
  // The colours of the user palette's file as it is now.
  FollowPaletteFile();
  const auto& entries = window_.View().GetPalette().Entries();
  for (int i = 0; i < 256; ++i) {
    rgb[i][0] = entries[i].peRed;
    rgb[i][1] = entries[i].peGreen;
    rgb[i][2] = entries[i].peBlue;
  }
  return true;
}

dra::gdi::Bitmap8 TShellBeam::ViewBitmap() {
  dra::gdi::Bitmap8& b = window_.View().ViewBitmap();
  // An empty view bitmap gives a default Bitmap8 rather than a view of no bits.
  if (b.Empty()) return {};
  return dra::gdi::Bitmap8::View(b.Bits(), b.Width(), b.Height(), b.Stride(), b.Colours());
}

bool TShellBeam::FollowPaletteFile() {
  // The window is invalidated only when the view reports that it followed a change.
  if (!window_.View().FollowPaletteFile()) return false;
  window_.Invalidate();
  return true;
}

const dra::gdi::Bitmap8& TShellBeam::CurrentPicture() {
  // The picture is rebuilt only when the palette file changed; otherwise the existing bitmap is
  // returned.
  if (FollowPaletteFile()) window_.BuildNow();
  return window_.View().ViewBitmap();
}

dra::gdi::Bitmap8 TShellBeam::BuildFrame(int frame) {
  FollowPaletteFile();
  // The palette is followed first, then the frame's settings are applied, then the build runs, so
  // the returned bitmap reflects both.
  window_.View().UpdateConfig(frame);
  window_.BuildNow();
  return ViewBitmap();
}
