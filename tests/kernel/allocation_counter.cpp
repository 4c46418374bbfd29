#include "allocation_counter.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRINE_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KESTRINE_SANITIZED_ALLOCATOR 1
#endif
#endif

namespace {
std::atomic<std::int64_t> g_made{0};
std::atomic<std::int64_t> g_released{0};
std::atomic<int> g_fail_countdown{0};  // 0: no failure planned
}  // namespace

namespace kestrine::testing {

std::int64_t allocations_made() { return g_made.load(); }
std::int64_t blocks_held() { return g_made.load() - g_released.load(); }
void fail_nth_malloc_from_now(int n) { g_fail_countdown = n; }

#ifdef KESTRINE_SANITIZED_ALLOCATOR
bool allocation_failures_injectable() { return false; }
#else
bool allocation_failures_injectable() { return true; }
#endif

}  // namespace kestrine::testing

#ifdef KESTRINE_SANITIZED_ALLOCATOR

extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t),
    void (*free_hook)(const volatile void*));

namespace {
void on_malloc(const volatile void*, std::size_t) { ++g_made; }
void on_free(const volatile void* block) {
  if (block) ++g_released;
}
[[maybe_unused]] const int g_hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}  // namespace

#else

// The executable's own definitions take precedence over the C library's; each forwards to
// glibc's implementation and counts.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);

static void* counted(void* block) {
  if (block) ++g_made;
  return block;
}

void* malloc(std::size_t size) {
  if (g_fail_countdown.load() > 0 && --g_fail_countdown == 0) return nullptr;
  return counted(__libc_malloc(size));
}
void* calloc(std::size_t count, std::size_t size) { return counted(__libc_calloc(count, size)); }
void* realloc(void* block, std::size_t size) {
  void* moved = __libc_realloc(block, size);
  if (!block) return counted(moved);
  if (size == 0) ++g_released;
  return moved;
}
void* memalign(std::size_t alignment, std::size_t size) {
  return counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return counted(__libc_memalign(alignment, size));
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* block = __libc_memalign(alignment, size);
  if (!block) return 12;  // ENOMEM
  *out = counted(block);
  return 0;
}
void free(void* block) {
  if (block) ++g_released;
  __libc_free(block);
}
}

#endif
