// The remote-control object: the configuration hub of DRA-USB as the program creates it.
//
// TRemote is the hub (TConfig) plus what the remote controller and the client programs need
// of it. This first part answers the capture pipeline's notices (CcRQS): for every log that
// is switched off it reports the log's completion itself, so that a frame in work gets all
// four completion bits and the camera its credit back. It drives the client-protocol server
// (SetClientServer): CC_LOG_RESULTS arms the client's frame record, the next CC_DISPLAY_DONE
// writes and announces it, and operations' completions are passed on. The channel to the remote controller,
// its command set and the replies come later; until then remote mode is never on and the
// synchronisation fields of the logging record are 0.
#pragma once

#include <cstdint>

#include "app/engine/hub/config.h"

namespace dra::client {
class TClientServer;
}

// Notices CcRQS answers beside the capture family's (capture.h, compute.h).
inline constexpr uint32_t CC_REMOTE_SYNC = 0x2700;
inline constexpr uint32_t CC_PRINT_DONE = 0x3417;
inline constexpr uint32_t CC_OPERATION_341A = 0x341A;

class TRemote : public TConfig {
 public:
  DRA_RESPONSE_TABLE_DECL;

  // As TConfig: unless noInit, loads the start-up configuration (may throw TProgramExit).
  TRemote(dra::Handle client, dra::Handle mainWindow, TStatusBarState* statusBar, const char* exePath,
          bool noInit = false);
  ~TRemote() override;

  // The pipeline's notices (wParam = the notice's number).
  int64_t CcRQS(uint64_t message, int64_t lParam);

  // The client-protocol server the notices drive (nullptr: none; it must outlive its use).
  void SetClientServer(dra::client::TClientServer* server) { ClientServer = server; }

 protected:
  // The data of a frame is ready for data and export logging.
  void LogData();
  // The results of a frame are complete.
  void LogResults();

 private:
  void PostToMdiClient(uint32_t message);

  dra::client::TClientServer* ClientServer = nullptr;
};
