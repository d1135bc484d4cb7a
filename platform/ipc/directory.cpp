// One file per window in "windows/" of the runtime folder, named by the handle in hex:
// a 20-byte header {"HWN1", handle, token, class length, title length} and the two texts.
#include "platform/ipc/directory.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

#include "platform/ipc/handles.h"
#include "platform/ipc/runtime.h"

namespace dra::ipc {

namespace {

// Written and read by memcpy of the raw struct, so the fields are in the writer's native byte
// order; the two lengths tell where the class name ends and the title begins.
struct EntryHeader {
  char magic[4];
  std::uint32_t handle;
  std::uint32_t token;
  std::uint32_t classLen;
  std::uint32_t titleLen;
};
static_assert(sizeof(EntryHeader) == 20);
constexpr char kMagic[4] = {'H', 'W', 'N', '1'};
// 20 + 2 * 1024 = 2068 bytes, the largest valid entry file.
constexpr std::size_t kMaxEntry = sizeof(EntryHeader) + 2 * kMaxWindowText;

// Only this process writes its entries; this keeps a title change (read, then rewrite) from
// bringing back the entry of a window another thread unregisters meanwhile.
std::mutex g_writeMu;

// Empty when the process has no runtime folder; every caller takes an empty result as "cannot use
// the folder".
std::string Folder() {
  std::string dir = ProcessRuntimeDir();
  if (dir.empty()) return {};
  return RuntimeSubdir("windows");
}

// Eight lowercase hex digits, zero-padded: handle 0x1000 gives "00001000". ListWindows accepts
// only names of exactly this form.
std::string EntryName(std::uint32_t handle) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", handle);
  return buf;
}

// Folds ASCII letters only, so "Editor" matches "EDITOR"; any other byte must be equal.
bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Builds the whole entry in memory, writes it to a temp name made unique by pid and a per-process
// serial, then renames it over the entry, so a reader sees either the old or the new complete
// file. On failure the temp file is removed and the old entry stays.
bool Write(std::uint32_t handle, std::string_view className, std::string_view title) {
  if (className.size() > kMaxWindowText || title.size() > kMaxWindowText) return false;
  // Keeps this process from writing entries under handles of other programs.
  if (!IsOwnHandle(handle)) return false;
  std::string dir = Folder();
  if (dir.empty()) return false;
  EntryHeader h{};
  std::memcpy(h.magic, kMagic, 4);
  h.handle = handle;
  // The owner's token lets ListWindows drop the entry once this process is gone.
  h.token = ProcessToken();
  h.classLen = static_cast<std::uint32_t>(className.size());
  h.titleLen = static_cast<std::uint32_t>(title.size());
  std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
  bytes.append(className);
  bytes.append(title);
  std::string path = dir + "/" + EntryName(handle);
  static std::atomic<unsigned> serial{0};
  std::string temp = path + ".new" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  Fd fd = OpenRuntimeFile(temp, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd.valid()) return false;
  // A single write: a short write counts as failure and is not continued.
  bool ok = ::write(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  fd.reset();
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Reads and checks one entry file; false for anything malformed.
bool Read(const std::string& path, std::uint32_t expectHandle, WindowEntry* out) {
  Fd fd = OpenRuntimeFile(path, O_RDONLY);  // a FIFO under an entry's name blocks nobody
  if (!fd.valid()) return false;
  // One byte larger than any valid entry, so a full buffer means the file is too big.
  char buf[kMaxEntry + 1];
  std::size_t got = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf + got, sizeof buf - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == sizeof buf) return false;  // larger than any entry
  }
  if (got < sizeof(EntryHeader)) return false;
  EntryHeader h;
  std::memcpy(&h, buf, sizeof h);
  // The handle must match the file name, and the size must equal the header plus both texts
  // exactly; a truncated or padded file is rejected.
  if (std::memcmp(h.magic, kMagic, 4) != 0 || h.handle != expectHandle ||
      h.classLen > kMaxWindowText || h.titleLen > kMaxWindowText ||
      got != sizeof h + h.classLen + h.titleLen)
    return false;
  out->handle = h.handle;
  out->token = h.token;
  out->className.assign(buf + sizeof h, h.classLen);
  out->title.assign(buf + sizeof h + h.classLen, h.titleLen);
  return true;
}

}  // namespace

bool RegisterWindow(std::uint32_t handle, std::string_view className, std::string_view title) {
  std::lock_guard lock(g_writeMu);
  return Write(handle, className, title);
}

// Reads the current entry to keep its class name, and fails when the window was never registered.
// Holding the lock across the read and the rewrite is what keeps an unregister from being undone.
bool SetWindowTitle(std::uint32_t handle, std::string_view title) {
  std::lock_guard lock(g_writeMu);
  std::string dir = Folder();
  WindowEntry e;
  if (dir.empty() || !Read(dir + "/" + EntryName(handle), handle, &e)) return false;
  return Write(handle, e.className, title);
}

// Ownership is checked before locking; a foreign or stale handle removes nothing.
void UnregisterWindow(std::uint32_t handle) {
  if (!IsOwnHandle(handle)) return;
  std::lock_guard lock(g_writeMu);
  std::string dir = Folder();
  if (!dir.empty()) ::unlink((dir + "/" + EntryName(handle)).c_str());
}

// Names that are not exactly eight hex digits, such as temp files, are skipped. Liveness is tested
// once per token, and entries of dead owners are deleted as they are met.
std::vector<WindowEntry> ListWindows() {
  std::vector<WindowEntry> out;
  std::string dir = Folder();
  if (dir.empty()) return out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  std::map<std::uint32_t, bool> alive;  // token -> runs
  while (dirent* de = ::readdir(d)) {
    std::string name = de->d_name;
    if (name.size() != 8 || name.find_first_not_of("0123456789abcdef") != std::string::npos)
      continue;
    std::uint32_t handle = static_cast<std::uint32_t>(std::stoul(name, nullptr, 16));
    std::string path = dir + "/" + name;
    WindowEntry e;
    if (!Read(path, handle, &e)) continue;
    auto it = alive.find(e.token);
    // ProcessAlive may itself delete the dead owner's alive file.
    if (it == alive.end()) it = alive.emplace(e.token, ProcessAlive(e.token)).first;
    if (!it->second) {
      ::unlink(path.c_str());
      continue;
    }
    out.push_back(std::move(e));
  }
  ::closedir(d);
  // readdir order is arbitrary, so sorting by handle makes results and FindWindow's choice
  // deterministic.
  std::sort(out.begin(), out.end(),
            [](const WindowEntry& a, const WindowEntry& b) { return a.handle < b.handle; });
  return out;
}

// Returns the matching window with the lowest handle. With both criteria absent, that is the
// lowest live window; with no match it returns 0, which is never a handle.
std::uint32_t FindWindow(std::optional<std::string_view> className,
                         std::optional<std::string_view> title) {
  for (const WindowEntry& e : ListWindows()) {
    if (className && !SameFolded(*className, e.className)) continue;
    if (title && *title != e.title) continue;
    return e.handle;
  }
  return 0;
}

}  // namespace dra::ipc
