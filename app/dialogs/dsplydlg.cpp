/*
 * The display settings dialog, built on the TTDialog transfer pattern. The constructor decides
 * whether thresholds are shown in energy-density units, sets their limits, follows the display and
 * capture records and creates the controls in transfer order. ShowInForce fills the transfer
 * fields from a copy of the display record, and Settle plus the Notify handlers keep the colour
 * list and the 3D boxes consistent with the chosen view. CloseWindow reads every field back over
 * the display record in force at OK and passes it to SetDisplay. A non-negative stored upper
 * threshold means automatic; a negative one is the person's own value.
 */
#include "app/dialogs/dsplydlg.h"

#include "app/dialogs/lib/scalelist.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/range.h"
#include "app/engine/settings/units.h"
#include "platform/base/services.h"
#include "platform/base/text.h"

namespace {
// Control ids; kToolbar is a plain button with no transfer field and is handled only through
// Notify.
constexpr int k2D = 16009, k3D = 16010, kCursors = 16025, kCursorAxis = 16024, kOrigin = 16090, kColors = 16003,
              kScale = 16012, kBeamDisplay = 18000, kRefSource = 16027, kLower = 16006, kUpper = 16014,
              kColorBar = 16016, kProfiles = 16007, kCrosshair = 16018, kGrid = 16019, kHatch = 16020,
              kContour = 16021, kWire = 16022, kSurface = 16023, kRotate = 16011, kTilt = 16015, kSlice = 16013,
              kToolbar = 16029;

}  // namespace

// An automatic (non-negative) stored value is shown as full scale. A negative one shows its
// magnitude, clamped below maxPixel. With maxPixel 4096: stored 0 gives 4095, -1200 gives 1200,
// and -5000 gives 4095.
int DisplayDialog::ShownUpperThreshold(double stored, int maxPixel) {
  int u = stored >= 0 ? maxPixel - 1 : static_cast<int>(std::fabs(stored));
  if (u >= maxPixel) u = maxPixel - 1;
  return u;
}

// Halves both sides while the width is at least 16. For example, 640x480 gives six entries, from
// "640 X 480" to "20 X 15". A width under 16 gives an empty list.
std::vector<std::string> DisplayDialog::WireDensities(int w, int h) {
  std::vector<std::string> v;
  while (w >= 16) {
    char text[32];
    std::snprintf(text, sizeof text, "%d X %d", w, h);
    v.push_back(text);
    w >>= 1;
    h >>= 1;
  }
  return v;
}

// KeepContourOrWireFrame's verdict on the wire frame replaces the box's state. A checked surface
// and wire frame cannot stand together: with contour on, the box being clicked (focus) wins; with
// contour off, the wire frame wins.
DisplayDialog::Boxes DisplayDialog::Settle3D(bool contour, bool wireFrame, bool surface, bool focusOnWireFrame) {
  Boxes b{wireFrame, surface, contour};
  DRADisplayStruct d{};
  d.Contour = contour;
  d.WireFrame = wireFrame;
  KeepContourOrWireFrame(d);
  b.wireFrame = d.WireFrame;
  if (b.wireFrame && b.surface) {
    // Without contour the wire frame is all the view draws: it stays.
    if (focusOnWireFrame || !contour)
      b.surface = false;
    else
      b.wireFrame = false;
  }
  return b;
}

// An unusable factor falls back to raw units with 1.0, so the thresholds are never divided by zero
// or scaled by NaN.
DisplayDialog::DisplayDialog(dra::ui::Window* parent, TConfig* config, int resId) : TTDialog(parent, config, resId) {
  Density = TUnits::GetEnergyDensity(config->GetComputations(), config->GetCamera(), &Factor);
  if (!Density || !(Factor > 0) || !std::isfinite(Factor)) {
    Density = false;
    Factor = 1.0;
  }
  // The thresholds' limits: the full scale of the frame on view, in density units when they apply.
  ApplyThresholdRule(config->GetMaxPixel(ShownHeader()), Density ? Factor : 0.0);
  // The view's 2D/3D radios are greyed in Live Video capture: the capture record too.
  FollowNotices({CC_UPDATE_DISPLAY, CC_UPDATE_CAPTURE});
  // The order of these calls is the transfer order and must match the Xfer record's fields.
  Build([this] {
    AddRadio(k2D, Xfer.view2D);
    AddRadio(k3D, Xfer.view3D);
    AddCombo(kCursors, Xfer.cursors);
    AddCombo(kCursorAxis, Xfer.cursorAxis);
    AddCombo(kOrigin, Xfer.origin);
    AddCombo(kColors, Xfer.beamColors);
    AddCombo(kScale, Xfer.scale);
    AddCombo(kBeamDisplay, Xfer.beamDisplay);
    AddCombo(kRefSource, Xfer.referenceSource);
    // The spin step is Factor, so one click moves the shown value by one raw count in the shown
    // units.
    AddDblEdit(kLower, 16041, Factor, 0.0, DisplayRange.LowerThreshold.MAX, Xfer.lower);
    AddDblEdit(kUpper, 16028, Factor, 0.0, DisplayRange.UpperThreshold.MAX, Xfer.upper);
    AddCheck(kColorBar, Xfer.colorBar);
    AddCheck(kProfiles, Xfer.cursorProfiles);
    AddCombo(kCrosshair, Xfer.crosshair);
    AddCheck(kGrid, Xfer.grid);
    AddCheck(kHatch, Xfer.crossHatch);
    AddCheck(kContour, Xfer.contour);
    AddCheck(kWire, Xfer.wireFrame);
    AddCheck(kSurface, Xfer.surface);
    AddIntEdit(kRotate, 16042, 5, DisplayRange.Rotate.MIN, DisplayRange.Rotate.MAX, Xfer.rotate);
    AddIntEdit(kTilt, 16043, 5, DisplayRange.Tilt.MIN, DisplayRange.Tilt.MAX, Xfer.tilt);
    AddCombo(kSlice, Xfer.slice);
  });
}

void DisplayDialog::ShowInForce() {
  Display = Config->GetDisplay();
  // Keeps the stored sign before the upper threshold is replaced by its shown value below.
  SavedUpper = Display.UpperThreshold;

  ShowField(Xfer.view2D, Display.BeamView2D);
  ShowField(Xfer.view3D, !Display.BeamView2D);
  ShowField(Xfer.cursors, {16051, 16052, 16053, 16054}, Display.Cursors);
  ShowField(Xfer.cursorAxis, {16073, 16074}, Display.CursorAxis);
  ShowField(Xfer.origin, {16052, 16055, 16056, 16057, 16058}, Display.Origin);
  if (Display.BeamView2D)
    ShowField(Xfer.beamColors, {16059, 16060, 16061, 16099}, Display.BeamColors);
  else
    ShowField(Xfer.beamColors, {16059, 16060, 16061, 16099, 16062, 16063}, Display.BeamColors);
  // " x1 ", " x2 ", ... "Auto": "Auto" is stored as 5 wherever it stands (scalelist.h).
  ShowField(Xfer.scale, dra::scale::ListTexts(Config->GetPixelBits()),
            dra::scale::PositionOf(Display.ScaleType, Config->GetPixelBits()));
  AutoScalePos = dra::scale::AutoPosition(Config->GetPixelBits());
  ShowField(Xfer.beamDisplay, {16082, 16079, 16080, 16081, 16076, 16077, 16078, 16085}, Display.BeamDisplay);
  ShowField(Xfer.referenceSource, {16070, 16071, 16072}, Display.ReferenceSource);

  ShowField(Xfer.lower, Display.LowerThreshold, Factor);
  // The working copy now holds the value shown, not the stored automatic or negated form.
  Display.UpperThreshold = ShownUpperThreshold(SavedUpper, Config->GetMaxPixel(ShownHeader()));
  ShowField(Xfer.upper, std::fabs(Display.UpperThreshold), Factor);

  ShowField(Xfer.colorBar, Display.ColorBar);
  ShowField(Xfer.cursorProfiles, Display.CursorProfiles);
  ShowField(Xfer.crosshair, {16051, 16052, 16053, 16054, 16075}, Display.Crosshair);
  ShowField(Xfer.grid, Display.Grid);
  ShowField(Xfer.crossHatch, Display.CrossHatch);
  ShowField(Xfer.contour, Display.Contour);
  ShowField(Xfer.wireFrame, Display.WireFrame);
  ShowField(Xfer.surface, Display.Surface);
  ShowField(Xfer.rotate, Display.Rotate);
  ShowField(Xfer.tilt, Display.Tilt);

  // The slice choices depend on the capture size, so their positions are only meaningful for the
  // size in force.
  const DRAPoint size = Config->GetCaptureInfo().CaptureSize;
  ShowField(Xfer.slice, WireDensities(size.x, size.y), Display.Slice);
}

void DisplayDialog::Settle() {
  // The view cannot change in Live Video capture.
  EnableItems({k2D, k3D}, Config->GetCapture().CaptureMethod != 3);
  // The 3D colours as the view marked (a controller's view taken while the person chose colours).
  ColoursForView(IsChecked(k2D));
  // Re-applies the box rules to whatever the transfer or a follow just put in the boxes.
  Ev3D();
}

void DisplayDialog::Notify(int id, uint16_t code) {
  if (code == dra::ui::BN_CLICKED) {
    if (id == k2D || id == k3D) EvBeamView();
    if (id == kContour || id == kWire || id == kSurface) Ev3D();
    if (id == kToolbar) EvToolBar();
  } else if (code == dra::ui::CBN_SELCHANGE && id == kRefSource) {
    EvReferenceSource();
  }
}

// The clicked radio holds the focus, so a click on 3D gives false.
void DisplayDialog::EvBeamView() { ColoursForView(FocusId() == k2D); }

// In the 2D view, the two extra 3D colours are removed; in 3D, they are appended at the end. The
// early returns leave an already matching list, and its selection, untouched. The selection is
// found again by its text; if the selected colour was removed, the result is -1.
void DisplayDialog::ColoursForView(bool view2D) {
  const std::string green = dra::LoadString(16062, 31), yellow = dra::LoadString(16063, 31);
  std::vector<std::string> items = ListItems(kColors);
  const int sel = Selected(kColors);
  const std::string selected = sel >= 0 && sel < static_cast<int>(items.size()) ? items[sel] : std::string();
  auto has = [&](const std::string& s) { return std::find(items.begin(), items.end(), s) != items.end(); };
  if (view2D) {
    if (!has(green) && !has(yellow)) return;
    std::erase(items, yellow);
    std::erase(items, green);
  } else {
    if (has(green) && has(yellow)) return;
    if (!has(green)) items.push_back(green);
    if (!has(yellow)) items.push_back(yellow);
  }
  int select = -1;
  for (size_t i = 0; i < items.size(); ++i)
    if (!selected.empty() && items[i] == selected) select = static_cast<int>(i);
  SetListItems(kColors, items, select);
}

// Reads the boxes as shown now; the focus tells which box the person just clicked.
void DisplayDialog::Ev3D() {
  const Boxes b = Settle3D(IsChecked(kContour), IsChecked(kWire), IsChecked(kSurface), FocusId() == kWire);
  EnableItems({kWire, kSurface}, b.enabled);
  SetChecked(kWire, b.wireFrame);
  SetChecked(kSurface, b.surface);
}

void DisplayDialog::EvReferenceSource() {
  // Position 2 is refused while the capture record has reference subtraction on; the selection
  // falls back to position 1.
  if (Config->GetCapture().ReferenceSubtract && Selected(kRefSource) == 2) {
    dra::MessageBox(0, "Auto Gauss is not allowed when Reference Subtract is enabled.", "Not Allowed",
                    dra::MB_OK | dra::MB_ICONWARNING);
    SelectItem(kRefSource, 1);
  }
}

// Hands the tool bar button straight to the configuration object; the dialog reads nothing back
// from it.
void DisplayDialog::EvToolBar() { Config->CmOptionsDisplayToolbar(); }

// CanClose comes first, and TTDialog::CloseWindow must run before any read, because it pulls the
// control contents into Xfer.
void DisplayDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  TTDialog::CloseWindow(retValue);
  DRADisplayStruct d = Config->GetDisplay();  // fields the dialog does not show stay current
  d.BeamView2D = ReadField(Xfer.view2D, d.BeamView2D);
  d.Cursors = ReadField(Xfer.cursors, d.Cursors);
  d.CursorAxis = ReadField(Xfer.cursorAxis, d.CursorAxis);
  d.Origin = ReadField(Xfer.origin, d.Origin);
  // Lists without a selection (a 3D colour removed by clicking 2D) keep the stored value.
  d.BeamColors = ReadField(Xfer.beamColors, d.BeamColors);
  // An unchanged scale position, or no selection at all, keeps both the stored type and the stored
  // scale.
  const int scalePos = Xfer.scale.list.selection;
  if (scalePos >= 0 && scalePos != Xfer.scale.shown) {
    // The packed record's fields are copied out and back: no reference to a misaligned field.
    int32_t type = d.ScaleType, scale = d.Scale;
    // One list position decides both the scale type and the scale value, for the pixel depth in
    // force.
    dra::scale::Choose(scalePos, Config->GetPixelBits(), type, scale);
    d.ScaleType = type;
    d.Scale = scale;
  }
  d.BeamDisplay = ReadField(Xfer.beamDisplay, d.BeamDisplay);
  d.ReferenceSource = ReadField(Xfer.referenceSource, d.ReferenceSource);
  d.LowerThreshold = ReadField(Xfer.lower, d.LowerThreshold, Factor);
  // A text left as shown keeps the stored threshold (automatic stays automatic); a text the
  // user changed is the user's threshold, stored negated.
  if (std::strncmp(Xfer.upper.text, Xfer.upper.shown, sizeof Xfer.upper.text) != 0)
    d.UpperThreshold = -std::fabs(std::atof(Xfer.upper.text) / Factor);
  d.ColorBar = ReadField(Xfer.colorBar, d.ColorBar);
  d.CursorProfiles = ReadField(Xfer.cursorProfiles, d.CursorProfiles);
  d.Crosshair = ReadField(Xfer.crosshair, d.Crosshair);
  d.Grid = ReadField(Xfer.grid, d.Grid);
  d.CrossHatch = ReadField(Xfer.crossHatch, d.CrossHatch);
  d.Contour = ReadField(Xfer.contour, d.Contour);
  d.WireFrame = ReadField(Xfer.wireFrame, d.WireFrame);
  d.Surface = ReadField(Xfer.surface, d.Surface);
  d.Rotate = ReadField(Xfer.rotate, d.Rotate);
  d.Tilt = ReadField(Xfer.tilt, d.Tilt);
  d.Slice = ReadField(Xfer.slice, d.Slice);
  Config->SetDisplay(d);
}
