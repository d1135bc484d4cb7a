// The histogram window.
#include "app/views/hist/histwin.h"

#include <QLabel>

#include "app/dialogs/controls/edits.h"
#include "app/dialogs/controls/spin.h"

#include "app/engine/compute/compute.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/views/viewbits.h"
#include "platform/base/queue.h"
#include "platform/gdi/palette.h"
#include "platform/ui/qt_bridge.h"

namespace dra::views {

namespace {

// Only CC_RESULTS carrying this stage value makes CcHist draw; every other stage is ignored.
constexpr long kHistogramStage = RESULTS_HISTOGRAM;

// Puts a 20-pixel-high bold caption on white in the header strip at x. The parent widget owns the
// label, so nothing here deletes it.
QLabel* AddCaption(QWidget* parent, const char* text, int x, int width) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setGeometry(x, 0, width, 20);
  label->setStyleSheet(QStringLiteral("background: white; font-weight: bold; font-size: 10px;"));
  return label;
}

}  // namespace

// The CC_EDIT_RETURN and kEditReturnAlias messages both go to EvReturn, which tells the edits
// apart by the id in wParam.
DRA_RESPONSE_TABLE(THistWin, ui::MdiChild,
                   dra::OnMessage<&THistWin::CcUpdateConfig>(CC_UPDATE_COMPUTATIONS),
                   dra::OnMessage<&THistWin::CcHist>(CC_RESULTS),
                   dra::OnMessage<&THistWin::EvReturn>(CC_EDIT_RETURN),
                   dra::OnMessage<&THistWin::EvReturn>(kEditReturnAlias),
                   dra::OnMessage<&THistWin::EvHScroll>(dra::WM_HSCROLL),
                   dra::OnMessage<&THistWin::EvVScroll>(dra::WM_VSCROLL),
                   dra::OnMessage<&THistWin::EvLButtonDown>(dra::WM_LBUTTONDOWN),
                   dra::OnMessage<&THistWin::EvMove>(dra::WM_MOVE),
                   dra::OnMessage<&THistWin::EvSize>(dra::WM_SIZE))

THistWin::THistWin(ui::MdiClient& area, TConfig* config, std::function<bool()> resultsIconic)
    : ui::MdiChild(area, "Histogram"), Config(config), ResultsIconic(std::move(resultsIconic)) {
  // Without a hub the cached settings stay value-initialised, so the first ShowBucketSize shows 0.
  if (Config) Computations = Config->GetComputations();
  gdi::Palette p = gdi::Palette::System();
  // These are the colours used until NewColors copies a frame buffer's table over them.
  p.SetFixedColours({255, 255, 255, 0}, {0, 0, 0, 0}, {255, 0, 255, 0});
  p.ToColourTable(Colours);
}

THistWin::~THistWin() {
  // The controls go before the window they sit in.
  DisplayDepth.reset();
  BucketSpin.reset();
  BucketSize.reset();
  // The hub slot is cleared only while it still points here, so a histogram window installed later
  // keeps its registration.
  if (Config && Config->GetHistWin() == this) Config->SetHistWin(nullptr);
}

void THistWin::SetupWindow() {
  ui::MdiChild::SetupWindow();
  ShowScrollBar(ui::ScrollBar::Horizontal, true);
  ShowScrollBar(ui::ScrollBar::Vertical, true);
  SetClosable(false);

  QWidget* client = ClientWidget();
  AddCaption(client, "   Bucket Size", 0, 100);
  AddCaption(client, "    Display Depth", 180, 120);
  // The control library's edit and spin: a typed size is clamped to 1..255 when the edit is
  // left or Enter reaches it, and every press of the spin ends with an Enter on the edit; each
  // reports CC_EDIT_RETURN with the edit's id to this window.
  BucketSize = std::make_unique<TIntEdit>(this, "", kBucketSizeId, kBucketSizeSpinId, 100, 0, 64, 20, 4, true, true);
  BucketSize->SetValidator(new TIntValidator(1, 255));
  BucketSize->Create();
  BucketSpin = std::make_unique<TIntSpin>(this, kBucketSizeSpinId, 1, 1, 255, BucketSize.get(), false);
  BucketSpin->Create();
  // Display only: it shows the full scale and hands the focus back.
  DisplayDepth = std::make_unique<TTEdit>(this, kDisplayDepthId, "", 300, 0, 64, 20, 16);
  DisplayDepth->SetFocus(false);
  DisplayDepth->Create();

  // The bitmap is made before NewColors so that its Redraw has a target. LayBuckets then fixes the
  // vertical range and thumb. The horizontal bar is the full scale in percent, from 0 to 100.
  NewBigWinG();
  NewColors();
  LayBuckets();
  SetScrollRange(ui::ScrollBar::Horizontal, 0, 100);
  SetScrollPos(ui::ScrollBar::Horizontal, Model_.thumbPos_x);
  ShowBucketSize(Computations.BucketSize);
  // The hub gets the window only once its controls and bitmap exist.
  if (Config) Config->SetHistWin(this);
}

void THistWin::LayBuckets() {
  const int height = ClientRect().Height();
  // Without a hub the layout assumes 8-bit pixels with values 0..255.
  const int maxPixel = Config ? Config->GetMaxPixel() : 256;
  const int bits = Config ? Config->GetPixelBits() : 8;
  Model_.Setup(Config ? Config->GetHistogram() : nullptr, maxPixel, bits, Computations.BucketSize, height);
  SetScrollRange(ui::ScrollBar::Vertical, Model_.vMin, Model_.vMax);
  SetScrollPos(ui::ScrollBar::Vertical, Model_.thumbPos_y);
}

void THistWin::NewBigWinG() {
  const ui::Rect c = ClientRect();
  // The bitmap always matches the current client size, so each resize replaces it.
  Big = NewViewBitmap(c.Width(), c.Height(), Colours);
}

void THistWin::NewColors() {
  // With no frame buffer the previous Colours are kept, which are at first the constructor's
  // palette.
  if (TFrameBuffer* store = Config ? Config->GetFrameBuffer() : nullptr) {
    const gdi::WinGInfo& info = store->GetBitmapInfo();
    for (int i = 0; i < 256; ++i) Colours[i] = info.ColorTable[i];
  }
  if (!Big.Empty()) Big.SetColours(Colours);
  Redraw();
}

void THistWin::ShowBucketSize(int size) {
  if (BucketSize) BucketSize->SetValue(size);
}

void THistWin::Redraw() {
  const DRAHistStruct* hist = Config ? Config->GetHistogram() : nullptr;
  // The live settings are read when a hub exists, so a bucket-size change is drawn even before
  // CcUpdateConfig has updated the cached copy.
  const DRAComputationsStruct comps = Config ? Config->GetComputations() : Computations;
  if (!Big.Empty()) {
    const THistModel::PaintResult r = Model_.Paint(Big, hist, comps);
    if (r.depthText && DisplayDepth) DisplayDepth->SetText(r.DepthText);
    if (r.bucketText) ShowBucketSize(Model_.delta);
    // Paint can rescale the thumb after a bucket-size change, for example thumb 247 with 512 old
    // buckets and 172 new ones, so the range and position are set again.
    if (r.header) {
      SetScrollRange(ui::ScrollBar::Vertical, Model_.vMin, Model_.vMax);
      SetScrollPos(ui::ScrollBar::Vertical, Model_.thumbPos_y);
    }
  }
  if (IsCreated()) Invalidate();
}

void THistWin::Paint(ui::Painter& p, const ui::Rect& invalid) {
  const ui::IndexedView v = ViewOf(Big);
  // Until a bitmap exists the base class paints the client.
  if (!v.Valid()) return ui::MdiChild::Paint(p, invalid);
  p.DrawIndexed(v, 0, 0);
}

void THistWin::PostResultsDone() {
  // With no callback, or when the results window is not iconic, nothing is posted.
  if (!Config || !ResultsIconic || !ResultsIconic()) return;
  const DRAResultsStruct r = Config->GetResults(true);
  dra::PostMessage(Config->GetClient(), CC_RESULTS_DONE, CC_RESULTS_DONE, r.FrameNumber);
}

int64_t THistWin::CcHist(uint64_t, int64_t stage) {
  if (stage != kHistogramStage) return 0;
  // From the first drawn histogram on, resizes keep the vertical position instead of laying the
  // buckets out again.
  bucketsLaid = true;
  Redraw();
  PostResultsDone();
  return 0;
}

int64_t THistWin::CcUpdateConfig(uint64_t, int64_t) {
  if (!Config) return 0;
  const DRAComputationsStruct c = Config->GetComputations();
  // The model needs the old size, so it is called before the cache is overwritten. It only marks
  // the thumb, which is rescaled at the next Paint.
  Model_.ComputationsChanged(Computations.BucketSize, c.BucketSize, Config->GetHistogram());
  Computations = c;
  return 0;
}

int64_t THistWin::EvReturn(uint64_t id, int64_t) {
  if (id != kBucketSizeId || !Config || !BucketSize) return 0;
  DRAComputationsStruct c = Config->GetComputations();
  if (Config->GetMisc().ConfigLockOut != 0) {
    // The settings are locked: the edit goes back to the size in use.
    ShowBucketSize(c.BucketSize);
    return 0;
  }
  const int size = BucketSize->GetValue();
  // An unchanged size is not stored again.
  if (size == c.BucketSize) return 0;
  c.BucketSize = size;
  Config->SetComputations(c);
  return 0;
}

int64_t THistWin::EvHScroll(uint64_t wParam, int64_t) {
  // The model clamps the percentage, for example 98 with code 3 gives 100 and 50 with code 1 gives
  // 51.
  SetScrollPos(ui::ScrollBar::Horizontal, Model_.HScroll(dra::LoWord(wParam), dra::HiWord(wParam)));
  Redraw();
  return 0;
}

int64_t THistWin::EvVScroll(uint64_t wParam, int64_t lParam) {
  // The bucket-size spin scrolls itself.
  if (lParam != 0) return dra::SendMessage(static_cast<dra::Handle>(lParam), dra::WM_VSCROLL, wParam, lParam);
  bucketsLaid = true;
  SetScrollPos(ui::ScrollBar::Vertical, Model_.VScroll(dra::LoWord(wParam), dra::HiWord(wParam)));
  Redraw();
  return 0;
}

int64_t THistWin::EvLButtonDown(uint64_t, int64_t) {
  if (Config && Config->GetContextHelp()) dra::PostMessage(Config->GetClient(), dra::WM_COMMAND, kHistHelpId, 0);
  return 0;
}

void THistWin::SaveWindowPlacement() {
  if (!Config || !IsCreated()) return;
  Config->WritePlacement("HistWinWindow", ui::FormatPlacement(PlacementToStore()).c_str());
}

// For example, with left 0, a client width of 800 and beamWidth 500, the width is 300 and the
// rectangle runs from x 0 to 300, as tall as panZoom.
ui::Rect THistWin::GetSizeAndPosition(const ui::Rect& panZoom, int beamWidth) {
  const int x = panZoom.left, y = panZoom.top;
  const int w = Client().ClientRect().Width() - beamWidth - x;
  return ui::Rect{x, y, x + w, y + panZoom.Height()};
}

int64_t THistWin::EvMove(uint64_t, int64_t) {
  SaveWindowPlacement();
  return 0;
}

int64_t THistWin::EvSize(uint64_t sizeType, int64_t) {
  // The notice is posted first, so a minimised window still reports the frame in place of an
  // iconic results window.
  if (sizeType == ui::SIZE_MINIMIZED) PostResultsDone();
  SaveWindowPlacement();
  NewBigWinG();
  // A minimised client has no usable height, so the layout is skipped.
  if (!bucketsLaid && sizeType != ui::SIZE_MINIMIZED) LayBuckets();
  Model_.Resize(ClientRect().Height());
  // NewColors applies the colours to the new bitmap and redraws it.
  NewColors();
  return 0;
}

}  // namespace dra::views
