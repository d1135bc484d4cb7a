// Stand-in for the results window until that window exists: the results as text. It plugs
// into the MDI client through the same interface the real window will use.
#pragma once

#include "app/shell/shellviews.h"
#include "app/engine/settings/records.h"
#include "platform/ui/mdi.h"

class DRAPCMDIClient;
class QLabel;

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
