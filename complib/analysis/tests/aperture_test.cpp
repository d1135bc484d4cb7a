// Row spans of aperture shapes.
#include <gtest/gtest.h>

#include "complib/analysis/tests/frames.h"

using namespace analysis_test;
using complib::analysis::ApertureStruct;
using complib::analysis::EndPointListType;

namespace {

// A TResults whose frame in work is a blank frame of W x H.
struct Region {
  std::unique_ptr<TVCLFrame<int>> frame;
  TResults t;
  EndPointListType list;
  Region(int W, int H) : frame(MakeFrame(beam_test::Image(W, H))) {
    frame->GetHeader()->Flags = 0;
    t.SetFrame(frame.get());
    t.AutoAperture = false;
    t.Compute(frame.get());  // binds the frame; whole rows
  }
  bool In(int x, int y) const {
    return y >= 0 && y < static_cast<int>(list.size()) && x >= list[y].Start && x <= list[y].End;
  }
};

TEST(AnalysisAperture, EllipseRows) {
  Region g(100, 80);
  g.t.GetRegion(ApertureStruct{0, 50.0, 40.0, 10, 6, 0}, g.list);
  EXPECT_EQ(g.list[40].Start, 45);
  EXPECT_EQ(g.list[40].End, 55);
  EXPECT_EQ(g.list[43].Start, 50);
  EXPECT_EQ(g.list[43].End, 50);
  EXPECT_GT(g.list[44].Start, g.list[44].End);
  g.t.GetEllipseRegion(ApertureStruct{0, 50, 40, 0, 0, 0}, g.list);
  for (const auto& s : g.list) EXPECT_GT(s.Start, s.End);
}

// A rotated ellipse holds exactly the pixels with u^2/a^2 + v^2/b^2 <= 1 (away from the boundary).
TEST(AnalysisAperture, RotatedEllipseAgainstItsEquation) {
  Region g(120, 100);
  const double cx = 60.3, cy = 48.7, a = 25, b = 10, th = 0.6;
  g.t.GetRegion(ApertureStruct{0, cx, cy, 2 * a, 2 * b, th}, g.list);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 120; ++x) {
      const double u = (x - cx) * std::cos(th) - (y - cy) * std::sin(th);
      const double v = (x - cx) * std::sin(th) + (y - cy) * std::cos(th);
      const double e = u * u / (a * a) + v * v / (b * b);
      if (std::fabs(e - 1) > 1e-9) {
        EXPECT_EQ(g.In(x, y), e < 1) << x << "," << y;
      }
    }
}

TEST(AnalysisAperture, RectangleRows) {
  Region g(100, 80);
  g.t.GetRegion(ApertureStruct{1, 50, 40, 20, 10, 0}, g.list);
  EXPECT_EQ(g.list[40].Start, 40);
  EXPECT_EQ(g.list[40].End, 60);
  EXPECT_GT(g.list[20].Start, g.list[20].End);
  // Touching the top: row 0 never takes a span.
  g.t.GetRegion(ApertureStruct{1, 50, 3, 20, 10, 0}, g.list);
  EXPECT_GT(g.list[0].Start, g.list[0].End);
  EXPECT_LE(g.list[2].Start, g.list[2].End);
  // An unknown shape leaves the list as it was.
  const EndPointListType before = g.list;
  g.t.GetRegion(ApertureStruct{7, 50, 40, 20, 10, 0}, g.list);
  EXPECT_EQ(g.list[2].Start, before[2].Start);
}

TEST(AnalysisAperture, CircleNearTheEdges) {
  Region g(60, 50);
  g.t.GetCircleRegion(ApertureStruct{0, 2, 25, 20, 0, 0}, g.list);
  EXPECT_EQ(g.list[25].Start, 0);
  EXPECT_EQ(g.list[25].End, 12);
  EXPECT_LE(g.list[15].Start, g.list[15].End);  // the top row of the disc
  EXPECT_GT(g.list[14].Start, g.list[14].End);
  // Reaching past the top and bottom, huge or not a number: rows outside are never written.
  for (double d : {200.0, 1e12, -5.0, static_cast<double>(NAN)})
    g.t.GetCircleRegion(ApertureStruct{0, 30, 25, d, 0, 0}, g.list);
  g.t.GetRectangleRegion(ApertureStruct{1, 1e9, -1e9, 1e12, 1e12, 0.3}, g.list);
  EXPECT_EQ(g.list.size(), 50u);
}

}  // namespace
