// Named shared memory and named mutexes shared by the user's programs.
//
// A named object lives in a file of the runtime folder. Every holder keeps a shared lock
// on it; the holder that closes last (or the first opener after every holder has died,
// since the kernel drops the locks of a killed process) removes it. So an object exists
// exactly while some process holds it, as the programs expect, and a file left behind by
// a killed process is never taken for a live object.
//
// A forked child shares its parent's holds; start helper programs with exec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace dra::ipc {

enum class Access { ReadOnly, ReadWrite };

namespace detail {
struct Holder;
}

// A mapped view of a whole shared-memory object; unmapped on destruction. The object
// stays alive while a view of it exists, even after its SharedMemory was closed.
class MappedView {
 public:
  MappedView() = default;
  MappedView(MappedView&& o) noexcept;
  MappedView& operator=(MappedView&& o) noexcept;
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  ~MappedView() { Unmap(); }

  bool valid() const { return data_ != nullptr; }
  void* data() const { return data_; }
  std::size_t size() const { return size_; }
  void Unmap();

 private:
  friend class SharedMemory;
  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::shared_ptr<detail::Holder> holder_;
};

class SharedMemory {
 public:
  // Largest object we create (the frame record needs 37,814,272 bytes).
  static constexpr std::size_t kMaxSize = std::size_t{1} << 30;

  SharedMemory() = default;

  // Creates the object with `size` bytes (zero-filled), or opens the live object of that
  // name read-write (keeping its own size). *existed tells which. Invalid on failure, with
  // an errno value in *error (EINVAL for a bad name or size).
  static SharedMemory CreateOrOpen(std::string_view name, std::size_t size, bool* existed,
                                   int* error = nullptr);
  // Opens the live object of that name; ENOENT when there is none.
  static SharedMemory Open(std::string_view name, Access access, int* error = nullptr);
  // Whether a live object of that name exists (does not keep it alive).
  static bool Exists(std::string_view name);

  bool valid() const { return holder_ != nullptr; }
  std::size_t size() const;
  Access access() const;

  // Maps the whole object with the access it was opened with; invalid view on failure.
  MappedView Map() const;
  // Gives up this hold (views keep theirs).
  void Close() { holder_.reset(); }

 private:
  std::shared_ptr<detail::Holder> holder_;
};

// A named mutex: it exists while any process holds one of that name.
class NamedMutex {
 public:
  NamedMutex() = default;
  static NamedMutex CreateOrOpen(std::string_view name, bool* existed, int* error = nullptr);
  // The same, and `first` runs before any other process can create, open or probe the name,
  // with whether it existed: a step that must not overlap another holder's start (clearing
  // what dead holders left behind) runs there. Not called when the mutex cannot be had.
  static NamedMutex CreateOrOpen(std::string_view name, bool* existed, int* error,
                                 const std::function<void(bool existed)>& first);
  // ENOENT when no process holds one of that name.
  static NamedMutex Open(std::string_view name, int* error = nullptr);
  static bool Exists(std::string_view name);

  bool valid() const { return holder_ != nullptr; }
  void Close() { holder_.reset(); }

 private:
  std::shared_ptr<detail::Holder> holder_;
};

}  // namespace dra::ipc
