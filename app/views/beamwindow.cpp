#include "app/views/beamwindow.h"

#include <QCursor>
#include <QWidget>

#include <algorithm>
#include <cstring>

#include "app/dialogs/comment.h"
#include "app/views/beam3d.h"
#include "app/views/viewbits.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/ui/application.h"

namespace dra::views {

namespace {
Rect G(const ui::Rect& r) { return {r.left, r.top, r.right, r.bottom}; }
}  // namespace

void RegisterBeamCursors() {
  // Hover and drag shapes: cursor, crosshair, aperture centre, major axis, minor axis, rotation.
  static constexpr uint32_t shapes[12] = {ui::IDC_CROSS,   ui::IDC_SIZEALL, ui::IDC_CROSS,  ui::IDC_SIZEALL,
                                          ui::IDC_SIZEALL, ui::IDC_SIZEALL, ui::IDC_SIZEWE, ui::IDC_SIZEWE,
                                          ui::IDC_SIZENS,  ui::IDC_SIZENS,  ui::IDC_HAND,   ui::IDC_HAND};
  for (uint32_t i = 0; i < 12; ++i) ui::RegisterCursor(kCursorFirst + i, shapes[i]);
}

class TBeamWindow::Port : public TBeamWindowPort {
 public:
  explicit Port(TBeamWindow& w) : w(w) {}
  TBeamWindow& w;

  Handle WindowHandle() override { return w.GetHandle(); }
  bool IsCreated() override { return w.IsCreated(); }
  bool IsIconic() override { return w.IsIconic(); }
  bool CanPaint() override { return w.IsCreated() && w.IsVisible() && !w.IsIconic(); }
  Rect ClientRect() override { return G(w.ClientRect()); }
  Size Overhead() override {
    const ui::Size over = w.Overhead();
    return {over.cx, over.cy};
  }
  Size MdiClientSize() override {
    const ui::Rect r = w.Client().ClientRect();
    return {r.Width(), r.Height()};
  }
  Rect WindowRect() override { return G(w.WindowRect()); }
  void MoveWindow(const Rect& r) override { w.ScheduleMove(ui::Rect{r.left, r.top, r.right, r.bottom}); }
  std::string PlacementText() override { return ui::FormatPlacement(w.PlacementToStore()); }
  void Invalidate() override {
    w.invalidated_ = true;
    w.ScheduleBuild();
  }
  void Present() override {
    w.presentOnly_ = true;
    w.ui::Window::Invalidate();
  }
  void SetCaption(const std::string& text) override {
    if (w.Caption() != text) w.ui::Window::SetCaption(text);
  }
  void SetScrollRange(int min, int max) override { w.ui::Window::SetScrollRange(ui::ScrollBar::Vertical, min, max); }
  void SetScrollPos(int pos) override { w.ui::Window::SetScrollPos(ui::ScrollBar::Vertical, pos); }
  void EnableScrollBar(bool enable) override { w.ui::Window::EnableScrollBar(ui::ScrollBar::Vertical, enable); }
  void SetCapture() override { w.ui::Window::SetCapture(); }
  void ReleaseCapture() override { w.ui::Window::ReleaseCapture(); }
  void SetCursor(uint32_t id) override { w.ui::Window::SetCursor(id); }
  Point CursorPos() override {
    QWidget* c = w.ClientWidget();
    if (!c) return {};
    const QPoint p = c->mapFromGlobal(QCursor::pos());
    return {p.x(), p.y()};
  }
  void SetCursorPos(Point client) override {
    if (QWidget* c = w.ClientWidget()) QCursor::setPos(c->mapToGlobal(QPoint(client.x, client.y)));
  }
  void SetFocus() override { w.ui::Window::SetFocus(); }
  int CommentDialog(std::string& comment, int& sticky) override {
    // The comment line of a frame header holds 255 characters and its terminator.
    char buffer[256] = {};
    std::memcpy(buffer, comment.data(), std::min(comment.size(), sizeof buffer - 1));
    int choice = sticky;
    TFrameComment dialog(&w, "Frame Comment", "Enter comment:", buffer, sizeof buffer, &choice);
    const int result = dialog.Execute();
    if (result != IDOK) return result;
    comment = buffer;
    sticky = choice;
    return 1;
  }
};

std::unique_ptr<TBeam> MakeBeamView(BeamKind kind, TConfig* config, TFrameBuffer* framebuffer, TBeamWindowPort& port,
                                    const BeamDataStruct* beamdata) {
  if (kind == BeamKind::View3D) return std::make_unique<TBeam3D>(config, framebuffer, port, beamdata);
  return std::make_unique<TBeam2D>(config, framebuffer, port, beamdata);
}

TBeamWindow::TBeamWindow(ui::MdiClient& area, TConfig* config, TFrameBuffer* framebuffer, BeamKind kind)
    : ui::MdiChild(area, ""), port_(std::make_unique<Port>(*this)), kind_(kind) {
  view_ = MakeBeamView(kind, config, framebuffer, *port_);
}

TBeamWindow::~TBeamWindow() {
  view_.reset();
}

void TBeamWindow::SetupWindow() {
  ui::MdiChild::SetupWindow();
  RegisterBeamCursors();
  ShowScrollBar(ui::ScrollBar::Vertical, true);
  SetClosable(false);  // a beam view lives as long as the MDI client
  view_->SetupWindow();
}

void TBeamWindow::ScheduleBuild() {
  // One build per turn of the queue, however often the view asks.
  if (buildPosted_ || !GetHandle()) return;
  buildPosted_ = true;
  dra::PostMessage(GetHandle(), kBuildPicture, 0, 0);
}

void TBeamWindow::ScheduleMove(const ui::Rect& r) {
  pendingMove_ = r;
  if (movePosted_ || !GetHandle()) return;
  movePosted_ = true;
  dra::PostMessage(GetHandle(), kMoveWindow, 0, 0);
}

void TBeamWindow::BuildPicture() {
  invalidated_ = false;
  // A build is the view's own handler too (a drawing may stop at a message box).
  view_->ViewLinks().RunViewHandler([this] {
    view_->Paint();
    return int64_t{0};
  });
  ++viewPaints_;
  // A program waiting for frames before its screenshot counts the frames shown: a picture of a
  // frame given since the last one counted, and holding a picture (the pictures built at
  // start-up show no frame, and a repaint shows none anew).
  if (!view_->ShowsValidFrame() || view_->FramesGiven() == framesReported_) return;
  framesReported_ = view_->FramesGiven();
  if (ui::Application* app = ui::Application::Instance()) app->FrameShown();
}

void TBeamWindow::BuildNow() {
  BuildPicture();
  ui::Window::Invalidate();
}

int64_t TBeamWindow::WindowProc(const Msg& m) {
  int64_t result = 0;
  if (m.message == kBuildPicture) {
    buildPosted_ = false;
    // The picture is built and the frame reported as shown here, whether or not the window
    // system paints the window afterwards (a covered child gets no paint). A hidden or iconic
    // window builds nothing: its frames are reported as shown by the view itself.
    if (invalidated_ && port_->CanPaint()) {
      BuildPicture();
      ui::Window::Invalidate();
    }
    return 0;
  }
  if (m.message == kMoveWindow) {
    movePosted_ = false;
    const ui::Rect r = pendingMove_;
    Move(r.left, r.top, r.Width(), r.Height());
    return 0;
  }
  if (m.message == WM_SETFOCUS) {
    ui::MdiChild::WindowProc(m);
    view_->NotifyActive();  // the window system gave the focus already
    return 0;
  }
  // The view's own handlers run through its owner's links (the caption's double click opens
  // the comment dialog, whose loop goes on dispatching).
  if (view_->HandleWindowMessage(m, &result)) return result;
  return ui::MdiChild::WindowProc(m);
}

void TBeamWindow::Paint(ui::Painter& p, const ui::Rect& invalid) {
  // The window system's paint shows the picture built; it builds one only when the view asked
  // for it and the posted build has not run yet (a window just shown).
  if (invalidated_) BuildPicture();
  presentOnly_ = false;
  gdi::Bitmap8& b = view_->ViewBitmap();
  if (b.Empty()) return ui::MdiChild::Paint(p, invalid);
  p.DrawIndexed(ViewOf(b), 0, 0);
}

}  // namespace dra::views
