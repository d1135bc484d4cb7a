#include "platform/gdi/stretch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#define DRA_GDI_SIMD 1
#endif

namespace dra::gdi {
namespace {

using i128 = __int128;

// ceil(a / b) for b > 0.
int64_t CeilDiv(i128 a, i128 b) {
  i128 q = a / b;
  if (a % b != 0 && a > 0) ++q;
  return static_cast<int64_t>(q);
}

// The destination steps i in [0, n) whose position d + i lies in [0, dLimit) and whose source
// s + floor(i * sn / n) lies in [0, sLimit): one range, since the source moves monotonically.
bool StepRange(int64_t d, int64_t n, int64_t s, int64_t sn, int64_t sLimit, int64_t dLimit, int64_t& lo, int64_t& hi) {
  lo = std::max<int64_t>(0, -d);
  hi = std::min<int64_t>(n, dLimit - d);  // exclusive
  // s + floor(i sn / n) >= 0  <=>  i sn >= -s n  (for s < 0)
  if (s < 0) lo = std::max(lo, CeilDiv(i128{-s} * n, sn));
  // s + floor(i sn / n) < sLimit  <=>  i sn < (sLimit - s) n
  if (sLimit - s <= 0) return false;
  hi = std::min(hi, CeilDiv(i128{sLimit - s} * n, sn));
  return lo < hi;
}

// Source positions s + floor(i * sn / n) for i in [lo, hi), walked without a division per step.
void Positions(int64_t s, int64_t n, int64_t sn, int64_t lo, int64_t hi, std::vector<int32_t>& out) {
  out.resize(static_cast<std::size_t>(hi - lo));
  const i128 start = i128{lo} * sn;
  int64_t q = static_cast<int64_t>(start / n), rem = static_cast<int64_t>(start % n);
  const int64_t whole = sn / n, part = sn % n;
  for (int64_t i = lo; i < hi; ++i) {
    out[static_cast<std::size_t>(i - lo)] = static_cast<int32_t>(s + q);
    q += whole;
    rem += part;
    if (rem >= n) {
      ++q;
      rem -= n;
    }
  }
}

void GatherScalar(uint8_t* dst, const uint8_t* src, const int32_t* xs, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = src[xs[i]];
}

#ifdef DRA_GDI_SIMD
// Blocks of N destination bytes whose sources lie within a window of W bytes of the source row
// are gathered by byte shuffles: SSSE3 (N 16, W 32: two loads, two shuffles) on every x86-64,
// AVX-512 VBMI (N 32, W 64: one load, one permute) where the processor has it. Up to about
// 2:1 down and any enlargement; other blocks are gathered byte by byte.
struct Plan {
  int n = 0;                   // destination bytes per block
  std::vector<int32_t> base;   // per block: first source byte of its window, -1: byte by byte
  std::vector<uint8_t> index;  // per block: 64 window offsets (0x80: none)
};

void MakePlan(const std::vector<int32_t>& xs, int srcWidth, int n, int window, Plan& p) {
  p.n = n;
  const std::size_t blocks = xs.size() / static_cast<std::size_t>(n);
  p.base.resize(blocks);
  p.index.assign(blocks * 64, 0x80);
  for (std::size_t k = 0; k < blocks; ++k) {
    const int32_t first = xs[static_cast<std::size_t>(n) * k], last = xs[static_cast<std::size_t>(n) * (k + 1) - 1];
    if (srcWidth < window || last - first >= window) {
      p.base[k] = -1;
      continue;
    }
    p.base[k] = std::min(first, srcWidth - window);
    for (int i = 0; i < n; ++i)
      p.index[64 * k + static_cast<std::size_t>(i)] = static_cast<uint8_t>(xs[static_cast<std::size_t>(n) * k + static_cast<std::size_t>(i)] - p.base[k]);
  }
}

__attribute__((target("ssse3"))) void GatherRowSsse3(uint8_t* dst, const uint8_t* src, const std::vector<int32_t>& xs,
                                                     const Plan& p) {
  const std::size_t blocks = p.base.size();
  for (std::size_t k = 0; k < blocks; ++k) {
    if (p.base[k] < 0) {
      GatherScalar(dst + 16 * k, src, xs.data() + 16 * k, 16);
      continue;
    }
    // Offsets 0..15 pick from the first load; 16..31 (minus 16) from the second; the shuffle
    // gives 0 where the high bit of an offset is set.
    const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&p.index[64 * k]));
    const __m128i sixteen = _mm_set1_epi8(16);
    const __m128i inLow = _mm_cmplt_epi8(idx, sixteen);
    const __m128i lowIdx = _mm_or_si128(idx, _mm_andnot_si128(inLow, _mm_set1_epi8(static_cast<char>(0x80))));
    const __m128i highIdx = _mm_or_si128(_mm_sub_epi8(idx, sixteen), _mm_and_si128(inLow, _mm_set1_epi8(static_cast<char>(0x80))));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + p.base[k]));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + p.base[k] + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * k),
                     _mm_or_si128(_mm_shuffle_epi8(a, lowIdx), _mm_shuffle_epi8(c, highIdx)));
  }
  const std::size_t done = 16 * blocks;
  GatherScalar(dst + done, src, xs.data() + done, xs.size() - done);
}

// (GCC 12's own permute intrinsic trips its uninitialised-value warning.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vl"))) void GatherRowVbmi(uint8_t* dst, const uint8_t* src,
                                                                                 const std::vector<int32_t>& xs,
                                                                                 const Plan& p) {
  const std::size_t blocks = p.base.size();
  for (std::size_t k = 0; k < blocks; ++k) {
    if (p.base[k] < 0) {
      GatherScalar(dst + 32 * k, src, xs.data() + 32 * k, 32);
      continue;
    }
    const __m512i window = _mm512_loadu_si512(src + p.base[k]);
    const __m512i idx = _mm512_loadu_si512(&p.index[64 * k]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32 * k),
                        _mm512_castsi512_si256(_mm512_permutexvar_epi8(idx, window)));
  }
  const std::size_t done = 32 * blocks;
  GatherScalar(dst + done, src, xs.data() + done, xs.size() - done);
}
#pragma GCC diagnostic pop

enum class Simd { None, Ssse3, Vbmi };

StretchInstructions gLimit = StretchInstructions::Best;

Simd Best() {
  if (gLimit == StretchInstructions::Plain) return Simd::None;
  if (gLimit == StretchInstructions::Ssse3) return __builtin_cpu_supports("ssse3") ? Simd::Ssse3 : Simd::None;
  static const Simd best = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vl")
                               ? Simd::Vbmi
                               : __builtin_cpu_supports("ssse3") ? Simd::Ssse3 : Simd::None;
  return best;
}
#endif

}  // namespace

void LimitStretchInstructions(StretchInstructions limit) {
#ifdef DRA_GDI_SIMD
  gLimit = limit;
#else
  (void)limit;
#endif
}

void StretchRect(Bitmap8& dst, int xd, int yd, int wd, int hd, const Bitmap8& src, int xs, int ys, int ws, int hs) {
  if (wd <= 0 || hd <= 0 || ws <= 0 || hs <= 0 || dst.Empty() || src.Empty()) return;
  int64_t i0, i1, j0, j1;
  if (!StepRange(xd, wd, xs, ws, src.Width(), dst.Width(), i0, i1)) return;
  if (!StepRange(yd, hd, ys, hs, src.Height(), dst.Height(), j0, j1)) return;
  // The positions and the plan are kept from call to call: a picture stretched frame after
  // frame allocates nothing once they have their size.
  thread_local std::vector<int32_t> cols, rows;
  Positions(xs, wd, ws, i0, i1, cols);
  Positions(ys, hd, hs, j0, j1, rows);
  const std::size_t n = cols.size();
  const int64_t x0 = xd + i0;

  // Copying a run of columns is a plain copy when the scale is 1:1 horizontally.
  const bool straight = ws == wd;
#ifdef DRA_GDI_SIMD
  const Simd simd = straight ? Simd::None : Best();
  thread_local Plan plan;
  if (simd == Simd::Vbmi) MakePlan(cols, src.Width(), 32, 64, plan);
  else if (simd == Simd::Ssse3) MakePlan(cols, src.Width(), 16, 32, plan);
#endif
  const uint8_t* previousDst = nullptr;
  int32_t previousRow = -1;
  for (std::size_t j = 0; j < rows.size(); ++j) {
    uint8_t* out = dst.Row(static_cast<int>(yd + j0 + static_cast<int64_t>(j))) + x0;
    if (rows[j] == previousRow && previousDst) {  // the same source row again: copy what we made
      std::memcpy(out, previousDst, n);
    } else {
      const uint8_t* in = src.Row(rows[j]);
      // The next source row is often a page or more away, where the hardware stops
      // prefetching: ask for it now, while this one is gathered.
      if (!straight && j + 1 < rows.size() && rows[j + 1] != rows[j]) {
        const uint8_t* next = src.Row(rows[j + 1]);
        for (int64_t x = cols.front() & ~int64_t{63}; x <= cols.back(); x += 64) __builtin_prefetch(next + x);
      }
      if (straight) {
        std::memcpy(out, in + cols[0], n);
      }
#ifdef DRA_GDI_SIMD
      else if (simd == Simd::Vbmi) {
        GatherRowVbmi(out, in, cols, plan);
      } else if (simd == Simd::Ssse3) {
        GatherRowSsse3(out, in, cols, plan);
      }
#endif
      else {
        GatherScalar(out, in, cols.data(), n);
      }
    }
    previousDst = out;
    previousRow = rows[j];
  }
}

}  // namespace dra::gdi
