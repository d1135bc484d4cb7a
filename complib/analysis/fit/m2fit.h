// M-squared: the hyperbola of beam width against position, fitted to frames taken along the
// axis behind a focusing lens, and the beam quality and input-beam figures derived from it.
//
// Model: W(z) = sqrt(a1^2 + a2^2 (z - a3)^2), a1 the focused waist, a2 the far-field divergence
// (width growth per unit z), a3 the waist position. Widths are full widths (diameters) in world
// units, positions in world Z units; both are taken as millimetres, the wavelength is given in
// nanometres. The lens sits at z = 0 and its focal plane at z = h = FocalLength / ZScale.
#pragma once

#include <cstdint>

#include "complib/capture/regutil.h"
#include "complib/capture/vclframe.h"

namespace complib::analysis {

struct TDblPoint {
  double x = 0;
  double y = 0;
};

// The M-squared record (the results engine's M2Results).
struct M2ResultsStruct {
  TDblPoint FocusWaist;          // a1
  TDblPoint FocusDivergence;     // a2
  TDblPoint FocusWaistLocation;  // a3
  TDblPoint FocalPlaneWidth;     // width at z = h
  bool FocalPlaneFitted = false; // FocalPlaneWidth from the fit (else measured on a frame)
  TDblPoint FocusRayleighRange;  // a1 / a2
  TDblPoint InputWaist;          // the beam before the lens
  TDblPoint InputDivergence;
  TDblPoint InputWaistLocation;  // distance of its waist in front of the lens
  TDblPoint InputRayleighRange;
  TDblPoint MSquared;
  double Astigmatism = 0;  // waist separation (whole units) relative to the mean Rayleigh range
  double Asymmetry = 0;    // larger / smaller input waist
  TDblPoint RealTimeDivergence;
  TDblPoint RealTimeMSquared;
};

// The results engine's members the fit reads.
struct M2Settings {
  double Wavelength = 632.0;   // nanometres
  double FocalLength = 500.0;  // raw Z units
  int32_t ZScale = 50;         // raw Z units per world length unit
  bool RemoveOutliers = false;
  int32_t OutlierLevel = 0;        // 1..5 choose the threshold below
  double OutlierThreshold = 1.0;   // relative improvement that keeps an outlier out
};

inline constexpr int kM2MaxFrames = 100;  // frames one fit takes

// h: the lens's focal length in world units (0 when ZScale is 0).
double FocalDistance(const M2Settings& s);

// Starting values a[1..3] from the least-squares parabola w^2 = c1 + c2 z + c3 z^2 through
// widths[1..n] at positions[1..n].
void quick_fit(const double* widths, const double* positions, int n, double* a);

// Levenberg-Marquardt fit of a[1..3] (started from quick_fit) to widths[1..n] at positions[1..n]:
// at most 27 steps; done when a step is taken and the chi-square falls by less than 0.001.
void m2fit(double* a, const double* widths, const double* positions, int n);

// W(z) into *w and its derivatives by a1, a2, a3 into dwda[1..3] (all 0 where the radicand is
// not above 0); na is the number of parameters (3).
void m2func(double z, const double* a, double* w, double* dwda, int na);

// W(z) alone.
double M2Width(double z, const double* a);

// One M-squared fit over a frame array: frames[1..n] (frames[0], the reference, is not used).
// A frame takes part when it exists, holds a header and its Exclude byte is 0; it supplies the
// World values of Quant.BeamWidth X and Y and M2.ZLocation. Outlier removal sets and clears the
// Exclude bytes. The fit state (parameters, residuals, series) is this object's.
class TM2Fit {
 public:
  using Frame = capture::TVCLFrame<int>;

  // "ZOffset" is read through registry (nullptr reads 0).
  explicit TM2Fit(const capture::TRegUtil* registry = nullptr) : registry_(registry) {}

  // The whole fit into record (which the caller has cleared). False, with the record untouched,
  // when fewer than 4 frames are given, fewer than 5 or more than kM2MaxFrames take part, or
  // the fit or a figure derived from it is not finite.
  bool M2Process(Frame* const* frames, int n, bool remove, M2Settings& settings, M2ResultsStruct& record);

  // Collects the series and fits X and Y into aX and aY.
  bool M2Calculation(Frame* const* frames, int n);
  // SigmaX, SigmaY: residual deviations of the current fit in micrometres.
  void M2Sigma(Frame* const* frames, int n);
  // Removes the worst frame while that improves SigmaX or SigmaY by more than
  // settings.OutlierThreshold, up to five frames; always true.
  bool M2OutlierRemover(Frame* const* frames, int n, int depth, const M2Settings& settings);

  // Fit state.
  double aX[4] = {};
  double aY[4] = {};
  double SigmaX = 0;
  double SigmaY = 0;
  double ZOffset = 0;  // as last read by M2Calculation
  // The series of the last M2Calculation, used from index 1; SeriesCount entries.
  double WidthX[kM2MaxFrames + 1] = {};
  double WidthY[kM2MaxFrames + 1] = {};
  double ZPositions[kM2MaxFrames + 1] = {};
  int SeriesCount = 0;

 private:
  const capture::TRegUtil* registry_;
};

// Real-time divergence and M-squared of one frame against the record of the last fit; clears the
// whole record when that fit gave no InputDivergence.x.
void M2RealTime(const capture::VCLHeader& frame, const M2Settings& settings, M2ResultsStruct& record);

}  // namespace complib::analysis
