// The per-pixel and per-level kernels: the choice of instruction set, and the base set.
#include "app/engine/compute/compute_kernels.h"

#include <climits>

namespace dra::compute::detail {

namespace {
// The row pass of the AVX2 and base builds; they take the clip sums from the blocks that reach
// the clip, read again while they are at hand.
template <bool kAvx2>
RowSums RowPassReadingClip(const int16_t* r, int x1, int x2, int32_t* col, int16_t* blockMax, int16_t* blockMin,
                           CountTables& t, PairWindow& pw, RowClip* clip) {
  const RowSums s = kAvx2 ? RowPassAvx2(r, x1, x2, col, blockMax, blockMin, t, pw)
                          : RowPassBody<false>(r, x1, x2, col, blockMax, blockMin, t, pw);
  if (clip) clip->sums = s.max >= clip->level ? BandRowSums(r, x1, x2, blockMax, nullptr, clip->level, INT_MAX) : ClipSums{};
  return s;
}
}  // namespace

RowPassKernel ChooseRowPass() {
  if (HasAvx512Bw()) return RowPassAvx512;
  return HasAvx2() ? RowPassReadingClip<true> : RowPassReadingClip<false>;
}

void ClipRowSums(const int16_t* r, int x1, int x2, int16_t lo, int16_t top, int64_t& e, int64_t& ex, int64_t& n,
                 int64_t& nx, int64_t& nxx) {
  if (HasAvx512Bw()) ClipRowSumsAvx512(r, x1, x2, lo, top, e, ex, n, nx, nxx);
  else if (HasAvx2()) ClipRowSumsAvx2(r, x1, x2, lo, top, e, ex, n, nx, nxx);
  else ClipRowSumsBody(r, x1, x2, lo, top, e, ex, n, nx, nxx);
}

void MergeTables(uint32_t* counts, uint32_t* t0, uint32_t* t1, uint32_t* t2, uint32_t* t3, std::size_t n) {
  if (HasAvx512Bw()) MergeAvx512(counts, t0, t1, t2, t3, n);
  else if (HasAvx2()) MergeAvx2(counts, t0, t1, t2, t3, n);
  else MergeBody(counts, t0, t1, t2, t3, n);
}

// In pieces of 256 steps: the four tables added and cleared (a loop that vectorises), then the
// sums spread over the levels.
void MergeSteps(uint32_t* counts, uint32_t* const g[4], int from, int to, int shift) {
  uint32_t sums[256];
  for (int i0 = from; i0 <= to; i0 += 256) {
    const int n = std::min(256, to - i0 + 1);
    uint32_t* __restrict g0 = g[0] + i0;
    uint32_t* __restrict g1 = g[1] + i0;
    uint32_t* __restrict g2 = g[2] + i0;
    uint32_t* __restrict g3 = g[3] + i0;
    for (int k = 0; k < n; ++k) {
      sums[k] = g0[k] + g1[k] + g2[k] + g3[k];
      g0[k] = g1[k] = g2[k] = g3[k] = 0;
    }
    for (int k = 0; k < n; ++k) counts[(i0 + k) * (1 << shift)] += sums[k];
  }
}

LevelSurvey SurveyLevels(const uint32_t* counts, int from, int to) {
  if (HasAvx512Bw()) return SurveyAvx512(counts, from, to);
  if (HasAvx2()) return SurveyAvx2(counts, from, to);
  return SurveyBody(counts, from, to);
}

// Any levels (those below 0 one by one).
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

}  // namespace dra::compute::detail
