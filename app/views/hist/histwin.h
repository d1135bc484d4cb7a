// The histogram window: an MDI child (class and caption "Histogram") that shows the computations'
// displayed histogram of the current frame as horizontal bars, one text row per bucket (the
// drawing and the arithmetic are histdraw.h's). A header strip holds the "Bucket Size" edit
// of the control library (TIntEdit 12302, validator 1..255, with its TIntSpin 12303: it clamps
// when left and reports CC_EDIT_RETURN, a spin press ends with one) and the display-only
// "Display Depth" edit (id 12300: the full scale of the bars).
//
// Messages (the window's response table; the MDI client passes the notices on):
//   CC_RESULTS with the histogram stage (0x1447): draws the histogram into the client-size
//     8-bit bitmap and shows it; while the results window is iconic the window then posts
//     CC_RESULTS_DONE (wParam CC_RESULTS_DONE, lParam the last completed frame) to the MDI
//     client, in its place. The notice follows the drawing of a histogram stage, never a
//     repaint of the screen (an uncovered window, a scroll, a resize), so the capture pipeline
//     gets one per frame shown; it is posted also when the bitmap could not be made.
//   CC_UPDATE_COMPUTATIONS: a new bucket size marks the vertical position for rescaling.
//   CC_EDIT_RETURN (and 0x2403) with id 12302: the bucket size goes to the computation
//     settings (TConfig::SetComputations), unless the configuration is locked
//     (Misc.ConfigLockOut): then nothing changes and the edit shows the size in use again.
//   WM_HSCROLL: full scale in percent of the largest count (0..100); WM_VSCROLL: the buckets.
//   WM_SIZE: a new bitmap, the page step; minimised (while the results window is iconic) it
//     posts CC_RESULTS_DONE itself. WM_MOVE, WM_SIZE: the placement "HistWinWindow".
//   WM_LBUTTONDOWN in context-help mode: WM_COMMAND 26004 to the MDI client.
// Installed in the hub with TConfig::SetHistWin by SetupWindow (removed when it goes).
#pragma once

#include <functional>
#include <memory>

#include "app/views/hist/histdraw.h"
#include "platform/gdi/bitmap8.h"
#include "platform/ui/mdi.h"

class TConfig;
class TIntEdit;
class TIntSpin;
class TTEdit;

namespace dra::views {

class THistWin : public ui::MdiChild {
 public:
  DRA_RESPONSE_TABLE_DECL;

  // resultsIconic: whether the results window is iconic now (the MDI client's
  // TCaptureLinks::ResultsIconic); none: never.
  THistWin(ui::MdiClient& area, TConfig* config, std::function<bool()> resultsIconic = {});
  ~THistWin() override;

  // Copies the active beam view's colours (the frame store's display colour table) and redraws.
  void NewColors();
  void SaveWindowPlacement();
  // Default rectangle: beside the pan/zoom window (panZoom: its outer rectangle), as wide as the
  // MDI client leaves beside the active beam view (beamWidth: its window's width).
  ui::Rect GetSizeAndPosition(const ui::Rect& panZoom, int beamWidth);

  THistModel& Model() { return Model_; }
  const gdi::Bitmap8& Bitmap() const { return Big; }
  TIntEdit* BucketSizeEdit() const { return BucketSize.get(); }
  TIntSpin* BucketSizeSpin() const { return BucketSpin.get(); }
  TTEdit* DisplayDepthEdit() const { return DisplayDepth.get(); }

 protected:
  void SetupWindow() override;
  void Paint(ui::Painter& p, const ui::Rect& invalid) override;

 private:
  int64_t CcUpdateConfig(uint64_t notice, int64_t);
  int64_t CcHist(uint64_t, int64_t stage);
  int64_t EvReturn(uint64_t id, int64_t);
  int64_t EvHScroll(uint64_t wParam, int64_t);
  int64_t EvVScroll(uint64_t wParam, int64_t);
  int64_t EvLButtonDown(uint64_t, int64_t);
  int64_t EvMove(uint64_t, int64_t);
  int64_t EvSize(uint64_t sizeType, int64_t);
  void NewBigWinG();
  // The record's bucket layout and the vertical position for the client height.
  void LayBuckets();
  // Draws the histogram into the bitmap, updates the edits and the scroll bar, shows it.
  void Redraw();
  void PostResultsDone();
  void ShowBucketSize(int size);

  TConfig* Config;
  std::function<bool()> ResultsIconic;
  DRAComputationsStruct Computations{};
  THistModel Model_;
  gdi::Bitmap8 Big;
  gdi::RgbQuad Colours[256] = {};
  std::unique_ptr<TIntEdit> BucketSize;
  std::unique_ptr<TIntSpin> BucketSpin;
  std::unique_ptr<TTEdit> DisplayDepth;
  // The window is sized after it is made: until the first histogram is shown (or the user
  // scrolls) every new size lays the buckets out again, so that the first view starts at the
  // bucket of value 0 near the bottom.
  bool bucketsLaid = false;
};

}  // namespace dra::views
