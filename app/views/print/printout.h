// The printout of one frame: a heading (the frame's comment or number, its date and time), the
// beam view's picture, the results table (current values and, with statistics, mean,
// deviation, minimum and maximum, with units and pass/fail styling) and pages listing the
// histogram. What is printed comes from the print settings (DRAPrintStruct).
//
// Pages are drawn on a dra::PrintSurface in logical units of kPrintPageWidth x kPrintPageHeight
// (a Letter page at 96 pixels an inch); text is measured with the built-in fixed-metric font,
// so every coordinate is the same whatever the printer. Everything the printout reads goes
// through TPrintSources (the program's windows and hub; tests give their own).
//
// Pagination: page 1 holds the image (and, unless the results go on a page of their own, the
// first 21 results rows 50 below it), then the results pages, then the histogram pages of 480
// buckets each, right after the last results page.
#pragma once

#include <string>
#include <vector>

#include "app/engine/compute/results.h"
#include "app/engine/settings/records.h"
#include "platform/base/print.h"

namespace dra::views {

inline constexpr int kPrintPageWidth = 816;
inline constexpr int kPrintPageHeight = 1056;
inline constexpr int kPrintNone = 999;  // "no such page"
inline constexpr int kHistBucketsPerPage = 480;

struct TPrintRow {
  std::string label, value, unit;
  std::string stats[4];  // mean, deviation, minimum, maximum
  int flag = 0;          // -1 fail, 0 not tested, 1 pass
};

class TPrintSources {
 public:
  virtual ~TPrintSources() = default;
  virtual DRAPrintStruct PrintData() = 0;
  virtual DRAComputationsStruct Computations() = 0;
  virtual bool BeamIconic() = 0;
  virtual bool ResultsIconic() = 0;
  virtual bool HistIconic() = 0;
  // The header of the current frame when it holds data, else null.
  virtual const DRAHeader* CurrentHeader() = 0;
  virtual int CurrentFrame() = 0;
  // The beam view's picture of the current frame, built at once; false without one.
  virtual bool BeamPicture(dra::PrintImage& out) = 0;
  // The results rows as the results window lists them.
  virtual std::vector<TPrintRow> Rows() = 0;
  // The histogram of the last frame (null: none).
  virtual const DRAHistStruct* Histogram() = 0;
  // The status bar's Delta read-out when it is shown.
  virtual bool Delta(std::string& label, std::string& value) { return false; }
};

// The page plan.
struct TPrintPlan {
  int minPage = 0, maxPage = 0;
  int resultsStartPage = kPrintNone;
  int startItem = -1, endItem = -1;
  int histStartPage = kPrintNone;
  int minBucket = -1, maxBucket = -1;
  int startBucket = 0, endBucket = 0;
  bool image = false;    // the beam image is printed (on page 1)
  bool results = false;  // the results rows are printed
};

class APXPrintOut {
 public:
  APXPrintOut(TPrintSources& sources, std::string title);

  const std::string& Title() const { return title_; }
  // Pagination; returns the plan (also kept for PrintPage).
  const TPrintPlan& BeginPrinting();
  bool HasPage(int page) const { return page >= plan_.minPage && page <= plan_.maxPage && plan_.maxPage > 0; }
  // Draws page `page` (pages in order from 1).
  void PrintPage(int page, dra::PrintSurface& s);

  // The page parts (tests call them on their own too).
  void PrintHeading(dra::PrintSurface& s);
  int PrintBMP(dra::PrintSurface& s);
  int PrintResults(dra::PrintSurface& s, int top);
  void PrintHist(dra::PrintSurface& s);

 private:
  TPrintSources& src_;
  std::string title_;
  TPrintPlan plan_;
  std::vector<TPrintRow> rows_;
};

// Prints every page of a printout as one job; false when the job could not start or finish.
bool PrintDocument(APXPrintOut& printout, const dra::PrintRequest& request);

}  // namespace dra::views
