/*
 * Connects the client-protocol server to the MDI client's objects and answers its requests. Bind
 * sets the client pointer inside the nested Views and Commands objects and hands them to the
 * server with a hub built over the client's remote. Views and Commands keep no state besides that
 * pointer and read the client, its configuration, beam view and status bar afresh on each call.
 * Without a client, or with one that has no remote, every link is cleared and the answers fall
 * back to empty records, false, zero or the capture area's centre.
 */
#include "app/shell/clienthelper.h"

#include <cstring>

#include "app/engine/capture/capture.h"
#include "app/engine/frames/framebuf.h"
#include "app/engine/hub/config.h"
#include "app/engine/settings/notices.h"
#include "app/shell/drapcmdc.h"
#include "app/shell/remote/remote.h"
#include "app/shell/shelllinks.h"
#include "app/shell/statbar.h"
#include "app/shell/shellviews.h"

// The server starts with empty links and answers with nothing until Bind gives it the hub, views
// and commands.
TClientHelper::TClientHelper() : server_(dra::client::TClientServer::Links{}) {}

TClientHelper::~TClientHelper() = default;

void TClientHelper::Bind(DRAPCMDIClient* client) {
  // A client without a remote is treated like no client: both pointers are set to null, so Views
  // and Commands answer with their fallbacks even though a client exists.
  TRemote* hub = client ? client->GetRemote() : nullptr;
  views_.Client = hub ? client : nullptr;
  commands_.Client = hub ? client : nullptr;
  if (!hub) {
    server_.SetLinks({});
    hub_.reset();
    return;
  }
  // Each Bind with a remote builds a new hub; the same hub object fills both of the first two
  // links.
  hub_ = std::make_unique<dra::client::TConfigClientHub>(hub);
  server_.SetLinks({hub_.get(), hub_.get(), &views_, &commands_});
}

// ---- Views ---------------------------------------------------------------------------------

DRAResultsStruct TClientHelper::Views::LatestResults() {
  TConfig* config = Client ? Client->GetConfig() : nullptr;
  return config ? config->GetResults(true) : DRAResultsStruct{};
}

// Fails on an empty picture or one without a colour table; the bitmap then points into the local
// copy b and into nothing the caller keeps.
bool TClientHelper::Views::ActiveBitmap(dra::client::TClientBitmap* bitmap) {
  TShellBeamView* view = Client ? Client->GetBeamView() : nullptr;
  if (!view) return false;
  const dra::gdi::Bitmap8 b = view->ViewBitmap();
  if (b.Empty() || !b.Colours()) return false;
  // The view's width is already a multiple of 4: its rows carry no padding.
  bitmap->Width = b.Stride();
  bitmap->Height = -b.Height();  // top-down
  bitmap->ColorTable = b.Colours();
  bitmap->Bits = b.Bits();
  return true;
}

dra::client::TClientCursor TClientHelper::Views::CursorPosition() {
  TShellBeamView* view = Client ? Client->GetBeamView() : nullptr;
  TConfig* config = Client ? Client->GetConfig() : nullptr;
  if (!view || !config) return dra::client::TClientCursor{0, 0, 0, -1};
  // What the status bar shows, where it shows the cursor; else the view's cursor read out.
  dra::client::TClientCursor shown;
  // The status bar's own read-out wins when its presenter reports one, so a client sees the same
  // numbers as the person; only otherwise is the read-out computed from the view's cursor and
  // crosshair.
  if (TStatusBarModel* bar = Client->GetStatusBar(); bar && bar->GetPresenter().CursorShown(shown.X, shown.Y, shown.Value, shown.Delta))
    return shown;
  DRAPoint cursor{}, size{}, cross{};
  view->GetCursor(cursor, size);
  view->GetCrossHair(cross);
  return CursorReadout(*config, Client->GetFrameBuffer(), config->GetCurrentFrame(), cursor, cross);
}

DRAPoint TClientHelper::Views::CrossHair() {
  DRAPoint cross{};
  // The view's crosshair is used when it reports one; otherwise the centre of the configured
  // capture size, e.g. 640 by 480 gives (320, 240) and an odd 641 truncates to 320.
  if (Client && Client->GetBeamView() && Client->GetBeamView()->GetCrossHair(cross)) return cross;
  TConfig* config = Client ? Client->GetConfig() : nullptr;
  if (!config) return DRAPoint{};
  const DRAPoint size = config->GetCapture().CaptureSize;
  return DRAPoint{size.x / 2, size.y / 2};
}

// ---- Commands ------------------------------------------------------------------------------

std::int64_t TClientHelper::Commands::Start() { return Client ? Client->CcCapture(CM_RUN_START, 0) : 0; }
// Each command returns 0 without a bound client, otherwise whatever CcCapture returns for the run
// command.
std::int64_t TClientHelper::Commands::Stop() { return Client ? Client->CcCapture(CM_RUN_STOP, 0) : 0; }
std::int64_t TClientHelper::Commands::Veltrim() { return Client ? Client->CcCapture(CM_VELTRIM, 0) : 0; }
