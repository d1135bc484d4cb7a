#include "platform/gl/gl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dra::gl {

Mat4 Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Mat4 Multiply(const Mat4& a, const Mat4& b) {
  Mat4 r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[c * 4 + k];
      r[c * 4 + row] = s;
    }
  return r;
}

namespace {

constexpr float kDepthStep = 1.0f / 16777216.0f;  // the smallest depth step (24 bits)

// Exponents taken by repeated squaring rather than pow().
bool WholeExponent(double e) { return e == std::floor(e) && e >= 0 && e <= 256; }

// x to the whole power n by repeated squaring, for one value (double) or several lanes at once
// (`mul` multiplies two of T): every lane goes through the same products in the same order.
template <class T, class Mul>
T WholePower(T x, unsigned n, T one, Mul mul) {
  T r = one;
  for (; n; n >>= 1, x = mul(x, x))
    if (n & 1) r = mul(r, x);
  return r;
}

double Power(double x, double e) {
  if (WholeExponent(e)) return WholePower(x, static_cast<unsigned>(e), 1.0, [](double a, double b) { return a * b; });
  return std::pow(x, e);
}

// floor() for values well inside the int range (window coordinates, indices), without a call.
__attribute__((always_inline)) inline int FloorInt(double v) {
  const int i = static_cast<int>(v);
  return i - (v < i);
}
// A window coordinate in fixed point with 8 bits below the pixel, rounded to the nearest step.
inline int64_t Fixed(float v) {
  const double f = static_cast<double>(v) * 256 + 0.5;
  return static_cast<int64_t>(f) - (f < static_cast<double>(static_cast<int64_t>(f)));
}
__attribute__((always_inline)) inline uint8_t IndexByte(double v) { return static_cast<uint8_t>(std::clamp(FloorInt(v + 0.5), 0, 255)); }

double Luminance(const std::array<double, 4>& c) { return 0.30 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }

}  // namespace

Context::Context(gdi::Bitmap8& target) : target_(&target) { SetTarget(target); }

void Context::SetTarget(gdi::Bitmap8& target) {
  target_ = &target;
  depth_.assign(static_cast<std::size_t>(target.Width()) * target.Height(), 1.0f);
  vx_ = vy_ = 0, vw_ = target.Width(), vh_ = target.Height();
}

float Context::DepthAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= target_->Width() || y >= target_->Height()) return 1.0f;
  return depth_[static_cast<std::size_t>(y) * target_->Width() + x];
}

// ---- state ------------------------------------------------------------------------------------

void Context::Viewport(int x, int y, int width, int height) {
  vx_ = x, vy_ = y, vw_ = std::max(width, 0), vh_ = std::max(height, 0);
}

const Mat4& Context::Current() const {
  return mode_ == MatrixMode::ModelView ? modelView_.back() : projection_.back();
}

void Context::LoadMatrix(const Mat4& m) {
  (mode_ == MatrixMode::ModelView ? modelView_ : projection_).back() = m;
  mvpValid_ = false;
}
void Context::LoadIdentity() { LoadMatrix(Identity()); }

void Context::Ortho(double l, double r, double b, double t, double n, double f) {
  if (r == l || t == b || f == n) return;  // an empty volume is refused, the matrix stays
  Mat4 o = Identity();
  o[0] = 2 / (r - l);
  o[5] = 2 / (t - b);
  o[10] = -2 / (f - n);
  o[12] = -(r + l) / (r - l);
  o[13] = -(t + b) / (t - b);
  o[14] = -(f + n) / (f - n);
  LoadMatrix(Multiply(Current(), o));
}

void Context::Rotate(double degrees, double x, double y, double z) {
  const double len = std::sqrt(x * x + y * y + z * z);
  if (len == 0) return;
  x /= len, y /= len, z /= len;
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a), k = 1 - c;
  Mat4 m = Identity();
  m[0] = x * x * k + c, m[4] = x * y * k - z * s, m[8] = x * z * k + y * s;
  m[1] = y * x * k + z * s, m[5] = y * y * k + c, m[9] = y * z * k - x * s;
  m[2] = x * z * k - y * s, m[6] = y * z * k + x * s, m[10] = z * z * k + c;
  LoadMatrix(Multiply(Current(), m));
}

void Context::Translate(double x, double y, double z) {
  Mat4 m = Identity();
  m[12] = x, m[13] = y, m[14] = z;
  LoadMatrix(Multiply(Current(), m));
}

void Context::PushMatrix() {
  auto& s = mode_ == MatrixMode::ModelView ? modelView_ : projection_;
  if (s.size() < 32) s.push_back(s.back());
}
void Context::PopMatrix() {
  auto& s = mode_ == MatrixMode::ModelView ? modelView_ : projection_;
  if (s.size() > 1) s.pop_back();
  mvpValid_ = false;
}

void Context::Clear(unsigned buffers) {
  if (buffers & kColorBuffer)
    target_->Fill(static_cast<uint8_t>(std::clamp(std::lround(clearIndex_), 0L, 255L)));
  if (buffers & kDepthBuffer) std::fill(depth_.begin(), depth_.end(), static_cast<float>(std::clamp(clearDepth_, 0.0, 1.0)));
}

void Context::Enable(unsigned caps) {
  if (recording_) return recording_->ops.push_back({Op::Enable, static_cast<uint8_t>(caps)});
  enabled_ |= caps;
}
void Context::Disable(unsigned caps) {
  if (recording_) return recording_->ops.push_back({Op::Disable, static_cast<uint8_t>(caps)});
  enabled_ &= ~caps;
}
void Context::ShadeModel(Shade s) { shade_ = s; }
void Context::FrontFace(Winding w) { front_ = w; }

void Context::SetPolygonMode(Face face, PolygonMode mode) {
  if (recording_) return recording_->ops.push_back({Op::Mode, static_cast<uint8_t>(face), static_cast<uint8_t>(mode)});
  if (face != Face::Back) frontMode_ = mode;
  if (face != Face::Front) backMode_ = mode;
}

void Context::PolygonOffset(double factor, double units) {
  if (recording_) {
    Op op{Op::Offset};
    op.v[0] = static_cast<float>(factor), op.v[1] = static_cast<float>(units);
    return recording_->ops.push_back(op);
  }
  offsetFactor_ = factor, offsetUnits_ = units;
}

void Context::MaterialIndexes(double ambient, double diffuse, double specular) {
  matAmbient_ = ambient, matDiffuse_ = diffuse, matSpecular_ = specular;
}
void Context::MaterialShininess(double s) { shininess_ = std::clamp(s, 0.0, 128.0); }

void Context::Light(int n, const std::array<double, 4>& diffuse, const std::array<double, 4>& specular,
                    const std::array<double, 4>& position) {
  if (n < 0 || n > 1) return;
  LightState& l = lights_[n];
  l.diffuse = Luminance(diffuse);
  l.specular = Luminance(specular);
  const Mat4& m = modelView_.back();
  for (int r = 0; r < 4; ++r)
    l.pos[r] = m[r] * position[0] + m[4 + r] * position[1] + m[8 + r] * position[2] + m[12 + r] * position[3];
}

// ---- small triangles eight at a time ----------------------------------------------------------

namespace {

// Eight triangles' fixed-point vertices in, their small set-up out (the same whole numbers as
// Context::FillSmallTriangle works out). A triangle whose box, before the clip, holds at most
// two columns and kRows rows of centres spans less than three pixels across and kRows + 1
// up, so every value fits 32 bits; the others are left to the one-triangle road (kind 2).
struct SmallBatch {
  static constexpr int kLanes = 8, kRows = 8;
  int32_t ax[kLanes], ay[kLanes], bx[kLanes], by[kLanes], cx[kLanes], cy[kLanes];
  // kind 0: no pixel; 1: the set-up below; 2: not small.
  int32_t kind[kLanes], swap[kLanes], area[kLanes], A0[kLanes], A1[kLanes], A2[kLanes], d0[kLanes], d1[kLanes],
      d2[kLanes], r0[kLanes], r1[kLanes], r2[kLanes], xs[kLanes], ys[kLanes], back[kLanes], mask[kLanes];
};

#if defined(__x86_64__)
#define DRA_AVX2 __attribute__((target("avx2"), always_inline)) inline
DRA_AVX2 __m256i Load8(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
DRA_AVX2 void Store8(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// -1 where the edge from p to q does not own its pixels (it is neither a top nor a left edge).
DRA_AVX2 __m256i NotOwned(__m256i xp, __m256i yp, __m256i xq, __m256i yq) {
  const __m256i owns = _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi32(yq, yp), _mm256_cmpgt_epi32(xp, xq)),
                                       _mm256_cmpgt_epi32(yp, yq));
  return _mm256_xor_si256(owns, _mm256_set1_epi32(-1));
}
// -1 where all three edge values are at least 0.
DRA_AVX2 __m256i Inside(__m256i a, __m256i b, __m256i c) {
  return _mm256_cmpgt_epi32(_mm256_or_si256(a, _mm256_or_si256(b, c)), _mm256_set1_epi32(-1));
}
#undef DRA_AVX2

__attribute__((target("avx2"))) void SmallSetUpAvx2(SmallBatch& t, int clipX0, int clipX1, int clipY0, int clipY1) {
  const __m256i ax = Load8(t.ax), ay = Load8(t.ay);
  __m256i bx = Load8(t.bx), by = Load8(t.by), cx = Load8(t.cx), cy = Load8(t.cy);
  const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
  const __m256i half = _mm256_set1_epi32(128);
  const __m256i xlo = _mm256_min_epi32(ax, _mm256_min_epi32(bx, cx)), xhi = _mm256_max_epi32(ax, _mm256_max_epi32(bx, cx));
  const __m256i ylo = _mm256_min_epi32(ay, _mm256_min_epi32(by, cy)), yhi = _mm256_max_epi32(ay, _mm256_max_epi32(by, cy));
  const __m256i c127 = _mm256_set1_epi32(127);
  const __m256i cx0 = _mm256_srai_epi32(_mm256_add_epi32(xlo, c127), 8), cx1 = _mm256_srai_epi32(_mm256_sub_epi32(xhi, half), 8);
  const __m256i cy0 = _mm256_srai_epi32(_mm256_add_epi32(ylo, c127), 8), cy1 = _mm256_srai_epi32(_mm256_sub_epi32(yhi, half), 8);
  const __m256i notSmall =
      _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_sub_epi32(cx1, cx0), one),
                      _mm256_cmpgt_epi32(_mm256_sub_epi32(cy1, cy0), _mm256_set1_epi32(SmallBatch::kRows - 1)));
  const __m256i xs = _mm256_max_epi32(_mm256_set1_epi32(clipX0), cx0), xe = _mm256_min_epi32(_mm256_set1_epi32(clipX1), cx1);
  const __m256i ys = _mm256_max_epi32(_mm256_set1_epi32(clipY0), cy0), ye = _mm256_min_epi32(_mm256_set1_epi32(clipY1), cy1);
  const __m256i empty = _mm256_or_si256(_mm256_cmpgt_epi32(xs, xe), _mm256_cmpgt_epi32(ys, ye));
  __m256i area = _mm256_sub_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(bx, ax), _mm256_sub_epi32(cy, ay)),
                                  _mm256_mullo_epi32(_mm256_sub_epi32(by, ay), _mm256_sub_epi32(cx, ax)));
  const __m256i neg = _mm256_cmpgt_epi32(zero, area);
  {
    const __m256i bx2 = _mm256_blendv_epi8(bx, cx, neg), by2 = _mm256_blendv_epi8(by, cy, neg);
    cx = _mm256_blendv_epi8(cx, bx, neg), cy = _mm256_blendv_epi8(cy, by, neg);
    bx = bx2, by = by2;
  }
  area = _mm256_abs_epi32(area);
  const __m256i A0 = _mm256_sub_epi32(by, cy), B0 = _mm256_sub_epi32(cx, bx);
  const __m256i A1 = _mm256_sub_epi32(cy, ay), B1 = _mm256_sub_epi32(ax, cx);
  const __m256i A2 = _mm256_sub_epi32(ay, by), B2 = _mm256_sub_epi32(bx, ax);
  const __m256i px = _mm256_add_epi32(_mm256_slli_epi32(xs, 8), half), py = _mm256_add_epi32(_mm256_slli_epi32(ys, 8), half);
  const __m256i e0 = _mm256_add_epi32(_mm256_mullo_epi32(A0, _mm256_sub_epi32(px, bx)), _mm256_mullo_epi32(B0, _mm256_sub_epi32(py, by)));
  const __m256i e1 = _mm256_add_epi32(_mm256_mullo_epi32(A1, _mm256_sub_epi32(px, cx)), _mm256_mullo_epi32(B1, _mm256_sub_epi32(py, cy)));
  const __m256i e2 = _mm256_add_epi32(_mm256_mullo_epi32(A2, _mm256_sub_epi32(px, ax)), _mm256_mullo_epi32(B2, _mm256_sub_epi32(py, ay)));
  const __m256i w0 = _mm256_add_epi32(e0, NotOwned(bx, by, cx, cy));
  const __m256i w1 = _mm256_add_epi32(e1, NotOwned(cx, cy, ax, ay));
  const __m256i w2 = _mm256_add_epi32(e2, NotOwned(ax, ay, bx, by));
  const __m256i s0 = _mm256_slli_epi32(A0, 8), s1 = _mm256_slli_epi32(A1, 8), s2 = _mm256_slli_epi32(A2, 8);
  const __m256i d0 = _mm256_slli_epi32(B0, 8), d1 = _mm256_slli_epi32(B1, 8), d2 = _mm256_slli_epi32(B2, 8);
  // Row by row up to kRows rows: the edge values one row up are d more.
  // (The rows above the first; none for a triangle left to the one-triangle road.)
  const __m256i second = _mm256_cmpgt_epi32(xe, xs), extra = _mm256_or_si256(_mm256_sub_epi32(ye, ys), notSmall);
  __m256i mask = _mm256_or_si256(_mm256_and_si256(Inside(w0, w1, w2), one),
                                 _mm256_and_si256(_mm256_and_si256(second, Inside(_mm256_add_epi32(w0, s0), _mm256_add_epi32(w1, s1),
                                                                                  _mm256_add_epi32(w2, s2))),
                                                  _mm256_set1_epi32(2)));
  __m256i u0 = w0, u1 = w1, u2 = w2;
  for (int row = 1; row < SmallBatch::kRows; ++row) {
    const __m256i rowIn = _mm256_cmpgt_epi32(extra, _mm256_set1_epi32(row - 1));
    if (!_mm256_movemask_epi8(rowIn)) break;  // no triangle of the batch reaches this row
    u0 = _mm256_add_epi32(u0, d0), u1 = _mm256_add_epi32(u1, d1), u2 = _mm256_add_epi32(u2, d2);
    const __m256i in0 = _mm256_and_si256(rowIn, Inside(u0, u1, u2));
    const __m256i in1 = _mm256_and_si256(_mm256_and_si256(rowIn, second),
                                         Inside(_mm256_add_epi32(u0, s0), _mm256_add_epi32(u1, s1), _mm256_add_epi32(u2, s2)));
    mask = _mm256_or_si256(mask, _mm256_or_si256(_mm256_and_si256(in0, _mm256_set1_epi32(1 << (2 * row))),
                                                 _mm256_and_si256(in1, _mm256_set1_epi32(2 << (2 * row)))));
  }
  const __m256i none = _mm256_or_si256(_mm256_or_si256(empty, _mm256_cmpeq_epi32(area, zero)), _mm256_cmpeq_epi32(mask, zero));
  // kind: 2 not small, else 0 for no pixel, 1 for pixels
  const __m256i kind = _mm256_blendv_epi8(_mm256_andnot_si256(none, one), _mm256_set1_epi32(2), notSmall);
  const __m256i xmin = _mm256_max_epi32(_mm256_set1_epi32(clipX0), _mm256_srai_epi32(xlo, 8));
  const __m256i back = _mm256_sub_epi32(xs, xmin);
  Store8(t.kind, kind), Store8(t.swap, neg), Store8(t.area, area), Store8(t.mask, mask);
  Store8(t.A0, A0), Store8(t.A1, A1), Store8(t.A2, A2), Store8(t.d0, d0), Store8(t.d1, d1), Store8(t.d2, d2);
  Store8(t.r0, _mm256_sub_epi32(e0, _mm256_mullo_epi32(s0, back)));
  Store8(t.r1, _mm256_sub_epi32(e1, _mm256_mullo_epi32(s1, back)));
  Store8(t.r2, _mm256_sub_epi32(e2, _mm256_mullo_epi32(s2, back)));
  Store8(t.xs, xs), Store8(t.ys, ys), Store8(t.back, back);
}

// Unlit vertices (x, y, z, index of each `stride` floats apart) through an affine matrix into
// window vertices (x, y, z, index, fx, fy, px, py), four at a time: in each lane the operations
// of Context::DrawBlock's one-vertex road in their order (no fused multiply-add). Returns how
// many were done (a multiple of four).
// A four-lane mask of doubles as one of 32-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m128i Narrow(__m256d mask) {
  return _mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(_mm256_castpd_si256(mask), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}
struct AffineWindow {
  double m[16], hw, hh, vx, vy;
  float current;  // the index of a vertex without its own, or of every vertex (`own` false)
  bool own;
};
__attribute__((target("avx2"))) std::size_t TransformAvx2(const float* src, std::size_t stride, std::size_t n,
                                                          float* out, const AffineWindow& a) {
  const __m256d m0 = _mm256_set1_pd(a.m[0]), m1 = _mm256_set1_pd(a.m[1]), m2 = _mm256_set1_pd(a.m[2]);
  const __m256d m4 = _mm256_set1_pd(a.m[4]), m5 = _mm256_set1_pd(a.m[5]), m6 = _mm256_set1_pd(a.m[6]);
  const __m256d m8 = _mm256_set1_pd(a.m[8]), m9 = _mm256_set1_pd(a.m[9]), m10 = _mm256_set1_pd(a.m[10]);
  const __m256d m12 = _mm256_set1_pd(a.m[12]), m13 = _mm256_set1_pd(a.m[13]), m14 = _mm256_set1_pd(a.m[14]);
  const __m256d one = _mm256_set1_pd(1), two = _mm256_set1_pd(2), hw = _mm256_set1_pd(a.hw), hh = _mm256_set1_pd(a.hh);
  const __m256d vx = _mm256_set1_pd(a.vx), vy = _mm256_set1_pd(a.vy), k256 = _mm256_set1_pd(256), half = _mm256_set1_pd(0.5);
  const __m256d fit = _mm256_set1_pd(4194304.0), limit = _mm256_set1_pd(1e7), sign = _mm256_set1_pd(-0.0);
  const __m128 current = _mm_set1_ps(a.current);
  const __m128i noFixed = _mm_set1_epi32(INT32_MIN);
  std::size_t i = 0;
  for (; i + 3 < n; i += 4) {
    __m128 r0 = _mm_loadu_ps(src + i * stride), r1 = _mm_loadu_ps(src + (i + 1) * stride);
    __m128 r2 = _mm_loadu_ps(src + (i + 2) * stride), r3 = _mm_loadu_ps(src + (i + 3) * stride);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    const __m256d x = _mm256_cvtps_pd(r0), y = _mm256_cvtps_pd(r1), z = _mm256_cvtps_pd(r2);
    const __m256d cx =
        _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m0, x), _mm256_mul_pd(m4, y)), _mm256_mul_pd(m8, z)), m12);
    const __m256d cy =
        _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m1, x), _mm256_mul_pd(m5, y)), _mm256_mul_pd(m9, z)), m13);
    const __m256d cz =
        _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m2, x), _mm256_mul_pd(m6, y)), _mm256_mul_pd(m10, z)), m14);
    __m128 wx = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(cx, one), hw), vx));
    __m128 wy = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(cy, one), hh), vy));
    __m128 wz = _mm256_cvtpd_ps(_mm256_div_pd(_mm256_add_pd(cz, one), two));
    const __m256d xd = _mm256_cvtps_pd(wx), yd = _mm256_cvtps_pd(wy);
    const __m256d ax = _mm256_andnot_pd(sign, xd), ay = _mm256_andnot_pd(sign, yd);
    const __m128i fits = Narrow(_mm256_and_pd(_mm256_cmp_pd(ax, fit, _CMP_LT_OQ), _mm256_cmp_pd(ay, fit, _CMP_LT_OQ)));
    const __m128i near = Narrow(_mm256_and_pd(_mm256_cmp_pd(ax, limit, _CMP_LT_OQ), _mm256_cmp_pd(ay, limit, _CMP_LT_OQ)));
    // floor() as the one-vertex road has it (exact for the lanes kept).
    const __m128i qx = _mm_blendv_epi8(noFixed, _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(_mm256_mul_pd(xd, k256), half))), fits);
    const __m128i qy = _mm_blendv_epi8(noFixed, _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(_mm256_mul_pd(yd, k256), half))), fits);
    const __m128i px = _mm_blendv_epi8(noFixed, _mm256_cvttpd_epi32(_mm256_floor_pd(xd)), near);
    const __m128i py = _mm_blendv_epi8(noFixed, _mm256_cvttpd_epi32(_mm256_floor_pd(yd)), near);
    __m128 index = a.own ? _mm_blendv_ps(r3, current, _mm_cmpunord_ps(r3, r3)) : current;
    _MM_TRANSPOSE4_PS(wx, wy, wz, index);
    __m128 h0 = _mm_castsi128_ps(qx), h1 = _mm_castsi128_ps(qy), h2 = _mm_castsi128_ps(px), h3 = _mm_castsi128_ps(py);
    _MM_TRANSPOSE4_PS(h0, h1, h2, h3);
    _mm256_storeu_ps(out + i * 8, _mm256_set_m128(h0, wx));
    _mm256_storeu_ps(out + i * 8 + 8, _mm256_set_m128(h1, wy));
    _mm256_storeu_ps(out + i * 8 + 16, _mm256_set_m128(h2, wz));
    _mm256_storeu_ps(out + i * 8 + 24, _mm256_set_m128(h3, index));
  }
  return i;
}

const bool kAvx2 = __builtin_cpu_supports("avx2");
bool batchSetUp = kAvx2;
#else
const bool kAvx2 = false;
bool batchSetUp = false;
void SmallSetUpAvx2(SmallBatch&, int, int, int, int) {}
struct AffineWindow {
  double m[16], hw, hh, vx, vy;
  float current;
  bool own;
};
std::size_t TransformAvx2(const float*, std::size_t, std::size_t, float*, const AffineWindow&) { return 0; }
#endif

}  // namespace

bool Context::SetBatchSetUp(bool on) { return batchSetUp = on && kAvx2; }

// ---- vertices ---------------------------------------------------------------------------------

void Context::UpdateMvp() {
  if (!mvpValid_) {
    mvp_ = Multiply(projection_.back(), modelView_.back());
    mvpValid_ = true;
  }
}

// The lights as LitIndex uses them, prepared once per drawing: which are on, their unit
// directions and half-vector lengths.
void Context::PrepareLights(bool lit) {
  for (int i = 0; i < 2; ++i) {
    PreparedLight& q = prepared_[i];
    const LightState& l = lights_[i];
    q.on = lit && IsEnabled(i == 0 ? Light0 : Light1);
    q.positional = l.pos[3] != 0;
    q.diffuse = l.diffuse, q.specular = l.specular;
    if (!q.on) continue;
    if (q.positional) {
      q.l[0] = l.pos[0] / l.pos[3], q.l[1] = l.pos[1] / l.pos[3], q.l[2] = l.pos[2] / l.pos[3];
      continue;
    }
    // A direction is the same for every vertex: its unit vector and half vector once.
    double lx = l.pos[0], ly = l.pos[1], lz = l.pos[2];
    const double len = std::sqrt(lx * lx + ly * ly + lz * lz);
    if (len == 0) {
      q.on = false;
      continue;
    }
    lx /= len, ly /= len, lz /= len;
    q.l[0] = lx, q.l[1] = ly, q.l[2] = lz;
    q.hl = std::sqrt(lx * lx + ly * ly + (lz + 1) * (lz + 1));
  }
}

// Colour-index lighting: d sums the lights' diffuse terms, s their specular terms (at most 1);
// index = ambient + d (1 - s) (diffuse - ambient) + s (specular - ambient). The eye normal is
// made a unit vector first (one of zero length is taken as it is).
double Context::LitIndex(const Vec3& p, const Vec3& eyeNormal) const {
  Vec3 n = eyeNormal;
  const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (len > 0) n.x /= len, n.y /= len, n.z /= len;
  double d = 0, s = 0;
  for (const PreparedLight& l : prepared_) {
    if (!l.on) continue;
    double lx = l.l[0], ly = l.l[1], lz = l.l[2], hl = l.hl;
    if (l.positional) {
      lx = lx - p.x, ly = ly - p.y, lz = lz - p.z;
      const double len = std::sqrt(lx * lx + ly * ly + lz * lz);
      if (len == 0) continue;
      lx /= len, ly /= len, lz /= len;
    }
    const double nl = n.x * lx + n.y * ly + n.z * lz;
    if (nl <= 0) continue;
    d += nl * l.diffuse;
    const double hx = lx, hy = ly, hz = lz + 1;  // the viewer far away along +z
    if (l.positional) hl = std::sqrt(hx * hx + hy * hy + hz * hz);
    const double nh = hl > 0 ? (n.x * hx + n.y * hy + n.z * hz) / hl : 0;
    if (nh > 0) s += l.specular * Power(nh, shininess_);
  }
  s = std::min(s, 1.0);
  const double index = matAmbient_ + d * (1 - s) * (matDiffuse_ - matAmbient_) + s * (matSpecular_ - matAmbient_);
  return std::min(index, matSpecular_);
}

namespace {

#if defined(__SSE2__)
// a where the mask is set, else b.
inline __m128d Select(__m128d mask, __m128d a, __m128d b) { return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b)); }
inline __m128d Dot(__m128d ax, __m128d ay, __m128d az, __m128d bx, __m128d by, __m128d bz) {
  return _mm_add_pd(_mm_add_pd(_mm_mul_pd(ax, bx), _mm_mul_pd(ay, by)), _mm_mul_pd(az, bz));
}
#endif

}  // namespace

// The same arithmetic as LitIndex, in the same order, on two vertices at once: each lane gives
// the very value the one-vertex road gives.
void Context::LightBatch(const LightInput& b, std::size_t n) const {
  std::size_t i = 0;
#if defined(__SSE2__)
  const bool wholePower = WholeExponent(shininess_);
  const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
  const __m128d mA = _mm_set1_pd(matAmbient_), mS = _mm_set1_pd(matSpecular_);
  const __m128d dA = _mm_set1_pd(matDiffuse_ - matAmbient_), sA = _mm_set1_pd(matSpecular_ - matAmbient_);
  for (; i + 1 < n; i += 2) {
    __m128d ex = _mm_loadu_pd(b.ex + i), ey = _mm_loadu_pd(b.ey + i), ez = _mm_loadu_pd(b.ez + i);
    const __m128d len = _mm_sqrt_pd(Dot(ex, ey, ez, ex, ey, ez));
    const __m128d unit = _mm_cmpgt_pd(len, zero);
    ex = Select(unit, _mm_div_pd(ex, len), ex);
    ey = Select(unit, _mm_div_pd(ey, len), ey);
    ez = Select(unit, _mm_div_pd(ez, len), ez);
    const __m128d px = _mm_loadu_pd(b.px + i), py = _mm_loadu_pd(b.py + i), pz = _mm_loadu_pd(b.pz + i);
    __m128d d = zero, s = zero;
    for (const PreparedLight& l : prepared_) {
      if (!l.on) continue;
      __m128d lx = _mm_set1_pd(l.l[0]), ly = _mm_set1_pd(l.l[1]), lz = _mm_set1_pd(l.l[2]);
      __m128d on = _mm_cmpeq_pd(zero, zero);
      if (l.positional) {
        lx = _mm_sub_pd(lx, px), ly = _mm_sub_pd(ly, py), lz = _mm_sub_pd(lz, pz);
        const __m128d ll = _mm_sqrt_pd(Dot(lx, ly, lz, lx, ly, lz));
        on = _mm_cmpneq_pd(ll, zero);
        lx = _mm_div_pd(lx, ll), ly = _mm_div_pd(ly, ll), lz = _mm_div_pd(lz, ll);
      }
      const __m128d nl = Dot(ex, ey, ez, lx, ly, lz);
      on = _mm_and_pd(on, _mm_cmpnle_pd(nl, zero));
      d = Select(on, _mm_add_pd(d, _mm_mul_pd(nl, _mm_set1_pd(l.diffuse))), d);
      const __m128d hz = _mm_add_pd(lz, one);
      const __m128d hl = l.positional ? _mm_sqrt_pd(Dot(lx, ly, hz, lx, ly, hz)) : _mm_set1_pd(l.hl);
      const __m128d nh = Select(_mm_cmpgt_pd(hl, zero), _mm_div_pd(Dot(ex, ey, ez, lx, ly, hz), hl), zero);
      on = _mm_and_pd(on, _mm_cmpgt_pd(nh, zero));
      __m128d power;
      if (wholePower) {
        power = WholePower(nh, static_cast<unsigned>(shininess_), one, [](__m128d a, __m128d c) { return _mm_mul_pd(a, c); });
      } else {
        double h[2];
        _mm_storeu_pd(h, nh);
        power = _mm_set_pd(std::pow(h[1], shininess_), std::pow(h[0], shininess_));
      }
      s = Select(on, _mm_add_pd(s, _mm_mul_pd(_mm_set1_pd(l.specular), power)), s);
    }
    s = Select(_mm_cmplt_pd(one, s), one, s);
    __m128d index = _mm_add_pd(_mm_add_pd(mA, _mm_mul_pd(_mm_mul_pd(d, _mm_sub_pd(one, s)), dA)), _mm_mul_pd(s, sA));
    index = Select(_mm_cmplt_pd(mS, index), mS, index);
    double r[2];
    _mm_storeu_pd(r, index);
    b.out[i]->index = static_cast<float>(r[0]);
    b.out[i + 1]->index = static_cast<float>(r[1]);
  }
#endif
  for (; i < n; ++i) b.out[i]->index = static_cast<float>(LitIndex({b.px[i], b.py[i], b.pz[i]}, {b.ex[i], b.ey[i], b.ez[i]}));
}

void Context::Begin(Prim p) {
  prim_ = p;
  inside_ = true;
  if (recording_) {
    recFirst_ = static_cast<uint32_t>(recording_->vertices.size());
    return;
  }
  immediate_.clear();
}

void Context::Index(double i) {
  if (recording_) {
    recIndexSet_ = true;
    recIndex_ = static_cast<float>(i);
    if (!inside_) {
      Op op{Op::Index};
      op.v[0] = recIndex_;
      recording_->ops.push_back(op);
    }
    return;
  }
  index_ = i;
}

void Context::Normal(double x, double y, double z) {
  if (recording_) {
    recNormalSet_ = true;
    recNormal_[0] = static_cast<float>(x), recNormal_[1] = static_cast<float>(y), recNormal_[2] = static_cast<float>(z);
    if (!inside_) {
      Op op{Op::Normal};
      op.v[0] = recNormal_[0], op.v[1] = recNormal_[1], op.v[2] = recNormal_[2];
      recording_->ops.push_back(op);
    }
    return;
  }
  normal_ = {x, y, z};
}

void Context::Vertex(double x, double y, double z) {
  if (!inside_) return;
  const float nan = std::nanf("");
  if (recording_) {
    recording_->vertices.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                                    recIndexSet_ ? recIndex_ : nan, recNormalSet_ ? recNormal_[0] : nan,
                                    recNormal_[1], recNormal_[2]});
    return;
  }
  immediate_.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(index_),
                        static_cast<float>(normal_.x), static_cast<float>(normal_.y), static_cast<float>(normal_.z)});
}

void Context::End() {
  if (!inside_) return;
  inside_ = false;
  if (recording_) {
    const uint32_t n = static_cast<uint32_t>(recording_->vertices.size()) - recFirst_;
    Op op{Op::Block, static_cast<uint8_t>(prim_)};
    op.first = recFirst_, op.count = n;
    recording_->ops.push_back(op);
    return;
  }
  DrawBlock(prim_, immediate_.data(), immediate_.size());
  immediate_.clear();
}

// Transforms a block's vertices into window coordinates (lit when lighting is on) and draws its
// primitives. The current index and normal stand in for those a list left open.
void Context::DrawElements(Prim p, const ArrayVertex* vertices, std::size_t vertexCount, const uint32_t* indices,
                           std::size_t indexCount) {
  if (inside_ || vertexCount == 0) return;
  if (indices)  // indices naming no vertex of the array are not drawn
    for (std::size_t i = 0; i < indexCount; ++i)
      if (indices[i] >= vertexCount) return;
  if (recording_) {
    Op op{Op::Block, static_cast<uint8_t>(p)};
    op.first = static_cast<uint32_t>(recording_->vertices.size());
    op.count = static_cast<uint32_t>(vertexCount);
    recording_->vertices.insert(recording_->vertices.end(), vertices, vertices + vertexCount);
    if (indices) {
      op.indexFirst = static_cast<uint32_t>(recording_->indices.size());
      op.indexCount = static_cast<uint32_t>(indexCount);
      recording_->indices.insert(recording_->indices.end(), indices, indices + indexCount);
    }
    recording_->ops.push_back(op);
    return;
  }
  DrawBlock(p, vertices, vertexCount, indices, indices ? indexCount : 0);
}

void Context::DrawElements(Prim p, const SharedVertices& vertices, const SharedIndices& indices, bool vertexIndices) {
  if (inside_ || !vertices || vertices->empty()) return;
  if (indices) {
    // The largest index of shared indices is found once (they cannot change).
    if (indices != largestKey_) {
      largest_ = 0;
      for (const uint32_t i : *indices) largest_ = std::max(largest_, i);
      largestKey_ = indices;
    }
    if (!indices->empty() && largest_ >= vertices->size()) return;
  }
  if (recording_) {
    Op op{Op::Block, static_cast<uint8_t>(p)};
    op.shared = static_cast<int>(recording_->shared.size());
    op.vertexIndices = vertexIndices;
    recording_->shared.push_back({vertices, indices});
    recording_->ops.push_back(op);
    return;
  }
  const SharedBlock block{vertices, indices};
  DrawBlock(p, vertices->data(), vertices->size(), indices ? indices->data() : nullptr, indices ? indices->size() : 0,
            vertexIndices, &block);
}

void Context::DrawBlock(Prim prim, const SourceVertex* v, std::size_t n, const uint32_t* idx, std::size_t ni,
                        bool vertexIndices, const SharedBlock* shared) {
  if (n == 0) return;
  UpdateMvp();
  const bool lit = IsEnabled(Lighting);
  // Shared vertices cannot change: drawn again unlit through the same matrix and viewport (the
  // fill under a wire frame), their window positions are still those of the last block.
  const bool again = !lit && shared && shared->vertices == windowKey_ && windowCount_ == n &&
                     std::memcmp(mvp_.data(), windowMvp_.data(), sizeof mvp_) == 0 && vx_ == windowView_[0] &&
                     vy_ == windowView_[1] && vw_ == windowView_[2] && vh_ == windowView_[3];
  const Mat4& m = mvp_;
  const Mat4& mv = modelView_.back();
  const float hw = vw_ / 2.0f, hh = vh_ / 2.0f;
  const bool affine = m[3] == 0 && m[7] == 0 && m[11] == 0 && m[15] == 1;
  // `lightLater`: the eye position and (not yet unit) eye normal go to the batch at `slot` and
  // the index is left to LightBatch.
  auto TransformVertex = [&](const SourceVertex& s, WinVertex& w, LightInput* lightLater = nullptr, std::size_t slot = 0) {
    const double x = s.x, y = s.y, z = s.z;
    double cx = m[0] * x + m[4] * y + m[8] * z + m[12];
    double cy = m[1] * x + m[5] * y + m[9] * z + m[13];
    double cz = m[2] * x + m[6] * y + m[10] * z + m[14];
    if (!affine) {
      double cw = m[3] * x + m[7] * y + m[11] * z + m[15];
      if (cw == 0) cw = 1e-30;
      cx /= cw, cy /= cw, cz /= cw;
    }
    w.x = static_cast<float>((cx + 1) * hw + vx_);
    w.y = static_cast<float>((cy + 1) * hh + vy_);
    w.z = static_cast<float>((cz + 1) / 2);
    const float fit = 4194304.0f;  // 2^22 pixels: the fixed point fits 32 bits (also no NaN)
    if (std::fabs(w.x) < fit && std::fabs(w.y) < fit) {
      w.fx = static_cast<int32_t>(Fixed(w.x)), w.fy = static_cast<int32_t>(Fixed(w.y));
    } else {
      w.fx = w.fy = kNoFixed;
    }
    const float limit = 1e7f;  // beyond any bitmap (also NaN): no line or point reaches it
    if (std::fabs(w.x) < limit && std::fabs(w.y) < limit) {
      w.px = FloorInt(w.x), w.py = FloorInt(w.y);
    } else {
      w.px = w.py = kNoPixel;
    }
    if (!lit) {
      w.index = !vertexIndices || std::isnan(s.index) ? static_cast<float>(index_) : s.index;
      return;
    }
    const Vec3 nn = std::isnan(s.nx) ? normal_ : Vec3{s.nx, s.ny, s.nz};
    const Vec3 p{mv[0] * x + mv[4] * y + mv[8] * z + mv[12], mv[1] * x + mv[5] * y + mv[9] * z + mv[13],
                 mv[2] * x + mv[6] * y + mv[10] * z + mv[14]};
    const Vec3 e{mv[0] * nn.x + mv[4] * nn.y + mv[8] * nn.z, mv[1] * nn.x + mv[5] * nn.y + mv[9] * nn.z,
                 mv[2] * nn.x + mv[6] * nn.y + mv[10] * nn.z};
    if (lightLater) {
      LightInput& b = *lightLater;
      b.px[slot] = p.x, b.py[slot] = p.y, b.pz[slot] = p.z;
      b.ex[slot] = e.x, b.ey[slot] = e.y, b.ez[slot] = e.z;
      b.out[slot] = &w;
      return;
    }
    w.index = static_cast<float>(LitIndex(p, e));
  };
  if (window_.size() < n) window_.resize(n);  // kept as large as the largest block: no refill per picture
  if (!again) PrepareLights(lit);
  // Filled quads in one whole index, smoothly shaded (the fill under a wire frame) read no
  // vertex's index: drawn again, the vertices' indices are left as they are.
  const bool indexUnread = !lit && !vertexIndices && prim == Prim::Quads && frontMode_ == PolygonMode::Fill &&
                           backMode_ == PolygonMode::Fill && shade_ == Shade::Smooth && index_ == std::floor(index_) &&
                           std::fabs(index_) < 65536;
  if (again) {
    if (!indexUnread)
      for (std::size_t i = 0; i < n; ++i)
        window_[i].index = !vertexIndices || std::isnan(v[i].index) ? static_cast<float>(index_) : v[i].index;
  } else if (idx && ni < n / 4) {
    // A few vertices of a large array (the points along a surface's edge): only those named.
    for (std::size_t i = 0; i < ni; ++i) TransformVertex(v[idx[i]], window_[idx[i]]);
  } else {
    if (lit) {
      // Lit in batches, two vertices at a time where the processor allows.
      LightInput batch;
      for (std::size_t first = 0; first < n; first += LightInput::kSize) {
        const std::size_t count = std::min(n - first, LightInput::kSize);
        for (std::size_t k = 0; k < count; ++k) TransformVertex(v[first + k], window_[first + k], &batch, k);
        LightBatch(batch, count);
      }
    } else {
      std::size_t i = 0;
      if (affine && batchSetUp) {
        // Four vertices at a time (AVX2).
        static_assert(sizeof(SourceVertex) == 7 * sizeof(float) && sizeof(WinVertex) == 8 * sizeof(float));
        AffineWindow a;
        std::copy(m.begin(), m.end(), a.m);
        a.hw = hw, a.hh = hh, a.vx = vx_, a.vy = vy_;
        a.current = static_cast<float>(index_), a.own = vertexIndices;
        i = TransformAvx2(reinterpret_cast<const float*>(v), 7, n, reinterpret_cast<float*>(window_.data()), a);
      }
#if defined(__SSE2__)
      if (affine) {
        // Two vertices at a time: in each lane the operations of TransformVertex in its order.
        const __m128d m0 = _mm_set1_pd(m[0]), m1 = _mm_set1_pd(m[1]), m2 = _mm_set1_pd(m[2]);
        const __m128d m4 = _mm_set1_pd(m[4]), m5 = _mm_set1_pd(m[5]), m6 = _mm_set1_pd(m[6]);
        const __m128d m8 = _mm_set1_pd(m[8]), m9 = _mm_set1_pd(m[9]), m10 = _mm_set1_pd(m[10]);
        const __m128d m12 = _mm_set1_pd(m[12]), m13 = _mm_set1_pd(m[13]), m14 = _mm_set1_pd(m[14]);
        const __m128d one = _mm_set1_pd(1), two = _mm_set1_pd(2), hwd = _mm_set1_pd(hw), hhd = _mm_set1_pd(hh);
        const __m128d vxd = _mm_set1_pd(vx_), vyd = _mm_set1_pd(vy_), k256 = _mm_set1_pd(256), half = _mm_set1_pd(0.5);
        const __m128d fit = _mm_set1_pd(4194304.0), limit = _mm_set1_pd(1e7);
        const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
        // floor() of two doubles within the int range, as 32-bit integers in the low lanes.
        auto floor2 = [](__m128d f) {
          const __m128i t = _mm_cvttpd_epi32(f);
          const __m128i above = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmplt_pd(f, _mm_cvtepi32_pd(t))), _MM_SHUFFLE(3, 3, 2, 0));
          return _mm_add_epi32(t, above);
        };
        const float current = static_cast<float>(index_);
        for (; i + 1 < n; i += 2) {
          const SourceVertex &s0 = v[i], &s1 = v[i + 1];
          const __m128d x = _mm_set_pd(s1.x, s0.x), y = _mm_set_pd(s1.y, s0.y), z = _mm_set_pd(s1.z, s0.z);
          const __m128d cx = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(m0, x), _mm_mul_pd(m4, y)), _mm_mul_pd(m8, z)), m12);
          const __m128d cy = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(m1, x), _mm_mul_pd(m5, y)), _mm_mul_pd(m9, z)), m13);
          const __m128d cz = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(m2, x), _mm_mul_pd(m6, y)), _mm_mul_pd(m10, z)), m14);
          const __m128 wx = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(_mm_add_pd(cx, one), hwd), vxd));
          const __m128 wy = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(_mm_add_pd(cy, one), hhd), vyd));
          const __m128 wz = _mm_cvtpd_ps(_mm_div_pd(_mm_add_pd(cz, one), two));
          const __m128d xd = _mm_cvtps_pd(wx), yd = _mm_cvtps_pd(wy);
          const __m128d ax = _mm_and_pd(xd, magnitude), ay = _mm_and_pd(yd, magnitude);
          const int fits = _mm_movemask_pd(_mm_and_pd(_mm_cmplt_pd(ax, fit), _mm_cmplt_pd(ay, fit)));
          const int nearby = _mm_movemask_pd(_mm_and_pd(_mm_cmplt_pd(ax, limit), _mm_cmplt_pd(ay, limit)));
          alignas(16) float fx[4], fy[4], fz[4];
          alignas(16) int32_t qx[4], qy[4], px[4], py[4];
          _mm_store_ps(fx, wx), _mm_store_ps(fy, wy), _mm_store_ps(fz, wz);
          _mm_store_si128(reinterpret_cast<__m128i*>(qx), floor2(_mm_add_pd(_mm_mul_pd(xd, k256), half)));
          _mm_store_si128(reinterpret_cast<__m128i*>(qy), floor2(_mm_add_pd(_mm_mul_pd(yd, k256), half)));
          _mm_store_si128(reinterpret_cast<__m128i*>(px), floor2(xd));
          _mm_store_si128(reinterpret_cast<__m128i*>(py), floor2(yd));
          for (int l = 0; l < 2; ++l) {
            WinVertex& w = window_[i + l];
            const SourceVertex& s = l ? s1 : s0;
            w.x = fx[l], w.y = fy[l], w.z = fz[l];
            const bool fixedFits = fits >> l & 1, pixelNear = nearby >> l & 1;
            w.fx = fixedFits ? qx[l] : kNoFixed, w.fy = fixedFits ? qy[l] : kNoFixed;
            w.px = pixelNear ? px[l] : kNoPixel, w.py = pixelNear ? py[l] : kNoPixel;
            w.index = !vertexIndices || std::isnan(s.index) ? current : s.index;
          }
        }
      }
#endif
      for (; i < n; ++i) TransformVertex(v[i], window_[i]);
    }
  }
  if (!lit && shared && !(idx && ni < n / 4)) {
    windowKey_ = shared->vertices;
    windowMvp_ = mvp_;
    windowView_[0] = vx_, windowView_[1] = vy_, windowView_[2] = vw_, windowView_[3] = vh_;
    windowCount_ = n;
  } else if (!again) {
    windowKey_.reset();
  }
  // Every vertex of an unlit block in the current whole index: filled triangles write it as it is.
  uniformIndex_ = !lit && !vertexIndices && index_ == std::floor(index_) && std::fabs(index_) < 65536 ? IndexByte(index_) : -1;
  const WinVertex* w = window_.data();
  // The primitives over the element order (the indices, or the vertices in order).
  const std::size_t count = idx ? ni : n;
  auto at = [&](std::size_t i) -> const WinVertex& { return w[idx ? idx[i] : i]; };
  switch (prim) {
    case Prim::Points:
      for (std::size_t i = 0; i < count; ++i) Point(at(i));
      break;
    case Prim::Lines:
      for (std::size_t i = 0; i + 1 < count; i += 2) Line(at(i), at(i + 1), at(i + 1).index);
      break;
    case Prim::Quads:
      if (idx && frontMode_ == PolygonMode::Line && backMode_ == PolygonMode::Line && IsEnabled(DepthTest) &&
          shade_ == Shade::Smooth) {
        // Outlines of indexed quads: an edge two quads share is drawn once (a second drawing
        // of the same line can change nothing under the depth test). The edge list is kept
        // while the same shared indices come again.
        if (!(shared && shared->indices && shared->indices == edgeKey_ && edgeVertices_ == n)) {
          edges_.clear();
          adjacency_.assign(n, {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX});
          for (std::size_t i = 0; i + 3 < count; i += 4)
            for (int e = 0; e < 4; ++e) {
              const uint32_t p = idx[i + e], q = idx[i + (e + 1) % 4];
              auto& seen = adjacency_[std::min(p, q)];
              const uint32_t other = std::max(p, q);
              bool drawn = false;
              for (uint32_t& slot : seen) {
                if (slot == other) {
                  drawn = true;
                  break;
                }
                if (slot == UINT32_MAX) {
                  slot = other;
                  break;
                }
              }
              if (!drawn) edges_.push_back({p, q});
            }
          edgeKey_ = shared ? shared->indices : nullptr;
          edgeVertices_ = n;
        }
        // Smooth shading: a line takes its ends' indices, no flat one. The short lines wholly
        // inside the viewport, the bitmap and the depth range (nearly all of a fine mesh) are
        // drawn here with the clip worked out once; the same steps as Line, pixel for pixel.
        const int W = target_->Width(), H = target_->Height();
        const int xlo = std::max(vx_, 0), xhi = std::min(vx_ + vw_, W) - 1;
        const int ylo = std::max(vy_, 0), yhi = std::min(vy_ + vh_, H) - 1;
        uint8_t* const bits = target_->Bits();
        const std::ptrdiff_t stride = target_->Stride();
        float* const depth = depth_.data();
        auto plot = [&](int x, int y, float z, float index) __attribute__((always_inline)) {
          const std::size_t at = static_cast<std::size_t>(H - 1 - y) * W + x;
          if (z < depth[at]) {
            depth[at] = z;
            bits[(H - 1 - y) * stride + x] = IndexByte(index);
          }
        };
        for (const auto& e : edges_) {
          const WinVertex& p = w[e[0]];
          const WinVertex& q = w[e[1]];
          if (p.px != kNoPixel && q.px != kNoPixel) {
            const bool swap = q.py < p.py || (q.py == p.py && q.px < p.px);
            const WinVertex& a = swap ? q : p;
            const WinVertex& b = swap ? p : q;
            if (std::min(a.px, b.px) >= xlo && std::max(a.px, b.px) <= xhi && a.py >= ylo && b.py <= yhi &&
                std::min(a.z, b.z) >= 0.0f && std::max(a.z, b.z) <= 1.0f) {
              const int dx = std::abs(b.px - a.px), dy = b.py - a.py;
              if (dx <= 1 && dy <= 1) {
                plot(a.px, a.py, a.z, a.index);
                if (dx | dy) plot(b.px, b.py, a.z + (b.z - a.z), a.index + (b.index - a.index));
                continue;
              }
              const int n = std::max(dx, dy), sx = b.px >= a.px ? 1 : -1;
              const float dz = (b.z - a.z) / n, di = (b.index - a.index) / n;
              float z = a.z, index = a.index;
              int x = a.px, y = a.py;
              if (dx >= dy) {
                int err = 2 * dy - dx;
                for (int i = 0; i <= n; ++i, z += dz, index += di, x += sx, err += 2 * dy) {
                  plot(x, y, z, index);
                  if (err >= 0) ++y, err -= 2 * dx;
                }
              } else {
                int err = 2 * dx - dy;
                for (int i = 0; i <= n; ++i, z += dz, index += di, ++y, err += 2 * dx) {
                  plot(x, y, z, index);
                  if (err >= 0) x += sx, err -= 2 * dy;
                }
              }
              continue;
            }
          }
          Line(p, q, 0.0f);
        }
        break;
      }
      if (frontMode_ == PolygonMode::Fill && backMode_ == PolygonMode::Fill) {
        // Filled quads (the fill under a wire frame, a solid surface): as Polygon fills them,
        // triangles (0, 1, 2) and (0, 2, 3), without its per-quad calls.
        const bool offsetOn = IsEnabled(PolygonOffsetFill);
        const FillTarget ft = MakeFillTarget();
        std::size_t from = 0;  // the first quad (its first index) not drawn yet
        if (batchSetUp) {
          // Eight triangles (four quads) set up at once, then drawn in order. Two batches take
          // turns: one is set up and drawn while the next is gathered, so the set-up reads
          // coordinates stored a batch ago rather than ones still on their way to memory.
          struct Pending {
            SmallBatch batch;
            const WinVertex* tris[SmallBatch::kLanes][3];
            const WinVertex* quads[SmallBatch::kLanes / 2][4];
            PolygonOffsetState offsets[SmallBatch::kLanes / 2];
            float flats[SmallBatch::kLanes / 2];
            int lanes = 0;
          } turns[2];
          int filling = 0;
          // Triangles the batches left to the general road among the first kSample / 2.
          constexpr std::size_t kSample = 4 * 512;
          std::size_t large = 0;
          auto draw = [&](Pending& p) {
            if (!p.lanes) return;
            SmallBatch& batch = p.batch;
            for (int k = p.lanes; k < SmallBatch::kLanes; ++k) {  // lanes left over: a copy of the first
              batch.ax[k] = batch.ax[0], batch.ay[k] = batch.ay[0], batch.bx[k] = batch.bx[0];
              batch.by[k] = batch.by[0], batch.cx[k] = batch.cx[0], batch.cy[k] = batch.cy[0];
            }
            SmallSetUpAvx2(batch, ft.clipX0, ft.clipX1, ft.clipY0, ft.clipY1);
            for (int k = 0; k < p.lanes; ++k) {
              if (batch.kind[k] == 0) continue;
              PolygonOffsetState* off = offsetOn ? &p.offsets[k / 2] : nullptr;
              const float flat = p.flats[k / 2];
              const WinVertex** tri = p.tris[k];
              if (batch.kind[k] == 1) {
                SmallSetup t;
                t.area = batch.area[k], t.A0 = batch.A0[k], t.A1 = batch.A1[k], t.A2 = batch.A2[k];
                t.d0 = batch.d0[k], t.d1 = batch.d1[k], t.d2 = batch.d2[k];
                t.r0 = batch.r0[k], t.r1 = batch.r1[k], t.r2 = batch.r2[k];
                t.xs = batch.xs[k], t.ys = batch.ys[k], t.back = batch.back[k], t.mask = static_cast<unsigned>(batch.mask[k]);
                if (batch.swap[k]) SmallPixels(ft, tri[0], tri[2], tri[1], t, off, flat);
                else SmallPixels(ft, tri[0], tri[1], tri[2], t, off, flat);
                continue;
              }
              ++large;
              int64_t X[3] = {tri[0]->fx, tri[1]->fx, tri[2]->fx}, Y[3] = {tri[0]->fy, tri[1]->fy, tri[2]->fy};
              FillTriangleIn<int64_t>(ft, tri, X, Y, off, flat);
            }
            p.lanes = 0;
          };
          for (; from + 3 < count; from += 4) {
            // Most of the first triangles too large for the batches (a coarse mesh): the rest
            // one at a time, which costs them less.
            if (from == kSample && 2 * large > kSample / 2) break;
            const std::size_t i = from;
            const WinVertex* q[4] = {&at(i), &at(i + 1), &at(i + 2), &at(i + 3)};
            if ((q[0]->fx == kNoFixed) | (q[1]->fx == kNoFixed) | (q[2]->fx == kNoFixed) | (q[3]->fx == kNoFixed)) {
              draw(turns[filling ^ 1]);
              draw(turns[filling]);
              PolygonOffsetState offset{q};
              PolygonOffsetState* off = offsetOn ? &offset : nullptr;
              for (int t = 1; t < 3; ++t) FillTriangle(*q[0], *q[t], *q[t + 1], off, q[3]->index);
              continue;
            }
            Pending& p = turns[filling];
            const int slot = p.lanes / 2;
            std::copy(q, q + 4, p.quads[slot]);
            p.offsets[slot] = PolygonOffsetState{p.quads[slot]};
            p.flats[slot] = q[3]->index;
            for (int t = 1; t < 3; ++t, ++p.lanes) {
              const int k = p.lanes;
              p.tris[k][0] = q[0], p.tris[k][1] = q[t], p.tris[k][2] = q[t + 1];
              p.batch.ax[k] = q[0]->fx, p.batch.ay[k] = q[0]->fy, p.batch.bx[k] = q[t]->fx;
              p.batch.by[k] = q[t]->fy, p.batch.cx[k] = q[t + 1]->fx, p.batch.cy[k] = q[t + 1]->fy;
            }
            if (p.lanes == SmallBatch::kLanes) {
              filling ^= 1;
              draw(turns[filling]);  // the batch gathered before this one
            }
          }
          draw(turns[filling ^ 1]);
          draw(turns[filling]);
        }
        for (std::size_t i = from; i + 3 < count; i += 4) {
          const WinVertex* q[4] = {&at(i), &at(i + 1), &at(i + 2), &at(i + 3)};
          PolygonOffsetState offset{q};
          PolygonOffsetState* off = offsetOn ? &offset : nullptr;
          const float flat = q[3]->index;
          if ((q[0]->fx == kNoFixed) | (q[1]->fx == kNoFixed) | (q[2]->fx == kNoFixed) | (q[3]->fx == kNoFixed)) {
            for (int t = 1; t < 3; ++t) FillTriangle(*q[0], *q[t], *q[t + 1], off, flat);
            continue;
          }
          // No pixel centre within the quad's box (or none of it in the clip): neither triangle
          // has a pixel.
          const int32_t xlo = std::min(std::min(q[0]->fx, q[1]->fx), std::min(q[2]->fx, q[3]->fx));
          const int32_t xhi = std::max(std::max(q[0]->fx, q[1]->fx), std::max(q[2]->fx, q[3]->fx));
          const int32_t ylo = std::min(std::min(q[0]->fy, q[1]->fy), std::min(q[2]->fy, q[3]->fy));
          const int32_t yhi = std::max(std::max(q[0]->fy, q[1]->fy), std::max(q[2]->fy, q[3]->fy));
          if ((std::max(ft.clipX0, (xlo - 128 + 255) >> 8) > std::min(ft.clipX1, (xhi - 128) >> 8)) |
              (std::max(ft.clipY0, (ylo - 128 + 255) >> 8) > std::min(ft.clipY1, (yhi - 128) >> 8)))
            continue;
          for (int t = 1; t < 3; ++t) {
            if (FillSmallTriangle(ft, q[0], q[t], q[t + 1], off, flat)) continue;
            const WinVertex* tri[3] = {q[0], q[t], q[t + 1]};
            int64_t X[3] = {tri[0]->fx, tri[1]->fx, tri[2]->fx}, Y[3] = {tri[0]->fy, tri[1]->fy, tri[2]->fy};
            FillTriangleIn<int64_t>(ft, tri, X, Y, off, flat);
          }
        }
        break;
      }
      for (std::size_t i = 0; i + 3 < count; i += 4) {
        const WinVertex* q[4] = {&at(i), &at(i + 1), &at(i + 2), &at(i + 3)};
        Polygon(q, 4);
      }
      break;
    case Prim::QuadStrip:
      for (std::size_t i = 0; i + 3 < count; i += 2) {
        const WinVertex* q[4] = {&at(i), &at(i + 1), &at(i + 3), &at(i + 2)};
        Polygon(q, 4);
      }
      break;
    case Prim::Polygon:
      if (count >= 3) {
        std::vector<const WinVertex*> poly(count);
        for (std::size_t i = 0; i < count; ++i) poly[i] = &at(i);
        Polygon(poly.data(), static_cast<int>(count));
      }
      break;
  }
  uniformIndex_ = -1;
}

// ---- display lists ----------------------------------------------------------------------------

void Context::NewList(unsigned name) {
  List& list = lists_[name];
  list.ops.clear();  // the storage is kept for the next compile
  list.vertices.clear();
  list.indices.clear();
  list.shared.clear();
  list.live = true;
  recording_ = &list;
  recIndexSet_ = recNormalSet_ = false;
}

void Context::EndList() {
  if (inside_ && recording_) End();
  recording_ = nullptr;
}

void Context::DeleteLists(unsigned first, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    const auto it = lists_.find(first + i);
    if (it == lists_.end()) continue;
    it->second.ops.clear();
    it->second.vertices.clear();
    it->second.indices.clear();
    it->second.shared.clear();
    it->second.live = false;
  }
}

void Context::CallList(unsigned name) {
  if (recording_) return;  // lists are not nested here
  const auto it = lists_.find(name);
  if (it == lists_.end() || !it->second.live) return;
  for (const Op& op : it->second.ops) Execute(it->second, op);
}

void Context::Execute(const List& list, const Op& op) {
  switch (op.kind) {
    case Op::Block:
      if (op.shared >= 0) {
        const SharedBlock& b = list.shared[static_cast<std::size_t>(op.shared)];
        DrawBlock(static_cast<Prim>(op.a), b.vertices->data(), b.vertices->size(), b.indices ? b.indices->data() : nullptr,
                  b.indices ? b.indices->size() : 0, op.vertexIndices, &b);
        break;
      }
      DrawBlock(static_cast<Prim>(op.a), list.vertices.data() + op.first, op.count,
                op.indexCount ? list.indices.data() + op.indexFirst : nullptr, op.indexCount);
      break;
    case Op::Index: index_ = op.v[0]; break;
    case Op::Normal: normal_ = {op.v[0], op.v[1], op.v[2]}; break;
    case Op::Mode: SetPolygonMode(static_cast<Face>(op.a), static_cast<PolygonMode>(op.b)); break;
    case Op::Offset: PolygonOffset(op.v[0], op.v[1]); break;
    case Op::Enable: Enable(op.a); break;
    case Op::Disable: Disable(op.a); break;
  }
}

// ---- rasterisation ----------------------------------------------------------------------------

void Context::Plot(int x, int y, float z, float index) {
  if (x < vx_ || y < vy_ || x >= vx_ + vw_ || y >= vy_ + vh_) return;
  const int w = target_->Width(), h = target_->Height();
  const int row = h - 1 - y;
  if (x < 0 || x >= w || row < 0 || row >= h || !(z >= 0.0f && z <= 1.0f)) return;
  float& d = depth_[static_cast<std::size_t>(row) * w + x];
  if (IsEnabled(DepthTest)) {
    if (!(z < d)) return;
    d = z;
  }
  target_->Row(row)[x] = IndexByte(index);
}

void Context::Point(const WinVertex& a) {
  if (a.px == kNoPixel) return;  // far beyond any bitmap (also NaN)
  Plot(a.px, a.py, a.z, a.index);
}

void Context::Line(const WinVertex& a0, const WinVertex& b0, float flatIndex) {
  // Far beyond any bitmap (also NaN): such a line is not drawn.
  if (a0.px == kNoPixel || b0.px == kNoPixel) return;
  const int ax = a0.px, ay = a0.py, bx = b0.px, by = b0.py;
  const int W = target_->Width(), H = target_->Height();
  const int xlo = std::max(vx_, 0), xhi = std::min(vx_ + vw_, W) - 1;
  const int ylo = std::max(vy_, 0), yhi = std::min(vy_ + vh_, H) - 1;
  // Every pixel of the line lies between its end pixels: both beyond one side, none is drawn.
  if (std::max(ax, bx) < xlo || std::min(ax, bx) > xhi || std::max(ay, by) < ylo || std::min(ay, by) > yhi) return;
  // Drawn from its lower end (then its left end) whichever way it is given, so that an edge two
  // polygons share gives the same pixels, depths and indices both times.
  const bool swap = by < ay || (by == ay && bx < ax);
  const WinVertex& a = swap ? b0 : a0;
  const WinVertex& b = swap ? a0 : b0;
  const int x0 = swap ? bx : ax, y0 = swap ? by : ay;
  const int x1 = swap ? ax : bx, y1 = swap ? ay : by;
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
  const int n = std::max(dx, dy);
  const bool smooth = shade_ == Shade::Smooth;
  // The steps per pixel (a division by 1 left out: it changes nothing).
  const float dz = n > 1 ? (b.z - a.z) / n : n ? b.z - a.z : 0.0f;
  const float di = !smooth || !n ? 0.0f : n > 1 ? (b.index - a.index) / n : b.index - a.index;
  float z = a.z, index = smooth ? a.index : flatIndex;
  const bool major = dx >= dy;
  int err = major ? 2 * dy - dx : 2 * dx - dy;
  const bool inside = std::min(x0, x1) >= xlo && std::max(x0, x1) <= xhi && std::min(y0, y1) >= ylo &&
                      std::max(y0, y1) <= yhi && std::min(a.z, b.z) >= 0.0f && std::max(a.z, b.z) <= 1.0f;
  const bool test = IsEnabled(DepthTest);
  int x = x0, y = y0;
  // To the next pixel along the major axis (Bresenham).
  auto step = [&] {
    z += dz, index += di;
    if (major) {
      if (err >= 0) y += sy, err -= 2 * dx;
      err += 2 * dy;
      x += sx;
    } else {
      if (err >= 0) x += sx, err -= 2 * dy;
      err += 2 * dx;
      y += sy;
    }
  };
  if (inside) {
    // Wholly inside the viewport, the bitmap and the depth range: no per-pixel clipping.
    uint8_t* const bits = target_->Bits();
    const std::ptrdiff_t stride = target_->Stride();
    for (int i = 0; i <= n; ++i) {
      const std::size_t at = static_cast<std::size_t>(H - 1 - y) * W + x;
      if (!test || z < depth_[at]) {
        if (test) depth_[at] = z;
        bits[(H - 1 - y) * stride + x] = IndexByte(index);
      }
      step();
    }
    return;
  }
  for (int i = 0; i <= n; ++i) {
    Plot(x, y, z, index);
    step();
  }
}

void Context::Polygon(const WinVertex* const* v, int n) {
  PolygonMode mode = frontMode_;
  if (frontMode_ != backMode_) {
    double area = 0;
    for (int i = 0; i < n; ++i) {
      const WinVertex& p = *v[i];
      const WinVertex& q = *v[i + 1 == n ? 0 : i + 1];
      area += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
    }
    const bool front = (area > 0) == (front_ == Winding::CCW);
    mode = front ? frontMode_ : backMode_;
  }
  const float flat = v[n - 1]->index;
  if (mode == PolygonMode::Line) {
    for (int i = 0; i < n; ++i) Line(*v[i], *v[i + 1 == n ? 0 : i + 1], flat);
    return;
  }
  // The offset is worked out only when a triangle of the polygon reaches a pixel.
  PolygonOffsetState offset{v};
  PolygonOffsetState* off = IsEnabled(PolygonOffsetFill) ? &offset : nullptr;
  for (int i = 1; i + 1 < n; ++i) FillTriangle(*v[0], *v[i], *v[i + 1], off, flat);
}

// The depth offset of a filled polygon: factor x the depth slope of its plane (from its first
// three vertices) + units x the smallest depth step.
float Context::PolygonOffsetOf(const WinVertex* const* v) const {
  const WinVertex &a = *v[0], &b = *v[1], &c = *v[2];
  const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
  const double wx = c.x - a.x, wy = c.y - a.y, wz = c.z - a.z;
  const double nz = ux * wy - uy * wx;
  double slope = 0;
  // The larger of |dz/dx| and |dz/dy|: one division serves both, as both divide by nz.
  if (nz != 0) slope = std::max(std::fabs(uy * wz - uz * wy), std::fabs(uz * wx - ux * wz)) / std::fabs(nz);
  return static_cast<float>(offsetFactor_ * slope + offsetUnits_ * kDepthStep);
}

// Edges in fixed point with 8 bits below the pixel, so the inside test is exact: neighbours
// sharing an edge never both take a pixel and never both leave it.
//
// Depth and index run along each row from the bounding box's first column, a step per column;
// the steps are taken even over the columns a row's span leaves out, so every pixel gets the
// same value whatever part of the row is drawn. What a pixel needs (the reciprocal of the area,
// the steps, a row's start values, the polygon offset) is worked out only once a pixel is in:
// most triangles of a fine mesh cover no pixel centre at all.
void Context::FillTriangle(const WinVertex& a0, const WinVertex& b0, const WinVertex& c0, PolygonOffsetState* off,
                           float flatIndex) {
  const WinVertex* v[3] = {&a0, &b0, &c0};
  int64_t X[3], Y[3];
  if (a0.fx != kNoFixed && b0.fx != kNoFixed && c0.fx != kNoFixed) {
    for (int i = 0; i < 3; ++i) X[i] = v[i]->fx, Y[i] = v[i]->fy;
    return FillTriangleIn<int64_t>(MakeFillTarget(), v, X, Y, off, flatIndex);
  }
  const float lim = 1e7f;  // beyond any bitmap (also NaN): not drawn
  if (!(std::fabs(a0.x) < lim && std::fabs(a0.y) < lim && std::fabs(b0.x) < lim && std::fabs(b0.y) < lim &&
        std::fabs(c0.x) < lim && std::fabs(c0.y) < lim))
    return;
  for (int i = 0; i < 3; ++i) X[i] = Fixed(v[i]->x), Y[i] = Fixed(v[i]->y);
  // Vertices millions of pixels away: the edge products outgrow 64 bits.
  FillTriangleIn<__int128>(MakeFillTarget(), v, X, Y, off, flatIndex);
}

Context::FillTarget Context::MakeFillTarget() {
  FillTarget t;
  t.W = target_->Width(), t.H = target_->Height();
  t.clipX0 = std::max(vx_, 0), t.clipX1 = std::min(vx_ + vw_, t.W) - 1;
  t.clipY0 = std::max(vy_, 0), t.clipY1 = std::min(vy_ + vh_, t.H) - 1;
  t.bits = target_->Bits(), t.stride = target_->Stride();
  t.depth = depth_.data();
  t.smooth = shade_ == Shade::Smooth;
  t.test = IsEnabled(DepthTest);
  return t;
}

// A triangle whose box holds at most two columns and two rows of pixel centres (nearly every
// triangle of a fine mesh), all its vertices in fixed point: the same pixels, depths and
// indices as FillTriangleIn, worked out in registers. False: not such a triangle (nothing drawn).
bool Context::FillSmallTriangle(const FillTarget& ft, const WinVertex* a, const WinVertex* b, const WinVertex* c,
                                PolygonOffsetState* off, float flatIndex) {
  int64_t ax = a->fx, ay = a->fy, bx = b->fx, by = b->fy, cx = c->fx, cy = c->fy;
  const int64_t xlo = std::min(ax, std::min(bx, cx)), xhi = std::max(ax, std::max(bx, cx));
  const int64_t ylo = std::min(ay, std::min(by, cy)), yhi = std::max(ay, std::max(by, cy));
  const int xs = std::max<int>(ft.clipX0, static_cast<int>((xlo + 127) >> 8));
  const int xe = std::min<int>(ft.clipX1, static_cast<int>((xhi - 128) >> 8));
  const int ys = std::max<int>(ft.clipY0, static_cast<int>((ylo + 127) >> 8));
  const int ye = std::min<int>(ft.clipY1, static_cast<int>((yhi - 128) >> 8));
  if ((xs > xe) | (ys > ye)) return true;  // no centre in the box
  if ((xe - xs > 1) | (ye - ys > 1)) return false;
  int64_t area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
  if (area == 0) return true;
  if (area < 0) {  // counter-clockwise (y upward): the other two vertices swapped
    std::swap(b, c), std::swap(bx, cx), std::swap(by, cy);
    area = -area;
  }
  // Edge 0 runs from b to c, 1 from c to a, 2 from a to b: e = A (x - x_from) + B (y - y_from);
  // top and left edges own their pixels (inside: e + bias >= 0).
  const int64_t A0 = by - cy, B0 = cx - bx, A1 = cy - ay, B1 = ax - cx, A2 = ay - by, B2 = bx - ax;
  const int64_t bias0 = ((cy == by) & (cx < bx)) | (cy < by), bias1 = ((ay == cy) & (ax < cx)) | (ay < cy),
                bias2 = ((by == ay) & (bx < ax)) | (by < ay);
  const int64_t px = int64_t{xs} * 256 + 128, py = int64_t{ys} * 256 + 128;
  const int64_t e0 = A0 * (px - bx) + B0 * (py - by) + bias0 - 1;
  const int64_t e1 = A1 * (px - cx) + B1 * (py - cy) + bias1 - 1;
  const int64_t e2 = A2 * (px - ax) + B2 * (py - ay) + bias2 - 1;
  const int64_t s0 = A0 * 256, s1 = A1 * 256, s2 = A2 * 256, d0 = B0 * 256, d1 = B1 * 256, d2 = B2 * 256;
  const unsigned second = xs < xe, above = ys < ye;
  const unsigned mask = static_cast<unsigned>((e0 | e1 | e2) >= 0) |
                        (second & (((e0 + s0) | (e1 + s1) | (e2 + s2)) >= 0)) << 1 |
                        (above & (((e0 + d0) | (e1 + d1) | (e2 + d2)) >= 0)) << 2 |
                        (second & above & (((e0 + s0 + d0) | (e1 + s1 + d1) | (e2 + s2 + d2)) >= 0)) << 3;
  if (!mask) return true;
  const int xmin = std::max<int>(ft.clipX0, static_cast<int>(xlo >> 8));
  const int back = xs - xmin;
  SmallSetup t;
  t.area = area, t.A0 = A0, t.A1 = A1, t.A2 = A2, t.d0 = d0, t.d1 = d1, t.d2 = d2;
  t.r0 = e0 + 1 - bias0 - s0 * back, t.r1 = e1 + 1 - bias1 - s1 * back, t.r2 = e2 + 1 - bias2 - s2 * back;
  t.xs = xs, t.ys = ys, t.back = back, t.mask = mask;
  SmallPixels(ft, a, b, c, t, off, flatIndex);
  return true;
}

// The pixels of a small triangle (vertices a, b, c in clockwise order) as its set-up says.
// Depth and index as the row loop of FillTriangleIn has them: from the box's first column, a
// step per column.
void Context::SmallPixels(const FillTarget& ft, const WinVertex* a, const WinVertex* b, const WinVertex* c,
                          const SmallSetup& t, PolygonOffsetState* off, float flatIndex) {
  const double za = a->z, zb = b->z, zc = c->z;
  const double inv = 1.0 / static_cast<double>(t.area);
  const double zx = (t.A0 * za + t.A1 * zb + t.A2 * zc) * 256 * inv;
  double offset = 0;
  if (off) {
    if (!off->done) off->value = PolygonOffsetOf(off->polygon), off->done = true;
    offset = off->value;
  }
  const bool uniform = !ft.smooth || uniformIndex_ >= 0;
  const double ia = a->index, ib = b->index, ic = c->index;
  const double ix = uniform ? 0.0 : (t.A0 * ia + t.A1 * ib + t.A2 * ic) * 256 * inv;
  const uint8_t uniformByte = ft.smooth ? static_cast<uint8_t>(uniformIndex_) : IndexByte(flatIndex);
  int row = 0;
  for (unsigned rows = t.mask; rows; rows >>= 2, ++row) {
    const unsigned in = rows & 3;
    if (!in) continue;
    // The edge values at the row's first column (those of the edge set-up in FillTriangleIn).
    const int64_t r0 = t.r0 + row * t.d0, r1 = t.r1 + row * t.d1, r2 = t.r2 + row * t.d2;
    double z = (r0 * za + r1 * zb + r2 * zc) * inv + offset;
    double index = uniform ? 0.0 : (r0 * ia + r1 * ib + r2 * ic) * inv;
    for (int k = 0; k < t.back; ++k) z += zx, index += ix;
    const int y = t.ys + row;
    uint8_t* bits = ft.bits + static_cast<std::ptrdiff_t>(ft.H - 1 - y) * ft.stride;
    float* depth = ft.depth + static_cast<std::size_t>(ft.H - 1 - y) * ft.W;
    for (int col = 0; col < 2; ++col, z += zx, index += ix) {
      if (!(in & (1u << col))) continue;
      const int x = t.xs + col;
      const float zf = static_cast<float>(z);
      if (!(zf >= 0.0f && zf <= 1.0f)) continue;
      if (ft.test) {
        if (!(zf < depth[x])) continue;
        depth[x] = zf;
      }
      bits[x] = uniform ? uniformByte : IndexByte(ft.smooth ? index : flatIndex);
    }
  }
}

// `Int` holds the edge values: 64 bits while the coordinates stay within 2^22 pixels.
template <typename Int>
void Context::FillTriangleIn(const FillTarget& ft, const WinVertex** v, int64_t* X, int64_t* Y, PolygonOffsetState* off,
                             float flatIndex) {
  const int64_t xlo = std::min(X[0], std::min(X[1], X[2])), xhi = std::max(X[0], std::max(X[1], X[2]));
  const int64_t ylo = std::min(Y[0], std::min(Y[1], Y[2])), yhi = std::max(Y[0], std::max(Y[1], Y[2]));
  const int W = ft.W, H = ft.H;
  const int clipX0 = ft.clipX0, clipX1 = ft.clipX1, clipY0 = ft.clipY0, clipY1 = ft.clipY1;
  // The columns and rows whose pixel centres (256 k + 128) lie within the bounding box: no
  // other pixel can be inside.
  const int64_t cx0 = (xlo - 128 + 255) >> 8, cx1 = (xhi - 128) >> 8;
  const int64_t cy0 = (ylo - 128 + 255) >> 8, cy1 = (yhi - 128) >> 8;
  const int xend = static_cast<int>(std::min<int64_t>(clipX1, cx1));
  const int ymin = static_cast<int>(std::max<int64_t>(clipY0, cy0));
  const int ymax = static_cast<int>(std::min<int64_t>(clipY1, cy1));
  if (ymin > ymax || std::max<int64_t>(clipX0, cx0) > xend) return;
  Int area = Int{X[1] - X[0]} * (Y[2] - Y[0]) - Int{Y[1] - Y[0]} * (X[2] - X[0]);
  if (area == 0) return;
  // The first column of the box, where each row's depth and index start.
  const int xmin = static_cast<int>(std::max<int64_t>(clipX0, xlo >> 8));
  if (area < 0) {  // counter-clockwise order (y upward): inside means all edge values positive
    std::swap(v[1], v[2]), std::swap(X[1], X[2]), std::swap(Y[1], Y[2]);
    area = -area;
  }
  // Edge k runs from vertex k+1 to k+2: e = A x + B y + C; top and left edges own their pixels.
  Int A[3], B[3], C[3], bias[3];
  static constexpr int kFrom[3] = {1, 2, 0}, kTo[3] = {2, 0, 1};
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) {
    const int p = kFrom[k], q = kTo[k];
    A[k] = -(Y[q] - Y[p]);
    B[k] = X[q] - X[p];
    C[k] = -(A[k] * X[p] + B[k] * Y[p]);
    const bool owns = (Y[q] == Y[p] && X[q] < X[p]) || Y[q] < Y[p];
    bias[k] = owns ? 0 : -1;  // inside: e + bias >= 0
  }
  const Int s0 = A[0] * 256, s1 = A[1] * 256, s2 = A[2] * 256;
  const bool smooth = ft.smooth, test = ft.test;
  const double za = v[0]->z, zb = v[1]->z, zc = v[2]->z;
  const double ia = v[0]->index, ib = v[1]->index, ic = v[2]->index;
  // One whole index at every vertex of the block (the fill under a wire frame): the index steps
  // cancel exactly (A0 + A1 + A2 = 0 in whole numbers) and a pixel's index is that index times
  // the area over the area, within a few units of the last place, which rounds to the same byte.
  const bool uniform = !smooth || uniformIndex_ >= 0;
  const uint8_t uniformByte = smooth ? static_cast<uint8_t>(uniformIndex_) : IndexByte(flatIndex);
  bool ready = false;
  double inv = 0, zx = 0, ix = 0, offset = 0;
  const int64_t px = int64_t{xmin} * 256 + 128;
  // Draws pixels first..last of row y, whose edge values at the box's first column are r.
  auto span = [&](int y, Int r0, Int r1, Int r2, int first, int last) __attribute__((always_inline)) {
    if (!ready) {
      inv = 1.0 / static_cast<double>(area);
      zx = (A[0] * za + A[1] * zb + A[2] * zc) * 256 * inv;
      if (!uniform) ix = (A[0] * ia + A[1] * ib + A[2] * ic) * 256 * inv;
      if (off) {
        if (!off->done) off->value = PolygonOffsetOf(off->polygon), off->done = true;
        offset = off->value;
      }
      ready = true;
    }
    double z = (r0 * za + r1 * zb + r2 * zc) * inv + offset;
    const int row = H - 1 - y;
    uint8_t* bits = ft.bits + static_cast<std::ptrdiff_t>(row) * ft.stride;
    float* depth = ft.depth + static_cast<std::size_t>(row) * W;
    if (uniform) {
      for (int k = xmin; k < first; ++k) z += zx;
      for (int x = first; x <= last; ++x, z += zx) {
        const float zf = static_cast<float>(z);
        if (!(zf >= 0.0f && zf <= 1.0f)) continue;
        if (test) {
          if (!(zf < depth[x])) continue;
          depth[x] = zf;
        }
        bits[x] = uniformByte;
      }
      return;
    }
    double index = (r0 * ia + r1 * ib + r2 * ic) * inv;
    for (int k = xmin; k < first; ++k) z += zx, index += ix;
    for (int x = first; x <= last; ++x, z += zx, index += ix) {
      const float zf = static_cast<float>(z);
      if (!(zf >= 0.0f && zf <= 1.0f)) continue;
      if (test) {
        if (!(zf < depth[x])) continue;
        depth[x] = zf;
      }
      bits[x] = IndexByte(smooth ? index : flatIndex);
    }
  };
  for (int y = ymin; y <= ymax; ++y) {
    const int64_t py = int64_t{y} * 256 + 128;
    const Int r0 = A[0] * px + B[0] * py + C[0];
    const Int r1 = A[1] * px + B[1] * py + C[1];
    const Int r2 = A[2] * px + B[2] * py + C[2];
    // The row's span: inside pixels of a row are contiguous (the triangle is convex).
    Int w0 = r0 + bias[0], w1 = r1 + bias[1], w2 = r2 + bias[2];
    int x = xmin;
    while (x <= xend && (w0 < 0 || w1 < 0 || w2 < 0)) ++x, w0 += s0, w1 += s1, w2 += s2;
    if (x > xend) continue;
    const int first = x;
    do ++x, w0 += s0, w1 += s1, w2 += s2;
    while (x <= xend && w0 >= 0 && w1 >= 0 && w2 >= 0);
    span(y, r0, r1, r2, first, x - 1);
  }
}

}  // namespace dra::gl
