// The wire protocol between the user's programs.
//
// Every program that serves windows listens on a Unix SOCK_SEQPACKET socket in "ep/" of the
// runtime folder, one name per handle block it holds, so the block of a handle leads straight
// to its owner: the socket is named by the owner's token (its first block) and appears only
// once it listens; every further block name is a symbolic link to it. A name whose
// connections are refused is removed only when its owner's liveness lock shows it ended. A sender keeps one connection per peer
// and thread for posts (which keeps them in order) and uses a connection with no other
// send outstanding for each send. Both ends check that the peer runs as the same user.
//
// One datagram is one message: a 40-byte header, then for WM_COPYDATA the 8-byte dwData
// and cbData bytes of the block (cbData = payload - 8). A reply carries the handler's
// result in lParam. Every field is checked on arrival; a bad datagram closes the
// connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dra::ipc {

enum class WireKind : std::uint16_t { Post = 1, Send = 2, Reply = 3 };

#pragma pack(push, 1)
struct WireHeader {
  std::uint32_t magic;
  std::uint16_t kind;
  std::uint16_t flags;  // reply: kReplyDelivered when a handler took the message
  std::uint32_t seq;
  std::uint32_t hwnd;
  std::uint32_t message;
  std::uint32_t payload;  // bytes after the header
  std::uint64_t wParam;
  std::int64_t lParam;
};
#pragma pack(pop)
static_assert(sizeof(WireHeader) == 40);
static_assert(offsetof(WireHeader, seq) == 8 && offsetof(WireHeader, payload) == 20 &&
              offsetof(WireHeader, wParam) == 24 && offsetof(WireHeader, lParam) == 32);

constexpr std::uint32_t kWireMagic = 0x314D5648;  // "HVM1"
constexpr std::uint16_t kReplyDelivered = 1;
constexpr std::uint32_t kWmCopyData = 0x004A;
// Largest WM_COPYDATA block carried (the programs send paths and doubles; frames travel
// through shared memory).
constexpr std::size_t kMaxCopyData = 64 * 1024;
constexpr std::size_t kMaxDatagram = sizeof(WireHeader) + 8 + kMaxCopyData;

struct WireMessage {
  WireHeader header{};
  std::uint64_t dwData = 0;         // WM_COPYDATA only
  const std::uint8_t* data = nullptr;  // WM_COPYDATA block (points into the datagram)
  std::uint32_t cbData = 0;
};

// Whether a message may travel between programs. Many system message numbers below WM_USER
// carry pointers in their parameters (WM_SETTEXT, WM_GETTEXT, WM_CREATE, ...), which mean
// nothing in another process and must never be followed. Of those numbers only the ones whose
// parameters are plain values cross: WM_NULL, WM_CLOSE (another program closing a window),
// WM_COMMAND (a command id and a handle), and WM_COPYDATA, whose block the transport copies.
// The programs' own numbers (WM_USER and above, registered messages) carry plain values.
// Checked by the sender (a refused message is not sent: the post fails, the send gives 0) and
// again by the receiver.
constexpr std::uint32_t kWmNull = 0x0000;
constexpr std::uint32_t kWmClose = 0x0010;
constexpr std::uint32_t kWmCommand = 0x0111;
constexpr bool AcceptedFromPeer(std::uint32_t message) {
  return message >= 0x0400 || message == kWmCopyData || message == kWmNull ||
         message == kWmClose || message == kWmCommand;
}

// Checks a received datagram of n bytes and splits it; false with a reason otherwise.
bool DecodeWire(const std::uint8_t* bytes, std::size_t n, WireMessage* out, std::string* why);

// Builds a datagram. For WM_COPYDATA sends, `block`/`cbData` and dwData are appended.
std::string EncodeWire(const WireHeader& h, std::uint64_t dwData = 0,
                       const void* block = nullptr, std::uint32_t cbData = 0);

// Whether the process at the other end of a connected Unix socket runs as this user.
bool PeerIsSameUser(int fd);

}  // namespace dra::ipc
