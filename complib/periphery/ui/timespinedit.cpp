#include "complib/periphery/ui/timespinedit.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>

#include "platform/ui/qt_bridge.h"

namespace complib::periphery::ui {

namespace {

class QtRepeatTimer : public RepeatTimer {
 public:
  QTimer timer;
  void Start(int ms) override { timer.start(ms); }
  void Stop() override { timer.stop(); }
};

// An arrow button whose press, repeat and release go through AutoRepeat (its clicks are not
// Qt's).
class SpinButton : public QToolButton {
 public:
  SpinButton(QWidget* parent, Qt::ArrowType arrow, std::function<void()> click, std::function<void()> mouseUp)
      : QToolButton(parent), repeat(timer, std::move(click), std::move(mouseUp)) {
    setArrowType(arrow);
    setFocusPolicy(Qt::NoFocus);
    QObject::connect(&timer.timer, &QTimer::timeout, this, [this] {
      if (isDown()) repeat.Expired();
      else timer.Stop();
    });
  }
  QtRepeatTimer timer;
  AutoRepeat repeat;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    QToolButton::mousePressEvent(e);
    if (e->button() == Qt::LeftButton) repeat.Press();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const bool over = rect().contains(e->position().toPoint());
    QToolButton::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton) repeat.Release(over);
  }
};

// Up and Down on the edit step the value; the mouse released on the edit highlights the field.
class KeyFilter : public QObject {
 public:
  explicit KeyFilter(TTimeSpinLogic& spin) : spin_(spin) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(e)->key();
      if (key == Qt::Key_Up || key == Qt::Key_Down) {
        spin_.KeyDown(key == Qt::Key_Up ? 0x26 : 0x28);
        return true;
      }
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

void TTSpinEdit::SetupWindow() {
  Edit::SetupWindow();
  auto* edit = qobject_cast<QLineEdit*>(Widget());
  if (!edit) return;
  const int h = edit->height(), w = 15;
  buttons_->up = new SpinButton(edit, Qt::UpArrow, [this] { Spin.UpClick(); }, [this] { Spin.SpinMouseUp(); });
  buttons_->down = new SpinButton(edit, Qt::DownArrow, [this] { Spin.DownClick(); }, [this] { Spin.SpinMouseUp(); });
  // The two halves of the right edge, overlapping by one pixel; the text stops before them.
  buttons_->up->setGeometry(edit->width() - w, 0, w, h / 2);
  buttons_->down->setGeometry(edit->width() - w, h / 2 - 1, w, h - h / 2 + 1);
  buttons_->up->setVisible(!IsReadOnly());
  buttons_->down->setVisible(!IsReadOnly());
  edit->setTextMargins(0, 0, w + 2, 0);
  buttons_->keys = std::make_unique<KeyFilter>(Spin);
  edit->installEventFilter(buttons_->keys.get());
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
