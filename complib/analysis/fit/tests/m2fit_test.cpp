// M-squared fit against independent references: exact hyperbolas, an ISO 11146-1 d^2(z) fit
// and a thin-lens (ABCD) Gaussian-beam generator.
#include "complib/analysis/fit/m2fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

namespace complib::analysis {
namespace {

using capture::TRegUtil;
using capture::TVCLFrame;
using capture::VCLHeader;

constexpr double kPi = std::numbers::pi;

// A frame array: entry 0 the (unused) reference, then one 1 x 1 frame per measurement.
struct Series {
  std::vector<std::unique_ptr<TVCLFrame<int>>> owned;
  // Starts with one null entry in slot 0, the reference slot, so measurement i sits at frames[i]
  // and frames.data() with n() is the array M2Process takes.
  std::vector<TVCLFrame<int>*> frames{nullptr};

  // Allocates a 1 x 1 frame and stores the z position and the two beam widths in World units. It
  // always sets kFlagHasData along with any extra flags. The returned header lets a caller set
  // more, as the frame-count test does with Exclude.
  VCLHeader& Add(double z, double wx, double wy, int flags = 0) {
    owned.push_back(std::make_unique<TVCLFrame<int>>(1, 1));
    VCLHeader& h = *owned.back()->GetHeader();
    h.Results.M2.ZLocation.World = z;
    h.Results.Quant.BeamWidth.X.World = wx;
    h.Results.Quant.BeamWidth.Y.World = wy;
    h.Flags = capture::kFlagHasData | flags;
    frames.push_back(owned.back().get());
    return h;
  }
  // The measurement count is the size less the slot-0 entry, e.g. 17 after seventeen Add calls.
  int n() const { return static_cast<int>(frames.size()) - 1; }
  // Valid for i from 1 to n(); slot 0 holds no frame.
  VCLHeader& operator[](int i) { return *frames[i]->GetHeader(); }
};

// Width at z of a beam whose waist w0 lies at z0 and whose width grows by theta per unit of
// distance far from it; e.g. Hyperbola(100, 0.5, 0.002, 300) = sqrt(0.25 + 0.16) = 0.640.
double Hyperbola(double z, double w0, double theta, double z0) {
  return std::sqrt(w0 * w0 + theta * theta * (z - z0) * (z - z0));
}

// ISO 11146-1: least squares of d^2(z) = A + B z + C z^2; d0, z0, divergence and M-squared.
struct IsoFit {
  double d0, z0, theta, m2;
};
// Builds the normal equations of the quadratic (s[k] sums z^k for k 0..4, t[k] sums z^k d^2 for k
// 0..2) and solves them by Cramer's rule. It needs at least three distinct z, C > 0 and 4AC >=
// B^2, or the square roots give NaN. M-squared is pi d0 theta / (4 lambda), written through root
// since d0 theta = root / 2.
IsoFit Iso11146(const std::vector<double>& z, const std::vector<double>& d, double lambda) {
  double s[5] = {}, t[3] = {};
  for (std::size_t i = 0; i < z.size(); ++i) {
    double p = 1;
    for (int k = 0; k < 5; ++k, p *= z[i]) s[k] += p;
    p = 1;
    for (int k = 0; k < 3; ++k, p *= z[i]) t[k] += p * d[i] * d[i];
  }
  // Determinant of the 3 x 3 matrix given row by row.
  auto det3 = [](double a, double b, double c, double d_, double e, double f, double g, double h, double i) {
    return a * (e * i - f * h) - b * (d_ * i - f * g) + c * (d_ * h - e * g);
  };
  const double D = det3(s[0], s[1], s[2], s[1], s[2], s[3], s[2], s[3], s[4]);
  // Each coefficient replaces one column of the symmetric sum matrix with t.
  const double A = det3(t[0], s[1], s[2], t[1], s[2], s[3], t[2], s[3], s[4]) / D;
  const double B = det3(s[0], t[0], s[2], s[1], t[1], s[3], s[2], t[2], s[4]) / D;
  const double C = det3(s[0], s[1], t[0], s[1], s[2], t[1], s[2], s[3], t[2]) / D;
  const double root = std::sqrt(4 * A * C - B * B);
  return {root / (2 * std::sqrt(C)), -B / (2 * C), std::sqrt(C), kPi / (8 * lambda) * root};
}

// Seventeen exact widths from z = 100 to 500, with a 0.5 waist at 300 and slope 0.002. M-squared
// is pi 0.5 0.002 / (4 0.000632) = 1.24272 and the Rayleigh range is 0.5 / 0.002 = 250.
TEST(M2Fit, ExactHyperbolaGivesTheStatedBeamAndTheIsoFit) {
  Series s;
  std::vector<double> zs, ds;
  for (double z = 100; z <= 500; z += 25) {
    const double w = Hyperbola(z, 0.5, 0.002, 300);
    s.Add(z, w, w);
    zs.push_back(z);
    ds.push_back(w);
  }
  TM2Fit fit;
  M2Settings settings;
  M2ResultsStruct r;
  ASSERT_TRUE(fit.M2Process(s.frames.data(), s.n(), false, settings, r));
  EXPECT_NEAR(r.MSquared.x, 1.24272, 5e-6);
  EXPECT_NEAR(r.MSquared.x, kPi * 0.5 * 0.002 / (4 * 0.000632), 1e-9);
  const IsoFit iso = Iso11146(zs, ds, 632e-6);
  // Both axes are checked against the one ISO fit because every frame was added with equal x and y
  // widths.
  for (const TDblPoint& m2 : {r.MSquared}) {
    EXPECT_NEAR(m2.x, iso.m2, 1e-9);
    EXPECT_NEAR(m2.y, iso.m2, 1e-9);
  }
  EXPECT_NEAR(r.FocusWaist.x, iso.d0, 1e-9);
  EXPECT_NEAR(r.FocusWaistLocation.x, iso.z0, 1e-6);
  EXPECT_NEAR(r.FocusDivergence.y, iso.theta, 1e-12);
  EXPECT_NEAR(r.FocusRayleighRange.x, 250, 1e-6);
  EXPECT_NEAR(fit.SigmaX, 0, 1e-6);
}

// The arrays are 1-based like the parameters: w[0], z[0] and a[0] are unused leading entries. The
// 21 points from z = 0 to 600 are fitted from start values 25 % below the waist, 25 % above the
// slope and 30 past the waist location.
TEST(M2Fit, LevenbergMarquardtReachesTheHyperbolaFromPoorStartValues) {
  std::vector<double> w(1), z(1);
  for (double p = 0; p <= 600; p += 30) {
    z.push_back(p);
    w.push_back(Hyperbola(p, 0.8, 0.004, 250));
  }
  double a[4] = {0, 0.6, 0.005, 280};
  // The count is 21, the entries after the leading one.
  m2fit(a, w.data(), z.data(), static_cast<int>(z.size()) - 1);
  EXPECT_NEAR(a[1], 0.8, 1e-4);
  EXPECT_NEAR(a[2], 0.004, 1e-6);
  EXPECT_NEAR(a[3], 250, 1e-2);
}

// Thin-lens Gaussian-beam generator: a beam of quality m2 and waist diameter d0 (mm) at distance
// din in front of a lens of focal length f; returns the diameter at distance z behind the lens.
struct ThinLensBeam {
  double m2, d0, din, f, lambda;
  // Puts the complex beam parameter at the lens as q = din + i zr, with zr = pi (d0/2)^2 / (m2
  // lambda). It applies the thin lens as 1/q - 1/f, adds z, then reads the width back from Im(1/q)
  // = -m2 lambda / (pi w^2). E.g. m2 1.5 and d0 1.0 give zr of about 828.5 mm at lambda 632e-6.
  double Diameter(double z) const {
    const double zr = kPi * (d0 / 2) * (d0 / 2) / (m2 * lambda);
    std::complex<double> q(din, zr);              // at the lens
    q = 1.0 / (1.0 / q - 1.0 / f) + z;            // through the lens, then z on
    const double w2 = -m2 * lambda / (kPi * std::imag(1.0 / q));
    return 2 * std::sqrt(w2);
  }
  // Full far-field angle of the input beam; d0 divided by it equals zr, the value the
  // Rayleigh-range checks use.
  double Divergence() const { return 4 * m2 * lambda / (kPi * d0); }
};

// Fits frames from z = 500 to 700 mm behind a lens of 500 mm (h = 500).
bool FitThinLens(const ThinLensBeam& bx, const ThinLensBeam& by, M2Settings& settings, M2ResultsStruct& r) {
  // Twenty-one frames, one every 10 mm. settings is written here and handed back, so a later
  // M2RealTime sees the same FocalLength of 500.
  Series s;
  for (double z = 500; z <= 700; z += 10) s.Add(z, bx.Diameter(z), by.Diameter(z));
  settings.ZScale = 1;
  settings.FocalLength = 500;
  TM2Fit fit;
  return fit.M2Process(s.frames.data(), s.n(), false, settings, r);
}

TEST(M2Fit, ThinLensBeamGivesTheInputBeam) {
  const double lambda = 632e-6;
  // x has M-squared 1.5 with a 1.0 mm waist 3000 mm before the lens; y has 1.2 with 0.8 mm at 2000
  // mm. Both sit in front of a 500 mm lens.
  const ThinLensBeam bx{1.5, 1.0, 3000, 500, lambda}, by{1.2, 0.8, 2000, 500, lambda};
  M2Settings settings;
  M2ResultsStruct r;
  ASSERT_TRUE(FitThinLens(bx, by, settings, r));
  EXPECT_TRUE(r.FocalPlaneFitted);
  EXPECT_NEAR(r.MSquared.x, 1.5, 1e-6);
  EXPECT_NEAR(r.MSquared.y, 1.2, 1e-6);
  EXPECT_NEAR(r.FocalPlaneWidth.x, bx.Diameter(500), 1e-9);
  EXPECT_NEAR(r.InputDivergence.x, bx.Divergence(), 1e-9);
  EXPECT_NEAR(r.InputDivergence.y, by.Divergence(), 1e-9);
  EXPECT_NEAR(r.InputWaist.x, 1.0, 1e-6);
  EXPECT_NEAR(r.InputWaist.y, 0.8, 1e-6);
  EXPECT_NEAR(r.InputWaistLocation.x, 3000, 1e-3);  // the focal-plane width in place of a1 gives 2495
  EXPECT_NEAR(r.InputWaistLocation.y, 2000, 1e-3);
  EXPECT_NEAR(r.InputRayleighRange.x, 1.0 / bx.Divergence(), 1e-6);
  // Both 1.0 / 0.8 and 1.5 / 1.2 equal 1.25, so this check holds whether the asymmetry comes from
  // the input waists or from the M-squared values.
  EXPECT_NEAR(r.Asymmetry, 1.25, 1e-6);
  // The waist separation counts whole units only: 1000, not 1000.x.
  const double ranges = 1.0 / bx.Divergence() + 0.8 / by.Divergence();
  // ranges is about 828.5 + 662.8, and the 1000 mm separation over their mean gives about 1.341.
  EXPECT_NEAR(r.Astigmatism, 1000 / (ranges * 0.5), 1e-6);

  // Real time: a frame of widths (wx, wy) against that record.
  VCLHeader now;
  now.Results.Quant.BeamWidth.X.World = 0.6;
  now.Results.Quant.BeamWidth.Y.World = 0.3;
  M2RealTime(now, settings, r);
  // Real-time divergence is width over focal length, 0.6 / 500 = 0.0012. The real-time M-squared
  // scales the fitted value by the square of its ratio to the input divergence.
  EXPECT_NEAR(r.RealTimeDivergence.x, 0.6 / 500, 1e-15);
  EXPECT_NEAR(r.RealTimeMSquared.x, std::pow(0.6 / 500 / bx.Divergence(), 2) * r.MSquared.x, 1e-9);
  EXPECT_NEAR(r.RealTimeMSquared.y, std::pow(0.3 / 500 / by.Divergence(), 2) * r.MSquared.y, 1e-9);
}

TEST(M2Fit, AstigmatismTruncatesTheWaistSeparation) {
  const double lambda = 632e-6;
  // Input waists 1000.8 mm apart: the separation counts as 1000.
  const ThinLensBeam bx{1.3, 1.0, 3000.9, 500, lambda}, by{1.3, 1.0, 2000.1, 500, lambda};
  M2Settings settings;
  M2ResultsStruct r;
  ASSERT_TRUE(FitThinLens(bx, by, settings, r));
  // With equal m2 and d0 both axes share one Rayleigh range of about 955.9 mm, which is also their
  // mean. 1000 / 955.9 and 1000.8 / 955.9 differ by about 8e-4, well over the 1e-4 the second
  // check needs.
  const double range = 1.0 / bx.Divergence();
  EXPECT_NEAR(r.Astigmatism, 1000 / range, 1e-7);
  EXPECT_GT(std::fabs(r.Astigmatism - 1000.8 / range), 1e-4);
}

TEST(M2Fit, FocalPlaneFrameIsUsedOnlyWithoutZOffset) {
  Series s;
  // Eleven frames from z = 0 to 20 with the waist at 10 and the y widths doubled; the frame at z =
  // 4 carries kFlagFocalPlane.
  for (double z = 0; z <= 20; z += 2) {
    const double w = Hyperbola(z, 0.5, 0.05, 10);
    s.Add(z, w, w * 2, z == 4 ? capture::kFlagFocalPlane : 0);
  }
  M2Settings settings;  // h = 500 / 50 = 10
  TRegUtil registry;
  registry.BaseKey = "Software\\Halvick\\VCL\\Debug";
  // The fit is given this registry, so the write below reaches the second M2Process run.
  TM2Fit fit(&registry);
  M2ResultsStruct r;
  ASSERT_TRUE(fit.M2Process(s.frames.data(), s.n(), false, settings, r));
  EXPECT_FALSE(r.FocalPlaneFitted);
  // Without ZOffset the flagged frame's own width is reported: sqrt(0.25 + 0.09) = 0.583.
  EXPECT_NEAR(r.FocalPlaneWidth.x, Hyperbola(4, 0.5, 0.05, 10), 1e-12);

  registry.WriteDouble("ZOffset", 1.0);
  // Clears the record so no value from the first run can satisfy the second run's checks.
  r = {};
  ASSERT_TRUE(fit.M2Process(s.frames.data(), s.n(), false, settings, r));
  EXPECT_EQ(fit.ZOffset, 1.0);
  EXPECT_TRUE(r.FocalPlaneFitted);
  EXPECT_NEAR(r.FocalPlaneWidth.x, 0.5, 1e-9);  // W(h) = a1, the waist is at h
}

TEST(M2Fit, FrameCountsOutsideTheFitAreRefused) {
  struct Case {
    int frames, excluded;
    bool ok, registryRead;
  } cases[] = {{3, 0, false, false}, {4, 0, false, true}, {6, 2, false, true}, {6, 1, true, true},
               {kM2MaxFrames, 0, true, true}, {kM2MaxFrames + 1, 0, false, true},
               {kM2MaxFrames + 5, 5, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    Series s;
    for (int i = 0; i < c.frames; ++i) {
      // Frames are spread evenly over z from 0 to just under 400.
      const double z = i * 400.0 / c.frames;
      s.Add(z, Hyperbola(z, 0.5, 0.002, 200), Hyperbola(z, 0.5, 0.002, 200)).Exclude = i < c.excluded;
    }
    TM2Fit fit;
    // A ZOffset that moves off -7 shows the fit read the registry.
    fit.ZOffset = -7;
    M2Settings settings;
    M2ResultsStruct r;
    r.Asymmetry = 42;  // a refused fit leaves the record alone
    EXPECT_EQ(fit.M2Process(s.frames.data(), s.n(), false, settings, r), c.ok);
    EXPECT_EQ(fit.ZOffset != -7, c.registryRead);
    if (c.ok) {
      EXPECT_NEAR(r.MSquared.x, kPi * 0.5 * 0.002 / (4 * 0.000632), 1e-6);
    } else {
      EXPECT_EQ(r.Asymmetry, 42);
    }
  }
}

TEST(M2Fit, OutlierIsRemovedOnlyWhenItImprovesTheFitEnough) {
  for (int level : {0, 3}) {
    SCOPED_TRACE(level);
    Series s;
    int k = 0;
    for (double z = 0; z <= 600; z += 50) {
      // Alternating noise of 0.002 keeps the fit from being exact, and the x width at z = 150, the
      // fourth measurement, is raised by half.
      const double w = Hyperbola(z, 0.5, 0.002, 300) + (k++ % 2 ? 0.002 : -0.002);
      s.Add(z, z == 150 ? w * 1.5 : w, w);
    }
    M2Settings settings;
    settings.OutlierLevel = level;
    TM2Fit fit;
    M2ResultsStruct r;
    // true is passed, so M2Process may set Exclude. At level 0 no frame is excluded; at level 3
    // only s[4] is.
    ASSERT_TRUE(fit.M2Process(s.frames.data(), s.n(), true, settings, r));
    const bool removed = level == 3;
    EXPECT_EQ(s[4].Exclude, removed);
    int excluded = 0;
    for (int i = 1; i <= s.n(); ++i) excluded += s[i].Exclude;
    EXPECT_EQ(excluded, removed ? 1 : 0);
    // Levels 0 and 3 leave OutlierThreshold at 1.0 and 0.3 in settings.
    EXPECT_EQ(settings.OutlierThreshold, removed ? 0.3 : 1.0);
    if (removed) {
      EXPECT_NEAR(r.MSquared.x, kPi * 0.5 * 0.002 / (4 * 0.000632), 0.02);
    }
  }
}

TEST(M2Fit, ConstantWidthsGiveNoDivergence) {
  Series s;
  // Nine frames of width 0.5 from z = 0 to 40 form a flat line. Every slope-derived value is 0,
  // and the input waist location is h.
  for (double z = 0; z <= 40; z += 5) s.Add(z, 0.5, 0.5);
  M2Settings settings;  // h = 10
  TM2Fit fit;
  M2ResultsStruct r;
  ASSERT_TRUE(fit.M2Process(s.frames.data(), s.n(), false, settings, r));
  EXPECT_EQ(r.FocusDivergence.x, 0);
  EXPECT_EQ(r.FocusRayleighRange.x, 0);
  EXPECT_EQ(r.MSquared.x, 0);
  EXPECT_EQ(r.InputWaist.x, 0);
  EXPECT_EQ(r.InputRayleighRange.x, 0);
  EXPECT_EQ(r.InputWaistLocation.x, 10);
  EXPECT_EQ(r.Astigmatism, 0);
  EXPECT_EQ(r.Asymmetry, 0);
}

TEST(M2Fit, DivergedFitIsReportedFailedAndWritesNothing) {
  // The second measurement (z = 50) gets a NaN or infinite y width. The fit must fail and leave
  // the record at zero.
  for (double bad : {std::nan(""), HUGE_VAL}) {
    Series s;
    for (double z = 0; z <= 400; z += 50) s.Add(z, Hyperbola(z, 0.5, 0.002, 200), 0.5);
    s[2].Results.Quant.BeamWidth.Y.World = bad;
    TM2Fit fit;
    M2Settings settings;
    M2ResultsStruct r;
    EXPECT_FALSE(fit.M2Process(s.frames.data(), s.n(), false, settings, r));
    EXPECT_EQ(r.MSquared.x, 0);
    EXPECT_EQ(r.FocusWaist.x, 0);
    // With no input divergence the next frame clears the record.
    r.RealTimeMSquared.x = 3;
    // RealTimeMSquared was set to 3 first, so this check shows M2RealTime overwrote it.
    M2RealTime(s[1], settings, r);
    EXPECT_EQ(r.RealTimeMSquared.x, 0);
  }
}

}  // namespace
}  // namespace complib::analysis
