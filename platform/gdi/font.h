// The built-in fixed-metric bitmap font.
//
// Every text of the programs is drawn with this font, never with one installed on the
// machine, so text extents, and the layouts computed from them, are the same everywhere.
// A request names the font as the windows do ("MS Sans Serif", a height in pixels, negative
// for the character height, a weight, italic, underline); the face is chosen by the height
// alone, and weight 600 or more, italic and underline are applied to it:
//
//   |height| >= 36   FontFace::Giant   20 x 40 cell, ascent 32  (36 points)
//   20 ..35          FontFace::Huge    18 x 30 cell, ascent 24  (24 points)
//   14 ..19          FontFace::Larger  9 x 15 cell, ascent 12   (10 points)
//   12 ..13          FontFace::Large   6 x 13 cell, ascent 11   (bold -13: colour bar, grid,
//                                                                results window; 8 points)
//   7 ..11           FontFace::Medium  6 x 10 cell, ascent 8    (normal and bold -10: histogram,
//                                                                printout)
//   0 .. 6           FontFace::Small   4 x 6 cell, ascent 5     (italic -5: pan/zoom location)
//
// (height 0 asks for the default: the large face.) The huge face is the 9 x 15 one and the
// giant face a 10 x 20 one with every pixel doubled. The large face has its own bold glyphs;
// other faces are made bold by drawing each glyph twice, one pixel apart, which keeps the
// advance. Italic shears a glyph to the right above the baseline (one pixel for every three
// rows); underline draws a line one row below the baseline. None of them changes the metrics.
//
// Metrics (TextMetrics): height = the cell height, ascent + descent = height, every character
// the same advance (also the blank and characters the font lacks, drawn as a box).
// Text is CP1252 bytes; the font has glyphs for 0x20..0x7E and 0xA0..0xFF.
#pragma once

#include <cstdint>
#include <string_view>

namespace dra::gdi {

enum class FontFace { Large, Medium, Small, Larger, Huge, Giant };

struct FontSpec {
  int height = -13;  // pixels; negative: character height
  int weight = 700;  // 400 normal, 700 bold
  bool italic = false;
  bool underline = false;
  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

// The fonts the windows name.
inline constexpr FontSpec kBold13{-13, 700, false, false};      // progress window, recorder charts
inline constexpr FontSpec kNormal10{-10, 400, false, false};    // printout rows
inline constexpr FontSpec kBold10{-10, 700, false, false};      // histogram window (SmallFont)
inline constexpr FontSpec kSmallItalic{-5, 400, true, false};   // a face far below any cell (tests)

// A font given by its size in points, as the library's panels name it: 8 the 6 x 13 face, 10
// the 9 x 15 one, 24 the 18 x 30 one, 36 the 20 x 40 one (the cell of each near the line height
// of that size on a 96-dot-per-inch screen); other sizes the face of the next size down.
constexpr FontSpec FontOfPoints(int points, int weight = 400) {
  const int height = points >= 36 ? 40 : points >= 24 ? 30 : points >= 10 ? 15 : points >= 8 ? 13 : 10;
  return {-height, weight, false, false};
}

// The text a user reads in the views (colour-bar labels, grid caption, results, pan/zoom
// location): the 9 x 15 face, about the desktop's default text.
inline constexpr FontSpec kViewText = FontOfPoints(10);

struct TextMetrics {
  int height = 0;   // tmHeight: the cell height
  int ascent = 0;   // tmAscent: rows above the baseline (the baseline is row `ascent`)
  int descent = 0;  // tmDescent
  int aveCharWidth = 0;
  int maxCharWidth = 0;  // every character has this advance
};

// One face of the table (font_glyphs.cpp).
struct FontFaceData {
  const char* name;
  int width;   // advance and cell width
  int height;  // cell height
  int ascent;
  // Glyphs 0x20..0xFF and the box, `height` rows of RowBytes() bytes each, bit 7 of a row's
  // first byte the leftmost column.
  const uint8_t* regular;
  const uint8_t* bold;     // the same in bold, or null (bold drawn by overstriking)
  int RowBytes() const { return (width + 7) / 8; }
};

FontFace FaceFor(const FontSpec& spec);
const FontFaceData& FaceData(FontFace face);
TextMetrics MetricsOf(const FontSpec& spec);
// Width and height of a one-line text (no line breaks are interpreted).
int TextWidth(const FontSpec& spec, std::string_view text);

// The rows of character c of a face (height x RowBytes() bytes), bold or regular; characters
// the font lacks give the box glyph.
const uint8_t* GlyphRows(const FontFaceData& face, bool bold, unsigned char c);

}  // namespace dra::gdi
