// The stand-in for the beam view until that window exists (it shows the frame store's display
// bitmap), and the results window as the MDI client sees it. They plug into the MDI client
// through the same interfaces as every window.
#pragma once

#include "app/shell/shellviews.h"
#include "app/engine/settings/records.h"
#include "app/views/results/resultswin.h"
#include "platform/ui/mdi.h"

class DRAPCMDIClient;

// The beam view's colour around the picture (0x00BBGGRR).
inline constexpr uint32_t kBeamViewBackground = 0x00302824u;  // RGB(36, 40, 48)

class TBeamStandIn : public dra::ui::MdiChild, public TShellBeamView {
 public:
  TBeamStandIn(dra::ui::MdiClient& area, DRAPCMDIClient& client);

  // TShellBeamView
  dra::EventHandler& Handler() override { return *this; }
  bool IsIconic() override { return dra::ui::Window::IsIconic(); }
  bool IsVisible() override { return dra::ui::Window::IsVisible(); }
  void Show(int showCommand) override { dra::ui::Window::Show(showCommand); }
  void UpdateConfig(int frame, bool bitmapValid) override;
  void NewColors() override { Invalidate(); }
  DRADisplayStruct GetDisplay() override { return Display; }
  void SetDisplay(const DRADisplayStruct& display) override { Display = display; }
  int GetScaleBase() override { return 0; }

  // Puts the view's colours into the frame store's bitmap.
  void InstallPalette();

 protected:
  void Paint(dra::ui::Painter& p, const dra::ui::Rect& invalid) override;

 private:
  DRAPCMDIClient& Client;
  DRADisplayStruct Display;
};

// The results window (app/views/results) as the MDI client sees it.
class TResultsView : public dra::views::TResults, public TShellView {
 public:
  TResultsView(dra::ui::MdiClient& area, DRAPCMDIClient& client);

  dra::EventHandler& Handler() override { return *this; }
  bool IsIconic() override { return dra::ui::Window::IsIconic(); }
  bool IsVisible() override { return dra::ui::Window::IsVisible(); }
  void Show(int showCommand) override { dra::ui::Window::Show(showCommand); }
};
