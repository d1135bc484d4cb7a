// Coordinates, unit names and value ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "app/engine/settings/cfgvalue.h"
#include "app/engine/settings/range.h"
#include "app/engine/settings/units.h"
#include "app/engine/settings/world.h"

namespace {

using namespace dra::world;

OriginSetup Window(bool lens) {
  OriginSetup o;
  o.Hs = 8;
  o.Hn = 640;
  o.Vs = 4;
  o.Vn = 480;
  o.lens = lens;
  o.manual = {300, 200};
  return o;
}

TEST(Coordinates, WorkedPoints) {
  double x = 10, y = 20;
  FrameToPhysical(x, y, {100, 50}, 1);
  EXPECT_EQ(x, 120.0);
  EXPECT_EQ(y, 90.0);
  PhysicalToFrame(x, y, {100, 50}, 1);
  EXPECT_EQ(x, 10.0);
  EXPECT_EQ(y, 20.0);

  // Detector lower left, rows 0..479, r = 1.
  Geometry g{{0, 0}, {320, 240}, 1};
  OriginSetup o{0, 640, 0, 480, false, {0, 0}};
  x = 0, y = 0;
  PhysicalToOrigin(x, y, g, o, kDetectorLL);
  EXPECT_EQ(y, 478.0);
  o.lens = true;
  x = 0, y = 0;
  PhysicalToOrigin(x, y, g, o, kDetectorLL);
  EXPECT_EQ(y, 479.0);

  // Window lower left, h = 240, r = 1, y0 = 0.
  x = 0, y = 0;
  PhysicalToOrigin(x, y, g, o, kWindowLL);
  EXPECT_EQ(y, 478.0);
  x = 0, y = 478;
  PhysicalToOrigin(x, y, g, o, kWindowLL);
  EXPECT_EQ(y, 0.0);

  // Integer forms truncate toward zero.
  int ix = -13, iy = 13;
  PhysicalToFrame(ix, iy, {0, 0}, 1);
  EXPECT_EQ(ix, -6);
  EXPECT_EQ(iy, 6);
}

TEST(Coordinates, PhysicalToOriginByMode) {
  // Physical (120, 90); window at (100, 50), 160 x 120 frame pixels, r = 1 (s = 2, e = 1).
  const Geometry g{{100, 50}, {160, 120}, 1};
  const struct {
    int mode;
    bool lens;
    double x, y;
  } cases[] = {
      {0, true, -180, 110}, {0, false, -180, 109}, {1, true, 112, 86},  {1, false, 112, 87},
      {2, true, 112, 393},  {2, false, 112, 392},  {3, true, 20, 40},   {3, false, 20, 40},
      {4, true, 20, 198},   {4, false, 20, 198},   {7, false, 120, 90},
  };
  for (const auto& c : cases) {
    double x = 120, y = 90;
    PhysicalToOrigin(x, y, g, Window(c.lens), c.mode);
    EXPECT_EQ(x, +c.x) << c.mode << c.lens;
    EXPECT_EQ(y, +c.y) << c.mode << c.lens;
  }
  const struct {
    int mode;
    DRAPoint p;
  } marks[] = {{0, {300, 200}}, {1, {8, 484}}, {2, {8, 4}}, {3, {100, 290}}, {4, {100, 50}}, {9, {0, 0}}};
  for (const auto& m : marks) {
    const DRAPoint p = OriginMark(g, Window(false), m.mode);
    EXPECT_EQ(+p.x, +m.p.x) << m.mode;
    EXPECT_EQ(+p.y, +m.p.y) << m.mode;
  }
}

TEST(Coordinates, RoundTripsOverModesLensAndBinning) {
  for (int r = 0; r <= 2; ++r) {
    for (int lens = 0; lens <= 1; ++lens) {
      for (int mode = 0; mode <= 4; ++mode) {
        const Geometry g{{64, 32}, {640 >> r, 480 >> r}, r};
        const OriginSetup o = Window(lens != 0);
        for (const auto& [fx, fy] : {std::pair{0.0, 0.0}, {17.0, 5.5}, {(640 >> r) - 1.0, (480 >> r) - 1.0}}) {
          double x = fx, y = fy;
          FrameToPhysical(x, y, g.loc, r);
          EXPECT_EQ(x, fx * (1 << r) + 64);
          PhysicalToOrigin(x, y, g, o, mode);
          // Displayed values go back to frame pixels through the pixel scale.
          const double hs = 7.4, vs = 3.2;
          double wx = x * hs, wy = y * vs;
          OriginToPhysical(x, y, g, o, mode);
          PhysicalToFrame(x, y, g.loc, r);
          EXPECT_DOUBLE_EQ(x, fx) << mode << lens << r;
          EXPECT_DOUBLE_EQ(y, fy) << mode << lens << r;
          OriginToFrame(wx, wy, g, o, mode, hs, vs);
          EXPECT_NEAR(wx, fx, 1e-9);
          EXPECT_NEAR(wy, fy, 1e-9);
        }
      }
    }
  }
}

TEST(Coordinates, WorldRectangle) {
  const Geometry g{{100, 50}, {160, 120}, 1};
  const TDblRect w = WorldCoordinates(g, g, Window(false), kWindowUL, 7.4, 7.4);
  EXPECT_DOUBLE_EQ(w.left, 0.0);
  EXPECT_DOUBLE_EQ(w.top, 0.0);
  EXPECT_DOUBLE_EQ(w.right, 318 * 7.4);
  EXPECT_DOUBLE_EQ(w.bottom, 238 * 7.4);
  // A resolution that cannot be a binning power does not overflow the scale.
  EXPECT_EQ(Scale(-1), 1);
  EXPECT_EQ(Scale(31), 1);
  EXPECT_EQ(Scale(2), 4);
}

TEST(Units, NamesAndDensity) {
  TUnits u;
  EXPECT_STREQ(u.GetDensityUnits(6, 1), "mw/cm\xB2");
  EXPECT_STREQ(u.GetDensityUnits(0, 0), "J/PX\xB2");
  EXPECT_STREQ(u.GetDensityUnits(1, 4), "mJ/m\xB2");
  EXPECT_STREQ(u.GetDensityUnits(10, 6), "fL/in\xB2");
  EXPECT_STREQ(u.GetPixelUnits(4), "m ");
  EXPECT_STREQ(u.GetPixelUnits(8), "err");
  EXPECT_STREQ(u.GetEnergyUnits(11), "err");
  EXPECT_EQ(u.GetNumEnergyUnits(), 11);

  DRAComputationsStruct comp = DefaultComputations();
  DRACameraStruct cam = DefaultCamera();
  double d = 0;
  EXPECT_FALSE(TUnits::GetEnergyDensity(comp, cam, &d));
  EXPECT_EQ(d, 1.0);

  comp.EnergyOfBeam = 2.0;
  comp.EnergyOfFrame = 4.0;
  cam.PixelHScale = 2.0;
  cam.PixelVScale = 2.0;
  // counts per um² to per cm² is 1e8; mrad uses the same factor as mils, 1e6.
  const struct {
    int units;
    double factor;
  } factors[] = {{0, 1}, {1, 1e8}, {2, 100}, {3, 1}, {4, 1}, {5, 1}, {6, 1e6}, {7, 1e6}};
  for (const auto& f : factors) {
    cam.PixelUnits = f.units;
    ASSERT_TRUE(TUnits::GetEnergyDensity(comp, cam, &d));
    EXPECT_DOUBLE_EQ(d, 0.5 / 4.0 * f.factor) << f.units;
    DRAComputationsStruct c = comp;
    ComputeEnergyConversions(c, cam);
    EXPECT_DOUBLE_EQ(c.EnergyConv, 0.5);
    EXPECT_DOUBLE_EQ(c.DensityConv, d) << f.units;
  }
}

// A field of a packed record, by value.
template <class T>
T Copy(T v) {
  return v;
}

class Ranges : public ::testing::Test {
 protected:
  void SetUp() override { ResetRanges(); }
  void TearDown() override { ResetRanges(); }
};

TEST_F(Ranges, FailuresNameTheWritersKey) {
  RangeFailure f;
  int pos = 0;

  DRACaptureStruct cap = DefaultCapture();
  cap.SummingFrames = 300;
  EXPECT_FALSE(CaptureRange.Compare(&cap, pos, &f));
  EXPECT_EQ(f.text, "(2,256)");
  EXPECT_EQ(f.key, "SummingFrames");
  EXPECT_EQ(pos, 20);  // after "IntegrateInterval", the second key of Integration
  cap = DefaultCapture();
  cap.CameraInput = 2;
  EXPECT_FALSE(CaptureRange.Compare(&cap, pos, &f));
  EXPECT_EQ(f.key, "CameraInput");
  EXPECT_EQ(pos, -1);  // not a key of [Capture]

  DRAPassFailStruct pf = DefaultPassFail();
  pf.Total.Min = -2e12;
  EXPECT_FALSE(PassFailRange.Compare(&pf, pos, &f));
  EXPECT_EQ(f.key, "TotalMin");
  EXPECT_EQ(pos, 6);  // PassFail, When, TTL, Beep, Stop, Total, TotalMin
  EXPECT_EQ(f.text, "(-1.000e+12,1.000e+12)");
  pf.Total.Min = 5;
  pf.Total.Max = 2e12;
  EXPECT_FALSE(PassFailRange.Compare(&pf, pos, &f));
  EXPECT_EQ(f.key, "TotalMax");
  EXPECT_EQ(pos, 7);
  pf.Total.Max = 1;  // order of Min and Max plays no part
  EXPECT_TRUE(PassFailRange.Compare(&pf, pos));
  pf.WhenResults = 2;
  EXPECT_FALSE(PassFailRange.Compare(&pf, pos, &f));
  EXPECT_EQ(f.key, "When");
  EXPECT_EQ(pos, 1);

  DRAComputationsStruct comp = DefaultComputations();
  comp.Time = 3600000;
  EXPECT_FALSE(ComputationsRange.Compare(&comp, pos, &f));
  EXPECT_EQ(f.text, "(:00,999:59:59)");
  EXPECT_EQ(pos, 25);
  comp = DefaultComputations();
  comp.BucketSize = 0;
  EXPECT_FALSE(ComputationsRange.Compare(&comp, pos, &f));
  EXPECT_EQ(f.key, "Buckets");

  DRADisplayStruct disp = DefaultDisplay();
  disp.LowerThreshold = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(DisplayRange.Compare(&disp, pos, &f));
  EXPECT_EQ(f.key, "LowerThreshold");
  EXPECT_EQ(f.text, "(0.000e+00,2.550e+02)");
  disp = DefaultDisplay();
  disp.ManualOrigin = {1, 0};
  EXPECT_FALSE(DisplayRange.Compare(&disp, pos, &f));
  EXPECT_EQ(f.text, "(0,0)-(0,0)");

  DRACameraStruct cam = DefaultCamera();
  EXPECT_FALSE(CameraRange.Compare(&cam, pos, &f));  // frame maxima are 0 until memory is known
  EXPECT_EQ(f.key, "NumberFrames");
  EXPECT_EQ(pos, 17);  // the writer puts FrameBufferSize first
  ApplyMemoryRule(uint64_t{1} << 30, 640 * 480 * 2, 16);
  cam.PixelBits = 20;
  EXPECT_FALSE(CameraRange.Compare(&cam, pos, &f));
  EXPECT_EQ(f.key, "PixelBits");
  EXPECT_EQ(pos, 13);  // after the nine frame-format keys
  cam = DefaultCamera();
  std::memset(cam.CameraName, 'x', sizeof cam.CameraName);  // no terminating zero: 32 characters
  EXPECT_TRUE(CameraRange.Compare(&cam, pos, &f)) << f.key;
  reinterpret_cast<unsigned char*>(&cam)[offsetof(DRACameraStruct, Lens)] = 2;  // a bool byte of 2
  EXPECT_FALSE(CameraRange.Compare(&cam, pos, &f));
  EXPECT_EQ(f.key, "Lens");

  DRACameraSpecialStruct sp = DefaultCameraSpecial();
  sp.PLL[3] = 20000;
  EXPECT_FALSE(CameraSpecialRange.Compare(&sp, pos, &f));
  EXPECT_EQ(f.key, "PLL");
  EXPECT_EQ(pos, 8);
  EXPECT_EQ(f.text, "(0,10000)");
}

// Every value the display dialog and the display tool bar can store passes the display range,
// so a remote set of the program's own values never fails: Beam Display 7 ("Current and
// Column/Row Sum"), the 3D view's colours 4 and 5, and -1 for a colour list left without a
// selection.
TEST_F(Ranges, DisplayRangeAdmitsEveryStoredChoice) {
  int pos = 0;
  RangeFailure f;
  DRADisplayStruct d = DefaultDisplay();
  for (int v = 0; v <= 7; ++v) {
    d.BeamDisplay = v;
    EXPECT_TRUE(DisplayRange.Compare(&d, pos, &f)) << v << " " << f.key;
  }
  d.BeamDisplay = 8;
  EXPECT_FALSE(DisplayRange.Compare(&d, pos, &f));
  EXPECT_EQ(f.key, "BeamDisplay");
  d = DefaultDisplay();
  for (int v = -1; v <= 5; ++v) {
    d.BeamColors = v;
    EXPECT_TRUE(DisplayRange.Compare(&d, pos, &f)) << v << " " << f.key;
  }
  for (int v : {-2, 6}) {
    d.BeamColors = v;
    EXPECT_FALSE(DisplayRange.Compare(&d, pos, &f)) << v;
    EXPECT_EQ(f.key, "BeamColors");
  }
}

// Fit brings each value whose key it is asked to fit into its range (numbers clamped, a bool
// byte made 0 or 1, a point per coordinate, an empty range to its minimum) and leaves in range
// values, the others and texts as they are: the fitted record then passes Compare.
TEST_F(Ranges, DisplayFitBringsTheNamedValuesIntoTheirRanges) {
  ApplyThresholdRule(4096, 0.8159);  // 3341.11 to four digits: 3341
  DisplayRange.ManualOrigin = {{0, 0}, {99, 49}};
  DisplayRange.Slice = {0, 0};
  DRADisplayStruct d = DefaultDisplay();
  d.UpperThreshold = 4095 * 0.8159;  // the top of the range in counts, above the rounded limit
  d.LowerThreshold = -3;
  d.ManualOrigin = {120, -4};
  d.Slice = 7;
  d.Rotate = 400;
  reinterpret_cast<unsigned char*>(&d)[offsetof(DRADisplayStruct, Grid)] = 2;
  d.Tilt = 30;
  const DRADisplayStruct before = d;
  const auto all = [](const char*) { return true; };
  DRADisplayStruct fitted = d;
  DisplayRange.Fit(fitted, all);
  EXPECT_EQ(Copy(fitted.UpperThreshold), 3341.0);
  EXPECT_EQ(Copy(fitted.LowerThreshold), 0.0);
  EXPECT_EQ(Copy(fitted.ManualOrigin.x), 99);
  EXPECT_EQ(Copy(fitted.ManualOrigin.y), 0);
  EXPECT_EQ(Copy(fitted.Slice), 0);
  EXPECT_EQ(Copy(fitted.Rotate), 355);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&fitted)[offsetof(DRADisplayStruct, Grid)], 1);
  EXPECT_EQ(Copy(fitted.Tilt), 30);
  int pos = 0;
  RangeFailure f;
  EXPECT_TRUE(DisplayRange.Compare(&fitted, pos, &f)) << f.key;

  // Only the keys asked for; the first of the others out of range is still Compare's.
  fitted = d;
  DisplayRange.Fit(fitted, [](const char* key) { return std::string_view(key) != "Rotate"; });
  EXPECT_EQ(Copy(fitted.Rotate), 400);
  EXPECT_EQ(Copy(fitted.Slice), 0);
  EXPECT_FALSE(DisplayRange.Compare(&fitted, pos, &f));
  EXPECT_EQ(f.key, "Rotate");
  fitted = d;
  DisplayRange.Fit(fitted, [](const char*) { return false; });
  EXPECT_EQ(std::memcmp(&fitted, &before, sizeof fitted), 0);
  // A text too long stays for Compare to refuse.
  std::memset(d.PaletteFileName, 'p', sizeof d.PaletteFileName);
  DisplayRange.PaletteFileName = {0, 8};
  fitted = d;
  DisplayRange.Fit(fitted, all);
  EXPECT_EQ(std::memcmp(fitted.PaletteFileName, d.PaletteFileName, sizeof d.PaletteFileName), 0);
  EXPECT_FALSE(DisplayRange.Compare(&fitted, pos, &f));
  EXPECT_EQ(f.key, "PaletteFileName");
}

TEST_F(Ranges, DefaultsAndARealCameraPassTheirOwnTables) {
  const DRACameraStruct cam = DefaultCamera();
  const DRACaptureStruct cap = DefaultCapture();
  ApplyMemoryRule(uint64_t{8} << 30, MemPerFrame(cap), cam.NumberFrames);
  ApplyCameraSpecialRule(DefaultCameraSpecial());
  ApplyCaptureRule(cap.CaptureSize.x);
  int pos = 0;
  RangeFailure f;
  EXPECT_TRUE(CameraRange.Compare(&cam, pos, &f)) << f.key;
  const DRACameraSpecialStruct sp = DefaultCameraSpecial();
  EXPECT_TRUE(CameraSpecialRange.Compare(&sp, pos, &f)) << f.key;
  EXPECT_TRUE(CaptureRange.Compare(&cap, pos, &f)) << f.key;
  const DRAComputationsStruct comp = DefaultComputations();
  EXPECT_TRUE(ComputationsRange.Compare(&comp, pos, &f)) << f.key;
  const DRADisplayStruct disp = DefaultDisplay();
  EXPECT_TRUE(DisplayRange.Compare(&disp, pos, &f)) << f.key;
  const DRAExportStruct ex = DefaultExport();
  EXPECT_TRUE(ExportRange.Compare(&ex, pos, &f)) << f.key;
  const DRAFROGStruct frog = DefaultFROG();
  EXPECT_TRUE(FROGRange.Compare(&frog, pos, &f)) << f.key;
  const DRALoadSaveStruct ls = DefaultLoadSave();
  EXPECT_TRUE(LoadSaveRange.Compare(&ls, pos, &f)) << f.key;
  const DRALoggingStruct lg = DefaultLogging();
  EXPECT_TRUE(LoggingRange.Compare(&lg, pos, &f)) << f.key;
  const DRAPassFailStruct pf = DefaultPassFail();
  EXPECT_TRUE(PassFailRange.Compare(&pf, pos, &f)) << f.key;
  const DRAPrintStruct pr = DefaultPrintData();
  EXPECT_TRUE(PrintRange.Compare(&pr, pos, &f)) << f.key;

  // A connected camera: a chosen format and a measured frame rate.
  DRACameraStruct real = cam;
  real.FrameFormat = 3;
  real.MaxFrameRate = 87.5;
  real.PixelBits = 12;
  EXPECT_TRUE(CameraRange.Compare(&real, pos, &f)) << f.key;
  real.FrameFormat = 20;
  EXPECT_FALSE(CameraRange.Compare(&real, pos, &f));
  EXPECT_EQ(f.key, "FrameFormat");
}

TEST_F(Ranges, RunTimeRules) {
  ApplyCaptureRule(1280);
  EXPECT_EQ(+DisplayRange.Slice.MAX, 6);
  ApplyCaptureRule(16);
  EXPECT_EQ(+DisplayRange.Slice.MAX, 0);
  // Narrower than 16 columns: slice 0 (every point) is still there, no coarser one.
  ApplyCaptureRule(15);
  EXPECT_EQ(+DisplayRange.Slice.MAX, 0);
  DRADisplayStruct d = DefaultDisplay();
  d.Slice = 0;
  int pos = 0;
  EXPECT_TRUE(DisplayRange.Compare(&d, pos));
  d.Slice = 1;
  EXPECT_FALSE(DisplayRange.Compare(&d, pos));

  // Memory figures in 64 bits, clamped to the int range.
  ApplyMemoryRule(uint64_t{64} << 30, int64_t{4096} * 4096 * 2, 16);
  EXPECT_EQ(+CameraRange.NumberFrames.MAX, static_cast<int32_t>((uint64_t{64} << 30) / (33554432 + 2048)));
  EXPECT_EQ(+CameraRange.FrameBufferSize.MAX, 67108864);
  EXPECT_EQ(+PrintRange.NumberFrames.MAX, 16);
  ApplyMemoryRule(uint64_t{1} << 50, 0, 16);
  EXPECT_EQ(+CameraRange.NumberFrames.MAX, INT32_MAX);
  EXPECT_EQ(+CameraRange.FrameBufferSize.MAX, INT32_MAX);
  EXPECT_EQ(FramesForMemory(uint64_t{1} << 30, 640, 480), 1073741824 / (640 * 480 * 2 + 2048));
  EXPECT_EQ(FramesInBuffer(4800, 640 * 480 * 2), 4800 * 1024 / (640 * 480 * 2));
  EXPECT_EQ(FramesInBuffer(INT32_MAX, 2), INT32_MAX);  // 2^41 bytes / 2 does not fit an int
  EXPECT_EQ(FramesInBuffer(4800, 0), 0);
  DRACaptureStruct big = DefaultCapture();
  big.MaxHorizontal = 65536;
  big.MaxVertical = 65536;
  EXPECT_EQ(MemPerFrame(big), int64_t{1} << 33);

  DRACameraSpecialStruct sp = DefaultCameraSpecial();
  sp.HorizontalStart = 10;
  sp.VerticalStart = 20;
  sp.HorizontalSize = 1280;
  ApplyCameraSpecialRule(sp);
  EXPECT_EQ(+CameraRange.Resolution.MAX, 5);
  EXPECT_EQ(+DisplayRange.ManualOrigin.MAX.x, 1289);
  EXPECT_EQ(+DisplayRange.ManualOrigin.MAX.y, 499);

  EXPECT_DOUBLE_EQ(ApplyThresholdRule(256), 255.0);
  EXPECT_DOUBLE_EQ(ApplyThresholdRule(256, 1.23456), 314.8);  // 314.8128 to four digits
  d.UpperThreshold = 400;
  LowerThresholds(d);
  EXPECT_DOUBLE_EQ(d.UpperThreshold, 314.8);

  ApplyCameraControlRule(396, 20.0, 5, 9, 0.1, 500.0);
  EXPECT_EQ(+CaptureRange.CameraGain.MIN, 1.4);
  EXPECT_EQ(+CaptureRange.CameraBlackLevel.MAX, 255);  // only model 456 has its own black range
  ApplyCameraControlRule(456, 20.0, 5, 9, 0.1, 500.0);
  EXPECT_EQ(+CaptureRange.CameraBlackLevel.MAX, 9);
}

TEST_F(Ranges, ApertureRule) {
  const Geometry g{{0, 0}, {640, 480}, 0};
  const OriginSetup o{0, 640, 0, 480, false, {0, 0}};
  ApplyApertureRule(g, g, o, kWindowUL, 7.4, 7.4);
  EXPECT_DOUBLE_EQ(ApertureWorldRange.CenterXLoc.MAX, 639 * 7.4);
  EXPECT_DOUBLE_EQ(ApertureWorldRange.CenterYLoc.MIN, 0.0);
  EXPECT_DOUBLE_EQ(ApertureWorldRange.CenterYLoc.MAX, 479 * 7.4);
  EXPECT_DOUBLE_EQ(ApertureWorldRange.Major.MIN, 7.4 * 12);
  EXPECT_DOUBLE_EQ(ApertureWorldRange.Minor.MAX, std::trunc(479 * 7.4));
  EXPECT_NEAR(ApertureRange.CenterXLoc.MAX, 639.0, 1e-9);
  EXPECT_NEAR(ApertureRange.CenterYLoc.MAX, 479.0, 1e-9);
  EXPECT_NEAR(ApertureRange.Major.MIN, 12.0, 1e-9);
  EXPECT_NEAR(ApertureRange.Minor.MAX, std::trunc(479 * 7.4) / 7.4, 1e-9);

  // Lower-left origins: the world y runs from the second corner to the first.
  ApplyApertureRule(g, g, o, kWindowLL, 7.4, 7.4);
  EXPECT_DOUBLE_EQ(ApertureWorldRange.CenterYLoc.MIN, 0.0);
  EXPECT_DOUBLE_EQ(ApertureWorldRange.CenterYLoc.MAX, 479 * 7.4);
  const Geometry binned{{0, 0}, {320, 240}, 1};
  ApplyApertureRule(binned, binned, o, kWindowUL, 7.4, 7.4);
  EXPECT_DOUBLE_EQ(ApertureWorldRange.Major.MIN, 7.4 * 12 * 2);
  EXPECT_NEAR(ApertureRange.Major.MIN, 12.0, 1e-9);
}

// A value saved at a limit comes back through the file's seven digits a hair outside the limit
// and is still in range (a Save Config with the smallest aperture must restore); a value a
// digit further out, or NaN, is not.
TEST_F(Ranges, AValueSavedAtItsLimitIsInRangeWhenReadBack) {
  const Geometry g{{0, 0}, {640, 480}, 0};
  const OriginSetup o{0, 640, 0, 480, false, {0, 0}};
  ApplyApertureRule(g, g, o, kWindowUL, 4.4, 4.4);
  const double limit = ApertureWorldRange.Major.MIN;
  ASSERT_NEAR(limit, 12 * 4.4, 1e-9);
  const double readBack = dra::cfg::ParseNumber(dra::cfg::FormatDouble(limit));
  ASSERT_LT(readBack, limit);  // "52.800000" is below 12 * 4.4 as a double

  DRAApertureStruct a{};
  a.DrawShape = 1;
  a.CenterXLoc = 100;
  a.CenterYLoc = 100;
  a.Minor = 100;
  a.AutoApertureMult = 1.5;
  struct Case { double major; bool in; };
  for (const Case c : {Case{readBack, true}, Case{limit, true}, Case{limit - 1e-4, false},
                       Case{std::numeric_limits<double>::quiet_NaN(), false}}) {
    a.Major = c.major;
    int key = -1;
    EXPECT_EQ(ApertureWorldRange.Compare(&a, key), c.in) << c.major;
  }
}

}  // namespace
