// Counts the heap blocks of chosen sizes that the process allocates and frees, by standing
// in for malloc and free in front of the C library's allocator. Only this test program
// links it. Under AddressSanitizer or ThreadSanitizer, whose allocators must not be
// replaced, nothing is counted (available() is false); those sanitizers check leaks and
// double frees themselves.
#pragma once

#include <cstddef>

namespace kestrine::testing {

class BlockCounter {
 public:
  static bool available();

  // Starts counting blocks of `bytes` requested bytes; an aligned allocation that asks for
  // up to 64 more (room to align the block) counts as well. At most four sizes.
  static void watch(std::size_t bytes);
  // Stops counting and forgets every size and block.
  static void reset();

  // Watched blocks of this size allocated and not yet freed.
  static int live(std::size_t bytes);
  // Frees of a watched block that had already been freed (these are not passed on).
  static int repeated_frees();
  // The watched allocation after the next `skipped` ones fails (malloc returns null).
  static void fail_after(int skipped);
};

}  // namespace kestrine::testing
