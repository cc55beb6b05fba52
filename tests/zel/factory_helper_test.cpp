// The media runtime holder: loading once, reference counting, clean failure.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "RuntimeLoaderFixture.h"
#include "zel/ZELFactoryHelper.h"

namespace {

TEST(ZELFactoryHelper, LoadsOnceUnderConcurrentFirstUse) {
  RuntimeLoader counting;
  // Declared after the loader so that it is destroyed first: its destructor unloads the runtime
  // through the loader, which must still exist then.
  ScopedRuntimeLoader scope(counting);
  constexpr int kThreads = 8;
  // A start gate: each thread adds itself and spins until all 8 have arrived, so that the first
  // calls overlap as far as possible.
  std::atomic<int> ready{0};
  // Sized beforehand with one slot per thread, so the threads write without a lock.
  std::vector<zel::IZELTrace*> traces(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      traces[i] = zel::GetRuntimeTrace();
    });
  }
  // All threads must be done before the traces are read and before the scope unloads the runtime.
  for (auto& t : threads) t.join();
  EXPECT_EQ(counting.runtimeLoads.load(), 1);
  EXPECT_EQ(std::set<zel::IZELTrace*>(traces.begin(), traces.end()).size(), 1u);
  EXPECT_NE(traces[0], nullptr);
  // Every thread that found no trace took its own reference.
  zel::ZELFactoryHelper& helper = zel::ZELFactoryHelper::instance();
  EXPECT_GE(helper.count(), 1u);
  EXPECT_LE(helper.count(), static_cast<uint32_t>(kThreads));
  EXPECT_EQ(helper.version(), zel::ZEL_RUNTIME_VERSION);
}

TEST(ZELFactoryHelper, CountsReferencesAndUnloadsAtZero) {
  RuntimeLoader counting;
  ScopedRuntimeLoader scope(counting);
  zel::ZELFactoryHelper& helper = zel::ZELFactoryHelper::instance();
  ASSERT_EQ(helper.Load(), zel::ZEL_OK);
  ASSERT_EQ(helper.Load(), zel::ZEL_OK);
  EXPECT_EQ(helper.count(), 2u);
  EXPECT_NE(helper.factory(), nullptr);
  EXPECT_NE(helper.debug(), nullptr);
  EXPECT_NE(helper.trace(), nullptr);
  helper.Release();
  EXPECT_NE(helper.module(), nullptr);
  EXPECT_EQ(counting.frees.load(), 0);
  // The count goes from 1 to 0 here, and only now is the library freed.
  helper.Release();
  EXPECT_EQ(helper.module(), nullptr);
  EXPECT_EQ(helper.trace(), nullptr);
  EXPECT_EQ(counting.frees.load(), 1);
  // Releasing what is not loaded does nothing; loading again starts afresh.
  helper.Release();
  EXPECT_EQ(counting.frees.load(), 1);
  EXPECT_EQ(helper.Load(), zel::ZEL_OK);
  // Two loads in all: the first Load and the one after the full release. The second Load only
  // raised the count.
  EXPECT_EQ(counting.runtimeLoads.load(), 2);
}

TEST(ZELFactoryHelper, MissingRuntimeOrEntryPointLeavesNothingLoaded) {
  {
    RuntimeLoader refusing(L"-");
    ScopedRuntimeLoader scope(refusing);
    EXPECT_EQ(zel::ZELFactoryHelper::instance().Load(), 1);
    // "zelrt64.dll", then "zelrtlt64.dll", each with both search flags.
    EXPECT_EQ(refusing.runtimeLoads.load(), 4);
  }
  {
    // A library without ZELInit stands in for the runtime.
    RuntimeLoader impostor(L"libm.so.6");
    ScopedRuntimeLoader scope(impostor);
    zel::ZELFactoryHelper& helper = zel::ZELFactoryHelper::instance();
    EXPECT_EQ(helper.Load(), 1);
    EXPECT_EQ(helper.module(), nullptr);
    EXPECT_EQ(helper.count(), 0u);
    // The library did load, so the failed entry point lookup has to free it again.
    EXPECT_EQ(impostor.frees.load(), 1);
    // Comes after the check on frees, since another load attempt would raise that number.
    EXPECT_EQ(zel::GetRuntimeTrace(), nullptr);
  }
}

}  // namespace
