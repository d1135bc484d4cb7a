// Quantitative results: totals, peak and valley, clip level, centroid and the clip region's
// sums for the ellipse.
#include <algorithm>
#include <cmath>

#include "app/engine/compute/compute_detail.h"

namespace dra::compute {
using namespace detail;

void Quant(const FrameView& frame, const DRAComputationsStruct& comp, bool shapeDrawn, ComputeWork& work,
           DRAResultsStruct& results) {
  const double q = std::ldexp(1.0, frame.fractionBits);
  const bool hasPixels = frame.width > 0 && frame.height > 0;
  const int px = static_cast<int>(work.peakLoc.x), py = static_cast<int>(work.peakLoc.y);
  const int vx = static_cast<int>(work.valleyLoc.x), vy = static_cast<int>(work.valleyLoc.y);
  const int peak = hasPixels ? frame.At(px, py) : 0;
  const int valley = hasPixels ? frame.At(vx, vy) : 0;
  work.peak = peak;
  work.valley = valley;

  DRAQuantResults Q{};
  Q.Peak = peak / q;
  Q.Valley = valley / q;
  Q.PeakLoc = work.peakLoc;

  const int lowest = work.apertureCount > 0 ? work.minLevel : peak;
  const double apertureTotal = static_cast<double>(work.apertureSum);

  // Clip region: the levels clip..peak.
  const int method = comp.BeamWidthMethod;
  int clip;
  // Energy and area of the levels clip..peak, when the search for the clip took them.
  bool regionSummed = false;
  int64_t E = 0, area = 0;
  if (method == 4 || (comp.Tophat && method >= 0 && method <= 2)) {
    const double f = method == 4 ? comp.ClipHigh * 0.01 : 0.8;
    clip = SafeInt(std::trunc(peak * f + 1));
  } else {
    const double target = apertureTotal * (method == 3 ? comp.ClipHigh * 0.01 : 0.865);
    if (target > 0) {
      // Whole numbers far below 2^53: the integer sum compares as the same double would.
      int64_t sum = 0, count = 0;
      int z = peak;
      clip = peak;
      // Whole blocks of 1024, then of 64 levels at or above 0 first: their energies are never
      // negative, so that when a block leaves the sum below the target, so does every level
      // of it.
      const uint32_t* counts = work.counts.data() + 32768;
      for (const int size : {1024, 64}) {
        while (work.apertureCount > 0 && z - (size - 1) >= std::max(lowest, 0) && z <= work.maxLevel) {
          const LevelSums block = SumLevels(counts, z - (size - 1), z);
          if (!(static_cast<double>(sum + block.energy) < target)) break;
          sum += block.energy;
          count += block.count;
          clip = z - (size - 1);
          z -= size;
        }
      }
      while (static_cast<double>(sum) < target && z >= lowest) {
        sum += static_cast<int64_t>(z) * work.Count(z);
        count += work.Count(z);
        clip = z;
        --z;
      }
      // The levels summed are clip..peak, those of the aperture (peak is its highest level).
      if (work.apertureCount > 0 && peak == work.maxLevel) {
        regionSummed = true;
        E = sum;
        area = count;
      }
    } else {
      clip = peak + 1;
    }
  }
  work.clip = clip;

  // Energy and area of the clip region from the level counts.
  if (work.apertureCount > 0 && !regionSummed) {
    const LevelSums region =
        SumLevels(work.counts.data() + 32768, std::max(clip, work.minLevel), std::min(peak, work.maxLevel));
    E = region.energy;
    area = region.count;
  }

  // Centroid sums and the unweighted sums of the ellipse over the clip region: from the
  // single pass when it took them for this clip (the last frame's). When it took them for
  // another clip, only the pixels between the two clips are read (the blocks of 64 columns
  // whose levels reach into that band), and added or taken away; without them, the blocks
  // whose highest level reaches the clip are read. The next pass takes them for this clip.
  __int128 sx = 0, sy = 0;
  work.clipN = 0;
  work.clipSx = work.clipSy = work.clipSxx = work.clipSyy = work.clipSxy = 0;
  const int parts = PartsFor(frame, work);
  if (area > 0) {
    if (work.sumsClip != clip) {
      const bool band = work.sumsClip != INT_MIN;
      const int lo = band ? std::min(clip, work.sumsClip) : clip;
      const int hi = band ? std::max(clip, work.sumsClip) : INT_MAX;
      const int sign = band && clip > work.sumsClip ? -1 : 1;
      RunParts(work, parts, [&](int p) {
        PassPart& P = work.parts[static_cast<std::size_t>(p)];
        if (!band) P.sx = P.sy = P.n = P.nx = P.ny = P.nxx = P.nyy = P.nxy = 0;
        ForChunks(frame.height, parts, work, [&](int y0, int y1) {
          for (std::size_t i = FirstRunFrom(work.runs, y0); i < work.runs.size(); ++i) {
            const Run& run = work.runs[i];
            const int y = run.row;
            if (y >= y1) break;
            if (y < 0 || work.rowMax[static_cast<std::size_t>(y)] < lo) continue;
            const int x1 = std::max(run.first, 0), x2 = std::min(run.last, frame.width - 1);
            const std::size_t block = static_cast<std::size_t>(y) * static_cast<std::size_t>(work.blocksPerRow);
            AddBandRow(frame.Row(y), y, x1, x2, work.blockMax.data() + block,
                       band ? work.blockMin.data() + block : nullptr, lo, hi, sign, P);
          }
        });
      });
      work.sumsClip = clip;
    }
    for (int p = 0; p < parts; ++p) {
      const PassPart& P = work.parts[static_cast<std::size_t>(p)];
      sx += P.sx;
      sy += P.sy;
      work.clipN += static_cast<int64_t>(P.n);
      work.clipSx += P.nx;
      work.clipSy += P.ny;
      work.clipSxx += P.nxx;
      work.clipSyy += P.nyy;
      work.clipSxy += P.nxy;
    }
  }

  work.passClip = clip;

  results.Tophat.EffectiveArea = static_cast<double>(area);
  if (E > 0) {
    Q.Centroid.x = static_cast<double>(static_cast<long double>(sx) / static_cast<long double>(E));
    Q.Centroid.y = static_cast<double>(static_cast<long double>(sy) / static_cast<long double>(E));
  }
  Q.Radius = std::sqrt(Q.Centroid.x * Q.Centroid.x + Q.Centroid.y * Q.Centroid.y);
  Q.ApertureTotal = apertureTotal / q;
  Q.FrameTotal = static_cast<double>(work.frameTotal) / q;
  if (Q.FrameTotal == 0) {
    Q.ApertureFrac = 1.0;
  } else {
    const double frac = shapeDrawn ? Q.ApertureTotal / Q.FrameTotal : (static_cast<double>(E) / q) / Q.FrameTotal;
    Q.ApertureFrac = std::clamp(frac, 0.0, 1.0);
  }
  results.Quant = Q;
}
}  // namespace dra::compute
