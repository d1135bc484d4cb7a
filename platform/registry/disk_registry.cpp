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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "platform/base/files.h"
#include "platform/registry/keypath.h"
#include "platform/registry/registry.h"

namespace dra {

namespace {

constexpr std::string_view kMagic = "HALVICK-REGISTRY 1\n";
constexpr std::size_t kMaxValuesFile = 64u << 20;
constexpr std::size_t kMaxFolderName = 255;
// How long WriteNow's caller waits at most.
constexpr std::chrono::seconds kWriteNowMost{10};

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

// One change of a value waiting to be written: a value stored (in place, or after the old one
// was deleted, at the end) or deleted.
struct Change {
  std::string name;
  std::optional<RegValue> value;  // none: deleted
  bool atEnd = false;             // deleted before it was stored again: it goes to the end
  // Set once a write of the change failed: the value the disk held then (none: no such value). A
  // write again finds another program's newer value in its place and leaves it.
  std::optional<std::optional<RegValue>> was{};
};

// What a write of a key's changes found on disk (under the key's lock), one entry per change.
struct Found {
  bool read = false;                          // the key's values were read
  std::vector<std::optional<RegValue>> held;  // the disk's value of each change's name before it
  std::vector<bool> left;                     // left for another program's newer value
};

std::optional<RegValue> HeldValue(const std::vector<RegValue>& values, std::string_view name) {
  const auto it = regkey::FindValue(values, name);
  return it == values.end() ? std::nullopt : std::optional<RegValue>(*it);
}

// Applies changes to a key's values as the calls that made them did, one after the other. Each
// change gives the same values when applied again, so a reader may apply a change that is already
// on disk.
void Apply(std::vector<RegValue>& values, const std::vector<Change>& changes) {
  std::vector<RegValue> stored;  // a run of plain stores, applied together
  const auto flush = [&] {
    if (!stored.empty()) regkey::StoreAll(values, stored);
    stored.clear();
  };
  for (const Change& c : changes) {
    if (c.value && !c.atEnd) {
      stored.push_back(*c.value);
      continue;
    }
    flush();
    const auto it = regkey::FindValue(values, c.name);
    if (c.value) {
      if (it != values.end()) values.erase(it);
      values.push_back(*c.value);
    } else if (it != values.end()) {
      values.erase(it);
    }
  }
  flush();
}

std::string KeyText(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : "\\") + p;
  return text;
}

}  // namespace

// The changes of a store that writes later, shared by the store and its thread.
struct DiskRegistry::Later {
  struct Key {
    std::string folder;              // where it is written (the key's identity)
    std::vector<std::string> parts;  // its path as first given (the spelling of new keys)
    bool create = false;             // the key is made even without a value
    bool deleted = false;            // the key and its subkeys are deleted first
    std::vector<Change> changes;     // one per value name, in the order of the calls
    bool due = true;                 // false: its write failed and no change came since
    int failed = 0;                  // the error of its last write that failed
    std::vector<std::uint64_t> whose;  // the makers of its changes not told yet
    bool Makes() const {
      return create || std::any_of(changes.begin(), changes.end(), [](const Change& c) { return c.value.has_value(); });
    }
  };
  // What this process knows of a key once it has read it: the disk as first read, with every
  // change of this process over it.
  struct Known {
    bool exists = false;
    std::vector<RegValue> values;
  };
  // A maker's changes not yet written or failed.
  struct Maker {
    int pending = 0;  // keys of its changes not written yet
    int err = 0;
    std::string lines;
  };
  // Whether `folder` is `top` or lies below it.
  static bool Covers(const std::string& top, const std::string& folder) {
    return folder.size() >= top.size() && folder.compare(0, top.size(), top) == 0 &&
           (folder.size() == top.size() || folder[top.size()] == '/');
  }

  std::string root;
  Tell tell;
  Whose whose;
  Told told;
  mutable std::mutex mu;
  std::condition_variable wake, idle;
  std::vector<Key> waiting;        // in the order of their first change
  std::list<Key> writing;          // taken by a writer (the thread, WriteNow), until on disk
  std::map<std::string, Known> known;  // by folder
  std::map<std::uint64_t, Maker> makers;
  bool stopping = false;           // Finish: the thread ends
  bool ended = false;              // the thread has ended
  bool finished = false;           // Finish was called: changes are written at once
  int nowWriters = 0;              // WriteNow's threads still writing
  bool nowTimedOut = false;        // a WriteNow gave up waiting and no write has ended since
  std::thread thread;

  static Key NewKey(const std::string& folder, const std::vector<std::string>& parts) {
    Key k;
    k.folder = folder;
    k.parts = parts;
    return k;
  }
  Key* Find(const std::string& folder) {
    for (Key& k : waiting)
      if (k.folder == folder) return &k;
    return nullptr;
  }
  // Each key that waits, the one being written first, in the order they are written.
  template <class F>
  void ForEach(F f) const {
    for (const Key& k : writing) f(k);
    for (const Key& k : waiting) f(k);
  }
  // Whether `k` must wait for a key being written: the same key, or one a deletion covers. (Keys
  // apart are written at the same time: each under its own lock.)
  bool MustWait(const Key& k) const {
    return std::any_of(writing.begin(), writing.end(), [&k](const Key& w) {
      return w.folder == k.folder || (w.deleted && Covers(w.folder, k.folder)) || (k.deleted && Covers(k.folder, w.folder));
    });
  }
  // The key the thread writes next: the first that is due, when it need not wait (npos: none).
  std::size_t NextDue() const {
    for (std::size_t i = 0; i < waiting.size(); ++i)
      if (waiting[i].due) return MustWait(waiting[i]) ? std::string::npos : i;
    return std::string::npos;
  }
  bool AnyDue() const {
    return !writing.empty() || std::any_of(waiting.begin(), waiting.end(), [](const Key& k) { return k.due; });
  }
  // The maker of the change being made now noted on `k` (mu held).
  void NoteMaker(Key& k) {
    const std::uint64_t w = whose ? whose() : 0;
    if (w != 0) TakeMaker(k, w);
  }
  void TakeMaker(Key& k, std::uint64_t w) {
    if (std::find(k.whose.begin(), k.whose.end(), w) != k.whose.end()) return;
    k.whose.push_back(w);
    ++makers[w].pending;
  }
  // The makers of `k` told of its write (mu held): those with nothing else waiting.
  void TellMakers(Key& k, int err, const std::string& line) {
    for (const std::uint64_t w : k.whose) {
      const auto it = makers.find(w);
      if (it == makers.end()) continue;
      Maker& m = it->second;
      if (err != 0) {
        if (m.err == 0) m.err = err;
        m.lines += (m.lines.empty() ? "" : "\n") + line;
      }
      if (--m.pending > 0) continue;
      const Maker done = std::move(m);
      makers.erase(it);
      if (told) told(w, done.err, done.lines);
    }
    k.whose.clear();
  }
  // A change came: keys whose write failed are written again with it.
  void Changed() {
    for (Key& k : waiting) k.due = true;
    wake.notify_one();
  }
  // Writes waiting[at] where it is called (mu held by `lock`, let go meanwhile); its error, and in
  // `failed` the line that names it. A key that fails stays, in front of what came for it meanwhile.
  int WriteAt(std::unique_lock<std::mutex>& lock, std::size_t at, std::string* failed) {
    const auto it = Take(at);
    lock.unlock();
    Found found;
    const int err = Write(*it, found);
    lock.lock();
    Complete(it, err, failed, found);
    return err;
  }
  // waiting[at] taken to be written (mu held).
  std::list<Key>::iterator Take(std::size_t at) {
    const auto it = writing.insert(writing.end(), std::move(waiting[at]));
    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(at));
    return it;
  }
  // The end of the write of `it` (mu held), with what it found on disk.
  void Complete(std::list<Key>::iterator it, int err, std::string* failed, const Found& found) {
    nowTimedOut = false;
    // What the disk held when a write failed: a value another program writes after it is newer
    // than the change, which then leaves it (a key deleted first is deleted again).
    if (err != 0 && !it->deleted && found.read)
      for (std::size_t i = 0; i < it->changes.size() && i < found.held.size(); ++i)
        if (!it->changes[i].was) it->changes[i].was = found.held[i];
    Leave(*it, found);
    if (err != 0) {
      const std::string line = "the settings of " + KeyText(it->parts) + Names(*it) + " could not be written: " + std::strerror(err);
      if (failed) *failed = line;
      TellMakers(*it, err, line);
      Key back = std::move(*it);
      back.failed = err;
      Key* newer = Find(back.folder);
      if (newer == nullptr) {
        back.due = false;
        waiting.insert(waiting.begin(), std::move(back));
      } else if (!newer->deleted) {
        // What came meanwhile goes over it, in its place.
        for (Change& c : newer->changes) AddChange(back.changes, std::move(c));
        back.create = back.create || newer->create;
        for (const std::uint64_t w : newer->whose) {
          if (std::find(back.whose.begin(), back.whose.end(), w) == back.whose.end()) back.whose.push_back(w);
          else --makers[w].pending;
        }
        back.due = true;
        *newer = std::move(back);
      }
    } else {
      TellMakers(*it, 0, std::string());
    }
    writing.erase(it);
    idle.notify_all();
    wake.notify_all();
  }
  // The changes of `k` its write left for another program's newer values (mu held): gone from
  // `k`, and the disk's value is the one this process knows from now on, unless a newer change of
  // its own waits.
  void Leave(Key& k, const Found& found) {
    if (std::find(found.left.begin(), found.left.end(), true) == found.left.end()) return;
    Key* newer = Find(k.folder);
    const auto known_it = known.find(k.folder);
    std::vector<Change> kept;
    for (std::size_t i = 0; i < k.changes.size(); ++i) {
      if (i >= found.left.size() || !found.left[i]) {
        kept.push_back(std::move(k.changes[i]));
        continue;
      }
      const std::string& name = k.changes[i].name;
      const bool mine = newer != nullptr && std::any_of(newer->changes.begin(), newer->changes.end(), [&name](const Change& c) {
                          return RegistryNameEquals(c.name, name);
                        });
      if (known_it != known.end() && !mine)
        Apply(known_it->second.values, {Change{name, found.held[i], false}});
    }
    k.changes = std::move(kept);
  }
  static std::string Names(const Key& k) {
    std::string text = k.deleted ? "deleted" : "";
    for (const Change& c : k.changes) text += (text.empty() ? "" : ", ") + c.name;
    return text.empty() ? std::string() : " (" + text + ")";
  }
  // This process's values of a key over what the disk holds (mu held). The disk may already
  // hold the key being written: its changes give the same values again.
  void Overlay(const std::string& folder, std::vector<RegValue>& values) const {
    ForEach([&](const Key& k) {
      if (k.deleted && Covers(k.folder, folder)) values.clear();
      if (k.folder == folder) Apply(values, k.changes);
    });
  }
  // Whether the key at `folder` is there for this process, given whether the disk has it.
  bool Exists(const std::string& folder, bool onDisk) const {
    bool there = onDisk;
    ForEach([&](const Key& k) {
      if (k.deleted && Covers(k.folder, folder)) there = false;
      if (Covers(folder, k.folder) && k.Makes()) there = true;
    });
    return there;
  }
  // What this process knows of the key at `folder` (mu held): read from the disk the first time.
  Known& View(const std::string& folder) {
    const auto it = known.find(folder);
    if (it != known.end()) return it->second;
    return known.insert_or_assign(folder, ReadView(folder)).first->second;
  }
  Known ReadView(const std::string& folder) const {
    Known k;
    const bool onDisk = IsDir(folder);
    if (onDisk) {
      KeyData d;
      ReadKey(folder, d);  // a damaged file gives the values before the damage
      k.values = std::move(d.values);
    }
    Overlay(folder, k.values);
    k.exists = Exists(folder, onDisk);
    return k;
  }
  // The key at `folder` and its subkeys deleted: what waits for them goes (their makers with the
  // deletion), and the parent that making any of them implied stays.
  void Delete(const std::string& folder, const std::vector<std::string>& parts) {
    bool madeBelow = false;
    std::vector<std::uint64_t> carried;
    std::erase_if(waiting, [&](Key& k) {
      if (!Covers(folder, k.folder)) return false;
      madeBelow = madeBelow || k.Makes();
      if (k.folder == folder) return false;
      carried.insert(carried.end(), k.whose.begin(), k.whose.end());
      return true;
    });
    Key* k = Find(folder);
    if (k == nullptr) {
      waiting.push_back(NewKey(folder, parts));
      k = &waiting.back();
    }
    k->create = false;
    k->deleted = true;
    k->changes.clear();
    for (const std::uint64_t w : carried) {
      if (std::find(k->whose.begin(), k->whose.end(), w) == k->whose.end()) k->whose.push_back(w);
      else --makers[w].pending;
    }
    NoteMaker(*k);
    for (auto& [f, view] : known)
      if (Covers(folder, f)) view = Known{};
    if (madeBelow && !parts.empty()) {
      const std::string parent = folder.substr(0, folder.rfind('/'));
      const std::vector<std::string> above(parts.begin(), parts.end() - 1);
      Key* p = Find(parent);
      if (p == nullptr) {
        waiting.push_back(NewKey(parent, above));
        p = &waiting.back();
      }
      p->create = true;
    }
    Changed();
  }
  void Add(const std::string& folder, const std::vector<std::string>& parts, Change change) {
    Key* k = Find(folder);
    if (k == nullptr) {
      waiting.push_back(NewKey(folder, parts));
      k = &waiting.back();
    }
    NoteMaker(*k);
    // The key is made (and stays when its values are deleted again), with its parents.
    const bool makes = change.value || change.name.empty();
    if (makes) k->create = true;
    for (auto& [f, view] : known) {
      if (makes && Covers(f, folder)) view.exists = true;
      if (f == folder && !change.name.empty()) Apply(view.values, {change});
    }
    if (!change.name.empty() || change.value) AddChange(k->changes, std::move(change));
    Changed();
  }
  // A change of a value added to a key's changes: one per name, in the order of the calls.
  static void AddChange(std::vector<Change>& changes, Change change) {
    const auto it = std::find_if(changes.begin(), changes.end(),
                                 [&](const Change& c) { return RegistryNameEquals(c.name, change.name); });
    if (it != changes.end()) {
      if (change.value && it->value) {  // stored again: in the place of the first store
        it->value->type = change.value->type;
        it->value->text = change.value->text;
        it->value->number = change.value->number;
        it->was.reset();  // a new change: it is written whatever the disk holds
        return;
      }
      if (change.value) change.atEnd = true;  // stored after it was deleted
      changes.erase(it);
    }
    changes.push_back(std::move(change));
  }

  int Write(const Key& k, Found& found);
  void Run();
};

namespace {

// Opens a key for a change: makes its folders when `create` is set (recording the spelling of
// every folder made), else requires it to exist.
int PrepareKey(const std::string& root, const std::vector<std::string>& parts, bool create);

// Deletes a key's folder with everything in it: moved out of the way in one step, then removed at
// leisure. 0, ENOENT, or the error of the move.
int RemoveKeyFolder(const std::string& folder) {
  const std::string parent = folder.substr(0, folder.rfind('/'));
  const std::string tomb = parent + "/.deleted" + std::to_string(::getpid()) + "-" +
                           std::to_string(g_tomb_counter.fetch_add(1));
  if (!IsDir(folder)) return ENOENT;
  if (::rename(folder.c_str(), tomb.c_str()) != 0) return errno;
  std::error_code ec;
  std::filesystem::remove_all(tomb, ec);
  return 0;
}

}  // namespace

// Writes a key's changes: compared with what the disk holds under the key's lock, so a value set
// to what it holds costs no write, and one another program changed since is written again. A
// change whose write failed before leaves the value another program wrote since (`was`).
int DiskRegistry::Later::Write(const Key& k, Found& found) {
  found = Found{};
  found.held.resize(k.changes.size());
  found.left.assign(k.changes.size(), false);
  const auto take = [&k, &found](const std::vector<RegValue>& values) {
    found.read = true;
    for (std::size_t i = 0; i < k.changes.size(); ++i) found.held[i] = HeldValue(values, k.changes[i].name);
  };
  if (k.deleted) {
    const int err = RemoveKeyFolder(k.folder);
    if (err != 0 && err != ENOENT) return err;
  }
  const bool make = k.Makes();
  if (!make && k.changes.empty()) return 0;
  int err = PrepareKey(root, k.parts, make);
  if (err == 0) {
    err = Rewrite(k.folder, k.parts.empty() ? std::string_view() : k.parts.back(), make, [&](KeyData& d) {
      take(d.values);
      std::vector<Change> changes;
      for (std::size_t i = 0; i < k.changes.size(); ++i) {
        found.left[i] = k.changes[i].was.has_value() && *k.changes[i].was != found.held[i];
        if (!found.left[i]) changes.push_back(k.changes[i]);
      }
      const std::vector<RegValue> before = d.values;
      Apply(d.values, changes);
      return d.values != before;
    });
  } else if (!make) {
    return 0;  // nothing left to delete from
  }
  if (err != 0 && !found.read) {
    // Failed before the values were read under the lock (no lock file, a folder not made): what
    // the disk holds, as any reader reads it.
    KeyData d;
    ReadKey(k.folder, d);
    take(d.values);
  }
  return err;
}

void DiskRegistry::Later::Run() {
  std::unique_lock lock(mu);
  for (;;) {
    wake.wait(lock, [this] { return stopping || NextDue() != std::string::npos; });
    if (stopping) break;
    std::string failed;
    if (const int err = WriteAt(lock, NextDue(), &failed); err != 0 && tell) {
      lock.unlock();
      tell(failed);
      lock.lock();
    }
  }
  ended = true;
  idle.notify_all();
}

DiskRegistry::DiskRegistry(std::string root, bool read_only)
    : root_(std::move(root)), read_only_(read_only) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

DiskRegistry::~DiskRegistry() {
  if (later_) Finish(std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

bool DiskRegistry::WriteLater(Tell tell) {
  if (read_only_ || later_) return false;
  auto later = std::make_shared<Later>();
  later->root = root_;
  later->tell = std::move(tell);
  try {
    later->thread = std::thread([later] { later->Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  later_ = std::move(later);
  return true;
}

std::unique_lock<std::mutex> DiskRegistry::LockLater() const {
  return later_ ? std::unique_lock(later_->mu) : std::unique_lock<std::mutex>();
}

bool DiskRegistry::WritingLater() const {
  if (!later_) return false;
  std::lock_guard lock(later_->mu);
  return !later_->finished;
}

void DiskRegistry::SetMakers(Whose whose, Told told) {
  if (!later_) return;
  std::lock_guard lock(later_->mu);
  later_->whose = std::move(whose);
  later_->told = std::move(told);
  if (!later_->told) later_->makers.clear();
}

bool DiskRegistry::Waiting() const {
  if (!later_) return false;
  std::lock_guard lock(later_->mu);
  return !later_->waiting.empty() || !later_->writing.empty();
}

bool DiskRegistry::Finish(std::chrono::steady_clock::time_point deadline) {
  if (!later_) return true;
  Later& l = *later_;
  std::unique_lock lock(l.mu);
  if (l.finished) return true;
  // What failed before is tried once more.
  for (Later::Key& k : l.waiting) k.due = true;
  l.wake.notify_all();
  l.idle.wait_until(lock, deadline, [&l] { return !l.AnyDue(); });
  l.finished = true;
  l.stopping = true;
  l.wake.notify_all();
  std::vector<std::string> lines;
  for (const Later::Key& k : l.writing)
    lines.push_back("the settings of " + KeyText(k.parts) + Later::Names(k) +
                    " were still being written when the program had to end: the disk did not finish in time");
  for (const Later::Key& k : l.waiting)
    lines.push_back("the settings of " + KeyText(k.parts) + Later::Names(k) +
                    (k.due ? std::string(" were not written: the disk did not finish the settings before them in time")
                           : std::string(" were not written: ") + std::strerror(k.failed)));
  l.waiting.clear();
  // The thread ends at once unless a write holds it; a write that outlasts the deadline is left
  // to end on its own (the process may end meanwhile).
  const bool ended = l.idle.wait_until(lock, deadline, [&l] { return l.ended; });
  lock.unlock();
  if (ended) {
    l.thread.join();
  } else {
    l.thread.detach();
  }
  if (l.tell)
    for (const std::string& line : lines) l.tell(line);
  return lines.empty();
}

bool DiskRegistry::WaitForWriterEnd(std::chrono::steady_clock::time_point deadline) const {
  if (!later_) return true;
  std::unique_lock lock(later_->mu);
  return later_->idle.wait_until(lock, deadline, [this] { return later_->ended && later_->nowWriters == 0; });
}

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
  if (FolderOf(root_, key, parts, folder) != 0) return false;
  // Under the lock of the changes waiting: a key the thread has just written is on disk once it
  // no longer waits.
  const std::unique_lock<std::mutex> lock = LockLater();
  if (later_ && !later_->finished) return later_->View(folder).exists;
  return later_ ? later_->Exists(folder, IsDir(folder)) : IsDir(folder);
}

int DiskRegistry::CreateKey(std::string_view key) {
  if (read_only_) return EROFS;
  std::vector<std::string> parts;
  std::string folder;
  if (const int err = FolderOf(root_, key, parts, folder)) return err;
  if (later_) {
    std::lock_guard lock(later_->mu);
    if (!later_->finished) {
      if (!later_->View(folder).exists) later_->Add(folder, parts, Change{});
      return 0;
    }
  }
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
  if (later_) {
    // Deleted in its turn, after the changes made before it.
    std::lock_guard lock(later_->mu);
    if (!later_->finished) {
      if (!later_->View(folder).exists) return ENOENT;
      later_->Delete(folder, parts);
      return 0;
    }
  }
  return RemoveKeyFolder(folder);
}

std::vector<std::string> DiskRegistry::Subkeys(std::string_view key) const {
  std::vector<std::string> parts;
  std::string folder;
  if (FolderOf(root_, key, parts, folder) != 0) return {};
  const std::unique_lock<std::mutex> lock = LockLater();
  std::map<std::string, std::pair<std::string, bool>> children;  // by folder name: the name, recorded
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.empty() || entry[0] == '.') continue;
    std::error_code dec;
    if (!it->is_directory(dec)) continue;
    KeyData d;
    ReadKey(it->path().string(), d);
    children.emplace(entry, std::pair(d.name.empty() ? DecodeName(entry) : d.name, !d.name.empty()));
  }
  if (later_) {
    // The subkeys this process made or deleted and has not written yet.
    later_->ForEach([&](const Later::Key& k) {
      if (k.deleted && Later::Covers(k.folder, folder)) children.clear();
      if (k.folder == folder || !Later::Covers(folder, k.folder)) return;
      const std::string child = EncodeName(k.parts[parts.size()]);
      if (k.deleted && k.parts.size() == parts.size() + 1) children.erase(child);
      if (!k.Makes()) return;
      // Its own spelling, where the disk has not recorded one yet.
      const auto [it, added] = children.emplace(child, std::pair(k.parts[parts.size()], true));
      if (!added && !it->second.second) it->second = {k.parts[parts.size()], true};
    });
  }
  std::vector<std::string> names;
  for (auto& [entry, name] : children) names.push_back(std::move(name.first));
  regkey::SortNames(names);
  return names;
}

std::vector<RegValue> DiskRegistry::Values(std::string_view key) const {
  std::vector<std::string> parts;
  std::string folder;
  if (FolderOf(root_, key, parts, folder) != 0) return {};
  KeyData d;
  const std::unique_lock<std::mutex> lock = LockLater();
  if (later_ && !later_->finished) return later_->View(folder).values;
  ReadKey(folder, d);  // a damaged file gives the values before the damage
  if (later_) later_->Overlay(folder, d.values);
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
  if (later_) {
    std::lock_guard lock(later_->mu);
    if (!later_->finished) {
      // Every value set waits for the thread, which compares it with what the disk holds as it
      // writes: one set again to what it holds (a window placed where it was) costs no write, and
      // one another program has changed since this process read the key is written again (the
      // last writer wins), which the copy in memory could not tell.
      for (const RegValue& v : values) later_->Add(folder, parts, Change{v.name, v, false});
      if (values.empty() && !later_->View(folder).exists) later_->Add(folder, parts, Change{});
      return 0;
    }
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
  if (WritingLater()) return TakeValue(key, name) ? 0 : ENOENT;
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
  if (later_) {
    std::lock_guard lock(later_->mu);
    if (!later_->finished) {
      const Later::Known& view = later_->View(folder);
      const auto it = regkey::FindValue(view.values, name);
      if (it == view.values.end()) return std::nullopt;
      RegValue taken = *it;
      later_->Add(folder, parts, Change{std::string(name), std::nullopt, false});
      return taken;
    }
  }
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

int DiskRegistry::WriteNow(std::string_view key) {
  if (!later_) return 0;
  std::vector<std::string> parts;
  std::string folder;
  if (const int err = FolderOf(root_, key, parts, folder)) return err;
  const std::shared_ptr<Later> later = later_;
  Later& l = *later;
  std::unique_lock lock(l.mu);
  // The caller waits this long at most, for a write of the key under way and its own: a disk that
  // never finishes a flush (a hung home share) holds no start. A write still under way then goes
  // on by itself, on a thread of its own.
  const auto deadline = std::chrono::steady_clock::now() + kWriteNowMost;
  // While a write given up on has not ended, the disk is taken as hung: no other caller waits.
  if (l.nowTimedOut) return ETIMEDOUT;
  const auto giveUp = [&l] {
    l.nowTimedOut = true;
    return ETIMEDOUT;
  };
  for (;;) {
    Later::Key* k = l.Find(folder);
    if (k == nullptr) {
      // Nothing waits; a write of the key the thread has taken is waited for all the same.
      const bool taken = std::any_of(l.writing.begin(), l.writing.end(),
                                     [&folder](const Later::Key& w) { return w.folder == folder; });
      if (!taken) return 0;
      if (l.idle.wait_until(lock, deadline) == std::cv_status::timeout) return giveUp();
      continue;
    }
    // The key alone, unless a deletion of a key above it waits before it: then the keys before
    // it too, in their order.
    std::size_t at = static_cast<std::size_t>(k - l.waiting.data());
    for (std::size_t i = 0; i < at; ++i)
      if (l.waiting[i].deleted && Later::Covers(l.waiting[i].folder, folder)) at = 0;
    if (l.MustWait(l.waiting[at])) {  // after the write of that key under way
      if (l.idle.wait_until(lock, deadline) == std::cv_status::timeout) return giveUp();
      continue;
    }
    const auto it = l.Take(at);
    auto outcome = std::make_shared<std::optional<int>>();
    ++l.nowWriters;
    try {
      std::thread([later, it, outcome] {
        Found found;
        const int err = later->Write(*it, found);
        std::lock_guard done(later->mu);
        later->Complete(it, err, nullptr, found);
        *outcome = err;
        --later->nowWriters;
        later->idle.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      --l.nowWriters;
      lock.unlock();
      Found found;
      const int err = l.Write(*it, found);
      lock.lock();
      l.Complete(it, err, nullptr, found);
      *outcome = err;
    }
    if (!l.idle.wait_until(lock, deadline, [&outcome] { return outcome->has_value(); })) return giveUp();
    // A write that fails keeps its changes waiting: it is told here, not tried again at once.
    if (**outcome != 0) return **outcome;
  }
}

std::vector<RegValue> DiskRegistry::FreshValues(std::string_view key) const {
  std::vector<std::string> parts;
  std::string folder;
  if (FolderOf(root_, key, parts, folder) != 0) return {};
  if (!later_) return Values(key);
  std::lock_guard lock(later_->mu);
  if (later_->finished) {
    KeyData d;
    ReadKey(folder, d);
    later_->Overlay(folder, d.values);
    return std::move(d.values);
  }
  // What is read now stands for the key from here on.
  Later::Known& view = later_->known[folder];
  view = later_->ReadView(folder);
  return view.values;
}

}  // namespace dra
