// The test programs' view of the heap, through the interposer that stands in for malloc
// and its relatives (and for operator new, which the C++ library serves from malloc). Only
// programs that link kestrine::heap_interposer have it; the same interposer, built as a
// shared library, is what the Python tests preload into an interpreter.
//
// Blocks are counted over the whole process; one allocation can be made to fail on
// purpose; and blocks of chosen sizes can be watched one by one, which catches a block
// freed twice. Without a sanitizer every call is passed on to the C library's allocator;
// under AddressSanitizer to the sanitizer's, which keeps its own checks of every block and
// its leak check at exit.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// Successful allocations so far, and blocks currently held (allocated, not yet freed).
std::int64_t kestrine_heap_allocations_made();
std::int64_t kestrine_heap_blocks_held();
// The n-th allocation from now on (n >= 1) fails as if memory had run out; 0 cancels.
void kestrine_heap_fail_nth_allocation(std::int64_t n);
// Whether a failure asked for has not happened yet.
int kestrine_heap_failure_pending();
}

namespace kestrine::testing {

inline std::int64_t allocations_made() { return kestrine_heap_allocations_made(); }
inline std::int64_t blocks_held() { return kestrine_heap_blocks_held(); }
inline void fail_nth_allocation_from_now(std::int64_t n) { kestrine_heap_fail_nth_allocation(n); }
inline bool allocation_failure_pending() { return kestrine_heap_failure_pending() != 0; }

// Blocks of chosen sizes followed one by one.
class BlockCounter {
 public:
  // Starts counting blocks of `bytes` requested bytes; an aligned allocation that asks for
  // up to 64 more (room to align the block) counts as well. At most four sizes.
  static void watch(std::size_t bytes);
  // Stops counting and forgets every size and block.
  static void reset();

  // Watched blocks of this size allocated and not yet freed.
  static int live(std::size_t bytes);
  // Frees of a watched block that had already been freed (these are not passed on).
  static int repeated_frees();
};

}  // namespace kestrine::testing
