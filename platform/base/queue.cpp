#include "platform/base/queue.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/handler.h"
#include "platform/base/ipc_seam.h"

namespace dra {

namespace {

struct SendRecord {
  Msg msg;
  std::function<int64_t()> fn;  // set for InvokeOnQueue
  int64_t result = 0;
  std::atomic<bool> done{false};
  std::shared_ptr<QueueState> sender;
};

struct Timer {
  Handle h;
  uint32_t id;
  uint32_t interval;
  uint64_t due;
  uint64_t seq;
};

struct WaitSource {
  int id;
  int fd;
  std::shared_ptr<std::function<void()>> cb;
};

struct IdleEntry {
  int id;
  std::shared_ptr<IdleHandler> fn;
};

// A queue's posted messages: a ring that grows by doubling and never gives memory back, so a
// queue that is posted to and served frame after frame allocates nothing once it has reached
// its working size. Used under the queue's lock only.
class MsgRing {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  const Msg& operator[](std::size_t i) const { return buf_[(head_ + i) & (buf_.size() - 1)]; }
  const Msg& front() const { return (*this)[0]; }
  void push_back(const Msg& m) {
    if (count_ == buf_.size()) Grow();
    buf_[(head_ + count_) & (buf_.size() - 1)] = m;
    ++count_;
  }
  void pop_front() {
    head_ = (head_ + 1) & (buf_.size() - 1);
    --count_;
  }
  void clear() { head_ = count_ = 0; }
  // Removes the messages `drop` selects, keeping the order of the others; returns how many.
  template <typename Pred>
  std::size_t remove_if(Pred drop, std::size_t limit = static_cast<std::size_t>(-1)) {
    std::size_t kept = 0, removed = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      const Msg m = (*this)[i];
      if (removed < limit && drop(m)) {
        ++removed;
        continue;
      }
      buf_[(head_ + kept++) & (buf_.size() - 1)] = m;
    }
    count_ = kept;
    return removed;
  }

 private:
  void Grow() {
    std::vector<Msg> bigger(buf_.empty() ? 64 : buf_.size() * 2);
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = (*this)[i];
    buf_.swap(bigger);
    head_ = 0;
  }
  std::vector<Msg> buf_;  // size 0 or a power of two
  std::size_t head_ = 0, count_ = 0;
};

}  // namespace

// An eventfd that wakes a queue, with the number of signals not yet drained, so that a pass
// that finds none makes no system call. The number goes up after the write: a drain that sees
// it reads that write (or the writes before it), and a drain that sees none can only miss a
// write whose count is about to follow, read by the next drain (in between, a loop waiting on
// the descriptor may wake once for nothing; no wake-up is lost, every signal writes).
struct Waker {
  int fd = -1;
  std::atomic<uint32_t> pending{0};

  void Signal() {
    const uint64_t one = 1;
    ssize_t r;
    do {
      r = write(fd, &one, sizeof one);
    } while (r < 0 && errno == EINTR);
    pending.fetch_add(1, std::memory_order_release);
  }
  void Drain() {
    if (pending.load(std::memory_order_relaxed) == 0 || pending.exchange(0, std::memory_order_acquire) == 0) return;
    uint64_t v;
    ssize_t r;
    do {
      r = read(fd, &v, sizeof v);
    } while (r < 0 && errno == EINTR);
  }
};

struct QueueState {
  QueueId id = 0;
  std::thread::id owner;
  Waker post;  // posted messages, timers, quit
  Waker send;  // sends to this thread, and the completion of its own sends
  int epollFd = -1;

  mutable std::mutex mu;
  MsgRing posted;
  std::deque<std::shared_ptr<SendRecord>> sends;
  std::vector<Timer> timers;
  uint64_t timerSeq = 0;
  std::vector<WaitSource> sources;
  // Ids of the source callbacks running now (nested waits may run several), so that a
  // removal from another thread can wait for its callback to return.
  std::vector<int> runningSources;
  std::condition_variable sourceDone;
  std::vector<IdleEntry> idle;
  // The handlers an idle pass runs, one list for each pass running (a handler may run a
  // nested loop); kept from pass to pass so that an idle pass allocates nothing. Owner thread
  // only.
  std::deque<std::vector<IdleEntry>> idleRuns;
  int idleDepth = 0;
  int nextIdleId = 1;
  Preprocessor pre;
  std::function<void()> outsidePump;  // SetOutsidePump (the owning thread's only)
  bool closed = false;

  std::atomic<bool> quit{false};
  std::atomic<int> exitCode{0};
  long idleCount = 0;  // owner thread only

  ~QueueState() {
    if (epollFd >= 0) close(epollFd);
    if (post.fd >= 0) close(post.fd);
    if (send.fd >= 0) close(send.fd);
  }
};

namespace {

struct HandleEntry {
  EventHandler* obj;
  std::weak_ptr<QueueState> queue;
  HandleAllocator* allocator;  // who gave the handle (nullptr: our counter)
};

struct Registry {
  std::mutex mu;
  std::unordered_map<QueueId, std::weak_ptr<QueueState>> queues;
  std::unordered_map<Handle, HandleEntry> handles;
  Handle nextHandle = 0x00010000;
  QueueId nextQueue = 1;
  std::atomic<HandleAllocator*> allocator{nullptr};
  std::atomic<RemoteRouter*> router{nullptr};
  std::atomic<QueueId> gui{0};
  std::atomic<int> nextSourceId{1};
};

Registry& Reg() {
  static Registry* r = new Registry;  // never destroyed: used until the last thread ends
  return *r;
}

struct Target {
  EventHandler* obj = nullptr;
  std::shared_ptr<QueueState> queue;
};

// A handle of a live local object.
bool Lookup(Handle h, Target* out) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.handles.find(h);
  if (it == reg.handles.end()) return false;
  std::shared_ptr<QueueState> q = it->second.queue.lock();
  if (!q) return false;
  out->obj = it->second.obj;
  out->queue = std::move(q);
  return true;
}

std::shared_ptr<QueueState> FindQueue(QueueId id) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.queues.find(id);
  return it == reg.queues.end() ? nullptr : it->second.lock();
}

void Complete(const std::shared_ptr<SendRecord>& rec) {
  std::shared_ptr<QueueState> sender = rec->sender;
  rec->done.store(true, std::memory_order_release);
  if (sender) sender->send.Signal();
}

// Serves every send waiting for this (the calling) thread. Returns how many.
int ServeSends(QueueState& q) {
  int n = 0;
  for (;;) {
    std::shared_ptr<SendRecord> rec;
    {
      std::lock_guard<std::mutex> lock(q.mu);
      if (q.sends.empty()) break;
      rec = std::move(q.sends.front());
      q.sends.pop_front();
    }
    ++n;
    struct Guard {
      const std::shared_ptr<SendRecord>& r;
      ~Guard() { Complete(r); }
    } guard{rec};
    if (rec->fn) {
      rec->result = rec->fn();
    } else {
      EventHandler* obj = FindLocalHandler(rec->msg.hwnd);
      rec->result = obj ? obj->WindowProc(rec->msg) : 0;
    }
  }
  return n;
}

// A list that stays on the stack up to N entries (a busy thread's message pump allocates
// nothing) and moves to the heap beyond.
template <typename T, size_t N>
class StackList {
 public:
  void push_back(const T& v) {
    if (size_ < N) {
      local_[size_] = v;
    } else {
      if (spilled_.empty()) spilled_.assign(local_, local_ + N);
      spilled_.push_back(v);
    }
    ++size_;
  }
  T* data() { return size_ <= N ? local_ : spilled_.data(); }
  T& operator[](size_t i) { return data()[i]; }
  size_t size() const { return size_; }

 private:
  T local_[N];
  std::vector<T> spilled_;
  size_t size_ = 0;
};

// Polls the queue's send descriptor, optionally its post descriptor and `extraFd`, and
// its wait sources; runs the callbacks of readable sources. True when extraFd is readable.
bool WaitOn(QueueState& q, bool withPosts, int timeoutMs, int extraFd, bool* sourceRan = nullptr) {
  // Every message pump of a busy thread comes here: the descriptors and the sources' ids stay on
  // the stack unless there are many wait sources.
  constexpr size_t kOnStack = 8;
  StackList<pollfd, kOnStack> fds;
  StackList<int, kOnStack> ids;  // the sources polled, in the order of their descriptors
  fds.push_back({q.send.fd, POLLIN, 0});
  if (withPosts) fds.push_back({q.post.fd, POLLIN, 0});
  const size_t extraIndex = fds.size();
  if (extraFd >= 0) fds.push_back({extraFd, POLLIN, 0});
  const size_t firstSource = fds.size();
  {
    std::lock_guard<std::mutex> lock(q.mu);
    for (const WaitSource& s : q.sources) {
      if (s.fd == extraFd) continue;
      ids.push_back(s.id);
      fds.push_back({s.fd, POLLIN, 0});
    }
  }
  const int n = poll(fds.data(), fds.size(), timeoutMs);
  if (n <= 0) return false;
  const bool extraReady =
      extraFd >= 0 && (fds[extraIndex].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    const short rev = fds[firstSource + i].revents;
    if ((rev & (POLLIN | POLLHUP | POLLERR)) == 0 || (rev & POLLNVAL)) continue;
    const int id = ids[i];
    // Taken again under the lock: an earlier callback may have removed the source.
    std::shared_ptr<std::function<void()>> cb;
    {
      std::lock_guard<std::mutex> lock(q.mu);
      for (const WaitSource& s : q.sources) {
        if (s.id == id) cb = s.cb;
      }
      if (cb) q.runningSources.push_back(id);
    }
    if (cb) {
      if (sourceRan) *sourceRan = true;
      struct Running {
        QueueState& q;
        int id;
        ~Running() {
          std::lock_guard<std::mutex> lock(q.mu);
          auto& r = q.runningSources;
          r.erase(std::find(r.begin(), r.end(), id));
          q.sourceDone.notify_all();
        }
      } running{q, id};
      (*cb)();
    }
  }
  return extraReady;
}

int64_t WaitForRecord(QueueState& me, const std::shared_ptr<SendRecord>& rec) {
  // The sends and wait sources served while this thread waits run inside the handler that sent.
  const DispatchScope pump;
  for (;;) {
    me.send.Drain();
    ServeSends(me);
    if (rec->done.load(std::memory_order_acquire)) return rec->result;
    WaitOn(me, false, -1, -1);
  }
}

// Marshals to another thread's queue and waits, serving sends to this thread meanwhile.
int64_t Marshal(const std::shared_ptr<QueueState>& target, const Msg& m,
                const std::function<int64_t()>* fn) {
  QueueState& me = *MessageQueue::Current().State();
  auto rec = std::make_shared<SendRecord>();
  rec->msg = m;
  if (fn) rec->fn = *fn;
  rec->sender = MessageQueue::Current().State();
  {
    std::lock_guard<std::mutex> lock(target->mu);
    if (target->closed) return 0;
    target->sends.push_back(rec);
  }
  target->send.Signal();
  const int64_t r = WaitForRecord(me, rec);
  rec->sender.reset();
  return r;
}

bool Enqueue(QueueState& q, const Msg& m) {
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    if (q.closed) return false;
    wasEmpty = q.posted.empty();
    q.posted.push_back(m);
  }
  // A non-empty queue has already been signalled, or a pass that is running will see the
  // message and signal again when it leaves work behind.
  if (wasEmpty) q.post.Signal();
  return true;
}

// The messages handled on this thread now, outermost first (the first kMaxHandled of them; a
// deeper one is counted only).
constexpr int kMaxHandled = 64;
thread_local HandledMessage t_handled[kMaxHandled];
thread_local int t_handledCount = 0;
thread_local int dispatchDepth = 0;
struct Handling {
  explicit Handling(const Msg& m) {
    if (t_handledCount < kMaxHandled) t_handled[t_handledCount] = {m, dispatchDepth};
    ++t_handledCount;
  }
  ~Handling() { --t_handledCount; }
  Handling(const Handling&) = delete;
  Handling& operator=(const Handling&) = delete;
};

int64_t DeliverSend(const Target& t, const Msg& m) {
  if (t.queue->owner == std::this_thread::get_id()) {
    const Handling handling(m);
    return t.obj ? t.obj->WindowProc(m) : 0;
  }
  return Marshal(t.queue, m, nullptr);
}

void DispatchPosted(QueueState& q, Msg m) {
  q.idleCount = 0;
  if (m.message == WM_QUIT) {
    q.exitCode.store(static_cast<int>(m.wParam));
    q.quit.store(true);
    return;
  }
  if (q.pre) {
    Preprocessor pre = q.pre;
    if (pre(m)) return;
  }
  if (m.hwnd == 0) return;
  const Handling handling(m);
  if (EventHandler* obj = FindLocalHandler(m.hwnd)) obj->WindowProc(m);
}

bool FireDueTimers(QueueState& q) {
  const uint64_t now = GetClock().TickMs();
  std::vector<Timer> due;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    for (const Timer& t : q.timers) {
      if (t.due <= now) due.push_back(t);
    }
  }
  std::sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) {
    return a.due != b.due ? a.due < b.due : a.seq < b.seq;
  });
  bool any = false;
  for (const Timer& t : due) {
    if (q.quit.load()) break;
    bool live = false;
    {
      std::lock_guard<std::mutex> lock(q.mu);
      for (Timer& cur : q.timers) {
        if (cur.h == t.h && cur.id == t.id && cur.seq == t.seq) {
          cur.due = now + cur.interval;
          live = true;
        }
      }
    }
    if (!live) continue;
    any = true;
    DispatchPosted(q, Msg{t.h, WM_TIMER, t.id, 0});
  }
  return any;
}

bool TimerDue(const QueueState& q, uint64_t now) {
  for (const Timer& t : q.timers) {
    if (t.due <= now) return true;
  }
  return false;
}

// Dispatches the sends, readable sources, the posted messages waiting on entry and the due
// timers.

bool DispatchPass(QueueState& q) {
  const DispatchScope pass;
  bool any = false;
  q.post.Drain();
  q.send.Drain();
  if (ServeSends(q) > 0) any = true;
  bool sources;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    sources = !q.sources.empty();
  }
  if (sources) {
    bool ran = false;
    WaitOn(q, false, 0, -1, &ran);
    any = any || ran;
  }
  size_t budget;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    budget = q.posted.size();
  }
  while (budget-- > 0 && !q.quit.load()) {
    if (ServeSends(q) > 0) any = true;
    Msg m;
    {
      std::lock_guard<std::mutex> lock(q.mu);
      if (q.posted.empty()) break;
      m = q.posted.front();
      q.posted.pop_front();
    }
    any = true;
    DispatchPosted(q, m);
  }
  if (!q.quit.load() && FireDueTimers(q)) any = true;
  // Leave the wake descriptor readable while work remains (for an outside loop).
  bool more;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    more = !q.posted.empty() || !q.sends.empty() || TimerDue(q, GetClock().TickMs());
  }
  if (more) q.post.Signal();
  return any;
}

void CloseQueue(const std::shared_ptr<QueueState>& q) {
  {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mu);
    reg.queues.erase(q->id);
    QueueId gui = q->id;
    reg.gui.compare_exchange_strong(gui, 0);
  }
  std::deque<std::shared_ptr<SendRecord>> pending;
  {
    std::lock_guard<std::mutex> lock(q->mu);
    q->closed = true;
    pending.swap(q->sends);
    q->posted.clear();
    q->timers.clear();
    q->sources.clear();
    q->idle.clear();
    q->pre = nullptr;
  }
  for (auto& rec : pending) {
    rec->result = 0;
    Complete(rec);
  }
}

}  // namespace

int DispatchDepth() { return dispatchDepth; }
DispatchScope::DispatchScope() { ++dispatchDepth; }
DispatchScope::~DispatchScope() { --dispatchDepth; }

namespace {
thread_local PersonsPumpWatcher t_personsPumpWatcher;
thread_local NothingHeldBeneath* t_nothingHeld = nullptr;
thread_local int t_countedHandlers = 0;
thread_local uint64_t t_personsPumpsOpened = 0;
thread_local int t_personsPumpsOpen = 0;
}  // namespace

uint64_t PersonsPumpsOpened() { return t_personsPumpsOpened; }

bool InnermostHandledAbove(int depth, bool (*wanted)(const Msg&), HandledMessage* out) {
  for (int i = std::min(t_handledCount, kMaxHandled) - 1; i >= 0; --i) {
    const HandledMessage& h = t_handled[i];
    if (h.depth <= depth) return false;
    if (wanted(h.msg)) {
      if (out) *out = h;
      return true;
    }
  }
  return false;
}

namespace {
thread_local ModalGate t_modalGate;
}  // namespace

ModalGate SetModalGate(ModalGate gate) { return std::exchange(t_modalGate, std::move(gate)); }

bool ModalMayOpen(std::string_view what, std::string_view caption) {
  if (!t_modalGate) return true;
  // The gate runs once at a time: what it does asks no gate.
  ModalGate gate = std::exchange(t_modalGate, nullptr);
  struct Restore {
    ModalGate& gate;
    ~Restore() { if (!t_modalGate) t_modalGate = std::move(gate); }
  } restore{gate};
  return !gate(what, caption);
}

PersonsPumpWatcher SetPersonsPumpWatcher(PersonsPumpWatcher watcher) {
  return std::exchange(t_personsPumpWatcher, std::move(watcher));
}

PersonsPump::PersonsPump(std::string_view what, std::string_view caption) : info_{what, caption, false, false} {
  ++t_personsPumpsOpened;
  // The innermost scope made where this opens speaks for its code.
  for (const NothingHeldBeneath* s = t_nothingHeld; s; s = s->outer_)
    if (s->depth_ == dispatchDepth && s->counted_ == t_countedHandlers) {
      info_.nothingHeld = true;
      info_.followsInForce = s->follows_ == NothingHeldBeneath::Follows::kInForce;
      break;
    }
  level_ = ++t_personsPumpsOpen;
  if (t_personsPumpWatcher) t_personsPumpWatcher(true, info_);
}

PersonsPump::~PersonsPump() { Close(); }

void PersonsPump::Close() {
  // Innermost first, as the watcher keeps them; one that ends under another open above it is
  // told when that one has closed and its own scope ends.
  if (closed_ || t_personsPumpsOpen != level_) return;
  closed_ = true;
  --t_personsPumpsOpen;
  if (t_personsPumpWatcher) t_personsPumpWatcher(false, info_);
}

int CountedHandlers() { return t_countedHandlers; }
CountedHandler::CountedHandler() { ++t_countedHandlers; }
CountedHandler::~CountedHandler() { --t_countedHandlers; }

NothingHeldBeneath::NothingHeldBeneath(Follows follows)
    : outer_(t_nothingHeld), depth_(dispatchDepth), counted_(t_countedHandlers), follows_(follows) {
  t_nothingHeld = this;
}
NothingHeldBeneath::~NothingHeldBeneath() { t_nothingHeld = outer_; }

// --- Thread-local queue ----------------------------------------------------------------

struct QueueHolder {
  MessageQueue* q = nullptr;
  ~QueueHolder() {
    if (q) {
      CloseQueue(q->state_);
      delete q;
      q = nullptr;
    }
  }
};

namespace {
thread_local QueueHolder t_holder;
}  // namespace

MessageQueue::MessageQueue() : state_(std::make_shared<QueueState>()) {
  QueueState& s = *state_;
  s.owner = std::this_thread::get_id();
  s.post.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  s.send.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  s.epollFd = epoll_create1(EPOLL_CLOEXEC);
  for (int fd : {s.post.fd, s.send.fd}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(s.epollFd, EPOLL_CTL_ADD, fd, &ev);
  }
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  s.id = reg.nextQueue++;
  reg.queues[s.id] = state_;
}

MessageQueue::~MessageQueue() = default;

MessageQueue& MessageQueue::Current() {
  if (!t_holder.q) t_holder.q = new MessageQueue();
  return *t_holder.q;
}

QueueId MessageQueue::Id() const { return state_->id; }

bool MessageQueue::IsWaiting(uint32_t first, uint32_t last) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  const MsgRing& p = state_->posted;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i].message >= first && p[i].message <= last) return true;
  }
  return false;
}

size_t MessageQueue::RemoveWaiting(uint32_t first, uint32_t last) {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->posted.remove_if([&](const Msg& m) { return m.message >= first && m.message <= last; });
}

bool MessageQueue::TakeWaiting(uint32_t first, uint32_t last, Msg* out) {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto match = [&](const Msg& m) {
    if (m.message < first || m.message > last) return false;
    if (out) *out = m;
    return true;
  };
  return state_->posted.remove_if(match, 1) == 1;
}

size_t MessageQueue::PostedCount() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->posted.size();
}

void MessageQueue::SetPreprocessor(Preprocessor p) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->pre = std::move(p);
}

int MessageQueue::AddIdleHandler(IdleHandler h) {
  std::lock_guard<std::mutex> lock(state_->mu);
  const int id = state_->nextIdleId++;
  state_->idle.push_back({id, std::make_shared<IdleHandler>(std::move(h))});
  return id;
}

void MessageQueue::RemoveIdleHandler(int id) {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto& v = state_->idle;
  v.erase(std::remove_if(v.begin(), v.end(), [&](const IdleEntry& e) { return e.id == id; }),
          v.end());
}

bool MessageQueue::PumpWaitingMessages() {
  DispatchPass(*state_);
  return !state_->quit.load();
}

bool MessageQueue::PumpWaitingEvents() {
  if (state_->outsidePump) {
    // The events served here may run handlers directly (a window's own): they run in a pump
    // under the handler that waits.
    const DispatchScope pump;
    const std::function<void()> outside = state_->outsidePump;
    outside();
  }
  return PumpWaitingMessages();
}

void MessageQueue::SetOutsidePump(std::function<void()> pump) { state_->outsidePump = std::move(pump); }

bool MessageQueue::DispatchDue() { return DispatchPass(*state_); }

bool MessageQueue::RunIdle() {
  QueueState& q = *state_;
  const long count = q.idleCount++;
  if (q.idleDepth == static_cast<int>(q.idleRuns.size())) q.idleRuns.emplace_back();
  std::vector<IdleEntry>& handlers = q.idleRuns[static_cast<std::size_t>(q.idleDepth)];
  {
    std::lock_guard<std::mutex> lock(q.mu);
    handlers = q.idle;
  }
  ++q.idleDepth;
  struct Leave {
    QueueState& q;
    std::vector<IdleEntry>& handlers;
    ~Leave() {
      handlers.clear();
      --q.idleDepth;
    }
  } leave{q, handlers};
  bool more = false;
  for (const IdleEntry& e : handlers) {
    bool still = false;
    {
      std::lock_guard<std::mutex> lock(q.mu);
      for (const IdleEntry& cur : q.idle) {
        if (cur.id == e.id) still = true;
      }
    }
    if (still && (*e.fn)(count)) more = true;
  }
  return more;
}

long MessageQueue::IdleCount() const { return state_->idleCount; }

bool MessageQueue::HasWork() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return !state_->posted.empty() || !state_->sends.empty() ||
         TimerDue(*state_, GetClock().TickMs());
}

int64_t MessageQueue::MsUntilNextTimer() const {
  const int64_t due = NextTimerTick();
  if (due < 0) return -1;
  const uint64_t now = GetClock().TickMs();
  return static_cast<uint64_t>(due) <= now ? 0 : static_cast<int64_t>(static_cast<uint64_t>(due) - now);
}

int64_t MessageQueue::NextTimerTick() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->timers.empty()) return -1;
  uint64_t best = UINT64_MAX;
  for (const Timer& t : state_->timers) best = std::min(best, t.due);
  return static_cast<int64_t>(std::min<uint64_t>(best, INT64_MAX));
}

int MessageQueue::Run() {
  QueueState& q = *state_;
  while (!q.quit.load()) {
    DispatchPass(q);
    if (q.quit.load()) break;
    if (HasWork()) continue;
    if (RunIdle()) {
      continue;  // the next pass polls for new work without blocking
    }
    if (q.quit.load() || HasWork()) continue;
    int timeout = -1;
    const int64_t untilTimer = MsUntilNextTimer();
    if (untilTimer >= 0) {
      if (untilTimer == 0) {
        timeout = 0;
      } else if (GetClock().Realtime()) {
        timeout = static_cast<int>(std::min<int64_t>(untilTimer, INT_MAX));
      }
    }
    WaitOn(q, true, timeout, -1);
  }
  const int code = q.exitCode.load();
  ResetQuit();
  return code;
}

bool MessageQueue::QuitRequested() const { return state_->quit.load(); }
int MessageQueue::ExitCode() const { return state_->exitCode.load(); }

void MessageQueue::ResetQuit() {
  state_->quit.store(false);
  state_->exitCode.store(0);
}

int MessageQueue::WakeFd() const { return state_->epollFd; }

// --- Posting and sending --------------------------------------------------------------

bool PostMessage(Handle h, uint32_t message, uint64_t wParam, int64_t lParam) {
  if (h == 0) return false;
  const Msg m{h, message, wParam, lParam};
  Target t;
  if (Lookup(h, &t)) return Enqueue(*t.queue, m);
  if (RemoteRouter* r = Reg().router.load()) return r->Post(m);
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

int64_t SendMessage(Handle h, uint32_t message, uint64_t wParam, int64_t lParam) {
  if (h == 0) return 0;
  const Msg m{h, message, wParam, lParam};
  Target t;
  if (Lookup(h, &t)) return DeliverSend(t, m);
  if (RemoteRouter* r = Reg().router.load()) return r->Send(m);
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

void PostQuitMessage(int exitCode) {
  QueueState& q = *MessageQueue::Current().State();
  q.exitCode.store(exitCode);
  q.quit.store(true);
  q.post.Signal();
}

bool IsLocalHandle(Handle h) {
  if (h == 0) return false;
  Target t;
  if (!Lookup(h, &t)) return false;
  std::lock_guard<std::mutex> lock(t.queue->mu);
  return !t.queue->closed;
}

EventHandler* FindLocalHandler(Handle h) {
  if (h == 0) return nullptr;
  Target t;
  if (!Lookup(h, &t)) return nullptr;
  if (t.queue->owner != std::this_thread::get_id()) return nullptr;
  return t.obj;
}

int64_t SendLocal(const Msg& m, bool* delivered) {
  Target t;
  const bool found = m.hwnd != 0 && Lookup(m.hwnd, &t);
  if (delivered) *delivered = found;
  return found ? DeliverSend(t, m) : 0;
}

bool PostLocal(const Msg& m) {
  Target t;
  if (m.hwnd == 0 || !Lookup(m.hwnd, &t)) return false;
  return Enqueue(*t.queue, m);
}

int64_t InvokeOnQueue(QueueId target, const std::function<int64_t()>& fn) {
  if (target == 0 || target == MessageQueue::Current().Id()) return fn();
  std::shared_ptr<QueueState> q = FindQueue(target);
  if (!q) return 0;
  return Marshal(q, Msg{}, &fn);
}

void SetGuiQueue(QueueId id) { Reg().gui.store(id); }
QueueId GuiQueue() { return Reg().gui.load(); }

// --- Handles ----------------------------------------------------------------------------

Handle EventHandler::CreateHandle() {
  if (handle_) return handle_;
  std::shared_ptr<QueueState> q = MessageQueue::Current().State();
  Registry& reg = Reg();
  HandleAllocator* alloc = reg.allocator.load();
  Handle h = 0;
  if (alloc) h = alloc->Allocate();
  std::lock_guard<std::mutex> lock(reg.mu);
  if (!alloc || h == 0) {
    alloc = nullptr;
    do {
      h = reg.nextHandle++;
      if (reg.nextHandle == 0) reg.nextHandle = 0x00010000;
    } while (h == 0 || reg.handles.count(h));
  }
  reg.handles[h] = HandleEntry{this, q, alloc};
  handle_ = h;
  return h;
}

void EventHandler::DestroyHandle() {
  if (!handle_) return;
  const Handle h = handle_;
  handle_ = 0;
  HandleEntry entry{nullptr, {}, nullptr};
  Registry& reg = Reg();
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.handles.find(h);
    if (it == reg.handles.end()) return;
    entry = it->second;
    reg.handles.erase(it);
  }
  if (std::shared_ptr<QueueState> q = entry.queue.lock()) {
    std::lock_guard<std::mutex> lock(q->mu);
    auto& t = q->timers;
    t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.h == h; }), t.end());
  }
  if (entry.allocator && entry.allocator == reg.allocator.load()) entry.allocator->Release(h);
}

// --- Timers -----------------------------------------------------------------------------

bool SetTimer(Handle h, uint32_t id, uint32_t intervalMs) {
  Target t;
  if (h == 0 || !Lookup(h, &t)) return false;
  const uint32_t interval = std::max<uint32_t>(intervalMs, 1);
  const uint64_t now = GetClock().TickMs();
  {
    std::lock_guard<std::mutex> lock(t.queue->mu);
    if (t.queue->closed) return false;
    const uint64_t seq = ++t.queue->timerSeq;
    bool found = false;
    for (Timer& x : t.queue->timers) {
      if (x.h == h && x.id == id) {
        x.interval = interval;
        x.due = now + interval;
        x.seq = seq;
        found = true;
      }
    }
    if (!found) t.queue->timers.push_back(Timer{h, id, interval, now + interval, seq});
  }
  t.queue->post.Signal();  // a waiting loop recomputes its timeout
  return true;
}

bool KillTimer(Handle h, uint32_t id) {
  Target t;
  if (h == 0 || !Lookup(h, &t)) return false;
  std::lock_guard<std::mutex> lock(t.queue->mu);
  auto& v = t.queue->timers;
  const size_t before = v.size();
  v.erase(std::remove_if(v.begin(), v.end(), [&](const Timer& x) { return x.h == h && x.id == id; }),
          v.end());
  return v.size() != before;
}

// --- Seam ---------------------------------------------------------------------------------

void SetHandleAllocator(HandleAllocator* allocator) { Reg().allocator.store(allocator); }
void SetRemoteRouter(RemoteRouter* router) { Reg().router.store(router); }

int AddWaitSource(int fd, std::function<void()> onReadable) {
  QueueState& q = *MessageQueue::Current().State();
  const int id = Reg().nextSourceId.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(q.mu);
    q.sources.push_back(WaitSource{id, fd, std::make_shared<std::function<void()>>(std::move(onReadable))});
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  epoll_ctl(q.epollFd, EPOLL_CTL_ADD, fd, &ev);
  return id;
}

void RemoveWaitSource(int id) {
  std::vector<std::shared_ptr<QueueState>> all;
  {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mu);
    for (auto& [qid, w] : reg.queues) {
      if (auto q = w.lock()) all.push_back(std::move(q));
    }
  }
  for (auto& q : all) {
    int fd = -1;
    bool fdStillUsed = false;
    {
      std::lock_guard<std::mutex> lock(q->mu);
      auto& v = q->sources;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it->id == id) {
          fd = it->fd;
          v.erase(it);
          break;
        }
      }
      for (const WaitSource& s : v) {
        if (s.fd == fd) fdStillUsed = true;
      }
    }
    if (fd < 0) continue;
    if (!fdStillUsed) epoll_ctl(q->epollFd, EPOLL_CTL_DEL, fd, nullptr);
    // From another thread: the callback may be running on the queue's thread right now.
    // Wait for it to return (serving sends to this thread meanwhile, in case the callback
    // sends here), so that the caller may free what it uses. The queue's own thread (maybe
    // inside that very callback) does not wait.
    if (q->owner != std::this_thread::get_id()) {
      QueueState& me = *MessageQueue::Current().State();
      auto busy = [&] {
        const auto& r = q->runningSources;
        return std::find(r.begin(), r.end(), id) != r.end();
      };
      std::unique_lock<std::mutex> lock(q->mu);
      while (busy()) {
        q->sourceDone.wait_for(lock, std::chrono::milliseconds(5));
        lock.unlock();
        me.send.Drain();
        ServeSends(me);
        lock.lock();
      }
    }
    return;
  }
}

WaitResult WaitReadable(int fd, int timeoutMs) {
  if (fd < 0) return WaitResult::Error;
  // Already readable: nothing is served (a caller whose wait is over is not re-entered).
  {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) return (p.revents & POLLNVAL) ? WaitResult::Error : WaitResult::Readable;
  }
  // The sends and wait sources served here run inside the handler that waits.
  const DispatchScope pump;
  QueueState& q = *MessageQueue::Current().State();
  RealClock real;
  const uint64_t start = real.TickMs();
  for (;;) {
    q.send.Drain();
    ServeSends(q);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      if (p.revents & POLLNVAL) return WaitResult::Error;
      return WaitResult::Readable;
    }
    int remaining = -1;
    if (timeoutMs >= 0) {
      const uint64_t elapsed = real.TickMs() - start;
      if (elapsed >= static_cast<uint64_t>(timeoutMs)) return WaitResult::Timeout;
      remaining = static_cast<int>(static_cast<uint64_t>(timeoutMs) - elapsed);
    }
    WaitOn(q, false, remaining, fd);
  }
}

// Wakes every queue (the fake clock moved, or the clock was replaced).
void WakeAllQueues() {
  std::vector<std::shared_ptr<QueueState>> all;
  {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mu);
    for (auto& [qid, w] : reg.queues) {
      if (auto q = w.lock()) all.push_back(std::move(q));
    }
  }
  for (auto& q : all) q->post.Signal();
}

}  // namespace dra
