// Top-hat results and the points of the two lines through the beam.
#include <algorithm>
#include <cmath>

#include "app/engine/compute/compute_detail.h"

namespace dra::compute {
using namespace detail;

namespace {

struct LevelStats {
  long n = 0;
  double sum = 0, sumSqr = 0;
  double min = 32767, max = -32768;
  void Add(double v, long count = 1) {
    n += count;
    sum += v * static_cast<double>(count);
    sumSqr += v * v * static_cast<double>(count);
    if (v < min) min = v;
    if (v > max) max = v;
  }
  DRATophatLevels Result() const {
    DRATophatLevels r{};
    if (n >= 2) {
      r.Mean = sum / static_cast<double>(n);
      const double var = (sumSqr - static_cast<double>(n) * r.Mean * r.Mean) / static_cast<double>(n - 1);
      r.StdDev = var > 0 ? std::sqrt(var) : 0;
    } else if (n == 1) {
      r.Mean = sum;
    }
    r.SDMean = r.Mean != 0 ? r.StdDev / r.Mean : 0;
    r.Min = min;
    r.Max = max;
    return r;
  }
};


// The two lines through (cx, cy) with slope tan e: a steep first line takes one point per
// row, a shallow one one point per column; the second line is perpendicular. Points outside
// the frame are left out; on1 and on2 get the points of each line in order.
template <class On1, class On2>
void LinePoints(int W, int H, double cx, double cy, double e, On1&& on1, On2&& on2) {
  int v = 0;
  if (std::fabs(e) > 1) {
    for (int y = 0; y < H; ++y)
      if (TruncToInt((y - cy) / e + cx, v) && v >= 0 && v < W) on1(v, y);
    for (int x = 0; x < W; ++x)
      if (TruncToInt(-(x - cx) / e + cy, v) && v >= 0 && v < H) on2(x, v);
  } else {
    for (int x = 0; x < W; ++x)
      if (TruncToInt((x - cx) * e + cy, v) && v >= 0 && v < H) on1(x, v);
    for (int y = 0; y < H; ++y)
      if (TruncToInt(-e * (y - cy) + cx, v) && v >= 0 && v < W) on2(v, y);
  }
}

// The same limited to the aperture: on1 and on2 get (x, y, raw pixel) of the points inside it.
// rowRun is scratch.
template <class On1, class On2>
void ApertureLines(const FrameView& frame, const RunList& runs, double cx, double cy, double e,
                   std::vector<int>& rowRun, On1&& on1, On2&& on2) {
  IndexRows(runs, frame.height, rowRun);
  auto inside = [&](int x, int y) {
    const int ri = rowRun[static_cast<std::size_t>(y)];
    if (ri < 0) return false;
    const Run& run = runs[static_cast<std::size_t>(ri)];
    return x >= run.first && x <= run.last;
  };
  LinePoints(
      frame.width, frame.height, cx, cy, e,
      [&](int x, int y) {
        if (inside(x, y)) on1(x, y, frame.At(x, y));
      },
      [&](int x, int y) {
        if (inside(x, y)) on2(x, y, frame.At(x, y));
      });
}

}  // namespace

// Exposed for the Gaussian line fits.
void ApertureLinePoints(const FrameView& frame, const RunList& runs, double cx, double cy, double e,
                        std::vector<int16_t>& p1, int& u1, int& v1, std::vector<int16_t>& p2, int& u2, int& v2) {
  std::vector<int> rowRun;
  p1.clear();
  p2.clear();
  auto collect = [](std::vector<int16_t>& prof, int& u, int& v) {
    return [&prof, &u, &v](int x, int y, int value) {
      if (prof.empty()) {
        u = x;
        v = y;
      }
      prof.push_back(static_cast<int16_t>(value));
    };
  };
  ApertureLines(frame, runs, cx, cy, e, rowRun, collect(p1, u1, v1), collect(p2, u2, v2));
}

void Tophat(const FrameView& frame, const DRAComputationsStruct& comp, const DRAApertureStruct& aperture,
            ComputeWork& work, DRAResultsStruct& results) {
  if (work.runs.empty()) return;
  const int F = frame.fractionBits;
  const double q = std::ldexp(1.0, F);
  DRATophatResults& T = results.Tophat;

  if (comp.TophatMethod == 2) {
    LevelStats s1, s2;
    ApertureLines(
        frame, work.runs, aperture.CenterXLoc, aperture.CenterYLoc, std::tan(-static_cast<double>(aperture.Rotation) * kDeg),
        work.rowRun, [&](int, int, int value) { s1.Add(value / q); }, [&](int, int, int value) { s2.Add(value / q); });
    T.Major = s1.Result();
    T.Minor = s2.Result();
  } else if (work.apertureCount > 0) {
    int from = work.minLevel;
    if (comp.TophatMethod == 0) {
      const double threshold = std::floor(work.clip / q);  // clip >> F, in counts
      const long long level = static_cast<long long>(std::clamp(threshold * q, -1e9, 1e9));
      from = static_cast<int>(std::clamp<long long>(level, work.minLevel, static_cast<long long>(work.maxLevel) + 1));
    }
    LevelStats s;
    for (int z = from; z <= work.maxLevel; ++z) {
      const uint32_t c = work.Count(z);
      if (c) s.Add(z / q, c);
    }
    T.Whole = s.Result();
  } else {
    T.Whole = LevelStats().Result();
  }

  T.EffectiveDiameter = 2 * std::sqrt(T.EffectiveArea / kPi);

  const double E0 = q * results.Quant.ApertureTotal;
  const int lo = SafeInt(std::trunc(q * results.Quant.Valley));
  const int hi = SafeInt(std::trunc(q * results.Quant.Peak));
  if (E0 == 0 || lo == hi) {
    T.Factor = 1;
  } else if (hi <= 0) {
    T.Factor = 0;
  } else {
    double E = E0, acc = 0;
    for (int i = 0; i < hi; ++i) {
      const double next = E - static_cast<double>(i) * work.Count(i);
      acc += (E + next) / E0 * 0.5;
      E = next;
    }
    T.Factor = std::min(acc / hi, 1.0);
  }
}

}  // namespace dra::compute
