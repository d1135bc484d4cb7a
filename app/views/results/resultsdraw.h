// The results table drawn into an 8-bit bitmap, without a window.
//
// The results window keeps a client-size Bitmap8 and draws the result lists (app/engine/reslist)
// into it with these operations; the window only shows the bitmap. Everything here is
// deterministic to the byte (the drawing layer's built-in font), so the picture is checked
// against golden files.
//
// Layout (TResultsLayout::Size, measured with the bold -13 font, 6 x 13 pixels a character):
//   - a label column of 15 characters (the longest label, "Centroid Minor", has 14), then
//     NumColumns value columns of 11 characters each, then the units column;
//   - headings on the first text line ("Current", "Mean", "Deviation", "Minimum", "Maximum"
//     from the first shown column on, "Units"), one blank line, then the rows from TopIndex on;
//   - statistics off: one value column (the current value); statistics on: as many columns as
//     fit beside a units column of 8 characters, 1 to 5, scrolled horizontally by Column
//     (0 current, 1 mean, 2 deviation, 3 minimum, 4 maximum).
// Drawing (DrawResults): the window colour; per row the unit, the values (the current value in
// the verdict colour: the nearest colours to RGB(250, 0, 0) for a fail and RGB(0, 200, 0) for a
// pass; statistics in black) and last the label, opaque, over the start of a title row's line
// of dashes. The values of a "Total" row get thousands separators on screen when no beam
// energy is set (the lists keep the plain number).
#pragma once

#include <cstdint>

#include "app/engine/reslist/reslist.h"
#include "platform/gdi/bitmap8.h"

namespace dra::views {

// Command ids of the results window's right-button menu.
inline constexpr uint32_t CM_RESULTS_QUANT = 15001;
inline constexpr uint32_t CM_RESULTS_ELLIP = 15009;
inline constexpr uint32_t CM_RESULTS_GAUSS = 15010;
inline constexpr uint32_t CM_RESULTS_TOPHAT = 15012;
inline constexpr uint32_t CM_RESULTS_DIVERGENCE = 15014;
inline constexpr uint32_t CM_RESULTS_HISTOGRAM = 15017;
inline constexpr uint32_t CM_RESULTS_STATISTICS = 15018;
inline constexpr uint32_t CM_RESULTS_RESET_STATISTICS = 15023;
inline constexpr uint32_t CM_RESULTS_COPY = 15005;

// The computation switches of the menu (Quant, Ellip, Gauss, Tophat, Divergence, Histogram,
// Statistics). IsComputationItem: the id is one of them. ComputationOn: its switch is on.
// ToggleComputation: on becomes off and off on; false (nothing changed) for other ids.
inline constexpr uint32_t kComputationItems[] = {CM_RESULTS_QUANT,      CM_RESULTS_ELLIP,      CM_RESULTS_GAUSS,
                                                 CM_RESULTS_TOPHAT,     CM_RESULTS_DIVERGENCE, CM_RESULTS_HISTOGRAM,
                                                 CM_RESULTS_STATISTICS};
bool IsComputationItem(uint32_t id);
bool ComputationOn(const DRAComputationsStruct& computations, uint32_t id);
bool ToggleComputation(DRAComputationsStruct& computations, uint32_t id);

struct TResultsLayout {
  static constexpr int kMaxColumns = 5;

  int ValuesLoc = 0;    // x of the first value column
  int ValuesWidth = 0;  // width of one value column
  int UnitsLoc = 0;     // x of the units column
  int ItemHeight = 0;   // height of one text line
  int NumColumns = 1;   // value columns shown
  int Column = 0;       // first value column shown (horizontal scroll position)
  int TopIndex = 0;     // first row shown (vertical scroll position)
  int MaxIndex = 0;     // largest TopIndex
  int ItemsDisplayed = 0;
  // Horizontal scroll range 0..HorzMax (statistics on), vertical 0..MaxIndex; a bar is shown
  // when its range is not empty.
  int HorzMax = 0;
  bool HorzEnabled = false;
  bool VertEnabled = false;

  // Lays the table out for a client area of width x height and `rows` rows; resetScroll puts
  // the vertical position back to the first row (so does a table that fits). A value column is
  // as wide as eleven digits, or as `widestValue` (pixels; WidestValue) and a gap of one
  // digit when that is wider, so that neighbouring columns never run together.
  void Size(int width, int height, int rows, bool statistics, bool resetScroll, int widestValue = 0);

  // A scroll-bar action with the thumb position; the new position is clamped to the range.
  // Vertical: a line is one row, a page ItemsDisplayed - 1 rows. Horizontal: a line is one
  // column, a page goes to the first or last position.
  enum class Scroll { LineUp, LineDown, PageUp, PageDown, Thumb, Other };
  void VScroll(Scroll action, int thumb);
  void HScroll(Scroll action, int thumb);
};

// Draws the table of `lists` into `bitmap` (its colour table is the window's palette).
// energyOfBeamSet: Computations.EnergyOfBeam != 0 (no thousands separators then).
// The width in pixels of the widest value or statistic text of `lists` as DrawResults shows
// it (totals with thousands commas unless a beam energy is set).
int WidestValue(const TResultLists& lists, bool energyOfBeamSet);

void DrawResults(gdi::Bitmap8& bitmap, const TResultLists& lists, const TResultsLayout& layout,
                 bool energyOfBeamSet);

// The colour table the window uses when no beam view has given one: the system palette with
// the fixed drawing colours.
void DefaultResultsColours(gdi::RgbQuad (&colours)[256]);

}  // namespace dra::views
