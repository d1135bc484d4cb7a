// The beam view as the MDI client sees it: the beam view's window (app/views, the 2D or the 3D
// view) behind the shell's view interface. Notices go to the view's own response table; the capture object's frames
// reach the view through UpdateConfig.
#pragma once

#include "app/shell/shellviews.h"
#include "app/views/beamwindow.h"

class TShellBeam : public TShellBeamView {
 public:
  TShellBeam(dra::ui::MdiClient& area, TConfig* config, TFrameBuffer* framebuffer,
             dra::views::BeamKind kind = dra::views::BeamKind::View2D);

  dra::views::TBeamWindow& Window() { return window_; }
  // The view takes the user palette's file as it is now when it no longer is (one stat); true
  // when its colours were built again.
  bool FollowPaletteFile();
  // The picture the view shows, in the colours of the user palette's file as it is now (built
  // again when they changed): what a copy of the view takes.
  const dra::gdi::Bitmap8& CurrentPicture();

  // TShellView
  dra::EventHandler& Handler() override { return window_.Handler(); }
  bool IsIconic() override { return window_.IsIconic(); }
  bool IsVisible() override { return window_.IsVisible(); }
  void Show(int showCommand) override { window_.Show(showCommand); }
  void SaveWindowPlacement() override { window_.View().SaveWindowPlacement(); }
  // TShellBeamView
  void UpdateConfig(int frame, bool bitmapValid) override { window_.View().UpdateConfig(frame, bitmapValid); }
  void ShowFrame(int frame) override { window_.View().UpdateConfig(frame); }
  void NewScale() override { window_.View().NewScale(); }
  void NewColors() override;
  void SetViewLinks(dra::views::TBeamViewLinks* links) override { window_.View().SetViewLinks(links); }
  // TBeamLink
  DRADisplayStruct GetDisplay() override { return window_.View().GetDisplay(); }
  void SetDisplay(const DRADisplayStruct& display) override { window_.View().SetDisplay(display); }
  int GetScaleBase() override { return window_.View().GetScaleBase(); }
  dra::Handle ViewWindow() override { return window_.GetHandle(); }
  bool GetCursor(DRAPoint& cursor, DRAPoint& frameSize) override { return window_.View().GetCursor(cursor, frameSize); }
  bool GetCrossHair(DRAPoint& crossHair) override;
  bool SetCursor(DRAPoint cursor) override;
  bool GetCrossHairWorld(double& x, double& y) override;
  bool SetCrossHairWorld(double x, double y) override;
  bool GetColorTable(uint8_t (&rgb)[256][3]) override;
  dra::gdi::Bitmap8 ViewBitmap() override;
  dra::gdi::Bitmap8 BuildFrame(int frame) override;

 private:
  dra::views::TBeamWindow window_;
};
