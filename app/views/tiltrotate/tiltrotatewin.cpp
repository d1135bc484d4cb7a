/*
 * Adapts an MDI child window to TTiltRotateCore. The Port class turns the core's calls into window
 * calls, and the message handlers unpack the scroll messages and pass them to the core. Painting
 * redraws the indicator into a bitmap at the client size, using the display origin, and draws that
 * bitmap on the window. Moving or sizing the window stores its placement in the settings.
 */
#include "app/views/tiltrotate/tiltrotatewin.h"

#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/views/viewbits.h"
#include "platform/base/queue.h"

namespace dra::views {

class TTiltRotate::Port final : public TTiltRotatePort {
 public:
  explicit Port(TTiltRotate& w) : w(w) {}
  void SetCaption(const std::string& text) override {
    // The caption is set only when it differs, so the repeated Update calls leave an unchanged
    // title alone.
    if (w.Caption() != text) w.ui::Window::SetCaption(text);
  }
  void EnableScrollBars() override {
    w.ui::Window::EnableScrollBar(ui::ScrollBar::Horizontal, true);
    w.ui::Window::EnableScrollBar(ui::ScrollBar::Vertical, true);
  }
  void SetScrollRange(Bar bar, int min, int max) override { w.ui::Window::SetScrollRange(Of(bar), min, max); }
  void SetScrollPos(Bar bar, int pos) override { w.ui::Window::SetScrollPos(Of(bar), pos); }
  void Invalidate() override {
    // Nothing is invalidated before the window has been created.
    if (w.IsCreated()) w.ui::Window::Invalidate();
  }

 private:
  static ui::ScrollBar Of(Bar bar) { return bar == Bar::Horizontal ? ui::ScrollBar::Horizontal : ui::ScrollBar::Vertical; }
  TTiltRotate& w;
};

// The display notice, both scroll bars, left clicks, moves and sizes are routed to the private
// handlers below.
DRA_RESPONSE_TABLE(TTiltRotate, ui::MdiChild,
                   dra::OnMessage<&TTiltRotate::CcUpdateConfig>(CC_UPDATE_DISPLAY),
                   dra::OnMessage<&TTiltRotate::EvHScroll>(dra::WM_HSCROLL),
                   dra::OnMessage<&TTiltRotate::EvVScroll>(dra::WM_VSCROLL),
                   dra::OnMessage<&TTiltRotate::EvLButtonDown>(dra::WM_LBUTTONDOWN),
                   dra::OnMessage<&TTiltRotate::EvMove>(dra::WM_MOVE),
                   dra::OnMessage<&TTiltRotate::EvSize>(dra::WM_SIZE))

TTiltRotate::TTiltRotate(ui::MdiClient& area, TConfig* config)
    : ui::MdiChild(area, ""), Config(config), PortImpl(std::make_unique<Port>(*this)) {
  SetClassName("TiltRotate");
  // PortImpl is declared before Core_, so it already exists when the core takes a reference to it.
  // Members are destroyed in reverse order, so the core goes before the port.
  Core_ = std::make_unique<TTiltRotateCore>(config, *PortImpl);
}

TTiltRotate::~TTiltRotate() = default;

void TTiltRotate::SetupWindow() {
  ui::MdiChild::SetupWindow();
  ShowScrollBar(ui::ScrollBar::Horizontal, true);
  ShowScrollBar(ui::ScrollBar::Vertical, true);
  SetClosable(false);  // shown and hidden by the MDI client, never closed
  SetFixedFrame(true);  // a fixed size: no sizing border, no maximise box
  Core_->CcUpdateConfig();
}

// The window is placed bottom-aligned and just left of beamLeft. When there is no room, x and y
// stop at 0 and the window sits at the left or top edge.
ui::Rect TTiltRotate::GetSizeAndPosition(int beamLeft) {
  const ui::Size over = Overhead();
  const int w = kTiltRotateClient + over.cx, h = kTiltRotateClient + over.cy;
  const int x = std::max(beamLeft - w, 0);
  const int y = std::max(Client().ClientRect().Height() - h, 0);
  return ui::Rect{x, y, x + w, y + h};
}

void TTiltRotate::SaveWindowPlacement() {
  // Nothing is written without a Config, or for moves and sizes that arrive before the window has
  // been created.
  if (!Config || !IsCreated()) return;
  Config->WritePlacement("TiltRotateWindow", ui::FormatPlacement(PlacementToStore()).c_str());
}

void TTiltRotate::Redraw() {
  const ui::Rect c = ClientRect();
  // The bitmap is remade only when the client size changes. NewViewBitmap returns an empty bitmap
  // when the size is empty or memory runs out.
  if (Big.Width() != c.Width() || Big.Height() != c.Height()) {
    gdi::RgbQuad colours[256];
    TiltRotateColours(colours);
    Big = NewViewBitmap(c.Width(), c.Height(), colours);
  }
  // Origins 1 and 3 count as upper-left, which flips the drawn Y axis.
  const int origin = Config ? Config->GetDisplay().Origin : 0;
  DrawTiltRotate(Big, Core_->Tilt, Core_->Rotation, origin == 1 || origin == 3);
}

void TTiltRotate::Paint(ui::Painter& p, const ui::Rect& invalid) {
  Redraw();
  const ui::IndexedView v = ViewOf(Big);
  // When the bitmap is empty, the base class paints the background instead.
  if (!v.Valid()) return ui::MdiChild::Paint(p, invalid);
  p.DrawIndexed(v, 0, 0);
}

int64_t TTiltRotate::CcUpdateConfig(uint64_t, int64_t) {
  Core_->CcUpdateConfig();
  return 0;
}

int64_t TTiltRotate::EvHScroll(uint64_t wParam, int64_t) {
  // The low word of wParam is the SB_* code. The high word is the thumb position, read as signed
  // 16-bit.
  Core_->EvHScroll(dra::LoWord(wParam), static_cast<int16_t>(dra::HiWord(wParam)));
  return 0;
}

int64_t TTiltRotate::EvVScroll(uint64_t wParam, int64_t) {
  Core_->EvVScroll(dra::LoWord(wParam), static_cast<int16_t>(dra::HiWord(wParam)));
  return 0;
}

int64_t TTiltRotate::EvLButtonDown(uint64_t, int64_t) {
  // A click asks for the window's help topic only while context-help mode is on.
  if (Config && Config->GetContextHelp())
    dra::PostMessage(Config->GetClient(), dra::WM_COMMAND, kTiltRotateHelpId, 0);
  return 0;
}

int64_t TTiltRotate::EvMove(uint64_t, int64_t) {
  SaveWindowPlacement();
  return 0;
}

int64_t TTiltRotate::EvSize(uint64_t, int64_t) {
  SaveWindowPlacement();
  // Invalidating on resize makes Paint rebuild the bitmap at the new client size.
  Invalidate();
  return 0;
}

}  // namespace dra::views
