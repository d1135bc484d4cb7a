// The drawing context: line pixels against the ideal line, clipping of hostile coordinates,
// stretching against its formula, colours, text metrics.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/palette.h"
#include "platform/gdi/stretch.h"

namespace dra::gdi {
namespace {

// A bitmap inside a larger buffer whose guard bytes (before, after and in the row padding)
// must never change.
struct Guarded {
  static constexpr uint8_t kGuard = 0xA5;
  int w, h, stride;
  std::vector<uint8_t> buffer;
  RgbQuad colours[256];
  Bitmap8 bitmap;
  Guarded(int width, int height) : w(width), h(height), stride(Bitmap8::StrideOf(width) + 4) {
    buffer.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h) + 128, kGuard);
    Palette().ToColourTable(colours);
    bitmap = Bitmap8::View(buffer.data() + 64, w, h, stride, colours);
    bitmap.Fill(0);
  }
  bool GuardsIntact() const {
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      const std::size_t at = i - 64;
      const bool inside = i >= 64 && at < static_cast<std::size_t>(stride) * static_cast<std::size_t>(h) &&
                          static_cast<int>(at % static_cast<std::size_t>(stride)) < w;
      if (!inside && buffer[i] != kGuard) return false;
    }
    return true;
  }
  std::set<std::pair<int, int>> Set(uint8_t index) const {
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (bitmap.Pixel(x, y) == index) s.insert({x, y});
    return s;
  }
};

// The pixels of a line from (x0, y0) to (x1, y1) without its end, by the ideal line: along the
// major axis every step, the minor coordinate the nearest to the ideal one, halves rounded away
// from the start. Only those inside w x h.
std::set<std::pair<int, int>> IdealLine(long long x0, long long y0, long long x1, long long y1, int w, int h) {
  std::set<std::pair<int, int>> s;
  const long long dx = x1 - x0, dy = y1 - y0;
  const bool xMajor = std::llabs(dx) >= std::llabs(dy);
  const long long M = std::max(std::llabs(dx), std::llabs(dy)), m = std::min(std::llabs(dx), std::llabs(dy));
  const int sa = (xMajor ? dx : dy) < 0 ? -1 : 1, sb = (xMajor ? dy : dx) < 0 ? -1 : 1;
  // Only the steps whose major coordinate lies inside.
  const long long a0 = xMajor ? x0 : y0, limit = xMajor ? w : h;
  const long long tFirst = std::max(0LL, sa > 0 ? -a0 : a0 - (limit - 1));
  const long long tLast = std::min(M - 1, sa > 0 ? limit - 1 - a0 : a0);
  for (long long t = tFirst; t <= tLast; ++t) {
    const long long a = a0 + sa * t;
    const long double ideal = static_cast<long double>(m) * t / M;
    const long long b = (xMajor ? y0 : x0) + sb * static_cast<long long>(std::floor(ideal + 0.5L));
    const long long x = xMajor ? a : b, y = xMajor ? b : a;
    if (x >= 0 && x < w && y >= 0 && y < h) s.insert({static_cast<int>(x), static_cast<int>(y)});
  }
  return s;
}

TEST(DC, LinesFollowTheIdealLineAndLeaveOutTheirEnd) {
  struct L {
    int x0, y0, x1, y1;
  };
  const L lines[] = {
      {2, 3, 30, 3},     {30, 3, 2, 3},   {5, 1, 5, 25},      {1, 1, 25, 25},  {25, 1, 1, 25}, {0, 0, 31, 7},
      {31, 7, 0, 0},     {3, 30, 10, 0},  {7, 7, 7, 7},       // nothing at all
      {-40, -7, 70, 29}, {INT_MIN, 5, INT_MAX, 17},          // far outside, clipped
      {INT_MAX, INT_MAX, INT_MIN, INT_MIN}, {16, 16, INT_MAX, INT_MIN + 7}, {-1000000007, 3, 999999999, 29},
  };
  for (const L& l : lines) {
    Guarded g(32, 32);
    DC dc(g.bitmap);
    dc.SelectPen({PenStyle::Solid, 1, Color::Index(9)});
    dc.MoveTo(l.x0, l.y0);
    dc.LineTo(l.x1, l.y1);
    EXPECT_EQ(g.Set(9), IdealLine(l.x0, l.y0, l.x1, l.y1, 32, 32)) << l.x0 << "," << l.y0 << " -> " << l.x1 << "," << l.y1;
    EXPECT_TRUE(g.GuardsIntact());
    EXPECT_EQ(dc.GetCurrentPosition(), (Point{l.x1, l.y1}));
  }
}

TEST(DC, StylesRepeatTheirPatternAlongTheLineAndAcrossSegments) {
  struct S {
    PenStyle style;
    const char* pattern;  // one period: '#' pen, '.' gap
  };
  const S styles[] = {{PenStyle::Dash, "##################......"},
                      {PenStyle::Dot, "###..."},
                      {PenStyle::DashDot, "#########......###......"}};
  for (const S& s : styles) {
    Guarded g(100, 3);
    DC dc(g.bitmap);
    dc.SetBkColor(Color::Index(2));
    dc.SelectPen({s.style, 1, Color::Index(9)});
    dc.MoveTo(0, 1);
    dc.LineTo(37, 1);  // the pattern goes on from pixel 37 of the next segment
    dc.LineTo(99, 1);
    const std::string period = s.pattern;
    for (int x = 0; x < 99; ++x) {
      const uint8_t expect = period[static_cast<std::size_t>(x) % period.size()] == '#' ? 9 : 2;
      ASSERT_EQ(g.bitmap.Pixel(x, 1), expect) << "x " << x;
    }
    EXPECT_EQ(g.bitmap.Pixel(99, 1), 0);  // the end of the last segment
    // Transparent: the gaps keep what was there.
    dc.SetBkMode(BkMode::Transparent);
    dc.MoveTo(0, 0);
    dc.LineTo(99, 0);
    EXPECT_EQ(g.bitmap.Pixel(static_cast<int>(period.find('.')), 0), 0);
  }
}

TEST(DC, PenColoursMapToTheNearestPaletteEntry) {
  Palette p;
  p.SetFixedColours({192, 192, 192, 0}, {64, 64, 64, 0}, {252, 253, 254, 0});
  Bitmap8 b(4, 1);
  RgbQuad table[256];
  p.ToColourTable(table);
  b.SetColours(table);
  DC dc(b);
  // (250, 0, 0): (254, 0, 0) at PB + 135 is nearer than the system red (255, 0, 0) at 249? 16 < 25.
  EXPECT_EQ(dc.NearestIndex(Color::Rgb(250, 0, 0)), kPaletteBase + 135);
  EXPECT_EQ(dc.NearestIndex(Color::Rgb(0, 0, 250)), kPaletteBase + 136);
  EXPECT_EQ(dc.NearestIndex(Color::Rgb(255, 255, 255)), 255);
  EXPECT_EQ(dc.NearestIndex(Color::Index(77)), 77);
  dc.SelectPen({PenStyle::Solid, 1, Color::Rgb(0, 199, 0)});
  dc.MoveTo(0, 0);
  dc.LineTo(4, 0);
  EXPECT_EQ(b.Pixel(3, 0), kPaletteBase + 134);
  EXPECT_EQ(p.NearestIndex(0, 199, 0), kPaletteBase + 134);
}

TEST(DC, PaletteLayoutWithBaseZero) {
  Palette p;
  p.SetFixedColours({192, 192, 192, kPcNoCollapse}, {64, 64, 64, kPcNoCollapse}, {252, 253, 254, kPcNoCollapse});
  EXPECT_EQ(p[128], (PaletteEntry{192, 192, 192, kPcNoCollapse}));
  EXPECT_EQ(p[131], (PaletteEntry{230, 0, 0, kPcNoCollapse}));
  EXPECT_EQ(p[136], (PaletteEntry{0, 0, 250, kPcNoCollapse}));
  EXPECT_EQ(p[137], (PaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(p[255], (PaletteEntry{255, 255, 255, 0}));
  EXPECT_EQ(p[246], (PaletteEntry{255, 251, 240, 0}));
  const auto block = p.ToBlock();
  EXPECT_EQ(block[0] | block[1] << 8, 0x300);
  EXPECT_EQ(block[2] | block[3] << 8, 256);
  EXPECT_EQ(block[4 + 4 * 131], 230);
  RgbQuad table[256];
  p.ToColourTable(table);
  EXPECT_EQ(table[131], (RgbQuad{0, 0, 230, kPcNoCollapse}));
  EXPECT_EQ(Palette::FromColourTable(table).Entries(), p.Entries());
}

TEST(DC, RectanglesAndEllipsesStayInsideTheirBox) {
  for (auto [l, t, r, b] : {std::array{2, 3, 20, 15}, {20, 15, 2, 3}, {5, 5, 6, 6}, {4, 4, 9, 30}}) {
    Guarded g(32, 32);
    DC dc(g.bitmap);
    dc.SelectPen({PenStyle::Solid, 1, Color::Index(9)});
    dc.SelectBrush(Brush::Solid(Color::Index(3)));
    dc.Rectangle(l, t, r, b);
    const int x0 = std::min(l, r), x1 = std::max(l, r) - 1, y0 = std::min(t, b), y1 = std::max(t, b) - 1;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const bool in = x >= x0 && x <= x1 && y >= y0 && y <= y1;
        const bool edge = in && (x == x0 || x == x1 || y == y0 || y == y1);
        ASSERT_EQ(g.bitmap.Pixel(x, y), edge ? 9 : in ? 3 : 0) << x << "," << y;
      }
    // The ellipse: inside the box, touching all four sides, symmetric.
    Guarded e(32, 32);
    DC de(e.bitmap);
    de.SelectPen({PenStyle::Solid, 1, Color::Index(9)});
    de.SelectBrush(Brush::Solid(Color::Index(3)));
    de.Ellipse(l, t, r, b);
    bool touches[4] = {};
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const uint8_t v = e.bitmap.Pixel(x, y);
        const bool in = x >= x0 && x <= x1 && y >= y0 && y <= y1;
        if (!in) {
          ASSERT_EQ(v, 0) << x << "," << y;
        }
        if (!v) continue;
        touches[0] |= x == x0;
        touches[1] |= x == x1;
        touches[2] |= y == y0;
        touches[3] |= y == y1;
        EXPECT_EQ(e.bitmap.Pixel(x0 + x1 - x, y), v) << "mirror of " << x << "," << y;
        EXPECT_EQ(e.bitmap.Pixel(x, y0 + y1 - y), v) << "mirror of " << x << "," << y;
      }
    EXPECT_TRUE(touches[0] && touches[1] && touches[2] && touches[3]);
  }
}

TEST(DC, FillRectAndBitBltClipAndIgnoreEmptyRectangles) {
  Guarded g(16, 8);
  DC dc(g.bitmap);
  dc.FillRect({10, 5, 2, 1}, Color::Index(4));  // inverted: nothing
  dc.FillRect({3, 3, 3, 7}, Color::Index(4));   // empty: nothing
  EXPECT_TRUE(g.Set(4).empty());
  dc.FillRect({INT_MIN, INT_MIN, INT_MAX, INT_MAX}, Color::Index(4));
  EXPECT_EQ(g.Set(4).size(), 16u * 8u);
  Bitmap8 src(5, 5);
  src.Fill(7);
  dc.BitBlt(14, 6, 5, 5, src, 0, 0);  // only 2 x 2 lands
  EXPECT_EQ(g.Set(7).size(), 4u);
  dc.BitBlt(0, 0, INT_MAX, INT_MAX, src, INT_MIN, 3);
  dc.BitBlt(-3, -3, 5, 5, src, 2, 2);  // the part inside the destination has no source: nothing
  EXPECT_EQ(g.bitmap.Pixel(0, 0), 4);
  dc.BitBlt(-1, -1, 5, 5, src, 2, 2);  // source 3..4 lands on 0..1
  EXPECT_EQ(g.bitmap.Pixel(1, 1), 7);
  EXPECT_EQ(g.bitmap.Pixel(2, 2), 4);
  // A copy within one bitmap works through a buffer.
  g.bitmap.SetPixel(0, 0, 11);
  dc.BitBlt(1, 0, 15, 8, g.bitmap, 0, 0);
  EXPECT_EQ(g.bitmap.Pixel(1, 0), 11);
  EXPECT_TRUE(g.GuardsIntact());
}

TEST(DC, StretchGivesEachPixelTheSourcePixelOfItsLeftEdge) {
  std::mt19937 rng(7);
  Bitmap8 src(300, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) src.SetPixel(x, y, static_cast<uint8_t>(rng()));
  struct S {
    int xd, yd, wd, hd, xs, ys, ws, hs;
  };
  const S cases[] = {
      {0, 0, 64, 48, 0, 0, 300, 200},     // down about 4.7 : 1
      {0, 0, 180, 120, 0, 0, 300, 200},   // down 1.67 : 1 (the fast path)
      {3, 2, 77, 41, 10, 20, 150, 70},    // down, uneven
      {0, 0, 200, 150, 5, 5, 40, 30},     // up 5 : 1
      {-13, -9, 230, 170, 0, 0, 61, 43},  // up, uneven, starting outside the destination
      {0, 0, 200, 150, -20, -10, 100, 80},  // source starting outside the source
      {0, 0, 200, 150, 280, 190, 100, 80},  // source ending outside the source
      {0, 0, 200, 150, 0, 0, 300, 1},     // one source row
      {0, 0, 200, 150, INT_MIN, INT_MIN, INT_MAX, INT_MAX},
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0, 300, 200},
  };
  for (StretchInstructions limit : {StretchInstructions::Best, StretchInstructions::Ssse3, StretchInstructions::Plain}) {
    for (const S& c : cases) {
      LimitStretchInstructions(limit);
      Guarded g(200, 150);
      g.bitmap.Fill(0);
      DC dc(g.bitmap);
      dc.StretchBlt(c.xd, c.yd, c.wd, c.hd, src, c.xs, c.ys, c.ws, c.hs);
      ASSERT_TRUE(g.GuardsIntact());
      for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) {
          const long long i = x - static_cast<long long>(c.xd), j = y - static_cast<long long>(c.yd);
          int expect = 0;
          if (i >= 0 && i < c.wd && j >= 0 && j < c.hd) {
            const long double sx = std::floor(static_cast<long double>(i) * c.ws / c.wd) + c.xs;
            const long double sy = std::floor(static_cast<long double>(j) * c.hs / c.hd) + c.ys;
            if (sx >= 0 && sx < 300 && sy >= 0 && sy < 200) expect = src.Pixel(static_cast<int>(sx), static_cast<int>(sy));
          }
          ASSERT_EQ(g.bitmap.Pixel(x, y), expect)
              << "case " << (&c - cases) << " at " << x << "," << y << " limit " << static_cast<int>(limit);
        }
    }
  }
  LimitStretchInstructions(StretchInstructions::Best);
}

TEST(DC, TextMetricsAndExtentsAreFixed) {
  Bitmap8 b(10, 10);
  DC dc(b);
  struct M {
    FontSpec font;
    int width, height, ascent;
  };
  for (const M& m : {M{kBold13, 6, 13, 11}, M{kNormal10, 6, 10, 8}, M{kBold10, 6, 10, 8}, M{kSmallItalic, 4, 6, 5}}) {
    dc.SelectFont(m.font);
    EXPECT_EQ(dc.GetTextExtent("XXXXXXXXXXXX"), (Size{12 * m.width, m.height}));
    EXPECT_EQ(dc.GetTextExtent(""), (Size{0, m.height}));
    EXPECT_EQ(dc.GetTextMetrics().ascent, m.ascent);
    EXPECT_EQ(dc.GetTextMetrics().ascent + dc.GetTextMetrics().descent, m.height);
  }
}

TEST(DC, TextAlignmentPlacesTheCellBox) {
  struct A {
    unsigned align;
    int left, top;  // expected cell box corner for a 3-character text at (30, 20)
  };
  for (const A& a : {A{TA_LEFT | TA_TOP, 30, 20}, A{TA_RIGHT | TA_TOP, 12, 20}, A{TA_CENTER | TA_TOP, 21, 20},
                     A{TA_LEFT | TA_BASELINE, 30, 9}, A{TA_LEFT | TA_BOTTOM, 30, 7}}) {
    Bitmap8 b(60, 40);
    DC dc(b);
    dc.SetBkColor(Color::Index(5));  // opaque: the box is painted
    dc.SetTextAlign(a.align);
    dc.TextOut(30, 20, "abc");
    int minX = 99, minY = 99, maxX = -1, maxY = -1;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 60; ++x)
        if (b.Pixel(x, y) == 5) {
          minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    EXPECT_EQ(minX, a.left) << a.align;
    EXPECT_EQ(minY, a.top) << a.align;
    EXPECT_EQ(maxX - minX + 1, 18);
    EXPECT_EQ(maxY - minY + 1, 13);
  }
  // TA_UPDATECP writes at the current position and moves it on.
  Bitmap8 b(60, 20);
  DC dc(b);
  dc.SetTextAlign(TA_UPDATECP);
  dc.MoveTo(4, 2);
  dc.TextOut(0, 0, "ab");
  EXPECT_EQ(dc.GetCurrentPosition(), (Point{16, 2}));
}

// Every call with hostile values, many times over: nothing outside the bitmap is touched (the
// sanitizer build checks the rest).
TEST(DC, RandomShapesWithHostileCoordinatesStayInside) {
  std::mt19937 rng(20240514);
  const int special[] = {INT_MIN, INT_MIN + 1, -65536, -1, 0, 1, 2, 7, 31, 32, 33, 65536, INT_MAX - 1, INT_MAX};
  auto coord = [&]() -> int {
    switch (rng() % 3) {
      case 0: return special[rng() % std::size(special)];
      case 1: return static_cast<int>(rng() % 80) - 24;
      default: return static_cast<int>(rng());
    }
  };
  Bitmap8 src(40, 30);
  src.Fill(5);
  for (int round = 0; round < 40; ++round) {
    Guarded g(1 + static_cast<int>(rng() % 37), 1 + static_cast<int>(rng() % 29));
    DC dc(g.bitmap);
    for (int call = 0; call < 300; ++call) {
      const PenStyle styles[] = {PenStyle::Solid, PenStyle::Dash, PenStyle::Dot, PenStyle::DashDot, PenStyle::Null};
      const int widths[] = {0, 1, 2, 8, -5, INT_MAX, INT_MIN};
      dc.SelectPen({styles[rng() % 5], widths[rng() % 7], Color::Index(static_cast<uint8_t>(rng()))});
      dc.SelectBrush(rng() % 4 ? Brush::Solid(Color::Rgb(1, 2, 3)) : Brush::Hollow());
      dc.SetBkMode(rng() % 2 ? BkMode::Opaque : BkMode::Transparent);
      switch (rng() % 10) {
        case 0: dc.MoveTo(coord(), coord()); [[fallthrough]];
        case 1: dc.LineTo(coord(), coord()); break;
        case 2: dc.Rectangle(coord(), coord(), coord(), coord()); break;
        case 3: dc.Ellipse(coord(), coord(), coord(), coord()); break;
        case 4: dc.FillRect({coord(), coord(), coord(), coord()}, Color::Index(3)); break;
        case 5: {
          const Point pts[] = {{coord(), coord()}, {coord(), coord()}, {coord(), coord()}};
          dc.Polyline(pts, 3);
          break;
        }
        case 6: dc.StretchBlt(coord(), coord(), coord(), coord(), src, coord(), coord(), coord(), coord()); break;
        case 7: dc.BitBlt(coord(), coord(), coord(), coord(), src, coord(), coord()); break;
        case 8: {
          const FontSpec fonts[] = {kBold13, kNormal10, kBold10, kSmallItalic, FontSpec{INT_MIN, INT_MAX, true, true}};
          dc.SelectFont(fonts[rng() % 5]);
          dc.SetTextAlign(static_cast<unsigned>(rng() % 32));
          dc.TextOut(coord(), coord(), "Hostile \x01\x80\xff text");
          break;
        }
        default: dc.SetPixel(coord(), coord(), Color::Index(1)); break;
      }
    }
    ASSERT_TRUE(g.GuardsIntact()) << "round " << round;
  }
  // An empty bitmap takes every call.
  Bitmap8 empty;
  DC dc(empty);
  dc.LineTo(5, 5);
  dc.Ellipse(0, 0, 9, 9);
  dc.TextOut(0, 0, "x");
  dc.StretchBlt(0, 0, 5, 5, src, 0, 0, 5, 5);
}

// TextOut stamped pixel by pixel as font.h describes it: the cell box placed by the alignment
// (at the current position for TA_UPDATECP) and filled with the background when opaque; each
// set pixel of the glyph's rows (the face's own bold glyphs, else every pixel also one column to
// the right), moved right one column for every three rows above the baseline when italic; the
// row below the baseline a line across the cell when underlined. Only the pixels inside.
void StampText(Bitmap8& b, const FontSpec& font, unsigned align, Point current, long long x, long long y,
               std::string_view text, BkMode mode, uint8_t ink, uint8_t bk) {
  const FontFaceData& face = FaceData(FaceFor(font));
  const long long n = static_cast<long long>(text.size()), width = face.width * n;
  auto put = [&](long long px, long long py, uint8_t index) {
    if (px >= 0 && px < b.Width() && py >= 0 && py < b.Height()) b.SetPixel(static_cast<int>(px), static_cast<int>(py), index);
  };
  if (align & TA_UPDATECP) x = current.x, y = current.y;
  long long left = x, top = y;
  if ((align & TA_CENTER) == TA_CENTER) left = x - width / 2;
  else if (align & TA_RIGHT) left = x - width;
  if ((align & TA_BASELINE) == TA_BASELINE) top = y - face.ascent;
  else if (align & TA_BOTTOM) top = y - face.height;
  if (mode == BkMode::Opaque)
    for (long long py = top; py < top + face.height; ++py)
      for (long long px = std::max(left, -1LL); px < std::min(left + width, 1LL << 20); ++px) put(px, py, bk);
  const bool bold = font.weight >= 600, twice = bold && !face.bold;
  for (long long i = 0; i < n; ++i) {
    const long long cx = left + i * face.width;
    if (cx < -(1LL << 20) || cx > (1LL << 20)) continue;  // far outside: nothing to stamp
    const uint8_t* rows = GlyphRows(face, bold, static_cast<unsigned char>(text[static_cast<std::size_t>(i)]));
    for (int r = 0; r < face.height; ++r) {
      if (font.underline && r == face.ascent + 1) {
        for (int c = 0; c < face.width; ++c) put(cx + c, top + r, ink);
        continue;
      }
      const int shear = font.italic && r < face.ascent ? (face.ascent - 1 - r) / 3 : 0;
      for (int c = 0; c < face.width; ++c) {
        if (!(rows[r * face.RowBytes() + c / 8] & (0x80 >> (c % 8)))) continue;
        put(cx + c + shear, top + r, ink);
        if (twice) put(cx + c + shear + 1, top + r, ink);
      }
    }
  }
}

// Every face in each weight, italic and underlined, against the stamping above: every glyph in
// full, then texts partly off each edge, far outside and at the int limits, in each alignment
// and background mode.
// The bitmap TextOut draws into and the one stamped, over the same background of three indices
// (so that a pixel written where none belongs shows), and the context that draws the first:
// ink index 1, background index 2.
struct TextPair {
  Guarded got, want;
  DC dc;
  TextPair(int w, int h, const FontSpec& f, BkMode mode, unsigned align) : got(w, h), want(w, h), dc(got.bitmap) {
    for (Guarded* g : {&got, &want})
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) g->bitmap.SetPixel(x, y, static_cast<uint8_t>(10 + (x + 2 * y) % 3));
    dc.SelectFont(f);
    dc.SetTextColor(Color::Index(1));
    dc.SetBkColor(Color::Index(2));
    dc.SetBkMode(mode);
    dc.SetTextAlign(align);
  }
  bool Same() const { return got.buffer == want.buffer; }
};

TEST(DcText, EveryFaceAndClipMatchesThePixelByPixelStamping) {
  std::vector<FontSpec> fonts;
  for (int height : {-13, -10, -5, -15, -30, -40})
    for (int weight : {400, 700})
      for (bool italic : {false, true})
        for (bool underline : {false, true}) fonts.push_back({height, weight, italic, underline});
  std::string every;
  for (int c = 1; c < 256; ++c) every += static_cast<char>(c);

  for (const FontSpec& f : fonts) {
    const FontFaceData& face = FaceData(FaceFor(f));
    const std::string what = std::to_string(f.height) + "/" + std::to_string(f.weight) + (f.italic ? " italic" : "") +
                             (f.underline ? " underline" : "");
    // Every glyph, 16 to a line.
    TextPair all(16 * face.width + 9, 16 * face.height + 4, f, BkMode::Transparent, TA_LEFT | TA_TOP);
    for (int line = 0; line < 16; ++line) {
      const std::string part = every.substr(static_cast<std::size_t>(16 * line), 16);
      all.dc.TextOut(2, 2 + line * face.height, part);
      StampText(all.want.bitmap, f, TA_LEFT | TA_TOP, {}, 2, 2 + line * face.height, part, BkMode::Transparent, 1, 2);
    }
    ASSERT_TRUE(all.Same()) << what << ": the glyphs";

    // Clipping: a window onto the glyphs moved along by each draw.
    const int W = 37, H = 29;
    const Point at[] = {{3, 4},        {-5, 2},       {W - 7, 5},           {4, -6},        {2, H - 5},
                        {-9, -9},      {W - 3, H - 3}, {-45, 8},             {-100000, 3},   {INT_MIN, INT_MIN},
                        {INT_MAX, INT_MAX}, {INT_MIN + 1, 5}, {3, INT_MAX}, {INT_MAX, 5}, {W + 1, 2}, {2, H}};
    const unsigned aligns[] = {TA_LEFT | TA_TOP, TA_RIGHT | TA_BASELINE, TA_CENTER | TA_BOTTOM, TA_UPDATECP};
    std::size_t from = 0;
    for (const Point& p : at)
      for (unsigned align : aligns)
        for (BkMode mode : {BkMode::Transparent, BkMode::Opaque}) {
          from = (from + 11) % every.size();
          const std::string text = (every + every).substr(from, 9);
          TextPair t(W, H, f, mode, align);
          t.dc.MoveTo(p.x, p.y);  // where TA_UPDATECP draws (the arguments then say nothing)
          t.dc.TextOut(align & TA_UPDATECP ? 0 : p.x, align & TA_UPDATECP ? 0 : p.y, text);
          StampText(t.want.bitmap, f, align, p, p.x, p.y, text, mode, 1, 2);
          ASSERT_TRUE(t.Same()) << what << " at " << p.x << "," << p.y << " align " << align << " mode "
                                << static_cast<int>(mode) << " text from " << from;
        }
  }
}

}  // namespace
}  // namespace dra::gdi

// The faces of the library's point sizes: extents by size, and the huge face the 9 x 15 one
// with every pixel doubled.
TEST(DcText, PointSizesAndTheDoubledFace) {
  struct Case {
    int points, width, height;
  };
  for (const Case c : {Case{8, 6, 13}, Case{10, 9, 15}, Case{24, 18, 30}, Case{36, 20, 40}}) {
    const dra::gdi::FontSpec f = dra::gdi::FontOfPoints(c.points);
    EXPECT_EQ(dra::gdi::TextWidth(f, "XXXXXXXXXXXXXXX"), 15 * c.width) << c.points;
    EXPECT_EQ(dra::gdi::MetricsOf(f).height, c.height) << c.points;
  }
  dra::gdi::Bitmap8 small(40, 30), big(80, 60);
  for (auto* b : {&small, &big}) {
    dra::gdi::RgbQuad table[256] = {};
    table[1] = {255, 255, 255, 0};
    b->SetColours(table);
  }
  dra::gdi::DC s(small), g(big);
  for (auto* dc : {&s, &g}) {
    dc->SetBkMode(dra::gdi::BkMode::Transparent);
    dc->SetTextColor(dra::gdi::Color::Index(1));
  }
  s.SelectFont(dra::gdi::FontOfPoints(10));
  g.SelectFont(dra::gdi::FontOfPoints(24));
  s.TextOut(0, 0, "Ag");
  g.TextOut(0, 0, "Ag");
  int ink = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      ASSERT_EQ(big.Pixel(x, y), small.Pixel(x / 2, y / 2)) << x << "," << y;
      ink += big.Pixel(x, y);
    }
  EXPECT_GT(ink, 100);
}
