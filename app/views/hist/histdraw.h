// The histogram window without its window: bucket layout, scroll positions and the picture
// drawn into the window's client-size 8-bit bitmap.
//
// The histogram record (DRAHistStruct) belongs to the computations; bucket i of HistArray
// covers the pixel values from (i - 32768) x Delta. The window draws one text row per bucket,
// from the bottom up: the bucket's value on the left, a bar in the middle (its length the count
// against the full scale), the count on the right.
//
// Layout (THistLayout), measured with the window's small font (bold, height -10): h = height of
// "00.000e+00", w its width; line L = h + 2; label width W = w + 5; bar area A = client width -
// 2W (at least 0); bottom line y0 = client bottom - 10; rows R = (client height - L - 10) / L.
// Bucket i is drawn on row d = thumbPos_y + R + i - 32768 - NumberOfBuckets / 2 (rows below 0
// are skipped, the loop ends at the first row that does not fit above y0), the row's box from
// y0 - (d + 1) L to y0 - d L.
//
// The horizontal scroll position thumbPos_x (0..100) is the full scale in percent of the
// largest count: S = BarMax x thumbPos_x / 100 (1 % at position 0).
#pragma once

#include <cstdint>
#include <string>

#include "app/engine/compute/results.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/records.h"
#include "platform/gdi/bitmap8.h"

namespace dra::views {

using ::CC_RESULTS_DONE;
inline constexpr uint32_t kHistHelpId = 26004;
inline constexpr int kDisplayDepthId = 12300;
inline constexpr int kBucketSizeId = 12302;
inline constexpr int kBucketSizeSpinId = 12303;
// The edits' return notice (wParam = the edit's id) and the other message handled like it.
using ::CC_EDIT_RETURN;
inline constexpr uint32_t kEditReturnAlias = 0x2403;
// Height of the header strip over the controls (the captions' height + 2).
inline constexpr int kHistHeaderHeight = 22;

struct THistLayout {
  int clientWidth = 0, clientHeight = 0;
  int h = 0, w = 0;  // text height and width of "00.000e+00"
  int L = 0, W = 0, A = 0, y0 = 0, R = 0;
  static THistLayout Make(int clientWidth, int clientHeight);
  // Rows of the whole client height (client height / L), the scroll arithmetic's row count.
  int RowsFit() const { return L > 0 ? clientHeight / L : 0; }
};

// The bucket layout the window gives the record before the first histogram: Max = maxPixel - 1,
// Min = -(Max + 1), Delta = bucketSize (at least 1), NumberOfBuckets = ceil(-Min / Delta) +
// ceil((Max + 1) / Delta).
void InitHistLayout(DRAHistStruct& hist, int maxPixel, int bucketSize);
int HistBucketCount(int maxPixel, int bucketSize);

// The vertical position carried over a change of the bucket count: the same fraction of the
// new range (0 .. newBuckets - rowsFit) as it had of the old one. When the old list fitted
// (no range to take a fraction of), the position goes to the start of the range.
int RescaleThumb(int thumbPos, int oldBuckets, int newBuckets, int rowsFit);

// The full scale of the bars.
double FullScale(double barMax, int thumbPosX);

// Numbers as the window writes them: 15 significant digits.
std::string Digits15(double value);

// Scroll codes.
enum class HistScroll { LineUp, LineDown, PageUp, PageDown, Thumb, Other };
HistScroll HistScrollOf(int code);

// The window's state and what a paint draws.
class THistModel {
 public:
  int thumbPos_x = 100;  // full scale in percent of the largest count
  int thumbPos_y = 0;
  int vLine = 2;
  int vPage = 5;
  int delta = 0;  // the bucket size last written into the "Bucket Size" edit
  bool AdjustYScroll = false;
  int SaveNumberOfBuckets = 0;
  int vMin = 0, vMax = 0;  // the vertical scroll range as last set

  // Set-up: the record's layout (when there is one), the vertical range and position, the
  // steps. pixelBits: the camera's bit depth.
  void Setup(DRAHistStruct* hist, int maxPixel, int pixelBits, int bucketSize, int clientHeight);
  // The computation settings changed (old and new bucket size; the current record).
  void ComputationsChanged(int oldBucketSize, int newBucketSize, const DRAHistStruct* hist);
  // The window's new client height: the page step.
  void Resize(int clientHeight);
  // Scroll bars: the new position (clamped to the range).
  int HScroll(int code, int position);
  int VScroll(int code, int position);

  // What a paint changes besides the picture.
  struct PaintResult {
    bool header = false;      // the header strip was drawn (a record exists)
    bool bars = false;        // bars, labels and counts were drawn
    bool depthText = false;   // "Display Depth" shows DepthText
    std::string DepthText;
    bool bucketText = false;  // "Bucket Size" shows BucketText
    std::string BucketText;
  };
  // Draws into `bitmap` (client size): the background, and with a record the rows and the
  // header strip. densityConv and energyOfBeam: from the computation settings.
  PaintResult Paint(gdi::Bitmap8& bitmap, const DRAHistStruct* hist, const DRAComputationsStruct& computations);
};

}  // namespace dra::views
