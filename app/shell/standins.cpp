// Stand-in beam view and results window.
#include "app/shell/standins.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/engine/capture/capture.h"
#include "app/engine/compute/results.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "app/shell/drapcmdc.h"
#include "platform/base/queue.h"
#include "platform/ui/application.h"
#include "platform/ui/qt_bridge.h"

TBeamStandIn::TBeamStandIn(dra::ui::MdiClient& area, DRAPCMDIClient& client)
    : dra::ui::MdiChild(area, "Beam"), Client(client), Display(DefaultDisplay()) {}

void TBeamStandIn::InstallPalette() {
  TFrameBuffer* store = Client.GetFrameBuffer();
  if (!store) return;
  // 128 levels from dark blue through cyan, green and yellow to red, then above range
  // (white), below range (black) and saturation (magenta).
  FrameRgbQuad colours[256] = {};
  for (int i = 0; i < 128; ++i) {
    const double t = i / 127.0;
    const double r = std::clamp(1.5 - std::abs(4 * t - 3), 0.0, 1.0);
    const double g = std::clamp(1.5 - std::abs(4 * t - 2), 0.0, 1.0);
    const double b = std::clamp(1.5 - std::abs(4 * t - 1), 0.0, 1.0);
    colours[i] = {static_cast<uint8_t>(b * 255), static_cast<uint8_t>(g * 255), static_cast<uint8_t>(r * 255), 0};
  }
  colours[128] = {255, 255, 255, 0};
  colours[129] = {0, 0, 0, 0};
  colours[130] = {255, 0, 255, 0};
  store->SetColorTable(colours);
}

void TBeamStandIn::UpdateConfig(int frame, bool) {
  Invalidate();
  UpdateWindow();
  dra::PostMessage(Client.GetHandle(), CC_DISPLAY_DONE, CC_DISPLAY_DONE, frame);
  if (dra::ui::Application* app = dra::ui::Application::Instance()) app->FrameShown();
}

void TBeamStandIn::Paint(dra::ui::Painter& p, const dra::ui::Rect&) {
  // The picture keeps a margin of the view's own colour around it, so that where it lies
  // can be told from a screenshot.
  constexpr int kMargin = 4;
  const dra::ui::Rect all = p.Client();
  p.FillRect(all, kBeamViewBackground);
  const dra::ui::Rect c{all.left + kMargin, all.top + kMargin, all.right - kMargin, all.bottom - kMargin};
  TFrameBuffer* store = Client.GetFrameBuffer();
  if (!store || !store->GetWinGPtr()) return;
  const int w = store->BitmapWidth(), h = store->BitmapHeight();
  if (w <= 0 || h <= 0 || c.Width() <= 0 || c.Height() <= 0) return;
  const dra::ui::IndexedView v{store->GetWinGPtr(), w, h, (w + 3) & ~3,
                               reinterpret_cast<const uint8_t*>(store->GetBitmapInfo().ColorTable)};
  // The whole picture, as large as fits with its shape kept, centred.
  const double scale = std::min(static_cast<double>(c.Width()) / w, static_cast<double>(c.Height()) / h);
  const int dw = std::max(1, static_cast<int>(w * scale)), dh = std::max(1, static_cast<int>(h * scale));
  const int x = c.left + (c.Width() - dw) / 2, y = c.top + (c.Height() - dh) / 2;
  p.StretchIndexed(v, dra::ui::Rect{0, 0, w, h}, dra::ui::Rect{x, y, x + dw, y + dh});
}

DRA_RESPONSE_TABLE(TResultsStandIn, dra::ui::MdiChild, dra::OnMessage<&TResultsStandIn::CcResults>(CC_RESULTS))

TResultsStandIn::TResultsStandIn(dra::ui::MdiClient& area, DRAPCMDIClient& client)
    : dra::ui::MdiChild(area, "Results"), Client(client) {}

void TResultsStandIn::SetupWindow() {
  Text = new QLabel(ClientWidget());
  Text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Text->setStyleSheet(QStringLiteral("font-family: monospace; font-size: 13px; padding: 6px;"));
  auto* layout = new QVBoxLayout(ClientWidget());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Text);
}

int64_t TResultsStandIn::CcResults(uint64_t, int64_t stage) {
  if (stage != RESULTS_DONE) return 0;
  TConfig* config = Client.GetConfig();
  if (config && Text) {
    const DRAResultsStruct r = config->GetResults(true);
    const DRAQuantResults q = r.Quant;
    char text[512];
    std::snprintf(text, sizeof text,
                  "Frame       %d\n"
                  "Total       %.6g\n"
                  "Peak        %.1f\n"
                  "Centroid X  %.2f px\n"
                  "Centroid Y  %.2f px\n"
                  "Width X     %.2f px\n"
                  "Width Y     %.2f px\n"
                  "Diameter    %.2f px",
                  static_cast<int>(r.FrameNumber), q.FrameTotal, q.Peak, q.Centroid.x, q.Centroid.y, q.BeamWidth.x,
                  q.BeamWidth.y, q.Diameter);
    Text->setText(QString::fromLatin1(text));
  }
  dra::PostMessage(Client.GetHandle(), CC_RESULTS_DONE, CC_RESULTS_DONE, 0);
  return 0;
}
