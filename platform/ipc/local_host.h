// A Host for a thread without a platform/base queue (small tools and the transport's own
// tests): windows are plain callbacks, posts wait in a FIFO until Pump dispatches them.
// Single-threaded: use it on the thread that created it.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "platform/ipc/transport.h"

namespace dra::ipc {

class LocalHost : public Host {
 public:
  using Handler = std::function<int64_t(const Msg&)>;

  // A window with a fresh handle from the shared allocator (0 when none is available).
  Handle AddWindow(Handler handler);
  void RemoveWindow(Handle h);

  int64_t SendLocal(const Msg& m, bool* delivered) override;
  bool PostLocal(const Msg& m) override;
  int AddWaitSource(int fd, std::function<void()> onReadable) override;
  void RemoveWaitSource(int id) override;
  WaitStatus WaitReadable(int fd, int timeoutMs) override;

  // Serves the wait sources for up to timeoutMs (returns early after serving one), then
  // dispatches every queued post. Returns true when anything happened.
  bool Pump(int timeoutMs);
  // Pumps until done() or timeoutMs passes; returns done().
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs);

  std::size_t QueuedPosts() const { return posts_.size(); }

 private:
  // Polls the sources (and `fd` when >= 0) once; serves readable sources; true when fd is readable.
  bool PollOnce(int fd, int timeoutMs, bool* served, bool* error);

  struct Source {
    int fd;
    std::shared_ptr<std::function<void()>> fn;
  };
  std::map<Handle, std::shared_ptr<Handler>> windows_;
  std::deque<Msg> posts_;
  std::map<int, Source> sources_;
  int nextSource_ = 0;
};

}  // namespace dra::ipc
