// Stand-in results window.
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

// Only CC_RESULTS is handled here; every other message goes to MdiChild's table.
DRA_RESPONSE_TABLE(TResultsStandIn, dra::ui::MdiChild, dra::OnMessage<&TResultsStandIn::CcResults>(CC_RESULTS))

TResultsStandIn::TResultsStandIn(dra::ui::MdiClient& area, DRAPCMDIClient& client)
    : dra::ui::MdiChild(area, "Results"), Client(client) {}

void TResultsStandIn::SetupWindow() {
  // The label is made only once the window is set up, so CcResults checks Text before writing.
  Text = new QLabel(ClientWidget());
  Text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Text->setStyleSheet(QStringLiteral("font-family: monospace; font-size: 13px; padding: 6px;"));
  // The layout lets the label fill the whole client area with no margins.
  auto* layout = new QVBoxLayout(ClientWidget());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Text);
}

int64_t TResultsStandIn::CcResults(uint64_t, int64_t stage) {
  // Earlier stages are ignored and get no CC_RESULTS_DONE.
  if (stage != RESULTS_DONE) return 0;
  TConfig* config = Client.GetConfig();
  if (config && Text) {
    const DRAResultsStruct r = config->GetResults(true);
    const DRAQuantResults q = r.Quant;
    // 512 bytes holds the eight lines; snprintf cuts anything longer rather than overrunning.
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
  // Posted whether or not the text was written, e.g. when there is no configuration yet.
  dra::PostMessage(Client.GetHandle(), CC_RESULTS_DONE, CC_RESULTS_DONE, 0);
  return 0;
}
