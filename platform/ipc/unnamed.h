// Unnamed mappings handed between components of one process by an integer handle (for
// example a command's argument text passed in wParam). A view keeps its block alive after
// the handle was closed; the reader checks what it reads against size().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dra::ipc {

class UnnamedView {
 public:
  UnnamedView() = default;
  bool valid() const { return block_ != nullptr; }
  std::uint8_t* data() const;
  std::size_t size() const;

 private:
  friend UnnamedView MapUnnamed(std::uint32_t handle);
  std::shared_ptr<struct UnnamedBlock> block_;
};

// A new zero-filled block of `size` bytes; its non-zero handle, or 0 when size is 0 or too large.
std::uint32_t CreateUnnamedMapping(std::size_t size);
// A view of the block behind the handle; invalid for an unknown or closed handle.
UnnamedView MapUnnamed(std::uint32_t handle);
// Closes the handle; false when it was not open.
bool CloseUnnamed(std::uint32_t handle);

}  // namespace dra::ipc
