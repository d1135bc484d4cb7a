#include "app/dialogs/aprtrdlg.h"

#include <cmath>
#include <cstdlib>

#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/range.h"

namespace {
constexpr int kShape = 11001, kX = 11002, kY = 11003, kMajor = 11007, kMinor = 11008, kRotation = 11009,
              kDisplayShape = 11011, kAuto = 11012, kSizeLabel = 11018;

}  // namespace

double ApertureDialog::AxisToWorld(double pixels, int r, double scale) { return std::ldexp(pixels, r) * scale; }

int ApertureDialog::ShownResolution() {
  const DRAHeader* header = ShownHeader();
  return (header ? header->Capture.CaptureResolution : Config->GetCaptureInfo().CaptureResolution) & 31;
}

TDblPoint ApertureDialog::WorldCenter(const DRAApertureStruct& a, TDblPoint scale) {
  double x = a.CenterXLoc, y = a.CenterYLoc;
  Config->FrameXYtoPhysicalXY(x, y);
  Config->PhysicalXYtoOriginXY(x, y, Config->GetDisplay().Origin);
  return {x * scale.x, y * scale.y};
}

ApertureDialog::ApertureDialog(dra::ui::Window* parent, TConfig* config, int resId) : TTDialog(parent, config, resId) {
  Resolution = ShownResolution();
  config->UpdateApertureRanges();
  const TDblPoint scale = config->GetPixelScale();
  const double sx = SpinStep(Resolution, scale.x), sy = SpinStep(Resolution, scale.y);
  FollowNotices({CC_UPDATE_APERTURE});
  Build([&] {
    const ApertureStructRange& R = ApertureWorldRange;
    AddCombo(kShape, Xfer.drawShape);
    AddLabel(11021);
    AddLabel(11022);
    AddDblEdit(kX, 11004, sx, R.CenterXLoc.MIN, R.CenterXLoc.MAX, Xfer.centerX);
    AddLabel(11023);
    AddDblEdit(kY, 11015, sy, R.CenterYLoc.MIN, R.CenterYLoc.MAX, Xfer.centerY);
    AddLabel(11024);
    AddLabel(kSizeLabel);
    AddDblEdit(kMajor, 11016, sx, R.Major.MIN, R.Major.MAX, Xfer.major);
    AddLabel(11019);
    AddDblEdit(kMinor, 11017, sy, R.Minor.MIN, R.Minor.MAX, Xfer.minor);
    AddLabel(11020);
    AddIntEdit(kRotation, 11010, 1, -90, 90, Xfer.rotation);
    AddCombo(kDisplayShape, Xfer.displayShape);
    AddCheck(kAuto, Xfer.autoAperture);
  });
}

void ApertureDialog::ShowInForce() {
  Aperture = Config->GetAperture();
  Resolution = ShownResolution();
  ShowField(Xfer.drawShape, {11051, 11052, 11053, 11054, 11055}, Aperture.DrawShape);
  ShowField(Xfer.displayShape, {11051, 11052, 11053, 11054, 11055}, Aperture.DisplayShape);
  const TDblPoint scale = Config->GetPixelScale();
  const TDblPoint center = WorldCenter(Aperture, scale);
  ShowField(Xfer.centerX, center.x);
  ShowField(Xfer.centerY, center.y);
  ShowField(Xfer.major, AxisToWorld(Aperture.Major, Resolution, scale.x));
  ShowField(Xfer.minor, AxisToWorld(Aperture.Minor, Resolution, scale.y));
  ShowField(Xfer.rotation, Aperture.Rotation);
  ShowField(Xfer.autoAperture, Aperture.AutoAperture);
}

void ApertureDialog::Settle() { EvShape(); }

void ApertureDialog::Notify(int id, uint16_t code) {
  if (id == kShape && code == dra::ui::CBN_SELCHANGE) EvShape();
}

void ApertureDialog::EvShape() {
  const int s = Selected(kShape);
  if (s == 1 || s == 2) {
    SetItemText(kSizeLabel, s == 1 ? "Diameter" : "Side");
  } else if (s == 3 || s == 4) {
    SetItemText(kSizeLabel, "Major");
    if (std::atof(ItemText(kMajor).c_str()) < std::atof(ItemText(kMinor).c_str()))
      SetItemText(kMinor, ItemText(kMajor).c_str());
  }
  EnableItems({11021, 11022, kX, 11004, 11023, kY, 11015}, s != 0);
  EnableItems({11024, kSizeLabel, kMajor, 11016}, s != 0);
  EnableItems({11019, kMinor, 11017, 11020, kRotation, 11010}, s != 0 && s != 1 && s != 2);
}

void ApertureDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  TTDialog::CloseWindow(retValue);
  // World units from the texts; a text left as shown gives back the value it showed, so
  // only the rounding of the centre's round trip through the origin remains.
  const TDblPoint scale = Config->GetPixelScale();
  DRAApertureStruct a = Config->GetAperture();
  const TDblPoint center = WorldCenter(a, scale);
  a.DrawShape = ReadField(Xfer.drawShape, a.DrawShape);
  a.CenterXLoc = ReadField(Xfer.centerX, center.x);
  a.CenterYLoc = ReadField(Xfer.centerY, center.y);
  a.Major = ReadField(Xfer.major, AxisToWorld(a.Major, Resolution, scale.x));
  a.Minor = ReadField(Xfer.minor, AxisToWorld(a.Minor, Resolution, scale.y));
  a.Rotation = ReadField(Xfer.rotation, a.Rotation);
  a.AutoAperture = ReadField(Xfer.autoAperture, a.AutoAperture);
  a.DisplayShape = ReadField(Xfer.displayShape, a.DisplayShape);
  Config->SetApertureWorld(a);
}
