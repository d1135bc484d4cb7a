// The pan/zoom navigator's window.
#include "app/views/panzoom/panzoomwin.h"

#include <cmath>

#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/views/viewbits.h"
#include "platform/base/queue.h"

namespace dra::views {

// Adapter that lets the navigator drive this window through TPanZoomPort, so TPanZoomNav never
// touches the window class itself.
class TPanZoom::Port final : public TPanZoomPort {
 public:
  explicit Port(TPanZoom& w) : w(w) {}
  void SetCaption(const std::string& text) override {
    // The caption is rewritten only when the text differs, so repeated Update calls with the same
    // location leave the window's caption alone.
    if (w.Caption() != text) w.ui::Window::SetCaption(text);
  }
  void EnableScrollBar(Bar bar, bool enable) override { w.ui::Window::EnableScrollBar(Of(bar), enable); }
  void SetScrollRange(Bar bar, int min, int max) override { w.ui::Window::SetScrollRange(Of(bar), min, max); }
  void SetScrollPos(Bar bar, int pos) override { w.ui::Window::SetScrollPos(Of(bar), pos); }
  // The erase flag is ignored because the picture always covers the whole client area; before the
  // window exists the call does nothing.
  void Invalidate(bool) override {
    if (w.IsCreated()) w.ui::Window::Invalidate();
  }
  bool MouseCaptured() override { return w.HasCapture(); }
  // Keeps the window's current top-left corner and takes only the width and height from
  // GetSizeAndPosition, so a change of sensor shape resizes the window in place.
  void ResizeToDefault() override {
    if (!w.IsCreated()) return;
    const ui::Rect now = w.WindowRect(), r = w.GetSizeAndPosition();
    w.Move(now.left, now.top, r.Width(), r.Height(), false);
  }

 private:
  static ui::ScrollBar Of(Bar bar) { return bar == Bar::Horizontal ? ui::ScrollBar::Horizontal : ui::ScrollBar::Vertical; }
  TPanZoom& w;
};

// All five settings notices go to one handler; the navigator tells them apart by the message
// number.
DRA_RESPONSE_TABLE(TPanZoom, ui::MdiChild,
                   dra::OnMessage<&TPanZoom::CcUpdateConfig>(CC_UPDATE_CAMERA),
                   dra::OnMessage<&TPanZoom::CcUpdateConfig>(CC_UPDATE_CAMERA_SPECIAL),
                   dra::OnMessage<&TPanZoom::CcUpdateConfig>(CC_UPDATE_CAPTURE),
                   dra::OnMessage<&TPanZoom::CcUpdateConfig>(CC_UPDATE_DISPLAY),
                   dra::OnMessage<&TPanZoom::CcUpdateConfig>(CC_UPDATE_MISC),
                   dra::OnMessage<&TPanZoom::CcVirtualKey>(CC_VIRTUAL_KEY),
                   dra::OnMessage<&TPanZoom::EvHScroll>(dra::WM_HSCROLL),
                   dra::OnMessage<&TPanZoom::EvVScroll>(dra::WM_VSCROLL),
                   dra::OnMessage<&TPanZoom::EvRButtonDblClk>(dra::WM_RBUTTONDBLCLK),
                   dra::OnMessage<&TPanZoom::EvLButtonDown>(dra::WM_LBUTTONDOWN),
                   dra::OnMessage<&TPanZoom::EvMouseMove>(dra::WM_MOUSEMOVE),
                   dra::OnMessage<&TPanZoom::EvMove>(dra::WM_MOVE),
                   dra::OnMessage<&TPanZoom::EvSize>(dra::WM_SIZE))

TPanZoom::TPanZoom(ui::MdiClient& area, TConfig* config, TPanZoomHost* host)
    : ui::MdiChild(area, ""), Config(config), PortImpl(std::make_unique<Port>(*this)) {
  // Without a host from the caller, the window builds and owns one over the hub; a host that is
  // passed in is used as given.
  if (!host) host = (OwnHost = std::make_unique<TConfigPanZoomHost>(config)).get();
  Nav = std::make_unique<TPanZoomNav>(*host, *PortImpl);
  // As the menus' and the tool bars' enabling: the bars follow a run that holds the window
  // once the run has let it go.
  IdleId = dra::MessageQueue::Current().AddIdleHandler([this](long count) {
    // Acts only on the first idle call of a pass (count 0) and once the window exists; EnableBars
    // itself does nothing while the bars already show the right state.
    if (count == 0 && IsCreated()) Nav->EnableBars();
    return false;
  });
}

TPanZoom::~TPanZoom() {
  // The idle lambda captures this, so it is removed before the window goes away.
  dra::MessageQueue::Current().RemoveIdleHandler(IdleId);
  // The hub's pointer is cleared only while it still names this window.
  if (Config && Config->GetPanZoom() == this) Config->SetPanZoom(nullptr);
}

void TPanZoom::SetupWindow() {
  ui::MdiChild::SetupWindow();
  ui::RegisterCursor(kCursorInCapture, ui::IDC_SIZEALL);
  ui::RegisterCursor(kCursorOutside, ui::IDC_ARROW);
  ui::RegisterCursor(kCursorCaptureNotShown, ui::IDC_CROSS);
  ShowScrollBar(ui::ScrollBar::Horizontal, true);
  ShowScrollBar(ui::ScrollBar::Vertical, true);
  SetClosable(false);  // the navigator lives as long as the MDI client
  SetFixedFrame(true);  // its size follows the sensor's shape, not the user
  // Reads the geometry of frame 1 before the window registers itself with the hub.
  Nav->UpdateConfig(1);
  if (Config) Config->SetPanZoom(this);
}

ui::Rect TPanZoom::GetSizeAndPosition() {
  const DRACameraSpecialStruct& s = Nav->CameraSpecial;
  const int hs = s.HorizontalSize, vs = s.VerticalSize;
  const int clientW = 256;
  // The client is 256 wide and its height follows the sensor's aspect: with 1024 by 512,
  // 256.0*512/1024+0.5 = 128.5, which truncates to 128; a non-positive horizontal size gives a
  // square.
  const int clientH = hs > 0 ? static_cast<int>(256.0 * vs / hs + 0.5) : 256;
  // What the window adds around its client area (frame, caption, scroll bars), counted once
  // whether or not the window has been shown and laid out yet.
  const ui::Size over = Overhead();
  const int w = clientW + over.cx, h = clientH + over.cy;
  // Places the window one pixel from the MDI client's left edge, with its bottom on the client's
  // bottom edge.
  const int y = Client().ClientRect().Height() - h;
  return ui::Rect{1, y, 1 + w, y + h};
}

void TPanZoom::SaveWindowPlacement() {
  // Skipped without a hub or before creation, because EvMove and EvSize can fire early.
  if (!Config || !IsCreated()) return;
  Config->WritePlacement("PanZoomWindow", ui::FormatPlacement(PlacementToStore()).c_str());
}

void TPanZoom::Redraw() {
  const ui::Rect c = ClientRect();
  // The bitmap is rebuilt only when the client size changes; otherwise the same one is redrawn.
  if (Big.Width() != c.Width() || Big.Height() != c.Height()) {
    gdi::RgbQuad colours[256];
    PanZoomColours(colours);
    Big = NewViewBitmap(c.Width(), c.Height(), colours);
  }
  // Layout runs even when the bitmap is empty, so the rectangles the mouse hit-tests stay current.
  const PanZoomPicture picture = Nav->Layout(c.Width(), c.Height());
  if (!Big.Empty()) DrawPanZoom(Big, picture);
}

void TPanZoom::Paint(ui::Painter& p, const ui::Rect& invalid) {
  Redraw();
  const ui::IndexedView v = ViewOf(Big);
  if (!v.Valid()) return ui::MdiChild::Paint(p, invalid);
  p.DrawIndexed(v, 0, 0);
}

int64_t TPanZoom::CcUpdateConfig(uint64_t notice, int64_t) {
  Nav->CcUpdateConfig(static_cast<uint32_t>(notice));
  return 0;
}

int64_t TPanZoom::CcVirtualKey(uint64_t, int64_t lParam) { return Nav->CcVirtualKey(lParam); }

int64_t TPanZoom::EvHScroll(uint64_t wParam, int64_t) {
  // The low word is the scroll code and the high word is the thumb position.
  Nav->EvHScroll(dra::LoWord(wParam), dra::HiWord(wParam));
  return 0;
}

int64_t TPanZoom::EvVScroll(uint64_t wParam, int64_t) {
  Nav->EvVScroll(dra::LoWord(wParam), dra::HiWord(wParam));
  return 0;
}

int64_t TPanZoom::EvRButtonDblClk(uint64_t keys, int64_t point) {
  // The picture of the client size as it is now (the mouse hit-tests its rectangles).
  Nav->Layout(ClientRect().Width(), ClientRect().Height());
  const ui::Point p = ui::PointFromLParam(point);
  Nav->EvRButtonDblClk(keys, gdi::Point{p.x, p.y});
  return 0;
}

int64_t TPanZoom::EvLButtonDown(uint64_t, int64_t) {
  // In context-help mode, a left click asks the MDI client for the navigator's help.
  if (Config && Config->GetContextHelp())
    dra::PostMessage(Config->GetClient(), dra::WM_COMMAND, kPanZoomHelpId, 0);
  return 0;
}

int64_t TPanZoom::EvMouseMove(uint64_t, int64_t point) {
  // During auto-calibration the wait cursor shows everywhere, whatever lies under the mouse.
  if (Config && Config->GetAutoCal()) {
    SetCursor(ui::IDC_WAIT);
    return 0;
  }
  const ui::Point p = ui::PointFromLParam(point);
  SetCursor(Nav->CursorAt(gdi::Point{p.x, p.y}));
  return 0;
}

int64_t TPanZoom::EvMove(uint64_t, int64_t) {
  SaveWindowPlacement();
  return 0;
}

int64_t TPanZoom::EvSize(uint64_t, int64_t) {
  SaveWindowPlacement();
  // A new size needs a new layout, so the whole client is repainted.
  Invalidate();
  return 0;
}

}  // namespace dra::views
