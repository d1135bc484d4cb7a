/*
 * Implements the registry interface's shared helpers, an in-memory store, and the process-wide
 * user and machine stores. The Registry base class builds its typed getters, setters and
 * string-fitting readers on a few virtual primitives (GetValue, SetValue, TakeValue, Values,
 * FreshValues), which each store overrides. MemoryRegistry keeps a tree of nodes under one mutex.
 * Every operation first splits the key path with regkey::Split outside the lock, then locks and
 * walks the tree, creating nodes only on writes. The user store is a lazily built DiskRegistry
 * that SetUserRegistry can swap out through an atomic pointer; the later-write helpers always act
 * on that disk store.
 */
#include "platform/registry/registry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/registry/keypath.h"

namespace dra {

RegValue RegValue::String(std::string_view name, std::string_view text) {
  RegValue v;
  v.name = std::string(name);
  v.type = RegType::kString;
  v.text = std::string(text);
  return v;
}

RegValue RegValue::Dword(std::string_view name, std::uint32_t number) {
  RegValue v;
  v.name = std::string(name);
  v.type = RegType::kDword;
  v.number = number;
  return v;
}

// Sizes are compared first, so names of different lengths fail without folding; after that, each
// byte pair is compared through regkey::Fold.
bool RegistryNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (regkey::Fold(a[i]) != regkey::Fold(b[i])) return false;
  }
  return true;
}

// ---- Conveniences ---------------------------------------------------------------------

Registry::~Registry() = default;

// A store that writes every change at once has nothing pending, so the base version just reports
// success.
int Registry::WriteNow(std::string_view) { return 0; }

// A store that keeps no copy of a key has nothing fresher than an ordinary read.
std::vector<RegValue> Registry::FreshValues(std::string_view key) const { return Values(key); }

int Registry::SetString(std::string_view key, std::string_view name, std::string_view text) {
  return SetValue(key, RegValue::String(name, text));
}

int Registry::SetDword(std::string_view key, std::string_view name, std::uint32_t number) {
  return SetValue(key, RegValue::Dword(name, number));
}

bool Registry::ValueExists(std::string_view key, std::string_view name) const {
  return GetValue(key, name).has_value();
}

namespace {

// The buffer must hold the text plus its terminating zero. For "USB" (size 3), a buffer of 4
// passes (3 < 4) and a buffer of 3 fails. With kNoBufferLimit, any shorter string fits.
std::optional<std::string> FittingString(const std::optional<RegValue>& v,
                                         std::size_t buffer_size) {
  if (!v || v->type != RegType::kString) return std::nullopt;
  if (v->text.size() >= buffer_size) return std::nullopt;  // no room for the terminating zero
  return v->text;
}

}  // namespace

std::optional<std::string> Registry::GetString(std::string_view key, std::string_view name,
                                               std::size_t buffer_size) const {
  return FittingString(GetValue(key, name), buffer_size);
}

std::optional<std::uint32_t> Registry::GetDword(std::string_view key, std::string_view name) const {
  const std::optional<RegValue> v = GetValue(key, name);
  if (!v || v->type != RegType::kDword) return std::nullopt;
  return v->number;
}

// This reads through FreshValues rather than GetValue, so a store that answers from memory rereads
// the key here.
std::optional<std::uint32_t> Registry::GetFreshDword(std::string_view key, std::string_view name) const {
  const std::vector<RegValue> values = FreshValues(key);
  const auto it = regkey::FindValue(values, name);
  if (it == values.end() || it->type != RegType::kDword) return std::nullopt;
  return it->number;
}

// TakeValue removes the value before the size check, so a value too long for the buffer is gone
// all the same.
std::optional<std::string> Registry::TakeString(std::string_view key, std::string_view name,
                                                std::size_t buffer_size) {
  return FittingString(TakeValue(key, name), buffer_size);
}

// ---- Memory store ---------------------------------------------------------------------

struct MemoryRegistry::Impl {
  // One key: its first spelling, its values, and the subkeys it owns. Erasing a child's unique_ptr
  // frees that whole subtree.
  struct Node {
    std::string name;
    std::vector<RegValue> values;
    std::vector<std::unique_ptr<Node>> children;

    // This is a linear scan by folded name. Walk adds a child only when this finds none, so at
    // most one child matches.
    Node* Child(std::string_view n) const {
      for (const auto& c : children) {
        if (RegistryNameEquals(c->name, n)) return c.get();
      }
      return nullptr;
    }
  };

  // The mutex is mutable so that const readers can lock it. It guards the whole tree, including
  // root.
  mutable std::mutex mu;
  // The root key "". An empty parts list makes Walk return it unchanged.
  Node root;

  // The node of a key path; nullptr when missing (or, with create, when the path is invalid).
  Node* Walk(const std::vector<std::string>& parts, bool create) {
    // A node made here takes `part` exactly as spelled, so later writes in another letter case
    // keep the first spelling.
    Node* node = &root;
    for (const std::string& part : parts) {
      Node* next = node->Child(part);
      if (next == nullptr) {
        if (!create) return nullptr;
        node->children.push_back(std::make_unique<Node>());
        next = node->children.back().get();
        next->name = part;
      }
      node = next;
    }
    return node;
  }
};

MemoryRegistry::MemoryRegistry() : impl_(std::make_unique<Impl>()) {}
MemoryRegistry::~MemoryRegistry() = default;

bool MemoryRegistry::KeyExists(std::string_view key) const {
  std::vector<std::string> parts;
  if (regkey::Split(key, parts) != 0) return false;
  std::lock_guard lock(impl_->mu);
  return impl_->Walk(parts, false) != nullptr;
}

int MemoryRegistry::CreateKey(std::string_view key) {
  std::vector<std::string> parts;
  // Invalid paths are refused before the lock, leaving the tree untouched.
  if (const int err = regkey::Split(key, parts)) return err;
  std::lock_guard lock(impl_->mu);
  impl_->Walk(parts, true);
  return 0;
}

int MemoryRegistry::DeleteKey(std::string_view key) {
  std::vector<std::string> parts;
  if (const int err = regkey::Split(key, parts)) return err;
  // Empty parts denote the root, which cannot be deleted. This covers "" and "\\/" alike.
  if (parts.empty()) return EINVAL;
  // The last component is copied out before pop_back destroys it.
  const std::string last = parts.back();
  parts.pop_back();
  std::lock_guard lock(impl_->mu);
  Impl::Node* parent = impl_->Walk(parts, false);
  if (parent == nullptr) return ENOENT;
  // The parent stays even when the removed child was its only one.
  const auto removed = std::erase_if(
      parent->children, [&last](const auto& c) { return RegistryNameEquals(c->name, last); });
  return removed != 0 ? 0 : ENOENT;
}

std::vector<std::string> MemoryRegistry::Subkeys(std::string_view key) const {
  std::vector<std::string> names;
  std::vector<std::string> parts;
  if (regkey::Split(key, parts) != 0) return names;
  {
    std::lock_guard lock(impl_->mu);
    const Impl::Node* node = impl_->Walk(parts, false);
    if (node == nullptr) return names;
    for (const auto& c : node->children) names.push_back(c->name);
  }
  regkey::SortNames(names);
  return names;
}

std::vector<RegValue> MemoryRegistry::Values(std::string_view key) const {
  std::vector<std::string> parts;
  if (regkey::Split(key, parts) != 0) return {};
  std::lock_guard lock(impl_->mu);
  const Impl::Node* node = impl_->Walk(parts, false);
  // The values are copied under the lock, so callers never see the live vector.
  return node == nullptr ? std::vector<RegValue>{} : node->values;
}

std::optional<RegValue> MemoryRegistry::GetValue(std::string_view key,
                                                 std::string_view name) const {
  std::vector<std::string> parts;
  if (regkey::Split(key, parts) != 0) return std::nullopt;
  std::lock_guard lock(impl_->mu);
  const Impl::Node* node = impl_->Walk(parts, false);
  if (node == nullptr) return std::nullopt;
  const auto it = regkey::FindValue(node->values, name);
  if (it == node->values.end()) return std::nullopt;
  return *it;
}

int MemoryRegistry::SetValue(std::string_view key, const RegValue& value) {
  // Single writes share SetValues' checks and storing path.
  return SetValues(key, std::vector<RegValue>{value});
}

int MemoryRegistry::SetValues(std::string_view key, const std::vector<RegValue>& values) {
  std::vector<std::string> parts;
  if (const int err = regkey::Split(key, parts)) return err;
  // Every value is checked before anything is created. One bad value (for example "ok" followed by
  // text "\0") stores nothing and does not even create the key.
  for (const RegValue& v : values) {
    if (const int err = regkey::CheckValue(v)) return err;
  }
  std::lock_guard lock(impl_->mu);
  // With create set, the Walk shown here always returns a node.
  Impl::Node* node = impl_->Walk(parts, true);
  for (const RegValue& v : values) regkey::Store(node->values, v);
  return 0;
}

int MemoryRegistry::DeleteValue(std::string_view key, std::string_view name) {
  // A delete is a take whose value is thrown away.
  return TakeValue(key, name) ? 0 : ENOENT;
}

std::optional<RegValue> MemoryRegistry::TakeValue(std::string_view key, std::string_view name) {
  std::vector<std::string> parts;
  if (regkey::Split(key, parts) != 0) return std::nullopt;
  std::lock_guard lock(impl_->mu);
  Impl::Node* node = impl_->Walk(parts, false);
  if (node == nullptr) return std::nullopt;
  const auto it = regkey::FindValue(node->values, name);
  if (it == node->values.end()) return std::nullopt;
  // The value is moved out before erase invalidates `it`; erase keeps the remaining values in
  // order.
  RegValue v = std::move(*it);
  node->values.erase(it);
  return v;
}

// ---- Process-wide stores --------------------------------------------------------------

namespace {

// An unset variable and an empty one both give "".
std::string EnvOr(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// The release store in SetUserRegistry pairs with the acquire load in UserRegistry.
std::atomic<Registry*> g_user_override{nullptr};

}  // namespace

std::string UserRegistryRoot() {
  std::string root = EnvOr("HALVICK_REGISTRY_ROOT");
  if (!root.empty()) return root;
  std::string base = EnvOr("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored. Without HOME the base becomes "./.config".
  if (base.empty() || base.front() != '/') {
    std::string home = EnvOr("HOME");
    if (home.empty()) home = ".";
    base = home + "/.config";
  }
  return base + "/Halvick/registry";
}

std::string MachineRegistryRoot() {
  std::string root = EnvOr("HALVICK_MACHINE_REGISTRY_ROOT");
  if (!root.empty()) return root;
  std::string dirs = EnvOr("XDG_CONFIG_DIRS");
  // find returns npos when there is no ':', so substr keeps the whole string. "/etc/a:/etc/b"
  // gives "/etc/a".
  std::string first = dirs.substr(0, dirs.find(':'));
  if (first.empty() || first.front() != '/') first = "/etc/xdg";
  return first + "/Halvick/registry";
}

namespace {
// The function-local static is built on first call, which is when the root is read from the
// environment. C++ makes that construction thread-safe.
DiskRegistry& UserDiskRegistry() {
  static DiskRegistry disk(UserRegistryRoot());
  return disk;
}
}  // namespace

Registry& UserRegistry() {
  // The override is checked on every call, so SetUserRegistry(nullptr) returns callers to the disk
  // store at once.
  if (Registry* r = g_user_override.load(std::memory_order_acquire)) return *r;
  return UserDiskRegistry();
}

// This and the helpers below always use the disk store, even while an override is in place.
bool WriteUserRegistryLater(DiskRegistry::Tell tell) { return UserDiskRegistry().WriteLater(std::move(tell)); }

void SetUserRegistryMakers(DiskRegistry::Whose whose, DiskRegistry::Told told) {
  UserDiskRegistry().SetMakers(std::move(whose), std::move(told));
}

bool FinishUserRegistry(std::chrono::steady_clock::time_point deadline) {
  return UserDiskRegistry().Finish(deadline);
}

bool UserRegistryWriterRunning() {
  // A deadline of now makes the wait return at once; false means the writer thread is still
  // running.
  return !UserDiskRegistry().WaitForWriterEnd(std::chrono::steady_clock::now());
}

void SetUserRegistry(Registry* store) { g_user_override.store(store, std::memory_order_release); }

Registry& MachineRegistry() {
  // The machine store is built read-only, so every change to it returns EROFS.
  static DiskRegistry disk(MachineRegistryRoot(), /*read_only=*/true);
  return disk;
}

}  // namespace dra
