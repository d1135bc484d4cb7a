// The time spin edit: a platform edit holding a duration, with an up and a down button at its
// right edge that step the field under the caret and repeat while held (after 400 ms, then
// every 100 ms). Up and Down arrow keys step as well. The behaviour is TTimeSpinLogic's.
//
// The button pair (TTSpinButton) is a control of its own: two auto-repeat buttons, one of them
// the focused one (the up button at first), at least 15 wide, the halves overlapping by one
// pixel, 9 x 6 black triangles unless given glyphs. A pair that is a tab stop takes the focus:
// its focused button shows a focus rectangle, Space clicks that button and Up or Down makes the
// up or down button the focused one and clicks it. A press makes the pressed button the focused
// one and gives the focus to the pair's focus control when it has one that takes the focus,
// else to the pair itself. The edit's pair is no tab stop and its focus control is the edit, so
// a press gives the edit the focus and the arrow keys go on stepping it.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "complib/periphery/timespin.h"
#include "platform/ui/controls.h"

class QPixmap;
class QToolButton;

namespace complib::periphery::ui {

class TTSpinButton : public QWidget {
 public:
  explicit TTSpinButton(QWidget* parent = nullptr);
  ~TTSpinButton() override;

  // The control a press gives the focus to (when it takes the focus), or none.
  QWidget* FocusControl = nullptr;
  std::function<void()> OnUpClick, OnDownClick, OnMouseUp;

  // A tab stop takes the keyboard focus (tab and click); otherwise the pair never has it.
  void SetTabStop(bool on);
  bool TabStop() const;
  QToolButton* UpButton() const;
  QToolButton* DownButton() const;
  QToolButton* FocusedButton() const;
  // Whether the button shows the focus rectangle.
  bool FocusRectShown(const QToolButton* button) const;
  // Makes `button` the focused one (a tab stop that can take the focus only).
  void SetFocusBtn(QToolButton* button);
  // Glyphs of the buttons' own; a null pixmap brings back the built-in black triangle.
  void SetUpGlyph(const QPixmap& glyph);
  void SetDownGlyph(const QPixmap& glyph);
  static constexpr int kMinWidth = 15;

  QSize sizeHint() const override { return {20, 25}; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  class Button;
  void AdjustSize();
  void BtnMouseDown(Button* pressed);
  void BtnClick(const Button* button);
  Button* up_ = nullptr;
  Button* down_ = nullptr;
  Button* focused_ = nullptr;
};

class TTSpinEdit : public dra::ui::Edit, private TimeSpinHost {
 public:
  TTSpinEdit(dra::ui::Window* parent, int id, const dra::ui::Rect& place);
  ~TTSpinEdit() override;

  TTimeSpinLogic Spin;

  // The button pair and its buttons (null before Create), for tests and screenshots.
  TTSpinButton* ButtonPair() const;
  QToolButton* UpButton() const;
  QToolButton* DownButton() const;
  // Glyphs of the buttons' own; a null pixmap brings back the built-in black triangle.
  void SetUpGlyph(const QPixmap& glyph);
  void SetDownGlyph(const QPixmap& glyph);
  // The lowest height that shows the text; a lower one is raised to it.
  int MinHeight() const;
  static constexpr int kButtonWidth = TTSpinButton::kMinWidth;

  int64_t DefaultProc(const dra::Msg& m) override;

 protected:
  void SetupWindow() override;

 private:
  std::string EditText() const override { return GetText(); }
  void SetEditText(const std::string& t) override { SetText(t); }
  void GetEditSelection(int& start, int& length) const override;
  void SetEditSelection(int start, int length) override { SetSelection(start, start + length); }
  bool EditReadOnly() const override { return IsReadOnly(); }
  void SetEditHint(const std::string& hint) override;
  void PlaceButtons();

  struct Buttons;
  std::unique_ptr<Buttons> buttons_;
  std::string hint_;
};

}  // namespace complib::periphery::ui
