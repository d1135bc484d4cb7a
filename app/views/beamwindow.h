// The beam view's window on the window layer: an MDI child with the vertical colour-scale
// scroll bar, showing the view bitmap its view (TBeam2D) draws. The view's own response table
// gets the window's messages (mouse, size, move, scroll, caption double click) and the notices
// the MDI client passes to Handler().
//
// When the view asks for a paint, the window builds the view's picture (caption,
// CC_DISPLAY_DONE, the bitmap drawn again) on the next turn of the queue, whatever the window
// system paints: a child wholly covered by another gets no paint, and the capture object waits
// for CC_DISPLAY_DONE before the camera gets its next credit. The window system's paints only
// show the bitmap built (a drag step shows it as it is).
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

  // Builds the view's picture now (hidden or not) and shows it when the window system paints.
  void BuildNow();

  // Pictures of the view built so far (a shown bitmap without a build is not one).
  int ViewPaints() const { return viewPaints_; }
  // Private message: build the picture the view asked for.
  static constexpr uint32_t kBuildPicture = WM_USER + 0x3B0;

 protected:
  void SetupWindow() override;
  void Paint(ui::Painter& p, const ui::Rect& invalid) override;

 private:
  class Port;
  friend class Port;
  std::unique_ptr<Port> port_;
  std::unique_ptr<TBeam2D> view_;
  void ScheduleBuild();
  void BuildPicture();
  bool invalidated_ = true;
  bool buildPosted_ = false;
  bool presentOnly_ = false;
  int viewPaints_ = 0;
};

// Gives the view's cursor ids (12200..12211) their shapes.
void RegisterBeamCursors();

}  // namespace dra::views
