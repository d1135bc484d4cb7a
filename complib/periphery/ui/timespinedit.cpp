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

// An arrow button whose press, repeat and release go through AutoRepeat (its clicks are not
// Qt's). Pressing it gives the edit the focus, so the arrow keys step it afterwards.
class SpinButton : public QToolButton {
 public:
  SpinButton(QWidget* parent, bool up, std::function<void()> click, std::function<void()> mouseUp)
      : QToolButton(parent), repeat(timer, std::move(click), std::move(mouseUp)), up_(up) {
    SetGlyph(QPixmap());
    setFocusPolicy(Qt::NoFocus);
    QObject::connect(&timer.timer, &QTimer::timeout, this, [this] {
      if (isDown()) repeat.Expired();
      else timer.Stop();
    });
  }
  QtRepeatTimer timer;
  AutoRepeat repeat;
  // A glyph of its own, or the built-in one for none.
  void SetGlyph(const QPixmap& glyph) {
    const QPixmap shown = glyph.isNull() ? SpinGlyph(up_) : glyph;
    setIcon(QIcon(shown));
    setIconSize(shown.size());
    update();
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && parentWidget() && parentWidget()->focusPolicy() != Qt::NoFocus &&
        parentWidget()->window()->focusWidget() != parentWidget())
      parentWidget()->setFocus(Qt::MouseFocusReason);
    QToolButton::mousePressEvent(e);
    if (e->button() == Qt::LeftButton) repeat.Press();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const bool over = rect().contains(e->position().toPoint());
    QToolButton::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton) repeat.Release(over);
  }

 private:
  bool up_;
};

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

struct TTSpinEdit::Buttons {
  SpinButton* up = nullptr;
  SpinButton* down = nullptr;
  std::unique_ptr<KeyFilter> keys;
};

TTSpinEdit::TTSpinEdit(dra::ui::Window* parent, int id, const dra::ui::Rect& place)
    : Edit(parent, id, "0:00:00", place), Spin(static_cast<TimeSpinHost&>(*this)), buttons_(new Buttons) {}

TTSpinEdit::~TTSpinEdit() = default;

QToolButton* TTSpinEdit::UpButton() const { return buttons_->up; }
QToolButton* TTSpinEdit::DownButton() const { return buttons_->down; }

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
  if (buttons_->up) buttons_->up->SetGlyph(glyph);
}
void TTSpinEdit::SetDownGlyph(const QPixmap& glyph) {
  if (buttons_->down) buttons_->down->SetGlyph(glyph);
}

void TTSpinEdit::PlaceButtons() {
  auto* edit = qobject_cast<QLineEdit*>(Widget());
  if (!edit || !buttons_->up) return;
  // Never lower than the text needs.
  if (edit->height() < MinHeight()) {
    edit->resize(edit->width(), MinHeight());
    return;  // placed again by the resize this makes
  }
  // The pair at the right edge, full height; the up button the upper half, the down button
  // the rest, the two overlapping by one pixel; never narrower than 15. The text stops
  // before them.
  const int w = kButtonWidth, h = edit->height(), upH = h / 2;
  buttons_->up->setGeometry(edit->width() - w, 0, w, upH);
  buttons_->down->setGeometry(edit->width() - w, upH - 1, w, h - upH + 1);
  edit->setTextMargins(0, 0, w + 2, 0);
}

void TTSpinEdit::SetupWindow() {
  Edit::SetupWindow();
  auto* edit = qobject_cast<QLineEdit*>(Widget());
  if (!edit) return;
  buttons_->up = new SpinButton(edit, true, [this] { Spin.UpClick(); }, [this] { Spin.SpinMouseUp(); });
  buttons_->down = new SpinButton(edit, false, [this] { Spin.DownClick(); }, [this] { Spin.SpinMouseUp(); });
  buttons_->up->setVisible(!IsReadOnly());
  buttons_->down->setVisible(!IsReadOnly());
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
