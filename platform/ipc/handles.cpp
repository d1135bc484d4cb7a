#include "platform/ipc/handles.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ipc/runtime.h"

namespace dra::ipc {

namespace {

constexpr std::uint32_t kBlockCount = 0xFFFFF;  // blocks 1 .. 0xFFFFF
constexpr std::uint32_t kPerBlock = 1u << kHandleBlockBits;
constexpr std::size_t kCounterFileSize = 4096;

struct State {
  std::mutex mu;
  pid_t pid = 0;
  bool failed = false;
  std::string dir;
  std::uint32_t* counter = nullptr;  // mapped shared word
  Fd alive;
  std::string alivePath;
  std::vector<std::uint32_t> blocks;
  std::uint32_t nextInBlock = kPerBlock;
  std::function<void(std::uint32_t)> listener;
};

// The process's alive file goes with the process: removed when it exits normally (a killed
// process leaves it unlocked, and the next process to start removes it, see SweepProcs).
struct StateHolder {
  State s;
  ~StateHolder() {
    if (s.pid == ::getpid() && !s.alivePath.empty()) ::unlink(s.alivePath.c_str());
  }
};

State& TheState() {
  static StateHolder holder;
  return holder.s;
}

// An entry of procs/ is an alive file of a process that is gone when it is a regular file that
// nobody holds locked. Opened without blocking and without following links, whatever it is.
bool Abandoned(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::flock(fd.get(), LOCK_SH | LOCK_NB) == 0;
}

// Removes the alive files of processes that ended without removing theirs (killed), and their
// half-made ".alive.new" files once they are older than a minute (a starting process holds its
// new file unlocked for a moment before it locks it).
void SweepProcs(const std::string& procs) {
  DIR* d = ::opendir(procs.c_str());
  if (!d) return;
  const time_t now = ::time(nullptr);
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const bool done = name.size() > 6 && name.compare(name.size() - 6, 6, ".alive") == 0;
    const bool half = name.size() > 10 && name.compare(name.size() - 10, 10, ".alive.new") == 0;
    if (!done && !half) continue;
    const std::string path = procs + "/" + name;
    if (half) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || now - st.st_mtime < 60) continue;
    }
    if (Abandoned(path)) ::unlink(path.c_str());
  }
  ::closedir(d);
}

// Maps the shared counter; caller holds s.mu.
bool MapCounter(State& s) {
  Fd fd = OpenRuntimeFile(s.dir + "/handles", O_RDWR | O_CREAT);
  if (!fd.valid()) return false;
  while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::size_t>(st.st_size) < kCounterFileSize &&
      ::ftruncate(fd.get(), kCounterFileSize) != 0)
    return false;
  void* p = ::mmap(nullptr, kCounterFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  // The mapping keeps the open file (and with it the lock) alive: unlock explicitly.
  ::flock(fd.get(), LOCK_UN);
  if (p == MAP_FAILED) return false;
  s.counter = static_cast<std::uint32_t*>(p);  // stays mapped for the life of the process
  return true;
}

std::uint32_t TakeBlock(State& s) {
  std::uint32_t n = std::atomic_ref<std::uint32_t>(*s.counter).fetch_add(1, std::memory_order_relaxed);
  return n % kBlockCount + 1;
}

// Makes sure this process has its token and alive lock; caller holds s.mu.
bool Ready(State& s) {
  if (s.pid != ::getpid()) {
    // First use, or a forked child: the parent's blocks, lock and alive file are not ours.
    s.alive.reset();
    s.alivePath.clear();
    s.blocks.clear();
    s.nextInBlock = kPerBlock;
    s.failed = false;
    s.pid = ::getpid();
    if (s.dir.empty()) s.dir = RuntimeDir();
  }
  if (s.failed) return false;
  if (!s.blocks.empty()) return true;
  std::string procs = s.dir.empty() ? std::string() : RuntimeSubdir("procs");
  if (procs.empty() || (!s.counter && !MapCounter(s))) {
    s.failed = true;
    return false;
  }
  std::uint32_t token = TakeBlock(s);
  // Locked before it appears under its name, so nobody sees it unlocked.
  std::string path = procs + "/" + std::to_string(token) + ".alive";
  std::string temp = path + ".new";
  Fd fd = OpenRuntimeFile(temp, O_RDWR | O_CREAT | O_TRUNC);
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
      ::rename(temp.c_str(), path.c_str()) != 0) {
    s.failed = true;
    return false;
  }
  s.alive = std::move(fd);
  s.alivePath = path;
  s.blocks.push_back(token);
  s.nextInBlock = 0;
  SweepProcs(procs);
  return true;
}

}  // namespace

std::uint32_t AllocateHandle() {
  State& s = TheState();
  std::lock_guard lock(s.mu);
  if (!Ready(s)) return 0;
  if (s.nextInBlock >= kPerBlock) {
    std::uint32_t block = TakeBlock(s);
    s.blocks.push_back(block);
    s.nextInBlock = 0;
    if (s.listener) s.listener(block);
  }
  return (s.blocks.back() << kHandleBlockBits) | s.nextInBlock++;
}

std::uint32_t ProcessToken() {
  State& s = TheState();
  std::lock_guard lock(s.mu);
  return Ready(s) ? s.blocks.front() : 0;
}

std::vector<std::uint32_t> OwnBlocks() {
  State& s = TheState();
  std::lock_guard lock(s.mu);
  if (!Ready(s)) return {};
  return s.blocks;
}

bool IsOwnHandle(std::uint32_t handle) {
  State& s = TheState();
  std::lock_guard lock(s.mu);
  if (s.pid != ::getpid()) return false;
  std::uint32_t b = HandleBlock(handle);
  for (std::uint32_t own : s.blocks)
    if (own == b) return true;
  return false;
}

void SetNewBlockListener(std::function<void(std::uint32_t)> listener) {
  State& s = TheState();
  std::lock_guard lock(s.mu);
  s.listener = std::move(listener);
}

bool ProcessAlive(std::uint32_t token) {
  if (token == 0) return false;
  std::string dir = ProcessRuntimeDir();
  if (dir.empty()) return false;
  std::string path = dir + "/procs/" + std::to_string(token) + ".alive";
  // Never blocks: a FIFO or device under the name is no alive file.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
    ::unlink(path.c_str());  // its owner is gone
    return false;
  }
  return errno == EWOULDBLOCK;
}

std::string ProcessRuntimeDir() {
  State& s = TheState();
  std::lock_guard lock(s.mu);
  Ready(s);
  return s.dir;
}

}  // namespace dra::ipc
