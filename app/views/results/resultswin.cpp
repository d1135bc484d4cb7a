/*
 * Implements the results MDI child, which pulls results, statistics and pass/fail flags from the
 * hub, turns them into result lists, lays them out with scroll bars and draws the table into an
 * 8-bit bitmap that Paint copies to the screen. CcUpdateConfig rebuilds the labels from the
 * computation settings and then runs CcResults, which rebuilds the values. Both end in Redraw,
 * which uses drawPosted_ and a posted kDrawTable so that many requests lead to one DrawTable.
 * Scrolling redraws the bitmap directly. Menu choices change nothing locally: they go to the hub,
 * and its notice updates the window.
 */
#include "app/views/results/resultswin.h"

#include <cstdio>

#include "app/engine/capture/capture.h"
#include "app/engine/compute/compute.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/views/viewbits.h"
#include "platform/base/queue.h"
#include "platform/ui/clipboard.h"

namespace dra::views {

namespace {

// Popup and EndPopup enclose the items. Every item id is routed to EvPopup by the response table.
const ui::MenuEntry kPopupMenu[] = {
    {ui::MenuEntry::Popup, 0, "Results"},
    {ui::MenuEntry::Item, CM_RESULTS_QUANT, "&Quantitative"},
    {ui::MenuEntry::Item, CM_RESULTS_ELLIP, "&Elliptical"},
    {ui::MenuEntry::Item, CM_RESULTS_GAUSS, "&Gaussian"},
    {ui::MenuEntry::Item, CM_RESULTS_TOPHAT, "&Top Hat"},
    {ui::MenuEntry::Item, CM_RESULTS_DIVERGENCE, "&Divergence"},
    {ui::MenuEntry::Item, CM_RESULTS_HISTOGRAM, "&Histogram"},
    {ui::MenuEntry::Item, CM_RESULTS_STATISTICS, "&Statistics"},
    {ui::MenuEntry::Item, CM_RESULTS_RESET_STATISTICS, "&Reset Statistics"},
    {ui::MenuEntry::Separator},
    {ui::MenuEntry::Item, CM_RESULTS_COPY, "&Copy Results to Clipboard"},
    {ui::MenuEntry::EndPopup},
};

// Thumb position and thumb track both map to Thumb, so dragging scrolls while the thumb moves. Any
// other code becomes Other for TResultsLayout to handle.
TResultsLayout::Scroll ScrollOf(uint16_t code) {
  using S = TResultsLayout::Scroll;
  switch (code) {
    case ui::SB_LINEUP: return S::LineUp;
    case ui::SB_LINEDOWN: return S::LineDown;
    case ui::SB_PAGEUP: return S::PageUp;
    case ui::SB_PAGEDOWN: return S::PageDown;
    case ui::SB_THUMBPOSITION:
    case ui::SB_THUMBTRACK: return S::Thumb;
    default: return S::Other;
  }
}

}  // namespace

// All nine menu ids share EvPopup, which tells them apart by the low word of wParam.
DRA_RESPONSE_TABLE(TResults, ui::MdiChild,
                   dra::OnCommand<&TResults::EvPopup>(CM_RESULTS_QUANT),
                   dra::OnCommand<&TResults::EvPopup>(CM_RESULTS_ELLIP),
                   dra::OnCommand<&TResults::EvPopup>(CM_RESULTS_GAUSS),
                   dra::OnCommand<&TResults::EvPopup>(CM_RESULTS_TOPHAT),
                   dra::OnCommand<&TResults::EvPopup>(CM_RESULTS_DIVERGENCE),
                   dra::OnCommand<&TResults::EvPopup>(CM_RESULTS_HISTOGRAM),
                   dra::OnCommand<&TResults::EvPopup>(CM_RESULTS_STATISTICS),
                   dra::OnCommand<&TResults::EvPopup>(CM_RESULTS_RESET_STATISTICS),
                   dra::OnCommand<&TResults::EvPopup>(CM_RESULTS_COPY),
                   dra::OnMessage<&TResults::CcResults>(CC_RESULTS),
                   dra::OnMessage<&TResults::CcUpdateConfig>(CC_UPDATE_APERTURE),
                   dra::OnMessage<&TResults::CcUpdateConfig>(CC_UPDATE_CAMERA),
                   dra::OnMessage<&TResults::CcUpdateConfig>(CC_UPDATE_COMPUTATIONS),
                   dra::OnMessage<&TResults::CcUpdateConfig>(CC_UPDATE_DISPLAY),
                   dra::OnMessage<&TResults::CcUpdateConfig>(WM_MDIMAXIMIZE),
                   dra::OnMessage<&TResults::EvSize>(dra::WM_SIZE),
                   dra::OnMessage<&TResults::EvMove>(dra::WM_MOVE),
                   dra::OnMessage<&TResults::EvVScroll>(dra::WM_VSCROLL),
                   dra::OnMessage<&TResults::EvHScroll>(dra::WM_HSCROLL),
                   dra::OnMessage<&TResults::EvLButtonDown>(dra::WM_LBUTTONDOWN),
                   dra::OnMessage<&TResults::EvLButtonDblClk>(dra::WM_LBUTTONDBLCLK),
                   dra::OnMessage<&TResults::EvRButtonDown>(dra::WM_RBUTTONDOWN),
                   dra::OnMessage<&TResults::EvDrawTable>(TResults::kDrawTable))

TResults::TResults(ui::MdiClient& area, TConfig* config, TFrameBuffer* frameBuffer)
    : ui::MdiChild(area, "Results Display"), Config(config), FrameBuffer(frameBuffer) {
  SetClassName("Results");
  DefaultResultsColours(Colours);
  Popup.Build(kPopupMenu);
  // A chosen item is posted as WM_COMMAND to this window, so it takes the same path as a command
  // arriving by any other route. Without a handle the choice is dropped.
  Popup.OnChoose([this](uint32_t id) {
    if (GetHandle()) dra::PostMessage(GetHandle(), dra::WM_COMMAND, id, 0);
  });
}

TResults::~TResults() {
  Popup.ClosePopup();
  // The hub is cleared only while it still points at this window, so another registered window is
  // left alone.
  if (Config && Config->GetResultsWin() == this) Config->SetResultsWin(nullptr);
}

void TResults::SetupWindow() {
  SetClosable(false);
  // Minimised, the window sits at (10, 10) of the MDI area. (Set while it is still hidden.)
  ui::WindowPlacement placement = GetPlacement();
  placement.flags |= ui::WPF_SETMINPOSITION;
  placement.minPosition = {10, 10};
  placement.showCmd = ui::SW_HIDE;
  SetPlacement(placement);
  // The bitmap and colours come before the first CcUpdateConfig, so that its drawing has a target.
  // Without Config the zeroed Results give the caption "Frame 0".
  NewBigWinG();
  NewColors();
  Computations = {};
  Results = {};
  Statistics = {};
  if (Config) Config->SetResultsWin(this);
  CcUpdateConfig(0, 0);
}

// ---- Lists and notices -------------------------------------------------------------------

int64_t TResults::CcUpdateConfig(uint64_t, int64_t) {
  if (!Config) return 0;
  Computations = Config->GetComputations();
  // ResultListContextOf still sees the frame number of the previous results, because CcResults
  // reads the new ones only afterwards.
  TResultListContext context = ResultListContextOf(*Config, Results.FrameNumber);
  context.Computations = Computations;
  Lists_.MakeLabelsList(context);
  WidestValue_ = 0;  // the columns fit the new choice of results from its first frame on
  // Must follow MakeLabelsList, since the layout takes its row count from the rebuilt list. False
  // keeps the scroll position.
  SizeWindows(false);
  return CcResults(0, 0);
}

int64_t TResults::CcResults(uint64_t, int64_t) {
  if (Config) {
    Results = Config->GetResults(true);
    PassFailFlags = Config->GetPassFailFlag();
    Statistics = Config->GetStatistics();
    TResultListContext context = ResultListContextOf(*Config, Results.FrameNumber);
    context.Computations = Computations;
    Lists_.MakeValuesList(context, Results, Statistics, PassFailFlags);
    // The columns widen for a wider value and keep their width after it, so that they do not
    // jump from frame to frame.
    const int widest = WidestValue(Lists_, Computations.EnergyOfBeam != 0.0);
    if (widest > WidestValue_) {
      WidestValue_ = widest;
      SizeWindows(false);
    }
  }
  char caption[32];
  // Thirty-two bytes hold "Frame " and any int. snprintf truncates regardless.
  std::snprintf(caption, sizeof caption, "Frame %d", static_cast<int>(Results.FrameNumber));
  SetCaption(caption);
  Redraw();
  return 0;
}

std::string TResults::ValuesText() const {
  std::string text;
  Lists_.GetValues(text);
  return text;
}

// ---- Drawing -----------------------------------------------------------------------------

void TResults::NewBigWinG() {
  const ui::Rect client = ClientRect();
  // Before the window exists the client area is empty, so Big stays empty. DrawResults then draws
  // nothing, but DrawTable still posts the notice.
  Big = NewViewBitmap(client.Width(), client.Height(), Colours);
}

void TResults::NewColors() {
  if (FrameBuffer) {
    const gdi::WinGInfo& info = FrameBuffer->GetBitmapInfo();
    // Without a frame buffer, Colours keeps the defaults set in the constructor.
    for (int i = 0; i < 256; ++i) Colours[i] = info.ColorTable[i];
  }
  if (!Big.Empty()) Big.SetColours(Colours);
  Redraw();
}

void TResults::SizeWindows(bool resetScroll) {
  const ui::Rect client = ClientRect();
  // For example, at 420 pixels with statistics this gives two value columns and HorzMax 3.
  Layout_.Size(client.Width(), client.Height(), Lists_.RowCount(), Computations.Statistics, resetScroll,
               WidestValue_);
  SetScrollRange(ui::ScrollBar::Horizontal, 0, Layout_.HorzMax);
  SetScrollPos(ui::ScrollBar::Horizontal, Layout_.Column);
  EnableScrollBar(ui::ScrollBar::Horizontal, Layout_.HorzEnabled);
  // The horizontal bar shows only when there are columns out of view. The vertical bar shows
  // whenever it is enabled.
  ShowScrollBar(ui::ScrollBar::Horizontal, Layout_.HorzEnabled && Layout_.HorzMax > 0);
  SetScrollRange(ui::ScrollBar::Vertical, 0, Layout_.MaxIndex);
  SetScrollPos(ui::ScrollBar::Vertical, Layout_.TopIndex);
  // A page is one row less than the rows shown, so one row stays in view: a page down from 0 lands
  // on ItemsDisplayed - 1. The max keeps the step at least 1 when fewer than two rows fit.
  SetScrollSteps(ui::ScrollBar::Vertical, 1, std::max(Layout_.ItemsDisplayed - 1, 1));
  EnableScrollBar(ui::ScrollBar::Vertical, Layout_.VertEnabled);
  ShowScrollBar(ui::ScrollBar::Vertical, Layout_.VertEnabled);
}

void TResults::Redraw() {
  // One drawing per turn of the queue: the stages of a frame (and the notices of one change)
  // come several at a time, and each would draw the whole table again. A window without a
  // handle draws at once.
  if (drawPosted_) return;
  // If the post fails, the table is drawn at once below.
  if (GetHandle() && dra::PostMessage(GetHandle(), kDrawTable, 0, 0)) {
    drawPosted_ = true;
    return;
  }
  DrawTable();
}

int64_t TResults::EvDrawTable(uint64_t, int64_t) {
  // Paint may already have drawn the table and cleared the flag. The queued message then does
  // nothing and no second notice is posted.
  if (drawPosted_) DrawTable();
  return 0;
}

void TResults::DrawTable() {
  // Cleared first, so a Redraw asked for during the drawing posts again.
  drawPosted_ = false;
  DrawResults(Big, Lists_, Layout_, Computations.EnergyOfBeam != 0.0);
  Invalidate();
  PostResultsDone();
}

void TResults::PostResultsDone() {
  if (Config && Config->GetClient())
    dra::PostMessage(Config->GetClient(), CC_RESULTS_DONE, CC_RESULTS_DONE, Results.FrameNumber);
}

void TResults::Paint(ui::Painter& p, const ui::Rect& invalid) {
  if (drawPosted_) DrawTable();  // the window system's paint comes first: the table as it is now
  const ui::IndexedView v = ViewOf(Big);
  if (!v.Valid()) return ui::MdiChild::Paint(p, invalid);
  p.DrawIndexed(v, 0, 0);
}

// ---- Window messages ---------------------------------------------------------------------

int64_t TResults::EvSize(uint64_t sizeType, int64_t) {
  // The placement is saved first. The bitmap is remade before SizeWindows, and NewColors comes
  // last because its Redraw must use the new bitmap and layout.
  if (sizeType == ui::SIZE_MINIMIZED) PostResultsDone();
  SaveWindowPlacement();
  NewBigWinG();
  SizeWindows(true);
  NewColors();
  return 0;
}

int64_t TResults::EvMove(uint64_t, int64_t) {
  SaveWindowPlacement();
  return 0;
}

void TResults::SaveWindowPlacement() {
  if (!Config || !IsCreated()) return;
  Config->WritePlacement("ResultsWindow", ui::FormatPlacement(PlacementToStore()).c_str());
}

int64_t TResults::EvVScroll(uint64_t wParam, int64_t) {
  // The low word is the scroll code and the high word the thumb position. Only the bitmap is
  // redrawn here, with no CC_RESULTS_DONE, because the values are unchanged.
  Layout_.VScroll(ScrollOf(dra::LoWord(wParam)), dra::HiWord(wParam));
  SetScrollPos(ui::ScrollBar::Vertical, Layout_.TopIndex);
  DrawResults(Big, Lists_, Layout_, Computations.EnergyOfBeam != 0.0);
  Invalidate();
  return 0;
}

int64_t TResults::EvHScroll(uint64_t wParam, int64_t) {
  Layout_.HScroll(ScrollOf(dra::LoWord(wParam)), dra::HiWord(wParam));
  SetScrollPos(ui::ScrollBar::Horizontal, Layout_.Column);
  // Re-running the layout after the column moves keeps the bars and the units position consistent
  // with the new column.
  SizeWindows(false);
  DrawResults(Big, Lists_, Layout_, Computations.EnergyOfBeam != 0.0);
  Invalidate();
  return 0;
}

bool TResults::Locked() const { return Config && Config->GetMisc().ConfigLockOut != 0; }

int64_t TResults::EvLButtonDown(uint64_t, int64_t) {
  // Outside context-help mode a left click does nothing.
  if (Config && Config->GetContextHelp()) dra::PostMessage(Config->GetClient(), dra::WM_COMMAND, kResultsHelpId, 0);
  return 0;
}

int64_t TResults::EvLButtonDblClk(uint64_t, int64_t) {
  if (!Config || Locked()) return 0;
  // Sent synchronously. Only the lock is checked here, not a holding run.
  dra::SendMessage(Config->GetClient(), dra::WM_COMMAND, CM_OPTIONS_COMPUTATIONS, 0);
  return 0;
}

int64_t TResults::EvRButtonDown(uint64_t, int64_t point) {
  // A Veltrim or gain run puts the computations back at its end: their items are greyed
  // meanwhile, as the menu bar's are (the hub refuses the change whatever its route).
  const bool locked = Locked();
  const bool held = Config && Config->HoldingRun() != nullptr;
  for (uint32_t id : kComputationItems) {
    // Check marks come from the window's copy of the computations, which is the last one the hub
    // announced.
    Popup.SetChecked(id, ComputationOn(Computations, id));
    Popup.SetEnabled(id, !locked && !held);
  }
  Popup.SetEnabled(CM_RESULTS_RESET_STATISTICS, !locked);
  // lParam packs client x and y as 16-bit halves. The casts keep negative coordinates negative.
  const ui::Point at = ClientToScreen({static_cast<int16_t>(dra::LoWord(static_cast<uint64_t>(point))),
                                       static_cast<int16_t>(dra::HiWord(static_cast<uint64_t>(point)))});
  Popup.TrackPopup(0, at.x, at.y);
  return 0;
}

void TResults::EvPopup(uint64_t wParam) {
  const uint32_t id = dra::LoWord(wParam);
  if (!Config) return;
  if (id == CM_RESULTS_COPY) {
    // Only reads the lists: the settings stay as they are.
    ui::SetClipboardText(ValuesText());
    return;
  }
  // Everything else changes the computations: refused while the configuration is locked (and by
  // the hub while a run holds them).
  if (Locked()) return;
  // Works on a copy. Computations changes only when the hub's notice reaches CcUpdateConfig.
  DRAComputationsStruct computations = Computations;
  if (id == CM_RESULTS_RESET_STATISTICS) {
    // After a reset, the unchanged copy still goes to SetComputations, so the hub's notice
    // rebuilds the table with the cleared statistics.
    if (TComputations* compute = Config->GetCompute()) compute->ResetStatistics();
  } else if (!ToggleComputation(computations, id)) {
    return;
  }
  Config->SetComputations(computations);
}

}  // namespace dra::views
