// The beam view's window on the window layer: an MDI child with the vertical colour-scale
// scroll bar, showing the view bitmap its view draws: the 2D view (TBeam2D) or the 3D view
// (TBeam3D), chosen by the kind the window is made with and changed with SetKind. The view's own response table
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

enum class BeamKind { View2D, View3D };
inline BeamKind BeamKindOf(const DRADisplayStruct& d) { return d.BeamView2D ? BeamKind::View2D : BeamKind::View3D; }

// The one place a beam view of a kind is made (beamdata: cursor and crosshair to carry over).
std::unique_ptr<TBeam> MakeBeamView(BeamKind kind, TConfig* config, TFrameBuffer* framebuffer, TBeamWindowPort& port,
                                    const BeamDataStruct* beamdata = nullptr);

class TBeamWindow : public ui::MdiChild {
 public:
  // A window with the view of `kind` of `framebuffer`'s frames.
  TBeamWindow(ui::MdiClient& area, TConfig* config, TFrameBuffer* framebuffer, BeamKind kind = BeamKind::View2D);
  ~TBeamWindow() override;

  TBeam& View() { return *view_; }
  BeamKind Kind() const { return kind_; }
  // Puts a view of `kind` in place of the present one (nothing when it is of that kind): the
  // new view takes the old one's display settings, beam data, pan/zoom rectangle and frame.
  void SetKind(BeamKind kind);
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
  TConfig* config_;
  TFrameBuffer* framebuffer_;
  BeamKind kind_;
  std::unique_ptr<TBeam> view_;
  bool invalidated_ = true;
  bool presentOnly_ = false;
  int viewPaints_ = 0;
};

// Gives the view's cursor ids (12200..12211) their shapes.
void RegisterBeamCursors();

}  // namespace dra::views
