#include "platform/gdi/stretch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DRA_GDI_SSSE3 1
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

// Gathers of 16 destination bytes that come from a window of at most 32 source bytes: two
// loads and two byte shuffles (downscaling up to about 2:1 and any upscaling).
struct Block {
  int32_t base;         // first source byte of the window, -1: gather byte by byte
  uint8_t lo[16], hi[16];
};

std::vector<Block> PlanBlocks(const std::vector<int32_t>& xs, int srcWidth) {
  std::vector<Block> blocks(xs.size() / 16);
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    Block& b = blocks[k];
    const int32_t first = xs[16 * k], last = xs[16 * k + 15];
    if (srcWidth < 32 || last - first >= 32) {
      b.base = -1;
      continue;
    }
    b.base = std::min(first, srcWidth - 32);
    for (int i = 0; i < 16; ++i) {
      const int off = xs[16 * k + static_cast<std::size_t>(i)] - b.base;
      b.lo[i] = off < 16 ? static_cast<uint8_t>(off) : 0x80;
      b.hi[i] = off >= 16 ? static_cast<uint8_t>(off - 16) : 0x80;
    }
  }
  return blocks;
}

void GatherScalar(uint8_t* dst, const uint8_t* src, const int32_t* xs, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = src[xs[i]];
}

#ifdef DRA_GDI_SSSE3
__attribute__((target("ssse3"))) void GatherRowSsse3(uint8_t* dst, const uint8_t* src, const std::vector<int32_t>& xs,
                                                     const std::vector<Block>& blocks) {
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const Block& b = blocks[k];
    if (b.base < 0) {
      GatherScalar(dst + 16 * k, src, xs.data() + 16 * k, 16);
      continue;
    }
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + b.base));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + b.base + 16));
    const __m128i lo = _mm_shuffle_epi8(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.lo)));
    const __m128i hi = _mm_shuffle_epi8(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.hi)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * k), _mm_or_si128(lo, hi));
  }
  const std::size_t done = 16 * blocks.size();
  GatherScalar(dst + done, src, xs.data() + done, xs.size() - done);
}

bool HaveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

}  // namespace

void StretchRect(Bitmap8& dst, int xd, int yd, int wd, int hd, const Bitmap8& src, int xs, int ys, int ws, int hs) {
  if (wd <= 0 || hd <= 0 || ws <= 0 || hs <= 0 || dst.Empty() || src.Empty()) return;
  int64_t i0, i1, j0, j1;
  if (!StepRange(xd, wd, xs, ws, src.Width(), dst.Width(), i0, i1)) return;
  if (!StepRange(yd, hd, ys, hs, src.Height(), dst.Height(), j0, j1)) return;
  std::vector<int32_t> cols, rows;
  Positions(xs, wd, ws, i0, i1, cols);
  Positions(ys, hd, hs, j0, j1, rows);
  const std::size_t n = cols.size();
  const int64_t x0 = xd + i0;

  // Copying a run of columns is a plain copy when the scale is 1:1 horizontally.
  const bool straight = ws == wd;
#ifdef DRA_GDI_SSSE3
  const bool simd = !straight && HaveSsse3();
  const std::vector<Block> blocks = simd ? PlanBlocks(cols, src.Width()) : std::vector<Block>{};
#endif
  const uint8_t* previousDst = nullptr;
  int32_t previousRow = -1;
  for (std::size_t j = 0; j < rows.size(); ++j) {
    uint8_t* out = dst.Row(static_cast<int>(yd + j0 + static_cast<int64_t>(j))) + x0;
    if (rows[j] == previousRow && previousDst) {  // the same source row again: copy what we made
      std::memcpy(out, previousDst, n);
    } else {
      const uint8_t* in = src.Row(rows[j]);
      if (straight) std::memcpy(out, in + cols[0], n);
#ifdef DRA_GDI_SSSE3
      else if (simd) GatherRowSsse3(out, in, cols, blocks);
#endif
      else GatherScalar(out, in, cols.data(), n);
    }
    previousDst = out;
    previousRow = rows[j];
  }
}

}  // namespace dra::gdi
