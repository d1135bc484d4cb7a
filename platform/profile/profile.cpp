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
