#include "block_counter.h"

#include <atomic>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRINE_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KESTRINE_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace kestrine::testing {

#ifdef KESTRINE_SANITIZER_ALLOCATOR

bool BlockCounter::available() { return false; }
void BlockCounter::watch(std::size_t) {}
void BlockCounter::reset() {}
int BlockCounter::live(std::size_t) { return 0; }
int BlockCounter::repeated_frees() { return 0; }
void BlockCounter::fail_after(int) {}

#else

namespace {

constexpr int kSizes = 4;
constexpr int kBlocks = 64;
constexpr std::size_t kAlignmentRoom = 64;

// State touched from inside malloc and free: fixed arrays only, no allocation, guarded by
// a spin lock (the allocator may be entered from any thread).
struct Watch {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  int sizes = 0;
  std::size_t bytes[kSizes] = {};
  void* live[kBlocks] = {};       // watched blocks not yet freed
  int liveSize[kBlocks] = {};     // which size each belongs to
  void* retired[kBlocks] = {};    // watched blocks freed since, until reused
  int repeatedFrees = 0;
  int failAfter = -1;
};
Watch watch_state;

class Guard {
 public:
  Guard() {
    while (watch_state.busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Guard() { watch_state.busy.clear(std::memory_order_release); }
};

int size_of(std::size_t requested) {
  for (int s = 0; s < watch_state.sizes; ++s) {
    if (requested >= watch_state.bytes[s] &&
        requested <= watch_state.bytes[s] + kAlignmentRoom)
      return s;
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

}  // namespace

bool BlockCounter::available() { return true; }

void BlockCounter::watch(std::size_t bytes) {
  Guard guard;
  if (watch_state.sizes < kSizes) watch_state.bytes[watch_state.sizes++] = bytes;
}

void BlockCounter::reset() {
  Guard guard;
  watch_state.sizes = 0;
  for (int i = 0; i < kBlocks; ++i) watch_state.live[i] = watch_state.retired[i] = nullptr;
  watch_state.repeatedFrees = 0;
  watch_state.failAfter = -1;
}

int BlockCounter::live(std::size_t bytes) {
  Guard guard;
  const int size = size_of(bytes);
  int count = 0;
  for (int i = 0; i < kBlocks; ++i) {
    if (watch_state.live[i] && watch_state.liveSize[i] == size) ++count;
  }
  return count;
}

int BlockCounter::repeated_frees() {
  Guard guard;
  return watch_state.repeatedFrees;
}

void BlockCounter::fail_after(int skipped) {
  Guard guard;
  watch_state.failAfter = skipped;
}

#endif

}  // namespace kestrine::testing

#ifndef KESTRINE_SANITIZER_ALLOCATOR

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void __libc_free(void* block);

extern "C" void* malloc(std::size_t size) {
  using namespace kestrine::testing;
  int watched = -1;
  {
    Guard guard;
    watched = size_of(size);
    if (watched >= 0 && watch_state.failAfter >= 0 && watch_state.failAfter-- == 0) {
      return nullptr;
    }
  }
  void* block = __libc_malloc(size);
  if (block) {
    Guard guard;
    take(watch_state.retired, block);  // the address is in use again
    if (watched >= 0) put(watch_state.live, block, watch_state.liveSize, watched);
  }
  return block;
}

extern "C" void free(void* block) {
  using namespace kestrine::testing;
  if (block == nullptr) return;
  {
    Guard guard;
    if (take(watch_state.live, block)) {
      put(watch_state.retired, block);
    } else if (take(watch_state.retired, block)) {
      ++watch_state.repeatedFrees;
      put(watch_state.retired, block);
      return;
    }
  }
  __libc_free(block);
}

#endif
