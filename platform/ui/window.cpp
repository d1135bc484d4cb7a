#include "platform/ui/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QBasicTimer>
#include <QDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QDropEvent>
#include <QUrl>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/base/queue.h"
#include "platform/ipc/directory.h"
#include "platform/ui/application.h"
#include "platform/ui/mdi.h"
#include "platform/ui/override_cursor.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/window_impl.h"

#if defined(DRA_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#define DRA_ASKS_X 1
#endif

namespace dra::ui {

namespace {

std::unordered_map<Handle, Window*>& Registry() {
  static std::unordered_map<Handle, Window*> map;
  return map;
}

std::unordered_map<uint32_t, uint32_t>& CursorAliases() {
  static std::unordered_map<uint32_t, uint32_t> map;
  return map;
}

Window*& Focused() {
  static Window* focused = nullptr;
  return focused;
}

// The keys held down as the program's own key events tell it, where the window system cannot be
// asked (KeyDownOnX): each with the count of boxes and dialogs opened when it was last seen down.
std::unordered_map<int, uint64_t>& KeysDown() {
  static std::unordered_map<int, uint64_t> keys;
  return keys;
}

int VirtualKey(const QKeyEvent* e);

#if defined(DRA_ASKS_X)
std::optional<bool> KeyDownOnX(int vk);
#endif

// The last key release the program saw, to judge the press after it. The X server repeats a
// held key as a release and a press with one time stamp, and the toolkit marks the pair as a
// repeat only when it finds the press already waiting as it reads the release: most pairs come
// unmarked. A press of the key just let go is a repeat when the release had the press's time
// stamp (0: an event that carries none, such as one a test makes), or when the keyboard showed
// the key still down as the release was read (on X, the server's key map: a repeat's release
// leaves the key down there). Anything else that comes between (another key's press, a mouse
// button, a window blocked, the keyboard lost) forgets it: the release the key's next press
// follows may not be this one.
struct LastRelease {
  int vk = 0;  // 0: none
  uint64_t time = 0;
  bool stillDown = false;
};

LastRelease& LastKeyRelease() {
  static LastRelease last;
  return last;
}

void NoteKeyRelease(const QKeyEvent* k, int vk) {
  LastRelease& last = LastKeyRelease();
  // The same release passed on to a parent widget is seen again: the keyboard is asked once.
  if (vk && last.vk == vk && last.time != 0 && last.time == k->timestamp()) return;
  last = LastRelease{vk, k->timestamp(), false};
#if defined(DRA_ASKS_X)
  if (vk) last.stillDown = KeyDownOnX(vk).value_or(false);
#endif
}

bool RepeatsLastRelease(const QKeyEvent* k, int vk) {
  const LastRelease& last = LastKeyRelease();
  if (!vk || last.vk != vk) return false;
  return (last.time != 0 && last.time == k->timestamp()) || last.stillDown;
}

// The keys held down, as every key event of the program sees them: a filter of the whole
// application, so a key let go over a box, a dialog, a menu or any other window of the program
// is up again. Some releases never reach it: the toolkit drops a key event meant for a window a
// modal window blocks before any filter sees it (a quick tap whose press opens a box sends its
// release to the window the box now blocks), and once the program has lost the keyboard it sees
// none. So a key no longer counts as held once a window of the program has been blocked, a box
// or dialog has opened, the program lost the keyboard, or a mouse button or another key came
// after it, until it repeats (a key held long repeats as release and press).
class HeldKeys : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        const auto* k = static_cast<const QKeyEvent*>(e);
        const int vk = VirtualKey(k);
        if (e->type() == QEvent::KeyRelease) {
          if (k->isAutoRepeat()) break;
          NoteKeyRelease(k, vk);
          if (vk) KeysDown().erase(vk);
          break;
        }
        if (k->isAutoRepeat() || RepeatsLastRelease(k, vk)) {
          if (vk) KeysDown()[vk] = PersonsPumpsOpened();
          break;
        }
        LastKeyRelease() = {};
        KeysDown().clear();
        if (vk) KeysDown()[vk] = PersonsPumpsOpened();
        break;
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::WindowBlocked:
      case QEvent::ApplicationDeactivate:
        KeysDown().clear();
        LastKeyRelease() = {};
        break;
      case QEvent::ApplicationStateChange:
        if (static_cast<const QApplicationStateChangeEvent*>(e)->applicationState() != Qt::ApplicationActive) {
          KeysDown().clear();
          LastKeyRelease() = {};
        }
        break;
      default: break;
    }
    return false;
  }
};

QPointer<HeldKeys> gHeldKeys;

// Once per application (a new one after the last has gone starts with no key held).
void WatchHeldKeys() {
  if (gHeldKeys || !qApp) return;
  KeysDown().clear();
  LastKeyRelease() = {};
  gHeldKeys = new HeldKeys(qApp);
  qApp->installEventFilter(gHeldKeys);
}

#if defined(DRA_ASKS_X)
// The X key symbols a virtual key stands for (0: none we ask the server about).
std::array<uint32_t, 2> KeySymsOf(int vk) {
  if (vk >= 'A' && vk <= 'Z') return {static_cast<uint32_t>(vk - 'A' + 'a'), static_cast<uint32_t>(vk)};
  if (vk >= '0' && vk <= '9') return {static_cast<uint32_t>(vk), 0};
  if (vk >= VK_F1 && vk < VK_F1 + 24) return {0xFFBEu + static_cast<uint32_t>(vk - VK_F1), 0};
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return {0xFFB0u + static_cast<uint32_t>(vk - VK_NUMPAD0), 0};
  switch (vk) {
    case VK_BACK: return {0xFF08, 0};
    case VK_TAB: return {0xFF09, 0xFE20};
    case VK_RETURN: return {0xFF0D, 0xFF8D};
    case VK_ESCAPE: return {0xFF1B, 0};
    case VK_SPACE: return {0x20, 0};
    case VK_PRIOR: return {0xFF55, 0};
    case VK_NEXT: return {0xFF56, 0};
    case VK_END: return {0xFF57, 0};
    case VK_HOME: return {0xFF50, 0};
    case VK_LEFT: return {0xFF51, 0};
    case VK_UP: return {0xFF52, 0};
    case VK_RIGHT: return {0xFF53, 0};
    case VK_DOWN: return {0xFF54, 0};
    case VK_INSERT: return {0xFF63, 0};
    case VK_DELETE: return {0xFFFF, 0};
    default: return {0, 0};
  }
}

// Whether the X server's keyboard has `vk` down now (its key map, asked at once); nothing when
// the program is not on X, the key has no symbol we know, or the server did not answer. The
// keyboard's mapping (which key codes carry which symbols) is read once per connection.
std::optional<bool> KeyDownOnX(int vk) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return std::nullopt;
  const std::array<uint32_t, 2> syms = KeySymsOf(vk);
  if (!syms[0]) return std::nullopt;
  struct Mapping {
    xcb_connection_t* connection = nullptr;
    uint8_t first = 0;
    uint8_t perCode = 0;
    std::vector<uint32_t> syms;  // perCode symbols for each key code from `first` on
  };
  static Mapping mapping;
  if (mapping.connection != c) {
    mapping = Mapping{};
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (!setup || setup->max_keycode < setup->min_keycode) return std::nullopt;
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* reply =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
    if (!reply) return std::nullopt;
    const xcb_keysym_t* data = xcb_get_keyboard_mapping_keysyms(reply);
    const int n = xcb_get_keyboard_mapping_keysyms_length(reply);
    mapping.connection = c;
    mapping.first = setup->min_keycode;
    mapping.perCode = reply->keysyms_per_keycode;
    if (data && n > 0) mapping.syms.assign(data, data + n);
    std::free(reply);
  }
  if (mapping.perCode == 0) return std::nullopt;
  xcb_query_keymap_reply_t* keymap = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
  if (!keymap) return std::nullopt;
  bool down = false;
  for (std::size_t i = 0; i < mapping.syms.size() && !down; ++i) {
    const uint32_t sym = mapping.syms[i];
    if (sym == 0 || (sym != syms[0] && sym != syms[1])) continue;
    const std::size_t code = mapping.first + i / mapping.perCode;
    if (code < 256) down = (keymap->keys[code / 8] >> (code % 8)) & 1;
  }
  std::free(keymap);
  return down;
}
#endif

Qt::CursorShape CursorShape(uint32_t id) {
  auto alias = CursorAliases().find(id);
  if (alias != CursorAliases().end()) id = alias->second;
  switch (id) {
    case IDC_IBEAM: return Qt::IBeamCursor;
    case IDC_WAIT: return Qt::WaitCursor;
    case IDC_CROSS: return Qt::CrossCursor;
    case IDC_UPARROW: return Qt::UpArrowCursor;
    case IDC_SIZENWSE: return Qt::SizeFDiagCursor;
    case IDC_SIZENESW: return Qt::SizeBDiagCursor;
    case IDC_SIZEWE: return Qt::SizeHorCursor;
    case IDC_SIZENS: return Qt::SizeVerCursor;
    case IDC_SIZEALL: return Qt::SizeAllCursor;
    case IDC_NO: return Qt::ForbiddenCursor;
    case IDC_HAND: return Qt::PointingHandCursor;
    case IDC_HELP: return Qt::WhatsThisCursor;
    default: return Qt::ArrowCursor;
  }
}

// Qt key to virtual key; 0 when the key has none we use.
int VirtualKey(const QKeyEvent* e) {
  const int k = e->key();
  if (e->modifiers() & Qt::KeypadModifier) {
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return VK_NUMPAD0 + (k - Qt::Key_0);
  }
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return 'A' + (k - Qt::Key_A);
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return '0' + (k - Qt::Key_0);
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return VK_F1 + (k - Qt::Key_F1);
  switch (k) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
  }
}

Rect ToRect(const QRect& r) { return Rect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }
QRect ToQRect(const Rect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// A top-level or MDI window's state change, move, resize and close all come here.
template <class Base>
class Outer : public Base {
 public:
  template <class... A>
  explicit Outer(detail::WindowImpl* impl, A... a) : Base(a...), impl(impl) {}
  detail::WindowImpl* impl;

 protected:
  void closeEvent(QCloseEvent* e) override {
    // The window decides through WM_CLOSE; Qt never closes it by itself.
    e->ignore();
    if (impl) impl->CloseRequested();
  }
  void moveEvent(QMoveEvent* e) override {
    Base::moveEvent(e);
    if (impl) {
      impl->Geometry();
      impl->NotifyMove();
    }
  }
  void resizeEvent(QResizeEvent* e) override {
    Base::resizeEvent(e);
    if (impl) {
      impl->Geometry();
      impl->NotifySize();
    }
  }
  void changeEvent(QEvent* e) override {
    Base::changeEvent(e);
    if (impl && e->type() == QEvent::WindowStateChange) impl->NotifySize();
  }
  bool event(QEvent* e) override {
    if (impl) impl->Blocked(e);
    return Base::event(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    // Keys nobody inside took reach the window itself.
    if (impl && impl->GetHandle()) detail::PostKey(impl->GetHandle(), e, true);
    else Base::keyPressEvent(e);
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    if (impl && impl->GetHandle()) detail::PostKey(impl->GetHandle(), e, false);
    else Base::keyReleaseEvent(e);
  }
};

// A top-level window whose widget the window built itself (Shape::Custom, Shape::Bar): the
// same close, move, size and state routing as Outer gives the widgets made here.
class TopLevelFilter : public QObject {
 public:
  TopLevelFilter(detail::WindowImpl* impl, QObject* parent) : QObject(parent), impl(impl) {}
  detail::WindowImpl* impl;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (!impl || watched != impl->outer.data()) return false;
    impl->Blocked(e);
    switch (e->type()) {
      case QEvent::Close:
        // The window decides through WM_CLOSE; Qt never closes it by itself.
        e->ignore();
        impl->CloseRequested();
        return true;
      case QEvent::Move:
        impl->Geometry();
        impl->NotifyMove();
        return false;
      case QEvent::Resize:
      case QEvent::WindowStateChange:
        impl->Geometry();
        impl->NotifySize();
        return false;
      default: return false;
    }
  }
};

// True when a and b differ at most in their digits ("<Frame 9>", "<Frame 10>").
bool SameButDigits(std::string_view a, std::string_view b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  for (;;) {
    while (i < a.size() && digit(a[i])) ++i;
    while (j < b.size() && digit(b[j])) ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (a[i++] != b[j++]) return false;
  }
}

class SubWindow : public Outer<QMdiSubWindow>, public detail::DirectSurface {
 public:
  explicit SubWindow(detail::WindowImpl* impl) : Outer(impl), DirectSurface(this) {}
  detail::CaptionBar bar;

  // The caption shown in the bar at once; Qt's title as CaptionBar says.
  void ShowCaption(std::string_view cp1252) {
    AssignQString(bar.text, cp1252);
    if (!titled_ || !SameButDigits(cp1252, title_) || isMaximized()) {
      SetTitle(cp1252);
      return;
    }
    // Only the bar's text changed: Qt's title follows once the caption rests (timerEvent).
    titleBehind_ = true;
    changedSinceTick_ = true;
    if (!titleTimer_.isActive()) titleTimer_.start(kTitleRestMs, this);
    const QWidget* body = widget();
    const int barBottom = body ? body->geometry().top() : height();
    if (bar.label.isValid() && bar.label.right() < width() && bar.label.bottom() < barBottom) {
      Change(bar.label);  // the label alone, presented directly when it can be
    } else {
      update(0, 0, width(), barBottom);
    }
  }

 protected:
  // The label painted anew into the window's backing store, as paintEvent paints it alone.
  bool Draw(QImage& into, const QPoint& offset, const QRegion& parts, const QRect& changed) override {
    if (!LabelAlone(changed) || !mdiArea()) return false;
    // Under the label Qt paints the sub-window's own background (it fills it), else the area's:
    // painted here too when it is one opaque colour.
    const QBrush under = autoFillBackground() ? palette().brush(backgroundRole()) : mdiArea()->background();
    if (under.style() != Qt::SolidPattern || !under.isOpaque()) return false;
    return DrawWithPainter(into, offset, parts, changed, [&](QPainter& p) {
      p.fillRect(changed, under.color());
      PaintLabel(p);
    });
  }
  void paintEvent(QPaintEvent* e) override {
    Painted();
    // A new caption repaints only the label: the bar is painted again as it was, with the
    // caption now, and nothing else (Qt's own paint lays out all of its options and the frame
    // around them anew).
    if (LabelAlone(e->rect())) {
      painter_.begin(this);  // the kept painter: a new one allocates its private part
      PaintLabel(painter_);
      painter_.end();
      return;
    }
    bar.painting = true;
    bar.whole = true;
    bar.drawn = false;
    Outer::paintEvent(e);
    bar.whole = false;
    // Outside the frame's shape (its rounded corners) the area's background, as a mask
    // would have shown it; not for a frame Qt did not draw (a maximised child without bar).
    if (bar.drawn && mdiArea() && !detail::FrameShape(this).isEmpty() && !bar.corners.isEmpty()) {
      QPainter p(this);
      p.setClipRegion(bar.corners);
      p.setBrushOrigin(-pos());  // as the area's viewport fills it
      p.fillRect(bar.corners.boundingRect(), mdiArea()->background());
    }
    bar.painting = false;
  }
  void timerEvent(QTimerEvent* e) override {
    if (e->timerId() != titleTimer_.timerId()) return Outer::timerEvent(e);
    if (changedSinceTick_) {  // still changing (a run): the timer goes on
      changedSinceTick_ = false;
      return;
    }
    titleTimer_.stop();
    if (titleBehind_ && impl) SetTitle(impl->caption);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    QWidget* w = widget();
    if (impl && impl->GetHandle() && e->button() == Qt::LeftButton &&
        (!w || e->position().y() < w->geometry().top())) {
      // The caption: the window's handler decides (DefaultProc toggles maximised).
      PostMessage(impl->GetHandle(), WM_NCLBUTTONDBLCLK, HTCAPTION,
                  MakeLParam(static_cast<int>(e->globalPosition().x()),
                             static_cast<int>(e->globalPosition().y())));
      e->accept();
      return;
    }
    QMdiSubWindow::mouseDoubleClickEvent(e);
  }

 private:
  static constexpr int kTitleRestMs = 1000;
  void SetTitle(std::string_view cp1252) {
    titleBehind_ = false;
    title_.assign(cp1252);
    titled_ = true;
    setWindowTitle(ToQString(cp1252));
  }
  // True when `r` lies inside the label of the bar as last painted whole (clear of the frame's
  // rounded corners, which only a whole paint clips).
  bool LabelAlone(const QRect& r) const {
    return bar.size == size() && bar.size.isValid() && bar.label.contains(r) && bar.label.left() >= 8 &&
           bar.label.right() < width() - 8 && !isMinimized() && !isMaximized();
  }
  // The bar painted again as it was, with the caption now.
  void PaintLabel(QPainter& p) {
    bar.painting = true;
    if (!(p.font() == bar.font)) p.setFont(bar.font);  // (a set font is resolved anew)
    style()->drawComplexControl(QStyle::CC_TitleBar, &bar.option, &p, this);
    bar.painting = false;
  }
  QPainter painter_;   // the label's
  std::string title_;  // Qt's title, CP1252
  bool titled_ = false;
  QBasicTimer titleTimer_;
  bool titleBehind_ = false;       // Qt's title is not the caption
  bool changedSinceTick_ = false;  // the caption changed since the timer last fired
};

class Area : public QMdiArea {
 public:
  explicit Area(detail::WindowImpl* impl) : impl(impl) {}
  detail::WindowImpl* impl;

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QMdiArea::resizeEvent(e);
    if (impl) impl->NotifySize();
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    const bool eaten = QMdiArea::eventFilter(o, e);
    // Qt sets the scroll bars again when a child moves or changes its size, not when one is
    // shown or hidden: its pass over a size change (the same size) does that (and nothing else
    // while the size holds).
    if ((e->type() == QEvent::Show || e->type() == QEvent::Hide) && qobject_cast<QMdiSubWindow*>(o) &&
        static_cast<QWidget*>(o)->parentWidget() == viewport()) {
      QResizeEvent same(size(), size());
      QMdiArea::resizeEvent(&same);
    }
    return eaten;
  }
};

// The body of Plain and MdiChild windows: the canvas with its scroll bars.
QWidget* MakeBody(detail::WindowImpl* impl, QWidget* body) {
  auto* grid = new QGridLayout(body);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  impl->canvas = new detail::Canvas(impl, body);
  grid->addWidget(impl->canvas, 0, 0);
  impl->vbar = new QScrollBar(Qt::Vertical, body);
  impl->hbar = new QScrollBar(Qt::Horizontal, body);
  grid->addWidget(impl->vbar, 0, 1);
  grid->addWidget(impl->hbar, 1, 0);
  impl->SetupScrollBar(impl->vbar, true);
  impl->SetupScrollBar(impl->hbar, false);
  impl->vbar->hide();
  impl->hbar->hide();
  body->setFocusProxy(impl->canvas);
  impl->client = impl->canvas.data();
  return body;
}

}  // namespace

namespace detail {

CaptionBar* CaptionBarOf(const QWidget* w) {
  auto* sub = dynamic_cast<const SubWindow*>(w);
  return sub && sub->bar.painting ? &const_cast<SubWindow*>(sub)->bar : nullptr;
}

QWidget* WindowImpl::ParentWidget() const {
  if (!parent) return nullptr;
  return parent->ClientWidget();
}

void WindowImpl::SetupScrollBar(QScrollBar* bar, bool vertical) {
  const uint32_t msg = vertical ? WM_VSCROLL : WM_HSCROLL;
  ConnectScrollBar(bar, [this, msg](uint16_t code, int pos) {
    if (Handle h = GetHandle()) SendMessage(h, msg, MakeWParam(code, static_cast<uint16_t>(pos)), 0);
  });
}

namespace {

// Ends a scroll made of arrow or trough steps: when the mouse button that made them comes up,
// or at once for a step made without the mouse (keyboard, program).
class ScrollEnd final : public QObject {
 public:
  ScrollEnd(QScrollBar* bar, std::function<void(uint16_t, int)> report) : QObject(bar), bar_(bar), report_(std::move(report)) {
    bar->installEventFilter(this);
  }
  void Stepped() {
    if (pressed_) stepped_ = true;
    else report_(SB_ENDSCROLL, bar_->value());
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == bar_ && e->type() == QEvent::MouseButtonPress) {
      pressed_ = true;
      stepped_ = false;
    } else if (o == bar_ && e->type() == QEvent::MouseButtonRelease && pressed_) {
      // A released thumb reports its own end (sliderReleased); steps end here.
      const bool end = stepped_;
      pressed_ = stepped_ = false;
      if (end) report_(SB_ENDSCROLL, bar_->value());
    }
    return QObject::eventFilter(o, e);
  }

 private:
  QScrollBar* bar_;
  std::function<void(uint16_t, int)> report_;
  bool pressed_ = false;
  bool stepped_ = false;
};

}  // namespace

void ConnectScrollBar(QScrollBar* bar, std::function<void(uint16_t code, int pos)> report) {
  auto* end = new ScrollEnd(bar, report);
  QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [bar, report, end](int action) {
    uint16_t code = SB_ENDSCROLL;
    switch (action) {
      case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
      case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
      case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
      case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
      case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
      case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
      case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
      default: return;
    }
    const int pos = bar->sliderPosition();
    // The bar does not move by itself: the handler sets the position.
    if (code != SB_THUMBTRACK) bar->setSliderPosition(bar->value());
    report(code, pos);
    // An arrow or trough step (held: each repeat) ends with SB_ENDSCROLL, as a dragged thumb
    // does when it is let go.
    if (code != SB_THUMBTRACK) end->Stepped();
  });
  QObject::connect(bar, &QAbstractSlider::sliderReleased, bar, [bar, report] {
    report(SB_THUMBPOSITION, bar->sliderPosition());
    report(SB_ENDSCROLL, 0);
  });
}

void WindowImpl::Build() {
  switch (shape) {
    case Window::Shape::Plain: {
      auto* body = new Outer<QWidget>(this, ParentWidget());
      outer = MakeBody(this, body);
      break;
    }
    case Window::Shape::MdiChild: {
      auto* mdi = static_cast<MdiChild*>(self);
      auto* area = qobject_cast<QMdiArea*>(mdi->Client().Widget());
      auto* sub = new SubWindow(this);
      sub->setAttribute(Qt::WA_DeleteOnClose, false);
      sub->setWidget(MakeBody(this, new QWidget));
      if (area) area->addSubWindow(sub);
      sub->setStyle(CaptionBars(closable));
      outer = sub;
      break;
    }
    case Window::Shape::Frame: {
      auto* frame = static_cast<FrameWindow*>(self);
      auto* main = new Outer<QMainWindow>(this);
      auto* central = new QWidget(main);
      auto* box = new QVBoxLayout(central);
      box->setContentsMargins(0, 0, 0, 0);
      box->setSpacing(0);
      frame->Client().Create();
      if (QWidget* area = frame->Client().Widget()) box->addWidget(area, 1);
      main->setCentralWidget(central);
      outer = main;
      client = central;
      break;
    }
    case Window::Shape::MdiClient: {
      auto* area = new Area(this);
      area->setActivationOrder(QMdiArea::ActivationHistoryOrder);
      // A child that comes to lie partly outside (the area shrank under it when a bar was shown,
      // or the user dragged it there) stays reachable through the area's scroll bars; without
      // them Qt would leave it cut off. A maximised child takes none.
      area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      QObject::connect(area, &QMdiArea::subWindowActivated, area, [area](QMdiSubWindow* sub) {
        if (!sub) return;
        // The activated child takes the focus (the window that had it hears WM_KILLFOCUS).
        for (auto& [h, w] : Registry()) {
          if (w->Widget() == sub) {
            if (Focused() == w) SendMessage(h, WM_SETFOCUS, 0, 0);
            else MoveFocus(w);
            break;
          }
        }
        (void)area;
      });
      outer = area;
      client = area;
      break;
    }
    case Window::Shape::Bar: {
      auto* bar = new QFrame(ParentWidget());
      outer = bar;
      client = bar;
      break;
    }
    case Window::Shape::Custom: {
      QWidget* w = self->BuildWidget(ParentWidget());
      if (!w) w = new QWidget(ParentWidget());
      outer = w;
      client = w;
      break;
    }
  }
  // (A dialog's own widget routes its close itself.)
  if (!parent && (shape == Window::Shape::Custom || shape == Window::Shape::Bar) && !qobject_cast<QDialog*>(outer.data())) {
    outer->installEventFilter(new TopLevelFilter(this, outer));
  }
  if (auto* sub = dynamic_cast<SubWindow*>(outer.data())) sub->ShowCaption(caption);
  else outer->setWindowTitle(ToQString(caption));
}

void WindowImpl::Geometry() {
  if (!outer) return;
  const Qt::WindowStates st = outer->windowState();
  if (!(st & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) {
    FitPendingFrame();
    normal = OuterRect();
    normalKnown = true;
  }
}

Rect WindowImpl::OuterRect() const {
  if (!outer) return Rect{};
  return ToRect(outer->isWindow() ? outer->frameGeometry() : outer->geometry());
}

namespace {
// What the window manager's frame adds on each side of a top-level window (all 0 while the
// window has no frame).
QMargins FrameMargins(const QWidget* w) {
  const QRect f = w->frameGeometry(), g = w->geometry();
  return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}
}  // namespace

void WindowImpl::PlaceFrame(const Rect& r) {
  const QMargins m = FrameMargins(outer);
  // move() places a window's frame (the window manager puts the frame's corner there);
  // resize() sizes the window inside it.
  outer->move(r.left, r.top);
  outer->resize(std::max(1, r.Width() - m.left() - m.right()), std::max(1, r.Height() - m.top() - m.bottom()));
  // Before the window manager has framed the window its frame is not known: the window is
  // fitted to the place once it is.
  pendingFrame = r;
  framePending = m.isNull();
}

void WindowImpl::FitPendingFrame() {
  if (!framePending || !outer || !outer->isWindow()) return;
  const QMargins m = FrameMargins(outer);
  if (m.isNull()) return;
  framePending = false;
  const Rect r = pendingFrame;
  outer->resize(std::max(1, r.Width() - m.left() - m.right()), std::max(1, r.Height() - m.top() - m.bottom()));
  outer->move(r.left, r.top);
}

void WindowImpl::NotifySize() {
  const Handle h = GetHandle();
  if (!h || !outer) return;
  const Qt::WindowStates st = outer->windowState();
  const int type = (st & Qt::WindowMinimized)   ? static_cast<int>(SIZE_MINIMIZED)
                   : (st & Qt::WindowMaximized) ? static_cast<int>(SIZE_MAXIMIZED)
                                                : static_cast<int>(SIZE_RESTORED);
  QWidget* c = client ? client.data() : outer.data();
  const int w = type == static_cast<int>(SIZE_MINIMIZED) ? 0 : c->width();
  const int hh = type == static_cast<int>(SIZE_MINIMIZED) ? 0 : c->height();
  if (type == sizeType && w == sizeW && hh == sizeH) return;
  sizeType = type;
  sizeW = w;
  sizeH = hh;
  SendMessage(h, WM_SIZE, static_cast<uint64_t>(type), MakeLParam(w, hh));
}

void WindowImpl::NotifyMove() {
  const Handle h = GetHandle();
  if (!h || !outer) return;
  SendMessage(h, WM_MOVE, 0, MakeLParam(outer->x(), outer->y()));
}

void WindowImpl::CloseRequested() {
  if (!closable) return;
  if (Handle h = GetHandle()) SendMessage(h, WM_CLOSE, 0, 0);
}

void WindowImpl::Blocked(const QEvent* e) {
  if (e->type() == QEvent::WindowBlocked) blocked = true;
  else if (e->type() == QEvent::WindowUnblocked) blocked = false;
}

bool WindowImpl::PassBlockedClose(uintptr_t nativeId) {
  for (const auto& [handle, w] : Registry()) {
    WindowImpl& impl = *w->impl_;
    QWidget* o = impl.outer;
    if (!o || !o->isWindow() || !impl.blocked || !impl.closable) continue;
    const QWindow* native = o->windowHandle();
    if (!native || !native->handle() || native->winId() != nativeId) continue;
    w->CloseAskedWhileBlocked();
    return true;
  }
  return false;
}

void Detach(WindowImpl& impl) {
  if (impl.canvas) impl.canvas->impl = nullptr;
  if (auto* o = dynamic_cast<Outer<QWidget>*>(impl.outer.data())) o->impl = nullptr;
  if (auto* o = dynamic_cast<SubWindow*>(impl.outer.data())) o->impl = nullptr;
  if (auto* o = dynamic_cast<Outer<QMainWindow>*>(impl.outer.data())) o->impl = nullptr;
  if (auto* o = dynamic_cast<Area*>(impl.outer.data())) o->impl = nullptr;
  if (impl.outer) {
    // The filter has no meta-object of its own, so findChildren<TopLevelFilter*> would hand back
    // every child: pick it out by its dynamic type.
    for (QObject* child : impl.outer->children()) {
      if (auto* f = dynamic_cast<TopLevelFilter*>(child)) f->impl = nullptr;
    }
  }
}

uint64_t MouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  uint64_t k = 0;
  if (buttons & Qt::LeftButton) k |= MK_LBUTTON;
  if (buttons & Qt::RightButton) k |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) k |= MK_MBUTTON;
  if (mods & Qt::ShiftModifier) k |= MK_SHIFT;
  if (mods & Qt::ControlModifier) k |= MK_CONTROL;
  return k;
}

void PostMouse(Handle h, QMouseEvent* e, uint32_t message) {
  if (!h) return;
  const QPointF p = e->position();
  PostMessage(h, message, MouseKeys(e->buttons(), e->modifiers()),
              MakeLParam(static_cast<int>(p.x()), static_cast<int>(p.y())));
}

void PostKey(Handle h, QKeyEvent* e, bool down) {
  const int vk = VirtualKey(e);
  if (!h) return;
  const Qt::KeyboardModifiers mods = e->modifiers();
  const int64_t held = (mods & Qt::ShiftModifier ? KEY_SHIFT_HELD : 0) | (mods & Qt::ControlModifier ? KEY_CONTROL_HELD : 0) |
                       (mods & Qt::AltModifier ? KEY_ALT_HELD : 0) |
                       (down && (e->isAutoRepeat() || RepeatsLastRelease(e, vk)) ? KEY_REPEATED : 0);
  if (vk) PostMessage(h, down ? WM_KEYDOWN : WM_KEYUP, static_cast<uint64_t>(vk), held);
  if (const int c = down ? TypedChar(e) : -1; c >= 0) PostMessage(h, WM_CHAR, static_cast<uint64_t>(c), 0);
}

int TypedChar(const QKeyEvent* e) {
  if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return -1;
  const std::string text = FromQString(e->text());
  if (text.size() != 1) return -1;
  const auto c = static_cast<unsigned char>(text[0]);
  return c >= 0x20 && c != 0x7F ? c : -1;
}

Canvas::Canvas(WindowImpl* impl, QWidget* parent) : QWidget(parent), DirectSurface(this), impl(impl) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

bool Canvas::Draw(QImage& into, const QPoint& offset, const QRegion& parts, const QRect& changed) {
  if (!impl || !impl->self) return false;
  DirectTarget target;
  target.into = &into;
  target.offset = offset;
  target.parts = &parts;
  const Rect painted = ToRect(changed);
  Painter painter(target, Rect{0, 0, width(), height()}, painted);
  impl->self->Paint(painter, painted);
  return !target.failed;
}

void Canvas::paintEvent(QPaintEvent* e) {
  Painted();
  // The kept painter (a new one allocates its private part at every paint); a paint inside a
  // paint, should one come, takes a painter of its own.
  std::optional<QPainter> own;
  QPainter& p = painter_.isActive() ? own.emplace(this) : painter_;
  if (&p == &painter_) p.begin(this);
  if (impl && impl->self) {
    const Rect painted = ToRect(e->rect());
    Painter painter(p, Rect{0, 0, width(), height()}, &picture_, &painted);
    impl->self->Paint(painter, painted);
  }
  if (&p == &painter_) p.end();
}

void Canvas::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (impl) impl->NotifySize();
}

void Canvas::mousePressEvent(QMouseEvent* e) {
  if (!impl) return;
  const uint32_t m = e->button() == Qt::LeftButton    ? WM_LBUTTONDOWN
                     : e->button() == Qt::RightButton ? WM_RBUTTONDOWN
                                                      : WM_MBUTTONDOWN;
  PostMouse(impl->GetHandle(), e, m);
}

void Canvas::mouseReleaseEvent(QMouseEvent* e) {
  if (!impl) return;
  const uint32_t m = e->button() == Qt::LeftButton    ? WM_LBUTTONUP
                     : e->button() == Qt::RightButton ? WM_RBUTTONUP
                                                      : WM_MBUTTONUP;
  PostMouse(impl->GetHandle(), e, m);
}

void Canvas::mouseDoubleClickEvent(QMouseEvent* e) {
  if (!impl) return;
  const uint32_t m = e->button() == Qt::LeftButton    ? WM_LBUTTONDBLCLK
                     : e->button() == Qt::RightButton ? WM_RBUTTONDBLCLK
                                                      : WM_MBUTTONDBLCLK;
  PostMouse(impl->GetHandle(), e, m);
}

void Canvas::mouseMoveEvent(QMouseEvent* e) {
  if (impl) PostMouse(impl->GetHandle(), e, WM_MOUSEMOVE);
}

void Canvas::keyPressEvent(QKeyEvent* e) {
  if (impl) PostKey(impl->GetHandle(), e, true);
}

void Canvas::keyReleaseEvent(QKeyEvent* e) {
  if (impl) PostKey(impl->GetHandle(), e, false);
}

void Canvas::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  // Qt's focus arriving in a window's client (a click into a view, an MDI child's activation)
  // is our focus move: the window that had it hears WM_KILLFOCUS first, so an edit left this
  // way applies its number as it does when another control takes the focus.
  if (impl && (impl->shape == Window::Shape::Plain || impl->shape == Window::Shape::MdiChild) && impl->GetHandle())
    MoveFocus(impl->self);
}

}  // namespace detail

// --- Painter -------------------------------------------------------------------------

void Painter::DrawIndexed(const IndexedView& v, int x, int y) {
  if (direct_) {
    // Through the colour table straight into the backing store, where the paint below would
    // draw the converted picture (opaque): only inside the part painted and the parts shown.
    if (!v.Valid()) return;
    const QRect picture = QRect(x, y, v.width, v.height) & ToQRect(painted_);
    for (const QRect& part : *direct_->parts)
      WriteIndexed(v, QPoint(x, y), part & picture, direct_->offset, *direct_->into);
    return;
  }
  // Only the part being painted is converted into the picture (the rest of it is not drawn)
  // and drawn, in bands of 64 rows: a picture that a covering window clips goes through Qt's
  // general fill, which hands more than 95 rows in pieces to its worker threads and allocates
  // their tasks at every paint; a band is drawn on this thread.
  QImage local;
  QImage& img = picture_ ? *picture_ : local;
  const QRect inside = QRect(x, y, v.width, v.height) & ToQRect(painted_);
  ToRgbImage(v, inside.translated(-x, -y), img);
  if (img.isNull()) return;
  constexpr int kBand = 64;
  for (int top = inside.top(); top <= inside.bottom(); top += kBand) {
    const QRect band(inside.left(), top, inside.width(), std::min(kBand, inside.bottom() + 1 - top));
    p_->drawImage(band.topLeft(), img, band.translated(-x, -y));
  }
}

void Painter::StretchIndexed(const IndexedView& v, const Rect& src, const Rect& dst) {
  if (direct_) {  // Qt's sampling: left to its paint
    direct_->failed = true;
    return;
  }
  QImage local;
  QImage& img = picture_ ? *picture_ : local;
  ToRgbImage(v, img);
  if (img.isNull() || src.Width() <= 0 || src.Height() <= 0) return;
  p_->setRenderHint(QPainter::SmoothPixmapTransform, false);
  p_->drawImage(ToQRect(dst), img, ToQRect(src));
}

void Painter::FillRect(const Rect& r, uint32_t colour) {
  if (direct_) {
    // An opaque colour, as the painter fills it.
    const QRgb c = qRgb(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    const QRect fill = ToQRect(r) & ToQRect(painted_);
    for (const QRect& part : *direct_->parts) {
      const QRect in = (part & fill).translated(direct_->offset) & direct_->into->rect();
      for (int yy = in.top(); yy <= in.bottom(); ++yy) {
        auto* out = reinterpret_cast<QRgb*>(direct_->into->scanLine(yy));
        std::fill(out + in.left(), out + in.right() + 1, c);
      }
    }
    return;
  }
  p_->fillRect(ToQRect(r), QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF));
}

// --- Window --------------------------------------------------------------------------

Window::Window(Window* parent, std::string_view caption, int id)
    : Window(parent, caption, id, Shape::Plain) {}

Window::Window(Window* parent, std::string_view caption, int id, Shape shape)
    : impl_(std::make_unique<detail::WindowImpl>()) {
  impl_->self = this;
  impl_->parent = parent;
  impl_->id = id;
  impl_->shape = shape;
  impl_->caption = std::string(caption);
  if (parent) parent->impl_->children.push_back(this);
}

Window::~Window() {
  if (Focused() == this) Focused() = nullptr;
  if (Application* app = Application::Instance(); app && app->MainWindow() == this) {
    app->SetMainWindow(nullptr);
  }
  for (Window* c : impl_->children) c->impl_->parent = nullptr;
  if (impl_->parent) {
    impl_->parent->ChildDestroyed(this);
    auto& v = impl_->parent->impl_->children;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  if (impl_->registered) ipc::UnregisterWindow(GetHandle());
  Registry().erase(GetHandle());
  detail::Detach(*impl_);
  if (QWidget* o = impl_->outer.data()) {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(o); sub && sub->mdiArea()) {
      sub->mdiArea()->removeSubWindow(sub);
    }
    delete o;
  }
  DestroyHandle();
}

bool Window::Create() {
  if (impl_->created) return true;
  if (impl_->parent && !impl_->parent->Create()) return false;
  impl_->created = true;
  WatchHeldKeys();
  impl_->Build();
  const Handle h = CreateHandle();
  Registry()[h] = this;
  if (!impl_->parent && !impl_->className.empty() && impl_->shape != Shape::MdiChild) {
    impl_->registered = ipc::RegisterWindow(h, impl_->className, impl_->caption);
  }
  impl_->Geometry();
  CreateChildren();
  SetupWindow();
  return true;
}

bool Window::IsCreated() const { return impl_->created; }
Window* Window::Parent() const { return impl_->parent; }
int Window::Id() const { return impl_->id; }

Window* Window::ChildWithId(int id) const {
  for (Window* c : impl_->children) {
    if (c->Id() == id) return c;
  }
  return nullptr;
}

const std::vector<Window*>& Window::Children() const { return impl_->children; }

void Window::SetClassName(std::string_view name) { impl_->className = std::string(name); }
const std::string& Window::ClassName() const { return impl_->className; }

void Window::SetCaption(std::string_view text) {
  // The same caption again (a window retitled every frame) changes nothing.
  if (impl_->caption == text) return;
  impl_->caption.assign(text);
  if (auto* sub = dynamic_cast<SubWindow*>(impl_->outer.data())) sub->ShowCaption(text);
  else if (impl_->outer) impl_->outer->setWindowTitle(ToQString(text));
  if (impl_->registered) ipc::SetWindowTitle(GetHandle(), impl_->caption);
}

std::string Window::Caption() const { return impl_->caption; }

namespace {

// Takes the drags of a window's widget that carry local files and hands a drop to the window.
class DropFilter : public QObject {
 public:
  DropFilter(detail::WindowImpl* impl, QObject* parent) : QObject(parent), impl_(impl) {}

  static std::vector<std::string> LocalFiles(const QMimeData* data) {
    std::vector<std::string> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
      if (url.isLocalFile() && !url.toLocalFile().isEmpty()) files.push_back(FromQString(url.toLocalFile()));
    }
    return files;
  }

  bool eventFilter(QObject* o, QEvent* e) override {
    switch (e->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* d = static_cast<QDragMoveEvent*>(e);
        if (impl_->dropFiles && !LocalFiles(d->mimeData()).empty()) d->acceptProposedAction();
        else d->ignore();
        return true;
      }
      case QEvent::Drop: {
        auto* d = static_cast<QDropEvent*>(e);
        std::vector<std::string> files = LocalFiles(d->mimeData());
        if (!impl_->dropFiles || files.empty()) {
          d->ignore();
          return true;
        }
        d->acceptProposedAction();
        // The point in the client area's coordinates (the drop reached the outer widget).
        auto* outer = qobject_cast<QWidget*>(o);
        QPoint at = d->position().toPoint();
        bool inClient = false;
        if (outer && impl_->client) {
          at = impl_->client->mapFrom(outer, at);
          inClient = impl_->client->rect().contains(at);
        }
        // The handler may open dialogs: it runs after Qt has finished the drop.
        Window::DropFilesFn fn = impl_->dropFiles;
        QMetaObject::invokeMethod(
            this, [fn, files = std::move(files), at, inClient] { fn(files, Point{at.x(), at.y()}, inClient); },
            Qt::QueuedConnection);
        return true;
      }
      default:
        return QObject::eventFilter(o, e);
    }
  }

 private:
  detail::WindowImpl* impl_;
};

}  // namespace

void ShowHelpCursor(bool on) { detail::WantHelpCursor(on); }

bool HelpCursorShown() { return detail::HelpCursorWanted(); }

void Window::AcceptDroppedFiles(DropFilesFn fn) {
  Create();
  impl_->dropFiles = std::move(fn);
  QWidget* outer = impl_->outer;
  if (!outer) return;
  if (impl_->dropFiles && !impl_->dropFilter) {
    impl_->dropFilter = new DropFilter(impl_.get(), outer);
    outer->installEventFilter(impl_->dropFilter);
  }
  outer->setAcceptDrops(static_cast<bool>(impl_->dropFiles));
}

void Window::SetIcon(const IndexedView& image) {
  const QImage img = ToQImage(image);
  if (img.isNull() || !impl_->outer) return;
  impl_->outer->setWindowIcon(QIcon(QPixmap::fromImage(img.copy())));
}

void SetApplicationIcon(const IndexedView& image) {
  const QImage img = ToQImage(image);
  if (!img.isNull()) QApplication::setWindowIcon(QIcon(QPixmap::fromImage(img.copy())));
}

bool Window::SetIconFile(const std::string& path) {
  QPixmap pm;
  if (!impl_->outer || !pm.load(QString::fromStdString(path))) return false;
  impl_->outer->setWindowIcon(QIcon(pm));
  return true;
}

void Window::Show(int showCmd) {
  QWidget* o = impl_->outer;
  if (!o) return;
  switch (showCmd) {
    case SW_HIDE: o->hide(); break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      o->showMinimized();
      if (impl_->minPosition != Point{-1, -1} && o->parentWidget()) {
        o->move(impl_->minPosition.x, impl_->minPosition.y);
      }
      break;
    case SW_SHOWMAXIMIZED:
      // Without a window manager nobody maximises a top-level window (nor keeps it maximised):
      // it is shown in its normal state over its screen's work area instead.
      if (o->isWindow() && !WindowManagerRunning()) {
        o->showNormal();
        if (QScreen* s = o->screen()) impl_->PlaceFrame(ToRect(s->availableGeometry()));
      } else {
        o->showMaximized();
      }
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      o->showNormal();
      break;
    default: o->show(); break;
  }
  impl_->NotifySize();
}

bool WindowManagerRunning() {
#if defined(DRA_ASKS_X)
  // On X: a window manager after the desktop's conventions names its check window in this
  // property of the root window.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return true;
  static constexpr char kName[] = "_NET_SUPPORTING_WM_CHECK";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kName - 1, kName), nullptr);
  const xcb_atom_t check = atom ? atom->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(atom);
  if (check == XCB_ATOM_NONE) return false;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (!screen) return true;
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
  const bool named = reply && xcb_get_property_value_length(reply) >= 4;
  std::free(reply);
  return named;
#else
  return true;  // the platform keeps a window's state itself
#endif
}

std::vector<Rect> ScreenAreas() {
  std::vector<Rect> areas;
  for (QScreen* s : QGuiApplication::screens()) areas.push_back(ToRect(s->availableGeometry()));
  return areas;
}

bool Window::IsVisible() const { return impl_->outer && impl_->outer->isVisible(); }
bool Window::IsIconic() const {
  return impl_->outer && (impl_->outer->windowState() & Qt::WindowMinimized);
}
bool Window::IsZoomed() const {
  return impl_->outer && (impl_->outer->windowState() & Qt::WindowMaximized);
}

void Window::Move(int x, int y, int width, int height, bool repaint) {
  QWidget* o = impl_->outer;
  if (!o) return;
  impl_->framePending = false;  // the program's own place from now on
  o->setGeometry(x, y, std::max(0, width), std::max(0, height));
  impl_->Geometry();
  if (repaint) o->update();
}

Rect Window::WindowRect() const {
  return impl_->outer ? ToRect(impl_->outer->geometry()) : Rect{};
}

Rect Window::ScreenRect() const {
  QWidget* o = impl_->outer;
  if (!o) return Rect{};
  const QPoint tl = o->isWindow() ? o->geometry().topLeft() : o->mapToGlobal(QPoint(0, 0));
  return Rect{tl.x(), tl.y(), tl.x() + o->width(), tl.y() + o->height()};
}

Rect Window::ClientRect() const {
  QWidget* c = ClientWidget();
  return c ? Rect{0, 0, c->width(), c->height()} : Rect{};
}

Size Window::Overhead() const {
  QWidget* o = impl_->outer;
  QWidget* c = ClientWidget();
  if (!o || !c || o == c) return Size{};
  // The widgets between the outer one and the client, laid out from the outer one inwards over
  // the sizes they have now (Qt lays out a window that is not shown only when it shows).
  std::vector<QWidget*> chain;
  for (QWidget* w = c->parentWidget(); w; w = w->parentWidget()) {
    chain.insert(chain.begin(), w);
    if (w == o) break;
  }
  auto layOut = [&chain] {
    for (QWidget* w : chain) {
      w->ensurePolished();
      if (QLayout* l = w->layout()) {
        l->invalidate();
        l->activate();
      }
    }
  };
  if (o->isVisible()) {
    layOut();
    return Size{o->width() - c->width(), o->height() - c->height()};
  }
  // A window not shown may still be smaller than its frame and scroll bars (it has its least
  // size until it is placed): it is measured at a size that holds them, then given its own back.
  // Nothing hears of the sizes of a hidden window.
  constexpr int kRoom = 4096;
  const QRect own = o->geometry();
  o->setGeometry(own.x(), own.y(), std::max(own.width(), kRoom), std::max(own.height(), kRoom));
  layOut();
  const Size overhead{o->width() - c->width(), o->height() - c->height()};
  o->setGeometry(own);
  layOut();
  return overhead;
}

Point Window::ClientToScreen(Point p) const {
  QWidget* c = ClientWidget();
  if (!c) return p;
  const QPoint g = c->mapToGlobal(QPoint(p.x, p.y));
  return Point{g.x(), g.y()};
}

WindowPlacement Window::GetPlacement() const {
  WindowPlacement p;
  p.flags = impl_->placementFlags;
  p.minPosition = impl_->minPosition;
  p.maxPosition = impl_->maxPosition;
  p.showCmd = IsIconic() ? SW_SHOWMINIMIZED : IsZoomed() ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  p.normal = impl_->normalKnown ? impl_->normal : impl_->OuterRect();
  return p;
}

WindowPlacement Window::PlacementToStore() const {
  WindowPlacement p = GetPlacement();
  const QWidget* o = impl_->outer;
  const bool hidden = o && (o->parentWidget() ? !o->isVisibleTo(o->parentWidget()) : o->isHidden());
  if (hidden) p.showCmd = SW_SHOWNORMAL;
  return p;
}

void Window::SetPlacement(const WindowPlacement& p) {
  QWidget* o = impl_->outer;
  if (!o) return;
  impl_->placementFlags = p.flags;
  impl_->minPosition = p.minPosition;
  impl_->maxPosition = p.maxPosition;
  const bool wasVisible = o->isVisible();
  if (o->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) o->showNormal();
  // A top-level window's normal place is its frame's.
  if (o->isWindow()) impl_->PlaceFrame(p.normal);
  else o->setGeometry(ToQRect(p.normal));
  impl_->normal = p.normal;
  impl_->normalKnown = true;
  switch (p.showCmd) {
    case SW_HIDE: o->hide(); break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_SHOWMAXIMIZED:
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      Show(p.showCmd);
      break;
    default:
      if (wasVisible || p.showCmd == SW_SHOW || p.showCmd == SW_SHOWNA) Show(SW_SHOW);
      break;
  }
}

void Window::Invalidate() {
  QWidget* c = ClientWidget();
  if (!c) return;
  // Straight into the window's backing store when that can be (a view invalidated every
  // frame); else the whole client as a region kept for its size.
  if (c == impl_->canvas.data()) impl_->canvas->Change(c->rect());
  else c->update(KeptRegion(impl_->whole, c->rect()));
}

void Window::UpdateWindow() {
  QWidget* c = ClientWidget();
  if (!c || detail::DirectSurface::PresentNow(c)) return;  // a direct present waiting: now
  c->repaint();
}

void Window::SetFocus() { MoveFocus(this); }

Window* FocusedWindow() { return Focused(); }

void MoveFocus(Window* to) {
  Window* from = Focused();
  if (from == to) return;
  Focused() = to;
  // Qt's focus first (its focus events come back here and find nothing to do), so that a
  // handler below that moves the focus on has the last word.
  if (to) {
    if (QWidget* c = to->ClientWidget()) c->setFocus(Qt::OtherFocusReason);
  }
  const Handle fromHandle = from ? from->GetHandle() : 0;
  const Handle toHandle = to ? to->GetHandle() : 0;
  if (fromHandle) SendMessage(fromHandle, WM_KILLFOCUS, toHandle, 0);
  if (toHandle && Focused() == to) SendMessage(toHandle, WM_SETFOCUS, fromHandle, 0);
}

void MoveFocusFrom(const Window& from, Window* to) {
  for (const Window* w = Focused(); w; w = w->Parent())
    if (w == &from) return MoveFocus(to);
  if (!Focused()) MoveFocus(to);
}

void Window::Close() {
  if (Handle h = GetHandle()) SendMessage(h, WM_CLOSE, 0, 0);
}

void Window::SetCapture() {
  if (impl_->canvas) impl_->canvas->grabMouse();
}

void Window::ReleaseCapture() {
  if (impl_->canvas && HasCapture()) impl_->canvas->releaseMouse();
}

bool Window::HasCapture() const {
  return impl_->canvas && QWidget::mouseGrabber() == impl_->canvas.data();
}

void Window::SetCursor(uint32_t cursorId) {
  if (QWidget* c = ClientWidget()) c->setCursor(CursorShape(cursorId));
}

namespace {
QScrollBar* Bar(detail::WindowImpl& impl, ScrollBar which) {
  return which == ScrollBar::Vertical ? impl.vbar.data() : impl.hbar.data();
}
}  // namespace

void Window::ShowScrollBar(ScrollBar bar, bool show) {
  if (QScrollBar* b = Bar(*impl_, bar)) b->setVisible(show);
}
void Window::EnableScrollBar(ScrollBar bar, bool enable) {
  if (QScrollBar* b = Bar(*impl_, bar)) b->setEnabled(enable);
}
void Window::SetScrollRange(ScrollBar bar, int min, int max) {
  if (QScrollBar* b = Bar(*impl_, bar)) b->setRange(min, std::max(min, max));
}
void Window::SetScrollPos(ScrollBar bar, int pos) {
  if (QScrollBar* b = Bar(*impl_, bar)) {
    const QSignalBlocker block(b);
    b->setValue(pos);
    b->setSliderPosition(b->value());
  }
}
int Window::GetScrollPos(ScrollBar bar) const {
  QScrollBar* b = Bar(*impl_, bar);
  return b ? b->value() : 0;
}
void Window::SetScrollSteps(ScrollBar bar, int line, int page) {
  if (QScrollBar* b = Bar(*impl_, bar)) {
    b->setSingleStep(std::max(1, line));
    b->setPageStep(std::max(1, page));
  }
}

void Window::NotifyParent(uint16_t code) {
  if (impl_->parent && impl_->parent->GetHandle()) {
    SendMessage(impl_->parent->GetHandle(), WM_COMMAND,
                MakeWParam(static_cast<uint16_t>(impl_->id), code),
                static_cast<int64_t>(GetHandle()));
  }
}

bool Window::CanClose() {
  for (Window* c : impl_->children) {
    if (!c->CanClose()) return false;
  }
  return true;
}

int64_t Window::WindowProc(const Msg& m) {
  if (m.message == WM_COMMAND && HiWord(m.wParam) != 0 && m.lParam > 0) {
    Window* from = WindowFromHandle(static_cast<Handle>(m.lParam));
    if (from && from->Parent() == this) {
      if (const ResponseEntry* e = Find(EntryKind::Message, WM_COMMAND)) return e->call(*this, m, nullptr);
      return DefaultProc(m);
    }
  }
  return EventHandler::WindowProc(m);
}

int64_t Window::DefaultProc(const Msg& m) {
  switch (m.message) {
    case WM_VSCROLL:
    case WM_HSCROLL:
      if (m.lParam > 0) {
        Window* from = WindowFromHandle(static_cast<Handle>(m.lParam));
        if (from && from != this && from->Parent() == this) {
          return SendMessage(from->GetHandle(), m.message, m.wParam, m.lParam);
        }
      }
      return EventHandler::DefaultProc(m);
    case WM_CLOSE:
      if (CanClose()) {
        Application* app = Application::Instance();
        if (app && app->MainWindow() == this) PostQuitMessage(0);
        Show(SW_HIDE);
      }
      return 0;
    case WM_SETTEXT:
      SetCaption(m.lParam ? reinterpret_cast<const char*>(m.lParam) : "");
      return 1;
    case WM_GETTEXT: {
      char* out = reinterpret_cast<char*>(m.lParam);
      if (!out || m.wParam == 0) return 0;
      const size_t n = std::min<size_t>(impl_->caption.size(), m.wParam - 1);
      std::memcpy(out, impl_->caption.data(), n);
      out[n] = '\0';
      return static_cast<int64_t>(n);
    }
    case WM_NCLBUTTONDBLCLK:
      if (m.wParam == HTCAPTION && !impl_->fixedFrame) Show(IsZoomed() ? SW_RESTORE : SW_SHOWMAXIMIZED);
      return 0;
    default:
      return EventHandler::DefaultProc(m);
  }
}

void Window::Paint(Painter& p, const Rect& invalid) {
  const QColor c = ClientWidget() ? ClientWidget()->palette().color(QPalette::Window) : QColor();
  p.FillRect(invalid, RGB(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
                          static_cast<uint8_t>(c.blue())));
}

QWidget* Window::Widget() const { return impl_->outer.data(); }
QWidget* Window::ClientWidget() const { return impl_->client.data(); }

Window* WindowFromHandle(Handle h) {
  auto it = Registry().find(h);
  return it == Registry().end() ? nullptr : it->second;
}

QWidget* WidgetFromHandle(Handle h) {
  Window* w = WindowFromHandle(h);
  return w ? w->Widget() : nullptr;
}

void RegisterCursor(uint32_t id, uint32_t systemCursorId) { CursorAliases()[id] = systemCursorId; }

bool IsKeyDown(int vk) {
  WatchHeldKeys();
  switch (vk) {
    case VK_SHIFT: return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
    case VK_CONTROL: return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    case VK_MENU: return QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier;
    default: break;
  }
#if defined(DRA_ASKS_X)
  if (const std::optional<bool> down = KeyDownOnX(vk)) return *down;
#endif
  const auto it = KeysDown().find(vk);
  return it != KeysDown().end() && it->second == PersonsPumpsOpened();
}

}  // namespace dra::ui
