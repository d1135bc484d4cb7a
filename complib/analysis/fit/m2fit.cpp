/*
 * Fits the M-squared hyperbola to the usable frames of an array, one fit per axis, and derives the
 * focus and input-beam figures from it. M2Process drives the work: M2Calculation gathers widths
 * and Z positions into the series arrays, seeds each axis with quick_fit's parabola and refines it
 * with m2fit, and M2Sigma rates the residuals. M2OutlierRemover sets and clears Exclude bytes and
 * refits, so M2Process refits once more afterwards. The figures are built on a copy of the record
 * and stored only when all are finite; M2RealTime later rates one frame against that stored
 * record.
 */
#include "complib/analysis/fit/m2fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/base/levmar.h"

namespace complib::analysis {
namespace {

using capture::VCLHeader;

// Basis of the parabola: 1, z, z^2 for i = 1, 2, 3 (1 for any other i).
double phi(int i, double z) {
  switch (i) {
    case 2: return z;
    case 3: return z * z;
    default: return 1;
  }
}

// Normal equations of the least-squares parabola through the squared widths.
void build_matrix_vector(double (&m)[4][4], double (&v)[4][2], const double* widths, const double* positions,
                         int n) {
  // m sums phi_i phi_j and v sums phi_i w^2 over the n points, so solving m c = v gives c1, c2, c3
  // of w^2 = c1 + c2 z + c3 z^2. The widths are squared because W^2, unlike W, is a parabola in z.
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      m[i][j] = 0;
      for (int k = 1; k <= n; ++k) m[i][j] += phi(i, positions[k]) * phi(j, positions[k]);
    }
    v[i][1] = 0;
    for (int k = 1; k <= n; ++k) v[i][1] += phi(i, positions[k]) * widths[k] * widths[k];
  }
}

// Frame i of the array when it takes part in the fit.
const VCLHeader* Usable(TM2Fit::Frame* const* frames, int i) {
  const VCLHeader* h = frames[i] ? frames[i]->GetHeader() : nullptr;
  return h && !h->Exclude ? h : nullptr;
}

double MeasuredX(const VCLHeader& h) { return h.Results.Quant.BeamWidth.X.World; }
double MeasuredY(const VCLHeader& h) { return h.Results.Quant.BeamWidth.Y.World; }
double ZOf(const VCLHeader& h) { return h.Results.M2.ZLocation.World; }

bool Finite(const TDblPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool Finite(const M2ResultsStruct& r) {
  for (const TDblPoint* p : {&r.FocusWaist, &r.FocusDivergence, &r.FocusWaistLocation, &r.FocalPlaneWidth,
                             &r.FocusRayleighRange, &r.InputWaist, &r.InputDivergence, &r.InputWaistLocation,
                             &r.InputRayleighRange, &r.MSquared, &r.RealTimeDivergence, &r.RealTimeMSquared})
    if (!Finite(*p)) return false;
  return std::isfinite(r.Astigmatism) && std::isfinite(r.Asymmetry);
}

// The figures of one axis from its fit (steps 5 and 7 of the process; the focal-plane width is
// already in place).
struct Axis {
  double& MSquared;
  double& FocusWaist;
  double& FocusDivergence;
  double& FocusWaistLocation;
  double& FocusRayleighRange;
  double& FocalPlaneWidth;
  double& InputWaist;
  double& InputDivergence;
  double& InputWaistLocation;
  double& InputRayleighRange;
};

void FocusFigures(const double* a, double lambda, Axis r) {
  // With full widths, pi a1 a2 / (4 lambda) equals pi w0 theta / lambda for the radius and
  // half-angle; e.g. a1 = 0.1, a2 = 0.01, lambda = 632e-6 mm gives M-squared about 1.243.
  r.MSquared = lambda != 0 ? std::numbers::pi * a[1] * a[2] / (4 * lambda) : 0;
  r.FocusWaist = a[1];
  r.FocusDivergence = a[2];
  r.FocusWaistLocation = a[3];
  // The Rayleigh range is left at 0 when the divergence is 0.
  r.FocusRayleighRange = a[2] != 0 ? a[1] / a[2] : 0;
}

void InputFigures(const double* a, double h, double lambda, Axis r) {
  // Focal-plane width over h is the input beam's divergence. With h = 0 the value already in the
  // record stays.
  if (h != 0) r.InputDivergence = r.FocalPlaneWidth / h;
  // Inverts the M-squared formula, so it reads MSquared: FocusFigures must run on the same record
  // first.
  if (r.InputDivergence > 0) r.InputWaist = 4 * lambda * r.MSquared / (std::numbers::pi * r.InputDivergence);
  // Thin lens: the input waist lies where the focused waist a1, magnified by InputWaist / a1,
  // images to a3.
  if (a[1] != 0) {
    const double m = r.InputWaist / a[1];
    r.InputWaistLocation = h + m * m * (a[3] - h);
  }
  if (r.InputDivergence != 0) r.InputRayleighRange = r.InputWaist / r.InputDivergence;
}

Axis XOf(M2ResultsStruct& r) {
  // Axis holds references into r, so the copy passed by value to FocusFigures and InputFigures
  // still writes into r.
  return {r.MSquared.x,        r.FocusWaist.x,      r.FocusDivergence.x,    r.FocusWaistLocation.x,
          r.FocusRayleighRange.x, r.FocalPlaneWidth.x, r.InputWaist.x,       r.InputDivergence.x,
          r.InputWaistLocation.x, r.InputRayleighRange.x};
}
Axis YOf(M2ResultsStruct& r) {
  return {r.MSquared.y,        r.FocusWaist.y,      r.FocusDivergence.y,    r.FocusWaistLocation.y,
          r.FocusRayleighRange.y, r.FocalPlaneWidth.y, r.InputWaist.y,       r.InputDivergence.y,
          r.InputWaistLocation.y, r.InputRayleighRange.y};
}

}  // namespace

double FocalDistance(const M2Settings& s) { return s.ZScale != 0 ? s.FocalLength / s.ZScale : 0; }

void m2func(double z, const double* a, double* w, double* dwda, int na) {
  const double d = z - a[3];
  const double r = a[1] * a[1] + a[2] * a[2] * d * d;
  for (int i = 1; i <= na; ++i) dwda[i] = 0;
  *w = 0;
  // The negated test also catches a NaN radicand, which then yields width 0 and zero derivatives.
  if (!(r > 0)) return;
  const double W = std::sqrt(r);
  *w = W;
  // From W = sqrt(a1^2 + a2^2 d^2) with d = z - a3: dW/da1 = a1/W, dW/da2 = a2 d^2/W, dW/da3 =
  // -a2^2 d/W.
  if (na >= 1) dwda[1] = a[1] / W;
  if (na >= 2) dwda[2] = a[2] * d * d / W;
  if (na >= 3) dwda[3] = -a[2] * a[2] * d / W;
}

double M2Width(double z, const double* a) {
  double w = 0, dwda[4];
  m2func(z, a, &w, dwda, 3);
  return w;
}

void quick_fit(const double* widths, const double* positions, int n, double* a) {
  double m[4][4] = {}, v[4][2] = {};
  build_matrix_vector(m, v, widths, positions, n);
  // The solution c1..c3 replaces v's single column.
  dra::gaussj2(m, 3, v, 1);
  const double c1 = v[1][1], c2 = v[2][1], c3 = v[3][1];
  // W^2 expands to (a1^2 + a2^2 a3^2) - 2 a2^2 a3 z + a2^2 z^2. E.g. a1 = 1, a2 = 0.5, a3 = 10
  // give c3 = 0.25, c2 = -5, c1 = 26, and back a3 = 10, a1 = sqrt(26 - 25) = 1. fabs keeps sqrt
  // defined for noisy coefficients.
  a[2] = std::sqrt(std::fabs(c3));
  a[3] = c3 != 0 ? c2 / (-2 * c3) : 0;
  a[1] = std::sqrt(std::fabs(c1 - c3 * a[3] * a[3]));
}

void m2fit(double* a, const double* widths, const double* positions, int n) {
  // Accumulates the normal equations of all n points with residual widths[k] - W(positions[k]).
  auto cof = [&](const double (&p)[4], dra::NormalEquations<3>& e) {
    for (int k = 1; k <= n; ++k) {
      double w = 0, dwda[4];
      m2func(positions[k], p, &w, dwda, 3);
      dra::AddSample(e, 3, dwda, widths[k] - w);
    }
    dra::MirrorLower(e, 3);
  };
  double p[4] = {0, a[1], a[2], a[3]};
  dra::LevMarStep<3> fit;
  fit.Step(p, cof);
  for (int pass = 0; pass <= 25; ++pass) {
    const double lambda = fit.lambda, chisq = fit.chisq;
    fit.Step(p, cof);
    // The loop stops only when lambda fell in this step and the chi-square dropped by less than
    // 0.001.
    if (fit.lambda < lambda && chisq - fit.chisq < 0.001) break;
  }
  for (int i = 1; i <= 3; ++i) a[i] = p[i];
}

bool TM2Fit::M2Calculation(Frame* const* frames, int n) {
  if (n < 4) return false;
  ZOffset = registry_ ? registry_->ReadDouble("ZOffset", 0) : 0;
  int k = 0;
  for (int i = 1; i <= n; ++i) {
    const VCLHeader* h = Usable(frames, i);
    if (!h) continue;
    // This exits before SeriesCount is written, so the series arrays hold a partial set.
    if (k == kM2MaxFrames) return false;  // more frames than one fit takes
    ++k;
    WidthX[k] = MeasuredX(*h);
    WidthY[k] = MeasuredY(*h);
    ZPositions[k] = ZOf(*h);
  }
  SeriesCount = k;
  if (k < 5) return false;
  quick_fit(WidthX, ZPositions, k, aX);
  m2fit(aX, WidthX, ZPositions, k);
  quick_fit(WidthY, ZPositions, k, aY);
  m2fit(aY, WidthY, ZPositions, k);
  for (int i = 1; i <= 3; ++i)
    if (!std::isfinite(aX[i]) || !std::isfinite(aY[i])) return false;
  return true;
}

void TM2Fit::M2Sigma(Frame* const* frames, int n) {
  double sx = 0, sy = 0;
  int k = 0;
  for (int i = 1; i <= n; ++i) {
    const VCLHeader* h = Usable(frames, i);
    if (!h) continue;
    ++k;
    const double dx = MeasuredX(*h) - M2Width(ZOf(*h), aX), dy = MeasuredY(*h) - M2Width(ZOf(*h), aY);
    sx += dx * dx;
    sy += dy * dy;
  }
  // Sample deviation over k - 1; the factor 1000 turns millimetres into micrometres.
  SigmaX = k > 1 ? 1000 * std::sqrt(sx / (k - 1)) : 0;
  SigmaY = k > 1 ? 1000 * std::sqrt(sy / (k - 1)) : 0;
}

bool TM2Fit::M2OutlierRemover(Frame* const* frames, int n, int depth, const M2Settings& settings) {
  // Each recursion excludes one more frame, so depth caps the exclusions at five.
  if (depth >= 5) return true;
  int candidate = 0;
  double worst = 0;
  for (int i = 1; i <= n; ++i) {
    const VCLHeader* h = Usable(frames, i);
    if (!h) continue;
    const double rx = std::fabs(MeasuredX(*h) - M2Width(ZOf(*h), aX));
    const double ry = std::fabs(MeasuredY(*h) - M2Width(ZOf(*h), aY));
    // Strict > keeps the first frame of a tie. The candidate stays 0 when no usable frame has a
    // residual above 0.
    for (const double r : {rx, ry}) {
      if (r > worst) {
        worst = r;
        candidate = i;
      }
    }
  }
  if (candidate == 0) return true;
  double oldX = SigmaX, oldY = SigmaY;
  VCLHeader& marked = *frames[candidate]->GetHeader();
  marked.Exclude = true;
  if (M2Calculation(frames, n)) {
    M2Sigma(frames, n);
    // A zero sigma would divide by 0 below, so both old values become 0.03.
    if (oldX == 0 || oldY == 0) oldX = oldY = 0.03;
    // E.g. SigmaX falling from 20 to 9 gives 0.55, which exceeds 0.5 at level 1. The ratio cannot
    // exceed 1, so the default threshold 1.0 never keeps an exclusion.
    if ((oldX - SigmaX) / oldX > settings.OutlierThreshold || (oldY - SigmaY) / oldY > settings.OutlierThreshold) {
      M2OutlierRemover(frames, n, depth + 1, settings);
      return true;
    }
  }
  // The fit and sigmas stay as they were for the trial set. M2Process's refit replaces them.
  marked.Exclude = false;
  return true;
}

bool TM2Fit::M2Process(Frame* const* frames, int n, bool remove, M2Settings& settings, M2ResultsStruct& record) {
  bool ok = M2Calculation(frames, n);
  if (ok) M2Sigma(frames, n);
  if (ok && remove) {
    static constexpr double kThresholds[] = {0.5, 0.4, 0.3, 0.2, 0.1};
    // The chosen threshold is written into the caller's settings; other levels leave it unchanged.
    if (settings.OutlierLevel >= 1 && settings.OutlierLevel <= 5)
      settings.OutlierThreshold = kThresholds[settings.OutlierLevel - 1];
    M2OutlierRemover(frames, n, 0, settings);
    ok = M2Calculation(frames, n);  // the fit state belongs to the final set of frames
    if (ok) M2Sigma(frames, n);
  }
  if (!ok) return false;

  // Works on a copy so that a non-finite figure leaves record untouched.
  M2ResultsStruct r = record;
  const double h = FocalDistance(settings);
  // Converts nanometres to millimetres.
  const double lambda = settings.Wavelength * 0.000001;
  FocusFigures(aX, lambda, XOf(r));
  FocusFigures(aY, lambda, YOf(r));

  const VCLHeader* focal = nullptr;
  // A measured focal-plane frame is used only when ZOffset is 0; otherwise the fitted width at z =
  // h is used.
  if (ZOffset == 0)
    for (int i = 1; i <= n && !focal; ++i)
      if (const VCLHeader* f = Usable(frames, i); f && (f->Flags & capture::kFlagFocalPlane)) focal = f;
  r.FocalPlaneFitted = focal == nullptr;
  r.FocalPlaneWidth = focal ? TDblPoint{MeasuredX(*focal), MeasuredY(*focal)} : TDblPoint{M2Width(h, aX), M2Width(h, aY)};

  InputFigures(aX, h, lambda, XOf(r));
  InputFigures(aY, h, lambda, YOf(r));
  const double rayleigh = r.InputRayleighRange.x + r.InputRayleighRange.y;
  if (rayleigh != 0) {
    // E.g. waists at 105.7 and 103.2 truncate to 2; Rayleigh ranges 4 and 6 give 2 / 5 = 0.4.
    const double t = std::trunc(r.InputWaistLocation.x - r.InputWaistLocation.y);
    r.Astigmatism = std::fabs(t) / (rayleigh * 0.5);
  }
  if (r.InputWaist.x > 0 && r.InputWaist.y > 0)
    r.Asymmetry = std::max(r.InputWaist.x, r.InputWaist.y) / std::min(r.InputWaist.x, r.InputWaist.y);
  if (!Finite(r)) return false;
  record = r;
  return true;
}

void M2RealTime(const VCLHeader& frame, const M2Settings& settings, M2ResultsStruct& record) {
  if (record.InputDivergence.x == 0) {
    record = M2ResultsStruct{};
    return;
  }
  const double h = FocalDistance(settings);
  TDblPoint d, m;
  // With h = 0, d stays 0 and so does m.
  if (h != 0) d = {MeasuredX(frame) / h, MeasuredY(frame) / h};
  // The record's M-squared is scaled by the squared ratio of this divergence to the fitted one:
  // twice the divergence gives four times the M-squared.
  m.x = d.x * d.x * record.MSquared.x / (record.InputDivergence.x * record.InputDivergence.x);
  if (record.InputDivergence.y != 0)
    m.y = d.y * d.y * record.MSquared.y / (record.InputDivergence.y * record.InputDivergence.y);
  // On a non-finite value the record keeps its previous real-time figures.
  if (!Finite(d) || !Finite(m)) return;
  record.RealTimeDivergence = d;
  record.RealTimeMSquared = m;
}

}  // namespace complib::analysis
