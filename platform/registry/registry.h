// Hierarchical key/value store standing in for the per-user (and a read-only machine)
// registry tree.
//
// Keys are paths below the store's root, components separated by "\" or "/"
// ("SOFTWARE\Halvick\DRA-USB\Camera"); empty components are ignored and "" is the root key
// itself. Key and value names match without regard to ASCII letter case (bytes 0x80 and above
// compare as they are) and keep the spelling of their first creation. Values are strings (any
// bytes but zero) or 32-bit numbers, and are enumerated in the order of their first writing;
// rewriting a value keeps its place.
//
// Every operation that can fail returns 0 or an errno value: ENOENT (missing key or value),
// EINVAL (a name or text that cannot be stored), EROFS (read-only store), ENAMETOOLONG, or the
// error of the file system.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dra {

// Value kinds; the numbers are those of the original store (string 1, 32-bit number 4).
enum class RegType : std::uint32_t { kString = 1, kDword = 4 };

struct RegValue {
  std::string name;
  RegType type = RegType::kString;
  std::string text;          // the value of a string
  std::uint32_t number = 0;  // the value of a 32-bit number

  static RegValue String(std::string_view name, std::string_view text);
  static RegValue Dword(std::string_view name, std::uint32_t number);
  bool operator==(const RegValue&) const = default;
};

// True when two key or value names are the same name (ASCII letters folded only).
bool RegistryNameEquals(std::string_view a, std::string_view b);

// Readers of strings take the size of the caller's buffer, counting the terminating zero:
// a string fits when its length + 1 <= buffer size; one that does not fit counts as missing.
inline constexpr std::size_t kNoBufferLimit = static_cast<std::size_t>(-1);

class Registry {
 public:
  virtual ~Registry();

  virtual bool KeyExists(std::string_view key) const = 0;
  // Creates a key and any missing parents (0 also when it exists).
  virtual int CreateKey(std::string_view key) = 0;
  // Deletes a key with all its subkeys and values. The root key cannot be deleted (EINVAL).
  virtual int DeleteKey(std::string_view key) = 0;
  // Names of the direct subkeys, ordered by name without regard to letter case.
  virtual std::vector<std::string> Subkeys(std::string_view key) const = 0;

  // Values of a key in the order of their first writing (empty when the key is missing).
  virtual std::vector<RegValue> Values(std::string_view key) const = 0;
  virtual std::optional<RegValue> GetValue(std::string_view key, std::string_view name) const = 0;
  // Stores a value (its name is value.name), creating the key and its parents when missing.
  virtual int SetValue(std::string_view key, const RegValue& value) = 0;
  // Stores several values in one step (same rules, in the given order).
  virtual int SetValues(std::string_view key, const std::vector<RegValue>& values) = 0;
  virtual int DeleteValue(std::string_view key, std::string_view name) = 0;
  // Reads a value and deletes it in one step; std::nullopt when it was not there.
  virtual std::optional<RegValue> TakeValue(std::string_view key, std::string_view name) = 0;
  // For a value another program must read at once (a camera's in-use mark): the changes of
  // `key` this store has not written yet are written before it returns (after a write of the same
  // key under way). The caller waits 10 s at most: then ETIMEDOUT, and a write under way goes on
  // by itself. 0 or the write's error; a store that writes every change at once has nothing to do.
  virtual int WriteNow(std::string_view key);
  // For a value other programs write while this one runs (a camera's in-use mark): the values of
  // `key` as the disk holds them now, with this store's changes not yet written over them, where
  // the other reads may answer from what the store has kept of the key.
  virtual std::vector<RegValue> FreshValues(std::string_view key) const;

  // Conveniences over the operations above.
  int SetString(std::string_view key, std::string_view name, std::string_view text);
  int SetDword(std::string_view key, std::string_view name, std::uint32_t number);
  bool ValueExists(std::string_view key, std::string_view name) const;
  // A string value that fits the buffer; std::nullopt when missing, not a string, or too long.
  std::optional<std::string> GetString(std::string_view key, std::string_view name,
                                       std::size_t buffer_size = kNoBufferLimit) const;
  std::optional<std::uint32_t> GetDword(std::string_view key, std::string_view name) const;
  // GetDword over FreshValues.
  std::optional<std::uint32_t> GetFreshDword(std::string_view key, std::string_view name) const;
  // Reads a string like GetString and deletes the value whether or not it fitted (a section
  // reader consumes what it reads).
  std::optional<std::string> TakeString(std::string_view key, std::string_view name,
                                        std::size_t buffer_size = kNoBufferLimit);
};

// The store in memory, for tests of other modules. Thread-safe.
class MemoryRegistry final : public Registry {
 public:
  MemoryRegistry();
  ~MemoryRegistry() override;
  MemoryRegistry(const MemoryRegistry&) = delete;
  MemoryRegistry& operator=(const MemoryRegistry&) = delete;

  bool KeyExists(std::string_view key) const override;
  int CreateKey(std::string_view key) override;
  int DeleteKey(std::string_view key) override;
  std::vector<std::string> Subkeys(std::string_view key) const override;
  std::vector<RegValue> Values(std::string_view key) const override;
  std::optional<RegValue> GetValue(std::string_view key, std::string_view name) const override;
  int SetValue(std::string_view key, const RegValue& value) override;
  int SetValues(std::string_view key, const std::vector<RegValue>& values) override;
  int DeleteValue(std::string_view key, std::string_view name) override;
  std::optional<RegValue> TakeValue(std::string_view key, std::string_view name) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The store on disk below a root folder. Each key is a folder (mode 0700) whose name is the
// key name folded to lower case with unsafe bytes escaped; it holds the file ".values" (mode
// 0600) with the key's own spelling and its values in order, and the lock file ".lock".
// Every change is a read-modify-write under an exclusive lock on ".lock", written to a
// temporary file and renamed over ".values", so several processes may read and write at once:
// the last writer of a value wins and no other value is lost. Readers take no lock.
//
// A program whose thread must not wait for the disk (each replacement flushes twice, which a
// busy journal or a slow stick makes seconds) has the store write later (WriteLater): a change
// is then kept in memory and a thread of the store's own writes it. The changes that wait for
// one key are written together, as one read-modify-write of its ".values" under the key's lock,
// so the values other processes wrote meanwhile stay and the last writer of a value still wins:
// every value set is compared there, under the key's lock, with what the disk holds, so one set to
// what the disk holds is not written again and one another process changed since is. The store
// then also keeps what it has read of a key: the first read (or existence check) of a key reads
// the disk, and every later one answers from memory (what was read, with every change of this
// process over it), so no read after a key's first waits for the disk (FreshValues reads it
// again). A write that fails keeps its changes in memory, where they stay in force, and they are
// written again with the next change or at Finish, except a value another process has written
// since the failed write (the disk no longer holds what it held then): that newer value stays,
// and this store reads it from then on. Finish, at the program's end, writes what waits within a
// deadline and names what it could not.
class DiskRegistry final : public Registry {
 public:
  using Tell = std::function<void(const std::string& line)>;
  // Who makes a change, asked on the thread making it (with the store's lock held: it must not
  // use the store): a number kept with the change (0: nobody in particular).
  using Whose = std::function<std::uint64_t()>;
  // The end of the writes of a maker's changes (on the thread that wrote them, the store's lock
  // held: it must not use the store and should be quick): once no change of `whose` waits any
  // more, `err` 0 when all were written, else the first write's error and `lines` what failed
  // ("the settings of KEY (NAMES) could not be written: ..."). Each maker is told once; a
  // failed change stays in force and is written again later for nobody in particular.
  using Told = std::function<void(std::uint64_t whose, int err, const std::string& lines)>;

  explicit DiskRegistry(std::string root, bool read_only = false);
  ~DiskRegistry() override;  // Finish within a few seconds, when writing later

  const std::string& root() const { return root_; }
  bool read_only() const { return read_only_; }

  // From now on changes are written by the store's thread (call it before other threads use the
  // store). `tell` is given a line for every write that failed (on the store's thread) and, at
  // Finish, for what was not written. False when the thread cannot be started (changes are then
  // written at once, as before) or the store is read-only.
  bool WriteLater(Tell tell);
  // Tells the makers of the changes to write later (see Whose, Told); empty functions end it
  // (no call is under way once it returns). Only while writing later.
  void SetMakers(Whose whose, Told told);
  bool WritingLater() const;
  // Whether changes wait to be written (or one is being written).
  bool Waiting() const;
  // Waits until every change waiting is written or `deadline` has come, then stops the thread:
  // a write under way when the deadline comes is left to end on its own (a flush cannot be cut
  // short), and every key not written is named through `tell` ("the settings of KEY (NAMES) were
  // not written: ..."). True when all was written. Changes after Finish are written at once.
  bool Finish(std::chrono::steady_clock::time_point deadline);
  // For tests: waits, up to `deadline`, until the store's thread has ended (after Finish).
  bool WaitForWriterEnd(std::chrono::steady_clock::time_point deadline) const;

  bool KeyExists(std::string_view key) const override;
  int CreateKey(std::string_view key) override;
  int DeleteKey(std::string_view key) override;
  std::vector<std::string> Subkeys(std::string_view key) const override;
  std::vector<RegValue> Values(std::string_view key) const override;
  std::optional<RegValue> GetValue(std::string_view key, std::string_view name) const override;
  int SetValue(std::string_view key, const RegValue& value) override;
  int SetValues(std::string_view key, const std::vector<RegValue>& values) override;
  int DeleteValue(std::string_view key, std::string_view name) override;
  std::optional<RegValue> TakeValue(std::string_view key, std::string_view name) override;
  int WriteNow(std::string_view key) override;
  std::vector<RegValue> FreshValues(std::string_view key) const override;

 private:
  struct Later;  // the changes waiting and the thread that writes them
  std::string root_;
  bool read_only_;
  std::shared_ptr<Later> later_;  // set once by WriteLater; shared with the thread

  // The lock of the changes waiting (none while the store writes at once): a read of the disk
  // under it sees a key's changes either on disk or still waiting, never neither.
  std::unique_lock<std::mutex> LockLater() const;
};

// Root of the per-user store: $HALVICK_REGISTRY_ROOT, else $XDG_CONFIG_HOME/Halvick/registry,
// else $HOME/.config/Halvick/registry.
std::string UserRegistryRoot();
// Root of the machine store: $HALVICK_MACHINE_REGISTRY_ROOT, else the first folder of
// $XDG_CONFIG_DIRS (default /etc/xdg) followed by /Halvick/registry.
std::string MachineRegistryRoot();

// The process-wide per-user store: a DiskRegistry at UserRegistryRoot() (the root is taken at
// first use) unless another store has been put in its place.
Registry& UserRegistry();
// Puts a store (for example a MemoryRegistry owned by a test) in place of the per-user store;
// nullptr goes back to the disk store. The caller keeps `store` alive while it is in place.
void SetUserRegistry(Registry* store);
// The program's end of the process-wide disk store's later writes: WriteLater on the per-user
// disk store (whether or not another store is in its place), and its Finish.
bool WriteUserRegistryLater(DiskRegistry::Tell tell);
void SetUserRegistryMakers(DiskRegistry::Whose whose, DiskRegistry::Told told);
bool FinishUserRegistry(std::chrono::steady_clock::time_point deadline);
// Whether the per-user disk store's thread still runs (after FinishUserRegistry: a write the disk
// has not finished, left to itself).
bool UserRegistryWriterRunning();
// The process-wide machine store, read-only.
Registry& MachineRegistry();

}  // namespace dra
