#include "complib/periphery/ui/timespinedit.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QToolButton>

#include "platform/ui/qt_bridge.h"

#include <algorithm>
#include <functional>

namespace complib::periphery::ui {

namespace {

class QtRepeatTimer : public RepeatTimer {
 public:
  QTimer timer;
  void Start(int ms) override { timer.start(ms); }
  void Stop() override { timer.stop(); }
};

// The built-in glyphs: black triangles of 9 x 6 pixels pointing up and down.
QPixmap SpinGlyph(bool up) {
  QImage img(9, 6, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  for (int row = 0; row < 5; ++row) {
    const int half = up ? row : 4 - row;  // the widths run 1, 3, 5, 7, 9 (up) or back (down)
    for (int x = 4 - half; x <= 4 + half; ++x) img.setPixel(x, up ? row + 1 : row, qRgb(0, 0, 0));
  }
  return QPixmap::fromImage(img);
}

// Up and Down on the edit step the value; the mouse released on the edit highlights the field.
class KeyFilter : public QObject {
 public:
  explicit KeyFilter(TTimeSpinLogic& spin) : spin_(spin) {}
  std::function<void()> onResize;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(e)->key();
      if (key == Qt::Key_Up || key == Qt::Key_Down) {
        spin_.KeyDown(key == Qt::Key_Up ? 0x26 : 0x28);
        return true;
      }
    } else if (e->type() == QEvent::Resize) {
      if (onResize) onResize();
    } else if (e->type() == QEvent::MouseButtonRelease) {
      QTimer::singleShot(0, o, [this] {
        spin_.SetSelect();
        spin_.Select();
      });
    }
    return false;
  }

 private:
  TTimeSpinLogic& spin_;
};

}  // namespace

// ---- The button pair ---------------------------------------------------------------------------

// An arrow button whose press, repeat and release go through AutoRepeat (its clicks are not
// Qt's); it never takes the focus itself: the pair holds it for both.
class TTSpinButton::Button : public QToolButton {
 public:
  Button(TTSpinButton* pair, bool up)
      : QToolButton(pair), repeat(timer, [this] { pair_->BtnClick(this); }, [this] {
          if (pair_->OnMouseUp) pair_->OnMouseUp();
        }),
        pair_(pair), up_(up) {
    SetGlyph(QPixmap());
    setFocusPolicy(Qt::NoFocus);
    QObject::connect(&timer.timer, &QTimer::timeout, this, [this] {
      if (isDown()) repeat.Expired();
      else timer.Stop();
    });
  }
  QtRepeatTimer timer;
  AutoRepeat repeat;
  bool focusRect = false;
  // A glyph of its own, or the built-in one for none.
  void SetGlyph(const QPixmap& glyph) {
    const QPixmap shown = glyph.isNull() ? SpinGlyph(up_) : glyph;
    setIcon(QIcon(shown));
    setIconSize(shown.size());
    update();
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) pair_->BtnMouseDown(this);
    QToolButton::mousePressEvent(e);
    if (e->button() == Qt::LeftButton) repeat.Press();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const bool over = rect().contains(e->position().toPoint());
    QToolButton::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton) repeat.Release(over);
  }
  void paintEvent(QPaintEvent* e) override {
    QToolButton::paintEvent(e);
    if (!focusRect) return;
    // Inset by 3 on every side, moved by (1, 1) while pressed.
    QPainter p(this);
    QStyleOptionFocusRect o;
    o.initFrom(this);
    o.rect = rect().adjusted(3, 3, -3, -3).translated(isDown() ? QPoint(1, 1) : QPoint());
    o.state |= QStyle::State_KeyboardFocusChange;  // shown whenever the pair has the focus, not after Tab only
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, this);
  }

 private:
  TTSpinButton* pair_;
  bool up_;
};

TTSpinButton::TTSpinButton(QWidget* parent) : QWidget(parent) {
  up_ = new Button(this, true);
  down_ = new Button(this, false);
  focused_ = up_;
  setFocusPolicy(Qt::NoFocus);
  resize(sizeHint());
  AdjustSize();
}

TTSpinButton::~TTSpinButton() = default;

void TTSpinButton::SetTabStop(bool on) { setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus); }
bool TTSpinButton::TabStop() const { return focusPolicy() & Qt::TabFocus; }
QToolButton* TTSpinButton::UpButton() const { return up_; }
QToolButton* TTSpinButton::DownButton() const { return down_; }
QToolButton* TTSpinButton::FocusedButton() const { return focused_; }
bool TTSpinButton::FocusRectShown(const QToolButton* button) const {
  return (button == up_ && up_->focusRect) || (button == down_ && down_->focusRect);
}
void TTSpinButton::SetUpGlyph(const QPixmap& glyph) { up_->SetGlyph(glyph); }
void TTSpinButton::SetDownGlyph(const QPixmap& glyph) { down_->SetGlyph(glyph); }

void TTSpinButton::AdjustSize() {
  // At least 15 wide; the up button the upper half, the down button the rest, the two
  // overlapping by one pixel.
  if (width() < kMinWidth) {
    resize(kMinWidth, height());
    return;  // laid out again by the resize this makes
  }
  const int w = width(), h = height(), upH = h / 2;
  up_->setGeometry(0, 0, w, upH);
  down_->setGeometry(0, upH - 1, w, h - upH + 1);
}

void TTSpinButton::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  AdjustSize();
}

void TTSpinButton::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  focused_->focusRect = true;
  focused_->update();
}

void TTSpinButton::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  focused_->focusRect = false;
  focused_->update();
}

void TTSpinButton::SetFocusBtn(QToolButton* button) {
  Button* b = button == up_ ? up_ : button == down_ ? down_ : nullptr;
  if (!b || !TabStop() || !isEnabled() || b == focused_) return;
  focused_->focusRect = false;
  focused_->update();
  focused_ = b;
  if (window()->focusWidget() == this) {
    focused_->focusRect = true;
    focused_->update();
  }
}

void TTSpinButton::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Space:
      BtnClick(focused_);
      return;
    case Qt::Key_Up:
      SetFocusBtn(up_);
      BtnClick(up_);
      return;
    case Qt::Key_Down:
      SetFocusBtn(down_);
      BtnClick(down_);
      return;
    default:
      QWidget::keyPressEvent(e);
  }
}

void TTSpinButton::BtnMouseDown(Button* pressed) {
  SetFocusBtn(pressed);
  // (Offscreen no window is active: the window's focus widget is the one keys go to.)
  auto focusedIn = [](const QWidget* w) { return w->window()->focusWidget() == w; };
  if (FocusControl && (FocusControl->focusPolicy() & Qt::TabFocus) && FocusControl->isEnabled()) {
    if (!focusedIn(FocusControl)) FocusControl->setFocus(Qt::MouseFocusReason);
  } else if (TabStop() && isEnabled() && !focusedIn(this)) {
    setFocus(Qt::MouseFocusReason);
  }
}

void TTSpinButton::BtnClick(const Button* button) {
  const std::function<void()>& click = button == up_ ? OnUpClick : OnDownClick;
  if (click) click();
}

// ---- The edit ------------------------------------------------------------------------------------

struct TTSpinEdit::Buttons {
  TTSpinButton* pair = nullptr;
  std::unique_ptr<KeyFilter> keys;
};

TTSpinEdit::TTSpinEdit(dra::ui::Window* parent, int id, const dra::ui::Rect& place)
    : Edit(parent, id, "0:00:00", place), Spin(static_cast<TimeSpinHost&>(*this)), buttons_(new Buttons) {}

TTSpinEdit::~TTSpinEdit() = default;

TTSpinButton* TTSpinEdit::ButtonPair() const { return buttons_->pair; }
QToolButton* TTSpinEdit::UpButton() const { return buttons_->pair ? buttons_->pair->UpButton() : nullptr; }
QToolButton* TTSpinEdit::DownButton() const { return buttons_->pair ? buttons_->pair->DownButton() : nullptr; }

void TTSpinEdit::GetEditSelection(int& start, int& length) const {
  int end = 0;
  Edit::GetSelection(start, end);
  length = end - start;
}

void TTSpinEdit::SetEditHint(const std::string& hint) {
  hint_ = hint;
  if (Widget()) Widget()->setToolTip(dra::ui::ToQString(hint));
}

int TTSpinEdit::MinHeight() const {
  const QWidget* edit = Widget();
  if (!edit) return 0;
  // The font's text height, a quarter of the smaller of it and the system font's, the
  // borders (four of one pixel) and two.
  const int own = QFontMetrics(edit->font()).height();
  const int system = QFontMetrics(QApplication::font()).height();
  return own + std::min(own, system) / 4 + 4 + 2;
}

void TTSpinEdit::SetUpGlyph(const QPixmap& glyph) {
  if (buttons_->pair) buttons_->pair->SetUpGlyph(glyph);
}
void TTSpinEdit::SetDownGlyph(const QPixmap& glyph) {
  if (buttons_->pair) buttons_->pair->SetDownGlyph(glyph);
}

void TTSpinEdit::PlaceButtons() {
  auto* edit = qobject_cast<QLineEdit*>(Widget());
  if (!edit || !buttons_->pair) return;
  // Never lower than the text needs.
  if (edit->height() < MinHeight()) {
    edit->resize(edit->width(), MinHeight());
    return;  // placed again by the resize this makes
  }
  // The pair at the right edge, full height; the text stops before it.
  const int w = kButtonWidth;
  buttons_->pair->setGeometry(edit->width() - w, 0, w, edit->height());
  edit->setTextMargins(0, 0, w + 2, 0);
}

void TTSpinEdit::SetupWindow() {
  Edit::SetupWindow();
  auto* edit = qobject_cast<QLineEdit*>(Widget());
  if (!edit) return;
  // No tab stop: a press gives the edit the focus.
  auto* pair = buttons_->pair = new TTSpinButton(edit);
  pair->FocusControl = edit;
  pair->OnUpClick = [this] { Spin.UpClick(); };
  pair->OnDownClick = [this] { Spin.DownClick(); };
  pair->OnMouseUp = [this] { Spin.SpinMouseUp(); };
  pair->setVisible(!IsReadOnly());
  buttons_->keys = std::make_unique<KeyFilter>(Spin);
  buttons_->keys->onResize = [this] { PlaceButtons(); };
  edit->installEventFilter(buttons_->keys.get());
  PlaceButtons();
  if (!hint_.empty()) edit->setToolTip(dra::ui::ToQString(hint_));
}

int64_t TTSpinEdit::DefaultProc(const dra::Msg& m) {
  switch (m.message) {
    case dra::WM_CHAR:
      if (!Spin.KeyPress(static_cast<char>(m.wParam & 0xFF))) return 0;
      return Edit::DefaultProc(m);
    case dra::WM_SETFOCUS: {
      const int64_t r = Edit::DefaultProc(m);
      Spin.Enter();
      return r;
    }
    case dra::WM_KILLFOCUS: {
      const int64_t r = Edit::DefaultProc(m);
      Spin.Exit();
      return r;
    }
    default:
      return Edit::DefaultProc(m);
  }
}

}  // namespace complib::periphery::ui
