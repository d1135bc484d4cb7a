// The per-pixel and per-level kernels built for AVX2.
#include "app/engine/compute/compute_kernels.h"

namespace dra::compute::detail {

// Loads the block as four vectors of 16 pixels minus the base and ORs them, so that one test
// checks every offset against lowBits at once; on failure the slot is left unwritten, as in
// PairIndicesBody.
[[gnu::target("avx2")]] bool PairIndicesAvx2(const int16_t* rb, PairWindow& w) {
  const __m256i low = _mm256_set1_epi16(w.lowBits);
  const __m256i base = _mm256_set1_epi16(static_cast<int16_t>(w.base));
  const __m128i shift = _mm_cvtsi32_si128(w.shift);
  // Each 32-bit lane holds kPairLevels in its low half and 1 in its high half, so multiply-and-add
  // gives even pixel times kPairLevels plus odd pixel, the index PairIndicesBody computes.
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
    // A logical shift matches the body's arithmetic one because RowPassBody comes here only when
    // the block's minimum is at least the base, so every difference is non-negative.
    const __m256i pairs = _mm256_madd_epi16(_mm256_srl_epi16(d[k], shift), weights);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(idx + 8 * k), pairs);
  }
  return true;
}


[[gnu::target("avx2")]] RowSums RowPassAvx2(const int16_t* r, int x1, int x2, int32_t* col, int16_t* blockMax, int16_t* blockMin,
                                            CountTables& t, PairWindow& pw) {
  // Compiling the shared body under the AVX2 target lets the vectoriser use AVX2 in its loops.
  return RowPassBody<true>(r, x1, x2, col, blockMax, blockMin, t, pw);
}

// The same with AVX2, 16 columns at a time, in stretches of up to 4096 columns whose column
// offsets fit 16 bits: multiply-and-add gives the x-weighted sums in 32-bit lanes, which are
// moved to 64-bit lanes every 64 columns (a lane then holds at most 2^30).
[[gnu::target("avx2")]] void ClipRowSumsAvx2(const int16_t* r, int x1, int x2, int16_t lo, int16_t top, int64_t& e,
                                             int64_t& ex, int64_t& n, int64_t& nx, int64_t& nxx) {
  const __m256i loV = _mm256_set1_epi16(lo);
  const __m256i width = _mm256_set1_epi16(static_cast<int16_t>(top - lo));
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i step = _mm256_set1_epi16(16);
  const __m256i zero = _mm256_setzero_si256();
  // Stretches of 4096 keep the column offsets in xv at most 4095, within 16-bit lanes.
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
        // lo <= v <= top: v - lo no more than the width, unsigned
        const __m256i d = _mm256_sub_epi16(v, loV);
        // d is at most width, compared unsigned, exactly when the maximum equals width; m is then
        // all ones (-1).
        const __m256i m = _mm256_cmpeq_epi16(_mm256_max_epu16(d, width), width);
        const __m256i vm = _mm256_and_si256(v, m);
        ae = _mm256_add_epi32(ae, _mm256_madd_epi16(vm, ones));
        ex32 = _mm256_add_epi32(ex32, _mm256_madd_epi16(vm, xv));
        // Subtracting the all-ones mask adds 1 per in-band pixel; a 16-bit lane reaches at most
        // 256 in a stretch.
        an = _mm256_sub_epi16(an, m);
        anx = _mm256_sub_epi32(anx, _mm256_madd_epi16(m, xv));
        const __m256i mx = _mm256_and_si256(m, xv);
        xx32 = _mm256_add_epi32(xx32, _mm256_madd_epi16(mx, xv));
        xv = _mm256_add_epi16(xv, step);
      }
      aex = Widen32(aex, ex32);
      axx = Widen32(axx, xx32);
    }
    // For example, the 16-bit counts in an are first summed in pairs into 32-bit lanes, then
    // widened to 64 bits.
    int64_t ce = HorizontalSum64(Widen32(zero, ae));
    int64_t cex = HorizontalSum64(aex);
    int64_t cn = HorizontalSum64(Widen32(zero, _mm256_madd_epi16(an, ones)));
    int64_t cnx = HorizontalSum64(Widen32(zero, anx));
    int64_t cnxx = HorizontalSum64(axx);
    // For example, a stretch of 100 columns leaves i = 64, so columns 64..99 are summed one by
    // one.
    ClipTail(rb, i, len, lo, top, ce, cex, cn, cnx, cnxx);
    // Column i of the stretch becomes frame column c0 + i; for example, with c0 = 4096, i = 1
    // counts as x = 4097.
    AddFromColumn(c0, ce, cex, cn, cnx, cnxx, e, ex, n, nx, nxx);
  }
}

[[gnu::target("avx2")]] void MergeAvx2(uint32_t* __restrict counts, uint32_t* __restrict t0,
                                       uint32_t* __restrict t1, uint32_t* __restrict t2,
                                       uint32_t* __restrict t3, std::size_t n) {
  MergeBody(counts, t0, t1, t2, t3, n);
}

// The target lets SurveyBody's three loops use AVX2.
[[gnu::target("avx2")]] LevelSurvey SurveyAvx2(const uint32_t* counts, int from, int to) {
  return SurveyBody(counts, from, to);
}

[[gnu::target("avx2")]] LevelSums LevelSumsAvx2(const uint32_t* counts, int from, int to) {
  return LevelSumsBody(counts, from, to);
}

}  // namespace dra::compute::detail
