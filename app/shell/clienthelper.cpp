#include "app/shell/clienthelper.h"

#include <cstring>

#include "app/engine/capture/capture.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/shell/drapcmdc.h"
#include "app/shell/remote/remote.h"
#include "app/shell/shellviews.h"

TClientHelper::TClientHelper() : server_(dra::client::TClientServer::Links{}) {}

TClientHelper::~TClientHelper() = default;

void TClientHelper::Bind(DRAPCMDIClient* client) {
  TRemote* hub = client ? client->GetRemote() : nullptr;
  views_.Client = hub ? client : nullptr;
  commands_.Client = hub ? client : nullptr;
  if (!hub) {
    server_.SetLinks({});
    hub_.reset();
    return;
  }
  hub_ = std::make_unique<dra::client::TConfigClientHub>(hub);
  server_.SetLinks({hub_.get(), hub_.get(), &views_, &commands_});
}

// ---- Views ---------------------------------------------------------------------------------

DRAResultsStruct TClientHelper::Views::LatestResults() {
  TConfig* config = Client ? Client->GetConfig() : nullptr;
  return config ? config->GetResults(true) : DRAResultsStruct{};
}

bool TClientHelper::Views::ActiveBitmap(dra::client::TClientBitmap* bitmap) {
  TFrameBuffer* store = Client && Client->GetBeamView() ? Client->GetFrameBuffer() : nullptr;
  if (!store) return false;
  dra::gdi::Bitmap8 b = store->GetBitmap();
  if (b.Empty() || !b.Colours()) return false;
  const int w = b.Width(), h = b.Height();
  const std::uint8_t* bits = b.Bits();
  if (b.Stride() != w) {
    // The record holds the rows without their padding.
    packed_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) std::memcpy(packed_.data() + static_cast<std::size_t>(y) * w, b.Row(y), w);
    bits = packed_.data();
  }
  bitmap->Width = w;
  bitmap->Height = -h;  // top-down
  bitmap->ColorTable = b.Colours();
  bitmap->Bits = bits;
  return true;
}

DRAPoint TClientHelper::Views::CrossHair() {
  DRAPoint cross{};
  if (Client && Client->GetBeamView() && Client->GetBeamView()->GetCrossHair(cross)) return cross;
  TConfig* config = Client ? Client->GetConfig() : nullptr;
  if (!config) return DRAPoint{};
  const DRAPoint size = config->GetCapture().CaptureSize;
  return DRAPoint{size.x / 2, size.y / 2};
}

// ---- Commands ------------------------------------------------------------------------------

std::int64_t TClientHelper::Commands::Start() { return Client ? Client->CcCapture(CM_RUN_START, 0) : 0; }
std::int64_t TClientHelper::Commands::Stop() { return Client ? Client->CcCapture(CM_RUN_STOP, 0) : 0; }
std::int64_t TClientHelper::Commands::Veltrim() { return Client ? Client->CcCapture(CM_VELTRIM, 0) : 0; }
