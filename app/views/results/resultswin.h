// The results window: an MDI child that shows the result lists of the last completed frame as
// a table (drawn by resultsdraw.h into a client-size 8-bit bitmap).
//
// Messages (passed on by the MDI client; the window's response table):
//   CC_RESULTS (every results stage): copies the last completed frame's results, statistics
//     and pass/fail flags from the hub, rebuilds the values, caption "Frame %d", and draws the
//     table on the next turn of the queue (once for all the stages and notices that came
//     meanwhile), then posts CC_RESULTS_DONE (wParam CC_RESULTS_DONE, lParam the frame) to the
//     MDI client. The notice follows the drawing of the bitmap, not the platform's paint, so it
//     comes after every stage whether or not the screen is repainted (a covered window, a
//     window whose bitmap could not be made): the capture pipeline waits for it.
//   CC_UPDATE_APERTURE, _CAMERA, _COMPUTATIONS, _DISPLAY, WM_MDIMAXIMIZE: re-reads the
//     settings (labels, units, shown groups, layout), then as CC_RESULTS.
//   WM_SIZE: a new bitmap of the client size, colours, layout with the scroll position reset;
//     minimised it posts CC_RESULTS_DONE itself (an iconic window draws nothing).
//   WM_MOVE, WM_SIZE: the placement is written to the registry value "ResultsWindow".
//   WM_VSCROLL, WM_HSCROLL: rows and value columns.
//   WM_LBUTTONDBLCLK: opens Options > Computations (WM_COMMAND 10105 to the MDI client) unless
//     the configuration is locked (Misc.ConfigLockOut).
//   WM_LBUTTONDOWN in context-help mode: WM_COMMAND 26001 to the MDI client.
//   WM_RBUTTONDOWN: the menu of computations (checked as set), "Reset Statistics" and "Copy
//     Results to Clipboard". With the configuration locked the computation items and the
//     reset are greyed and refused; the copy works always. A chosen switch is applied through
//     TConfig::SetComputations, whose notice rebuilds the table.
// Installed in the hub with TConfig::SetResultsWin by SetupWindow (and removed when it goes).
#pragma once

#include <cstdint>
#include <string>

#include "app/engine/compute/results.h"
#include "app/engine/hub/pfproc.h"
#include "app/engine/reslist/reslist.h"
#include "app/views/results/resultsdraw.h"
#include "platform/gdi/bitmap8.h"
#include "platform/ui/mdi.h"
#include "platform/ui/menu.h"

class TConfig;
class TFrameBuffer;

namespace dra::views {

inline constexpr uint32_t CM_OPTIONS_COMPUTATIONS = 10105;
inline constexpr uint32_t kResultsHelpId = 26001;
inline constexpr uint32_t WM_MDIMAXIMIZE = 0x0225;

class TResults : public ui::MdiChild {
 public:
  DRA_RESPONSE_TABLE_DECL;

  // area: the MDI client area the window lives in; config: the hub (its client handle gets
  // the window's notices and commands); frameBuffer: the frame store whose display colours
  // the window copies (may be null).
  TResults(ui::MdiClient& area, TConfig* config, TFrameBuffer* frameBuffer);
  ~TResults() override;

  // The result lists as last built (the one text of results every output shares).
  const TResultLists& Lists() const { return Lists_; }
  // The comma form of the values (what the copy puts on the clipboard).
  std::string ValuesText() const;

  // Copies the colour table of the frame store's display bitmap (the active beam view's
  // palette; a default palette without a store) into the window's bitmap and redraws.
  void NewColors();
  // Writes "ResultsWindow" (nine numbers) to the registry.
  void SaveWindowPlacement();

  const gdi::Bitmap8& Bitmap() const { return Big; }
  const TResultsLayout& Layout() const { return Layout_; }
  ui::Menu& PopupMenu() { return Popup; }
  int FrameNumber() const { return Results.FrameNumber; }

 protected:
  void SetupWindow() override;
  void Paint(ui::Painter& p, const ui::Rect& invalid) override;

 private:
  static constexpr uint32_t kDrawTable = dra::WM_USER + 0x3B2;
  int64_t CcResults(uint64_t, int64_t);
  int64_t CcUpdateConfig(uint64_t message, int64_t);
  int64_t EvSize(uint64_t sizeType, int64_t size);
  int64_t EvMove(uint64_t, int64_t);
  int64_t EvVScroll(uint64_t wParam, int64_t);
  int64_t EvHScroll(uint64_t wParam, int64_t);
  int64_t EvLButtonDown(uint64_t, int64_t);
  int64_t EvLButtonDblClk(uint64_t, int64_t);
  int64_t EvRButtonDown(uint64_t, int64_t point);
  void EvPopup(uint64_t wParam);

  bool Locked() const;
  void NewBigWinG();
  void SizeWindows(bool resetScroll);
  // Draws the table into the bitmap, shows it and reports the results as displayed: on the
  // next turn of the queue (kDrawTable), once however often it is asked for meanwhile.
  void Redraw();
  void DrawTable();
  int64_t EvDrawTable(uint64_t, int64_t);
  void PostResultsDone();

  TConfig* Config;
  TFrameBuffer* FrameBuffer;
  DRAComputationsStruct Computations{};  // the shown groups
  DRAResultsStruct Results{};
  DRAStatisticsStruct Statistics{};
  DRAPassFailFlagStruct PassFailFlags{};
  TResultLists Lists_;
  TResultsLayout Layout_;
  int WidestValue_ = 0;  // pixels: the widest value shown since the results were chosen
  gdi::Bitmap8 Big;
  bool drawPosted_ = false;  // a kDrawTable is waiting
  gdi::RgbQuad Colours[256] = {};
  ui::Menu Popup;
};

}  // namespace dra::views
