// Loop bodies of the per-pixel and per-level kernels, built once per instruction set
// (compute_kernels.cpp for the base set, compute_kernels_avx2.cpp, compute_kernels_avx512.cpp).
// Private to the compute library.
#pragma once

#include <immintrin.h>

#include "app/engine/compute/compute_detail.h"

namespace dra::compute::detail {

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
inline constexpr BlockIndex kBlock = MakeBlockIndex();

// Sums of 32-bit lanes moved into 64-bit lanes, and the sum of 64-bit lanes.
[[gnu::target("avx2")]] inline int64_t HorizontalSum64(__m256i v) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return _mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1);
}

[[gnu::target("avx2")]] inline __m256i Widen32(__m256i acc64, __m256i v32) {
  acc64 = _mm256_add_epi64(acc64, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(v32)));
  return _mm256_add_epi64(acc64, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(v32, 1)));
}

// (The masked forms keep GCC 12 from taking the intrinsics' undefined inputs for uninitialised.)
[[gnu::target("avx512f,avx512bw")]] inline int64_t HorizontalSum64(__m512i v) {
  const __m256i h =
      _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xF, v, 0), _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
  return HorizontalSum64(h);
}

[[gnu::target("avx512f,avx512bw")]] inline __m512i Widen32(__m512i acc64, __m512i v32) {
  acc64 = _mm512_add_epi64(acc64, _mm512_maskz_cvtepi32_epi64(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, v32, 0)));
  return _mm512_add_epi64(acc64, _mm512_maskz_cvtepi32_epi64(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, v32, 1)));
}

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


// The same with AVX2 (compute_kernels_avx2.cpp).
bool PairIndicesAvx2(const int16_t* rb, PairWindow& w);

// Counts a block of n pixels of one level v.
[[gnu::always_inline]] inline void CountFlat(int v, int n, CountTables& t) {
  if (t.Grid() && (v & t.low) == 0) {
    t.g[0][v >> t.shift] += static_cast<uint32_t>(n);
  } else {
    t.h[0][v] += static_cast<uint32_t>(n);
    t.Received(v, v);
  }
}

// The tables one-by-one counts of a block go to: the step tables (with their shift) when all
// its levels lie on the grid (onGrid), else the level tables, which then received mn..mx.
struct OneByOne {
  uint32_t* const* tab;
  int shift;
};
[[gnu::always_inline]] inline OneByOne TablesFor(bool onGrid, int mn, int mx, CountTables& t) {
  if (onGrid) return {t.g, t.shift};
  t.Received(mn, mx);
  return {t.h, 0};
}

// Counts the n pixels of a block one by one, into TablesFor(onGrid, mn, mx).
[[gnu::always_inline]] inline void CountBlock(const int16_t* rb, int n, bool onGrid, int mn, int mx, CountTables& t) {
  const auto [tab, s] = TablesFor(onGrid, mn, mx, t);
  uint32_t *t0 = tab[0], *t1 = tab[1], *t2 = tab[2], *t3 = tab[3];
  // The level tables without a shift, so that an increment is a load of the level and an add
  // to memory, as in the plainest count.
  auto index = [s](int16_t v) { return static_cast<std::ptrdiff_t>(v) >> s; };
  if (n == 64 && s == 0) {
    for (int i = 0; i < 64; i += 4) {
      ++t0[rb[i]];
      ++t1[rb[i + 1]];
      ++t2[rb[i + 2]];
      ++t3[rb[i + 3]];
    }
  } else if (n == 64) {
    for (int i = 0; i < 64; i += 4) {
      ++t0[index(rb[i])];
      ++t1[index(rb[i + 1])];
      ++t2[index(rb[i + 2])];
      ++t3[index(rb[i + 3])];
    }
  } else {
    for (int i = 0; i < n; ++i) ++t0[index(rb[i])];
  }
}

// Counts the pixels i of a block of 64 whose bit i of `mask` is set, one by one, as CountBlock.
[[gnu::always_inline]] inline void CountMasked(const int16_t* rb, uint64_t mask, bool onGrid, int mn, int mx,
                                               CountTables& t) {
  const auto [tab, s] = TablesFor(onGrid, mn, mx, t);
  for (; mask != 0; mask &= mask - 1) {
    const int i = __builtin_ctzll(mask);
    ++tab[i & 3][rb[i] >> s];
  }
}

// A block with at least kPeel pixels at its first pixel's level counts that level at once
// (CountPeeled); before trying the pair window when at most kPeelFirst are at other levels.
constexpr int kPeel = 16;
constexpr int kPeelFirst = 32;

// Counts a block of 64 whose pixels at other levels than the first pixel's are those of
// `other` (`others` of them): the first pixel's level at once, the others one by one.
[[gnu::always_inline]] inline void CountPeeled(const int16_t* rb, uint64_t other, int others, bool onGrid, int mn,
                                               int mx, CountTables& t) {
  CountFlat(rb[0], 64 - others, t);
  CountMasked(rb, other, onGrid, mn, mx, t);
}

// One aperture row, columns x1..x2: the level counts, the column sums (into col), the row
// sums and extremes. In blocks of 64 columns whose sums fit 32 bits (64 x 32767 x 63 < 2^31),
// so that the loop vectorises; a block of one level (a flat background, a saturated top) is
// counted at once, a block on the pair window by pairs, other blocks into four interleaved
// tables so that runs of equal levels do not wait on each other.
template <bool kAvx2>
[[gnu::always_inline]] inline RowSums RowPassBody(const int16_t* r, int x1, int x2, int32_t* col, int16_t* blockMax, int16_t* blockMin,
                                                  CountTables& t, PairWindow& pw) {
  int64_t rs = 0, rxs = 0;
  int mx = INT16_MIN, mn = INT16_MAX;
  for (int b = x1; b <= x2; b += 64) {
    const int n = std::min(64, x2 - b + 1);
    const int16_t* rb = r + b;
    int32_t* cb = col + b;
    int32_t s = 0, sx = 0;
    int16_t bmx = INT16_MIN, bmn = INT16_MAX, bor = 0;
    for (int i = 0; i < n; ++i) {
      const int16_t v = rb[i];
      cb[i] += v;
      s += v;
      sx += static_cast<int32_t>(v) * kBlock.i[i];
      bmx = std::max(bmx, v);
      bmn = std::min(bmn, v);
      bor = static_cast<int16_t>(bor | v);
    }
    *blockMax++ = bmx;
    *blockMin++ = bmn;
    bool counted = false;
    if (bmx == bmn) {
      CountFlat(bmx, n, t);
      counted = true;
    } else if (n == 64 && !pw.levels && bmn >= pw.base && bmx <= pw.top) {
      if constexpr (kAvx2) counted = PairIndicesAvx2(rb, pw);
      else counted = PairIndicesBody(rb, pw);
      if (counted) pw.Written();
    }
    if (!counted) CountBlock(rb, n, t.Grid() && (bor & t.low) == 0, bmn, bmx, t);
    rs += s;
    rxs += static_cast<int64_t>(s) * b + sx;
    mx = std::max<int>(mx, bmx);
    mn = std::min<int>(mn, bmn);
  }
  return {rs, rxs, mx, mn};
}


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

// Whether level v lies in lo..top (top >= lo): one unsigned comparison of 16-bit differences.
[[gnu::always_inline]] inline bool InBand(int v, int16_t lo, int16_t top) {
  return static_cast<uint16_t>(v - lo) <= static_cast<uint16_t>(top - lo);
}

// Sums over the pixels of row r, columns x1..x2, with levels lo..top: energy e, sum v x, count
// n, sum x, sum x^2. Blocks of 64 columns: every block sum fits 32 bits, so that the loop
// vectorises.
[[gnu::always_inline]] inline void ClipRowSumsBody(const int16_t* r, int x1, int x2, int16_t lo, int16_t top,
                                                   int64_t& e, int64_t& ex, int64_t& n, int64_t& nx, int64_t& nxx) {
  for (int b = x1; b <= x2; b += 64) {
    const int len = std::min(64, x2 - b + 1);
    const int16_t* rb = r + b;
    int32_t be = 0, bex = 0, bn = 0, bnx = 0, bnxx = 0;
    for (int i = 0; i < len; ++i) {
      const int32_t v = rb[i];
      const int32_t m = InBand(v, lo, top) ? 1 : 0;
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
[[gnu::always_inline]] inline void ClipTail(const int16_t* rb, int i, int len, int16_t lo, int16_t top, int64_t& ce,
                                            int64_t& cex, int64_t& cn, int64_t& cnx, int64_t& cnxx) {
  for (; i < len; ++i) {
    const int v = rb[i];
    if (!InBand(v, lo, top)) continue;
    ce += v;
    cex += static_cast<int64_t>(v) * i;
    ++cn;
    cnx += i;
    cnxx += static_cast<int64_t>(i) * i;
  }
}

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

// Energy and pixel count of the levels from..to, all at or above 0.
[[gnu::always_inline]] inline LevelSums LevelSumsBody(const uint32_t* counts, int from, int to) {
  uint64_t e = 0, n = 0;
  for (int z = from; z <= to; ++z) {
    e += static_cast<uint64_t>(counts[z]) * static_cast<uint32_t>(z);
    n += counts[z];
  }
  return {static_cast<int64_t>(e), static_cast<int64_t>(n)};
}

// The kernels of each instruction set.
RowSums RowPassAvx2(const int16_t* r, int x1, int x2, int32_t* col, int16_t* blockMax, int16_t* blockMin, CountTables& t,
                    PairWindow& pw);
RowSums RowPassAvx512(const int16_t* r, int x1, int x2, int32_t* col, int16_t* blockMax, int16_t* blockMin, CountTables& t,
                      PairWindow& pw, RowClip* clip);
void ClipRowSumsAvx2(const int16_t* r, int x1, int x2, int16_t lo, int16_t top, int64_t& e, int64_t& ex, int64_t& n,
                     int64_t& nx, int64_t& nxx);
void ClipRowSumsAvx512(const int16_t* r, int x1, int x2, int16_t lo, int16_t top, int64_t& e, int64_t& ex,
                       int64_t& n, int64_t& nx, int64_t& nxx);
void MergeAvx2(uint32_t* __restrict counts, uint32_t* __restrict t0, uint32_t* __restrict t1,
               uint32_t* __restrict t2, uint32_t* __restrict t3, std::size_t n);
void MergeAvx512(uint32_t* __restrict counts, uint32_t* __restrict t0, uint32_t* __restrict t1,
                 uint32_t* __restrict t2, uint32_t* __restrict t3, std::size_t n);
LevelSurvey SurveyAvx2(const uint32_t* counts, int from, int to);
LevelSurvey SurveyAvx512(const uint32_t* counts, int from, int to);
LevelSums LevelSumsAvx2(const uint32_t* counts, int from, int to);
LevelSums LevelSumsAvx512(const uint32_t* counts, int from, int to);

}  // namespace dra::compute::detail
