// A frame call allocates nothing of its own: counted on the calling thread,
// a hop through the runner makes no more heap allocations than the bare
// model runs it contains make by themselves (ONNX Runtime's Run allocates
// internally on every call).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "DTLN-onnx.h"
#include "RunnerTestSupport.h"

namespace {

// One model type to measure. model2 is null for types that run a single model, and blockLen also
// sets the hop, a quarter of it.
struct AllocCase {
  const char* name;
  int type;
  const char* model1;
  const char* model2;
  bool dtln;  // the DTLN authors' models
  int blockLen;
  bool hann;
};

void PrintTo(const AllocCase& c, std::ostream* os) { *os << c.name; }

class AllocationTest : public ::testing::TestWithParam<AllocCase> {};

// Repeats only the model runs of so many hops, on the runner's own sessions, names and tensors, so
// the count leaves out the work a frame call does around them. It needs an initialised runner.
long BareRuns(DTLNRunner& r, int hops) {
  AllocationCounter counter;
  for (int h = 0; h < hops; ++h) {
    // These two types run with the runner's runOpts, the others with null.
    const bool v1_1 = r.modelType == kModelTypePMLN || r.modelType == kModelTypePM2LN;
    OrtStatus* status = r.ortApi->Run(r.pSession_1, v1_1 ? r.runOpts : nullptr, r.inputNames_S1.data(),
                                      r.inputTensors_S1.data(), 2, r.outputNames_S1.data(), 2,
                                      r.outputTensors_S1.data());
    if (status) r.ortApi->ReleaseStatus(status);
    // Single-model types have no second session, so their hop is one run.
    if (r.pSession_2) {
      status = r.ortApi->Run(r.pSession_2, nullptr, r.inputNames_S2.data(), r.inputTensors_S2.data(), 2,
                             r.outputNames_S2.data(), 2, r.outputTensors_S2.data());
      if (status) r.ortApi->ReleaseStatus(status);
    }
  }
  return counter.Count();
}

TEST_P(AllocationTest, HopAllocatesNothingBeyondTheModelRuns) {
  if (!AllocationCounter::Available()) GTEST_SKIP() << AllocationCounter::kUnavailable;
  const AllocCase& c = GetParam();
  std::wstring path1 = c.dtln ? DtlnModelPath(c.model1) : TestModelPath(c.model1);
  std::wstring path2 = c.model2 ? (c.dtln ? DtlnModelPath(c.model2) : TestModelPath(c.model2)) : std::wstring();
  // DtlnModelPath gives an empty path when the file cannot be opened, which skips the case instead
  // of failing it.
  if (path1.empty()) GTEST_SKIP() << "the DTLN models are not in " SIL_DTLN_MODELS_DIR;
  std::string error;
  const OrtApi* api = TestOrtApi(&error);
  ASSERT_NE(api, nullptr) << error;
  // 512 gives a hop of 128 samples, 1024 one of 256.
  const int shift = c.blockLen / 4;
  DTLNRunner runner(false, api, c.blockLen, shift, c.hann, c.type, stderr);
  ASSERT_EQ(runner.InitForModelType(path1.c_str(), path2.empty() ? nullptr : path2.c_str(), 0), kRunnerOk);

  constexpr int kHops = 50;
  // Twice kHops: the first half warms up, the second is counted. At a hop of 128 that is 12800
  // samples.
  const std::vector<float> input = SeededNoise(static_cast<size_t>(shift) * kHops * 2, 3);
  std::vector<float> output(input.size());
  for (int h = 0; h < kHops; ++h) {  // warm-up: the runtime's first runs build its caches
    ASSERT_EQ(runner.ProcessForModelType(&input[h * shift], &output[h * shift], 1.0f), kRunnerOk);
  }
  long hops = 0;
  {
    AllocationCounter counter;
    // Results are not checked here, so that the counted span holds nothing but frame calls.
    for (int h = kHops; h < 2 * kHops; ++h) runner.ProcessForModelType(&input[h * shift], &output[h * shift], 0.5f);
    hops = counter.Count();
  }
  // Taken after the hops, on sessions that are already warm, and over the same number of hops, so
  // the two totals compare directly.
  const long bare = BareRuns(runner, kHops);
  printf("%s: %ld allocations in %d hops, %ld in the bare model runs\n", c.name, hops, kHops, bare);
  EXPECT_LE(hops, bare);
}

// Covers two-model and single-model types, both window settings and both block lengths; the name
// becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Models, AllocationTest,
    ::testing::Values(AllocCase{"Dtln", kModelTypeDTLN, "model_1.onnx", "model_2.onnx", true, 512, false},
                      AllocCase{"StlnHann", kModelTypeSTLN, "identity_stln_512", nullptr, false, 512, true},
                      AllocCase{"Phmag", kModelTypePHMAG, "identity_phmag_512", nullptr, false, 512, false},
                      AllocCase{"Pmln16k", kModelTypePMLN, "PMLN_model", nullptr, false, 512, false},
                      AllocCase{"Pmln32k", kModelTypePMLN, "PMLN_model32", nullptr, false, 1024, false},
                      AllocCase{"Pm2ln", kModelTypePM2LN, "identity_pm2ln_512", nullptr, false, 512, false}),
    [](const ::testing::TestParamInfo<AllocCase>& info) { return std::string(info.param.name); });

}  // namespace
