// A drawing context over a Bitmap8: the small rasteriser the views, the results and histogram
// windows and the exports draw with. Deterministic to the byte; every call is clipped to the
// bitmap, whatever its coordinates (INT_MIN, INT_MAX, empty or inverted rectangles).
//
// State, as a new device context has it: pen black solid width 1, brush white solid, font
// kBold13, text colour black, background colour white, background mode Opaque, text alignment
// TA_LEFT | TA_TOP, current position (0, 0), stretch mode COLORONCOLOR. Select* return the
// previous object so that a caller can put it back, as the windows do.
//
// Colours: a Color::Rgb is mapped to the nearest entry of the bitmap's colour table when it is
// used (GetNearestPaletteIndex), a Color::Index is written as it is.
//
// Lines (MoveTo/LineTo, Polyline, outlines):
// - The pixels of a line from A to B are those of the digital line with the major axis x when
//   |dx| >= |dy|: it takes max(|dx|, |dy|) steps, the error starting at 2m - M; error >= 0 steps
//   diagonally (error += 2m - 2M), otherwise along the major axis (error += 2m). A is drawn, B
//   is not (LineTo leaves out the last pixel); LineTo makes B the current position.
// - Width-1 pens draw their style: Dash 18 on / 6 off, Dot 3 / 3, DashDot 9 / 6 / 3 / 6,
//   counted in pixels along the line and carried on from one LineTo to the next (MoveTo starts
//   the pattern again). The gaps are painted in the background colour when the background mode
//   is Opaque and left alone when it is Transparent.
// - Wider pens are solid whatever their style (as the platform draws them) and round: a disc of
//   the pen's width is stamped at every pixel of the line, both ends included. Widths below 1
//   draw as 1, widths above 64 as 64.
// Rectangle(l, t, r, b) outlines l..r-1 x t..b-1 with the pen and fills the inside with the
// brush; Ellipse does the same for the ellipse inscribed in that box (a pixel is inside when its
// centre is); wider pens are centred on the outline. Inverted rectangles are put in order;
// empty ones draw nothing. FillRect fills l..r-1 x t..b-1 without the pen and draws nothing for
// an inverted rectangle.
//
// Blits: BitBlt copies pixel indices (SRCCOPY); StretchBlt (COLORONCOLOR) gives destination
// pixel (xd + i, yd + j) the source pixel (xs + floor(i * ws / wd), ys + floor(j * hs / hd)),
// the same truncation the views use to map a window pixel back to a frame pixel; pixels whose
// source lies outside the source bitmap are left as they are; non-positive extents draw nothing.
//
// Text: see font.h for the faces. TextOut places the text's cell box by the alignment (left,
// right or centre of the box on x; top, baseline or bottom on y); in Opaque mode the box is
// filled with the background colour first. TA_UPDATECP draws at the current position and moves
// it past the text (for left alignment).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/gdi/bitmap8.h"
#include "platform/gdi/font.h"

namespace dra::gdi {

enum class PenStyle { Solid, Dash, Dot, DashDot, Null };

struct Pen {
  PenStyle style = PenStyle::Solid;
  int width = 1;  // 0 counts as 1
  Color colour = Color::Rgb(0, 0, 0);
};

struct Brush {
  Color colour = Color::Rgb(255, 255, 255);
  bool null = false;  // a hollow brush: shapes are outlined only
  static Brush Solid(Color c) { return {c, false}; }
  static Brush Hollow() { return {Color::Rgb(255, 255, 255), true}; }
};

// Text alignment flags (combine one horizontal and one vertical).
inline constexpr unsigned TA_NOUPDATECP = 0, TA_UPDATECP = 1;
inline constexpr unsigned TA_LEFT = 0, TA_RIGHT = 2, TA_CENTER = 6;
inline constexpr unsigned TA_TOP = 0, TA_BOTTOM = 8, TA_BASELINE = 24;

enum class BkMode { Transparent = 1, Opaque = 2 };

inline constexpr int COLORONCOLOR = 3;

class DC {
 public:
  // The context draws into `target`, which must outlive it. An empty bitmap is allowed:
  // every drawing call then does nothing.
  explicit DC(Bitmap8& target);

  Bitmap8& Target() { return *target_; }

  // ---- state ----
  Pen SelectPen(const Pen& pen);
  Brush SelectBrush(const Brush& brush);
  FontSpec SelectFont(const FontSpec& font);
  const Pen& CurrentPen() const { return pen_; }
  const Brush& CurrentBrush() const { return brush_; }
  const FontSpec& CurrentFont() const { return font_; }
  Color SetTextColor(Color c);
  Color SetBkColor(Color c);
  BkMode SetBkMode(BkMode mode);
  unsigned SetTextAlign(unsigned align);
  unsigned GetTextAlign() const { return align_; }
  int SetStretchBltMode(int mode);  // only COLORONCOLOR is drawn; the mode is kept
  uint8_t NearestIndex(Color c) const { return target_->NearestIndex(c); }

  // ---- lines and shapes ----
  Point MoveTo(int x, int y);  // returns the previous position
  Point GetCurrentPosition() const { return pos_; }
  void LineTo(int x, int y);
  void Polyline(const Point* points, int count);  // does not use or move the current position
  void Rectangle(int left, int top, int right, int bottom);
  void Rectangle(const Rect& r) { Rectangle(r.left, r.top, r.right, r.bottom); }
  void Ellipse(int left, int top, int right, int bottom);
  void Ellipse(const Rect& r) { Ellipse(r.left, r.top, r.right, r.bottom); }
  void FillRect(const Rect& r, const Brush& brush);
  void FillRect(const Rect& r, Color c) { FillRect(r, Brush::Solid(c)); }
  void SetPixel(int x, int y, Color c);

  // ---- blits ----
  void BitBlt(int xd, int yd, int w, int h, const Bitmap8& src, int xs, int ys);
  void StretchBlt(int xd, int yd, int wd, int hd, const Bitmap8& src, int xs, int ys, int ws, int hs);

  // ---- text ----
  void TextOut(int x, int y, std::string_view text);
  Size GetTextExtent(std::string_view text) const;
  TextMetrics GetTextMetrics() const { return MetricsOf(font_); }

 private:
  // One line of the current pen from (x0, y0) towards (x1, y1); the last pixel only when asked.
  void Segment(int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool lastPixel);
  void HLine(int64_t y, int64_t x0, int64_t x1, uint8_t index);  // x0..x1 inclusive, clipped
  void Stamp(int64_t x, int64_t y, uint8_t index);                // the wide pen's disc
  int PenWidth() const;

  Bitmap8* target_;
  Pen pen_;
  Brush brush_;
  FontSpec font_ = kBold13;
  Color textColour_ = Color::Rgb(0, 0, 0);
  Color bkColour_ = Color::Rgb(255, 255, 255);
  BkMode bkMode_ = BkMode::Opaque;
  unsigned align_ = TA_LEFT | TA_TOP;
  int stretchMode_ = COLORONCOLOR;
  Point pos_;
  int64_t styleStep_ = 0;  // pixels of the pen style used since the last MoveTo
};

}  // namespace dra::gdi
