// Bitmap8 (owning and views) and the BMP reader and writer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/gdi/bitmap8.h"
#include "platform/gdi/bmpfile.h"
#include "platform/testing/testenv.h"

namespace dra::gdi {
namespace {

uint32_t U32(const std::string& b, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

Bitmap8 Numbered(int w, int h) {
  Bitmap8 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel(x, y, static_cast<uint8_t>(y * 16 + x));
  RgbQuad table[256];
  for (int i = 0; i < 256; ++i) table[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 4};
  b.SetColours(table);
  return b;
}

TEST(Bitmap8, OwningStrideAndClippedAccess) {
  for (int w : {1, 3, 4, 5, 301}) {
    Bitmap8 b(w, 2);
    EXPECT_EQ(b.Stride(), (w + 3) / 4 * 4) << w;
    EXPECT_EQ(b.Row(1) - b.Row(0), b.Stride());
  }
  Bitmap8 b(3, 3);
  b.SetPixel(-1, 0, 9);
  b.SetPixel(3, 0, 9);
  b.SetPixel(INT_MIN, INT_MAX, 9);
  b.SetPixel(2, 2, 7);
  EXPECT_EQ(b.Pixel(2, 2), 7);
  EXPECT_EQ(b.Pixel(INT_MAX, 0), 0);
  EXPECT_EQ(b.Row(-1), nullptr);
  EXPECT_EQ(b.Row(3), nullptr);
  for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-1, 5}, {INT_MIN, INT_MIN}, {Bitmap8::kMaxSide + 1, 1}}) {
    EXPECT_TRUE(Bitmap8(w, h).Empty()) << w << "x" << h;
  }
}

TEST(Bitmap8, CopiesOwnPixelsButViewsShareThem) {
  Bitmap8 a = Numbered(5, 2);
  Bitmap8 copy = a;
  copy.SetPixel(0, 0, 200);
  EXPECT_EQ(a.Pixel(0, 0), 0);

  Bitmap8 view = Bitmap8::View(a.Bits(), a.Width(), a.Height(), a.Stride(), a.Colours());
  Bitmap8 viewCopy = view;
  viewCopy.SetPixel(1, 1, 99);
  EXPECT_EQ(a.Pixel(1, 1), 99);
  EXPECT_TRUE(viewCopy.IsView());
  EXPECT_FALSE(copy.IsView());
}

TEST(Bitmap8, ViewOverAnOutsideHeaderAndBitsCopiesNothing) {
  // As the frame store keeps its display bitmap: header with negative height, bits apart.
  WinGInfo info{};
  info.InfoHeader.biSize = 40;
  info.InfoHeader.biWidth = 6;
  info.InfoHeader.biHeight = -3;
  info.InfoHeader.biPlanes = 1;
  info.InfoHeader.biBitCount = 8;
  uint8_t bits[8 * 3] = {};
  Bitmap8 v = Bitmap8::View(bits, info);
  ASSERT_FALSE(v.Empty());
  EXPECT_EQ(v.Width(), 6);
  EXPECT_EQ(v.Height(), 3);
  EXPECT_EQ(v.Stride(), 8);
  v.SetPixel(5, 2, 42);
  EXPECT_EQ(bits[2 * 8 + 5], 42);
  info.ColorTable[7] = {1, 2, 3, 0};
  EXPECT_EQ(v.Colours()[7], (RgbQuad{1, 2, 3, 0}));

  // Descriptions that cannot be right give an empty view.
  EXPECT_TRUE(Bitmap8::View(nullptr, info).Empty());
  EXPECT_TRUE(Bitmap8::View(bits, 6, 3, 5, info.ColorTable).Empty());  // stride below width
  info.InfoHeader.biHeight = INT_MIN;
  EXPECT_TRUE(Bitmap8::View(bits, info).Empty());
}

TEST(Bitmap8, NearestIndexIsTheClosestColourLowestFirst) {
  RgbQuad table[256] = {};  // all black
  table[10] = {0, 0, 250, 0};   // red 250
  table[20] = {0, 0, 250, 0};   // the same again: the lower index wins
  table[30] = {0, 200, 0, 0};   // green 200
  EXPECT_EQ(NearestIndex(table, 255, 0, 0), 10);
  EXPECT_EQ(NearestIndex(table, 0, 190, 10), 30);
  EXPECT_EQ(NearestIndex(table, 5, 5, 5), 0);
}

TEST(BmpFile, WritesTheHeaderOf8BitFilesAndRowsBottomUp) {
  const Bitmap8 b = Numbered(8, 3);
  const std::string f = EncodeBmp(b);
  ASSERT_EQ(f.size(), 1078u + 8 * 3);
  EXPECT_EQ(f.substr(0, 2), "BM");
  EXPECT_EQ(U32(f, 2), 1078u + 24);
  EXPECT_EQ(U32(f, 6), 0u);
  EXPECT_EQ(U32(f, 10), 1078u);
  EXPECT_EQ(U32(f, 14), 40u);
  EXPECT_EQ(U32(f, 18), 8u);
  EXPECT_EQ(U32(f, 22), 3u);
  EXPECT_EQ(U32(f, 26), 1u | 8u << 16);
  EXPECT_EQ(U32(f, 30), 0u);
  EXPECT_EQ(U32(f, 34), 24u);
  for (std::size_t at = 38; at < 54; at += 4) EXPECT_EQ(U32(f, at), 0u);
  // Colour 3: blue, green, red, then 0 (the flags are not written).
  EXPECT_EQ(U32(f, 54 + 12), 3u | 252u << 8 | 1u << 16);
  // The first row in the file is the bottom row (y = 2).
  EXPECT_EQ(static_cast<uint8_t>(f[1078]), 32);
  EXPECT_EQ(static_cast<uint8_t>(f[1078 + 16]), 0);
}

TEST(BmpFile, PadsRowsOfOddWidthsAndReadsBackWhatItWrote) {
  for (int w : {1, 5, 7, 8}) {
    const Bitmap8 b = Numbered(w, 4);
    const std::string f = EncodeBmp(b);
    EXPECT_EQ(f.size(), 1078u + static_cast<std::size_t>(Bitmap8::StrideOf(w)) * 4);
    Bitmap8 back;
    const BmpReadResult r = DecodeBmp(f, back);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(back.Width(), w);
    ASSERT_EQ(back.Height(), 4);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(back.Row(y), b.Row(y), static_cast<std::size_t>(w)), 0);
    for (int i = 0; i < 256; ++i) {
      RgbQuad expect = b.Colours()[i];
      expect.rgbReserved = 0;
      EXPECT_EQ(back.Colours()[i], expect);
    }
  }
  EXPECT_EQ(EncodeBmp(Bitmap8()), "");
}

TEST(BmpFile, FileRoundTripAndMissingFile) {
  const Bitmap8 b = Numbered(12, 5);
  const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/round.bmp";
  ASSERT_EQ(WriteBmpFile(path, b), 0);
  Bitmap8 back;
  ASSERT_TRUE(ReadBmpFile(path, back).ok);
  EXPECT_EQ(EncodeBmp(back), EncodeBmp(b));  // the flags bytes are never written
  Bitmap8 untouched = Numbered(2, 2);
  EXPECT_FALSE(ReadBmpFile(path + ".missing", untouched).ok);
  EXPECT_EQ(untouched.Width(), 2);
  // A FIFO in place of the file is refused at once.
  const std::string fifo = dra::testing::MakeTempDir() + "/pipe.bmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(dra::testing::RunInChild([&] {
              Bitmap8 none = Numbered(2, 2);
              const BmpReadResult r = ReadBmpFile(fifo, none);
              return !r.ok && none.Width() == 2;
            }),
            1);
}

void Set32(std::string& f, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

TEST(BmpFile, RefusesHostileFilesWithoutTouchingTheTarget) {
  const std::string good = EncodeBmp(Numbered(8, 4));
  struct Case {
    const char* what;
    std::size_t at;  // offset of a 32-bit field to change, or npos to cut the file
    uint32_t value;
  };
  const std::size_t cut = std::string::npos;
  const Case cases[] = {
      {"no signature", 0, 0x00004d41},
      {"info header size 12", 14, 12},
      {"info header larger than the file", 14, 0x7fffffff},
      {"width 0", 18, 0},
      {"negative width", 18, 0xfffffff0},
      {"width too large", 18, 40000},
      {"height 0", 22, 0},
      {"height INT_MIN", 22, 0x80000000},
      {"huge height", 22, 0x7fffffff},
      {"24 bits", 26, 1u | 24u << 16},
      {"two planes", 26, 2u | 8u << 16},
      {"run-length compression", 30, 1},
      {"300 colours", 46, 300},
      {"pixels inside the colour table", 10, 100},
      {"pixels beyond the end", 10, 0xfffffff0},
      {"pixels cut short", cut, 1078 + 31},
      {"colour table cut short", cut, 600},
      {"header cut short", cut, 40},
  };
  for (const Case& c : cases) {
    std::string f = good;
    if (c.at == cut) f.resize(c.value);
    else Set32(f, c.at, c.value);
    Bitmap8 target = Numbered(3, 3);
    const BmpReadResult r = DecodeBmp(f, target);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_FALSE(r.error.empty()) << c.what;
    EXPECT_EQ(target.Width(), 3) << c.what;
  }
}

TEST(BmpFile, ReadsTopDownFilesAndShortColourTables) {
  std::string f = EncodeBmp(Numbered(4, 2));
  // Top-down: negative height, the same bytes now mean row 0 first.
  Set32(f, 22, static_cast<uint32_t>(-2));
  Bitmap8 b;
  ASSERT_TRUE(DecodeBmp(f, b).ok);
  EXPECT_EQ(b.Pixel(0, 0), 16);  // the file's first row is the top row now
  // Two colours, pixels right after them.
  std::string g = EncodeBmp(Numbered(4, 2));
  Set32(g, 46, 2);
  g.erase(54 + 8, 1024 - 8);
  Set32(g, 10, 54 + 8);
  ASSERT_TRUE(DecodeBmp(g, b).ok);
  EXPECT_EQ(b.Colours()[2], (RgbQuad{0, 0, 0, 0}));
  EXPECT_EQ(b.Colours()[1], (RgbQuad{1, 254, 0, 0}));
}

}  // namespace
}  // namespace dra::gdi
