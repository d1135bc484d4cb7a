// The histogram window.
#include "app/views/hist/histwin.h"

#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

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

constexpr long kHistogramStage = RESULTS_HISTOGRAM;

QLabel* AddCaption(QWidget* parent, const char* text, int x, int width) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setGeometry(x, 0, width, 20);
  label->setStyleSheet(QStringLiteral("background: white; font-weight: bold; font-size: 10px;"));
  return label;
}

}  // namespace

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
  if (Config) Computations = Config->GetComputations();
  gdi::Palette p = gdi::Palette::System();
  p.SetFixedColours({255, 255, 255, 0}, {0, 0, 0, 0}, {255, 0, 255, 0});
  p.ToColourTable(Colours);
}

THistWin::~THistWin() {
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
  BucketSize = new QSpinBox(client);
  BucketSize->setGeometry(100, 0, 64, 20);
  BucketSize->setRange(1, 255);
  BucketSize->setSingleStep(1);
  BucketSize->setWrapping(false);
  BucketSize->setKeyboardTracking(false);
  // Enter, leaving the edit and the end of a spin press report the (clamped) value.
  QObject::connect(BucketSize, &QSpinBox::editingFinished, BucketSize, [this] {
    dra::PostMessage(GetHandle(), CC_EDIT_RETURN, kBucketSizeId, 0);
  });
  QObject::connect(BucketSize, &QSpinBox::valueChanged, BucketSize, [this](int) {
    if (!BucketSize->hasFocus()) dra::PostMessage(GetHandle(), CC_EDIT_RETURN, kBucketSizeId, 0);
  });
  DisplayDepth = new QLineEdit(client);
  DisplayDepth->setGeometry(300, 0, 64, 20);
  DisplayDepth->setReadOnly(true);
  DisplayDepth->setFocusPolicy(Qt::NoFocus);  // display only: it shows the full scale

  NewBigWinG();
  NewColors();
  LayBuckets();
  SetScrollRange(ui::ScrollBar::Horizontal, 0, 100);
  SetScrollPos(ui::ScrollBar::Horizontal, Model_.thumbPos_x);
  ShowBucketSize(Computations.BucketSize);
  if (Config) Config->SetHistWin(this);
}

void THistWin::LayBuckets() {
  const int height = ClientRect().Height();
  const int maxPixel = Config ? Config->GetMaxPixel() : 256;
  const int bits = Config ? Config->GetPixelBits() : 8;
  Model_.Setup(Config ? Config->GetHistogram() : nullptr, maxPixel, bits, Computations.BucketSize, height);
  SetScrollRange(ui::ScrollBar::Vertical, Model_.vMin, Model_.vMax);
  SetScrollPos(ui::ScrollBar::Vertical, Model_.thumbPos_y);
}

void THistWin::NewBigWinG() {
  const ui::Rect c = ClientRect();
  Big = NewViewBitmap(c.Width(), c.Height(), Colours);
}

void THistWin::NewColors() {
  if (TFrameBuffer* store = Config ? Config->GetFrameBuffer() : nullptr) {
    const gdi::WinGInfo& info = store->GetBitmapInfo();
    for (int i = 0; i < 256; ++i) Colours[i] = info.ColorTable[i];
  }
  if (!Big.Empty()) Big.SetColours(Colours);
  Redraw();
}

void THistWin::ShowBucketSize(int size) {
  if (!BucketSize) return;
  const QSignalBlocker quiet(BucketSize);
  BucketSize->setValue(size);
}

void THistWin::Redraw() {
  const DRAHistStruct* hist = Config ? Config->GetHistogram() : nullptr;
  const DRAComputationsStruct comps = Config ? Config->GetComputations() : Computations;
  if (!Big.Empty()) {
    const THistModel::PaintResult r = Model_.Paint(Big, hist, comps);
    if (r.depthText && DisplayDepth) DisplayDepth->setText(QString::fromLatin1(r.DepthText.c_str()));
    if (r.bucketText) ShowBucketSize(Model_.delta);
    if (r.header) {
      SetScrollRange(ui::ScrollBar::Vertical, Model_.vMin, Model_.vMax);
      SetScrollPos(ui::ScrollBar::Vertical, Model_.thumbPos_y);
    }
  }
  if (IsCreated()) Invalidate();
}

void THistWin::Paint(ui::Painter& p, const ui::Rect& invalid) {
  const ui::IndexedView v = ViewOf(Big);
  if (!v.Valid()) return ui::MdiChild::Paint(p, invalid);
  p.DrawIndexed(v, 0, 0);
}

void THistWin::PostResultsDone() {
  if (!Config || !ResultsIconic || !ResultsIconic()) return;
  const DRAResultsStruct r = Config->GetResults(true);
  dra::PostMessage(Config->GetClient(), CC_RESULTS_DONE, CC_RESULTS_DONE, r.FrameNumber);
}

int64_t THistWin::CcHist(uint64_t, int64_t stage) {
  if (stage != kHistogramStage) return 0;
  bucketsLaid = true;
  Redraw();
  PostResultsDone();
  return 0;
}

int64_t THistWin::CcUpdateConfig(uint64_t, int64_t) {
  if (!Config) return 0;
  const DRAComputationsStruct c = Config->GetComputations();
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
  const int size = BucketSize->value();
  if (size == c.BucketSize) return 0;
  c.BucketSize = size;
  Config->SetComputations(c);
  return 0;
}

int64_t THistWin::EvHScroll(uint64_t wParam, int64_t) {
  SetScrollPos(ui::ScrollBar::Horizontal, Model_.HScroll(dra::LoWord(wParam), dra::HiWord(wParam)));
  Redraw();
  return 0;
}

int64_t THistWin::EvVScroll(uint64_t wParam, int64_t) {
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
  Config->WriteKey("HistWinWindow", ui::FormatPlacement(GetPlacement()).c_str());
}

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
  if (sizeType == ui::SIZE_MINIMIZED) PostResultsDone();
  SaveWindowPlacement();
  NewBigWinG();
  if (!bucketsLaid && sizeType != ui::SIZE_MINIMIZED) LayBuckets();
  Model_.Resize(ClientRect().Height());
  NewColors();
  return 0;
}

}  // namespace dra::views
