// Stands in for malloc, its relatives and operator new: counts blocks, fails one allocation
// on request and follows blocks of watched sizes (kestrine/testing/heap.h).
//
// The definitions here take precedence over the C library's (in the executable, or
// preloaded). Each passes the call on: to glibc's own entry points, or under
// AddressSanitizer to the sanitizer's allocator, whose malloc is a weak alias of
// __interceptor_malloc. operator new is defined too, because under the sanitizer the C++
// library's would not come through malloc.
//
// Everything touched from inside an allocation is a fixed array or an atomic: the
// interposer itself never allocates.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "kestrine/testing/heap.h"

#if defined(__SANITIZE_ADDRESS__)
#define KESTRINE_HEAP_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRINE_HEAP_UNDER_ASAN 1
#endif
#endif

#ifdef KESTRINE_HEAP_UNDER_ASAN
#define KESTRINE_REAL(name) __interceptor_##name
#else
#define KESTRINE_REAL(name) __libc_##name
#endif

extern "C" {
void* KESTRINE_REAL(malloc)(std::size_t size);
void* KESTRINE_REAL(calloc)(std::size_t count, std::size_t size);
void* KESTRINE_REAL(realloc)(void* block, std::size_t size);
void* KESTRINE_REAL(memalign)(std::size_t alignment, std::size_t size);
void KESTRINE_REAL(free)(void* block);
}

namespace {

std::atomic<std::int64_t> g_made{0};
std::atomic<std::int64_t> g_released{0};
std::atomic<std::int64_t> g_fail_countdown{0};  // 0: no failure asked for

// What a failing allocation returns: null with errno ENOMEM, as the C library's own do
// (glibc's thread start asserts the errno of a failed allocation).
void* out_of_memory() {
  errno = ENOMEM;
  return nullptr;
}

// True for the allocation that is to fail.
bool fails_now() {
  std::int64_t left = g_fail_countdown.load(std::memory_order_relaxed);
  while (left > 0) {
    if (g_fail_countdown.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

// ---- blocks of watched sizes, one by one ------------------------------------------------

constexpr int kSizes = 4;
constexpr int kBlocks = 64;
constexpr std::size_t kAlignmentRoom = 64;

struct Watch {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  int sizes = 0;
  std::size_t bytes[kSizes] = {};
  void* live[kBlocks] = {};     // watched blocks not yet freed
  int liveSize[kBlocks] = {};   // which size each belongs to
  void* retired[kBlocks] = {};  // watched blocks freed since, until their address is reused
  int repeatedFrees = 0;
};
Watch g_watch;

class Guard {
 public:
  Guard() {
    while (g_watch.busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Guard() { g_watch.busy.clear(std::memory_order_release); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

int size_class(std::size_t requested) {
  for (int s = 0; s < g_watch.sizes; ++s) {
    if (requested >= g_watch.bytes[s] && requested <= g_watch.bytes[s] + kAlignmentRoom) return s;
  }
  return -1;
}

bool take(void** slots, void* block) {
  for (int i = 0; i < kBlocks; ++i) {
    if (slots[i] == block) {
      slots[i] = nullptr;
      return true;
    }
  }
  return false;
}

void put(void** slots, void* block, int* tags = nullptr, int tag = 0) {
  for (int i = 0; i < kBlocks; ++i) {
    if (slots[i] == nullptr) {
      slots[i] = block;
      if (tags) tags[i] = tag;
      return;
    }
  }
}

void note_allocated(void* block, std::size_t size) {
  ++g_made;
  Guard guard;
  if (g_watch.sizes == 0) return;
  take(g_watch.retired, block);  // the address is in use again
  const int watched = size_class(size);
  if (watched >= 0) put(g_watch.live, block, g_watch.liveSize, watched);
}

// False for a repeated free of a watched block, which must not reach the allocator.
bool note_freed(void* block) {
  Guard guard;
  if (g_watch.sizes > 0) {
    if (take(g_watch.live, block)) {
      put(g_watch.retired, block);
    } else if (take(g_watch.retired, block)) {
      ++g_watch.repeatedFrees;
      put(g_watch.retired, block);
      return false;
    }
  }
  ++g_released;
  return true;
}

void* counted(void* block, std::size_t size) {
  if (block) note_allocated(block, size);
  return block;
}

bool valid_alignment(std::size_t alignment) {
  return alignment >= sizeof(void*) && (alignment & (alignment - 1)) == 0;
}

void* aligned_block(std::size_t alignment, std::size_t size) {
  if (fails_now()) return out_of_memory();
  return counted(KESTRINE_REAL(memalign)(alignment, size), size);
}

void* new_block(std::size_t size) {
  void* block = malloc(size == 0 ? 1 : size);
  if (!block) throw std::bad_alloc();
  return block;
}

void* new_aligned_block(std::size_t size, std::align_val_t alignment) {
  void* block = aligned_block(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace

// ---- the test programs' interface -------------------------------------------------------

extern "C" {

std::int64_t kestrine_heap_allocations_made() { return g_made.load(); }
std::int64_t kestrine_heap_blocks_held() { return g_made.load() - g_released.load(); }
void kestrine_heap_fail_nth_allocation(std::int64_t n) { g_fail_countdown = n; }
int kestrine_heap_failure_pending() { return g_fail_countdown.load() > 0; }

}  // extern "C"

namespace kestrine::testing {

void BlockCounter::watch(std::size_t bytes) {
  Guard guard;
  if (g_watch.sizes < kSizes) g_watch.bytes[g_watch.sizes++] = bytes;
}

void BlockCounter::reset() {
  Guard guard;
  g_watch.sizes = 0;
  for (int i = 0; i < kBlocks; ++i) g_watch.live[i] = g_watch.retired[i] = nullptr;
  g_watch.repeatedFrees = 0;
}

int BlockCounter::live(std::size_t bytes) {
  Guard guard;
  const int size = size_class(bytes);
  int count = 0;
  for (int i = 0; i < kBlocks; ++i) {
    if (g_watch.live[i] && g_watch.liveSize[i] == size) ++count;
  }
  return count;
}

int BlockCounter::repeated_frees() {
  Guard guard;
  return g_watch.repeatedFrees;
}

}  // namespace kestrine::testing

// ---- the allocator's entry points -------------------------------------------------------

extern "C" {

void* malloc(std::size_t size) {
  if (fails_now()) return out_of_memory();
  return counted(KESTRINE_REAL(malloc)(size), size);
}

void* calloc(std::size_t count, std::size_t size) {
  if (fails_now()) return out_of_memory();
  return counted(KESTRINE_REAL(calloc)(count, size), count * size);
}

// Growing or shrinking a block counts as a new block for the old one.
void* realloc(void* block, std::size_t size) {
  if (!block) return malloc(size);
  if (size == 0) {
    free(block);
    return nullptr;
  }
  if (fails_now()) return out_of_memory();
  void* moved = KESTRINE_REAL(realloc)(block, size);
  if (moved) {
    note_freed(block);
    note_allocated(moved, size);
  }
  return moved;
}

void* memalign(std::size_t alignment, std::size_t size) { return aligned_block(alignment, size); }

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return aligned_block(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (!valid_alignment(alignment)) return EINVAL;
  void* block = aligned_block(alignment, size);
  if (!block) return ENOMEM;
  *out = block;
  return 0;
}

void free(void* block) {
  if (block && note_freed(block)) KESTRINE_REAL(free)(block);
}

}  // extern "C"

void* operator new(std::size_t size) { return new_block(size); }
void* operator new[](std::size_t size) { return new_block(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return new_aligned_block(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return new_aligned_block(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return aligned_block(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return aligned_block(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}

void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t) noexcept { free(block); }
void operator delete(void* block, std::align_val_t) noexcept { free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { free(block); }
