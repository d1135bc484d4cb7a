// The spins of the control library, each paired with one edit: TDblSpin with a TDblEdit,
// TIntSpin with a TIntEdit, TTimeSpin with a TTimeEdit. The up-down only reports up and
// down (range -1..1, resting at 0); a press reads the edit's value, steps it, writes it
// back through the edit, and when the press ends sends the edit an Enter, so that the edit
// clamps and reports CC_EDIT_RETURN as if the user had typed the value.
#pragma once

#include "platform/ui/controls.h"

class TTEdit;
class TDblEdit;
class TIntEdit;
class TTimeEdit;
class TTimeValidator;

class TSpin : public dra::ui::UpDown {
 public:
  DRA_RESPONSE_TABLE_DECL;
  TSpin(dra::ui::Window* parent, int id, TTEdit* edit);

  void SetSpinMin(int v);
  void SetSpinMax(int v);
  void SetSpinValue(int v) { SetPos(v); }

 protected:
  virtual void EvVScroll(uint16_t code, int pos) {}
  // Steps 3 to 5 of a press: the value into the edit, and at the end of the press the
  // up-down back to 0, the edit's text selected and an Enter sent to it.
  void Finish(uint16_t code);
  virtual void ShowValue() = 0;
  TTEdit* Edit;

 private:
  int64_t VScroll(uint64_t wParam, int64_t lParam);
};

class TDblSpin : public TSpin {
 public:
  TDblSpin(dra::ui::Window* parent, int id, double step, double min, double max, TDblEdit* edit, bool snap);
  void SetDelta(double v) { Delta = v; }
  void SetMin(double v) { Min = v; }
  void SetMax(double v) { Max = v; }
  void SetValue(double v) { Value = v; }
  double GetDelta() const { return Delta; }
  double GetMin() const { return Min; }
  double GetMax() const { return Max; }

 protected:
  void EvVScroll(uint16_t code, int pos) override;
  void ShowValue() override;

 private:
  TDblEdit* DblEdit() const;
  bool Snap;
  double Delta, Min, Max, Value = 0;
};

class TIntSpin : public TSpin {
 public:
  TIntSpin(dra::ui::Window* parent, int id, int step, int min, int max, TIntEdit* edit, bool wrap);
  void SetDelta(int v) { Delta = v; }
  void SetMin(int v) { Min = v; }
  void SetMax(int v) { Max = v; }
  void SetValue(int v) { Value = v; }
  int GetMin() const { return Min; }
  int GetMax() const { return Max; }

 protected:
  TIntSpin(dra::ui::Window* parent, int id, TTEdit* edit, int step, int min, int max, bool wrap);
  void EvVScroll(uint16_t code, int pos) override;
  void ShowValue() override;
  // The edit's value and showing one.
  virtual int Read() const;
  virtual void Write(int v);

  bool Wrap;
  int Delta, Min, Max, Value = 0;
};

// Step 1, no wrap, from 0 to the longest time an edit shows (999:59:59), or the range of
// its edit's time validator when that is narrower.
class TTimeSpin : public TIntSpin {
 public:
  TTimeSpin(dra::ui::Window* parent, int id, TTimeEdit* edit);
  // The validator's range, cut to what the edit can show.
  void Bound(const TTimeValidator& v);

 protected:
  int Read() const override;
  void Write(int v) override;
};
