// The per-pixel and per-level kernels built for AVX-512 (F and BW).
#include "app/engine/compute/compute_kernels.h"

#include <algorithm>
#include <climits>

namespace dra::compute::detail {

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

// The index in a set of levels (PairWindow) of the levels base + d, 0 <= d <= top - base, taken
// from the lookup L0..L3 (128 entries) at (d scale) >> 16: the one level of the set in that
// range of levels if there is one (the caller checks that it is the level).
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline __m512i SetIndex(__m512i d, __m512i scale, __m512i L0,
                                                                               __m512i L1, __m512i L2, __m512i L3,
                                                                               __m512i e64) {
  const __m512i q = _mm512_mulhi_epu16(d, scale);
  return _mm512_mask_blend_epi16(_mm512_test_epi16_mask(q, e64), _mm512_permutex2var_epi16(L0, q, L1),
                                 _mm512_permutex2var_epi16(L2, q, L3));
}

// The sum of the 16-bit lanes of a and c times those of wa and wc.
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline int64_t WeightedSum(__m512i a, __m512i wa, __m512i c,
                                                                                  __m512i wc) {
  const __m512i p = _mm512_add_epi32(_mm512_madd_epi16(a, wa), _mm512_madd_epi16(c, wc));
  return HorizontalSum64(Widen32(_mm512_setzero_si512(), p));
}

// The row pass with AVX-512, written out: the row and x-weighted sums stay in 32-bit lanes over
// stretches of up to 64 blocks and are added up once per stretch (the sum of the blocks'
// offsets comes from the running sums: sum k s_k = K S - sum over k of the sum up to k); a block
// is reduced to its highest and lowest level. With `clip`, the clip energy sums of a block take
// the same way (in a lane, |v j| <= 32768 x 63 and a block adds at most 4 such products, so that
// a stretch's sums and running sums stay below 2^31); the pixels at or above the clip are
// counted per column of the block in 16-bit lanes, plain, times the block's number k' = k - 32
// and times k'^2 (at most 64, 1056 and 21856 in a lane), from which the stretch's sums of x and
// x^2 follow with x = (first column + 2048) + 64 k' + j.
[[gnu::target("avx512f,avx512bw")]] RowSums RowPassAvx512(const int16_t* r, int x1, int x2, int32_t* col,
                                                         int16_t* blockMax, int16_t* blockMin, CountTables& t, PairWindow& pw,
                                                         RowClip* clip) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i ones = _mm512_set1_epi16(1);
  const __m512i i0 = _mm512_loadu_si512(kBlock.i);
  const __m512i i1 = _mm512_loadu_si512(kBlock.i + 32);
  // A block of one level v adds v (i0 + i1) to sx and, in each lane of s, 2 v + 2 v.
  const __m512i i01 = _mm512_add_epi16(i0, i1);
  const __m512i twos = _mm512_set1_epi16(2);
  const bool pairs = pw.pairs != nullptr;
  const __m512i base = _mm512_set1_epi16(pairs ? static_cast<int16_t>(pw.base) : int16_t{0});
  const bool levelSet = pw.levels != nullptr;
  const __m512i maxOffset = _mm512_set1_epi16(static_cast<int16_t>(levelSet ? pw.top - pw.base : (kPairLevels - 1) << pw.shift));
  // The set of levels and its lookup in registers (see PairWindow; zeros when there is none).
  static constexpr int16_t kNoSet[128] = {};
  const int16_t* setLevels = levelSet ? pw.levels : kNoSet;
  const int16_t* setLookup = levelSet ? pw.lookup : kNoSet;
  const __m512i W0 = _mm512_loadu_si512(setLevels), W1 = _mm512_loadu_si512(setLevels + 32);
  const __m512i L0 = _mm512_loadu_si512(setLookup), L1 = _mm512_loadu_si512(setLookup + 32);
  const __m512i L2 = _mm512_loadu_si512(setLookup + 64), L3 = _mm512_loadu_si512(setLookup + 96);
  const __m512i lookupScale = _mm512_set1_epi16(static_cast<int16_t>(pw.lookupScale));
  const __m512i e64 = _mm512_set1_epi16(64);
  const __m512i low = _mm512_set1_epi16(pw.lowBits);
  const __m128i shift = _mm_cvtsi32_si128(pw.shift);
  const __m512i weights = _mm512_set1_epi32(0x00010000 | kPairLevels);
  const bool grid = t.Grid();
  const __m512i gridLow = _mm512_set1_epi16(t.low);
  __m512i vmx = _mm512_set1_epi16(INT16_MIN), vmn = _mm512_set1_epi16(INT16_MAX);
  int64_t rs = 0, rxs = 0;
  // The clip sums, while the block is at hand: per block, with j = x - (block's first column),
  // the sums of v, v j, j and j^2 over its pixels at or above the clip stay in 32-bit lanes over
  // a stretch (as the row sums do) and the blocks' offsets are added from the running sums.
  const int clipLevel = clip ? clip->level : INT_MAX;
  const __m512i clipV = _mm512_set1_epi16(static_cast<int16_t>(std::clamp(clipLevel, INT16_MIN, INT16_MAX)));
  const __m512i ii0 = _mm512_loadu_si512(kBlock.ii), ii1 = _mm512_loadu_si512(kBlock.ii + 32);
  ClipSums cs;
  const bool everyBlock = clip && clip->everyBlock;
  int b = x1;
  while (x2 - b + 1 >= 64) {
    const int b0 = b;
    const int K = std::min(64, (x2 - b + 1) / 64);
    __m512i s = zero, sx = zero, cum = zero;
    __m512i qe = zero, qej = zero, cumE = zero;
    // per column (a: 0..31, c: 32..63), the pixels at or above the clip: plain, times k', k'^2
    __m512i na = zero, nc = zero, ka = zero, kc = zero, kka = zero, kkc = zero;
    __m512i kv = _mm512_set1_epi16(-33);  // k' of the block (in registers: a load per block costs)
    bool reached = false;  // a block of the stretch reached the clip (else its clip sums are 0)
    for (int k = 0; k < K; ++k, b += 64) {
      kv = _mm512_add_epi16(kv, ones);
      const int16_t* rb = r + b;
      const __m512i a = _mm512_loadu_si512(rb);
      const __m512i c = _mm512_loadu_si512(rb + 32);
      int32_t* cb = col + b;
      const __m512i first = _mm512_set1_epi16(rb[0]);
      const uint64_t other = _mm512_cmpneq_epi16_mask(a, first) |
                             static_cast<uint64_t>(_mm512_cmpneq_epi16_mask(c, first)) << 32;
      if (other == 0 && rb[0] < clipLevel) {
        // A block of one level below the clip (a flat background): its sums without the
        // reductions, and nothing to add for level 0.
        const int v = rb[0];
        if (v != 0) {
          const __m512i v32 = _mm512_set1_epi32(v);
          for (int q = 0; q < 64; q += 16)
            _mm512_storeu_si512(cb + q, _mm512_add_epi32(_mm512_loadu_si512(cb + q), v32));
          s = _mm512_add_epi32(s, _mm512_madd_epi16(first, twos));
          sx = _mm512_add_epi32(sx, _mm512_madd_epi16(first, i01));
        }
        cum = _mm512_add_epi32(cum, s);
        cumE = _mm512_add_epi32(cumE, qe);
        vmx = _mm512_max_epi16(vmx, first);
        vmn = _mm512_min_epi16(vmn, first);
        *blockMax++ = static_cast<int16_t>(v);
        *blockMin++ = static_cast<int16_t>(v);
        CountFlat(v, 64, t);
        continue;
      }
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
      const int blockTop = MaxLevel(bm);
      *blockMax++ = static_cast<int16_t>(blockTop);
      const int blockLow = MinLevel(_mm512_min_epi16(a, c));
      *blockMin++ = static_cast<int16_t>(blockLow);
      if (clip) {
        // (In every block, a clip above the highest level, which no block reaches, finds the
        // pixels at the highest level; the stretch's sums are then left out.)
        const bool reaches = blockTop >= clipLevel;
        reached |= reaches;
        if (everyBlock || reaches) {
          const __mmask32 ma = _mm512_cmpge_epi16_mask(a, clipV), mc = _mm512_cmpge_epi16_mask(c, clipV);
          const __m512i va = _mm512_maskz_mov_epi16(ma, a), vc = _mm512_maskz_mov_epi16(mc, c);
          qe = _mm512_add_epi32(qe, _mm512_add_epi32(_mm512_madd_epi16(va, ones), _mm512_madd_epi16(vc, ones)));
          qej = _mm512_add_epi32(qej, _mm512_add_epi32(_mm512_madd_epi16(va, i0), _mm512_madd_epi16(vc, i1)));
          const __m512i kkv = _mm512_mullo_epi16(kv, kv);
          na = _mm512_mask_add_epi16(na, ma, na, ones);
          nc = _mm512_mask_add_epi16(nc, mc, nc, ones);
          ka = _mm512_mask_add_epi16(ka, ma, ka, kv);
          kc = _mm512_mask_add_epi16(kc, mc, kc, kv);
          kka = _mm512_mask_add_epi16(kka, ma, kka, kkv);
          kkc = _mm512_mask_add_epi16(kkc, mc, kkc, kkv);
        }
        cumE = _mm512_add_epi32(cumE, qe);
      }

      if (other == 0) {  // one level at or above the clip (a saturated top)
        CountFlat(rb[0], 64, t);
        continue;
      }
      const bool onGrid = grid && _mm512_test_epi16_mask(_mm512_or_si512(a, c), gridLow) == 0;
      // Much of the block at the first pixel's level (the edge of a flat background): that
      // level at once, the others one by one; first when the others are no more than the 32
      // pairs of a block, else only when the block cannot be counted by pairs (the blocks of
      // a quiet noisy background, whose first level repeats now more and now less often, then
      // take the pairs every time, as the processor foresees).
      const int others = __builtin_popcountll(other);
      if (others <= kPeelFirst) {
        CountPeeled(rb, other, others, onGrid, blockLow, blockTop, t);
        continue;
      }
      if (pairs && levelSet) {
        const __m512i d0 = _mm512_sub_epi16(a, base);
        const __m512i d1 = _mm512_sub_epi16(c, base);
        if ((_mm512_cmpgt_epu16_mask(d0, maxOffset) | _mm512_cmpgt_epu16_mask(d1, maxOffset)) == 0) {
          const __m512i ia = SetIndex(d0, lookupScale, L0, L1, L2, L3, e64);
          const __m512i ic = SetIndex(d1, lookupScale, L0, L1, L2, L3, e64);
          if ((_mm512_cmpneq_epi16_mask(a, _mm512_permutex2var_epi16(W0, ia, W1)) |
               _mm512_cmpneq_epi16_mask(c, _mm512_permutex2var_epi16(W0, ic, W1))) == 0) {
            uint32_t* idx = pw.Slot();
            _mm512_storeu_si512(idx, _mm512_madd_epi16(ia, weights));
            _mm512_storeu_si512(idx + 16, _mm512_madd_epi16(ic, weights));
            pw.Written();
            continue;
          }
        }
      } else if (pairs) {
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
      if (others <= 64 - kPeel) CountPeeled(rb, other, others, onGrid, blockLow, blockTop, t);
      else CountBlock(rb, 64, onGrid, blockLow, blockTop, t);
    }
    const int64_t S = HorizontalSum64(Widen32(zero, s));
    const int64_t C = HorizontalSum64(Widen32(zero, cum));
    rs += S;
    rxs += static_cast<int64_t>(b0) * S + 64 * (K * S - C) + HorizontalSum64(Widen32(zero, sx));
    if (reached) {
      // Block k starts at b0 + 64 k: sum over its pixels of x = b0 + 64 k + j.
      const int64_t E = HorizontalSum64(Widen32(zero, qe));
      const int64_t sumKE = K * E - HorizontalSum64(Widen32(zero, cumE));
      cs.e += E;
      cs.ex += static_cast<int64_t>(b0) * E + 64 * sumKE + HorizontalSum64(Widen32(zero, qej));
      const int64_t n = WeightedSum(na, ones, nc, ones), sj = WeightedSum(na, i0, nc, i1);
      const int64_t sjj = WeightedSum(na, ii0, nc, ii1), sk = WeightedSum(ka, ones, kc, ones);
      const int64_t skj = WeightedSum(ka, i0, kc, i1), skk = WeightedSum(kka, ones, kkc, ones);
      const int64_t c0 = b0 + 2048;  // x = c0 + 64 k' + j
      cs.n += n;
      cs.nx += c0 * n + 64 * sk + sj;
      cs.nxx += c0 * c0 * n + 128 * c0 * sk + 4096 * skk + 2 * c0 * sj + 128 * skj + sjj;
    }
  }
  int mx = INT16_MIN, mn = INT16_MAX;
  if (b > x1) {
    mx = MaxLevel(vmx);
    mn = MinLevel(vmn);
  }
  if (b <= x2) {  // the last, shorter block
    int16_t tmx = INT16_MIN, tmn = INT16_MAX;
    for (int x = b; x <= x2; ++x) {
      const int16_t v = r[x];
      col[x] += v;
      rs += v;
      rxs += static_cast<int64_t>(v) * x;
      tmx = std::max(tmx, v);
      tmn = std::min(tmn, v);
      if (v >= clipLevel) {
        cs.e += v;
        cs.ex += static_cast<int64_t>(v) * x;
        ++cs.n;
        cs.nx += x;
        cs.nxx += static_cast<int64_t>(x) * x;
      }
    }
    CountBlock(r + b, x2 - b + 1, false, tmn, tmx, t);
    *blockMax = tmx;
    *blockMin = tmn;
    mx = std::max<int>(mx, tmx);
    mn = std::min<int>(mn, tmn);
  }
  if (clip) clip->sums = cs;
  return {rs, rxs, mx, mn};
}


// The same with AVX-512, 32 columns at a time (every lane holds at most half the AVX2 sums).
// (The masked forms keep GCC 12 from taking the intrinsics' undefined inputs for uninitialised.)
[[gnu::target("avx512f,avx512bw")]] void ClipRowSumsAvx512(const int16_t* r, int x1, int x2, int16_t lo, int16_t top,
                                                            int64_t& e, int64_t& ex, int64_t& n, int64_t& nx,
                                                            int64_t& nxx) {
  const __m512i loV = _mm512_set1_epi16(lo);
  const __m512i width = _mm512_set1_epi16(static_cast<int16_t>(top - lo));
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
        const __mmask32 at = _mm512_cmple_epu16_mask(_mm512_sub_epi16(v, loV), width);  // lo <= v <= top
        const __m512i m = _mm512_movm_epi16(at);  // -1 where v is in the band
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
    ClipTail(rb, i, len, lo, top, ce, cex, cn, cnx, cnxx);
    AddFromColumn(c0, ce, cex, cn, cnx, cnxx, e, ex, n, nx, nxx);
  }
}

[[gnu::target("avx512f,avx512bw,prefer-vector-width=512")]] void MergeAvx512(
    uint32_t* __restrict counts, uint32_t* __restrict t0, uint32_t* __restrict t1, uint32_t* __restrict t2,
    uint32_t* __restrict t3, std::size_t n) {
  MergeBody(counts, t0, t1, t2, t3, n);
}

[[gnu::target("avx512f,avx512bw,prefer-vector-width=512")]] LevelSurvey SurveyAvx512(const uint32_t* counts, int from,
                                                                                  int to) {
  return SurveyBody(counts, from, to);
}

// The products count x level with one 32 x 32 -> 64-bit multiply per count: the even and the
// odd counts of 16 levels each against their levels in 64-bit lanes (the vectoriser widens
// both to 64 bits and multiplies in three pieces).
[[gnu::target("avx512f,avx512bw")]] LevelSums LevelSumsAvx512(const uint32_t* counts, int from, int to) {
  __m512i e = _mm512_setzero_si512(), n = _mm512_setzero_si512();
  __m512i even = _mm512_add_epi64(_mm512_set1_epi64(from), _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14));
  __m512i odd = _mm512_add_epi64(even, _mm512_set1_epi64(1));
  const __m512i step = _mm512_set1_epi64(16);
  int z = from;
  for (; z + 15 <= to; z += 16) {
    const __m512i c = _mm512_loadu_si512(counts + z);
    e = _mm512_add_epi64(e, _mm512_maskz_mul_epu32(0xFF, c, even));
    e = _mm512_add_epi64(e, _mm512_maskz_mul_epu32(0xFF, _mm512_maskz_srli_epi64(0xFF, c, 32), odd));
    n = _mm512_add_epi32(n, c);  // a lane holds at most the frame's pixel count
    even = _mm512_add_epi64(even, step);
    odd = _mm512_add_epi64(odd, step);
  }
  const LevelSums tail = LevelSumsBody(counts, z, to);
  const __m512i n64 = _mm512_add_epi64(_mm512_maskz_cvtepu32_epi64(0xFF, Low256(n)), _mm512_maskz_cvtepu32_epi64(0xFF, High256(n)));
  return {HorizontalSum64(e) + tail.energy, HorizontalSum64(n64) + tail.count};
}

}  // namespace dra::compute::detail
