// Levenberg-Marquardt fits of Gaussians: a separable elliptical Gaussian over the aperture, or
// one-dimensional Gaussians along two perpendicular lines through the centroid.
//
//   whole beam: I(x, y) = a3 exp(-2 ((x - a1) / a2)^2) exp(-2 ((y - a4) / a5)^2)
//   line:       I(t)    = a3 exp(-2 ((t - a1) / a2)^2)
//
// Only samples above the fit threshold (1/16 of full scale) enter the normal equations; the
// goodness values are taken over every sample.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/engine/compute/compute_core.h"
#include "platform/base/levmar.h"

namespace dra::compute {
namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;
constexpr int kMaxSteps = 26;

bool ExponentInWindow(double v) {
  int e = 0;
  std::frexp(v, &e);
  return e > -37 && e < 38;
}

using Normal = dra::NormalEquations<5>;

// One fit: the parameters and the damped steps. With clampExponents the current normal
// equations drop, before every solve, the elements whose exponent lies outside the window.
template <class Cof>
class LevMar {
 public:
  LevMar(int n, bool clampExponents, Cof cof) : step_(n), clamp_(clampExponents), cof_(cof) {}

  double a[6]{};

  // One initialising step, then steps until the chi-square settles or 26 steps are made.
  void Run(const std::function<void()>& pump) {
    step_.lambda = -1;
    Step();
    for (int step = 0; step < kMaxSteps; ++step) {
      if (pump) pump();
      const double oldLambda = step_.lambda, oldChisq = step_.chisq;
      Step();
      if (step_.lambda < oldLambda && oldChisq - step_.chisq < 0.001) break;
    }
  }

 private:
  void Step() {
    auto cof = [this](const double* p, Normal& N) { cof_(p, N); };
    if (!clamp_) return step_.Step(a, cof);
    step_.Step(a, cof, [](Normal& N, int n) {
      for (int j = 1; j <= n; ++j) {
        for (int k = 1; k <= n; ++k)
          if (!ExponentInWindow(N.alpha[j][k])) N.alpha[j][k] = 0;
        if (!ExponentInWindow(N.beta[j])) N.beta[j] = 0;
      }
    });
  }

  dra::LevMarStep<5> step_;
  bool clamp_;
  Cof cof_;
};

// Model and derivatives of one axis: g = exp(-2 u^2), u = (t - c) / r.
struct Axis {
  double g, d1, d2;  // g, dg/dc * r-free parts: 4 g u / r and 4 g u^2 / r
};
inline Axis AxisAt(double t, double c, double r) {
  const double u = (t - c) / r;
  const double g = std::exp(-2 * u * u);
  return {g, 4 * g * u / r, 4 * g * u * u / r};
}

// ---- Whole beam ---------------------------------------------------------------------------

void FitWhole(const FrameView& frame, const ComputeWork& work, double threshold, DRAResultsStruct& results,
              const std::function<void()>& pump) {
  const double q = std::ldexp(1.0, frame.fractionBits);
  DRAGaussWholeResults& G = results.Gauss.Whole;
  // A frame whose total over the aperture (from the single pass) is not positive (nothing
  // there, or a frame made negative by a subtraction) has no beam to fit: the fit fails, and
  // says so with nothing stored and a correlation of 0 rather than a perfect 1 or a quotient
  // of a negative sum.
  if (!(work.apertureSum > 0)) {
    G = DRAGaussWholeResults{};
    G.Correlation = 0;
    return;
  }
  // The samples above the threshold, row by row: columns and values, and each row's range.
  struct RowRange {
    int y;
    std::size_t begin, end;
  };
  std::vector<int> xs;
  std::vector<double> ds;
  std::vector<RowRange> rows;
  int xmin = frame.width, xmax = -1, ymin = frame.height, ymax = -1;
  for (const Run& run : work.runs) {
    const int16_t* r = frame.Row(run.row);
    const std::size_t begin = xs.size();
    for (int x = run.first; x <= run.last; ++x) {
      const double d = r[x] / q;
      if (d > threshold) {
        xs.push_back(x);
        ds.push_back(d);
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
      }
    }
    if (xs.size() > begin) {
      rows.push_back({run.row, begin, xs.size()});
      ymin = std::min(ymin, run.row);
      ymax = std::max(ymax, run.row);
    }
  }
  // The model is a product of a column factor and a row factor, and so is every derivative:
  // dI/da = (X1 Y1, X2 Y1, X3 Y1, X3 Y2, X3 Y3) with X = (a3 dgx/da1, a3 dgx/da2, gx) and
  // Y = (gy, a3 dgy/da4, a3 dgy/da5). The normal equations are summed per row over the column
  // factors and multiplied by the row factors once per row.
  std::vector<double> X1, X2, X3;
  auto cof = [&](const double* a, Normal& N) {
    N = Normal{};
    if (a[2] == 0 || a[5] == 0) {  // zero radius: zero model, zero derivatives
      for (double d : ds) N.chisq += d * d;
      return;
    }
    const double h = a[3];
    const std::size_t nx = static_cast<std::size_t>(std::max(xmax - xmin + 1, 0));
    X1.resize(nx);
    X2.resize(nx);
    X3.resize(nx);
    for (std::size_t i = 0; i < nx; ++i) {
      const Axis A = AxisAt(xmin + static_cast<double>(i), a[1], a[2]);
      X1[i] = h * A.d1;
      X2[i] = h * A.d2;
      X3[i] = A.g;
    }
    for (const RowRange& row : rows) {
      const Axis B = AxisAt(row.y, a[4], a[5]);
      const double y1 = B.g, y2 = h * B.d1, y3 = h * B.d2;
      const double c = h * y1;  // model = c X3
      double s11 = 0, s12 = 0, s13 = 0, s22 = 0, s23 = 0, s33 = 0, b1 = 0, b2 = 0, b3 = 0, chi = 0;
      for (std::size_t k = row.begin; k < row.end; ++k) {
        const std::size_t i = static_cast<std::size_t>(xs[k] - xmin);
        const double x1 = X1[i], x2 = X2[i], x3 = X3[i];
        const double dy = ds[k] - c * x3;
        s11 += x1 * x1;
        s12 += x1 * x2;
        s13 += x1 * x3;
        s22 += x2 * x2;
        s23 += x2 * x3;
        s33 += x3 * x3;
        b1 += dy * x1;
        b2 += dy * x2;
        b3 += dy * x3;
        chi += dy * dy;
      }
      const double yy = y1 * y1;
      N.alpha[1][1] += yy * s11;
      N.alpha[2][1] += yy * s12;
      N.alpha[2][2] += yy * s22;
      N.alpha[3][1] += yy * s13;
      N.alpha[3][2] += yy * s23;
      N.alpha[3][3] += yy * s33;
      N.alpha[4][1] += y1 * y2 * s13;
      N.alpha[4][2] += y1 * y2 * s23;
      N.alpha[4][3] += y1 * y2 * s33;
      N.alpha[4][4] += y2 * y2 * s33;
      N.alpha[5][1] += y1 * y3 * s13;
      N.alpha[5][2] += y1 * y3 * s23;
      N.alpha[5][3] += y1 * y3 * s33;
      N.alpha[5][4] += y2 * y3 * s33;
      N.alpha[5][5] += y3 * y3 * s33;
      N.beta[1] += y1 * b1;
      N.beta[2] += y1 * b2;
      N.beta[3] += y1 * b3;
      N.beta[4] += y2 * b3;
      N.beta[5] += y3 * b3;
      N.chisq += chi;
    }
    dra::MirrorLower(N, 5);
  };
  LevMar<decltype(cof)> fit(5, false, cof);
  const DRAQuantResults& Q = results.Quant;
  fit.a[1] = Q.Centroid.x;
  fit.a[2] = Q.BeamWidth.x / 2;
  fit.a[3] = Q.Peak;
  fit.a[4] = Q.Centroid.y;
  fit.a[5] = Q.BeamWidth.y / 2;
  fit.Run(pump);

  G.Deviation = 0;
  G.Correlation = 1;
  const double* a = fit.a;
  const bool accepted = ExponentInWindow(a[2]) && ExponentInWindow(a[5]);
  if (accepted) {
    G.Centroid = {a[1], a[4]};
    G.Width = {2 * std::fabs(a[2]), 2 * std::fabs(a[5])};
    G.Height = a[3];
  }
  const bool model = accepted && a[2] != 0 && a[5] != 0;
  double sr2 = 0, sabs = 0, sdata = 0;
  long n = 0;
  std::vector<double> gx(static_cast<std::size_t>(std::max(frame.width, 0)), 0.0);
  if (model)
    for (int x = 0; x < frame.width; ++x) gx[static_cast<std::size_t>(x)] = a[3] * AxisAt(x, a[1], a[2]).g;
  for (const Run& run : work.runs) {
    const int16_t* r = frame.Row(run.row);
    const double gy = model ? AxisAt(run.row, a[4], a[5]).g : 0;
    for (int x = run.first; x <= run.last; ++x) {
      const double d = r[x] / q;
      const double m = gx[static_cast<std::size_t>(x)] * gy;
      const double res = m - d;
      sr2 += res * res;
      sabs += std::fabs(res);
      sdata += d;
      ++n;
    }
  }
  if (n > 2) G.Deviation = std::sqrt(sr2 / static_cast<double>(n - 2));
  G.Correlation = 1 - sabs / sdata;  // sdata is the positive total checked above
}

// ---- Lines --------------------------------------------------------------------------------

// Fits one profile; false when the stage ends after it (no usable width).
bool FitLine(const std::vector<int16_t>& profile, double q, double threshold, double w, double a1, double a2,
             double a3, double offset, DRAGaussLineResults& out, const std::function<void()>& pump) {
  const double step = 1.0 / w;
  // A profile whose total is not positive: the fit fails (see FitWhole) and the stage ends.
  double total = 0;
  for (int16_t v : profile) total += v;
  if (!(total > 0)) {
    out = DRAGaussLineResults{};
    out.Correlation = 0;
    return false;
  }
  auto cof = [&](const double* a, Normal& N) {
    N = Normal{};
    for (std::size_t i = 0; i < profile.size(); ++i) {
      const double d = profile[i] / q;
      if (!(d > threshold)) continue;
      double dyda[4] = {};
      double y = 0;
      if (a[2] != 0) {
        const Axis A = AxisAt(static_cast<double>(i) * step, a[1], a[2]);
        y = a[3] * A.g;
        dyda[1] = a[3] * A.d1;
        dyda[2] = a[3] * A.d2;
        dyda[3] = A.g;
      }
      dra::AddSample(N, 3, dyda, d - y);
    }
    dra::MirrorLower(N, 3);
  };
  LevMar<decltype(cof)> fit(3, true, cof);
  fit.a[1] = a1;
  fit.a[2] = a2;
  fit.a[3] = a3;
  fit.Run(pump);
  const double* a = fit.a;
  out.Deviation = 0;
  out.Correlation = 1;
  const bool accepted = ExponentInWindow(a[2]);
  if (accepted) {
    out.Centroid = a[1] * w + offset;
    out.Width = 2 * std::fabs(a[2]);
    out.Height = a[3];
  }
  if (!accepted || a[2] == 0) return false;
  double sr2 = 0, sabs = 0, sdata = 0;
  for (std::size_t i = 0; i < profile.size(); ++i) {
    const double d = profile[i] / q;
    const double res = a[3] * AxisAt(static_cast<double>(i) * step, a[1], a[2]).g - d;
    sr2 += res * res;
    sabs += std::fabs(res);
    sdata += d;
  }
  const std::size_t n = profile.size();
  if (n > 2) out.Deviation = std::sqrt(sr2 / static_cast<double>(n - 2));
  out.Correlation = 1 - sabs / sdata;  // the positive total checked above
  return true;
}

void FitLines(const FrameView& frame, const ComputeWork& work, double threshold, DRAResultsStruct& results,
              const std::function<void()>& pump) {
  const double q = std::ldexp(1.0, frame.fractionBits);
  const DRAQuantResults& Q = results.Quant;
  const double c = -std::trunc(results.Ellip.Rotation) * kDeg;
  const double e = std::tan(c);
  const bool steep = std::fabs(e) > 1;
  const double w = c == 0 ? 1.0 : (steep ? std::fabs(std::sin(c)) : std::cos(c));
  const double cx = Q.Centroid.x, cy = Q.Centroid.y;
  std::vector<int16_t> p1, p2;
  int u1 = 0, v1 = 0, u2 = 0, v2 = 0;
  ApertureLinePoints(frame, work.runs, cx, cy, e, p1, u1, v1, p2, u2, v2);
  if (p1.empty()) return;
  if (!FitLine(p1, q, threshold, w, (steep ? cy - v1 : cx - u1) / w, Q.BeamWidth.x * 0.5 / w, Q.Peak,
               steep ? v1 : u1, results.Gauss.Major, pump))
    return;
  if (p2.empty()) return;
  FitLine(p2, q, threshold, w, (steep ? cx - u2 : cy - v2) / w, Q.BeamWidth.y * 0.5 / w, Q.Peak, steep ? u2 : v2,
          results.Gauss.Minor, pump);
}

}  // namespace

void GaussFit(const FrameView& frame, const DRAComputationsStruct& comp, const ComputeWork& work,
              DRAResultsStruct& results, const std::function<void()>& pump) {
  const double threshold = std::ldexp(16.0, std::clamp(frame.pixelBits, 0, 16) - 8);
  if (comp.GaussMethod == 0)
    FitWhole(frame, work, threshold, results, pump);
  else
    FitLines(frame, work, threshold, results, pump);
}

}  // namespace dra::compute
