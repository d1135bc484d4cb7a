/*
 * Edits the configuration's computation record through one bound transfer field per setting in
 * Xfer. The constructor follows CC_UPDATE_COMPUTATIONS and builds the controls. Because of that,
 * the base dialog's setup calls ShowInForce to fill Xfer from the record, copies Xfer into the
 * controls, then calls Settle to enable the controls that depend on each method combo. Notify
 * sends combo and button events to the Ev handlers, which work on the live controls rather than on
 * Xfer. CloseWindow copies back only the fields whose text or selection differs from what
 * ShowInForce put there.
 */
#include "app/dialogs/compdilg.h"

#include <cmath>
#include <numbers>

#include "app/engine/compute/results.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/range.h"
#include "app/engine/settings/units.h"
#include "platform/base/text.h"

namespace {
// Control ids in the dialog resource. The second number in each AddDblEdit, AddIntEdit and
// AddTimeEdit call below is the id of that edit's spin.
constexpr int kEnergy = 15026, kUnits = 15028, kQuant = 15001, kMethod = 15002, kClipLow = 15003, kClipHigh = 15005,
              kMultiplier = 15007, kEllip = 15009, kGauss = 15010, kGaussMethod = 15011, kTophat = 15012,
              kTophatMethod = 15013, kDivergence = 15014, kDivMethod = 15033, kFocal = 15015, kSeparation = 15036,
              kSet = 15039, kXRef = 15040, kYRef = 15044, kHistogram = 15017, kBucket = 15021, kStatistics = 15018,
              kStatMethod = 15023, kFrames = 15019, kTime = 15024;
}  // namespace

// Each width is projected onto the rotated axes, and each component is scaled by that axis's pixel
// size. Example: wx=100, wy=50, sx=2, sy=3. At 0 degrees this gives X=hypot(200,0)=200 and
// Y=hypot(0,150)=150. At 90 degrees c=0 and s=1, so X=hypot(0,300)=300 and Y=hypot(100,0)=100.
std::pair<double, double> CompDialog::ReferenceDiameters(double wx, double wy, double degrees, double sx, double sy) {
  const double t = degrees / 180.0 * std::numbers::pi;
  const double c = std::cos(t), s = std::sin(t);
  return {std::hypot(wx * c * sx, wx * s * sy), std::hypot(wy * s * sx, wy * c * sy)};
}

// Takes the units table from the configuration. A null config gives null units, and ShowInForce
// then leaves the energy unit combo empty.
CompDialog::CompDialog(dra::ui::Window* parent, TConfig* config, int resId)
    : CompDialog(parent, config, config ? config->GetUnits() : nullptr, resId) {}

CompDialog::CompDialog(dra::ui::Window* parent, TConfig* config, TUnits* units, int resId)
    : TTDialog(parent, config, resId), Units(units) {
  // Without a followed notice, TTDialog::SetupWindow returns before ShowInForce, so nothing would
  // be shown. This notice also reloads the fields whenever the computation record in force
  // changes.
  FollowNotices({CC_UPDATE_COMPUTATIONS});
  // If building throws bad_alloc, Build shows a message box and ends the dialog with IDCANCEL.
  Build([this] {
    const ComputationsStructRange& R = ComputationsRange;
    // Arguments are: edit id, spin id, spin step, then min and max from the computation range
    // table. The multiplier further down steps by 0.1.
    AddDblEdit(kEnergy, 15027, 1.0, R.EnergyOfBeam.MIN, R.EnergyOfBeam.MAX, Xfer.energyOfBeam);
    AddCombo(kUnits, Xfer.energyUnits);
    AddCheck(kQuant, Xfer.quant);
    AddCombo(kMethod, Xfer.beamWidthMethod);
    AddLabel(15029);
    AddDblEdit(kClipLow, 15004, 1.0, R.ClipLow.MIN, R.ClipLow.MAX, Xfer.clipLow);
    AddDblEdit(kClipHigh, 15006, 1.0, R.ClipHigh.MIN, R.ClipHigh.MAX, Xfer.clipHigh);
    AddLabel(15030);
    AddDblEdit(kMultiplier, 15008, 0.1, R.Multiplier.MIN, R.Multiplier.MAX, Xfer.multiplier);
    AddCheck(kEllip, Xfer.ellip);
    AddCheck(kGauss, Xfer.gauss);
    AddCombo(kGaussMethod, Xfer.gaussMethod);
    AddCheck(kTophat, Xfer.tophat);
    AddCombo(kTophatMethod, Xfer.tophatMethod);
    AddCheck(kDivergence, Xfer.divergence);
    AddCombo(kDivMethod, Xfer.divergenceMethod);
    AddLabel(15034);
    AddDblEdit(kFocal, 15016, 1.0, R.FocalLength.MIN, R.FocalLength.MAX, Xfer.focalLength);
    AddLabel(15035);
    AddDblEdit(kSeparation, 15037, 1.0, R.Separation.MIN, R.Separation.MAX, Xfer.separation);
    AddLabel(15038);
    AddDblEdit(kXRef, 15041, 1.0, R.XReferenceDiameter.MIN, R.XReferenceDiameter.MAX, Xfer.xReference);
    AddLabel(15042);
    AddDblEdit(kYRef, 15045, 1.0, R.YReferenceDiameter.MIN, R.YReferenceDiameter.MAX, Xfer.yReference);
    AddCheck(kHistogram, Xfer.histogram);
    AddIntEdit(kBucket, 15022, 1, R.BucketSize.MIN, R.BucketSize.MAX, Xfer.bucketSize);
    AddCheck(kStatistics, Xfer.statistics);
    AddCombo(kStatMethod, Xfer.statisticsMethod);
    AddLabel(15031);
    AddIntEdit(kFrames, 15020, 1, R.Frames.MIN, R.Frames.MAX, Xfer.frames);
    AddLabel(15032);
    AddTimeEdit(kTime, 15025, R.Time.MIN, R.Time.MAX, Xfer.time);
  });
}

void CompDialog::ShowInForce() {
  // Keeps a fresh copy each time. A follow after a record change calls this again.
  Computations = Config->GetComputations();
  const DRAComputationsStruct& c = Computations;
  ShowField(Xfer.energyOfBeam, c.EnergyOfBeam);
  std::vector<std::string> units;
  // With no units table the list stays empty.
  if (Units)
    for (int i = 0; i < Units->GetNumEnergyUnits(); ++i) units.push_back(Units->GetEnergyUnits(i));
  ShowField(Xfer.energyUnits, units, c.EnergyUnits);
  ShowField(Xfer.quant, c.Quant);
  // String ids for the five beam width methods, so indices run 0 to 4, as EvBeamWidthMethod tests.
  ShowField(Xfer.beamWidthMethod, {15051, 15075, 15052, 15053, 15054}, c.BeamWidthMethod);
  ShowField(Xfer.clipLow, c.ClipLow);
  ShowField(Xfer.clipHigh, c.ClipHigh);
  ShowField(Xfer.multiplier, c.Multiplier);
  ShowField(Xfer.ellip, c.Ellip);
  ShowField(Xfer.gauss, c.Gauss);
  ShowField(Xfer.gaussMethod, {15055, 15056}, c.GaussMethod);
  ShowField(Xfer.tophat, c.Tophat);
  // Without an aperture shape, only the first top-hat method is offered and it is shown selected.
  // CloseWindow uses the same flag to store 0 in that case.
  HasAperture = Config->GetAperture().DrawShape != 0;
  if (HasAperture)
    ShowField(Xfer.tophatMethod, {15057, 15058, 15059}, c.TophatMethod);
  else
    ShowField(Xfer.tophatMethod, {15057}, 0);
  ShowField(Xfer.divergence, c.Divergence);
  ShowField(Xfer.divergenceMethod, {15076, 15077}, c.DivergenceMethod);
  ShowField(Xfer.focalLength, c.FocalLength);
  ShowField(Xfer.separation, c.Separation);
  ShowField(Xfer.xReference, c.XReferenceDiameter);
  ShowField(Xfer.yReference, c.YReferenceDiameter);
  ShowField(Xfer.histogram, c.Histogram);
  ShowField(Xfer.bucketSize, c.BucketSize);
  ShowField(Xfer.statistics, c.Statistics);
  ShowField(Xfer.statisticsMethod, {15061, 15062, 15063}, c.StatisticsMethod);
  ShowField(Xfer.frames, c.Frames);
  ShowField(Xfer.time, c.Time);
}

// Runs after the fields reach the controls, because each handler reads the controls' current
// selections and checks.
void CompDialog::Settle() {
  EvBeamWidthMethod();
  EvDivergenceMethod();
  EvEllip();
  EvStatisticsMethod();
}

// Called from EvCommand with the control id and notification code taken from WM_COMMAND.
void CompDialog::Notify(int id, uint16_t code) {
  if (code == dra::ui::CBN_SELCHANGE) {
    if (id == kMethod) EvBeamWidthMethod();
    if (id == kDivMethod) EvDivergenceMethod();
    if (id == kStatMethod) EvStatisticsMethod();
  } else if (code == dra::ui::BN_CLICKED) {
    if (id == kEllip) EvEllip();
    if (id == kSet) EvSetReferenceDiameter();
    // The statistics check box decides whether its method combo is enabled, so a click reruns the
    // statistics rule.
    if (id == kStatistics) EvStatisticsMethod();
  }
}

// Method 1 writes fixed clip levels 90 and 10 and multiplier 1.5608 into the edits; Xfer changes
// only on the next transfer. The high clip is enabled for methods 2 to 4, while the low clip and
// multiplier are enabled only for method 2. Methods 0 and 1, or no selection (-1), disable all of
// them.
void CompDialog::EvBeamWidthMethod() {
  const int m = Selected(kMethod);
  if (m == 1) {
    SetItemValue(kClipHigh, 90.0);
    SetItemValue(kClipLow, 10.0);
    SetItemValue(kMultiplier, 1.5608);
  }
  EnableItems({15029, kClipHigh, 15006}, m == 2 || m == 3 || m == 4);
  EnableItems({kClipLow, 15004, 15030, kMultiplier, 15008}, m == 2);
}

// Method 0 uses the focal length. Any other method uses the separation and the reference
// diameters, including the Set button that computes them.
void CompDialog::EvDivergenceMethod() {
  const int m = Selected(kDivMethod);
  EnableItems({15034, kFocal, 15016}, m == 0);
  EnableItems({15035, kSeparation, 15037, 15038, kSet, kXRef, 15041, 15042, kYRef, 15045}, m != 0);
}

// Replaces the second Gauss method entry with the label that matches the elliptical check box,
// keeping the selection index. Example: {A, B} becomes {A, new}. A one-entry list {A} becomes {A,
// new}. SetListItems drops the selection to -1 if it falls past the end.
void CompDialog::EvEllip() {
  const int sel = Selected(kGaussMethod);
  std::vector<std::string> items = ListItems(kGaussMethod);
  if (items.size() > 1) items.erase(items.begin() + 1);
  items.push_back(dra::LoadString(IsChecked(kEllip) ? 15060 : 15056, 31));
  SetListItems(kGaussMethod, items, sel);
}

// The method combo is enabled only while statistics is checked. Method 1 enables the frame count
// and method 2 the time.
void CompDialog::EvStatisticsMethod() {
  EnableItem(kStatMethod, IsChecked(kStatistics));
  const int m = Selected(kStatMethod);
  EnableItems({15031, kFrames, 15020}, m == 1);
  EnableItems({15032, kTime, 15025}, m == 2);
}

// Acts only when focus is on a push button, not on a check box. The low five bits of the capture
// resolution give f = 2^res. Example: res=2 gives f=4, so a pixel scale of 1.5 becomes 6. With no
// header for the frame, res is 0 and f is 1.
void CompDialog::EvSetReferenceDiameter() {
  auto* focused = dynamic_cast<dra::ui::Button*>(Item(FocusId()));
  if (!focused || dynamic_cast<dra::ui::CheckBox*>(focused)) return;
  const DRAResultsStruct r = Config->GetResults(true);
  const DRAHeader* header = Config->GetInfo(r.FrameNumber);
  const int res = header ? (header->Capture.CaptureResolution & 31) : 0;
  const DRACameraStruct cam = Config->GetCamera();
  const double f = std::ldexp(1.0, res);
  const auto [x, y] = ReferenceDiameters(r.Quant.BeamWidth.x, r.Quant.BeamWidth.y, r.Ellip.Rotation,
                                         cam.PixelHScale * f, cam.PixelVScale * f);
  SetItemValue(kXRef, x);
  SetItemValue(kYRef, y);
}

// Starts from the record in force now, not from Computations. Each ReadField returns the record's
// own value when its field is unchanged, so values set elsewhere while the dialog was open survive
// for every field left alone here.
void CompDialog::CloseWindow(int retValue) {
  if (!CanClose()) return;
  TTDialog::CloseWindow(retValue);
  DRAComputationsStruct c = Config->GetComputations();
  c.EnergyOfBeam = ReadField(Xfer.energyOfBeam, c.EnergyOfBeam);
  c.EnergyUnits = ReadField(Xfer.energyUnits, c.EnergyUnits);
  c.Quant = ReadField(Xfer.quant, c.Quant);
  c.BeamWidthMethod = ReadField(Xfer.beamWidthMethod, c.BeamWidthMethod);
  c.ClipLow = ReadField(Xfer.clipLow, c.ClipLow);
  c.ClipHigh = ReadField(Xfer.clipHigh, c.ClipHigh);
  c.Multiplier = ReadField(Xfer.multiplier, c.Multiplier);
  c.Ellip = ReadField(Xfer.ellip, c.Ellip);
  c.Gauss = ReadField(Xfer.gauss, c.Gauss);
  c.GaussMethod = ReadField(Xfer.gaussMethod, c.GaussMethod);
  c.Tophat = ReadField(Xfer.tophat, c.Tophat);
  c.TophatMethod = HasAperture ? ReadField(Xfer.tophatMethod, c.TophatMethod) : 0;
  c.Divergence = ReadField(Xfer.divergence, c.Divergence);
  c.DivergenceMethod = ReadField(Xfer.divergenceMethod, c.DivergenceMethod);
  c.FocalLength = ReadField(Xfer.focalLength, c.FocalLength);
  c.Separation = ReadField(Xfer.separation, c.Separation);
  c.XReferenceDiameter = ReadField(Xfer.xReference, c.XReferenceDiameter);
  c.YReferenceDiameter = ReadField(Xfer.yReference, c.YReferenceDiameter);
  c.Histogram = ReadField(Xfer.histogram, c.Histogram);
  c.BucketSize = ReadField(Xfer.bucketSize, c.BucketSize);
  c.Statistics = ReadField(Xfer.statistics, c.Statistics);
  c.StatisticsMethod = ReadField(Xfer.statisticsMethod, c.StatisticsMethod);
  c.Frames = ReadField(Xfer.frames, c.Frames);
  c.Time = ReadField(Xfer.time, c.Time);
  Config->SetComputations(c);
}

