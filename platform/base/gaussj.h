// Gauss-Jordan elimination with full pivoting, the small linear solver of the fits of both
// engines. Vectors and matrices are used from index 1 (index 0 holds nothing).
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>

namespace dra {

// Solves a x = b for the first m columns of b (from column 1) by Gauss-Jordan elimination with
// full pivoting over rows and columns 1..n; the solution replaces b and the inverse replaces a.
// The pivot is the largest magnitude among the unused rows and columns (a later one of equal size
// wins). A zero pivot gives the factor 0 instead of an error, so nothing is ever raised.
// With clampElements every element of a is first clamped to [1e-100, 1e100] (zero and negative
// elements become 1e-100): the Gaussian surface fit solves in that form.
template <std::size_t R, std::size_t C>
void gaussj2(double (&a)[R][R], int n, double (&b)[R][C], int m, bool clampElements = false) {
  static_assert(R >= 2 && C >= 2);
  if (n < 1 || n >= static_cast<int>(R) || m < 0 || m >= static_cast<int>(C)) return;
  if (clampElements)
    for (int j = 1; j <= n; ++j)
      for (int k = 1; k <= n; ++k) a[j][k] = a[j][k] < 1e-100 ? 1e-100 : (a[j][k] > 1e100 ? 1e100 : a[j][k]);
  int indxc[R] = {}, indxr[R] = {}, ipiv[R] = {};
  for (int i = 1; i <= n; ++i) {
    double big = 0;
    int irow = 0, icol = 0;
    for (int j = 1; j <= n; ++j) {
      if (ipiv[j] != 0) continue;
      for (int k = 1; k <= n; ++k) {
        if (ipiv[k] == 0 && (icol == 0 || std::fabs(a[j][k]) >= big)) {
          big = std::fabs(a[j][k]);
          irow = j;
          icol = k;
        }
      }
    }
    if (icol == 0) return;  // cannot happen: one unused row and column is left per pass
    ipiv[icol] = 1;
    if (irow != icol) {
      for (int l = 1; l <= n; ++l) std::swap(a[irow][l], a[icol][l]);
      for (int l = 1; l <= m; ++l) std::swap(b[irow][l], b[icol][l]);
    }
    indxr[i] = irow;
    indxc[i] = icol;
    const double pivinv = a[icol][icol] != 0 ? 1.0 / a[icol][icol] : 0.0;
    a[icol][icol] = 1.0;
    for (int l = 1; l <= n; ++l) a[icol][l] *= pivinv;
    for (int l = 1; l <= m; ++l) b[icol][l] *= pivinv;
    for (int ll = 1; ll <= n; ++ll) {
      if (ll == icol) continue;
      const double dum = a[ll][icol];
      a[ll][icol] = 0;
      for (int l = 1; l <= n; ++l) a[ll][l] -= a[icol][l] * dum;
      for (int l = 1; l <= m; ++l) b[ll][l] -= b[icol][l] * dum;
    }
  }
  for (int l = n; l >= 1; --l)
    if (indxr[l] != indxc[l])
      for (int k = 1; k <= n; ++k) std::swap(a[k][indxr[l]], a[k][indxc[l]]);
}

}  // namespace dra
