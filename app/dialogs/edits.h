// The control library's checked edits and their validators.
//
// TDblEdit, TIntEdit and TTimeEdit (base TTEdit, on the window layer's Edit) clamp a value
// that is out of the validator's range when they are left or Enter reaches them (no
// message), show the allowed range while the right mouse button is held ("Input Range"),
// and post to their parent window, with wParam = the edit's id and lParam 0:
//   CC_EDIT_RETURN     Enter with a validator whose check passes; a numeric edit that
//                      loses the focus and passes its check (after clamping)
//   CC_EDIT_TAB        Tab with a validator whose check passes
//   CC_EDIT_SET_FOCUS  the edit gains the focus (and accepts it)
//   CC_EDIT_KILL_FOCUS the edit loses the focus; after CC_EDIT_RETURN
// An edit with Focus false is display-only: it hands the focus straight back.
// An edit finds its spin by control id (SpinID) among its parent's children.
#pragma once

#include <climits>
#include <string>

#include "app/engine/settings/notices.h"
#include "platform/ui/controls.h"


class TTEdit;

// Every character in "0-9.+-Ee" and Min <= atof(text) <= Max. Error: no message; the edit
// shows its last accepted value again.
class TDoubleValidator : public dra::ui::FilterValidator {
 public:
  TDoubleValidator(double min, double max);  // stored exactly
  bool IsValid(const std::string& text) const override;
  void Error(dra::ui::Window* owner) override;
  double GetMin() const { return Min; }
  double GetMax() const { return Max; }
  // Stored as EngNotation shows them (four significant digits).
  void SetMin(double v);
  void SetMax(double v);

 private:
  double Min, Max;
};

// The platform's range check; Error: its message, then the edit's last accepted value.
class TIntValidator : public dra::ui::RangeValidator {
 public:
  TIntValidator(long min, long max) : RangeValidator(min, max) {}
  void Error(dra::ui::Window* owner) override;
};

// A time text of "0-9:" read like atot, min <= seconds <= max. Error: "Value is not in the
// range %d:%d:%d to %d:%d:%d." (string 32525) in a warning box owned by the edit, captioned
// with the program's name, then the edit's last accepted value.
class TTimeValidator : public dra::ui::FilterValidator {
 public:
  TTimeValidator(unsigned long min, unsigned long max);
  bool IsValid(const std::string& text) const override;
  void Error(dra::ui::Window* owner) override;
  unsigned long GetMin() const { return Min; }
  unsigned long GetMax() const { return Max; }

 private:
  unsigned long Min, Max;
};

class TTEdit : public dra::ui::Edit {
 public:
  DRA_RESPONSE_TABLE_DECL;
  // From the dialog's template.
  TTEdit(dra::ui::Window* parent, int id, int textLimit);
  // Made at a place of the parent (tool bars, status bar).
  TTEdit(dra::ui::Window* parent, int id, const char* text, int x, int y, int w, int h, int textLimit,
         bool multiline = false);

  virtual void RestoreValidValue() {}
  using Window::SetFocus;
  void SetFocus(bool focus) { Focus = focus; }
  bool GetFocus() const { return Focus; }
  int GetSpinID() const { return SpinID; }
  const std::string& GetRangeText() const { return RangeText; }
  bool RangeShown() const { return RButton; }

 protected:
  void SetupWindow() override;
  // The range text of the pop-up (numeric edits).
  virtual void BuildRangeText() {}
  void Post(uint32_t message);
  dra::ui::Control* Spin() const;

  void EvChar(uint64_t key);
  void EvSetFocus(uint64_t lost);
  // A numeric edit with a validator first checks (clamps) its text: passed, it rewrites it
  // and posts CC_EDIT_RETURN, else it gives its spin the text's value. Then, when Focus,
  // the platform's handling and CC_EDIT_KILL_FOCUS.
  void EvKillFocus();
  // Setting data puts the field's value through SetValue first (numeric edits).
  void Transfer(dra::ui::TransferDirection dir) override;

  // What the numeric edits add: the value of their text written again, the spin told the
  // text's value, a transfer field's text set as a value.
  virtual bool Numeric() const { return false; }
  virtual void RewriteValue() {}
  virtual void SyncSpin() {}
  virtual void SetValueText(const std::string& text) {}
  void EvRButtonDown(uint64_t keys, int64_t point);
  void EvRButtonUp();

  bool Focus = true;
  int SpinID = 0;
  bool SmallFont = false;
  bool RButton = false;
  std::string RangeText;  // at most 47 characters

 private:
  struct Popup;
  std::shared_ptr<Popup> Frame;
};

class TDblEdit : public TTEdit {
 public:
  TDblEdit(dra::ui::Window* parent, int id, int spinId, int textLimit, int digitsRight);
  TDblEdit(dra::ui::Window* parent, const char* text, int id, int spinId, int x, int y, int w, int h,
           int textLimit, int digitsRight, bool smallFont, bool focus, bool multiline = false);

  double GetValue() const;
  void SetValue(double v);
  double GetMin() const;
  double GetMax() const;
  void SetMin(double v);
  void SetMax(double v);
  void SetDigitsRight(int digits);
  int GetDigitsRight() const { return DigitsRight; }
  double LastValue() const { return Value; }

  void SetValidator(dra::ui::Validator* v) override;
  bool IsValid(bool reportError) override;
  void RestoreValidValue() override { SetValue(Value); }

 protected:
  void BuildRangeText() override;
  bool Numeric() const override { return true; }
  void RewriteValue() override { SetValue(GetValue()); }
  void SyncSpin() override;
  void SetValueText(const std::string& text) override;

 private:
  TDoubleValidator* Own() const { return dynamic_cast<TDoubleValidator*>(GetValidator()); }
  int DigitsRight;
  double Value = 0;
};

class TIntEdit : public TTEdit {
 public:
  TIntEdit(dra::ui::Window* parent, int id, int spinId, int textLimit, bool focus = true);
  TIntEdit(dra::ui::Window* parent, const char* text, int id, int spinId, int x, int y, int w, int h, int textLimit,
           bool smallFont, bool focus, bool multiline = false);

  int GetValue() const;
  void SetValue(int v);
  // Without a TIntValidator the minimum is INT_MAX and the maximum INT_MIN.
  int GetMin() const;
  int GetMax() const;
  void SetMin(int v);
  void SetMax(int v);
  int LastValue() const { return Value; }

  bool IsValid(bool reportError) override;
  void RestoreValidValue() override { SetValue(Value); }

 protected:
  void BuildRangeText() override;
  bool Numeric() const override { return true; }
  void RewriteValue() override { SetValue(GetValue()); }
  void SyncSpin() override;
  void SetValueText(const std::string& text) override;

 private:
  TIntValidator* Own() const { return dynamic_cast<TIntValidator*>(GetValidator()); }
  int Value = 0;
};

// Times in seconds shown as h:mm:ss. Its text and transfer field hold "999:59:59" and the
// terminator (edits::kTimeTextSize); a validator's range also bounds the spin.
class TTimeEdit : public TTEdit {
 public:
  TTimeEdit(dra::ui::Window* parent, int id, int spinId, int textLimit, bool unused = false);
  TTimeEdit(dra::ui::Window* parent, const char* text, int id, int spinId, int x, int y, int w, int h, int textLimit,
            bool smallFont, bool focus, bool multiline = false);

  int GetValue() const;
  void SetValue(int seconds);
  int LastValue() const { return Value; }

  void SetValidator(dra::ui::Validator* v) override;
  bool IsValid(bool reportError) override;
  void RestoreValidValue() override { SetValue(Value); }

 protected:
  void BuildRangeText() override;
  bool Numeric() const override { return true; }
  void RewriteValue() override { SetValue(GetValue()); }
  void SyncSpin() override;
  void SetValueText(const std::string& text) override;

 private:
  TTimeValidator* Own() const { return dynamic_cast<TTimeValidator*>(GetValidator()); }
  int Value = 0;
};
