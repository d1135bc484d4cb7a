// Dialogs built from a control table, run modally through a replaceable runner.
//
// A dialog template (the resource) lists the controls: id, class, text, style and place in
// dialog units (a quarter of the font's average character width, an eighth of its
// height). A program registers its templates once (AddDialogTemplate) and builds a dialog
// by resource id. The dialog's constructor makes control objects (CheckBox, Edit, ...) for
// the ids its code touches; when the dialog is created, every entry of the table becomes a
// control, the objects taking their entry and the rest made by the dialog itself.
//
// Sequence: construct; Execute (Create: the controls, then SetupWindow, which pushes the
// transfer data and gives the focus to the first tab stop; then the runner until
// EndDialog); delete. The transfer runs over the control objects that have a transfer
// field, in the order the objects were constructed.
//
// Ending: OK (IDOK) runs CloseWindow(IDOK): CanClose asks every control, an edit checks its
// whole text with its validator and the first failure shows the validator's error, takes
// the focus and keeps the dialog open; otherwise the transfer data are pulled and the
// dialog ends with IDOK. Cancel (IDCANCEL), Escape and the close box end it with IDCANCEL
// and never run CloseWindow. Enter clicks the focused push button, else the default push
// button (BS_DEFPUSHBUTTON; IDOK when there is none); the focus stays where it is. F1 and
// Escape are posted to the dialog's window as WM_KEYDOWN, so that the thread's pre-processor
// sees them first (the program's help keys); an Escape that reaches the dialog cancels it.
//
// Runners: the Qt runner (the default) shows the dialog application-modal and runs a
// nested Qt loop (which keeps serving the thread's queue) until the dialog ends. Tests
// install a ScriptedUser, which plays a script of user actions against the dialog and
// never blocks.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/handler.h"
#include "platform/base/queue.h"
#include "platform/ui/controls.h"

namespace dra::ui {

struct ControlSpec {
  int id = 0;
  ControlClass cls = ControlClass::Static;
  std::string text;  // CP1252
  uint32_t style = 0;  // WS_VISIBLE is added unless `hidden`
  int x = 0, y = 0, w = 0, h = 0;  // dialog units
  bool hidden = false;
};

struct DialogTemplate {
  int id = 0;
  std::string caption;
  int width = 0, height = 0;  // dialog units
  std::vector<ControlSpec> controls;
  const ControlSpec* Find(int controlId) const;
};

// The program's dialog resources by id (a later template of the same id replaces one).
void AddDialogTemplate(DialogTemplate t);
const DialogTemplate* FindDialogTemplate(int id);

class Dialog : public Window {
 public:
  DRA_RESPONSE_TABLE_DECL;

  // The template registered under `resourceId` (an empty dialog when there is none).
  Dialog(Window* parent, int resourceId);
  Dialog(Window* parent, DialogTemplate tpl);
  ~Dialog() override;

  int ResourceId() const { return tpl_.id; }
  const DialogTemplate& Template() const { return tpl_; }

  // Creates the dialog and runs it modally through the current runner; returns the value
  // given to EndDialog.
  int Execute();
  void EndDialog(int result);
  bool Ended() const { return ended_; }
  int Result() const { return result_; }
  // The runner's hook: called once when the dialog ends.
  void SetOnEnd(std::function<void()> f) { onEnd_ = std::move(f); }

  // The OK path (see above).
  virtual void CloseWindow(int retValue = IDOK);
  void CmOk();
  void CmCancel();
  virtual void TransferData(TransferDirection dir);

  Control* Item(int id) const { return dynamic_cast<Control*>(ChildWithId(id)); }
  // The dialog owns a control object made by its code (deleted with the dialog).
  template <class T>
  T* Adopt(T* control) {
    own_.emplace_back(control);
    return control;
  }
  int DefaultButtonId() const;
  bool DialogKey(int virtualKey) override;
  // Pixels of a rectangle in dialog units.
  Rect MapDialogRect(int x, int y, int w, int h) const;

  // The dialog and its controls as text, one control per line in template order:
  //   dialog 19000 "Pass/Fail"
  //   19001 button "Master Enable Pass/Fail" checked
  std::string Dump() const;

  int64_t DefaultProc(const Msg& m) override;

 protected:
  QWidget* BuildWidget(QWidget* parent) override;
  void CreateChildren() override;
  // Pushes the transfer data and gives the focus to the first tab stop. A derived dialog
  // calls it first.
  void SetupWindow() override;

 private:
  DialogTemplate tpl_;
  std::vector<std::unique_ptr<Control>> own_;  // controls nobody else made
  int result_ = 0;
  bool ended_ = false;
  std::function<void()> onEnd_;
  // While Execute runs it: told closed when the dialog ends, though its loop still finishes the
  // pass it is in (what that pass serves meets no open dialog).
  PersonsPump* openPump_ = nullptr;
  int baseX_ = 6, baseY_ = 13;
};

class DialogRunner {
 public:
  virtual ~DialogRunner() = default;
  // Runs the created dialog until it ends; returns its result.
  virtual int Run(Dialog& d) = 0;
};

// The current runner (the Qt one until another is set); nullptr restores it.
DialogRunner& GetDialogRunner();
void SetDialogRunner(DialogRunner* runner);

// A user for tests: each dialog that is executed is matched with the next expected script,
// which acts on it with the calls below as a person would (through the same paths as the
// mouse and keyboard); posted messages are served after every action. A dialog that is
// not expected, or that a script leaves open, is reported through the failure hook and
// cancelled. Installs itself as the runner while it lives.
//
//   ui::ScriptedUser user([](const std::string& why) { ADD_FAILURE() << why; });
//   user.Expect(19000, [](ui::ScriptedUser& u) { u.Click(19003); u.Ok(); });
class ScriptedUser : public DialogRunner {
 public:
  using Script = std::function<void(ScriptedUser&)>;
  using FailureHook = std::function<void(const std::string&)>;

  explicit ScriptedUser(FailureHook onFailure = {});
  ~ScriptedUser() override;

  // resourceId 0 matches any dialog.
  void Expect(int resourceId, Script script);
  size_t Pending() const { return scripts_.size(); }
  // Resource ids of the dialogs run so far.
  const std::vector<int>& Ran() const { return ran_; }

  int Run(Dialog& d) override;

  // Actions on the dialog being run.
  Dialog& Current();
  void Click(int id);              // a button, check box, radio button or edit
  void Select(int id, int index);  // combo box or list box
  void Select(int id, std::string_view text);
  void Type(int id, std::string_view text);  // focus, select all, type every character
  void Keys(std::string_view text);          // characters to the focused edit
  void Focus(int id);
  void Enter();
  void Escape();
  void CloseBox();
  void Spin(int id, int steps);  // > 0 up, < 0 down; one press
  void Ok() { Click(IDOK); }
  void Cancel() { Click(IDCANCEL); }
  std::string Dump() { return Current().Dump(); }
  std::string Text(int id);
  // Serves the thread's messages until `done` holds: for a dialog that waits for work of another
  // thread (it posts its end). Waits for the queue to wake, never for a set time.
  void WaitFor(const std::function<bool()>& done);

 private:
  Control* Need(int id);
  void Serve();
  void Fail(const std::string& why);

  FailureHook onFailure_;
  std::deque<std::pair<int, Script>> scripts_;
  std::vector<int> ran_;
  Dialog* current_ = nullptr;
  DialogRunner* previous_ = nullptr;
};

}  // namespace dra::ui
