// The table is the text file "messages" in the runtime folder, one "XXXX name" line per
// registered name, guarded by a lock on "messages.lock". Lines are only ever appended.
#include "platform/ipc/messages.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/ipc/runtime.h"

namespace dra::ipc {

namespace {

// Room for every number with the longest names (0x4000 lines of at most 261 bytes).
constexpr off_t kMaxTableBytes = 8 << 20;

std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the table; returns the number of `folded` (0 when absent) and the highest number in
// use (kLastRegisteredMessage when the table cannot be read, so that nothing is added).
std::uint32_t Lookup(int fd, const std::string& folded, std::uint32_t* highest, bool* torn) {
  *highest = kLastRegisteredMessage;
  *torn = false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxTableBytes) return 0;
  *highest = kFirstRegisteredMessage - 1;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  std::uint32_t found = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      // A writer died mid-line. The next writer ends the line before adding its own, so
      // the fragment reads the same before and after: as a (possibly cut) name.
      *torn = true;
      end = text.size();
    }
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (line.size() < 6 || line[4] != ' ' || line.size() > 5 + kMaxMessageName) continue;
    std::uint32_t number = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
      int v = HexValue(line[static_cast<std::size_t>(i)]);
      if (v < 0) ok = false;
      number = number * 16 + static_cast<std::uint32_t>(v < 0 ? 0 : v);
    }
    if (!ok || number < kFirstRegisteredMessage) continue;
    if (number > *highest) *highest = number;
    if (!found && Fold(line.substr(5)) == folded) found = number;
  }
  return found;
}

}  // namespace

std::uint32_t RegisterMessage(std::string_view name) {
  if (name.empty() || name.size() > kMaxMessageName) return 0;
  for (char c : name)
    if (c == '\n' || c == '\0') return 0;
  std::string dir = RuntimeDir();
  if (dir.empty()) return 0;
  std::string folded = Fold(name);

  static std::mutex mu;
  static std::unordered_map<std::string, std::uint32_t> cache;  // key: folder + '\n' + name
  std::string key = dir + '\n' + folded;
  std::lock_guard guard(mu);
  if (auto it = cache.find(key); it != cache.end()) return it->second;

  Fd lock = OpenRuntimeFile(dir + "/messages.lock", O_RDWR | O_CREAT);
  if (!lock.valid()) return 0;
  while (::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  Fd table = OpenRuntimeFile(dir + "/messages", O_RDWR | O_CREAT | O_APPEND);
  if (!table.valid()) return 0;
  std::uint32_t highest = 0;
  bool torn = false;
  std::uint32_t number = Lookup(table.get(), folded, &highest, &torn);
  if (number == 0) {
    if (highest >= kLastRegisteredMessage) return 0;
    number = highest + 1;
    static const char* hex = "0123456789ABCDEF";
    std::string line = torn ? "\n" : "";
    for (int shift = 12; shift >= 0; shift -= 4) line += hex[(number >> shift) & 15];
    line += ' ';
    line += name;
    line += '\n';
    if (::write(table.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return 0;
  }
  cache.emplace(std::move(key), number);
  return number;
}

}  // namespace dra::ipc
