// The fits through the engine's pipeline: SetFrame with GaussOn and TophatOn on synthetic beams,
// SetFrameArray on a focused beam sampled along its axis, each against the generator's figures;
// the frames' exclude marks across SetFrameArray calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "complib/analysis/tests/frames.h"

using namespace analysis_test;

namespace {

// An elliptical Gaussian through the pipeline: the fit recovers the generator's centre, 1/e^2
// diameters and height, at the azimuth the engine finds, and reports each pass.
TEST(AnalysisFits, GaussianFitThroughSetFrame) {
  struct Case {
    double cx, cy, wu, wv, angle;
  };
  for (const Case c : {Case{60.3, 66.7, 20, 12, 0}, Case{63.6, 61.2, 22, 11, 0.5}}) {
    SCOPED_TRACE(c.angle);
    auto f = Beam(128, 128, c.cx, c.cy, c.wu, c.wv, c.angle);
    TResults t;
    t.ApertureMode = 1;
    t.GaussOn = true;
    std::vector<int> progress;
    t.OnProgress = [&](int k) { progress.push_back(k); };
    t.SetFrame(f.get());
    const auto& g = f->GetHeader()->Results.Gauss;  // as the pipeline wrote it into the header
    EXPECT_EQ(t.LastGaussFit.Status, complib::analysis::GaussFitStatus::Fitted);
    EXPECT_NEAR(g.Centroid.X.Pixel, c.cx, 1e-3 * c.cx);
    EXPECT_NEAR(g.Centroid.Y.Pixel, c.cy, 1e-3 * c.cy);
    EXPECT_NEAR(g.Width.X.Pixel, 2 * c.wu, 1e-3 * 2 * c.wu);
    EXPECT_NEAR(g.Width.Y.Pixel, 2 * c.wv, 1e-3 * 2 * c.wv);
    EXPECT_NEAR(g.Height.Pixel, 4000 * 128, 1e-3 * 4000 * 128);
    EXPECT_LT(g.Deviation.Pixel, 1e-3);
    EXPECT_GT(g.Correlation.Pixel, 0.99);
    EXPECT_LE(g.Correlation.Pixel, 1.0);
    EXPECT_EQ(g.Width.X.Text, t.WorldStringLocationX(g.Width.X.World, true, false));
    EXPECT_FALSE(g.Width.X.Text.empty());
    // -1 and 0 from the pipeline, then 1, 2, ... one per pass of the fit.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress[0], -1);
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_EQ(progress[i], static_cast<int>(i) - 1);
    EXPECT_EQ(progress.back(), t.LastGaussFit.Passes);
  }
}

// A flat disc of P counts: ISO 13694 figures of a perfect top hat, over the engine's aperture.
TEST(AnalysisFits, TophatFiguresOfAFlatDisc) {
  const double cx = 50.3, cy = 47.6, R = 20, P = 2000;
  beam_test::Image im(100, 100);
  int n = 0;
  for (int y = 0; y < im.H; ++y)
    for (int x = 0; x < im.W; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= R * R) {
        im.at(x, y) = P;
        ++n;
      }
  const double p = P * 128;  // in frame units
  for (const uint8_t mode : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto f = MakeFrame(im);
    TResults t;
    t.ApertureMode = 1;  // second-moment widths: the generalised diameter of a disc is 2R
    t.TophatOn = true;
    t.TophatMode = mode;
    t.SetFrame(f.get());
    const auto& T = f->GetHeader()->Results.Tophat;
    EXPECT_EQ(t.TophatLevel, mode == 0 ? 0.05 * p : 12.0 * 128);
    EXPECT_EQ(T.EffectivePower.Pixel, n * p);
    EXPECT_EQ(T.FractionalPower.Pixel, 1.0);
    EXPECT_EQ(T.EffectiveIrradiationArea.Pixel, n);
    EXPECT_EQ(T.EffectiveAveragePower.Pixel, p);
    EXPECT_EQ(T.FlatnessFactor.Pixel, 1.0);
    EXPECT_EQ(T.BeamUniformity.Pixel, 0.0);
    EXPECT_EQ(T.EdgeSteepness.Pixel, 0.0);
    EXPECT_EQ(T.PlateauUniformity.Pixel, 128 / p);  // every pixel in one histogram bin
    EXPECT_EQ(T.Min.Pixel, p);
    EXPECT_EQ(T.Max.Pixel, p);
    EXPECT_NEAR(T.CrossSectionalArea.Pixel, beam_test::kPi * R * R, 0.02 * beam_test::kPi * R * R);
    EXPECT_EQ(T.FlatnessFactor.Text, "1.000");
  }
}

// A beam of waist radius w0 and quality m2 whose waist lies d before a thin lens of focal length f
// (lengths in millimetres): the embedded-Gaussian q parameter through the lens.
struct ThinLensBeam {
  double w0, m2, lambda, d, f;
  std::complex<double> QBehind(double z) const {  // z behind the lens
    const std::complex<double> q(d, beam_test::kPi * w0 * w0 / (m2 * lambda));
    return 1.0 / (1.0 / q - 1.0 / f) + z;
  }
  double Radius(double z) const { return std::sqrt(-m2 * lambda / (beam_test::kPi * std::imag(1.0 / QBehind(z)))); }
  double FocusLocation() const { return -std::real(QBehind(0)); }
};

// Frames of the focused beam at known positions through SetFrame, then SetFrameArray: the
// M-squared and the input beam of the generator; the real-time M-squared at the focal plane.
TEST(AnalysisFits, MSquaredOfFramesAlongTheAxis) {
  const ThinLensBeam beam{1.0, 1.3, 632e-6, 500, 200};
  const double pixel = 4;  // micrometres
  const int zscale = 50;
  TResults t;
  t.ApertureMode = 1;
  t.AutoAperture = false;  // second moments over the whole frame: exactly 2w of a Gaussian
  t.SetPixelUnits(2);
  t.SetPixelHScale(pixel);
  t.SetPixelVScale(pixel);
  t.ZScale = zscale;
  t.FocalLength = beam.f * zscale;
  t.Wavelength = 632;

  std::vector<std::unique_ptr<TVCLFrame<int>>> owned;
  std::vector<TVCLFrame<int>*> frames{nullptr};  // [0]: no reference frame is needed
  TVCLFrame<int>* focal = nullptr;
  for (double z = 172; z <= 228; z += 4) {
    const double w = beam.Radius(z) * 1000 / pixel;  // pixels
    owned.push_back(Beam(224, 224, 111.3, 112.6, w, w, 0));
    auto* h = owned.back()->GetHeader();
    h->Results.M2.ZLocation.Pixel = z * zscale;
    if (z == beam.f) {
      h->Flags |= complib::capture::kFlagFocalPlane;
      focal = owned.back().get();
    }
    t.SetFrame(owned.back().get());
    EXPECT_NEAR(h->Results.Quant.BeamWidth.X.World, 2 * beam.Radius(z), 1e-5 * beam.Radius(z));
    EXPECT_DOUBLE_EQ(h->Results.M2.ZLocation.World, z);
    frames.push_back(owned.back().get());
  }
  frames.push_back(nullptr);
  ASSERT_NE(focal, nullptr);
  t.SetFrameArray(frames.data());
  EXPECT_EQ(t.FrameCount, 15);
  EXPECT_EQ(t.Frame, frames[1]);
  EXPECT_EQ(t.M2Fit.SeriesCount, 15);

  const auto& m = t.M2Results;
  // Focused waist (diameter) and its place, from the generator's q parameter.
  const double focusZ = beam.FocusLocation(), focusW = 2 * beam.Radius(focusZ);
  for (const auto* v : {&m.MSquared.x, &m.MSquared.y}) EXPECT_NEAR(*v, beam.m2, 1e-4 * beam.m2);
  EXPECT_NEAR(m.FocusWaist.x, focusW, 1e-4 * focusW);
  EXPECT_NEAR(m.FocusWaistLocation.y, focusZ, 1e-3);
  EXPECT_FALSE(m.FocalPlaneFitted);
  // The input beam: waist diameter 2 w0, full divergence 2 m2 lambda / (pi w0), d before the lens.
  const double theta = 2 * beam.m2 * beam.lambda / (beam_test::kPi * beam.w0);
  EXPECT_NEAR(m.InputWaist.x, 2 * beam.w0, 1e-3 * 2 * beam.w0);
  EXPECT_NEAR(m.InputDivergence.y, theta, 1e-4 * theta);
  EXPECT_NEAR(m.InputWaistLocation.x, beam.d, 1e-3 * beam.d);
  EXPECT_NEAR(m.Asymmetry, 1.0, 1e-6);

  // Real time: the focal-plane frame's divergence is the input divergence, so its M-squared is
  // the fitted one.
  t.SetFrame(focal);
  EXPECT_NEAR(m.RealTimeDivergence.x, m.InputDivergence.x, 1e-12);
  EXPECT_NEAR(m.RealTimeMSquared.x, m.MSquared.x, 1e-9);
  EXPECT_NEAR(m.RealTimeMSquared.y, m.MSquared.y, 1e-9);

  // Too few frames: the record stays cleared, and the next frame clears the real-time entries.
  TVCLFrame<int>* three[] = {nullptr, frames[1], frames[2], frames[3], nullptr};
  t.SetFrameArray(three);
  EXPECT_EQ(m.MSquared.x, 0);
  t.SetFrame(focal);
  EXPECT_EQ(m.RealTimeMSquared.x, 0);

  // Too many frames, and no terminator: counting stops at the bound, nothing past the array is
  // read, and the record stays cleared.
  std::vector<TVCLFrame<int>*> many(complib::analysis::kM2MaxFrames + 2, frames[1]);
  many[0] = nullptr;
  t.SetFrameArray(many.data());
  EXPECT_EQ(m.MSquared.x, 0);
}

// The marks that leave frames out of the M-squared fit live in the frame headers: a later
// SetFrameArray, with or without outlier removal, keeps them and fits without those frames.
TEST(AnalysisFits, ExcludeMarksOutlastSetFrameArray) {
  // Full widths (mm) on W(z) = sqrt(w0^2 + theta^2 (z - z0)^2) with a little alternating noise,
  // frame 4 far off the curve in X; M-squared = pi w0 theta / (4 lambda).
  const double w0 = 0.5, theta = 0.002, z0 = 300, lambdaMm = 632e-6;
  const double m2 = kPi * w0 * theta / (4 * lambdaMm);
  std::vector<std::unique_ptr<TVCLFrame<int>>> owned;
  std::vector<TVCLFrame<int>*> frames{nullptr};
  int k = 0;
  for (double z = 0; z <= 600; z += 50) {
    const double w = std::sqrt(w0 * w0 + theta * theta * (z - z0) * (z - z0)) + (k++ % 2 ? 0.002 : -0.002);
    owned.push_back(std::make_unique<TVCLFrame<int>>(1, 1));
    auto* h = owned.back()->GetHeader();
    h->Flags = complib::capture::kFlagHasData;
    h->Results.M2.ZLocation.World = z;
    h->Results.Quant.BeamWidth.X.World = z == 150 ? 1.5 * w : w;
    h->Results.Quant.BeamWidth.Y.World = w;
    frames.push_back(owned.back().get());
  }
  frames.push_back(nullptr);
  const int n = static_cast<int>(owned.size());
  auto excluded = [&] {
    std::vector<int> v;
    for (int i = 1; i <= n; ++i)
      if (frames[i]->GetHeader()->Exclude) v.push_back(i);
    return v;
  };

  TResults t;
  t.Wavelength = 632;
  t.RemoveOutliers = true;
  t.OutlierLevel = 3;
  t.SetFrameArray(frames.data());
  ASSERT_EQ(excluded(), (std::vector<int>{4}));
  EXPECT_EQ(t.M2Fit.SeriesCount, n - 1);
  EXPECT_NEAR(t.M2Results.MSquared.x, m2, 0.01 * m2);
  const double withoutOutlier = t.M2Results.MSquared.x;

  // Outlier removal off: the mark stays and the fit is the same.
  t.RemoveOutliers = false;
  t.SetFrameArray(frames.data());
  EXPECT_EQ(excluded(), (std::vector<int>{4}));
  EXPECT_EQ(t.M2Fit.SeriesCount, n - 1);
  EXPECT_DOUBLE_EQ(t.M2Results.MSquared.x, withoutOutlier);

  // The mark taken away: the frame is fitted again and pulls M-squared off.
  frames[4]->GetHeader()->Exclude = false;
  t.SetFrameArray(frames.data());
  EXPECT_TRUE(excluded().empty());
  EXPECT_EQ(t.M2Fit.SeriesCount, n);
  EXPECT_GT(std::abs(t.M2Results.MSquared.x - m2), 0.03 * m2);

  // Marks set by hand, on the outlier and on a good frame, are kept by outlier removal too.
  frames[2]->GetHeader()->Exclude = true;
  frames[4]->GetHeader()->Exclude = true;
  t.RemoveOutliers = true;
  t.SetFrameArray(frames.data());
  const std::vector<int> marks = excluded();
  EXPECT_TRUE(std::find(marks.begin(), marks.end(), 2) != marks.end());
  EXPECT_TRUE(std::find(marks.begin(), marks.end(), 4) != marks.end());
  EXPECT_EQ(t.M2Fit.SeriesCount, n - static_cast<int>(marks.size()));
  EXPECT_NEAR(t.M2Results.MSquared.x, m2, 0.01 * m2);
}

}  // namespace
