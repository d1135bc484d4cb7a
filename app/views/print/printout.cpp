/*
 * Plans and draws the printout's pages. BeginPrinting reads the print settings and sources, copies
 * the results rows and fills a TPrintPlan. PrintPage then sends each page number to the
 * image-and-heading part, the results part or the histogram part by comparing it with the plan's
 * start pages. PrintResults and PrintHist move the plan's row and bucket ranges forward on each
 * call, so each page must be drawn once, in order, after BeginPrinting. PrintDocument runs that
 * sequence into one print job.
 */
#include "app/views/print/printout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/base/engnota.h"
#include "platform/base/services.h"
#include "platform/gdi/font.h"

namespace dra::views {

namespace {

constexpr int kX0 = 80;
constexpr int kRowsOnImagePage = 21;

dra::PrintFont Font(int weight, bool italic = false, bool underline = false) {
  dra::PrintFont f;
  f.height = -10;
  f.weight = weight;
  f.italic = italic;
  f.underline = underline;
  return f;
}
const dra::PrintFont kHeading = Font(700);

// Text extents in the built-in font the printout's fonts stand for.
int Width(std::string_view text) { return gdi::TextWidth(gdi::FontSpec{-10, 700, false, false}, text); }
// Widths and the row pitch are measured in the bold face even where a row prints in the 400
// weight, so the column layout is the same whichever verdict font a row uses.
int Height() { return gdi::MetricsOf(gdi::FontSpec{-10, 700, false, false}).height; }

}  // namespace

APXPrintOut::APXPrintOut(TPrintSources& sources, std::string title) : src_(sources), title_(std::move(title)) {}

const TPrintPlan& APXPrintOut::BeginPrinting() {
  // Resets every range, so each call plans from page 1 again and discards any progress an earlier
  // printing made.
  plan_ = TPrintPlan{};
  const DRAPrintStruct pd = src_.PrintData();
  // An iconic beam window counts as image off even when the settings ask for it.
  plan_.image = pd.BeamImage && !src_.BeamIconic();
  plan_.minPage = plan_.maxPage = 1;
  if (pd.Results) {
    if (!src_.ResultsIconic()) {
      rows_ = src_.Rows();
      const int n = static_cast<int>(rows_.size());
      plan_.startItem = 0;
      if (plan_.image) {
        if (pd.SeparatePages) {
          plan_.endItem = n - 1;
          plan_.maxPage = 2;
        } else if (n > kRowsOnImagePage) {
          plan_.endItem = kRowsOnImagePage - 1;
          plan_.maxPage = 2;
        } else {
          plan_.endItem = n - 1;
        }
        // Set even when everything fits on page 1; page 2 then does not exist, so the value is
        // never reached.
        plan_.resultsStartPage = 2;
      } else {
        plan_.endItem = n - 1;
        plan_.resultsStartPage = 1;
      }
      plan_.results = true;
    }
    const DRAHistStruct* hist = src_.Histogram();
    if (src_.Computations().Histogram && !src_.HistIconic() && hist) {
      // The histogram pages follow the last results page (the page count as it stands before
      // they are added), so no page is left empty and none is lost.
      plan_.histStartPage = plan_.maxPage + 1;
      // minBucket and maxBucket end as the first and last non-zero buckets, and both stay -1 when
      // every bucket is zero.
      for (int i = 0; i < 65536; ++i)
        if (hist->HistArray[i] != 0) {
          if (plan_.minBucket < 0) plan_.minBucket = i;
          plan_.maxBucket = i;
        }
      // For buckets 32700..33300 this gives 600 / 480 + 1 = 2 pages. An all-zero histogram still
      // adds 0 / 480 + 1 = 1 page, which PrintHist leaves with only its titles.
      plan_.maxPage += (plan_.maxBucket - plan_.minBucket) / kHistBucketsPerPage + 1;
      plan_.startBucket = plan_.minBucket;
      plan_.endBucket = std::min(plan_.startBucket + kHistBucketsPerPage, plan_.maxBucket + 1);
    }
  }
  // Results selected but iconic still keep page 1 for the heading; only both switches off leave no
  // pages.
  if (!plan_.image && !pd.Results) plan_.minPage = plan_.maxPage = 0;
  return plan_;
}

void APXPrintOut::PrintPage(int page, dra::PrintSurface& s) {
  if (page >= plan_.histStartPage) {
    PrintHist(s);
  } else if (page < plan_.resultsStartPage) {
    // A switched-off image is not printed; the heading stands on the page all the same.
    int top = 0;
    if (plan_.image)
      top = PrintBMP(s);
    else
      PrintHeading(s);
    // The first rows start 50 below the picture. With separate pages they wait for page 2.
    if (plan_.results && !src_.PrintData().SeparatePages) PrintResults(s, top + 50);
  } else {
    PrintResults(s, 0);
  }
}

void APXPrintOut::PrintHeading(dra::PrintSurface& s) {
  s.SelectFont(kHeading);
  const DRAHeader* h = src_.CurrentHeader();
  // The heading font is selected before this check, so a frame without data leaves the font set
  // and draws nothing.
  if (!h) return;
  // strnlen stops the copy at the array's end, so a comment that fills CommentLine without a
  // terminator is still read only within it.
  std::string title(h->CommentLine, strnlen(h->CommentLine, sizeof h->CommentLine));
  if (title.empty()) {
    char b[40];
    std::snprintf(b, sizeof b, "< Frame %d >", src_.CurrentFrame());
    title = b;
  }
  s.TextOut(kX0, 0, title);
  s.Line(80, 15, 704, 15);
  char when[80];
  // Prints month/day/year, then hour:minute:second.hundredths, with the time fields padded to two
  // digits.
  std::snprintf(when, sizeof when, "%2d/%2d/%2d,%.2d:%.2d:%.2d.%.2d", static_cast<int>(h->Date.Month),
                static_cast<int>(h->Date.Day), static_cast<int>(h->Date.Year), static_cast<int>(h->Time.ti_hour),
                static_cast<int>(h->Time.ti_min), static_cast<int>(h->Time.ti_sec), static_cast<int>(h->Time.ti_hund));
  s.TextOut(550, 16, when);
  s.Line(80, 35, 704, 35);
}

int APXPrintOut::PrintBMP(dra::PrintSurface& s) {
  if (src_.BeamIconic() || !src_.CurrentHeader()) return 0;
  dra::PrintImage image;
  // A zero-width, zero-height or absent picture prints nothing, not even the heading, and returns
  // 0 as its height.
  if (!src_.BeamPicture(image) || image.width <= 0 || image.height == 0) return 0;
  const int w = image.width, h = std::abs(image.height);
  const double ratio = static_cast<double>(h) / w;
  PrintHeading(s);
  // The picture is 512 wide, and its height keeps the aspect ratio. A 64 x 48 picture gives 0.75 *
  // 512 = 384, which the caller uses to place the rows below it.
  const int height = static_cast<int>(ratio * 512);
  s.StretchImage(image, 120, 50, 512, height);
  return height;
}

int APXPrintOut::PrintResults(dra::PrintSurface& s, int top) {
  // Returns -1 when no results are planned, since startItem is still -1.
  if (plan_.startItem < 0) return -1;
  PrintHeading(s);
  const int n = static_cast<int>(rows_.size());
  const int Lw = Width("XXXXXXXXXXXXXXXXXXXX"), Lh = Height(), C = Width("000000000000000");
  const bool stats = src_.Computations().Statistics;
  const int U = stats ? Lw + 5 * C : Lw + C;
  s.SelectFont(kHeading);
  s.TextOut(kX0 + Lw, top + 40, "Current");
  if (stats) {
    s.TextOut(kX0 + Lw + C, top + 40, "Mean");
    s.TextOut(kX0 + Lw + 2 * C, top + 40, "Deviation");
    s.TextOut(kX0 + Lw + 3 * C, top + 40, "Minimum");
    s.TextOut(kX0 + Lw + 4 * C, top + 40, "Maximum");
  }
  s.TextOut(kX0 + U, top + 40, "Units");
  const int first = plan_.startItem, last = std::min(plan_.endItem, n - 1);
  // Row k's baseline, counted from the page's first row. With top 0 and a 10-unit pitch, the third
  // row of a page sits at 60 + 2 * 10 = 80.
  auto y = [&](int k) { return top + 60 + (k - first) * Lh; };
  for (int k = first; k <= last; ++k) {
    const TPrintRow& r = rows_[static_cast<size_t>(k)];
    s.TextOut(kX0, y(k), r.label);
    // A label beginning with '-' is a title row: it shows only its label, with no unit, value or
    // statistics.
    if (!r.label.empty() && r.label[0] == '-') continue;
    if (!r.unit.empty() && r.unit[0] != '-') s.TextOut(kX0 + U, y(k), r.unit);
  }
  std::string deltaLabel, deltaValue;
  const bool delta = src_.Delta(deltaLabel, deltaValue);
  if (delta) s.TextOut(kX0, y(last + 1), deltaLabel);
  const dra::PrintFont normal = Font(400), fail = Font(700, true, true), pass = Font(700, true);
  for (int k = first; k <= last; ++k) {
    const TPrintRow& r = rows_[static_cast<size_t>(k)];
    if (!r.label.empty() && r.label[0] == '-') continue;
    // Fail rows print bold italic underlined, pass rows bold italic, and untested rows in the 400
    // weight.
    s.SelectFont(r.flag < 0 ? fail : r.flag > 0 ? pass : normal);
    s.TextOut(kX0 + Lw, y(k), r.value);
    if (stats)
      for (int c = 0; c < 4; ++c) s.TextOut(kX0 + Lw + (c + 1) * C, y(k), r.stats[c]);
  }
  if (delta) s.TextOut(kX0 + Lw, y(last + 1), deltaValue);
  // Moves the range past this page's rows; the next call takes every row still left.
  plan_.startItem = plan_.endItem + 1;
  plan_.endItem = n - 1;
  return plan_.endItem;
}

void APXPrintOut::PrintHist(dra::PrintSurface& s) {
  PrintHeading(s);
  s.SelectFont(kHeading);
  const int a = Width("00.000e+00"), ha = Height();
  s.TextOut(kX0, 20, "Histogram");
  const DRAHistStruct* hist = src_.Histogram();
  // Without a usable histogram or any non-zero bucket, the page keeps only the heading and the
  // "Histogram" title.
  if (!hist || !(hist->BarMax > 0) || hist->Delta == 0 || plan_.minBucket < 0) return;
  const DRAComputationsStruct comp = src_.Computations();
  for (int i = plan_.startBucket; i < plan_.endBucket; ++i) {
    // Each page has 6 columns of 80 lines, which is the 480 buckets a page holds.
    const int c = (i - plan_.startBucket) / 80, l = (i - plan_.startBucket) % 80;
    const int y = (ha + 1) * l + 45;
    char label[40], count[24];
    // Bucket 32768 is value 0; with Delta 1, bucket 32700 prints as -68.
    const long long value = static_cast<long long>(i - 32768) * hist->Delta;
    // When a beam energy is set, the value is converted by DensityConv and written in engineering
    // notation.
    if (comp.EnergyOfBeam != 0.0)
      EngNotation(static_cast<double>(value) * comp.DensityConv, label);
    else
      std::snprintf(label, sizeof label, "%5lld", value);
    std::snprintf(count, sizeof count, "%6d", static_cast<int>(hist->HistArray[i]));
    s.TextOut(80 + 2 * a * c, y, label);
    s.TextOut(80 + a + 2 * a * c + 5, y, count);
  }
  // Moves on to the next page's 480 buckets, stopping at the last non-zero one.
  plan_.startBucket += kHistBucketsPerPage;
  plan_.endBucket = std::min(plan_.startBucket + kHistBucketsPerPage, plan_.maxBucket + 1);
}

bool PrintDocument(APXPrintOut& printout, const dra::PrintRequest& request) {
  const TPrintPlan plan = printout.BeginPrinting();
  // With nothing selected, no print job is started and the call counts as done.
  if (plan.maxPage <= 0) return true;  // nothing selected: no pages
  std::unique_ptr<dra::PrintJob> job = dra::StartPrint(request);
  if (!job) return false;
  // Each page gets a fresh surface of the fixed logical page size from the job; HasPage stops the
  // loop after maxPage.
  for (int page = 1; printout.HasPage(page); ++page) printout.PrintPage(page, job->NewPage(kPrintPageWidth, kPrintPageHeight));
  return job->Finish();
}

}  // namespace dra::views
