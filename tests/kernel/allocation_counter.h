// Counts the heap blocks the process takes (malloc and relatives, which also serve
// operator new and Eigen's aligned blocks). Without a sanitizer the C library's functions
// are wrapped; under a sanitizer, which owns the allocator, its allocation hooks count.
#pragma once

#include <cstdint>

namespace kestrine::testing {

// Blocks handed out so far, and blocks currently held (handed out less released).
std::int64_t allocations_made();
std::int64_t blocks_held();

// Whether fail_nth_malloc_from_now works in this build (not under a sanitizer).
bool allocation_failures_injectable();
// Makes the n-th malloc from now on (n >= 1) fail, returning no block; 0 cancels.
void fail_nth_malloc_from_now(int n);

}  // namespace kestrine::testing
