// The Levenberg-Marquardt machinery both fits share: Gauss-Jordan elimination with full pivoting
// and one damped step of the normal equations. Vectors and matrices are used from index 1
// (index 0 holds nothing), as the fits' parameter vectors are.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/base/gaussj.h"

namespace complib::analysis {

using dra::gaussj2;

// The damped steps of one fit of N parameters. Cof is called as cof(a, alpha, beta, chisq) and
// fills the curvature matrix, the gradient and the chi-square at the parameters a (it may correct
// a in place); all of them are used from index 1.
template <int N>
class TLevMar {
 public:
  using Matrix = double[N + 1][N + 1];
  using Vector = double[N + 1];

  explicit TLevMar(bool clampSolve) : clamp_(clampSolve) {}

  double chisq = 0;    // chi-square of the accepted parameters
  double lambda = -1;  // damping; below 0 the next step starts a new fit

  // One step (mrqmin): solves (alpha with its diagonal times 1 + lambda) da = beta, tries a + da
  // and keeps it when the chi-square fell (lambda / 10), else keeps a (lambda x 10).
  template <class Cof>
  void mrqmin(double (&a)[N + 1], Cof&& cof) {
    if (lambda < 0) {
      lambda = 0.001;
      cof(a, alpha_, beta_, chisq);
      ochisq_ = chisq;
    }
    Matrix covar;
    double da[N + 1][2] = {};
    for (int j = 1; j <= N; ++j) {
      for (int k = 1; k <= N; ++k) covar[j][k] = alpha_[j][k];
      covar[j][j] = alpha_[j][j] * (1.0 + lambda);
      da[j][1] = beta_[j];
    }
    gaussj2(covar, N, da, 1, clamp_);
    double atry[N + 1] = {};
    for (int j = 1; j <= N; ++j) atry[j] = a[j] + da[j][1];
    Matrix tryAlpha = {};
    Vector tryBeta = {};
    double tryChisq = 0;
    cof(atry, tryAlpha, tryBeta, tryChisq);
    if (tryChisq < ochisq_) {
      lambda *= 0.1;
      ochisq_ = chisq = tryChisq;
      std::memcpy(alpha_, tryAlpha, sizeof alpha_);
      std::memcpy(beta_, tryBeta, sizeof beta_);
      std::memcpy(a, atry, sizeof a);
    } else {
      lambda *= 10;
      chisq = ochisq_;
    }
  }

 private:
  bool clamp_;
  Matrix alpha_ = {};
  Vector beta_ = {};
  double ochisq_ = 0;
};

// Lower triangle of the curvature matrix copied to the upper one.
template <std::size_t R>
void MirrorLower(double (&alpha)[R][R], int n) {
  for (int j = 2; j <= n; ++j)
    for (int k = 1; k < j; ++k) alpha[k][j] = alpha[j][k];
}

// Adds one sample (derivatives dyda[1..n], residual dy) to the normal equations.
template <std::size_t R>
void AddSample(double (&alpha)[R][R], double (&beta)[R], double& chisq, int n, const double* dyda, double dy) {
  for (int j = 1; j <= n; ++j) {
    for (int k = 1; k <= j; ++k) alpha[j][k] += dyda[j] * dyda[k];
    beta[j] += dy * dyda[j];
  }
  chisq += dy * dy;
}

}  // namespace complib::analysis
