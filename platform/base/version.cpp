#include "platform/base/version.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <tuple>
#include <algorithm>
#include <vector>

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/base/files.h"

namespace {

std::string Mark() { return std::string(1, '\x7f') + "DRA" + "VER\n"; }
std::string EndMark() { return std::string(1, '\x7f') + "END\n"; }

// The block starting at `at` when it is well formed: lines of key=value up to the end mark.
bool ParseBlock(const std::string& data, size_t at, std::string* block) {
  const std::string mark = Mark(), end = EndMark();
  size_t pos = at + mark.size();
  const size_t limit = std::min(data.size(), at + kMaxVersionBlock);
  while (pos < limit) {
    if (data.compare(pos, end.size(), end) == 0) {
      if (pos + end.size() > limit) return false;  // the end mark is part of the block
      *block = data.substr(at, pos + end.size() - at);
      return true;
    }
    const size_t nl = data.find('\n', pos);
    if (nl == std::string::npos || nl >= limit) return false;
    const std::string line = data.substr(pos, nl - pos);
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    for (char c : line) {
      if (c == '\0' || c == '\r' || c == '\x7f') return false;
    }
    pos = nl + 1;
  }
  return false;
}

// Keys compare without regard to ASCII case, as the platform's version paths do.
bool FindKey(const std::string& block, const std::string& key, std::string* value) {
  size_t pos = Mark().size();
  while (pos < block.size()) {
    const size_t nl = block.find('\n', pos);
    if (nl == std::string::npos) break;
    const std::string line = block.substr(pos, nl - pos);
    const size_t eq = line.find('=');
    if (eq != std::string::npos && eq == key.size() && ::strncasecmp(line.c_str(), key.c_str(), eq) == 0) {
      *value = line.substr(eq + 1);
      return true;
    }
    pos = nl + 1;
  }
  return false;
}

}  // namespace

std::string ReadVersionBlock(const std::string& file) {
  // Only a regular file of bounded size: a FIFO or device in its place gives no block at once.
  int fd = -1;
  long long size = 0;
  if (dra::OpenRegularFile(file, fd, &size) != 0) return {};
  if (size < 0 || static_cast<unsigned long long>(size) > kMaxVersionFileSize) {
    ::close(fd);
    return {};
  }
  // The file is read a chunk at a time, up to its first well-formed block (a program's lies in
  // its data, long before its debug information): a mark is looked at once the window holds the
  // longest block after it, or the file's end; the bytes a later mark may start in are carried
  // over to the next window.
  const std::string mark = Mark();
  constexpr size_t kMargin = kMaxVersionBlock + 64;
  std::string window;
  window.reserve(kVersionReadChunk + kMargin);
  size_t total = 0;
  bool end = false;
  std::string block;
  std::vector<char> chunk(kVersionReadChunk);
  while (!end) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    total += static_cast<size_t>(n);
    if (total > kMaxVersionFileSize) break;  // grew while being read
    end = n == 0;
    window.append(chunk.data(), static_cast<size_t>(n));
    if (!end && window.size() < kMargin) continue;
    const size_t searched = end ? window.size() : window.size() - kMargin;  // marks starting before it
    for (size_t at = window.find(mark); at != std::string::npos && at < searched; at = window.find(mark, at + 1)) {
      if (ParseBlock(window, at, &block)) {
        ::close(fd);
        return block;
      }
    }
    window.erase(0, searched);
  }
  ::close(fd);
  return {};
}

bool QueryVersionValue(const std::string& block, const std::string& path, std::string* value) {
  if (block.empty()) return false;
  if (path == "\\VarFileInfo\\Translation") return FindKey(block, "Translation", value);
  const std::string prefix = "\\StringFileInfo\\";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  return FindKey(block, path.substr(prefix.size()), value);
}

ProjectRCVersion::ProjectRCVersion(const std::string& moduleFile) {
  const std::string block = ReadVersionBlock(moduleFile);
  if (block.empty()) return;
  FVSize = block.size();
  FVData = std::make_unique<char[]>(FVSize + 1);
  std::memcpy(FVData.get(), block.data(), FVSize);
  FVData[FVSize] = '\0';
  std::string t;
  unsigned long stored = 0;
  char* end = nullptr;
  if (QueryVersionValue(block, "\\VarFileInfo\\Translation", &t)) stored = std::strtoul(t.c_str(), &end, 16);
  if (t.empty() || !end || end == t.c_str() || (*end != '\0' && *end != ' ') || stored > 0xFFFFFFFFul) {
    // No usable translation: the data are of no use and go at once, so no query reads them.
    FVData.reset();
    FVSize = 0;
    return;
  }
  // The two 16-bit halves swapped: language in the high half, code page in the low half.
  const auto v = static_cast<uint32_t>(stored);
  TransBlock = (v << 16) | (v >> 16);
}

ProjectRCVersion::~ProjectRCVersion() = default;

bool ProjectRCVersion::GetString(const char* key, const char*& text) {
  if (!FVData) return false;
  char path[128];
  std::snprintf(path, sizeof path, "\\StringFileInfo\\%08lx\\%s", static_cast<unsigned long>(TransBlock), key);
  std::string value;
  if (!QueryVersionValue(std::string(FVData.get(), FVSize), path, &value)) return false;
  // Keep every found string alive with the object, as pointers into the data were.
  Values.push_back(std::move(value));
  text = Values.back().c_str();
  return true;
}

bool ProjectRCVersion::GetProductName(const char*& text) { return GetString("ProductName", text); }
bool ProjectRCVersion::GetProductVersion(const char*& text) { return GetString("ProductVersion", text); }
bool ProjectRCVersion::GetCopyright(const char*& text) { return GetString("LegalCopyright", text); }
bool ProjectRCVersion::GetDebug(const char*& text) { return GetString("SpecialBuild", text); }

namespace {

// A 32-bit hexadecimal word of exactly 1 to 8 digits.
bool HexWord(const std::string& text, uint32_t* out) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

// "a.b.c.d", each part 0..65535: the two words (a << 16 | b, c << 16 | d).
bool FourParts(const std::string& text, uint32_t* ms, uint32_t* ls) {
  uint32_t part[4] = {};
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t stop = i < 3 ? text.find('.', pos) : text.size();
    if (stop == std::string::npos || stop == pos || stop - pos > 5) return false;
    uint32_t v = 0;
    for (size_t k = pos; k < stop; ++k) {
      if (text[k] < '0' || text[k] > '9') return false;
      v = v * 10 + static_cast<uint32_t>(text[k] - '0');
    }
    if (v > 0xFFFF) return false;
    part[i] = v;
    pos = stop + 1;
  }
  *ms = part[0] << 16 | part[1];
  *ls = part[2] << 16 | part[3];
  return true;
}

}  // namespace

bool ReadVersionFixedInfo(const std::string& block, VersionFixedInfo* info) {
  *info = VersionFixedInfo{};
  if (block.empty()) return false;
  info->dwSignature = 0xFEEF04BD;
  info->dwStrucVersion = 0x00010000;
  std::string v;
  for (const auto& [key, ms, ls] : {std::tuple{"Fixed\\FileVersion", &info->dwFileVersionMS, &info->dwFileVersionLS},
                                    std::tuple{"Fixed\\ProductVersion", &info->dwProductVersionMS, &info->dwProductVersionLS}}) {
    if (FindKey(block, key, &v) && !FourParts(v, ms, ls)) return false;
  }
  for (const auto& [key, word] : {std::pair{"Fixed\\FileFlagsMask", &info->dwFileFlagsMask},
                                  std::pair{"Fixed\\FileFlags", &info->dwFileFlags}, std::pair{"Fixed\\FileOS", &info->dwFileOS},
                                  std::pair{"Fixed\\FileType", &info->dwFileType},
                                  std::pair{"Fixed\\FileSubtype", &info->dwFileSubtype}}) {
    if (FindKey(block, key, &v) && !HexWord(v, word)) return false;
  }
  if (FindKey(block, "Fixed\\FileDate", &v)) {
    if (v.size() > 16 || v.size() < 9) return false;
    if (!HexWord(v.substr(0, v.size() - 8), &info->dwFileDateMS) || !HexWord(v.substr(v.size() - 8), &info->dwFileDateLS))
      return false;
  }
  return true;
}

int ElfFileType(const std::string& file) {
  int fd = -1;
  if (dra::OpenRegularFile(file, fd) != 0) return 0;
  Elf64_Ehdr h{};
  const ssize_t got = ::pread(fd, &h, sizeof h, 0);
  ::close(fd);
  // Both classes keep e_type at the same offset, after the 16 identification bytes.
  if (got < static_cast<ssize_t>(sizeof(Elf32_Ehdr)) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) return 0;
  if (h.e_ident[EI_DATA] != ELFDATA2LSB) return 0;
  return h.e_type;
}

bool IsProgramFile(const std::string& file) {
  const int type = ElfFileType(file);
  if (type == ET_EXEC) return true;
  if (type != ET_DYN) return false;
  // A position-independent program names its interpreter in a PT_INTERP program header.
  int fd = -1;
  long long size = 0;
  if (dra::OpenRegularFile(file, fd, &size) != 0) return false;
  bool interp = false;
  Elf64_Ehdr h{};
  if (::pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && h.e_ident[EI_CLASS] == ELFCLASS64 &&
      h.e_phentsize == sizeof(Elf64_Phdr) && h.e_phnum < 4096 && h.e_phoff > 0 &&
      h.e_phoff <= static_cast<unsigned long long>(size) &&
      h.e_phnum * sizeof(Elf64_Phdr) <= static_cast<unsigned long long>(size) - h.e_phoff) {
    for (int i = 0; i < h.e_phnum && !interp; ++i) {
      Elf64_Phdr ph{};
      if (::pread(fd, &ph, sizeof ph, static_cast<off_t>(h.e_phoff + i * sizeof ph)) != static_cast<ssize_t>(sizeof ph)) break;
      interp = ph.p_type == PT_INTERP;
    }
  }
  ::close(fd);
  return interp;
}

void VersionResource::Clear() {
  block_.clear();
  fixed_ = VersionFixedInfo{};
  translations_.clear();
}

bool VersionResource::Read(const std::string& file) {
  Clear();
  if (!IsProgramFile(file)) return false;
  std::string block = ReadVersionBlock(file);
  VersionFixedInfo fixed{};
  if (block.empty() || !ReadVersionFixedInfo(block, &fixed)) return false;
  block_ = std::move(block);
  fixed_ = fixed;
  std::string list;
  if (QueryVersionValue(block_, "\\VarFileInfo\\Translation", &list)) {
    size_t pos = 0;
    while (pos < list.size()) {
      const size_t stop = std::min(list.find(' ', pos), list.size());
      uint32_t raw = 0;
      if (stop > pos && HexWord(list.substr(pos, stop - pos), &raw)) {
        char text[16];
        std::snprintf(text, sizeof text, "%.4X%.4X", raw & 0xFFFFu, raw >> 16);
        translations_.push_back({text, raw});
      }
      pos = stop + 1;
    }
  }
  if (translations_.empty()) translations_.push_back({"000004B0", 0x04B00000u});
  return true;
}

std::string VersionResource::String(size_t index, const std::string& name) const {
  if (index >= translations_.size()) return {};
  std::string value;
  if (!QueryVersionValue(block_, "\\StringFileInfo\\" + translations_[index].text + "\\" + name, &value)) return {};
  return value;
}
