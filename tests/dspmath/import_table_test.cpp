// Loading the math library's table: the library missing, an entry point
// missing, loading twice, and releasing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "IppTestLoader.h"
#include "TraceCapture.h"
#include "dspmath.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives IPPImportTable through Load and Unload, then through the FFT contexts that own such a
// table, and checks each step from outside. The fixture's loader picks the library file, can hide
// names, and counts loads, lookups and releases, while the trace capture holds the lines reported
// on failure. A table is expected to be either complete or entirely null, so each failing case
// ends in the same not-loaded check. The constant is the number of lookups a full load makes and
// has to change together with the table.
constexpr int kEntries = 13;

// Every entry of the table, in declared order, as untyped addresses.
std::vector<void*> Entries(const IPPImportTable& t) {
  // The pointers have different function types, so they are cast to one type that a single loop
  // can compare with null.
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

// GoogleTest builds a new fixture object for each test, so the counters and captured lines start
// afresh every time.
class ImportTableTest : public ::testing::Test {
 protected:
  IppTestLoader loader;
  TraceCapture capture;
};

TEST_F(ImportTableTest, LoadsEveryEntryOnceAndSecondLoadTouchesNothing) {
  IPPImportTable table;
  ASSERT_EQ(table.Load(), 0);
  EXPECT_NE(table.module, nullptr);
  for (void* entry : Entries(table)) EXPECT_NE(entry, nullptr);
  EXPECT_EQ(loader.loads, 1);
  EXPECT_EQ(loader.lookups, kEntries);

  const platform::Module module = table.module;
  // A loaded table answers 0 again with the same module, and both counters stay where the first
  // load left them.
  EXPECT_EQ(table.Load(), 0);
  EXPECT_EQ(table.module, module);
  EXPECT_EQ(loader.loads, 1);
  EXPECT_EQ(loader.lookups, kEntries);

  table.Unload();
  ExpectNotLoaded(table);
  EXPECT_EQ(loader.releases, 1);
  // Unloading an already empty table must not release again, or the library's reference count
  // would fall below what this table took.
  table.Unload();
  EXPECT_EQ(loader.releases, 1);
  EXPECT_THAT(capture.lines(), IsEmpty());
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
  // Four searches ran but only two records are expected: the report belongs to the failed Load
  // call, not to each search.
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u) << "one line per failed load";
  for (const TraceRecord& record : records) {
    EXPECT_EQ(record.text, L"zel_load_library() failed to load ipp dll!");
    EXPECT_EQ(record.scope, L"IPPImportTable");
    EXPECT_EQ(record.unit, L"IPPImportTable.cpp");
    EXPECT_EQ(record.level, 0);
  }
}

TEST_F(ImportTableTest, LibraryLackingPhaseIsReleased) {
  loader.ippFile = L"ippANS_nophase.dll";
  IPPImportTable table;
  EXPECT_EQ(table.Load(), 1);
  // Twelve entries had been resolved before the failure, so this shows that they are set back to
  // null, not merely left unfilled.
  ExpectNotLoaded(table);
  EXPECT_EQ(loader.lookups, kEntries);  // twelve found, the last one missing
  EXPECT_EQ(loader.releases, 1);
  // Asserted rather than expected, because the next line indexes the first record.
  ASSERT_THAT(capture.lines(), ElementsAre(L"Failed to aquire entrypoint ippsPhase_32fc"));
  EXPECT_EQ(capture.records()[0].scope, L"IPPImportTable");
}

TEST_F(ImportTableTest, LookupStopsAtTheFirstMissingNameInAlphabeticalOrder) {
  struct Case {
    std::set<std::string> hidden;
    int lookups;            // up to and including the first missing name
    const wchar_t* traced;  // the one line
  };
  // Counts follow the sorted names: ippInit, ippSetNumThreads, ippsAddC_32f, ippsDiv_32f, then
  // ippsFFTFwd_RToCCS_32f as the fifth. The second case hides the fourth and fifth names; a lookup
  // in declared order would also stop after 4, but would name ippsFFTFwd_RToCCS_32f, so the traced
  // line tells the two orders apart.
  const Case cases[] = {
      {{"ippInit"}, 1, L"Failed to aquire entrypoint ippInit"},
      {{"ippsDiv_32f", "ippsFFTFwd_RToCCS_32f"}, 4, L"Failed to aquire entrypoint ippsDiv_32f"},
      {{"ippsFFTFwd_RToCCS_32f"}, 5, L"Failed to aquire entrypoint ippsFFTFwd_RToCCS_32f"},
      {{"ippsMul_32f32fc", "ippsPhase_32fc"}, 12, L"Failed to aquire entrypoint ippsMul_32f32fc"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    loader.hidden = cases[i].hidden;
    // The loader is shared by all the cases, so the count restarts here; otherwise the second case
    // would see 1 + 4 lookups.
    loader.lookups = 0;
    capture.clear();
    IPPImportTable table;
    EXPECT_EQ(table.Load(), 1);
    ExpectNotLoaded(table);
    EXPECT_EQ(loader.lookups, cases[i].lookups);
    EXPECT_THAT(capture.lines(), ElementsAre(cases[i].traced));
  }
}

TEST_F(ImportTableTest, ContextWithoutUsableLibraryFailsEveryCall) {
  loader.ippFile = L"ippANS_nophase.dll";
  FFTContext context;
  // A 512-point real transform yields 512 / 2 + 1 = 257 complex bins, hence 514 floats when it
  // runs in place.
  float samples[514] = {};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(initFFT(context, 512), -1);
  const std::wstring missing = L"Failed to aquire entrypoint ippsPhase_32fc";
  const std::wstring noLibrary = L"Assertion failed:initFFT() - check if the proper IPP DLL is available";
  // The table reports the missing entry first, then initFFT adds its own line, so the order shows
  // which layer spoke.
  EXPECT_THAT(capture.lines(), ElementsAre(missing, noLibrary));
  EXPECT_EQ(capture.records()[1].scope, L"dspmath");
  EXPECT_EQ(capture.records()[1].unit, L"dspmath.cpp");

  // Same length: not ready, silent. Another length: initialises again and fails.
  capture.clear();
  EXPECT_EQ(fftForward(context, samples, samples, 512), -1);
  EXPECT_EQ(fftInverse(context, samples, samples, 512), -1);
  EXPECT_EQ(vectorAddConstant(context, samples, 1.0f, samples, 4), -1);
  EXPECT_THAT(capture.lines(), IsEmpty());
  // 256 differs from the 512 tried before, so the context goes through initFFT again and three
  // lines appear; the inverse with 128 does the same, giving six in total.
  EXPECT_EQ(fftForward(context, samples, samples, 256), -1);
  EXPECT_EQ(fftInverse(context, samples, samples, 128), -1);
  EXPECT_THAT(capture.lines(),
              ElementsAre(missing, noLibrary, L"Assertion failed:fftForward() - initFFT() failed", missing,
                          noLibrary, L"Assertion failed:fftInverse() - initFFT() failed"));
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
    // Leaving the inner scope destroyed the second context, which gave back its own reference and
    // no other.
    EXPECT_EQ(loader.releases, 1);
    // The first context's library is still mapped and its spec still usable.
    float samples[258] = {1.0f};
    EXPECT_EQ(fftForward(first, samples, samples, 256), DSP_OK);
    // The input is a unit impulse, whose unscaled spectrum is 1 in every bin; index 2 is the real
    // part of bin 1.
    EXPECT_FLOAT_EQ(samples[2], 1.0f);
  }
  EXPECT_EQ(loader.loads, 2);
  EXPECT_EQ(loader.releases, 2);
}

}  // namespace
