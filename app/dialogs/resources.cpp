// The dialog resources and strings of the settings dialogs, the comment dialog and the about
// box. Places are in dialog units.
#include <mutex>

#include "app/dialogs/ddialog.h"
#include "app/dialogs/toolbardlg.h"
#include "platform/base/text.h"

// Adds the five limit dialogs' templates; AddTemplates calls it after the master pass/fail
// template, so all six are registered together.
void AddPassFailLimitTemplates();  // pfdialog.cpp

using dra::ui::ControlClass;
using dra::ui::DialogTemplate;
namespace ui = dra::ui;

namespace {

// Every check box, here and in the toolbar and pass/fail templates, toggles itself and takes a tab
// stop.
constexpr uint32_t kCheck = ui::BS_AUTOCHECKBOX | ui::WS_TABSTOP;

// Pieces of the settings dialogs' templates.
ui::ControlSpec Label(int id, const char* text, int x, int y, int w, uint32_t align = ui::SS_LEFT) {
  // Moved down 2 and made 9 high, the text sits centred against a 13-high edit or combo placed at
  // the same y: (13 - 9) / 2 = 2.
  return {id, ControlClass::Static, text, align, x, y + 2, w, 9};
}
ui::ControlSpec Combo(int id, int x, int y, int w, uint32_t style = ui::CBS_DROPDOWNLIST) {
  // Combos always take a tab stop; passing CBS_DROPDOWN instead of the default gives the editable
  // kind that the shutter row uses.
  return {id, ControlClass::ComboBox, "", style | ui::WS_TABSTOP, x, y, w, 80};
}
ui::ControlSpec Check(int id, const char* text, int x, int y, int w) {
  // One unit down and 10 high centres the box on a 13-high row, matching the labels beside edits.
  return {id, ControlClass::Button, text, kCheck, x, y + 1, w, 10};
}
ui::ControlSpec Radio(int id, const char* text, int x, int y, int w, bool first = false) {
  // Only the first radio of a set passes first = true, which adds WS_GROUP and starts a new group;
  // 2D/3D and Frame Buffer/File each begin this way.
  return {id, ControlClass::Button, text, ui::BS_AUTORADIOBUTTON | ui::WS_TABSTOP | (first ? ui::WS_GROUP : 0u), x,
          y + 1, w, 10};
}
ui::ControlSpec Group(const char* text, int x, int y, int w, int h) {
  // Group boxes get id -1 and no tab stop; they frame the controls placed inside them.
  return {-1, ControlClass::Button, text, ui::BS_GROUPBOX, x, y, w, h};
}
ui::ControlSpec Push(int id, const char* text, int x, int y, int w = 50) {
  // Push buttons are 14 high like the OK row; the width defaults to 50.
  return {id, ControlClass::Button, text, ui::WS_TABSTOP, x, y, w, 14};
}
// An edit with its spin at its right edge.
void EditSpin(DialogTemplate& t, int id, int spinId, int x, int y, int w) {
  // The edit is 13 high, the row height that the Label and Check offsets are tuned to.
  t.controls.push_back({id, ControlClass::Edit, "", ui::WS_TABSTOP | ui::WS_BORDER, x, y, w, 13});
  // The spin, 10 wide, covers the edit's last 10 units, from x + w - 10 to x + w; a spinId of 0
  // leaves a bare edit.
  if (spinId) t.controls.push_back({spinId, ControlClass::UpDown, "", ui::UDS_ALIGNRIGHT, x + w - 10, y, 10, 13});
}
void Add(DialogTemplate& t, std::initializer_list<ui::ControlSpec> specs) {
  // Specs are appended in the order given, after any already in t.
  t.controls.insert(t.controls.end(), specs.begin(), specs.end());
}

// OK, Cancel and Help centred in a row at y.
void Buttons(DialogTemplate& t, int y, bool help = true) {
  // Three buttons of 50 with two gaps of 8 take 166 units, and two buttons take 108.
  const int n = help ? 3 : 2;
  // Width 200 with Help gives x = (200 - 166) / 2 = 17, then 75 and 133; without Help in a
  // 260-wide template, x = (260 - 108) / 2 = 76.
  int x = (t.width - (n * 50 + (n - 1) * 8)) / 2;
  t.controls.push_back({dra::IDOK, ControlClass::Button, "OK", ui::BS_DEFPUSHBUTTON | ui::WS_TABSTOP, x, y, 50, 14});
  x += 58;
  t.controls.push_back({dra::IDCANCEL, ControlClass::Button, "Cancel", ui::WS_TABSTOP, x, y, 50, 14});
  x += 58;
  // Help gets kHelpButtonId; t.height is left to the caller, which sets it about 20 to 22 below y.
  if (help) t.controls.push_back({kHelpButtonId, ControlClass::Button, "Help", ui::WS_TABSTOP, x, y, 50, 14});
}

// Check boxes in two columns.
template <size_t N>
DialogTemplate ToolbarTemplate(int id, const char* caption, const ToolbarItem (&items)[N], int hiddenId) {
  // Width 220 fits two 100-wide columns at x = 10 and x = 115.
  DialogTemplate t;
  t.id = id;
  t.caption = caption;
  t.width = 220;
  // Rows round up, so the first column is never shorter: N = 5 gives 3 rows, with items 0 to 2 in
  // column 0 and items 3 and 4 in column 1.
  const int rows = static_cast<int>((N + 1) / 2);
  for (size_t i = 0; i < N; ++i) {
    // Filling runs down each column before moving right, since i / rows picks the column.
    const int col = static_cast<int>(i) / rows, row = static_cast<int>(i) % rows;
    ui::ControlSpec s{items[i].id, ControlClass::Button, items[i].label, kCheck, 10 + col * 105, 8 + row * 12, 100, 10};
    // The item whose id is hiddenId is both hidden and disabled, like the Surface check in the
    // display template; the capture toolbar passes 0.
    if (items[i].id == hiddenId) {
      s.hidden = true;
      s.style |= ui::WS_DISABLED;
    }
    t.controls.push_back(s);
  }
  // 8 units of margin above the first row, 12 per row and 8 before the buttons; the height then
  // leaves 6 under the 14-high buttons.
  const int y = 8 + rows * 12 + 8;
  Buttons(t, y);
  t.height = y + 20;
  return t;
}

// Two columns: labels at lx with combos at cx on the left, and the 2D-only and 3D-only groups at
// rx with their controls at rc on the right.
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
  // Surface is built hidden and disabled; its id 16023 is also the item that the display toolbar
  // hides.
  ui::ControlSpec surface = Check(16023, "Surface", rc + 10, 104, 60);
  surface.hidden = true;
  surface.style |= ui::WS_DISABLED;
  t.controls.push_back(surface);
  Add(t, {Label(-1, "Rotate", rx, 120, 40), Label(-1, "Tilt", rx, 136, 40), Label(-1, "Wire Density", rx, 154, 50),
          Combo(16013, rc, 152, 80)});
  EditSpin(t, 16011, 16042, rc, 120, 44);
  EditSpin(t, 16015, 16043, rc, 136, 44);
  // Four buttons of 60 with 16-unit gaps are placed by hand, since Buttons lays out three at most;
  // the fourth carries id 16029, as in the capture template.
  const int y = 218;
  Add(t, {{dra::IDOK, ControlClass::Button, "OK", ui::BS_DEFPUSHBUTTON | ui::WS_TABSTOP, 26, y, 60, 14},
          Push(dra::IDCANCEL, "Cancel", 102, y, 60), Push(kHelpButtonId, "Help", 178, y, 60),
          Push(16029, "Toolbar...", 254, y, 60)});
  t.height = y + 22;
  ui::AddDialogTemplate(std::move(t));
}

// OK, Cancel, Help and a fourth button in a row at y.
void Buttons4(DialogTemplate& t, int y, int id4, const char* text4) {
  // Four 60-wide buttons with three gaps of 12 take 276; the 330-wide capture template gives x =
  // 27, then 99, 171 and 243.
  const int x = (t.width - (4 * 60 + 3 * 12)) / 2;
  Add(t, {{dra::IDOK, ControlClass::Button, "OK", ui::BS_DEFPUSHBUTTON | ui::WS_TABSTOP, x, y, 60, 14},
          Push(dra::IDCANCEL, "Cancel", x + 72, y, 60), Push(kHelpButtonId, "Help", x + 144, y, 60),
          Push(id4, text4, x + 216, y, 60)});
  // Unlike Buttons, this sets the height itself, 22 under the row.
  t.height = y + 22;
}

void AddCaptureTemplate() {
  DialogTemplate t;
  t.id = 13000;
  t.caption = "Capture";
  t.width = 330;
  const int lx = 8, ex = 80;
  // Labels given real ids such as 13048 or 13003 can be reached by the dialog by id; those with -1
  // cannot.
  Add(t, {Label(-1, "Method", lx, 6, 60), Combo(13001, ex, 6, 80), Label(13048, "Interval", lx, 22, 60),
          Label(13003, "Block Length", lx, 38, 70)});
  EditSpin(t, 13002, 13019, ex, 22, 60);
  EditSpin(t, 13004, 13022, ex, 38, 60);
  // The post process box frames two radios in one group, the path edit with its Browse button, and
  // the start and number rows.
  Add(t, {Group("", 4, 54, 162, 80), Label(13044, "Post Process", lx, 58, 70),
          Radio(13040, "Frame Buffer", lx + 4, 70, 70, true), Radio(13041, "File", ex + 10, 70, 50),
          {13038, ControlClass::Edit, "", ui::WS_TABSTOP | ui::WS_BORDER | ui::ES_AUTOHSCROLL, lx, 84, 110, 13},
          Push(13005, "Browse...", lx + 114, 84, 40), Label(13042, "Start", lx, 100, 60),
          Label(13043, "Number", lx, 116, 60)});
  EditSpin(t, 13030, 13031, ex, 100, 60);
  EditSpin(t, 13029, 13032, ex, 116, 60);
  Add(t, {Group("Trigger", 4, 138, 162, 42), Label(13075, "Type", lx, 150, 60), Combo(13007, ex, 150, 80),
          Label(13009, "Video Trigger Level", lx, 164, 72), Combo(13010, ex, 164, 80)});
  // Right column: checks at rx with their number edits indented under them at rex; id 16027
  // repeats the display template's reference-source combo.
  const int rx = 176, rex = 250;
  Add(t, {Check(13015, "Frame Summing", rx, 6, 120), Label(13045, "Number of Frames", rx + 8, 20, 66),
          Check(13013, "Frame Average", rx, 38, 120), Label(13046, "Number of Frames", rx + 8, 52, 66),
          Check(13039, "Gain Correction", rx, 72, 120), Check(13017, "Reference Subtract", rx, 86, 120),
          Label(-1, "Convolution", rx, 104, 70), Combo(13069, rex, 104, 72),
          Label(-1, "Set Reference Source", rx, 122, 74), Combo(16027, rex, 122, 72)});
  EditSpin(t, 13016, 13028, rex, 20, 50);
  EditSpin(t, 13014, 13027, rex, 52, 50);
  Buttons4(t, 188, 16029, "Toolbar...");
  ui::AddDialogTemplate(std::move(t));
}

void AddComputationsTemplate() {
  DialogTemplate t;
  t.id = 15000;
  t.caption = "Computations";
  t.width = 370;
  const int lx = 8, ex = 84;
  Add(t, {Label(-1, "Energy of Beam", lx, 6, 74), Combo(15028, ex + 68, 6, 28),
          Group("", 4, 20, 194, 68), Check(15001, "Quantitative", lx, 26, 100),
          Label(-1, "Beam Width Method", lx, 40, 74), Combo(15002, ex, 40, 108), Label(15029, "Clip %", lx, 56, 74),
          Label(15030, "Multiplier", lx, 72, 74), Check(15009, "Elliptical", lx, 94, 100),
          Check(15010, "Gauss Fit", lx, 110, 72), Combo(15011, ex, 110, 108), Check(15012, "Top Hat", lx, 126, 72),
          Combo(15013, ex, 126, 108)});
  // The energy edit and its spin end at 148, and the combo 15028 starts at ex + 68 = 152 on the
  // same row.
  EditSpin(t, 15026, 15027, ex, 6, 64);
  // The clip row holds two edits, 15005 at x 74 and 15003 at x 136.
  EditSpin(t, 15005, 15006, 74, 56, 60);
  EditSpin(t, 15003, 15004, 136, 56, 60);
  EditSpin(t, 15007, 15008, 74, 72, 60);
  // The right column holds divergence, histogram and statistics; the frames and time rows use ids
  // 15031, 15032, 15019 and 15024, which the logging template uses too.
  const int rx = 208, rex = 276;
  Add(t, {Check(15014, "Divergence", rx, 6, 64), Combo(15033, rex, 6, 86), Label(15034, "Focal Length, m", rx, 22, 66),
          Label(15035, "Separation, m", rx, 38, 66), Label(15038, "X Ref. Dia.", rx, 54, 66),
          {15039, ControlClass::Button, "Set", ui::WS_TABSTOP, rex + 66, 54, 20, 13}, Label(15042, "Y Ref. Dia.", rx, 70, 66),
          Check(15017, "Histogram", rx, 90, 64), Label(-1, "Bucket Size", rx, 104, 66),
          Check(15018, "Statistics", rx, 122, 64), Combo(15023, rex, 122, 86), Label(15031, "Frames", rx, 138, 66),
          Label(15032, "HHH:MM:SS", rx, 154, 66)});
  EditSpin(t, 15015, 15016, rex, 22, 64);
  EditSpin(t, 15036, 15037, rex, 38, 64);
  EditSpin(t, 15040, 15041, rex, 54, 64);
  EditSpin(t, 15044, 15045, rex, 70, 64);
  EditSpin(t, 15021, 15022, rex, 104, 50);
  EditSpin(t, 15019, 15020, rex, 138, 64);
  EditSpin(t, 15024, 15025, rex, 154, 64);
  // Buttons at 176 and a height of 198 leave 8 under the row, as in the aperture template.
  Buttons(t, 176);
  t.height = 198;
  ui::AddDialogTemplate(std::move(t));
}

void AddApertureTemplate() {
  DialogTemplate t;
  t.id = 11000;
  t.caption = "Aperture";
  t.width = 222;
  Add(t, {Label(-1, "Shape", 8, 6, 40), Combo(11001, 50, 6, 80), Label(11021, "Center", 8, 24, 60),
          Label(11022, "X", 16, 36, 30), Label(11023, "Y", 122, 36, 20), Label(11024, "Size", 8, 54, 60),
          Label(11018, "Major", 16, 66, 34), Label(11019, "Minor", 122, 66, 24), Label(11020, "Rotation", 16, 84, 34),
          Label(-1, "Display Beam Width", 8, 104, 76), Combo(11011, 90, 104, 80),
          Check(11012, "Use Auto Aperture", 8, 122, 120)});
  EditSpin(t, 11002, 11004, 50, 36, 66);
  EditSpin(t, 11003, 11015, 148, 36, 66);
  EditSpin(t, 11007, 11016, 50, 66, 66);
  EditSpin(t, 11008, 11017, 148, 66, 66);
  EditSpin(t, 11009, 11010, 50, 84, 44);
  // Buttons at 142 and a height of 164 leave 8 under the 14-high row.
  Buttons(t, 142);
  t.height = 164;
  ui::AddDialogTemplate(std::move(t));
}

void AddCameraTemplate() {
  DialogTemplate t;
  t.id = 12000;
  t.caption = "Camera";
  t.width = 352;
  const int lx = 8, ex = 76;
  Add(t, {Label(-1, "Camera", lx, 6, 60), {12001, ControlClass::ComboBox, "", ui::CBS_DROPDOWNLIST | ui::WS_TABSTOP, ex, 6, 114, 80},
          Label(-1, "Format", lx, 22, 60), Combo(12046, ex, 22, 114), Label(-1, "xOffset, yOffset", lx, 40, 66),
          Label(-1, "Width, Height", lx, 56, 66), Label(-1, "Resolution", lx, 72, 60), Combo(12066, ex, 72, 114),
          Group("Frame Rate", 4, 88, 178, 26), Radio(12017, "", 10, 99, 40, true), Radio(12018, "", 54, 99, 40),
          Radio(12019, "", 98, 99, 40), Radio(12020, "", 142, 99, 38), Group("Frame Buffer", 4, 118, 178, 46),
          Label(-1, "Number of Frames", lx, 130, 66), Label(-1, "Size, Kb", lx, 146, 66)});
  // Offsets and sizes pair up: the x edits sit at ex and the y edits 54 to the right, each 50 wide
  // with its own spin.
  EditSpin(t, 12079, 12069, ex, 40, 50);
  EditSpin(t, 12078, 12070, ex + 54, 40, 50);
  EditSpin(t, 12075, 12068, ex, 56, 50);
  EditSpin(t, 12072, 12067, ex + 54, 56, 50);
  // Edit 12080 with spin 21405 is the same pair that the export image template uses for its number
  // of frames.
  EditSpin(t, 12080, 21405, ex, 130, 64);
  EditSpin(t, 12081, 12083, ex, 146, 64);
  const int rx = 192, rex = 262;
  Add(t, {Label(-1, "Pixel Bits", rx, 6, 60), Combo(12047, rex, 6, 50), Check(12002, "External Trigger", rx, 24, 120),
          Label(12015, "Exposure Delay", rx + 8, 38, 62), Check(12023, "Strobe", rx, 56, 120),
          Label(12024, "Strobe Delay", rx + 8, 70, 62), Label(-1, "Pixel Scale  H", rx, 90, 62),
          Label(-1, "V", rx + 50, 106, 10), Label(-1, "Pixel Units", rx, 122, 62), Combo(12007, rex, 122, 50),
          Label(-1, "Gamma", rx, 138, 62), Check(12049, "Lens", rx, 156, 60)});
  EditSpin(t, 12021, 12022, rex, 38, 64);
  EditSpin(t, 12025, 12026, rex, 70, 64);
  EditSpin(t, 12003, 12004, rex, 90, 64);
  EditSpin(t, 12005, 12006, rex, 106, 64);
  EditSpin(t, 12008, 12009, rex, 138, 64);
  // Four push buttons are built at 0, 0 and hidden; unlike the other hidden controls here, they
  // stay enabled.
  for (const auto& [id, text] : std::initializer_list<std::pair<int, const char*>>{
           {12048, "CAM Path..."}, {12055, "Save CAM..."}, {12082, "Settings..."}, {12084, "Reset..."}}) {
    ui::ControlSpec b = Push(id, text, 0, 0);
    b.hidden = true;
    t.controls.push_back(b);
  }
  Buttons(t, 172);
  t.height = 194;
  ui::AddDialogTemplate(std::move(t));
}

void AddCameraSpecialTemplate() {
  DialogTemplate t;
  t.id = 12090;
  t.caption = "Special Camera Settings";
  t.width = 262;
  const int lx = 8, cx = 74, rx = 140, rex = 200;
  // The shutter combo is CBS_DROPDOWN, so text can be typed into it; the other combos are fixed
  // lists.
  Add(t, {Label(-1, "Sync Polarity", lx, 6, 64), Combo(12010, cx, 6, 56), Label(-1, "ERC Polarity", lx, 22, 64),
          Combo(12091, cx, 22, 56), Label(-1, "Transfer Mode", lx, 38, 64), Combo(12011, cx, 38, 56),
          Label(-1, "Scan Mode", lx, 54, 64), Combo(12012, cx, 54, 56), Check(12053, "Shutter", lx, 72, 60),
          Combo(12054, cx, 72, 56, ui::CBS_DROPDOWN), Check(12093, "Integration", lx, 90, 60), Combo(12092, cx, 90, 56),
          Label(-1, "Phase Lock Loop", rx, 6, 58), Label(-1, "Horizontal Start", rx, 22, 58),
          Label(-1, "Horizontal Size", rx, 38, 58), Label(-1, "Vertical Start", rx, 54, 58),
          Label(-1, "Vertical Size", rx, 70, 58)});
  EditSpin(t, 12014, 12013, rex, 6, 54);
  EditSpin(t, 12038, 12039, rex, 22, 54);
  EditSpin(t, 12040, 12041, rex, 38, 54);
  EditSpin(t, 12042, 12043, rex, 54, 54);
  EditSpin(t, 12044, 12045, rex, 70, 54);
  Buttons(t, 112);
  t.height = 134;
  ui::AddDialogTemplate(std::move(t));
}

// The file dialogs: load and save data, append or overwrite, FROG, logging, export and the
// export's overwrite question.
ui::ControlSpec Text(int id, int x, int y, int w, uint32_t style = ui::WS_TABSTOP | ui::WS_BORDER | ui::ES_AUTOHSCROLL) {
  return {id, ControlClass::Edit, "", style, x, y, w, 13};
}

// Load and save share the file row, Browse and the count label; load then asks for source records
// and a target frame, save for a start frame and a frame count.
void AddLoadSaveTemplate(int id, const char* caption, bool load) {
  DialogTemplate t;
  t.id = id;
  t.caption = caption;
  t.width = 262;
  // 21009: the file's record count ("Counting..." while its records are walked).
  Add(t, {Label(-1, "File", 8, 8, 20), Text(21001, 30, 8, 172), Push(21008, "Browse...", 208, 8, 48),
          Label(21009, "", 30, 24, 146)});
  // In load, 21006 is the target start frame in the To group; in save, the same id heads the From
  // group.
  if (load) {
    Add(t, {Group("From:", 4, 40, 148, 52), Label(-1, "Start Record", 10, 54, 76),
            Label(-1, "Number of Records", 10, 72, 76), Group("To:", 156, 40, 102, 52),
            Label(-1, "Start Frame", 162, 54, 44)});
    EditSpin(t, 21002, 21003, 90, 54, 56);
    EditSpin(t, 21004, 21005, 90, 72, 56);
    EditSpin(t, 21006, 21007, 206, 54, 48);
  } else {
    Add(t, {Group("From:", 4, 40, 254, 52), Label(-1, "Start Frame", 10, 54, 76),
            Label(-1, "Number of Frames", 10, 72, 76)});
    EditSpin(t, 21006, 21007, 90, 54, 56);
    EditSpin(t, 21004, 21005, 90, 72, 56);
    // Save still carries 21002 and its spin 21003, hidden, disabled and sized 10 by 13 at 0, 0, so
    // both templates hold the same ids.
    for (const ui::ControlSpec& s : {Text(21002, 0, 0, 10), ui::ControlSpec{21003, ControlClass::UpDown, "", 0, 0, 0, 10, 13}}) {
      ui::ControlSpec hidden = s;
      hidden.hidden = true;
      hidden.style |= ui::WS_DISABLED;
      t.controls.push_back(hidden);
    }
  }
  // Both variants end with the button row at 100 and a height of 122.
  Buttons(t, 100);
  t.height = 122;
  ui::AddDialogTemplate(std::move(t));
}

void AddFileTemplates() {
  AddLoadSaveTemplate(21000, "Load Data from File", true);
  AddLoadSaveTemplate(21200, "Save Data to File", false);
  {
    // No caption; the three buttons have ids 6, 5 and 7, with Append as the default.
    DialogTemplate t;
    t.id = 21600;
    t.width = 200;
    Add(t, {Label(25002, "The file already exists.", 10, 8, 180), Label(25001, "Do you want to Append or Overwrite?", 10, 20, 180),
            {6, ControlClass::Button, "Append", ui::BS_DEFPUSHBUTTON | ui::WS_TABSTOP, 14, 40, 50, 14},
            Push(5, "Overwrite", 75, 40), Push(7, "No", 136, 40)});
    t.height = 62;
    ui::AddDialogTemplate(std::move(t));
  }
  {
    // Yes, Yes to All, No and Cancel; Yes is IDOK and the default, Yes to All has id 5 and No has
    // id 7.
    DialogTemplate t;
    t.id = 21700;
    t.width = 236;
    Add(t, {Label(-1, "The file already exists.", 10, 8, 216), Label(-1, "Do you want to overwrite?", 10, 20, 216),
            {dra::IDOK, ControlClass::Button, "Yes", ui::BS_DEFPUSHBUTTON | ui::WS_TABSTOP, 8, 40, 50, 14},
            Push(5, "Yes to All", 64, 40), Push(7, "No", 120, 40), Push(dra::IDCANCEL, "Cancel", 176, 40)});
    t.height = 62;
    ui::AddDialogTemplate(std::move(t));
  }
  {
    // The FROG save uses the file row's ids 21001 and 21008 from the load and save templates.
    DialogTemplate t;
    t.id = 11500;
    t.caption = "Save FROG As...";
    t.width = 246;
    const int lx = 8, ex = 120;
    Add(t, {Label(-1, "File", lx, 8, 20), Text(21001, 30, 8, 154), Push(21008, "Browse...", 190, 8, 48),
            Check(11501, "Use Header Information", lx, 26, 120), Label(-1, "Number of Delay Points", lx, 42, 110),
            Text(11502, ex, 42, 66), Label(-1, "Number of Wavelength Points", lx, 58, 110), Text(11504, ex, 58, 66),
            Label(-1, "Delay Increment, fs", lx, 76, 110), Label(-1, "Wavelength Increment, nm", lx, 92, 110),
            Label(-1, "Center Wavelength, nm", lx, 108, 110)});
    EditSpin(t, 11506, 11507, ex, 76, 76);
    EditSpin(t, 11508, 11509, ex, 92, 76);
    EditSpin(t, 11510, 11511, ex, 108, 76);
    Buttons(t, 130);
    t.height = 152;
    ui::AddDialogTemplate(std::move(t));
  }
  {
    // Three logging sections, each with a check, a file edit and a Browse button; the five export
    // format checks share ids with the export image template.
    DialogTemplate t;
    t.id = 20000;
    t.caption = "Data, Results, & Export Logging";
    t.width = 316;
    const int fx = 30, fw = 214, bx = 250;
    Add(t, {Check(20001, "Data Logging", 8, 6, 100), Label(-1, "File", 16, 20, 14), Text(20002, fx, 20, fw),
            Push(20008, "Browse...", bx, 20, 58), Check(20003, "Results Logging", 8, 40, 100),
            Label(-1, "File", 16, 54, 14), Text(20004, fx, 54, fw), Push(20009, "Browse...", bx, 54, 58),
            Label(-1, "Format", 16, 70, 30), Combo(20005, 50, 70, 90), Check(20010, "Export Logging", 8, 90, 100),
            Label(-1, "File", 16, 104, 14), Text(21401, fx, 104, fw), Push(20011, "Browse...", bx, 104, 58),
            Check(21402, "BMP (.BMP)", 16, 120, 90), Check(21406, "ASCII Comma (.CMA)", 112, 120, 96),
            Check(21407, "ASCII Space (.SPC)", 212, 120, 96), Check(21409, "Cursor Data (.CUR)", 16, 132, 90),
            Check(21410, "Column/Row Sum (.SUM)", 112, 132, 110), Group("", 4, 148, 308, 40),
            Label(-1, "Logging Method", 10, 154, 60), Combo(20006, 72, 154, 78),
            Label(-1, "Pass/Fail Filter", 10, 170, 60), Combo(20007, 72, 170, 78),
            Label(15031, "Number of Frames", 160, 154, 70), Label(15032, "HHH:MM:SS", 160, 170, 70)});
    // The frames and time rows use the computations template's ids, including 15031 and 15032 for
    // their labels.
    EditSpin(t, 15019, 15020, 234, 154, 70);
    EditSpin(t, 15024, 15025, 234, 170, 70);
    Buttons(t, 196);
    t.height = 218;
    ui::AddDialogTemplate(std::move(t));
  }
  {
    DialogTemplate t;
    t.id = 22200;
    t.caption = "Print";
    t.width = 220;
    // Separate Pages is indented to 22 under Results; a button column at 154 takes the place of
    // the usual row, so Buttons is not used.
    Add(t, {Group("What To Print", 4, 4, 140, 54), Check(22206, "Beam Image", 10, 16, 120),
            Check(22207, "Results", 10, 28, 120), Check(22208, "Separate Pages", 22, 40, 110),
            Check(22209, "Current Frame Only", 10, 64, 120), Label(22210, "From Start Frame", 10, 80, 74),
            Label(22211, "Number of Frames", 10, 96, 74), Check(22212, "Dark Background", 10, 116, 120),
            {dra::IDOK, ControlClass::Button, "OK", ui::BS_DEFPUSHBUTTON | ui::WS_TABSTOP, 154, 8, 60, 14},
            Push(dra::IDCANCEL, "Cancel", 154, 26, 60), Push(22201, "Print Setup...", 154, 44, 60),
            Push(kHelpButtonId, "Help", 154, 62, 60)});
    // The ids match PrintDialog's int edits: 22202 with spin 22204, and 22203 with spin 22205.
    EditSpin(t, 22202, 22204, 86, 80, 56);
    EditSpin(t, 22203, 22205, 86, 96, 56);
    t.height = 136;
    ui::AddDialogTemplate(std::move(t));
  }
  {
    DialogTemplate t;
    t.id = 21400;
    t.caption = "Export Image";
    t.width = 262;
    Add(t, {Label(-1, "Export File Name", 8, 6, 100), Text(21401, 8, 18, 192), Push(21408, "Browse...", 206, 18, 48),
            Group("From:", 4, 36, 150, 50), Label(-1, "Start Frame", 10, 48, 76), Label(-1, "Number of Frames", 10, 66, 76),
            Check(21402, "BMP (.BMP)", 160, 38, 98), Check(21406, "ASCII Comma (.CMA)", 160, 50, 98),
            Check(21407, "ASCII Space (.SPC)", 160, 62, 98), Check(21409, "Cursor Data (.CUR)", 160, 74, 98),
            Check(21410, "Column/Row Sum (.SUM)", 160, 86, 98)});
    EditSpin(t, 21006, 21007, 90, 48, 56);
    // The number of frames pair is 12080 with spin 21405, as in the camera template's frame buffer
    // row.
    EditSpin(t, 12080, 21405, 90, 66, 56);
    Buttons(t, 104);
    t.height = 126;
    ui::AddDialogTemplate(std::move(t));
  }
}

// One template each for aperture, special camera, camera, display, capture and computations.
void AddSettingsTemplates() {
  AddApertureTemplate();
  AddCameraSpecialTemplate();
  AddCameraTemplate();
  AddDisplayTemplate();
  AddCaptureTemplate();
  AddComputationsTemplate();
}

// Builds every template in this file: the master pass/fail, the two toolbars, the comment dialog
// and the about box here, then the rest through the calls at the end.
void AddTemplates() {
  {
    DialogTemplate t;
    t.id = 19000;
    t.caption = "Pass/Fail";
    t.width = 200;
    // The master's ids 19001 to 19005 are the enable check, the action combo and three action
    // checks indented to 20 under the combo's label.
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
  // The capture toolbar hides nothing; the display toolbar hides 16023, matching the hidden
  // Surface check.
  ui::AddDialogTemplate(ToolbarTemplate(14000, "Capture Toolbar", kCaptureToolbarItems, 0));
  ui::AddDialogTemplate(ToolbarTemplate(17000, "Beam Display Toolbar", kDisplayToolbarItems, 16023));
  {
    // No caption and no Help: a prompt static 4091 over edit 4090 and two assignment checks.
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
    // The height is fixed at 100; an icon static 38 units square sits to the left of four text
    // statics 182 wide.
    DialogTemplate t;
    t.id = 22000;
    t.caption = "About DRA-USB";
    t.width = 240;
    t.height = 100;
    t.controls = {
        {21000, ControlClass::Static, "DRA", ui::SS_ICON | ui::SS_SUNKEN, 6, 9, 38, 38},
        {22002, ControlClass::Static, "", ui::SS_LEFT, 52, 9, 182, 9},
        {22001, ControlClass::Static, "Version", ui::SS_LEFT, 52, 18, 182, 9},
        {22003, ControlClass::Static, "", ui::SS_LEFT, 52, 27, 182, 9},
        {22004, ControlClass::Static, "", ui::SS_LEFT, 52, 45, 182, 9},
        {dra::IDOK, ControlClass::Button, "OK", ui::BS_DEFPUSHBUTTON | ui::WS_TABSTOP, 95, 66, 50, 14},
        {22005, ControlClass::Static, "", ui::SS_RIGHT, 127, 87, 106, 8},
    };
    ui::AddDialogTemplate(std::move(t));
  }
  // The limit templates follow the master pass/fail template, then come the settings and file
  // templates.
  AddPassFailLimitTemplates();
  AddSettingsTemplates();
  AddFileTemplates();
}

}  // namespace

// Repeated or concurrent calls register the strings and templates only once, through the static
// once_flag.
void RegisterDialogResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    // String ids are grouped by dialog, as the comments inside mark; the last three are
    // printf-style messages that take numbers.
    dra::AddStrings({
        // Special Camera Settings
        {12510, "Line"}, {12511, "Interline"}, {12512, "Frame"}, {12513, "Tube"}, {12515, "Interlaced"},
        {12516, "Non-Interlaced"}, {13062, "Positive"}, {13063, "Negative"},
        // Aperture, Capture
        {11051, "None"}, {11052, "Circle"}, {11053, "Square"}, {11054, "Ellipse"}, {11055, "Rectangle"}, {13052, "Continuous"}, {13053, "Post Process"}, {13054, "Single Shot"}, {13055, "CW"},
        {13059, "Video Trigger"}, {13060, "Block"}, {13061, "Live Video"}, {13070, "LPF1 3 X 3"},
        {13071, "LPF1 5 X 5"}, {13072, "LPF1 7 X 7"}, {13073, "LPF2 3 X 3"}, {13074, "LPF3 3 X 3"},
        // Computations
        {15051, "4 Sigma"}, {15052, "Knife Edge"}, {15053, "Percent of Energy"}, {15054, "Percent of Peak"},
        {15055, "Whole Beam"}, {15056, "X/Y"}, {15057, "Data"}, {15058, "Area Aperture"}, {15059, "Line Aperture"},
        {15060, "Major/Minor"}, {15061, "Continuous"}, {15062, "Frames"}, {15063, "Time"},
        {15075, "90/10 Knife Edge"}, {15076, "Focal Length"}, {15077, "Far Field"},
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
        // Logging
        {12524, "Math Program"}, {12525, "Spreadsheet"}, {20052, "All Frames"}, {20053, "Passed Frames Only"},
        {20054, "Failed Frames Only"},
        {32522, "Value is not in the range %ld to %ld."},
        {32525, "Value is not in the range %d:%d:%d to %d:%d:%d."},
        {32761, "Not enough memory for this dialog."},
    });
    // Templates are added after the strings, inside the same one-time call.
    AddTemplates();
  });
}
