#include "app/shell/peerfilter.h"

#include <atomic>

#include "app/shell/drapcapp.h"
#include "clients/protocol/clientproto.h"
#include "platform/base/message.h"
#include "platform/ipc/messages.h"
#include "platform/ipc/transport.h"

namespace {
using namespace dra::client;
std::atomic<std::uint32_t> g_clientMessage{0};
}  // namespace

bool DraUsbTakesFromPeer(std::uint32_t message) {
  switch (message) {
    case dra::WM_NULL:
    case dra::WM_CLOSE:
    case dra::WM_COMMAND:
    case dra::WM_COPYDATA:
    case CC_FILE_DROP:
      return true;
    default:
      break;
  }
  if (IsClientCommand(message)) return true;
  const std::uint32_t client = g_clientMessage.load();
  return client != 0 && message == client;
}

void InstallPeerMessageFilter() {
  g_clientMessage.store(dra::ipc::RegisterMessage(kClientMessageName));
  dra::ipc::SetPeerMessageFilter(&DraUsbTakesFromPeer);
}
