/*
 * Lays out and draws the results table into an 8-bit bitmap, and maps the menu's computation ids
 * to switches in DRAComputationsStruct. WidestValue measures the lists as they will be shown. Size
 * turns that width and a client size into column positions and scroll ranges, and VScroll and
 * HScroll move within those ranges. DrawResults reads the same layout to place headings and rows,
 * so a layout must be sized first: with the default ItemHeight of zero, every row lands on the
 * heading line.
 */
#include "app/views/results/resultsdraw.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/gdi/dc.h"
#include "platform/gdi/font.h"
#include "platform/gdi/palette.h"

namespace dra::views {

namespace {

constexpr gdi::FontSpec kFont = gdi::kViewText;
constexpr gdi::Color kBlack = gdi::Color::Rgb(0, 0, 0);
constexpr gdi::Color kFail = gdi::Color::Rgb(250, 0, 0);
constexpr gdi::Color kPass = gdi::Color::Rgb(0, 200, 0);

// Column headings: the value columns in order, then the units column.
constexpr const char* kValueHeadings[TResultsLayout::kMaxColumns] = {"Current", "Mean", "Deviation", "Minimum",
                                                                      "Maximum"};
constexpr const char* kUnitsHeading = "Units";

}  // namespace

// A linear search over the seven ids.
bool IsComputationItem(uint32_t id) {
  return std::find(std::begin(kComputationItems), std::end(kComputationItems), id) != std::end(kComputationItems);
}

// Any id outside the list reports off.
bool ComputationOn(const DRAComputationsStruct& c, uint32_t id) {
  switch (id) {
    case CM_RESULTS_QUANT: return c.Quant;
    case CM_RESULTS_ELLIP: return c.Ellip;
    case CM_RESULTS_GAUSS: return c.Gauss;
    case CM_RESULTS_TOPHAT: return c.Tophat;
    case CM_RESULTS_DIVERGENCE: return c.Divergence;
    case CM_RESULTS_HISTOGRAM: return c.Histogram;
    case CM_RESULTS_STATISTICS: return c.Statistics;
    default: return false;
  }
}

// Reads the current state through ComputationOn and writes its negation; an unknown id returns
// false and leaves the struct unchanged.
bool ToggleComputation(DRAComputationsStruct& c, uint32_t id) {
  const bool on = !ComputationOn(c, id);
  switch (id) {
    case CM_RESULTS_QUANT: c.Quant = on; break;
    case CM_RESULTS_ELLIP: c.Ellip = on; break;
    case CM_RESULTS_GAUSS: c.Gauss = on; break;
    case CM_RESULTS_TOPHAT: c.Tophat = on; break;
    case CM_RESULTS_DIVERGENCE: c.Divergence = on; break;
    case CM_RESULTS_HISTOGRAM: c.Histogram = on; break;
    case CM_RESULTS_STATISTICS: c.Statistics = on; break;
    default: return false;
  }
  return true;
}

void TResultsLayout::Size(int width, int height, int rows, bool statistics, bool resetScroll, int widestValue) {
  // The label column is a fixed 15 characters wide, for example 90 pixels at 6 pixels a character.
  ValuesLoc = gdi::TextWidth(kFont, "XXXXXXXXXXXXXXX");
  ItemHeight = gdi::MetricsOf(kFont).height;
  // For example, with a widestValue of 70 and a 6-pixel digit, the width is max(66, 76) = 76.
  ValuesWidth = std::max(gdi::TextWidth(kFont, "00000000000"), widestValue + gdi::TextWidth(kFont, "0"));
  const int unitsWidth = gdi::TextWidth(kFont, "XXXXXXXX");
  if (statistics) {
    // Counts the columns that fit between the label and units columns; for example, a width of 400
    // gives (400 - 90 - 48) / 66 = 3, so HorzMax becomes 2.
    NumColumns = std::clamp((width - ValuesLoc - unitsWidth) / ValuesWidth, 1, kMaxColumns);
    // Pulls Column back so that the shown columns never pass the fifth.
    Column = std::min(Column, kMaxColumns - NumColumns);
    HorzMax = kMaxColumns - NumColumns;
    HorzEnabled = true;
  } else {
    NumColumns = 1;
    Column = 0;
    HorzMax = 0;
    HorzEnabled = false;
  }
  UnitsLoc = ValuesLoc + ValuesWidth * NumColumns;
  // Rows plus the heading line and the blank line fitting inside the height also resets the
  // position.
  if (resetScroll || (rows + 2) * ItemHeight < height) TopIndex = 0;
  // Counts the text lines below the heading; the page step is one less than this.
  ItemsDisplayed = height / ItemHeight - 1;
  // Rows below the headings and the blank line; at the largest position the last row is the
  // bottom line, and a table that fits has no vertical scrolling.
  const int fullRows = std::max(height / ItemHeight - 2, 0);
  // For example, a height of 130 with 13-pixel lines gives 8 full rows, so 20 rows give a MaxIndex
  // of 12.
  MaxIndex = std::max(rows - fullRows, 0);
  VertEnabled = MaxIndex >= 1;
  if (!VertEnabled) MaxIndex = 0;
  // Keeps an earlier position inside the new range after a resize.
  TopIndex = std::clamp(TopIndex, 0, MaxIndex);
}

void TResultsLayout::VScroll(Scroll action, int thumb) {
  int pos = TopIndex;
  switch (action) {
    case Scroll::LineUp: pos -= 1; break;
    case Scroll::LineDown: pos += 1; break;
    case Scroll::PageUp: pos -= ItemsDisplayed - 1; break;
    case Scroll::PageDown: pos += ItemsDisplayed - 1; break;
    case Scroll::Thumb: pos = thumb; break;
    case Scroll::Other: break;
  }
  TopIndex = std::clamp(pos, 0, MaxIndex);
}

void TResultsLayout::HScroll(Scroll action, int thumb) {
  int pos = Column;
  switch (action) {
    case Scroll::LineUp: pos -= 1; break;
    case Scroll::LineDown: pos += 1; break;
    // A horizontal page jumps straight to the first or last position.
    case Scroll::PageUp: pos = 0; break;
    case Scroll::PageDown: pos = HorzMax; break;
    case Scroll::Thumb: pos = thumb; break;
    case Scroll::Other: break;
  }
  Column = std::clamp(pos, 0, HorzMax);
}

namespace {

bool ShownWithCommas(const TResultLists& lists, int row, bool energyOfBeamSet) {
  // Thousands separators apply only when no beam energy is set and the label contains "Total".
  return !energyOfBeamSet && std::strstr(lists.Label(row), "Total") != nullptr;
}

// A value as the table shows it.
void ShownValue(const char* text, bool commas, char (&shown)[TResultLists::kValueSize]) {
  // Copies the text into the fixed buffer, truncated to fit, before Commas edits it in place.
  std::snprintf(shown, sizeof shown, "%s", text);
  if (commas) TResultLists::Commas(shown);
}

}  // namespace

int WidestValue(const TResultLists& lists, bool energyOfBeamSet) {
  int widest = 0;
  char shown[TResultLists::kValueSize];
  // The lists end at the first empty label or at kRows.
  for (int row = 0; row < TResultLists::kRows && lists.Label(row)[0] != 0; ++row) {
    // Rows whose label starts with "--" are skipped, so their dashes never widen a value column.
    if (std::strncmp(lists.Label(row), "--", 2) == 0) continue;  // a group's rule runs across the columns
    const bool commas = ShownWithCommas(lists, row, energyOfBeamSet);
    ShownValue(lists.Value(row), commas, shown);
    widest = std::max(widest, gdi::TextWidth(kFont, shown));
    if (!lists.StatisticsOn()) continue;
    for (int s = 0; s < TResultLists::kStatColumns; ++s) {
      ShownValue(lists.Stat(row, s), commas, shown);
      widest = std::max(widest, gdi::TextWidth(kFont, shown));
    }
  }
  return widest;
}

void DrawResults(gdi::Bitmap8& bitmap, const TResultLists& lists, const TResultsLayout& layout,
                 bool energyOfBeamSet) {
  // An empty bitmap draws nothing.
  if (bitmap.Empty()) return;
  gdi::DC dc(bitmap);
  dc.FillRect(bitmap.Bounds(), gdi::kWindowColour);
  dc.SelectFont(kFont);
  dc.SetTextColor(kBlack);
  dc.SetBkColor(gdi::kWindowColour);
  // An opaque background lets later text cover earlier text drawn on the same line.
  dc.SetBkMode(gdi::BkMode::Opaque);

  // Headings (the label column has none).
  dc.TextOut(layout.UnitsLoc, 0, kUnitsHeading);
  // The headings start at Column; the bound keeps Column + j inside kValueHeadings.
  for (int j = 0; j < layout.NumColumns && layout.Column + j < TResultsLayout::kMaxColumns; ++j)
    dc.TextOut(layout.ValuesLoc + j * layout.ValuesWidth, 0, kValueHeadings[layout.Column + j]);

  const bool statistics = lists.StatisticsOn();
  // Rows start on the third line, after the headings and the blank line.
  int y = 2 * layout.ItemHeight;
  for (int row = std::max(layout.TopIndex, 0); row < TResultLists::kRows && lists.Label(row)[0] != 0;
       ++row, y += layout.ItemHeight) {
    // Stops at the bottom of the bitmap.
    if (y >= bitmap.Height()) break;
    const bool commas = ShownWithCommas(lists, row, energyOfBeamSet);
    auto value = [&](int x, const char* text) {
      char shown[TResultLists::kValueSize];
      ShownValue(text, commas, shown);
      dc.TextOut(x, y, shown);
    };
    dc.SetTextColor(kBlack);
    dc.TextOut(layout.UnitsLoc, y, lists.Unit(row));
    const int flag = lists.Flag(row);
    // A flag of -1 means fail and 1 means pass; any other value is drawn in black.
    const gdi::Color verdict = flag == -1 ? kFail : flag == 1 ? kPass : kBlack;
    if (!statistics) {
      dc.SetTextColor(verdict);
      value(layout.ValuesLoc, lists.Value(row));
    } else if (layout.Column == 0) {
      dc.SetTextColor(verdict);
      value(layout.ValuesLoc, lists.Value(row));
      dc.SetTextColor(kBlack);
      for (int j = 0; j + 1 < layout.NumColumns; ++j)
        value(layout.ValuesLoc + (j + 1) * layout.ValuesWidth, lists.Stat(row, j));
    } else {
      dc.SetTextColor(kBlack);
      for (int j = 0; j < layout.NumColumns; ++j) {
        // Column j shows statistic Column + j - 1; for example, Column 2 with 3 columns shows
        // statistics 1 to 3, matching the headings Deviation, Minimum and Maximum.
        const int s = layout.Column + j - 1;
        if (s < TResultLists::kStatColumns) value(layout.ValuesLoc + j * layout.ValuesWidth, lists.Stat(row, s));
      }
    }
    dc.SetTextColor(kBlack);
    // The label is drawn last and opaque, so it covers any earlier text of the row that reaches
    // into it.
    dc.TextOut(0, y, lists.Label(row));
  }
}

void DefaultResultsColours(gdi::RgbQuad (&colours)[256]) {
  gdi::Palette palette = gdi::Palette::System();
  // Replaces the palette's fixed entries with white, black and magenta before the table is built.
  palette.SetFixedColours({255, 255, 255, 0}, {0, 0, 0, 0}, {255, 0, 255, 0});
  palette.ToColourTable(colours);
}

}  // namespace dra::views
