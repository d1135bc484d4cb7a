/*
 * Works out ISO 13694 flat-top figures of one frame. The threshold comes from settings.TophatMode.
 * A first pass over the span pixels sums, counts, bounds and histograms every pixel strictly above
 * it, and counts those above 10 % and 90 % of the peak; the histogram then gives the plateau
 * width. A second pass, which needs the first pass's mean, adds up squared deviations for beam
 * uniformity. Several entries are written only when their divisor is nonzero and otherwise keep
 * earlier values.
 */
#include "complib/analysis/fit/tophat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace complib::analysis {

bool ComputeTophat(const capture::TVCLFrame<int>& frame, const RowSpanList& spans, TophatSettings& settings,
                   capture::ResultsStruct& results) {
  const capture::VCLHeader* header = frame.GetHeader();
  const auto& Q = results.Quant;
  // !(x > 0) also refuses a NaN total. A refused call writes nothing, not even TophatLevel.
  if (!header || !(Q.ApertureTotal.Pixel > 0)) return false;
  const double peak = Q.Peak.Pixel;
  // Mode 0 with peak 512000 and fraction 0.05 gives 25600. Mode 1 with offset 12 gives 1536
  // whatever the depth. Any other mode keeps the level already in settings.
  if (settings.TophatMode == 0) settings.TophatLevel = peak * settings.TophatFraction;
  else if (settings.TophatMode == 1) settings.TophatLevel = settings.TophatOffset * 128;
  // Levels round half up to whole frame units and the comparisons are strict, so a pixel equal to
  // a level is not above it. E.g. peak 1537 gives L10 = 154 and L90 = 1383.
  const int64_t T = static_cast<int64_t>(std::trunc(settings.TophatLevel + 0.5));
  const int64_t L10 = static_cast<int64_t>(std::trunc(0.1 * peak + 0.5));
  const int64_t L90 = static_cast<int64_t>(std::trunc(0.9 * peak + 0.5));
  // |PixelBits| beyond the 24 a frame file may hold is taken as 24: the shift stays in range.
  const int64_t rawBits = header->PixelBits;
  const int bits = static_cast<int>(std::min<int64_t>(rawBits < 0 ? -rawBits : rawBits, 24));
  // 12 bits give shift 3, so 4095 x 128 = 524160 lands in bin 65520 and each bin spans 8 frame
  // units. Depths of 9 bits or fewer use no shift.
  const int shift = bits + 7 > 16 ? bits - 9 : 0;
  // Histogram bin of a pixel value; values beyond the camera's range share the last bin.
  auto bin = [&](int64_t p) { return static_cast<std::size_t>(std::clamp<int64_t>(p >> shift, 0, kTophatBins - 1)); };

  std::vector<uint32_t> histogram(kTophatBins, 0);
  int64_t n = 0, a10 = 0, a90 = 0;
  // These start at the int32 extremes; with nothing above the threshold they stay there and are
  // written out as Min and Max.
  int64_t smallest = 2147483647, largest = -2147483648LL;
  double S = 0;
  ForEachSpan(frame, spans, [&](int, const int* row, int x0, int x1) {
    for (int x = x0; x <= x1; ++x) {
      const int64_t p = row[x];
      if (p > T) {
        ++n;
        S += static_cast<double>(p);
        smallest = std::min(smallest, p);
        largest = std::max(largest, p);
        ++histogram[bin(p)];
      }
      // The 10 % and 90 % counts take every span pixel, whether or not it is above the threshold.
      if (p > L10) ++a10;
      if (p > L90) ++a90;
    }
  });
  // Plateau width: the bins of the plateau's range holding at least half the highest count.
  int64_t plateau = 0;
  if (n > 0) {
    const auto first = histogram.begin() + static_cast<std::ptrdiff_t>(bin(smallest));
    const auto last = histogram.begin() + static_cast<std::ptrdiff_t>(bin(largest)) + 1;
    // Integer halving: with a highest count of 1, half is 0 and every bin in the range counts. A
    // flat disc fills one bin, so plateau is 1.
    const uint32_t half = *std::max_element(first, last) / 2;
    plateau = std::count_if(first, last, [&](uint32_t c) { return c >= half; });
  }

  auto& R = results.Tophat;
  R.EffectivePower.Pixel = S;
  R.FractionalPower.Pixel = S / Q.ApertureTotal.Pixel;
  // A round beam uses its one diameter (60 gives 2827.4); otherwise the x and y widths are
  // multiplied.
  R.CrossSectionalArea.Pixel = results.Ellip.Round
                                   ? std::numbers::pi * Q.Diameter.Pixel * Q.Diameter.Pixel / 4
                                   : std::numbers::pi * Q.BeamWidth.X.Pixel * Q.BeamWidth.Y.Pixel / 4;
  R.EffectiveIrradiationArea.Pixel = static_cast<double>(n);
  const double mean = n > 0 ? S / static_cast<double>(n) : 0;
  // With no pixel above the threshold, this average and the flatness, uniformity and plateau
  // figures keep their earlier values.
  if (n > 0) R.EffectiveAveragePower.Pixel = mean;
  if (largest > 0) R.FlatnessFactor.Pixel = mean / static_cast<double>(largest);

  // Beam uniformity: rms of the whole-unit differences from the mean.
  double sumSq = 0;
  ForEachSpan(frame, spans, [&](int, const int* row, int x0, int x1) {
    for (int x = x0; x <= x1; ++x) {
      if (row[x] <= T) continue;
      const double q = std::trunc(row[x] - mean);
      sumSq += q * q;
    }
  });
  if (n > 0 && settings.TophatLevel > 0)
    R.BeamUniformity.Pixel = std::sqrt(sumSq / static_cast<double>(n)) / mean;
  // A flat disc at 512000 gives 1 x 128 / 512000.
  if (largest > 0) R.PlateauUniformity.Pixel = static_cast<double>(plateau * 128) / static_cast<double>(largest);
  // Share of pixels above 10 % of the peak that are not above 90 %; a flat disc gives 0.
  if (a10 > 0) R.EdgeSteepness.Pixel = static_cast<double>(a10 - a90) / static_cast<double>(a10);
  R.Min.Pixel = static_cast<double>(smallest);
  R.Max.Pixel = static_cast<double>(largest);
  return true;
}

}  // namespace complib::analysis
