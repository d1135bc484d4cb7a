// The dialog resources and strings of the settings dialogs, the comment dialog and the about
// box. Places are in dialog units.
#include <mutex>

#include "app/dialogs/ddialog.h"
#include "app/dialogs/toolbardlg.h"
#include "platform/base/text.h"

void AddPassFailLimitTemplates();  // pfdialog.cpp

using dra::ui::ControlClass;
using dra::ui::DialogTemplate;
namespace ui = dra::ui;

namespace {

constexpr uint32_t kCheck = ui::BS_AUTOCHECKBOX | ui::WS_TABSTOP;

// OK, Cancel and Help centred in a row at y.
void Buttons(DialogTemplate& t, int y, bool help = true) {
  const int n = help ? 3 : 2;
  int x = (t.width - (n * 50 + (n - 1) * 8)) / 2;
  t.controls.push_back({dra::IDOK, ControlClass::Button, "OK", ui::BS_DEFPUSHBUTTON | ui::WS_TABSTOP, x, y, 50, 14});
  x += 58;
  t.controls.push_back({dra::IDCANCEL, ControlClass::Button, "Cancel", ui::WS_TABSTOP, x, y, 50, 14});
  x += 58;
  if (help) t.controls.push_back({kHelpButtonId, ControlClass::Button, "Help", ui::WS_TABSTOP, x, y, 50, 14});
}

// Check boxes in two columns.
template <size_t N>
DialogTemplate ToolbarTemplate(int id, const char* caption, const ToolbarItem (&items)[N], int hiddenId) {
  DialogTemplate t;
  t.id = id;
  t.caption = caption;
  t.width = 220;
  const int rows = static_cast<int>((N + 1) / 2);
  for (size_t i = 0; i < N; ++i) {
    const int col = static_cast<int>(i) / rows, row = static_cast<int>(i) % rows;
    ui::ControlSpec s{items[i].id, ControlClass::Button, items[i].label, kCheck, 10 + col * 105, 8 + row * 12, 100, 10};
    if (items[i].id == hiddenId) {
      s.hidden = true;
      s.style |= ui::WS_DISABLED;
    }
    t.controls.push_back(s);
  }
  const int y = 8 + rows * 12 + 8;
  Buttons(t, y);
  t.height = y + 20;
  return t;
}

void AddTemplates() {
  {
    DialogTemplate t;
    t.id = 19000;
    t.caption = "Pass/Fail";
    t.width = 200;
    t.controls = {
        {19001, ControlClass::Button, "Master Enable Pass/Fail", kCheck, 10, 8, 150, 10},
        {-1, ControlClass::Static, "Action(s) to Perform When Test", ui::SS_LEFT, 10, 26, 112, 9},
        {19002, ControlClass::ComboBox, "", ui::CBS_DROPDOWNLIST | ui::WS_TABSTOP, 124, 24, 66, 40},
        {19003, ControlClass::Button, "TTL Pulse", kCheck, 20, 42, 100, 10},
        {19004, ControlClass::Button, "Beep", kCheck, 20, 54, 100, 10},
        {19005, ControlClass::Button, "Stop Running", kCheck, 20, 66, 100, 10},
    };
    Buttons(t, 86);
    t.height = 106;
    ui::AddDialogTemplate(std::move(t));
  }
  ui::AddDialogTemplate(ToolbarTemplate(14000, "Capture Toolbar", kCaptureToolbarItems, 0));
  ui::AddDialogTemplate(ToolbarTemplate(17000, "Beam Display Toolbar", kDisplayToolbarItems, 16023));
  {
    DialogTemplate t;
    t.id = 17010;
    t.width = 260;
    t.controls = {
        {4091, ControlClass::Static, "", ui::SS_LEFT, 8, 8, 244, 9},
        {4090, ControlClass::Edit, "", ui::WS_TABSTOP | ui::WS_BORDER | ui::ES_AUTOHSCROLL, 8, 20, 244, 13},
        {22400, ControlClass::Button, "Assign to All frames", kCheck, 8, 40, 110, 10},
        {22401, ControlClass::Button, "Assign to All and Future frames", kCheck, 122, 40, 132, 10},
    };
    Buttons(t, 58, false);
    t.height = 78;
    ui::AddDialogTemplate(std::move(t));
  }
  {
    DialogTemplate t;
    t.id = 22000;
    t.caption = "About DRA-USB";
    t.width = 240;
    t.height = 100;
    t.controls = {
        {21000, ControlClass::Static, "DRA", ui::SS_CENTER | ui::SS_SUNKEN, 6, 9, 38, 38},
        {22002, ControlClass::Static, "", ui::SS_LEFT, 52, 9, 182, 9},
        {22001, ControlClass::Static, "Version", ui::SS_LEFT, 52, 18, 182, 9},
        {22003, ControlClass::Static, "", ui::SS_LEFT, 52, 27, 182, 9},
        {22004, ControlClass::Static, "", ui::SS_LEFT, 52, 45, 182, 9},
        {dra::IDOK, ControlClass::Button, "OK", ui::BS_DEFPUSHBUTTON | ui::WS_TABSTOP, 95, 66, 50, 14},
        {22005, ControlClass::Static, "", ui::SS_RIGHT, 127, 87, 106, 8},
    };
    ui::AddDialogTemplate(std::move(t));
  }
  AddPassFailLimitTemplates();
}

}  // namespace

void RegisterDialogResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    dra::AddStrings({
        {19050, "Passes"},
        {19051, "Fails"},
        {19550, "Major Divergence"},
        {19551, "Minor Divergence"},
        {19552, "X Divergence"},
        {19553, "Y Divergence"},
        {32522, "Value is not in the range %ld to %ld."},
        {32525, "Value is not in the range %d:%d:%d to %d:%d:%d."},
        {32761, "Not enough memory for this dialog."},
    });
    AddTemplates();
  });
}
