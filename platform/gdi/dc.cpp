#include "platform/gdi/dc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/gdi/stretch.h"

namespace dra::gdi {
namespace {

using i128 = __int128;

constexpr int kMaxPenWidth = 64;

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

// Eight columns of a glyph row (bit 7 the leftmost) as a mask of eight pixel bytes.
static_assert(std::endian::native == std::endian::little);
constexpr auto kByteMasks = [] {
  std::array<uint64_t, 256> m{};
  for (int b = 0; b < 256; ++b)
    for (int c = 0; c < 8; ++c)
      if (b & (0x80 >> c)) m[b] |= uint64_t{0xFF} << (8 * c);
  return m;
}();

// The set columns of a glyph row in `ink`, the row's `columns` bits (the leftmost the highest)
// landing at `out`, every one of them inside the bitmap: eight pixels at a time.
void PutRow(uint8_t* out, uint32_t bits, int columns, uint8_t ink) {
  const uint64_t fill = 0x0101010101010101u * ink;
  for (int k = 0; k < columns; k += 8) {
    const uint32_t eight = (bits >> (columns - 8 - k)) & 0xFF;
    if (!eight) continue;
    const uint64_t mask = kByteMasks[eight];
    uint64_t v;
    std::memcpy(&v, out + k, 8);
    v = (v & ~mask) | (fill & mask);
    std::memcpy(out + k, &v, 8);
  }
}

// Pen styles of width-1 pens: runs of pixels on and off, starting with on.
bool StyleOn(PenStyle style, int64_t step) {
  switch (style) {
    case PenStyle::Dash: return step % 24 < 18;
    case PenStyle::Dot: return step % 6 < 3;
    case PenStyle::DashDot: {
      const int64_t s = step % 24;
      return s < 9 || (s >= 15 && s < 18);
    }
    default: return true;
  }
}

// Diagonal steps taken after t steps of a line with M major and m minor steps.
int64_t Diagonals(int64_t t, int64_t m, int64_t M) {
  return static_cast<int64_t>((i128{2} * m * t + M) / (i128{2} * M));
}

// The first t in [lo, hi] with Diagonals(t) >= k (hi + 1 when none).
int64_t FirstAtLeast(int64_t lo, int64_t hi, int64_t k, int64_t m, int64_t M) {
  int64_t a = lo, b = hi + 1;
  while (a < b) {
    const int64_t mid = a + (b - a) / 2;
    if (Diagonals(mid, m, M) >= k) b = mid;
    else a = mid + 1;
  }
  return a;
}

// Columns first..last of row y of the ellipse inscribed in (l, t, r, b): the pixels whose
// centres lie inside it. False for a row it does not reach.
bool EllipseRow(int64_t l, int64_t t, int64_t r, int64_t b, int64_t y, int64_t& first, int64_t& last) {
  if (r <= l || b <= t || y < t || y >= b) return false;
  const double cx = (static_cast<double>(l) + static_cast<double>(r)) / 2.0;
  const double cy = (static_cast<double>(t) + static_cast<double>(b)) / 2.0;
  const double rx = (static_cast<double>(r) - static_cast<double>(l)) / 2.0;
  const double ry = (static_cast<double>(b) - static_cast<double>(t)) / 2.0;
  const double dy = (static_cast<double>(y) + 0.5 - cy) / ry;
  const double q = 1.0 - dy * dy;
  if (q < 0) return false;
  const double hw = rx * std::sqrt(q) + 1e-9;
  constexpr double kLimit = 4.0e18;
  const double a = std::clamp(std::ceil(cx - hw - 0.5), -kLimit, kLimit);
  const double z = std::clamp(std::floor(cx + hw - 0.5), -kLimit, kLimit);
  first = static_cast<int64_t>(a);
  last = static_cast<int64_t>(z);
  return first <= last;
}

}  // namespace

DC::DC(Bitmap8& target) : target_(&target) {}

Pen DC::SelectPen(const Pen& pen) { return std::exchange(pen_, pen); }
Brush DC::SelectBrush(const Brush& brush) { return std::exchange(brush_, brush); }
FontSpec DC::SelectFont(const FontSpec& font) { return std::exchange(font_, font); }
Color DC::SetTextColor(Color c) { return std::exchange(textColour_, c); }
Color DC::SetBkColor(Color c) { return std::exchange(bkColour_, c); }
BkMode DC::SetBkMode(BkMode mode) { return std::exchange(bkMode_, mode); }
unsigned DC::SetTextAlign(unsigned align) { return std::exchange(align_, align); }
int DC::SetStretchBltMode(int mode) { return std::exchange(stretchMode_, mode); }

int DC::PenWidth() const { return std::clamp(pen_.width, 1, kMaxPenWidth); }

void DC::HLine(int64_t y, int64_t x0, int64_t x1, uint8_t index) {
  if (y < 0 || y >= target_->Height()) return;
  x0 = std::max<int64_t>(x0, 0);
  x1 = std::min<int64_t>(x1, target_->Width() - 1);
  if (x0 > x1) return;
  std::memset(target_->Row(static_cast<int>(y)) + x0, index, static_cast<std::size_t>(x1 - x0 + 1));
}

void DC::Stamp(int64_t x, int64_t y, uint8_t index) {
  // A disc of diameter w: pixel (i, j) of the w x w box around (x, y) when its centre lies within
  // w / 2 of the disc's centre (the centre of pixel (x, y) for odd w, its top-left corner for even).
  const int w = PenWidth();
  const double c = (w % 2) ? 0.5 : 0.0, r2 = (w / 2.0) * (w / 2.0);
  const int lo = -(w / 2);
  for (int j = lo; j < lo + w; ++j) {
    const double dy = j + 0.5 - c;
    int first = lo + w, last = lo - 1;
    for (int i = lo; i < lo + w; ++i) {
      const double dx = i + 0.5 - c;
      if (dx * dx + dy * dy <= r2) {
        first = std::min(first, i);
        last = std::max(last, i);
      }
    }
    if (first <= last) HLine(y + j, x + first, x + last, index);
  }
}

void DC::Segment(int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool lastPixel) {
  const int64_t dx = x1 - x0, dy = y1 - y0;
  const bool xMajor = Abs64(dx) >= Abs64(dy);
  const int64_t M = std::max(Abs64(dx), Abs64(dy)), m = std::min(Abs64(dx), Abs64(dy));
  const int64_t styleStart = styleStep_;
  styleStep_ += M;
  if (pen_.style == PenStyle::Null || target_->Empty()) return;
  const int64_t steps = M + (lastPixel ? 1 : 0);
  if (steps == 0) return;
  const bool wide = PenWidth() > 1;
  const uint8_t penIndex = NearestIndex(pen_.colour);
  const bool styled = !wide && pen_.style != PenStyle::Solid;
  const bool paintGaps = styled && bkMode_ == BkMode::Opaque;
  const uint8_t gapIndex = NearestIndex(bkColour_);

  // Only the steps whose pixel (or disc) can touch the bitmap are walked.
  const int64_t margin = wide ? PenWidth() / 2 + 1 : 0;
  const int64_t a0 = xMajor ? x0 : y0, b0 = xMajor ? y0 : x0;
  const int sA = (xMajor ? dx : dy) < 0 ? -1 : 1, sB = (xMajor ? dy : dx) < 0 ? -1 : 1;
  const int64_t aLo = -margin, aHi = (xMajor ? target_->Width() : target_->Height()) - 1 + margin;
  const int64_t bLo = -margin, bHi = (xMajor ? target_->Height() : target_->Width()) - 1 + margin;
  int64_t t0 = sA > 0 ? aLo - a0 : a0 - aHi, t1 = sA > 0 ? aHi - a0 : a0 - aLo;
  t0 = std::max<int64_t>(t0, 0);
  t1 = std::min<int64_t>(t1, steps - 1);
  if (t0 > t1) return;
  if (M > 0) {
    const int64_t kLo = sB > 0 ? bLo - b0 : b0 - bHi, kHi = sB > 0 ? bHi - b0 : b0 - bLo;
    t0 = FirstAtLeast(t0, t1, kLo, m, M);
    t1 = FirstAtLeast(t0, t1, kHi + 1, m, M) - 1;
    if (t0 > t1) return;
  } else if (b0 < bLo || b0 > bHi) {
    return;
  }

  int64_t k = M > 0 ? Diagonals(t0, m, M) : 0;
  int64_t err = M > 0 ? static_cast<int64_t>(i128{2} * m * (t0 + 1) - M - i128{2} * M * k) : 0;
  for (int64_t t = t0; t <= t1; ++t) {
    const int64_t a = a0 + sA * t, b = b0 + sB * k;
    const int64_t x = xMajor ? a : b, y = xMajor ? b : a;
    if (wide) {
      Stamp(x, y, penIndex);
    } else if (!styled || StyleOn(pen_.style, styleStart + t)) {
      target_->SetPixel(static_cast<int>(x), static_cast<int>(y), penIndex);
    } else if (paintGaps) {
      target_->SetPixel(static_cast<int>(x), static_cast<int>(y), gapIndex);
    }
    if (err >= 0) {
      ++k;
      err += 2 * m - 2 * M;
    } else {
      err += 2 * m;
    }
  }
}

Point DC::MoveTo(int x, int y) {
  styleStep_ = 0;
  return std::exchange(pos_, Point{x, y});
}

void DC::LineTo(int x, int y) {
  Segment(pos_.x, pos_.y, x, y, PenWidth() > 1);
  pos_ = {x, y};
}

void DC::Polyline(const Point* points, int count) {
  if (!points || count < 2) return;
  styleStep_ = 0;
  for (int i = 1; i < count; ++i)
    Segment(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, PenWidth() > 1);
  styleStep_ = 0;
}

void DC::Rectangle(int left, int top, int right, int bottom) {
  int64_t l = std::min(left, right), r = std::max(left, right);
  int64_t t = std::min(top, bottom), b = std::max(top, bottom);
  if (r - l < 1 || b - t < 1) return;
  if (!brush_.null) {
    const uint8_t fill = NearestIndex(brush_.colour);
    const int64_t y0 = std::max<int64_t>(t + 1, 0), y1 = std::min<int64_t>(b - 2, target_->Height() - 1);
    for (int64_t y = y0; y <= y1; ++y) HLine(y, l + 1, r - 2, fill);
  }
  if (pen_.style == PenStyle::Null) return;
  const bool wide = PenWidth() > 1;
  const int64_t saved = styleStep_;
  styleStep_ = 0;
  if (r - l == 1 && b - t == 1) {
    Segment(l, t, l, t, true);
  } else {
    Segment(l, t, r - 1, t, wide);
    Segment(r - 1, t, r - 1, b - 1, wide);
    Segment(r - 1, b - 1, l, b - 1, wide);
    Segment(l, b - 1, l, t, wide);
  }
  styleStep_ = saved;
}

void DC::Ellipse(int left, int top, int right, int bottom) {
  int64_t l = std::min(left, right), r = std::max(left, right);
  int64_t t = std::min(top, bottom), b = std::max(top, bottom);
  if (r - l < 1 || b - t < 1 || target_->Empty()) return;
  const bool outline = pen_.style != PenStyle::Null;
  const bool fill = !brush_.null;
  const uint8_t penIndex = NearestIndex(pen_.colour), fillIndex = NearestIndex(brush_.colour);
  const int w = PenWidth();
  const int64_t grow = outline && w > 1 ? w / 2 : 0;
  const int64_t y0 = std::max<int64_t>(t - grow, 0), y1 = std::min<int64_t>(b - 1 + grow, target_->Height() - 1);
  for (int64_t y = y0; y <= y1; ++y) {
    int64_t a, z;
    if (outline && w > 1) {
      // A ring of the pen's width centred on the outline; the brush fills what it encloses.
      const int64_t shrink = w - w / 2;
      if (!EllipseRow(l - grow, t - grow, r + grow, b + grow, y, a, z)) continue;
      int64_t ia, iz;
      if (!EllipseRow(l + shrink, t + shrink, r - shrink, b - shrink, y, ia, iz)) {
        HLine(y, a, z, penIndex);
        continue;
      }
      HLine(y, a, ia - 1, penIndex);
      HLine(y, iz + 1, z, penIndex);
      if (fill) HLine(y, ia, iz, fillIndex);
      continue;
    }
    if (!EllipseRow(l, t, r, b, y, a, z)) continue;
    if (!outline) {
      if (fill) HLine(y, a, z, fillIndex);
      continue;
    }
    // The outline: the pixels of the row with a neighbour above or below outside the ellipse.
    int64_t pa, pz, na, nz;
    if (!EllipseRow(l, t, r, b, y - 1, pa, pz) || !EllipseRow(l, t, r, b, y + 1, na, nz)) {
      HLine(y, a, z, penIndex);
      continue;
    }
    const int64_t leftEnd = std::max(a, std::max(pa, na) - 1);
    const int64_t rightStart = std::min(z, std::min(pz, nz) + 1);
    HLine(y, a, leftEnd, penIndex);
    HLine(y, rightStart, z, penIndex);
    if (fill && leftEnd + 1 <= rightStart - 1) HLine(y, leftEnd + 1, rightStart - 1, fillIndex);
  }
}

void DC::FillRect(const Rect& rc, const Brush& brush) {
  if (brush.null || rc.right <= rc.left || rc.bottom <= rc.top) return;
  const uint8_t index = NearestIndex(brush.colour);
  const int64_t y0 = std::max<int64_t>(rc.top, 0), y1 = std::min<int64_t>(int64_t{rc.bottom} - 1, target_->Height() - 1);
  for (int64_t y = y0; y <= y1; ++y) HLine(y, rc.left, int64_t{rc.right} - 1, index);
}

void DC::SetPixel(int x, int y, Color c) { target_->SetPixel(x, y, NearestIndex(c)); }

void DC::BitBlt(int xd, int yd, int w, int h, const Bitmap8& src, int xs, int ys) {
  if (w <= 0 || h <= 0 || src.Empty() || target_->Empty()) return;
  // Clip the rectangle against both bitmaps, in 64 bits.
  int64_t dx = xd, dy = yd, sx = xs, sy = ys, cw = w, ch = h;
  auto clip = [](int64_t& d, int64_t& s, int64_t& n, int64_t dLimit, int64_t sLimit) {
    int64_t cut = std::max<int64_t>({0, -d, -s});
    d += cut;
    s += cut;
    n -= cut;
    n = std::min({n, dLimit - d, sLimit - s});
  };
  clip(dx, sx, cw, target_->Width(), src.Width());
  clip(dy, sy, ch, target_->Height(), src.Height());
  if (cw <= 0 || ch <= 0) return;
  const std::size_t n = static_cast<std::size_t>(cw);
  if (src.Bits() == target_->Bits()) {  // the same surface: copy through a buffer
    std::vector<uint8_t> tmp(n * static_cast<std::size_t>(ch));
    for (int64_t j = 0; j < ch; ++j) std::memcpy(tmp.data() + n * j, src.Row(static_cast<int>(sy + j)) + sx, n);
    for (int64_t j = 0; j < ch; ++j) std::memcpy(target_->Row(static_cast<int>(dy + j)) + dx, tmp.data() + n * j, n);
    return;
  }
  for (int64_t j = 0; j < ch; ++j)
    std::memcpy(target_->Row(static_cast<int>(dy + j)) + dx, src.Row(static_cast<int>(sy + j)) + sx, n);
}

void DC::StretchBlt(int xd, int yd, int wd, int hd, const Bitmap8& src, int xs, int ys, int ws, int hs) {
  if (src.Bits() == target_->Bits() && !src.Empty()) {
    Bitmap8 tmp(src.Width(), src.Height());
    DC(tmp).BitBlt(0, 0, src.Width(), src.Height(), src, 0, 0);
    StretchRect(*target_, xd, yd, wd, hd, tmp, xs, ys, ws, hs);
    return;
  }
  StretchRect(*target_, xd, yd, wd, hd, src, xs, ys, ws, hs);
}

Size DC::GetTextExtent(std::string_view text) const { return {TextWidth(font_, text), MetricsOf(font_).height}; }

void DC::TextOut(int x, int y, std::string_view text) {
  const FontFaceData& face = FaceData(FaceFor(font_));
  const TextMetrics tm = MetricsOf(font_);
  const int64_t width = int64_t{face.width} * static_cast<int64_t>(text.size());
  int64_t px = x, py = y;
  if (align_ & TA_UPDATECP) {
    px = pos_.x;
    py = pos_.y;
  }
  int64_t left = px;
  if ((align_ & TA_CENTER) == TA_CENTER) left = px - width / 2;
  else if (align_ & TA_RIGHT) left = px - width;
  int64_t top = py;
  if ((align_ & TA_BASELINE) == TA_BASELINE) top = py - tm.ascent;
  else if (align_ & TA_BOTTOM) top = py - tm.height;
  if (align_ & TA_UPDATECP) {
    const int64_t nx = (align_ & TA_CENTER) == TA_CENTER ? px : (align_ & TA_RIGHT) ? px - width : px + width;
    pos_.x = static_cast<int>(std::clamp<int64_t>(nx, INT32_MIN, INT32_MAX));
  }
  if (target_->Empty() || text.empty()) return;
  if (bkMode_ == BkMode::Opaque) {
    const uint8_t bk = NearestIndex(bkColour_);
    for (int64_t j = std::max<int64_t>(top, 0); j < std::min<int64_t>(top + tm.height, target_->Height()); ++j)
      HLine(j, left, left + width - 1, bk);
  }
  const uint8_t ink = NearestIndex(textColour_);
  const bool bold = font_.weight >= 600;
  const bool overstrike = bold && !face.bold;
  const int per = face.RowBytes(), columns = 8 * per;  // a glyph row: at most 24 columns
  // The cell's rows inside the bitmap, and the underline's row as a full line of the cell.
  const int rowFirst = static_cast<int>(std::clamp<int64_t>(-top, 0, face.height));
  const int rowEnd = static_cast<int>(std::clamp<int64_t>(target_->Height() - top, 0, face.height));
  const int underlineRow = font_.underline ? face.ascent + 1 : -1;
  const uint32_t line = ((1u << face.width) - 1) << (columns - face.width);
  const int64_t bitmapWidth = target_->Width();
  // Only the characters that can reach the bitmap (italic leans up to height/3 to the right).
  const int64_t first = std::max<int64_t>(0, (-left - face.height) / face.width);
  for (int64_t i = first; i < static_cast<int64_t>(text.size()); ++i) {
    const int64_t cx = left + i * face.width;
    if (cx >= bitmapWidth) break;
    const uint8_t* rows = GlyphRows(face, bold, static_cast<unsigned char>(text[static_cast<std::size_t>(i)]));
    for (int r = rowFirst; r < rowEnd; ++r) {
      // The row's columns as bits, the leftmost the highest of `columns`.
      uint32_t bits = line;
      if (r != underlineRow) {
        const uint8_t* row = rows + static_cast<std::size_t>(r) * per;
        bits = row[0];
        for (int k = 1; k < per; ++k) bits = bits << 8 | row[k];
        if (!bits) continue;
        // Overstriking spreads every pixel one column right, within the row's columns.
        if (overstrike) bits |= bits >> 1;
      }
      const int shear = font_.italic && r < face.ascent ? (face.ascent - 1 - r) / 3 : 0;
      // Columns lo..hi-1 land inside the bitmap: a whole row eight pixels at a time, a row the
      // bitmap's edge cuts pixel by pixel (its columns' bits kept, the last column as bit 0).
      const int64_t x0 = cx + shear;
      const int64_t lo = std::max<int64_t>(0, -x0), hi = std::min<int64_t>(columns, bitmapWidth - x0);
      if (lo >= hi) continue;
      if (lo == 0 && hi == columns) {
        PutRow(target_->Row(static_cast<int>(top + r)) + x0, bits, columns, ink);
        continue;
      }
      bits = (bits >> (columns - hi)) & ((1u << (hi - lo)) - 1);
      uint8_t* last = target_->Row(static_cast<int>(top + r)) + (x0 + hi - 1);
      for (; bits; bits &= bits - 1) last[-std::countr_zero(bits)] = ink;
    }
  }
}

}  // namespace dra::gdi
