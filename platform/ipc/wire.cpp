#include "platform/ipc/wire.h"

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace dra::ipc {

bool DecodeWire(const std::uint8_t* bytes, std::size_t n, WireMessage* out, std::string* why) {
  auto bad = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (n < sizeof(WireHeader)) return bad("short header");
  if (n > kMaxDatagram) return bad("datagram too large");
  WireHeader h;
  std::memcpy(&h, bytes, sizeof h);
  if (h.magic != kWireMagic) return bad("bad magic");
  if (h.kind < 1 || h.kind > 3) return bad("bad kind");
  if (h.payload != n - sizeof h) return bad("payload size does not match the datagram");
  auto kind = static_cast<WireKind>(h.kind);
  bool copyData = kind == WireKind::Send && h.message == kWmCopyData;
  if (kind == WireKind::Reply && (h.payload != 0 || h.hwnd != 0)) return bad("bad reply");
  if (kind != WireKind::Reply && h.hwnd == 0) return bad("no target");
  if (kind == WireKind::Post && h.message == kWmCopyData) return bad("posted copy-data");
  if (copyData) {
    if (h.payload < 8) return bad("copy-data block without its header");
  } else if (h.payload != 0) {
    return bad("unexpected payload");
  }
  out->header = h;
  out->dwData = 0;
  out->data = nullptr;
  out->cbData = 0;
  if (copyData) {
    std::memcpy(&out->dwData, bytes + sizeof h, 8);
    out->cbData = h.payload - 8;
    if (out->cbData > 0) out->data = bytes + sizeof h + 8;
  }
  return true;
}

std::string EncodeWire(const WireHeader& h, std::uint64_t dwData, const void* block,
                       std::uint32_t cbData) {
  WireHeader w = h;
  w.magic = kWireMagic;
  bool copyData = static_cast<WireKind>(h.kind) == WireKind::Send && h.message == kWmCopyData;
  w.payload = copyData ? 8 + cbData : 0;
  std::string out(reinterpret_cast<const char*>(&w), sizeof w);
  if (copyData) {
    out.append(reinterpret_cast<const char*>(&dwData), 8);
    if (cbData) out.append(static_cast<const char*>(block), cbData);
  }
  return out;
}

bool PeerIsSameUser(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
    return false;
  return cred.uid == ::getuid();
}

}  // namespace dra::ipc
