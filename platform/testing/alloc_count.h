// Counting heap allocations in a test or benchmark program: linking `dra_alloc_count` replaces
// the global allocation functions with ones that count every call (and allocate with malloc),
// and malloc, calloc, realloc and the aligned allocations with ones that count and hand on to
// the C library's (Qt's strings, lists and images allocate with malloc). Under a sanitizer, which
// brings its own malloc, only operator new is counted.
#pragma once

namespace dra::testing {

// Allocations made in this process so far.
long AllocationCount();
// Allocations made by the calling thread so far.
long ThreadAllocationCount();
// True when malloc and its kin are counted as well as operator new.
bool CountsMalloc();

}  // namespace dra::testing
