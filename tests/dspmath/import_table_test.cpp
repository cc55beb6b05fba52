// Loading the math library's table: the library missing, an entry point
// missing, loading twice, and releasing.
#include <gtest/gtest.h>

#include <string>

#include "IppTestLoader.h"
#include "dspmath.h"

namespace {

constexpr int kEntries = 13;

// Every entry of the table, in declared order, as untyped addresses.
std::vector<void*> Entries(const IPPImportTable& t) {
  return {reinterpret_cast<void*>(t.ippInit),          reinterpret_cast<void*>(t.ippSetNumThreads),
          reinterpret_cast<void*>(t.ippsAddC_32f),     reinterpret_cast<void*>(t.ippsFFTFwd_RToCCS_32f),
          reinterpret_cast<void*>(t.ippsFFTGetSize_R_32f), reinterpret_cast<void*>(t.ippsFFTInit_R_32f),
          reinterpret_cast<void*>(t.ippsFFTInv_CCSToR_32f), reinterpret_cast<void*>(t.ippsMagnitude_32fc),
          reinterpret_cast<void*>(t.ippsMulC_32f),     reinterpret_cast<void*>(t.ippsMul_32f),
          reinterpret_cast<void*>(t.ippsDiv_32f),      reinterpret_cast<void*>(t.ippsMul_32f32fc),
          reinterpret_cast<void*>(t.ippsPhase_32fc)};
}

void ExpectNotLoaded(const IPPImportTable& table) {
  EXPECT_EQ(table.module, nullptr);
  for (void* entry : Entries(table)) EXPECT_EQ(entry, nullptr);
}

class ImportTableTest : public ::testing::Test {
 protected:
  IppTestLoader loader;
};

TEST_F(ImportTableTest, LoadsEveryEntryOnceAndSecondLoadTouchesNothing) {
  IPPImportTable table;
  ASSERT_EQ(table.Load(), 0);
  EXPECT_NE(table.module, nullptr);
  for (void* entry : Entries(table)) EXPECT_NE(entry, nullptr);
  EXPECT_EQ(loader.loads, 1);
  EXPECT_EQ(loader.lookups, kEntries);

  const platform::Module module = table.module;
  EXPECT_EQ(table.Load(), 0);
  EXPECT_EQ(table.module, module);
  EXPECT_EQ(loader.loads, 1);
  EXPECT_EQ(loader.lookups, kEntries);

  table.Unload();
  ExpectNotLoaded(table);
  EXPECT_EQ(loader.releases, 1);
  table.Unload();
  EXPECT_EQ(loader.releases, 1);
}

TEST_F(ImportTableTest, MissingLibraryLeavesNothingAndIsRetriedNextTime) {
  loader.ippFile = L"ippANS_absent.dll";
  IPPImportTable table;
  EXPECT_EQ(table.Load(), 1);
  ExpectNotLoaded(table);
  EXPECT_EQ(table.Load(), 1);
  // Both searches of the loading rule, on each of the two calls.
  EXPECT_EQ(loader.loads, 4);
  EXPECT_EQ(loader.lookups, 0);
}

TEST_F(ImportTableTest, LibraryLackingPhaseIsReleased) {
  loader.ippFile = L"ippANS_nophase.dll";
  IPPImportTable table;
  EXPECT_EQ(table.Load(), 1);
  ExpectNotLoaded(table);
  EXPECT_EQ(loader.lookups, kEntries);  // twelve found, the last one missing
  EXPECT_EQ(loader.releases, 1);
}

TEST_F(ImportTableTest, LookupStopsAtTheFirstMissingNameInAlphabeticalOrder) {
  struct Case {
    std::set<std::string> hidden;
    int lookups;  // up to and including the first missing name
  };
  const Case cases[] = {
      {{"ippInit"}, 1},
      {{"ippsDiv_32f", "ippsFFTFwd_RToCCS_32f"}, 4},
      {{"ippsFFTFwd_RToCCS_32f"}, 5},
      {{"ippsMul_32f32fc", "ippsPhase_32fc"}, 12},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    loader.hidden = cases[i].hidden;
    loader.lookups = 0;
    IPPImportTable table;
    EXPECT_EQ(table.Load(), 1);
    ExpectNotLoaded(table);
    EXPECT_EQ(loader.lookups, cases[i].lookups);
  }
}

TEST_F(ImportTableTest, ContextWithoutUsableLibraryFailsEveryCall) {
  loader.ippFile = L"ippANS_nophase.dll";
  FFTContext context;
  float samples[514] = {};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(initFFT(context, 512), -1);
  EXPECT_EQ(fftForward(context, samples, samples, 512), -1);
  EXPECT_EQ(fftInverse(context, samples, samples, 256), -1);
  EXPECT_EQ(vectorAddConstant(context, samples, 1.0f, samples, 4), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "only library statuses are printed";
  EXPECT_EQ(context.spec, nullptr);
  EXPECT_EQ(context.ipp.module, nullptr);
}

TEST_F(ImportTableTest, ContextsHoldTheirOwnReferences) {
  {
    FFTContext first;
    ASSERT_EQ(initFFT(first, 256), DSP_OK);
    {
      FFTContext second;
      ASSERT_EQ(initFFT(second, 512), DSP_OK);
    }
    EXPECT_EQ(loader.releases, 1);
    // The first context's library is still mapped and its spec still usable.
    float samples[258] = {1.0f};
    EXPECT_EQ(fftForward(first, samples, samples, 256), DSP_OK);
    EXPECT_FLOAT_EQ(samples[2], 1.0f);
  }
  EXPECT_EQ(loader.loads, 2);
  EXPECT_EQ(loader.releases, 2);
}

}  // namespace
