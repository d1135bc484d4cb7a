/*
 * Turns each up-down press into a value step on the paired edit. VScroll decodes WM_VSCROLL and
 * calls EvVScroll. Each subclass reads the edit's value into Value, changes it on
 * SB_THUMBPOSITION, and calls Finish, which shows Value through ShowValue. TDblSpin steps and caps
 * the value itself, while TIntSpin leaves stepping and wrapping to IntStepUp and IntStepDown.
 * TTimeSpin reuses TIntSpin with time reads and writes and a range cut to what a time edit shows.
 */
#include "app/dialogs/controls/spin.h"

#include <algorithm>

#include "app/dialogs/controls/edits.h"
#include "app/dialogs/lib/editrules.h"
#include "platform/base/queue.h"

namespace edits = dra::edits;
using dra::ui::Window;

DRA_RESPONSE_TABLE(TSpin, dra::ui::UpDown,
                   dra::OnMessage<&TSpin::VScroll>(dra::WM_VSCROLL))

TSpin::TSpin(Window* parent, int id, TTEdit* edit)
    : UpDown(parent, id, dra::ui::Rect{0, 0, 16, 24}, dra::ui::UDS_ALIGNRIGHT), Edit(edit) {
  AddStyle(dra::ui::UDS_ALIGNRIGHT);
  SetBuddy(edit);
  SetRange(-1, 1);
  SetPos(0);
}

// The high word is read as signed, so a down press arrives as -1, not 65535.
int64_t TSpin::VScroll(uint64_t wParam, int64_t) {
  EvVScroll(dra::LoWord(wParam), static_cast<int16_t>(dra::HiWord(wParam)));
  return 0;
}

// Changes one end of the up-down's own range and keeps the other.
void TSpin::SetSpinMin(int v) {
  int lo, hi;
  GetRange(lo, hi);
  SetRange(v, hi);
}

void TSpin::SetSpinMax(int v) {
  int lo, hi;
  GetRange(lo, hi);
  SetRange(lo, v);
}

// The Enter goes through the edit's EvChar, which clamps the value and posts CC_EDIT_RETURN.
// Resetting the position to 0 lets the next press again report +1 or -1.
void TSpin::Finish(uint16_t code) {
  ShowValue();
  if (Edit) Edit->UpdateWindow();
  if (code == dra::ui::SB_ENDSCROLL) {
    SetPos(0);
    if (Edit) {
      Edit->SetSelection(0, -1);
      dra::SendMessage(Edit->GetHandle(), dra::WM_CHAR, dra::ui::VK_RETURN, 0);
    }
  }
}

// --- TDblSpin ------------------------------------------------------------------------

TDblSpin::TDblSpin(Window* parent, int id, double step, double min, double max, TDblEdit* edit, bool snap)
    : TSpin(parent, id, edit), Snap(snap), Delta(step), Min(min), Max(max) {}

TDblEdit* TDblSpin::DblEdit() const { return static_cast<TDblEdit*>(Edit); }

// Up adds Delta, snaps and caps at Max. Down first shows the snapped value, which sets Value
// through the edit. If snapping already lowered it, that counts as the step; otherwise Delta is
// taken off, with Min as the floor. Example: 2.0 with Delta 1 snaps to 2.0, which is not lower, so
// the result is 1.0. Other codes just reshow the edit's value.
void TDblSpin::EvVScroll(uint16_t code, int pos) {
  if (!Edit) return;
  Value = DblEdit()->GetValue();
  if (code == dra::ui::SB_THUMBPOSITION) {
    if (pos > 0) {
      Value += Delta;
      if (Snap) Value = edits::SnapToStep(Value, Delta);
      if (Value > Max) Value = Max;
    } else if (pos < 0) {
      const double old = Value;
      // Showing the snapped value sets Value to it as shown (when the edit names this spin).
      DblEdit()->SetValue(Snap ? edits::SnapToStep(Value, Delta) : Value);
      if (!(Value < old)) Value -= Delta;
      if (Value < Min) Value = Min;
    }
  }
  Finish(code);
}

void TDblSpin::ShowValue() { DblEdit()->SetValue(Value); }

// --- TIntSpin and TTimeSpin ------------------------------------------------------------

TIntSpin::TIntSpin(Window* parent, int id, int step, int min, int max, TIntEdit* edit, bool wrap)
    : TIntSpin(parent, id, edit, step, min, max, wrap) {
  AddStyle(dra::ui::UDS_ARROWKEYS);
}

TIntSpin::TIntSpin(Window* parent, int id, TTEdit* edit, int step, int min, int max, bool wrap)
    : TSpin(parent, id, edit), Wrap(wrap), Delta(step), Min(min), Max(max) {}

// Assumes Edit is a TIntEdit; TTimeSpin overrides both for its TTimeEdit.
int TIntSpin::Read() const { return static_cast<TIntEdit*>(Edit)->GetValue(); }
void TIntSpin::Write(int v) { static_cast<TIntEdit*>(Edit)->SetValue(v); }

void TIntSpin::EvVScroll(uint16_t code, int pos) {
  // With UDS_SETBUDDYINT the up-down writes the edit itself, so this handler stays out.
  if ((Style() & dra::ui::UDS_SETBUDDYINT) || !Edit) return;
  Value = Read();
  if (code == dra::ui::SB_THUMBPOSITION) {
    if (pos > 0) Value = edits::IntStepUp(Value, Delta, Min, Max, Wrap);
    else if (pos < 0) Value = edits::IntStepDown(Value, Delta, Min, Max, Wrap);
  }
  Finish(code);
}

void TIntSpin::ShowValue() { Write(Value); }

// Starts at step 1 and the range 0 to kTimeMax, without wrap.
TTimeSpin::TTimeSpin(Window* parent, int id, TTimeEdit* edit) : TIntSpin(parent, id, edit, 1, 0, edits::kTimeMax, false) {
  // A validator attached before the spin existed bounds it too.
  if (auto* tv = edit ? dynamic_cast<TTimeValidator*>(edit->GetValidator()) : nullptr) Bound(*tv);
}

// Limits are taken before narrowing to int, so a validator bound above kTimeMax becomes kTimeMax.
void TTimeSpin::Bound(const TTimeValidator& v) {
  Min = static_cast<int>(std::min<unsigned long>(v.GetMin(), edits::kTimeMax));
  Max = static_cast<int>(std::min<unsigned long>(v.GetMax(), edits::kTimeMax));
}

int TTimeSpin::Read() const { return static_cast<TTimeEdit*>(Edit)->GetValue(); }
void TTimeSpin::Write(int v) { static_cast<TTimeEdit*>(Edit)->SetValue(v); }
