// The remote-control object's handling of the capture pipeline's notices.
#include <algorithm>
#include <cctype>
#include <string>

#include "app/engine/capture/capture.h"
#include "app/engine/compute/compute.h"
#include "app/shell/remote/clientserver.h"
#include "app/shell/remote/remote.h"
#include "platform/base/queue.h"

namespace {

// Bits of the logging record's synchronisation fields.
constexpr int kSyncData = 2;
constexpr int kSyncResults = 8;

}  // namespace

void TRemote::PostToMdiClient(uint32_t message) { dra::PostMessage(GetClient(), message, message, 0); }

void TRemote::LogData() {
  const DRALoggingStruct logging = GetLogging();
  // The controller takes the data itself and releases the frame with CC_REMOTE_SYNC.
  if (logging.SyncRemote & kSyncData) return;
  if (logging.DataLogging == -1) {
    // Pushing the frame to the controller comes with the remote channel; the frame is
    // released all the same.
    PostToMdiClient(CC_DATA_LOGGED);
  } else if (logging.DataLogging == 0 && logging.ExportLogging == 0) {
    PostToMdiClient(CC_DATA_LOGGED);
  }
  // Otherwise the logging object writes the frame and reports it.
}

void TRemote::LogResults() {
  const DRALoggingStruct logging = GetLogging();
  if (!(logging.SyncRemote & kSyncResults) && (logging.ResultsLogging == 0 || logging.ResultsLogging == -1))
    PostToMdiClient(CC_RESULTS_LOGGED);
  // The frame is shown next: its display-done notice writes the client's frame record.
  if (ClientServer) ClientServer->ArmFrameRecord();
}

int64_t TRemote::CcRQS(uint64_t message, int64_t lParam) {
  switch (message) {
    case CC_LOG_DATA:
      LogData();
      break;
    case CC_LOG_RESULTS:
      LogResults();
      break;
    case CC_DISPLAY_DONE:
      if (ClientServer) ClientServer->DisplayDone();
      break;
    case CC_REMOTE_SYNC:
      if (lParam & kSyncData) PostToMdiClient(CC_DATA_LOGGED);
      if (lParam & kSyncResults) PostToMdiClient(CC_RESULTS_LOGGED);
      break;
    default:
      // Completion of an operation (block, gain, logging, replay, print, statistics,
      // Veltrim): the subscribed client is told; the controller once its channel exists.
      if (ClientServer) ClientServer->OperationComplete(static_cast<uint32_t>(message));
      break;
  }
  return 0;
}
