// World values and result texts, byte for byte (texts are CP1252).
#include <gtest/gtest.h>

#include "complib/analysis/tests/frames.h"

using namespace analysis_test;
using complib::analysis::FormatFloat;

namespace {

TEST(AnalysisUnits, NumberPatterns) {
  struct Case {
    const char* pattern;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {"#,##0.00", 123.456, "123.46"},     {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0", 1000, "1,000"},            {"#,##0", 999.5, "1,000"},
      {"#,##0", -1234.4, "-1,234"},        {"#,##0.00", -0.001, "0.00"},
      {"#,##0.000", 0.125, "0.125"},       {"#,##0.00", 0.125, "0.13"},
      {"0.000e+00", 1000, "1.000e+03"},    {"0.000e+00", 0.00012346, "1.235e-04"},
      {"0.000e+00", 0, "0.000e+00"},       {"0.000e+00", -9.9996e10, "-1.000e+11"},
      {"0", 90, "90"},                     {"0.0", 25, "25.0"},
      {"0.00", 0.3, "0.30"},               {"0.###", 2.5, "2.5"},
      {"#.##", 0.5, ".5"},                 {"0.000", 1e-20, "0.000"},
      {"#,##0.00", NAN, "NAN"},            {"#,##0.00", -INFINITY, "-INF"},
      {"#,##0", 12345, "12,345"},          {"#,##0", 23154934, "23,154,934"},
      {"#,##0", -12345678, "-12,345,678"}, {"#,##0.0", 12345678901.0, "12,345,678,901.0"},
      {"#,##0", 123456, "123,456"},        {"#,##0", -99999, "-99,999"},
      {"#0.00 mm", 2.4, "2.40 mm"},        {"#,##0", 92595060, "92,595,060"},        {"x = 0.0e+00 s", -1500, "x = -1.5e+03 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.pattern, c.value), c.text) << c.pattern << " " << c.value;
  complib::analysis::TFormatSettings de{',', '.'};
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, de), "1.234,50");
}

// Every kind's value and text with the defaults, then with units, scales and a calibration.
TEST(AnalysisUnits, EveryKindWithItsBytes) {
  TResults t;
  struct Case {
    int kind;
    double pixel, world;
    const char* text;      // withUnit false
    const char* unitText;  // withUnit true
  };
  t.SetPixelUnits(2);  // mm
  t.SetPixelHScale(4);
  t.SetPixelVScale(6);
  const Case cases[] = {
      {'e', 128000, 1000, "1,000", "1,000"},
      {'d', 256, 2, "2.00", "2.00"},
      {'x', 1000, 4, "4.00", "4.00mm"},
      {'X', 1000, 6, "6.00", "6.00mm"},
      {'y', 1000, 6, "6.00", "6.00mm"},
      {'Y', 1000, 6, "6.00", "6.00mm"},
      {'m', 1000, 5, "5.00", "5.00mm"},
      {'a', 1e6, 24, "2.400e+01", "2.400e+01mm\xB2"},
      {'b', 1280, 10, "10.00", "10.00"},
      {'f', 0.5, 0.5, "0.500", "0.500"},
      {'g', kPi / 2, 90, "90", "90\xB0"},
      {'n', -0.3, 0.3, "0.30", "0.30"},
      {'v', 0.00123, 1.23, "1.23", "1.23mrad"},
      {'z', 1250, 25, "25.0", "25.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<char>(c.kind));
    EXPECT_NEAR(t.WorldResults(c.pixel, c.kind), c.world, 1e-9 * std::fabs(c.world));
    EXPECT_EQ(t.WorldStringResults(c.world, c.kind, false, false), c.text);
    EXPECT_EQ(t.WorldStringResults(c.world, c.kind, true, false), c.unitText);
  }
  EXPECT_EQ(t.WorldResults(1, 'q'), -1);
  EXPECT_EQ(t.WorldStringResults(1, 'q', true, true), "");
  EXPECT_EQ(t.WorldStringResults(kPi / 2 * 180 / kPi, 'g', true, true), "90.000\xB0");
  EXPECT_EQ(t.WorldStringResults(123.4567, 'x', true, true), "123.457mm");
}

TEST(AnalysisUnits, DefaultsAndScales) {
  TResults t;
  complib::capture::doubleStruct d;
  d.Pixel = 123.456;
  t.WorldStringLocationX(d, true);
  EXPECT_DOUBLE_EQ(d.World, 123.456);
  EXPECT_EQ(d.Text, "123.46");  // no unit text until SetPixelUnits
  t.SetPixelUnits(2);
  t.SetPixelHScale(5.0);
  d.Pixel = 100;
  t.WorldStringLocationX(d, true);
  EXPECT_EQ(d.Text, "0.50mm");
  t.Resolution = 1;  // a frame pixel spans 2 x 2 sensor pixels
  EXPECT_DOUBLE_EQ(t.WorldResults(100, 'x'), 1.0);
  EXPECT_DOUBLE_EQ(t.WorldResults(128, 'e'), 4.0);
}

TEST(AnalysisUnits, UnitTexts) {
  TResults t;
  const char* pixel[] = {"PX", "\xB5m", "mm", "m"};
  for (int u = 0; u < 4; ++u) {
    t.SetPixelUnits(static_cast<uint8_t>(u));
    EXPECT_EQ(t.PixelUnitText, pixel[u]);
  }
  t.SetPixelUnits(9);
  EXPECT_EQ(t.PixelUnits, 9);
  EXPECT_EQ(t.PixelUnitText, "m");
  const char* energy[] = {" kW", " W", " mW", " \xB5W", " nW", " pW", " kJ", " J", " mJ", " \xB5J", " nJ", " pJ"};
  for (int u = 0; u < 12; ++u) {
    t.SetCalibratedEnergyUnits(static_cast<uint8_t>(u));
    EXPECT_EQ(t.EnergyUnitText, energy[u]);
  }
}

// Calibration: a pixel sum converts to sum x e / CalibratedTotal, in scientific notation with the
// unit; density per square centimetre.
TEST(AnalysisUnits, EnergyCalibration) {
  TResults t;
  t.SetPixelHScale(5);
  t.SetPixelVScale(5);
  t.EnergyUnits = 1;
  t.SetCalibratedTotal(256000);
  t.SetCalibratedEnergy(0.002);
  EXPECT_NEAR(t.WorldResults(128000, 'e'), 0.001, 1e-15);
  EXPECT_EQ(t.WorldStringResults(0.001, 'e', true, false), "1.000e-03 W");
  EXPECT_NEAR(t.DensityFactor, t.EnergyFactor / 25 * 1e8, 1e-9);
  EXPECT_EQ(t.WorldStringResults(2.5, 'd', true, false), "2.500e+00 W/cm\xB2");
  t.SetPixelHScale(2.5);  // recomputes the factors
  EXPECT_NEAR(t.DensityFactor, t.EnergyFactor / 12.5 * 1e8, 1e-9);
  t.SetPixelHScale(0);  // ignored
  EXPECT_EQ(t.PixelHScale, 2.5);
  t.SetCalibratedEnergy(0);
  EXPECT_EQ(t.EnergyFactor, 1.0);
  EXPECT_EQ(t.DensityFactor, 1.0);
  EXPECT_EQ(t.EnergyFormat, "#,##0");
  EXPECT_EQ(t.WorldStringResults(1000, 'e', true, false), "1,000");
}

TEST(AnalysisUnits, FrameResultsInvertsWorldResults) {
  TResults t;
  t.SetPixelUnits(2);
  t.SetPixelHScale(4);
  t.SetPixelVScale(6);
  auto f = Beam(8, 8, 4, 4, 2, 2, 0);
  f->GetHeader()->CaptureResolution = 1;
  t.Resolution = 1;
  t.Frame = f.get();
  for (int kind : {'e', 'd', 'x', 'X', 'y', 'Y', 'm', 'a', 'b', 'f', 'g', 'v', 'z'})
    EXPECT_NEAR(t.FrameResults(t.WorldResults(37.5, kind), kind), 37.5, 1e-9) << static_cast<char>(kind);
  EXPECT_EQ(t.FrameResults(1, '?'), -1);
}

TEST(AnalysisUnits, WorldStringOfARecord) {
  TResults t;
  complib::capture::ResultsStruct r;
  r.Quant.Diameter.Pixel = 12;
  r.Ellip.Round = false;
  r.Quant.ValleyLoc.X.Pixel = 3;
  t.WorldString(&r, true);
  EXPECT_EQ(r.Quant.Diameter.Text, "---");
  EXPECT_EQ(r.Quant.Diameter.World, 12);
  EXPECT_EQ(r.Tophat.Max.Text, "0.00");  // zero results get texts too
  EXPECT_EQ(r.Quant.ValleyLoc.X.Text, "");
  EXPECT_EQ(r.Quant.ValleyLoc.X.World, 0);
  r.Ellip.Round = true;
  t.WorldString(&r, true);
  EXPECT_EQ(r.Quant.Diameter.Text, "12.00");
}

}  // namespace
