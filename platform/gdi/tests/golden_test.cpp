// Golden renders: each picture is compared byte for byte with the BMP file of the same name in
// platform/gdi/tests/golden. To (re)write them after an intended change, run the tests with
// DRA_UPDATE_GOLDEN=1 and look at every picture (scripts/bmp2png.py --scale 4 FILE.bmp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gdi/bmpfile.h"
#include "platform/gdi/tests/golden_check.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/palette.h"

namespace dra::gdi {
namespace {

// The palette layout of the views with base 0: 128 levels (blue through green to red), the
// range colours of the ordinary schemes, the drawing colours, the system colours at the top.
Palette TestPalette() {
  Palette p;
  for (int k = 0; k < kColourLevels; ++k) {
    const int r = k < 64 ? 0 : (k - 64) * 4, g = k < 64 ? k * 4 : 255 - (k - 64) * 4, b = k < 64 ? 255 - k * 4 : 0;
    p[kPaletteBase + k] = {uint8_t(r), uint8_t(g), uint8_t(b), kPcNoCollapse};
  }
  p.SetFixedColours({192, 192, 192, kPcNoCollapse}, {64, 64, 64, kPcNoCollapse}, {252, 253, 254, kPcNoCollapse});
  return p;
}

Bitmap8 Canvas(int w, int h, uint8_t fill) {
  Bitmap8 b(w, h);
  RgbQuad table[256];
  TestPalette().ToColourTable(table);
  b.SetColours(table);
  b.Fill(fill);
  return b;
}

void ExpectGolden(const Bitmap8& picture, const std::string& name) {
  test::ExpectGolden(picture, DRA_GDI_GOLDEN_DIR, name);
}

constexpr uint8_t kGrey = kAboveRange;  // (192, 192, 192)
const Color kBlack = Color::Rgb(0, 0, 0), kWhite = Color::Rgb(255, 255, 255), kRed = Color::Rgb(255, 0, 0),
            kYellow = Color::Rgb(255, 255, 0), kBlue = Color::Rgb(0, 0, 250);

TEST(Golden, LinesOfEachStyleAndWidth) {
  Bitmap8 b = Canvas(200, 160, kGrey);
  DC dc(b);
  const PenStyle styles[] = {PenStyle::Solid, PenStyle::Dash, PenStyle::Dot, PenStyle::DashDot};
  const int widths[] = {1, 2, 8};
  int y = 6;
  for (int w : widths) {
    for (PenStyle s : styles) {
      dc.SelectPen({s, w, kBlack});
      dc.MoveTo(6, y);
      dc.LineTo(96, y);  // horizontal
      dc.MoveTo(100, y - 2);
      dc.LineTo(190, y + 6);  // shallow slope
      y += w == 8 ? 14 : 8;
    }
  }
  // Transparent gaps keep the background; opaque ones are painted white (above).
  dc.SetBkMode(BkMode::Transparent);
  dc.SelectPen({PenStyle::Dash, 1, kRed});
  dc.MoveTo(6, y);
  dc.LineTo(190, y);
  // A star of lines in every octant, each without its end point, around (40, 135).
  dc.SelectPen({PenStyle::Solid, 1, kBlue});
  const int ends[][2] = {{20, 0}, {20, 9}, {20, 20}, {9, 20}, {0, 20}, {-9, 20}, {-20, 20}, {-20, 9},
                         {-20, 0}, {-20, -9}, {-20, -20}, {-9, -20}, {0, -20}, {9, -20}, {20, -20}, {20, -9}};
  for (auto& e : ends) {
    dc.MoveTo(40, 135);
    dc.LineTo(40 + e[0], 135 + e[1]);
  }
  // A polyline whose dots carry on round its corners.
  dc.SetBkMode(BkMode::Opaque);
  dc.SelectPen({PenStyle::Dot, 1, kBlack});
  const Point zigzag[] = {{80, 150}, {100, 120}, {120, 150}, {140, 120}, {160, 150}, {190, 150}};
  dc.Polyline(zigzag, 6);
  ExpectGolden(b, "lines");
}

TEST(Golden, RectanglesFillsAndEllipses) {
  Bitmap8 b = Canvas(200, 150, kGrey);
  DC dc(b);
  dc.FillRect({4, 4, 60, 40}, Color::Index(kPaletteBase + 20));
  dc.SelectBrush(Brush::Solid(kYellow));
  dc.Rectangle(70, 4, 130, 40);  // black outline, yellow inside
  dc.SelectBrush(Brush::Hollow());
  dc.SelectPen({PenStyle::Dash, 1, kRed});
  dc.Rectangle(190, 40, 140, 4);  // inverted corners: put in order
  dc.SelectPen({PenStyle::Solid, 1, kBlack});
  dc.Ellipse(4, 48, 64, 88);  // outline only
  dc.SelectBrush(Brush::Solid(kBlue));
  dc.Ellipse(70, 48, 100, 88);  // filled, outlined
  dc.SelectPen({PenStyle::Null, 1, kBlack});
  dc.Ellipse(104, 48, 134, 88);  // filled, no outline
  // Aperture handles: small circles.
  dc.SelectPen({PenStyle::Solid, 1, kBlack});
  int x = 140;
  for (int d : {1, 2, 3, 4, 5, 7, 10}) {
    dc.Ellipse(x, 50, x + d, 50 + d);
    x += d + 3;
  }
  // The no-frame sign: black field, white 8-wide circle and bar.
  Rect field{4, 94, 84, 146};
  dc.FillRect(field, kBlack);
  const int d = static_cast<int>((field.right - field.left) * 0.1);
  Rect in{field.left + d, field.top + d, field.right - d, field.bottom - d};
  dc.SelectPen({PenStyle::Solid, 8, kWhite});
  dc.SelectBrush(Brush::Solid(kBlack));
  dc.Ellipse(in);
  const double k = (in.right - in.left) * 0.1463932107496464;
  dc.MoveTo(static_cast<int>(in.left + k), static_cast<int>(in.top + k));
  dc.LineTo(static_cast<int>(in.right - k), static_cast<int>(in.bottom - k));
  // A histogram row: outlined box across the bar area, filled blue bar.
  dc.SelectPen({PenStyle::Solid, 1, kBlack});
  dc.SelectBrush(Brush::Solid(kWhite));
  dc.Rectangle(100, 100, 190, 112);
  dc.SelectBrush(Brush::Solid(kBlue));
  dc.Rectangle(100, 100, 150, 112);
  dc.SelectPen({PenStyle::Solid, 2, kRed});
  dc.SelectBrush(Brush::Hollow());
  dc.Rectangle(100, 118, 190, 146);
  ExpectGolden(b, "shapes");
}

TEST(Golden, TextInEachSizeAndAlignment) {
  Bitmap8 b = Canvas(240, 190, 255);  // 255: white
  DC dc(b);
  const std::string sample = "Grid Scale = (1.25e+02, 9.5e-01) um";
  int y = 2;
  for (FontSpec f : {kBold13, FontSpec{-13, 400, false, false}, kNormal10, kBold10, kSmallItalic,
                     FontSpec{-10, 700, true, true}}) {
    dc.SelectFont(f);
    dc.TextOut(2, y, sample);
    y += dc.GetTextMetrics().height + 2;
  }
  // Alignments around marked reference points; opaque text on a coloured band.
  dc.SelectFont(kBold13);
  dc.FillRect({0, 80, 240, 190}, Color::Index(kPaletteBase + 100));
  dc.SetBkMode(BkMode::Transparent);
  struct Case {
    unsigned align;
    int x, y;
    const char* text;
  };
  const Case cases[] = {{TA_LEFT | TA_TOP, 10, 90, "left top"},       {TA_RIGHT | TA_TOP, 230, 90, "right top"},
                        {TA_CENTER | TA_BASELINE, 120, 125, "centre"}, {TA_LEFT | TA_BOTTOM, 10, 150, "bottom"},
                        {TA_RIGHT | TA_BASELINE, 230, 150, "12,345"}};
  for (const Case& c : cases) {
    dc.SetTextAlign(c.align);
    dc.SetTextColor(kBlack);
    dc.TextOut(c.x, c.y, c.text);
    b.SetPixel(c.x, c.y, kSaturation + 4);  // the reference point in green
  }
  dc.SetTextAlign(TA_LEFT | TA_TOP);
  dc.SetBkMode(BkMode::Opaque);
  dc.SetBkColor(kYellow);
  dc.SetTextColor(Color::Rgb(250, 0, 0));
  dc.TextOut(10, 160, "Opaque 0123456789 %");
  dc.SelectFont(kSmallItalic);
  dc.SetBkMode(BkMode::Transparent);
  dc.SetTextColor(kWhite);
  dc.TextOut(10, 178, "512,384");
  ExpectGolden(b, "text");
}

TEST(Golden, StretchUpAndDown) {
  // Source: a 12 x 9 checker of levels with a one-pixel frame, and a 64 x 48 ramp.
  Bitmap8 small = Canvas(12, 9, 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x)
      small.SetPixel(x, y, (x == 0 || y == 0 || x == 11 || y == 8) ? kSaturation + 3 : uint8_t(((x + y) % 2) * 60 + x * 5));
  Bitmap8 ramp = Canvas(64, 48, 0);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ramp.SetPixel(x, y, (x / 4 + y / 3) % 2 ? uint8_t(x * 2) : kSaturation + 6);
  Bitmap8 b = Canvas(200, 120, kGrey);
  DC dc(b);
  dc.StretchBlt(2, 2, 60, 45, small, 0, 0, 12, 9);       // 5 x up
  dc.StretchBlt(66, 2, 37, 29, small, 0, 0, 12, 9);      // uneven up
  dc.StretchBlt(106, 2, 40, 30, ramp, 0, 0, 64, 48);     // 1.6 x down
  dc.StretchBlt(150, 2, 21, 16, ramp, 0, 0, 64, 48);     // about 3 x down
  dc.StretchBlt(2, 52, 96, 64, ramp, 16, 12, 32, 24);    // a zoomed part (pan/zoom)
  dc.StretchBlt(106, 52, 90, 60, small, -2, -2, 15, 10);  // source partly outside: left as it was
  dc.BitBlt(180, 20, 12, 9, small, 0, 0);
  ExpectGolden(b, "stretch");
}

}  // namespace
}  // namespace dra::gdi
