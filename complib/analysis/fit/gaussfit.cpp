/*
 * Fits a rotated elliptical Gaussian to a frame's pixels inside the given row spans, using
 * Levenberg-Marquardt steps that start from the centroid, half beam widths and peak already held
 * in the results. The model at a pixel is a[3]·exp(-2u²/a[2]² - 2v²/a[5]²), where u and v are the
 * pixel's offsets from the centre (a[1], a[4]) rotated by the ellipse azimuth. fgauss gives this
 * value and its derivatives, and the cof lambda sums them over the pixels above GaussFitThreshold.
 * After a fit, the surface is drawn into a model buffer, whose largest pixel error gives
 * Deviation. When a region callback is set, ten random rectangles compare measured and fitted sums
 * to give Correlation.
 */
#include "complib/analysis/fit/gaussfit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "platform/base/levmar.h"

namespace complib::analysis {
namespace {

using capture::ResultsStruct;
using capture::TVCLFrame;

// Counts the passes after the first step; the loop ends sooner once lambda falls and chi-square
// drops by less than 0.1% in that pass.
constexpr int kMaxPasses = 26;

// Normal deviates of mean 25 and deviation 20, plus 1, drawn until positive: the sizes (in per
// cent of 1.5 beam widths) of the correlation rectangles.
class RectangleSizes {
 public:
  // The same seed gives the same rectangle sizes, so Correlation repeats for a given options.Seed.
  explicit RectangleSizes(uint32_t seed) : rng_(seed) {}
  double Next() {
    for (;;) {
      const double p = 25 + 20 * Normal() + 1;
      if (p > 0) return p;
    }
  }

 private:
  // The +0.5 keeps both ends out of the result: a draw of 0 gives 0.5/2^32, and the largest draw
  // gives just under 1.
  double Uniform() { return (static_cast<double>(rng_()) + 0.5) / 4294967296.0; }
  // Polar Box-Muller: it rejects points outside the unit disc or at its centre, where log(s)/s
  // cannot be taken.
  double Normal() {
    for (;;) {
      const double v1 = 2 * Uniform() - 1, v2 = 2 * Uniform() - 1;
      const double s = v1 * v1 + v2 * v2;
      if (s < 1 && s > 0) return v1 * std::sqrt(-2 * std::log(s) / s);
    }
  }
  std::mt19937 rng_;
};

// A radius the result can hold: finite, with a binary exponent within -306 .. 307.
bool RadiusValid(double r) {
  if (!std::isfinite(r)) return false;
  int e = 0;
  // A subnormal such as 1e-320 has an exponent near -1062 and is rejected.
  std::frexp(r, &e);
  return e >= -306 && e <= 307;
}

// A double as an int pixel value, saturated.
int32_t Saturate(double v) {
  constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(v, lo, hi));
}

}  // namespace

int64_t GaussFitThreshold(int32_t pixelBits) {
  // The sign of PixelBits is ignored. For 12 bits: 16<<4 = 256 counts, then <<7 gives 32768, on
  // the scale of the stored pixel values.
  const int bits = std::clamp(pixelBits < 0 ? -pixelBits : pixelBits, 8, 24);
  return (int64_t{16} << (bits - 8)) << 7;
}

// a[1]..a[5] are the centre x, radius x, height, centre y and radius y; a[0] and dyda[0] are not
// used.
void fgauss(double x, double y, const double* a, const TRotation& t, double* f, double* dyda) {
  const double a2sq = a[2] * a[2], a5sq = a[5] * a[5];
  const double u = (x - a[1]) * t.c - (y - a[4]) * t.s;
  const double v = (x - a[1]) * t.s + (y - a[4]) * t.c;
  const double e = std::exp(-2 * u * u / a2sq - 2 * v * v / a5sq);
  const double G = 4 * a[3] * e;
  const double L = u / a2sq, O = v / a5sq;
  *f = a[3] * e;
  dyda[1] = (O * t.s + L * t.c) * G;
  dyda[2] = G * u * u / (a2sq * a[2]);
  dyda[3] = e;
  dyda[4] = (O * t.c - L * t.s) * G;  // df/da4: u falls by -sin t, v by cos t per row of a4
  dyda[5] = G * v * v / (a5sq * a[5]);
}

GaussFitOutcome ComputeGauss(const TVCLFrame<int>& frame, const RowSpanList& spans,
                             const capture::ApertureStruct& autoApertureRegion, ResultsStruct& results,
                             const GaussFitOptions& options) {
  GaussFitOutcome out;
  const capture::VCLHeader* header = frame.GetHeader();
  const auto& Q = results.Quant;
  // With no header or no positive aperture total, the default outcome comes back and results stay
  // untouched.
  if (!header || !(Q.ApertureTotal.Pixel > 0)) return out;
  const int width = header->Width, height = header->Height;
  const double theta = results.Ellip.Azimuth.Pixel;
  const TRotation rot{std::cos(theta), std::sin(theta)};
  const int64_t threshold = GaussFitThreshold(header->PixelBits);

  // Curvature, gradient and chi-square over the pixels above the threshold. A zero radius has
  // no model: its chi-square is infinite, so the fit never moves onto it.
  auto cof = [&](double (&a)[6], dra::NormalEquations<5>& e) {
    if (a[2] == 0 || a[5] == 0) {
      e.chisq = std::numeric_limits<double>::infinity();
      return;
    }
    // Negative radii become 1 and radii beyond twice the frame size are capped, written back into
    // a before any sums are taken.
    if (a[2] < 0) a[2] = 1;
    if (a[2] > 2.0 * width) a[2] = 2.0 * width;
    if (a[5] < 0) a[5] = 1;
    if (a[5] > 2.0 * height) a[5] = 2.0 * height;
    ForEachSpan(frame, spans, [&](int y, const int* row, int x0, int x1) {
      for (int x = x0; x <= x1; ++x) {
        if (row[x] <= threshold) continue;
        double f = 0, dyda[6];
        fgauss(x, y, a, rot, &f, dyda);
        dra::AddSample(e, 5, dyda, row[x] - f);
      }
    });
    dra::MirrorLower(e, 5);
  };

  double a[6] = {0, Q.Centroid.X.Pixel, Q.BeamWidth.X.Pixel / 2, Q.Peak.Pixel, Q.Centroid.Y.Pixel,
                 Q.BeamWidth.Y.Pixel / 2};
  dra::LevMarStep<5> fit(5, true);
  // This first step sets the chi-square and lambda that the first loop pass compares against.
  fit.Step(a, cof);
  for (int n = 0; n < kMaxPasses;) {
    const double lambda = fit.lambda, chisq = fit.chisq;
    fit.Step(a, cof);
    // When chi-square is 0 or infinite, fall is 0, so a falling lambda alone settles the fit.
    // Example: 1000 to 999.5 is a fall of 0.0005.
    const double fall = chisq > 0 && std::isfinite(chisq) ? (chisq - fit.chisq) / chisq : 0;
    const bool settled = fit.lambda < lambda && fall < 0.001;
    ++n;
    out.Passes = n;
    if (options.OnProgress) options.OnProgress(n);
    if (settled) break;
  }
  std::copy(a, a + 6, out.a);
  if (!RadiusValid(a[2]) || !RadiusValid(a[5]) || !std::isfinite(a[1]) || !std::isfinite(a[3]) ||
      !std::isfinite(a[4])) {
    out.Status = GaussFitStatus::Failed;
    return out;
  }
  out.Status = GaussFitStatus::Fitted;
  auto& G = results.Gauss;
  G.Width.X.Pixel = 2 * a[2];
  G.Width.Y.Pixel = 2 * a[5];
  G.Centroid.X.Pixel = a[1];
  G.Centroid.Y.Pixel = a[4];
  G.Height.Pixel = a[3];

  // The fitted surface, rounded to pixel values, inside the spans; the largest pixel error.
  std::vector<int32_t> model(static_cast<std::size_t>(frame.PixelCount()), 0);
  int64_t largest = 0, count = 0;
  const double a2sq = a[2] * a[2], a5sq = a[5] * a[5];
  if (a2sq > 0 && a5sq > 0) {
    ForEachSpan(frame, spans, [&](int y, const int* row, int x0, int x1) {
      for (int x = x0; x <= x1; ++x) {
        const double u = (x - a[1]) * rot.c - (y - a[4]) * rot.s;
        const double v = (x - a[1]) * rot.s + (y - a[4]) * rot.c;
        // trunc(x+0.5) rounds non-negative values half up; Saturate keeps huge heights within
        // int32.
        const int32_t m = Saturate(std::trunc(a[3] * std::exp(-2 * (u * u / a2sq + v * v / a5sq)) + 0.5));
        model[static_cast<std::size_t>(y) * width + x] = m;
        largest = std::max(largest, std::abs(int64_t{row[x]} - m));
        ++count;
      }
    });
  }
  // A zero peak gives a deviation of 1.
  G.Deviation.Pixel = Q.Peak.Pixel != 0 ? static_cast<double>(largest) / Q.Peak.Pixel : 1.0;

  // Correlation: the measured and the fitted sums over ten rectangles of random size about the
  // aperture's centre.
  if (!options.GetRegion) return out;
  capture::ApertureStruct box = autoApertureRegion;
  box.Shape = 1;
  RectangleSizes sizes(options.Seed);
  double worst = -1.0;
  for (int i = 0; i < 10; ++i) {
    // Example: a draw of 26 and a 40-pixel width give trunc(0.26·1.5·40) = 15.
    box.Major = std::trunc(sizes.Next() / 100 * 1.5 * Q.BeamWidth.X.Pixel);
    box.Minor = std::trunc(sizes.Next() / 100 * 1.5 * Q.BeamWidth.Y.Pixel);
    RowSpanList region(static_cast<std::size_t>(height));
    options.GetRegion(box, region);
    double measured = 0, fitted = 0;
    ForEachSpan(frame, region, [&](int y, const int* row, int x0, int x1) {
      const int32_t* m = model.data() + static_cast<std::size_t>(y) * width;
      for (int x = x0; x <= x1; ++x) {
        measured += row[x];
        fitted += m[x];
      }
    });
    worst = std::max(worst, std::fabs(measured - fitted));
  }
  // Equals 1 when the sums agree. With 400 pixels and a worst gap of 5% of the total:
  // 1/(20·0.05+1) = 0.5.
  G.Correlation.Pixel = 1 / (std::sqrt(static_cast<double>(count)) * (worst / Q.ApertureTotal.Pixel) + 1);
  return out;
}

}  // namespace complib::analysis
