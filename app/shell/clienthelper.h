// DRA-USB's side of the client protocol: the client-protocol server (app/shell/remote) with
// the program's objects behind it.
//
// The application object owns it from the start (after platform/ipc is attached), so that the
// server's frame record mapping lasts the whole run; the camera reports itself to it while the
// configuration loads. The MDI client binds its objects to it at the end of Init (the hub and
// its frame store, the views, the run commands), claims the instance's slot for the main
// frame window as the last step and gives it back when it shuts down; the main frame passes
// every message to Server().Dispatch first.
#pragma once

#include <cstdint>
#include <memory>

#include "app/shell/remote/clienthub.h"
#include "app/shell/remote/clientserver.h"

class DRAPCMDIClient;

class TClientHelper {
 public:
  TClientHelper();
  ~TClientHelper();
  TClientHelper(const TClientHelper&) = delete;
  TClientHelper& operator=(const TClientHelper&) = delete;

  dra::client::TClientServer& Server() { return server_; }
  // What the server asks of the windows (the program's own views).
  dra::client::TClientViews& ClientViews() { return views_; }

  // The MDI client's objects behind the server (its configuration object must exist);
  // nullptr unbinds them.
  void Bind(DRAPCMDIClient* client);

 private:
  // The views as clients see them: the results of the last frame, the active view's
  // client-size picture with its overlays, its crosshair (the capture area's centre when the
  // view keeps none) and the cursor read-out of the current frame at its cursor.
  class Views final : public dra::client::TClientViews {
   public:
    DRAPCMDIClient* Client = nullptr;
    DRAResultsStruct LatestResults() override;
    bool ActiveBitmap(dra::client::TClientBitmap* bitmap) override;
    DRAPoint CrossHair() override;
    dra::client::TClientCursor CursorPosition() override;
  };
  // The MDI client's run commands 10401 (start), 10402 (stop), 10403 (Veltrim).
  class Commands final : public dra::client::TClientCommands {
   public:
    DRAPCMDIClient* Client = nullptr;
    std::int64_t Start() override;
    std::int64_t Stop() override;
    std::int64_t Veltrim() override;
  };

  std::unique_ptr<dra::client::TConfigClientHub> hub_;
  Views views_;
  Commands commands_;
  dra::client::TClientServer server_;
};
