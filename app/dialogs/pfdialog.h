// The pass/fail dialogs: the master dialog (whether and how frames are tested, which
// actions fire) and the five limit dialogs. All six work on a complete copy of the pass/fail
// record and hand the complete copy back, so the fields of the other dialogs pass through
// unchanged; a field the user did not change goes back byte for byte. While open they follow
// the pass/fail record, and the limit dialogs that label or grey their rows by the computation
// settings (the top hat's also by the aperture's shape) follow those records too.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "app/dialogs/ddialog.h"
#include "app/engine/settings/records.h"

class PassFailDialog : public TTDialog {
 public:
  PassFailDialog(dra::ui::Window* parent, TConfig* config, int resId = 19000);

 protected:
  void ShowInForce() override;
  void CloseWindow(int retValue) override;

 private:
  DRAPassFailStruct PassFail{};
  struct {
    XferList whenResults;  // 0 "Fails", 1 "Passes"
    XferCheck ttl, beep, stop, passFail;
  } Xfer;
};

// One control of a limit dialog's transfer record, bound to a field of the record by offset.
struct PassFailItem {
  enum class Kind { Check, Double, Integer } kind = Kind::Check;
  int id = 0;
  int spinId = 0;
  size_t offset = 0;  // of the field in DRAPassFailStruct
  double step = 1;
  double min = 0, max = 0;
};

// What a limit dialog makes of its labels and enabling from the settings in force: the labels
// whose text differs from the template's, and the controls greyed (the rest enabled).
struct PassFailLook {
  std::vector<std::pair<int, std::string>> texts;
  std::vector<int> greyed;
};

// The family of limit dialogs: the same construction, set-up and OK; the members differ in
// their items (in transfer order), their labels and their enabling.
class PassFailLimitDialog : public TTDialog {
 public:
  PassFailLimitDialog(dra::ui::Window* parent, TConfig* config, int resId);
  const std::vector<PassFailItem>& Items() const { return items; }

 protected:
  void ShowInForce() override;
  // Every label and every control of the rows as the settings in force want them (Look), both
  // ways: a follow that turns a rule off gives the template's text back and enables again.
  void Settle() override;
  void CloseWindow(int retValue) override;
  // The labels and greying by `Computations` (and `Aperture`), as taken by ShowInForce.
  virtual void Look(PassFailLook& /*look*/) const {}

  DRAPassFailStruct PassFail{};
  DRAComputationsStruct Computations{};
  DRAApertureStruct Aperture{};

 private:
  struct ItemXfer {
    XferCheck check;
    XferDouble dbl;
    XferInt integer;
  };
  std::vector<PassFailItem> items;
  std::vector<ItemXfer> xfer;  // sized once: the controls point into it
};

class PassFailQuantDialog : public PassFailLimitDialog {
 public:
  PassFailQuantDialog(dra::ui::Window* parent, TConfig* config, int resId = 19100)
      : PassFailLimitDialog(parent, config, resId) {}

 protected:
  void Look(PassFailLook& look) const override;
};

class PassFailEllipDialog : public PassFailLimitDialog {
 public:
  PassFailEllipDialog(dra::ui::Window* parent, TConfig* config, int resId = 19200)
      : PassFailLimitDialog(parent, config, resId) {}
};

class PassFailGaussDialog : public PassFailLimitDialog {
 public:
  PassFailGaussDialog(dra::ui::Window* parent, TConfig* config, int resId = 19300)
      : PassFailLimitDialog(parent, config, resId) {}

 protected:
  void Look(PassFailLook& look) const override;
};

class PassFailTophatDialog : public PassFailLimitDialog {
 public:
  PassFailTophatDialog(dra::ui::Window* parent, TConfig* config, int resId = 19400)
      : PassFailLimitDialog(parent, config, resId) {}

 protected:
  void Look(PassFailLook& look) const override;
};

class PassFailDivergDialog : public PassFailLimitDialog {
 public:
  PassFailDivergDialog(dra::ui::Window* parent, TConfig* config, int resId = 19500)
      : PassFailLimitDialog(parent, config, resId) {}

 protected:
  void Look(PassFailLook& look) const override;
};

// The items of a limit dialog (19100 ... 19500) in transfer order, with the spin steps for
// pixel scales sx, sy; empty for another id.
std::vector<PassFailItem> PassFailItems(int resId, double sx, double sy);
// The label statics a limit dialog renames or disables.
std::vector<int> PassFailLabels(int resId);
