// Preloaded into the shell by the credential test: memory the shell frees is
// never handed out again (up to a budget), so every copy let go without being
// overwritten stays where the memory scan finds it, instead of surviving only
// when the allocator happens not to reuse its block. Chromium and anything
// else the shell starts run with the ordinary allocator.

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);  // NOLINT(bugprone-reserved-identifier)
void __libc_free(void* block);          // NOLINT(bugprone-reserved-identifier)
}

namespace {

constexpr std::size_t kBudget = std::size_t{1} << 30U;
std::atomic<std::size_t> kept{0};  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

__attribute__((constructor)) void LeaveChildrenAlone() { ::unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" {

void free(void* block) {  // NOLINT(readability-inconsistent-declaration-parameter-name)
  if (block == nullptr) return;
  if (kept.fetch_add(::malloc_usable_size(block), std::memory_order_relaxed) > kBudget) __libc_free(block);
}

// A block that moves leaves its old place behind as freed memory, kept too.
void* realloc(void* block, std::size_t size) {  // NOLINT(readability-inconsistent-declaration-parameter-name)
  if (block == nullptr) return __libc_malloc(size);
  if (size == 0) {
    free(block);
    return nullptr;
  }
  const std::size_t old = ::malloc_usable_size(block);
  if (size <= old) return block;
  void* moved = __libc_malloc(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, old);
  free(block);
  return moved;
}

}  // extern "C"
