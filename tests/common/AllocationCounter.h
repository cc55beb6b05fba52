// AllocationCounter: counts the heap allocations made on the calling thread
// while it is alive, including those of libraries the test loads at run time
// (FFTW, the math library).
//
//   if (!AllocationCounter::Available()) GTEST_SKIP() << AllocationCounter::kUnavailable;
//   AllocationCounter counter;            // starts counting on this thread
//   ... code under test ...
//   EXPECT_EQ(counter.Count(), 0);         // allocations since construction
//
// Counted: malloc, calloc, realloc, memalign, posix_memalign, aligned_alloc,
// valloc, pvalloc - and so operator new, which allocates through malloc.
// Frees are not counted. Other threads' allocations are not counted. Scopes may
// nest; each counts from its own construction.
//
// How: AllocationCounter.cpp defines the allocation functions in the test
// executable and forwards them to glibc's own (__libc_malloc, ...); the
// dynamic linker then resolves every library's calls to them. Add
// AllocationCounter.cpp to the test's SOURCES and link the test with
// -rdynamic so that the definitions are in the executable's dynamic symbol
// table. Under AddressSanitizer the sanitizer owns malloc, nothing is defined
// and Available() is false.
#pragma once

class AllocationCounter {
 public:
  static constexpr const char* kUnavailable =
      "allocation counting is unavailable in this build (sanitizer, or malloc not interposed)";

  // Whether counting works: the definitions are present and they are the ones
  // the dynamic linker hands to every library.
  static bool Available();

  AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Allocations on this thread since construction.
  long Count() const;

 private:
  long start_;
};
