// The fits of the pipeline: the top-hat figures and the Gaussian fit of the frame in work, the
// M-squared fit over a frame array and the real-time M-squared of each frame. The computations
// are the fits library's (complib/analysis/fit); here the engine hands them its frame, its
// aperture spans, its region builder and its settings, and takes the settings they work out back.
#include <algorithm>
#include <chrono>

#include "complib/analysis/fit/gaussfit.h"
#include "complib/analysis/fit/m2fit.h"
#include "complib/analysis/fit/tophat.h"
#include "complib/analysis/results.h"

namespace complib::analysis {

namespace {

M2Settings M2SettingsOf(const TResults& t) {
  return {.Wavelength = t.Wavelength,
          .FocalLength = t.FocalLength,
          .ZScale = t.ZScale,
          .RemoveOutliers = t.RemoveOutliers,
          .OutlierLevel = t.OutlierLevel,
          .OutlierThreshold = t.OutlierThreshold};
}

}  // namespace

bool TResults::ComputeTophat() {
  if (!Bind(Frame)) return false;
  TophatSettings s{TophatMode, TophatLevel, TophatFraction, TophatOffset};
  const bool done = analysis::ComputeTophat(*Frame, EndPointList, s, ResultsRecord);
  TophatLevel = s.TophatLevel;
  return done;
}

GaussFitOutcome TResults::ComputeGauss() {
  LastGaussFit = {};
  if (!Bind(Frame)) return LastGaussFit;
  GaussFitOptions options;
  options.OnProgress = OnProgress;
  options.GetRegion = [this](const ApertureStruct& ap, RowSpanList& list) { GetRegion(ap, list); };
  options.Seed = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  LastGaussFit = analysis::ComputeGauss(*Frame, EndPointList, AutoApertureRegion, ResultsRecord, options);
  return LastGaussFit;
}

bool TResults::M2Process(int n, bool remove) {
  if (!Frames) return false;
  n = std::min(n, FrameCount);  // frames past the counted ones are not there
  Frame = Frames[1];
  M2Fit = TM2Fit(Registry.get());
  M2Settings s = M2SettingsOf(*this);
  const bool ok = M2Fit.M2Process(Frames, n, remove, s, M2Results);
  OutlierThreshold = s.OutlierThreshold;
  ZOffset = M2Fit.ZOffset;
  return ok;
}

void TResults::M2RealTime(TVCLFrame<int>* frame) {
  const VCLHeader* h = frame ? frame->GetHeader() : nullptr;
  if (h) analysis::M2RealTime(*h, M2SettingsOf(*this), M2Results);
}

}  // namespace complib::analysis
