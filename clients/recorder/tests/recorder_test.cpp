// pointrec's window logic: the density colours, the sample limit, the radius statistics of
// the strip series, the scatter axes and the notes file.
#include <gtest/gtest.h>

#include <cmath>

#include "clients/recorder/recorder.h"
#include "platform/testing/targetkinds.h"
#include "platform/testing/testenv.h"

using namespace dra::pointrec;

namespace {

std::uint32_t Rgb(int r, int g, int b) {
  return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b) << 16;
}

TEST(RecorderColours, AnchorsAndBlends) {
  const auto t = BuildColourTable();
  const struct {
    int entry;
    std::uint32_t colour;
  } cases[] = {
      {0, Rgb(128, 0, 128)}, {3, Rgb(122, 0, 134)},   {21, Rgb(0, 0, 255)},   {63, Rgb(0, 200, 0)},
      {64, Rgb(1, 200, 0)},  {105, Rgb(255, 128, 0)}, {106, Rgb(255, 127, 0)}, {126, Rgb(255, 0, 0)},
      {127, Rgb(255, 255, 255)},
  };
  for (const auto& c : cases) EXPECT_EQ(t[static_cast<std::size_t>(c.entry)], c.colour) << c.entry;
}

TEST(RecorderLimit, SampleLimitTexts) {
  const struct {
    const char* text;
    int limit;
  } cases[] = {{"10000", 10000}, {"0", 0}, {"abc", 100}, {"-5", 0}, {"", 100}, {"12x", 100},
               {"99999999999999", 100}};
  for (const auto& c : cases) EXPECT_EQ(TRecorderModel::SampleLimit(c.text), c.limit) << c.text;
}

TEST(RecorderLimit, SeriesHoldAtMostLimitPlusOne) {
  for (const char* text : {"0", "-5", "3"}) {
    TRecorderModel m;
    m.sampleLimitText = text;
    for (int i = 0; i < 10; ++i) m.NewFrame(45000 + i / 86400.0, i, i, i, i);
    const std::size_t keep = static_cast<std::size_t>(TRecorderModel::SampleLimit(text)) + 1;
    for (int s = 0; s < kSeriesCount; ++s) EXPECT_EQ(m.strip[static_cast<std::size_t>(s)].size(), keep) << text;
    EXPECT_EQ(m.strip[kCentroidX].back().v, 9) << "the newest sample stays";
    EXPECT_EQ(m.samples, 10);
  }
}

TEST(RecorderRadius, RadiusStatisticsFollowTheStripSamples) {
  // Centroids (0, 0), (4.5, 6), (0, 0): radii 0, 7.5, 0 from the origin. The radius statistics
  // are made before a frame's own sample is appended, so the fourth frame shows those three.
  const double c[][2] = {{0, 0}, {4.5, 6}, {0, 0}, {3, 4}};
  TRecorderModel m;
  for (int i = 0; i < 4; ++i) m.NewFrame(45000 + i / 86400.0, c[i][0], c[i][1], 0, 0);
  EXPECT_EQ(m.MaxRText(), "Max R: 7.50");
  EXPECT_EQ(m.AvgRText(), "Avg R: 2.50");
  EXPECT_NEAR(m.devRadius, std::sqrt(56.25 / 3 - 2.5 * 2.5), 1e-12);
  EXPECT_EQ(m.RadiusText(), "Current: 0.00");
  ASSERT_EQ(m.strip[kRadius].size(), 4u);
  EXPECT_EQ(m.strip[kRadius][1].v, 7.5);
  EXPECT_EQ(m.strip[kRadius][3].v, 0) << "the current radius appended for the fourth frame";

  TRecorderModel three;
  for (int i = 0; i < 3; ++i) three.NewFrame(45000 + i / 86400.0, c[i][0], c[i][1], 0, 0);
  EXPECT_EQ(three.MaxRText(), "Max R: 7.50");
  EXPECT_EQ(three.AvgRText(), "Avg R: 3.75");
  EXPECT_EQ(three.SdX(false), "Sd X: 2.12");  // population deviation of 0, 4.5, 0
  EXPECT_EQ(three.AvgY(false), "Avg Y: 2.00");

  // Relative to the average centroid, every radius is recomputed against the new mean.
  three.origin = RadiusOrigin::AverageCentroid;
  three.NewFrame(45001, 1.5, 2, 0, 0);  // mean centroid (1.5, 2)
  EXPECT_EQ(three.strip[kRadius][0].v, 2.5);
  EXPECT_EQ(three.strip[kRadius][1].v, 5);
}

TEST(RecorderRadius, ResetKeepsTheCurrentRadius) {
  TRecorderModel m;
  m.NewFrame(45000, 3, 4, 0, 0);
  m.NewFrame(45000.1, 6, 8, 0, 0);
  EXPECT_EQ(m.radius, 5);
  m.paused = true;
  m.ResetAll();
  EXPECT_FALSE(m.paused);
  EXPECT_EQ(m.samples, 0);
  EXPECT_EQ(m.centroid->Count, 0);
  m.NewFrame(45000.2, 1, 1, 0, 0);
  ASSERT_EQ(m.strip[kRadius].size(), 1u);
  EXPECT_EQ(m.strip[kRadius][0].v, 5) << "the first frame after a reset shows the kept radius";
}

TEST(RecorderRadius, PausedFramesAreIgnored) {
  TRecorderModel m;
  m.paused = true;
  m.NewFrame(45000, 3, 4, 0, 0);
  EXPECT_EQ(m.samples, 0);
  EXPECT_EQ(m.centroid->Count, 0);
}

TEST(RecorderAxes, ScatterAxesCoverTheLargerSpan) {
  TRecorderModel m;
  const TRecorderModel::Axes start = TRecorderModel::ScatterAxes(*m.centroid);
  EXPECT_EQ(start.xMin, -10000000);
  EXPECT_EQ(start.yMax, 10000000);
  m.NewFrame(45000, 0, 0, 0, 0);
  m.NewFrame(45000, 10, 5.5, 0, 0);
  const TRecorderModel::Axes a = TRecorderModel::ScatterAxes(*m.centroid);
  EXPECT_EQ(a.xMin, -1);
  EXPECT_EQ(a.xMax, 11);
  EXPECT_EQ(a.yMin, -1);
  EXPECT_EQ(a.yMax, 11);
}

TEST(RecorderTime, DateTimeValuesAndLabels) {
  const double t = DateTimeValue(2026, 12, 13, 1, 2, 3, 456);
  EXPECT_NEAR(t, 46369 + (3723.456 / 86400), 1e-9);  // days since 1899-12-30
  EXPECT_EQ(TimeLabel(t), "01:02:03.456");
  EXPECT_EQ(DateTimeLabel(t), "12/13/26 01:02:03.456");
  EXPECT_EQ(DateTimeLabel(DateTimeValue(2000, 2, 29, 23, 59, 59, 999)), "02/29/00 23:59:59.999");
}

TEST(RecorderNotes, SavedAndReadBack) {
  const std::string dir = dra::testing::MakeTempDir("notes");
  const std::string path = dir + "/DRAPCMemo.txt";
  EXPECT_EQ(LoadNotes(path), "") << "missing: empty notes";
  ASSERT_TRUE(SaveNotes(path, "line one\nline two\n"));
  EXPECT_EQ(LoadNotes(path), "line one\nline two\n");
  EXPECT_FALSE(SaveNotes(dir + "/no/such/folder/DRAPCMemo.txt", "x"));
  EXPECT_EQ(LoadNotes(dir), "") << "a folder is not read";
}

// The notes file as a link, a FIFO, a device: a link is followed, the others are refused and
// stay what they are; a full disk keeps the old notes.
TEST(RecorderNotes, EveryKindOfTargetAndAFullDisk) {
  dra::testing::CheckTargetKinds([](const std::string& p) { return SaveNotes(p, "new notes\r\n") ? 0 : 1; }, false,
                                 "DRAPCMemo.txt");
  const std::string dir = dra::testing::MakeTempDir("notes");
  const std::string path = dra::testing::WriteFile(dir + "/DRAPCMemo.txt", std::string(500, 'o'));
  EXPECT_EQ(dra::testing::RunWithFileSizeLimit(600, [&] { return !SaveNotes(path, std::string(1000, 'n')); }), 1);
  EXPECT_EQ(dra::testing::ReadFile(path), std::string(500, 'o'));
  EXPECT_EQ(dra::testing::NamesIn(dir), "DRAPCMemo.txt");
}

}  // namespace
