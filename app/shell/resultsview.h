// The results window (app/views/results) as the MDI client sees it.
#pragma once

#include "app/shell/shellviews.h"
#include "app/views/results/resultswin.h"
#include "platform/ui/mdi.h"

class DRAPCMDIClient;

// Lets the shell treat the results window as one of its views: Handler returns this object itself,
// and the other overrides pass each call on to the Window or TResults base.
class TResultsView : public dra::views::TResults, public TShellView {
 public:
  // The configuration and frame buffer are taken from client here, at construction.
  TResultsView(dra::ui::MdiClient& area, DRAPCMDIClient& client);

  dra::EventHandler& Handler() override { return *this; }
  bool IsIconic() override { return dra::ui::Window::IsIconic(); }
  bool IsVisible() override { return dra::ui::Window::IsVisible(); }
  void Show(int showCommand) override { dra::ui::Window::Show(showCommand); }
  void NewColors() override { dra::views::TResults::NewColors(); }
  void SaveWindowPlacement() override { dra::views::TResults::SaveWindowPlacement(); }
};
