// The frame record's pure parts: time stamps, sizes and the conversion of results and
// statistics into the user's units.
#include <gtest/gtest.h>

#include <cmath>

#include "app/shell/remote/clientrecord.h"
#include "platform/testing/testenv.h"

using namespace dra::client;

namespace {

// Joins the two 32-bit halves of a DRAFileTime into one count, the high word shifted up 32 bits,
// so a case compares a single number: high 1 and low 2 give 2^32 + 2.
std::uint64_t Ticks(DRAFileTime t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

TEST(ClientRecordTime, CalendarTimesGiveTheirFileTimes) {
  // Expected counts are 100 ns ticks since 1601-01-01, the first case's zero. 1970 is
  // 11,644,473,600 s after it, and 990 ms adds 9,900,000 ticks.
  struct Case {
    int y, mo, d, h, mi, s, ms;
    std::uint64_t ticks;
  } cases[] = {
      {1601, 1, 1, 0, 0, 0, 0, 0},
      {1970, 1, 1, 0, 0, 0, 0, 116444736000000000ull},  // the Unix epoch
      {2000, 12, 31, 23, 59, 59, 990, 126227807999900000ull},
      {2024, 2, 29, 13, 45, 7, 890, 133536879078900000ull},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Ticks(CalendarToFileTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms)), c.ticks) << c.y;
}

TEST(ClientRecordTime, InvalidCalendarTimesGiveZero) {
  DRA_ONE_THREAD_TEST();  // conversions on the test's thread
  // Each row breaks one rule: 2023 is not a leap year, and 1900 is a century not divisible by 400.
  // Then come months 13 and 0, April 31, hour 24, minute 60, 1000 ms, and a date before 1601.
  const int bad[][7] = {{2023, 2, 29, 0, 0, 0, 0}, {1900, 2, 29, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0},
                        {2024, 0, 1, 0, 0, 0, 0},  {2024, 4, 31, 0, 0, 0, 0},  {2024, 1, 1, 24, 0, 0, 0},
                        {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 0, 1000}, {1600, 12, 31, 0, 0, 0, 0}};
  for (const auto& b : bad)
    EXPECT_EQ(Ticks(CalendarToFileTime(b[0], b[1], b[2], b[3], b[4], b[5], b[6])), 0u) << b[0] << "-" << b[1];
  // 2000 is divisible by 400, so its Feb 29 is accepted; this pairs with the 1900 row to show the
  // 400-year rule.
  EXPECT_NE(Ticks(CalendarToFileTime(2000, 2, 29, 0, 0, 0, 0)), 0u);
}

TEST(ClientRecordSize, RecordBytesAndTheMapping) {
  // The record is 4304 fixed bytes plus 2 bytes per frame pixel plus the bitmap. Here 2 x 6 x 4 =
  // 48, the bitmap is 16, and the total is 4368.
  EXPECT_EQ(FrameRecordBytes(6, 4, 16), 100u + 48 + 1064 + 16 + 3140);
  // A 4096 x 4096 frame fits with a 2048 x 2048 view, not with a 4096 x 2048 one.
  EXPECT_LE(FrameRecordBytes(4096, 4096, 2048 * 2048), kFrameRecordSize);
  // 2 x 4096 x 4096 + 8,388,608 + 4304 is over the mapping. The size is still returned rather than
  // 0, so callers compare it with kFrameRecordSize themselves.
  EXPECT_GT(FrameRecordBytes(4096, 4096, 4096 * 2048), kFrameRecordSize);
  // The exact limit: 2wh + bitmap + 4304 bytes.
  const std::int64_t bitmapAtLimit = static_cast<std::int64_t>(kFrameRecordSize) - 4304 - 2 * 100 * 100;
  // A total equal to the limit is returned as is, so the limit is inclusive.
  EXPECT_EQ(FrameRecordBytes(100, 100, bitmapAtLimit), kFrameRecordSize);
  // Negative sizes and a width so large the product overflows give 0. Zero is the only failure
  // value.
  EXPECT_EQ(FrameRecordBytes(-1, 4, 0), 0u);
  EXPECT_EQ(FrameRecordBytes(4, 4, -16), 0u);
  EXPECT_EQ(FrameRecordBytes(std::int64_t{1} << 40, 1, 0), 0u);
}

TEST(ClientRecordName, TwoDigitSlot) {
  // The slot is zero-padded to two digits behind the fixed prefix.
  EXPECT_EQ(FrameRecordName(1), "DrausbData01");
  EXPECT_EQ(FrameRecordName(0), "DrausbData00");
  EXPECT_EQ(FrameRecordName(31), "DrausbData31");
}

// Builds units whose binning factor is 2^Resolution. ToOrigin maps pixel (x, y) to (x - 1, 7 - y),
// so (3, 2) becomes (2, 5) before H and V scale it.
TRecordUnits Units(int r, double h, double v, double theta) {
  TRecordUnits u;
  u.Resolution = r;
  u.H = h;
  u.V = v;
  u.RotationDeg = theta;
  u.ToOrigin = [](TDblPoint p) { return TDblPoint(p.x - 1, 7 - p.y); };
  return u;
}

TEST(ClientRecordConversion, ScalesOfBinningAndPixelSize) {
  DRAResultsStruct in{};
  in.FrameNumber = 12;
  in.Quant.FrameTotal = 1000;
  in.Quant.Diameter = 10;
  in.Quant.BeamWidth = tagDBLPOINT{10, 6};
  in.Quant.Radius = 3.5;
  in.Quant.ApertureFrac = 0.75;
  in.Tophat.EffectiveArea = 2;
  in.Tophat.EffectiveDiameter = 4;
  in.Ellip.Rotation = 25;
  in.Gauss.Whole.Correlation = 0.9;
  in.Divergence = tagDBLPOINT{1.5, 2.5};

  // Resolution 1 is a factor of 2. FrameTotal 1000 x 2^2 = 4000, and Diameter 10 x 2 x (5 + 5) / 2
  // = 100. Counts, fractions, correlation, divergence and rotation with square pixels pass through
  // unchanged.
  const DRAResultsStruct same = ConvertResults(in, Units(1, 5, 5, 0));
  EXPECT_EQ(+same.Quant.FrameTotal, 4000);  // x res^2
  EXPECT_EQ(+same.Quant.Diameter, 100);     // x res x (H+V)/2
  EXPECT_EQ(+same.FrameNumber, 12);
  EXPECT_EQ(+same.Quant.Radius, 3.5);
  EXPECT_EQ(+same.Quant.ApertureFrac, 0.75);
  EXPECT_EQ(+same.Gauss.Whole.Correlation, 0.9);
  EXPECT_EQ(+same.Divergence.x, 1.5);
  EXPECT_EQ(+same.Ellip.Rotation, 25);

  // Theta 0: x along H, y along V. Non-square pixels turn the rotation by V/H.
  const DRAResultsStruct r0 = ConvertResults(in, Units(2, 2, 3, 0));
  EXPECT_DOUBLE_EQ(+r0.Quant.BeamWidth.x, 10 * 4 * 2);
  EXPECT_DOUBLE_EQ(+r0.Quant.BeamWidth.y, 6 * 4 * 3);
  // Area takes the factor squared and H x V: 2 x 16 x 6 = 192. A diameter takes the factor and the
  // mean pitch: 4 x 4 x 2.5 = 160.
  EXPECT_DOUBLE_EQ(+r0.Tophat.EffectiveArea, 2 * 16 * 2 * 3);
  EXPECT_DOUBLE_EQ(+r0.Tophat.EffectiveDiameter, 4 * 4 * 2.5);
  // The angle is scaled by V/H = 1.5: 25 x 1.5 = 37.5, which rounds to 38. Below, -37.5 rounds to
  // -38.
  EXPECT_EQ(+r0.Ellip.Rotation, 38);  // 37.5 rounds away from zero

  // Theta 90: the widths swap their pixel scales; at 60 degrees they mix.
  in.Ellip.Rotation = -25;
  // Resolution 0 is a factor of 1. At 90 degrees the x width takes V (3) and the y width takes H
  // (2).
  const DRAResultsStruct r90 = ConvertResults(in, Units(0, 2, 3, 90));
  EXPECT_NEAR(+r90.Quant.BeamWidth.x, 10 * 3, 1e-12);
  EXPECT_NEAR(+r90.Quant.BeamWidth.y, 6 * 2, 1e-12);
  EXPECT_EQ(+r90.Ellip.Rotation, -38);
  const DRAResultsStruct r60 = ConvertResults(in, Units(0, 2, 3, 60));
  // Each width's scale is sqrt(cos^2 x own pitch^2 + sin^2 x other pitch^2). At 60 degrees x gets
  // sqrt(0.25 x 4 + 0.75 x 9) = sqrt(7.75), about 2.78.
  EXPECT_NEAR(+r60.Quant.BeamWidth.x, 10 * std::sqrt(1.0 * 0.25 * 4 + 0.75 * 9), 1e-12);
  EXPECT_NEAR(+r60.Quant.BeamWidth.y, 6 * std::sqrt(0.75 * 4 + 0.25 * 9), 1e-12);
}

TEST(ClientRecordConversion, EnergyLevelsAndLocations) {
  DRAResultsStruct in{};
  in.Quant.FrameTotal = 100;
  in.Quant.ApertureTotal = 50;
  in.Quant.Peak = 8;
  in.Quant.Valley = 1;
  in.Gauss.Whole.Height = 2;
  in.Gauss.Major.Height = 3;
  in.Tophat.Minor.Max = 4;
  in.Tophat.Whole.StdDev = 0.5;
  in.Quant.PeakLoc = tagDBLPOINT{3, 2};
  in.Gauss.Major.Centroid = 5;
  in.Gauss.Minor.Centroid = 4;
  in.Gauss.Major.Width = 10;
  in.Gauss.Minor.Width = 10;

  TRecordUnits u = Units(1, 2, 3, 0);
  const DRAResultsStruct plain = ConvertResults(in, u);
  // A total takes only the factor squared (100 x 4); H and V do not enter it. Levels such as Peak
  // stay in counts until Energy is set.
  EXPECT_EQ(+plain.Quant.FrameTotal, 400);
  EXPECT_EQ(+plain.Quant.Peak, 8);
  // Locations: origin (x - 1, 7 - y), then x H and y V; a major centroid is (v, 0), a minor (0, v).
  EXPECT_EQ(+plain.Quant.PeakLoc.x, (3 - 1) * 2);
  EXPECT_EQ(+plain.Quant.PeakLoc.y, (7 - 2) * 3);
  // Locations get no binning factor, only ToOrigin then H or V. The major centroid 5 is (5, 0),
  // giving (4, 7) and 4 x 2 = 8. The minor centroid 4 is (0, 4), giving (-1, 3) and 3 x 3 = 9.
  EXPECT_EQ(+plain.Gauss.Major.Centroid, (5 - 1) * 2);
  EXPECT_EQ(+plain.Gauss.Minor.Centroid, (7 - 4) * 3);
  EXPECT_EQ(+plain.Gauss.Major.Width, 10 * 2 * 2);
  EXPECT_EQ(+plain.Gauss.Minor.Width, 10 * 2 * 3);

  u.Energy = true;
  u.EnergyConv = 0.5;
  u.DensityConv = 10;
  const DRAResultsStruct e = ConvertResults(in, u);
  // With Energy on, totals take EnergyConv after the factor: 400 x 0.5 = 200. Levels, heights,
  // maxima and deviations take DensityConv instead: 8 x 10 = 80.
  EXPECT_EQ(+e.Quant.FrameTotal, 100 * 4 * 0.5);
  EXPECT_EQ(+e.Quant.ApertureTotal, 50 * 4 * 0.5);
  EXPECT_EQ(+e.Quant.Peak, 80);
  EXPECT_EQ(+e.Quant.Valley, 10);
  EXPECT_EQ(+e.Gauss.Whole.Height, 20);
  EXPECT_EQ(+e.Gauss.Major.Height, 30);
  EXPECT_EQ(+e.Tophat.Minor.Max, 40);
  EXPECT_EQ(+e.Tophat.Whole.StdDev, 5);
}

TEST(ClientRecordConversion, StatisticsKeepSumsAndScaleLocationDeviations) {
  DRAStatisticsStruct in{};
  in.NumberFrames = 9;
  in.Quant.Peak = DRAStatStruct{1, 2, 40, 2, 30, 50};
  in.Quant.Centroid = DRAPointStatStruct{DRAStatStruct{7, 8, 3, 0.5, 1, 5}, DRAStatStruct{9, 10, 2, 0.25, 1, 3}};
  in.Quant.BeamWidth = DRAPointStatStruct{DRAStatStruct{0, 0, 10, 1, 8, 12}, DRAStatStruct{0, 0, 6, 1, 5, 7}};
  in.Gauss.Minor.Centroid = DRAStatStruct{3, 4, 4, 0.5, 2, 6};
  in.Quant.FrameTotal.Mean = 100;
  in.Quant.FrameTotal.Dev = 10;
  in.Quant.FrameTotal.Sum.bytes[0] = 0x5A;
  in.Ellip.Roundness = DRAStatStruct{1, 2, 0.9, 0.1, 0.8, 1};

  TRecordUnits u = Units(1, 2, 3, 0);
  u.Energy = true;
  u.DensityConv = 10;
  u.EnergyConv = 1;
  const DRAStatisticsStruct s = ConvertStatistics(in, u);
  EXPECT_EQ(+s.NumberFrames, 9);
  // Sum and SumSqr are copied untouched. Mean, Dev, Min and Max of a level take DensityConv: 40
  // becomes 400.
  EXPECT_EQ(+s.Quant.Peak.Sum, 1);
  EXPECT_EQ(+s.Quant.Peak.SumSqr, 2);
  EXPECT_EQ(+s.Quant.Peak.Mean, 400);
  EXPECT_EQ(+s.Quant.Peak.Dev, 20);
  EXPECT_EQ(+s.Quant.Peak.Min, 300);
  EXPECT_EQ(+s.Quant.Peak.Max, 500);
  // Mean, Min and Max of a location are points; its deviations only take H and V.
  EXPECT_EQ(+s.Quant.Centroid.x.Mean, (3 - 1) * 2);
  EXPECT_EQ(+s.Quant.Centroid.y.Mean, (7 - 2) * 3);
  EXPECT_EQ(+s.Quant.Centroid.x.Min, 0);
  // Min and Max are mapped as points and not re-sorted. After the flip in ToOrigin, y's Min (1,
  // giving 18) ends above its Max (3, giving 12).
  EXPECT_EQ(+s.Quant.Centroid.y.Min, (7 - 1) * 3);
  EXPECT_EQ(+s.Quant.Centroid.x.Max, (5 - 1) * 2);
  EXPECT_EQ(+s.Quant.Centroid.y.Max, (7 - 3) * 3);
  EXPECT_EQ(+s.Quant.Centroid.x.Dev, 0.5 * 2);
  EXPECT_EQ(+s.Quant.Centroid.y.Dev, 0.25 * 3);
  EXPECT_EQ(+s.Quant.Centroid.x.Sum, 7);
  EXPECT_EQ(+s.Gauss.Minor.Centroid.Mean, (7 - 4) * 3);
  EXPECT_EQ(+s.Gauss.Minor.Centroid.Dev, 0.5 * 3);
  EXPECT_EQ(+s.Quant.BeamWidth.x.Mean, 10 * 2 * 2);
  EXPECT_EQ(+s.Quant.BeamWidth.x.Dev, 1 * 2 * 2);
  EXPECT_EQ(+s.Quant.BeamWidth.y.Max, 7 * 2 * 3);
  EXPECT_EQ(+s.Quant.FrameTotal.Mean, 400);
  EXPECT_EQ(+s.Quant.FrameTotal.Dev, 40);
  // The 0x5A marker survives because the total's Sum bytes are copied, not converted.
  EXPECT_EQ(+s.Quant.FrameTotal.Sum.bytes[0], 0x5A);
  EXPECT_EQ(+s.Ellip.Roundness.Mean, 0.9);
}

}  // namespace
