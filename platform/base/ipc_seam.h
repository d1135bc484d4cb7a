// The seam between platform/base and platform/ipc.
//
// platform/base knows nothing of other processes. platform/ipc plugs in here:
//  (a) SetHandleAllocator: where new handles come from (default: a counter local to the
//      process), so that window handles can be made unique among the user's programs.
//  (b) SetRemoteRouter: PostMessage/SendMessage call it for a non-zero handle that no
//      object of this process owns. Send runs on the sender's thread and may block in
//      WaitReadable below; returning 0 means "no such window".
//  (c) AddWaitSource: a descriptor and a callback on the calling thread's queue. The
//      queue polls its sources whenever that thread waits: in its loop (and through
//      WakeFd for an outside loop), in nested pumps, and while it waits in a send. The
//      callback runs on that thread; it may dispatch an incoming send at once
//      (SendLocal) or queue an incoming post (PostLocal). It must consume what made the
//      descriptor readable, or it is called again.
//  (d) SendLocal / PostLocal: deliver to an object of this process (never to the router).
//  (e) WaitReadable: blocks until a descriptor is readable or the timeout passes, serving
//      sends addressed to this thread and the thread's wait sources meanwhile, never posts.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/base/message.h"

namespace dra {

class HandleAllocator {
 public:
  virtual ~HandleAllocator() = default;
  // A new non-zero handle not in use anywhere it matters.
  virtual Handle Allocate() = 0;
  virtual void Release(Handle h) = 0;
};
// nullptr restores the default. The allocator must outlive its use.
void SetHandleAllocator(HandleAllocator* allocator);

class RemoteRouter {
 public:
  virtual ~RemoteRouter() = default;
  // False when no process owns the handle.
  virtual bool Post(const Msg& m) = 0;
  // The result of the remote handler, 0 when no process owns the handle or it died.
  virtual int64_t Send(const Msg& m) = 0;
};
// nullptr removes it. The router must outlive its use.
void SetRemoteRouter(RemoteRouter* router);

// Registers `fd` with the calling thread's queue; returns an id for RemoveWaitSource.
int AddWaitSource(int fd, std::function<void()> onReadable);
void RemoveWaitSource(int id);

// Delivers to a local object: on its own thread at once, on another thread of this
// process marshalled (waiting). *delivered tells whether a local object was found.
int64_t SendLocal(const Msg& m, bool* delivered = nullptr);
bool PostLocal(const Msg& m);

enum class WaitResult { Readable, Timeout, Error };
// Serves sends addressed to this thread (and its wait sources) until `fd` is readable; one
// readable on entry returns at once, serving nothing. timeoutMs < 0 waits without limit;
// measured on the real monotonic clock.
WaitResult WaitReadable(int fd, int timeoutMs);

}  // namespace dra
