// Counting heap allocations in a test program: linking `dra_alloc_count` replaces the global
// allocation functions with ones that count every call (and allocate with malloc).
#pragma once

namespace dra::testing {

// Allocations made by operator new / new[] in this process so far.
long AllocationCount();

}  // namespace dra::testing
