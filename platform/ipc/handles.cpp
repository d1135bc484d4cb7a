#include "platform/ipc/handles.h"

#include <atomic>
#include <cerrno>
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
  std::vector<std::uint32_t> blocks;
  std::uint32_t nextInBlock = kPerBlock;
  std::function<void(std::uint32_t)> listener;
};

State& TheState() {
  static State s;
  return s;
}

// Maps the shared counter; caller holds s.mu.
bool MapCounter(State& s) {
  Fd fd(::open((s.dir + "/handles").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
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
    // First use, or a forked child: the parent's blocks and lock are not ours.
    s.alive.reset();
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
  Fd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
      ::rename(temp.c_str(), path.c_str()) != 0) {
    s.failed = true;
    return false;
  }
  s.alive = std::move(fd);
  s.blocks.push_back(token);
  s.nextInBlock = 0;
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
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return false;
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
