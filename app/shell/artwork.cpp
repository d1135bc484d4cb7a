/*
 * Draws the program's splash and icons into 8-bit palette bitmaps. Canvas gives every picture one
 * palette: named colours at the low indices, a 128-entry beam ramp from index 16 and a 64-entry
 * background gradient from index 144, with every other entry black. Pictures are drawn partly
 * through a DC over the bitmap (boxes, lines, text) and partly by setting palette indices
 * directly. Order therefore matters: a Box fills its area first, and Spot, profiles or crosshair
 * dots then overwrite pixels inside it.
 */
#include "app/shell/artwork.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/gdi/dc.h"
#include "platform/gdi/font.h"

namespace {

using dra::gdi::Bitmap8;
using dra::gdi::Color;
using dra::gdi::RgbQuad;

// The palette of every picture here.
constexpr int kRamp = 16;        // 128 colours of the beam's intensity, low to high
// The ramp takes indices 16 to 143 and the sky follows at 144 to 207, so these ranges and the
// named colours below 16 never overlap.
constexpr int kRampSize = 128;
constexpr int kSky = 144;        // 64 colours of the background, dark to light
constexpr int kSkySize = 64;
constexpr uint8_t kBlack = 0, kWhite = 1, kGrey = 2, kDarkGrey = 3, kLightGrey = 4, kGold = 5, kPanel = 6,
                  kPaper = 7, kInk = 8, kBlue = 9, kGreen = 10, kRed = 11, kFaint = 12;

RgbQuad Quad(int r, int g, int b) {
  // RgbQuad holds blue, green, red and a reserved byte in that order, so the arguments are stored
  // reversed.
  return RgbQuad{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 0};
}

// The beam's colours: dark blue through blue, cyan, green, yellow and red to white.
RgbQuad RampColour(double t) {
  // Each stop is position, red, green, blue. The first stop at or above t closes the segment, and
  // the colour is mixed linearly between it and the stop before. Example: t 0.25 falls between
  // 0.15 and 0.35, f is 0.5, giving red 0, green 115, blue 255.
  static constexpr double stops[][4] = {{0.0, 0, 0, 90},    {0.15, 0, 0, 255},   {0.35, 0, 230, 255}, {0.5, 0, 220, 0},
                                        {0.7, 255, 240, 0}, {0.85, 255, 40, 0}, {1.0, 255, 255, 255}};
  t = std::clamp(t, 0.0, 1.0);
  for (size_t i = 1; i < std::size(stops); ++i) {
    if (t > stops[i][0]) continue;
    const double f = (t - stops[i - 1][0]) / (stops[i][0] - stops[i - 1][0]);
    auto mix = [&](int c) { return static_cast<int>(std::lround(stops[i - 1][c] + f * (stops[i][c] - stops[i - 1][c]))); };
    return Quad(mix(1), mix(2), mix(3));
  }
  return Quad(255, 255, 255);
}

Bitmap8 Canvas(int width, int height) {
  Bitmap8 b(width, height);
  RgbQuad colours[256] = {};
  colours[kBlack] = Quad(0, 0, 0);
  colours[kWhite] = Quad(255, 255, 255);
  colours[kGrey] = Quad(128, 136, 152);
  colours[kDarkGrey] = Quad(64, 70, 84);
  colours[kLightGrey] = Quad(214, 220, 232);
  colours[kGold] = Quad(255, 204, 64);
  colours[kPanel] = Quad(12, 16, 30);
  colours[kPaper] = Quad(246, 246, 240);
  colours[kInk] = Quad(40, 48, 64);
  colours[kBlue] = Quad(40, 90, 200);
  colours[kGreen] = Quad(40, 160, 70);
  colours[kRed] = Quad(210, 50, 40);
  colours[kFaint] = Quad(90, 104, 136);
  // Ramp entry i gets RampColour(i / 127), so index 16 is the darkest blue and index 143 is white.
  for (int i = 0; i < kRampSize; ++i) colours[kRamp + i] = RampColour(i / double(kRampSize - 1));
  for (int i = 0; i < kSkySize; ++i) {
    const double f = i / double(kSkySize - 1);
    // The sky runs linearly from (8, 14, 40) at index 144 to (30, 54, 120) at index 207.
    colours[kSky + i] = Quad(static_cast<int>(8 + 22 * f), static_cast<int>(14 + 40 * f), static_cast<int>(40 + 80 * f));
  }
  b.SetColours(colours);
  // The fill starts from black, so any pixel no drawing touches keeps the kBlack index.
  b.Fill(kBlack);
  return b;
}

// Maps an intensity from 0 to 1 to the nearest ramp index and clamps values outside that range.
// Example: 0.5 gives 0.5 × 127 + 0.5 = 64, which is index 80.
uint8_t Ramp(double t) { return static_cast<uint8_t>(kRamp + std::clamp(static_cast<int>(t * (kRampSize - 1) + 0.5), 0, kRampSize - 1)); }

// An elliptical Gaussian spot centred in `r`, rotated by `angle` radians; pixels below 2 % of
// the peak keep what is there.
void Spot(Bitmap8& b, int left, int top, int width, int height, double wx, double wy, double angle) {
  // Pixel centres are used (x + 0.5), so a spot in an even-sized square is symmetric about its
  // middle.
  const double cx = left + width / 2.0, cy = top + height / 2.0;
  const double c = std::cos(angle), s = std::sin(angle);
  for (int y = top; y < top + height; ++y)
    for (int x = left; x < left + width; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      // u and v are offsets along the rotated axes in units of wx and wy. At u or v of 1 the
      // intensity is e^-2, about 0.135 of the peak, so wx and wy are the 1/e² radii.
      const double u = (dx * c + dy * s) / wx, v = (-dx * s + dy * c) / wy;
      const double i = std::exp(-2.0 * (u * u + v * v));
      // Pixels below 0.02 are left alone, so the panel drawn beforehand shows around the spot.
      if (i >= 0.02) b.SetPixel(x, y, Ramp(i));
    }
}

// Each helper selects its own font, pen or brush into the DC before drawing, so callers can mix
// them in any order.
void Text(dra::gdi::DC& dc, int x, int y, const char* text, int points, int weight, uint8_t colour) {
  dc.SelectFont(dra::gdi::FontOfPoints(points, weight));
  dc.SetBkMode(dra::gdi::BkMode::Transparent);
  dc.SetTextColor(Color::Index(colour));
  dc.TextOut(x, y, text);
}

void Line(dra::gdi::DC& dc, int x0, int y0, int x1, int y1, uint8_t colour, int width = 1) {
  dc.SelectPen(dra::gdi::Pen{dra::gdi::PenStyle::Solid, width, Color::Index(colour)});
  dc.MoveTo(x0, y0);
  dc.LineTo(x1, y1);
}

void Box(dra::gdi::DC& dc, int left, int top, int right, int bottom, uint8_t fill, uint8_t edge) {
  dc.SelectPen(dra::gdi::Pen{dra::gdi::PenStyle::Solid, 1, Color::Index(edge)});
  dc.SelectBrush(dra::gdi::Brush::Solid(Color::Index(fill)));
  dc.Rectangle(left, top, right, bottom);
}

}  // namespace

Bitmap8 DrawSplash(int width, int height) {
  Bitmap8 b = Canvas(width, height);
  dra::gdi::DC dc(b);
  // Night-blue background, lighter towards the right.
  for (int x = 0; x < width; ++x) dc.FillRect({x, 0, x + 1, height}, Color::Index(static_cast<uint8_t>(kSky + x * (kSkySize - 1) / std::max(1, width - 1))));
  // The spot in its detector frame, with the crosshair through its centre.
  const int side = height - 26, fx = 13, fy = 13;
  // side leaves a 13-pixel margin above and below the spot. The box is drawn one pixel outside
  // that square, so its grey edge frames the spot.
  Box(dc, fx - 1, fy - 1, fx + side + 1, fy + side + 1, kPanel, kGrey);
  // The spot's radii are 26 % and 17 % of the side, tilted by 0.45 radians.
  Spot(b, fx, fy, side, side, side * 0.26, side * 0.17, 0.45);
  // Dots go every 4 pixels. The same offset i - fx walks along the middle row and, moved to start
  // at fy, down the middle column.
  for (int i = fx; i < fx + side; i += 4) {
    b.SetPixel(i, fy + side / 2, kLightGrey);
    b.SetPixel(fx + side / 2, i - fx + fy, kLightGrey);
  }
  // The name, what it does, and the start.
  const int tx = fx + side + 28;
  Text(dc, tx, 22, "DRA-USB", 36, 700, kGold);
  Text(dc, tx, 72, "Laser Beam Profiler", 24, 400, kWhite);
  Line(dc, tx, 110, tx + 330, 110, kFaint);
  Text(dc, tx, 122, "Widths, centroids, profiles, pass/fail", 10, 400, kLightGrey);
  Text(dc, tx, height - 34, "Starting...", 10, 700, kLightGrey);
  // A profile through the beam on the right: the Gaussian filled in the beam's colours.
  const int px = width - 210, pw = 190, pTop = 22, pBottom = height - 22;
  // These are the profile's axes: a base line at pBottom and a left edge at px, 190 pixels wide.
  Line(dc, px, pBottom, px + pw, pBottom, kGrey);
  Line(dc, px, pTop, px, pBottom, kGrey);
  for (int x = px + 1; x < px + pw; ++x) {
    // u is the offset from the centre in units of 38 pixels (0.2 × 190), so v = exp(-2u²) drops to
    // e^-2 at 38 pixels either side.
    const double u = (x - (px + pw / 2.0)) / (pw * 0.2);
    const double v = std::exp(-2.0 * u * u);
    // The peak stops 6 pixels below pTop, and each column is filled from its top down to the base.
    const int top = pBottom - 1 - static_cast<int>(v * (pBottom - pTop - 6));
    // Within a column the colour runs from v at the top to 0 at the base, so taller columns reach
    // hotter colours. The top pixel is then overdrawn white as the outline.
    for (int y = top; y < pBottom; ++y) b.SetPixel(x, y, Ramp(v * (pBottom - y) / double(pBottom - top)));
    b.SetPixel(x, top, kWhite);
  }
  // The 1/e^2 width marked under the profile.
  const int half = static_cast<int>(pw * 0.2);
  // half is the same 38 pixels as u = 1, so the gold bar and its two end ticks span exactly the
  // 1/e² width of the curve above.
  Line(dc, px + pw / 2 - half, pBottom + 6, px + pw / 2 + half, pBottom + 6, kGold);
  Line(dc, px + pw / 2 - half, pBottom + 2, px + pw / 2 - half, pBottom + 10, kGold);
  Line(dc, px + pw / 2 + half, pBottom + 2, px + pw / 2 + half, pBottom + 10, kGold);
  // A thin border around the whole.
  dc.SelectPen(dra::gdi::Pen{dra::gdi::PenStyle::Solid, 1, Color::Index(kGrey)});
  // A hollow brush keeps the finished picture inside the border, so only the grey edge is drawn.
  dc.SelectBrush(dra::gdi::Brush::Hollow());
  dc.Rectangle(0, 0, width, height);
  return b;
}

Bitmap8 DrawIcon(TIconKind kind, int size) {
  // Sizes outside 16 to 256 are clamped before the canvas is made.
  size = std::clamp(size, 16, 256);
  Bitmap8 b = Canvas(size, size);
  dra::gdi::DC dc(b);
  const double k = size / 32.0;  // drawn on a 32-pixel grid, scaled
  // S rounds a grid coordinate to pixels. Example: at size 48, k is 1.5 and S(16) is 24, the
  // middle of the icon.
  auto S = [k](double v) { return static_cast<int>(std::lround(v * k)); };
  switch (kind) {
    case TIconKind::Program: {
      // The spot with its crosshair on a dark detector.
      Box(dc, 0, 0, size, size, kPanel, kGrey);
      // The spot fills the panel inside its one-pixel edge.
      Spot(b, 1, 1, size - 2, size - 2, size * 0.3, size * 0.22, 0.5);
      Line(dc, S(16), S(3), S(16), S(29), kLightGrey);
      Line(dc, S(3), S(16), S(29), S(16), kLightGrey);
      break;
    }
    case TIconKind::Beam2D: {
      Box(dc, 0, 0, size, size, kPanel, kGrey);
      Spot(b, 1, 1, size - 2, size - 2, size * 0.22, size * 0.22, 0);
      // The step is at least 2, so the smallest icons still show gaps between the dots.
      for (int i = 2; i < size - 2; i += std::max(2, S(3))) {
        b.SetPixel(i, size / 2, kLightGrey);
        b.SetPixel(size / 2, i, kLightGrey);
      }
      break;
    }
    case TIconKind::Beam3D: {
      // A peak over a grid seen from the front.
      Box(dc, 0, 0, size, size, kPanel, kGrey);
      for (int x = 1; x < size - 1; ++x) {
        const double u = (x - size / 2.0) / (size * 0.16);
        const double v = std::exp(-2.0 * u * u);
        // The base and peak height scale with the grid. The +1 terms in the colour below keep the
        // division finite when a low column has its top equal to its base.
        const int base = S(26), top = base - static_cast<int>(v * S(21));
        for (int y = top; y <= base; ++y) b.SetPixel(x, y, Ramp(v * (base - y + 1) / double(base - top + 1)));
      }
      Line(dc, S(2), S(27), S(30), S(27), kLightGrey);
      Line(dc, S(2), S(27), S(8), S(31), kLightGrey);
      Line(dc, S(30), S(27), S(24), S(31), kLightGrey);
      break;
    }
    case TIconKind::Results: {
      // A sheet of figures: rows of numbers, one green (passed).
      Box(dc, S(3), S(1), S(29), S(31), kPaper, kInk);
      for (int row = 0; row < 6; ++row) {
        const int y = S(5 + 4.2 * row);
        Line(dc, S(6), y, S(15), y, kInk, std::max(1, S(1.5)));
        // Only the third row is drawn green.
        Line(dc, S(18), y, S(26), y, row == 2 ? kGreen : kBlue, std::max(1, S(1.5)));
      }
      break;
    }
    case TIconKind::Histogram: {
      Box(dc, 0, 0, size, size, kPaper, kInk);
      static constexpr double heights[] = {4, 9, 17, 24, 20, 12, 6, 3};
      for (int i = 0; i < 8; ++i) {
        // Each bar is 3.4 grid units wide and ends one pixel before the next bar begins.
        const int x0 = S(2.5 + 3.4 * i), x1 = S(2.5 + 3.4 * (i + 1)) - 1;
        // Heights are divided by 24, the tallest bar, so that bar takes the top ramp colour.
        dc.FillRect({x0, S(29) - S(heights[i]), x1, S(29)}, Color::Index(Ramp(heights[i] / 24.0)));
      }
      Line(dc, S(2), S(29), S(30), S(29), kInk);
      break;
    }
    case TIconKind::PanZoom: {
      // The whole picture with the zoomed part framed.
      Box(dc, 0, 0, size, size, kPanel, kGrey);
      Spot(b, 1, 1, size - 2, size - 2, size * 0.25, size * 0.2, 0.3);
      dc.SelectPen(dra::gdi::Pen{dra::gdi::PenStyle::Solid, std::max(1, S(2)), Color::Index(kWhite)});
      dc.SelectBrush(dra::gdi::Brush::Hollow());
      dc.Rectangle(S(10), S(9), S(24), S(21));
      break;
    }
    case TIconKind::TiltRotate: {
      // A turning arrow around the axis.
      Box(dc, 0, 0, size, size, kPaper, kInk);
      dc.SelectPen(dra::gdi::Pen{dra::gdi::PenStyle::Solid, std::max(1, S(2.5)), Color::Index(kBlue)});
      // The arc is drawn through 41 points from 0.15π to 1.75π radians, radius 10 grid units about
      // the centre. The sine is subtracted because screen y grows downward.
      const double r = S(10), c = size / 2.0;
      for (int i = 0; i <= 40; ++i) {
        const double a = std::numbers::pi * (0.15 + 1.6 * i / 40.0);
        const int x = static_cast<int>(std::lround(c + r * std::cos(a))), y = static_cast<int>(std::lround(c - r * std::sin(a)));
        if (i == 0) dc.MoveTo(x, y);
        else dc.LineTo(x, y);
      }
      // The arrowhead at the end, pointing along the arc.
      const double a = std::numbers::pi * 1.75;
      const double ex = c + r * std::cos(a), ey = c - r * std::sin(a);
      // This direction is the derivative of the arc's screen position (cos a, -sin a) with respect
      // to a.
      const double dx = -std::sin(a), dy = -std::cos(a);  // direction of travel on the screen
      for (const double turn : {0.5, -0.5}) {
        // Each barb is the travel direction turned by ±0.5 radians and then reversed, so both
        // barbs point back from the tip, 7 grid units long.
        const double bx = -(dx * std::cos(turn) - dy * std::sin(turn)), by = -(dx * std::sin(turn) + dy * std::cos(turn));
        Line(dc, static_cast<int>(std::lround(ex)), static_cast<int>(std::lround(ey)), static_cast<int>(std::lround(ex + bx * S(7))),
             static_cast<int>(std::lround(ey + by * S(7))), kRed, std::max(1, S(2.5)));
      }
      // This vertical line is the axis the arrow turns about.
      Line(dc, S(16), S(6), S(16), S(26), kInk);
      break;
    }
  }
  return b;
}
