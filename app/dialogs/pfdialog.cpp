/*
 * Builds the pass/fail dialogs. For each limit dialog one table, Lines, is read three ways:
 * PassFailItems flattens it into transfer items carrying each control's id, spin, byte offset into
 * DRAPassFailStruct, step and range; LabelTexts collects the renamable labels with their template
 * texts; and AddPassFailLimitTemplates lays out the dialog templates from it. Control order,
 * transfer order and layout therefore come from the same lines. PassFailDialog carries the general
 * switches. PassFailLimitDialog registers one field per item, reads and writes the record through
 * those offsets, and on each settle asks its subclass's Look which labels to rename or grey, based
 * on the cached computations and aperture records.
 */
#include "app/dialogs/pfdialog.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/dblgeom.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/range.h"
#include "platform/base/text.h"

using dra::ui::ControlClass;
using dra::ui::ControlSpec;
using dra::ui::DialogTemplate;

namespace {

// ---- The limit dialogs' lines: one table gives the controls, the transfer order and the
// layout. A line has a label and up to four cells in the columns lower check, lower edit,
// upper check, upper edit (a header line has texts in the edit columns).

enum class Cell { Check, Double, Integer, Header };
// Names how an edit's spin step is found. Sx, Sy, Mean and Area follow the pixel scale passed to
// PassFailItems, while One and Tenth are fixed.
enum class StepKind { One, Tenth, Sx, Sy, Mean, Area };

// One control of a line. offset is the byte position of its value in DRAPassFailStruct, min and
// max are the edit's range, and spinId is the up-down beside an edit (0 for none).
struct CellDef {
  Cell cell;
  int column;  // 0..3
  int id;
  int spinId = 0;
  size_t offset = 0;
  StepKind step = StepKind::One;
  double min = 0, max = 0;
  const char* text = nullptr;  // header cells and check boxes with a label of their own
};

// A labelId of -1 gives a label with no id of its own, so Settle never renames it; an empty label
// draws no label control at all.
struct Line {
  int labelId;  // -1: a plain label
  const char* label;
  std::vector<CellDef> cells;  // in transfer order
};

#define PF_OFF(field) offsetof(DRAPassFailStruct, field)

// A limit row: shape A (lower state, upper state, lower text, upper text) or shape B
// (lower state, lower text, upper state, upper text).
Line Row(bool shapeA, int labelId, const char* label, size_t off, const LimitRange& r, int minOn, int minEdit,
         int minSpin, int maxOn, int maxEdit, int maxSpin, StepKind step) {
  // Each limit's four values sit in a DRAPassFailDbl at off, so each cell's offset adds the
  // member's place within it. Both edits share the row's range and step.
  const CellDef a{Cell::Check, 0, minOn, 0, off + offsetof(DRAPassFailDbl, MinOn)};
  const CellDef b{Cell::Check, 2, maxOn, 0, off + offsetof(DRAPassFailDbl, MaxOn)};
  const CellDef c{Cell::Double, 1, minEdit, minSpin, off + offsetof(DRAPassFailDbl, Min), step, r.MIN, r.MAX};
  const CellDef d{Cell::Double, 3, maxEdit, maxSpin, off + offsetof(DRAPassFailDbl, Max), step, r.MIN, r.MAX};
  // Shape A transfers both checks before both edits, while shape B transfers each check before its
  // edit. The columns, and so the layout, are the same for both shapes.
  return shapeA ? Line{labelId, label, {a, b, c, d}} : Line{labelId, label, {a, c, b, d}};
}

Line Headers(int leftId, const char* left, int rightId, const char* right) {
  // Header cells go in the two edit columns. An id of -1 keeps a header out of LabelTexts, so only
  // headers with a positive id can be renamed or greyed.
  return Line{-1, "", {{Cell::Header, 1, leftId, 0, 0, StepKind::One, 0, 0, left}, {Cell::Header, 3, rightId, 0, 0, StepKind::One, 0, 0, right}}};
}

CellDef Dbl(int column, int id, int spin, size_t off, double lo, double hi, StepKind step) {
  return CellDef{Cell::Double, column, id, spin, off, step, lo, hi};
}

// The order of cells within each line is the transfer order. Each reader calls Lines afresh, so
// items, labels and templates always agree.
std::vector<Line> Lines(int resId) {
  const PassFailStructRange& R = PassFailRange;
  // A and B name the two row shapes taken by Row.
  constexpr bool A = true, B = false;
  switch (resId) {
    case 19100:
      return {
          Headers(-1, "Minimum", -1, "Maximum"),
          Row(A, -1, "Total Energy", PF_OFF(Total), R.Total, 19101, 19102, 19103, 19104, 19105, 19106, StepKind::One),
          Row(A, -1, "%  Total ", PF_OFF(PercentTotal), R.PercentTotal, 19145, 19146, 19143, 19147, 19148, 19144, StepKind::Tenth),
          Row(A, -1, "Peak Fluence", PF_OFF(PeakFluence), R.PeakFluence, 19107, 19108, 19109, 19110, 19111, 19112, StepKind::One),
          Row(A, -1, "Min Fluence", PF_OFF(ValleyFluence), R.ValleyFluence, 19139, 19140, 19116, 19141, 19142, 19133, StepKind::One),
          Headers(-1, "X", -1, "Y"),
          Line{-1, "", {{Cell::Check, 0, 19113, 0, PF_OFF(Centroid), StepKind::One, 0, 0, "Centroid"},
                        Dbl(1, 19114, 19115, PF_OFF(CentroidXLoc), R.CentroidXLoc.MIN, R.CentroidXLoc.MAX, StepKind::Sx),
                        Dbl(3, 19117, 19118, PF_OFF(CentroidYLoc), R.CentroidYLoc.MIN, R.CentroidYLoc.MAX, StepKind::Sy)}},
          Line{-1, "Radius", {Dbl(1, 19119, 19120, PF_OFF(CentroidRadius), R.CentroidRadius.MIN, R.CentroidRadius.MAX, StepKind::Sx)}},
          Headers(-1, "Minimum", -1, "Maximum"),
          Row(A, 19369, "Width X", PF_OFF(Major), R.Major, 19121, 19122, 19123, 19124, 19125, 19126, StepKind::Sx),
          Row(A, 19370, "Width Y", PF_OFF(Minor), R.Minor, 19127, 19128, 19129, 19130, 19131, 19132, StepKind::Sy),
          Row(A, -1, "Diameter", PF_OFF(Diameter), R.Diameter, 19149, 19134, 19135, 19136, 19137, 19138, StepKind::Mean),
      };
    case 19200:
      return {
          Headers(-1, "Minimum", -1, "Maximum"),
          Row(A, -1, "Roundness", PF_OFF(Roundness), R.Roundness, 19201, 19202, 19203, 19204, 19205, 19206, StepKind::Tenth),
          Headers(-1, "Angle", -1, "Range +/-"),
          Line{-1, "", {{Cell::Check, 0, 19207, 0, PF_OFF(Orientation), StepKind::One, 0, 0, "Orientation"},
                        {Cell::Integer, 1, 19208, 19209, PF_OFF(RotateOrientation), StepKind::One,
                         static_cast<double>(R.RotateOrientation.MIN), static_cast<double>(R.RotateOrientation.MAX)},
                        {Cell::Integer, 3, 19210, 19211, PF_OFF(RotateRange), StepKind::One,
                         static_cast<double>(R.RotateRange.MIN), static_cast<double>(R.RotateRange.MAX)}}},
      };
    case 19300:
      return {
          Headers(19369, "Major", 19370, "Minor"),
          Line{-1, "Gauss Centroid ",
               {Dbl(1, 19302, 19303, PF_OFF(GaussCentroidXLoc), R.GaussCentroidXLoc.MIN, R.GaussCentroidXLoc.MAX, StepKind::Sx),
                Dbl(3, 19305, 19306, PF_OFF(GaussCentroidYLoc), R.GaussCentroidXLoc.MIN, R.GaussCentroidXLoc.MAX, StepKind::Sy)}},
          Line{-1, "Centroid Radius",
               {{Cell::Check, 0, 19307, 0, PF_OFF(GaussCentroid)},
                Dbl(1, 19308, 19309, PF_OFF(GaussCentroidRadius), R.GaussCentroidRadius.MIN, R.GaussCentroidRadius.MAX, StepKind::Sx),
                {Cell::Check, 2, 19310, 0, PF_OFF(GaussCentroidMinor)},
                Dbl(3, 19311, 19312, PF_OFF(GaussCentroidRadiusMinor), R.GaussCentroidRadius.MIN, R.GaussCentroidRadius.MAX, StepKind::Sy)}},
          Headers(-1, "Minimum", -1, "Maximum"),
          Row(B, 19361, "Gauss Width X", PF_OFF(GaussWidthMajor), R.GaussWidthMajor, 19313, 19314, 19315, 19316, 19317, 19318, StepKind::Sx),
          Row(B, 19365, "Gauss Width Y", PF_OFF(GaussWidthMinor), R.GaussWidthMinor, 19319, 19320, 19321, 19322, 19323, 19324, StepKind::Sy),
          Row(B, 19362, "Gauss Height", PF_OFF(GaussHeight), R.GaussHeight, 19325, 19326, 19327, 19328, 19329, 19330, StepKind::One),
          Row(B, 19363, "Gauss Corr", PF_OFF(GaussCorrelation), R.GaussCorrelation, 19331, 19332, 19333, 19334, 19335, 19336, StepKind::Tenth),
          Row(B, 19364, "Gauss Deviation", PF_OFF(GaussDeviation), R.GaussDeviation, 19337, 19338, 19339, 19340, 19341, 19342, StepKind::One),
          Row(B, 19366, "Gauss Height Y", PF_OFF(GaussHeightMinor), R.GaussHeightMinor, 19343, 19344, 19345, 19346, 19347, 19348, StepKind::One),
          Row(B, 19367, "Gauss Corr Y", PF_OFF(GaussCorrelationMinor), R.GaussCorrelationMinor, 19349, 19350, 19351, 19352, 19353, 19354, StepKind::Tenth),
          Row(B, 19368, "Gauss Deviation Y", PF_OFF(GaussDeviationMinor), R.GaussDeviationMinor, 19355, 19356, 19357, 19358, 19359, 19360, StepKind::One),
      };
    case 19400:
      return {
          Headers(-1, "Minimum", -1, "Maximum"),
          Row(A, 19475, "Top Hat Fluence", PF_OFF(TophatFluence), R.TophatFluence, 19401, 19402, 19403, 19404, 19405, 19406, StepKind::One),
          Row(A, 19476, "Top Hat Mean", PF_OFF(TophatMean), R.TophatMean, 19407, 19408, 19409, 19410, 19411, 19412, StepKind::One),
          Row(A, 19450, "Top Hat Dev", PF_OFF(TophatDeviation), R.TophatDeviation, 19413, 19449, 19434, 19439, 19414, 19415, StepKind::One),
          Row(A, 19451, "SD \xF7 Mean, %", PF_OFF(TophatSDM), R.TophatSDM, 19440, 19441, 19435, 19416, 19417, 19418, StepKind::One),
          Row(A, -1, "Effective Area", PF_OFF(EffectiveArea), R.EffectiveArea, 19419, 19420, 19421, 19422, 19423, 19424, StepKind::Area),
          Row(A, -1, "Effective Diam", PF_OFF(EffectiveDiameter), R.EffectiveDiameter, 19149, 19426, 19427, 19136, 19429, 19430, StepKind::Mean),
          Row(A, -1, "Top Hat Factor", PF_OFF(TophatFactor), R.TophatFactor, 19446, 19432, 19433, 19431, 19447, 19438, StepKind::Tenth),
          Row(A, 19477, "Top Hat Fluence Y", PF_OFF(TophatFluenceMinor), R.TophatFluenceMinor, 19465, 19466, 19460, 19467, 19468, 19462, StepKind::One),
          Row(A, 19478, "Top Hat Mean Y", PF_OFF(TophatMeanMinor), R.TophatMeanMinor, 19469, 19470, 19461, 19471, 19472, 19463, StepKind::One),
          Row(A, 19452, "Top Hat Dev Y", PF_OFF(TophatDeviationMinor), R.TophatDeviationMinor, 19442, 19443, 19436, 19473, 19474, 19464, StepKind::One),
          Row(A, 19453, "SD \xF7 Mean, %, Y", PF_OFF(TophatSDMMinor), R.TophatSDMMinor, 19480, 19445, 19448, 19444, 19481, 19482, StepKind::One),
      };
    case 19500:
      return {
          Headers(-1, "Minimum", -1, "Maximum"),
          Row(B, 19513, "Major Divergence", PF_OFF(DivergenceMajor), R.DivergenceMajor, 19501, 19502, 19503, 19504, 19505, 19506, StepKind::One),
          Row(B, 19514, "Minor Divergence", PF_OFF(DivergenceMinor), R.DivergenceMinor, 19507, 19508, 19509, 19510, 19511, 19512, StepKind::One),
      };
    // An unknown resource id yields no lines, and therefore no items, labels or controls.
    default:
      return {};
  }
}

// Example: with sx 0.5 and sy 0.25, Sx gives 0.5, Sy 0.25, Mean 0.375 and Area 0.125.
double StepOf(StepKind k, double sx, double sy) {
  switch (k) {
    case StepKind::One: return 1;
    case StepKind::Tenth: return 0.1;
    case StepKind::Sx: return sx;
    case StepKind::Sy: return sy;
    case StepKind::Mean: return (sx + sy) / 2;
    case StepKind::Area: return sx * sy;
  }
  return 1;
}

template <class T>
T Get(const DRAPassFailStruct& r, size_t off) {
  // memcpy reads a member at a byte offset without naming it. T must be the member's type, as the
  // callers use it: uint8_t for checks, double for Double cells and int32_t for Integer cells.
  T v{};
  std::memcpy(&v, reinterpret_cast<const char*>(&r) + off, sizeof v);
  return v;
}

template <class T>
void Put(DRAPassFailStruct& r, size_t off, T v) {
  std::memcpy(reinterpret_cast<char*>(&r) + off, &v, sizeof v);
}

}  // namespace

std::vector<PassFailItem> PassFailItems(int resId, double sx, double sy) {
  std::vector<PassFailItem> items;
  // Header cells carry no value and are skipped. The rest keep line order, then cell order, and
  // the dialog's xfer vector is matched to items by that index.
  for (const Line& line : Lines(resId)) {
    for (const CellDef& c : line.cells) {
      if (c.cell == Cell::Header) continue;
      PassFailItem it;
      it.kind = c.cell == Cell::Check ? PassFailItem::Kind::Check
                : c.cell == Cell::Double ? PassFailItem::Kind::Double
                                         : PassFailItem::Kind::Integer;
      it.id = c.id;
      it.spinId = c.spinId;
      it.offset = c.offset;
      it.step = StepOf(c.step, sx, sy);
      it.min = c.min;
      it.max = c.max;
      items.push_back(it);
    }
  }
  return items;
}

namespace {
// The labels a limit dialog renames or disables, with their template texts.
std::vector<std::pair<int, std::string>> LabelTexts(int resId) {
  std::vector<std::pair<int, std::string>> labels;
  for (const Line& line : Lines(resId)) {
    // Only labels with a positive id are collected. The table text goes with each one as the text
    // Settle falls back to when Look does not rename it.
    if (line.labelId > 0) labels.emplace_back(line.labelId, line.label);
    for (const CellDef& c : line.cells) {
      if (c.cell == Cell::Header && c.id > 0) labels.emplace_back(c.id, c.text);
    }
  }
  return labels;
}
}  // namespace

std::vector<int> PassFailLabels(int resId) {
  std::vector<int> ids;
  for (const auto& label : LabelTexts(resId)) ids.push_back(label.first);
  return ids;
}

// The templates of the limit dialogs, laid out from the same lines.
void AddPassFailLimitTemplates() {
  const struct {
    int id;
    const char* caption;
  } dialogs[] = {{19100, "Quantitative Pass/Fail"},
                 {19200, "Pass/Fail - Elliptical"},
                 {19300, "Gauss Fit Pass/Fail"},
                 {19400, "Top Hat Pass/Fail"},
                 {19500, "Pass/Fail Divergence"}};
  constexpr int kLabelX = 6, kLabelW = 86, kCheckW = 10, kEditW = 64, kLineH = 15;
  // Worked through, the columns start at 94 (lower check), 106 (lower edit), 176 (upper check) and
  // 188 (upper edit), and the width is 188 + 64 + 8 = 260.
  const int columnX[4] = {kLabelX + kLabelW + 2, kLabelX + kLabelW + 14, kLabelX + kLabelW + 14 + kEditW + 6,
                          kLabelX + kLabelW + 14 + kEditW + 18};
  const int width = columnX[3] + kEditW + 8;
  for (const auto& d : dialogs) {
    DialogTemplate t;
    t.id = d.id;
    t.caption = d.caption;
    t.width = width;
    int y = 6;
    for (const Line& line : Lines(d.id)) {
      // A header line is recognised by its first cell. It gets no label control and advances y by
      // 12 instead of 15.
      const bool header = !line.cells.empty() && line.cells[0].cell == Cell::Header;
      if (!header && line.label[0]) {
        t.controls.push_back({line.labelId, ControlClass::Static, line.label, dra::ui::SS_LEFT, kLabelX, y + 2, kLabelW, 9});
      }
      for (const CellDef& c : line.cells) {
        const int x = columnX[c.column];
        switch (c.cell) {
          case Cell::Header:
            t.controls.push_back({c.id, ControlClass::Static, c.text, dra::ui::SS_CENTER, x, y + 3, kEditW, 9});
            break;
          case Cell::Check:
            if (c.text) {  // a check box with its own label stands in the label column
              t.controls.push_back({c.id, ControlClass::Button, c.text,
                                    dra::ui::BS_AUTOCHECKBOX | dra::ui::WS_TABSTOP, kLabelX, y + 1, kLabelW + kCheckW, 11});
            } else {
              t.controls.push_back({c.id, ControlClass::Button, "", dra::ui::BS_AUTOCHECKBOX | dra::ui::WS_TABSTOP, x, y + 1,
                                    kCheckW, 11});
            }
            break;
          case Cell::Double:
          case Cell::Integer:
            t.controls.push_back({c.id, ControlClass::Edit, "", dra::ui::WS_TABSTOP | dra::ui::WS_BORDER, x, y, kEditW, 13});
            // The up-down occupies the rightmost 10 units inside its edit.
            t.controls.push_back({c.spinId, ControlClass::UpDown, "", dra::ui::UDS_ALIGNRIGHT, x + kEditW - 10, y, 10, 13});
            break;
        }
      }
      y += header ? 12 : kLineH;
    }
    y += 6;
    // With a width of 260, the OK, Cancel and Help buttons start at 35, 105 and 175, each 50 wide.
    t.controls.push_back({dra::IDOK, ControlClass::Button, "OK", dra::ui::BS_DEFPUSHBUTTON | dra::ui::WS_TABSTOP, width / 2 - 95, y, 50, 14});
    t.controls.push_back({dra::IDCANCEL, ControlClass::Button, "Cancel", dra::ui::WS_TABSTOP, width / 2 - 25, y, 50, 14});
    t.controls.push_back({kHelpButtonId, ControlClass::Button, "Help", dra::ui::WS_TABSTOP, width / 2 + 45, y, 50, 14});
    // The height leaves 20 units below the top of the buttons.
    t.height = y + 20;
    dra::ui::AddDialogTemplate(std::move(t));
  }
}

// --- PassFailDialog ------------------------------------------------------------------

PassFailDialog::PassFailDialog(dra::ui::Window* parent, TConfig* config, int resId) : TTDialog(parent, config, resId) {
  // Following the pass/fail record lets the open dialog show changes made beneath it.
  FollowNotices({CC_UPDATE_PASSFAIL});
  Build([this] {
    AddCombo(19002, Xfer.whenResults);
    AddCheck(19003, Xfer.ttl);
    AddCheck(19004, Xfer.beep);
    AddCheck(19005, Xfer.stop);
    AddCheck(19001, Xfer.passFail);
  });
}

void PassFailDialog::ShowInForce() {
  // The record shown is kept in PassFail and is read again on each call.
  PassFail = Config->GetPassFail();
  ShowField(Xfer.whenResults, {19051, 19050}, PassFail.WhenResults);
  // The flags read as bytes: a stored value other than 0 or 1 is shown as set.
  ShowField(Xfer.ttl, Get<uint8_t>(PassFail, offsetof(DRAPassFailStruct, TTL)) != 0);
  ShowField(Xfer.beep, Get<uint8_t>(PassFail, offsetof(DRAPassFailStruct, Beep)) != 0);
  ShowField(Xfer.stop, Get<uint8_t>(PassFail, offsetof(DRAPassFailStruct, Stop)) != 0);
  ShowField(Xfer.passFail, Get<uint8_t>(PassFail, offsetof(DRAPassFailStruct, PassFail)) != 0);
}

void PassFailDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  TTDialog::CloseWindow(retValue);
  // The person's changes over the record in force now (a controller may have changed it while
  // the dialog was open): a field left as shown keeps that value.
  PassFail = Config->GetPassFail();
  PassFail.WhenResults = ReadField(Xfer.whenResults, PassFail.WhenResults);
  // Only what the user changed: a stored byte other than 0 or 1 stays as it was.
  if (Xfer.ttl.state != Xfer.ttl.shown) PassFail.TTL = Xfer.ttl.state != 0;
  if (Xfer.beep.state != Xfer.beep.shown) PassFail.Beep = Xfer.beep.state != 0;
  if (Xfer.stop.state != Xfer.stop.shown) PassFail.Stop = Xfer.stop.state != 0;
  if (Xfer.passFail.state != Xfer.passFail.shown) PassFail.PassFail = Xfer.passFail.state != 0;
  // Stores the general switches laid over the record just read, including the limits it holds
  // unchanged.
  Config->SetPassFail(PassFail);
}

// --- The limit dialogs -----------------------------------------------------------------

PassFailLimitDialog::PassFailLimitDialog(dra::ui::Window* parent, TConfig* config, int resId)
    : TTDialog(parent, config, resId) {
  // The records the rows are labelled and greyed by are shown too: a controller's COM (or the
  // aperture's shape under the top hat's line method) changes the rows of the open dialog.
  switch (resId) {
    case 19100:
    case 19300:
    case 19500: FollowNotices({CC_UPDATE_PASSFAIL, CC_UPDATE_COMPUTATIONS}); break;
    case 19400: FollowNotices({CC_UPDATE_PASSFAIL, CC_UPDATE_COMPUTATIONS, CC_UPDATE_APERTURE}); break;
    default: FollowNotices({CC_UPDATE_PASSFAIL}); break;
  }
  Build([this, resId] {
    double sx = 1, sy = 1;
    // Only these three dialogs have Sx, Sy, Mean or Area steps. The others keep a scale of 1,
    // which their One and Tenth steps never use.
    if (resId == 19100 || resId == 19300 || resId == 19400) {
      const TDblPoint scale = Config->GetPixelScale();
      sx = scale.x;
      sy = scale.y;
    }
    items = PassFailItems(resId, sx, sy);
    // Sizing xfer to items pairs each control's field with its item by index i.
    xfer.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      const PassFailItem& it = items[i];
      ItemXfer& x = xfer[i];
      switch (it.kind) {
        case PassFailItem::Kind::Check: AddCheck(it.id, x.check); break;
        case PassFailItem::Kind::Double: AddDblEdit(it.id, it.spinId, it.step, it.min, it.max, x.dbl); break;
        case PassFailItem::Kind::Integer:
          // Integer edits get a range validator as well as the spin's bounds. The table stored min
          // and max as doubles, so they are cast back here.
          AddIntEdit(it.id, it.spinId, 1, static_cast<int>(it.min), static_cast<int>(it.max), x.integer,
                     new dra::ui::RangeValidator(static_cast<long>(it.min), static_cast<long>(it.max)));
          break;
      }
    }
    // The labels are registered after the items so that Settle can rename and enable them.
    for (int id : PassFailLabels(resId)) AddLabel(id);
  });
}

void PassFailLimitDialog::ShowInForce() {
  // Computations and Aperture are cached for Look, which Settle calls.
  Computations = Config->GetComputations();
  Aperture = Config->GetAperture();
  PassFail = Config->GetPassFail();
  for (size_t i = 0; i < items.size(); ++i) {
    const PassFailItem& it = items[i];
    switch (it.kind) {
      case PassFailItem::Kind::Check: ShowField(xfer[i].check, Get<uint8_t>(PassFail, it.offset) != 0); break;
      case PassFailItem::Kind::Double: ShowField(xfer[i].dbl, Get<double>(PassFail, it.offset)); break;
      case PassFailItem::Kind::Integer: ShowField(xfer[i].integer, Get<int32_t>(PassFail, it.offset)); break;
    }
  }
}

void PassFailLimitDialog::Settle() {
  PassFailLook look;
  // Look fills the texts to rename and the ids to grey. Anything it leaves out goes back to its
  // template text and is enabled, so a later change of method undoes an earlier look.
  Look(look);
  auto greyed = [&](int id) { return std::find(look.greyed.begin(), look.greyed.end(), id) != look.greyed.end(); };
  // ResourceId picks the table this dialog was built from.
  for (const auto& [id, resource] : LabelTexts(ResourceId())) {
    std::string text = resource;
    for (const auto& [at, t] : look.texts)
      if (at == id) text = t;
    // The text is set only when it differs from what the control shows.
    if (ItemText(id) != text) SetItemText(id, text.c_str());
    EnableItem(id, !greyed(id));
  }
  for (const PassFailItem& it : items) {
    // Items and their spins are greyed by their own ids; a spinId of 0, as on check boxes, is
    // skipped.
    EnableItem(it.id, !greyed(it.id));
    if (it.spinId) EnableItem(it.spinId, !greyed(it.spinId));
  }
}

void PassFailLimitDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  TTDialog::CloseWindow(retValue);
  // Disabled controls come back like the others; a field the user left as shown keeps the bytes
  // of the record in force now (a controller's change while the dialog was open stays).
  PassFail = Config->GetPassFail();
  for (size_t i = 0; i < items.size(); ++i) {
    const PassFailItem& it = items[i];
    const ItemXfer& x = xfer[i];
    switch (it.kind) {
      case PassFailItem::Kind::Check:
        // A check is written as 1 or 0 only when the person changed it; otherwise the stored byte
        // stays, whatever its value.
        if (x.check.state != x.check.shown) Put<uint8_t>(PassFail, it.offset, x.check.state != 0 ? 1 : 0);
        break;
      case PassFailItem::Kind::Double:
        // ReadField falls back to the value now in force, so an untouched edit keeps a
        // controller's change.
        Put<double>(PassFail, it.offset, ReadField(x.dbl, Get<double>(PassFail, it.offset)));
        break;
      case PassFailItem::Kind::Integer:
        Put<int32_t>(PassFail, it.offset, ReadField(x.integer, Get<int32_t>(PassFail, it.offset)));
        break;
    }
  }
  Config->SetPassFail(PassFail);
}

void PassFailQuantDialog::Look(PassFailLook& look) const {
  // Without Ellip the look stays empty, and Settle restores the template texts "Width X" and
  // "Width Y".
  if (Computations.Ellip) look.texts = {{19369, "Width Major"}, {19370, "Width Minor"}};
}

void PassFailDivergDialog::Look(PassFailLook& look) const {
  const bool ellip = Computations.Ellip;
  // The two row labels come from string resources, one pair for each state of Ellip, read with a
  // limit of 31.
  look.texts = {{19513, dra::LoadString(ellip ? 19550 : 19552, 31)}, {19514, dra::LoadString(ellip ? 19551 : 19553, 31)}};
}

void PassFailGaussDialog::Look(PassFailLook& look) const {
  // GaussMethod 0 is the whole-beam case named below; any other value is treated as fitting by
  // axes.
  const bool byAxes = Computations.GaussMethod != 0;
  if (!byAxes) {
    // Whole beam: no minor rows, no minor radius.
    look.greyed = {19366, 19367, 19368, 19310, 19311, 19312};
    // Ids 19343 to 19360 are the checks, edits and spins of the three rows Gauss Height Y, Gauss
    // Corr Y and Gauss Deviation Y.
    for (int id = 19343; id <= 19360; ++id) look.greyed.push_back(id);
  } else if (Computations.Ellip) {
    look.texts = {{19361, "Gauss Width Major"}, {19362, "Gauss Height Major"}, {19363, "Gauss Corr Major"},
                  {19364, "Gauss Dev Major"},   {19365, "Gauss Width Minor"},  {19366, "Gauss Height Minor"},
                  {19367, "Gauss Corr Minor"},  {19368, "Gauss Dev Minor"}};
  } else {
    look.texts = {{19362, "Gauss Height X"}, {19363, "Gauss Corr X"}, {19364, "Gauss Deviation X"}};
  }
  // The column headers read X and Y, except when fitting by axes with Ellip, where the template
  // texts Major and Minor stay.
  if (!(byAxes && Computations.Ellip)) {
    look.texts.emplace_back(19369, "X");
    look.texts.emplace_back(19370, "Y");
  }
}

void PassFailTophatDialog::Look(PassFailLook& look) const {
  // Under method 2, a DrawShape of 1 or 2 names the axes X and Y, and any other shape names them
  // Long and Short; nothing is greyed in this case.
  if (Computations.TophatMethod == 2) {
    const int shape = Aperture.DrawShape;
    const bool xy = shape == 1 || shape == 2;
    const std::string major = xy ? "X" : "Long";
    const std::string minor = xy ? "Y" : "Short";
    look.texts = {{19475, "Top Hat Fluence " + major}, {19476, "Top Hat Mean " + major},
                  {19450, "Top Hat Dev " + major},     {19451, "SD \xF7 Mean, %, " + major},
                  {19477, "Top Hat Fluence " + minor}, {19478, "Top Hat Mean " + minor},
                  {19452, "Top Hat Dev " + minor},     {19453, "SD \xF7 Mean, %, " + minor}};
    return;
  }
  // Any other method greys the four minor rows: their labels and every check, edit and spin in
  // them.
  look.greyed = {19477, 19478, 19452, 19453, 19465, 19467, 19469, 19471, 19442, 19473, 19480, 19444, 19466, 19460,
                 19468, 19462, 19470, 19461, 19472, 19463, 19443, 19436, 19474, 19464, 19445, 19448, 19481, 19482};
}
