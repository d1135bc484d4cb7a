// What DRA-USB's tool bars share: a bar of gadgets (platform/ui's GadgetWindow) holding the
// control library's edits and spins, combo boxes and tool buttons, rebuilt from the settings
// (Remake) and refreshed from them (SetValues), writing every change back through the
// configuration object.
//
// A change travels: the control reports (combo CBN_SELCHANGE, button BN_CLICKED, an edit's
// CC_EDIT_RETURN after it clamped its text, a spin press ending with an Enter on its edit) ->
// EvReturn(id) -> the bar's Apply(id) reads the control into a copy of its settings record and
// calls the hub's setter only when the field changed -> the focus goes back to the main frame.
// The setter's notice comes back through the frame (Notice) and the bar refreshes.
//
// FDropDown is true while a combo's list is open or an edit has the focus: SetValues then
// leaves every control alone, so a notice cannot overwrite a half-made choice.
// Context help: in the hub's context-help mode a click on the bar or one of its controls
// posts WM_COMMAND with the control's id (or the bar's help id) to the MDI client; tool tips
// and the edits' focus are off until the first idle pass after the mode ends.
// Command buttons the bar does not handle (Set Reference, Logging, Print, What's This?) go
// to the main frame as menu commands.
// While a Veltrim or gain run holds the user's settings (TConfig::HoldingRun) the controls that
// would change what the run uses or puts back at its end are greyed, as the run greys the menu
// bar; a change such a control still reports (an edit left as the run started) is refused with
// a word in the status bar and the control shows the setting again. Nothing reaches the run,
// so nothing is put back at its end.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "app/dialogs/controls/edits.h"
#include "app/dialogs/controls/spin.h"
#include "platform/ui/gadgets.h"

class TConfig;

// A bar's new value for a field of a packed settings record, given and taken by value (a
// reference to a packed field may be misaligned): `v` converted to the field's type, and
// `changed` set when it differs from `field`. With NonNegative, a negative `v` (a list without
// a selection) keeps the field.
template <class T, class V>
T ChangedField(T field, V v, bool& changed) {
  const T now = static_cast<T>(v);
  if (now != field) changed = true;
  return now;
}
template <class T>
T NonNegative(int v, T field) {
  return v >= 0 ? static_cast<T>(v) : field;
}

// Sizes of the numeric edits (the bold -10 face: "-444444444" / "-4.444e+444" and 16; the C
// library already uses the names INT_WIDTH and the like).
inline constexpr int kIntWidth = 86;
inline constexpr int kIntHeight = 24;
inline constexpr int kDblWidth = 93;
inline constexpr int kDblHeight = 24;
inline constexpr int kSpinWidth = 16;

inline constexpr uint32_t CM_WHATS_THIS = 0x330B;  // What's This?: context-help mode (CC_CONTEXT_HELP)

// The short hint (tool tip) of a tool-bar or status-bar id; empty when it has none.
std::string ToolbarHint(int id);

class TToolbarBase : public dra::ui::GadgetWindow {
 public:
  TToolbarBase(TConfig* config, dra::ui::Window& frame, int helpId);
  ~TToolbarBase() override;

  // Deletes every gadget and builds them again from the settings, then SetValues.
  void Remake();
  // Writes the settings copies into the controls (nothing while FDropDown).
  virtual void SetValues() = 0;
  // A notice passed on by the main frame; the bar reacts to those it lists.
  virtual void Notice(uint32_t message, int64_t lParam) {}
  // Applies control `id` (or 0x330B: context-help mode); then the focus goes to the frame.
  void EvReturn(int id);
  // The first idle pass after messages: enabling and the return of tool tips.
  bool IdleAction(long count);
  // Enables and greys the gadgets by the bar's rules (Enabled, and HeldDuringRun while a run
  // holds the user's settings). The idle pass runs it; the frame runs it at once when a run
  // greys the menu bar or gives it back, since no idle pass comes while the run's handler runs.
  void EnableGadgets();

  bool DroppedDown() const { return FDropDown; }
  int HelpId() const { return HelpIdValue; }
  TConfig* GetConfig() const { return Config; }

  int64_t WindowProc(const dra::Msg& m) override;

 protected:
  void SetupWindow() override;
  // Builds the gadgets (per bar).
  virtual void Build() = 0;
  // Reads control `id` into the settings; true when a field changed (the bar then called its
  // setter). 0x330B never reaches it.
  virtual void Apply(int id) = 0;
  // Whether the bar handles a click of this button (else it goes to the frame as a command).
  virtual bool HandlesButton(int id) const = 0;
  // Enabled state of a gadget at idle (true: enabled).
  virtual bool Enabled(int id) { return true; }
  // Whether control `id` changes what a Veltrim or gain run uses or puts back at its end (its
  // settings records, the frames), or is a menu command that the run's greyed menu bar holds
  // too: greyed while such a run holds the user's settings.
  virtual bool HeldDuringRun(int id) const { return false; }
  // True when a run holds the user's settings and control `id` is held by it: the change is
  // refused (a word in the status bar, the control shows the setting again). Apply asks it
  // before it stores a change.
  bool RefusedDuringRun(int id);
  // Double clicks on the background; keys: MK_SHIFT 0x4, MK_CONTROL 0x8.
  virtual void LeftDoubleClick(uint64_t keys) {}
  virtual void RightDoubleClick(uint64_t keys) {}

  // Builders: each appends its gadgets and a separator of 4.
  dra::ui::ComboBox& AddCombo(int id, int width, int height, std::initializer_list<const char*> items);
  dra::ui::ComboBox& AddCombo(int id, int width, int height, const std::vector<std::string>& items);
  TIntEdit& AddIntEdit(int id, int spinId, int lo, int hi, int step = 1, bool wrap = false);
  TDblEdit& AddDblEdit(int id, int spinId, double lo, double hi, double step, int digits, bool snap,
                       int height = kDblHeight);
  dra::ui::ToolButton& AddButton(int id, const char* glyph, dra::ui::ToolButton::Type type);

  // Lookups of present controls (nullptr when the item is hidden).
  dra::ui::ComboBox* Combo(int id) const { return GadgetWithId<dra::ui::ComboBox>(id); }
  TIntEdit* IntEdit(int id) const { return GadgetWithId<TIntEdit>(id); }
  TDblEdit* DblEdit(int id) const { return GadgetWithId<TDblEdit>(id); }
  dra::ui::ToolButton* Button(int id) const { return GadgetWithId<dra::ui::ToolButton>(id); }
  void SelectIndex(int id, int index);
  void SetButton(int id, bool down);

  TConfig* Config;
  dra::ui::Window& Frame;
  bool FDropDown = false;
  bool WantTooltip = true;
  std::vector<int> IdleIds;  // the gadgets' ids, kept for the idle pass (it reuses the memory)

 private:
  void ContextClick(dra::ui::Point p);
  int HelpIdValue;
  int IdleId = 0;
};
