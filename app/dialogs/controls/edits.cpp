/*
 * Provides the validators and edits behind the dialogs' numeric fields, and the range pop-up those
 * edits show. TTEdit filters Tab, Enter and focus messages and reports them to its parent as
 * CC_EDIT_* messages posted with its own id. TDblEdit, TIntEdit and TTimeEdit convert between text
 * and value. Their IsValid clamps out-of-range input to the validator's bounds instead of
 * rejecting it, and they pass each value they show to the paired spin found by SpinID. The
 * validators' Error handlers put the edit's last valid value back.
 */
#include "app/dialogs/controls/edits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/dialogs/lib/editrules.h"
#include "platform/base/engnota.h"
#include "app/dialogs/controls/spin.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/base/text.h"
#include "platform/ui/dialog.h"

using dra::ui::TransferDirection;
using dra::ui::Window;
namespace edits = dra::edits;

namespace {

// The edit that owns a validator (the validators report to it).
TTEdit* Owner(Window* w) { return dynamic_cast<TTEdit*>(w); }

// Hours are not wrapped at 24. Example: 3725 seconds gives 1, 2 and 5.
void HoursMinutesSeconds(unsigned long s, int& h, int& m, int& sec) {
  h = static_cast<int>(s / 3600);
  m = static_cast<int>(s % 3600 / 60);
  sec = static_cast<int>(s % 60);
}

}  // namespace

// --- Validators ----------------------------------------------------------------------

TDoubleValidator::TDoubleValidator(double min, double max) : FilterValidator("0-9.+-Ee"), Min(min), Max(max) {}

bool TDoubleValidator::IsValid(const std::string& text) const { return edits::DoubleTextValid(text, Min, Max); }

void TDoubleValidator::Error(Window* owner) {
  if (TTEdit* e = Owner(owner)) e->RestoreValidValue();
}

// Bounds are stored rounded by EngRounded, so GetMin and GetMax return the rounded values.
void TDoubleValidator::SetMin(double v) { Min = edits::EngRounded(v); }
void TDoubleValidator::SetMax(double v) { Max = edits::EngRounded(v); }

// Runs the range validator's own error handling first, then restores the edit's last valid value.
void TIntValidator::Error(Window* owner) {
  RangeValidator::Error(owner);
  if (TTEdit* e = Owner(owner)) e->RestoreValidValue();
}

TTimeValidator::TTimeValidator(unsigned long min, unsigned long max) : FilterValidator("0-9:"), Min(min), Max(max) {}

bool TTimeValidator::IsValid(const std::string& text) const { return edits::TimeTextValid(text, Min, Max); }

// The format comes from string 32525, or the built-in fallback if that is empty, and must take six
// ints. snprintf cuts the message to 159 characters.
void TTimeValidator::Error(Window* owner) {
  std::string fmt = dra::LoadString(32525);
  if (fmt.empty()) fmt = "Value is not in the range %d:%d:%d to %d:%d:%d.";
  int h0, m0, s0, h1, m1, s1;
  HoursMinutesSeconds(Min, h0, m0, s0);
  HoursMinutesSeconds(Max, h1, m1, s1);
  char text[160];
  std::snprintf(text, sizeof text, fmt.c_str(), h0, m0, s0, h1, m1, s1);
  dra::MessageBox(owner ? owner->GetHandle() : 0, text, "DRA-USB", dra::MB_ICONWARNING | dra::MB_OK);
  if (TTEdit* e = Owner(owner)) e->RestoreValidValue();
}

// --- TTEdit --------------------------------------------------------------------------

// The range pop-up: a small window titled "Input Range" with the range text.
struct TTEdit::Popup {
  dra::ui::Window frame{nullptr, "Input Range"};
  std::unique_ptr<dra::ui::Static> text;  // goes before its frame
};

// Sends character, focus and right-button messages to the handlers below; everything else goes to
// the base Edit.
DRA_RESPONSE_TABLE(TTEdit, dra::ui::Edit,
                   dra::OnMessage<&TTEdit::EvChar>(dra::WM_CHAR),
                   dra::OnMessage<&TTEdit::EvSetFocus>(dra::WM_SETFOCUS),
                   dra::OnMessage<&TTEdit::EvKillFocus>(dra::WM_KILLFOCUS),
                   dra::OnMessage<&TTEdit::EvRButtonDown>(dra::WM_RBUTTONDOWN),
                   dra::OnMessage<&TTEdit::EvRButtonUp>(dra::WM_RBUTTONUP))

TTEdit::TTEdit(Window* parent, int id, int textLimit) : Edit(parent, id, textLimit) {}

// A null text becomes empty. The rectangle is built from position and size.
TTEdit::TTEdit(Window* parent, int id, const char* text, int x, int y, int w, int h, int textLimit, bool multiline)
    : Edit(parent, id, text ? text : "", dra::ui::Rect{x, y, x + w, y + h}, textLimit, multiline) {}

void TTEdit::SetupWindow() {
  Edit::SetupWindow();
  SetFontBold(true);
}

// The control id travels as wParam. Nothing is posted while there is no parent or the parent has
// no window handle.
void TTEdit::Post(uint32_t message) {
  if (Window* p = Parent(); p && p->GetHandle()) dra::PostMessage(p->GetHandle(), message, static_cast<uint64_t>(Id()), 0);
}

// A SpinID of 0 or -1 means no spin. The lookup needs a created parent because the spin is found
// among the parent's controls by id.
dra::ui::Control* TTEdit::Spin() const {
  if (!Parent() || !Parent()->IsCreated() || SpinID == 0 || SpinID == -1) return nullptr;
  return dra::ui::ControlWithId<dra::ui::Control>(*Parent(), SpinID);
}

// Tab and Enter are consumed, never reaching the default procedure. Edits without a validator post
// nothing for them. Enter reports errors only outside a Dialog parent. The typed edits' IsValid
// clamps and returns true, so they always post CC_EDIT_RETURN.
void TTEdit::EvChar(uint64_t key) {
  const auto c = static_cast<char>(key & 0xFF);
  if (c == '\t') {
    if (GetValidator() && IsValid(false)) Post(CC_EDIT_TAB);
    return;
  }
  if (c == '\r') {
    if (!GetValidator()) return;
    const bool inDialog = dynamic_cast<dra::ui::Dialog*>(Parent()) != nullptr;
    if (IsValid(!inDialog)) Post(CC_EDIT_RETURN);
    return;
  }
  Edit::DefaultProc(dra::Msg{GetHandle(), dra::WM_CHAR, key, 0});
}

// Display-only edits keep no focus and post nothing.
void TTEdit::EvSetFocus(uint64_t lost) {
  if (!Focus) {
    // Display-only: the focus goes straight back.
    dra::ui::MoveFocus(dra::ui::WindowFromHandle(static_cast<dra::Handle>(lost)));
    return;
  }
  Edit::DefaultProc(dra::Msg{GetHandle(), dra::WM_SETFOCUS, lost, 0});
  Post(CC_EDIT_SET_FOCUS);
}

// A valid numeric value is rewritten and reported as a return. Otherwise the spin is reset from
// the text. This runs even for display-only edits; only the default handling and
// CC_EDIT_KILL_FOCUS are kept for focusable ones.
void TTEdit::EvKillFocus() {
  if (Numeric() && GetValidator()) {
    if (IsValid(false)) {
      RewriteValue();
      Post(CC_EDIT_RETURN);
    } else {
      SyncSpin();
    }
  }
  if (!Focus) return;
  Edit::DefaultProc(dra::Msg{GetHandle(), dra::WM_KILLFOCUS, 0, 0});
  Post(CC_EDIT_KILL_FOCUS);
}

// On Set, numeric text goes through SetValueText first, so it is reformatted and the spin updated.
// strnlen keeps the read inside transferSize_ even when the buffer is not terminated.
void TTEdit::Transfer(TransferDirection dir) {
  if (dir == TransferDirection::Set && transfer_ && Numeric()) {
    const auto* field = static_cast<const char*>(transfer_);
    SetValueText(std::string(field, strnlen(field, transferSize_)));
  }
  Edit::Transfer(dir);
}

// The pop-up is about 7 pixels per character plus 16, at least 80. Example: "0 to 100" is shorter
// than "Input Range" (11 characters), so the width is 11*7+16=93. It sits 8 pixels right of and 48
// above the click. Capture makes the button-up come here even off the edit.
void TTEdit::EvRButtonDown(uint64_t, int64_t point) {
  if (!RButton) BuildRangeText();
  if (!Focus) return;
  RButton = true;
  const dra::ui::Point p = dra::ui::PointFromLParam(point);
  const dra::ui::Rect me = ScreenRect();
  Frame = std::make_shared<Popup>();
  const int w = std::max<int>(static_cast<int>(std::max(RangeText.size(), std::string("Input Range").size())) * 7 + 16, 80);
  Frame->frame.Create();
  Frame->text = std::make_unique<dra::ui::Static>(&Frame->frame, 0, RangeText, dra::ui::Rect{0, 0, w, 18}, dra::ui::SS_CENTER);
  Frame->text->Create();
  Frame->frame.Move(me.left + p.x + 8, me.top + p.y - 48, w, 18);
  Frame->frame.Show();
  SetCapture();
}

// Ignores a button-up with no matching down. Resetting Frame destroys the pop-up.
void TTEdit::EvRButtonUp() {
  if (!RButton) return;
  RButton = false;
  RangeText.clear();
  ReleaseCapture();
  Frame.reset();
}

// --- TDblEdit ------------------------------------------------------------------------

TDblEdit::TDblEdit(Window* parent, int id, int spinId, int textLimit, int digitsRight)
    : TTEdit(parent, id, textLimit), DigitsRight(digitsRight) {
  SpinID = spinId;
}

TDblEdit::TDblEdit(Window* parent, const char* text, int id, int spinId, int x, int y, int w, int h, int textLimit,
                   int digitsRight, bool smallFont, bool focus, bool multiline)
    : TTEdit(parent, id, text, x, y, w, h, textLimit, multiline), DigitsRight(digitsRight) {
  SpinID = spinId;
  SmallFont = smallFont;
  Focus = focus;
}

double TDblEdit::GetValue() const { return edits::ReadDouble(GetText()); }

// Value is read back from the formatted text, so it and the spin hold the value as shown after
// DoubleText's rounding, not the value passed in.
void TDblEdit::SetValue(double v) {
  Value = v;
  const std::string text = edits::DoubleText(v, DigitsRight);
  SetText(text);
  Value = edits::ReadDouble(text);
  if (auto* s = dynamic_cast<TDblSpin*>(Spin())) s->SetValue(Value);
}

// With no double validator both bounds read 0.0.
double TDblEdit::GetMin() const { return Own() ? Own()->GetMin() : 0.0; }
double TDblEdit::GetMax() const { return Own() ? Own()->GetMax() : 0.0; }

void TDblEdit::SetMin(double v) {
  if (TDoubleValidator* dv = Own()) dv->SetMin(v);
  if (auto* s = dynamic_cast<TDblSpin*>(Spin())) s->SetMin(v);
}

// The maximum is first passed through ShownMaximum for the current DigitsRight, so the validator
// and the spin share the same top value.
void TDblEdit::SetMax(double v) {
  v = edits::ShownMaximum(v, DigitsRight);
  if (TDoubleValidator* dv = Own()) dv->SetMax(v);
  if (auto* s = dynamic_cast<TDblSpin*>(Spin())) s->SetMax(v);
}

// Reshows the current value at the new precision. Nothing happens when the count is unchanged.
void TDblEdit::SetDigitsRight(int digits) {
  if (digits == DigitsRight) return;
  DigitsRight = digits;
  SetValue(GetValue());
}

// Reapplies the new validator's bounds through SetMin and SetMax, so the maximum is adjusted for
// DigitsRight and a spin that already exists gets the same range.
void TDblEdit::SetValidator(dra::ui::Validator* v) {
  TTEdit::SetValidator(v);
  if (TDoubleValidator* dv = Own()) {
    const double lo = dv->GetMin(), hi = dv->GetMax();
    SetMin(lo);
    SetMax(hi);
  }
}

// Example: bounds 0 to 100 and text "150" show 100, and the call returns true. Only edits without
// a double validator can fail here.
bool TDblEdit::IsValid(bool reportError) {
  TDoubleValidator* dv = Own();
  if (!dv) return TTEdit::IsValid(reportError);
  if (GetValue() < dv->GetMin()) SetValue(dv->GetMin());
  if (GetValue() > dv->GetMax()) SetValue(dv->GetMax());
  return true;
}

void TDblEdit::SyncSpin() {
  if (auto* s = dynamic_cast<TDblSpin*>(Spin())) s->SetValue(GetValue());
}

void TDblEdit::SetValueText(const std::string& text) { SetValue(edits::ReadDouble(text)); }

// A negative DigitsRight counts as 0. Each bound is cut to 15 characters and the whole text to 47.
void TDblEdit::BuildRangeText() {
  TDoubleValidator* dv = Own();
  if (!dv) return;
  const int digits = DigitsRight < 0 ? 0 : DigitsRight;
  const std::string lo = edits::DoubleText(dv->GetMin(), digits).substr(0, 15);
  const std::string hi = edits::DoubleText(dv->GetMax(), digits).substr(0, 15);
  RangeText = (lo + " to " + hi).substr(0, 47);
}


// --- TIntEdit ------------------------------------------------------------------------

TIntEdit::TIntEdit(Window* parent, int id, int spinId, int textLimit, bool focus) : TTEdit(parent, id, textLimit) {
  SpinID = spinId;
  Focus = focus;
}

TIntEdit::TIntEdit(Window* parent, const char* text, int id, int spinId, int x, int y, int w, int h, int textLimit,
                   bool smallFont, bool focus, bool multiline)
    : TTEdit(parent, id, text, x, y, w, h, textLimit, multiline) {
  SpinID = spinId;
  SmallFont = smallFont;
  Focus = focus;
}

int TIntEdit::GetValue() const { return edits::ReadInt(GetText()); }

void TIntEdit::SetValue(int v) {
  Value = v;
  SetText(std::to_string(v));
  if (auto* s = dynamic_cast<TIntSpin*>(Spin())) s->SetValue(v);
}

// Without a validator the range is empty, with the minimum above the maximum.
int TIntEdit::GetMin() const { return Own() ? static_cast<int>(Own()->GetMin()) : INT_MAX; }
int TIntEdit::GetMax() const { return Own() ? static_cast<int>(Own()->GetMax()) : INT_MIN; }

void TIntEdit::SetMin(int v) {
  if (TIntValidator* iv = Own()) iv->SetMin(v);
  if (auto* s = dynamic_cast<TIntSpin*>(Spin())) s->SetMin(v);
}

void TIntEdit::SetMax(int v) {
  if (TIntValidator* iv = Own()) iv->SetMax(v);
  if (auto* s = dynamic_cast<TIntSpin*>(Spin())) s->SetMax(v);
}

// Clamps the same way as TDblEdit::IsValid, and always returns true once a validator is attached.
bool TIntEdit::IsValid(bool reportError) {
  TIntValidator* iv = Own();
  if (!iv) return TTEdit::IsValid(reportError);
  if (GetValue() < iv->GetMin()) SetValue(static_cast<int>(iv->GetMin()));
  if (GetValue() > iv->GetMax()) SetValue(static_cast<int>(iv->GetMax()));
  return true;
}

void TIntEdit::SyncSpin() {
  if (auto* s = dynamic_cast<TIntSpin*>(Spin())) s->SetValue(GetValue());
}

void TIntEdit::SetValueText(const std::string& text) { SetValue(edits::ReadInt(text)); }

// Whole-number bounds, for example "0 to 500"; "Unknown to Unknown" without a validator.
void TIntEdit::BuildRangeText() {
  char buf[48];
  if (TIntValidator* iv = Own()) std::snprintf(buf, sizeof buf, "%ld to %ld", iv->GetMin(), iv->GetMax());
  else std::snprintf(buf, sizeof buf, "Unknown to Unknown");
  RangeText = buf;
}


// --- TTimeEdit -----------------------------------------------------------------------

namespace {
// Room for "999:59:59" and the terminator, whatever the caller asked for.
int TimeLimit(int textLimit) { return std::max(textLimit, edits::kTimeTextSize); }
}  // namespace

// The trailing bool is not used, and Focus keeps its default here.
TTimeEdit::TTimeEdit(Window* parent, int id, int spinId, int textLimit, bool) : TTEdit(parent, id, TimeLimit(textLimit)) {
  SpinID = spinId;
}

TTimeEdit::TTimeEdit(Window* parent, const char* text, int id, int spinId, int x, int y, int w, int h, int textLimit,
                     bool smallFont, bool focus, bool multiline)
    : TTEdit(parent, id, text, x, y, w, h, TimeLimit(textLimit), multiline) {
  SpinID = spinId;
  SmallFont = smallFont;
  Focus = focus;
}

int TTimeEdit::GetValue() const { return edits::ReadTime(GetText()); }

void TTimeEdit::SetValue(int seconds) {
  Value = seconds;
  SetText(edits::TimeText(seconds));
  if (auto* s = dynamic_cast<TTimeSpin*>(Spin())) s->SetValue(seconds);
}

void TTimeEdit::SetValidator(dra::ui::Validator* v) {
  TTEdit::SetValidator(v);
  // The spin never steps outside the validator's range (nor past what the edit can show).
  if (TTimeValidator* tv = Own()) {
    if (auto* s = dynamic_cast<TTimeSpin*>(Spin())) s->Bound(*tv);
  }
}

// Compares as unsigned, so a negative value (for example -1, which becomes 4294967295) is above
// the maximum and is clamped to it.
bool TTimeEdit::IsValid(bool reportError) {
  TTimeValidator* tv = Own();
  if (!tv) return TTEdit::IsValid(reportError);
  if (static_cast<unsigned long>(static_cast<unsigned>(GetValue())) < tv->GetMin()) SetValue(static_cast<int>(tv->GetMin()));
  if (static_cast<unsigned long>(static_cast<unsigned>(GetValue())) > tv->GetMax()) SetValue(static_cast<int>(tv->GetMax()));
  return true;
}

void TTimeEdit::SyncSpin() {
  if (auto* s = dynamic_cast<TTimeSpin*>(Spin())) s->SetValue(GetValue());
}

void TTimeEdit::SetValueText(const std::string& text) { SetValue(edits::ReadTime(text)); }

// Fields are not zero-padded. Example: 3725 seconds gives "1:2:5".
void TTimeEdit::BuildRangeText() {
  char buf[48];
  if (TTimeValidator* tv = Own()) {
    int h0, m0, s0, h1, m1, s1;
    HoursMinutesSeconds(tv->GetMin(), h0, m0, s0);
    HoursMinutesSeconds(tv->GetMax(), h1, m1, s1);
    std::snprintf(buf, sizeof buf, "%d:%d:%d to %d:%d:%d", h0, m0, s0, h1, m1, s1);
  } else {
    std::snprintf(buf, sizeof buf, "Unknown to Unknown");
  }
  RangeText = buf;
}

