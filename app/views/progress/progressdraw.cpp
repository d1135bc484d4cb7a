/*
 * Draws the progress gauge into an 8-bit bitmap and converts dialog units to pixels for the
 * progress window's layout. DrawGauge first sets the system palette, then paints the white
 * background and grey frame and writes the clamped percentage in black. It then recolours the
 * bar's columns pixel by pixel: text ink becomes the empty colour and every other pixel becomes
 * the bar colour. GaugeInner and GaugeBarWidth give the area and the columns that recolouring
 * touches.
 */
#include "app/views/progress/progressdraw.h"

#include <algorithm>
#include <cstdio>

#include "platform/gdi/dc.h"
#include "platform/gdi/palette.h"

namespace dra::views {

namespace {
// Base units of the dialog font: the character cell of the 8-point face.
constexpr int kBaseX = 6, kBaseY = 13;
// Rounds a*b/c to the nearest integer, halves up, as (2ab + c) / 2c in 64 bits. For example, 161 x
// 6 / 4 = 241.5 gives (1932 + 4) / 8 = 242.
int MulDiv(int a, int b, int c) { return static_cast<int>((static_cast<long long>(a) * b * 2 + c) / (2 * c)); }
}  // namespace

int DialogUnitsX(int units) { return MulDiv(units, kBaseX, 4); }
// For example, 49 units give (1274 + 8) / 16 = 80, since 79.625 rounds to 80.
int DialogUnitsY(int units) { return MulDiv(units, kBaseY, 8); }

// A width of 144 gives {2, 2, 142, 24}; the max keeps right from falling below left, so a bitmap
// narrower than 4 gets an empty area.
gdi::Rect GaugeInner(int width, int height) {
  // One pixel of frame, one of margin.
  return {2, 2, std::max(2, width - 2), std::max(2, height - 2)};
}

int GaugeBarWidth(int innerWidth, int value) {
  const int v = std::clamp(value, kGaugeMin, kGaugeMax);
  // The result is truncated. An inner width of 140 at value 37 gives 5180 / 100 = 51 columns; a
  // negative width counts as 0.
  return static_cast<int>(static_cast<long long>(std::max(innerWidth, 0)) * (v - kGaugeMin) / (kGaugeMax - kGaugeMin));
}

void ProgressColours(gdi::RgbQuad (&colours)[256]) { gdi::Palette::System().ToColourTable(colours); }

void DrawGauge(gdi::Bitmap8& b, int value) {
  if (b.Empty()) return;
  gdi::RgbQuad colours[256];
  ProgressColours(colours);
  // The colour table must be set before NearestIndex is called below, or the looked-up indices
  // would not match the drawn pixels.
  b.SetColours(colours);
  gdi::DC dc(b);
  const int w = b.Width(), h = b.Height();
  dc.FillRect({0, 0, w, h}, kGaugeEmpty);
  dc.SelectPen({gdi::PenStyle::Solid, 1, kGaugeFrame});
  dc.SelectBrush(gdi::Brush::Hollow());
  dc.Rectangle(0, 0, w, h);

  const gdi::Rect inner = GaugeInner(w, h);
  const int bar = GaugeBarWidth(inner.right - inner.left, value);
  char text[16];
  // Uses the clamped value, so 250 reads "100%".
  std::snprintf(text, sizeof text, "%d%%", std::clamp(value, kGaugeMin, kGaugeMax));
  dc.SetBkMode(gdi::BkMode::Transparent);
  dc.SetTextColor(kGaugeText);
  dc.SetTextAlign(gdi::TA_CENTER | gdi::TA_TOP);
  dc.SelectFont(gdi::kBold13);
  const int textH = dc.GetTextMetrics().height;
  dc.TextOut(w / 2, (h - textH) / 2, text);

  // The bar: empty becomes bar colour, text becomes white.
  const uint8_t empty = b.NearestIndex(kGaugeEmpty), ink = b.NearestIndex(kGaugeText);
  const uint8_t fill = b.NearestIndex(kGaugeBar);
  // Only pixels in exactly the text colour's index count as ink; the frame and margin lie outside
  // these bounds and keep their colours.
  for (int y = inner.top; y < inner.bottom; ++y)
    for (int x = inner.left; x < inner.left + bar; ++x) {
      const uint8_t p = b.Pixel(x, y);
      b.SetPixel(x, y, p == ink ? empty : fill);
    }
}

}  // namespace dra::views
