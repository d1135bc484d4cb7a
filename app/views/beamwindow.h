// The beam view's window on the window layer: an MDI child with the vertical colour-scale
// scroll bar, showing the view bitmap its view draws: the 2D view (TBeam2D) or the 3D view
// (TBeam3D), chosen by the kind the window is made with (the application object makes a new
// window when the kind changes). The view's own response table gets the window's messages (mouse, size, move, scroll, caption double click) and the notices
// the MDI client passes to Handler(). The window's messages and the builds of the picture run
// through the view's links (TBeamViewLinks), so that its owner knows them to be running.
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
  // The view as the MDI client passes notices to it.
  dra::EventHandler& Handler() { return *view_; }

  int64_t WindowProc(const Msg& m) override;

  // Builds the view's picture now (hidden or not) and shows it when the window system paints.
  void BuildNow();

  // Pictures of the view built so far (a shown bitmap without a build is not one).
  int ViewPaints() const { return viewPaints_; }
  // Private messages: build the picture the view asked for; move to the place it asked for.
  static constexpr uint32_t kBuildPicture = WM_USER + 0x3B0;
  static constexpr uint32_t kMoveWindow = WM_USER + 0x3B1;

 protected:
  void SetupWindow() override;
  void Paint(ui::Painter& p, const ui::Rect& invalid) override;

 private:
  class Port;
  friend class Port;
  std::unique_ptr<Port> port_;
  BeamKind kind_;
  std::unique_ptr<TBeam> view_;
  void ScheduleBuild();
  void BuildPicture();
  // The move the view asked for, made on the next turn of the queue: a move made inside the
  // size event the view handles would be undone by the layout of the window that is still
  // running (the client area kept the size of the layout before).
  void ScheduleMove(const ui::Rect& r);
  ui::Rect pendingMove_;
  bool movePosted_ = false;
  bool invalidated_ = true;
  bool buildPosted_ = false;
  bool presentOnly_ = false;
  int viewPaints_ = 0;
  // The view's count of frames given when its picture last counted as a frame shown.
  uint64_t framesReported_ = 0;
};

// Gives the view's cursor ids (12200..12211) their shapes.
void RegisterBeamCursors();

}  // namespace dra::views
