// Pass/fail evaluation and outputs.
#include "app/engine/hub/pfproc.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/engine/hub/config.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/settings/notices.h"
#include "platform/base/engnota.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/devices/ttl.h"
#include "platform/registry/registry.h"

// Routes WM_TIMER to EvTimer, which ends the TTL pulse.
DRA_RESPONSE_TABLE(TPassFail, dra::EventHandler, dra::OnMessage<&TPassFail::EvTimer>(dra::WM_TIMER))

TPassFail::TPassFail(TConfig* config, TFrameBuffer* frameBuffer) : Config(config), FrameBuffer(frameBuffer) {}

TPassFail::~TPassFail() = default;

void TPassFail::SetTtlLine(std::unique_ptr<dra::devices::TtlLine> line) { TtlLine = std::move(line); }

// strtod reads the leading number of the printed text and ignores anything after it. The result
// keeps only the precision that was printed.
double TPassFail::ReadBack(double value) {
  char text[64];
  EngNotation(value, text);
  return std::strtod(text, nullptr);
}

// Gives 0 when neither bound is on. Otherwise it fails below an active Min or above an active Max,
// and both bounds are inclusive: with Min 2 on and Max off, 1.5 gives -1 and 2 gives 1.
int TPassFail::Limit(const DRAPassFailDbl& limits, double w) {
  if (!limits.MinOn && !limits.MaxOn) return 0;
  if ((limits.MinOn && w < limits.Min) || (limits.MaxOn && w > limits.Max)) return -1;
  return 1;
}

// ---- Checks -----------------------------------------------------------------------------------

int TPassFail::CheckPassFail(const DRAPassFailDbl& limits, double value) { return Limit(limits, ReadBack(value)); }

// The limits are stored in percent and the value is a fraction, so a Min of 50 becomes 0.5 before
// the comparison.
int TPassFail::CheckPassFailFrac(const DRAPassFailDbl& limits, double value) {
  DRAPassFailDbl fraction = limits;
  fraction.Min = limits.Min * 0.01;
  fraction.Max = limits.Max * 0.01;
  return Limit(fraction, ReadBack(value));
}

// The value is converted with DensityConv only when a beam energy is set; otherwise the raw value
// is compared.
int TPassFail::CheckPassFailFluence(const DRAPassFailDbl& limits, double value) {
  double w = ReadBack(value);
  if (Comp.EnergyOfBeam != 0) w *= Comp.DensityConv;
  return Limit(limits, w);
}

// With no beam energy the total is rounded to a whole number rather than printed in engineering
// notation. It is then scaled by F squared, so resolution 1 gives F=2 and a factor of 4, and by
// EnergyConv when a beam energy is set.
int TPassFail::CheckPassFailTotal(const DRAPassFailDbl& limits, double value) {
  char text[64];
  if (Comp.EnergyOfBeam != 0)
    EngNotation(value, text);
  else
    std::snprintf(text, sizeof text, "%.0f", value);
  double w = std::strtod(text, nullptr) * F * F;
  if (Comp.EnergyOfBeam != 0) w *= Comp.EnergyConv;
  return Limit(limits, w);
}

// Turns a pixel count into physical area: pixel pitches H times V, times F squared for the capture
// resolution.
int TPassFail::CheckPassFailArea(const DRAPassFailDbl& limits, double value) {
  return Limit(limits, ReadBack(value) * H * V * F * F);
}

// A diameter in pixels is scaled by the mean of the two pixel pitches and by F.
int TPassFail::CheckPassFailDiam(const DRAPassFailDbl& limits, double value) {
  return Limit(limits, ReadBack(value) * (H + V) * F * 0.5);
}

// Projects the width onto the ellipse axis, using the direction (cos, sin) for major and (-sin,
// cos) for minor, and scales x by H and y by V before taking the length. For example, theta 0 with
// major gives v·F·H. The rotation is used only when ellipse computation is on.
int TPassFail::CheckPassFailWidth(const DRAPassFailDbl& limits, double value, bool major) {
  const double theta = (Comp.Ellip ? Results.Ellip.Rotation : 0.0) * M_PI / 180.0;
  const double c = major ? std::cos(theta) : -std::sin(theta);
  const double s = major ? std::sin(theta) : std::cos(theta);
  const double v = ReadBack(value);
  const double wx = v * c * F * H;
  const double wy = v * s * F * V;
  return Limit(limits, std::sqrt(wx * wx + wy * wy));
}

// Returns 0 when the test is off. The point goes from frame coordinates to physical coordinates,
// then to origin coordinates, and is scaled by the pitches. It passes when its distance to (x, y)
// is at most radius.
int TPassFail::CheckPassFailCtr(bool on, double x, double y, double radius, tagDBLPOINT point) {
  if (!on) return 0;
  double px = ReadBack(point.x);
  double py = ReadBack(point.y);
  Config->FrameXYtoPhysicalXY(px, py);
  Config->PhysicalXYtoOriginXY(px, py, Config->GetDisplay().Origin);
  px *= H;
  py *= V;
  return std::hypot(px - x, py - y) > radius ? -1 : 1;
}

// Only one axis is tested, so the other coordinate is set to 0 before the same frame-to-origin
// conversion.
int TPassFail::CheckPassFailXY(bool on, double centre, double radius, double value, bool major) {
  if (!on) return 0;
  const double expected = ReadBack(centre);
  double px = major ? ReadBack(value) : 0.0;
  double py = major ? 0.0 : ReadBack(value);
  Config->FrameXYtoPhysicalXY(px, py);
  Config->PhysicalXYtoOriginXY(px, py, Config->GetDisplay().Origin);
  const double w = major ? px * H : py * V;
  return std::fabs(w - expected) > radius ? -1 : 1;
}

// The range is centred on the set orientation. Sums are taken in long long so they cannot overflow
// int. If the range crosses ±90 it wraps around: orientation 80 with range 20 gives hi 100 and lo
// 60, and a rotation passes if it is at least 60 or at most -80.
int TPassFail::CheckOrientation() {
  if (!PassFail.Orientation) return 0;
  const long long hi = static_cast<long long>(PassFail.RotateOrientation) + PassFail.RotateRange;
  const long long lo = static_cast<long long>(PassFail.RotateOrientation) - PassFail.RotateRange;
  const double rho = Results.Ellip.Rotation;
  if (hi <= 90 && lo >= -90) return (lo <= rho && rho <= hi) ? 1 : -1;
  if (hi > 90) return (rho <= hi - 180 || rho >= lo) ? 1 : -1;
  return (rho <= hi || rho >= lo + 180) ? 1 : -1;
}

// ---- Evaluation -------------------------------------------------------------------------------

void TPassFail::PrepareChecks() {
  // The header is taken from the frame buffer when one was given, otherwise from the hub. If there
  // is no header for the result's frame, the current camera and capture settings give the scale.
  PassFail = Config->GetPassFail();
  Results = Config->GetResults(false);
  Comp = Config->GetComputations();
  const DRAHeader* header =
      FrameBuffer ? FrameBuffer->GetInfo(Results.FrameNumber) : Config->GetInfo(Results.FrameNumber);
  DRACameraStruct camera;
  int resolution;
  if (header) {
    camera = header->Camera;
    resolution = header->Capture.CaptureResolution;
  } else {
    camera = Config->GetCamera();
    resolution = Config->GetCapture().CaptureResolution;
  }
  // Masking with 31 keeps the exponent in 0..31; resolution 2 gives F=4.
  F = std::ldexp(1.0, resolution & 31);
  H = camera.PixelHScale;
  V = camera.PixelVScale;
}

namespace {
// The 52 result flags: everything after the overall flag.
constexpr int kResultFlags = 52;
// Guarantees the record is the overall flag followed by exactly 52 int32 flags, which the memcpy
// below relies on.
static_assert(sizeof(DRAPassFailFlagStruct) == (kResultFlags + 1) * sizeof(int32_t));
}  // namespace

// When pass/fail is off the flags are cleared. Each stage refreshes the copies the checks use, but
// tests run only at RESULTS_DONE.
void TPassFail::PassFailProc(long stage) {
  PassFail = Config->GetPassFail();
  if (!PassFail.PassFail) {
    PassFailFlag = DRAPassFailFlagStruct{};
    return;
  }
  PrepareChecks();
  if (stage != RESULTS_DONE) return;

  PassFailFlag = DRAPassFailFlagStruct{};
  RunTests();

  int32_t flags[kResultFlags];
  // Copied out byte by byte because the struct is packed, starting just past the overall flag.
  std::memcpy(flags, reinterpret_cast<const unsigned char*>(&PassFailFlag) + sizeof(int32_t), sizeof flags);
  bool anyFail = false, anyPass = false;
  for (int i = 0; i < kResultFlags; ++i) {
    anyFail |= flags[i] == -1;
    anyPass |= flags[i] == 1;
  }
  // Any failure outweighs any pass; when every flag is 0 the overall flag is 0.
  PassFailFlag.PassFail = anyFail ? -1 : (anyPass ? 1 : 0);

  if (!Config->GetRunning()) return;
  // Actions fire only during a run. WhenResults 1 fires on any pass, 0 fires on any fail, and
  // other values never fire.
  if ((PassFail.WhenResults == 1 && anyPass) || (PassFail.WhenResults == 0 && anyFail)) FireActions();
}

// Flags not written here stay 0 from the clearing before this call, for example the ellipse flags
// when ellipse computation is off, or whichever Gauss and Tophat group the chosen method skips.
void TPassFail::RunTests() {
  const DRAPassFailStruct& p = PassFail;
  const DRAResultsStruct& r = Results;
  DRAPassFailFlagStruct& f = PassFailFlag;

  f.Quant.pfApertureTotal = CheckPassFailTotal(p.Total, r.Quant.ApertureTotal);
  f.Quant.pfApertureFrac = CheckPassFailFrac(p.PercentTotal, r.Quant.ApertureFrac);
  f.Quant.pfPeak = CheckPassFailFluence(p.PeakFluence, r.Quant.Peak);
  f.Quant.pfValley = CheckPassFailFluence(p.ValleyFluence, r.Quant.Valley);
  // Both centroid flags get the one combined distance result.
  f.Quant.pfCentroidX = f.Quant.pfCentroidY =
      CheckPassFailCtr(p.Centroid, p.CentroidXLoc, p.CentroidYLoc, p.CentroidRadius, r.Quant.Centroid);
  if (Comp.Ellip) {
    f.Ellip.pfRotation = CheckOrientation();
    f.Ellip.pfRoundness = CheckPassFail(p.Roundness, r.Ellip.Roundness);
  }
  f.Quant.pfBeamWidthX = CheckPassFailWidth(p.Major, r.Quant.BeamWidth.x, true);
  f.Quant.pfBeamWidthY = CheckPassFailWidth(p.Minor, r.Quant.BeamWidth.y, false);
  f.Quant.pfDiameter = CheckPassFailDiam(p.Diameter, r.Quant.Diameter);

  // GaussMethod 0 tests the whole-beam fit; any other value tests each axis separately.
  if (Comp.GaussMethod == 0) {
    const DRAGaussWholeResults& g = r.Gauss.Whole;
    f.Gauss.Whole.pfCentroidX = f.Gauss.Whole.pfCentroidY =
        CheckPassFailCtr(p.GaussCentroid, p.GaussCentroidXLoc, p.GaussCentroidYLoc, p.GaussCentroidRadius, g.Centroid);
    f.Gauss.Whole.pfWidthX = CheckPassFailWidth(p.GaussWidthMajor, g.Width.x, true);
    f.Gauss.Whole.pfWidthY = CheckPassFailWidth(p.GaussWidthMinor, g.Width.y, false);
    f.Gauss.Whole.pfHeight = CheckPassFailFluence(p.GaussHeight, g.Height);
    f.Gauss.Whole.pfCorrelation = CheckPassFail(p.GaussCorrelation, g.Correlation);
    f.Gauss.Whole.pfDeviation = CheckPassFailFluence(p.GaussDeviation, g.Deviation);
  } else {
    const DRAGaussLineResults& ma = r.Gauss.Major;
    const DRAGaussLineResults& mi = r.Gauss.Minor;
    f.Gauss.Major.pfCentroid =
        CheckPassFailXY(p.GaussCentroid, p.GaussCentroidXLoc, p.GaussCentroidRadius, ma.Centroid, true);
    f.Gauss.Minor.pfCentroid =
        CheckPassFailXY(p.GaussCentroidMinor, p.GaussCentroidYLoc, p.GaussCentroidRadiusMinor, mi.Centroid, false);
    f.Gauss.Major.pfWidth = CheckPassFailWidth(p.GaussWidthMajor, ma.Width, true);
    f.Gauss.Minor.pfWidth = CheckPassFailWidth(p.GaussWidthMinor, mi.Width, false);
    f.Gauss.Major.pfHeight = CheckPassFailFluence(p.GaussHeight, ma.Height);
    f.Gauss.Minor.pfHeight = CheckPassFailFluence(p.GaussHeightMinor, mi.Height);
    f.Gauss.Major.pfCorrelation = CheckPassFail(p.GaussCorrelation, ma.Correlation);
    f.Gauss.Minor.pfCorrelation = CheckPassFail(p.GaussCorrelationMinor, mi.Correlation);
    f.Gauss.Major.pfDeviation = CheckPassFailFluence(p.GaussDeviation, ma.Deviation);
    f.Gauss.Minor.pfDeviation = CheckPassFailFluence(p.GaussDeviationMinor, mi.Deviation);
  }

  auto levels = [this](DRAPassFailFlagStruct::TophatStruct::LevelStruct& out, const DRATophatLevels& in,
                       const DRAPassFailDbl& fluence, const DRAPassFailDbl& mean, const DRAPassFailDbl& deviation,
                       const DRAPassFailDbl& sdm) {
    // The maximum and the minimum are both tested against the same fluence limits.
    out.pfMax = CheckPassFailFluence(fluence, in.Max);
    out.pfMin = CheckPassFailFluence(fluence, in.Min);
    out.pfMean = CheckPassFailFluence(mean, in.Mean);
    out.pfStdDev = CheckPassFailFluence(deviation, in.StdDev);
    // SDMean is scaled by 100 so it is compared as a percent.
    out.pfSDMean = CheckPassFail(sdm, in.SDMean * 100);
  };
  // Only TophatMethod 2 tests the major and minor axes separately.
  if (Comp.TophatMethod != 2) {
    levels(f.Tophat.Whole, r.Tophat.Whole, p.TophatFluence, p.TophatMean, p.TophatDeviation, p.TophatSDM);
  } else {
    levels(f.Tophat.Major, r.Tophat.Major, p.TophatFluence, p.TophatMean, p.TophatDeviation, p.TophatSDM);
    levels(f.Tophat.Minor, r.Tophat.Minor, p.TophatFluenceMinor, p.TophatMeanMinor, p.TophatDeviationMinor,
           p.TophatSDMMinor);
  }
  f.Tophat.pfFactor = CheckPassFail(p.TophatFactor, r.Tophat.Factor);
  f.Tophat.pfEffectiveArea = CheckPassFailArea(p.EffectiveArea, r.Tophat.EffectiveArea);
  f.Tophat.pfEffectiveDiameter = CheckPassFailDiam(p.EffectiveDiameter, r.Tophat.EffectiveDiameter);
  f.pfDivergenceX = CheckPassFail(p.DivergenceMajor, r.Divergence.x);
  f.pfDivergenceY = CheckPassFail(p.DivergenceMinor, r.Divergence.y);
}

// ---- Outputs ----------------------------------------------------------------------------------

void TPassFail::FireActions() {
  if (PassFail.TTL) Pulse();
  if (PassFail.Beep) {
    for (int i = 0; i < 3; ++i) dra::Beep(dra::kBeepSimple);
  }
  // Sent rather than posted, so the run stop is handled before this returns.
  if (PassFail.Stop) dra::SendMessage(Config->GetClient(), dra::WM_COMMAND, CM_RUN_STOP, 0);
}

void TPassFail::Pulse() {
  // Made only once from the registry setting. If no line can be made, this pulse is skipped and
  // the next call tries again.
  if (!TtlLine) {
    const std::string setting =
        dra::UserRegistry().GetString("SOFTWARE\\Halvick\\DRA-USB", "TTLDevice", 261).value_or("");
    TtlLine = dra::devices::MakeTtlLine(setting);
    if (!TtlLine) return;
  }
  if (!TtlLine->IsOpen()) {
    const dra::devices::TtlOpenResult opened = TtlLine->Open();
    if (!opened.ok()) {
      // The pulse is skipped; the next firing tries again. The missing device is reported
      // once, not at every frame.
      if (opened.report) {
        std::string text = std::string("The pass/fail TTL output is not available: ") +
                           dra::devices::TtlErrorText(opened.error);
        if (!opened.detail.empty()) text += " (" + opened.detail + ")";
        text += ".\nThe TTL pulse is skipped until the device can be opened.";
        Config->HalvickMessageBox(text.c_str(), "Pass/Fail TTL Output", dra::MB_OK | dra::MB_ICONWARNING);
      }
      return;
    }
    // A freshly opened line is first set to its idle level.
    TtlLine->SetRts();
  }
  TtlLine->SetRts();
  // The pulse is the interval while RTS is cleared. The timer started next sets RTS again after
  // kPassFailPulseMs.
  TtlLine->ClearRts();
  dra::SetTimer(Config->GetClient(), kPassFailTimerId, kPassFailPulseMs);
}

// Ignores other timer ids. It restores RTS only if the line is still open, and kills the timer so
// it ends just this one pulse.
void TPassFail::EvTimer(uint64_t id) {
  if (id != kPassFailTimerId) return;
  if (TtlLine && TtlLine->IsOpen()) TtlLine->SetRts();
  dra::KillTimer(Config->GetClient(), kPassFailTimerId);
}
