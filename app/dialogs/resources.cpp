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

// Pieces of the settings dialogs' templates.
ui::ControlSpec Label(int id, const char* text, int x, int y, int w, uint32_t align = ui::SS_LEFT) {
  return {id, ControlClass::Static, text, align, x, y + 2, w, 9};
}
ui::ControlSpec Combo(int id, int x, int y, int w, uint32_t style = ui::CBS_DROPDOWNLIST) {
  return {id, ControlClass::ComboBox, "", style | ui::WS_TABSTOP, x, y, w, 80};
}
ui::ControlSpec Check(int id, const char* text, int x, int y, int w) {
  return {id, ControlClass::Button, text, kCheck, x, y + 1, w, 10};
}
ui::ControlSpec Radio(int id, const char* text, int x, int y, int w, bool first = false) {
  return {id, ControlClass::Button, text, ui::BS_AUTORADIOBUTTON | ui::WS_TABSTOP | (first ? ui::WS_GROUP : 0u), x,
          y + 1, w, 10};
}
ui::ControlSpec Group(const char* text, int x, int y, int w, int h) {
  return {-1, ControlClass::Button, text, ui::BS_GROUPBOX, x, y, w, h};
}
ui::ControlSpec Push(int id, const char* text, int x, int y, int w = 50) {
  return {id, ControlClass::Button, text, ui::WS_TABSTOP, x, y, w, 14};
}
// An edit with its spin at its right edge.
void EditSpin(DialogTemplate& t, int id, int spinId, int x, int y, int w) {
  t.controls.push_back({id, ControlClass::Edit, "", ui::WS_TABSTOP | ui::WS_BORDER, x, y, w, 13});
  if (spinId) t.controls.push_back({spinId, ControlClass::UpDown, "", ui::UDS_ALIGNRIGHT, x + w - 10, y, 10, 13});
}
void Add(DialogTemplate& t, std::initializer_list<ui::ControlSpec> specs) {
  t.controls.insert(t.controls.end(), specs.begin(), specs.end());
}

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

void AddDisplayTemplate() {
  DialogTemplate t;
  t.id = 16000;
  t.caption = "Beam Display";
  t.width = 344;
  const int lx = 8, cx = 90, cw = 94, rx = 198, rc = 250;
  Add(t, {Group("Beam View", 6, 4, 180, 24), Radio(16009, "2D", 20, 13, 40, true), Radio(16010, "3D", 90, 13, 40),
          Label(-1, "Cursors", lx, 34, 80), Combo(16025, cx, 34, cw),
          Label(-1, "Cursor Orientation", lx, 50, 80), Combo(16024, cx, 50, cw),
          Label(-1, "Origin Location", lx, 66, 80), Combo(16090, cx, 66, cw),
          Label(-1, "Beam Colors", lx, 82, 80), Combo(16003, cx, 82, cw),
          Label(-1, "Z Axis Scale", lx, 98, 80), Combo(16012, cx, 98, cw),
          Label(-1, "Beam Display", lx, 114, 80), Combo(18000, lx, 126, 176),
          Label(-1, "Set Reference Source", lx, 144, 80), Combo(16027, cx, 144, cw),
          Group("Display Threshold", 6, 160, 180, 34), Label(-1, "Lower", 12, 174, 24), Label(-1, "Upper", 100, 174, 24)});
  EditSpin(t, 16006, 16041, 36, 174, 60);
  EditSpin(t, 16014, 16028, 124, 174, 58);
  Add(t, {Check(16016, "Color Bar", lx, 200, 80),
          Group("2D Only", 192, 4, 146, 70), Check(16007, "Cursor Profiles", rx, 16, 120),
          Label(-1, "Crosshair", rx, 30, 50), Combo(16018, rc, 30, 80), Check(16019, "Grid", rx, 46, 120),
          Check(16020, "Cross Hatch", rx, 58, 120),
          Group("3D Only", 192, 80, 146, 120), Check(16021, "Contour", rx, 92, 60), Check(16022, "Wire Frame", rx, 104, 60)});
  ui::ControlSpec surface = Check(16023, "Surface", rc + 10, 104, 60);
  surface.hidden = true;
  surface.style |= ui::WS_DISABLED;
  t.controls.push_back(surface);
  Add(t, {Label(-1, "Rotate", rx, 120, 40), Label(-1, "Tilt", rx, 136, 40), Label(-1, "Wire Density", rx, 154, 50),
          Combo(16013, rc, 152, 80)});
  EditSpin(t, 16011, 16042, rc, 120, 44);
  EditSpin(t, 16015, 16043, rc, 136, 44);
  const int y = 218;
  Add(t, {{dra::IDOK, ControlClass::Button, "OK", ui::BS_DEFPUSHBUTTON | ui::WS_TABSTOP, 26, y, 60, 14},
          Push(dra::IDCANCEL, "Cancel", 102, y, 60), Push(kHelpButtonId, "Help", 178, y, 60),
          Push(16029, "Toolbar...", 254, y, 60)});
  t.height = y + 22;
  ui::AddDialogTemplate(std::move(t));
}

void AddSettingsTemplates() {
  AddDisplayTemplate();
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
  AddSettingsTemplates();
}

}  // namespace

void RegisterDialogResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    dra::AddStrings({
        // Beam Display
        {16051, "Off"}, {16052, "Manual"}, {16053, "Centroid"}, {16054, "Peak"}, {16055, "Detector UL"},
        {16056, "Detector LL"}, {16057, "Window UL"}, {16058, "Window LL"}, {16059, "Color Bands"},
        {16060, "Color Continuous"}, {16061, "Gray Scale"}, {16062, "Green"}, {16063, "Yellow"}, {16064, " x1 "},
        {16065, " x2 "}, {16066, " x4 "}, {16067, " x8 "}, {16068, "Auto"}, {16070, "Current Frame"},
        {16071, "Last Gauss"}, {16072, "Auto Gauss"}, {16073, "X/Y"}, {16074, "Major/Minor"}, {16075, "Origin"},
        {16076, "Reference Alone"}, {16077, "Current - Reference"}, {16078, "Current + Reference"},
        {16079, "Current and Reference"}, {16080, "Current and Current - Reference"},
        {16081, "Current and Current + Reference"}, {16082, "Current Alone"}, {16083, " x16 "},
        {16085, "Current and Column/Row Sum"}, {16099, "User Palette"},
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
