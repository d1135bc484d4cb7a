// The aperture tool bar.
#include "app/shell/apertool.h"

#include <algorithm>

#include "app/engine/hub/config.h"
#include "platform/base/queue.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/range.h"

namespace {

using Type = dra::ui::ToolButton::Type;

// These are the gadget ids of the bar. Spin ids are not consecutive with their edits, so Build,
// SetValues and Apply pair each edit with its spin by name.
enum : int {
  kDrawShape = 11001, kCenterX = 11002, kCenterXSpin = 11004, kCenterY = 11003, kCenterYSpin = 11015,
  kMajor = 11007, kMajorSpin = 11016, kMinor = 11008, kMinorSpin = 11017, kRotation = 11009, kRotationSpin = 11010,
  kDisplayShape = 11011, kAuto = 11012, kAutoMult = 11025,
};
constexpr uint32_t kDisplayFrame = 0x1401;  // CC_DISPLAY_FRAME
// Both shape combos use this list, so a combo index is the stored shape value, from 0 for None to
// 4 for Rectangle.
const std::initializer_list<const char*> kShapes = {"None", "Circle", "Square", "Ellipse", "Rectangle"};

// Shapes 3 and 4 are Ellipse and Rectangle in kShapes. Only these get the minor axis and rotation
// gadgets, and only these keep the minor axis no larger than the major.
bool Elliptic(int shape) { return shape == 3 || shape == 4; }

}  // namespace

DRAApertureStruct ScaleApertureToWidth(DRAApertureStruct a, int oldWidth, int newWidth) {
  // A stored width of 0 has no ratio: the aperture stays as it is.
  if (oldWidth <= 0 || newWidth <= 0) return a;
  // Example: oldWidth 1000 and newWidth 500 give f 0.5. A centre at (400, 300) moves to (200,
  // 150), and a major axis of 20 becomes 10 and is then raised to 12.
  const double f = static_cast<double>(newWidth) / oldWidth;
  a.CenterXLoc *= f;
  a.CenterYLoc *= f;
  a.Major = std::max(a.Major * f, 12.0);
  a.Minor = std::max(a.Minor * f, 12.0);
  return a;
}

// Caches the aperture, the current frame's capture and the pixel scale. Notice and
// FollowCaptureGeometry compare later values with these copies to tell what changed.
TApertureToolbar::TApertureToolbar(TConfig* config, dra::ui::Window& frame) : TToolbarBase(config, frame, 11000) {
  Aperture = Config->GetAperture();
  Capture = CurrentCapture();
  PixelScale = Config->GetPixelScale();
}

// Takes the capture recorded in the current frame's header, and falls back to the configuration's
// capture when that frame has no header.
DRACaptureStruct TApertureToolbar::CurrentCapture() {
  const DRAHeader* h = Config->GetInfo(Config->GetCurrentFrame());
  return h ? h->Capture : Config->GetCapture();
}

// The gadgets depend on the cached DrawShape, so a change of shape needs a rebuild (Notice calls
// Remake) rather than SetValues.
void TApertureToolbar::Build() {
  const ApertureStructRange& w = ApertureWorldRange;
  const double sx = PixelScale.x, sy = PixelScale.y;
  AddCombo(kDrawShape, 96, 112, kShapes);
  AddDblEdit(kCenterX, kCenterXSpin, w.CenterXLoc.MIN, w.CenterXLoc.MAX, sx, 0, true, kDblHeight + 2);
  AddDblEdit(kCenterY, kCenterYSpin, w.CenterYLoc.MIN, w.CenterYLoc.MAX, sy, 0, true);
  AddDblEdit(kMajor, kMajorSpin, w.Major.MIN, w.Major.MAX, sx, 0, true);
  if (Elliptic(Aperture.DrawShape)) {
    AddDblEdit(kMinor, kMinorSpin, w.Minor.MIN, w.Minor.MAX, sy, 0, true);
    AddIntEdit(kRotation, kRotationSpin, -90, 90);
  }
  AddCombo(kDisplayShape, 96, 112, kShapes);
  AddButton(kAuto, "Auto", Type::NonExclusive);
}

void TApertureToolbar::SetValues() {
  if (FDropDown) return;
  const ApertureStructRange& w = ApertureWorldRange;
  // r is 2 to the power of the capture resolution, limited to 0..16. The unary plus promotes the
  // field to int, so std::clamp sees one type. Example: resolution 2 gives r 4, and a major axis
  // of 10 frame pixels with sx 0.5 shows as 20.
  const double r = static_cast<double>(1 << std::clamp(+Capture.CaptureResolution, 0, 16));
  const double sx = PixelScale.x, sy = PixelScale.y;
  SelectIndex(kDrawShape, Aperture.DrawShape);
  // The centre goes from frame pixels to physical coordinates, then to coordinates about the
  // display origin, before the scale turns it into user units.
  double x = Aperture.CenterXLoc, y = Aperture.CenterYLoc;
  Config->FrameXYtoPhysicalXY(x, y);
  Config->PhysicalXYtoOriginXY(x, y, Config->GetDisplay().Origin);
  // Edits that are absent are skipped, as kMinor is when the shape is not elliptic. The limits are
  // set before the value.
  auto show = [](TDblEdit* e, double lo, double hi, double v) {
    if (!e) return;
    e->SetMin(lo);
    e->SetMax(hi);
    e->SetValue(v);
  };
  auto step = [this](int spinId, double d) {
    if (auto* s = GadgetWithId<TDblSpin>(spinId)) s->SetDelta(d);
  };
  show(DblEdit(kCenterX), w.CenterXLoc.MIN, w.CenterXLoc.MAX, x * sx);
  step(kCenterXSpin, sx * r);
  show(DblEdit(kCenterY), w.CenterYLoc.MIN, w.CenterYLoc.MAX, y * sy);
  step(kCenterYSpin, sy * r);
  show(DblEdit(kMajor), w.Major.MIN, w.Major.MAX, Aperture.Major * r * sx);
  step(kMajorSpin, sx * r);
  show(DblEdit(kMinor), w.Minor.MIN, w.Minor.MAX, Aperture.Minor * r * sy);
  step(kMinorSpin, sy * r);
  if (auto* e = IntEdit(kRotation)) e->SetValue(Aperture.Rotation);
  SelectIndex(kDisplayShape, Aperture.DisplayShape);
  SetButton(kAuto, Aperture.AutoAperture);
  show(DblEdit(kAutoMult), w.AutoApertureMult.MIN, w.AutoApertureMult.MAX, Aperture.AutoApertureMult);
}

void TApertureToolbar::OriginXYtoFrameXY(double& x, double& y) {
  const DRACameraStruct cam = Config->GetCamera();
  x = cam.PixelHScale != 0 ? x / cam.PixelHScale : 0;
  y = cam.PixelVScale != 0 ? y / cam.PixelVScale : 0;
  Config->OriginXYtoPhysicalXY(x, y, Config->GetDisplay().Origin);
  Config->PhysicalXYtoFrameXY(x, y);
}

void TApertureToolbar::Apply(int id) {
  // Apply works on a copy, and the configuration is written only at the end, and only when some
  // field really changed.
  DRAApertureStruct a = Aperture;
  const double r = static_cast<double>(1 << std::clamp(+Capture.CaptureResolution, 0, 16));
  // Zero scales become 1 so the divisions below stay finite. r is computed as in SetValues, so
  // each axis undoes its display: 20 / 4 / 0.5 gives back 10.
  const double sx = PixelScale.x != 0 ? PixelScale.x : 1, sy = PixelScale.y != 0 ? PixelScale.y : 1;
  bool changed = false;
  auto combo = [&](int cid) { return Combo(cid) ? Combo(cid)->GetSelIndex() : -1; };
  switch (id) {
    case kDrawShape:
      a.DrawShape = ChangedField(a.DrawShape, NonNegative(combo(kDrawShape), +a.DrawShape), changed);
      // Switching to an elliptic shape lowers the minor axis to the major one if the minor is
      // larger.
      if (Elliptic(a.DrawShape)) a.Minor = std::min(+a.Major, +a.Minor);
      break;
    case kCenterX: case kCenterXSpin:
      if (auto* e = DblEdit(kCenterX)) {
        // Only the x edit is read here. y goes through the conversion as 0 and its result is
        // dropped; the kCenterY case mirrors this.
        double x = e->GetValue(), y = 0;
        OriginXYtoFrameXY(x, y);
        a.CenterXLoc = ChangedField(a.CenterXLoc, x, changed);
      }
      break;
    case kCenterY: case kCenterYSpin:
      if (auto* e = DblEdit(kCenterY)) {
        double x = 0, y = e->GetValue();
        OriginXYtoFrameXY(x, y);
        a.CenterYLoc = ChangedField(a.CenterYLoc, y, changed);
      }
      break;
    case kMajor: case kMajorSpin:
      if (auto* e = DblEdit(kMajor)) {
        a.Major = ChangedField(a.Major, e->GetValue() / r / sx, changed);
        // A major axis typed below the minor one is raised to the minor: with a minor of 30,
        // entering a major of 20 keeps 30. The kMinor case lowers the minor to the major in the
        // same way.
        if (Elliptic(Aperture.DrawShape)) a.Major = std::max(+a.Major, +a.Minor);
      }
      break;
    case kMinor: case kMinorSpin:
      if (auto* e = DblEdit(kMinor)) {
        a.Minor = ChangedField(a.Minor, e->GetValue() / r / sy, changed);
        if (Elliptic(Aperture.DrawShape)) a.Minor = std::min(+a.Major, +a.Minor);
      }
      break;
    case kRotation: case kRotationSpin:
      if (auto* e = IntEdit(kRotation)) {
        const int v = e->GetValue();
        if (a.Rotation != v) {
          a.Rotation = v;
          changed = true;
        }
      }
      break;
    case kDisplayShape: a.DisplayShape = ChangedField(a.DisplayShape, NonNegative(combo(kDisplayShape), +a.DisplayShape), changed); break;
    case kAuto:
      if (auto* b = Button(kAuto); b && a.AutoAperture != b->IsDown()) {
        a.AutoAperture = b->IsDown();
        changed = true;
      }
      break;
    case kAutoMult:
      if (auto* e = DblEdit(kAutoMult)) a.AutoApertureMult = ChangedField(a.AutoApertureMult, e->GetValue(), changed);
      break;
    default: break;
  }
  // The cached Aperture is not changed here. Notice copies the stored aperture back when
  // CC_UPDATE_APERTURE arrives.
  if (changed && !RefusedDuringRun(id)) Config->SetAperture(a);
}

void TApertureToolbar::FollowCaptureGeometry() {
  const DRACaptureStruct c = CurrentCapture();
  // A width change rescales the stored aperture, while a resolution change alone only refreshes
  // the shown values. When both change, the width branch takes the whole new capture, resolution
  // included.
  if (c.CaptureSize.x != Capture.CaptureSize.x) {
    const int oldWidth = Capture.CaptureSize.x;
    Capture = c;
    // An old width of 0 gives no ratio to scale from, so the stored aperture is left as it is.
    if (oldWidth > 0) Config->SetAperture(ScaleApertureToWidth(Config->GetAperture(), oldWidth, c.CaptureSize.x));
  } else if (c.CaptureResolution != Capture.CaptureResolution) {
    Capture = c;
    SetValues();
  }
}

void TApertureToolbar::Notice(uint32_t message, int64_t) {
  switch (message) {
    case kDisplayFrame:
    case CC_UPDATE_CAPTURE:
      FollowCaptureGeometry();
      break;
    case CC_UPDATE_APERTURE: {
      const DRAApertureStruct a = Config->GetAperture();
      // A different shape adds or removes the minor axis and rotation gadgets, so the bar is
      // rebuilt. Otherwise only the values are refreshed.
      const bool remake = a.DrawShape != Aperture.DrawShape;
      Aperture = a;
      if (remake)
        Remake();
      else
        SetValues();
      break;
    }
    case CC_UPDATE_CAMERA:
      // The pixel scale is cached, so a camera change must reread it before the values are shown
      // again.
      PixelScale = Config->GetPixelScale();
      SetValues();
      break;
    case CC_UPDATE_DISPLAY:
      SetValues();
      break;
    default:
      break;
  }
}

void TApertureToolbar::RightDoubleClick(uint64_t keys) {
  // Nothing happens while Shift or Ctrl is held or while the configuration holds a run. Otherwise
  // a command is posted to the client window.
  if ((keys & (dra::ui::MK_SHIFT | dra::ui::MK_CONTROL)) || Config->HoldingRun()) return;
  dra::PostMessage(Config->GetClient(), dra::WM_COMMAND, 10101, 0);
}
