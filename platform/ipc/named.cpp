#include "platform/ipc/named.h"

#include <cerrno>
#include <fcntl.h>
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
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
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

  int flags = (access == Access::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW;
  Fd fd(::open(h->path.c_str(), flags));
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

  fd.reset(::open(h->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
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
  if (data_) ::munmap(data_, size_);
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
