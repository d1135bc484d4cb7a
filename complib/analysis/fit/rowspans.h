// Row-span lists: which columns of each frame row take part in a computation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "complib/capture/vclframe.h"

namespace complib::analysis {

// Columns Start .. End (inclusive) of one row; a row whose Start exceeds its End is empty.
struct RowSpan {
  int32_t Start = 0;
  int32_t End = -1;
};

// Entry r is the span of frame row r.
using RowSpanList = std::vector<RowSpan>;

// Fills a row-span list (one entry per frame row) with the region of an aperture.
using RegionFn = std::function<void(const capture::ApertureStruct&, RowSpanList&)>;

// Calls fn(y, row, x0, x1) for every non-empty span of the frame's rows, the span cut to the
// frame's columns; rows beyond the list or the frame are skipped.
template <class Fn>
void ForEachSpan(const capture::TVCLFrame<int>& frame, const RowSpanList& spans, Fn&& fn) {
  const capture::VCLHeader* h = frame.GetHeader();
  const int* data = frame.GetData();
  if (!h || !data || frame.PixelCount() < int64_t{h->Height} * h->Width) return;
  const int rows = std::min<int64_t>(h->Height, static_cast<int64_t>(spans.size()));
  for (int y = 0; y < rows; ++y) {
    const int x0 = std::max(spans[y].Start, 0);
    const int x1 = std::min(spans[y].End, h->Width - 1);
    if (x0 <= x1) fn(y, data + static_cast<std::size_t>(y) * h->Width, x0, x1);
  }
}

}  // namespace complib::analysis
