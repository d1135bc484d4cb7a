/*
 * LocalHost serves windows inside this process: a table of window handlers keyed by handles from
 * the shared allocator, a FIFO of posted messages, and wait sources, which are fds paired with
 * callbacks. SendLocal calls a handler at once, while PostLocal only queues and Pump delivers
 * later. Pump and WaitReadable both go through PollOnce, which runs the callbacks of ready
 * sources. Handlers and callbacks are called through shared_ptr copies, so a call may remove its
 * own entry without destroying the code that is running.
 */
#include "platform/ipc/local_host.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <vector>

#include "platform/ipc/handles.h"

namespace dra::ipc {

// When the allocator yields 0, nothing is registered and 0 is returned.
Handle LocalHost::AddWindow(Handler handler) {
  Handle h = AllocateHandle();
  if (h) windows_[h] = std::make_shared<Handler>(std::move(handler));
  return h;
}

void LocalHost::RemoveWindow(Handle h) { windows_.erase(h); }

int64_t LocalHost::SendLocal(const Msg& m, bool* delivered) {
  auto it = windows_.find(m.hwnd);
  if (delivered) *delivered = it != windows_.end();
  if (it == windows_.end()) return 0;
  std::shared_ptr<Handler> keep = it->second;  // the handler may remove its window
  return (*keep)(m);
}

// Accepts posts only for known windows. Pump checks again, since the window may be removed before
// delivery.
bool LocalHost::PostLocal(const Msg& m) {
  if (!windows_.count(m.hwnd)) return false;
  posts_.push_back(m);
  return true;
}

int LocalHost::AddWaitSource(int fd, std::function<void()> onReadable) {
  int id = ++nextSource_;
  sources_[id] = Source{fd, std::make_shared<std::function<void()>>(std::move(onReadable))};
  return id;
}

void LocalHost::RemoveWaitSource(int id) { sources_.erase(id); }

// When fd >= 0 it is polled first; any event on it returns true without serving sources in that
// round, and POLLNVAL is flagged as an error. EINTR returns false with no error, so callers simply
// poll again.
bool LocalHost::PollOnce(int fd, int timeoutMs, bool* served, bool* error) {
  std::vector<pollfd> fds;
  std::vector<int> ids;
  if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  for (auto& [id, s] : sources_) {
    fds.push_back({s.fd, POLLIN, 0});
    ids.push_back(id);
  }
  int n = ::poll(fds.data(), fds.size(), timeoutMs);
  if (n < 0) {
    if (errno != EINTR) *error = true;
    return false;
  }
  std::size_t first = fd >= 0 ? 1 : 0;
  if (fd >= 0 && fds[0].revents) {
    if (fds[0].revents & POLLNVAL) *error = true;
    return true;
  }
  for (std::size_t i = first; i < fds.size(); ++i) {
    if (!fds[i].revents) continue;
    auto it = sources_.find(ids[i - first]);
    if (it == sources_.end()) continue;  // removed by an earlier callback
    std::shared_ptr<std::function<void()>> fn = it->second.fn;
    (*fn)();
    *served = true;
  }
  return false;
}

// A negative timeout waits without limit. Timeout is reported only after a round with zero time
// left served nothing, so busy sources can run it past the deadline: with 50 ms and sources firing
// each round, it returns only once a zero-wait poll comes back idle.
WaitStatus LocalHost::WaitReadable(int fd, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int left = -1;
    if (timeoutMs >= 0) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (ms <= 0) left = 0;
      else left = static_cast<int>(ms);
    }
    bool served = false, error = false;
    if (PollOnce(fd, left, &served, &error)) return error ? WaitStatus::Error : WaitStatus::Readable;
    if (error) return WaitStatus::Error;
    if (timeoutMs >= 0 && left == 0 && !served) return WaitStatus::Timeout;
  }
}

bool LocalHost::Pump(int timeoutMs) {
  bool served = false, error = false;
  // Pending posts make the poll non-blocking, so they are delivered without waiting.
  PollOnce(-1, posts_.empty() ? timeoutMs : 0, &served, &error);
  bool any = served;
  // Posts queued by handlers during this loop are delivered in the same call.
  while (!posts_.empty()) {
    Msg m = posts_.front();
    posts_.pop_front();
    auto it = windows_.find(m.hwnd);
    if (it == windows_.end()) continue;
    std::shared_ptr<Handler> keep = it->second;
    (*keep)(m);
    any = true;
  }
  return any;
}

// Pumps in slices of at most 20 ms, so done is checked again at least that often. At the deadline,
// done decides the result.
bool LocalHost::PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now())
                  .count();
    if (ms <= 0) return done();
    Pump(static_cast<int>(ms < 20 ? ms : 20));
  }
  return true;
}

}  // namespace dra::ipc
