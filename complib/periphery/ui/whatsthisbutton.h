// The what's-this tool-bar button: pressed, it waits with the help cursor for the next click;
// a click on a tagged control of its form opens that control's help (a topic or a text
// pop-up) through the services. A control's help number is its Qt property "tag".
#pragma once

#include <QToolButton>
#include <string>
#include <vector>

#include "complib/periphery/whatsthis.h"

namespace complib::periphery::ui {

class TWhatsThis : public QToolButton {
 public:
  // The button's form is the nearest of `owner` and its parents with the property "helpForm"
  // set, else the window of `owner` (none without an owner: a plain button).
  explicit TWhatsThis(QWidget* owner);

  std::string PopupFile;  // the topic file of the text pop-ups, beside the help file
  std::string HelpFile;   // the application's help file
  QWidget* MainForm = nullptr;  // the application's main form (null: the button's form)

  bool Active() const { return active_; }
  QWidget* Form() const { return form_; }

  // The press of an active button at a screen point: help for the control there, then idle.
  void PressAt(const QPoint& screen);
  // The tagged control of `form` under a screen point (null when none).
  static QWidget* ControlAt(QWidget* form, QWidget* mainForm, const QPoint& screen);

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void Clicked();
  void Idle();
  QWidget* form_ = nullptr;
  bool active_ = false;
};

}  // namespace complib::periphery::ui
