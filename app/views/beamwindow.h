// The beam view's window on the window layer: an MDI child with the vertical colour-scale
// scroll bar, showing the view bitmap its view (TBeam2D) draws. The view's own response table
// gets the window's messages (mouse, size, move, scroll, caption double click) and the notices
// the MDI client passes to Handler().
//
// A paint of the window is a paint of the view (caption, CC_DISPLAY_DONE, the picture built
// again), except when the view only asked to show its bitmap as it is (a drag step): then the
// bitmap is copied and the view is not painted.
#pragma once

#include <memory>

#include "app/views/beam2d.h"
#include "platform/ui/mdi.h"

namespace dra::views {

class TBeamWindow : public ui::MdiChild {
 public:
  // A window with the 2D view of `framebuffer`'s frames.
  TBeamWindow(ui::MdiClient& area, TConfig* config, TFrameBuffer* framebuffer);
  ~TBeamWindow() override;

  TBeam2D& View() { return *view_; }
  // The view as the MDI client passes notices to it.
  dra::EventHandler& Handler() { return *view_; }

  int64_t WindowProc(const Msg& m) override;

  // Paints of the view so far (a shown bitmap without a view paint is not one).
  int ViewPaints() const { return viewPaints_; }

 protected:
  void SetupWindow() override;
  void Paint(ui::Painter& p, const ui::Rect& invalid) override;

 private:
  class Port;
  friend class Port;
  std::unique_ptr<Port> port_;
  std::unique_ptr<TBeam2D> view_;
  bool invalidated_ = true;
  bool presentOnly_ = false;
  int viewPaints_ = 0;
};

// Gives the view's cursor ids (12200..12211) their shapes.
void RegisterBeamCursors();

}  // namespace dra::views
