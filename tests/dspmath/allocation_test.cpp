// The per-frame signal math allocates nothing once the context is initialised.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "IppTestLoader.h"
#include "dspmath.h"

namespace {

TEST(AllocationTest, TransformsAndVectorOperationsAllocateNothing) {
  if (!AllocationCounter::Available()) GTEST_SKIP() << AllocationCounter::kUnavailable;
  IppTestLoader loader;
  FFTContext context;
  // Buffers are allocated before counting; one is deliberately misaligned so
  // that the library's work-buffer path is covered too.
  std::vector<float> block(1024 + 3, 0.5f), spectrum(1026 + 1), magnitude(513), phase(513);
  float* misaligned = block.data() + 1;
  {
    AllocationCounter initialisation;
    ASSERT_EQ(initFFT(context, 1024), DSP_OK);
    // More than the context's own three buffers: the counter also sees what
    // the library and FFTW allocate while planning.
    EXPECT_GT(initialisation.Count(), 3);
  }

  AllocationCounter counter;
  for (int frame = 0; frame < 4; ++frame) {
    ASSERT_EQ(fftForward(context, block.data(), spectrum.data(), 1024), DSP_OK);
    ASSERT_EQ(fftForward(context, misaligned, spectrum.data() + 1, 1024), DSP_OK);
    ASSERT_EQ(vectorComplexMagnitude(context, spectrum.data(), magnitude.data(), 513), DSP_OK);
    ASSERT_EQ(vectorComplexPhase(context, spectrum.data(), phase.data(), 513), DSP_OK);
    ASSERT_EQ(vectorAddConstant(context, magnitude.data(), 1.0f, magnitude.data(), 513), DSP_OK);
    ASSERT_EQ(vectorDivide(context, magnitude.data(), phase.data(), phase.data(), 513), DSP_OK);
    ASSERT_EQ(vectorMultiply(context, magnitude.data(), phase.data(), magnitude.data(), 513), DSP_OK);
    ASSERT_EQ(vectorMultiplyConstant(context, magnitude.data(), 0.5f, magnitude.data(), 513), DSP_OK);
    ASSERT_EQ(vectorComplexMulByReal(context, magnitude.data(), spectrum.data(), spectrum.data(), 513), DSP_OK);
    ASSERT_EQ(fftInverse(context, spectrum.data(), block.data(), 1024), DSP_OK);
    ASSERT_EQ(fftInverse(context, spectrum.data() + 1, misaligned, 1024), DSP_OK);
  }
  EXPECT_EQ(counter.Count(), 0);
}

TEST(AllocationTest, CounterCountsOnlyTheCallingThread) {
  if (!AllocationCounter::Available()) GTEST_SKIP() << AllocationCounter::kUnavailable;
  std::atomic<bool> go{false};
  std::thread other([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 100; ++i) {
      void* volatile block = std::malloc(32);
      std::free(block);
    }
  });
  AllocationCounter counter;
  go = true;
  other.join();
  void* volatile p = std::malloc(16);  // volatile: the pair must not be optimised away
  void* q = nullptr;
  ASSERT_EQ(posix_memalign(&q, 64, 128), 0);
  std::free(p);
  std::free(q);
  EXPECT_EQ(counter.Count(), 2);
}

}  // namespace
