// Messages between the user's programs (wire format: wire.h).
//
// A program serves messages for its handles through one Endpoint, started on the thread
// that owns its windows. Incoming sends are run on that thread at once, also while it waits
// in a send of its own; incoming posts are queued there in arrival order. A send waits for
// the handler's result, serving sends addressed to the waiting thread meanwhile, so a
// server that sends back to its client during the call and two programs sending to each
// other at once do not deadlock. A send to a program that has died (or dies during the
// call) returns 0 as soon as the kernel has closed its socket.
//
// The thread side is abstracted by Host: platform/base's queues (base_link.h) in the
// programs, LocalHost (local_host.h) where no queue exists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/message.h"

namespace dra::ipc {

enum class WaitStatus { Readable, Timeout, Error };

// What the transport needs from the thread that serves or sends.
class Host {
 public:
  virtual ~Host() = default;
  // Runs a sent message on the calling thread; *delivered false when no handler has the handle.
  virtual int64_t SendLocal(const Msg& m, bool* delivered) = 0;
  // Queues a posted message for the handle's thread; false when nobody has the handle.
  virtual bool PostLocal(const Msg& m) = 0;
  // Calls `onReadable` on this thread whenever fd is readable, also during WaitReadable.
  virtual int AddWaitSource(int fd, std::function<void()> onReadable) = 0;
  virtual void RemoveWaitSource(int id) = 0;
  // Waits until fd is readable or timeoutMs passes (< 0: no limit), serving sends
  // addressed to this thread and the wait sources meanwhile, never posts.
  virtual WaitStatus WaitReadable(int fd, int timeoutMs) = 0;
};

class Endpoint {
 public:
  // Starts serving this process's handles through `host` on the calling thread. One per
  // process; nullptr with a reason when the runtime folder or the socket cannot be used.
  static std::unique_ptr<Endpoint> Start(Host& host, std::string* why = nullptr);
  ~Endpoint();

  struct Impl;

 private:
  explicit Endpoint(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The messages this program takes from other programs, within those that cross at all
// (AcceptedFromPeer): a program that serves a protocol names its own (DRA-USB: the client
// protocol's and the file hand-over's, app/shell/peerfilter.h). Without a filter (nullptr)
// every crossing message is taken. A refused post is dropped; a refused send is answered 0,
// not delivered.
using PeerMessageFilter = bool (*)(std::uint32_t message);
void SetPeerMessageFilter(PeerMessageFilter filter);
bool TakenFromPeer(std::uint32_t message);

// Posts to a handle of another program; false when no live program owns it, the message
// is WM_COPYDATA (it must be sent) or the receiver's queue is full.
bool RemotePost(const Msg& m);

// Sends to a handle of another program and returns the handler's result. WM_COPYDATA's
// lParam points at a CopyData whose block (at most kMaxCopyData bytes) is copied to the
// receiver. Returns 0 with *delivered false when no live program has a handler for it;
// timeoutMs < 0 waits as long as the receiver lives.
int64_t RemoteSend(Host& waiter, const Msg& m, int timeoutMs = -1, bool* delivered = nullptr);

// For tests: called by Endpoint::Start on its thread after the socket is bound and before
// it listens (nullptr removes it). Not thread-safe against a concurrent Start.
void SetEndpointStartHook(std::function<void()> hook);

}  // namespace dra::ipc
