#include "platform/ipc/named.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ipc/runtime.h"

namespace dra::ipc {

namespace detail {

// One hold on a named object: an open descriptor carrying a shared lock.
struct Holder {
  std::string lockPath;
  std::string path;
  Fd fd;
  std::size_t size = 0;
  Access access = Access::ReadWrite;

  ~Holder();
};

namespace {

// Serialises create, open and release of one name among all processes.
class NameLock {
 public:
  explicit NameLock(const std::string& path)
      : fd_(OpenRuntimeFile(path, O_RDWR | O_CREAT)) {
    if (fd_.valid()) {
      while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  bool ok() const { return fd_.valid(); }

 private:
  Fd fd_;  // closing the descriptor drops the lock
};

// True when some process still holds the object open at fd (it keeps a shared lock).
// When nobody does, the lock taken here tells the caller the file is stale.
bool HeldByOthers(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK;
}

enum class Mode { CreateOrOpen, OpenExisting, Probe };

std::shared_ptr<Holder> Acquire(const char* kind, std::string_view name, Mode mode,
                                std::size_t size, Access access, bool* existed, int* error,
                                const std::function<void(bool)>& underLock = {}) {
  auto fail = [&](int e) -> std::shared_ptr<Holder> {
    if (error) *error = e;
    return nullptr;
  };
  std::string esc = EscapeObjectName(name);
  if (esc.empty()) return fail(EINVAL);
  std::string dir = RuntimeSubdir(kind);
  if (dir.empty()) return fail(EACCES);

  auto h = std::make_shared<Holder>();
  h->lockPath = dir + "/" + esc + ".lock";
  h->path = dir + "/" + esc + ".obj";
  h->access = access;

  NameLock lock(h->lockPath);
  if (!lock.ok()) return fail(errno);

  // Opened without waiting and checked: a FIFO or a file of another user under the name is
  // no live object, and is discarded as a stale one.
  Fd fd(::open(h->path.c_str(), (access == Access::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW |
                                    O_NONBLOCK | O_NOCTTY));
  if (fd.valid()) {
    struct stat st {};
    bool sound = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid();
    if (!sound || !HeldByOthers(fd.get())) {
      // Left behind by a process that died holding it, or not ours: not a live object.
      ::unlink(h->path.c_str());
      fd.reset();
    } else if (mode == Mode::Probe) {
      if (existed) *existed = true;
      return nullptr;
    } else {
      while (::flock(fd.get(), LOCK_SH) != 0 && errno == EINTR) {
      }
      h->size = static_cast<std::size_t>(st.st_size);
      h->fd = std::move(fd);
      if (existed) *existed = true;
      if (error) *error = 0;
      if (underLock) underLock(true);
      return h;
    }
  } else if (errno != ENOENT) {
    return fail(errno);
  }

  if (existed) *existed = false;
  if (mode != Mode::CreateOrOpen) return fail(ENOENT);

  fd = OpenRuntimeFile(h->path, O_RDWR | O_CREAT | O_EXCL);
  if (!fd.valid()) return fail(errno);
  if (::flock(fd.get(), LOCK_SH) != 0 ||
      (size > 0 && ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)) {
    int e = errno;
    ::unlink(h->path.c_str());
    return fail(e);
  }
  h->size = size;
  h->fd = std::move(fd);
  if (error) *error = 0;
  if (underLock) underLock(false);
  return h;
}

}  // namespace

Holder::~Holder() {
  if (!fd.valid()) return;
  NameLock lock(lockPath);
  // The last holder removes the object. Without the name lock (cannot happen in a sound
  // folder) we leave the file; the next opener finds it unlocked and discards it.
  if (lock.ok() && !HeldByOthers(fd.get())) ::unlink(path.c_str());
  fd.reset();
}

}  // namespace detail

// ---- Views that survive their object's shrinking
//
// Another process of the user can truncate an object's file while it is mapped here; touching
// a page beyond the new end then raises SIGBUS. A fault inside one of our views is mended on
// the spot: a writable view gives its object back its size (so the object stays shared, the
// lost part reads as zeros), a read-only view (or one whose file cannot grow) gets zero pages
// from the faulting page to its end. The faulting access is then run again. Faults elsewhere go
// to the handler that was there before (by default the program ends as it would have).
namespace {

struct GuardedView {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::size_t> size{0};
  std::atomic<int> fd{-1};
  std::atomic<bool> writable{false};
};
// The guarded views in blocks of slots: a block is added when every slot is taken and never
// freed, so the handler walks the chain with plain atomic loads, whatever the other threads do.
struct GuardBlock {
  static constexpr int kGuardedViews = 512;
  GuardedView views[kGuardedViews];
  std::atomic<GuardBlock*> next{nullptr};
};
GuardBlock g_guards;

// Calls fn on each slot until it returns true; true when one did.
template <class Fn>
bool ForEachGuard(Fn fn) {
  for (GuardBlock* b = &g_guards; b != nullptr; b = b->next.load(std::memory_order_acquire))
    for (GuardedView& v : b->views)
      if (fn(v)) return true;
  return false;
}

struct sigaction g_previousBus {};
std::uintptr_t g_pageSize = 4096;  // read once before the handler is installed (sysconf is not signal-safe)

void Chain(int sig, siginfo_t* info, void* context) {
  if (g_previousBus.sa_flags & SA_SIGINFO) {
    if (g_previousBus.sa_sigaction != nullptr) return g_previousBus.sa_sigaction(sig, info, context);
  } else if (g_previousBus.sa_handler != SIG_DFL && g_previousBus.sa_handler != SIG_IGN &&
             g_previousBus.sa_handler != nullptr) {
    return g_previousBus.sa_handler(sig);
  }
  // The default: the access runs again and the program ends with SIGBUS.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGBUS, &dfl, nullptr);
}

void OnBusFault(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  const auto at = reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr);
  bool mended = false;
  ForEachGuard([&](GuardedView& v) {
    const std::uintptr_t begin = v.begin.load(std::memory_order_acquire);
    const std::size_t size = v.size.load(std::memory_order_acquire);
    if (begin == 0 || at < begin || at >= begin + size) return false;
    const int fd = v.fd.load(std::memory_order_acquire);
    const bool writable = v.writable.load(std::memory_order_acquire);
    if (writable && fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0) {
      mended = true;
    } else {
      const std::uintptr_t page = g_pageSize;
      const std::uintptr_t from = at & ~(page - 1);
      const int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
      mended = ::mmap(reinterpret_cast<void*>(from), begin + size - from, prot,
                      MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED;
    }
    return true;  // the view of that address: no other can hold it
  });
  errno = saved;
  if (!mended) Chain(sig, info, context);
}

void InstallBusGuard() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const long page = ::sysconf(_SC_PAGESIZE); page > 0) g_pageSize = static_cast<std::uintptr_t>(page);
    struct sigaction sa {};
    sa.sa_sigaction = &OnBusFault;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &g_previousBus);
  });
}

// False when no slot can be had (no memory for another block): the view must not be used.
bool GuardView(void* data, std::size_t size, int fd, bool writable) {
  InstallBusGuard();
  const auto claim = [&](GuardedView& v) {
    std::uintptr_t expected = 0;
    if (v.size.load() != 0 || v.begin.load() != 0) return false;
    // Claimed by its size first, so the handler never sees a begin without its size.
    std::size_t none = 0;
    if (!v.size.compare_exchange_strong(none, size)) return false;
    v.fd.store(fd);
    v.writable.store(writable);
    if (v.begin.compare_exchange_strong(expected, reinterpret_cast<std::uintptr_t>(data))) return true;
    v.size.store(0);
    return false;
  };
  while (!ForEachGuard(claim)) {
    // Every slot taken: one more block at the end of the chain (another thread may add one first).
    GuardBlock* last = &g_guards;
    while (GuardBlock* next = last->next.load(std::memory_order_acquire)) last = next;
    auto* block = new (std::nothrow) GuardBlock;
    if (block == nullptr) return false;
    GuardBlock* none = nullptr;
    if (!last->next.compare_exchange_strong(none, block, std::memory_order_acq_rel)) delete block;
  }
  return true;
}

void UnguardView(void* data) {
  ForEachGuard([&](GuardedView& v) {
    if (v.begin.load() != reinterpret_cast<std::uintptr_t>(data)) return false;
    v.begin.store(0, std::memory_order_release);
    v.fd.store(-1);
    v.size.store(0, std::memory_order_release);
    return true;
  });
}

}  // namespace

// ---- MappedView

MappedView::MappedView(MappedView&& o) noexcept
    : data_(o.data_), size_(o.size_), holder_(std::move(o.holder_)) {
  o.data_ = nullptr;
  o.size_ = 0;
}

MappedView& MappedView::operator=(MappedView&& o) noexcept {
  if (this != &o) {
    Unmap();
    data_ = o.data_;
    size_ = o.size_;
    holder_ = std::move(o.holder_);
    o.data_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

void MappedView::Unmap() {
  if (data_) {
    UnguardView(data_);
    ::munmap(data_, size_);
  }
  data_ = nullptr;
  size_ = 0;
  holder_.reset();
}

// ---- SharedMemory

SharedMemory SharedMemory::CreateOrOpen(std::string_view name, std::size_t size, bool* existed,
                                        int* error) {
  SharedMemory m;
  if (size == 0 || size > kMaxSize) {
    if (error) *error = EINVAL;
    return m;
  }
  m.holder_ = detail::Acquire("shm", name, detail::Mode::CreateOrOpen, size, Access::ReadWrite,
                              existed, error);
  return m;
}

SharedMemory SharedMemory::Open(std::string_view name, Access access, int* error) {
  SharedMemory m;
  m.holder_ = detail::Acquire("shm", name, detail::Mode::OpenExisting, 0, access, nullptr, error);
  return m;
}

bool SharedMemory::Exists(std::string_view name) {
  bool existed = false;
  detail::Acquire("shm", name, detail::Mode::Probe, 0, Access::ReadOnly, &existed, nullptr);
  return existed;
}

std::size_t SharedMemory::size() const { return holder_ ? holder_->size : 0; }

Access SharedMemory::access() const { return holder_ ? holder_->access : Access::ReadOnly; }

MappedView SharedMemory::Map() const {
  MappedView v;
  if (!holder_ || holder_->size == 0) return v;
  int prot = holder_->access == Access::ReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
  void* p = ::mmap(nullptr, holder_->size, prot, MAP_SHARED, holder_->fd.get(), 0);
  if (p == MAP_FAILED) return v;
  // Unguarded, another process's truncation of the object would end this one with SIGBUS.
  if (!GuardView(p, holder_->size, holder_->fd.get(), holder_->access == Access::ReadWrite)) {
    ::munmap(p, holder_->size);
    return v;
  }
  v.data_ = p;
  v.size_ = holder_->size;
  v.holder_ = holder_;
  return v;
}

// ---- NamedMutex

NamedMutex NamedMutex::CreateOrOpen(std::string_view name, bool* existed, int* error) {
  NamedMutex m;
  m.holder_ = detail::Acquire("mutex", name, detail::Mode::CreateOrOpen, 0, Access::ReadWrite,
                              existed, error);
  return m;
}

NamedMutex NamedMutex::CreateOrOpen(std::string_view name, bool* existed, int* error,
                                    const std::function<void(bool existed)>& first) {
  NamedMutex m;
  m.holder_ = detail::Acquire("mutex", name, detail::Mode::CreateOrOpen, 0, Access::ReadWrite,
                              existed, error, first);
  return m;
}

NamedMutex NamedMutex::Open(std::string_view name, int* error) {
  NamedMutex m;
  m.holder_ = detail::Acquire("mutex", name, detail::Mode::OpenExisting, 0, Access::ReadWrite,
                              nullptr, error);
  return m;
}

bool NamedMutex::Exists(std::string_view name) {
  bool existed = false;
  detail::Acquire("mutex", name, detail::Mode::Probe, 0, Access::ReadOnly, &existed, nullptr);
  return existed;
}

}  // namespace dra::ipc
