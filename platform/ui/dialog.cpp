/*
 * Builds and runs modal dialogs from registered control tables, and supplies a scripted user that
 * drives them in tests. Templates live in a process-wide map keyed by resource id, and each Dialog
 * keeps its own copy of one. BuildWidget derives pixel units from the font, CreateChildren turns
 * every table entry into a control, and SetupWindow pushes the transfer data and focuses the first
 * tab stop. Execute hands the created dialog to the current runner: the Qt runner spins a nested
 * event loop until EndDialog fires the onEnd hook, while ScriptedUser plays its queued script
 * synchronously. Keys, the close box and OK/Cancel commands all end in DialogKey, CloseWindow or
 * EndDialog.
 */
#include "platform/ui/dialog.h"

#include <poll.h>

#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <algorithm>
#include <map>

#include "platform/base/queue.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/window_impl.h"

namespace dra::ui {

namespace {

// A function-local static, so the map exists on first use whatever order static initializers run
// in.
std::map<int, DialogTemplate>& Templates() {
  static std::map<int, DialogTemplate> map;
  return map;
}

// Set by SetDialogRunner; while it is null, GetDialogRunner falls back to the built-in Qt runner.
DialogRunner* g_runner = nullptr;

// The dialog's window: keys and the close box go to our code, not to QDialog's defaults.
class DialogWidget : public QDialog {
 public:
  // The dialog is not owned, and every handler checks it for null before using it.
  DialogWidget(Dialog* d, QWidget* parent) : QDialog(parent), dialog(d) {}
  Dialog* dialog;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (!dialog) return QDialog::keyPressEvent(e);
    switch (e->key()) {
      case Qt::Key_Return:
      // Return and Enter go straight to DialogKey, which clicks the focused push button or else
      // the default one.
      case Qt::Key_Enter: dialog->DialogKey(VK_RETURN); return;
      // The help keys, and Esc, are posted to the dialog's window as the program's other windows
      // post their keys: the thread's pre-processor sees them first (help, and Esc leaving
      // context help); Esc it leaves alone cancels the dialog (DefaultProc).
      case Qt::Key_F1:
      case Qt::Key_Escape:
        // Without a handle only Escape has a fallback, so F1 is dropped.
        if (dialog->GetHandle()) detail::PostKey(dialog->GetHandle(), e, true);
        else if (e->key() == Qt::Key_Escape) dialog->DialogKey(VK_ESCAPE);
        return;
      // Calls QWidget's handler and skips QDialog's, so QDialog's own Return and Escape handling
      // never runs for other keys.
      default: QWidget::keyPressEvent(e);
    }
  }
  void closeEvent(QCloseEvent* e) override {
    // Qt never closes the widget by itself: the close becomes WM_CLOSE, which DefaultProc turns
    // into CmCancel.
    e->ignore();
    if (dialog && dialog->GetHandle()) SendMessage(dialog->GetHandle(), WM_CLOSE, 0, 0);
  }
  // Any reject() is sent to the same Escape path, so QDialog's result never decides how the dialog
  // ends.
  void reject() override {
    if (dialog) dialog->DialogKey(VK_ESCAPE);
  }
};

class QtDialogRunner : public DialogRunner {
 public:
  int Run(Dialog& d) override {
    QWidget* w = d.Widget();
    // With no widget, or a dialog that already ended (for instance in SetupWindow), nothing could
    // ever wake the loop, so the result is returned at once.
    if (!w) return d.Result();
    if (d.Ended()) return d.Result();
    QEventLoop loop;
    // The hook holds the stack-local loop by reference, so it is cleared once exec returns and
    // before the loop is destroyed.
    d.SetOnEnd([&loop] { loop.exit(); });
    w->setWindowModality(Qt::ApplicationModal);
    w->show();
    w->activateWindow();
    // Checked again just before blocking: if the dialog ended after the first check, no later
    // onEnd call would exit the loop.
    if (!d.Ended()) loop.exec();
    d.SetOnEnd({});
    HideAndRepaintUnder(*w);
    return d.Result();
  }
};

// Only buttons are refined by style. BS_TYPEMASK selects the check box and radio variants, and
// every other button kind, group boxes included, becomes a plain Button. The caller owns the new
// object.
Control* MakeControl(Dialog* d, const ControlSpec& s) {
  switch (s.cls) {
    case ControlClass::Static: return new Static(d, s.id);
    case ControlClass::Button: {
      const uint32_t kind = s.style & BS_TYPEMASK;
      if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX) return new CheckBox(d, s.id);
      if (kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON) return new RadioButton(d, s.id);
      return new Button(d, s.id);
    }
    case ControlClass::Edit: return new Edit(d, s.id);
    case ControlClass::ComboBox: return new ComboBox(d, s.id);
    case ControlClass::ListBox: return new ListBox(d, s.id);
    case ControlClass::ScrollBar: return new ScrollBarControl(d, s.id);
    case ControlClass::UpDown: return new UpDown(d, s.id);
    case ControlClass::Gauge: return new Gauge(d, s.id);
  }
  // Reached only by a class value the switch does not list.
  return new Static(d, s.id);
}

}  // namespace

const ControlSpec* DialogTemplate::Find(int controlId) const {
  for (const ControlSpec& s : controls) {
    // Id -1 never matches, so unnamed entries cannot be looked up. When ids repeat, the first
    // entry wins.
    if (s.id == controlId && controlId != -1) return &s;
  }
  return nullptr;
}

void AddDialogTemplate(DialogTemplate t) {
  const int id = t.id;
  // operator[] followed by assignment: a second template with the same id overwrites the stored
  // one.
  Templates()[id] = std::move(t);
}

const DialogTemplate* FindDialogTemplate(int id) {
  auto it = Templates().find(id);
  return it == Templates().end() ? nullptr : &it->second;
}

DialogRunner& GetDialogRunner() {
  static QtDialogRunner qt;
  // The Qt runner is built on the first call, even when another runner is installed.
  return g_runner ? *g_runner : qt;
}

void SetDialogRunner(DialogRunner* runner) { g_runner = runner; }

// --- Dialog --------------------------------------------------------------------------

DRA_RESPONSE_TABLE(Dialog, Window,
                   dra::OnCommand<&Dialog::CmOk>(IDOK),
                   dra::OnCommand<&Dialog::CmCancel>(IDCANCEL))

namespace {
// A missing id still yields a template carrying that id, so ResourceId reports it; the dialog then
// has zero size and no controls.
DialogTemplate TemplateOf(int resourceId) {
  if (const DialogTemplate* t = FindDialogTemplate(resourceId)) return *t;
  DialogTemplate empty;
  empty.id = resourceId;
  return empty;
}
}  // namespace

Dialog::Dialog(Window* parent, int resourceId) : Dialog(parent, TemplateOf(resourceId)) {}

// Bases initialize before members, so tpl.caption is read before tpl_ takes tpl by move.
Dialog::Dialog(Window* parent, DialogTemplate tpl) : Window(parent, tpl.caption, 0, Shape::Custom), tpl_(std::move(tpl)) {}

Dialog::~Dialog() {
  // Our own controls go before the window's widgets (a control that has the focus forgets
  // it as it goes, without notices).
  own_.clear();
}

QWidget* Dialog::BuildWidget(QWidget* parent) {
  // The parent becomes the parent's top-level window, not the parent widget itself.
  auto* w = new DialogWidget(this, parent ? parent->window() : nullptr);
  w->setWindowTitle(ToQString(Caption()));
  // Dialog units from the font, as the original platform measured them.
  const QFontMetrics fm(w->font());
  const QString sample = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Rounds the average width of the 52-letter sample. For example, an advance of 364 px gives
  // 364/26 = 14, then (14+1)/2 = 7 px, with a floor of 4.
  baseX_ = std::max(4, (fm.horizontalAdvance(sample) / 26 + 1) / 2);
  baseY_ = std::max(8, fm.height());
  // Only the size is used, so the origin is 0,0.
  const Rect r = MapDialogRect(0, 0, tpl_.width, tpl_.height);
  w->setFixedSize(r.Width(), r.Height());
  return w;
}

Rect Dialog::MapDialogRect(int x, int y, int w, int h) const {
  // Each term truncates on its own. With baseX_ 7, x = 5 gives 35/4 = 8 px, and a width of 10 adds
  // 70/4 = 17 px.
  const int l = x * baseX_ / 4, t = y * baseY_ / 8;
  return Rect{l, t, l + w * baseX_ / 4, t + h * baseY_ / 8};
}

void Dialog::CreateChildren() {
  // Every entry of the table becomes a control: the objects the dialog made take their
  // entry; the others are made here.
  std::vector<Control*> made;
  for (const ControlSpec& s : tpl_.controls) {
    // An object that was already created, for instance one whose id appears twice in the table, is
    // not reused: a fresh control is made and owned instead.
    Control* c = (s.id != -1) ? Item(s.id) : nullptr;
    if (!c || c->IsCreated()) {
      own_.emplace_back(MakeControl(this, s));
      c = own_.back().get();
    }
    // hidden clears WS_VISIBLE even when the table's style sets it.
    const uint32_t style = s.hidden ? (s.style & ~WS_VISIBLE) : (s.style | WS_VISIBLE);
    c->TakeTemplate(s.text, style, MapDialogRect(s.x, s.y, s.w, s.h));
    c->Create();
    made.push_back(c);
  }
  // Objects without an entry are made where their own place says.
  for (Window* w : std::vector<Window*>(Children())) w->Create();
  // Group boxes lie behind the controls they frame.
  for (Control* c : made) {
    // lower() moves the group box to the bottom of its siblings' stacking order.
    if (auto* b = dynamic_cast<Button*>(c); b && b->Kind() == BS_GROUPBOX && b->Widget()) b->Widget()->lower();
  }
}

void Dialog::SetupWindow() {
  // The base runs first, then the transfer Set, so the focus test below sees the final enabled and
  // visible states.
  Window::SetupWindow();
  TransferData(TransferDirection::Set);
  for (const ControlSpec& s : tpl_.controls) {
    Control* c = Item(s.id);
    // Candidates are taken in table order, and only enabled, visible tab stops qualify. If none
    // qualifies, the focus is not moved.
    if (c && (c->Style() & WS_TABSTOP) && c->IsEnabled() && c->Widget() && !c->Widget()->isHidden()) {
      MoveFocus(c);
      break;
    }
  }
}

void Dialog::TransferData(TransferDirection dir) {
  for (Window* w : Children()) {
    auto* c = dynamic_cast<Control*>(w);
    // Non-control children and controls without a transfer field are skipped.
    if (c && c->HasTransfer()) c->Transfer(dir);
  }
}

int Dialog::Execute() {
  // Kept shut by the gate: cancelled (it is asked again later).
  if (!ended_ && !ModalMayOpen("a dialog", Caption())) return IDCANCEL;
  // If creation fails, the dialog is cancelled.
  if (!Create()) return IDCANCEL;
  // A dialog already ended (EndDialog in its constructor or SetupWindow) returns that result
  // without running the runner.
  if (ended_) return result_;
  // A modal dialog is a pump: what its loop handles runs inside the handler that opened it. A
  // person ends it: the thread's watcher is told while it is open.
  int r;
  {
    const std::string caption = Caption();
    PersonsPump person("a dialog", caption);
    // The Forget guard clears openPump_ on every exit from this block, an exception from Run
    // included, so EndDialog never reaches a destroyed pump.
    openPump_ = &person;
    const struct Forget {
      PersonsPump*& pump;
      ~Forget() { pump = nullptr; }
    } forget{openPump_};
    const DispatchScope pump;
    // The dialog's own code (a check of what the person typed, a question before OK) holds
    // nothing of the program's: what it opens lets the work taken in before it run. Its answer
    // is about what the person saw (a line that would change that is refused while it is open);
    // the code reads the records it writes after the answer.
    const NothingHeldBeneath ownCode(NothingHeldBeneath::Follows::kWhatThePersonSaw);
    r = GetDialogRunner().Run(*this);
  }
  if (QWidget* w = Widget()) w->hide();
  return r;
}

void Dialog::EndDialog(int result) {
  // Only the first call counts: later results are ignored, and the pump close, the hide and the
  // onEnd hook each run once.
  if (ended_) return;
  ended_ = true;
  result_ = result;
  if (openPump_) openPump_->Close();
  if (QWidget* w = Widget()) w->hide();
  if (onEnd_) onEnd_();
}

void Dialog::CloseWindow(int retValue) {
  // A refusal keeps the dialog open and pulls no transfer data.
  if (!CanClose()) return;
  // Pulled before ending, so the values read after Execute returns reflect the controls.
  TransferData(TransferDirection::Get);
  EndDialog(retValue);
}

void Dialog::CmOk() { CloseWindow(IDOK); }

// Skips CanClose and the transfer, so edited values never reach the transfer fields.
void Dialog::CmCancel() { EndDialog(IDCANCEL); }

int64_t Dialog::DefaultProc(const Msg& m) {
  if (m.message == WM_CLOSE) {
    // The close box: no OK path.
    CmCancel();
    return 0;
  }
  // The Escape that DialogWidget posts arrives here when the thread's pre-processor left it alone.
  if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
    DialogKey(VK_ESCAPE);
    return 0;
  }
  return Window::DefaultProc(m);
}

int Dialog::DefaultButtonId() const {
  for (Window* w : Children()) {
    // The first default button in Children order wins. IDOK is returned even when no child has
    // that id.
    if (auto* b = dynamic_cast<Button*>(w); b && b->IsDefault()) return b->Id();
  }
  return IDOK;
}

bool Dialog::DialogKey(int vk) {
  // After the end, or before a handle exists, Return and Escape are still reported as handled, but
  // nothing is sent.
  if (ended_ || !GetHandle()) return vk == VK_RETURN || vk == VK_ESCAPE;
  if (vk == VK_ESCAPE) {
    // Goes through WM_COMMAND handling like a click on Cancel.
    SendMessage(GetHandle(), WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
    return true;
  }
  if (vk != VK_RETURN) return false;
  Window* f = FocusedWindow();
  auto* focused = dynamic_cast<Button*>(f);
  Button* target = nullptr;
  // The focused push button must be a direct child of this dialog; otherwise the default button is
  // the target.
  if (focused && focused->Parent() == this &&
      (focused->Kind() == BS_PUSHBUTTON || focused->Kind() == BS_DEFPUSHBUTTON)) {
    target = focused;
  } else {
    target = dynamic_cast<Button*>(ChildWithId(DefaultButtonId()));
  }
  // When no Button carries the default id, the command is still sent with that id and an lParam of
  // 0, so IDOK reaches CmOk.
  const int id = target ? target->Id() : DefaultButtonId();
  // A disabled target swallows the key without sending a command.
  if (target && !target->IsEnabled()) return true;
  SendMessage(GetHandle(), WM_COMMAND, MakeWParam(static_cast<uint16_t>(id), BN_CLICKED),
              target ? static_cast<int64_t>(target->GetHandle()) : 0);
  return true;
}

std::string Dialog::Dump() const {
  std::string s = "dialog " + std::to_string(tpl_.id) + " \"" + Caption() + "\"\n";
  std::vector<const Control*> listed;
  // Each template entry takes the first child with its id that is not yet listed, so repeated ids
  // pair with distinct controls.
  for (const ControlSpec& spec : tpl_.controls) {
    for (Window* w : Children()) {
      auto* c = dynamic_cast<const Control*>(w);
      if (c && c->Id() == spec.id && std::find(listed.begin(), listed.end(), c) == listed.end()) {
        listed.push_back(c);
        s += c->Describe() + "\n";
        break;
      }
    }
  }
  // Controls with no template entry follow, in Children order.
  for (Window* w : Children()) {
    auto* c = dynamic_cast<const Control*>(w);
    if (c && std::find(listed.begin(), listed.end(), c) == listed.end()) s += c->Describe() + "\n";
  }
  return s;
}

// --- ScriptedUser --------------------------------------------------------------------

ScriptedUser::ScriptedUser(FailureHook onFailure) : onFailure_(std::move(onFailure)), previous_(g_runner) {
  // The previous runner, which may be null, is kept so the destructor can reinstall it.
  SetDialogRunner(this);
}

ScriptedUser::~ScriptedUser() {
  SetDialogRunner(previous_);
  // Scripts still queued at destruction are reported through the hook.
  if (!scripts_.empty()) Fail(std::to_string(scripts_.size()) + " expected dialog(s) never ran");
}

void ScriptedUser::Expect(int resourceId, Script script) { scripts_.emplace_back(resourceId, std::move(script)); }

void ScriptedUser::Fail(const std::string& why) {
  if (onFailure_) onFailure_(why);
}

int ScriptedUser::Run(Dialog& d) {
  // Every dialog is recorded, unexpected ones included.
  ran_.push_back(d.ResourceId());
  // Saved and restored, so a script that opens a nested dialog serves that dialog, and its later
  // actions target the outer dialog again.
  Dialog* outer = current_;
  current_ = &d;
  // Scripts match strictly in queue order, and a front id of 0 accepts any dialog.
  if (scripts_.empty() || (scripts_.front().first != 0 && scripts_.front().first != d.ResourceId())) {
    Fail("unexpected dialog " + std::to_string(d.ResourceId()) + " \"" + d.Caption() + "\"");
    d.EndDialog(IDCANCEL);
  } else {
    // Taken off the queue before it runs, so a dialog it opens takes the next script.
    Script script = std::move(scripts_.front().second);
    scripts_.pop_front();
    // Messages posted during creation are handled before the script acts.
    Serve();
    script(*this);
    if (!d.Ended()) {
      Fail("dialog " + std::to_string(d.ResourceId()) + " left open by its script");
      // Cancelled so that Execute returns instead of leaving a dialog open.
      d.EndDialog(IDCANCEL);
    }
  }
  current_ = outer;
  return d.Result();
}

Dialog& ScriptedUser::Current() {
  if (!current_) throw std::logic_error("no dialog is running");
  return *current_;
}

void ScriptedUser::Serve() { MessageQueue::Current().PumpWaitingMessages(); }

Control* ScriptedUser::Need(int id) {
  // Failures are reported and null is returned; the callers skip the action but still serve
  // messages.
  if (!current_ || current_->Ended()) {
    Fail("action on control " + std::to_string(id) + " after the dialog ended");
    return nullptr;
  }
  Control* c = current_->Item(id);
  if (!c) Fail("dialog " + std::to_string(current_->ResourceId()) + " has no control " + std::to_string(id));
  return c;
}

void ScriptedUser::Click(int id) {
  if (Control* c = Need(id)) c->UserClick();
  Serve();
}

void ScriptedUser::Select(int id, int index) {
  Control* c = Need(id);
  // A null c was already reported by Need; only a non-list control fails here.
  if (auto* list = dynamic_cast<ListControl*>(c)) list->UserSelect(index);
  else if (c) Fail("control " + std::to_string(id) + " is no combo box or list box");
  Serve();
}

void ScriptedUser::Select(int id, std::string_view text) {
  Control* c = Need(id);
  int index = -1;
  if (auto* list = dynamic_cast<ListControl*>(c)) {
    // The first exact string match wins.
    for (int i = 0; i < list->GetCount() && index < 0; ++i) {
      if (list->GetString(i) == text) index = i;
    }
  }
  if (c && index < 0) {
    Fail("control " + std::to_string(id) + " lists no \"" + std::string(text) + "\"");
    return;
  }
  Select(id, index);
}

void ScriptedUser::Focus(int id) {
  Control* c = Need(id);
  // A disabled control silently keeps the focus where it is.
  if (c && c->IsEnabled()) MoveFocus(c);
  Serve();
}

void ScriptedUser::Keys(std::string_view text) {
  Window* f = FocusedWindow();
  for (char ch : text) {
    // Every character goes to the window focused at the start. The cast keeps bytes above 127 from
    // becoming negative wParams, and with no focused window the text is dropped.
    if (f && f->GetHandle()) PostMessage(f->GetHandle(), WM_CHAR, static_cast<unsigned char>(ch), 0);
  }
  Serve();
}

void ScriptedUser::Type(int id, std::string_view text) {
  auto* e = dynamic_cast<Edit*>(Need(id));
  if (!e) return;
  if (!e->IsEnabled()) return Fail("edit " + std::to_string(id) + " is disabled");
  e->UserClick();
  // Serving lets the click's focus change settle before it is checked.
  Serve();
  if (FocusedWindow() != e) return;  // it refused the focus
  // Selecting 0 to -1 selects all, so the typed text replaces the old contents.
  e->SetSelection(0, -1);
  Keys(text);
}

void ScriptedUser::Enter() {
  // Takes the same path as a real Return key.
  if (current_) current_->DialogKey(VK_RETURN);
  Serve();
}

void ScriptedUser::Escape() {
  if (current_) current_->DialogKey(VK_ESCAPE);
  Serve();
}

void ScriptedUser::CloseBox() {
  // The same message DialogWidget::closeEvent sends, so it ends as IDCANCEL.
  if (current_ && current_->GetHandle()) SendMessage(current_->GetHandle(), WM_CLOSE, 0, 0);
  Serve();
}

void ScriptedUser::Spin(int id, int steps) {
  // A control that is not an UpDown is ignored without a failure.
  if (auto* u = dynamic_cast<UpDown*>(Need(id))) u->UserPress(steps);
  Serve();
}

void ScriptedUser::WaitFor(const std::function<bool()>& done) {
  MessageQueue& queue = MessageQueue::Current();
  // done is tested before any wait, so a condition that already holds returns at once.
  while (!done()) {
    pollfd wake{queue.WakeFd(), POLLIN, 0};
    ::poll(&wake, 1, 100);
    queue.PumpWaitingMessages();
  }
}

std::string ScriptedUser::Text(int id) {
  Control* c = Need(id);
  // A missing control reads as an empty string.
  return c ? c->GetText() : std::string();
}

}  // namespace dra::ui
