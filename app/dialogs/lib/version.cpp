#include "app/dialogs/lib/version.h"

#include <cstdio>
#include <cstring>
#include <vector>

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

bool FindKey(const std::string& block, const std::string& key, std::string* value) {
  size_t pos = Mark().size();
  while (pos < block.size()) {
    const size_t nl = block.find('\n', pos);
    if (nl == std::string::npos) break;
    const std::string line = block.substr(pos, nl - pos);
    const size_t eq = line.find('=');
    if (eq != std::string::npos && line.compare(0, eq, key) == 0 && eq == key.size()) {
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
  std::string data;
  if (dra::ReadRegularFile(file, kMaxVersionFileSize, data) != 0) return {};
  const std::string mark = Mark();
  for (size_t at = data.find(mark); at != std::string::npos; at = data.find(mark, at + 1)) {
    std::string block;
    if (ParseBlock(data, at, &block)) return block;
  }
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
  if (t.empty() || !end || *end != '\0' || stored > 0xFFFFFFFFul) {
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
