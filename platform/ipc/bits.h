// Word-level atomics on shared memory: claiming and releasing bits of a shared bit mask
// (slots of an instance table) without losing a concurrent update of another process.
// The word must be 4-byte aligned (every field of a mapped table is).
#pragma once

#include <atomic>
#include <cstdint>

namespace dra::ipc {

inline std::uint32_t LoadWord(std::uint32_t& word) {
  return std::atomic_ref<std::uint32_t>(word).load(std::memory_order_acquire);
}

inline void StoreWord(std::uint32_t& word, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(word).store(value, std::memory_order_release);
}

// Sets bit n; true when this call set it (it was clear before).
inline bool ClaimBit(std::uint32_t& word, unsigned n) {
  std::uint32_t bit = std::uint32_t{1} << n;
  return (std::atomic_ref<std::uint32_t>(word).fetch_or(bit, std::memory_order_acq_rel) & bit) == 0;
}

// Clears bit n; true when it was set.
inline bool ReleaseBit(std::uint32_t& word, unsigned n) {
  std::uint32_t bit = std::uint32_t{1} << n;
  return (std::atomic_ref<std::uint32_t>(word).fetch_and(~bit, std::memory_order_acq_rel) & bit) != 0;
}

// Claims the lowest bit n in [first, last] that is clear in `word` and also clear in
// `blocked` (read once; pass 0 for none). Returns n, or -1 when every such bit is taken.
inline int ClaimLowestClear(std::uint32_t& word, unsigned first, unsigned last,
                            std::uint32_t blocked = 0) {
  std::atomic_ref<std::uint32_t> w(word);
  std::uint32_t cur = w.load(std::memory_order_acquire);
  for (;;) {
    int found = -1;
    for (unsigned n = first; n <= last && n < 32; ++n) {
      std::uint32_t bit = std::uint32_t{1} << n;
      if (!((cur | blocked) & bit)) {
        found = static_cast<int>(n);
        break;
      }
    }
    if (found < 0) return -1;
    if (w.compare_exchange_weak(cur, cur | (std::uint32_t{1} << found), std::memory_order_acq_rel,
                                std::memory_order_acquire))
      return found;
  }
}

}  // namespace dra::ipc
