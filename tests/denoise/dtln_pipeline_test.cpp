// DTLN on two threads: the same output bit for bit as one ProcessV1_0 call
// per hop, for stateful and real models and any ring depth, and a failure of
// either stage ends the run at its hop without hanging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "DTLN-onnx.h"
#include "DenoiseSignal.h"
#include "DtlnPipeline.h"
#include "RunnerTestSupport.h"
#include "TraceCapture.h"

namespace {

// A first-stage and a second-stage model that are run together, with the name a failure message
// shows for them.
struct Pair {
  const char* name;
  std::wstring model1, model2;
};

// The two test pairs are in the list on every machine. The authors' pair joins it only when both
// of its files are found, so a missing download shortens the test and does not fail it.
std::vector<Pair> Pairs() {
  std::vector<Pair> pairs = {
      {"count", TestModelPath("count_stln_512"), TestModelPath("count_dtln2_512")},
      {"identity", TestModelPath("identity_dtln1_512"), TestModelPath("identity_dtln2_512")},
  };
  const std::wstring m1 = DtlnModelPath("model_1.onnx"), m2 = DtlnModelPath("model_2.onnx");
  if (!m1.empty() && !m2.empty()) pairs.push_back({"DTLN authors'", m1, m2});
  return pairs;
}

// Gives a new runner for each call, or null when the models cannot be initialised. A runner
// carries model state from hop to hop, so outputs can be compared only between runners that both
// start fresh.
std::unique_ptr<DTLNRunner> MakeDtln(const Pair& p, const OrtApi* api) {
  auto runner = std::make_unique<DTLNRunner>(false, api, 512, 128, false, kModelTypeDTLN, stderr);
  if (runner->InitV1_0(p.model1.c_str(), p.model2.c_str(), 0) != kRunnerOk) return nullptr;
  return runner;
}

TEST(DtlnPipeline, GivesTheOneThreadOutputBitForBit) {
  std::string why;
  const OrtApi* api = TestOrtApi(&why);
  ASSERT_NE(api, nullptr) << why;
  if (DtlnModelPath("model_1.onnx").empty())
    printf("the DTLN authors' models are missing: their case is left out\n");
  const std::vector<float> signal = SeededNoise(16000 * 3 + 77, 5, 0.3f);  // not a whole number of hops
  for (const Pair& p : Pairs()) {
    SCOPED_TRACE(p.name);
    auto one = MakeDtln(p, api);
    ASSERT_NE(one, nullptr);
    std::vector<float> expected, pipelined;
    DenoiseRequest request;
    ASSERT_TRUE(DenoiseSignal(*one, signal, request, &expected, &why)) << why;
    request.pipelined = true;
    size_t lastProgress = 0;
    request.progress = [&](size_t done) { lastProgress = done; };
    auto two = MakeDtln(p, api);
    ASSERT_NE(two, nullptr);
    ASSERT_TRUE(DenoiseSignal(*two, signal, request, &pipelined, &why)) << why;
    // Progress is counted in samples of the signal: the last report must be 48077, not that length
    // rounded up to whole hops.
    EXPECT_EQ(lastProgress, signal.size());
    ASSERT_EQ(pipelined.size(), expected.size());
    EXPECT_TRUE(pipelined == expected) << "the pipelined output differs";

    // Ring depths from lockstep to far ahead, straight through the pipeline.
    const size_t hops = signal.size() / 128;
    // The pipeline takes whole hops, so the count is rounded down: 48077 / 128 gives 375 hops, and
    // the last 77 samples are left out of this part.
    std::vector<float> reference(hops * 128);
    auto again = MakeDtln(p, api);
    for (size_t h = 0; h < hops; ++h)
      ASSERT_EQ(again->ProcessV1_0(&signal[h * 128], &reference[h * 128]), kRunnerOk);
    for (size_t depth : {1u, 3u}) {
      SCOPED_TRACE(depth);
      // Each depth needs its own runner, since state left by the depth before would change the
      // output.
      auto runner = MakeDtln(p, api);
      DtlnPipeline pipeline(*runner, depth);
      std::vector<float> out(hops * 128);
      size_t failedHop = 0;
      ASSERT_EQ(pipeline.Run(signal.data(), out.data(), hops, nullptr, &failedHop), kRunnerOk);
      EXPECT_TRUE(out == reference);
    }
  }
}

// Run fails for one session from its n-th call on; each session is run by
// one thread of the pipeline.
struct FailingRun {
  // Has the signature of OrtApi's Run so that it can stand in the function table. That signature
  // has no room for a context pointer, which is why the settings below are static.
  static OrtStatus* ORT_API_CALL Run(OrtSession* session, const OrtRunOptions* options,
                                     const char* const* inNames, const OrtValue* const* inputs,
                                     size_t inCount, const char* const* outNames, size_t outCount,
                                     OrtValue** outputs) noexcept {
    // The session is tested first, so calls of the other stage do not advance the counter. With
    // failAt at 40, calls 1 to 39 go through and the 40th and later ones fail.
    if (session == target.load() && ++calls >= failAt)
      return real->CreateStatus(ORT_FAIL, "injected failure");
    return real->Run(session, options, inNames, inputs, inCount, outNames, outCount, outputs);
  }
  static inline const OrtApi* real = nullptr;
  static inline std::atomic<OrtSession*> target{nullptr};
  static inline std::atomic<int> calls{0};
  static inline int failAt = 0;
};

TEST(DtlnPipeline, AFailingStageEndsTheRunAtItsHop) {
  std::string why;
  const OrtApi* api = TestOrtApi(&why);
  ASSERT_NE(api, nullptr) << why;
  // A copy of the table with one entry replaced: only runners given this copy meet the injected
  // failure. It is declared before them because they hold its address.
  OrtApi table = *api;
  table.Run = &FailingRun::Run;
  FailingRun::real = api;
  const std::vector<float> signal = SeededNoise(128 * 200, 9, 0.3f);
  TraceCapture trace;
  ASSERT_TRUE(trace.ready());
  for (int stage : {1, 2}) {
    SCOPED_TRACE(stage);
    trace.clear();
    auto runner = std::make_unique<DTLNRunner>(false, &table, 512, 128, false, kModelTypeDTLN, stderr);
    ASSERT_EQ(runner->InitV1_0(TestModelPath("identity_dtln1_512").c_str(),
                               TestModelPath("identity_dtln2_512").c_str(), 0),
              kRunnerOk);
    // The counter and the limit are set before the target, which arms the failure. Doing this
    // after InitV1_0 keeps anything run during initialisation out of the count.
    FailingRun::calls = 0;
    FailingRun::failAt = 40;
    FailingRun::target = stage == 1 ? runner->pSession_1 : runner->pSession_2;
    DtlnPipeline pipeline(*runner, 8);
    std::vector<float> out(signal.size());
    size_t failedHop = 0;
    EXPECT_EQ(pipeline.Run(signal.data(), out.data(), 200, nullptr, &failedHop), kRunnerFailed);
    // Each stage runs its session once per hop, so the 40th call belongs to hop 39, counted from
    // 0.
    EXPECT_EQ(failedHop, 39u);
    // One failure, reported once: the other stage stopped without running on.
    EXPECT_THAT(trace.lines(), ::testing::ElementsAre(
                                   L"Onnxruntime API call failed - injected failure",
                                   L"Assertion failed:ProcessV1_0() - onnxruntime failed to run the model"));
    // Disarmed before the runner goes away: a session of the next round could be created at the
    // same address and would then be counted during its initialisation.
    FailingRun::target = nullptr;
  }
}

}  // namespace
