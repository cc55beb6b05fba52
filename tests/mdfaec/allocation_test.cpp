// aecProcess allocates nothing: all the canceller needs comes from aecInit.
#include <gtest/gtest.h>

#include <vector>

#include "AllocationCounter.h"
#include "UniformNoise.h"
#include "mdfaec.h"

namespace {

// For each rate and hop, counts allocations in three phases: init, which must show some, then 200
// rounds of processing and one call after release, which must show none.
TEST(MdfaecAllocationTest, ProcessAllocatesNothing) {
  if (!AllocationCounter::Available()) GTEST_SKIP() << AllocationCounter::kUnavailable;
  const struct { int rate, hop; } paths[] = {{16000, 128}, {32000, 256}};
  for (const auto& p : paths) {
    const std::vector<float> far = UniformNoise(p.hop, 1, -0.5f, 0.5f),
                             mic = UniformNoise(p.hop, 2, -0.5f, 0.5f);
    std::vector<float> reference(far), nearCopy(mic), block(mic);
    int rate = p.rate, hop = p.hop;
    {
      // The inner scope ends this counter before the next one starts.
      AllocationCounter initialisation;
      ASSERT_EQ(aecInit(rate, hop), 0);
      EXPECT_GT(initialisation.Count(), 0);  // the counter sees SpeexDSP's allocations
    }
    // Starts after the buffers and the canceller exist, so that only the loop is counted.
    AllocationCounter counter;
    for (int i = 0; i < 200; ++i) {
      block = mic;  // same size: no allocation
      nearCopy = block;
      aecProcess(reference.data(), nearCopy.data(), block.data());
      // A null far end takes the path that copies near to out, which must not allocate either.
      aecProcess(nullptr, nearCopy.data(), block.data());
    }
    EXPECT_EQ(counter.Count(), 0) << p.rate << " Hz";
    aecfInit();
    // A fresh counter after aecfInit keeps the release itself out of the count.
    AllocationCounter passThrough;
    aecProcess(reference.data(), nearCopy.data(), block.data());
    EXPECT_EQ(passThrough.Count(), 0) << p.rate << " Hz, released";
  }
}

}  // namespace
