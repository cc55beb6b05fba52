/*
 * Puts counting versions of the C allocation functions into the executable, each of which raises a
 * per-thread total and hands the request to glibc. A counter object stores the total at its
 * construction and reports the difference, so it needs no registration and costs nothing while
 * idle. Available() must be asked first: without the hooks the total stays at zero and a check for
 * no allocations would pass without meaning.
 */
#include "AllocationCounter.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define SIL_ALLOCATION_COUNTING 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
// Kept in a nested #if because a compiler without __has_feature could not parse the call in the
// #elif expression.
#define SIL_ALLOCATION_COUNTING 0
#endif
#endif
#ifndef SIL_ALLOCATION_COUNTING
#define SIL_ALLOCATION_COUNTING 1
#endif

namespace {
// Allocations made by this thread so far. Initial-exec TLS of the executable:
// reading it never allocates, so the hooks cannot recurse.
thread_local long t_allocations = 0;
}  // namespace

#if SIL_ALLOCATION_COUNTING

extern "C" {
// glibc's own entry points. Calling them does not pass through the hooks below, so forwarding
// cannot recurse.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* pointer);

#define SIL_INTERPOSE __attribute__((visibility("default"), used))

SIL_INTERPOSE void* malloc(size_t size) noexcept {
  // Counted before the call, so a request that fails counts as well.
  ++t_allocations;
  return __libc_malloc(size);
}

SIL_INTERPOSE void free(void* pointer) noexcept { __libc_free(pointer); }

SIL_INTERPOSE void* calloc(size_t count, size_t size) noexcept {
  ++t_allocations;
  return __libc_calloc(count, size);
}

SIL_INTERPOSE void* realloc(void* pointer, size_t size) noexcept {
  // Counts one per call, even when the block is resized in place.
  ++t_allocations;
  return __libc_realloc(pointer, size);
}

SIL_INTERPOSE void* memalign(size_t alignment, size_t size) noexcept {
  ++t_allocations;
  return __libc_memalign(alignment, size);
}

SIL_INTERPOSE void* aligned_alloc(size_t alignment, size_t size) noexcept {
  ++t_allocations;
  return __libc_memalign(alignment, size);
}

SIL_INTERPOSE int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
  ++t_allocations;
  // The alignment must be a multiple of the pointer size and a power of two. With 8-byte pointers
  // 24 passes the first test, but 24 & 23 is 16, so it is refused.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* pointer = __libc_memalign(alignment, size);
  // posix_memalign reports errors by its return value, and the caller's pointer is left untouched
  // on failure.
  if (pointer == nullptr) return ENOMEM;
  *result = pointer;
  return 0;
}

SIL_INTERPOSE void* valloc(size_t size) noexcept {
  ++t_allocations;
  return __libc_valloc(size);
}

SIL_INTERPOSE void* pvalloc(size_t size) noexcept {
  ++t_allocations;
  return __libc_pvalloc(size);
}
}  // extern "C"

bool AllocationCounter::Available() {
  // Every library resolves malloc through the global scope; when that scope
  // yields ours, so it does for FFTW and the math library.
  const char* names[] = {"malloc", "calloc", "realloc", "posix_memalign", "aligned_alloc", "memalign"};
  void* ours[] = {reinterpret_cast<void*>(&malloc),         reinterpret_cast<void*>(&calloc),
                  reinterpret_cast<void*>(&realloc),        reinterpret_cast<void*>(&posix_memalign),
                  reinterpret_cast<void*>(&aligned_alloc),  reinterpret_cast<void*>(&memalign)};
  for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
    // Finds the first definition in global search order. One that is not ours means libraries
    // would bypass the counter.
    if (dlsym(RTLD_DEFAULT, names[i]) != ours[i]) return false;
  }
  return true;
}

#else

bool AllocationCounter::Available() { return false; }

#endif

AllocationCounter::AllocationCounter() : start_(t_allocations) {}

// Reads the calling thread's total, so it must run on the thread that built the counter.
long AllocationCounter::Count() const { return t_allocations - start_; }
