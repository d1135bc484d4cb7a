#include "platform/profile/profile.h"

#include "platform/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace dra {

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool HasAny(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

const std::string_view kLineBreaks("\r\n\0", 3);

// A name that reads back as itself once written.
bool StorableName(std::string_view name) {
  if (name.empty() || HasAny(name, kLineBreaks)) return false;
  if (Trim(name).size() != name.size()) return false;
  return name.front() != '[' && name.front() != ';';
}

bool StorableSection(std::string_view name) {
  return StorableName(name) && name.find(']') == std::string_view::npos;
}

bool StorableKey(std::string_view name) {
  return StorableName(name) && name.find('=') == std::string_view::npos;
}

}  // namespace

bool ProfileNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// One line of a section (or of the lines before the first section). `raw` holds the exact
// bytes read, line end included; it is emptied when the line is changed, and the line is
// then written from key and value.
struct IniDocument::Line {
  std::string raw;
  bool is_key = false;
  std::string key;
  std::string value;
};

struct IniDocument::Section {
  std::string raw_header;  // exact header line as read; empty for a new section
  std::string name;
  std::vector<Line> lines;
};

IniDocument::IniDocument() = default;
IniDocument::~IniDocument() = default;
IniDocument::IniDocument(const IniDocument&) = default;
IniDocument& IniDocument::operator=(const IniDocument&) = default;
IniDocument::IniDocument(IniDocument&&) noexcept = default;
IniDocument& IniDocument::operator=(IniDocument&&) noexcept = default;

IniDocument IniDocument::Parse(const void* data, std::size_t size) {
  if (data == nullptr || size == 0) return IniDocument();
  return Parse(std::string_view(static_cast<const char*>(data), size));
}

IniDocument IniDocument::Parse(std::string_view bytes) {
  IniDocument doc;
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);

  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    end = (end == std::string_view::npos) ? bytes.size() : end + 1;
    const std::string_view raw = bytes.substr(pos, end - pos);
    pos = end;

    std::string_view text = raw;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    text = Trim(text);

    if (!text.empty() && text.front() == '[') {
      const std::size_t close = text.find(']');
      if (close != std::string_view::npos) {
        Section s;
        s.raw_header = std::string(raw);
        s.name = std::string(Trim(text.substr(1, close - 1)));
        doc.sections_.push_back(std::move(s));
        continue;
      }
    }

    Line line;
    line.raw = std::string(raw);
    if (!doc.sections_.empty() && !text.empty() && text.front() != ';') {
      const std::size_t eq = text.find('=');
      if (eq != std::string_view::npos) {
        const std::string_view key = Trim(text.substr(0, eq));
        if (!key.empty()) {
          line.is_key = true;
          line.key = std::string(key);
          line.value = std::string(Trim(text.substr(eq + 1)));
        }
      }
    }
    (doc.sections_.empty() ? doc.preamble_ : doc.sections_.back().lines).push_back(std::move(line));
  }
  return doc;
}

std::string IniDocument::Serialize() const {
  std::string out;
  // A kept line without a line end (the last line of a file) gets one as soon as anything
  // follows it.
  auto emit_raw = [&out](const std::string& raw) {
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    out += raw;
  };
  auto emit_line = [&](const Line& line) {
    if (!line.raw.empty()) {
      emit_raw(line.raw);
    } else {
      emit_raw(line.key + "=" + line.value + "\r\n");
    }
  };
  for (const Line& line : preamble_) emit_line(line);
  for (const Section& s : sections_) {
    emit_raw(s.raw_header.empty() ? "[" + s.name + "]\r\n" : s.raw_header);
    for (const Line& line : s.lines) emit_line(line);
  }
  return out;
}

void IniDocument::SerializeInto(void* slot, std::size_t size, char pad) const {
  if (slot == nullptr || size == 0) return;
  const std::string text = Serialize();
  const std::size_t n = std::min(text.size(), size);
  char* dst = static_cast<char*>(slot);
  std::memcpy(dst, text.data(), n);
  std::memset(dst + n, pad, size - n);
}

IniDocument::Section* IniDocument::Find(std::string_view section) {
  for (Section& s : sections_) {
    if (ProfileNameEquals(s.name, section)) return &s;
  }
  return nullptr;
}

const IniDocument::Section* IniDocument::Find(std::string_view section) const {
  for (const Section& s : sections_) {
    if (ProfileNameEquals(s.name, section)) return &s;
  }
  return nullptr;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  const Section* s = Find(section);
  if (s == nullptr) return std::nullopt;
  for (const Line& line : s->lines) {
    if (line.is_key && ProfileNameEquals(line.key, key)) return std::string(Trim(line.value));
  }
  return std::nullopt;
}

bool IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  if (!StorableSection(section) || !StorableKey(key)) return false;
  std::string clean(value);
  std::replace_if(
      clean.begin(), clean.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');

  Section* s = Find(section);
  if (s == nullptr) {
    sections_.push_back(Section{});
    s = &sections_.back();
    s->name = std::string(section);
  }
  std::size_t insert_at = 0;
  for (std::size_t i = 0; i < s->lines.size(); ++i) {
    Line& line = s->lines[i];
    if (!line.is_key) continue;
    if (ProfileNameEquals(line.key, key)) {
      if (line.value != clean) {
        line.value = std::move(clean);
        line.raw.clear();
      }
      return true;
    }
    insert_at = i + 1;
  }
  Line line;
  line.is_key = true;
  line.key = std::string(key);
  line.value = std::move(clean);
  s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(insert_at), std::move(line));
  return true;
}

bool IniDocument::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = Find(section);
  if (s == nullptr) return false;
  const auto removed = std::erase_if(s->lines, [key](const Line& line) {
    return line.is_key && ProfileNameEquals(line.key, key);
  });
  return removed != 0;
}

bool IniDocument::DeleteSection(std::string_view section) {
  const auto removed = std::erase_if(
      sections_, [section](const Section& s) { return ProfileNameEquals(s.name, section); });
  return removed != 0;
}

bool IniDocument::HasSection(std::string_view section) const { return Find(section) != nullptr; }

std::vector<std::string> IniDocument::Sections() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) {
    const bool seen = std::any_of(names.begin(), names.end(), [&s](const std::string& n) {
      return ProfileNameEquals(n, s.name);
    });
    if (!seen) names.push_back(s.name);
  }
  return names;
}

std::vector<std::string> IniDocument::Keys(std::string_view section) const {
  std::vector<std::string> names;
  const Section* s = Find(section);
  if (s == nullptr) return names;
  for (const Line& line : s->lines) {
    if (!line.is_key) continue;
    const bool seen = std::any_of(names.begin(), names.end(), [&line](const std::string& n) {
      return ProfileNameEquals(n, line.key);
    });
    if (!seen) names.push_back(line.key);
  }
  return names;
}

bool IniDocument::Empty() const { return preamble_.empty() && sections_.empty(); }

void IniDocument::Clear() {
  preamble_.clear();
  sections_.clear();
}

// ---- Files ----------------------------------------------------------------------------

namespace {

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Follows `path` through symbolic links (at most 40 of them, as the kernel does) to the name
// that is finally written: the link itself is kept and its target's content replaced. A
// dangling link gives the name it points to, which is then created.
int ResolveOutputPath(const std::string& path, std::string& out, struct stat& st, bool& exists) {
  out = path;
  for (int hops = 0; hops <= 40; ++hops) {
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

// Writes into a FIFO, a terminal or another device as it is, the way any other tool does:
// such a thing is never replaced by a regular file.
int WriteInPlace(const std::string& path, std::string_view bytes) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  int err = WriteAll(fd, bytes);
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  return err;
}

}  // namespace

int ReplaceFileAtomically(const std::string& given, std::string_view bytes) {
  if (given.empty()) return ENOENT;
  // What the name finally is, links followed by the kernel: /dev/stdout ends at a pipe or a
  // terminal through links that name no file (/proc/self/fd/1 -> "pipe:[...]").
  struct stat st {};
  if (::stat(given.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return WriteInPlace(given, bytes);
  }
  std::string path;
  bool exists = false;
  if (const int err = ResolveOutputPath(given, path, st, exists); err != 0) return err;
  if (exists && S_ISDIR(st.st_mode)) return EISDIR;
  if (exists && !S_ISREG(st.st_mode)) return WriteInPlace(path, bytes);

  const std::size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return EISDIR;

  // Keep the permissions of the file being replaced.
  const mode_t mode = exists ? (st.st_mode & 07777) : 0644;

  RemoveStaleTemporaries(dir);
  static std::atomic<unsigned> counter{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir + "/" + TemporaryName(base, counter.fetch_add(1));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;

  int err = WriteAll(fd, bytes);
  if (err == 0 && ::fchmod(fd, mode) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  // The name may have changed kind while we wrote (a FIFO put in its place): rename only over
  // a regular file or nothing.
  struct stat now {};
  if (err == 0 && ::lstat(path.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) err = EEXIST;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(tmp.c_str());
  return err;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int LoadIniFile(const std::string& path, IniDocument& doc, std::size_t maxBytes) {
  doc.Clear();
  std::string bytes;
  // Only a regular file: a FIFO in place of a profile would block the open.
  const int err = dra::ReadRegularFile(path, maxBytes, bytes);
  if (err != 0) return err;
  doc = IniDocument::Parse(bytes);
  return 0;
}

int SaveIniFile(const std::string& path, const IniDocument& doc) {
  return ReplaceFileAtomically(path, doc.Serialize());
}

std::optional<std::string> ReadProfileString(const std::string& path, std::string_view section,
                                             std::string_view key) {
  IniDocument doc;
  if (LoadIniFile(path, doc) != 0) return std::nullopt;
  return doc.Get(section, key);
}

int WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view value) {
  IniDocument doc;
  const int err = LoadIniFile(path, doc);
  if (err != 0 && err != ENOENT) return err;
  if (!doc.Set(section, key, value)) return EINVAL;
  return SaveIniFile(path, doc);
}

int DeleteProfileKey(const std::string& path, std::string_view section, std::string_view key) {
  IniDocument doc;
  const int err = LoadIniFile(path, doc);
  if (err != 0) return err;
  if (!doc.DeleteKey(section, key)) return ENOENT;
  return SaveIniFile(path, doc);
}

int DeleteProfileSection(const std::string& path, std::string_view section) {
  IniDocument doc;
  const int err = LoadIniFile(path, doc);
  if (err != 0) return err;
  if (!doc.DeleteSection(section)) return ENOENT;
  return SaveIniFile(path, doc);
}

}  // namespace dra
