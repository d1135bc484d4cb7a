// The Gaussian surface fit of one frame: an elliptical Gaussian at the beam's azimuth,
//
//   f(x, y) = a3 exp(-2 (u^2 / a2^2 + v^2 / a5^2)),
//   u = (x - a1) cos t - (y - a4) sin t,  v = (x - a1) sin t + (y - a4) cos t,
//
// fitted by Levenberg-Marquardt to the pixels above a sixteenth of full scale inside the row
// spans, then rated by the largest pixel error and a correlation over random rectangles.
#pragma once

#include <cstdint>
#include <functional>

#include "complib/analysis/fit/rowspans.h"
#include "complib/capture/vclframe.h"

namespace complib::analysis {

struct GaussFitOptions {
  std::function<void(int)> OnProgress;  // gets the pass number 1..26 after every pass
  RegionFn GetRegion;                   // row spans of a rectangle; without it no Correlation
  // Seeds the rectangles of the correlation: std::mt19937, uniform deviates (next + 0.5) / 2^32,
  // normal deviates by the polar method (the first of each accepted pair).
  uint32_t Seed = 0;
};

enum class GaussFitStatus {
  NotRun,   // ApertureTotal not above 0
  Fitted,   // Gauss entries written
  Failed,   // the fit diverged (a parameter not finite or a radius out of range): nothing written
};

struct GaussFitOutcome {
  GaussFitStatus Status = GaussFitStatus::NotRun;
  int Passes = 0;
  double a[6] = {};  // the parameters a1..a5 at the end of the fit
};

// The fit's fixed rotation.
struct TRotation {
  double c = 1;  // cos t
  double s = 0;  // sin t
};

// The model at (x, y) into *f and its derivatives by a1..a5 into dyda[1..5]; a2 and a5 not 0.
void fgauss(double x, double y, const double* a, const TRotation& t, double* f, double* dyda);

// Fits the frame's pixels inside spans. Start values and rotation come from results (Pixel values
// of Quant.Centroid, Quant.BeamWidth / 2, Quant.Peak, Ellip.Azimuth; nothing runs unless
// Quant.ApertureTotal is above 0). Writes the Pixel values of Gauss.Centroid (a1, a4),
// Gauss.Width (2 a2, 2 a5), Gauss.Height (a3), Gauss.Deviation and Gauss.Correlation.
// autoApertureRegion places the correlation rectangles.
GaussFitOutcome ComputeGauss(const capture::TVCLFrame<int>& frame, const RowSpanList& spans,
                             const capture::ApertureStruct& autoApertureRegion, capture::ResultsStruct& results,
                             const GaussFitOptions& options = {});

// Threshold of the fit: a sixteenth of the camera's full scale in frame units.
int64_t GaussFitThreshold(int32_t pixelBits);

}  // namespace complib::analysis
