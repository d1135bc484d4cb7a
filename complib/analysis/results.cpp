/*
 * Keeps a frame's results record and the TResults settings in step. ResetResultsStruct clears a
 * record entry by entry, ForEachResult hands each double entry to a callback under its dotted
 * name, and Projection::Reset sizes and zeroes a working buffer. SetFrame runs the per-frame
 * pipeline of reset, Compute, optional fits, world strings and monitor, copying the record into
 * the frame header. SetFrameArray counts the frame list and starts the M-squared fit. The scale
 * and energy setters all end in SetCalibratedEnergy, which rebuilds EnergyFactor and
 * DensityFactor.
 */
#include "complib/analysis/results.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace complib::analysis {

namespace {

// Zeroes both values and clears the text; the point overload does this for X and Y.
void ResetEntry(doubleStruct& d) {
  d.Pixel = 0;
  d.World = 0;
  d.Text.clear();
}
void ResetEntry(intStruct& d) {
  d.Pixel = 0;
  d.World = 0;
  d.Text.clear();
}
void ResetEntry(TDblPointStruct& p) {
  ResetEntry(p.X);
  ResetEntry(p.Y);
}

}  // namespace

// A null record is ignored. The M2 wheel entries are reset here although ForEachResult does not
// list them.
void ResetResultsStruct(ResultsStruct* r) {
  if (!r) return;
  const bool round = r->Ellip.Round;  // carried over: the ellipse step sets it again
  r->Reserved = 0;
  auto& q = r->Quant;
  for (doubleStruct* d : {&q.FrameTotal, &q.ApertureTotal, &q.ApertureFrac, &q.Peak, &q.Valley,
                          &q.Diameter})
    ResetEntry(*d);
  for (TDblPointStruct* p : {&q.PeakLoc, &q.ValleyLoc, &q.Centroid, &q.BeamWidth}) ResetEntry(*p);
  auto& m = r->M2;
  for (doubleStruct* d : {&m.ZLocation, &m.FilterA, &m.FilterB, &m.Filter}) ResetEntry(*d);
  ResetEntry(m.WheelA);
  ResetEntry(m.WheelB);
  for (doubleStruct* d : {&r->Ellip.Azimuth, &r->Ellip.Ellipticity, &r->Ellip.Eccentricity})
    ResetEntry(*d);
  auto& g = r->Gauss;
  ResetEntry(g.Centroid);
  ResetEntry(g.Width);
  for (doubleStruct* d : {&g.Height, &g.Deviation, &g.Correlation}) ResetEntry(*d);
  auto& t = r->Tophat;
  for (doubleStruct* d : {&t.EffectivePower, &t.FractionalPower, &t.CrossSectionalArea,
                          &t.EffectiveIrradiationArea, &t.EffectiveAveragePower, &t.FlatnessFactor,
                          &t.BeamUniformity, &t.PlateauUniformity, &t.EdgeSteepness, &t.Min, &t.Max})
    ResetEntry(*d);
  ResetEntry(r->Divergence);
  ResetEntry(r->BloomTop);
  ResetEntry(r->BloomBottom);
  r->Ellip.Round = round;
}

// Visits 43 entries in a fixed order, with point entries split into .X and .Y. The callback may
// change each entry through its reference.
void ForEachResult(ResultsStruct& r, const std::function<void(const char*, doubleStruct&)>& fn) {
  auto& q = r.Quant;
  auto& e = r.Ellip;
  auto& g = r.Gauss;
  auto& t = r.Tophat;
  const std::pair<const char*, doubleStruct*> entries[] = {
      {"Quant.FrameTotal", &q.FrameTotal},
      {"Quant.ApertureTotal", &q.ApertureTotal},
      {"Quant.ApertureFrac", &q.ApertureFrac},
      {"Quant.Peak", &q.Peak},
      {"Quant.PeakLoc.X", &q.PeakLoc.X},
      {"Quant.PeakLoc.Y", &q.PeakLoc.Y},
      {"Quant.Valley", &q.Valley},
      {"Quant.ValleyLoc.X", &q.ValleyLoc.X},
      {"Quant.ValleyLoc.Y", &q.ValleyLoc.Y},
      {"Quant.Centroid.X", &q.Centroid.X},
      {"Quant.Centroid.Y", &q.Centroid.Y},
      {"Quant.BeamWidth.X", &q.BeamWidth.X},
      {"Quant.BeamWidth.Y", &q.BeamWidth.Y},
      {"Quant.Diameter", &q.Diameter},
      {"M2.ZLocation", &r.M2.ZLocation},
      {"M2.FilterA", &r.M2.FilterA},
      {"M2.FilterB", &r.M2.FilterB},
      {"M2.Filter", &r.M2.Filter},
      {"Ellip.Azimuth", &e.Azimuth},
      {"Ellip.Ellipticity", &e.Ellipticity},
      {"Ellip.Eccentricity", &e.Eccentricity},
      {"Gauss.Centroid.X", &g.Centroid.X},
      {"Gauss.Centroid.Y", &g.Centroid.Y},
      {"Gauss.Width.X", &g.Width.X},
      {"Gauss.Width.Y", &g.Width.Y},
      {"Gauss.Height", &g.Height},
      {"Gauss.Deviation", &g.Deviation},
      {"Gauss.Correlation", &g.Correlation},
      {"Tophat.EffectivePower", &t.EffectivePower},
      {"Tophat.FractionalPower", &t.FractionalPower},
      {"Tophat.CrossSectionalArea", &t.CrossSectionalArea},
      {"Tophat.EffectiveIrradiationArea", &t.EffectiveIrradiationArea},
      {"Tophat.EffectiveAveragePower", &t.EffectiveAveragePower},
      {"Tophat.FlatnessFactor", &t.FlatnessFactor},
      {"Tophat.BeamUniformity", &t.BeamUniformity},
      {"Tophat.PlateauUniformity", &t.PlateauUniformity},
      {"Tophat.EdgeSteepness", &t.EdgeSteepness},
      {"Tophat.Min", &t.Min},
      {"Tophat.Max", &t.Max},
      {"Divergence.X", &r.Divergence.X},
      {"Divergence.Y", &r.Divergence.Y},
      {"BloomTop", &r.BloomTop},
      {"BloomBottom", &r.BloomBottom},
  };
  for (const auto& [name, entry] : entries) fn(name, *entry);
}

// first becomes the origin and last - first + 1 values are held, e.g. Reset(10, 19) gives 10, or
// none when last < first. The buffer only grows, and only the first n_ values are zeroed.
void Projection::Reset(int first, int last) {
  first_ = first;
  n_ = last >= first ? static_cast<size_t>(last - first) + 1 : 0;
  if (v_.size() < n_) v_.resize(n_);
  std::fill(v_.begin(), v_.begin() + static_cast<std::ptrdiff_t>(n_), 0.0);
}

TResults::TResults(bool designing) {
  // When designing, the registry and display formats are left unset.
  if (designing) return;
  Registry = std::make_unique<capture::TRegUtil>();
  Registry->SetRootKey(capture::TRootKey::hkHKEY_CURRENT_USER);
  Registry->BaseKey = "Software\\Halvick\\VCL\\Debug";
  EnergyFormat = EnergyFineFormat = "#,##0";
  DensityFormat = "#,##0.00";
  DensityFineFormat = "#,##0.000";
  LengthFormat = "#,##0.00";
  LengthFineFormat = "#,##0.000";
  DivergenceFormat = "#,##0.00";
  FractionFormat = FractionFineFormat = "0.000";
  AngleFormat = "0";
  AngleFineFormat = "0.000";
  BloomFormat = "#,##0.00";
  BloomFineFormat = "#,##0.000";
  AreaFormat = AreaFineFormat = "0.000e+00";
  ZFormat = "0.0";
  NDFormat = "0.00";
}

TResults::~TResults() = default;

bool TResults::Bind(TVCLFrame<int>* frame) {
  // The cached header, data and size are cleared first, so a failed bind leaves nothing bound.
  // Width x height is formed in 64 bits before it is checked against the frame's capacity.
  header_ = nullptr;
  data_ = nullptr;
  width_ = height_ = 0;
  if (!frame || !frame->GetHeader()) return false;
  VCLHeader* h = frame->GetHeader();
  if (h->Width <= 0 || h->Height <= 0 || int64_t{h->Width} * h->Height > frame->Capacity())
    return false;
  header_ = h;
  data_ = frame->GetData();
  width_ = h->Width;
  height_ = h->Height;
  return true;
}

void TResults::SetFrame(TVCLFrame<int>* frame) {
  // The auto aperture, last Gauss fit and record are reset before the frame is examined, so
  // nothing from the previous frame survives even when this one is null.
  AutoApertureRegion = ApertureStruct{};
  LastGaussFit = {};
  ResetResultsStruct(&ResultsRecord);
  Frame = frame;
  VCLHeader* h = frame ? frame->GetHeader() : nullptr;
  if (!h) return;
  // The M2 entries come from the frame header, so its z position and filter values survive the
  // reset.
  ResultsRecord.M2 = h->Results.M2;
  // Writing the cleared record before the data check also clears the results of a frame that has
  // no data.
  h->Results = ResultsRecord;
  if (!(h->Flags & capture::kFlagHasData)) return;
  if (OnProgress) OnProgress(-1);
  Compute(frame);
  h->Aperture = AutoApertureRegion;
  if (OnProgress) OnProgress(0);
  // The top-hat and Gauss steps run after Compute and the aperture copy, and before the record is
  // formatted and copied back.
  if (TophatOn) ComputeTophat();
  if (GaussOn) ComputeGauss();
  WorldString(&ResultsRecord, true);
  // This copy must come before the monitor, which reads this frame's results from the header.
  h->Results = ResultsRecord;
  if (MonitorOn) YAGMonitorCompute(frame);
  M2RealTime(frame);
}

void TResults::SetFrameArray(TVCLFrame<int>** frames) {
  Frames = frames;
  M2Results = M2ResultsStruct{};
  // frames[0] is the reference and is not counted, e.g. {ref, f1, f2, f3, null} gives 3. A null
  // list gives 0, and M2Process still runs.
  FrameCount = 0;
  // The list ends at its first null entry after index 0; counting stops one past the most frames
  // a fit takes, so a list without its terminator is refused rather than read beyond.
  if (frames)
    while (FrameCount <= kM2MaxFrames && frames[FrameCount + 1]) ++FrameCount;
  M2Process(FrameCount, RemoveOutliers);
}

void TResults::SetPixelHScale(double v) {
  // A zero scale is ignored, since DensityFactor divides by both scales.
  if (v == 0) return;
  PixelHScale = v;
  SetCalibratedEnergy(CalibratedEnergy);
}

void TResults::SetPixelVScale(double v) {
  if (v == 0) return;
  PixelVScale = v;
  SetCalibratedEnergy(CalibratedEnergy);
}

void TResults::SetCalibratedEnergy(double e) {
  CalibratedEnergy = e;
  if (e != 0 && CalibratedTotal > 0) {
    // r is 2 to the power Resolution. Resolution 0, energy 2 and total 256 give EnergyFactor 2 /
    // 256 x 128 = 1, and scales of 10 and 10 then give DensityFactor 1 / 100 x 1e8 = 1e6. Zero
    // energy or a total of 0 or below leaves both at 1.
    const double r = std::ldexp(1.0, Resolution);
    EnergyFactor = e / (CalibratedTotal * r * r) * 128;
    DensityFactor = EnergyFactor / (PixelHScale * PixelVScale) * 100000000;  // µm² -> cm²
  } else {
    EnergyFactor = DensityFactor = 1.0;
  }
  SetCalibratedEnergyUnits(EnergyUnits);
}

void TResults::SetCalibratedFrameEnergy(double e) {
  if (!Frame || !Frame->GetHeader()) return;
  // The current frame's aperture total becomes the calibration total; without a frame nothing
  // changes.
  CalibratedTotal = Frame->GetHeader()->Results.Quant.ApertureTotal.Pixel;
  SetCalibratedEnergy(e);
}

void TResults::SetCalibratedTotal(double t) {
  // Recomputes the factors with the energy already set.
  CalibratedTotal = t;
  SetCalibratedEnergy(CalibratedEnergy);
}

}  // namespace complib::analysis
