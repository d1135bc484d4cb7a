// One Levenberg-Marquardt step over the normal equations of a least-squares fit, the machinery
// of the Gaussian, line and M-squared fits of both engines. Vectors and matrices are used from
// index 1 (index 0 holds nothing), as the fits' parameter vectors are.
#pragma once

#include <cstring>

#include "platform/base/gaussj.h"

namespace dra {

// The normal equations at one set of parameters: curvature matrix alpha, gradient beta and the
// chi-square, for up to N parameters.
template <int N>
struct NormalEquations {
  double alpha[N + 1][N + 1] = {};
  double beta[N + 1] = {};
  double chisq = 0;
};

// Adds one sample (derivatives dyda[1..n], residual dy) to the lower triangle of alpha, to beta
// and to the chi-square.
template <int N>
void AddSample(NormalEquations<N>& e, int n, const double* dyda, double dy) {
  for (int j = 1; j <= n; ++j) {
    for (int k = 1; k <= j; ++k) e.alpha[j][k] += dyda[j] * dyda[k];
    e.beta[j] += dy * dyda[j];
  }
  e.chisq += dy * dy;
}

// Copies the lower triangle of alpha to the upper one.
template <int N>
void MirrorLower(NormalEquations<N>& e, int n) {
  for (int j = 2; j <= n; ++j)
    for (int k = 1; k < j; ++k) e.alpha[k][j] = e.alpha[j][k];
}

// The damped steps of one fit of n <= N parameters.
//
// Cof is called as cof(a, equations) with a the parameters (an array of N + 1 it may correct in
// place) and zeroed equations to fill. BeforeSolve, called as beforeSolve(equations, n) before
// every solve, may change the current equations for good (a fit that drops values outside a
// range of exponents does it there); by default it does nothing. With clampSolve every element
// of the damped matrix is clamped before the elimination (see gaussj2).
template <int N>
class LevMarStep {
 public:
  using Equations = NormalEquations<N>;

  explicit LevMarStep(int n = N, bool clampSolve = false) : n_(n < 1 ? 1 : (n > N ? N : n)), clamp_(clampSolve) {}

  double chisq = 0;    // chi-square of the accepted parameters
  double lambda = -1;  // damping; below 0 the next step starts a new fit

  struct NoHook {
    void operator()(Equations&, int) const {}
  };

  // One step (mrqmin): solves (alpha with its diagonal times 1 + lambda) da = beta, tries a + da
  // and keeps it when the chi-square fell (lambda / 10), else keeps a (lambda x 10).
  template <class Cof, class BeforeSolve = NoHook>
  void Step(double (&a)[N + 1], Cof&& cof, BeforeSolve&& beforeSolve = {}) {
    if (lambda < 0) {
      lambda = 0.001;
      cur_ = Equations{};
      cof(a, cur_);
      chisq = cur_.chisq;
    }
    beforeSolve(cur_, n_);
    double covar[N + 1][N + 1];
    double da[N + 1][2] = {};
    for (int j = 1; j <= n_; ++j) {
      for (int k = 1; k <= n_; ++k) covar[j][k] = cur_.alpha[j][k];
      covar[j][j] = cur_.alpha[j][j] * (1.0 + lambda);
      da[j][1] = cur_.beta[j];
    }
    gaussj2(covar, n_, da, 1, clamp_);
    double atry[N + 1] = {};
    for (int j = 1; j <= n_; ++j) atry[j] = a[j] + da[j][1];
    Equations trial;
    cof(atry, trial);
    if (trial.chisq < chisq) {
      lambda *= 0.1;
      chisq = trial.chisq;
      cur_ = trial;
      std::memcpy(a, atry, sizeof a);
    } else {
      lambda *= 10;
    }
  }

  const Equations& Current() const { return cur_; }

 private:
  int n_;
  bool clamp_;
  Equations cur_;
};

}  // namespace dra
