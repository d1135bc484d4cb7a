// Controls by id: static texts, buttons, check boxes, radio buttons, group boxes, edits,
// combo boxes, list boxes, up-down spins, scroll bars and gauges on Qt widgets.
//
// A control is a Window inside its parent, addressed by its control id. It is made either
// from the parent dialog's template (class, text, style and place come from the entry
// with the same id when the dialog is created) or in code with its own text, style and
// place (pixels in the parent's client area).
//
// What the controls tell their parent, in this order and whatever Qt does by default:
//   - a text change of an edit, typed or set by the program: WM_COMMAND EN_UPDATE, then
//     EN_CHANGE (lParam = the control's handle);
//   - focus: the control that loses it gets WM_KILLFOCUS before the one that gains it gets
//     WM_SETFOCUS (MoveFocus in window.h); an edit then notifies EN_KILLFOCUS / EN_SETFOCUS;
//   - a click of a button, check box or radio button: an automatic box changes its state
//     first, then BN_CLICKED;
//   - a user's choice in a combo box or list box: CBN_SELCHANGE / LBN_SELCHANGE (a choice
//     made by the program tells nobody); typing in a drop-down combo's edit: CBN_EDITCHANGE;
//     a combo's list opening and closing: CBN_DROPDOWN, CBN_CLOSEUP (around the choice);
//   - an up-down press: WM_NOTIFY UDN_DELTAPOS ("position about to change"; a non-zero
//     answer refuses the step) before each step, then WM_VSCROLL (SB_THUMBPOSITION with
//     the new position), and SB_ENDSCROLL when the press ends; the parent passes the
//     scroll messages on to the up-down itself unless it handles them;
//   - a scroll bar: WM_VSCROLL / WM_HSCROLL with the code; it does not move by itself.
// Keys typed into an edit are posted to it as WM_CHAR (through the queue, like the user's
// input); its default handling filters them through the validator and the text limit.
// Enter and Escape in a dialog belong to the dialog (default button, Cancel).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/window.h"

namespace dra::ui {

enum class ControlClass { Static, Button, Edit, ComboBox, ListBox, ScrollBar, UpDown, Gauge };
const char* ToString(ControlClass c);

// Styles (the numbers of the original platform).
inline constexpr uint32_t WS_VISIBLE = 0x10000000;
inline constexpr uint32_t WS_DISABLED = 0x08000000;
inline constexpr uint32_t WS_BORDER = 0x00800000;
inline constexpr uint32_t WS_GROUP = 0x00020000;
inline constexpr uint32_t WS_TABSTOP = 0x00010000;
inline constexpr uint32_t BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_CHECKBOX = 0x2,
                          BS_AUTOCHECKBOX = 0x3, BS_RADIOBUTTON = 0x4, BS_GROUPBOX = 0x7,
                          BS_AUTORADIOBUTTON = 0x9, BS_TYPEMASK = 0xF;
// SS_ICON: the program's icon (SetApplicationIcon) fills the control; its text stands in while
// there is none.
// SS_PATHELLIPSIS: one line; a text wider than the control is shortened in the middle of its
// path's folders ("/home/.../log.dat"), so that the file's name and the words around it stay
// readable, and the whole text is the control's tool tip. Where that is not enough the folders go
// ("…/log.dat"), then the words after the path and then those before it: the file's name is kept
// as long as the control is wider than it.
inline constexpr uint32_t SS_LEFT = 0x0, SS_CENTER = 0x1, SS_RIGHT = 0x2, SS_ICON = 0x3, SS_ETCHEDHORZ = 0x10,
                          SS_SUNKEN = 0x1000, SS_PATHELLIPSIS = 0x8000, SS_TYPEMASK = 0x1F;
inline constexpr uint32_t ES_LEFT = 0x0, ES_CENTER = 0x1, ES_RIGHT = 0x2, ES_MULTILINE = 0x4,
                          ES_AUTOHSCROLL = 0x80, ES_READONLY = 0x800;
inline constexpr uint32_t CBS_DROPDOWN = 0x2, CBS_DROPDOWNLIST = 0x3, CBS_SORT = 0x100;
inline constexpr uint32_t LBS_NOTIFY = 0x1, LBS_SORT = 0x2;
inline constexpr uint32_t SBS_HORZ = 0x0, SBS_VERT = 0x1;
inline constexpr uint32_t UDS_WRAP = 0x1, UDS_SETBUDDYINT = 0x2, UDS_ALIGNRIGHT = 0x4,
                          UDS_ARROWKEYS = 0x20, UDS_HORZ = 0x40;

// Notification codes (HiWord of WM_COMMAND's wParam; lParam = the control's handle).
inline constexpr uint16_t BN_CLICKED = 0;
inline constexpr uint16_t EN_SETFOCUS = 0x0100, EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300,
                          EN_UPDATE = 0x0400, EN_MAXTEXT = 0x0501;
inline constexpr uint16_t CBN_SELCHANGE = 1, CBN_DBLCLK = 2, CBN_SETFOCUS = 3, CBN_KILLFOCUS = 4,
                          CBN_EDITCHANGE = 5, CBN_DROPDOWN = 7, CBN_CLOSEUP = 8;
inline constexpr uint16_t LBN_SELCHANGE = 1, LBN_DBLCLK = 2;
inline constexpr uint32_t WM_NOTIFY = 0x004E;
inline constexpr int UDN_DELTAPOS = -722;
inline constexpr uint16_t BF_UNCHECKED = 0, BF_CHECKED = 1;

// WM_NOTIFY of an up-down: wParam = its id, lParam = this record (valid in the handler).
struct NmUpDown {
  Handle from = 0;
  int id = 0;
  int code = UDN_DELTAPOS;
  int pos = 0;    // the position before the step
  int delta = 0;  // +1 up, -1 down
};

// Transfer between the controls and the dialog's transfer record.
enum class TransferDirection { Get, Set };

// Combo box and list box transfer fields: the list and the selected position (-1: none).
struct ComboBoxData {
  std::vector<std::string> strings;
  int selection = -1;
  std::string selectedText;  // a drop-down combo's edit text
  void AddString(std::string_view s, bool select = false);
  void Select(int index);
  void Clear();
};
using ListBoxData = ComboBoxData;

class Edit;

// Checks the text of an edit: characters as they are typed and the whole text when the
// dialog closes (or when the program asks).
class Validator {
 public:
  virtual ~Validator() = default;
  // Whether `text` may stand in the edit while it is typed (characters only).
  virtual bool IsValidInput(const std::string& text) const { return true; }
  // The whole text.
  virtual bool IsValid(const std::string& text) const { return true; }
  // Tells the user that the text of `owner` failed (through dra::Services).
  virtual void Error(Window* owner) {}
};

// Every character of the text must lie in a set written like "0-9.+-Ee" (ranges a-b,
// a '-' first or last stands for itself).
class FilterValidator : public Validator {
 public:
  explicit FilterValidator(std::string_view charSet);
  bool IsValidInput(const std::string& text) const override;
  bool IsValid(const std::string& text) const override { return IsValidInput(text); }
  bool Allows(char c) const;

 private:
  bool allowed_[256] = {};
};

// Digits and a sign, and min <= value <= max. Error: "Value is not in the range %ld to %ld."
// (string 32522) in a warning box owned by the edit.
class RangeValidator : public FilterValidator {
 public:
  RangeValidator(long min, long max);
  bool IsValid(const std::string& text) const override;
  void Error(Window* owner) override;
  long GetMin() const { return min_; }
  long GetMax() const { return max_; }
  void SetMin(long v) { min_ = v; }
  void SetMax(long v) { max_ = v; }

 private:
  long min_;
  long max_;
};

class Control : public Window {
 public:
  // From the parent dialog's template entry with this id.
  Control(Window* parent, int id, ControlClass cls);
  // Made in code: text, style and place (pixels in the parent's client area).
  Control(Window* parent, int id, ControlClass cls, std::string_view text, uint32_t style,
          const Rect& place);
  ~Control() override;

  ControlClass Class() const { return class_; }
  uint32_t Style() const { return style_; }
  // Before Create: takes the template's style and adds `add` (as the original controls
  // add their styles in their constructors).
  void AddStyle(uint32_t add) { addStyle_ |= add; style_ |= add; }
  // Before Create: the dialog gives a template-made control its entry.
  void TakeTemplate(std::string_view text, uint32_t style, const Rect& place);
  Rect Place() const { return place_; }

  // The text (CP1252): a button's label, a static's text, an edit's contents.
  virtual std::string GetText() const;
  virtual void SetText(std::string_view text);

  void Enable(bool on);
  bool IsEnabled() const;
  void SetFontBold(bool bold);
  // Text and background colours as RGB(r, g, b) (the status bar's indicators); kept across
  // Create.
  void SetColours(uint32_t text, uint32_t background);
  uint32_t Background() const { return background_; }

  // Takes part in TransferData once a field is bound (see the subclasses' SetTransfer).
  bool HasTransfer() const { return transfer_ != nullptr; }
  virtual void Transfer(TransferDirection dir) {}
  // One line of the dialog dump: class, id, text and state.
  virtual std::string Describe() const;
  // The user's click (mouse or scripted): focus for controls that take it, then the
  // click's effect. Nothing when disabled.
  virtual void UserClick() {}
  // Whether clicking gives this control the focus.
  virtual bool TakesFocus() const { return false; }

 protected:
  QWidget* BuildWidget(QWidget* parent) override;
  // The widget of this class (the base makes the common settings afterwards).
  virtual QWidget* MakeWidget(QWidget* parent) = 0;
  // Called after style or text changes before and after creation.
  virtual void ApplyText() {}

  void* transfer_ = nullptr;
  size_t transferSize_ = 0;
  std::string text_;  // CP1252; the widget shows it

 private:
  ControlClass class_;
  uint32_t style_ = WS_VISIBLE;
  uint32_t addStyle_ = 0;
  Rect place_;
  bool bold_ = false;
  bool coloured_ = false;
  uint32_t foreground_ = 0, background_ = 0;
  void ApplyColours();
};

class Static : public Control {
 public:
  explicit Static(Window* parent, int id, int textLimit = 0);
  Static(Window* parent, int id, std::string_view text, const Rect& place, uint32_t style = SS_LEFT);
  void SetText(std::string_view text) override;

 protected:
  QWidget* MakeWidget(QWidget* parent) override;
  void ApplyText() override;

 private:
  int textLimit_ = 0;
};

// Push buttons, check boxes, radio buttons and group boxes (BS_* in the style).
class Button : public Control {
 public:
  Button(Window* parent, int id);
  Button(Window* parent, int id, std::string_view text, const Rect& place,
         uint32_t style = BS_PUSHBUTTON | WS_TABSTOP);
  uint32_t Kind() const { return Style() & BS_TYPEMASK; }
  bool IsDefault() const { return Kind() == BS_DEFPUSHBUTTON; }
  std::string Describe() const override;
  void UserClick() override;
  bool TakesFocus() const override { return Kind() != BS_GROUPBOX; }

 protected:
  QWidget* MakeWidget(QWidget* parent) override;
  void ApplyText() override;
};

class CheckBox : public Button {
 public:
  CheckBox(Window* parent, int id);
  CheckBox(Window* parent, int id, std::string_view text, const Rect& place,
           uint32_t style = BS_AUTOCHECKBOX | WS_TABSTOP);
  uint16_t GetCheck() const { return state_; }
  void SetCheck(uint16_t state);
  void Check() { SetCheck(BF_CHECKED); }
  void Uncheck() { SetCheck(BF_UNCHECKED); }
  void Toggle() { SetCheck(state_ == BF_CHECKED ? BF_UNCHECKED : BF_CHECKED); }
  // The field: an unsigned 16-bit state (0 not checked, 1 checked).
  void SetTransfer(uint16_t* state);
  void Transfer(TransferDirection dir) override;
  std::string Describe() const override;
  void UserClick() override;

 protected:
  QWidget* MakeWidget(QWidget* parent) override;
  void ApplyText() override;
  // An automatic radio button unchecks the others of its group.
  virtual void AutoState();

  uint16_t state_ = BF_UNCHECKED;
};

class RadioButton : public CheckBox {
 public:
  RadioButton(Window* parent, int id);
  RadioButton(Window* parent, int id, std::string_view text, const Rect& place,
              uint32_t style = BS_AUTORADIOBUTTON);

 protected:
  QWidget* MakeWidget(QWidget* parent) override;
  void AutoState() override;
};

class Edit : public Control {
 public:
  // textLimit: the size of the text buffer including its terminating zero (0: no limit),
  // so at most textLimit - 1 characters can be typed.
  Edit(Window* parent, int id, int textLimit = 0);
  Edit(Window* parent, int id, std::string_view text, const Rect& place, int textLimit = 0,
       bool multiline = false);
  ~Edit() override;

  std::string GetText() const override;
  // Replaces the whole text (not limited); notifies EN_UPDATE, then EN_CHANGE.
  void SetText(std::string_view text) override;
  int GetTextLimit() const { return textLimit_; }
  void SetTextLimit(int textLimit);
  // Characters [start, end); end -1 means the end of the text.
  void SetSelection(int start, int end);
  void GetSelection(int& start, int& end) const;
  bool IsReadOnly() const { return (Style() & ES_READONLY) != 0; }

  // Takes ownership (nullptr removes it).
  virtual void SetValidator(Validator* v);
  Validator* GetValidator() const { return validator_.get(); }
  // The whole text through the validator (true without one); a failure with `reportError`
  // calls the validator's Error.
  virtual bool IsValid(bool reportError);
  // When the dialog closes: an enabled edit checks its whole text with its validator (not
  // through IsValid, which subclasses may change); a failure shows the validator's error,
  // takes the focus and refuses.
  bool CanClose() override;

  // A read-out whose text the program changes often (a frame number shown every frame): while
  // the edit has no focus its text is drawn over a kept picture of the empty field, as Qt's edit
  // draws it, instead of being laid out by Qt's edit at every change; the edit takes the text
  // the moment the user comes to it (focus, mouse, keys, drops). The picture holds what the
  // parent draws under the field too (so the parent is not repainted with it): for a parent that
  // draws the same there while the field stays put, as the gadget bars do. Off by default.
  void SetLiveField(bool live);

  // The field: `size` characters including the terminating zero.
  void SetTransfer(char* buffer, size_t size);
  void Transfer(TransferDirection dir) override;
  std::string Describe() const override;
  bool TakesFocus() const override { return true; }
  void UserClick() override;

  int64_t DefaultProc(const Msg& m) override;

 protected:
  QWidget* MakeWidget(QWidget* parent) override;
  void ApplyText() override;

 private:
  friend class EditWidgetAccess;
  // A text change from the user or the program: shown, then EN_UPDATE and EN_CHANGE.
  void Changed(std::string text, int cursor);
  void TypeChar(char c);

  int textLimit_ = 0;
  std::unique_ptr<Validator> validator_;
  int selStart_ = 0, selEnd_ = 0;
  bool liveField_ = false;
};

// What combo boxes and list boxes share: the list of strings and the selected position.
class ListControl : public Control {
 public:
  int AddString(std::string_view s);
  void ClearList();
  int GetCount() const { return static_cast<int>(items_.size()); }
  std::string GetString(int index) const;
  int GetSelIndex() const { return sel_; }
  // -1 selects nothing. Tells nobody.
  void SetSelIndex(int index);
  // The first item that starts with `prefix` (case-insensitive) after `start`; -1 when none.
  int FindString(std::string_view prefix, int start = -1) const;
  // The user's choice: the focus, the selection, then the notification.
  void UserSelect(int index);
  void SetTransfer(ComboBoxData* data);
  void Transfer(TransferDirection dir) override;
  std::string Describe() const override;
  bool TakesFocus() const override { return true; }

 protected:
  using Control::Control;
  // The widget shows the list and the selection (signals blocked).
  virtual void Refill() = 0;
  virtual bool Sorted() const = 0;
  // The notification of a user's choice (0: none).
  virtual uint16_t SelectionNotice() const = 0;

  std::vector<std::string> items_;
  int sel_ = -1;
};

// A drop-down list (CBS_DROPDOWNLIST) or a drop-down combo with an edit (CBS_DROPDOWN).
class ComboBox : public ListControl {
 public:
  explicit ComboBox(Window* parent, int id);
  ComboBox(Window* parent, int id, const Rect& place, uint32_t style = CBS_DROPDOWNLIST | WS_TABSTOP);
  // A drop-down list shows its selected item; a drop-down combo its edit text.
  std::string GetText() const override;
  void SetText(std::string_view text) override;
  // The user opens and closes the list (CBN_DROPDOWN, CBN_CLOSEUP to the parent).
  void UserDropDown();
  void UserCloseUp();
  bool IsDroppedDown() const { return dropped_; }

 protected:
  QWidget* MakeWidget(QWidget* parent) override;
  void Refill() override;
  bool Sorted() const override { return (Style() & CBS_SORT) != 0; }
  uint16_t SelectionNotice() const override { return CBN_SELCHANGE; }

 private:
  bool dropped_ = false;
};

class ListBox : public ListControl {
 public:
  explicit ListBox(Window* parent, int id);
  ListBox(Window* parent, int id, const Rect& place, uint32_t style = LBS_NOTIFY | WS_BORDER | WS_TABSTOP);

 protected:
  QWidget* MakeWidget(QWidget* parent) override;
  void Refill() override;
  bool Sorted() const override { return (Style() & LBS_SORT) != 0; }
  uint16_t SelectionNotice() const override { return (Style() & LBS_NOTIFY) ? LBN_SELCHANGE : 0; }
};

// Up-down arrows. The position moves within the range by one per step (wrapping with
// UDS_WRAP); UDS_SETBUDDYINT writes it into the buddy; UDS_ALIGNRIGHT puts the arrows at
// the buddy's right edge, inside it.
class UpDown : public Control {
 public:
  UpDown(Window* parent, int id);
  UpDown(Window* parent, int id, const Rect& place, uint32_t style = UDS_ALIGNRIGHT);
  void SetBuddy(Window* buddy);
  Window* GetBuddy() const { return buddy_; }
  void SetRange(int lo, int hi);
  void GetRange(int& lo, int& hi) const { lo = lo_; hi = hi_; }
  void SetPos(int pos);
  int GetPos() const { return pos_; }
  // The user's press: `steps` steps up (> 0) or down (< 0), each announced with
  // UDN_DELTAPOS and reported with SB_THUMBPOSITION, then SB_ENDSCROLL.
  void UserPress(int steps);
  // One step of a press (the arrows' auto-repeat); EndPress ends it.
  void Step(int delta);
  void EndPress();
  std::string Describe() const override;

 protected:
  QWidget* MakeWidget(QWidget* parent) override;
  void SetupWindow() override;

 private:
  void Align();
  Window* buddy_ = nullptr;
  int lo_ = 0, hi_ = 100, pos_ = 0;
};

class ScrollBarControl : public Control {
 public:
  ScrollBarControl(Window* parent, int id);
  ScrollBarControl(Window* parent, int id, const Rect& place, uint32_t style = SBS_HORZ);
  void SetRange(int lo, int hi);
  void SetPosition(int pos);
  int GetPosition() const;
  void SetSteps(int line, int page);

 protected:
  QWidget* MakeWidget(QWidget* parent) override;
};

class Gauge : public Control {
 public:
  Gauge(Window* parent, int id);
  Gauge(Window* parent, int id, const Rect& place);
  void SetRange(int lo, int hi);
  void SetValue(int v);
  int GetValue() const { return value_; }
  std::string Describe() const override;

 protected:
  QWidget* MakeWidget(QWidget* parent) override;

 private:
  int lo_ = 0, hi_ = 100, value_ = 0;
};

// The control with `id` among the children of `parent` when it is of class T.
template <class T>
T* ControlWithId(const Window& parent, int id) {
  return dynamic_cast<T*>(parent.ChildWithId(id));
}

}  // namespace dra::ui
