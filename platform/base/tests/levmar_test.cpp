// The fits' and apertures' small kernels: the Levenberg-Marquardt step (a synthetic decay with
// known parameters, the hook before the solve) and the rows of a rotated ellipse.
#include "platform/base/levmar.h"

#include "platform/base/ellipserows.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// y = a1 exp(-a2 x) sampled at x = 0..9 from known parameters.
struct Decay {
  double a1, a2;
  void operator()(const double (&a)[3], dra::NormalEquations<2>& e) const {
    for (int x = 0; x < 10; ++x) {
      const double g = std::exp(-a[2] * x);
      const double dyda[3] = {0, g, -a[1] * x * g};
      dra::AddSample(e, 2, dyda, a1 * std::exp(-a2 * x) - a[1] * g);
    }
    dra::MirrorLower(e, 2);
  }
};

TEST(LevMar, FindsTheParametersOfASyntheticDecay) {
  const Decay data{3.0, 0.5};
  for (const bool clamp : {false, true}) {
    double a[3] = {0, 2.0, 0.3};
    dra::LevMarStep<2> fit(2, clamp);
    for (int i = 0; i < 60; ++i) fit.Step(a, data);
    EXPECT_NEAR(a[1], 3.0, 1e-9) << clamp;
    EXPECT_NEAR(a[2], 0.5, 1e-9) << clamp;
    EXPECT_LT(fit.chisq, 1e-18);
  }
}

TEST(LevMar, TheHookChangesTheCurrentEquationsBeforeEverySolve) {
  // Dropping the gradient of a2 before every solve keeps a2 where it started; a1 still moves
  // towards the best value for that a2.
  const Decay data{3.0, 0.5};
  double a[3] = {0, 2.0, 0.5};
  dra::LevMarStep<2> fit;
  int calls = 0;
  auto hook = [&](dra::NormalEquations<2>& e, int n) {
    ++calls;
    EXPECT_EQ(n, 2);
    e.beta[2] = 0;
    e.alpha[1][2] = e.alpha[2][1] = 0;
  };
  for (int i = 0; i < 20; ++i) fit.Step(a, data, hook);
  EXPECT_EQ(calls, 20);
  EXPECT_EQ(a[2], 0.5);
  EXPECT_NEAR(a[1], 3.0, 1e-9);
}

TEST(LevMar, AFailedTryRaisesTheDampingAndKeepsTheParameters) {
  // A model whose chi-square only grows away from the start.
  auto cof = [](const double (&a)[2], dra::NormalEquations<1>& e) {
    const double dyda[2] = {0, 1};
    dra::AddSample(e, 1, dyda, 1.0);            // claims a step of +1 ...
    e.chisq = 1.0 + (a[1] - 4.0) * (a[1] - 4.0);  // ... but the chi-square is least at the start
  };
  double a[2] = {0, 4.0};
  dra::LevMarStep<1> fit;
  fit.Step(a, cof);
  EXPECT_EQ(a[1], 4.0);
  EXPECT_DOUBLE_EQ(fit.lambda, 0.01);
  EXPECT_EQ(fit.chisq, 1.0);
}

TEST(EllipseRows, RootsOfCirclesAndTurnedEllipses) {
  const double pi = 3.14159265358979323846;
  struct Case {
    double a, b, angle, dy;
    double half;    // expected half chord; < 0: the row misses
    double centre;  // expected chord centre
  } cases[] = {
      {5, 5, 0.7, 3, 4, 0},                                  // circle: sqrt(25 - 9)
      {5, 5, 0.7, 5, 0, 0},                                  // touching row
      {5, 5, 0.7, 5.5, -1, 0},                               // outside
      {6, 2, 0, 1, 6 * std::sqrt(1 - 0.25), 0},              // unturned: a sqrt(1 - dy^2 / b^2)
      {6, 2, pi / 2, 3, 2 * std::sqrt(1 - 0.25), 0},         // a quarter turn swaps the axes
      {6, 2, pi / 2, 6.5, -1, 0},
      {4, 2, pi / 4, 0, std::sqrt(2 * 16 * 4 / (16.0 + 4)), 0},  // centre row of a 45-degree ellipse
      {0, 0, 0, 0, -1, 0},                                   // degenerate
  };
  for (const Case& c : cases) {
    double left = 0, right = 0;
    const bool hit = dra::EllipseRowRoots(c.a, c.b, std::cos(c.angle), std::sin(c.angle), c.dy, left, right);
    ASSERT_EQ(hit, c.half >= 0) << c.a << " " << c.b << " " << c.dy;
    if (!hit) continue;
    EXPECT_NEAR((right - left) / 2, c.half, 1e-9);
    EXPECT_NEAR((right + left) / 2, c.centre, 1e-9);
  }
  // A 45-degree ellipse: the chord of a row off the centre is shifted along the long axis, and
  // its ends lie on the ellipse.
  const double a = 4, b = 2, cs = std::cos(pi / 4), sn = std::sin(pi / 4), dy = 1;
  double left = 0, right = 0;
  ASSERT_TRUE(dra::EllipseRowRoots(a, b, cs, sn, dy, left, right));
  for (double x : {left, right}) {
    const double u = x * cs + dy * sn, v = -x * sn + dy * cs;  // back into the ellipse's axes
    EXPECT_NEAR(u * u / (a * a) + v * v / (b * b), 1.0, 1e-9) << x;
  }
}

}  // namespace
