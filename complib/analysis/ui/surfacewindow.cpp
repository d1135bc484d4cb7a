#include "complib/analysis/ui/surfacewindow.h"

#include <QCursor>
#include <QToolTip>
#include <QWidget>
#include <algorithm>

#include "platform/base/message.h"
#include "platform/ui/application.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/types.h"

namespace complib::ui {

namespace dui = dra::ui;
using namespace complib::display;

uint32_t SystemCursorOf(TCursor c) {
  switch (c) {
    case crCross: return dui::IDC_CROSS;
    case crSizeNS: return dui::IDC_SIZENS;
    case crSizeWE: return dui::IDC_SIZEWE;
    case crSizeAll:
    case crPan: return dui::IDC_SIZEALL;
    case crDrag:
    case crRotate:
    case crTilt:
    case crRotateTilt: return dui::IDC_HAND;
    default: return dui::IDC_ARROW;
  }
}

TSurfaceWindow::TSurfaceWindow(SurfaceHost& host, dui::Window* parent, std::string_view caption, int id)
    : dui::Window(parent, caption, id), host_(host) {}

void TSurfaceWindow::Follow(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width, height_ = height;
  host_.Resize(width, height);
}

void TSurfaceWindow::SetupWindow() {
  dui::Window::SetupWindow();
  host_.OnPicture = [](void* w) { static_cast<TSurfaceWindow*>(w)->PictureChanged(); };
  host_.OnPictureContext = this;
}

void TSurfaceWindow::SyncScrollBar() {
  const ScrollBarState* s = host_.ScrollBar();
  if (!s) return;
  ShowScrollBar(dui::ScrollBar::Vertical, s->visible);
  if (!s->visible) return;
  SetScrollRange(dui::ScrollBar::Vertical, 0, s->max);
  SetScrollSteps(dui::ScrollBar::Vertical, 1, s->largeChange);
  SetScrollPos(dui::ScrollBar::Vertical, s->position);
}

void TSurfaceWindow::PictureChanged() {
  SyncScrollBar();
  ShowHint();
  Invalidate();
  UpdateWindow();
}

void TSurfaceWindow::ShowHint() {
  QWidget* w = ClientWidget();
  if (!w) return;
  const QString text = dui::ToQString(host_.Hint());
  if (w->toolTip() == text) return;
  w->setToolTip(text);
  // A hint already up follows the cursor read-out as the mouse moves.
  if (QToolTip::isVisible() && w->underMouse()) {
    if (text.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(QCursor::pos(), text, w);
  }
}

std::string TSurfaceWindow::ShownHint() const {
  QWidget* w = ClientWidget();
  return w ? dui::FromQString(w->toolTip()) : std::string();
}

int64_t TSurfaceWindow::WindowProc(const dra::Msg& m) {
  const int x = static_cast<int16_t>(m.lParam & 0xFFFF), y = static_cast<int16_t>((m.lParam >> 16) & 0xFFFF);
  const unsigned keys = static_cast<unsigned>(m.wParam);
  switch (m.message) {
    case dra::WM_SIZE:
      Follow(static_cast<int>(m.lParam & 0xFFFF), static_cast<int>((m.lParam >> 16) & 0xFFFF));
      PictureChanged();
      return 0;
    case dra::WM_LBUTTONDOWN:
    case dra::WM_RBUTTONDOWN:
      host_.MouseDown(m.message == dra::WM_LBUTTONDOWN ? mbLeft : mbRight, keys, x, y);
      if (host_.Dragging()) {
        SetCapture();
        SetCursor(SystemCursorOf(host_.Cursor()));
      }
      PictureChanged();
      return 0;
    case dra::WM_MOUSEMOVE:
      host_.MouseMove(keys, x, y);
      if (HasCapture()) PictureChanged();
      else ShowHint();
      SetCursor(SystemCursorOf(host_.Cursor()));
      return 0;
    case dra::WM_LBUTTONUP:
    case dra::WM_RBUTTONUP:
      host_.MouseUp(m.message == dra::WM_LBUTTONUP ? mbLeft : mbRight, keys, x, y);
      if (m.message == dra::WM_LBUTTONUP) host_.Click();
      if (HasCapture()) ReleaseCapture();
      SetCursor(dui::IDC_ARROW);
      PictureChanged();
      return 0;
    case dra::WM_LBUTTONDBLCLK:
    case dra::WM_RBUTTONDBLCLK:
      host_.DblClick(m.message == dra::WM_LBUTTONDBLCLK ? mbLeft : mbRight);
      PictureChanged();
      return 0;
    case dra::WM_VSCROLL: {
      const ScrollBarState* s = host_.ScrollBar();
      if (!s) return 0;
      const int code = static_cast<int>(m.wParam & 0xFFFF), pos = static_cast<int>((m.wParam >> 16) & 0xFFFF);
      int p = s->position;
      switch (code) {
        case dui::SB_LINEUP: --p; break;
        case dui::SB_LINEDOWN: ++p; break;
        case dui::SB_PAGEUP: p -= s->largeChange; break;
        case dui::SB_PAGEDOWN: p += s->largeChange; break;
        case dui::SB_THUMBTRACK:
        case dui::SB_THUMBPOSITION: p = pos; break;
        default: return 0;
      }
      host_.ScrollTo(std::clamp(p, 0, s->max));
      PictureChanged();
      return 0;
    }
    default:
      return dui::Window::WindowProc(m);
  }
}

void TSurfaceWindow::Paint(dui::Painter& p, const dui::Rect& invalid) {
  const dui::Rect c = p.Client();
  Follow(c.right - c.left, c.bottom - c.top);
  dra::gdi::Bitmap8& b = host_.Picture();
  if (b.Empty()) return dui::Window::Paint(p, invalid);
  p.DrawIndexed({b.Bits(), b.Width(), b.Height(), b.Stride(), reinterpret_cast<const uint8_t*>(b.Colours())}, 0, 0);
  ++paints_;
  if (dui::Application* app = dui::Application::Instance()) app->FrameShown();
}

}  // namespace complib::ui
