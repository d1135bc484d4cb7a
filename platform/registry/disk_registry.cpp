// The registry store on disk. Layout below the root folder:
//
//   <root>/.values              values of the root key
//   <root>/.lock                lock file of the root key
//   <root>/software/.values     values of the key "SOFTWARE" (its own spelling is inside)
//   <root>/software/halvick/... and so on
//
// Folder names are key names folded to lower case; every byte other than a-z, 0-9, "-" and
// "_" is written as %XX, so no name can climb out of its folder or clash with the dot files.
//
// ".values" holds, after the line "HALVICK-REGISTRY 1":
//   N <length>\n<name>\n                       the key's own spelling
//   S <name length> <text length>\n<name><text>\n   a string value
//   D <name length> <number>\n<name>\n              a 32-bit number
// in the order of the values.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <functional>
#include <unordered_set>

#include "platform/base/files.h"
#include "platform/registry/keypath.h"
#include "platform/registry/registry.h"

namespace dra {

namespace {

constexpr std::string_view kMagic = "HALVICK-REGISTRY 1\n";
constexpr std::size_t kMaxValuesFile = 64u << 20;
constexpr std::size_t kMaxFolderName = 255;

struct KeyData {
  std::string name;
  std::vector<RegValue> values;
};

std::string EncodeName(std::string_view part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(part.size());
  for (char c : part) {
    const char f = regkey::Fold(c);
    if ((f >= 'a' && f <= 'z') || (f >= '0' && f <= '9') || f == '-' || f == '_') {
      out += f;
    } else {
      const auto u = static_cast<unsigned char>(f);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string DecodeName(std::string_view folder) {
  std::string out;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (folder[i] == '%' && i + 2 < folder.size() && HexDigit(folder[i + 1]) >= 0 &&
        HexDigit(folder[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(folder[i + 1]) * 16 + HexDigit(folder[i + 2]));
      i += 2;
    } else {
      out += folder[i];
    }
  }
  return out;
}

// ---- The values file -------------------------------------------------------------------

std::string Format(const KeyData& d) {
  std::string out(kMagic);
  out += "N " + std::to_string(d.name.size()) + "\n" + d.name + "\n";
  for (const RegValue& v : d.values) {
    if (v.type == RegType::kDword) {
      out += "D " + std::to_string(v.name.size()) + " " + std::to_string(v.number) + "\n";
      out += v.name + "\n";
    } else {
      out += "S " + std::to_string(v.name.size()) + " " + std::to_string(v.text.size()) + "\n";
      out += v.name + v.text + "\n";
    }
  }
  return out;
}

// Reads one decimal number from the front of `s`, followed by `end`.
bool TakeNumber(std::string_view& s, char end, std::uint64_t& n) {
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || ptr == s.data() || ptr == s.data() + s.size() || *ptr != end)
    return false;
  s.remove_prefix(static_cast<std::size_t>(ptr - s.data()) + 1);
  return true;
}

bool TakeBytes(std::string_view& s, std::uint64_t n, std::string& out) {
  if (n > s.size() || n + 1 > s.size() || s[n] != '\n') return false;
  out.assign(s.data(), n);
  s.remove_prefix(n + 1);
  return true;
}

// Parses a values file, in time linear in its size. EBADMSG for a damaged file; `d` then holds
// what came before the damage.
int Parse(std::string_view s, KeyData& d) {
  d = KeyData{};
  std::unordered_set<std::string> names;
  if (s.empty()) return 0;
  if (s.substr(0, kMagic.size()) != kMagic) return EBADMSG;
  s.remove_prefix(kMagic.size());
  while (!s.empty()) {
    const char tag = s[0];
    if (s.size() < 2 || s[1] != ' ') return EBADMSG;
    s.remove_prefix(2);
    std::uint64_t name_len = 0;
    if (tag == 'N') {
      if (!TakeNumber(s, '\n', name_len) || name_len > regkey::kMaxKeyName) return EBADMSG;
      if (!TakeBytes(s, name_len, d.name)) return EBADMSG;
      continue;
    }
    RegValue v;
    if (tag == 'S') {
      std::uint64_t text_len = 0;
      if (!TakeNumber(s, ' ', name_len) || !TakeNumber(s, '\n', text_len)) return EBADMSG;
      if (name_len > regkey::kMaxValueName || name_len > s.size() ||
          text_len > s.size() - name_len) {
        return EBADMSG;
      }
      std::string both;
      if (!TakeBytes(s, name_len + text_len, both)) return EBADMSG;
      v.name = both.substr(0, name_len);
      v.text = both.substr(name_len);
    } else if (tag == 'D') {
      std::uint64_t number = 0;
      if (!TakeNumber(s, ' ', name_len) || !TakeNumber(s, '\n', number)) return EBADMSG;
      if (name_len > regkey::kMaxValueName || number > 0xFFFFFFFFu) return EBADMSG;
      if (!TakeBytes(s, name_len, v.name)) return EBADMSG;
      v.type = RegType::kDword;
      v.number = static_cast<std::uint32_t>(number);
    } else {
      return EBADMSG;
    }
    if (regkey::CheckValue(v) != 0 || !names.insert(regkey::FoldedName(v.name)).second) return EBADMSG;
    d.values.push_back(std::move(v));
  }
  return 0;
}

// Reads the values file of a key folder: 0, ENOENT (no file), EBADMSG, or the read error.
int ReadKey(const std::string& folder, KeyData& d) {
  d = KeyData{};
  const std::string path = folder + "/.values";
  // A FIFO in place of the file is refused, not waited on.
  std::string bytes;
  if (const int err = dra::ReadRegularFile(path, kMaxValuesFile, bytes); err != 0) return err;
  return Parse(bytes, d);
}

int WriteKey(const std::string& folder, const KeyData& d) {
  // Through the shared replacer: the old values stay whole until the new ones are complete; a
  // FIFO or device in the file's place is refused.
  dra::FileReplacer out;
  int err = out.Open(folder + "/.values", dra::FileReplacer::Mode::kReplace, dra::FileReplacer::Special::kRefuse, 0600);
  if (err == 0) err = out.Write(Format(d));
  if (err == 0) err = out.Commit();
  return err;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes a folder (mode 0700); sets `created` when this call made it.
int MakeDir(const std::string& path, bool& created) {
  created = false;
  if (::mkdir(path.c_str(), 0700) == 0) {
    created = true;
    return 0;
  }
  if (errno != EEXIST) return errno;
  return IsDir(path) ? 0 : ENOTDIR;
}

// Makes the root folder and its missing parents.
int MakeRoot(const std::string& root) {
  if (root.empty()) return ENOENT;
  if (IsDir(root)) return 0;
  for (std::size_t pos = root.find('/', 1);; pos = root.find('/', pos + 1)) {
    const std::string prefix = root.substr(0, pos);
    bool created = false;
    if (!prefix.empty()) {
      if (const int err = MakeDir(prefix, created)) return err;
    }
    if (pos == std::string::npos) return 0;
  }
}

class KeyLock {
 public:
  explicit KeyLock(const std::string& folder) {
    const std::string path = folder + "/.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      err_ = errno;
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        err_ = errno;
        return;
      }
    }
  }
  ~KeyLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;
  int error() const { return err_; }

 private:
  int fd_ = -1;
  int err_ = 0;
};

// Read-modify-write of one key folder under its lock. `edit` returns whether it changed the
// data; the file is rewritten when it did, or when the key has no recorded spelling yet and
// `record_name` is set.
int Rewrite(const std::string& folder, std::string_view own_name, bool record_name,
            const std::function<bool(KeyData&)>& edit) {
  KeyLock lock(folder);
  if (lock.error() != 0) return lock.error();
  KeyData d;
  const int err = ReadKey(folder, d);
  if (err != 0 && err != ENOENT) return err;  // a damaged file is left for a person to look at
  bool write = false;
  if (d.name.empty() && !own_name.empty()) {
    d.name = std::string(own_name);
    write = record_name;
  }
  if (edit(d)) write = true;
  return write ? WriteKey(folder, d) : 0;
}

std::atomic<unsigned> g_tomb_counter{0};

}  // namespace

DiskRegistry::DiskRegistry(std::string root, bool read_only)
    : root_(std::move(root)), read_only_(read_only) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

DiskRegistry::~DiskRegistry() = default;

namespace {

// The folder of a key path; 0 or an errno value.
int FolderOf(const std::string& root, std::string_view key, std::vector<std::string>& parts,
             std::string& folder) {
  if (const int err = regkey::Split(key, parts)) return err;
  folder = root;
  for (const std::string& part : parts) {
    const std::string enc = EncodeName(part);
    if (enc.size() > kMaxFolderName) return ENAMETOOLONG;
    folder += "/" + enc;
  }
  return 0;
}

// Opens a key for a change: makes its folders when `create` is set (recording the spelling of
// every folder made), else requires it to exist.
int PrepareKey(const std::string& root, const std::vector<std::string>& parts, bool create) {
  std::string folder = root;
  if (!create) {
    for (const std::string& part : parts) folder += "/" + EncodeName(part);
    return IsDir(folder) ? 0 : ENOENT;
  }
  if (const int err = MakeRoot(root)) return err;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    folder += "/" + EncodeName(parts[i]);
    bool created = false;
    if (const int err = MakeDir(folder, created)) return err;
    if (created && i + 1 < parts.size()) {
      if (const int err = Rewrite(folder, parts[i], true, [](KeyData&) { return false; }))
        return err;
    }
  }
  return 0;
}

}  // namespace

bool DiskRegistry::KeyExists(std::string_view key) const {
  std::vector<std::string> parts;
  std::string folder;
  return FolderOf(root_, key, parts, folder) == 0 && IsDir(folder);
}

int DiskRegistry::CreateKey(std::string_view key) {
  if (read_only_) return EROFS;
  std::vector<std::string> parts;
  std::string folder;
  if (const int err = FolderOf(root_, key, parts, folder)) return err;
  if (const int err = PrepareKey(root_, parts, true)) return err;
  return Rewrite(folder, parts.empty() ? std::string_view() : parts.back(), true,
                 [](KeyData&) { return false; });
}

int DiskRegistry::DeleteKey(std::string_view key) {
  if (read_only_) return EROFS;
  std::vector<std::string> parts;
  std::string folder;
  if (const int err = FolderOf(root_, key, parts, folder)) return err;
  if (parts.empty()) return EINVAL;
  // Move the folder out of the way in one step, then remove it at leisure.
  const std::string parent = folder.substr(0, folder.rfind('/'));
  const std::string tomb = parent + "/.deleted" + std::to_string(::getpid()) + "-" +
                           std::to_string(g_tomb_counter.fetch_add(1));
  if (!IsDir(folder)) return ENOENT;
  if (::rename(folder.c_str(), tomb.c_str()) != 0) return errno;
  std::error_code ec;
  std::filesystem::remove_all(tomb, ec);
  return 0;
}

std::vector<std::string> DiskRegistry::Subkeys(std::string_view key) const {
  std::vector<std::string> names;
  std::vector<std::string> parts;
  std::string folder;
  if (FolderOf(root_, key, parts, folder) != 0) return names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.empty() || entry[0] == '.') continue;
    std::error_code dec;
    if (!it->is_directory(dec)) continue;
    KeyData d;
    ReadKey(it->path().string(), d);
    names.push_back(d.name.empty() ? DecodeName(entry) : d.name);
  }
  regkey::SortNames(names);
  return names;
}

std::vector<RegValue> DiskRegistry::Values(std::string_view key) const {
  std::vector<std::string> parts;
  std::string folder;
  if (FolderOf(root_, key, parts, folder) != 0) return {};
  KeyData d;
  ReadKey(folder, d);  // a damaged file gives the values before the damage
  return std::move(d.values);
}

std::optional<RegValue> DiskRegistry::GetValue(std::string_view key, std::string_view name) const {
  std::vector<RegValue> values = Values(key);
  const auto it = regkey::FindValue(values, name);
  if (it == values.end()) return std::nullopt;
  return std::move(*it);
}

int DiskRegistry::SetValue(std::string_view key, const RegValue& value) {
  return SetValues(key, std::vector<RegValue>{value});
}

int DiskRegistry::SetValues(std::string_view key, const std::vector<RegValue>& values) {
  if (read_only_) return EROFS;
  std::vector<std::string> parts;
  std::string folder;
  if (const int err = FolderOf(root_, key, parts, folder)) return err;
  for (const RegValue& v : values) {
    if (const int err = regkey::CheckValue(v)) return err;
  }
  if (const int err = PrepareKey(root_, parts, true)) return err;
  return Rewrite(folder, parts.empty() ? std::string_view() : parts.back(), true,
                 [&values](KeyData& d) {
                   regkey::StoreAll(d.values, values);
                   return true;
                 });
}

int DiskRegistry::DeleteValue(std::string_view key, std::string_view name) {
  if (read_only_) return EROFS;
  std::vector<std::string> parts;
  std::string folder;
  if (const int err = FolderOf(root_, key, parts, folder)) return err;
  if (const int err = PrepareKey(root_, parts, false)) return err;
  bool found = false;
  const int err = Rewrite(folder, {}, false, [&](KeyData& d) {
    const auto it = regkey::FindValue(d.values, name);
    if (it == d.values.end()) return false;
    d.values.erase(it);
    found = true;
    return true;
  });
  if (err != 0) return err;
  return found ? 0 : ENOENT;
}

std::optional<RegValue> DiskRegistry::TakeValue(std::string_view key, std::string_view name) {
  if (read_only_) return GetValue(key, name);  // the read stands; the delete cannot happen
  std::vector<std::string> parts;
  std::string folder;
  if (FolderOf(root_, key, parts, folder) != 0) return std::nullopt;
  if (PrepareKey(root_, parts, false) != 0) return std::nullopt;
  std::optional<RegValue> taken;
  const int err = Rewrite(folder, {}, false, [&](KeyData& d) {
    const auto it = regkey::FindValue(d.values, name);
    if (it == d.values.end()) return false;
    taken = std::move(*it);
    d.values.erase(it);
    return true;
  });
  (void)err;  // a failed rewrite leaves the value in place; what was read is still returned
  return taken;
}

}  // namespace dra
