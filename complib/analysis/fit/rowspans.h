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

// Calls fn(y, row, x0, x1) for every non-empty span of the first `height` rows of a pixel block
// stored row after row, the span cut to the block's columns; rows beyond the list are skipped.
template <class Fn>
void ForEachSpan(const int* data, int height, int width, const RowSpanList& spans, Fn&& fn) {
  const int rows = std::min<int64_t>(height, static_cast<int64_t>(spans.size()));
  for (int y = 0; y < rows; ++y) {
    const int x0 = std::max(spans[y].Start, 0);
    const int x1 = std::min(spans[y].End, width - 1);
    if (x0 <= x1) fn(y, data + static_cast<std::size_t>(y) * width, x0, x1);
  }
}

// The same over a frame's rows; nothing for a frame without header, pixels or storage for its
// header's geometry.
template <class Fn>
void ForEachSpan(const capture::TVCLFrame<int>& frame, const RowSpanList& spans, Fn&& fn) {
  const capture::VCLHeader* h = frame.GetHeader();
  const int* data = frame.GetData();
  if (!h || !data || frame.PixelCount() < int64_t{h->Height} * h->Width) return;
  ForEachSpan(data, h->Height, h->Width, spans, fn);
}

}  // namespace complib::analysis
