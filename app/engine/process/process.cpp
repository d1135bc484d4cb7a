// Frame processing: row plan, scaling, corrections, summing/averaging, after-steps.
#include "app/engine/process/process.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include <immintrin.h>

#include "app/engine/settings/acqbuffers.h"
#include "app/engine/frames/framebuf.h"
#include "platform/base/cpu.h"
#include "platform/base/workers.h"

namespace {

constexpr uint32_t kNoticeColors = 0x1400;
constexpr uint32_t kNoticeCamera = 0x1451;
constexpr uint32_t kNoticeCapture = 0x1453;
constexpr uint32_t kNoticeComputations = 0x1455;
constexpr uint32_t kNoticeDisplay = 0x1456;

// ---- Convolution kernels -------------------------------------------------------------------

constexpr ConvolutionKernel MakeKernel(int rows, int cols, const int* shifts) {
  ConvolutionKernel k{1, rows, cols, {}};
  for (int i = 0; i < rows * cols; ++i) k.Elements[static_cast<std::size_t>(i)] = {shifts[i], 1 << shifts[i]};
  return k;
}
constexpr int kFlat[49] = {};
constexpr int kLowPass2[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
constexpr int kLowPass3[9] = {0, 1, 0, 1, 2, 1, 0, 1, 0};
constexpr ConvolutionKernel kLowPass1_3 = MakeKernel(3, 3, kFlat);
constexpr ConvolutionKernel kLowPass1_5 = MakeKernel(5, 5, kFlat);
constexpr ConvolutionKernel kLowPass1_7 = MakeKernel(7, 7, kFlat);
constexpr ConvolutionKernel kLowPass2_3 = MakeKernel(3, 3, kLowPass2);
constexpr ConvolutionKernel kLowPass3_3 = MakeKernel(3, 3, kLowPass3);

inline int Clip16(long long v) { return static_cast<int>(std::clamp<long long>(v, -32768, 32767)); }
inline int Clip16(int v) { return std::clamp(v, -32768, 32767); }

bool SameLoc(const DRAPoint& a, const DRAPoint& b) { return a.x == b.x && a.y == b.y; }

// ---- The pixel pass --------------------------------------------------------------------------

enum class PixKind { k8, k16, kFrame };
enum class Op { kNone, kSubtract, kOther, kSumFirst, kSumMiddle, kSumLast };

struct Pass {
  int w = 0, h = 0, row1 = 0, row2 = 0, step = 0;
  int y0 = 0, y1 = 0;                    // frame rows [y0, y1) of this part of the pass
  const uint8_t* bytes = nullptr;        // capture buffer
  const TFrame<short>* source = nullptr; // source frame
  int shift8 = 7;                        // 8-bit samples << shift8
  short* const* dst = nullptr;           // destination rows (null: bitmap only)
  short* const* cal = nullptr;
  short* const* ref = nullptr;
  short* const* gain = nullptr;
  int gainShift = 0;
  const int16_t* gamma = nullptr;        // indexable -32768..32767
  const struct GammaRows* gammaRows = nullptr;  // the same reordered, when usable
  int* const* acc = nullptr;             // summing accumulator
  bool average = false;
  int n = 1, k = 0;                      // captures averaged, 2^k >= n
  const uint8_t* lut = nullptr;          // indexable -4096..4095
  int lutShift = 0;
  const struct DisplayWindow* window = nullptr;  // the table's changing part, when narrow
  uint8_t* bitmap = nullptr;
  int bitmapStride = 0;
};

// Source row of frame row r, kept inside the capture.
inline int SourceRow(const Pass& p, int r) {
  const int s = ((r & 1) ? p.row2 : p.row1) + (r >> 1) * p.step;
  return std::clamp(s, 0, p.h - 1);
}

template <PixKind K>
inline const void* SourceRowPtr(const Pass& p, int s) {
  if constexpr (K == PixKind::k8) return p.bytes + static_cast<std::size_t>(s) * static_cast<std::size_t>(p.w);
  else if constexpr (K == PixKind::k16) return p.bytes + static_cast<std::size_t>(s) * static_cast<std::size_t>(p.w) * 2;
  else return p.source->p[s];
}

template <PixKind K>
inline int Sample(const void* row, int x, int shift8) {
  if constexpr (K == PixKind::k8) {
    return static_cast<int>(static_cast<const uint8_t*>(row)[x]) << shift8;
  } else if constexpr (K == PixKind::k16) {
    uint16_t s;  // little-endian samples on a little-endian host
    std::memcpy(&s, static_cast<const uint8_t*>(row) + 2 * static_cast<std::size_t>(x), 2);
    return static_cast<int>(s >> 1);
  } else {
    return static_cast<const short*>(row)[x];
  }
}
static_assert(std::endian::native == std::endian::little, "capture samples are little-endian");

// Rows that stand in for a correction that is off: subtracting zero and multiplying by one
// keep the pixel loops free of branches. Frames are at most 4096 pixels wide.
constexpr int kMaxRow = 8192;
const std::array<short, kMaxRow>& ZeroRow() {
  static const std::array<short, kMaxRow> zero{};
  return zero;
}
const std::array<short, kMaxRow>& OneRow() {
  static const std::array<short, kMaxRow> one = [] {
    std::array<short, kMaxRow> a;
    a.fill(1);
    return a;
  }();
  return one;
}

// Per-capture value u of methods 4 and 3: baseline, gain, clip, gamma (no table: identity).
// Display bytes of one frame row through the look-up table, one look-up per pixel.
inline void DisplayBytes(const short* row, uint8_t* out, int n, const uint8_t* lut, int shift) {
#pragma GCC unroll 8
  for (int x = 0; x < n; ++x) out[x] = lut[row[x] >> shift];
}

}  // namespace

// The part of a display table that changes: the table holds `below` at every index under
// `first`, bytes[k] at index first + k, and `above` at every index over first + 255. Not
// usable when the changing part is wider than 256 entries.
struct DisplayWindow {
  bool usable = false;
  int first = 0;
  uint8_t below = 0, above = 0;
  alignas(64) uint8_t bytes[256] = {};
};

namespace {

// The window of a display table indexable -4096..4095.
void FindDisplayWindow(const uint8_t* lut, DisplayWindow& w) {
  int lo = -4096, hi = 4095;
  while (lo < 4095 && lut[lo] == lut[-4096]) ++lo;  // lut[-4096] below lo
  while (hi > lo && lut[hi] == lut[4095]) --hi;     // lut[4095] above hi
  w.usable = hi - lo + 1 <= 256;
  if (!w.usable) return;
  w.first = std::min(lo, 4095 - 255);
  w.below = lut[-4096];
  w.above = lut[4095];
  for (int k = 0; k < 256; ++k) w.bytes[k] = lut[w.first + k];
}

// With byte permutes, 64 look-ups at a time in 256 table entries (held in four registers):
// the window of the table when it has one (indices limited to it), else the entries 0..255,
// where a group of 64 pixels with an index outside 0..255 takes the plain loop.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void DisplayRowVbmi(const short* row, uint8_t* out, int w,
                                                                   const uint8_t* lut, const DisplayWindow* window,
                                                                   int shift) {
  const __m128i sh = _mm_cvtsi32_si128(shift);
  const uint8_t* t = window ? window->bytes : lut;
  const __m512i t0 = _mm512_loadu_si512(t), t1 = _mm512_loadu_si512(t + 64);
  const __m512i t2 = _mm512_loadu_si512(t + 128), t3 = _mm512_loadu_si512(t + 192);
  const __m512i top = _mm512_set1_epi16(255);
  const __m512i first = _mm512_set1_epi16(static_cast<int16_t>(window ? window->first : 0));
  const __m512i last = _mm512_set1_epi16(static_cast<int16_t>(window ? window->first + 255 : 0));
  const __m512i below = _mm512_set1_epi8(static_cast<char>(window ? window->below : 0));
  const __m512i above = _mm512_set1_epi8(static_cast<char>(window ? window->above : 0));
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  int x = 0;
  for (; x + 64 <= w; x += 64) {
    __m512i a = _mm512_sra_epi16(_mm512_loadu_si512(row + x), sh);
    __m512i b = _mm512_sra_epi16(_mm512_loadu_si512(row + x + 32), sh);
    __mmask64 under = 0, over = 0;  // bytes of indices outside the window
    if (window) {
      under = _mm512_cmplt_epi16_mask(a, first) | (static_cast<__mmask64>(_mm512_cmplt_epi16_mask(b, first)) << 32);
      over = _mm512_cmpgt_epi16_mask(a, last) | (static_cast<__mmask64>(_mm512_cmpgt_epi16_mask(b, last)) << 32);
      a = _mm512_sub_epi16(_mm512_min_epi16(_mm512_max_epi16(a, first), last), first);
      b = _mm512_sub_epi16(_mm512_min_epi16(_mm512_max_epi16(b, first), last), first);
    } else if ((_mm512_cmpgt_epu16_mask(a, top) | _mm512_cmpgt_epu16_mask(b, top)) != 0) {
      DisplayBytes(row + x, out + x, 64, lut, shift);
      continue;
    }
    // Bytes in 128-bit lanes a0 b0 a1 b1 ..., put back in order.
    const __m512i index = _mm512_maskz_permutexvar_epi64(0xFF, order, _mm512_packus_epi16(a, b));
    const __m512i low = _mm512_permutex2var_epi8(t0, index, t1);   // entries 0..127
    const __m512i high = _mm512_permutex2var_epi8(t2, index, t3);  // entries 128..255
    __m512i bytes = _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
    bytes = _mm512_mask_blend_epi8(over, _mm512_mask_blend_epi8(under, bytes, below), above);
    _mm512_storeu_si512(out + x, bytes);
  }
  DisplayBytes(row + x, out + x, w - x, lut, shift);
}

inline void DisplayRow(const short* row, uint8_t* out, int w, const uint8_t* lut, const DisplayWindow* window,
                       int shift) {
  static const bool vbmi = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  if (vbmi && dra::PixelLoops() == dra::PixelInstructions::Avx512)
    DisplayRowVbmi(row, out, w, lut, window && window->usable ? window : nullptr, shift);
  else DisplayBytes(row, out, w, lut, shift);
}

}  // namespace

// The gamma table reordered for look-ups in windows of up to 256 entries 2^shift apart: row r
// holds the entries r, r + 2^shift, r + 2 * 2^shift, ... (counted from index -32768), followed
// by kSpan spare entries so that a window never reads past its row. The samples of a camera
// with `shift` fraction bits are multiples of 2^shift, so that a group of 32 neighbouring
// pixels usually falls into one window, which word permutes then read at once.
struct GammaRows {
  static constexpr int kMaxShift = 7;
  static constexpr int kSpan = 256;
  int shift = -1;          // -1: not built
  double builtFor = 0;     // gamma of the table the rows were made from
  std::vector<int16_t> entries = std::vector<int16_t>(65536 + (kSpan << kMaxShift));
  int rowLength = 0;
  void Build(const int16_t* table, double gamma, int newShift) {
    shift = newShift;
    builtFor = gamma;
    const int step = 1 << shift;
    rowLength = (65536 >> shift) + kSpan;
    for (int r = 0; r < step; ++r) {
      int16_t* row = entries.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(rowLength);
      for (int j = 0; j < rowLength; ++j) {
        const int u = r + (j << shift);
        row[j] = table[std::min(u, 65535) - 32768];
      }
    }
  }
};

namespace {

bool HasAvx512Bw() { return dra::PixelLoops() == dra::PixelInstructions::Avx512; }

// Gamma of n pixels (in may be out), 32 at a time. A group whose values all lie in the window
// of 64 entries the group before used (same remainder modulo 2^shift) takes one word permute
// of the entries still in registers. Any other group takes the window of the reordered table
// that starts a little below its smallest value: one permute when the group spans fewer than
// 64 entries (the window the next groups try), four and blends when it spans fewer than 256;
// else a look-up per pixel.
[[gnu::target("avx512f,avx512bw")]] void GammaRowPermute(const int16_t* in, int16_t* out, int n,
                                                          const int16_t* table, const GammaRows& g) {
  constexpr int kBelow = 16;  // entries of a new window below the group's smallest value
  const int shift = g.shift, step = 1 << shift;
  const __m512i flip = _mm512_set1_epi16(static_cast<int16_t>(0x8000));
  const __m512i low = _mm512_set1_epi16(static_cast<int16_t>(step - 1));
  const __m512i span = _mm512_set1_epi16(static_cast<int16_t>(64 << shift));
  const __m512i e64 = _mm512_set1_epi16(64), e128 = _mm512_set1_epi16(128), e256 = _mm512_set1_epi16(256);
  const __m128i sh = _mm_cvtsi32_si128(shift);
  // The window in registers: its first value (plus 32768) and its 64 entries; at first the
  // window from value -32768.
  __m512i start = _mm512_setzero_si512();
  __m512i t0 = _mm512_loadu_si512(g.entries.data()), t1 = _mm512_loadu_si512(g.entries.data() + 32);
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    const __m512i u = _mm512_xor_si512(_mm512_loadu_si512(in + x), flip);  // value + 32768, unsigned
    __m512i d = _mm512_sub_epi16(u, start);
    if ((_mm512_cmpge_epu16_mask(d, span) | _mm512_test_epi16_mask(d, low)) == 0) {
      _mm512_storeu_si512(out + x, _mm512_permutex2var_epi16(t0, _mm512_srl_epi16(d, sh), t1));
      continue;
    }
    // The smallest value: the four 128-bit lanes folded into one, then the minimum of its eight
    // (the zero-masked forms: the plain ones leave GCC warning of an undefined operand).
    __m512i m = _mm512_min_epu16(u, _mm512_maskz_shuffle_i64x2(0xFF, u, u, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm512_min_epu16(m, _mm512_maskz_shuffle_i64x2(0xFF, m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    const int least = _mm_cvtsi128_si32(_mm_minpos_epu16(_mm512_maskz_extracti32x4_epi32(0xF, m, 0))) & 0xFFFF;
    const int r = least & (step - 1), j = std::max((least >> shift) - kBelow, 0);
    const __m512i first = _mm512_set1_epi16(static_cast<int16_t>(r + (j << shift)));
    d = _mm512_sub_epi16(u, first);
    if (_mm512_test_epi16_mask(d, low) == 0) {
      const int16_t* w = g.entries.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(g.rowLength) + j;
      const __m512i idx = _mm512_srl_epi16(d, sh);
      if (_mm512_cmpge_epu16_mask(idx, e64) == 0) {
        start = first;
        t0 = _mm512_loadu_si512(w);
        t1 = _mm512_loadu_si512(w + 32);
        _mm512_storeu_si512(out + x, _mm512_permutex2var_epi16(t0, idx, t1));
        continue;
      }
      if (_mm512_cmpge_epu16_mask(idx, e256) == 0) {
        const __m512i a = _mm512_permutex2var_epi16(_mm512_loadu_si512(w), idx, _mm512_loadu_si512(w + 32));
        const __m512i b = _mm512_permutex2var_epi16(_mm512_loadu_si512(w + 64), idx, _mm512_loadu_si512(w + 96));
        const __m512i c = _mm512_permutex2var_epi16(_mm512_loadu_si512(w + 128), idx, _mm512_loadu_si512(w + 160));
        const __m512i e = _mm512_permutex2var_epi16(_mm512_loadu_si512(w + 192), idx, _mm512_loadu_si512(w + 224));
        const __mmask32 second = _mm512_test_epi16_mask(idx, e64), upper = _mm512_test_epi16_mask(idx, e128);
        _mm512_storeu_si512(out + x, _mm512_mask_blend_epi16(upper, _mm512_mask_blend_epi16(second, a, b),
                                                             _mm512_mask_blend_epi16(second, c, e)));
        continue;
      }
    }
    for (int k = x; k < x + 32; ++k) out[k] = table[in[k]];
  }
  for (; x < n; ++x) out[x] = table[in[x]];
}

void GammaRow(const int16_t* in, int16_t* out, int n, const int16_t* table, const GammaRows* rows) {
  if (rows) {
    GammaRowPermute(in, out, n, table, *rows);
    return;
  }
#pragma GCC unroll 8
  for (int x = 0; x < n; ++x) out[x] = table[in[x]];
}

// C says which corrections apply (kCal, kGain, kGamma): the loops carry only those.
constexpr int kCal = 1, kGain = 2, kGamma = 4;
template <int C>
inline int Corrected(int v, int x, const short* cal, const short* gain, int gainShift, const int16_t* gamma) {
  if constexpr ((C & kCal) != 0) v -= cal[x];
  if constexpr ((C & kGain) != 0) v = (static_cast<int>(gain[x]) * v) >> gainShift;
  if constexpr ((C & kGamma) != 0) return gamma[Clip16(v)];
  return Clip16(v);
}

template <PixKind K, Op O, bool Bitmap, int C>
[[gnu::always_inline]] inline void RunPassBody(const Pass& p) {
  const int w = p.w, shift8 = p.shift8, lutShift = p.lutShift, gainShift = p.gain ? p.gainShift : 0;
  const int n = p.n, k = p.k;
  const bool average = p.average && n > 1, pow2 = n == (1 << k);
  const int16_t* const gamma = p.gamma;
  const uint8_t* const lut = p.lut;
  // With the gamma table, the corrected row is made first (the arithmetic vectorises), then
  // put through the table in a loop of its own: in the frame row itself for a frame made from
  // one capture, else in a row the pixel loops below read.
  constexpr bool kTable = (C & kGamma) != 0;
  constexpr bool kPre = kTable && O != Op::kOther;
  alignas(64) int16_t pre[kPre ? kMaxRow : 1];
  for (int y = p.y0; y < p.y1; ++y) {
    const void* const src = SourceRowPtr<K>(p, SourceRow(p, y));
    short* const out = p.dst ? p.dst[y] : nullptr;
    const short* const cal = p.cal ? p.cal[y] : ZeroRow().data();
    const short* const ref = p.ref ? p.ref[y] : ZeroRow().data();
    const short* const gain = p.gain ? p.gain[y] : OneRow().data();
    int* const acc = p.acc ? p.acc[y] : nullptr;
    if constexpr (kTable) {
      int16_t* const row = kPre ? pre : out;
      for (int x = 0; x < w; ++x)
        row[x] = static_cast<int16_t>(
            Corrected<C & ~kGamma>(Sample<K>(src, x, shift8), x, cal, gain, gainShift, nullptr));
      GammaRow(row, row, w, gamma, p.gammaRows);
      if (!kPre && p.ref)
        for (int x = 0; x < w; ++x) row[x] = static_cast<int16_t>(Clip16(row[x] - ref[x]));
    }
    // Corrected<C> of sample v at column x.
    auto corrected = [&](int v, int x) -> int {
      if constexpr (kPre) {
        (void)v;
        return pre[x];
      } else {
        return Corrected<C>(v, x, cal, gain, gainShift, gamma);
      }
    };
    if constexpr (O == Op::kSumFirst) {
      for (int x = 0; x < w; ++x) acc[x] = corrected(Sample<K>(src, x, shift8), x);
      continue;
    } else if constexpr (O == Op::kSumMiddle) {
      // A group is at most 65,536 captures of 16-bit values (checked by the caller), which an
      // int holds.
      for (int x = 0; x < w; ++x) acc[x] += corrected(Sample<K>(src, x, shift8), x);
      continue;
    } else if constexpr (!(kTable && O == Op::kOther)) {
      for (int x = 0; x < w; ++x) {
        int v = Sample<K>(src, x, shift8);
        if constexpr (O == Op::kNone) {
          v = Clip16(v);
        } else if constexpr (O == Op::kSubtract) {
          v = Clip16(v - cal[x] - ref[x]);
        } else if constexpr (O == Op::kOther) {
          v = Clip16(corrected(v, x) - ref[x]);
        } else {  // kSumLast
          long long t = corrected(v, x);
          if (acc) t += acc[x];
          if (average) {
            if (pow2) t = (t + (1LL << (k - 1))) >> k;
            else t = static_cast<long long>(std::trunc(static_cast<double>(t) / n + 0.5));
          }
          v = Clip16(t - ref[x]);
        }
        out[x] = static_cast<short>(v);
      }
    }
    // The display bytes in a second pass over the row just written (still in cache), so that
    // the pixel pass above stays free of table look-ups and vectorises.
    if constexpr (Bitmap)
      DisplayRow(out, p.bitmap + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.bitmapStride), w, lut,
                 p.window, lutShift);
  }
}

// The pixel loops are built for AVX2 and for the base instruction set; the processor picks at
// the first call (no load-time resolver, which would run before a sanitizer's runtime is up),
// within the limit tests may set (platform/base/cpu.h).
template <PixKind K, Op O, bool Bitmap, int C>
[[gnu::target("avx2")]] void RunPassAvx2(const Pass& p) {
  RunPassBody<K, O, Bitmap, C>(p);
}

template <PixKind K, Op O, bool Bitmap, int C>
void RunPass(const Pass& p) {
  if (dra::PixelLoops() >= dra::PixelInstructions::Avx2) RunPassAvx2<K, O, Bitmap, C>(p);
  else RunPassBody<K, O, Bitmap, C>(p);
}

template <PixKind K, Op O, bool Bitmap>
void RunCorrected(const Pass& p) {
  const int mask = (p.cal ? kCal : 0) | (p.gain ? kGain : 0) | (p.gamma ? kGamma : 0);
  switch (mask) {
    case 0: RunPass<K, O, Bitmap, 0>(p); break;
    case 1: RunPass<K, O, Bitmap, 1>(p); break;
    case 2: RunPass<K, O, Bitmap, 2>(p); break;
    case 3: RunPass<K, O, Bitmap, 3>(p); break;
    case 4: RunPass<K, O, Bitmap, 4>(p); break;
    case 5: RunPass<K, O, Bitmap, 5>(p); break;
    case 6: RunPass<K, O, Bitmap, 6>(p); break;
    default: RunPass<K, O, Bitmap, 7>(p); break;
  }
}

template <PixKind K, Op O>
void RunWithBitmap(const Pass& p) {
  if (p.bitmap) RunCorrected<K, O, true>(p);
  else RunCorrected<K, O, false>(p);
}

template <PixKind K>
void RunOp(Op op, const Pass& p) {
  switch (op) {
    case Op::kNone:
      if (p.bitmap) RunPass<K, Op::kNone, true, 0>(p);
      else RunPass<K, Op::kNone, false, 0>(p);
      break;
    case Op::kSubtract:
      if (p.bitmap) RunPass<K, Op::kSubtract, true, 0>(p);
      else RunPass<K, Op::kSubtract, false, 0>(p);
      break;
    case Op::kOther: RunWithBitmap<K, Op::kOther>(p); break;
    case Op::kSumFirst: RunCorrected<K, Op::kSumFirst, false>(p); break;
    case Op::kSumMiddle: RunCorrected<K, Op::kSumMiddle, false>(p); break;
    case Op::kSumLast: RunWithBitmap<K, Op::kSumLast>(p); break;
  }
}

}  // namespace

const ConvolutionKernel* ConvolutionKernelOf(int convolution) {
  switch (convolution) {
    case 1: return &kLowPass1_3;
    case 2: return &kLowPass1_5;
    case 3: return &kLowPass1_7;
    case 4: return &kLowPass2_3;
    case 5: return &kLowPass3_3;
    default: return nullptr;
  }
}

// ---- Construction ---------------------------------------------------------------------------

DRA_RESPONSE_TABLE(TProcess, dra::EventHandler,
                   dra::OnMessage<&TProcess::CcUpdateConfig>(kNoticeCamera),
                   dra::OnMessage<&TProcess::CcUpdateConfig>(kNoticeCapture),
                   dra::OnMessage<&TProcess::CcUpdateConfig>(kNoticeComputations),
                   dra::OnMessage<&TProcess::CcUpdateConfig>(kNoticeDisplay),
                   dra::OnMessage<&TProcess::CcUpdateConfig>(kNoticeColors))

TProcess::TProcess(IFrameHost* config, TFrameBuffer* frameBuffer, CaptureBufferSource buffers)
    : TProcess(config, frameBuffer, std::move(buffers), SourceKind::k8) {}

TProcess::TProcess(IFrameHost* config, TFrameBuffer* frameBuffer, CaptureBufferSource buffers, SourceKind kind)
    : Config(config),
      FrameBuffer(frameBuffer),
      Buffers(std::move(buffers)),
      Kind(kind),
      Camera(config->GetCamera()),
      Capture(config->GetCapture()),
      Comp(config->GetComputations()),
      BaseLUT(new uint8_t[8192]()),
      LUT(BaseLUT.get() + 4096),
      BaseGammaLUT(new int16_t[65536]()),
      GammaLUT(BaseGammaLUT.get() + 32768),
      Workers(&dra::WorkerPool::Shared()),
      Window(std::make_unique<DisplayWindow>()),
      GammaReordered(std::make_unique<GammaRows>()) {
  for (int i = 1; i <= 5; ++i) ConvolutionTable[i] = ConvolutionKernelOf(i);
  MakeGammaLUT();
  InitProcess();
}

TProcess::~TProcess() = default;

TProcess45::TProcess45(IFrameHost* config, TFrameBuffer* frameBuffer, CaptureBufferSource buffers)
    : TProcess(config, frameBuffer, std::move(buffers), SourceKind::k16) {}

TPostProcess::TPostProcess(IFrameHost* config, TFrameBuffer* frameBuffer)
    : TProcess(config, frameBuffer, nullptr, SourceKind::kFrame) {}

std::unique_ptr<TProcess> MakeProcess(int pixelBits, IFrameHost* config, TFrameBuffer* frameBuffer,
                                      CaptureBufferSource buffers) {
  if (pixelBits == 8) return std::make_unique<TProcess>(config, frameBuffer, std::move(buffers));
  return std::make_unique<TProcess45>(config, frameBuffer, std::move(buffers));
}

int64_t TProcess::CcUpdateConfig(uint64_t message, int64_t) {
  switch (message) {
    case kNoticeCamera: Camera = Config->GetCamera(); break;
    case kNoticeCapture: Capture = Config->GetCapture(); break;
    case kNoticeComputations: Comp = Config->GetComputations(); break;
    case kNoticeColors:
    case kNoticeDisplay: MakeLUT(); break;
    default: break;
  }
  return 0;
}

// ---- Set-up ---------------------------------------------------------------------------------

void TProcess::InitProcess() {
  Gamma = Summing = Average = GainCorrect = ReferenceSubtract = CalibrationSubtract = false;
  if (Capture.CaptureMethod == 3) {
    SelectedMethod = kProcessRaw;
  } else {
    Gamma = Camera.Gamma != 1.0;
    Summing = Capture.Summing;
    Average = Capture.Average;
    GainCorrect = Capture.GainCorrect && FrameBuffer->ValidFrame(kGainFrame);
    ReferenceSubtract = Capture.ReferenceSubtract;
    CalibrationSubtract = FrameBuffer->ValidFrame(kCalibrationFrame1);
    if (Summing || Average) SelectedMethod = kProcessSumAvg;
    else if (GainCorrect || Gamma) SelectedMethod = kProcessOther;
    else if (ReferenceSubtract || CalibrationSubtract) SelectedMethod = kProcessSubtract;
    else SelectedMethod = kProcessNone;
  }
  MakeLUT();
}

void TProcess::InitProcess(DRAHeader* header, int source, bool post) {
  Gamma = Summing = Average = GainCorrect = ReferenceSubtract = CalibrationSubtract = false;
  if (Capture.CaptureMethod == 3) {
    header->AC = header->RS = header->GC = 0;
    SelectedMethod = kProcessRaw;
    return;
  }
  const DRAHeader& h = *header;
  if (!post) Gamma = Camera.Gamma != 1.0;
  Summing = Capture.Summing;
  Average = Capture.Average;

  GainCorrect = Capture.GainCorrect;
  header->GC = GainCorrect ? 1 : 0;
  if (GainCorrect) {
    TFrame<short>* g = FrameBuffer->GetFramePtr(kGainFrame);
    const DRAHeader* gh = g ? g->header : nullptr;
    if (!gh || gh->Capture.CaptureSize.x != h.Capture.CaptureSize.x ||
        !SameLoc(gh->Capture.CaptureLoc, h.Capture.CaptureLoc) || gh->Camera.Lens != h.Camera.Lens ||
        gh->Capture.CameraExposure != h.Capture.CameraExposure) {
      GainCorrect = false;
      header->GC = -1;
    }
  }

  ReferenceSubtract = Capture.ReferenceSubtract;
  header->RS = ReferenceSubtract ? 1 : 0;
  if (ReferenceSubtract) {
    TFrame<short>* r = FrameBuffer->GetFramePtr(kReferenceFrame);
    const DRAHeader* rh = r ? r->header : nullptr;
    if (!rh || rh->Capture.CaptureSize.x != h.Capture.CaptureSize.x ||
        !SameLoc(rh->Capture.CaptureLoc, h.Capture.CaptureLoc) || rh->Camera.PixelBits != h.Camera.PixelBits ||
        rh->Camera.Lens != h.Camera.Lens) {
      ReferenceSubtract = false;
      header->RS = -1;
    }
  }

  if (!post) {
    // Calibration frames exist for camera inputs 0..3 only (frames -2..-5).
    const int input = h.Capture.CameraInput;
    TFrame<short>* c = (input >= 0 && input <= 3) ? FrameBuffer->GetFramePtr(kCalibrationFrame1 - input) : nullptr;
    CalibrationSubtract = c != nullptr;
    header->AC = c ? c->header->AC : 0;
    if (c) {
      const DRAHeader& ch = *c->header;
      if (ch.Capture.CameraExposure != h.Capture.CameraExposure || ch.Capture.CameraGain != h.Capture.CameraGain ||
          ch.Capture.CameraBlackLevel != h.Capture.CameraBlackLevel ||
          ch.Capture.CaptureSize.x != h.Capture.CaptureSize.x || !SameLoc(ch.Capture.CaptureLoc, h.Capture.CaptureLoc) ||
          ch.Camera.PixelBits != h.Camera.PixelBits || ch.Camera.Lens != h.Camera.Lens) {
        CalibrationSubtract = false;
        header->AC = -header->AC;
      }
    }
  }
  (void)source;

  if (Summing || Average) SelectedMethod = kProcessSumAvg;
  else if (GainCorrect || Gamma) SelectedMethod = kProcessOther;
  else if (ReferenceSubtract || CalibrationSubtract) SelectedMethod = kProcessSubtract;
  else SelectedMethod = kProcessNone;
  if (SelectedMethod == kProcessSumAvg || SelectedMethod == kProcessOther) MakeGammaLUT();
}

void TProcess::DoIndices(int frame, int* row1, int* row2, int* step, bool noFlip) {
  DRAHeader* h = FrameBuffer->GetInfo(frame);
  const int H = h->Capture.CaptureSize.y;
  const int E = (H + 1) & 0xFFFE;
  const bool flipped = !noFlip && !h->Camera.Lens;
  const int interlaced = h->Interlaced;
  if (flipped) {
    if (interlaced == 1) {
      *row1 = E - 1, *row2 = E / 2 - 1, *step = -1;
    } else if (interlaced != 0) {
      *row1 = E / 2 - 1, *row2 = E - 1, *step = -1;
    } else {
      // An odd height is flipped exactly: frame row r from source row H - 1 - r.
      const int top = (H & 1) ? H : E;
      *row1 = top - 1, *row2 = top - 2, *step = -2;
    }
  } else {
    if (interlaced == 1) {
      *row1 = 0, *row2 = E / 2, *step = 1;
    } else if (interlaced != 0) {
      *row1 = E / 2, *row2 = 0, *step = 1;
    } else {
      *row1 = 0, *row2 = 1, *step = 2;
    }
  }
  h->Interlaced = 0;
}

// ---- Tables ---------------------------------------------------------------------------------

void TProcess::MakeLUT() {
  const DRADisplayStruct d = Config->GetDisplay();
  const int scale = (SelectedMethod == kProcessRaw && d.ScaleType == 5) ? 0 : d.Scale;
  FrameBuffer->MakeLUT(LUT, scale);
  FindDisplayWindow(LUT, *Window);
}

void TProcess::MakeLUT(int frame) {
  FrameBuffer->MakeLUT(LUT, Config->GetDisplay().Scale, 0, frame);
  FindDisplayWindow(LUT, *Window);
}

void TProcess::MakeGammaLUT() {
  // A gamma that is not a positive number gives the identity.
  const double gamma = (Camera.Gamma > 0 && std::isfinite(Camera.Gamma)) ? Camera.Gamma : 1.0;
  if (GammaBuiltFor == gamma) return;
  const double p = 1.0 / gamma;
  // A huge gamma brings every value near full scale: the result is kept within the 16-bit range.
  auto entry = [](double v) { return static_cast<int16_t>(std::clamp(std::trunc(v), -32768.0, 32767.0)); };
  for (int i = -32768; i < 0; ++i) GammaLUT[i] = entry(-32768.0 * std::pow(-static_cast<double>(i) / 32768.0, p));
  for (int i = 0; i < 32768; ++i) GammaLUT[i] = entry(32768.0 * std::pow(static_cast<double>(i) / 32768.0, p));
  GammaBuiltFor = gamma;
}

// ---- Processing -----------------------------------------------------------------------------

int TProcess::DisplayShift() const { return 7 - std::clamp(int{Display.Scale}, 0, 4); }

bool TProcess::BitmapFits(int w, int h) {
  return FrameBuffer->GetWinGPtr() && w <= FrameBuffer->GetGenericWidth() && h <= FrameBuffer->BitmapHeight();
}

bool TProcess::Source(int source, int w, int h, SourceView* view) {
  if (Kind == SourceKind::kFrame) {
    const TFrame<short>* f = FrameBuffer->GetFramePtr(source == 0 ? kPostProcessFrame : source);
    if (!f || !f->Fits(w, h)) return false;
    view->frame = f;
    return true;
  }
  if (source < 0 || source >= kCaptureBufferCount || !Buffers) return false;
  const uint8_t* b = Buffers(source);
  if (!b || CaptureFrameBytes(w, h, Kind == SourceKind::k16 ? 2 : 1) > kCaptureBufferBytes) return false;
  view->bytes = b;
  return true;
}

bool TProcess::DoProcess(int source, int frame, int remaining, bool first, bool& makeBitmap) {
  CcUpdateConfig(kNoticeCapture, 0);
  int row1 = 0, row2 = 0, step = 0;
  DoIndices(frame, &row1, &row2, &step, false);
  DRAHeader* header = FrameBuffer->GetInfo(frame);
  InitProcess(header, source, false);
  Display = Config->GetDisplay();
  const DRAMiscStruct misc = Config->GetMisc();

  int target = frame;
  if (SelectedMethod != kProcessRaw) {
    if (Display.ScaleType == 5 || Display.BeamDisplay > 1 || !Display.BeamView2D || CalibrationSubtract ||
        FrameBuffer->GetBadPixCount() != 0)
      makeBitmap = false;
    if (remaining <= 0) {
      TFrame<short>* temp = FrameBuffer->GetFramePtr(kTemporaryFrame);
      if (Capture.Convolution != 0 && ConvolutionKernelOf(Capture.Convolution) && temp) {
        std::memcpy(static_cast<void*>(temp->header), header, sizeof(DRAHeader));
        makeBitmap = false;
        target = kTemporaryFrame;
      }
      if (misc.ChopNegativePixels || misc.InvertFrameData) makeBitmap = false;
    }
  }
  const DRAPoint size = header->Capture.CaptureSize;
  if (makeBitmap && !BitmapFits(size.x, size.y)) makeBitmap = false;

  bool result = false;
  switch (SelectedMethod) {
    case kProcessRaw: result = DoProcessRaw(source, frame, row1, row2, step); break;
    case kProcessNone: result = DoProcessNone(source, target, makeBitmap, row1, row2, step); break;
    case kProcessSubtract: result = DoProcessSubtract(source, target, makeBitmap, row1, row2, step); break;
    case kProcessSumAvg:
      result = DoProcessSummingAverage(source, target, remaining, first, makeBitmap, row1, row2, step);
      break;
    default: result = DoProcessOther(source, target, makeBitmap, row1, row2, step); break;
  }
  if (SelectedMethod == kProcessRaw || remaining > 0) return result;
  if (misc.ChopNegativePixels) ChopNegativePixels(target);
  if (misc.InvertFrameData) InvertFrameData(target);
  FrameBuffer->FixBadPix(target);
  if (target == kTemporaryFrame) Convolute(frame, kTemporaryFrame);
  return result;
}

bool TPostProcess::DoProcess(int source, int frame, int remaining, bool first, bool& makeBitmap) {
  int row1 = 0, row2 = 0, step = 0;
  DoIndices(frame, &row1, &row2, &step, true);
  DRAHeader* header = FrameBuffer->GetInfo(frame);
  InitProcess(header, source, true);
  Display = Config->GetDisplay();
  const DRAMiscStruct misc = Config->GetMisc();

  int target = frame;
  if (SelectedMethod != kProcessRaw) {
    if (Display.ScaleType == 5 || Display.BeamDisplay > 1 || !Display.BeamView2D || FrameBuffer->GetBadPixCount() != 0)
      makeBitmap = false;
    if (remaining <= 0) {
      TFrame<short>* temp = FrameBuffer->GetFramePtr(kTemporaryFrame);
      if (Capture.Convolution != 0 && ConvolutionKernelOf(Capture.Convolution) && temp && frame != kTemporaryFrame) {
        std::memcpy(static_cast<void*>(temp->header), header, sizeof(DRAHeader));
        makeBitmap = false;
        target = kTemporaryFrame;
      }
      if (misc.ChopNegativePixels) makeBitmap = false;
    }
  }
  const DRAPoint size = header->Capture.CaptureSize;
  if (makeBitmap && !BitmapFits(size.x, size.y)) makeBitmap = false;

  bool result = false;
  switch (SelectedMethod) {
    case kProcessSubtract: result = DoProcessSubtract(source, target, makeBitmap, row1, row2, step); break;
    case kProcessSumAvg:
      result = DoProcessSummingAverage(source, target, remaining, first, makeBitmap, row1, row2, step);
      break;
    case kProcessOther: result = DoProcessOther(source, target, makeBitmap, row1, row2, step); break;
    default: result = DoProcessNone(source, target, makeBitmap, row1, row2, step); break;
  }
  if (remaining > 0) return result;
  if (misc.ChopNegativePixels) ChopNegativePixels(target);
  FrameBuffer->FixBadPix(target);
  if (target == kTemporaryFrame) Convolute(frame, kTemporaryFrame);
  return result;
}

bool TProcess::RunMethod(int method, int source, int frame, int remaining, bool first, bool makeBitmap, int row1,
                         int row2, int step) {
  TFrame<short>* dst = FrameBuffer->GetFramePtr(frame);
  if (!dst) return false;
  const DRAHeader& h = *dst->header;
  Pass p;
  p.w = h.Capture.CaptureSize.x;
  p.h = h.Capture.CaptureSize.y;
  p.row1 = row1, p.row2 = row2, p.step = step;
  // The stand-in rows of corrections that are off, and the row scratch, hold kMaxRow pixels.
  if (!dst->Fits(p.w, p.h) || p.w > kMaxRow) return false;
  SourceView view;
  if (!Source(source, p.w, p.h, &view)) return false;
  p.bytes = view.bytes;
  p.source = view.frame;
  p.shift8 = std::clamp(int{h.PixelBitsFraction}, 0, 15);
  p.dst = dst->p;
  p.gamma = GammaBuiltFor == 1.0 ? nullptr : GammaLUT;  // the identity table needs no look-up
  if (p.gamma && HasAvx512Bw() && p.shift8 <= GammaRows::kMaxShift) {
    if (GammaReordered->builtFor != GammaBuiltFor || GammaReordered->shift != p.shift8)
      GammaReordered->Build(GammaLUT, GammaBuiltFor, p.shift8);
    p.gammaRows = GammaReordered.get();
  }
  auto frameRows = [&](bool wanted, int n) -> short* const* {
    if (!wanted) return nullptr;
    TFrame<short>* f = FrameBuffer->GetFramePtr(n);
    return (f && f->Fits(p.w, p.h)) ? f->p : nullptr;
  };
  const int input = h.Capture.CameraInput;
  if (Kind != SourceKind::kFrame && method != kProcessNone)
    p.cal = frameRows(CalibrationSubtract && input >= 0 && input <= 3, kCalibrationFrame1 - input);
  if (method == kProcessOther || method == kProcessSumAvg) {
    p.gain = frameRows(GainCorrect, kGainFrame);
    if (p.gain) p.gainShift = std::clamp(int{FrameBuffer->GetFramePtr(kGainFrame)->header->PixelBitsFraction}, 0, 30);
  }
  if (method != kProcessNone) p.ref = frameRows(ReferenceSubtract, kReferenceFrame);
  if (makeBitmap && BitmapFits(p.w, p.h)) {
    p.bitmap = FrameBuffer->GetWinGPtr();
    p.bitmapStride = FrameBuffer->GetGenericWidth();
    p.lut = LUT;
    p.lutShift = DisplayShift();
    p.window = Window.get();
  }

  Op op = Op::kNone;
  bool complete = true;
  if (method == kProcessSubtract) {
    op = Op::kSubtract;
  } else if (method == kProcessOther) {
    op = Op::kOther;
  } else if (method == kProcessSumAvg) {
    TFrame<int>* acc = FrameBuffer->GetSummingAverageFrame();
    if (!acc || !acc->Fits(p.w, p.h)) return false;
    p.ref = nullptr;  // the reference is subtracted from the finished frame only
    if (first && remaining > 0) {
      std::memcpy(static_cast<void*>(acc->header), &h, sizeof(DRAHeader));
      SummingAverageFrames = 1;
      op = Op::kSumFirst;
      p.acc = acc->p;
      p.dst = nullptr;
      complete = false;
    } else if (remaining > 0) {
      // The accumulator holds at most 65,536 captures; later ones of an overlong group are
      // not added.
      if (SummingAverageFrames >= 65536) return false;
      ++SummingAverageFrames;
      op = Op::kSumMiddle;
      p.acc = acc->p;
      p.dst = nullptr;
      complete = false;
    } else {
      // A group of one (first and last at once) starts from an empty accumulator.
      int n = first ? 1 : SummingAverageFrames + 1;
      p.acc = first ? nullptr : acc->p;
      const DRACaptureStruct fresh = Config->GetCapture();
      if (fresh.Summing && fresh.SummingFrames > 0) n /= fresh.SummingFrames;
      n = std::max(n, 1);  // fewer captures than one sum: no division by zero
      int k = 0;
      while ((1LL << k) < n) ++k;
      p.n = n;
      p.k = k;
      p.average = Average;
      p.ref = frameRows(ReferenceSubtract, kReferenceFrame);
      op = Op::kSumLast;
      SummingAverageFrames = 0;
    }
    if (!complete) p.bitmap = nullptr;
  }
  auto run = [&](const Pass& part) {
    switch (Kind) {
      case SourceKind::k8: RunOp<PixKind::k8>(op, part); break;
      case SourceKind::k16: RunOp<PixKind::k16>(op, part); break;
      case SourceKind::kFrame: RunOp<PixKind::kFrame>(op, part); break;
    }
  };
  // Frames of a megapixel or more in bands of rows over the workers: every frame row, its
  // bitmap row and its accumulator row belong to one band.
  const int parts =
      Workers && static_cast<int64_t>(p.w) * p.h >= (int64_t{1} << 20) ? Workers->Threads() : 1;
  p.y0 = 0;
  p.y1 = p.h;
  if (parts <= 1) {
    run(p);
  } else {
    Workers->Run(parts, [&](int i) {
      Pass part = p;
      const dra::RowRange band = dra::SplitRows(p.h, parts, i);
      part.y0 = band.first;
      part.y1 = band.last;
      run(part);
    });
  }
  return complete;
}

bool TProcess::DoProcessNone(int source, int frame, bool makeBitmap, int row1, int row2, int step) {
  return RunMethod(kProcessNone, source, frame, 0, false, makeBitmap, row1, row2, step);
}

bool TProcess::DoProcessSubtract(int source, int frame, bool makeBitmap, int row1, int row2, int step) {
  return RunMethod(kProcessSubtract, source, frame, 0, false, makeBitmap, row1, row2, step);
}

bool TProcess::DoProcessOther(int source, int frame, bool makeBitmap, int row1, int row2, int step) {
  return RunMethod(kProcessOther, source, frame, 0, false, makeBitmap, row1, row2, step);
}

bool TProcess::DoProcessSummingAverage(int source, int frame, int remaining, bool first, bool makeBitmap, int row1,
                                       int row2, int step) {
  return RunMethod(kProcessSumAvg, source, frame, remaining, first, makeBitmap, row1, row2, step);
}

bool TProcess::DoProcessRaw(int source, int frame, int row1, int row2, int step) {
  const DRAHeader* h = FrameBuffer->GetInfo(frame);
  const int w = h->Capture.CaptureSize.x, hh = h->Capture.CaptureSize.y;
  SourceView view;
  if (!BitmapFits(w, hh) || !Source(source, w, hh, &view)) return false;
  uint8_t* bitmap = FrameBuffer->GetWinGPtr();
  const std::size_t stride = static_cast<std::size_t>(FrameBuffer->GetGenericWidth());
  const int scale = std::clamp(int{Display.Scale}, 0, 4);
  Pass p;
  p.w = w, p.h = hh, p.row1 = row1, p.row2 = row2, p.step = step, p.bytes = view.bytes;
  for (int y = 0; y < hh; ++y) {
    const uint8_t* src = static_cast<const uint8_t*>(SourceRowPtr<PixKind::k8>(p, SourceRow(p, y)));
    uint8_t* out = bitmap + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < w; ++x) out[x] = LUT[static_cast<int>(src[x]) << scale];
  }
  return true;
}

bool TProcess45::DoProcessRaw(int source, int frame, int row1, int row2, int step) {
  const DRAHeader* h = FrameBuffer->GetInfo(frame);
  const int w = h->Capture.CaptureSize.x, hh = h->Capture.CaptureSize.y;
  SourceView view;
  if (!BitmapFits(w, hh) || !Source(source, w, hh, &view)) return false;
  uint8_t* bitmap = FrameBuffer->GetWinGPtr();
  const std::size_t stride = static_cast<std::size_t>(FrameBuffer->GetGenericWidth());
  const int shift = DisplayShift();
  Pass p;
  p.w = w, p.h = hh, p.row1 = row1, p.row2 = row2, p.step = step, p.bytes = view.bytes;
  for (int y = 0; y < hh; ++y) {
    const void* src = SourceRowPtr<PixKind::k16>(p, SourceRow(p, y));
    uint8_t* out = bitmap + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < w; ++x) out[x] = LUT[Sample<PixKind::k16>(src, x, 0) >> shift];
  }
  return true;
}

// ---- After-steps ----------------------------------------------------------------------------

void TProcess::ChopNegativePixels(int frame) {
  TFrame<short>* f = FrameBuffer->GetFramePtr(frame);
  if (!f) return;
  const int w = std::clamp(int{f->header->Capture.CaptureSize.x}, 0, f->Cols);
  const int h = std::clamp(int{f->header->Capture.CaptureSize.y}, 0, f->Rows);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (f->p[y][x] < 0) f->p[y][x] = 0;
}

void TProcess::InvertFrameData(int frame) {
  TFrame<short>* f = FrameBuffer->GetFramePtr(frame);
  if (!f) return;
  const int w = std::clamp(int{f->header->Capture.CaptureSize.x}, 0, f->Cols);
  const int h = std::clamp(int{f->header->Capture.CaptureSize.y}, 0, f->Rows);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f->p[y][x] = static_cast<short>(Clip16(-static_cast<int>(f->p[y][x])));
}

void TProcess::Convolute(int frame, int source) {
  TFrame<short>* dst = FrameBuffer->GetFramePtr(frame);
  TFrame<short>* src = FrameBuffer->GetFramePtr(source);
  if (!dst || !src || dst == src) return;
  std::memcpy(static_cast<void*>(dst->header), src->header, sizeof(DRAHeader));
  const int w = dst->header->Capture.CaptureSize.x, h = dst->header->Capture.CaptureSize.y;
  if (!dst->Fits(w, h) || !src->Fits(w, h)) return;
  const ConvolutionKernel* k = ConvolutionKernelOf(Config->GetCapture().Convolution);
  const int hr = k ? k->Rows / 2 : h, hc = k ? k->Cols / 2 : w;
  int divisor = 0;
  if (k)
    for (int i = 0; i < k->Rows * k->Cols; ++i) divisor += k->Elements[static_cast<std::size_t>(i)][1];
  for (int y = 0; y < h; ++y) {
    const short* in = src->p[y];
    short* out = dst->p[y];
    if (y < hr || y >= h - hr) {
      std::memcpy(out, in, static_cast<std::size_t>(w) * sizeof(short));
      continue;
    }
    for (int x = 0; x < w; ++x) {
      if (x < hc || x >= w - hc) {
        out[x] = in[x];
        continue;
      }
      int sum = 0;
      const auto* e = k->Elements.data();
      for (int dy = -hr; dy <= hr; ++dy) {
        const short* row = src->p[y + dy];
        for (int dx = -hc; dx <= hc; ++dx, ++e) sum += static_cast<int>(row[x + dx]) * (1 << (*e)[0]);
      }
      out[x] = static_cast<short>(sum / divisor);
    }
  }
}
