// The tool bars' common part: building, applying, drop-down bookkeeping, context help, idle.
#include "app/shell/halvickgadget.h"

#include <utility>

#include "app/engine/hub/config.h"
#include "app/shell/statbar.h"
#include "platform/base/queue.h"

namespace {

// An id with its tool-tip text; several ids share one text, such as 13002 and 13019, which both
// give "Capture Interval".
struct Hint {
  int id;
  const char* text;
};

// Short parts of the hint strings: what the tool tips show.
constexpr Hint kHints[] = {
    // Capture tool bar.
    {13001, "Capture Method"}, {13002, "Capture Interval"}, {13019, "Capture Interval"},
    {13004, "Block Length"}, {13022, "Block Length"}, {12093, "Integration"}, {12094, "Integration"},
    {13005, "Post Process File"}, {13097, "Video Gain"}, {13024, "Video Gain"},
    {13021, "Video Black Level"}, {13025, "Video Black Level"}, {13020, "Camera Exposure"},
    {13012, "Camera Exposure"}, {13007, "Trigger Type"}, {13008, "Trigger Out Interval"},
    {13026, "Trigger Out Interval"}, {13010, "Video Trigger"}, {13015, "Summing"},
    {13016, "Summing Frames"}, {13028, "Summing Frames"}, {13013, "Average"},
    {13014, "Average Frames"}, {13027, "Average Frames"}, {13017, "Reference Subtract"},
    {13039, "Gain Correct"}, {13095, "Write Protect"}, {13067, "What's This?"}, {10020, "Print"},
    {10008, "Set Reference"}, {10009, "Logging"}, {13093, "Save Configuration"},
    // Display tool bar.
    {16010, "2D <=> 3D"}, {16009, "2D/3D Beam Display Toggle"}, {16025, "Cursor Mode"},
    {16003, "Beam Colors"}, {16017, "Select a Palette"}, {16012, " Z Scale"},
    {18000, "Beam Display Style"}, {16027, "Reference Source"}, {16016, "Color Bar"},
    {16024, "Cursor Orientation"}, {16018, "Crosshair Mode"}, {16019, "2D Grid"},
    {16022, "3D Wire Frame"}, {16020, "3D CrossHatch"}, {16021, "3D Contour"}, {16023, "3D Solid"},
    {16013, "3D Wire Frame Density"}, {16030, "Copy Image to ClipBoard"},
    {16002, "Copy Image to Wallpaper"},
    // Aperture tool bar.
    {11001, "Draw Shape"}, {11002, "X Center"}, {11004, "X Center"}, {11003, "Y Center"},
    {11015, "Y Center"}, {11007, "Major Axis"}, {11016, "Major Axis"}, {11008, "Minor Axis"},
    {11017, "Minor Axis"}, {11009, "Rotation"}, {11010, "Rotation"}, {11011, "Display Shape"},
    {11012, "Auto Aperture"}, {11025, "Auto Aperture Multiple"},
    // Status bar.
    {12101, "Veltrim Disabled/On/Off"}, {12102, "Ref Sub Disabled/On/Off"},
    {12103, "Gain Correct Disabled/On/Off"}, {12104, "X Cursor Position"},
    {12106, "Y Cursor Position"}, {12108, "Value at Cursor"}, {12109, "Cursor to Crosshair Distance"},
    {12110, "Current Frame Number"}, {12112, "Frames Between Capture"}, {12113, "Capture Rate of Camera"},
    {12115, "Frame/Time To Go"},
};

}  // namespace

// A linear search of kHints where the first entry with the id wins. An unknown id gives an empty
// string: SetHint takes it as it is, and RefusedDuringRun replaces it with "The tool bar".
std::string ToolbarHint(int id) {
  for (const Hint& h : kHints) {
    if (h.id == id) return h.text;
  }
  return {};
}

// Registers IdleAction with the current message queue and keeps the returned id so the destructor
// removes that same handler; the lambda captures this, so the handler must not outlive the bar.
TToolbarBase::TToolbarBase(TConfig* config, dra::ui::Window& frame, int helpId)
    : GadgetWindow(frame), Config(config), Frame(frame), HelpIdValue(helpId) {
  IdleId = dra::MessageQueue::Current().AddIdleHandler([this](long count) { return IdleAction(count); });
}

// The idle handler goes first, so no idle pass reaches IdleAction while the gadgets are being
// deleted.
TToolbarBase::~TToolbarBase() {
  dra::MessageQueue::Current().RemoveIdleHandler(IdleId);
  RemoveAll();
}

// Builds the gadgets once the window exists; since IsCreated then holds, Remake also lays them
// out.
void TToolbarBase::SetupWindow() {
  GadgetWindow::SetupWindow();
  Remake();
}

// Old gadgets go before Build appends new ones with the same ids, and SetValues needs the built
// controls to write into. Layout waits for a created window; SetupWindow calls Remake again at
// that point.
void TToolbarBase::Remake() {
  RemoveAll();
  Build();
  SetValues();
  if (IsCreated()) LayoutSession();
}

// Does nothing when the combo is absent (a hidden item), so a bar's SetValues can call it for
// every id.
void TToolbarBase::SelectIndex(int id, int index) {
  if (dra::ui::ComboBox* c = Combo(id)) c->SetSelIndex(index);
}

void TToolbarBase::SetButton(int id, bool down) {
  if (dra::ui::ToolButton* b = Button(id)) b->SetDown(down);
}

// A drop-down list combo, so no typed text, only a selection. Its hint comes from kHints by id,
// and a separator of 4 follows it.
dra::ui::ComboBox& TToolbarBase::AddCombo(int id, int width, int height, const std::vector<std::string>& items) {
  // Insertion order: the list index is the setting.
  auto& c = Insert(std::make_unique<dra::ui::ComboBox>(this, id, dra::ui::Rect{0, 0, width, height},
                                                       dra::ui::CBS_DROPDOWNLIST),
                   width, height);
  c.SetFontBold(true);
  for (const std::string& s : items) c.AddString(s);
  SetHint(id, ToolbarHint(id));
  InsertSeparator(4);
  return c;
}

// Copies the literals into strings and defers to the vector overload, so both build combos the
// same way.
dra::ui::ComboBox& TToolbarBase::AddCombo(int id, int width, int height, std::initializer_list<const char*> items) {
  std::vector<std::string> list;
  for (const char* s : items) list.emplace_back(s);
  return AddCombo(id, width, height, list);
}

// The validator holds typed text to lo..hi. The spin, made only for a positive spinId, gets the
// same bounds, the step and wrap, and is tied to this edit.
TIntEdit& TToolbarBase::AddIntEdit(int id, int spinId, int lo, int hi, int step, bool wrap) {
  auto& e = Insert(std::make_unique<TIntEdit>(this, "", id, spinId, 0, 0, kIntWidth, kIntHeight, 9, true, true),
                   kIntWidth, kIntHeight);
  e.SetValidator(new TIntValidator(lo, hi));
  SetHint(id, ToolbarHint(id));
  if (spinId > 0) {
    Insert(std::make_unique<TIntSpin>(this, spinId, step, lo, hi, &e, wrap), kSpinWidth, kIntHeight);
    SetHint(spinId, "");  // spins show no tool tip
  }
  InsertSeparator(4);
  return e;
}

// As AddIntEdit for doubles: digits goes to the edit, snap to the spin, and height replaces
// kDblHeight for both.
TDblEdit& TToolbarBase::AddDblEdit(int id, int spinId, double lo, double hi, double step, int digits, bool snap,
                                   int height) {
  auto& e = Insert(std::make_unique<TDblEdit>(this, "", id, spinId, 0, 0, kDblWidth, height, 17, digits, true, true),
                   kDblWidth, height);
  e.SetValidator(new TDoubleValidator(lo, hi));
  SetHint(id, ToolbarHint(id));
  if (spinId > 0) {
    Insert(std::make_unique<TDblSpin>(this, spinId, step, lo, hi, &e, snap), kSpinWidth, height);
    SetHint(spinId, "");
  }
  InsertSeparator(4);
  return e;
}

dra::ui::ToolButton& TToolbarBase::AddButton(int id, const char* glyph, dra::ui::ToolButton::Type type) {
  dra::ui::ToolButton& b = InsertButton(id, glyph, type);
  SetHint(id, ToolbarHint(id));
  InsertSeparator(4);
  return b;
}

// CM_WHATS_THIS applies nothing and turns off tool tips and the edits' focus; IdleAction turns
// them back on once the hub leaves context-help mode. An id of 0 applies nothing but still moves
// the focus.
void TToolbarBase::EvReturn(int id) {
  if (id == static_cast<int>(CM_WHATS_THIS)) {
    // Context-help mode: no tool tips, and a click on an edit must reach the bar.
    WantTooltip = false;
    EnableTooltips(false);
    for (int gid : GadgetIds()) {
      if (auto* e = GadgetWithId<TTEdit>(gid)) e->SetFocus(false);
    }
    return;
  }
  if (id != 0) Apply(id);
  // The keyboard leaves the bar; an edit left by a click elsewhere leaves the focus there.
  dra::ui::MoveFocusFrom(*this, &Frame);
}

// Runs at every idle pass, so it calls Enable only on a change of state. A control is on only when
// Enabled says so and, while a run holds the settings, HeldDuringRun does not; id 0 is skipped.
void TToolbarBase::EnableGadgets() {
  if (!IsCreated() || !Config) return;
  const bool held = Config->HoldingRun() != nullptr;
  GadgetIds(IdleIds);
  for (int id : IdleIds) {
    if (id == 0) continue;
    if (auto* c = GadgetWithId<dra::ui::Control>(id)) {
      const bool on = !(held && HeldDuringRun(id)) && Enabled(id);
      if (c->IsEnabled() != on) c->Enable(on);
    }
  }
}

// False when no run holds the settings or the id is free of it; otherwise the change is reported
// and undone.
bool TToolbarBase::RefusedDuringRun(int id) {
  const char* run = Config ? Config->HoldingRun() : nullptr;
  if (!run || !HeldDuringRun(id)) return false;
  // Said where the person looks for the bar's words, as a controller hears its status.
  std::string what = ToolbarHint(id);
  if (what.empty()) what = "The tool bar";
  if (auto* bar = dynamic_cast<TStatusBarModel*>(Config->GetStatusBar()))
    bar->UpdateDebug(what + " - cannot change while " + run + " runs");
  // The control shows the setting in force again, also an edit that still counts as being typed
  // into (its focus notice comes after its value).
  const bool typing = std::exchange(FDropDown, false);
  // FDropDown is cleared around SetValues so even the control being typed into is rewritten, then
  // restored for that edit's later focus notice.
  SetValues();
  FDropDown = typing;
  return true;
}

// Acts only on the first idle call after messages (count 0); returning false asks the queue for no
// further idle calls.
bool TToolbarBase::IdleAction(long count) {
  if (count != 0 || !IsCreated() || !Config) return false;
  EnableGadgets();
  if (!WantTooltip && !Config->GetContextHelp()) {
    WantTooltip = true;
    EnableTooltips(true);
    for (int gid : GadgetIds()) {
      if (auto* e = GadgetWithId<TTEdit>(gid)) e->SetFocus(true);
    }
  }
  return false;
}

// The gadget under the point gives the id posted; on the background (no positive id) the bar's own
// help id is posted instead.
void TToolbarBase::ContextClick(dra::ui::Point p) {
  WantTooltip = false;
  EnableTooltips(false);
  const int id = GadgetIdAt(p);
  dra::PostMessage(Config->GetClient(), dra::WM_COMMAND, static_cast<uint64_t>(id > 0 ? id : HelpIdValue), 0);
}

// Only a selection change with a non-zero lParam is applied; opening and closing a list just set
// and clear FDropDown.
int64_t TToolbarBase::WindowProc(const dra::Msg& m) {
  switch (m.message) {
    case dra::WM_COMMAND: {
      const int id = dra::LoWord(m.wParam);
      const uint16_t code = dra::HiWord(m.wParam);
      if (code == dra::ui::CBN_DROPDOWN) FDropDown = true;
      else if (code == dra::ui::CBN_CLOSEUP) FDropDown = false;
      else if (code == dra::ui::CBN_SELCHANGE && m.lParam != 0) EvReturn(id);
      else if (code == dra::ui::BN_CLICKED) {
        // A button the bar handles goes through EvReturn like any control, a refused one stops
        // here, and the rest are posted to the frame as menu commands once it has a handle.
        if (HandlesButton(id))
          EvReturn(id);
        else if (RefusedDuringRun(id))
          return 0;
        else if (Frame.GetHandle())  // a menu command: up to the main frame
          dra::PostMessage(Frame.GetHandle(), dra::WM_COMMAND, static_cast<uint64_t>(id), 0);
      }
      return 0;
    }
    // wParam carries the edit's id.
    case CC_EDIT_RETURN:
      EvReturn(static_cast<int>(m.wParam));
      return 0;
    // An edit with the focus counts as a half-made choice like an open list, so SetValues leaves
    // the controls alone until the focus leaves.
    case CC_EDIT_SET_FOCUS: FDropDown = true; return 0;
    case CC_EDIT_KILL_FOCUS: FDropDown = false; return 0;
    case dra::WM_LBUTTONDOWN:
      if (Config && Config->GetContextHelp()) ContextClick(dra::ui::PointFromLParam(m.lParam));
      return 0;
    // A click on a child control arrives here as WM_PARENTNOTIFY with WM_LBUTTONDOWN in the low
    // word; in context-help mode it is treated like a click on the bar.
    case dra::ui::WM_PARENTNOTIFY:
      if (dra::LoWord(m.wParam) == dra::WM_LBUTTONDOWN && Config && Config->GetContextHelp())
        ContextClick(dra::ui::PointFromLParam(m.lParam));
      return 0;
    case dra::WM_LBUTTONDBLCLK: LeftDoubleClick(m.wParam); return 0;
    case dra::WM_RBUTTONDBLCLK: RightDoubleClick(m.wParam); return 0;
    default: break;
  }
  // Every other message goes to the gadget window; WM_COMMAND and the handled messages never reach
  // it.
  return GadgetWindow::WindowProc(m);
}
