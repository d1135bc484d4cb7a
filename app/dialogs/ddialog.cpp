#include "app/dialogs/ddialog.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "app/dialogs/lib/editrules.h"
#include "platform/base/engnota.h"
#include "app/engine/hub/config.h"
#include "platform/base/services.h"
#include "platform/base/text.h"

namespace edits = dra::edits;

namespace {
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
}  // namespace

void ShowField(XferCheck& x, bool value) { x.state = x.shown = value ? 1 : 0; }
void ShowField(XferDouble& x, double value, double factor) {
  char buf[32];
  Put(x.text, x.shown, EngNotation(value * factor, buf));
}
void ShowField(XferInt& x, int value) { Put(x.text, x.shown, std::to_string(value)); }
void ShowField(XferTime& x, int seconds) { Put(x.text, x.shown, edits::TimeText(seconds)); }

bool Changed(const XferCheck& x) { return x.state != x.shown; }
bool Changed(const XferInt& x) { return !Same(x.text, x.shown); }
bool Changed(const XferList& x) { return x.list.selection >= 0 && x.list.selection != x.shown; }
void TakeAsShown(XferInt& x) { std::memcpy(x.shown, x.text, sizeof x.shown); }
void TakeAsShown(XferList& x) { x.shown = x.list.selection; }

bool ReadField(const XferCheck& x, bool original) { return Changed(x) ? x.state != 0 : original; }
double ReadField(const XferDouble& x, double original, double factor) {
  return Same(x.text, x.shown) ? original : std::atof(x.text) / factor;
}
int ReadField(const XferInt& x, int original) { return Changed(x) ? edits::ReadInt(x.text) : original; }
int ReadField(const XferTime& x, int original) { return Same(x.text, x.shown) ? original : edits::ReadTime(x.text); }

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

void LoadComboItems(dra::ui::ComboBoxData& data, std::initializer_list<uint32_t> stringIds, int select) {
  data.Clear();
  for (uint32_t id : stringIds) data.AddString(dra::LoadString(id, 31));
  data.Select(select);
}

// --- TTDialog ------------------------------------------------------------------------

DRA_RESPONSE_TABLE(TTDialog, dra::ui::Dialog,
                   dra::OnCommand<&TTDialog::CmHelp>(kHelpButtonId),
                   dra::OnMessage<&TTDialog::EvCommand>(dra::WM_COMMAND))

TTDialog::TTDialog(dra::ui::Window* parent, TConfig* config, int resId)
    : Dialog(parent, (RegisterDialogResources(), resId)), Config(config) {}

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
  dra::ShowHelp(request);
}

dra::ui::CheckBox* TTDialog::AddCheck(int id, XferCheck& field) {
  auto* c = Adopt(new dra::ui::CheckBox(this, id));
  c->SetTransfer(&field.state);
  return c;
}

dra::ui::RadioButton* TTDialog::AddRadio(int id, XferCheck& field) {
  auto* c = Adopt(new dra::ui::RadioButton(this, id));
  c->SetTransfer(&field.state);
  return c;
}

dra::ui::ComboBox* TTDialog::AddCombo(int id, dra::ui::ComboBoxData& field) {
  auto* c = Adopt(new dra::ui::ComboBox(this, id));
  c->SetTransfer(&field);
  return c;
}

TDblEdit* TTDialog::AddDblEdit(int id, int spinId, double step, double min, double max, XferDouble& field) {
  auto* e = Adopt(new TDblEdit(this, id, spinId, sizeof field.text, 0));
  e->SetValidator(new TDoubleValidator(min, max));
  e->SetTransfer(field.text, sizeof field.text);
  Adopt(new TDblSpin(this, spinId, step, min, max, e, true));
  return e;
}

TIntEdit* TTDialog::AddIntEdit(int id, int spinId, int step, int min, int max, XferInt& field,
                               dra::ui::Validator* validator) {
  auto* e = Adopt(new TIntEdit(this, id, spinId, sizeof field.text, true));
  e->SetValidator(validator ? validator : new TIntValidator(min, max));
  e->SetTransfer(field.text, sizeof field.text);
  Adopt(new TIntSpin(this, spinId, step, min, max, e, false));
  return e;
}

TTimeEdit* TTDialog::AddTimeEdit(int id, int spinId, unsigned long min, unsigned long max, XferTime& field) {
  auto* e = Adopt(new TTimeEdit(this, id, spinId, sizeof field.text));
  e->SetValidator(new TTimeValidator(min, max));
  e->SetTransfer(field.text, sizeof field.text);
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

void TTDialog::SetListItems(int id, const std::vector<std::string>& items, int select) {
  auto* l = dynamic_cast<dra::ui::ListControl*>(Item(id));
  if (!l) return;
  l->ClearList();
  for (const std::string& s : items) l->AddString(s);
  l->SetSelIndex(select < static_cast<int>(items.size()) ? select : -1);
}

int TTDialog::FocusId() {
  dra::ui::Window* w = dra::ui::FocusedWindow();
  for (dra::ui::Window* c : Children()) {
    if (c == w) return c->Id();
  }
  return 0;
}

DRAHeader* TTDialog::ShownHeader() { return Config ? Config->GetInfo(Config->GetCurrentFrame()) : nullptr; }

int64_t TTDialog::EvCommand(uint64_t wParam, int64_t) {
  Notify(dra::LoWord(wParam), dra::HiWord(wParam));
  return 0;
}
