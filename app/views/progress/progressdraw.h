// The progress gauge drawn into an 8-bit bitmap, without a window.
//
// A horizontal bar gauge, range 0..100: a dark grey frame, a margin of one pixel, the bar from
// the left in dark blue over (value / 100) of the inner width (truncated), and the value
// written "%d%%" in the middle, black on the empty part and white on the bar.
//
// The progress window's layout comes from its dialog template in dialog units of the 8-point
// face (6 x 13 pixels a character: x = units x 6 / 4, y = units x 13 / 8, rounded): the window's
// client area is 161 x 49 units, the gauge sits at (32, 16), 96 x 16 units.
#pragma once

#include "platform/gdi/bitmap8.h"

namespace dra::views {

inline constexpr int kGaugeMin = 0;
inline constexpr int kGaugeMax = 100;

// Dialog units to pixels (MulDiv rounding).
int DialogUnitsX(int units);
int DialogUnitsY(int units);

// The inner area of a gauge of width x height (inside the frame and the margin).
gdi::Rect GaugeInner(int width, int height);
// Columns of the inner area the bar covers for `value` (clamped to the range).
int GaugeBarWidth(int innerWidth, int value);

// Draws the gauge over the whole bitmap; the bitmap's colours are set to the window palette.
void DrawGauge(gdi::Bitmap8& bitmap, int value);

// Colours of the progress window (the system palette).
void ProgressColours(gdi::RgbQuad (&colours)[256]);
inline constexpr gdi::Color kGaugeFrame = gdi::Color::Rgb(128, 128, 128);
inline constexpr gdi::Color kGaugeBar = gdi::Color::Rgb(0, 0, 128);
inline constexpr gdi::Color kGaugeEmpty = gdi::Color::Rgb(255, 255, 255);
inline constexpr gdi::Color kGaugeText = gdi::Color::Rgb(0, 0, 0);
inline constexpr gdi::Color kDialogColour = gdi::Color::Rgb(192, 192, 192);

}  // namespace dra::views
