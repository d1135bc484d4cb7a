// Replacing the global allocation functions with malloc/free is sound; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "platform/testing/alloc_count.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DRA_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define DRA_COUNT_MALLOC 0
#endif
#endif
#ifndef DRA_COUNT_MALLOC
#define DRA_COUNT_MALLOC 1
#endif

namespace {
std::atomic<long> gAllocations{0};
thread_local long tAllocations = 0;

inline void Count() {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  ++tAllocations;
}
}  // namespace

#if DRA_COUNT_MALLOC
// The C library's own allocator under its internal names (glibc exports them for this use).
extern "C" {
void* __libc_malloc(std::size_t n);
void* __libc_calloc(std::size_t count, std::size_t n);
void* __libc_realloc(void* p, std::size_t n);
void* __libc_memalign(std::size_t alignment, std::size_t n);

void* malloc(std::size_t n) noexcept {
  Count();
  return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n) noexcept {
  Count();
  return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n) noexcept {
  Count();
  return __libc_realloc(p, n);
}
void* memalign(std::size_t alignment, std::size_t n) noexcept {
  Count();
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) noexcept {
  Count();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) noexcept {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  Count();
  void* p = __libc_memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}
#define DRA_RAW_MALLOC __libc_malloc
#else
#define DRA_RAW_MALLOC std::malloc
#endif

namespace {
void* Counted(std::size_t n) {
  Count();
  if (void* p = DRA_RAW_MALLOC(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return Counted(n); }
void* operator new[](std::size_t n) { return Counted(n); }
// The nothrow forms too: under a sanitizer they are its own, and a block they give would be
// handed to free by the delete below (Qt's MDI area allocates so).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  Count();
  return DRA_RAW_MALLOC(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  Count();
  return DRA_RAW_MALLOC(n ? n : 1);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

long dra::testing::AllocationCount() { return gAllocations.load(std::memory_order_relaxed); }
long dra::testing::ThreadAllocationCount() { return tAllocations; }
bool dra::testing::CountsMalloc() { return DRA_COUNT_MALLOC != 0; }
