/*
 * Implements Bitmap8, an 8-bit palette bitmap that either owns its pixel and colour buffers or
 * views outside ones, and NearestIndex, which maps a true colour to a colour-table entry. An
 * owning bitmap points bits_ and colours_ into owned_ and ownedColours_, so a copy must rebuild
 * those pointers through Adopt, while a move carries the buffers across and empties the source.
 * Pixel reads and writes go through Row, which rejects rows outside the bitmap.
 */
#include "platform/gdi/bitmap8.h"

#include <algorithm>
#include <cstring>

namespace dra::gdi {

uint8_t NearestIndex(const RgbQuad* colours, uint8_t r, uint8_t g, uint8_t b) {
  if (!colours) return 0;
  int best = 0;
  long bestDistance = -1;
  // The strict less-than keeps the lowest index among equal distances, and an exact match
  // (distance 0) ends the scan early.
  for (int i = 0; i < 256; ++i) {
    // long holds the sum safely: at most 3 x 255 x 255 = 195075.
    const long dr = long{colours[i].rgbRed} - r, dg = long{colours[i].rgbGreen} - g, db = long{colours[i].rgbBlue} - b;
    const long d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = i;
      if (d == 0) break;
    }
  }
  return static_cast<uint8_t>(best);
}

Bitmap8::Bitmap8(int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return;
  width_ = width;
  height_ = height;
  stride_ = StrideOf(width);
  // Stride times height, padding included: a 5 x 2 bitmap has stride 8 and 16 bytes.
  owned_.assign(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_), 0);
  ownedColours_ = std::make_unique<RgbQuad[]>(256);
  bits_ = owned_.data();
  colours_ = ownedColours_.get();
}

Bitmap8 Bitmap8::View(uint8_t* bits, int width, int height, int stride, RgbQuad* colours) {
  Bitmap8 v;
  // Any rejected argument returns the default-constructed empty bitmap, never a partial view.
  if (!bits || !colours || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || stride < width ||
      stride > 4 * kMaxSide)
    return v;
  v.width_ = width;
  v.height_ = height;
  v.stride_ = stride;
  v.bits_ = bits;
  v.colours_ = colours;
  return v;
}

Bitmap8 Bitmap8::View(uint8_t* bits, WinGInfo& info) {
  const int32_t w = info.InfoHeader.biWidth, h = info.InfoHeader.biHeight;
  // INT32_MIN is refused because negating it to get the row count would overflow.
  if (h == INT32_MIN || info.InfoHeader.biBitCount != 8) return {};
  return View(bits, w, h < 0 ? -h : h, StrideOf(w), info.ColorTable);
}

void Bitmap8::Adopt(const Bitmap8& other) {
  width_ = other.width_;
  height_ = other.height_;
  stride_ = other.stride_;
  // An owning source has its pixels and colours deep-copied and the pointers aimed at this
  // object's buffers; a view source only shares its pointers.
  if (other.ownedColours_) {
    owned_ = other.owned_;
    ownedColours_ = std::make_unique<RgbQuad[]>(256);
    std::copy(other.ownedColours_.get(), other.ownedColours_.get() + 256, ownedColours_.get());
    bits_ = owned_.data();
    colours_ = ownedColours_.get();
  } else {
    owned_.clear();
    ownedColours_.reset();
    bits_ = other.bits_;
    colours_ = other.colours_;
  }
}

Bitmap8::Bitmap8(const Bitmap8& other) { Adopt(other); }

Bitmap8& Bitmap8::operator=(const Bitmap8& other) {
  if (this != &other) Adopt(other);
  return *this;
}

Bitmap8::Bitmap8(Bitmap8&& other) noexcept
    : width_(other.width_),
      height_(other.height_),
      stride_(other.stride_),
      bits_(other.bits_),
      colours_(other.colours_),
      owned_(std::move(other.owned_)),
      ownedColours_(std::move(other.ownedColours_)) {
  // The moved-from bitmap becomes empty, so its Row and Colours give null instead of pointing into
  // buffers it no longer holds.
  other.width_ = other.height_ = other.stride_ = 0;
  other.bits_ = nullptr;
  other.colours_ = nullptr;
}

Bitmap8& Bitmap8::operator=(Bitmap8&& other) noexcept {
  if (this != &other) {
    width_ = other.width_;
    height_ = other.height_;
    stride_ = other.stride_;
    bits_ = other.bits_;
    colours_ = other.colours_;
    owned_ = std::move(other.owned_);
    ownedColours_ = std::move(other.ownedColours_);
    other.width_ = other.height_ = other.stride_ = 0;
    other.bits_ = nullptr;
    other.colours_ = nullptr;
  }
  return *this;
}

uint8_t* Bitmap8::Row(int y) {
  if (y < 0 || y >= height_) return nullptr;
  return bits_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_);
}

// Reuses the bounds check of the non-const Row; the const_cast only shares that code.
const uint8_t* Bitmap8::Row(int y) const { return const_cast<Bitmap8*>(this)->Row(y); }

void Bitmap8::SetColours(const RgbQuad (&colours)[256]) {
  // An empty bitmap has no table, so nothing is copied.
  if (colours_) std::copy(colours, colours + 256, colours_);
}

WinGInfo Bitmap8::Info() const {
  WinGInfo info{};
  info.InfoHeader.biSize = 40;
  info.InfoHeader.biWidth = width_;
  // A negative height marks the rows top-down: a 640 x 480 bitmap gives biHeight -480.
  info.InfoHeader.biHeight = -height_;
  info.InfoHeader.biPlanes = 1;
  info.InfoHeader.biBitCount = 8;
  if (colours_) std::copy(colours_, colours_ + 256, info.ColorTable);
  return info;
}

uint8_t Bitmap8::Pixel(int x, int y) const {
  if (x < 0 || x >= width_ || y < 0 || y >= height_) return 0;
  return Row(y)[x];
}

void Bitmap8::SetPixel(int x, int y, uint8_t index) {
  if (x < 0 || x >= width_ || y < 0 || y >= height_) return;
  Row(y)[x] = index;
}

void Bitmap8::Fill(uint8_t index) {
  // Only width bytes per row are set, leaving the stride padding untouched; an empty bitmap has
  // height 0 and does nothing.
  for (int y = 0; y < height_; ++y) std::memset(Row(y), index, static_cast<std::size_t>(width_));
}

uint8_t Bitmap8::NearestIndex(Color c) const {
  // A palette index is used as it is, without consulting the colour table.
  if (c.IsIndex()) return c.index();
  return gdi::NearestIndex(colours_, c.r(), c.g(), c.b());
}

}  // namespace dra::gdi
