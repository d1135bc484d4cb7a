// Stand-ins for the beam view and the results window until those windows exist: the beam
// view shows the frame store's display bitmap, the results window the results as text. They
// plug into the MDI client through the same interfaces the real windows will use.
#pragma once

#include "app/shell/shellviews.h"
#include "app/engine/settings/records.h"
#include "platform/ui/mdi.h"

class DRAPCMDIClient;
class QLabel;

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

class TResultsStandIn : public dra::ui::MdiChild, public TShellView {
 public:
  DRA_RESPONSE_TABLE_DECL;
  TResultsStandIn(dra::ui::MdiClient& area, DRAPCMDIClient& client);

  dra::EventHandler& Handler() override { return *this; }
  bool IsIconic() override { return dra::ui::Window::IsIconic(); }
  bool IsVisible() override { return dra::ui::Window::IsVisible(); }
  void Show(int showCommand) override { dra::ui::Window::Show(showCommand); }

 protected:
  void SetupWindow() override;

 private:
  int64_t CcResults(uint64_t, int64_t stage);
  DRAPCMDIClient& Client;
  QLabel* Text = nullptr;
};
