// The time spin edit: a platform edit holding a duration, with an up and a down button at its
// right edge that step the field under the caret and repeat while held (after 400 ms, then
// every 100 ms). Up and Down arrow keys step as well. The behaviour is TTimeSpinLogic's.
// The buttons take no focus of their own: a press gives the edit the focus, so the arrow keys
// go on stepping it. They follow the edit's size (right edge, full height, the halves
// overlapping by one pixel) and show 9 x 6 black triangles unless given glyphs.
#pragma once

#include <memory>

#include "complib/periphery/timespin.h"
#include "platform/ui/controls.h"

class QPixmap;
class QToolButton;

namespace complib::periphery::ui {

class TTSpinEdit : public dra::ui::Edit, private TimeSpinHost {
 public:
  TTSpinEdit(dra::ui::Window* parent, int id, const dra::ui::Rect& place);
  ~TTSpinEdit() override;

  TTimeSpinLogic Spin;

  // The arrow buttons (null before Create), for tests and screenshots.
  QToolButton* UpButton() const;
  QToolButton* DownButton() const;
  // Glyphs of the buttons' own; a null pixmap brings back the built-in black triangle.
  void SetUpGlyph(const QPixmap& glyph);
  void SetDownGlyph(const QPixmap& glyph);
  // The lowest height that shows the text; a lower one is raised to it.
  int MinHeight() const;
  static constexpr int kButtonWidth = 15;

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
