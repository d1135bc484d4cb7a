#include "platform/base/cpu.h"

#include <algorithm>
#include <atomic>

namespace dra {

namespace {
std::atomic<PixelInstructions> gLimit{PixelInstructions::Avx512};

PixelInstructions Best() {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return PixelInstructions::Avx512;
  if (__builtin_cpu_supports("avx2")) return PixelInstructions::Avx2;
#endif
  return PixelInstructions::Base;
}
}  // namespace

PixelInstructions PixelLoops() {
  static const PixelInstructions best = Best();
  return std::min(best, gLimit.load(std::memory_order_relaxed));
}

void LimitPixelLoops(PixelInstructions limit) { gLimit.store(limit, std::memory_order_relaxed); }

}  // namespace dra
