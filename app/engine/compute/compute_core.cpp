// Aperture run lists, the single pass over the frame, quantitative results, beam widths,
// ellipse, divergence, top-hat results and the displayed histogram.
#include "app/engine/compute/compute_core.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "platform/base/cpu.h"
#include "platform/base/workers.h"

namespace dra::compute {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// trunc(v + 0.5) as an int; false when the value is not a usable pixel coordinate.
bool RoundToInt(double v, int& out) {
  const double r = std::trunc(v + 0.5);
  if (!(r > -1e9 && r < 1e9)) return false;
  out = static_cast<int>(r);
  return true;
}

bool TruncToInt(double v, int& out) {
  const double r = std::trunc(v);
  if (!(r > -1e9 && r < 1e9)) return false;
  out = static_cast<int>(r);
  return true;
}

int SafeInt(double v) {
  if (!(v > -2147483648.0)) return INT_MIN;
  if (!(v < 2147483647.0)) return INT_MAX;
  return static_cast<int>(v);
}

// Appends a run for columns ceil(left)..floor(right) of row y (nothing when the row holds no
// column). A row that lies wholly left of column 0 is kept as an empty run (first > last): the
// shape exists, it just covers no pixel of that row.
void AppendRun(RunList& list, int y, double left, double right) {
  const double cl = std::ceil(left);
  if (!(cl <= right)) return;
  const double fr = std::floor(right);
  if (fr < 0) {
    list.push_back({y, 0, -1});
    return;
  }
  list.push_back({y, std::max(0, SafeInt(cl)), SafeInt(fr)});
}

// Index of the run of each row (-1 for rows outside the aperture).
void IndexRows(const RunList& runs, int height, std::vector<int>& rowRun) {
  rowRun.assign(static_cast<std::size_t>(std::max(height, 0)), -1);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const int y = runs[i].row;
    if (y >= 0 && y < height) rowRun[static_cast<std::size_t>(y)] = static_cast<int>(i);
  }
}

// Second moments about (cx, cy) of a distribution given by exact integer sums:
// s0 = sum w, sx = sum w x, sxx = sum w x^2 (and likewise y, xy).
struct Central {
  long double xx = 0, yy = 0, xy = 0;
};

Central CentralMoments(__int128 s0, __int128 sx, __int128 sy, __int128 sxx, __int128 syy, __int128 sxy,
                       double cx, double cy) {
  // Shift to the nearest whole pixel exactly, then by the remaining fraction.
  const long double fx = std::nearbyint(cx);
  const long double fy = std::nearbyint(cy);
  const __int128 x0 = static_cast<__int128>(fx);
  const __int128 y0 = static_cast<__int128>(fy);
  const __int128 mx = sx - x0 * s0;
  const __int128 my = sy - y0 * s0;
  const __int128 mxx = sxx - 2 * x0 * sx + x0 * x0 * s0;
  const __int128 myy = syy - 2 * y0 * sy + y0 * y0 * s0;
  const __int128 mxy = sxy - y0 * sx - x0 * sy + x0 * y0 * s0;
  const long double dx = static_cast<long double>(cx) - fx;
  const long double dy = static_cast<long double>(cy) - fy;
  const long double S = static_cast<long double>(s0);
  Central c;
  c.xx = static_cast<long double>(mxx) - 2 * dx * static_cast<long double>(mx) + dx * dx * S;
  c.yy = static_cast<long double>(myy) - 2 * dy * static_cast<long double>(my) + dy * dy * S;
  c.xy = static_cast<long double>(mxy) - dy * static_cast<long double>(mx) - dx * static_cast<long double>(my) +
         dx * dy * S;
  return c;
}

// Knife-edge crossing of the levels lo and hi along a sequence of sums.
void Edges(const int64_t* sums, int n, double lo, double hi, double& left, double& right) {
  double sum = 0;
  double sl = 0;
  int x = 0;
  while (x < n && sum < lo) {
    sl = sum;
    sum += static_cast<double>(sums[x]);
    ++x;
  }
  const int l = std::max(0, x - 1);
  left = (n > 0 && sums[l] != 0) ? l + (lo - sl) / static_cast<double>(sums[l]) : l;
  double sh = sl;
  while (x < n && sum < hi) {
    sh = sum;
    sum += static_cast<double>(sums[x]);
    ++x;
  }
  const int h1 = std::max(0, x - 1);
  right = (n > 0 && sums[h1] != 0) ? h1 + (hi - sh) / static_cast<double>(sums[h1]) : left;
}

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

}  // namespace

// ---- Aperture -----------------------------------------------------------------------------

bool PointOnLine(double& x, double y, double x1, double y1, double x2, double y2) {
  if (x1 == x2) {
    x = x1;
    return true;
  }
  if (y1 == y2) return false;
  x = x1 + (x1 - x2) * (y - y1) / (y1 - y2);
  return true;
}

RunList GetRegion(const DRAApertureStruct& ap, int lastRow) {
  RunList list;
  GetRegion(ap, lastRow, list);
  return list;
}

void GetRegion(const DRAApertureStruct& ap, int lastRow, RunList& list) {
  list.clear();
  const int shape = ap.DrawShape;
  if (shape < 1 || shape > 4) return;
  const double xc = ap.CenterXLoc, yc = ap.CenterYLoc;
  const double a = ap.Major / 2;
  const bool turned = shape == 3 || shape == 4;
  const double b = turned ? ap.Minor / 2 : a;
  const double phi = turned ? -static_cast<double>(ap.Rotation) * kDeg : 0.0;  // any int, INT_MIN too
  const double cs = std::cos(phi), sn = std::sin(phi);
  if (!std::isfinite(xc) || !std::isfinite(yc) || !std::isfinite(a) || !std::isfinite(b)) return;

  if (shape == 1 || shape == 3) {
    const double A = a * a * sn * sn + b * b * cs * cs;
    if (A <= 0) return;
    // Every row the ellipse can reach (tall ellipses included): up to yc + max(a, b) + 1.
    const double reach = std::max(std::fabs(a), std::fabs(b));
    const int yLast = SafeInt(std::trunc(yc + reach + 1));
    const int yEnd = std::min(yLast, lastRow);
    const int yBegin = std::max(0, SafeInt(std::floor(yc - reach - 1)));
    for (int y = yBegin; y <= yEnd; ++y) {
      const double d = y - yc;
      const double B = 2 * sn * cs * (b * b - a * a) * d;
      const double C = (b * b * sn * sn + a * a * cs * cs) * d * d - a * a * b * b;
      const double D = (B / A) * (B / A) - 4 * C / A;
      if (D < 0) continue;
      const double r = std::sqrt(D);
      AppendRun(list, y, xc + (-r - B / A) / 2, xc + (r - B / A) / 2);
    }
    if (yLast > lastRow) list.push_back({lastRow + 1, 0, -1});  // the shape goes on below
    return;
  }

  // Rectangle and square.
  const double px[4] = {xc - a * cs - b * sn, xc - a * cs + b * sn, xc + a * cs + b * sn, xc + a * cs - b * sn};
  const double py[4] = {yc - a * sn + b * cs, yc - a * sn - b * cs, yc + a * sn - b * cs, yc + a * sn + b * cs};
  double minCeil = std::ceil(py[0]), maxY = py[0];
  for (int i = 1; i < 4; ++i) {
    minCeil = std::min(minCeil, std::ceil(py[i]));
    maxY = std::max(maxY, py[i]);
  }
  const int yBegin = std::max(0, SafeInt(std::trunc(minCeil)));
  const int yLast = SafeInt(std::trunc(maxY));
  const int yEnd = std::min(yLast, lastRow);
  for (int y = yBegin; y <= yEnd; ++y) {
    double xs[4];
    int n = 0;
    for (int i = 0; i < 4; ++i) {
      const int j = (i + 1) % 4;
      double x;
      if (PointOnLine(x, y, px[i], py[i], px[j], py[j])) xs[n++] = x;
    }
    for (int i = 1; i < n; ++i)  // at most four crossings: insertion sort
      for (int j = i; j > 0 && xs[j] < xs[j - 1]; --j) std::swap(xs[j], xs[j - 1]);
    double left, right;
    if (n == 2) {
      left = xs[0];
      right = xs[1];
    } else if (n == 4) {
      left = xs[1];
      right = xs[2];
    } else if (n == 3) {
      if (xs[2] - xs[1] < xs[1] - xs[0]) {
        left = xs[1];
        right = xs[2];
      } else {
        left = xs[0];
        right = xs[1];
      }
    } else {
      continue;
    }
    AppendRun(list, y, left, right);
  }
  if (yLast > lastRow) list.push_back({lastRow + 1, 0, -1});  // the shape goes on below
  return;
}

RunList ClipRegion(const RunList& shape, int width, int height) {
  RunList out;
  ClipRegion(shape, width, height, out);
  return out;
}

void ClipRegion(const RunList& shape, int width, int height, RunList& out) {
  out.clear();
  out.reserve(shape.size());
  for (const Run& r : shape) {
    if (r.row < 0) continue;
    if (r.row > height - 1) break;
    Run c = r;
    if (c.first < 0) c.first = 0;
    if (c.last > width - 1) c.last = width - 1;
    if (c.first > c.last) continue;
    out.push_back(c);
  }
  return;
}

RunList ApertureRuns(const DRAApertureStruct& aperture, int width, int height) {
  RunList out;
  ApertureRuns(aperture, width, height, out);
  return out;
}

void ApertureRuns(const DRAApertureStruct& aperture, int width, int height, RunList& out) {
  RunList shape;
  ApertureRuns(aperture, width, height, out, shape);
}

void ApertureRuns(const DRAApertureStruct& aperture, int width, int height, RunList& out, RunList& shape) {
  out.clear();
  const int shapeKind = aperture.DrawShape;
  if (shapeKind >= 1 && shapeKind <= 4) {
    GetRegion(aperture, height, shape);
    if (!shape.empty()) {
      ClipRegion(shape, width, height, out);
      return;
    }
  }
  if (width <= 0) return;
  out.reserve(static_cast<std::size_t>(std::max(height, 0)));
  for (int y = 0; y < height; ++y) out.push_back({y, 0, width - 1});
}

// ---- The single pass ----------------------------------------------------------------------

ComputeWork::ComputeWork() : counts(65536, 0) {}
ComputeWork::~ComputeWork() = default;

namespace {

// Parts of a per-pixel pass: one below a megapixel or without workers, else one per thread.
int PartsFor(const FrameView& frame, const ComputeWork& work) {
  if (!work.workers || static_cast<int64_t>(frame.width) * frame.height < (int64_t{1} << 20)) return 1;
  return std::max(1, work.workers->Threads());
}

template <class Task>
void RunParts(ComputeWork& work, int parts, Task&& task) {
  if (work.parts.size() < static_cast<std::size_t>(parts)) work.parts.resize(static_cast<std::size_t>(parts));
  if (parts <= 1) task(0);
  else work.workers->Run(parts, task);
}

// The rows of a per-pixel pass are dealt to the parts in kChunksPerPart chunks each, chunk c to
// part c mod parts, so that a beam in one band of the frame is shared by all the threads (and a
// chunk is long enough that the threads seldom write the same cache line); f(y0, y1) gets the
// chunks of `part` in increasing rows.
constexpr int kChunksPerPart = 4;
template <class F>
void ForChunks(int rows, int parts, int part, F&& f) {
  const int chunk = std::max(1, (rows + parts * kChunksPerPart - 1) / (parts * kChunksPerPart));
  for (int y0 = part * chunk; y0 < rows; y0 += parts * chunk) f(y0, std::min(rows, y0 + chunk));
}

// Whether location a comes before b in row-major order.
bool Before(const tagDBLPOINT& a, const tagDBLPOINT& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }

// Column offsets within a block of 64: products v * i as 16-bit pairs, which the vectoriser
// turns into multiply-and-add instructions.
struct BlockIndex {
  alignas(64) int16_t i[64];
  alignas(64) int16_t ii[64];  // i * i (at most 3969)
};
constexpr BlockIndex MakeBlockIndex() {
  BlockIndex b{};
  for (int k = 0; k < 64; ++k) {
    b.i[k] = static_cast<int16_t>(k);
    b.ii[k] = static_cast<int16_t>(k * k);
  }
  return b;
}
constexpr BlockIndex kBlock = MakeBlockIndex();

// Sums of one aperture row.
struct RowSums {
  int64_t sum;   // sum of v
  int64_t sumX;  // sum of v x
  int max, min;
};

// Sums of 32-bit lanes moved into 64-bit lanes, and the sum of 64-bit lanes.
[[gnu::target("avx2")]] int64_t HorizontalSum64(__m256i v) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return _mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1);
}

[[gnu::target("avx2")]] __m256i Widen32(__m256i acc64, __m256i v32) {
  acc64 = _mm256_add_epi64(acc64, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(v32)));
  return _mm256_add_epi64(acc64, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(v32, 1)));
}

// (The masked forms keep GCC 12 from taking the intrinsics' undefined inputs for uninitialised.)
[[gnu::target("avx512f,avx512bw")]] int64_t HorizontalSum64(__m512i v) {
  const __m256i h =
      _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xF, v, 0), _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
  return HorizontalSum64(h);
}

[[gnu::target("avx512f,avx512bw")]] __m512i Widen32(__m512i acc64, __m512i v32) {
  acc64 = _mm512_add_epi64(acc64, _mm512_maskz_cvtepi32_epi64(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, v32, 0)));
  return _mm512_add_epi64(acc64, _mm512_maskz_cvtepi32_epi64(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, v32, 1)));
}

// The pair window of a row pass: levels base + i * 2^shift, i = 0..63. A block of 64 pixels
// whose levels all lie on it is counted by pairs of neighbours, one increment of a 64 x 64
// table per two pixels (a noisy background keeps to a few dozen levels near the dark level);
// the table is folded into the level counts at the end of the pass. The indices of a block
// are counted a few blocks later, so that their loads do not wait on the vector stores that
// wrote them.
constexpr int kPairLevels = 64;
constexpr int kPairSlots = 4;  // blocks of indices written and not yet counted, at most
struct PairWindow {
  int base = INT_MAX;  // no window
  int top = INT_MIN;   // base + 63 * 2^shift
  int shift = 0;
  int16_t lowBits = 0;  // 2^shift - 1: levels off the window's grid have one of these set
  uint32_t* pairs = nullptr;
  uint32_t* idx = nullptr;  // kPairSlots slots of 32 indices
  int slot = 0;             // the slot the next block writes
  int pending = 0;          // written slots before it still to count
  bool used = false;        // the pair table holds counts

  uint32_t* Slot() const { return idx + 32 * slot; }
  void CountSlot(int k) {
    const uint32_t* p = idx + 32 * k;
    for (int i = 0; i < 32; ++i) ++pairs[p[i]];
  }
  // After a block's indices were written into the current slot: counts the oldest slot once
  // all are full.
  void Written() {
    used = true;
    slot = (slot + 1) % kPairSlots;
    if (pending == kPairSlots - 1) CountSlot(slot);
    else ++pending;
  }
  void CountPending() {
    for (; pending > 0; --pending) CountSlot((slot - pending + kPairSlots) % kPairSlots);
  }
};

// Writes the 32 pair indices of a block whose levels lie within the window's range, when they
// all lie on its grid (their offsets from the base are whole steps); false (nothing written)
// otherwise.
[[gnu::always_inline]] inline bool PairIndicesBody(const int16_t* rb, PairWindow& w) {
  int off = 0;
  for (int i = 0; i < 64; ++i) off |= rb[i] - w.base;
  if (off & w.lowBits) return false;
  uint32_t* idx = w.Slot();
  for (int i = 0; i < 32; ++i)
    idx[i] = static_cast<uint32_t>((rb[2 * i] - w.base) >> w.shift) * kPairLevels +
             static_cast<uint32_t>((rb[2 * i + 1] - w.base) >> w.shift);
  return true;
}

[[gnu::target("avx2")]] bool PairIndicesAvx2(const int16_t* rb, PairWindow& w) {
  const __m256i low = _mm256_set1_epi16(w.lowBits);
  const __m256i base = _mm256_set1_epi16(static_cast<int16_t>(w.base));
  const __m128i shift = _mm_cvtsi32_si128(w.shift);
  const __m256i weights = _mm256_set1_epi32(0x00010000 | kPairLevels);  // even pixel x 64 + odd pixel
  __m256i d[4];
  __m256i off = _mm256_setzero_si256();
  for (int k = 0; k < 4; ++k) {
    d[k] = _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb + 16 * k)), base);
    off = _mm256_or_si256(off, d[k]);
  }
  if (!_mm256_testz_si256(off, low)) return false;
  uint32_t* idx = w.Slot();
  for (int k = 0; k < 4; ++k) {
    const __m256i pairs = _mm256_madd_epi16(_mm256_srl_epi16(d[k], shift), weights);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(idx + 8 * k), pairs);
  }
  return true;
}

// One aperture row, columns x1..x2: the level counts, the column sums (into col), the row
// sums and extremes. In blocks of 64 columns whose sums fit 32 bits (64 x 32767 x 63 < 2^31),
// so that the loop vectorises; a block of one level (a flat background, a saturated top) is
// counted at once, a block on the pair window by pairs, other blocks into four interleaved
// tables so that runs of equal levels do not wait on each other.
template <bool kAvx2>
[[gnu::always_inline]] inline RowSums RowPassBody(const int16_t* r, int x1, int x2, int32_t* col, int16_t* blockMax,
                                                  uint32_t* h0, uint32_t* h1, uint32_t* h2, uint32_t* h3,
                                                  PairWindow& pw) {
  int64_t rs = 0, rxs = 0;
  int mx = INT16_MIN, mn = INT16_MAX;
  for (int b = x1; b <= x2; b += 64) {
    const int n = std::min(64, x2 - b + 1);
    const int16_t* rb = r + b;
    int32_t* cb = col + b;
    int32_t s = 0, sx = 0;
    int16_t bmx = INT16_MIN, bmn = INT16_MAX;
    for (int i = 0; i < n; ++i) {
      const int16_t v = rb[i];
      cb[i] += v;
      s += v;
      sx += static_cast<int32_t>(v) * kBlock.i[i];
      bmx = std::max(bmx, v);
      bmn = std::min(bmn, v);
    }
    *blockMax++ = bmx;
    bool counted = false;
    if (bmx == bmn) {
      h0[bmx] += static_cast<uint32_t>(n);
      counted = true;
    } else if (n == 64 && bmn >= pw.base && bmx <= pw.top) {
      if constexpr (kAvx2) counted = PairIndicesAvx2(rb, pw);
      else counted = PairIndicesBody(rb, pw);
      if (counted) pw.Written();
    }
    if (!counted) {
      if (n == 64) {
        for (int i = 0; i < 64; i += 4) {
          ++h0[rb[i]];
          ++h1[rb[i + 1]];
          ++h2[rb[i + 2]];
          ++h3[rb[i + 3]];
        }
      } else {
        for (int i = 0; i < n; ++i) ++h0[rb[i]];
      }
    }
    rs += s;
    rxs += static_cast<int64_t>(s) * b + sx;
    mx = std::max<int>(mx, bmx);
    mn = std::min<int>(mn, bmn);
  }
  pw.CountPending();
  return {rs, rxs, mx, mn};
}

// The row loops are built for AVX-512, AVX2 and the base instruction set; the processor picks
// at the first call (no load-time resolver, which would run before a sanitizer's runtime is
// up), within the limit tests may set (platform/base/cpu.h).
bool HasAvx2() { return dra::PixelLoops() >= dra::PixelInstructions::Avx2; }
bool HasAvx512Bw() { return dra::PixelLoops() >= dra::PixelInstructions::Avx512; }

[[gnu::target("avx2")]] RowSums RowPassAvx2(const int16_t* r, int x1, int x2, int32_t* col, int16_t* blockMax,
                                            uint32_t* h0, uint32_t* h1, uint32_t* h2, uint32_t* h3,
                                            PairWindow& pw) {
  return RowPassBody<true>(r, x1, x2, col, blockMax, h0, h1, h2, h3, pw);
}

// Pieces of the AVX-512 row pass. (The masked forms keep GCC 12 from taking the intrinsics'
// undefined inputs for uninitialised.)
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline __m256i Low256(__m512i v) {
  return _mm512_maskz_extracti64x4_epi64(0xF, v, 0);
}
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline __m256i High256(__m512i v) {
  return _mm512_maskz_extracti64x4_epi64(0xF, v, 1);
}
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline __m512i Widen16(__m256i v) {
  return _mm512_maskz_cvtepi16_epi32(0xFFFF, v);
}
// Highest and lowest of 32 levels: the lanes folded to eight, then the unsigned minimum of
// the levels flipped so that their order becomes the unsigned one.
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline __m128i Fold8(__m512i v, bool highest) {
  const __m256i lo = Low256(v), hi = High256(v);
  const __m256i m = highest ? _mm256_max_epi16(lo, hi) : _mm256_min_epi16(lo, hi);
  const __m128i l = _mm256_castsi256_si128(m), h = _mm256_extracti128_si256(m, 1);
  return highest ? _mm_max_epi16(l, h) : _mm_min_epi16(l, h);
}
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline int MaxLevel(__m512i v) {
  const __m128i m = _mm_minpos_epu16(_mm_xor_si128(Fold8(v, true), _mm_set1_epi16(0x7FFF)));
  return static_cast<int16_t>(_mm_cvtsi128_si32(m) ^ 0x7FFF);
}
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline int MinLevel(__m512i v) {
  const __m128i m = _mm_minpos_epu16(_mm_xor_si128(Fold8(v, false), _mm_set1_epi16(INT16_MIN)));
  return static_cast<int16_t>(_mm_cvtsi128_si32(m) ^ 0x8000);
}

// The row pass with AVX-512, written out: the row and x-weighted sums stay in 32-bit lanes over
// stretches of up to 64 blocks and are added up once per stretch (the sum of the blocks'
// offsets comes from the running sums: sum k s_k = K S - sum over k of the sum up to k), and
// a block is reduced only to its highest level.
[[gnu::target("avx512f,avx512bw")]] RowSums RowPassAvx512(const int16_t* r, int x1, int x2, int32_t* col,
                                                         int16_t* blockMax, uint32_t* h0, uint32_t* h1,
                                                         uint32_t* h2, uint32_t* h3, PairWindow& pw) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i ones = _mm512_set1_epi16(1);
  const __m512i i0 = _mm512_loadu_si512(kBlock.i);
  const __m512i i1 = _mm512_loadu_si512(kBlock.i + 32);
  const bool pairs = pw.pairs != nullptr;
  const __m512i base = _mm512_set1_epi16(pairs ? static_cast<int16_t>(pw.base) : int16_t{0});
  const __m512i maxOffset = _mm512_set1_epi16(static_cast<int16_t>((kPairLevels - 1) << pw.shift));
  const __m512i low = _mm512_set1_epi16(pw.lowBits);
  const __m128i shift = _mm_cvtsi32_si128(pw.shift);
  const __m512i weights = _mm512_set1_epi32(0x00010000 | kPairLevels);
  __m512i vmx = _mm512_set1_epi16(INT16_MIN), vmn = _mm512_set1_epi16(INT16_MAX);
  int64_t rs = 0, rxs = 0;
  int b = x1;
  while (x2 - b + 1 >= 64) {
    const int b0 = b;
    const int K = std::min(64, (x2 - b + 1) / 64);
    __m512i s = zero, sx = zero, cum = zero;
    for (int k = 0; k < K; ++k, b += 64) {
      const int16_t* rb = r + b;
      const __m512i a = _mm512_loadu_si512(rb);
      const __m512i c = _mm512_loadu_si512(rb + 32);
      int32_t* cb = col + b;
      _mm512_storeu_si512(cb, _mm512_add_epi32(_mm512_loadu_si512(cb), Widen16(Low256(a))));
      _mm512_storeu_si512(cb + 16, _mm512_add_epi32(_mm512_loadu_si512(cb + 16),
                                                    Widen16(High256(a))));
      _mm512_storeu_si512(cb + 32, _mm512_add_epi32(_mm512_loadu_si512(cb + 32),
                                                    Widen16(Low256(c))));
      _mm512_storeu_si512(cb + 48, _mm512_add_epi32(_mm512_loadu_si512(cb + 48),
                                                    Widen16(High256(c))));
      s = _mm512_add_epi32(s, _mm512_add_epi32(_mm512_madd_epi16(a, ones), _mm512_madd_epi16(c, ones)));
      sx = _mm512_add_epi32(sx, _mm512_add_epi32(_mm512_madd_epi16(a, i0), _mm512_madd_epi16(c, i1)));
      cum = _mm512_add_epi32(cum, s);
      const __m512i bm = _mm512_max_epi16(a, c);
      vmx = _mm512_max_epi16(vmx, bm);
      vmn = _mm512_min_epi16(vmn, _mm512_min_epi16(a, c));
      *blockMax++ = static_cast<int16_t>(MaxLevel(bm));

      const __m512i first = _mm512_set1_epi16(rb[0]);
      if ((_mm512_cmpneq_epi16_mask(a, first) | _mm512_cmpneq_epi16_mask(c, first)) == 0) {
        h0[rb[0]] += 64;
        continue;
      }
      if (pairs) {
        const __m512i d0 = _mm512_sub_epi16(a, base);
        const __m512i d1 = _mm512_sub_epi16(c, base);
        if ((_mm512_cmpgt_epu16_mask(d0, maxOffset) | _mm512_cmpgt_epu16_mask(d1, maxOffset) |
             _mm512_test_epi16_mask(_mm512_or_si512(d0, d1), low)) == 0) {
          uint32_t* idx = pw.Slot();
          _mm512_storeu_si512(idx, _mm512_madd_epi16(_mm512_srl_epi16(d0, shift), weights));
          _mm512_storeu_si512(idx + 16, _mm512_madd_epi16(_mm512_srl_epi16(d1, shift), weights));
          pw.Written();
          continue;
        }
      }
      for (int i = 0; i < 64; i += 4) {
        ++h0[rb[i]];
        ++h1[rb[i + 1]];
        ++h2[rb[i + 2]];
        ++h3[rb[i + 3]];
      }
    }
    const int64_t S = HorizontalSum64(Widen32(zero, s));
    const int64_t C = HorizontalSum64(Widen32(zero, cum));
    rs += S;
    rxs += static_cast<int64_t>(b0) * S + 64 * (K * S - C) + HorizontalSum64(Widen32(zero, sx));
  }
  pw.CountPending();
  int mx = INT16_MIN, mn = INT16_MAX;
  if (b > x1) {
    mx = MaxLevel(vmx);
    mn = MinLevel(vmn);
  }
  if (b <= x2) {  // the last, shorter block
    int16_t tmx = INT16_MIN;
    for (int x = b; x <= x2; ++x) {
      const int16_t v = r[x];
      col[x] += v;
      rs += v;
      rxs += static_cast<int64_t>(v) * x;
      tmx = std::max(tmx, v);
      mn = std::min<int>(mn, v);
      ++h0[v];
    }
    *blockMax = tmx;
    mx = std::max<int>(mx, tmx);
  }
  return {rs, rxs, mx, mn};
}

RowSums RowPass(const int16_t* r, int x1, int x2, int32_t* col, int16_t* blockMax, uint32_t* h0, uint32_t* h1,
                uint32_t* h2, uint32_t* h3, PairWindow& pw) {
  if (HasAvx512Bw()) return RowPassAvx512(r, x1, x2, col, blockMax, h0, h1, h2, h3, pw);
  if (HasAvx2()) return RowPassAvx2(r, x1, x2, col, blockMax, h0, h1, h2, h3, pw);
  return RowPassBody<false>(r, x1, x2, col, blockMax, h0, h1, h2, h3, pw);
}

int64_t SumRange(const int16_t* r, int from, int to) {
  int64_t s = 0;
  for (int x = from; x < to; ++x) s += r[x];
  return s;
}

// Index of the first run at or below row y (runs are in increasing rows).
std::size_t FirstRunFrom(const RunList& runs, int y) {
  return static_cast<std::size_t>(
      std::lower_bound(runs.begin(), runs.end(), y, [](const Run& r, int row) { return r.row < row; }) - runs.begin());
}

// First column of row r (columns x1..x2, block maxima bmax) that holds the level mx.
int FirstAt(const int16_t* r, int x1, const int16_t* bmax, int mx) {
  int k = 0;
  while (bmax[k] != mx) ++k;
  int i = x1 + 64 * k;
  while (r[i] != mx) ++i;
  return i;
}

// Moves the pair counts into the level tables, the first level of a pair into t0 and the
// second into t1, and leaves the pair table clear.
void FoldPairs(const PairWindow& w, uint32_t* t0, uint32_t* t1) {
  if (!w.used) return;
  uint32_t second[kPairLevels] = {};
  for (int a = 0; a < kPairLevels; ++a) {
    uint32_t* row = w.pairs + kPairLevels * a;
    uint32_t first = 0;
    for (int b = 0; b < kPairLevels; ++b) {
      first += row[b];
      second[b] += row[b];
      row[b] = 0;
    }
    t0[w.base + (a << w.shift)] += first;
  }
  for (int b = 0; b < kPairLevels; ++b) t1[w.base + (b << w.shift)] += second[b];
}

// The single pass over the chunks of rows of part `part` of `parts`.
void HistogramRows(const FrameView& frame, const RunList& runs, int parts, int part, ComputeWork& work,
                   PassPart& P) {
  const int W = frame.width;
  uint32_t* h0 = P.Table(0);
  uint32_t* h1 = P.Table(1);
  uint32_t* h2 = P.Table(2);
  uint32_t* h3 = P.Table(3);
  PairWindow pw;
  if (work.pairBase != INT_MAX && getenv("NOPAIR") == nullptr) {
    pw.base = work.pairBase;
    pw.shift = work.pairShift;
    pw.top = pw.base + ((kPairLevels - 1) << pw.shift);
    pw.lowBits = static_cast<int16_t>((1 << pw.shift) - 1);
    pw.pairs = P.Pairs();
    pw.idx = P.PairIndices();
  }
  P.col32.assign(static_cast<std::size_t>(W), 0);
  P.columns.assign(static_cast<std::size_t>(W), 0);
  int rowsInCol32 = 0;
  auto flushColumns = [&] {
    for (int x = 0; x < W; ++x) {
      P.columns[static_cast<std::size_t>(x)] += P.col32[static_cast<std::size_t>(x)];
      P.col32[static_cast<std::size_t>(x)] = 0;
    }
    rowsInCol32 = 0;
  };

  int peak = INT_MIN, valley = INT_MAX;
  int64_t total = 0, apSum = 0, apCount = 0;
  ForChunks(frame.height, parts, part, [&](int y0, int y1) {
    std::size_t ri = FirstRunFrom(runs, y0);
    for (int y = y0; y < y1; ++y) {
      const int16_t* r = frame.Row(y);
      while (ri < runs.size() && runs[ri].row < y) ++ri;
      if (ri >= runs.size() || runs[ri].row != y) {
        total += SumRange(r, 0, W);
        continue;
      }
      const int x1 = std::max(runs[ri].first, 0);
      const int x2 = std::min(runs[ri].last, W - 1);
      if (x1 > x2) {
        total += SumRange(r, 0, W);
        continue;
      }
      total += SumRange(r, 0, x1) + SumRange(r, x2 + 1, W);

      int16_t* bmax = work.blockMax.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(work.blocksPerRow);
      const RowSums sums = RowPass(r, x1, x2, P.col32.data(), bmax, h0, h1, h2, h3, pw);
      const int64_t rs = sums.sum, rxs = sums.sumX;
      const int mx = sums.max, mn = sums.min;
      if (++rowsInCol32 == 32768) flushColumns();
      work.rows[static_cast<std::size_t>(y)] = rs;
      work.rowsX[static_cast<std::size_t>(y)] = rxs;
      work.rowMax[static_cast<std::size_t>(y)] = static_cast<int16_t>(mx);
      total += rs;
      apSum += rs;
      apCount += x2 - x1 + 1;
      if (mx > peak) {
        peak = mx;
        P.peakLoc = {static_cast<double>(FirstAt(r, x1, bmax, mx)), static_cast<double>(y)};
      }
      if (mn < valley) {
        valley = mn;
        int i = x1;
        while (r[i] != mn) ++i;
        P.valleyLoc = {static_cast<double>(i), static_cast<double>(y)};
      }
    }
    });
  flushColumns();
  if (pw.pairs) FoldPairs(pw, h0, h1);
  P.total = total;
  P.apSum = apSum;
  P.apCount = apCount;
  P.peak = peak;
  P.valley = valley;
}

// The loops over the levels (up to 65,536 of them, whatever the size of the frame) are built
// for AVX-512, AVX2 and the base set like the row loops.

// Adds four tables into the counts over n levels and clears them.
[[gnu::always_inline]] inline void MergeBody(uint32_t* __restrict counts, uint32_t* __restrict t0,
                                             uint32_t* __restrict t1, uint32_t* __restrict t2,
                                             uint32_t* __restrict t3, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    counts[i] += t0[i] + t1[i] + t2[i] + t3[i];
    t0[i] = 0;
    t1[i] = 0;
    t2[i] = 0;
    t3[i] = 0;
  }
}
[[gnu::target("avx512f,avx512bw,prefer-vector-width=512")]] void MergeAvx512(
    uint32_t* __restrict counts, uint32_t* __restrict t0, uint32_t* __restrict t1, uint32_t* __restrict t2,
    uint32_t* __restrict t3, std::size_t n) {
  MergeBody(counts, t0, t1, t2, t3, n);
}
[[gnu::target("avx2")]] void MergeAvx2(uint32_t* __restrict counts, uint32_t* __restrict t0,
                                       uint32_t* __restrict t1, uint32_t* __restrict t2,
                                       uint32_t* __restrict t3, std::size_t n) {
  MergeBody(counts, t0, t1, t2, t3, n);
}

// Adds a part's per-level tables over levels from..to into the counts and clears them there.
void MergeLevels(PassPart& P, int from, int to, uint32_t* counts) {
  const int lo = std::max(from, P.valley), hi = std::min(to, P.peak);
  if (lo > hi) return;
  const std::size_t n = static_cast<std::size_t>(hi - lo + 1);
  uint32_t* t[4];
  for (int i = 0; i < 4; ++i) t[i] = P.Table(i) + lo;
  if (HasAvx512Bw()) MergeAvx512(counts + lo, t[0], t[1], t[2], t[3], n);
  else if (HasAvx2()) MergeAvx2(counts + lo, t[0], t[1], t[2], t[3], n);
  else MergeBody(counts + lo, t[0], t[1], t[2], t[3], n);
}

// The most frequent level of from..to (the lowest of equals) and the low eight bits of every
// level that occurs there: the largest count, the bits and the first level with that count
// in three plain loops, each of which vectorises.
[[gnu::always_inline]] inline LevelSurvey SurveyBody(const uint32_t* counts, int from, int to) {
  LevelSurvey s;
  if (from > to) return s;
  const uint32_t* c = counts + from;
  const std::size_t n = static_cast<std::size_t>(to - from + 1);
  uint32_t most = 0;
  for (std::size_t i = 0; i < n; ++i) most = std::max(most, c[i]);
  // Only the low eight bits of the levels are wanted: those of z are those of its offset from
  // the multiple of 256 at or below `from`.
  const uint32_t start = static_cast<uint32_t>(from) & 255u;
  uint32_t offsets = 0;
  for (std::size_t i = 0; i < n; ++i) offsets |= c[i] != 0 ? start + static_cast<uint32_t>(i) : 0u;
  const int bits = static_cast<int>(offsets & 255u);
  s.count = most;
  s.bits = bits;
  if (most != 0) {
    int z = from;
    while (counts[z] != most) ++z;
    s.level = z;
  }
  return s;
}
[[gnu::target("avx512f,avx512bw,prefer-vector-width=512")]] LevelSurvey SurveyAvx512(const uint32_t* counts, int from,
                                                                                  int to) {
  return SurveyBody(counts, from, to);
}
[[gnu::target("avx2")]] LevelSurvey SurveyAvx2(const uint32_t* counts, int from, int to) {
  return SurveyBody(counts, from, to);
}
LevelSurvey SurveyLevels(const uint32_t* counts, int from, int to) {
  if (HasAvx512Bw()) return SurveyAvx512(counts, from, to);
  if (HasAvx2()) return SurveyAvx2(counts, from, to);
  return SurveyBody(counts, from, to);
}

// The pair window of the next pass: 64 levels around the most frequent one, spaced as finely
// as the levels that occur (a frame of whole counts with F fraction bits has levels 2^F apart).
void ChoosePairWindow(ComputeWork& work, const LevelSurvey& s) {
  if (s.count == 0) {
    work.pairBase = INT_MAX;
    return;
  }
  int shift = 0;
  while (shift < 8 && ((s.bits | s.level) & (1 << shift)) == 0) ++shift;
  const int step = 1 << shift;
  work.pairShift = shift;
  const int highestBase = (INT16_MAX - (kPairLevels - 1) * step) & ~(step - 1);
  work.pairBase = std::min(std::max(s.level - (kPairLevels / 2 - 1) * step, work.minLevel), highestBase);
}

}  // namespace

int64_t Histograms(const FrameView& frame, const RunList& runs, ComputeWork& work) {
  const int W = std::max(frame.width, 0);
  const int H = std::max(frame.height, 0);
  // Only the levels of the previous frame can be non-zero.
  if (work.countsUsed)
    std::fill(work.counts.begin() + (work.minLevel + 32768), work.counts.begin() + (work.maxLevel + 32769), 0u);
  work.countsUsed = false;
  work.columns.assign(static_cast<std::size_t>(W), 0);
  work.rows.assign(static_cast<std::size_t>(H), 0);
  work.rowsX.assign(static_cast<std::size_t>(H), 0);
  work.rowMax.assign(static_cast<std::size_t>(H), INT16_MIN);
  work.blocksPerRow = (W + 63) / 64;
  const std::size_t blocks = static_cast<std::size_t>(H) * static_cast<std::size_t>(work.blocksPerRow);
  if (work.blockMax.size() < blocks) work.blockMax.resize(blocks);
  work.peakLoc = {0, 0};
  work.valleyLoc = {0, 0};
  work.frameTotal = 0;
  work.apertureSum = 0;
  work.apertureCount = 0;
  work.minLevel = 0;
  work.maxLevel = 0;
  if (runs.empty() || W == 0) return 0;

  // Chunks of rows dealt to the parts; every sum is the same exact integer whatever the
  // parts, and of equal extremes the earliest in row-major order wins, as in a single pass.
  const int parts = PartsFor(frame, work);
  RunParts(work, parts, [&](int p) {
    HistogramRows(frame, runs, parts, p, work, work.parts[static_cast<std::size_t>(p)]);
  });

  int peak = INT_MIN, valley = INT_MAX;
  int64_t total = 0, apSum = 0, apCount = 0;
  for (int p = 0; p < parts; ++p) {
    const PassPart& P = work.parts[static_cast<std::size_t>(p)];
    total += P.total;
    apSum += P.apSum;
    apCount += P.apCount;
    if (P.apCount == 0) continue;
    if (P.peak > peak || (P.peak == peak && Before(P.peakLoc, work.peakLoc))) {
      peak = P.peak;
      work.peakLoc = P.peakLoc;
    }
    if (P.valley < valley || (P.valley == valley && Before(P.valleyLoc, work.valleyLoc))) {
      valley = P.valley;
      work.valleyLoc = P.valleyLoc;
    }
  }
  for (int p = 0; p < parts; ++p) {
    const PassPart& P = work.parts[static_cast<std::size_t>(p)];
    for (int x = 0; x < W; ++x) work.columns[static_cast<std::size_t>(x)] += P.columns[static_cast<std::size_t>(x)];
  }

  if (apCount > 0) {
    work.minLevel = valley;
    work.maxLevel = peak;
    work.countsUsed = true;
    // The levels in slices, one per part, each slice from every part's tables.
    RunParts(work, parts, [&](int s) {
      const dra::RowRange slice = dra::SplitRows(peak - valley + 1, parts, s);
      for (int p = 0; p < parts; ++p) {
        PassPart& P = work.parts[static_cast<std::size_t>(p)];
        if (P.apCount > 0)
          MergeLevels(P, valley + slice.first, valley + slice.last - 1, work.counts.data() + 32768);
      }
      work.parts[static_cast<std::size_t>(s)].survey =
          SurveyLevels(work.counts.data() + 32768, valley + slice.first, valley + slice.last - 1);
    });
    LevelSurvey all;
    for (int p = 0; p < parts; ++p) {
      const LevelSurvey& s = work.parts[static_cast<std::size_t>(p)].survey;
      if (s.count > all.count) {
        all.count = s.count;
        all.level = s.level;
      }
      all.bits |= s.bits;
    }
    ChoosePairWindow(work, all);
  } else {
    work.pairBase = INT_MAX;
  }
  work.frameTotal = total;
  work.apertureSum = apSum;
  work.apertureCount = apCount;
  return total;
}
// ---- Quantitative results -------------------------------------------------------------------

namespace {

// Adds clip sums taken with columns counted from x0 (column x0 + i counted as i) to sums over
// frame columns.
[[gnu::always_inline]] inline void AddFromColumn(int64_t x0, int64_t le, int64_t lex, int64_t ln, int64_t lnx,
                                                 int64_t lnxx, int64_t& e, int64_t& ex, int64_t& n, int64_t& nx,
                                                 int64_t& nxx) {
  e += le;
  ex += x0 * le + lex;
  n += ln;
  nx += x0 * ln + lnx;
  nxx += x0 * x0 * ln + 2 * x0 * lnx + lnxx;
}

// Sums over the pixels of row r, columns x1..x2, at or above `clip`: energy e, sum v x, count
// n, sum x, sum x^2. Blocks of 64 columns: every block sum fits 32 bits, so that the loop
// vectorises.
[[gnu::always_inline]] inline void ClipRowSumsBody(const int16_t* r, int x1, int x2, int16_t clip, int64_t& e,
                                                   int64_t& ex, int64_t& n, int64_t& nx, int64_t& nxx) {
  for (int b = x1; b <= x2; b += 64) {
    const int len = std::min(64, x2 - b + 1);
    const int16_t* rb = r + b;
    int32_t be = 0, bex = 0, bn = 0, bnx = 0, bnxx = 0;
    for (int i = 0; i < len; ++i) {
      const int32_t v = rb[i];
      const int32_t m = v >= clip ? 1 : 0;
      const int32_t vm = v & -m;
      be += vm;
      bex += vm * kBlock.i[i];
      bn += m;
      bnx += m * kBlock.i[i];
      bnxx += m * kBlock.ii[i];
    }
    AddFromColumn(b, be, bex, bn, bnx, bnxx, e, ex, n, nx, nxx);
  }
}

// The columns i..len - 1 of a stretch that the vector loops leave (fewer than 64), one by one.
[[gnu::always_inline]] inline void ClipTail(const int16_t* rb, int i, int len, int16_t clip, int64_t& ce,
                                            int64_t& cex, int64_t& cn, int64_t& cnx, int64_t& cnxx) {
  for (; i < len; ++i) {
    const int v = rb[i];
    if (v < clip) continue;
    ce += v;
    cex += static_cast<int64_t>(v) * i;
    ++cn;
    cnx += i;
    cnxx += static_cast<int64_t>(i) * i;
  }
}

// The same with AVX2, 16 columns at a time, in stretches of up to 4096 columns whose column
// offsets fit 16 bits: multiply-and-add gives the x-weighted sums in 32-bit lanes, which are
// moved to 64-bit lanes every 64 columns (a lane then holds at most 2^30).
[[gnu::target("avx2")]] void ClipRowSumsAvx2(const int16_t* r, int x1, int x2, int16_t clip, int64_t& e, int64_t& ex,
                                             int64_t& n, int64_t& nx, int64_t& nxx) {
  const __m256i clipV = _mm256_set1_epi16(clip);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i all = _mm256_set1_epi16(-1);
  const __m256i step = _mm256_set1_epi16(16);
  const __m256i zero = _mm256_setzero_si256();
  for (int c0 = x1; c0 <= x2; c0 += 4096) {
    const int len = std::min(4096, x2 - c0 + 1);
    const int16_t* rb = r + c0;
    __m256i ae = zero, an = zero, anx = zero, aex = zero, axx = zero;
    __m256i xv = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    int i = 0;
    for (; i + 64 <= len; i += 64) {
      __m256i ex32 = zero, xx32 = zero;
      for (int k = 0; k < 64; k += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb + i + k));
        const __m256i m = _mm256_andnot_si256(_mm256_cmpgt_epi16(clipV, v), all);  // v >= clip
        const __m256i vm = _mm256_and_si256(v, m);
        ae = _mm256_add_epi32(ae, _mm256_madd_epi16(vm, ones));
        ex32 = _mm256_add_epi32(ex32, _mm256_madd_epi16(vm, xv));
        an = _mm256_sub_epi16(an, m);
        anx = _mm256_sub_epi32(anx, _mm256_madd_epi16(m, xv));
        const __m256i mx = _mm256_and_si256(m, xv);
        xx32 = _mm256_add_epi32(xx32, _mm256_madd_epi16(mx, xv));
        xv = _mm256_add_epi16(xv, step);
      }
      aex = Widen32(aex, ex32);
      axx = Widen32(axx, xx32);
    }
    int64_t ce = HorizontalSum64(Widen32(zero, ae));
    int64_t cex = HorizontalSum64(aex);
    int64_t cn = HorizontalSum64(Widen32(zero, _mm256_madd_epi16(an, ones)));
    int64_t cnx = HorizontalSum64(Widen32(zero, anx));
    int64_t cnxx = HorizontalSum64(axx);
    ClipTail(rb, i, len, clip, ce, cex, cn, cnx, cnxx);
    AddFromColumn(c0, ce, cex, cn, cnx, cnxx, e, ex, n, nx, nxx);
  }
}

// The same with AVX-512, 32 columns at a time (every lane holds at most half the AVX2 sums).
// (The masked forms keep GCC 12 from taking the intrinsics' undefined inputs for uninitialised.)
[[gnu::target("avx512f,avx512bw")]] void ClipRowSumsAvx512(const int16_t* r, int x1, int x2, int16_t clip,
                                                            int64_t& e, int64_t& ex, int64_t& n, int64_t& nx,
                                                            int64_t& nxx) {
  const __m512i clipV = _mm512_set1_epi16(clip);
  const __m512i ones = _mm512_set1_epi16(1);
  const __m512i step = _mm512_set1_epi16(32);
  const __m512i zero = _mm512_setzero_si512();
  for (int c0 = x1; c0 <= x2; c0 += 4096) {
    const int len = std::min(4096, x2 - c0 + 1);
    const int16_t* rb = r + c0;
    __m512i ae = zero, an = zero, anx = zero, aex = zero, axx = zero;
    __m512i xv = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11,
                                  10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    int i = 0;
    for (; i + 64 <= len; i += 64) {
      __m512i ex32 = zero, xx32 = zero;
      for (int k = 0; k < 64; k += 32) {
        const __m512i v = _mm512_loadu_si512(rb + i + k);
        const __mmask32 at = _mm512_cmpge_epi16_mask(v, clipV);
        const __m512i m = _mm512_movm_epi16(at);  // -1 where v >= clip
        const __m512i vm = _mm512_maskz_mov_epi16(at, v);
        ae = _mm512_add_epi32(ae, _mm512_madd_epi16(vm, ones));
        ex32 = _mm512_add_epi32(ex32, _mm512_madd_epi16(vm, xv));
        an = _mm512_sub_epi16(an, m);
        anx = _mm512_sub_epi32(anx, _mm512_madd_epi16(m, xv));
        const __m512i mx = _mm512_maskz_mov_epi16(at, xv);
        xx32 = _mm512_add_epi32(xx32, _mm512_madd_epi16(mx, xv));
        xv = _mm512_add_epi16(xv, step);
      }
      aex = Widen32(aex, ex32);
      axx = Widen32(axx, xx32);
    }
    int64_t ce = HorizontalSum64(Widen32(zero, ae));
    int64_t cex = HorizontalSum64(aex);
    int64_t cn = HorizontalSum64(Widen32(zero, _mm512_madd_epi16(an, ones)));
    int64_t cnx = HorizontalSum64(Widen32(zero, anx));
    int64_t cnxx = HorizontalSum64(axx);
    ClipTail(rb, i, len, clip, ce, cex, cn, cnx, cnxx);
    AddFromColumn(c0, ce, cex, cn, cnx, cnxx, e, ex, n, nx, nxx);
  }
}

void ClipRowSums(const int16_t* r, int x1, int x2, int16_t clip, int64_t& e, int64_t& ex, int64_t& n, int64_t& nx,
                 int64_t& nxx) {
  if (HasAvx512Bw()) ClipRowSumsAvx512(r, x1, x2, clip, e, ex, n, nx, nxx);
  else if (HasAvx2()) ClipRowSumsAvx2(r, x1, x2, clip, e, ex, n, nx, nxx);
  else ClipRowSumsBody(r, x1, x2, clip, e, ex, n, nx, nxx);
}

}  // namespace

namespace {

// Energy (sum of level x count) and pixel count of the levels from..to, all at or above 0.
struct LevelSums {
  int64_t energy = 0, count = 0;
};
[[gnu::always_inline]] inline LevelSums LevelSumsBody(const uint32_t* counts, int from, int to) {
  uint64_t e = 0, n = 0;
  for (int z = from; z <= to; ++z) {
    e += static_cast<uint64_t>(counts[z]) * static_cast<uint32_t>(z);
    n += counts[z];
  }
  return {static_cast<int64_t>(e), static_cast<int64_t>(n)};
}
[[gnu::target("avx512f,avx512bw,prefer-vector-width=512")]] LevelSums LevelSumsAvx512(const uint32_t* counts,
                                                                                    int from, int to) {
  return LevelSumsBody(counts, from, to);
}
[[gnu::target("avx2")]] LevelSums LevelSumsAvx2(const uint32_t* counts, int from, int to) {
  return LevelSumsBody(counts, from, to);
}
// The same for any levels (those below 0 one by one).
LevelSums SumLevels(const uint32_t* counts, int from, int to) {
  LevelSums s;
  for (; from <= to && from < 0; ++from) {
    s.energy += static_cast<int64_t>(from) * counts[from];
    s.count += counts[from];
  }
  if (from > to) return s;
  const LevelSums t = HasAvx512Bw() ? LevelSumsAvx512(counts, from, to)
                      : HasAvx2()   ? LevelSumsAvx2(counts, from, to)
                                    : LevelSumsBody(counts, from, to);
  return {s.energy + t.energy, s.count + t.count};
}

}  // namespace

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
  if (method == 4 || (comp.Tophat && method >= 0 && method <= 2)) {
    const double f = method == 4 ? comp.ClipHigh * 0.01 : 0.8;
    clip = SafeInt(std::trunc(peak * f + 1));
  } else {
    const double target = apertureTotal * (method == 3 ? comp.ClipHigh * 0.01 : 0.865);
    if (target > 0) {
      // Whole numbers far below 2^53: the integer sum compares as the same double would.
      int64_t sum = 0;
      int z = peak;
      clip = peak;
      // Whole blocks of 64 levels at or above 0 first: their energies are never negative, so
      // that when a block leaves the sum below the target, so does every level of it.
      const uint32_t* counts = work.counts.data() + 32768;
      while (work.apertureCount > 0 && z - 63 >= std::max(lowest, 0) && z <= work.maxLevel) {
        const int64_t block = SumLevels(counts, z - 63, z).energy;
        if (!(static_cast<double>(sum + block) < target)) break;
        sum += block;
        clip = z - 63;
        z -= 64;
      }
      while (static_cast<double>(sum) < target && z >= lowest) {
        sum += static_cast<int64_t>(z) * work.Count(z);
        clip = z;
        --z;
      }
    } else {
      clip = peak + 1;
    }
  }
  work.clip = clip;

  // Energy and area of the clip region from the level counts.
  int64_t E = 0, area = 0;
  if (work.apertureCount > 0) {
    const LevelSums region =
        SumLevels(work.counts.data() + 32768, std::max(clip, work.minLevel), std::min(peak, work.maxLevel));
    E = region.energy;
    area = region.count;
  }

  // Centroid sums and the unweighted sums of the ellipse over the clip region: only the
  // blocks of 64 columns whose highest level reaches the clip are read.
  __int128 sx = 0, sy = 0;
  work.clipN = 0;
  work.clipSx = work.clipSy = work.clipSxx = work.clipSyy = work.clipSxy = 0;
  if (area > 0) {
    const int parts = PartsFor(frame, work);
    const int16_t clip16 = static_cast<int16_t>(std::clamp(clip, INT16_MIN, INT16_MAX));
    RunParts(work, parts, [&](int p) {
      PassPart& P = work.parts[static_cast<std::size_t>(p)];
      P.sx = P.sy = P.n = P.nx = P.ny = P.nxx = P.nyy = P.nxy = 0;
      ForChunks(frame.height, parts, p, [&](int y0, int y1) {
        for (std::size_t i = FirstRunFrom(work.runs, y0); i < work.runs.size(); ++i) {
          const Run& run = work.runs[i];
          const int y = run.row;
          if (y >= y1) break;
          if (y < 0 || work.rowMax[static_cast<std::size_t>(y)] < clip) continue;
          const int16_t* r = frame.Row(y);
          const int x1 = std::max(run.first, 0), x2 = std::min(run.last, frame.width - 1);
          const int16_t* bmax =
              work.blockMax.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(work.blocksPerRow);
          int64_t e = 0, ex = 0, n = 0, nx = 0, nxx = 0;
          for (int b = x1, k = 0; b <= x2; b += 64, ++k) {
            if (bmax[k] < clip) continue;
            int end = b;  // a stretch of blocks that reach the clip
            while (end + 64 <= x2 && bmax[k + 1] >= clip) {
              end += 64;
              ++k;
            }
            ClipRowSums(r, b, std::min(end + 63, x2), clip16, e, ex, n, nx, nxx);
            b = end;
          }
          P.sx += ex;
          P.sy += static_cast<__int128>(e) * y;
          P.n += n;
          P.nx += nx;
          P.ny += static_cast<__int128>(n) * y;
          P.nxx += nxx;
          P.nyy += static_cast<__int128>(n) * y * y;
          P.nxy += static_cast<__int128>(nx) * y;
        }
        });
    });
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

// ---- Ellipse and widths -------------------------------------------------------------------

void Ellip(const ComputeWork& work, DRAResultsStruct& results) {
  const Central c = CentralMoments(work.clipN, work.clipSx, work.clipSy, work.clipSxx, work.clipSyy,
                                   work.clipSxy, results.Quant.Centroid.x, results.Quant.Centroid.y);
  const double sxx = static_cast<double>(c.xx), syy = static_cast<double>(c.yy), sxy = static_cast<double>(c.xy);
  const double half = (sxx - syy) / 2;
  const double L = (sxx + syy) / 2 + std::sqrt(half * half + sxy * sxy);
  if (std::fabs(sxy) > 0.001) {
    results.Ellip.Rotation = std::atan((sxx - L) / sxy) * 180 / kPi;
  } else {
    results.Ellip.Rotation = sxx < L ? 90 : 0;
  }
}

void D4sigma(const FrameView& frame, bool ellip, const ComputeWork& work, DRAResultsStruct& results) {
  DRAQuantResults& Q = results.Quant;
  const double N = Q.ApertureTotal * std::ldexp(1.0, frame.fractionBits);
  __int128 s0 = 0, sx = 0, sxx = 0, sy = 0, syy = 0, sxy = 0;
  for (std::size_t x = 0; x < work.columns.size(); ++x) {
    const __int128 c = work.columns[x];
    const __int128 xi = static_cast<__int128>(x);
    sx += c * xi;
    sxx += c * xi * xi;
  }
  for (std::size_t y = 0; y < work.rows.size(); ++y) {
    const __int128 r = work.rows[y];
    const __int128 yi = static_cast<__int128>(y);
    s0 += r;
    sy += r * yi;
    syy += r * yi * yi;
    sxy += static_cast<__int128>(work.rowsX[y]) * yi;
  }
  const Central c = CentralMoments(s0, sx, sy, sxx, syy, sxy, Q.Centroid.x, Q.Centroid.y);
  long double sumX = c.xx, sumY = c.yy;
  if (ellip) {
    const double t = std::trunc(results.Ellip.Rotation) * kDeg;
    const long double cs = std::cos(t), sn = std::sin(t);
    sumX = cs * cs * c.xx - 2 * cs * sn * c.xy + sn * sn * c.yy;
    sumY = sn * sn * c.xx + 2 * sn * cs * c.xy + cs * cs * c.yy;
  }
  if (N > 0 && sumX > 0 && sumY > 0) {
    Q.BeamWidth.x = static_cast<double>(4 * std::sqrt(sumX / N));
    Q.BeamWidth.y = static_cast<double>(4 * std::sqrt(sumY / N));
    Q.Diameter = (Q.BeamWidth.x + Q.BeamWidth.y) / 2;
  } else {
    Q.BeamWidth = {0, 0};
    Q.Diameter = 0;
  }
}

void KnifeEdge(const FrameView& frame, bool ellip, double clipLow, double clipHigh, double multiplier,
               ComputeWork& work, DRAResultsStruct& results) {
  DRAQuantResults& Q = results.Quant;
  const double scale = std::ldexp(1.0, frame.fractionBits);
  const double lo = Q.ApertureTotal * clipLow * 0.01 * scale;
  const double hi = Q.ApertureTotal * clipHigh * 0.01 * scale;
  Q.BeamWidth = {0, 0};
  Q.Diameter = 0;
  if (lo == 0 || hi == 0) return;
  const int W = frame.width, H = frame.height;

  if (!ellip) {
    double left, right, top, bottom;
    Edges(work.columns.data(), static_cast<int>(std::min<std::size_t>(W, work.columns.size())), lo, hi, left, right);
    Edges(work.rows.data(), static_cast<int>(std::min<std::size_t>(H, work.rows.size())), lo, hi, top, bottom);
    Q.BeamWidth.x = (right - left) * multiplier;
    Q.BeamWidth.y = (bottom - top) * multiplier;
    Q.Diameter = (Q.BeamWidth.x + Q.BeamWidth.y) / 2;
    return;
  }

  // Knife edges along tilted lines. Every row starts its walk at a column left of the frame
  // and moves one column per step; a pixel is therefore met at step (x - start of its row).
  double g = -results.Ellip.Rotation;
  while (g < 0) g += 360;
  while (g >= 90) g -= 90;
  double k = std::tan(g * kDeg);
  const bool steep = k > 1;
  if (steep) k = 1 / k;
  const int nSteps = 2 * W;
  auto startOfRow = [&](int y) {
    int s = 0;
    RoundToInt((steep ? (H - 1 - y) : y) * k, s);
    return -s;
  };
  auto startOfColumn = [&](int x) {
    int s = 0;
    RoundToInt((steep ? x : (W - 1 - x)) * k, s);
    return -s;
  };
  std::vector<int64_t>& steps = work.steps;
  double left, right, top, bottom;

  steps.assign(static_cast<std::size_t>(nSteps), 0);
  for (const Run& run : work.runs) {
    const int16_t* r = frame.Row(run.row);
    const int s0 = startOfRow(run.row);
    for (int x = run.first; x <= run.last; ++x) {
      const int64_t i = static_cast<int64_t>(x) - s0;
      if (i < nSteps) steps[static_cast<std::size_t>(i)] += r[x];
    }
  }
  Edges(steps.data(), nSteps, lo, hi, left, right);

  steps.assign(static_cast<std::size_t>(nSteps), 0);
  std::vector<int>& colStart = work.colStart;
  colStart.resize(static_cast<std::size_t>(W));
  for (int x = 0; x < W; ++x) colStart[static_cast<std::size_t>(x)] = startOfColumn(x);
  for (const Run& run : work.runs) {
    const int16_t* r = frame.Row(run.row);
    for (int x = run.first; x <= run.last; ++x) {
      const int64_t i = static_cast<int64_t>(run.row) - colStart[static_cast<std::size_t>(x)];
      if (i < nSteps) steps[static_cast<std::size_t>(i)] += r[x];
    }
  }
  Edges(steps.data(), nSteps, lo, hi, top, bottom);

  const double norm = std::sqrt(k * k + 1);
  const double a = (right - left) * multiplier / norm;
  const double b = (bottom - top) * multiplier / norm;
  Q.BeamWidth.x = std::max(a, b);
  Q.BeamWidth.y = std::min(a, b);
  Q.Diameter = (Q.BeamWidth.x + Q.BeamWidth.y) / 2;
}

void PeakEnergy(const FrameView& frame, bool ellip, ComputeWork& work, DRAResultsStruct& results) {
  DRAQuantResults& Q = results.Quant;
  const int W = frame.width, H = frame.height;
  const int clip = work.clip;
  std::vector<int>& rowRun = work.rowRun;
  IndexRows(work.runs, H, rowRun);
  // Whether (x, y) is an aperture pixel at or above the clip level.
  auto hit = [&](int x, int y) {
    if (y < 0 || y >= H) return false;
    const int ri = rowRun[static_cast<std::size_t>(y)];
    if (ri < 0) return false;
    const Run& run = work.runs[static_cast<std::size_t>(ri)];
    return x >= run.first && x <= run.last && frame.At(x, y) >= clip;
  };
  const double cx = Q.Centroid.x, cy = Q.Centroid.y;

  if (!ellip) {
    int ry = 0, rx = 0;
    double nx = 0, ny = 0;
    if (RoundToInt(cy, ry) && ry >= 0 && ry < H && rowRun[static_cast<std::size_t>(ry)] >= 0) {
      const Run& run = work.runs[static_cast<std::size_t>(rowRun[static_cast<std::size_t>(ry)])];
      for (int x = run.first; x <= run.last; ++x) nx += frame.At(x, ry) >= clip;
    }
    if (RoundToInt(cx, rx)) {
      for (const Run& run : work.runs) ny += hit(rx, run.row);
    }
    Q.BeamWidth = {nx, ny};
    Q.Diameter = (nx + ny) / 2;
    return;
  }

  const double c = -std::trunc(results.Ellip.Rotation) * kDeg;
  const double k = std::tan(c);
  double n1 = 0, n2 = 0, div;
  int v = 0;
  if (std::fabs(k) > 1) {
    for (const Run& run : work.runs)
      if (RoundToInt((run.row - cy) / k + cx, v)) n1 += hit(v, run.row);
    for (int x = 0; x < W; ++x)
      if (RoundToInt(-(x - cx) / k + cy, v)) n2 += hit(x, v);
    div = std::fabs(std::sin(c));
  } else {
    for (int x = 0; x < W; ++x)
      if (RoundToInt((x - cx) * k + cy, v)) n1 += hit(x, v);
    for (const Run& run : work.runs)
      if (RoundToInt(-k * (run.row - cy) + cx, v)) n2 += hit(v, run.row);
    div = std::fabs(std::cos(c));
  }
  double a = div > 0 ? n1 / div : 0, b = div > 0 ? n2 / div : 0;
  a = std::max(a, 0.0);
  b = std::max(b, 0.0);
  Q.BeamWidth.x = std::max(a, b);
  Q.BeamWidth.y = std::min(a, b);
  Q.Diameter = (Q.BeamWidth.x + Q.BeamWidth.y) / 2;
}

void BeamWidths(const FrameView& frame, const DRAComputationsStruct& comp, ComputeWork& work,
                DRAResultsStruct& results) {
  switch (comp.BeamWidthMethod) {
    case 0:
      D4sigma(frame, comp.Ellip, work, results);
      break;
    case 1:
    case 2:
      KnifeEdge(frame, comp.Ellip, comp.ClipLow, comp.ClipHigh, comp.Multiplier, work, results);
      break;
    default:
      PeakEnergy(frame, comp.Ellip, work, results);
      break;
  }
}

// ---- Divergence ---------------------------------------------------------------------------

double UnitFactor(int pixelUnits) {
  static const double kFactors[8] = {1e6, 1e6, 1000, 100, 1, 39.369923740457715, 39369.923740457714, 1e6};
  return pixelUnits >= 0 && pixelUnits <= 7 ? kFactors[pixelUnits] : 0.0;
}

void Diverg(const DRAComputationsStruct& comp, const DRACameraStruct& camera, int captureResolution,
            DRAResultsStruct& results) {
  const double r = std::ldexp(1.0, std::clamp(captureResolution, 0, 30));
  const double hs = camera.PixelHScale * r, vs = camera.PixelVScale * r;
  const double factor = UnitFactor(camera.PixelUnits);
  const tagDBLPOINT bw = results.Quant.BeamWidth;
  if (comp.DivergenceMethod == 0) {
    const double f = comp.FocalLength * factor;
    if (f != 0) {
      results.Divergence.x = std::atan(bw.x * hs / f) * 1000;
      results.Divergence.y = std::atan(bw.y * vs / f) * 1000;
    } else {
      results.Divergence = {-1, -1};
    }
    return;
  }
  const double L = comp.Separation * factor;
  // A missing length scale (no separation, or a pixel unit without a factor) answers -1.
  if (!(comp.Separation > 0) || !(L > 0)) {
    results.Divergence = {-1, -1};
    return;
  }
  const double t = results.Ellip.Rotation * kDeg;
  const double wx = std::hypot(bw.x * std::cos(t) * hs, bw.x * std::sin(t) * vs);
  const double t2 = t + 90 * kDeg;
  const double wy = std::hypot(bw.y * std::cos(t2) * hs, bw.y * std::sin(t2) * vs);
  results.Divergence.x = std::atan((wx - comp.XReferenceDiameter) * 0.5 / L) * 2000;
  results.Divergence.y = std::atan((wy - comp.YReferenceDiameter) * 0.5 / L) * 2000;
}

// ---- Top-hat ------------------------------------------------------------------------------

namespace {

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

// ---- Displayed histogram ------------------------------------------------------------------

void HistDisp(const ComputeWork& work, int pixelBits, int fractionBits, int bucketSize,
              const DRAResultsStruct& results, DRAHistStruct& h) {
  const int bits = std::clamp(pixelBits, 1, 16);
  const long long P = 1LL << bits;
  h.Max = static_cast<double>(P - 1);
  h.Min = static_cast<double>(-P);
  h.Delta = std::max(1, bucketSize);
  const long long D = h.Delta;
  h.NumberOfBuckets = static_cast<int32_t>((P + D - 1) / D * 2);

  const int k = std::clamp(fractionBits, 0, 15);
  double f = std::ldexp(1.0, k);
  double end = std::trunc(std::ceil(f * results.Quant.Peak));
  end = std::min(end, std::ldexp(1.0, k + bits) - 1);
  const double valley = results.Quant.Valley;
  const double last = valley >= 0 ? std::trunc(std::ceil(f * valley)) : -std::trunc(std::ceil(-f * valley));
  f *= static_cast<double>(D);

  double b0 = 0;
  if (last < 0) b0 = std::trunc(std::min(-std::ceil(-last / f), -std::ceil(-h.Min / static_cast<double>(D))));
  double b1 = end < 0 ? 0 : std::trunc(std::ceil(end / f));
  b1 = std::min(b1, h.Max);
  b0 = std::max(b0, h.Min);
  const long long ib0 = static_cast<long long>(b0), ib1 = static_cast<long long>(b1);
  const long long fi = static_cast<long long>(f);

  // Levels from `last` to `end`, each into its bucket (levels below the first bucket into it).
  const long long zFrom = std::max<long long>(static_cast<long long>(last), -32768);
  const long long zTo = std::min<long long>(static_cast<long long>(end), 32767);
  if (work.apertureCount > 0) {
    long long lo = std::max<long long>(zFrom, work.minLevel);
    if (last >= 0) lo = std::max(lo, 0LL);
    const long long hi = std::min<long long>(zTo, work.maxLevel);
    // A bucket at a time: the levels b * fi .. (b + 1) * fi - 1 of bucket b, summed apart.
    const uint32_t* counts = work.counts.data() + 32768;
    for (long long z = lo; z <= hi;) {
      const long long b = z >= 0 ? z / fi : -((-z + fi - 1) / fi);  // floor(z / fi)
      if (b > ib1) break;
      const long long zEnd = std::min(hi, (b + 1) * fi - 1);
      uint32_t c = 0;
      for (long long k = z; k <= zEnd; ++k) c += counts[k];
      h.HistArray[std::max(b, ib0) + 32768] += static_cast<int32_t>(c);
      z = zEnd + 1;
    }
  }
  // Largest and smallest count of buckets -32768..b1. Counts are never negative, so the
  // smallest is 0 as soon as one bucket of the range is empty; only the filled part is read.
  int32_t mx = 0;
  long long filled = 0;
  const long long bFirst = std::max<long long>(-32768, ib0), bLast = ib1;
  for (long long b = bFirst; b <= bLast; ++b) {
    const int32_t c = h.HistArray[b + 32768];
    mx = std::max(mx, c);
    filled += c != 0;
  }
  int32_t mn = 0;
  if (filled == bLast + 32769) {  // every bucket of the range holds pixels
    mn = INT32_MAX;
    for (long long b = -32768; b <= bLast; ++b) mn = std::min(mn, h.HistArray[b + 32768]);
  }
  h.BarMax = mx;
  h.BarMin = mn;
}

// ---- Automatic aperture -------------------------------------------------------------------

DRAApertureStruct AutoApertureOf(const FrameView& frame, const DRAComputationsStruct& comp,
                                 double autoApertureMult, ComputeWork& work, DRAResultsStruct& results) {
  DRAApertureStruct a{};
  Histograms(frame, work.runs, work);
  Quant(frame, comp, false, work, results);
  a.DrawShape = 0;
  if (!(results.Quant.ApertureTotal > 0)) return a;
  if (comp.Ellip) Ellip(work, results);
  KnifeEdge(frame, comp.Ellip, 10, 90, 1.561, work, results);
  a.DrawShape = 3;
  a.CenterXLoc = results.Quant.Centroid.x;
  a.CenterYLoc = results.Quant.Centroid.y;
  a.Major = autoApertureMult * results.Quant.BeamWidth.x;
  a.Minor = autoApertureMult * results.Quant.BeamWidth.y;
  a.AutoApertureMult = autoApertureMult;
  a.AutoAperture = true;
  if (a.Major > 0 && a.Minor > 0) {
    a.Rotation = comp.Ellip ? SafeInt(std::trunc(results.Ellip.Rotation)) : 0;
    GetRegion(a, frame.height, work.shape);
    ClipRegion(work.shape, frame.width, frame.height, work.runs);
  }
  return a;
}

}  // namespace dra::compute
