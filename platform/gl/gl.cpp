#include "platform/gl/gl.h"

#include <algorithm>
#include <cmath>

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

double Power(double x, double e) {
  if (e == std::floor(e) && e >= 0 && e <= 256) {
    double r = 1, b = x;
    for (unsigned n = static_cast<unsigned>(e); n; n >>= 1, b *= b)
      if (n & 1) r *= b;
    return r;
  }
  return std::pow(x, e);
}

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
  if (recording_) return Record({Op::Enable, static_cast<uint8_t>(caps)});
  enabled_ |= caps;
}
void Context::Disable(unsigned caps) {
  if (recording_) return Record({Op::Disable, static_cast<uint8_t>(caps)});
  enabled_ &= ~caps;
}
void Context::ShadeModel(Shade s) { shade_ = s; }
void Context::FrontFace(Winding w) { front_ = w; }

void Context::SetPolygonMode(Face face, PolygonMode mode) {
  if (recording_) return Record({Op::Mode, static_cast<uint8_t>(face), static_cast<uint8_t>(mode)});
  if (face != Face::Back) frontMode_ = mode;
  if (face != Face::Front) backMode_ = mode;
}

void Context::PolygonOffset(double factor, double units) {
  if (recording_) {
    Op op{Op::Offset};
    op.v[0] = static_cast<float>(factor), op.v[1] = static_cast<float>(units);
    return Record(op);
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

// ---- vertices ---------------------------------------------------------------------------------

Context::WinVertex Context::Transform(double x, double y, double z) const {
  const Mat4& m = mvp_;
  const double cx = m[0] * x + m[4] * y + m[8] * z + m[12];
  const double cy = m[1] * x + m[5] * y + m[9] * z + m[13];
  const double cz = m[2] * x + m[6] * y + m[10] * z + m[14];
  double cw = m[3] * x + m[7] * y + m[11] * z + m[15];
  if (cw == 0) cw = 1e-30;
  return {static_cast<float>((cx / cw + 1) * vw_ / 2 + vx_), static_cast<float>((cy / cw + 1) * vh_ / 2 + vy_),
          static_cast<float>((cz / cw + 1) / 2), static_cast<float>(index_)};
}

// Colour-index lighting: d sums the lights' diffuse terms, s their specular terms (at most 1);
// index = ambient + d (1 - s) (diffuse - ambient) + s (specular - ambient).
double Context::LitIndex(const Vec3& p, const Vec3& n) const {
  double d = 0, s = 0;
  for (int i = 0; i < 2; ++i) {
    if (!IsEnabled(i == 0 ? Light0 : Light1)) continue;
    const LightState& l = lights_[i];
    double lx = l.pos[0], ly = l.pos[1], lz = l.pos[2];
    if (l.pos[3] != 0) lx = lx / l.pos[3] - p.x, ly = ly / l.pos[3] - p.y, lz = lz / l.pos[3] - p.z;
    const double len = std::sqrt(lx * lx + ly * ly + lz * lz);
    if (len == 0) continue;
    lx /= len, ly /= len, lz /= len;
    const double nl = n.x * lx + n.y * ly + n.z * lz;
    if (nl <= 0) continue;
    d += nl * l.diffuse;
    double hx = lx, hy = ly, hz = lz + 1;  // the viewer far away along +z
    const double hl = std::sqrt(hx * hx + hy * hy + hz * hz);
    const double nh = hl > 0 ? (n.x * hx + n.y * hy + n.z * hz) / hl : 0;
    if (nh > 0) s += l.specular * Power(nh, shininess_);
  }
  s = std::min(s, 1.0);
  const double index = matAmbient_ + d * (1 - s) * (matDiffuse_ - matAmbient_) + s * (matSpecular_ - matAmbient_);
  return std::min(index, matSpecular_);
}

void Context::Begin(Prim p) {
  if (recording_) return Record({Op::Begin, static_cast<uint8_t>(p)});
  prim_ = p;
  inside_ = true;
  pending_.clear();
  if (!mvpValid_) {
    mvp_ = Multiply(projection_.back(), modelView_.back());
    mvpValid_ = true;
  }
}

void Context::Index(double i) {
  if (recording_) {
    Op op{Op::Index};
    op.v[0] = static_cast<float>(i);
    return Record(op);
  }
  index_ = i;
}

void Context::Normal(double x, double y, double z) {
  if (recording_) {
    Op op{Op::Normal};
    op.v[0] = static_cast<float>(x), op.v[1] = static_cast<float>(y), op.v[2] = static_cast<float>(z);
    return Record(op);
  }
  normal_ = {x, y, z};
}

void Context::Vertex(double x, double y, double z) {
  if (recording_) {
    Op op{Op::Vertex};
    op.v[0] = static_cast<float>(x), op.v[1] = static_cast<float>(y), op.v[2] = static_cast<float>(z);
    return Record(op);
  }
  if (!inside_) return;
  WinVertex w = Transform(x, y, z);
  if (IsEnabled(Lighting)) {
    const Mat4& m = modelView_.back();
    const Vec3 p{m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
                 m[2] * x + m[6] * y + m[10] * z + m[14]};
    Vec3 n{m[0] * normal_.x + m[4] * normal_.y + m[8] * normal_.z, m[1] * normal_.x + m[5] * normal_.y + m[9] * normal_.z,
           m[2] * normal_.x + m[6] * normal_.y + m[10] * normal_.z};
    const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (len > 0) n.x /= len, n.y /= len, n.z /= len;
    w.index = static_cast<float>(LitIndex(p, n));
  }
  pending_.push_back(w);
  Primitive();
}

void Context::End() {
  if (recording_) return Record({Op::End});
  if (inside_ && prim_ == Prim::Polygon && pending_.size() >= 3) Polygon(pending_.data(), static_cast<int>(pending_.size()));
  pending_.clear();
  inside_ = false;
}

void Context::Primitive() {
  switch (prim_) {
    case Prim::Points:
      Point(pending_[0]);
      pending_.clear();
      break;
    case Prim::Lines:
      if (pending_.size() == 2) {
        Line(pending_[0], pending_[1], pending_[1].index);
        pending_.clear();
      }
      break;
    case Prim::Quads:
      if (pending_.size() == 4) {
        Polygon(pending_.data(), 4);
        pending_.clear();
      }
      break;
    case Prim::QuadStrip:
      if (pending_.size() == 4) {
        const WinVertex q[4] = {pending_[0], pending_[1], pending_[3], pending_[2]};
        Polygon(q, 4);
        pending_.erase(pending_.begin(), pending_.begin() + 2);
      }
      break;
    case Prim::Polygon:
      break;
  }
}

// ---- display lists ----------------------------------------------------------------------------

void Context::NewList(unsigned name) {
  std::vector<Op>& list = lists_[name];
  list.clear();
  recording_ = &list;
}

void Context::EndList() { recording_ = nullptr; }

void Context::DeleteLists(unsigned first, unsigned count) {
  for (unsigned i = 0; i < count; ++i) lists_.erase(first + i);
}

void Context::CallList(unsigned name) {
  if (recording_) return;  // lists are not nested here
  const auto it = lists_.find(name);
  if (it == lists_.end()) return;
  for (const Op& op : it->second) Execute(op);
}

void Context::Execute(const Op& op) {
  switch (op.kind) {
    case Op::Begin: Begin(static_cast<Prim>(op.a)); break;
    case Op::End: End(); break;
    case Op::Index: index_ = op.v[0]; break;
    case Op::Normal: normal_ = {op.v[0], op.v[1], op.v[2]}; break;
    case Op::Vertex: Vertex(op.v[0], op.v[1], op.v[2]); break;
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
  target_->Row(row)[x] = static_cast<uint8_t>(std::clamp(std::lround(index), 0L, 255L));
}

void Context::Point(const WinVertex& a) { Plot(static_cast<int>(std::floor(a.x)), static_cast<int>(std::floor(a.y)), a.z, a.index); }

void Context::Line(const WinVertex& a, const WinVertex& b, float flatIndex) {
  if (!std::isfinite(a.x + a.y + b.x + b.y)) return;
  const double limit = 1e7;  // far beyond any bitmap: such a line is not drawn
  if (std::fabs(a.x) > limit || std::fabs(a.y) > limit || std::fabs(b.x) > limit || std::fabs(b.y) > limit) return;
  const int x0 = static_cast<int>(std::floor(a.x)), y0 = static_cast<int>(std::floor(a.y));
  const int x1 = static_cast<int>(std::floor(b.x)), y1 = static_cast<int>(std::floor(b.y));
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
  const int n = std::max(dx, dy);
  const bool smooth = shade_ == Shade::Smooth;
  int x = x0, y = y0;
  int err = dx >= dy ? 2 * dy - dx : 2 * dx - dy;
  for (int i = 0; i <= n; ++i) {
    const float t = n ? static_cast<float>(i) / n : 0.0f;
    Plot(x, y, a.z + (b.z - a.z) * t, smooth ? a.index + (b.index - a.index) * t : flatIndex);
    if (dx >= dy) {
      if (err >= 0) y += sy, err -= 2 * dx;
      err += 2 * dy;
      x += sx;
    } else {
      if (err >= 0) x += sx, err -= 2 * dy;
      err += 2 * dx;
      y += sy;
    }
  }
}

void Context::Polygon(const WinVertex* v, int n) {
  double area = 0;
  for (int i = 0; i < n; ++i) {
    const WinVertex& p = v[i];
    const WinVertex& q = v[(i + 1) % n];
    area += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
  }
  const bool ccw = area > 0;
  const bool front = ccw == (front_ == Winding::CCW);
  const PolygonMode mode = front ? frontMode_ : backMode_;
  const float flat = v[n - 1].index;
  if (mode == PolygonMode::Line) {
    for (int i = 0; i < n; ++i) Line(v[i], v[(i + 1) % n], flat);
    return;
  }
  float offset = 0;
  if (IsEnabled(PolygonOffsetFill)) {
    // The depth slope of the polygon's plane (from its first three vertices).
    const double ux = v[1].x - v[0].x, uy = v[1].y - v[0].y, uz = v[1].z - v[0].z;
    const double wx = v[2].x - v[0].x, wy = v[2].y - v[0].y, wz = v[2].z - v[0].z;
    const double nz = ux * wy - uy * wx;
    double slope = 0;
    if (nz != 0) {
      const double dzdx = -(uy * wz - uz * wy) / nz, dzdy = -(uz * wx - ux * wz) / nz;
      slope = std::max(std::fabs(dzdx), std::fabs(dzdy));
    }
    offset = static_cast<float>(offsetFactor_ * slope + offsetUnits_ * kDepthStep);
  }
  for (int i = 1; i + 1 < n; ++i) FillTriangle(v[0], v[i], v[i + 1], offset, flat);
}

void Context::FillTriangle(const WinVertex& a0, const WinVertex& b0, const WinVertex& c0, float offset, float flatIndex) {
  // Counter-clockwise order (y upward) so that inside means all three edge values positive.
  const WinVertex* a = &a0;
  const WinVertex* b = &b0;
  const WinVertex* c = &c0;
  double area = (static_cast<double>(b->x) - a->x) * (c->y - a->y) - (static_cast<double>(b->y) - a->y) * (c->x - a->x);
  if (!(std::fabs(area) > 0) || !std::isfinite(area)) return;
  if (area < 0) std::swap(b, c), area = -area;
  const int w = target_->Width(), h = target_->Height();
  // Pixels: the viewport within the bitmap (window rows y = h - 1 - bitmap row).
  const int xmin = std::max({vx_, 0, static_cast<int>(std::floor(std::min({a->x, b->x, c->x})))});
  const int xmax = std::min({vx_ + vw_ - 1, w - 1, static_cast<int>(std::ceil(std::max({a->x, b->x, c->x})))});
  const int ymin = std::max({vy_, 0, static_cast<int>(std::floor(std::min({a->y, b->y, c->y})))});
  const int ymax = std::min({vy_ + vh_ - 1, h - 1, static_cast<int>(std::ceil(std::max({a->y, b->y, c->y})))});
  if (xmin > xmax || ymin > ymax) return;
  // Edge e(p) = (q1 - q0) x (p - q0); top and left edges own their pixels.
  struct Edge {
    double a, b, c;  // e = a x + b y + c
    bool owns;
  };
  auto edge = [](const WinVertex& p, const WinVertex& q) {
    Edge e;
    e.a = -(static_cast<double>(q.y) - p.y);
    e.b = static_cast<double>(q.x) - p.x;
    e.c = -(e.a * p.x + e.b * p.y);
    // Counter-clockwise, y up: a top edge runs leftward (dx < 0, dy == 0), a left edge downward.
    e.owns = (q.y == p.y && q.x < p.x) || q.y < p.y;
    return e;
  };
  const Edge e0 = edge(*b, *c), e1 = edge(*c, *a), e2 = edge(*a, *b);
  const bool smooth = shade_ == Shade::Smooth;
  const bool test = IsEnabled(DepthTest);
  const double inv = 1.0 / area;
  for (int y = ymin; y <= ymax; ++y) {
    const double py = y + 0.5;
    const int row = h - 1 - y;
    uint8_t* bits = target_->Row(row);
    float* depth = depth_.data() + static_cast<std::size_t>(row) * w;
    double w0 = e0.a * (xmin + 0.5) + e0.b * py + e0.c;
    double w1 = e1.a * (xmin + 0.5) + e1.b * py + e1.c;
    double w2 = e2.a * (xmin + 0.5) + e2.b * py + e2.c;
    for (int x = xmin; x <= xmax; ++x, w0 += e0.a, w1 += e1.a, w2 += e2.a) {
      if (w0 < 0 || w1 < 0 || w2 < 0) continue;
      if ((w0 == 0 && !e0.owns) || (w1 == 0 && !e1.owns) || (w2 == 0 && !e2.owns)) continue;
      const float z = static_cast<float>((w0 * a->z + w1 * b->z + w2 * c->z) * inv) + offset;
      if (!(z >= 0.0f && z <= 1.0f)) continue;
      if (test) {
        if (!(z < depth[x])) continue;
        depth[x] = z;
      }
      const float index = smooth ? static_cast<float>((w0 * a->index + w1 * b->index + w2 * c->index) * inv) : flatIndex;
      bits[x] = static_cast<uint8_t>(std::clamp(std::lround(index), 0L, 255L));
    }
  }
}

}  // namespace dra::gl
