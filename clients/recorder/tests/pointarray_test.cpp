// The point density array: cells, levels, statistics and the rebinning passes, with the
// guards that keep every index inside the 4096 x 4096 table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "clients/recorder/pointarray.h"

using dra::pointrec::TPointArray;

namespace {

// Returns only the level GetPointLevel gives for point i; the coordinates it writes into the
// locals are dropped.
int Level(const TPointArray& a, int i) {
  double x = 0, y = 0;
  return a.GetPointLevel(i, x, y);
}

// The table indices PointCell assigns to the i-th stored point, as a pair for EXPECT_EQ.
std::pair<int, int> Cell(const TPointArray& a, int i) {
  int ix = 0, iy = 0;
  a.PointCell(i, &ix, &iy);
  return {ix, iy};
}

TEST(PointArray, NewArrayAndFirstPoint) {
  TPointArray a;
  EXPECT_EQ(a.Count, 0);
  double x = 5, y = 6;
  // An index outside 0..Count-1, here 0 on an empty array or -1, gives level -1 and leaves x and y
  // as they were.
  EXPECT_EQ(a.GetPointLevel(0, x, y), -1);
  EXPECT_EQ(a.GetPointLevel(-1, x, y), -1);
  EXPECT_EQ(x, 5);
  ASSERT_TRUE(a.Add(10.7, -3.2));
  EXPECT_EQ(a.CellCount(10, -3), 1);
  EXPECT_EQ(a.MaxLevel, 32);
  EXPECT_EQ(a.GetPointLevel(0, x, y), 127 / 32);  // trunc(1/32 x 127) = 3
  EXPECT_EQ(x, 10.7);
  EXPECT_EQ(y, -3.2);
}

TEST(PointArray, CrowdedCellRaisesTheLevelDivisor) {
  TPointArray a;
  // 33 points in one cell exceed the starting divisor of 32, so MaxLevel doubles to 64 and each
  // point's level is trunc(33 x 127 / 64) = 65.
  for (int i = 0; i < 33; ++i) a.Add(4.5, 4.5);
  EXPECT_EQ(a.MaxLevel, 64);
  for (int i = 0; i < 33; ++i) EXPECT_EQ(Level(a, i), 33 * 127 / 64) << i;  // 65
  // With 64 points the cell count equals MaxLevel, so the level is 64 x 127 / 64 = 127.
  for (int i = 0; i < 31; ++i) a.Add(4.5, 4.5);
  EXPECT_EQ(Level(a, 0), 127) << "a full cell reaches the top level, never beyond";
}

TEST(PointArray, RunningStatisticsInPopulationForm) {
  TPointArray a;
  a.Add(0, 0);
  a.Add(2, 0);
  EXPECT_DOUBLE_EQ(a.MeanX, 1);
  // Population form divides by n: points 0 and 2 give sqrt((1 + 1) / 2) = 1, where the sample form
  // would give sqrt(2).
  EXPECT_DOUBLE_EQ(a.DevX, 1);
  EXPECT_DOUBLE_EQ(a.MeanY, 0);
  EXPECT_DOUBLE_EQ(a.DevY, 0);
  EXPECT_EQ(a.MinX, 0);
  EXPECT_EQ(a.MaxX, 2);
  EXPECT_EQ(a.MinY, 0);
  EXPECT_EQ(a.MaxY, 0);
  // Against the two-pass formula over a longer series.
  TPointArray b;
  const double xs[] = {3.25, -1.5, 7, 2.125, 9.75, -4};
  double sum = 0;
  // The comma expression adds each point and sums its X; Y is always twice X, so its deviation
  // must be twice as large.
  for (double x : xs) b.Add(x, 2 * x), sum += x;
  const double mean = sum / 6;
  double ss = 0;
  for (double x : xs) ss += (x - mean) * (x - mean);
  EXPECT_NEAR(b.MeanX, mean, 1e-12);
  EXPECT_NEAR(b.DevX, std::sqrt(ss / 6), 1e-12);
  EXPECT_NEAR(b.DevY, 2 * std::sqrt(ss / 6), 1e-12);
}

TEST(PointArray, RawPointsAreHalvedIntoTheTable) {
  struct Case {
    double x, y;
    int ix, iy;
  } cases[] = {
      {5000, 10, 1250, 2},
      {2047.9, 2047.9, 2047, 2047},
      {2048, 0, 1024, 0},
      {-5000, 10, -1250, 2},         // below the table: halved as well
      {-2048.5, -2048.5, -2048, -2048},
      {1e12, 3, 2047, 0},            // beyond 32 bits: held at 2^31 - 1, then halved
      {-1e300, 1e300, -2048, 2047},
  };
  // Each case uses a fresh array, and the expected cells show both coordinates divided by the same
  // power of two until they lie in -2048..2047, then truncated: 5000 needs two halvings to reach
  // 1250, so Y 10 becomes 2.5 and then 2.
  for (const Case& c : cases) {
    TPointArray a;
    ASSERT_TRUE(a.Add(c.x, c.y));
    EXPECT_EQ(Cell(a, 0), std::make_pair(c.ix, c.iy)) << c.x << ", " << c.y;
    EXPECT_EQ(a.CellCount(c.ix, c.iy), 1);
  }
}

TEST(PointArray, NonFiniteCoordinatesAreNotRecorded) {
  TPointArray a;
  a.Add(1, 1);
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (double v : bad) {
    // A non-finite X or Y makes Add return false, and the count, mean and extremes keep their
    // values from the one good point.
    EXPECT_FALSE(a.Add(v, 1));
    EXPECT_FALSE(a.Add(1, v));
  }
  EXPECT_EQ(a.Count, 1);
  EXPECT_EQ(a.MeanX, 1);
  EXPECT_EQ(a.MaxX, 1);
}

TEST(PointArray, IncBinsRefinesAndFallsBack) {
  TPointArray a;
  for (int x = 0; x <= 1000; x += 100) a.Add(x, 0);
  a.IncBins();
  EXPECT_EQ(a.Scale, 2);
  // Scale 2 doubles each index: 1000 goes to 2000 and 300 to 600.
  EXPECT_EQ(Cell(a, 10), std::make_pair(2000, 0));
  EXPECT_EQ(Cell(a, 3), std::make_pair(600, 0));
  a.IncBins();  // 3000 does not fit: one cell per unit, raw indices
  EXPECT_EQ(a.Scale, 1);
  EXPECT_EQ(Cell(a, 10), std::make_pair(1000, 0));
  int total = 0;
  for (int x = 0; x <= 1000; x += 100) total += a.CellCount(x, 0);
  EXPECT_EQ(total, 11) << "counted from a cleared table";
  EXPECT_EQ(a.MaxLevel, 32);

  // IncBins on an empty array only raises Scale; there are no cells to recount.
  TPointArray empty;
  empty.IncBins();
  EXPECT_EQ(empty.Scale, 2) << "no points: only the scale changes";
  EXPECT_EQ(empty.Count, 0);
}

TEST(PointArray, NewPointOutsideAFineTableCoarsens) {
  TPointArray a;
  a.Add(0, 0);
  a.Add(100, 50);
  a.IncBins();
  a.IncBins();
  ASSERT_EQ(a.Scale, 3);
  // At scale 3, (100, 50) lands in cell (300, 150).
  EXPECT_EQ(Cell(a, 1), std::make_pair(300, 150));
  // (800, 0) needs index 2400 at scale 3: rebinned at scale 2, where it fits (1600).
  a.Add(800, 0);
  EXPECT_EQ(a.Scale, 2);
  EXPECT_EQ(a.MaxX, 800);
  EXPECT_EQ(Cell(a, 2), std::make_pair(1600, 0));
  EXPECT_EQ(Cell(a, 1), std::make_pair(200, 100));

  // A point that fits neither at scale 2 nor at 1 relative to the minima is counted raw; the
  // stored points keep their cells relative to the minima.
  TPointArray b;
  b.Add(10, 10);
  b.Add(110, 60);
  b.IncBins();
  b.IncBins();
  ASSERT_EQ(b.Scale, 3);
  b.Add(1510, 10);
  EXPECT_EQ(b.Scale, 1);
  // Point 1 stays relative to the minima (10, 10), while the new point's cell holds its raw
  // coordinates.
  EXPECT_EQ(Cell(b, 1), std::make_pair(100, 50));
  EXPECT_EQ(Cell(b, 2), std::make_pair(1510, 10));
  EXPECT_EQ(b.Count, 3);
}

TEST(PointArray, ResetBinsCountsRelativeToTheMinimaInsideTheTable) {
  TPointArray a;
  a.Add(-500.5, 20);
  a.Add(-400, 25);
  a.Add(9500, 30);  // 10000.5 above the minimum: halved until it fits
  a.IncBins();
  // ResetBins returns Scale to 1 after IncBins. Relative to the minima (-500.5, 20), point 1 is
  // (100.5, 5), giving (100, 5). Point 2 is (10000.5, 10), halved three times to (1250.06, 1.25),
  // giving (1250, 1).
  a.ResetBins();
  EXPECT_EQ(a.Scale, 1);
  EXPECT_EQ(Cell(a, 0), std::make_pair(0, 0));
  EXPECT_EQ(Cell(a, 1), std::make_pair(100, 5));
  EXPECT_EQ(Cell(a, 2), std::make_pair(1250, 1));
}

TEST(PointArray, ClearForgetsEverything) {
  TPointArray a;
  for (int i = 0; i < 40; ++i) a.Add(3, 3);
  a.IncBins();
  // Clear after IncBins must also restore Scale 1, MaxLevel 32, the min and max start values, and
  // the sums.
  a.Clear();
  EXPECT_EQ(a.Count, 0);
  EXPECT_EQ(a.MaxLevel, 32);
  EXPECT_EQ(a.Scale, 1);
  EXPECT_EQ(a.MinX, TPointArray::kMinStart);
  EXPECT_EQ(a.MaxY, TPointArray::kMaxStart);
  EXPECT_EQ(a.MeanX, 0);
  EXPECT_EQ(a.SumSqrY, 0);
  EXPECT_EQ(a.CellCount(3, 3), 0);
  EXPECT_EQ(a.CellCount(0, 0), 0);
}

TEST(PointArray, PointDistance) {
  EXPECT_EQ(TPointArray::PointDistance(0, 0, 3, 4), 5);
  EXPECT_EQ(TPointArray::PointDistance(1, 1, 1, 1), 0);
  // The coordinate differences are 3 and 4, so the distance is 5, as in the first case.
  EXPECT_EQ(TPointArray::PointDistance(-1, 2, 2, -2), 5);
}

}  // namespace
