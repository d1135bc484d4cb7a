// Beam widths, moments and apertures against synthetic beams with known widths and the ISO 11146
// figures computed in the test.
#include <gtest/gtest.h>

#include "complib/analysis/tests/frames.h"

using namespace analysis_test;

namespace {

#define EXPECT_REL(v, ref, rel) EXPECT_NEAR((v), (ref), std::fabs(ref) * (rel))

struct Config {
  bool autoAperture;
  int apertureMode;
  int widthMethod;
};

const complib::capture::ResultsStruct& RunFrame(TResults& t, TVCLFrame<int>& f, Config s) {
  t.AutoAperture = s.autoAperture;
  t.ApertureMode = static_cast<uint8_t>(s.apertureMode);
  t.WidthMethod = static_cast<uint8_t>(s.widthMethod);
  t.SetFrame(&f);
  return t.ResultsRecord;
}

// Second moments of an elliptical Gaussian: 1/e^2 radii 40 and 20 at 0.3 rad.
TEST(AnalysisWidths, SecondMomentsOfAnEllipticalGaussian) {
  const auto im = beam_test::SampleGaussian(320, 240, 150.3, 118.6, 40, 20, 0.3, 4000);
  const beam_test::IsoFigures iso = beam_test::IsoMoments(im);
  auto f = MakeFrame(im);
  for (bool autoAperture : {false, true}) {
    SCOPED_TRACE(autoAperture);
    TResults t;
    const auto& r = RunFrame(t, *f, {autoAperture, 1, 0});
    EXPECT_REL(r.Quant.BeamWidth.X.Pixel, 80, 0.005);
    EXPECT_REL(r.Quant.BeamWidth.Y.Pixel, 40, 0.005);
    EXPECT_NEAR(r.Ellip.Azimuth.Pixel, 0.3, 0.003);
    EXPECT_REL(r.Quant.Diameter.Pixel, 63.25, 0.005);
    EXPECT_REL(r.Quant.BeamWidth.X.Pixel, iso.major, 0.005);
    EXPECT_REL(r.Quant.BeamWidth.Y.Pixel, iso.minor, 0.005);
    EXPECT_NEAR(r.Ellip.Azimuth.Pixel, iso.azimuth, 0.003);
    EXPECT_NEAR(r.Quant.Centroid.X.Pixel, iso.cx, 0.01);
    EXPECT_NEAR(r.Quant.Centroid.Y.Pixel, iso.cy, 0.01);
    EXPECT_NEAR(r.Ellip.Ellipticity.Pixel, 0.5, 0.005);
    EXPECT_NEAR(r.Ellip.Eccentricity.Pixel, std::sqrt(0.75), 0.005);
    EXPECT_FALSE(r.Ellip.Round);
  }
}

// The azimuth lies along the major axis whichever quadrant it is in, and X is the width along it.
TEST(AnalysisWidths, AzimuthInEveryQuadrant) {
  for (double angle : {-1.2, -0.6, 0.0, 0.5, 1.0, 1.5}) {
    SCOPED_TRACE(angle);
    auto f = Beam(300, 300, 150, 150, 36, 18, angle);
    TResults t;
    const auto& r = RunFrame(t, *f, {false, 1, 0});
    EXPECT_NEAR(r.Ellip.Azimuth.Pixel, angle, 0.003);
    EXPECT_REL(r.Quant.BeamWidth.X.Pixel, 72, 0.005);
    EXPECT_REL(r.Quant.BeamWidth.Y.Pixel, 36, 0.005);
  }
}

// Knife edge: 10-90 % distance x 1.561 is 2w of a Gaussian, along and across the azimuth.
TEST(AnalysisWidths, KnifeEdgeGivesTwiceTheRadius) {
  for (double angle : {0.0, 0.3, -0.45, 1.1}) {
    SCOPED_TRACE(angle);
    auto f = Beam(320, 320, 160.4, 158.7, 40, 20, angle);
    TResults t;
    const auto& r = RunFrame(t, *f, {true, 1, 1});
    EXPECT_REL(r.Quant.BeamWidth.X.Pixel, 80, 0.005);
    EXPECT_REL(r.Quant.BeamWidth.Y.Pixel, 40, 0.005);
    EXPECT_REL(r.Quant.Diameter.Pixel, 60, 0.005);
  }
}

// A uniform strip of n columns: (0.8 n) x 1.561 exactly; the rows give the strip's height.
TEST(AnalysisWidths, KnifeEdgeOfAUniformStrip) {
  for (int n : {10, 25, 64}) {
    beam_test::Image im(128, 90);
    for (int y = 20; y < 70; ++y)
      for (int x = 30; x < 30 + n; ++x) im.at(x, y) = 100;
    auto f = MakeFrame(im);
    TResults t;
    const auto& r = RunFrame(t, *f, {false, 0, 1});
    EXPECT_NEAR(r.Quant.BeamWidth.X.Pixel, 0.8 * n * 1.561, 1e-9) << n;
    EXPECT_NEAR(r.Quant.BeamWidth.Y.Pixel, 0.8 * 50 * 1.561, 1e-9) << n;
  }
}

// Variable aperture: 95.4 % widths are 2w; the 86.5 % circle of a round beam has diameter 2w.
TEST(AnalysisWidths, VariableApertureOfARoundBeam) {
  for (double w : {15.0, 30.0, 45.5}) {
    SCOPED_TRACE(w);
    auto f = Beam(256, 256, 127.3, 126.8, w, w, 0);
    TResults t;
    const auto& r = RunFrame(t, *f, {true, 0, 2});
    EXPECT_NEAR(r.Quant.BeamWidth.X.Pixel, 2 * w, 1.0);
    EXPECT_NEAR(r.Quant.BeamWidth.Y.Pixel, 2 * w, 1.0);
    EXPECT_TRUE(r.Ellip.Round);
    EXPECT_NEAR(r.Quant.Diameter.Pixel, 2 * w, 1.0);
  }
}

// A tilted beam: the centroid is taken in the projection's own offsets, so both scans stay
// centred (they used to start far off and run past the projection). The widths are counted in
// line offsets, which lie 1 / sqrt(q^2 + 1) apart (q the lines' slope).
TEST(AnalysisWidths, VariableApertureOfATiltedBeam) {
  for (double angle : {0.35, -0.6, 0.9}) {
    SCOPED_TRACE(angle);
    auto f = Beam(300, 260, 170.2, 120.7, 40, 22, angle);
    TResults t;
    const auto& r = RunFrame(t, *f, {true, 1, 2});
    ASSERT_NEAR(r.Ellip.Azimuth.Pixel, angle, 0.003);
    const double q = std::fabs(angle) < kPi / 4 ? std::tan(angle) : 1 / std::tan(angle);
    const double spacing = std::sqrt(q * q + 1);
    EXPECT_NEAR(r.Quant.BeamWidth.X.Pixel, 80 * spacing, 1.5);
    EXPECT_NEAR(r.Quant.BeamWidth.Y.Pixel, 44 * spacing, 1.5);
  }
}

// Pixels twice as wide as high: a beam of physical radii 48 (x) and 20 (y) um covers 24 x 20
// pixels. Every width method gives 96 and 40 um.
TEST(AnalysisWidths, NonSquarePixelsAgreeAcrossMethods) {
  const double hs = 2, vs = 1;
  beam_test::Image im(200, 160);
  for (int y = 0; y < im.H; ++y)
    for (int x = 0; x < im.W; ++x)
      im.at(x, y) = beam_test::GaussianAt(x * hs, y * vs, 100.2 * hs, 80.4 * vs, 48, 20, 0, 4000);
  auto f = MakeFrame(im, hs, vs);
  for (Config s : {Config{true, 1, 0}, Config{true, 0, 1}, Config{true, 1, 1}, Config{true, 0, 2}}) {
    SCOPED_TRACE(testing::Message() << s.apertureMode << " " << s.widthMethod);
    TResults t;
    t.SetPixelHScale(hs);
    t.SetPixelVScale(vs);
    const auto& r = RunFrame(t, *f, s);
    EXPECT_NEAR(r.Quant.BeamWidth.X.World, 96, 2.0);
    EXPECT_NEAR(r.Quant.BeamWidth.Y.World, 40, 1.0);
    EXPECT_NEAR(f->GetHeader()->PixelHScale, hs, 0);
  }
}

// The automatic aperture is an ellipse of twice the knife-edge widths about the centroid.
TEST(AnalysisWidths, AutomaticAperture) {
  auto f = Beam(200, 200, 90.5, 110.25, 30, 15, 0.4);
  TResults t;
  RunFrame(t, *f, {true, 1, 1});
  const auto& ap = f->GetHeader()->Aperture;
  EXPECT_EQ(ap.Shape, 0);
  EXPECT_NEAR(ap.CenterXLoc, 90.5, 0.05);
  EXPECT_NEAR(ap.CenterYLoc, 110.25, 0.05);
  EXPECT_REL(ap.Major, 120, 0.01);
  EXPECT_REL(ap.Minor, 60, 0.01);
  EXPECT_NEAR(ap.Rotation, 0.4, 0.003);
  // Mode 2 on a round beam builds the aperture unrotated and skips the azimuth.
  auto round = Beam(200, 200, 100, 100, 30, 29, 0.4);
  TResults t2;
  RunFrame(t2, *round, {true, 2, 0});
  EXPECT_EQ(round->GetHeader()->Aperture.Rotation, 0);
  EXPECT_EQ(t2.ResultsRecord.Ellip.Azimuth.Pixel, 0);
}

TEST(AnalysisWidths, TotalsPeakValleyAndCentroid) {
  beam_test::Image im(8, 6);
  im.at(2, 1) = 50;
  im.at(5, 4) = 50;  // same value later in row-major order: not the peak
  im.at(1, 5) = -3;
  auto f = MakeFrame(im);
  TResults t;
  const auto& r = RunFrame(t, *f, {false, 0, 0});
  EXPECT_EQ(r.Quant.FrameTotal.Pixel, 97 * 128);
  EXPECT_EQ(r.Quant.ApertureTotal.Pixel, 97 * 128);
  EXPECT_EQ(r.Quant.Peak.Pixel, 50 * 128);
  EXPECT_EQ(r.Quant.PeakLoc.X.Pixel, 2);
  EXPECT_EQ(r.Quant.PeakLoc.Y.Pixel, 1);
  EXPECT_EQ(r.Quant.Valley.Pixel, -3 * 128);
  EXPECT_EQ(r.Quant.ValleyLoc.X.Pixel, 1);
  EXPECT_NEAR(r.Quant.Centroid.X.Pixel, (2 * 50 + 5 * 50 - 1 * 3) / 97.0, 1e-12);
  EXPECT_NEAR(r.Quant.Centroid.Y.Pixel, (1 * 50 + 4 * 50 - 5 * 3) / 97.0, 1e-12);
}

TEST(AnalysisWidths, AllZeroFrame) {
  beam_test::Image im(40, 30);
  auto f = MakeFrame(im);
  TResults t;
  const auto& r = RunFrame(t, *f, {true, 1, 1});
  EXPECT_EQ(r.Quant.ApertureTotal.Pixel, 0);
  EXPECT_EQ(r.Quant.Centroid.X.Pixel, 0);
  EXPECT_EQ(r.Quant.BeamWidth.X.Pixel, 0);
  EXPECT_EQ(r.Ellip.Azimuth.Pixel, 0);
  EXPECT_EQ(f->GetHeader()->Aperture.Major, 0);
}

TEST(AnalysisWidths, DivergenceAndBloom) {
  beam_test::Image im(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) im.at(x, y) = y < 10 ? 2 : y >= 20 ? 3 : 0;
  im.at(20, 15) = 1000;
  auto f = MakeFrame(im, 5, 7);
  f->GetHeader()->CaptureResolution = 1;
  TResults t;
  const auto& r = RunFrame(t, *f, {false, 0, 1});
  const double D = 500.0 / 50;
  EXPECT_NEAR(r.Divergence.X.Pixel, r.Quant.BeamWidth.X.Pixel * 0.001 * 5 * 2 / D, 1e-12);
  EXPECT_NEAR(r.Divergence.Y.Pixel, r.Quant.BeamWidth.Y.Pixel * 0.001 * 7 * 2 / D, 1e-12);
  EXPECT_DOUBLE_EQ(r.BloomTop.Pixel, 0.01 * 100 * 2 * 128);
  EXPECT_DOUBLE_EQ(r.BloomBottom.Pixel, 0.01 * 100 * 3 * 128);
}

// Fixed limits of the old buffers: frames taller than 2048 rows, wider than 1024 columns, clip
// levels outside (0, 1), beams at the frame's edges, tiny frames. None may read outside memory.
TEST(AnalysisWidths, LargeSmallAndOddFramesStayInBounds) {
  struct Case {
    int W, H;
    double cx, cy, angle, clipLow, clipHigh;
  };
  const Case cases[] = {
      {6, 2300, 3, 2200, 0.2, 0.1, 0.9},     {3000, 5, 2900, 2, -0.7, 0.1, 0.9},
      {1500, 1300, 1400, 40, 0.78, 0.1, 0.9}, {64, 48, 0, 0, 0.5, 0.0, 1.5},
      {64, 48, 63, 47, -1.3, -0.5, 0.2},    {3, 2, 1, 1, 0, 0.1, 0.9},
      {1, 1, 0, 0, 0, 0.1, 0.9},            {12, 4, 11, 3, 0.9, 0.9, 0.1},
  };
  for (const Case& c : cases) {
    // The results engine reads the pixels and writes only the header: one frame, its header
    // as made before each run, serves every mode and method.
    const auto f = Beam(c.W, c.H, c.cx, c.cy, 12, 5, c.angle);
    const auto made = *f->GetHeader();
    for (int mode = 0; mode < 3; ++mode)
      for (int method = 0; method < 3; ++method) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " " << mode << method);
        *f->GetHeader() = made;
        TResults t;
        t.KnifeEdgeClipLow = c.clipLow;
        t.KnifeEdgeClipHigh = c.clipHigh;
        RunFrame(t, *f, {true, mode, method});
        EXPECT_TRUE(std::isfinite(t.ResultsRecord.Quant.BeamWidth.X.Pixel));
        t.SecondMoment();
        t.VariableApertureDiameter();
      }
  }
}

// A header whose geometry claims more than the frame stores is not computed on.
TEST(AnalysisWidths, HeaderLargerThanStorage) {
  auto f = Beam(20, 10, 10, 5, 3, 3, 0);
  f->GetHeader()->Height = 5000;
  TResults t;
  RunFrame(t, *f, {true, 1, 2});
  EXPECT_EQ(t.ResultsRecord.Quant.FrameTotal.Pixel, 0);
}

}  // namespace
