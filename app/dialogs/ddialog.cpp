/*
 * Each transfer field keeps, next to its control value, a copy of what the program last put there.
 * Changed compares the two, and ReadField returns the caller's original unless they differ, so a
 * setting the person never touched is never rewritten. TTDialog creates controls bound to such
 * fields and shows the followed records at setup. It keeps each followed record's bytes, and when
 * a notice brings different bytes it posts itself kFollowInForce. That message is handled outside
 * WM_COMMAND handlers and reloads the fields while keeping the person's edits.
 */
#include "app/dialogs/ddialog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "app/dialogs/lib/editrules.h"
#include "platform/base/engnota.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/base/text.h"

namespace edits = dra::edits;

namespace {
// Copies at most N-1 bytes and terminates, then copies the whole buffer into shown so trailing
// bytes match as well. Example: N=8 and "123456789" store "1234567".
template <size_t N>
void Put(char (&text)[N], char (&shown)[N], const std::string& s) {
  const size_t n = std::min(s.size(), N - 1);
  std::memcpy(text, s.data(), n);
  text[n] = '\0';
  std::memcpy(shown, text, N);
}
template <size_t N>
bool Same(const char (&text)[N], const char (&shown)[N]) {
  return std::strncmp(text, shown, N) == 0;
}

// The bytes of the record a settings notice names, as in force now (empty for another number),
// and whether they are `noted` (no copy on the heap: a notice may come with every frame).
template <class F>
auto WithInForce(TConfig* c, uint32_t notice, F&& f) {
  // The view covers the getter's returned record, which lives only until the end of the return
  // statement, so f must not keep the view.
  auto bytes = [&](const auto& record) {
    return f(std::string_view(reinterpret_cast<const char*>(&record), sizeof record));
  };
  switch (notice) {
    case CC_UPDATE_APERTURE: return bytes(c->GetAperture());
    case CC_UPDATE_CAMERA: return bytes(c->GetCamera());
    case CC_UPDATE_CAMERA_SPECIAL: return bytes(c->GetCameraSpecial());
    case CC_UPDATE_CAPTURE: return bytes(c->GetCapture());
    case CC_UPDATE_CAPTURE_TOOLBAR: return bytes(c->GetCaptureToolbar());
    case CC_UPDATE_COMPUTATIONS: return bytes(c->GetComputations());
    case CC_UPDATE_DISPLAY: return bytes(c->GetDisplay());
    case CC_UPDATE_DISPLAY_TOOLBAR: return bytes(c->GetDisplayToolbar());
    case CC_UPDATE_LOGGING: return bytes(c->GetLogging());
    case CC_UPDATE_MISC: return bytes(c->GetMisc());
    case CC_UPDATE_PASSFAIL: return bytes(c->GetPassFail());
    case CC_UPDATE_EXPORT: return bytes(c->GetExport());
    case CC_UPDATE_FROG: return bytes(c->GetFROG());
    case CC_UPDATE_PRINT: return bytes(c->GetPrintData());
    case CC_UPDATE_LOAD_SAVE: return bytes(c->GetLoadSave());
    // Other notice numbers give an empty view.
    default: return f(std::string_view());
  }
}
// A null config gives empty bytes.
std::string InForceBytes(TConfig* c, uint32_t notice) {
  if (!c) return {};
  return WithInForce(c, notice, [](std::string_view b) { return std::string(b); });
}
// With no config, only an empty noted value counts as equal.
bool InForceIs(TConfig* c, uint32_t notice, std::string_view noted) {
  if (!c) return noted.empty();
  return WithInForce(c, notice, [&](std::string_view b) { return b == noted; });
}
}  // namespace

// Setting both together makes the field read as unchanged until the person toggles it.
void ShowField(XferCheck& x, bool value) { x.state = x.shown = value ? 1 : 0; }
// Shows value times factor, and ReadField divides by it again. Example: 0.5 with factor 1000 shows
// "500", which reads back as 0.5.
void ShowField(XferDouble& x, double value, double factor) {
  char buf[32];
  Put(x.text, x.shown, EngNotation(value * factor, buf));
}
void ShowField(XferInt& x, int value) { Put(x.text, x.shown, std::to_string(value)); }
void ShowField(XferTime& x, int seconds) { Put(x.text, x.shown, edits::TimeText(seconds)); }
void ShowField(XferText& x, std::string_view path) { Put(x.text, x.shown, std::string(path)); }

bool Changed(const XferCheck& x) { return x.state != x.shown; }
bool Changed(const XferDouble& x) { return !Same(x.text, x.shown); }
bool Changed(const XferInt& x) { return !Same(x.text, x.shown); }
bool Changed(const XferTime& x) { return !Same(x.text, x.shown); }
bool Changed(const XferText& x) { return !Same(x.text, x.shown); }
// A list with no selection (-1) never counts as changed.
bool Changed(const XferList& x) { return x.list.selection >= 0 && x.list.selection != x.shown; }
void TakeAsShown(XferCheck& x) { x.shown = x.state; }
void TakeAsShown(XferInt& x) { std::memcpy(x.shown, x.text, sizeof x.shown); }
void TakeAsShown(XferList& x) { x.shown = x.list.selection; }

bool ReadField(const XferCheck& x, bool original) { return Changed(x) ? x.state != 0 : original; }
// Text is parsed with atof only when it differs from what was shown.
double ReadField(const XferDouble& x, double original, double factor) {
  return Same(x.text, x.shown) ? original : std::atof(x.text) / factor;
}
int ReadField(const XferInt& x, int original) { return Changed(x) ? edits::ReadInt(x.text) : original; }
int ReadField(const XferTime& x, int original) { return Same(x.text, x.shown) ? original : edits::ReadTime(x.text); }

// shown takes the selection the list ends up with after loading.
void ShowField(XferList& x, std::initializer_list<uint32_t> stringIds, int select) {
  LoadComboItems(x.list, stringIds, select);
  x.shown = x.list.selection;
}
void ShowField(XferList& x, const std::vector<std::string>& items, int select) {
  x.list.Clear();
  for (const std::string& s : items) x.list.AddString(s);
  x.list.Select(select);
  x.shown = x.list.selection;
}
int ReadField(const XferList& x, int original) { return Changed(x) ? x.list.selection : original; }
// Writes only a changed field. The target is zero-filled and gets at most size-1 bytes, so it
// always ends with a terminator.
void ReadField(const XferText& x, char* field, size_t size) {
  if (!Changed(x) || size == 0) return;
  const size_t n = std::min(strnlen(x.text, sizeof x.text), size - 1);
  std::memset(field, 0, size);
  std::memcpy(field, x.text, n);
}

void LoadComboItems(dra::ui::ComboBoxData& data, std::initializer_list<uint32_t> stringIds, int select) {
  data.Clear();
  for (uint32_t id : stringIds) data.AddString(dra::LoadString(id, 31));
  data.Select(select);
}

// --- TTDialog ------------------------------------------------------------------------

DRA_RESPONSE_TABLE(TTDialog, dra::ui::Dialog,
                   dra::OnCommand<&TTDialog::CmHelp>(kHelpButtonId),
                   dra::OnMessage<&TTDialog::EvCommand>(dra::WM_COMMAND),
                   dra::OnMessage<&TTDialog::EvFollow>(TTDialog::kFollowInForce))

// A control bound to its transfer field and what the field says was shown.
struct TTDialog::Bound {
  // Chooses how value and shown are read: uint16_t state, text buffers of length size, or list
  // data with an int index.
  enum class Kind { Check, Text, List };
  dra::ui::Control* control = nullptr;
  const void* field = nullptr;  // the transfer struct
  Kind kind = Kind::Check;
  void* value = nullptr;  // uint16_t, char[size] or ComboBoxData
  void* shown = nullptr;  // uint16_t, char[size] or int
  size_t size = 0;
};

// The comma expression registers the dialog resources before the base Dialog constructor uses
// resId.
TTDialog::TTDialog(dra::ui::Window* parent, TConfig* config, int resId)
    : Dialog(parent, (RegisterDialogResources(), resId)), Config(config) {}

TTDialog::~TTDialog() = default;

// Keeps pointers into the field, so the field must outlive the dialog's Fields. Text fields must
// have text and shown of equal size, checked at compile time.
template <class Field>
void TTDialog::Bind(dra::ui::Control* control, Field& field) {
  Bound b;
  b.control = control;
  b.field = &field;
  if constexpr (std::is_same_v<Field, XferCheck>) {
    b.kind = Bound::Kind::Check;
    b.value = &field.state;
    b.shown = &field.shown;
  } else if constexpr (std::is_same_v<Field, XferList>) {
    b.kind = Bound::Kind::List;
    b.value = &field.list;
    b.shown = &field.shown;
  } else {
    static_assert(sizeof field.text == sizeof field.shown);
    b.kind = Bound::Kind::Text;
    b.value = field.text;
    b.shown = field.shown;
    b.size = sizeof field.text;
  }
  Fields.push_back(b);
}

// Replaces any earlier list. An empty list turns off the automatic show at setup.
void TTDialog::FollowNotices(std::initializer_list<uint32_t> notices) { Followed.assign(notices); }

// Order matters: bytes are noted first, then the fields are filled and pushed to the controls,
// then Settle runs, because Settle reads the controls.
void TTDialog::SetupWindow() {
  Dialog::SetupWindow();
  if (Followed.empty()) return;
  NoteInForce();
  ShowInForce();
  TransferData(dra::ui::TransferDirection::Set);
  Settle();
}

// Noted[i] holds the bytes for Followed[i].
void TTDialog::NoteInForce() {
  Noted.resize(Followed.size());
  for (size_t i = 0; i < Followed.size(); ++i) Noted[i].assign(InForceBytes(Config, Followed[i]));
}

// Ignores notices it does not follow, notices before the first NoteInForce (sizes differ) and
// notices after the dialog has ended.
void TTDialog::InForceChanged(uint32_t notice) {
  const auto it = std::find(Followed.begin(), Followed.end(), notice);
  if (it == Followed.end() || Noted.size() != Followed.size() || Ended()) return;
  // A setter that set the record as it was (a frame's automatic scale found again) changed
  // nothing the dialog shows.
  if (InForceIs(Config, notice, Noted[static_cast<size_t>(it - Followed.begin())])) return;
  RecordsChanged = true;
  PostFollow();
}

// Only dialogs that set FollowsRun react to run-state changes.
void TTDialog::RunStateChanged() {
  if (!FollowsRun || Ended()) return;
  RunChanged = true;
  PostFollow();
}

// At most one kFollowInForce is pending. FollowPosted holds the PostMessage result, so a failed
// post lets a later call try again.
void TTDialog::PostFollow() {
  if (FollowPosted || !GetHandle()) return;
  FollowPosted = dra::PostMessage(GetHandle(), kFollowInForce, 0, 0);
}

// Counts nested WM_COMMAND handling. When the outermost one returns, a follow that EvFollow put
// off is posted again.
int64_t TTDialog::WindowProc(const dra::Msg& m) {
  if (m.message != dra::WM_COMMAND) return Dialog::WindowProc(m);
  ++InHandler;
  const int64_t r = Dialog::WindowProc(m);
  if (--InHandler == 0 && (RecordsChanged || RunChanged)) PostFollow();
  return r;
}

// FollowPosted is cleared first so changes made during this follow can post another one. The loop
// repeats because following one change may set a flag again.
int64_t TTDialog::EvFollow(uint64_t, int64_t) {
  FollowPosted = false;
  if (Ended() || !IsCreated()) return 0;
  // One change at a time, and none under a handler of the dialog's: what changes while a follow
  // or a handler shows a box waits for its end.
  if (Following || InHandler > 0) return 0;
  Following = true;
  while ((RecordsChanged || RunChanged) && !Ended()) {
    if (RecordsChanged) {
      RecordsChanged = false;
      FollowInForce();
    }
    if (RunChanged && !Ended()) {
      RunChanged = false;
      FollowRun(Config && Config->GetRunning());
    }
  }
  Following = false;
  return 0;
}

void TTDialog::FollowInForce() {
  FollowFields([this] { ShowInForce(); });
  Settle();
}

// Snapshots each field, reloads the records, then restores any value the person had changed (value
// not equal to shown). Only controls whose value moved are pushed. Example: "10" was shown and the
// person typed "12", and the record now holds 15. After the show the text is "12" and shown is
// "15", so ReadField later stores 12. Had they not typed, "15" would reach the control.
void TTDialog::FollowFields(const std::function<void()>& show) {
  using Kind = Bound::Kind;
  // What the controls show now, the person's changes included.
  TransferData(dra::ui::TransferDirection::Get);
  struct Before {
    uint16_t state = 0, shownState = 0;
    std::string text, shownText;
    dra::ui::ComboBoxData list;
    int shownAt = -1;
  };
  std::vector<Before> before(Fields.size());
  for (size_t i = 0; i < Fields.size(); ++i) {
    const Bound& b = Fields[i];
    Before& w = before[i];
    switch (b.kind) {
      case Kind::Check:
        w.state = *static_cast<const uint16_t*>(b.value);
        w.shownState = *static_cast<const uint16_t*>(b.shown);
        break;
      case Kind::Text: {
        const char* t = static_cast<const char*>(b.value);
        const char* sh = static_cast<const char*>(b.shown);
        w.text.assign(t, strnlen(t, b.size));
        w.shownText.assign(sh, strnlen(sh, b.size));
        break;
      }
      case Kind::List:
        w.list = *static_cast<const dra::ui::ComboBoxData*>(b.value);
        w.shownAt = *static_cast<const int*>(b.shown);
        break;
    }
  }
  NoteInForce();
  show();
  for (size_t i = 0; i < Fields.size(); ++i) {
    Bound& b = Fields[i];
    const Before& w = before[i];
    bool push = false;
    switch (b.kind) {
      case Kind::Check: {
        auto& state = *static_cast<uint16_t*>(b.value);
        if (w.state != w.shownState) state = w.state;
        push = state != w.state;
        break;
      }
      case Kind::Text: {
        auto* text = static_cast<char*>(b.value);
        auto put = [&](char* to, const std::string& from) {
          std::memset(to, 0, b.size);
          std::memcpy(to, from.data(), std::min(from.size(), b.size - 1));
        };
        if (w.text != w.shownText) put(text, w.text);
        push = std::string_view(text, strnlen(text, b.size)) != w.text;
        break;
      }
      case Kind::List: {
        auto& list = *static_cast<dra::ui::ComboBoxData*>(b.value);
        // A changed list keeps the person's whole list, entries and selection alike.
        if (w.list.selection >= 0 && w.list.selection != w.shownAt) list = w.list;
        push = list.strings != w.list.strings || list.selection != w.list.selection;
        break;
      }
    }
    if (push && b.control) b.control->Transfer(dra::ui::TransferDirection::Set);
  }
}

// Only bad_alloc is caught. The box takes the caption from the dialog template, and the dialog
// ends with IDCANCEL.
void TTDialog::Build(const std::function<void()>& make) {
  try {
    make();
  } catch (const std::bad_alloc&) {
    std::string text = dra::LoadString(32761);
    if (text.empty()) text = "Not enough memory for this dialog.";
    dra::MessageBox(0, text, Template().caption, dra::MB_ICONERROR | dra::MB_OK);
    EndDialog(dra::IDCANCEL);
  }
}

// Acts only when the help item is a push button. The pop-up is placed 50 pixels left of and 20
// above the button, and the request uses the absolute value of the resource id. An empty result
// means success.
void TTDialog::CmHelp() {
  auto* button = dynamic_cast<dra::ui::Button*>(Item(kHelpButtonId));
  if (!button || dynamic_cast<dra::ui::CheckBox*>(button)) return;
  const dra::ui::Rect r = button->ScreenRect();
  dra::HelpRequest request;
  request.command = dra::HelpCommand::Popup;
  const char* file = Config ? Config->GetHelpPopupFileName() : nullptr;
  request.file = file ? file : "";
  request.id = static_cast<uint32_t>(std::abs(ResourceId()));
  request.x = r.left - 50;
  request.y = r.top - 20;
  const std::string failure = dra::ShowHelp(request);
  if (failure.empty()) return;
  // A box of the dialog's own, through the hub's path for boxes as the desktop gets them: it
  // opens over the dialog, also in remote mode, as the dialog's other boxes do.
  constexpr unsigned kFlags = dra::MB_OK | dra::MB_ICONEXCLAMATION;
  if (Config)
    Config->ShowBox(GetHandle(), failure, "Help", kFlags);
  else
    dra::MessageBox(GetHandle(), failure, "Help", kFlags);
}

// The check box transfers straight to field.state, and Bind lets FollowFields preserve it.
dra::ui::CheckBox* TTDialog::AddCheck(int id, XferCheck& field) {
  auto* c = Adopt(new dra::ui::CheckBox(this, id));
  c->SetTransfer(&field.state);
  Bind(c, field);
  return c;
}

dra::ui::RadioButton* TTDialog::AddRadio(int id, XferCheck& field) {
  auto* c = Adopt(new dra::ui::RadioButton(this, id));
  c->SetTransfer(&field.state);
  Bind(c, field);
  return c;
}

dra::ui::ComboBox* TTDialog::AddCombo(int id, XferList& field) {
  dra::ui::ComboBox* c = AddCombo(id, field.list);
  Bind(c, field);
  return c;
}

dra::ui::Edit* TTDialog::AddTextEdit(int id, XferText& field, int textLimit) {
  auto* e = Adopt(new dra::ui::Edit(this, id, textLimit));
  e->SetTransfer(field.text, sizeof field.text);
  Bind(e, field);
  return e;
}

// This overload is not bound, so FollowFields does not keep the person's selection for it.
dra::ui::ComboBox* TTDialog::AddCombo(int id, dra::ui::ComboBoxData& field) {
  auto* c = Adopt(new dra::ui::ComboBox(this, id));
  c->SetTransfer(&field);
  return c;
}

// The edit's text limit is the field's buffer size and it shows 0 digits after the point. The
// validator is attached before the spin exists, so the spin takes the same min and max and
// snapping directly.
TDblEdit* TTDialog::AddDblEdit(int id, int spinId, double step, double min, double max, XferDouble& field) {
  auto* e = Adopt(new TDblEdit(this, id, spinId, sizeof field.text, 0));
  e->SetValidator(new TDoubleValidator(min, max));
  e->SetTransfer(field.text, sizeof field.text);
  Bind(e, field);
  Adopt(new TDblSpin(this, spinId, step, min, max, e, true));
  return e;
}

// A caller's validator replaces the TIntValidator, but the spin still uses min and max.
TIntEdit* TTDialog::AddIntEdit(int id, int spinId, int step, int min, int max, XferInt& field,
                               dra::ui::Validator* validator) {
  auto* e = Adopt(new TIntEdit(this, id, spinId, sizeof field.text, true));
  e->SetValidator(validator ? validator : new TIntValidator(min, max));
  e->SetTransfer(field.text, sizeof field.text);
  Bind(e, field);
  Adopt(new TIntSpin(this, spinId, step, min, max, e, false));
  return e;
}

// The validator must be attached before the TTimeSpin is created, because the spin's constructor
// reads its range from it.
TTimeEdit* TTDialog::AddTimeEdit(int id, int spinId, unsigned long min, unsigned long max, XferTime& field) {
  auto* e = Adopt(new TTimeEdit(this, id, spinId, sizeof field.text));
  e->SetValidator(new TTimeValidator(min, max));
  e->SetTransfer(field.text, sizeof field.text);
  Bind(e, field);
  Adopt(new TTimeSpin(this, spinId, e));
  return e;
}

dra::ui::Static* TTDialog::AddLabel(int id) { return Adopt(new dra::ui::Static(this, id)); }

void TTDialog::EnableItem(int id, bool on) {
  if (dra::ui::Control* c = Item(id)) c->Enable(on);
}

void TTDialog::SetItemText(int id, const char* text) {
  if (dra::ui::Control* c = Item(id)) c->SetText(text);
}

void TTDialog::EnableItems(std::initializer_list<int> ids, bool on) {
  for (int id : ids) EnableItem(id, on);
}

// Writes engineering notation to the control only; the field changes on the next transfer.
void TTDialog::SetItemValue(int id, double v) {
  char buf[32];
  SetItemText(id, EngNotation(v, buf));
}

std::string TTDialog::ItemText(int id) {
  dra::ui::Control* c = Item(id);
  return c ? c->GetText() : std::string();
}

bool TTDialog::IsChecked(int id) {
  auto* b = dynamic_cast<dra::ui::CheckBox*>(Item(id));
  return b && b->GetCheck() != 0;
}

void TTDialog::SetChecked(int id, bool on) {
  if (auto* b = dynamic_cast<dra::ui::CheckBox*>(Item(id))) b->SetCheck(on ? 1 : 0);
}

// Gives -1 when the id is not a list control or nothing is selected.
int TTDialog::Selected(int id) {
  auto* l = dynamic_cast<dra::ui::ListControl*>(Item(id));
  return l ? l->GetSelIndex() : -1;
}

void TTDialog::SelectItem(int id, int index) {
  if (auto* l = dynamic_cast<dra::ui::ListControl*>(Item(id))) l->SetSelIndex(index);
}

std::vector<std::string> TTDialog::ListItems(int id) {
  std::vector<std::string> v;
  if (auto* l = dynamic_cast<dra::ui::ListControl*>(Item(id))) {
    for (int i = 0; i < l->GetCount(); ++i) v.push_back(l->GetString(i));
  }
  return v;
}

// A selection at or past the end of the new items becomes -1.
void TTDialog::SetListItems(int id, const std::vector<std::string>& items, int select) {
  auto* l = dynamic_cast<dra::ui::ListControl*>(Item(id));
  if (!l) return;
  l->ClearList();
  for (const std::string& s : items) l->AddString(s);
  l->SetSelIndex(select < static_cast<int>(items.size()) ? select : -1);
}

// Gives 0 when focus is not on one of the dialog's direct children.
int TTDialog::FocusId() {
  dra::ui::Window* w = dra::ui::FocusedWindow();
  for (dra::ui::Window* c : Children()) {
    if (c == w) return c->Id();
  }
  return 0;
}

// Header of the current frame, or null without a config.
DRAHeader* TTDialog::ShownHeader() { return Config ? Config->GetInfo(Config->GetCurrentFrame()) : nullptr; }

// The low word is the control id and the high word is the notification code.
int64_t TTDialog::EvCommand(uint64_t wParam, int64_t) {
  Notify(dra::LoWord(wParam), dra::HiWord(wParam));
  return 0;
}
