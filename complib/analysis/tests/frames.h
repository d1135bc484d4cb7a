// Frames for the results-engine tests: synthetic beams as component-library frames.
#pragma once

#include <cmath>
#include <memory>

#include "complib/analysis/results.h"
#include "platform/testing/beams.h"

namespace analysis_test {

using complib::analysis::TResults;
using complib::capture::TVCLFrame;
using beam_test::kPi;

// A frame holding `im` in camera counts (stored x 128, rounded), marked as holding data.
inline std::unique_ptr<TVCLFrame<int>> MakeFrame(const beam_test::Image& im, double hs = 1, double vs = 1) {
  auto f = std::make_unique<TVCLFrame<int>>(im.H, im.W);
  auto* h = f->GetHeader();
  h->Flags = complib::capture::kFlagHasData;
  h->PixelHScale = hs;
  h->PixelVScale = vs;
  h->PixelBits = 12;
  for (int y = 0; y < im.H; ++y)
    for (int x = 0; x < im.W; ++x) f->GetRow(y)[x] = static_cast<int>(std::lround(im.at(x, y) * 128));
  return f;
}

// A Gaussian beam (1/e^2 radii wu, wv, angle in radians) in a frame.
inline std::unique_ptr<TVCLFrame<int>> Beam(int W, int H, double cx, double cy, double wu, double wv,
                                            double angle, double peak = 4000) {
  return MakeFrame(beam_test::SampleGaussian(W, H, cx, cy, wu, wv, angle, peak));
}

}  // namespace analysis_test
