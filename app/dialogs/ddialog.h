// The base of the settings dialogs (TTDialog) and the pieces of their transfer pattern.
//
// A settings dialog takes a copy of its settings record from the configuration object,
// shows it through its transfer record (one field per control object, in the order the
// constructor creates the objects), and on OK converts the transfer record back into the
// copy and hands it to the record's setter. Cancel and the close box write nothing.
//
// Writing a new settings dialog (see pfdialog.cpp, toolbardlg.cpp):
//   1. a template for its resource id in resources.cpp (AddDialogTemplate);
//   2. a class derived from TTDialog whose constructor makes the control objects in
//      transfer order with the Add* helpers below, each bound to its transfer field, and
//      names the notices of the records it shows (FollowNotices);
//   3. ShowInForce: take the record(s) from the configuration object and ShowField every field;
//      Settle: the enabling and the rules between the controls, judged from what they show.
//      TTDialog::SetupWindow runs ShowInForce, pushes the transfer data and runs Settle;
//   4. CloseWindow(ret): return unless CanClose(); TTDialog::CloseWindow(ret) (pulls the
//      transfer data and ends the dialog); ReadField every field back; the setter;
//   5. an entry in the table of settingsdialogs.cpp.
// The Xfer* fields remember what was shown, so a field the user did not change goes back
// with the record's own value, byte for byte (no rounding through the shown text). The record
// read back into is the one in force at OK (GetX again), not the copy the dialog opened with.
//
// An open dialog shows what is in force: when a record it shows changes under it (a controller's
// line, a tool bar, another dialog's OK), every control the person has not touched takes the
// value in force, and what the dialog counts as shown moves with it; a control the person
// changed keeps the person's value. So what OK writes is what the person sees: the fields the
// person changed, over the record in force, and the untouched ones as they are in force.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app/dialogs/controls/edits.h"
#include "app/dialogs/lib/editrules.h"
#include "app/dialogs/controls/spin.h"
#include "platform/base/message.h"
#include "platform/ui/dialog.h"

class TConfig;
struct DRAHeader;

// Help button id of every settings dialog.
inline constexpr int kHelpButtonId = 9;

// Transfer fields with what was shown in them.
struct XferCheck {
  uint16_t state = 0;
  uint16_t shown = 0;
};
struct XferDouble {
  char text[dra::edits::kDoubleTextSize] = {};
  char shown[dra::edits::kDoubleTextSize] = {};
};
struct XferInt {
  char text[dra::edits::kIntTextSize] = {};
  char shown[dra::edits::kIntTextSize] = {};
};
struct XferTime {
  char text[dra::edits::kTimeTextSize] = {};
  char shown[dra::edits::kTimeTextSize] = {};
};
// A file-name edit's path.
struct XferText {
  char text[260] = {};
  char shown[260] = {};
};

// A combo box's items and selection with the position shown.
struct XferList {
  dra::ui::ComboBoxData list;
  int shown = -1;
};

// Into the transfer field (a double as EngNotation of value x factor; an int in decimal; a
// time in ttoa's forms).
void ShowField(XferCheck& x, bool value);
void ShowField(XferDouble& x, double value, double factor = 1.0);
void ShowField(XferInt& x, int value);
void ShowField(XferTime& x, int seconds);
void ShowField(XferText& x, std::string_view path);
// Items from the string table (32 characters each) or as given, `select` selected.
void ShowField(XferList& x, std::initializer_list<uint32_t> stringIds, int select);
void ShowField(XferList& x, const std::vector<std::string>& items, int select);
// Back from the transfer field: `original` when the user left the field as shown, else the
// field's reading (non-zero state is true; atof / factor; atoi; atot).
bool ReadField(const XferCheck& x, bool original);
double ReadField(const XferDouble& x, double original, double factor = 1.0);
int ReadField(const XferInt& x, int original);
int ReadField(const XferTime& x, int original);
// `original` when the selection is the one shown or there is none, else the position.
int ReadField(const XferList& x, int original);
// A path into a record's field: the person's text when changed (cut to fit, zero-filled), else
// the field keeps its own bytes.
void ReadField(const XferText& x, char* field, size_t size);
template <size_t N>
void ReadField(const XferText& x, char (&field)[N]) {
  ReadField(x, field, N);
}
// Whether the user changed the field from what was shown (ReadField gives the reading, not
// `original`).
bool Changed(const XferCheck& x);
bool Changed(const XferDouble& x);
bool Changed(const XferInt& x);
bool Changed(const XferTime& x);
bool Changed(const XferText& x);
bool Changed(const XferList& x);
// What the field holds now is what was shown: for a field the dialog itself fills in after its
// first transfer (a list built for the camera selected, a region set from the format shown),
// taken once its set-up has ended; or for a field taken as untouched.
void TakeAsShown(XferCheck& x);
void TakeAsShown(XferInt& x);
void TakeAsShown(XferList& x);

// The items of a combo box, loaded from the string table (32 characters each), with one
// selected.
void LoadComboItems(dra::ui::ComboBoxData& data, std::initializer_list<uint32_t> stringIds, int select);

// The dialog resources and strings of this module; called by every dialog constructor.
void RegisterDialogResources();

class TTDialog : public dra::ui::Dialog {
 public:
  DRA_RESPONSE_TABLE_DECL;
  TTDialog(dra::ui::Window* parent, TConfig* config, int resId);
  ~TTDialog() override;

  // The Help button: the text pop-up numbered by the resource id, from the help pop-up file,
  // 50 pixels left of and 20 above the button's top-left corner.
  void CmHelp();
  int64_t EvCommand(uint64_t wParam, int64_t lParam);
  // A command or notification (a click, OK, a selection) counts as a handler running: a follow
  // that comes in a pump it opens (a box) waits for its end, so that nothing a handler still
  // reads is replaced under it.
  int64_t WindowProc(const dra::Msg& m) override;

  // What changes under the open dialog (the settings dialogs' service passes it on from the
  // hub): the record a settings notice names (its number), or the run state. A dialog that
  // shows that record (FollowNotices) and finds it changed follows it once its loop comes round
  // (a posted message: never inside the setter or the handler that changed it); a notice of a
  // record it does not show, or of a record set as it was, costs a comparison.
  void InForceChanged(uint32_t notice);
  void RunStateChanged();
  // The message a dialog posts itself to follow what changed.
  static constexpr uint32_t kFollowInForce = dra::WM_USER + 0x3C0;

 protected:
  // The notices of the records this dialog shows (CC_UPDATE_DISPLAY, ...): while it is open it
  // follows them. A dialog that follows is set up by TTDialog::SetupWindow (below).
  void FollowNotices(std::initializer_list<uint32_t> notices);
  // The dialog follows the run state too (FollowRun).
  void FollowRunState() { FollowsRun = true; }
  // Dialog::SetupWindow; then, for a dialog that follows records, ShowInForce, the transfer
  // pushed, and Settle.
  void SetupWindow() override;
  // The records in force into the transfer fields (ShowField), as the dialog opens on them.
  virtual void ShowInForce() {}
  // The enabling and the rules between the controls, judged from what they show now: after
  // the first transfer and again after each follow.
  virtual void Settle() {}
  // A record the dialog shows changed: by default the fields follow (FollowFields with
  // ShowInForce), then Settle.
  virtual void FollowInForce();
  // The run started (true) or stopped under the dialog.
  virtual void FollowRun(bool /*running*/) {}
  // The heart of a follow: the controls pulled, `show` fills the transfer fields from the
  // records in force (ShowField: value and shown); then each bound field the person had not
  // touched takes the value in force, a touched one keeps the person's value (its shown value
  // moves on), and only the controls whose value changed are pushed. A field `show` leaves alone
  // stays as it is.
  void FollowFields(const std::function<void()>& show);
  int64_t EvFollow(uint64_t wParam, int64_t lParam);

  // Runs the constructor's control creation; an allocation failure shows the out-of-memory
  // text (string 32761) in an owner-less error box captioned with the dialog's title and
  // ends the dialog.
  void Build(const std::function<void()>& make);

  // Control objects bound to their transfer fields.
  dra::ui::CheckBox* AddCheck(int id, XferCheck& field);
  dra::ui::RadioButton* AddRadio(int id, XferCheck& field);
  dra::ui::ComboBox* AddCombo(int id, dra::ui::ComboBoxData& field);
  dra::ui::ComboBox* AddCombo(int id, XferList& field);
  // A TDblEdit of 16 characters in engineering notation with a TDoubleValidator and a
  // snapping TDblSpin.
  TDblEdit* AddDblEdit(int id, int spinId, double step, double min, double max, XferDouble& field);
  // A TIntEdit of 8 characters with `validator` (a TIntValidator when null) and a TIntSpin
  // without wrap.
  TIntEdit* AddIntEdit(int id, int spinId, int step, int min, int max, XferInt& field,
                       dra::ui::Validator* validator = nullptr);
  // A TTimeEdit (room for "999:59:59") with a TTimeValidator and a TTimeSpin.
  TTimeEdit* AddTimeEdit(int id, int spinId, unsigned long min, unsigned long max, XferTime& field);
  dra::ui::Static* AddLabel(int id);
  void EnableItem(int id, bool on);
  void EnableItems(std::initializer_list<int> ids, bool on);
  void SetItemText(int id, const char* text);
  // The text EngNotation(v).
  void SetItemValue(int id, double v);
  std::string ItemText(int id);
  // The check state of a check box or radio button (false for another control).
  bool IsChecked(int id);
  void SetChecked(int id, bool on);
  // The selected position of a combo or list box (-1: none or not a list).
  int Selected(int id);
  void SelectItem(int id, int index);
  // The items of a combo or list box, and a new list with one selected (-1: none).
  std::vector<std::string> ListItems(int id);
  void SetListItems(int id, const std::vector<std::string>& items, int select);
  // The id of the control with the focus (0: none of this dialog's).
  int FocusId();
  // The header of the frame shown in the status bar (null without a frame store).
  DRAHeader* ShownHeader();

  // A control's notification: a click without a command entry of its own (code BN_CLICKED)
  // or any other code (CBN_SELCHANGE, EN_KILLFOCUS, ...).
  virtual void Notify(int id, uint16_t code) {}

  // A file-name edit bound to its transfer field (`textLimit` as dra::ui::Edit's).
  dra::ui::Edit* AddTextEdit(int id, XferText& field, int textLimit = 0);

  TConfig* Config;

 private:
  struct Bound;
  template <class Field>
  void Bind(dra::ui::Control* control, Field& field);
  // The bytes of the followed records as the dialog last showed them.
  void NoteInForce();
  void PostFollow();

  std::vector<Bound> Fields;
  std::vector<uint32_t> Followed;
  std::vector<std::string> Noted;  // per followed notice
  bool FollowsRun = false;
  bool FollowPosted = false, RecordsChanged = false, RunChanged = false, Following = false;
  int InHandler = 0;
};
