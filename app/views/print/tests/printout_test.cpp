// The printout against sources the test sets: the page plan of each combination of image,
// results and histogram, and the recorded drawing of each page part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/views/print/printout.h"
#include "platform/base/scripted_services.h"

namespace dra::views {
namespace {

// Sources whose settings and data each test sets directly, so the printout reads no window or hub.
class Sources : public TPrintSources {
 public:
  // The defaults print the image and the results on a shared page, as the four-page test relies
  // on.
  DRAPrintStruct print{true, true, false, true, 1, 0, false};
  DRAComputationsStruct comp{};
  bool beamIconic = false, resultsIconic = false, histIconic = false;
  bool valid = true;
  DRAHeader header{};
  std::vector<TPrintRow> rows;
  // The histogram struct holds the 65536-bucket array, so it lives on the heap.
  std::unique_ptr<DRAHistStruct> hist = std::make_unique<DRAHistStruct>();
  uint8_t bits[64 * 48] = {};
  uint8_t colours[1024] = {};
  std::string deltaLabel;

  Sources() {
    comp.Histogram = true;
    header.Date = {2026, 5, 3};
    // The struct's fields are not in printed order; the heading test checks that they map to hour,
    // minute, second and hundredths.
    header.Time = {3, 14, 25, 7};  // min, hour, hund, sec
    *hist = DRAHistStruct{};
    // A non-zero Delta is needed for PrintHist to list buckets; with 1, bucket i prints as i -
    // 32768.
    hist->Delta = 1;
  }
  void Rows(int n) {
    rows.clear();
    // Row i has label "Row" followed by i, value i and unit mm, with no statistics and no verdict.
    for (int i = 0; i < n; ++i) rows.push_back({"Row" + std::to_string(i), std::to_string(i), "mm", {}, 0});
  }
  void Buckets(int first, int last) {
    for (int i = first; i <= last; ++i) hist->HistArray[i] = 1;
    // Each marked bucket counts 1, and BarMax 1 passes PrintHist's check for a non-empty
    // histogram.
    hist->BarMax = 1;
  }
  DRAPrintStruct PrintData() override { return print; }
  DRAComputationsStruct Computations() override { return comp; }
  bool BeamIconic() override { return beamIconic; }
  bool ResultsIconic() override { return resultsIconic; }
  bool HistIconic() override { return histIconic; }
  // Clearing valid mimics a frame without data: no heading, and PrintBMP returns 0.
  const DRAHeader* CurrentHeader() override { return valid ? &header : nullptr; }
  // A frame with an empty comment prints as "< Frame 3 >".
  int CurrentFrame() override { return 3; }
  bool BeamPicture(PrintImage& out) override {
    out = {bits, 64, 48, 64, colours};
    return true;
  }
  std::vector<TPrintRow> Rows() override { return rows; }
  const DRAHistStruct* Histogram() override { return hist.get(); }
  bool Delta(std::string& label, std::string& value) override {
    // Delta prints only when a label is set, and its value is then always 12.5.
    if (deltaLabel.empty()) return false;
    label = deltaLabel;
    value = "12.5";
    return true;
  }
};

// Every page drawn, as recorded operations.
std::vector<std::vector<std::string>> PrintAll(APXPrintOut& p) {
  std::vector<std::vector<std::string>> pages;
  // Walks the pages the same way PrintDocument does, recording each page on a fresh surface.
  for (int page = 1; p.HasPage(page); ++page) {
    RecordingSurface s;
    p.PrintPage(page, s);
    pages.push_back(s.ops);
  }
  return pages;
}
bool Has(const std::vector<std::string>& ops, const std::string& op) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}
int Count(const std::vector<std::string>& ops, const std::string& prefix) {
  // A record counts when it starts with the prefix, since rfind at position 0 only matches there.
  return static_cast<int>(std::count_if(ops.begin(), ops.end(), [&](const std::string& o) { return o.rfind(prefix, 0) == 0; }));
}

TEST(Printout, PagePlanForEachSelection) {
  struct Case {
    const char* what;
    bool image, results, separate;
    int rows;
    int firstBucket, lastBucket;  // -1: histogram off
    int maxPage, resultsStart, endItem, histStart;
  };
  // With an image and 21 rows, all rows fit on page 1, so results start on page 2, which is never
  // printed.
  const Case cases[] = {
      {"image and 30 rows", true, true, false, 30, -1, -1, 2, 2, 20, kPrintNone},
      {"image and 21 rows", true, true, false, 21, -1, -1, 1, 2, 20, kPrintNone},
      {"image, rows on their own page", true, true, true, 10, -1, -1, 2, 2, 9, kPrintNone},
      {"results only", false, true, false, 30, -1, -1, 1, 1, 29, kPrintNone},
      {"image only", true, false, false, 30, -1, -1, 1, kPrintNone, -1, kPrintNone},
      {"nothing", false, false, false, 30, -1, -1, 0, kPrintNone, -1, kPrintNone},
      // The histogram pages follow the last results page: none is empty, none is lost.
      {"image, 10 rows, 601 buckets", true, true, false, 10, 32700, 33300, 3, 2, 9, 2},
      {"image, 30 rows, 601 buckets", true, true, false, 30, 32700, 33300, 4, 2, 20, 3},
      {"results only, one bucket", false, true, false, 5, 32768, 32768, 2, 1, 4, 2},
  };
  // Each case builds fresh sources and a fresh printout, so no plan state carries over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sources src;
    src.print.BeamImage = c.image;
    src.print.Results = c.results;
    src.print.SeparatePages = c.separate;
    src.Rows(c.rows);
    src.comp.Histogram = c.firstBucket >= 0;
    if (c.firstBucket >= 0) src.Buckets(c.firstBucket, c.lastBucket);
    APXPrintOut p(src, "Frame 3");
    const TPrintPlan plan = p.BeginPrinting();
    EXPECT_EQ(plan.maxPage, c.maxPage);
    // Page 1 is the first page whenever any page exists; otherwise both bounds are 0.
    EXPECT_EQ(plan.minPage, c.maxPage == 0 ? 0 : 1);
    EXPECT_EQ(plan.resultsStartPage, c.resultsStart);
    EXPECT_EQ(plan.endItem, c.endItem);
    EXPECT_EQ(plan.histStartPage, c.histStart);
  }
}

TEST(Printout, FourPagesOfImageRowsAndHistogramEachHoldTheirPart) {
  Sources src;
  src.Rows(30);
  src.Buckets(32700, 33300);
  APXPrintOut p(src, "Frame 3");
  // 30 rows need pages 1 and 2, and buckets 32700..33300 add 600 / 480 + 1 = 2 histogram pages.
  ASSERT_EQ(p.BeginPrinting().maxPage, 4);
  const auto pages = PrintAll(p);
  ASSERT_EQ(pages.size(), 4u);
  // Page 1: heading, the 64 x 48 image 512 wide (384 high), rows 0..20 from 384 + 50 + 60.
  EXPECT_TRUE(Has(pages[0], "text 80 0 < Frame 3 >"));
  EXPECT_TRUE(Has(pages[0], "line 80 15 704 15"));
  // The heading's date and time line at x 550, y 16, in PrintHeading's field order.
  EXPECT_TRUE(Has(pages[0], "text 550 16  3/ 5/2026,14:03:07.25")) << "5 March";
  // 48 / 64 * 512 = 384 high.
  EXPECT_TRUE(Has(pages[0], "image 120 50 512 384 of 64x48"));
  const int lh = 10;  // the -10 face's cell height
  EXPECT_TRUE(Has(pages[0], "text 80 " + std::to_string(384 + 50 + 60) + " Row0"));
  EXPECT_TRUE(Has(pages[0], "text 80 " + std::to_string(384 + 50 + 60 + 20 * lh) + " Row20"));
  // Row21 is the first row past the 21 that fit under the image.
  EXPECT_FALSE(Has(pages[0], "text 80 " + std::to_string(384 + 50 + 60 + 21 * lh) + " Row21"));
  // Page 2: rows 21..29 from the top.
  EXPECT_TRUE(Has(pages[1], "text 80 60 Row21"));
  EXPECT_TRUE(Has(pages[1], "text 80 " + std::to_string(60 + 8 * lh) + " Row29"));
  EXPECT_EQ(Count(pages[1], "image"), 0);
  // Pages 3 and 4: buckets 32700..33179 and 33180..33300, six columns of 80 lines.
  const int a = 60;  // "00.000e+00" in the 6-pixel face
  EXPECT_TRUE(Has(pages[2], "text 80 20 Histogram"));
  // Bucket 32700 is 32700 - 32768 = -68, right-aligned in 5 places.
  EXPECT_TRUE(Has(pages[2], "text 80 45   -68"));
  // Each count sits one label width plus 5 to the right, at 80 + 60 + 5 = 145.
  EXPECT_TRUE(Has(pages[2], "text " + std::to_string(80 + a + 5) + " 45      1"));
  // 480 labels and 480 counts, plus the "Histogram" title.
  EXPECT_EQ(Count(pages[2], "text ") - 2, 2 * 480 + 1);  // + the heading's title and date
  // Page 4 starts 480 buckets later: 33180 - 32768 = 412.
  EXPECT_TRUE(Has(pages[3], "text 80 45   412"));
  // Buckets 33180..33300 are 121 entries, since the last page stops at the last non-zero bucket.
  EXPECT_EQ(Count(pages[3], "text ") - 2, 2 * 121 + 1);
}

TEST(Printout, RowsAreStyledByTheirVerdictAndStatisticsAddColumns) {
  Sources src;
  src.print.BeamImage = false;
  src.comp.Histogram = false;
  src.comp.Statistics = true;
  src.rows = {{"-Quantitative", "", "", {}, 0},
              {"Centroid X", "1.5", "mm", {"1.4", "0.1", "1.2", "1.6"}, 1},
              {"Centroid Y", "2.5", "mm", {}, -1},
              {"Total", "99", "", {}, 0}};
  src.deltaLabel = "Delta";
  APXPrintOut p(src, "Frame 3");
  p.BeginPrinting();
  RecordingSurface s;
  p.PrintPage(1, s);
  // Units follow the value column and the four statistics columns: 120 + 5 * 90 = 570.
  const int Lw = 120, C = 90, U = Lw + 5 * C;
  const auto& o = s.ops;
  EXPECT_TRUE(Has(o, "text " + std::to_string(80 + Lw + 4 * C) + " 40 Maximum"));
  EXPECT_TRUE(Has(o, "text " + std::to_string(80 + U) + " 40 Units"));
  // With the image off, the rows begin at top 0, so the first row is at y 60.
  EXPECT_TRUE(Has(o, "text 80 60 -Quantitative"));
  EXPECT_TRUE(Has(o, "text " + std::to_string(80 + U) + " 70 mm"));
  // Each value in its verdict's font: the font selected right before it.
  auto fontBefore = [&](const std::string& op) {
    auto it = std::find(o.begin(), o.end(), op);
    EXPECT_NE(it, o.end()) << op;
    while (it != o.begin() && it->rfind("font", 0) != 0) --it;
    return *it;
  };
  // The pass row's value sits at 80 + Lw = 200 in the bold italic face.
  EXPECT_EQ(fontBefore("text 200 70 1.5"), "font MS Sans Serif -10 700 italic");
  // The statistics share the row's verdict font, because a font is selected only once per row.
  EXPECT_EQ(fontBefore("text " + std::to_string(80 + Lw + C) + " 70 1.4"), "font MS Sans Serif -10 700 italic");
  EXPECT_EQ(fontBefore("text 200 80 2.5"), "font MS Sans Serif -10 700 italic underline");
  EXPECT_EQ(fontBefore("text 200 90 99"), "font MS Sans Serif -10 400");
  // The Delta line falls one pitch below the last row: 60 + 4 * 10 = 100.
  EXPECT_TRUE(Has(o, "text 80 100 Delta"));
  EXPECT_TRUE(Has(o, "text 200 100 12.5"));
  // Nothing is drawn in the value column on the title row's line.
  EXPECT_EQ(Count(o, "text 200 60"), 0) << "a title row has no value";
}

TEST(Printout, SwitchedOffOrMissingPartsAreNotPrinted) {
  {
    // Image off and the results window iconic: a page with the heading, never the image.
    Sources src;
    src.print.BeamImage = false;
    src.resultsIconic = true;
    src.comp.Histogram = false;
    APXPrintOut p(src, "Frame 3");
    // Results are asked for but the window is iconic, so one page is left for the heading alone.
    ASSERT_EQ(p.BeginPrinting().maxPage, 1);
    const auto pages = PrintAll(p);
    EXPECT_EQ(Count(pages[0], "image"), 0);
  }
  {
    // A comment replaces the frame number; a frame without data prints no heading.
    Sources src;
    std::strcpy(src.header.CommentLine, "After the second lens");
    src.print.Results = false;
    APXPrintOut p(src, "Frame 3");
    p.BeginPrinting();
    EXPECT_TRUE(Has(PrintAll(p)[0], "text 80 0 After the second lens"));
    src.valid = false;
    APXPrintOut q(src, "Frame 3");
    q.BeginPrinting();
    // With the image on but no header, PrintBMP returns before the heading and results are off, so
    // the page gets no text.
    EXPECT_EQ(Count(PrintAll(q)[0], "text"), 0);
  }
  {
    // With the beam energy set, the bucket labels are in engineering notation.
    Sources src;
    src.print.BeamImage = false;
    src.comp.EnergyOfBeam = 1.0;
    src.comp.DensityConv = 0.5;
    src.Rows(1);
    // Bucket 32770 is value 2, and 2 * 0.5 = 1 in engineering notation.
    src.Buckets(32770, 32770);
    APXPrintOut p(src, "Frame 3");
    p.BeginPrinting();
    // Page 1 holds the one row, since the image is off; the histogram is page 2.
    EXPECT_TRUE(Has(PrintAll(p)[1], "text 80 45 1.000e+00"));
  }
}

TEST(Printout, DocumentGoesToThePrinterPageByPage) {
  ScriptedServices services([](const std::string& why) { ADD_FAILURE() << why; });
  Sources src;
  src.Rows(30);
  src.comp.Histogram = false;
  APXPrintOut p(src, "Frame 3");
  // No default printer is set yet, so the job cannot start and PrintDocument reports failure.
  EXPECT_FALSE(PrintDocument(p, {0, "Frame 3", true})) << "no printer";
  services.SetDefaultPrinter("Office");
  APXPrintOut q(src, "Frame 3");
  EXPECT_TRUE(PrintDocument(q, {0, "Frame 3", true}));
  const auto jobs = services.PrintJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].request.title, "Frame 3");
  EXPECT_TRUE(jobs[0].finished);
  // 30 rows with the image make two pages, and the histogram is off.
  ASSERT_EQ(jobs[0].pages.size(), 2u);
  EXPECT_EQ(jobs[0].pages[0].width, kPrintPageWidth);
  // The rows left after page 1 start at the top of page 2.
  EXPECT_TRUE(Has(jobs[0].pages[1].ops, "text 80 60 Row21"));
}

}  // namespace
}  // namespace dra::views
