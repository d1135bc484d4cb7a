#include "platform/devices/beam.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace dra::devices::sim {

namespace {

constexpr std::size_t kNormals = 1u << 16;
constexpr double kPi = 3.14159265358979323846;

// Hermite polynomial H_m(z) (physicists').
double Hermite(int m, double z) {
  double h0 = 1, h1 = 2 * z;
  if (m == 0) return h0;
  for (int k = 1; k < m; ++k) {
    double h2 = 2 * z * h1 - 2 * k * h0;
    h0 = h1;
    h1 = h2;
  }
  return h1;
}

// Intensity factor of a Hermite-Gaussian mode along one axis, z = sqrt(2) d / w.
double ModeFactor(int m, double z) {
  double h = Hermite(m, z);
  return h * h * std::exp(-z * z);
}

double ModeMax(int m) {
  double lim = std::sqrt(2.0 * m + 1) + 3;
  double best = 0;
  for (int i = 0; i <= 8192; ++i) best = std::max(best, ModeFactor(m, -lim + 2 * lim * i / 8192.0));
  return best > 0 ? best : 1;
}

}  // namespace

BeamRenderer::BeamRenderer(uint32_t max_width, uint64_t seed)
    : prof_(max_width + 1), colf_(max_width + 1), normals_(kNormals), state_(seed * 0x9E3779B97F4A7C15ULL + 1) {
  if (state_ == 0) state_ = 1;
  std::mt19937_64 eng(seed);
  std::normal_distribution<double> nd;
  double sum = 0, sum2 = 0;
  std::vector<double> v(kNormals);
  for (double& x : v) {
    x = nd(eng);
    sum += x;
  }
  double mean = sum / kNormals;
  for (double& x : v) {
    x -= mean;
    sum2 += x * x;
  }
  double sd = std::sqrt(sum2 / kNormals);
  // The table is exactly zero-mean and unit-variance, so noise never shifts a mean level.
  for (std::size_t i = 0; i < kNormals; ++i) normals_[i] = static_cast<float>(v[i] / sd);
}

double BeamRenderer::Normal() { return normals_[Next() >> 48]; }

void BeamRenderer::RowProfile(const RenderParams& p, double y, float* prof) {
  const uint32_t n = p.out_width();
  const BeamConfig& b = p.beam;
  const double step = p.sx;
  const double xs = p.x0 + (p.bin_x ? (p.sx - 1) / 2.0 : 0.0);  // sensor column of sample 0
  switch (b.shape) {
    case BeamShape::kFlat:
      std::fill(prof, prof + n, 1.0f);
      return;
    case BeamShape::kDark:
      std::fill(prof, prof + n, 0.0f);
      return;
    case BeamShape::kMultiMode: {
      const double z = std::sqrt(2.0) * (y - b.cy) / b.wy;
      const double fy = ModeFactor(b.mode_n, z) / norm_y_;
      for (uint32_t i = 0; i < n; ++i) prof[i] = static_cast<float>(colf_[i] * fy);
      return;
    }
    case BeamShape::kGaussian:
    case BeamShape::kTopHat:
      break;
  }
  // Quadratic form of the rotated ellipse: q = a dx^2 + 2 h dx dy + c dy^2 with
  // u = dx cos + dy sin, v = -dx sin + dy cos, q = u^2/wx^2 + v^2/wy^2.
  const double th = b.angle_deg * kPi / 180.0;
  const double cs = std::cos(th), sn = std::sin(th);
  const double ix = 1.0 / (b.wx * b.wx), iy = 1.0 / (b.wy * b.wy);
  const double a = cs * cs * ix + sn * sn * iy;
  const double h = cs * sn * (ix - iy);
  const double c = sn * sn * ix + cs * cs * iy;
  const double dy = y - b.cy;
  if (sep_) {
    // Axis-aligned Gaussian: the column factor is the same for every row.
    const float fy = static_cast<float>(std::exp(-2 * c * dy * dy));
    for (uint32_t i = 0; i < n; ++i) prof[i] = colf_[i] * fy;
    return;
  }
  // For this row, q = a (x - x0)^2 + r dy^2: a 1-D profile about the row's own centre.
  const double x0 = b.cx - h * dy / a;
  const double r = (c - h * h / a) * dy * dy;
  if (b.shape == BeamShape::kTopHat) {
    std::fill(prof, prof + n, 0.0f);
    if (r > 1) return;
    const double half = std::sqrt((1 - r) / a);
    double lo = std::ceil((x0 - half - xs) / step), hi = std::floor((x0 + half - xs) / step);
    lo = std::max(lo, 0.0);
    hi = std::min(hi, double(n) - 1);
    for (double i = lo; i <= hi; i += 1) prof[static_cast<uint32_t>(i)] = 1.0f;
    return;
  }
  // Gaussian I = exp(-2 q). Start at the sample nearest the row centre and walk outwards with
  // g(t + s) = g(t) * exp(-2a (2 t s + s^2)), whose ratio itself changes by exp(-4 a s^2).
  const double A = 2 * a;
  double kf = std::nearbyint((x0 - xs) / step);
  kf = std::clamp(kf, 0.0, double(n) - 1);
  const uint32_t k = static_cast<uint32_t>(kf);
  const double tk = xs + k * step - x0;
  const double gk = std::exp(-2 * r - A * tk * tk);
  const double q = std::exp(-2 * A * step * step);
  prof[k] = static_cast<float>(gk);
  constexpr double kTiny = 1e-12;
  {
    double g = gk, ratio = std::exp(-A * (2 * tk * step + step * step));
    uint32_t i = k + 1;
    for (; i < n && g > kTiny; ++i) {
      g *= ratio;
      ratio *= q;
      prof[i] = static_cast<float>(g);
    }
    for (; i < n; ++i) prof[i] = 0.0f;
  }
  {
    double g = gk, ratio = std::exp(-A * (-2 * tk * step + step * step));
    int64_t i = int64_t(k) - 1;
    for (; i >= 0 && g > kTiny; --i) {
      g *= ratio;
      ratio *= q;
      prof[i] = static_cast<float>(g);
    }
    for (; i >= 0; --i) prof[i] = 0.0f;
  }
}

void BeamRenderer::Render(const RenderParams& p, uint8_t* out) {
  const uint32_t w = p.out_width(), hgt = p.out_height();
  if (w == 0 || hgt == 0 || w > prof_.size()) return;
  const BeamConfig& b = p.beam;
  sep_ = false;
  if (b.shape == BeamShape::kGaussian) {
    const double th = b.angle_deg * kPi / 180.0;
    const double cs = std::cos(th), sn = std::sin(th);
    const double ix = 1.0 / (b.wx * b.wx), iy = 1.0 / (b.wy * b.wy);
    const double a = cs * cs * ix + sn * sn * iy;
    const double h = cs * sn * (ix - iy);
    if (std::fabs(h) <= 1e-12 * a) {
      sep_ = true;
      const double xs = p.x0 + (p.bin_x ? (p.sx - 1) / 2.0 : 0.0);
      for (uint32_t i = 0; i < w; ++i) {
        const double dx = xs + double(i) * p.sx - b.cx;
        colf_[i] = static_cast<float>(std::exp(-2 * a * dx * dx));
      }
    }
  }
  if (b.shape == BeamShape::kMultiMode) {
    if (norm_m_ != b.mode_m) norm_x_ = ModeMax(norm_m_ = b.mode_m);
    if (norm_n_ != b.mode_n) norm_y_ = ModeMax(norm_n_ = b.mode_n);
    const double xs = p.x0 + (p.bin_x ? (p.sx - 1) / 2.0 : 0.0);
    for (uint32_t i = 0; i < w; ++i) {
      double z = std::sqrt(2.0) * (xs + double(i) * p.sx - b.cx) / b.wx;
      colf_[i] = static_cast<float>(ModeFactor(b.mode_m, z) / norm_x_);
    }
  }
  const int maxv = (1 << p.bits) - 1;
  const int shift8 = p.bits - 8;
  const int shift16 = 16 - p.bits;
  const float amp = static_cast<float>(p.amplitude);
  const float black = static_cast<float>(p.black);
  const float rn2 = static_cast<float>(p.read_noise * p.read_noise);
  const float shot = static_cast<float>(p.shot_noise);
  const bool noise = rn2 > 0 || shot > 0;
  const float* normals = normals_.data();
  float* prof = prof_.data();
  uint8_t* dst = out;
  const float fmax = static_cast<float>(maxv);
  for (uint32_t j = 0; j < hgt; ++j) {
    const double y = p.y0 + double(j) * p.sy + (p.bin_y ? (p.sy - 1) / 2.0 : 0.0);
    RowProfile(p, y, prof);
    // Signal and noise in counts, in place; then clamp, round and store (vectorisable).
    if (noise) {
      // Counter-based indices into the normal table: no dependency from one sample to the next.
      const uint64_t base = Next();
      for (uint32_t i = 0; i < w; ++i) {
        uint64_t z = base + (uint64_t(i) + 1) * 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        const float s = amp * prof[i];
        const float var = rn2 + shot * s;
        prof[i] = black + s + std::sqrt(var > 0 ? var : 0.0f) * normals[z >> 48];
      }
    } else {
      for (uint32_t i = 0; i < w; ++i) prof[i] = black + amp * prof[i];
    }
    // Values below 0 end at 0 either way, so truncating v + 0.5 rounds like floor here.
    if (p.sixteen) {
      for (uint32_t i = 0; i < w; ++i) {
        const float v = std::min(std::max(prof[i] + 0.5f, 0.0f), fmax);
        const unsigned u = static_cast<unsigned>(v) << shift16;
        dst[2 * i] = static_cast<uint8_t>(u);
        dst[2 * i + 1] = static_cast<uint8_t>(u >> 8);
      }
      dst += 2 * std::size_t(w);
    } else {
      for (uint32_t i = 0; i < w; ++i) {
        const float v = std::min(std::max(prof[i] + 0.5f, 0.0f), fmax);
        const unsigned u = static_cast<unsigned>(v) >> shift8;
        dst[i] = p.lut ? p.lut[u] : static_cast<uint8_t>(u);
      }
      dst += w;
    }
  }
}

}  // namespace dra::devices::sim
