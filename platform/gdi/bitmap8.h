// 8-bit palette bitmaps: the surface every picture of the programs is drawn into before a
// window (or a file, or the printout) shows it.
//
// A Bitmap8 is width x height palette indices, one byte per pixel, rows top-down (row 0 is the
// top row, the layout of a device-independent bitmap whose header carries a negative height),
// each row `Stride()` = width rounded up to a multiple of 4 bytes apart, and a colour table of
// 256 RgbQuad entries (blue, green, red, flags).
//
// It either owns its bytes and colours or is a view over someone else's (the frame store's
// display bitmap, a view's client-size bitmap): a view never copies, never frees, and sees
// every change its owner makes. Copying a view copies the view; copying an owning bitmap
// copies the pixels.
//
// Coordinates are plain ints; every access through this class and the drawing context (dc.h)
// is clipped to the bitmap, so no coordinate can reach memory outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace dra::gdi {

#pragma pack(push, 1)
// The 40-byte header of a device-independent bitmap (field names as the file format has them).
struct BitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;  // negative: rows top-down
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
// One colour-table entry. rgbReserved carries the palette entry's flags (PC_NOCOLLAPSE ...).
struct RgbQuad {
  uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
  friend bool operator==(const RgbQuad&, const RgbQuad&) = default;
};
#pragma pack(pop)
static_assert(sizeof(BitmapInfoHeader) == 40 && sizeof(RgbQuad) == 4);

// Header and colour table of an 8-bit bitmap: what the frame store and every view keep.
struct WinGInfo {
  BitmapInfoHeader InfoHeader;
  RgbQuad ColorTable[256];
};

struct Point {
  int x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
struct Size {
  int cx = 0, cy = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
// left/top inclusive, right/bottom exclusive, as the platform's rectangles.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A drawing colour: either a true colour that the drawing context maps to the nearest entry of
// the bitmap's colour table, or a palette index used as it is.
class Color {
 public:
  constexpr Color() = default;
  static constexpr Color Rgb(uint8_t r, uint8_t g, uint8_t b) { return Color(r, g, b, false); }
  static constexpr Color Index(uint8_t i) { return Color(0, 0, 0, true, i); }
  constexpr bool IsIndex() const { return isIndex_; }
  constexpr uint8_t index() const { return index_; }
  constexpr uint8_t r() const { return r_; }
  constexpr uint8_t g() const { return g_; }
  constexpr uint8_t b() const { return b_; }
  friend constexpr bool operator==(const Color&, const Color&) = default;

 private:
  constexpr Color(uint8_t r, uint8_t g, uint8_t b, bool isIndex, uint8_t index = 0)
      : r_(r), g_(g), b_(b), isIndex_(isIndex), index_(index) {}
  uint8_t r_ = 0, g_ = 0, b_ = 0;
  bool isIndex_ = false;
  uint8_t index_ = 0;
};

// Index of the colour-table entry nearest to (r, g, b): the smallest sum of squared
// differences of red, green and blue; the lowest index among equals. The flags byte is ignored.
uint8_t NearestIndex(const RgbQuad* colours, uint8_t r, uint8_t g, uint8_t b);

class Bitmap8 {
 public:
  // The largest width or height a bitmap may have (an owning bitmap asked for more, or a view
  // described with more, is empty).
  static constexpr int kMaxSide = 32768;

  static constexpr int StrideOf(int width) { return width <= 0 ? 0 : static_cast<int>((static_cast<unsigned>(width) + 3u) & ~3u); }

  Bitmap8() = default;  // empty: width and height 0, no pixels
  // Owning, all pixels 0, colour table all zero. A width or height <= 0 or > kMaxSide gives an
  // empty bitmap.
  Bitmap8(int width, int height);

  // A view over outside bits: `bits` holds height rows of `stride` bytes, top-down; `colours`
  // 256 entries. A null pointer, a stride below the width, or a size out of range gives an
  // empty bitmap. Nothing is copied; the caller keeps both alive while the view is used.
  static Bitmap8 View(uint8_t* bits, int width, int height, int stride, RgbQuad* colours);
  // A view over an 8-bit bitmap described by its header and colour table (the frame store's
  // GetWinGPtr() and GetBitmapInfo(), a view's bits and BigInfo): width biWidth, height
  // |biHeight|, stride biWidth rounded up to 4. Rows are taken top-down as such bitmaps keep
  // them (a positive biHeight is also read top-down: the bytes are the caller's surface).
  static Bitmap8 View(uint8_t* bits, WinGInfo& info);

  Bitmap8(const Bitmap8& other);
  Bitmap8& operator=(const Bitmap8& other);
  Bitmap8(Bitmap8&& other) noexcept;
  Bitmap8& operator=(Bitmap8&& other) noexcept;
  ~Bitmap8() = default;

  bool Empty() const { return width_ == 0; }
  bool IsView() const { return bits_ != nullptr && !ownedColours_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }
  Rect Bounds() const { return {0, 0, width_, height_}; }

  uint8_t* Bits() { return bits_; }
  const uint8_t* Bits() const { return bits_; }
  // Row y (0 = top); null outside 0..Height()-1.
  uint8_t* Row(int y);
  const uint8_t* Row(int y) const;

  // The 256 colour-table entries (null for an empty bitmap).
  RgbQuad* Colours() { return colours_; }
  const RgbQuad* Colours() const { return colours_; }
  void SetColours(const RgbQuad (&colours)[256]);

  // Header of this bitmap as a top-down device-independent bitmap (negative height,
  // biWidth = the width) plus its colour table.
  WinGInfo Info() const;

  // Pixel access, clipped: reading outside gives 0, writing outside does nothing.
  uint8_t Pixel(int x, int y) const;
  void SetPixel(int x, int y, uint8_t index);
  // Every pixel (not the padding) becomes index.
  void Fill(uint8_t index);

  uint8_t NearestIndex(Color c) const;

 private:
  void Adopt(const Bitmap8& other);

  int width_ = 0, height_ = 0, stride_ = 0;
  uint8_t* bits_ = nullptr;
  RgbQuad* colours_ = nullptr;
  std::vector<uint8_t> owned_;                 // pixels of an owning bitmap
  std::unique_ptr<RgbQuad[]> ownedColours_;    // colours of an owning bitmap
};

}  // namespace dra::gdi
