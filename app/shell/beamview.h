// The beam view as the MDI client sees it: the 2D view's window (app/views) behind the shell's
// view interface. Notices go to the view's own response table; the capture object's frames
// reach the view through UpdateConfig.
#pragma once

#include "app/shell/shellviews.h"
#include "app/views/beamwindow.h"

class TShellBeam : public TShellBeamView {
 public:
  TShellBeam(dra::ui::MdiClient& area, TConfig* config, TFrameBuffer* framebuffer);

  dra::views::TBeamWindow& Window() { return window_; }

  // TShellView
  dra::EventHandler& Handler() override { return window_.Handler(); }
  bool IsIconic() override { return window_.IsIconic(); }
  bool IsVisible() override { return window_.IsVisible(); }
  void Show(int showCommand) override { window_.Show(showCommand); }
  // TShellBeamView
  void UpdateConfig(int frame, bool bitmapValid) override { window_.View().UpdateConfig(frame, bitmapValid); }
  void ShowFrame(int frame) override { window_.View().UpdateConfig(frame); }
  void NewScale() override { window_.View().NewScale(); }
  void NewColors() override;
  bool PaintFrameBitmap(int frame, dra::gdi::Bitmap8& out) override;
  // TBeamLink
  DRADisplayStruct GetDisplay() override { return window_.View().GetDisplay(); }
  void SetDisplay(const DRADisplayStruct& display) override { window_.View().SetDisplay(display); }
  int GetScaleBase() override { return window_.View().GetScaleBase(); }
  bool GetCursor(DRAPoint& cursor, DRAPoint& frameSize) override { return window_.View().GetCursor(cursor, frameSize); }
  bool GetCrossHair(DRAPoint& crossHair) override;

 private:
  dra::views::TBeamWindow window_;
};
