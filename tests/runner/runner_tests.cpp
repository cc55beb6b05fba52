// DTLNRunner on the CPU path with the project's test models: construction,
// initialisation and its refusals, names and dimensions, the frame
// algorithms' exact results, strengths, and failures during a hop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DTLN-onnx.h"
#include "FakeOrtApi.h"
#include "RunnerTestSupport.h"
#include "TraceCapture.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// Checks the runner's behaviour against small models whose results can be worked out by hand. The
// fixture gives a test the API table, a trace capture and a temporary log, and Make builds runners
// on them. A typical test initialises a runner from a model file, pushes hops of audio through it,
// and then compares the output, the runner's own buffers and the exact trace lines. Where a
// failure inside the API is needed, a fake table wraps the real one and fails or alters chosen
// calls. Initialisation has to come before the frame calls, and many tests check what is left
// behind when either of them refuses.
constexpr const char* kCpuLine = "Using CPU Execution Provider (DirectML disabled).\n";

// Copies the names into strings, so that the comparisons look at the text and not at the pointers.
std::vector<std::string> Names(const std::vector<char*>& names) { return {names.begin(), names.end()}; }

// Taking the array by reference keeps its length in the type, so a three-element shape such as
// dimsIn0 and a four-element one such as dimsIn1 both convert without a length being passed.
template <size_t N>
std::vector<int64_t> Dims(const int64_t (&dims)[N]) {
  return std::vector<int64_t>(dims, dims + N);
}

class RunnerTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body but still run TearDown. That is why
  // log_ starts as null and TearDown tests it before closing.
  void SetUp() override {
    std::string error;
    api_ = TestOrtApi(&error);
    ASSERT_NE(api_, nullptr) << error;
    ASSERT_TRUE(trace_.ready());
    log_ = tmpfile();
    ASSERT_NE(log_, nullptr);
  }
  void TearDown() override {
    if (log_) fclose(log_);
  }

  // Builds a runner without initialising it. A null api means the fixture's table, so this helper
  // cannot make a runner that has no table at all. The runner writes to log_, which TearDown
  // closes; runners held as locals of a test body are already destroyed by then.
  std::unique_ptr<DTLNRunner> Make(int type, int blockLen = 512, int blockShift = 128, bool hann = false,
                                   const OrtApi* api = nullptr) {
    return std::make_unique<DTLNRunner>(false, api ? api : api_, blockLen, blockShift, hann, type, log_);
  }

  const OrtApi* api_ = nullptr;
  TraceCapture trace_;
  FILE* log_ = nullptr;
};

TEST_F(RunnerTest, ConstructionSetsSizesAndDefaultsAndPrintsBannerOnce) {
  // fftLen is the block length plus 2 and cplxLen is half of that, rounded down. So 512 gives 514
  // and 257, while the odd 511 gives 513 and 256.
  const struct {
    int blockLen, fftLen, cplxLen;
  } cases[] = {{512, 514, 257}, {511, 513, 256}, {1024, 1026, 513}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Capturing starts anew for each runner and ends right after its construction, so the
    // comparison shows one banner per runner and not one per process.
    testing::internal::CaptureStdout();
    auto runner = Make(kModelTypeSTLN, cases[i].blockLen, 128);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nONNX DTLN inference:\n");
    EXPECT_EQ(runner->fftLen, cases[i].fftLen);
    EXPECT_EQ(runner->cplxLen, cases[i].cplxLen);
    EXPECT_EQ(runner->stateLen, 512);
    EXPECT_EQ(runner->vadThreshold, 6.0f);
    // These shapes are the same for all three block lengths, also for 1024, where fftLen is 1026.
    // They are defaults that hold until a model has been read, and must not be taken as the sizes
    // of an uninitialised runner.
    EXPECT_EQ(Dims(runner->dimsIn0), (std::vector<int64_t>{1, 1, 514}));
    EXPECT_EQ(Dims(runner->dimsOut1), (std::vector<int64_t>{1, 2, 128, 2}));
    EXPECT_EQ(Dims(runner->shapeIn_S2), (std::vector<int64_t>{1, 1, 512}));
    // Construction allocates no buffers and creates no session. Other tests rely on this when they
    // use a null in_block as the sign that initialisation did not get that far.
    EXPECT_EQ(runner->in_block, nullptr);
    EXPECT_EQ(runner->pSession_1, nullptr);
    EXPECT_EQ(runner->fft.length, 0);  // the math library is not touched
  }
  EXPECT_THAT(trace_.lines(), IsEmpty());
}

// The values follow sin^2(pi * i / (n - 1)) with pi cut to 3.14159. For n = 4, index 1 is sin^2 of
// about 60 degrees, just under 0.75, and index 2 lies just above it. At index 3 the missing
// 2.65e-6 of pi leaves (2.65e-6)^2 = 7.04e-12 where the exact constant would give practically 0. A
// more precise constant would therefore fail this test.
TEST(HannWindow, SymmetricWithTheTruncatedConstant) {
  float w[4];
  DTLNRunner::MakeHannWindow(w, 4);
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_FLOAT_EQ(w[1], 0.7499992f);
  EXPECT_FLOAT_EQ(w[2], 0.7500015f);
  EXPECT_NEAR(w[3], 7.04e-12, 0.01e-12);
  std::vector<float> big(512);
  DTLNRunner::MakeHannWindow(big.data(), 512);
  EXPECT_EQ(big[0], 0.0f);
  // With 512 points the centre lies at 255.5, between two samples. Both neighbours come close to 1
  // and neither reaches it exactly.
  EXPECT_NEAR(big[255], 1.0f, 1e-4);
  EXPECT_NEAR(big[256], big[255], 1e-4);
}

TEST_F(RunnerTest, InitV1_0FillsBuffersBindsTensorsAndLogsTheProvider) {
  auto runner = Make(kModelTypeSTLN);
  ASSERT_EQ(runner->InitV1_0(TestModelPath("identity_stln_512").c_str(), nullptr, 0), kRunnerOk);
  // The provider line goes to the log file and not to the trace, so a successful start leaves the
  // trace empty.
  EXPECT_THAT(trace_.lines(), IsEmpty());
  EXPECT_EQ(ReadLog(log_), kCpuLine);

  EXPECT_EQ(runner->stateLen, 512);
  EXPECT_EQ(Names(runner->inputNames_S1), (std::vector<std::string>{"magnitude", "state_in"}));
  EXPECT_EQ(Names(runner->outputNames_S1), (std::vector<std::string>{"mask", "state_out"}));
  ASSERT_EQ(runner->inputTensors_S1.size(), 2u);
  ASSERT_EQ(runner->outputTensors_S1.size(), 2u);
  // This type runs one session, so the second stage's lists stay empty. Code that indexes them has
  // to check the model type first.
  EXPECT_THAT(runner->inputTensors_S2, IsEmpty());
  EXPECT_THAT(runner->outputTensors_S2, IsEmpty());
  EXPECT_EQ(runner->pSession_2, nullptr);

  // The tensors are views of the runner's own buffers.
  const struct {
    OrtValue* tensor;
    float* buffer;
  } bindings[] = {{runner->inputTensors_S1[0], runner->in_mag},
                  {runner->inputTensors_S1[1], runner->in_state_S1},
                  {runner->outputTensors_S1[0], runner->out_mag},
                  {runner->outputTensors_S1[1], runner->out_state_S1}};
  // GetTensorMutableData returns a null status on success and hands out the address of the
  // tensor's data. Equal addresses prove that a run reads and writes the runner's buffers
  // directly, with no copying in between. Freeing or replacing such a buffer would leave its
  // tensor pointing at the old memory.
  for (size_t i = 0; i < std::size(bindings); ++i) {
    void* data = nullptr;
    ASSERT_EQ(api_->GetTensorMutableData(bindings[i].tensor, &data), nullptr);
    EXPECT_EQ(data, bindings[i].buffer) << "tensor " << i;
  }

  for (int i = 0; i < runner->cplxLen; ++i) {
    ASSERT_EQ(runner->one[i], 1.0f);
    ASSERT_EQ(runner->recip[i], 1.0f);
  }
  // With a block of 512 and fftLen of 514, the ones cover indices 0 to 511 and the last two
  // entries are 0.
  for (int i = 0; i < runner->fftLen; ++i) {
    ASSERT_EQ(runner->unityvec[i], i < runner->block_len ? 1.0f : 0.0f) << i;
  }
  // Make passes hann = false, and the window buffer is filled all the same. The comparison is
  // exact because both sides come from MakeHannWindow.
  std::vector<float> window(512);
  DTLNRunner::MakeHannWindow(window.data(), 512);
  EXPECT_EQ(std::vector<float>(runner->window, runner->window + 512), window);
  // The magnitude and phase buffers are checked over 514 values, although this model type binds
  // only 257 of them to its tensor. The state buffers of the second stage exist here too, even
  // though no second session does.
  const struct {
    const float* buffer;
    int length;
  } zeros[] = {{runner->in_block, 512},    {runner->hann_block, 512},   {runner->estimated_block, 512},
               {runner->out_block, 512},   {runner->out_buffer, 512},   {runner->in_blockFFT, 514},
               {runner->out_blockFFT, 514}, {runner->in_mag, 514},      {runner->out_mag, 514},
               {runner->in_phase, 514},    {runner->out_phase, 514},    {runner->in_state_S1, 512},
               {runner->out_state_S1, 512}, {runner->in_state_S2, 512}, {runner->out_state_S2, 512}};
  for (size_t b = 0; b < std::size(zeros); ++b) {
    // The null check is an ASSERT because the loop after it reads through the pointer.
    ASSERT_NE(zeros[b].buffer, nullptr) << b;
    for (int i = 0; i < zeros[b].length; ++i) ASSERT_EQ(zeros[b].buffer[i], 0.0f) << "buffer " << b << " at " << i;
  }
}

TEST_F(RunnerTest, InitV1_1BindsTheFullSpectrumAndLogsNothing) {
  auto runner = Make(kModelTypePMLN);
  ASSERT_EQ(runner->InitV1_1(TestModelPath("identity_pmln_512").c_str(), nullptr, 0), kRunnerOk);
  EXPECT_EQ(ReadLog(log_), "");
  EXPECT_EQ(runner->stateLen, 512);
  EXPECT_EQ(Dims(runner->dimsIn0), (std::vector<int64_t>{1, 1, 514}));
  EXPECT_EQ(Dims(runner->dimsIn1), (std::vector<int64_t>{1, 2, 128, 2}));
  // The element count comes from the tensor that was created, not from dimsIn0, so the two are
  // checked independently. 514 floats of 4 bytes make 2056 bytes. The shape info belongs to the
  // caller and has to be released.
  OrtTensorTypeAndShapeInfo* info = nullptr;
  ASSERT_EQ(api_->GetTensorTypeAndShape(runner->inputTensors_S1[0], &info), nullptr);
  size_t elements = 0;
  ASSERT_EQ(api_->GetTensorShapeElementCount(info, &elements), nullptr);
  api_->ReleaseTensorTypeAndShapeInfo(info);
  EXPECT_EQ(elements * sizeof(float), 2056u);
  EXPECT_EQ(runner->modelPath2[0], L'\0');  // InitV1_1 takes no second file
}

TEST_F(RunnerTest, TwoSessionTypesCreateTheSecondStage) {
  auto dtln = Make(kModelTypeDTLN);
  ASSERT_EQ(dtln->InitV1_0(TestModelPath("identity_dtln1_512").c_str(), TestModelPath("identity_dtln2_512").c_str(), 0),
            kRunnerOk);
  EXPECT_EQ(Names(dtln->inputNames_S2), (std::vector<std::string>{"block", "state_in"}));
  ASSERT_EQ(dtln->inputTensors_S2.size(), 2u);
  // The second session reads estimated_block, so whatever block lies there when it runs is its
  // input. Binding it elsewhere would cut the link between the two stages.
  void* data = nullptr;
  ASSERT_EQ(api_->GetTensorMutableData(dtln->inputTensors_S2[0], &data), nullptr);
  EXPECT_EQ(data, dtln->estimated_block);

  // This type needs no second path: the same file is loaded into a second session, which maps
  // in_phase to out_phase. Its names therefore equal those of the first session, but its tensors
  // lie over different buffers.
  auto phmag = Make(kModelTypePHMAG);
  ASSERT_EQ(phmag->InitV1_0(TestModelPath("identity_phmag_512").c_str(), nullptr, 0), kRunnerOk);
  ASSERT_NE(phmag->pSession_2, nullptr);
  EXPECT_EQ(Names(phmag->inputNames_S2), Names(phmag->inputNames_S1));  // the same file
  ASSERT_EQ(api_->GetTensorMutableData(phmag->inputTensors_S2[0], &data), nullptr);
  EXPECT_EQ(data, phmag->in_phase);
  ASSERT_EQ(api_->GetTensorMutableData(phmag->outputTensors_S2[0], &data), nullptr);
  EXPECT_EQ(data, phmag->out_phase);
  EXPECT_THAT(trace_.lines(), IsEmpty());
}

TEST_F(RunnerTest, TerminateReleasesEverythingAndIsHarmlessTwice) {
  // A runner that was never initialised has nothing to release, and Terminate must still succeed,
  // twice over.
  auto fresh = Make(kModelTypeSTLN);
  EXPECT_EQ(fresh->Terminate(), kRunnerOk);
  EXPECT_EQ(fresh->Terminate(), kRunnerOk);

  auto runner = Make(kModelTypeSTLN);
  ASSERT_EQ(runner->InitV1_0(TestModelPath("identity_stln_512").c_str(), nullptr, 0), kRunnerOk);
  EXPECT_EQ(runner->Terminate(), kRunnerOk);
  EXPECT_EQ(runner->Terminate(), kRunnerOk);
  // The table pointer is cleared along with the objects made through it, and the tensor and name
  // lists are emptied so that no released handle stays reachable.
  EXPECT_EQ(runner->ortApi, nullptr);
  EXPECT_EQ(runner->pSession_1, nullptr);
  EXPECT_EQ(runner->env, nullptr);
  EXPECT_EQ(runner->in_block, nullptr);
  EXPECT_EQ(runner->recip, nullptr);
  EXPECT_THAT(runner->inputTensors_S1, IsEmpty());
  EXPECT_THAT(runner->inputNames_S1, IsEmpty());

  // A frame call after Terminate is refused at the check for in_block. As the list of lines has to
  // match in full, it also shows that none of the four Terminate calls reported anything.
  std::vector<float> in(128, 0.1f), out(128, 0.0f);
  EXPECT_EQ(runner->ProcessV1_0(in.data(), out.data()), kRunnerMissingPointer);
  EXPECT_THAT(trace_.lines(), ElementsAre(L"Assertion failed:ProcessV1_0() - in_block == NULL"));
}

TEST_F(RunnerTest, UnknownModelTypeSelectsNothing) {
  for (int type : {3, 0, -1, 7}) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(DTLNRunner::IsKnownModelType(type));
    auto runner = Make(type);
    EXPECT_EQ(runner->InitForModelType(TestModelPath("identity_stln_512").c_str(), nullptr, 0), kRunnerFailed);
    EXPECT_EQ(runner->fft.length, 0);  // no initialiser ran
    EXPECT_EQ(runner->memoryInfo, nullptr);
    // The -9 is a marker: if it is still there after the call, the output was not written. An
    // unknown type gives kRunnerFailed with no trace line, unlike a known type without buffers,
    // which gives kRunnerMissingPointer.
    std::vector<float> in(128, 0.1f), out(128, -9.0f);
    EXPECT_EQ(runner->ProcessForModelType(in.data(), out.data(), 1.0f), kRunnerFailed);
    EXPECT_EQ(out[0], -9.0f);
  }
  EXPECT_THAT(trace_.lines(), IsEmpty());
}

// Models whose output makes the runner give its input back (or half of it):
// with no window and a hop of a quarter block, the overlap-add of four
// blocks gives gain * 4 times the input, block_len - block_shift late.
struct ExactCase {
  int type;
  const char* model1;
  // Null when the type is initialised from a single file.
  const char* model2;
  int blockLen;
  // The factor for one block, before the overlap-add multiplies it by 4: 0.25 gives the input back
  // at its own level, and 1.0 gives four times the input.
  float gain;
};

// GoogleTest finds this by argument lookup and prints the model name in its messages in place of
// the raw bytes of the struct.
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.model1; }

// Test names after the first model file ("identity_stln_512").
std::string ExactCaseName(const ::testing::TestParamInfo<ExactCase>& info) {
  std::string name = info.param.model1;
  for (char& ch : name) {
    // GoogleTest accepts only letters, digits and underscores in a test name, so
    // "const_stln_512_0.5" becomes "const_stln_512_0_5". Names must also be unique within the
    // suite, so a new case needs a first model not used by another one. The cast is needed because
    // isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

class ExactOutputTest : public RunnerTest, public ::testing::WithParamInterface<ExactCase> {};

TEST_P(ExactOutputTest, OutputIsTheScaledDelayedInput) {
  const ExactCase& c = GetParam();
  const int shift = c.blockLen / 4;
  auto runner = Make(c.type, c.blockLen, shift);
  // Without a second model the call gets a null pointer and not an empty path, as the runner tells
  // the two cases apart by the pointer.
  const std::wstring path2 = c.model2 ? TestModelPath(c.model2) : std::wstring();
  ASSERT_EQ(runner->InitForModelType(TestModelPath(c.model1).c_str(), c.model2 ? path2.c_str() : nullptr, 0),
            kRunnerOk);
  // Forty hops, or 5120 samples for a block of 512, are ten block lengths, so the state and the
  // accumulator are reused many times over.
  const std::vector<float> input = SeededNoise(static_cast<size_t>(shift) * 40, 7);
  const std::vector<float> output = RunHops(*runner, input);
  const size_t delay = static_cast<size_t>(c.blockLen - shift);
  double worst = 0.0;
  // Starting one whole block in skips the start-up, where fewer than four blocks overlap. It also
  // keeps n - delay from wrapping below zero, as both are unsigned: for a block of 512 the first
  // comparison is output[512] with input[512 - 384] = input[128].
  for (size_t n = static_cast<size_t>(c.blockLen); n < output.size(); ++n) {
    // For a gain of 0.5 the expected sample is 4 * 0.5 = 2 times the delayed input. The bound of
    // 2e-5 leaves room for float rounding in the transforms, so this is not a bit-exact test.
    worst = std::max(worst, std::fabs(output[n] - 4.0 * c.gain * input[n - delay]));
  }
  EXPECT_LT(worst, 2e-5) << "largest deviation from " << 4 * c.gain << " x the input " << delay << " samples late";
  EXPECT_THAT(trace_.lines(), IsEmpty());
}

// In the cases with two files the second model is an identity, so the listed gain comes from the
// first stage alone. The block length given must match the model's, because initialisation refuses
// a model whose tensors have another size. With 1024 the hop becomes 256 and the delay 768.
INSTANTIATE_TEST_SUITE_P(
    ModelTypes, ExactOutputTest,
    ::testing::Values(ExactCase{kModelTypeSTLN, "identity_stln_512", nullptr, 512, 1.0f},
                      ExactCase{kModelTypeDTLN, "identity_dtln1_512", "identity_dtln2_512", 512, 1.0f},
                      ExactCase{kModelTypePHMAG, "identity_phmag_512", nullptr, 512, 1.0f},
                      ExactCase{kModelTypePMLN, "identity_pmln_512", nullptr, 512, 1.0f},
                      ExactCase{kModelTypePM2LN, "identity_pm2ln_512", nullptr, 512, 1.0f},
                      // Phases changed by less than their rounding, through
                      // the rebuild from angles instead of the scaled input.
                      ExactCase{kModelTypePMLN, "nearidentity_pmln_512", nullptr, 512, 1.0f},
                      ExactCase{kModelTypePM2LN, "nearidentity_pm2ln_1024", nullptr, 1024, 1.0f},
                      ExactCase{kModelTypeSTLN, "const_stln_512_0.5", nullptr, 512, 0.5f},
                      ExactCase{kModelTypePMLN, "const_pmln_512_0.5", nullptr, 512, 0.5f},
                      // 2 * m * m with m = 0.5 is again 0.5.
                      ExactCase{kModelTypePM2LN, "const_pm2ln_512_0.5", nullptr, 512, 0.5f},
                      // Unit gain: 0.25 undoes the four-fold overlap.
                      ExactCase{kModelTypeSTLN, "const_stln_512_0.25", nullptr, 512, 0.25f},
                      ExactCase{kModelTypePMLN, "const_pmln_1024_0.25", nullptr, 1024, 0.25f},
                      ExactCase{kModelTypePM2LN, "const_pm2ln_512_0.25", nullptr, 512, 0.25f},
                      ExactCase{kModelTypeDTLN, "const_dtln1_512_0.25", "identity_dtln2_512", 512, 0.25f},
                      ExactCase{kModelTypeSTLN, "identity_stln_1024", nullptr, 1024, 1.0f},
                      ExactCase{kModelTypeDTLN, "identity_dtln1_1024", "identity_dtln2_1024", 1024, 1.0f},
                      ExactCase{kModelTypePMLN, "identity_pmln_1024", nullptr, 1024, 1.0f}),
    ExactCaseName);

TEST_F(RunnerTest, SilenceGivesSilenceWhateverTheMask) {
  auto runner = Make(kModelTypeSTLN);
  ASSERT_EQ(runner->InitV1_0(TestModelPath("const_stln_512_0.5").c_str(), nullptr, 0), kRunnerOk);
  // The output starts at 1, so zeros in it prove that it was written.
  std::vector<float> in(128, 0.0f), out(128, 1.0f);
  ASSERT_EQ(runner->ProcessV1_0(in.data(), out.data()), kRunnerOk);
  // Silence is presented to the model as magnitudes of 1e-7 and not 0, which shows a floor on the
  // magnitude. That floor must not leak into the audio: the output is compared with exact zeros.
  for (int k = 0; k < runner->cplxLen; ++k) ASSERT_FLOAT_EQ(runner->in_mag[k], 1e-7f) << k;
  EXPECT_EQ(out, in);
}

// The new state reaches the next run whichever way it is handed over, and
// each state tensor stays a view of the buffer of its name.
TEST_F(RunnerTest, RecurrentStateIsCarriedFromHopToHop) {
  // These models add 1 to every state value in a run, starting from the zeroed state, so after hop
  // h the state reads h. A state that was lost would stay at 1, and one handed over twice or late
  // would show another number.
  const struct {
    int type;
    const char* model1;
    const char* model2;
  } cases[] = {{kModelTypeSTLN, "count_stln_512", nullptr},
               {kModelTypePMLN, "count_pmln_512", nullptr},
               {kModelTypeDTLN, "count_stln_512", "count_dtln2_512"},
               {kModelTypePHMAG, "count_stln_512", nullptr},
               // State output shaped unlike the input: handed over by copying.
               {kModelTypeSTLN, "count_reshaped_stln_512", nullptr}};
  // Fetches the address behind a tensor. EXPECT is used because ASSERT returns without a value and
  // so does not compile in a lambda that returns a pointer; after a failure the result is null and
  // the comparison at the caller fails as well.
  const auto data = [&](OrtValue* tensor) {
    void* p = nullptr;
    EXPECT_EQ(api_->GetTensorMutableData(tensor, &p), nullptr);
    return static_cast<float*>(p);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto runner = Make(c.type);
    const std::wstring path2 = c.model2 ? TestModelPath(c.model2) : std::wstring();
    ASSERT_EQ(
        runner->InitForModelType(TestModelPath(c.model1).c_str(), c.model2 ? path2.c_str() : nullptr, 0),
        kRunnerOk);
    // Only these two types have tensors for a second session. For the others inputTensors_S2 is
    // empty and must not be indexed.
    const bool twoStages = c.type == kModelTypeDTLN || c.type == kModelTypePHMAG;
    std::vector<float> in(128, 0.1f), out(128);
    for (int hop = 1; hop <= 5; ++hop) {
      ASSERT_EQ(runner->ProcessForModelType(in.data(), out.data(), 1.0f), kRunnerOk);
      // The new state is already in the input buffer when the hop returns, ready for the next run.
      // The first and the last of its 512 values are checked, so a partial handover shows up.
      EXPECT_EQ(runner->in_state_S1[0], static_cast<float>(hop));
      EXPECT_EQ(runner->in_state_S1[511], static_cast<float>(hop));
      EXPECT_EQ(data(runner->inputTensors_S1[1]), runner->in_state_S1);
      EXPECT_EQ(data(runner->outputTensors_S1[1]), runner->out_state_S1);
      // If both names meant one buffer, the four address checks could still pass while a run
      // overwrote the state it was reading.
      EXPECT_NE(runner->in_state_S1, runner->out_state_S1);
      if (twoStages) {
        EXPECT_EQ(runner->in_state_S2[0], static_cast<float>(hop));
        EXPECT_EQ(runner->in_state_S2[511], static_cast<float>(hop));
        EXPECT_EQ(data(runner->inputTensors_S2[1]), runner->in_state_S2);
        EXPECT_EQ(data(runner->outputTensors_S2[1]), runner->out_state_S2);
      }
    }
    EXPECT_THAT(trace_.lines(), IsEmpty());
  }
}

// The input part of a partial strength is the input of the output hop's
// time, block_len - block_shift samples back, for both mixing algorithms.
TEST_F(RunnerTest, StrengthMixesTheProcessedHopWithTheInputOfItsTime) {
  const std::vector<float> input = SeededNoise(128 * 12, 11);
  const size_t delay = 384;
  for (int type : {kModelTypePMLN, kModelTypePM2LN}) {
    const std::wstring model =
        TestModelPath(type == kModelTypePMLN ? "const_pmln_512_0.5" : "const_pm2ln_512_0.5");
    // The reference is a separate runner at full strength. State and overlap build up from hop to
    // hop, so each strength also needs a new runner that starts from zero, or the samples would
    // not line up.
    auto reference = Make(type);
    ASSERT_EQ(reference->InitV1_1(model.c_str(), nullptr, 0), kRunnerOk);
    const std::vector<float> processed = RunHops(*reference, input, 1.0f);

    // The range covers input only, two mixtures, the processed signal alone, and 1.5, which must
    // act exactly like 1.0 and not amplify.
    for (float strength : {0.0f, 0.25f, 0.5f, 1.0f, 1.5f}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", strength " << strength);
      auto runner = Make(type);
      ASSERT_EQ(runner->InitV1_1(model.c_str(), nullptr, 0), kRunnerOk);
      const std::vector<float> output = RunHops(*runner, input, strength);
      for (size_t n = 0; n < input.size(); ++n) {
        // For the first 384 samples there is no input of the matching time yet, so the dry part is
        // 0.
        const float dry = n >= delay ? input[n - delay] : 0.0f;
        // (1 - strength) and the sum in double, strength * processed in float.
        const float expected =
            strength >= 1.0f
                ? processed[n]
                : static_cast<float>(dry * (1.0 - strength) + static_cast<double>(strength * processed[n]));
        ASSERT_EQ(output[n], expected) << "sample " << n;
      }
    }
  }
}

// A unit-gain model mixed at 50 %: the two parts now add in phase, so a tone
// keeps its level at every frequency. Mixed with the undelayed input they
// would cancel wherever the delay is an odd number of half periods
// (notches every 16000 / 384 = 41.7 Hz).
TEST_F(RunnerTest, HalfStrengthOfAUnitModelIsTheDelayedInputWithoutComb) {
  const size_t hop = 128, delay = 384, samples = hop * 250;
  const std::vector<float> noise = SeededNoise(samples, 21, 0.4f);
  auto runner = Make(kModelTypePMLN);
  ASSERT_EQ(runner->InitV1_1(TestModelPath("const_pmln_512_0.25").c_str(), nullptr, 0), kRunnerOk);
  const std::vector<float> output = RunHops(*runner, noise, 0.5f);
  double worst = 0.0;
  // Both parts of the mixture should equal the delayed input, 0.5 * x + 0.5 * x = x, so the whole
  // signal can be checked sample by sample after the first 384.
  for (size_t n = delay; n < samples; ++n)
    worst = std::max(worst, static_cast<double>(std::fabs(output[n] - noise[n - delay])));
  EXPECT_LT(worst, 1e-6) << "largest deviation from the input " << delay << " samples late";

  // Tone levels at a notch and at a peak of the comb the undelayed mix made.
  const double notchHz = 10.5 * 16000.0 / delay, peakHz = 10.0 * 16000.0 / delay;
  for (double hz : {notchHz, peakHz}) {
    std::vector<float> tone(samples);
    for (size_t n = 0; n < samples; ++n)
      tone[n] = static_cast<float>(0.3 * std::sin(2 * M_PI * hz * n / 16000.0));
    auto toneRunner = Make(kModelTypePMLN);
    ASSERT_EQ(toneRunner->InitV1_1(TestModelPath("const_pmln_512_0.25").c_str(), nullptr, 0), kRunnerOk);
    const std::vector<float> out = RunHops(*toneRunner, tone, 0.5f);
    double in2 = 0.0, out2 = 0.0;
    // The first four blocks are left out, so the silent start-up does not lower the measured
    // level. Input and output are summed over the same span without aligning them, which is fine
    // for a steady tone, where only the energy counts.
    for (size_t n = 4 * 512; n < samples; ++n) in2 += tone[n] * tone[n], out2 += out[n] * out[n];
    const double gainDb = 10.0 * std::log10(out2 / in2);
    printf("half strength, unit model: tone at %.1f Hz %+.3f dB\n", hz, gainDb);
    // A tolerance of 0.01 dB is about 0.1 % in amplitude.
    EXPECT_NEAR(gainDb, 0.0, 0.01) << hz << " Hz";
  }
}

// A model whose tensors hold another number of values than the runner binds
// them over is refused before any buffer exists, with the tensor, its shape
// and the count needed; the frame calls then fail (the paths pass audio
// through).
TEST_F(RunnerTest, ModelsWhoseTensorsDoNotFitAreRefused) {
  // The size needed depends on type and block. PMLN binds magnitude and phase together, 512 + 2 =
  // 514 values or 1026 for a block of 1024; STLN binds magnitudes alone, 257 or 513; the second
  // DTLN session takes the time block itself, 512. The last case has a fitting first model, so it
  // shows that the second session is checked too.
  const struct {
    int type, blockLen;
    const char* model1;
    const char* model2;
    const wchar_t* report;
  } cases[] = {
      {kModelTypePMLN, 512, "identity_dtln2_512", nullptr,
       L"InitV1_1() - session 1 input 0 \"block\" has shape {1,1,512} (512 values); the runner needs 514 "
       L"values "
       L"(in_mag, block 512)"},
      {kModelTypePMLN, 512, "identity_stln_512", nullptr,
       L"InitV1_1() - session 1 input 0 \"magnitude\" has shape {1,1,257} (257 values); the runner needs 514 "
       L"values (in_mag, block 512)"},
      {kModelTypeSTLN, 512, "identity_pmln_512", nullptr,
       L"InitV1_0() - session 1 input 0 \"mag_phase\" has shape {1,1,514} (514 values); the runner needs 257 "
       L"values (in_mag, block 512)"},
      {kModelTypeSTLN, 1024, "identity_stln_512", nullptr,
       L"InitV1_0() - session 1 input 0 \"magnitude\" has shape {1,1,257} (257 values); the runner needs 513 "
       L"values (in_mag, block 1024)"},
      {kModelTypePMLN, 1024, "identity_pmln_512", nullptr,
       L"InitV1_1() - session 1 input 0 \"mag_phase\" has shape {1,1,514} (514 values); the runner needs "
       L"1026 "
       L"values (in_mag, block 1024)"},
      {kModelTypeDTLN, 512, "identity_dtln1_512", "identity_dtln2_1024",
       L"InitV1_0() - session 2 input 0 \"block\" has shape {1,1,1024} (1024 values); the runner needs 512 "
       L"values "
       L"(estimated_block, block 512)"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // The trace is compared as a complete list, so lines of the previous case have to be gone
    // before the next one starts.
    trace_.clear();
    auto runner = Make(cases[i].type, cases[i].blockLen, cases[i].blockLen / 4);
    const std::wstring path2 = cases[i].model2 ? TestModelPath(cases[i].model2) : std::wstring();
    EXPECT_EQ(runner->InitForModelType(TestModelPath(cases[i].model1).c_str(),
                                       cases[i].model2 ? path2.c_str() : nullptr, 0),
              kRunnerFailed);
    EXPECT_THAT(trace_.lines(), ElementsAre(std::wstring(L"Assertion failed:") + cases[i].report));
    EXPECT_EQ(runner->in_block, nullptr);
    EXPECT_THAT(runner->inputTensors_S1, IsEmpty());
    // The frame call comes after the trace has been compared, so whatever it reports cannot
    // disturb that check. The output keeps its marker of -3, which leaves the caller free to use
    // its own input in place of the missing result.
    std::vector<float> in(cases[i].blockLen / 4, 0.1f), out(in.size(), -3.0f);
    EXPECT_EQ(runner->ProcessForModelType(in.data(), out.data(), 1.0f), kRunnerMissingPointer);
    EXPECT_EQ(out[0], -3.0f);
  }
}

// The two halves of a type 1 hop give ProcessV1_0's hop, also through a
// block of the caller's; for other types they refuse.
TEST_F(RunnerTest, DtlnStagesGiveTheWholeHop) {
  auto whole = Make(kModelTypeDTLN);
  auto halves = Make(kModelTypeDTLN);
  // Both runners use counting models, so the two stages carry state of their own. The halves match
  // the whole only if each stage advances its state once per hop.
  for (DTLNRunner* r : {whole.get(), halves.get()}) {
    ASSERT_EQ(
        r->InitV1_0(TestModelPath("count_stln_512").c_str(), TestModelPath("count_dtln2_512").c_str(), 0),
        kRunnerOk);
  }
  const std::vector<float> input = SeededNoise(128 * 8, 4);
  const std::vector<float> expected = RunHops(*whole, input);
  // aligned_alloc needs a size that is a multiple of the alignment: 512 * 4 = 2048 bytes is 32 *
  // 64. Memory from it goes back through free, not delete.
  float* block = static_cast<float*>(std::aligned_alloc(64, 512 * sizeof(float)));
  std::vector<float> output(input.size());
  for (size_t at = 0; at < input.size(); at += 128) {
    // The spectral stage takes the new hop and leaves its block in the caller's buffer, and the
    // time stage turns that block into the output hop. The order within a hop is fixed, since the
    // second call reads what the first one wrote.
    ASSERT_EQ(halves->ProcessV1_0SpectralStage(&input[at], block), kRunnerOk);
    ASSERT_EQ(halves->ProcessV1_0TimeStage(block, &output[at]), kRunnerOk);
  }
  std::free(block);
  // Equality is exact: splitting the hop must not change a single bit.
  EXPECT_EQ(output, expected);
  EXPECT_THAT(trace_.lines(), IsEmpty());

  auto stln = Make(kModelTypeSTLN);
  ASSERT_EQ(stln->InitV1_0(TestModelPath("identity_stln_512").c_str(), nullptr, 0), kRunnerOk);
  std::vector<float> hop(128), spare(512);
  // The refusals differ by what is wrong. The STLN runner has valid buffers but the wrong type and
  // gives kRunnerFailed; the DTLN runner passes the type check and is stopped by the null block
  // with kRunnerMissingPointer.
  EXPECT_EQ(stln->ProcessV1_0SpectralStage(hop.data(), spare.data()), kRunnerFailed);
  EXPECT_EQ(whole->ProcessV1_0TimeStage(nullptr, hop.data()), kRunnerMissingPointer);
  EXPECT_THAT(trace_.lines(),
              ElementsAre(L"Assertion failed:ProcessV1_0() - the stages are those of model type 1",
                          L"Assertion failed:ProcessV1_0() - block == NULL"));
}

TEST_F(RunnerTest, SessionNamesAndDimensionsFromATwoInputModel) {
  auto runner = Make(kModelTypeSTLN);
  ASSERT_EQ(runner->InitV1_0(TestModelPath("names_abcd").c_str(), nullptr, 0), kRunnerOk);
  EXPECT_EQ(Names(runner->inputNames_S1), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Names(runner->outputNames_S1), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(Dims(runner->dimsIn0), (std::vector<int64_t>{1, 1, 257}));
  EXPECT_EQ(Dims(runner->dimsIn1), (std::vector<int64_t>{1, 2, 128, 2}));
  EXPECT_EQ(Dims(runner->dimsOut0), (std::vector<int64_t>{1, 1, 257}));
  EXPECT_EQ(Dims(runner->dimsOut1), (std::vector<int64_t>{1, 2, 128, 2}));

  // Index 2 fills the second stage's arrays and overwrites the dimensions.
  runner->dimsIn0[2] = -5;
  ASSERT_EQ(runner->SetupSession(runner->pSession_1, 2, 2, 2), kRunnerOk);
  EXPECT_EQ(Names(runner->inputNames_S2), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Names(runner->outputNames_S2), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(runner->dimsIn0[2], 257);

  // A count of 0 stores nothing and keeps the dimensions.
  runner->dimsIn0[2] = -5;
  ASSERT_EQ(runner->SessionGetNames(runner->pSession_1, 0, 1, true, runner->dimsIn0, runner->dimsIn1), kRunnerOk);
  // Still two names and not four, so the call appended nothing to the list.
  EXPECT_EQ(runner->inputNames_S1.size(), 2u);
  EXPECT_EQ(runner->dimsIn0[2], -5);
  EXPECT_THAT(trace_.lines(), IsEmpty());
}

TEST_F(RunnerTest, FailingGetDimensionsReportsTheWholeChain) {
  FakeOrtApi fake(api_);
  // Dimensions are read in a fixed order, and the fourth read belongs to the second output.
  // Changing that order in the runner would make the tests that count these calls hit another
  // tensor.
  fake.failDimensionsAt = 4;  // input 0, input 1, output 0, output 1
  auto runner = Make(kModelTypeSTLN, 512, 128, false, fake.table());
  EXPECT_EQ(runner->InitV1_0(TestModelPath("names_abcd").c_str(), nullptr, 0), kRunnerFailed);
  // The input names were complete before the failure and stay. The output list is empty even
  // though output 0 had been read without error, so a pass that fails halfway leaves no partial
  // list.
  EXPECT_EQ(Names(runner->inputNames_S1), (std::vector<std::string>{"a", "b"}));
  EXPECT_THAT(runner->outputNames_S1, IsEmpty());
  // The records run from the innermost cause outwards: the API error, the method that made the
  // call, then the caller that gave up. The third is matched only by its start and its closing
  // text, as the part between them is not fixed here.
  const std::vector<TraceRecord> records = trace_.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].text, L"Onnxruntime API call failed - injected GetDimensions failure");
  EXPECT_EQ(records[1].text, L"Assertion failed:SessionGetNames() - GetDimensions() failed");
  EXPECT_THAT(records[2].text, StartsWith(L"ZEL_ERROR 1 : "));
  EXPECT_THAT(records[2].text, HasSubstr(L": SetupSession() - SessionGetNames() for output failed"));
  for (const TraceRecord& r : records) {
    EXPECT_EQ(r.scope, L"DTLN-onnx");
    EXPECT_THAT(r.unit, StartsWith(L"DTLN-onnx"));
    EXPECT_EQ(r.level, 0);
  }
  // Terminate has to cope with a runner whose initialisation stopped halfway, with one name list
  // filled and no buffers.
  EXPECT_EQ(runner->Terminate(), kRunnerOk);
}

TEST_F(RunnerTest, StateLengthLimits) {
  const struct {
    bool v1_0;
    // The state length is the product of these four: 1 * 2 * 128 * 2 = 512, 1 * 2 * 250 * 200 =
    // 100000, and 1 * 2 * -1 * 2 = -4 for a free dimension.
    std::array<int64_t, 4> stateDims;
    int32_t result;
    int32_t stateLen;            // when the result is 0
    const wchar_t* report;       // null: no report at all
  } cases[] = {
      {true, {1, 2, 128, 2}, kRunnerOk, 512, nullptr},
      {true, {1, 2, 1024, 512}, kRunnerFailed, 0, nullptr},  // 1048576 > 1000000
      {true, {1, 2, 0, 2}, kRunnerFailed, 0, nullptr},
      {true, {1, 2, -1, 2}, kRunnerFailed, 0, nullptr},  // a free dimension
      {true, {1, 2, 250, 200}, kRunnerFailed, 0, L"Assertion failed:InitV1_0() - Invalid stateLen: 100000"},
      {false, {1, 2, -1, 2}, kRunnerFailed, 0, L"Assertion failed:InitV1_1() - Invalid stateLen: -4"},
      {false, {1, 2, 1024, 512}, kRunnerFailed, 0, L"Assertion failed:InitV1_1() - Invalid stateLen: 1048576"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    trace_.clear();
    // Each case gets its own fake, so the fourth read is that of this initialisation. Only the
    // reported shape is changed; the model behind it still has its real 512-value state.
    FakeOrtApi fake(api_);
    fake.overrideDimensionsAt = 4;  // the state output of session 1
    fake.overrideDimensions = cases[i].stateDims;
    const int type = cases[i].v1_0 ? kModelTypeSTLN : kModelTypePMLN;
    auto runner = Make(type, 512, 128, false, fake.table());
    const std::wstring model = TestModelPath(cases[i].v1_0 ? "identity_stln_512" : "identity_pmln_512");
    const int32_t r = cases[i].v1_0 ? runner->InitV1_0(model.c_str(), nullptr, 0)
                                    : runner->InitV1_1(model.c_str(), nullptr, 0);
    EXPECT_EQ(r, cases[i].result);
    if (r == kRunnerOk) {
      EXPECT_EQ(runner->stateLen, cases[i].stateLen);
    } else {
      // The length is checked before memory is allocated, so a huge or negative value never
      // becomes a buffer size.
      EXPECT_EQ(runner->in_block, nullptr);  // refused before the buffers
    }
    if (cases[i].report) {
      EXPECT_THAT(trace_.lines(), ElementsAre(cases[i].report));
    } else {
      EXPECT_THAT(trace_.lines(), IsEmpty());
    }
  }
}

TEST_F(RunnerTest, RangeChecksRefuseAfterTheSessionsExist) {
  // The hop has to be positive and no longer than the block: 0 and -128 fail on one side, 600 >
  // 512 on the other.
  const struct {
    int blockLen, blockShift;
    const wchar_t* report;
  } cases[] = {
      {100000, 128, L"Assertion failed:InitV1_0() - Invalid block_len: 100000"},
      {512, 0, L"Assertion failed:InitV1_0() - Invalid block_shift: 0"},
      {512, 600, L"Assertion failed:InitV1_0() - Invalid block_shift: 600"},
      {512, -128, L"Assertion failed:InitV1_0() - Invalid block_shift: -128"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    trace_.clear();
    auto runner = Make(kModelTypeSTLN, cases[i].blockLen, cases[i].blockShift);
    EXPECT_EQ(runner->InitV1_0(TestModelPath("identity_stln_512").c_str(), nullptr, 0), kRunnerFailed);
    // The session is already there when the range check refuses, so a failed initialisation can
    // still own objects. The block of 100000 does not fit the 512 model either, yet one line about
    // block_len is all that appears, so the ranges are tested before the tensor sizes.
    EXPECT_NE(runner->pSession_1, nullptr);
    EXPECT_EQ(runner->in_block, nullptr);
    EXPECT_THAT(trace_.lines(), ElementsAre(cases[i].report));
    // The runner stays safe to call.
    std::vector<float> in(128), out(128);
    EXPECT_EQ(runner->ProcessV1_0(in.data(), out.data()), kRunnerMissingPointer);
  }
}

TEST_F(RunnerTest, ModelsOutsideTheContractAreRefused) {
  // The contract is two inputs and two outputs, the first of each with 3 dimensions and the state
  // with 4, all of them 32-bit float. In the mismatch case the length of 256 differs from the 512
  // values of the input state, as the runner takes the state length from the output. The dynamic
  // state has a free dimension, which InitV1_0 refuses without a report.
  const struct {
    const char* model;
    const wchar_t* report;  // a line that must be among the reports; null: refused silently
  } cases[] = {
      {"bad_one_input",
       L"Assertion failed:InitV1_0() - The model of session 1 has 1 inputs and 2 outputs; 2 and 2 are "
       L"needed"},
      {"bad_three_inputs",
       L"Assertion failed:InitV1_0() - The model of session 1 has 3 inputs and 2 outputs; 2 and 2 are "
       L"needed"},
      {"bad_three_outputs",
       L"Assertion failed:InitV1_0() - The model of session 1 has 2 inputs and 3 outputs; 2 and 2 are "
       L"needed"},
      {"bad_rank_input0", L"Assertion failed:SessionGetNames() - tensor 0 must have 3 dimensions, has 2"},
      {"bad_rank4_input0", L"Assertion failed:SessionGetNames() - tensor 0 must have 3 dimensions, has 4"},
      {"bad_rank_state", L"Assertion failed:SessionGetNames() - tensor 1 must have 4 dimensions, has 3"},
      {"bad_rank5_state", L"Assertion failed:SessionGetNames() - tensor 1 must have 4 dimensions, has 5"},
      {"bad_type_input0", L"Assertion failed:SessionGetNames() - input 0 is not a 32-bit float tensor"},
      {"bad_type_state", L"Assertion failed:SessionGetNames() - input 1 is not a 32-bit float tensor"},
      {"bad_state_mismatch",
       L"Assertion failed:InitV1_0() - session 1 input 1 \"state_in\" has shape {1,2,128,2} (512 values); "
       L"the "
       L"runner needs 256 values (in_state_S1, block 512)"},
      {"bad_dynamic_state", nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].model);
    trace_.clear();
    auto runner = Make(kModelTypeSTLN);
    EXPECT_EQ(runner->InitV1_0(TestModelPath(cases[i].model).c_str(), nullptr, 0), kRunnerFailed);
    if (cases[i].report) {
      // Contains is used because callers up the chain may add lines of their own after the first
      // cause. A null report is stricter: there the trace has to be empty.
      EXPECT_THAT(trace_.lines(), ::testing::Contains(cases[i].report));
    } else {
      EXPECT_THAT(trace_.lines(), IsEmpty());
    }
  }
}

TEST_F(RunnerTest, MissingModelFilesFailAtSessionCreation) {
  auto pmln = Make(kModelTypePMLN);
  EXPECT_EQ(pmln->InitV1_1(L"no-such-folder/missing.onnx", nullptr, 0), kRunnerFailed);
  auto lines = trace_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], StartsWith(L"Onnxruntime API call failed - "));
  EXPECT_THAT(lines[0], HasSubstr(L"missing.onnx"));
  EXPECT_EQ(lines[1], L"Assertion failed:InitV1_1() - CreateSession() failed");
  // The path is stored before the session is created, so it can still be read after the failure.
  EXPECT_EQ(std::wstring(pmln->modelPath1), L"no-such-folder/missing.onnx");

  // Type 1 without a second path takes the default one, which is not here.
  trace_.clear();
  auto dtln = Make(kModelTypeDTLN);
  EXPECT_EQ(dtln->InitV1_0(TestModelPath("identity_dtln1_512").c_str(), nullptr, 0), kRunnerFailed);
  EXPECT_EQ(std::wstring(dtln->modelPath2), L"./dtln_2_8ms.onnx");
  // The first model loaded, and its session remains although the initialisation as a whole failed.
  // It is the runner's to release.
  EXPECT_NE(dtln->pSession_1, nullptr);
  lines = trace_.lines();
  ASSERT_FALSE(lines.empty());
  // Just the last line is fixed here; the ones before it carry the API's own message for the
  // missing file.
  EXPECT_EQ(lines.back(), L"Assertion failed:InitV1_0() - CreateSession() failed for pSession_2");

  // Without a table nothing is created and nothing reported.
  trace_.clear();
  // This runner is constructed directly because Make would replace a null table with the
  // fixture's.
  DTLNRunner noApi(false, nullptr, 512, 128, false, kModelTypePMLN, log_);
  EXPECT_EQ(noApi.InitV1_1(TestModelPath("identity_pmln_512").c_str(), nullptr, 0), kRunnerFailed);
  EXPECT_THAT(trace_.lines(), IsEmpty());
}

TEST_F(RunnerTest, NullArgumentsChangeNothing) {
  auto runner = Make(kModelTypePMLN);
  ASSERT_EQ(runner->InitV1_1(TestModelPath("identity_pmln_512").c_str(), nullptr, 0), kRunnerOk);
  std::vector<float> in = SeededNoise(128, 3), out(128);
  // One good hop puts noise into the block first. With a block of zeros, an unwanted slide would
  // shift zeros into zeros and go unnoticed.
  ASSERT_EQ(runner->ProcessV1_1(in.data(), out.data(), 1.0f), kRunnerOk);
  const std::vector<float> block(runner->in_block, runner->in_block + 512);
  using Call = int32_t (*)(DTLNRunner&, const float*, float*);
  const struct {
    // Selects which of the two pointers is null; the other one is valid, so each report can have
    // just one cause.
    Call call;
    bool nullIn;
    const wchar_t* report;
  } cases[] = {
      {[](DTLNRunner& r, const float* i, float* o) { return r.ProcessV1_0(i, o); }, true,
       L"Assertion failed:ProcessV1_0() - inData == NULL"},
      {[](DTLNRunner& r, const float* i, float* o) { return r.ProcessV1_0(i, o); }, false,
       L"Assertion failed:ProcessV1_0() - outData == NULL"},
      {[](DTLNRunner& r, const float* i, float* o) { return r.ProcessV1_1(i, o, 1.0f); }, true,
       L"Assertion failed:ProcessV1_1() - inData == NULL"},
      {[](DTLNRunner& r, const float* i, float* o) { return r.ProcessV1_1(i, o, 1.0f); }, false,
       L"Assertion failed:ProcessV1_1() - outData == NULL"},
      {[](DTLNRunner& r, const float* i, float* o) { return r.ProcessV1_2(i, o, 1.0f); }, true,
       L"Assertion failed:ProcessV1_2() - inData == NULL"},
      {[](DTLNRunner& r, const float* i, float* o) { return r.ProcessV1_2(i, o, 1.0f); }, false,
       L"Assertion failed:ProcessV1_2() - outData == NULL"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    trace_.clear();
    // All three frame methods are called on a PMLN runner, so the null checks must come before
    // anything that depends on the model type.
    EXPECT_EQ(cases[i].call(*runner, cases[i].nullIn ? nullptr : in.data(), cases[i].nullIn ? out.data() : nullptr),
              kRunnerMissingPointer);
    EXPECT_THAT(trace_.lines(), ElementsAre(cases[i].report));
    // The block is unchanged, so the arguments were checked before the new hop was moved in. A
    // refused call does not cost the stream a hop.
    EXPECT_EQ(std::vector<float>(runner->in_block, runner->in_block + 512), block);
  }
}

TEST_F(RunnerTest, FailedRunLeavesOutputStateAndAccumulatorButHasSlidTheBlock) {
  FakeOrtApi fake(api_);
  for (int type : {kModelTypeSTLN, kModelTypePMLN}) {
    SCOPED_TRACE(type);
    trace_.clear();
    // The fake is shared by both types and the first pass leaves it failing, so it is switched
    // back before the next runner starts. It is declared outside the loop and so outlives the
    // runners that use its table.
    fake.failRun = false;
    auto runner = Make(type, 512, 128, false, fake.table());
    const std::wstring model = TestModelPath(type == kModelTypeSTLN ? "count_stln_512" : "count_pmln_512");
    ASSERT_EQ(runner->InitForModelType(model.c_str(), nullptr, 0), kRunnerOk);
    std::vector<float> in = SeededNoise(128, 5), out(128);
    // After three hops the counting model's state is 3 and the accumulator holds overlapping
    // audio, so any change by the failed hop would be visible.
    for (int hop = 0; hop < 3; ++hop) ASSERT_EQ(runner->ProcessForModelType(in.data(), out.data(), 1.0f), kRunnerOk);
    const std::vector<float> state(runner->in_state_S1, runner->in_state_S1 + 512);
    const std::vector<float> accumulator(runner->out_buffer, runner->out_buffer + 512);

    fake.failRun = true;
    const std::vector<float> next = SeededNoise(128, 6);
    std::vector<float> failed(128, -7.0f);
    EXPECT_EQ(runner->ProcessForModelType(next.data(), failed.data(), 1.0f), kRunnerFailed);
    EXPECT_EQ(failed, std::vector<float>(128, -7.0f));
    // The newest 128 samples sit at the end of the block, at 384 to 511. The slide happens before
    // the run, so the failed hop's input is kept and takes part in the following blocks although
    // it gave no output.
    EXPECT_EQ(std::vector<float>(runner->in_block + 384, runner->in_block + 512), next);
    EXPECT_EQ(std::vector<float>(runner->in_state_S1, runner->in_state_S1 + 512), state);
    EXPECT_EQ(std::vector<float>(runner->out_buffer, runner->out_buffer + 512), accumulator);
    const std::wstring prefix = type == kModelTypeSTLN ? L"ProcessV1_0() - " : L"ProcessV1_1() - ";
    EXPECT_THAT(trace_.lines(), ElementsAre(L"Onnxruntime API call failed - injected Run failure",
                                            L"Assertion failed:" + prefix + L"onnxruntime failed to run the model"));

    // The next hop goes on from there.
    fake.failRun = false;
    EXPECT_EQ(runner->ProcessForModelType(next.data(), out.data(), 1.0f), kRunnerOk);
    // Three good hops and this one make 4, so the failed hop was not counted. Had the state been
    // handed over despite the error, the count would not continue from 3.
    EXPECT_EQ(runner->in_state_S1[0], 4.0f);
  }
}

TEST_F(RunnerTest, InitialiserRunsOncePerRunner) {
  auto runner = Make(kModelTypeSTLN);
  ASSERT_EQ(runner->InitV1_0(TestModelPath("identity_stln_512").c_str(), nullptr, 0), kRunnerOk);
  float* block = runner->in_block;
  // The second call is refused before it touches anything. The block keeps its address and there
  // are still two input tensors, not four, so the runner goes on working with its first set of
  // bindings.
  EXPECT_EQ(runner->InitV1_0(TestModelPath("identity_stln_512").c_str(), nullptr, 0), kRunnerFailed);
  EXPECT_THAT(trace_.lines(), ElementsAre(L"Assertion failed:InitV1_0() - the runner is already initialised"));
  EXPECT_EQ(runner->in_block, block);
  EXPECT_EQ(runner->inputTensors_S1.size(), 2u);
}

}  // namespace
