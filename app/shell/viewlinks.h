// The windows of app/views as the MDI client sees them (shellviews.h): thin adapters, so that
// the views know nothing of the shell.
#pragma once

#include "app/shell/shellviews.h"
#include "app/views/hist/histwin.h"
#include "app/views/panzoom/panzoomwin.h"
#include "app/views/tiltrotate/tiltrotatewin.h"

// Any window of the window layer as a child view of the MDI client.
template <class W, class Base = TShellView>
class TShellWindowView : public Base {
 public:
  explicit TShellWindowView(W& w) : Window(w) {}
  dra::EventHandler& Handler() override { return Window; }
  bool IsIconic() override { return Window.IsIconic(); }
  bool IsVisible() override { return Window.IsVisible(); }
  void Show(int showCommand) override { Window.Show(showCommand); }
  void NewColors() override {
    if constexpr (requires(W& w) { w.NewColors(); }) Window.NewColors();
  }
  void SaveWindowPlacement() override { Window.SaveWindowPlacement(); }

 protected:
  W& Window;
};

using THistWinView = TShellWindowView<dra::views::THistWin>;
using TTiltRotateView = TShellWindowView<dra::views::TTiltRotate>;

class TPanZoomView final : public TShellWindowView<dra::views::TPanZoom, TShellPanZoom> {
 public:
  using TShellWindowView::TShellWindowView;
  void UpdateConfig(int frame) override { Window.UpdateConfig(frame); }
  void EnableBars() override { Window.Navigator().EnableBars(); }
};
