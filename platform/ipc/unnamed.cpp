#include "platform/ipc/unnamed.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace dra::ipc {

struct UnnamedBlock {
  std::vector<std::uint8_t> bytes;
};

namespace {

constexpr std::size_t kMaxUnnamed = std::size_t{256} << 20;

struct Table {
  std::mutex mu;
  std::uint32_t next = 0;
  std::unordered_map<std::uint32_t, std::shared_ptr<UnnamedBlock>> blocks;
};

Table& TheTable() {
  static Table t;
  return t;
}

}  // namespace

std::uint8_t* UnnamedView::data() const { return block_ ? block_->bytes.data() : nullptr; }

std::size_t UnnamedView::size() const { return block_ ? block_->bytes.size() : 0; }

std::uint32_t CreateUnnamedMapping(std::size_t size) {
  if (size == 0 || size > kMaxUnnamed) return 0;
  auto block = std::make_shared<UnnamedBlock>();
  block->bytes.assign(size, 0);
  Table& t = TheTable();
  std::lock_guard lock(t.mu);
  std::uint32_t h;
  do {
    h = ++t.next;  // wraps; 0 and handles still open are skipped
  } while (h == 0 || t.blocks.count(h));
  t.blocks.emplace(h, std::move(block));
  return h;
}

UnnamedView MapUnnamed(std::uint32_t handle) {
  UnnamedView v;
  Table& t = TheTable();
  std::lock_guard lock(t.mu);
  auto it = t.blocks.find(handle);
  if (it != t.blocks.end()) v.block_ = it->second;
  return v;
}

bool CloseUnnamed(std::uint32_t handle) {
  Table& t = TheTable();
  std::lock_guard lock(t.mu);
  return t.blocks.erase(handle) > 0;
}

}  // namespace dra::ipc
