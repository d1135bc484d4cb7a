// The result lists pinned for combinations of settings: labels, values with their formats,
// units, statistics texts, flags and the comma forms. Expected numbers are worked out here from
// the inputs (scales, resolution, rotation), not taken from the code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/engine/hub/pfproc.h"
#include "app/engine/reslist/reslist.h"

namespace {

std::string Sci(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3e", v);
  return b;
}

struct Row {
  std::string label, value, unit;
  int flag;
};

std::vector<Row> Rows(const TResultLists& l) {
  std::vector<Row> v;
  for (int i = 0; i < l.RowCount(); ++i) v.push_back({l.Label(i), l.Value(i), l.Unit(i), l.Flag(i)});
  return v;
}

const std::string kDash50(50, '-');
const std::string kDash15(15, '-');

// Frame pixels equal origin coordinates: window origin at the capture location 0,0.
TResultListContext Plain(double pH, double pV, int units) {
  TResultListContext c;
  c.Camera.PixelHScale = pH;
  c.Camera.PixelVScale = pV;
  c.Camera.PixelUnits = units;
  c.OriginMode = dra::world::kWindowUL;
  return c;
}

TEST(ResultLists, QuantitativeAloneStatisticsOff) {
  TResultListContext c = Plain(5.0, 5.0, 1);  // um
  c.Computations.Quant = true;
  c.Computations.BeamWidthMethod = 3;
  c.Computations.ClipHigh = 86.5;
  c.DrawShape = 0;
  DRAResultsStruct r{};
  r.Quant.ApertureTotal = 1234567;
  r.Quant.ApertureFrac = 0.0005;
  r.Quant.Peak = 250;
  r.Quant.Valley = 3;
  r.Quant.PeakLoc = {10, 20};
  r.Quant.Centroid = {12.5, 22.2};
  r.Quant.BeamWidth = {40, 20};
  r.Quant.Diameter = 30;
  DRAPassFailFlagStruct f{};
  f.Quant.pfPeak = -1;
  f.Quant.pfCentroidX = 1;
  TResultLists l;
  l.Make(c, r, DRAStatisticsStruct{}, f);

  const std::vector<Row> want = {
      {"--Quantitative--86.50 % of Energy", kDash50, kDash15, 0},
      {"Total", "1234567", "", 0},
      {"% Above Clip", ".05", "%", 0},
      {"Peak", "2.500e+02", "", -1},
      {"Min", "3.000e+00", "", 0},
      {"Peak Loc X", "5.000e+01", "um", 0},
      {"Peak Loc Y", "1.000e+02", "um", 0},
      {"Centroid X", "6.250e+01", "um", 1},
      {"Centroid Y", "1.110e+02", "um", 0},
      {"Width X", "2.000e+02", "um", 0},
      {"Width Y", "1.000e+02", "um", 0},
      {"Diameter", "1.500e+02", "um", 0},
  };
  const std::vector<Row> got = Rows(l);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].label, want[i].label) << i;
    EXPECT_EQ(got[i].value, want[i].value) << i;
    EXPECT_EQ(got[i].unit, want[i].unit) << i;
    EXPECT_EQ(got[i].flag, want[i].flag) << i;
  }
  // No statistics texts when statistics are off.
  EXPECT_STREQ(l.Stat(1, 0), "");

  std::string labels, values, units;
  l.GetLabels(labels);
  l.GetValues(values);
  l.GetUnits(units);
  EXPECT_EQ(labels, "Total,% Above Clip,Peak,Min,Peak Loc X,Peak Loc Y,Centroid X,Centroid Y,Width X,Width Y,Diameter");
  EXPECT_EQ(values,
            "1234567,.05,2.500e+02,3.000e+00,5.000e+01,1.000e+02,6.250e+01,1.110e+02,2.000e+02,1.000e+02,1.500e+02");
  // The first unit is empty and still counts: one unit per label.
  EXPECT_EQ(units, ",%,,,um,um,um,um,um,um,um");
}

// Statistics, ellipse, Gaussian along the axes, top hat along a line aperture and divergence,
// with a beam energy, binning 2 and non-square pixels.
class FullSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    c = Plain(2.0, 4.0, 2);  // mm
    c.Resolution = 1;
    c.Geometry.r = 1;
    c.DrawShape = 1;
    DRAComputationsStruct& k = c.Computations;
    k.Statistics = k.Ellip = k.Gauss = k.Tophat = k.Divergence = true;
    k.GaussMethod = 1;
    k.TophatMethod = 2;
    k.DivergenceMethod = 1;
    k.EnergyOfBeam = 2.0;
    k.EnergyUnits = 1;  // mJ
    k.DensityConv = 0.5;
    k.EnergyConv = 0.001;
    r.Ellip.Rotation = 30;
    r.Ellip.Roundness = 0.0123;
    r.Gauss.Major.Centroid = 10;
    r.Gauss.Major.Width = 10;
    r.Gauss.Major.Height = 100;
    r.Gauss.Major.Correlation = 0.98765;
    r.Gauss.Minor.Centroid = 6;
    r.Gauss.Minor.Width = 5;
    r.Tophat.Major.SDMean = 0.865;
    r.Tophat.EffectiveArea = 3;
    r.Divergence = {1.25, 2.5};
    s.NumberFrames = 7;
    s.Gauss.Major.Centroid = {0, 0, 11, 0.5, 9, 13};
    s.Ellip.Rotation = {0, 0, 30, 2, 28, 32};
    flags.Gauss.Major.pfWidth = -1;
    flags.pfDivergenceY = 1;
  }
  int RowOf(const TResultLists& l, const std::string& label) {
    for (int i = 0; i < l.RowCount(); ++i)
      if (label == l.Label(i)) return i;
    ADD_FAILURE() << "no row " << label;
    return 0;
  }
  TResultListContext c;
  DRAResultsStruct r{};
  DRAStatisticsStruct s{};
  DRAPassFailFlagStruct flags{};
};

TEST_F(FullSelection, LabelsUnitsAndTitles) {
  TResultLists l;
  l.Make(c, r, s, flags);
  const std::vector<std::string> want = {
      "--Statistics------------", "Samples",
      "--Elliptical------------", "Rotation", "Roundness",
      "--Gaussian--Major/Minor", "Centroid Major", "Width Major", "Height Major", "Dev Major", "Corr Major",
      "Centroid Minor", "Width Minor", "Height Minor", "Dev Minor", "Corr Minor",
      "--Top Hat--Line Aperture", "Mean X", "StdDev X", "SD/M X", "Min X", "Max X", "Mean Y", "StdDev Y", "SD/M Y",
      "Min Y", "Max Y", "Factor", "Effective Area", "Effective Diam",
      "--Divergence------------Far Field", "Diverg Major", "Diverg Minor"};
  ASSERT_EQ(l.RowCount(), static_cast<int>(want.size()));
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(l.Label(static_cast<int>(i)), want[i]) << i;

  const std::string density = "mJ/cm\xB2";
  EXPECT_STREQ(l.Unit(RowOf(l, "Rotation")), "degrees");
  EXPECT_STREQ(l.Unit(RowOf(l, "Roundness")), "");
  EXPECT_STREQ(l.Unit(RowOf(l, "Centroid Major")), "mm");
  EXPECT_EQ(l.Unit(RowOf(l, "Height Major")), density);
  EXPECT_STREQ(l.Unit(RowOf(l, "SD/M X")), "%");
  EXPECT_STREQ(l.Unit(RowOf(l, "Effective Area")), "mm\xB2");
  EXPECT_STREQ(l.Unit(RowOf(l, "Diverg Major")), "mrad");
  EXPECT_STREQ(l.Unit(0), kDash15.c_str());

  std::string labels;
  l.GetLabels(labels);
  EXPECT_EQ(labels.rfind("Samples,Mean,Deviation,Minimum,Maximum,Rotation,Mean,", 0), 0u) << labels;
  // With statistics on there is one unit per result row (fewer than labels).
  std::string units;
  l.GetUnits(units);
  EXPECT_EQ(std::count(units.begin(), units.end(), ','), 27);  // 28 result rows
}

TEST_F(FullSelection, ValuesPerFormatCode) {
  TResultLists l;
  l.Make(c, r, s, flags);
  const double pi = std::acos(-1.0);
  const double t = 30 * pi / 180;
  // The rotation on the sensor: the direction (cos t * pH, sin t * pV).
  EXPECT_STREQ(l.Value(RowOf(l, "Rotation")), std::to_string(std::lround(std::atan2(std::sin(t) * 4, std::cos(t) * 2) * 180 / pi)).c_str());
  EXPECT_STREQ(l.Value(RowOf(l, "Rotation")), "49");
  EXPECT_STREQ(l.Value(RowOf(l, "Roundness")), "0.012");
  // Major axis nearer x (|30| < 45): centroid 10 frame pixels -> 20 sensor pixels x pH.
  EXPECT_EQ(l.Value(RowOf(l, "Centroid Major")), Sci(10 * 2 * 2.0));
  EXPECT_EQ(l.Value(RowOf(l, "Centroid Minor")), Sci(6 * 2 * 4.0));
  EXPECT_EQ(l.Value(RowOf(l, "Width Major")), Sci(std::hypot(10 * std::cos(t) * 2 * 2, 10 * std::sin(t) * 2 * 4)));
  EXPECT_EQ(l.Value(RowOf(l, "Width Minor")), Sci(std::hypot(5 * std::sin(t) * 2 * 2, 5 * std::cos(t) * 2 * 4)));
  EXPECT_EQ(l.Value(RowOf(l, "Height Major")), Sci(100 * 0.5));
  EXPECT_STREQ(l.Value(RowOf(l, "Corr Major")), "0.988");
  EXPECT_STREQ(l.Value(RowOf(l, "SD/M X")), "86.50");
  EXPECT_EQ(l.Value(RowOf(l, "Effective Area")), Sci(3 * 2 * 2 * 2.0 * 4.0));
  EXPECT_EQ(l.Value(RowOf(l, "Diverg Major")), Sci(1.25));
  EXPECT_STREQ(l.Value(0), kDash50.c_str());
  EXPECT_STREQ(l.Value(RowOf(l, "Samples")), "7");

  EXPECT_EQ(l.Flag(RowOf(l, "Width Major")), -1);
  EXPECT_EQ(l.Flag(RowOf(l, "Diverg Minor")), 1);
  EXPECT_EQ(l.Flag(RowOf(l, "Centroid Major")), 0);
}

TEST_F(FullSelection, StatisticsColumns) {
  TResultLists l;
  l.Make(c, r, s, flags);
  const int samples = RowOf(l, "Samples");
  for (int k = 0; k < 4; ++k) EXPECT_STREQ(l.Stat(samples, k), "7");
  for (int k = 0; k < 4; ++k) EXPECT_STREQ(l.Stat(0, k), kDash50.c_str());
  // A centroid along the axes: mean, minimum and maximum as positions, the deviation as a
  // spread (scaled, not moved to the origin).
  const int cm = RowOf(l, "Centroid Major");
  EXPECT_EQ(l.Stat(cm, 0), Sci(11 * 2 * 2.0));
  EXPECT_EQ(l.Stat(cm, 1), Sci(0.5 * 2.0));
  EXPECT_EQ(l.Stat(cm, 2), Sci(9 * 2 * 2.0));
  EXPECT_EQ(l.Stat(cm, 3), Sci(13 * 2 * 2.0));
  // Rotation statistics: the angle for mean, min, max; the deviation in degrees as it is.
  const int rot = RowOf(l, "Rotation");
  EXPECT_STREQ(l.Stat(rot, 0), "49");
  EXPECT_STREQ(l.Stat(rot, 1), "2");

  std::string values;
  l.GetValues(values);
  EXPECT_EQ(values.rfind("7,7,7,7,7,49,49,2,", 0), 0u) << values;
}

TEST_F(FullSelection, VerticalEllipseUsesTheVerticalScaleForYCoordinates) {
  r.Ellip.Rotation = 50;  // the major axis is nearer y
  TResultLists l;
  l.Make(c, r, s, flags);
  // Centroid along the major axis is a y coordinate (x pV), along the minor an x one (x pH).
  EXPECT_EQ(l.Value(RowOf(l, "Centroid Major")), Sci(10 * 2 * 4.0));
  EXPECT_EQ(l.Value(RowOf(l, "Centroid Minor")), Sci(6 * 2 * 2.0));
}

TEST(ResultLists, WholeBeamGroupsTitlesAndApertureLabels) {
  TResultListContext c = Plain(1.0, 1.0, 0);  // PX
  DRAComputationsStruct& k = c.Computations;
  k.Quant = k.Gauss = k.Tophat = k.Divergence = true;
  k.BeamWidthMethod = 0;
  k.GaussMethod = 0;
  k.TophatMethod = 0;
  k.DivergenceMethod = 0;
  c.DrawShape = 3;
  c.Resolution = 1;
  DRAResultsStruct r{};
  r.Quant.ApertureTotal = 1000;  // no beam energy: counts x r^2
  r.Quant.ApertureFrac = 0.005;
  TResultLists l;
  l.Make(c, r, DRAStatisticsStruct{}, DRAPassFailFlagStruct{});
  EXPECT_STREQ(l.Label(0), "--Quantitative--4 Sigma");
  EXPECT_STREQ(l.Label(2), "% in Aperture");
  EXPECT_STREQ(l.Value(1), "4000");
  EXPECT_STREQ(l.Value(2), ".50");
  EXPECT_STREQ(l.Label(12), "--Gaussian--Whole Beam");
  EXPECT_STREQ(l.Label(13), "Centroid X");
  EXPECT_STREQ(l.Label(20), "--Top Hat--Data");
  EXPECT_STREQ(l.Label(29), "--Divergence------------Focal Length");
  EXPECT_STREQ(l.Label(30), "Divergence X");
  EXPECT_EQ(l.RowCount(), 32);

  // A square aperture names the line top hat's rows by axis, no aperture by Long/Short.
  k.Tophat = true;
  k.TophatMethod = 2;
  k.Quant = k.Gauss = k.Divergence = false;
  c.DrawShape = 2;
  l.MakeLabelsList(c);
  EXPECT_STREQ(l.Label(1), "Mean X");
  c.DrawShape = 0;
  l.MakeLabelsList(c);
  EXPECT_STREQ(l.Label(1), "Mean Long");
  EXPECT_STREQ(l.Label(6), "Mean Short");
}

TEST(ResultLists, RotationRoundsHalfAwayFromZero) {
  TResultListContext c = Plain(3.0, 3.0, 1);
  c.Computations.Ellip = true;
  for (const auto& [in, out] : std::vector<std::pair<double, const char*>>{
           {44.5, "45"}, {-44.5, "-45"}, {44.4, "44"}, {0.0, "0"}}) {
    DRAResultsStruct r{};
    r.Ellip.Rotation = in;
    TResultLists l;
    l.Make(c, r, DRAStatisticsStruct{}, DRAPassFailFlagStruct{});
    EXPECT_STREQ(l.Value(1), out) << in;
  }
}

TEST(ResultLists, OriginConversionOfPositions) {
  // Manual origin at sensor (100, 200), binning 2, capture at (10, 20): a frame x of 7 is
  // sensor 24, origin 24 - 100; a frame y of 5 is sensor 30, origin 200 - 30 - 1 (the last
  // sensor row the frame pixel covers).
  TResultListContext c = Plain(0.5, 0.25, 2);
  c.Computations.Quant = true;
  c.Resolution = 1;
  c.Geometry.r = 1;
  c.Geometry.loc = {10, 20};
  c.Origin.manual = {100, 200};
  c.OriginMode = dra::world::kManual;
  DRAResultsStruct r{};
  r.Quant.Centroid = {7, 5};
  TResultLists l;
  l.Make(c, r, DRAStatisticsStruct{}, DRAPassFailFlagStruct{});
  EXPECT_EQ(l.Value(7), Sci((2 * 7 + 10 - 100) * 0.5));
  EXPECT_EQ(l.Value(8), Sci((200 - (2 * 5 + 20) - 1) * 0.25));
}

TEST(ResultLists, ResultRowsAndCommas) {
  EXPECT_TRUE(TResultLists::IsResultRow("Peak"));
  EXPECT_TRUE(TResultLists::IsResultRow("% in Aperture"));
  EXPECT_FALSE(TResultLists::IsResultRow("--Quantitative--"));
  EXPECT_FALSE(TResultLists::IsResultRow(" Peak"));
  EXPECT_FALSE(TResultLists::IsResultRow("9 Peak"));
  EXPECT_FALSE(TResultLists::IsResultRow("\xC9t\xE9"));  // a byte above 127 reads negative
  for (const auto& [in, out] : std::vector<std::pair<const char*, const char*>>{
           {"1234567", "1,234,567"}, {"123456", "123,456"}, {"-123456", "-123,456"}, {"12", "12"},
           {"-12345", "-12,345"}, {"1000", "1,000"}, {"", ""}}) {
    char b[48];
    std::snprintf(b, sizeof b, "%s", in);
    TResultLists::Commas(b);
    EXPECT_STREQ(b, out) << in;
  }
}

TEST(ResultLists, TheSameInputGivesTheSameTextTwice) {
  TResultListContext c = Plain(1.5, 1.5, 1);
  c.Computations.Quant = c.Computations.Statistics = true;
  DRAResultsStruct r{};
  r.Quant.Peak = 12.5;
  TResultLists a, b;
  a.Make(c, r, DRAStatisticsStruct{}, DRAPassFailFlagStruct{});
  b.Make(c, r, DRAStatisticsStruct{}, DRAPassFailFlagStruct{});
  std::string va, vb;
  a.GetValues(va);
  b.GetValues(vb);
  EXPECT_EQ(va, vb);
}

}  // namespace
