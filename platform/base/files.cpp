#include "platform/base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/paths.h"

namespace dra {

int OpenRegularFile(const std::string& path, int& fd, long long* size) {
  fd = -1;
  // Without O_NONBLOCK the open of a FIFO waits for a writer.
  const int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (f < 0) return errno;
  struct stat st {};
  int err = 0;
  if (::fstat(f, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  } else {
    const int flags = ::fcntl(f, F_GETFL);
    if (flags < 0 || ::fcntl(f, F_SETFL, flags & ~O_NONBLOCK) != 0) err = errno;
  }
  if (err != 0) {
    ::close(f);
    return err;
  }
  fd = f;
  if (size) *size = static_cast<long long>(st.st_size);
  return 0;
}

namespace {

// Reads the open file `fd` of `size` bytes (as fstat told) to its end into `out`: EFBIG when it
// is, or grows while being read, larger than `maxBytes`. `out` is empty on failure.
int ReadOpenFile(int fd, long long size, std::size_t maxBytes, std::string& out) {
  out.clear();
  int err = 0;
  if (size > 0 && static_cast<unsigned long long>(size) > maxBytes) err = EFBIG;
  char buf[65536];
  while (err == 0) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
    } else if (n == 0) {
      break;
    } else if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
      err = EFBIG;  // grew while being read
    } else {
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (err != 0) out.clear();
  return err;
}

}  // namespace

int ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& out) {
  out.clear();
  int fd = -1;
  long long size = 0;
  if (const int err = OpenRegularFile(path, fd, &size); err != 0) return err;
  const int err = ReadOpenFile(fd, size, maxBytes, out);
  ::close(fd);
  return err;
}

namespace {

bool HostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// This machine's name as temporaries carry it: other characters become '_', at most 64 of them.
const std::string& ThisHost() {
  static const std::string host = [] {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::string();
    std::string h(buf, ::strnlen(buf, 64));
    for (char& c : h)
      if (!HostChar(c)) c = '_';
    return h;
  }();
  return host;
}

// Numbers the hidden names this process gives.
unsigned long long NextHiddenNumber() {
  static std::atomic<unsigned long long> counter{0};
  return counter.fetch_add(1);
}

// The hidden name of a file beside `target`: ".<target><tag>-<pid>-<n>@<host>".
std::string HiddenName(std::string_view target, std::string_view tag, unsigned long long n) {
  const std::string tail = std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(n) + "@" + ThisHost();
  constexpr std::size_t kMaxName = 255;  // NAME_MAX of the usual file systems
  const std::size_t room = kMaxName - 1 - tail.size();
  return "." + std::string(target.substr(0, room)) + tail;
}

// ---- The record of writes in progress ------------------------------------------------------
//
// A name proves nothing: a user may keep a file called ".report.old-1-2@host". So every
// temporary a writer makes, and every old file a Rebuild keeps aside, is entered in a record of
// this user's writes in progress before anything depends on it, and the record goes when the
// write is over. A record is a small file of its own in UserStateFolder()/writing, named after
// its writer ("<boot>-<pid>-<start>-<n>@<host>": the first 8 characters of the boot's id, the
// process id, the process's start in clock ticks after boot), so that whether the writer may
// still be at work is told by the name alone. Inside it are the folder and, for each file, its
// name, device, inode, birth and generation. The sweep acts only on a file a record names, and only while
// that name still holds the very file the record names.
//
// A file is proven the write's own by what no other file can carry: its birth time, or where the
// file system keeps none its inode's generation (ext2 and ext4 give an inode a new one each time
// it is used again). Where neither is kept, device and inode prove nothing: a file deleted and a
// new one saved in its place may get the same inode. A write whose temporary has neither therefore
// marks it with an extended attribute bound to the write and the file (its record's name, the
// inode and the record's own time; the record keeps the mark), and takes the mark off at Commit.
// A copy made with its attributes (cp -a, rsync -X) carries the mark onto another inode, where it
// no longer fits. Where a file can be proven no way (no attributes either, or a record of an
// earlier build, whose mark a copy could carry whole), the sweep keeps both files and moves
// nothing. And whatever stood under the name when the sweep puts the old file back (the unfinished
// file, with anything the user wrote into it since) is kept under a hidden name of its own.

// A file as the record knows it: device, inode and, where the file system keeps them, its birth
// and its inode's generation (so that an inode number given again to a new file is not taken for
// the old one).
struct FileKey {
  unsigned long long dev = 0, ino = 0, birth = 0;  // birth: ns after the epoch, 0 unknown
  unsigned long long gen = 0;
  bool hasGen = false;
  bool Set() const { return dev != 0 || ino != 0; }
  // Something a later file on the same inode cannot have.
  bool Proves() const { return birth != 0 || hasGen; }
  // Whether `now` is the file this recorded key names, as far as the key tells (a record that
  // holds no generation, as an earlier build's, is compared without).
  bool Matches(const FileKey& now) const {
    return dev == now.dev && ino == now.ino && birth == now.birth && (!hasGen || (now.hasGen && now.gen == gen));
  }
};

// What tests let the sweep see (SetFileKeysForTests).
std::atomic<bool> g_birthTimes{true}, g_generations{true}, g_marks{true};

// The steps by which the file layer changes a folder or the disk, each asked first of the fault
// a test set (SetFileFaultForTests): a non-zero answer is the errno the step fails with.
std::mutex g_faultMu;
std::function<int(std::string_view, std::string_view)> g_fault;
std::atomic<bool> g_faulted{false};

int Fault(const char* step, std::string_view name) {
  if (!g_faulted.load(std::memory_order_relaxed)) return 0;
  std::function<int(std::string_view, std::string_view)> fault;
  {
    std::lock_guard lock(g_faultMu);
    fault = g_fault;
  }
  return fault ? fault(step, name) : 0;
}

// The system calls of those steps, as the file layer makes them: -1 with errno on failure.
int Failing(int err) {
  errno = err;
  return -1;
}
int LinkAt(int fromDir, const char* from, int toDir, const char* to) {
  if (const int err = Fault("link", to)) return Failing(err);
  return ::linkat(fromDir, from, toDir, to, 0);
}
int RenameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags = 0) {
  if (const int err = Fault((flags & RENAME_EXCHANGE) != 0 ? "exchange" : "rename", to)) return Failing(err);
  return flags == 0 ? ::renameat(fromDir, from, toDir, to) : ::renameat2(fromDir, from, toDir, to, flags);
}
int UnlinkAt(int dir, const char* name) {
  if (const int err = Fault("unlink", name)) return Failing(err);
  return ::unlinkat(dir, name, 0);
}
// Every flush of the file layer: counted for the calling thread, and made slower by
// DRA_TEST_SLOW_FLUSH_MS (milliseconds, read once) where a test stands for a slow disk (a busy
// journal, a USB stick, a network share).
// DRA_TEST_HOLD_FLUSHES (a path, read once) or HoldFlushesForTests holds every flush while the
// file at that path is there.
thread_local long long t_fileWrites = 0;
thread_local std::string_view t_flushing;  // the file or folder flushed now, where its name is known
std::mutex g_holdMu;
std::string g_holdFlushes;
std::atomic<bool> g_holding{false};
std::thread::id g_holder;  // HoldFlushesForTests's caller: its own flushes are not held
void HoldWhileThere(const std::string& hold) {
  struct stat st {};
  if (hold.empty() || ::stat(hold.c_str(), &st) != 0) return;
  const int mark = ::open((hold + ".held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (mark >= 0) ::close(mark);
  while (::stat(hold.c_str(), &st) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
int Flush(int fd) {
  ++t_fileWrites;
  static const long slowMs = [] {
    const char* ms = std::getenv("DRA_TEST_SLOW_FLUSH_MS");
    return ms ? std::max(0L, std::strtol(ms, nullptr, 10)) : 0L;
  }();
  // Never freed: a thread given up in a held flush at the program's end still reads it while the
  // process's statics go.
  static const std::string& heldBy = *[] {
    const char* path = std::getenv("DRA_TEST_HOLD_FLUSHES");
    return new std::string(path ? path : "");
  }();
  // DRA_TEST_HOLD_FLUSHES_UNDER (a folder): only the flushes of what lies below it are held.
  static const std::string& heldUnder = *[] {
    const char* path = std::getenv("DRA_TEST_HOLD_FLUSHES_UNDER");
    return new std::string(path ? std::string(path) + "/" : "");
  }();
  if (heldUnder.empty() || t_flushing.substr(0, heldUnder.size()) == heldUnder) HoldWhileThere(heldBy);
  if (g_holding.load()) {
    std::string hold;
    {
      std::lock_guard lock(g_holdMu);
      if (std::this_thread::get_id() != g_holder) hold = g_holdFlushes;
    }
    HoldWhileThere(hold);
  }
  if (slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
  return ::fsync(fd);
}
// DRA_TEST_FULL_DISK (a path) and DRA_TEST_FULL_DISK_UNDER (a folder), read once: while the
// file at the first path is there, the flush of every file written below the folder fails as a
// full disk's would.
bool FullForTests(std::string_view name) {
  static const std::pair<std::string, std::string>& full = *[] {
    const char* flag = std::getenv("DRA_TEST_FULL_DISK");
    const char* under = std::getenv("DRA_TEST_FULL_DISK_UNDER");
    return new std::pair<std::string, std::string>(flag && under ? flag : "", flag && under ? std::string(under) + "/" : "");
  }();
  struct stat st {};
  return !full.first.empty() && name.substr(0, full.second.size()) == full.second && ::stat(full.first.c_str(), &st) == 0;
}
int Fsync(int fd, std::string_view name) {
  if (const int err = Fault("fsync", name)) return Failing(err);
  if (FullForTests(name)) return Failing(ENOSPC);
  t_flushing = name;
  const int result = Flush(fd);
  t_flushing = {};
  return result;
}

// The generation of the inode open as `fd` (a regular file); false where the file system tells
// none.
bool GenerationOf(int fd, unsigned long long& gen) {
  if (!g_generations.load(std::memory_order_relaxed)) return false;
  int value = 0;
  if (::ioctl(fd, FS_IOC_GETVERSION, &value) != 0) return false;
  gen = static_cast<unsigned int>(value);
  return true;
}

// The key of `name` in the folder `dir` (AT_FDCWD, or a descriptor with "" and AT_EMPTY_PATH),
// `flags` as statx takes them. False when it cannot be read.
bool KeyAt(int dir, const char* name, int flags, FileKey& key, struct statx* seen = nullptr) {
  const bool births = g_birthTimes.load(std::memory_order_relaxed);
  struct statx local {};
  struct statx& sx = seen ? *seen : local;
  if (::statx(dir, name, flags, STATX_TYPE | STATX_INO | STATX_UID | (births ? STATX_BTIME : 0), &sx) != 0) return false;
  key.dev = (static_cast<unsigned long long>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  key.ino = sx.stx_ino;
  key.birth = births && (sx.stx_mask & STATX_BTIME) != 0
                  ? static_cast<unsigned long long>(sx.stx_btime.tv_sec) * 1000000000ULL + sx.stx_btime.tv_nsec
                  : 0;
  key.gen = 0;
  key.hasGen = false;
  if (!S_ISREG(sx.stx_mode)) return true;
  if ((flags & AT_EMPTY_PATH) != 0 && *name == '\0') {
    key.hasGen = GenerationOf(dir, key.gen);
    return true;
  }
  // Read through the file itself: only while the name still holds the inode just seen.
  const int fd = ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | ((flags & AT_SYMLINK_NOFOLLOW) ? O_NOFOLLOW : 0));
  if (fd < 0) return true;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_ino == sx.stx_ino) key.hasGen = GenerationOf(fd, key.gen);
  ::close(fd);
  return true;
}

// The extended attribute that marks a write's own temporary.
constexpr const char* kMarkAttribute = "user.halvick.write";

// The mark of the write whose record is named `record` on the file of inode `ino`: the record's
// name, the inode and the time the mark was made (which goes into the record too).
std::string MarkText(std::string_view record, unsigned long long ino) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::string(record) + " " + std::to_string(ino) + " " +
         std::to_string(static_cast<unsigned long long>(now.tv_sec) * 1000000000ULL + static_cast<unsigned long long>(now.tv_nsec));
}

// Marks the open file `fd` with `mark`. False when the file system keeps no such attributes (or
// will not take it).
bool SetMark(int fd, std::string_view mark) {
  return g_marks.load(std::memory_order_relaxed) && !mark.empty() &&
         ::fsetxattr(fd, kMarkAttribute, mark.data(), mark.size(), 0) == 0;
}

// Whether the file `name` in the open folder `dir` bears the mark `mark`.
bool HasMark(int dir, const std::string& name, std::string_view mark) {
  if (mark.empty()) return false;
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  char value[512];
  const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fgetxattr(fd, kMarkAttribute, value, sizeof value) : -1;
  ::close(fd);
  return n >= 0 && std::string_view(value, static_cast<std::size_t>(n)) == mark;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

const std::string& BootId() {
  static const std::string id = [] {
    std::string text;
    if (ReadRegularFile("/proc/sys/kernel/random/boot_id", 64, text) != 0) return std::string();
    std::string out;
    for (const char c : text)
      if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) out.push_back(c);
    return out.substr(0, 8);
  }();
  return id;
}

// When a process started, in clock ticks after boot (0 when it cannot be told): with the process
// id it names one process of this boot, whatever ids are used again later.
unsigned long long StartOf(pid_t pid) {
  std::string stat;
  if (ReadRegularFile("/proc/" + std::to_string(pid) + "/stat", 4096, stat) != 0) return 0;
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  // Fields after the name: state is the 3rd field of the line, the start time the 22nd.
  std::size_t at = paren + 1;
  for (int field = 3; field <= 22; ++field) {
    while (at < stat.size() && stat[at] == ' ') ++at;
    const std::size_t end = stat.find(' ', at);
    if (field == 22) {
      unsigned long long v = 0;
      for (std::size_t i = at; i < std::min(end, stat.size()); ++i) {
        if (stat[i] < '0' || stat[i] > '9') return 0;
        v = v * 10 + static_cast<unsigned>(stat[i] - '0');
      }
      return v;
    }
    if (end == std::string::npos) return 0;
    at = end;
  }
  return 0;
}

// The writer a record's name tells.
struct RecordOwner {
  std::string boot, host;
  pid_t pid = 0;
  unsigned long long start = 0;
};

// "" for this process's record names, "<boot>-<pid>-<start>-" (a forked child has its own).
std::string OwnRecordPrefix() {
  static std::mutex mu;
  static pid_t pid = 0;
  static std::string prefix;
  std::lock_guard lock(mu);
  if (pid != ::getpid()) {
    pid = ::getpid();
    prefix = BootId() + "-" + std::to_string(pid) + "-" + std::to_string(StartOf(pid)) + "-";
  }
  return prefix;
}

// A decimal field of a record (its name or a line): digits only, and a value that fits.
bool DecimalField(std::string_view t, unsigned long long& v) {
  if (t.empty() || t.size() > 20) return false;
  v = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (v > (ULLONG_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  return true;
}

bool ParseRecordName(std::string_view name, RecordOwner& o) {
  if (name.size() > 4 && name.substr(name.size() - 4) == ".new") name.remove_suffix(4);
  const std::size_t at = name.find('@');
  if (at == std::string_view::npos) return false;
  o.host = std::string(name.substr(at + 1));
  for (const char c : o.host)
    if (!HostChar(c)) return false;
  std::string_view fields = name.substr(0, at);
  std::string_view part[4];
  for (int i = 0; i < 4; ++i) {
    const std::size_t dash = fields.find('-');
    part[i] = fields.substr(0, dash);
    fields = dash == std::string_view::npos ? std::string_view() : fields.substr(dash + 1);
    if (i < 3 && dash == std::string_view::npos) return false;
  }
  unsigned long long pid = 0, n = 0;
  if (!DecimalField(part[1], pid) || !DecimalField(part[2], o.start) || !DecimalField(part[3], n)) return false;
  if (pid == 0 || pid > 0x7fffffff) return false;
  o.pid = static_cast<pid_t>(pid);
  o.boot = std::string(part[0]);
  return true;
}

// Whether a record's writer is surely gone: only this machine can tell of its own processes.
bool WriterGone(const RecordOwner& o) {
  if (o.host != ThisHost()) return false;
  if (!o.boot.empty() && !BootId().empty() && o.boot != BootId()) return true;  // since rebooted
  if (o.pid == ::getpid()) return false;
  if (::kill(o.pid, 0) != 0 && errno == ESRCH) return true;
  // The id may belong to another process now.
  const unsigned long long now = o.start != 0 ? StartOf(o.pid) : 0;
  return now != 0 && now != o.start;
}

std::string RecordFolder() { return UserStateFolder() + "/writing"; }

// The record folder opened (O_DIRECTORY), or -1. A symbolic link in its place is refused: the
// sweep removes files there, and a link may lead to any folder of the user's.
int OpenRecordFolder() { return ::open(RecordFolder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

bool Unhex(std::string_view hex, std::string& out) {
  out.clear();
  if (hex.size() % 2 != 0) return false;
  auto v = [](char c) { return c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1); };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = v(hex[i]), lo = v(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// What one write has made so far. Names are file names in the folder (no '/').
struct WriteRecord {
  FileKey folder;
  std::string temp;  // the temporary, while it has its own name
  FileKey tempKey;
  std::string old, from;  // Rebuild: the old file kept aside, and the name it came from
  FileKey oldKey;
  std::string made;  // Rebuild: the new file's hidden name of its own ("" in records of earlier builds)
  std::string first;  // Rebuild of a name that held no file: that name
  std::string mark;  // the temporary's mark, when it bears one ("" in records of earlier builds)
  // A sweep began to put the old file back: the new file may have held the name (and the user's
  // bytes) even where both names hold the old file now.
  bool back = false;
};

// Records of version 2 hold each key's generation ("-" when unknown) and the mark; those of
// version 1, written by earlier builds, neither.
std::string Serialize(const WriteRecord& r, const std::string& folderPath) {
  auto key = [](const FileKey& k) {
    return std::to_string(k.dev) + " " + std::to_string(k.ino) + " " + std::to_string(k.birth) + " " +
           (k.hasGen ? std::to_string(k.gen) : std::string("-"));
  };
  std::string text = "halvick write 2\nfolder " + key(r.folder) + " " + Hex(folderPath) + "\n";
  if (!r.temp.empty()) text += "temp " + key(r.tempKey) + " " + Hex(r.temp) + "\n";
  if (!r.old.empty()) text += "old " + key(r.oldKey) + " " + Hex(r.old) + " " + Hex(r.from) + "\n";
  if (!r.made.empty()) text += "new " + Hex(r.made) + "\n";
  if (!r.first.empty()) text += "first " + Hex(r.first) + "\n";
  if (!r.mark.empty()) text += "mark " + Hex(r.mark) + "\n";
  if (r.back) text += "back\n";
  return text;
}

// The most a record can hold (a folder's path of PATH_MAX bytes, in hex, and four names of
// NAME_MAX): a larger one is no record of ours.
constexpr std::size_t kMaxRecordBytes = 16384;

// Reads a record: each kind of line at most once, every number within its bounds, every name a
// file name in the folder and no two of them alike. False, with nothing to act on, for anything
// else (cut short, from another build, or hostile).
bool Parse(std::string_view text, WriteRecord& r) {
  r = WriteRecord{};
  int version = 0;
  std::set<std::string_view> seen;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return false;  // cut short
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    if (version == 0) {
      if (line == "halvick write 1") version = 1;
      else if (line == "halvick write 2") version = 2;
      else return false;
      continue;
    }
    std::vector<std::string_view> w;
    for (std::size_t at = 0; at <= line.size();) {
      const std::size_t sp = std::min(line.find(' ', at), line.size());
      w.push_back(line.substr(at, sp - at));
      at = sp + 1;
    }
    if (!seen.insert(w[0]).second) return false;  // a line given twice
    // A key's fields from w[1]: device, inode, birth and, from version 2, the generation.
    const std::size_t keyFields = version >= 2 ? 4 : 3;
    auto key = [&](FileKey& k) {
      if (!DecimalField(w[1], k.dev) || !DecimalField(w[2], k.ino) || !DecimalField(w[3], k.birth)) return false;
      if (keyFields == 3 || w[4] == "-") return true;
      k.hasGen = DecimalField(w[4], k.gen) && k.gen <= 0xffffffffULL;
      return k.hasGen;
    };
    auto name = [](std::string_view hex, std::string& out) {
      return Unhex(hex, out) && !out.empty() && out.size() <= 255 && out.find('/') == std::string::npos &&
             out.find('\0') == std::string::npos && out != "." && out != "..";
    };
    std::string path;
    if (w[0] == "folder" && w.size() == 2 + keyFields) {
      if (!key(r.folder) || !Unhex(w[1 + keyFields], path) || path.empty() || path.size() > PATH_MAX ||
          path.find('\0') != std::string::npos)
        return false;
    } else if (w[0] == "temp" && w.size() == 2 + keyFields) {
      if (!key(r.tempKey) || !name(w[1 + keyFields], r.temp)) return false;
    } else if (w[0] == "old" && w.size() == 3 + keyFields) {
      if (!key(r.oldKey) || !name(w[1 + keyFields], r.old) || !name(w[2 + keyFields], r.from)) return false;
    } else if (w[0] == "new" && w.size() == 2 && version >= 2) {
      if (!name(w[1], r.made)) return false;
    } else if (w[0] == "mark" && w.size() == 2 && version >= 2) {
      if (!Unhex(w[1], r.mark) || r.mark.empty() || r.mark.size() > 400) return false;
    } else if (w[0] == "first" && w.size() == 2 && version >= 2) {
      if (!name(w[1], r.first)) return false;
    } else if (w[0] == "back" && w.size() == 1 && version >= 2) {
      r.back = true;
    } else {
      return false;
    }
  }
  if (!seen.contains("folder")) return false;
  // The new file's own name and the mark belong to a temporary's key; the new file's name goes
  // with either a Rebuild's old file or the name of a first save (never both), and "back" with an
  // old file.
  if ((!r.made.empty() && (r.temp.empty() || (r.old.empty() == r.first.empty()))) || (!r.first.empty() && r.made.empty()) ||
      (!r.mark.empty() && r.temp.empty()) || (r.back && r.old.empty()))
    return false;
  // Names alike would have the sweep put a file over itself, or remove what it puts back.
  std::set<std::string_view> names;
  for (const std::string* n : {&r.temp, &r.old, &r.from, &r.made, &r.first})
    if (!n->empty() && !names.insert(*n).second) return false;
  return true;
}

// Puts `text` under the record `path` in one rename (written beside it as "<path>.new"); with
// `durable` on the disk before it returns. False when it could not be written.
bool StoreRecord(const std::string& path, const std::string& text, bool durable) {
  const std::string next = path + ".new";
  if (const int err = Fault("record", path)) {
    errno = err;
    return false;
  }
  const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (std::string_view rest = text; ok && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  int err = ok ? 0 : (errno != 0 ? errno : EIO);
  if (err == 0 && durable && Flush(fd) != 0) err = errno;
  if (::close(fd) != 0 && errno != EINTR && err == 0) err = errno;
  if (err == 0 && ::rename(next.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(next.c_str());
    errno = err;
    return false;
  }
  if (durable) {
    if (const int d = OpenRecordFolder(); d >= 0) {
      if (Flush(d) != 0) { /* the record stands; only a power cut could still lose it */
      }
      ::close(d);
    }
  }
  return true;
}

// A new record's name for this process, its folder made when missing; "" when it cannot be.
std::string NewRecordPath() {
  static std::atomic<unsigned long long> counter{0};
  const std::string folder = RecordFolder();
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 && (!MakeFolders(folder) || ::lstat(folder.c_str(), &st) != 0)) {
    if (errno == 0) errno = EACCES;
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {  // a link (refused: see OpenRecordFolder) or no folder at all
    errno = ENOTDIR;
    return {};
  }
  return folder + "/" + OwnRecordPrefix() + std::to_string(counter.fetch_add(1)) + "@" + ThisHost();
}

void DropRecord(std::string& path) {
  if (path.empty()) return;
  ::unlink(path.c_str());
  path.clear();
}

// The file `name` in the open folder `dir` when it is a regular file of this user and the very
// file `key` names, as far as the key tells: without a birth time or a generation, a file given
// the same inode later looks the same.
bool IsRecordedFile(int dir, const std::string& name, const FileKey& key) {
  struct statx sx {};
  FileKey now;
  return KeyAt(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, now, &sx) && S_ISREG(sx.stx_mode) && sx.stx_uid == ::getuid() &&
         key.Matches(now);
}

// The file `name` in `dir` when it is provably the one a write recorded as `key`: by the key
// when it holds a birth time or a generation, else by the write's mark `mark` (bound to the
// inode, so that a copy elsewhere does not bear it; "" for a record of an earlier build, whose
// mark proves nothing).
bool IsOwnFile(int dir, const std::string& name, const FileKey& key, std::string_view mark) {
  return IsRecordedFile(dir, name, key) && (key.Proves() || HasMark(dir, name, mark));
}

// Renames `from` to `to` in `dir` unless `to` exists by then; where the file system cannot tell
// (no RENAME_NOREPLACE), through a new link, which cannot take an existing name either. False
// when `from` keeps its name (errno tells why).
bool RenameToFreeName(int dir, const std::string& from, const std::string& to) {
  if (RenameAt(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  if (LinkAt(dir, from.c_str(), dir, to.c_str()) != 0) return false;
  if (UnlinkAt(dir, from.c_str()) != 0) { /* both names hold the file; the next sweep drops `from` */
  }
  return true;
}

// Whether `name` in the open folder `dir` is an empty regular file of this user.
bool IsEmptyFileOfOurs(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
         st.st_size == 0;
}

// Whether `a` and `b` in the open folder `dir` are one file.
bool SameFileAt(int dir, const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::fstatat(dir, a.c_str(), &sa, AT_SYMLINK_NOFOLLOW) == 0 && ::fstatat(dir, b.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(sa, sb);
}

// Tells, on standard error, of a file a sweep kept aside in `folder` (once: the record that led
// to it is dropped after).
void TellKept(const std::string& folder, const std::string& name, const char* what) {
  std::fprintf(stderr, "%s: kept %s/%s: %s\n", program_invocation_short_name, folder.c_str(), name.c_str(), what);
}

constexpr const char* kKeptUnfinished = "the unfinished file of a save that was stopped, with anything written into it since "
                                        "(delete it when you do not need it)";
constexpr const char* kKeptOld = "the old file of a save that was stopped; another file stands under its name";

// Puts the old file `old` back under `from` in the open folder `dir`, in place of the new file
// that stands there and also under its own hidden name `made`. Where the file system can, the two
// names are exchanged: nothing loses its last name, and when what came to `old` is not the new
// file (a file saved under the name meanwhile) it goes back. False, with nothing changed, when
// neither can be done.
bool PutBackOver(int dir, const std::string& old, const std::string& from, const std::string& made) {
  if (RenameAt(dir, old.c_str(), dir, from.c_str(), RENAME_EXCHANGE) == 0) {
    if (SameFileAt(dir, old, made)) {
      if (UnlinkAt(dir, old.c_str()) != 0) { /* a second name of the new file, which keeps its own */
      }
    } else if (RenameAt(dir, old.c_str(), dir, from.c_str(), RENAME_EXCHANGE) != 0) {
      return false;
    }
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  return RenameAt(dir, old.c_str(), dir, from.c_str()) == 0;
}

// Puts the old file `old` back under `from` in the open folder `dir`, keeping the file that
// stands there now under a hidden name of its own (".<from>.unfinished-<pid>-<n>@<host>"), for a
// Rebuild whose new file has no such name yet (made where the file system keeps no hard links, or
// by an earlier build). That file keeps its name until the old one has it, so the name is never
// empty; where neither can be done, both files stay as they are and the answer is false.
bool PutOldFileBack(int dir, const std::string& old, const std::string& from, const std::string& folder) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string kept = HiddenName(from, ".unfinished", NextHiddenNumber());
    if (LinkAt(dir, from.c_str(), dir, kept.c_str()) == 0) {
      if (RenameAt(dir, old.c_str(), dir, from.c_str()) != 0) {
        ::unlinkat(dir, kept.c_str(), 0);
        return false;
      }
      TellKept(folder, kept, kKeptUnfinished);
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP && errno != EMLINK) return false;
    // No hard links here: the file under the name moves aside first.
    if (!RenameToFreeName(dir, from, kept)) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (!RenameToFreeName(dir, old, from)) {
      RenameToFreeName(dir, kept, from);
      return false;
    }
    TellKept(folder, kept, kKeptUnfinished);
    return true;
  }
  return false;
}

// A Rebuild of a name that held no file, stopped before its Commit: the unfinished file is taken
// from the name (it would read as a whole, shorter file there) and stays under its own hidden
// name. It is first moved to a name of its own, so that a file saved under the name meanwhile is
// never removed: that one goes back.
bool TakeFirstSaveFromName(int dir, const WriteRecord& r, const std::string& folder) {
  if (!IsRecordedFile(dir, r.made, r.tempKey)) return true;
  if (SameFileAt(dir, r.made, r.first)) {
    const std::string aside = HiddenName(r.first, ".unfinished", NextHiddenNumber());
    if (!RenameToFreeName(dir, r.first, aside)) return errno == ENOENT;
    if (SameFileAt(dir, aside, r.made)) {
      if (UnlinkAt(dir, aside.c_str()) != 0) { /* a second name of the unfinished file */
      }
    } else if (!RenameToFreeName(dir, aside, r.first)) {
      TellKept(folder, aside, "a file saved under the name while a stopped save was undone");
    }
  }
  TellKept(folder, r.made, kKeptUnfinished);
  return true;
}

// Undoes what a gone writer left in the open folder `dir` (whose path is `folder`), as its
// record `r` (stored at `recordPath`) tells: its temporary goes, and an old file kept aside by a
// Rebuild goes back under its name, in place of the unfinished new one or of nothing. True once
// the folder is as the record promises, so that the record may go; false when a step could not
// be taken (a folder that cannot be written, a full disk): the record stays for the next write.
//
// The unfinished file is known by its own hidden name, which held its inode all along: when the
// name holds that very file, the old one goes back over it and it stays under the hidden name,
// with whatever was written into it since the kill (nothing can tell that apart from the writer's
// bytes); it goes only where it never held the name (the writer was stopped before), or where the
// name holds another file now and it is proven the write's own. Before the old file moves the
// record says so ("back"): a sweep stopped on the way leaves a record that the next one reads
// right, whichever step it stopped at. A name that holds any other file now is left alone, and
// so is the old file, under its hidden name.
bool CleanUpAfter(int dir, WriteRecord r, const std::string& folder, const std::string& recordPath) {
  // A temporary recorded by its name only (the writer was stopped before its key was in) is
  // removed only when it is empty: then nothing is lost whoever's it is.
  if (!r.temp.empty() && (r.tempKey.Set() ? IsOwnFile(dir, r.temp, r.tempKey, r.mark) : IsEmptyFileOfOurs(dir, r.temp)) &&
      UnlinkAt(dir, r.temp.c_str()) != 0 && errno != ENOENT)
    return false;
  if (!r.first.empty()) return TakeFirstSaveFromName(dir, r, folder);
  if (r.old.empty()) return true;
  const bool made = !r.made.empty() && IsRecordedFile(dir, r.made, r.tempKey);
  const bool madeOwn = made && !r.back && (r.tempKey.Proves() || HasMark(dir, r.made, r.mark));
  auto keepMade = [&] {
    if (made) TellKept(folder, r.made, kKeptUnfinished);
    return true;
  };
  auto dropMade = [&] { return !madeOwn || UnlinkAt(dir, r.made.c_str()) == 0 || errno == ENOENT; };
  // The old file back under its name already (by a sweep before this one, or Abort), or gone
  // with a Commit, which dropped the new file's hidden name first: what still holds that name
  // held the name, perhaps with the user's bytes, and stays.
  if (!IsRecordedFile(dir, r.old, r.oldKey)) {
    // A sweep stopped after it exchanged the names left the new file under the old one's hidden
    // name as well: a second name, which goes (the new file keeps its own).
    if (r.back && made && SameFileAt(dir, r.old, r.made) && UnlinkAt(dir, r.old.c_str()) != 0 && errno != ENOENT) return false;
    return keepMade();
  }
  FileKey now;
  const bool named = KeyAt(dir, r.from.c_str(), AT_SYMLINK_NOFOLLOW, now);
  if (!named && errno != ENOENT) return false;
  if (named && r.oldKey.Matches(now)) {
    // Both names hold the old file: the writer was stopped before the new file took the name,
    // or a sweep putting it back (by a link) before it dropped the hidden name.
    if (UnlinkAt(dir, r.old.c_str()) != 0 && errno != ENOENT) return false;
    return r.back ? keepMade() : dropMade();
  }
  // The new file under the name: known by its hidden name, or where it has none (or lost it) by
  // its key, proven.
  bool newUnderName = false;
  if (named && made) newUnderName = SameFileAt(dir, r.made, r.from);
  else if (named)
    newUnderName = r.tempKey.Set() && ::faccessat(dir, r.made.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0 &&
                   IsOwnFile(dir, r.from, r.tempKey, r.mark);
  if (named && !newUnderName) {
    // Another file under the name: it stays, and the old one beside it.
    TellKept(folder, r.old, kKeptOld);
    return dropMade();
  }
  if (!r.back) {
    r.back = true;
    if (!StoreRecord(recordPath, Serialize(r, folder), true)) return false;
  }
  if (!named) return RenameToFreeName(dir, r.old, r.from) && keepMade();
  if (made) return PutBackOver(dir, r.old, r.from, r.made) && keepMade();
  return PutOldFileBack(dir, r.old, r.from, folder);
}

// Records this process gave up on (an Abort that could not put things back): swept as a gone
// writer's, by the next write in their folder.
std::mutex g_sweepMu;
std::set<std::string> g_abandoned;
std::set<std::string> g_swept;  // folders swept whole by this process

bool Abandoned(const std::string& name) {
  std::lock_guard lock(g_sweepMu);
  return g_abandoned.contains(name);
}

void Abandon(std::string& record, const std::string& folder) {
  if (record.empty()) return;
  std::lock_guard lock(g_sweepMu);
  g_abandoned.insert(record.substr(record.rfind('/') + 1));
  g_swept.erase(folder.empty() ? "." : folder);
  record.clear();
}

// Sweeps the folder `folder` (see RemoveStaleTemporaries): true when every record of a gone
// writer there was acted on whole.
bool SweepFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  FileKey here;
  if (!KeyAt(fd, "", AT_EMPTY_PATH, here)) {
    ::close(fd);
    return false;
  }
  const int rdir = OpenRecordFolder();
  if (rdir < 0) {
    const int err = errno;
    ::close(fd);
    return err == ENOENT || err == ELOOP || err == ENOTDIR;  // no records at all, or a folder never used
  }
  // One sweep at a time, across processes: two at once could read one record's steps apart.
  // A sweep that waits long for another gives up for now; the next write tries again.
  bool busy = true;
  for (int waited = 0; busy && waited < 2000; waited += 10) {
    if (::flock(rdir, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR)) busy = false;  // locked, or no locks here
    else ::usleep(10000);
  }
  if (busy) {
    ::close(rdir);
    ::close(fd);
    return false;
  }
  DIR* records = ::fdopendir(rdir);
  if (records == nullptr) {
    ::close(rdir);
    ::close(fd);
    return false;
  }
  bool whole = true;
  while (const dirent* e = ::readdir(records)) {
    RecordOwner owner;
    if (!ParseRecordName(e->d_name, owner) || !(Abandoned(e->d_name) || WriterGone(owner))) continue;
    const int rfd = ::openat(::dirfd(records), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (rfd < 0) continue;
    // Read whole or not at all: a record cut at a line's end would still parse, telling less.
    std::string text;
    struct stat rst {};
    const bool read = ::fstat(rfd, &rst) == 0 && S_ISREG(rst.st_mode) && ReadOpenFile(rfd, rst.st_size, kMaxRecordBytes, text) == 0;
    ::close(rfd);
    if (!read) continue;  // kept, as a record this writer cannot read
    WriteRecord r;
    if (Parse(text, r)) {
      if (!r.folder.Matches(here)) continue;  // another folder's: its own first write handles it
      if (!CleanUpAfter(fd, r, folder, RecordFolder() + "/" + e->d_name)) {
        whole = false;
        continue;  // kept for the next write
      }
    } else if (std::string_view(e->d_name).ends_with(".new")) {
      // Cut short by the kill before it took its place: the record it was to replace, if any,
      // tells what there is to do.
    } else {
      continue;  // a record this writer cannot read: kept for one that can
    }
    if (::unlinkat(::dirfd(records), e->d_name, 0) != 0 && errno != ENOENT) {
      whole = false;
      continue;
    }
    std::lock_guard lock(g_sweepMu);
    g_abandoned.erase(e->d_name);
  }
  ::closedir(records);  // and the lock with it
  ::close(fd);
  return whole;
}

}  // namespace

std::string TemporaryName(std::string_view target, unsigned long long n) { return HiddenName(target, ".tmp", n); }

void SetFileKeysForTests(bool birthTimes, bool generations, bool marks) {
  g_birthTimes.store(birthTimes);
  g_generations.store(generations);
  g_marks.store(marks);
}

void RemoveStaleTemporaries(const std::string& dir) {
  const std::string folder = dir.empty() ? "." : dir;
  {
    std::lock_guard lock(g_sweepMu);
    if (!g_swept.insert(folder).second) return;
  }
  // A sweep that could not do everything is tried again by the next write in the folder.
  if (!SweepFolder(folder)) {
    std::lock_guard lock(g_sweepMu);
    g_swept.erase(folder);
  }
}

void SetFileFaultForTests(std::function<int(std::string_view step, std::string_view name)> fault) {
  std::lock_guard lock(g_faultMu);
  g_fault = std::move(fault);
  g_faulted.store(static_cast<bool>(g_fault));
}

long long FileWritesOnThisThread() { return t_fileWrites; }

void HoldFlushesForTests(const std::string& path) {
  std::lock_guard lock(g_holdMu);
  g_holdFlushes = path;
  g_holder = std::this_thread::get_id();
  g_holding.store(!path.empty());
}

// ---- Replacing files -----------------------------------------------------------------------

namespace {

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The number of one of this process's open descriptors when `name` is the kernel's name for it
// (/proc/self/fd/N, /proc/<pid>/fd/N, /proc/thread-self/fd/N, /dev/fd/N), else -1.
int DescriptorNamed(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == name.size() || name.size() - slash - 1 > 9) return -1;
  int n = 0;
  for (std::size_t i = slash + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  char real[PATH_MAX];
  if (::realpath(name.substr(0, slash).c_str(), real) == nullptr) return -1;
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/";
  std::string_view folder(real);
  if (folder.substr(0, own.size()) != own) return -1;
  folder.remove_prefix(own.size());
  if (folder == "fd") return n;
  // A thread's own view: task/<tid>/fd.
  if (folder.size() > 8 && folder.substr(0, 5) == "task/" && folder.substr(folder.size() - 3) == "/fd" &&
      folder.substr(5, folder.size() - 8).find_first_not_of("0123456789") == std::string_view::npos)
    return n;
  return -1;
}

// Follows `path` through symbolic links (at most 40 of them, as the kernel does) to the name
// that is finally written. A dangling link gives the name it points to, which is then created.
// With `descriptor`, a name on the way that is one of this process's open descriptors
// (DescriptorNamed: /dev/stdout ends at /proc/self/fd/1) stops the walk and sets it.
int ResolveOutputPath(const std::string& path, std::string& out, struct stat& st, bool& exists,
                      int* descriptor = nullptr) {
  out = path;
  if (descriptor) *descriptor = -1;
  for (int hops = 0; hops <= 40; ++hops) {
    if (descriptor && (*descriptor = DescriptorNamed(out)) >= 0) return 0;
    if (::lstat(out.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      exists = false;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      return 0;
    }
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(out.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) >= target.size()) return ENAMETOOLONG;
    target.resize(static_cast<std::size_t>(n));
    if (target.empty()) return ENOENT;
    if (target.front() != '/') {
      const std::size_t slash = out.rfind('/');
      if (slash != std::string::npos) target = out.substr(0, slash + 1) + target;
    }
    out = target;
  }
  return ELOOP;
}

// Appends of several writers, in this process or others, to one file take turns: a session
// holds a lock on the whole file (an open file description's lock, so two sessions of one
// process exclude each other too) from Open to Commit or Abort. Its bytes therefore follow the
// last whole record of the others, and a cut-back reaches its own bytes only. A session waits at
// most kAppendLockWait for its turn (with `wait` false not at all: EBUSY while another holds it;
// `stopped`, when given, is asked between tries: ECANCELED). 0: locked; -1: the file system keeps
// no locks (the session goes on without, every write landing at the end through O_APPEND); else
// the error. A read lock (`type` F_RDLCK, on a descriptor open for reading) only looks for a turn.
constexpr int kAppendLockWaitMs = 30000;
int LockForAppend(int fd, bool wait = true, const std::function<bool()>& stopped = nullptr, short type = F_WRLCK) {
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  for (int waited = 0, step = 1;;) {
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return 0;
    const int err = errno;
    if (err == EINTR) continue;
    if (err == ENOLCK || err == EINVAL || err == EOPNOTSUPP) return -1;
    if (err != EAGAIN && err != EACCES) return err;
    if (!wait) return EBUSY;
    if (stopped && stopped()) return ECANCELED;
    if (waited >= kAppendLockWaitMs) return EAGAIN;
    ::usleep(static_cast<useconds_t>(step) * 1000);
    waited += step;
    step = std::min(step * 2, 20);
  }
}

// The files that Rebuilds of this process hold under their names now, by device and inode.
struct HeldFile {
  const FileReplacer* by;
  dev_t dev;
  ino_t ino;
};
std::mutex g_heldMu;
std::vector<HeldFile> g_held;

void Hold(const FileReplacer* by, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  std::lock_guard lock(g_heldMu);
  g_held.push_back({by, st.st_dev, st.st_ino});
}

void Release(const FileReplacer* by) {
  std::lock_guard lock(g_heldMu);
  std::erase_if(g_held, [by](const HeldFile& h) { return h.by == by; });
}

bool HeldByRebuild(const struct stat& st) {
  std::lock_guard lock(g_heldMu);
  return std::any_of(g_held.begin(), g_held.end(), [&](const HeldFile& h) { return h.dev == st.st_dev && h.ino == st.st_ino; });
}

// Opens `name` with `flags` to be written where it stands, when what it opened still `fits` (as
// fstat tells): 0 and the descriptor, EAGAIN when it no longer fits, or the open's error.
template <class Fits>
int OpenWhereItStands(const std::string& name, int flags, Fits fits, int& fd) {
  do {
    fd = ::open(name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat now {};
  const int err = ::fstat(fd, &now) != 0 ? errno : (fits(now) ? 0 : EAGAIN);
  if (err != 0) {
    ::close(fd);
    fd = -1;
  }
  return err;
}

// Tells, once per process for each kind, that writes cannot be entered in the record of writes
// in progress: a Rebuild is then refused, a replace goes on.
void TellNoRecord(int err, bool refused) {
  static std::atomic<bool> toldRefused{false}, toldReplace{false};
  if ((refused ? toldRefused : toldReplace).exchange(true)) return;
  std::fprintf(stderr, "%s: cannot keep the record of files being written in %s: %s; %s\n", program_invocation_short_name,
               RecordFolder().c_str(), std::strerror(err),
               refused ? "a save that keeps the old file aside is refused" : "a write stopped half-way may leave its temporary file");
}

}  // namespace

FileReplacer::~FileReplacer() { Abort(); }

int AwaitAppendTurn(const std::string& path, const std::function<bool()>& stopped) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat st {};
  int err = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (err == 0) {
    // A read lock is given as soon as no append holds the file; it is given back at the close.
    const int lock = LockForAppend(fd, true, stopped, F_RDLCK);
    err = lock > 0 ? lock : 0;
  }
  ::close(fd);
  return err;
}

int FileReplacer::OpenForAppend(const std::string& given, unsigned newMode, const std::function<bool()>& stopped) {
  for (int round = 0; round < 16; ++round) {
    struct stat st {};
    bool created = false;
    int fd = -1;
    if (::stat(given.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return EAGAIN;  // changed kind since the caller's look
      fd = ::open(given.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0 && errno == ENOENT) continue;
      if (fd < 0) return errno;
    } else if (errno == ENOENT) {
      // A missing file is made at its name, so that appenders starting together share it; one
      // that is never committed goes again.
      bool exists = false;
      if (const int err = ResolveOutputPath(given, target_, st, exists); err != 0) return err;
      if (exists) continue;
      fd = ::open(target_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK,
                  static_cast<mode_t>(newMode & 07777));
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return errno;
      created = true;
    } else {
      return errno;
    }
    struct stat now {}, named {};
    int err = ::fstat(fd, &now) != 0 ? errno : (S_ISREG(now.st_mode) ? 0 : EAGAIN);
    const int flags = err == 0 ? ::fcntl(fd, F_GETFL) : 0;
    if (err == 0 && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) err = errno;
    const int lock = err == 0 ? LockForAppend(fd, turn_ == Turn::kWait, stopped) : 0;
    if (lock > 0) err = lock;
    if (err != 0) {
      ::close(fd);
      return err;
    }
    // While we waited the name may have been given to another file (a log started afresh): the
    // records go into what the name holds now.
    if (::stat(given.c_str(), &named) != 0 || !SameFile(named, now) || ::fstat(fd, &now) != 0) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    work_ = given;
    start_ = now.st_size;
    appending_ = true;
    locked_ = lock == 0;
    created_ = created;
    return 0;
  }
  return EAGAIN;
}

int FileReplacer::Open(const std::string& given, Mode mode, Special special, unsigned newMode, Turn turn,
                       const std::function<bool()>& stopped) {
  ++t_fileWrites;
  Abort();
  turn_ = turn;
  path_ = target_ = given;
  work_.clear();
  start_ = 0;
  appending_ = inPlace_ = keepMode_ = rebuilt_ = locked_ = created_ = marked_ = false;
  if (given.empty()) return ENOENT;

  // A name of one of our own open descriptors (/dev/stdout, /dev/fd/3) reaches what a
  // redirection opened, perhaps to append to a file: the bytes go there, at the descriptor's
  // own position, and nothing is replaced. Where a replace is required it is refused.
  {
    std::string ignored;
    struct stat seen {};
    bool there = false;
    int own = -1;
    if (ResolveOutputPath(given, ignored, seen, there, &own) == 0 && own >= 0) {
      struct stat st {};
      if (::fstat(own, &st) != 0) return errno;
      if (S_ISDIR(st.st_mode)) return EISDIR;
      if (special == Special::kRefuse) return EINVAL;
      const int fd = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return errno;
      fd_ = fd;
      work_ = given;
      inPlace_ = true;
      return 0;
    }
  }

  // What the name finally is, links followed by the kernel: /dev/stdout ends at a pipe or a
  // terminal through links that name no file (/proc/self/fd/1 -> "pipe:[...]").
  struct stat st {};
  if (::stat(given.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) {
      if (special == Special::kRefuse) return EINVAL;
      // Changed kind since the look above: start again rather than write a regular file in place.
      int fd = -1;
      if (const int err = OpenWhereItStands(given, O_WRONLY | O_NOCTTY | O_CLOEXEC | (mode == Mode::kAppend ? O_APPEND : 0),
                                            [](const struct stat& now) { return !S_ISREG(now.st_mode) && !S_ISDIR(now.st_mode); }, fd);
          err != 0)
        return err;
      fd_ = fd;
      work_ = given;
      inPlace_ = true;
      return 0;
    }
  }
  if (mode == Mode::kAppend) return OpenForAppend(given, newMode, stopped);

  bool exists = false;
  if (const int err = ResolveOutputPath(given, target_, st, exists); err != 0) return err;
  if (exists && S_ISDIR(st.st_mode)) return EISDIR;
  if (exists && !S_ISREG(st.st_mode)) return EAGAIN;  // changed kind since the look above

  // The file a Rebuild of this process holds under the name (its host's handler writing into the
  // file being built) is written where it stands, its whole content new: one file under the name,
  // the Rebuild's, which its Commit keeps, its Abort or, after a kill, the next write in the
  // folder undoes. A file of its own put there instead could not be told from the user's.
  if (exists && HeldByRebuild(st)) {
    int fd = -1;
    if (const int err = OpenWhereItStands(target_, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                          [&](const struct stat& now) { return SameFile(now, st); }, fd);
        err != 0)
      return err;
    if (::ftruncate(fd, 0) != 0) {
      const int err = errno;
      ::close(fd);
      return err;
    }
    fd_ = fd;
    work_ = target_;
    inPlace_ = true;
    return 0;
  }

  const std::size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target_.substr(0, slash));
  const std::string prefix = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  if (base.empty()) return EISDIR;
  keepMode_ = exists;
  mode_ = exists ? (st.st_mode & 07777) : 0;

  RemoveStaleTemporaries(dir);
  // The temporary is entered in the record of writes in progress, so that after a kill the
  // sweep knows it for ours: by its name before it is made (a kill just after leaves an empty
  // file, which goes as nothing is lost), then with its key. A replace without a record (a
  // state folder it may not write) goes on, its old file safe in any case, and says so once; a
  // Rebuild, whose old file only the record can bring back, is refused.
  folder_ = dir;
  WriteRecord record;
  int recordErr = 0;
  if (KeyAt(AT_FDCWD, dir.c_str(), 0, record.folder)) {
    record_ = NewRecordPath();
    if (record_.empty()) recordErr = errno != 0 ? errno : EACCES;
  } else {
    recordErr = errno != 0 ? errno : EIO;
  }
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_ = prefix + TemporaryName(base, NextHiddenNumber());
    if (!record_.empty()) {
      record.temp = temp_.substr(prefix.size());
      if (!StoreRecord(record_, Serialize(record, dir), false)) {
        recordErr = errno != 0 ? errno : EIO;
        record_.clear();
      }
    }
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(newMode & 07777));
    if (fd_ < 0 && errno != EEXIST) {
      const int err = errno;
      temp_.clear();
      DropRecord(record_);
      return err;
    }
  }
  if (fd_ < 0) {
    temp_.clear();
    DropRecord(record_);
    return EEXIST;
  }
  work_ = temp_;
  if (!record_.empty()) {
    if (KeyAt(fd_, "", AT_EMPTY_PATH, record.tempKey)) {
      // Nothing in the key proves the temporary ours later: the mark will (set before the
      // record names it).
      if (!record.tempKey.Proves()) {
        record.mark = MarkText(record_.substr(record_.rfind('/') + 1), record.tempKey.ino);
        marked_ = SetMark(fd_, record.mark);
        if (!marked_) record.mark.clear();
      }
      if (!StoreRecord(record_, Serialize(record, dir), false)) recordErr = errno != 0 ? errno : EIO;
    } else {
      recordErr = errno != 0 ? errno : EIO;
    }
  }
  if (recordErr != 0) TellNoRecord(recordErr, mode == Mode::kRebuild);
  if (mode != Mode::kRebuild) return 0;
  if (recordErr != 0) {
    Abort();
    return recordErr;
  }

  // The new file takes the target's name now; the old one stays reachable beside it, entered in
  // the record (on the disk) before either name changes. The new file has a hidden name of its
  // own as well (".<target>.unfinished-<pid>-<n>@<host>"): while that link holds its inode no other
  // file can get it, so after a kill the file under the name is known for the one this write made
  // (whatever was written into it since), and when the old file goes back it stays there.
  int err = 0;
  bool noRecord = false;
  if (exists) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const unsigned long long n = NextHiddenNumber();
      backup_ = prefix + HiddenName(base, ".old", n);
      made_ = prefix + HiddenName(base, ".unfinished", n);
      struct stat taken {};
      if (::lstat(backup_.c_str(), &taken) == 0 || ::lstat(made_.c_str(), &taken) == 0) {
        err = EEXIST;
        continue;
      }
      if (!record_.empty()) {
        record.old = backup_.substr(prefix.size());
        record.from = base;
        record.made = made_.substr(prefix.size());
        if (!KeyAt(AT_FDCWD, target_.c_str(), AT_SYMLINK_NOFOLLOW, record.oldKey) || !StoreRecord(record_, Serialize(record, dir), true)) {
          // Without its record nothing could bring the old file back after a kill.
          err = errno != 0 ? errno : EIO;
          noRecord = true;
          TellNoRecord(err, true);
          break;
        }
      }
      err = LinkAt(AT_FDCWD, target_.c_str(), AT_FDCWD, backup_.c_str()) == 0 ? 0 : errno;
      if (err == 0 && LinkAt(AT_FDCWD, temp_.c_str(), AT_FDCWD, made_.c_str()) != 0) {
        if (errno == EEXIST) {
          ::unlink(backup_.c_str());
          err = EEXIST;
          continue;
        }
        made_.clear();  // the sweep then proves the file by its key or mark
      }
      if (err != EEXIST) break;
    }
    if (!noRecord && (err == EPERM || err == ENOSYS || err == EOPNOTSUPP)) {
      // A file system without hard links: the old file is moved aside instead.
      made_.clear();
      struct stat taken {};
      err = ::lstat(backup_.c_str(), &taken) == 0 ? EEXIST : 0;
      if (err == 0 && RenameAt(AT_FDCWD, target_.c_str(), AT_FDCWD, backup_.c_str()) != 0) err = errno;
    }
    if (err != 0) {
      backup_.clear();
      made_.clear();
    }
  } else {
    // No file under the name yet: the new file has its hidden name all the same, so that after a
    // kill it is known and taken from the name (it would read as a whole, shorter file there).
    for (int attempt = 0; attempt < 100 && made_.empty(); ++attempt) {
      made_ = prefix + HiddenName(base, ".unfinished", NextHiddenNumber());
      record.made = made_.substr(prefix.size());
      record.first = base;
      if (!StoreRecord(record_, Serialize(record, dir), true)) {
        err = errno != 0 ? errno : EIO;
        noRecord = true;
        TellNoRecord(err, true);
        made_.clear();
        break;
      }
      if (LinkAt(AT_FDCWD, temp_.c_str(), AT_FDCWD, made_.c_str()) != 0) {
        const bool taken = errno == EEXIST;
        made_.clear();
        if (!taken) break;  // no hard links here: the sweep then leaves the file as it is
      }
    }
  }
  if (err == 0 && keepMode_ && ::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) err = errno;
  if (err == 0 && RenameAt(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str()) != 0) err = errno;
  if (err != 0) {
    if (!backup_.empty()) {
      // Linked: the target is still the old file. Moved aside: it goes back.
      struct stat there {};
      if (::lstat(target_.c_str(), &there) != 0) ::rename(backup_.c_str(), target_.c_str());
      else ::unlink(backup_.c_str());
      backup_.clear();
    }
    if (!made_.empty()) ::unlink(made_.c_str());
    made_.clear();
    Abort();
    return err;
  }
  temp_.clear();
  work_ = target_;
  rebuilt_ = true;
  Hold(this, fd_);
  return 0;
}

int FileReplacer::CutAppendTo(long long size) {
  if (fd_ < 0 || !appending_) return EBADF;
  if (size < 0 || size > start_) return EINVAL;
  if (::ftruncate(fd_, size) != 0) return errno;
  start_ = size;
  return 0;
}

int FileReplacer::Write(std::string_view bytes) { return fd_ < 0 ? EBADF : WriteAll(fd_, bytes); }

namespace {

// A replaced file of at least this size has its blocks freed off the caller's thread: the old file
// a Replace's rename takes the name from, and the old file a Rebuild's Commit drops. Each is held
// open (OpenLargeReplaced) across the call that takes its last name, and let go of afterwards
// (ReleaseReplaced).
constexpr long long kLargeReplaced = 64LL << 20;

// The open file at `path` when it is a regular file of kLargeReplaced bytes or more, else -1.
int OpenLargeReplaced(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kLargeReplaced) return fd;
  ::close(fd);
  return -1;
}

// Closes a descriptor OpenLargeReplaced gave for the file then at `name`: where its last name is
// gone, the close frees its blocks, which a thread of its own waits for. Without a thread it
// closes here. (The step "let go" is asked of a test's fault on that thread; its answer is not
// taken: the file is let go of all the same.)
void ReleaseReplaced(int fd, const std::string& name) {
  if (fd < 0) return;
  try {
    std::thread([fd, name] {
      Fault("let go", name);
      ::close(fd);
    }).detach();
  } catch (const std::exception&) {
    ::close(fd);
  }
}

}  // namespace

int FileReplacer::Commit() {
  if (fd_ < 0) return EBADF;
  int err = 0;
  if (rebuilt_) {
    Release(this);
    // Others wrote under the name, perhaps into a file of their own put there: flush what
    // stands there now.
    if (marked_ && ::fremovexattr(fd_, kMarkAttribute) != 0) { /* a mark that does no harm */
    }
    ::close(fd_);
    fd_ = -1;
    const int now = ::open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (now < 0) err = errno;
    else if (::fstat(now, &st) != 0) err = errno;
    else if (!S_ISREG(st.st_mode)) err = EINVAL;
    else if (Fsync(now, target_) != 0) err = errno;
    if (err == 0 && keepMode_ && ::fchmod(now, static_cast<mode_t>(mode_)) != 0) err = errno;
    if (now >= 0 && ::close(now) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err != 0) {
      Abort();
      return err;
    }
    rebuilt_ = false;
    if (!made_.empty()) ::unlink(made_.c_str());
    if (!backup_.empty()) {
      // The old file's last name goes: a large one is held across the unlink and let go of on a
      // thread of its own, as a Replace's old file is across its rename.
      const int old = OpenLargeReplaced(backup_);
      ::unlink(backup_.c_str());
      ReleaseReplaced(old, backup_);
    }
    made_.clear();
    backup_.clear();
    DropRecord(record_);
    return 0;
  }
  // A replaced file is flushed before its rename so that the name never points at a file the
  // disk does not hold yet. An append changes no name, and a log appends every frame: its
  // bytes reach the disk with the system's own write-back, as they did before.
  if (!inPlace_ && !appending_ && Fsync(fd_, temp_) != 0) err = errno;
  if (err == 0 && keepMode_ && !appending_ && !inPlace_ && ::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) err = errno;
  if (err != 0) {
    Abort();
    return err;
  }
  struct stat written {};
  if (::fstat(fd_, &written) != 0) written.st_size = -1;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    err = errno;
    if (appending_) {
      // The close gave up the turn: this session's bytes are cut back only while nobody has
      // appended after them.
      const int again = ::open(work_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
      struct stat now {};
      if (again >= 0 && (!locked_ || LockForAppend(again) == 0) && ::fstat(again, &now) == 0 &&
          SameFile(now, written) && now.st_size == written.st_size) {
        if (::ftruncate(again, start_) != 0) { /* the close error is the one reported */
        }
      }
      if (again >= 0) ::close(again);
      appending_ = false;
    }
    Abort();
    return err;
  }
  if (temp_.empty()) {  // appended or written in place
    appending_ = inPlace_ = locked_ = created_ = false;
    return 0;
  }
  // The name may have changed kind while we wrote (a FIFO put in its place): rename only over
  // a regular file or nothing.
  struct stat now {};
  if (::lstat(target_.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) err = EEXIST;
  // A large file the rename replaces is held open across it, so that the file system frees its
  // blocks when that descriptor closes, on a thread of its own, not inside the rename of the
  // caller (the main thread, for a log started anew over a file of gigabytes).
  const int replaced = err == 0 ? OpenLargeReplaced(target_) : -1;
  if (err == 0 && RenameAt(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str()) != 0) err = errno;
  ReleaseReplaced(replaced, target_);
  if (err != 0) {
    Abort();  // the temporary still bears its mark, which proves it to a later sweep
    return err;
  }
  // The mark goes once the file is in place (a committed file bears none; one left by a kill
  // just here fits no record and does no harm).
  if (marked_) {
    const int placed = ::open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (placed >= 0 && ::fstat(placed, &st) == 0 && SameFile(st, written) && ::fremovexattr(placed, kMarkAttribute) != 0) {
    }
    if (placed >= 0) ::close(placed);
  }
  temp_.clear();
  DropRecord(record_);
  // The rename itself on the disk.
  const std::size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target_.substr(0, slash));
  if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    t_flushing = dir;
    if (Flush(d) != 0) { /* the file is in place; a folder that cannot be synced changes nothing */
    }
    t_flushing = {};
    ::close(d);
  }
  return 0;
}

void FileReplacer::Abort() {
  // Where the file system lets nothing be undone (a read-only remount, a failing disk), the
  // record stays: the next write in the folder, of this process or another, undoes it.
  bool keep = false;
  if (rebuilt_) {
    Release(this);
    // The old file back in one rename, or the new one gone when there was none.
    if (!backup_.empty()) keep = RenameAt(AT_FDCWD, backup_.c_str(), AT_FDCWD, target_.c_str()) != 0;
    else ::unlink(target_.c_str());
    if (!keep && !made_.empty()) ::unlink(made_.c_str());
    backup_.clear();
    made_.clear();
    rebuilt_ = false;
  }
  if (fd_ >= 0) {
    if (appending_) {
      // Still our turn: nobody has appended after this session's bytes. A file this session
      // made goes again, as long as its name still holds it. A session that wrote nothing leaves
      // the file untouched: a cut to the size it has would still change its change time, and
      // other programs would take it for a file changed under them (and look at it whole again).
      struct stat mine {}, named {};
      const bool stated = ::fstat(fd_, &mine) == 0;
      if (created_ && locked_ && start_ == 0 && stated && ::stat(work_.c_str(), &named) == 0 && SameFile(mine, named))
        ::unlink(work_.c_str());
      else if (stated && mine.st_size == start_) { /* nothing of this session's is there */
      } else if (::ftruncate(fd_, start_) != 0) { /* nothing more can be done */
      }
    }
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    if (UnlinkAt(AT_FDCWD, temp_.c_str()) != 0 && errno != ENOENT) keep = true;
    temp_.clear();
  }
  if (keep) Abandon(record_, folder_);
  else DropRecord(record_);
  appending_ = inPlace_ = locked_ = created_ = false;
}

int ReplaceFileAtomically(const std::string& path, std::string_view bytes) {
  FileReplacer out;
  int err = out.Open(path);
  if (err == 0) err = out.Write(bytes);
  if (err == 0) err = out.Commit();
  return err;
}

}  // namespace dra
