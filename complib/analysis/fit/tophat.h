// Flat-top (top-hat) figures of one frame in the terms of ISO 13694, over the pixels inside the
// row spans that lie above a threshold.
#pragma once

#include <cstdint>

#include "complib/analysis/fit/rowspans.h"
#include "complib/capture/vclframe.h"

namespace complib::analysis {

// The results engine's top-hat members.
struct TophatSettings {
  uint8_t TophatMode = 0;       // 0: a fraction of the peak; 1: a fixed level; else keep TophatLevel
  double TophatLevel = 0;       // the threshold in frame units, worked out by ComputeTophat
  double TophatFraction = 0.05; // mode 0
  double TophatOffset = 12.0;   // mode 1, in camera counts (x 128 in frame units)
};

inline constexpr int kTophatBins = 131072;

// Reads the Pixel values of Quant.Peak, Quant.ApertureTotal, Quant.BeamWidth, Quant.Diameter and
// Ellip.Round; writes the Pixel values of every Tophat entry and settings.TophatLevel. Nothing
// happens (false) unless ApertureTotal is above 0.
bool ComputeTophat(const capture::TVCLFrame<int>& frame, const RowSpanList& spans, TophatSettings& settings,
                   capture::ResultsStruct& results);

}  // namespace complib::analysis
