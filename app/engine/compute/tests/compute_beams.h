// Synthetic frames for the computations tests.
//
// The results records are byte-packed: GoogleTest's EXPECT_EQ and EXPECT_GT bind references,
// so the tests hand them record fields by value, written +(field).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "app/engine/compute/compute_core.h"
#include "platform/testing/beams.h"

namespace compute_test {

using beam_test::kPi;

struct TestFrame {
  int W = 0, H = 0;
  int F = 0;      // fraction bits
  int bits = 15;  // camera bits
  std::vector<int16_t> px;

  TestFrame(int w, int h, int fractionBits = 0, int pixelBits = 15)
      : W(w), H(h), F(fractionBits), bits(pixelBits), px(static_cast<size_t>(w) * h, 0) {}
  int16_t& at(int x, int y) { return px[static_cast<size_t>(y) * W + x]; }
  int16_t at(int x, int y) const { return px[static_cast<size_t>(y) * W + x]; }
  dra::compute::FrameView View() const {
    dra::compute::FrameView v;
    v.pixels = px.data();
    v.stride = W;
    v.width = W;
    v.height = H;
    v.fractionBits = F;
    v.pixelBits = bits;
    return v;
  }
};

// Elliptical Gaussian I = peak exp(-2 u^2/wu^2) exp(-2 v^2/wv^2), u along the direction that
// is `angleDeg` counter-clockwise on screen (y grows downward), sampled at pixel centres and
// rounded to whole frame units.
inline TestFrame Gaussian(int W, int H, double cx, double cy, double wu, double wv, double angleDeg, double peak,
                          int F = 0, int bits = 15) {
  TestFrame f(W, H, F, bits);
  const double a = angleDeg * kPi / 180;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double val = beam_test::GaussianAt(x, y, cx, cy, wu, wv, a, peak);
      f.at(x, y) = static_cast<int16_t>(std::lround(val * std::ldexp(1.0, F)));
    }
  return f;
}

inline DRAComputationsStruct Comp(int method = 0, bool ellip = false) {
  DRAComputationsStruct c{};
  c.BeamWidthMethod = method;
  c.ClipLow = 10;
  c.ClipHigh = 90;
  c.Multiplier = 1.561;
  c.Ellip = ellip;
  c.BucketSize = 16;
  c.FocalLength = 0.5;
  c.Separation = 0.5;
  return c;
}

// Runs the aperture, single pass, quantitative stage and (when asked) ellipse and widths.
struct Pipeline {
  dra::compute::ComputeWork work;
  DRAResultsStruct r{};
  void Run(const TestFrame& f, const DRAComputationsStruct& comp, const DRAApertureStruct& ap = {},
           bool widths = true) {
    using namespace dra::compute;
    r = {};
    const FrameView v = f.View();
    work.runs = ApertureRuns(ap, v.width, v.height);
    Histograms(v, work.runs, work);
    Quant(v, comp, ap.DrawShape != 0, work, r);
    if (!widths) return;
    if (comp.Ellip) Ellip(work, r);
    if (r.Quant.ApertureTotal > 0) BeamWidths(v, comp, work, r);
  }
};

}  // namespace compute_test
