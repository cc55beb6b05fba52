// Real transforms through the math library: CCS layout and scaling against a
// direct double-precision DFT, the length rules, and the status rule of the
// set-up calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <thread>
#include <vector>

#include "IppTestLoader.h"
#include "TraceCapture.h"
#include "UniformNoise.h"
#include "dspmath.h"

namespace {

// Checks real transforms against a slow reference and drives the set-up calls through faked
// failures. Noise supplies repeatable input, ReferenceDft the expected bins and RelativeError a
// single figure to hold against a limit. The fixture routes library loading through IppTestLoader,
// so tests can count loads and lookups or swap an entry point before the context first looks it
// up. The fakes take their orders from file-level globals, which the set-up suite fills before its
// cases and resets afterwards.
std::vector<float> Noise(int n, unsigned seed) {
  return UniformNoise(static_cast<size_t>(n), seed, -1.0f, 1.0f);
}

// X[k] = sum x[t] e^(-2 pi i k t / n), k = 0 .. n/2.
std::vector<std::complex<double>> ReferenceDft(const float* x, int n) {
  // Real input makes the upper half of the spectrum a mirror image, so n / 2 + 1 bins suffice: 257
  // for 512 points.
  std::vector<std::complex<double>> bins(n / 2 + 1);
  for (int k = 0; k <= n / 2; ++k) {
    std::complex<double> sum = 0;
    // The angle is worked out from left to right in double, so k * t is never formed as an int.
    for (int t = 0; t < n; ++t) sum += static_cast<double>(x[t]) * std::polar(1.0, -2.0 * M_PI * k * t / n);
    bins[k] = sum;
  }
  return bins;
}

// max |got - want| / max |want| over n values.
template <typename Got, typename Want>
double RelativeError(Got got, Want want, int n) {
  // Dividing by the largest wanted value, not value by value, keeps bins near zero from inflating
  // the error. At least one wanted value must be nonzero, or this divides by zero.
  double error = 0, scale = 0;
  for (int i = 0; i < n; ++i) {
    error = std::max(error, std::abs(got(i) - want(i)));
    scale = std::max(scale, std::abs(want(i)));
  }
  return error / scale;
}

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// GoogleTest builds a new fixture for each test, so contexts and counters start afresh.
class FFTTest : public ::testing::Test {
 protected:
  // Declared first, so the loader is installed before the context exists and is still installed
  // when the context is destroyed, as members go in reverse order.
  IppTestLoader loader;
  TraceCapture capture;
  FFTContext context;
};

// An offset of 1 moves an array by 4 bytes, enough to break the alignment that vector code
// prefers.
struct TransformCase {
  int length;
  int sourceOffset;       // floats by which the arrays miss the allocator's alignment
  int destinationOffset;
  bool inPlaceInverse;    // inverse reads and writes the same array
};

void PrintTo(const TransformCase& c, std::ostream* os) {
  *os << c.length << " points, offsets " << c.sourceOffset << "/" << c.destinationOffset
      << (c.inPlaceInverse ? ", inverse in place" : "");
}

class TransformTest : public FFTTest, public ::testing::WithParamInterface<TransformCase> {};

TEST_P(TransformTest, MatchesDirectDftAndRoundTrips) {
  const TransformCase c = GetParam();
  const int n = c.length;
  // A spectrum takes n + 2 floats, a real and an imaginary part for n / 2 + 1 bins. The offset is
  // added on top so that the shifted array still ends inside its store.
  std::vector<float> sourceStore(n + 2 + c.sourceOffset), spectrumStore(n + 2 + c.destinationOffset);
  std::vector<float> outputStore(n + c.sourceOffset);
  float* source = sourceStore.data() + c.sourceOffset;
  float* spectrum = spectrumStore.data() + c.destinationOffset;
  // Kept apart from the source array, so it can show later whether the forward transform wrote to
  // its source.
  const std::vector<float> input = Noise(n, n);
  std::copy(input.begin(), input.end(), source);

  ASSERT_EQ(initFFT(context, n), DSP_OK);
  EXPECT_EQ(context.length, n);
  EXPECT_EQ(1 << context.order, n);
  ASSERT_NE(context.spec, nullptr);

  ASSERT_EQ(fftForward(context, source, spectrum, n), DSP_OK);
  const auto reference = ReferenceDft(input.data(), n);
  const double forwardError = RelativeError(
      [&](int k) { return std::complex<double>(spectrum[2 * k], spectrum[2 * k + 1]); },
      [&](int k) { return reference[k]; }, n / 2 + 1);
  EXPECT_LT(forwardError, 1e-5);
  // Bins 0 and N/2 of a real signal have no imaginary part, and the layout stores them as exact
  // zeros: floats 1 and 257 for 256 points.
  EXPECT_EQ(spectrum[1], 0.0f) << "imaginary part of bin 0";
  EXPECT_EQ(spectrum[n + 1], 0.0f) << "imaginary part of bin N/2";
  EXPECT_TRUE(std::equal(input.begin(), input.end(), source)) << "forward changed its source";

  // Copied before the inverse runs, as the in-place cases overwrite the spectrum.
  const std::vector<float> spectrumCopy(spectrum, spectrum + n + 2);
  float* output = c.inPlaceInverse ? spectrum : outputStore.data() + c.sourceOffset;
  ASSERT_EQ(fftInverse(context, spectrum, output, n), DSP_OK);
  // The output is compared with the input unscaled: the forward transform does not scale, so the
  // inverse has to divide by n.
  const double inverseError =
      RelativeError([&](int t) { return static_cast<double>(output[t]); },
                    [&](int t) { return static_cast<double>(input[t]); }, n);
  EXPECT_LT(inverseError, 1e-5);
  if (!c.inPlaceInverse) {
    EXPECT_TRUE(std::equal(spectrumCopy.begin(), spectrumCopy.end(), spectrum)) << "inverse changed its source";
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, TransformTest,
                         ::testing::Values(TransformCase{256, 0, 0, false}, TransformCase{512, 0, 0, false},
                                           TransformCase{1024, 0, 0, false}, TransformCase{512, 1, 3, false},
                                           TransformCase{1024, 1, 0, true}, TransformCase{256, 0, 0, true}),
                         [](const auto& info) {
                           const TransformCase& c = info.param;
                           // Test names must be unique and hold only letters, digits and
                           // underscores. {1024, 1, 0, true} becomes 1024_offset10_inplace;
                           // without the suffix, the two 256-point cases would clash.
                           return std::to_string(c.length) + "_offset" + std::to_string(c.sourceOffset) +
                                  std::to_string(c.destinationOffset) + (c.inPlaceInverse ? "_inplace" : "");
                         });

TEST_F(FFTTest, SpectrumOfUnitImpulseAndCosineLandsInTheRightBins) {
  const int n = 512;
  std::vector<float> signal(n, 0.0f), spectrum(n + 2);
  signal[0] = 1.0f;
  // No initFFT comes first: the transform itself must set up the context for a length it does not
  // have yet.
  ASSERT_EQ(fftForward(context, signal.data(), spectrum.data(), n), DSP_OK);
  // An impulse at t = 0 leaves a single term, e^0, in the sum for each bin, so the bins are all 1
  // + 0i.
  for (int k = 0; k <= n / 2; ++k) {
    ASSERT_FLOAT_EQ(spectrum[2 * k], 1.0f) << "bin " << k;
    ASSERT_FLOAT_EQ(spectrum[2 * k + 1], 0.0f) << "bin " << k;
  }
  // Five whole cycles put the energy in bin 5, whose real part is float 2 * 5 = 10, with the value
  // 512 / 2 = 256. Float 12 is the real part of bin 6, where nothing may leak.
  for (int t = 0; t < n; ++t) signal[t] = static_cast<float>(std::cos(2.0 * M_PI * 5 * t / n));
  ASSERT_EQ(fftForward(context, signal.data(), spectrum.data(), n), DSP_OK);
  EXPECT_NEAR(spectrum[10], n / 2.0f, 1e-3);  // bin 5, unscaled
  EXPECT_NEAR(spectrum[12], 0.0f, 1e-3);
}

TEST_F(FFTTest, LengthThatIsNoPowerOfTwoInitialisesButNeverTransforms) {
  std::vector<float> samples(402, 0.25f), spectrum(402);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(initFFT(context, 400), DSP_OK);
  // The order is rounded down: 256 <= 400 < 512 gives 8, while the length stays as asked. The
  // transforms then refuse with -1 and leave neither output nor a trace line.
  EXPECT_EQ(context.order, 8);
  EXPECT_EQ(context.length, 400);
  EXPECT_EQ(fftForward(context, samples.data(), spectrum.data(), 400), -1);
  EXPECT_EQ(fftInverse(context, spectrum.data(), samples.data(), 400), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(capture.lines(), IsEmpty());
}

TEST_F(FFTTest, NewLengthReinitialisesWithoutReloadingTheLibrary) {
  ASSERT_EQ(initFFT(context, 512), DSP_OK);
  // Taken after the first set-up, so any entry point looked up again for the new length would
  // raise the count.
  const int lookups = loader.lookups;
  const std::vector<float> input = Noise(1024, 7);
  std::vector<float> spectrum(1026), output(1024);
  ASSERT_EQ(fftForward(context, input.data(), spectrum.data(), 1024), DSP_OK);
  EXPECT_EQ(context.length, 1024);
  EXPECT_EQ(context.order, 10);
  EXPECT_EQ(loader.loads, 1);
  EXPECT_EQ(loader.lookups, lookups);
  const auto reference = ReferenceDft(input.data(), 1024);
  EXPECT_NEAR(spectrum[2 * 3], reference[3].real(), 1e-3);
  ASSERT_EQ(fftInverse(context, spectrum.data(), output.data(), 1024), DSP_OK);
  EXPECT_NEAR(output[100], input[100], 1e-5);
  // And back to the first length.
  ASSERT_EQ(fftInverse(context, spectrum.data(), output.data(), 512), DSP_OK);
  EXPECT_EQ(context.length, 512);
  EXPECT_EQ(loader.loads, 1);
}

TEST_F(FFTTest, TransformRefusedByTheLibraryPrintsItsStatusOnce) {
  std::vector<float> spectrum(514);
  ASSERT_EQ(initFFT(context, 512), DSP_OK);
  ::testing::internal::CaptureStdout();
  // The null pointer gets as far as the library, which answers -8. The second call below gets -8
  // as well instead of failing silently, so a refused transform leaves the context ready.
  EXPECT_EQ(fftForward(context, nullptr, spectrum.data(), 512), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed IPP call -8\n");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(fftInverse(context, spectrum.data(), nullptr, 512), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed IPP call -8\n");
}

// The set-up calls under the status rule: fakes run the library's own entry
// point (so sizes and spec are real) and then answer the status the case asks.
struct RealEntries {
  platform::Module module = nullptr;
  // Taking the types from the library's own declarations keeps these pointers in step with its
  // signatures.
  decltype(&::ippInit) init = nullptr;
  decltype(&::ippsFFTGetSize_R_32f) getSize = nullptr;
  decltype(&::ippsFFTInit_R_32f) fftInit = nullptr;
};
// The fakes are plain functions with no object to carry state, so what they need lives in these
// globals.
RealEntries g_real;
IppStatus g_fakeStatus = ippStsNoErr;

// The real call is the argument, so it has already run and filled its outputs when its status is
// replaced. ippStsNoErr means pass the real answer through: with 21 set the caller sees 21,
// otherwise what the library said.
IppStatus Answer(IppStatus real) { return g_fakeStatus != ippStsNoErr ? g_fakeStatus : real; }
IppStatus FakeInit() { return Answer(g_real.init()); }
IppStatus FakeGetSize(int order, int flag, IppHintAlgorithm hint, int* spec, int* init, int* work) {
  return Answer(g_real.getSize(order, flag, hint, spec, init, work));
}
IppStatus FakeFFTInit(IppsFFTSpec_R_32f** spec, int order, int flag, IppHintAlgorithm hint, Ipp8u* memory,
                      Ipp8u* buffer) {
  return Answer(g_real.fftInit(spec, order, flag, hint, memory, buffer));
}

struct SetupCase {
  // The name the context looks up, used as the key into the loader's substitutes.
  const char* entry;
  void* fake;
  IppStatus status;
  const wchar_t* report;  // null when the status counts as success
};

void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.entry << " status " << c.status; }

class SetupStatusTest : public FFTTest, public ::testing::WithParamInterface<SetupCase> {
 protected:
  static void SetUpTestSuite() {
    platform::Loader& linux = platform::linuxLoader();
    // Goes straight to the Linux loader, so this load is not counted and the test can still expect
    // loads to be 1.
    g_real.module = linux.loadLibraryEx(L"ippANS.dll", platform::kLoadSearchDefaultDirs);
    ASSERT_NE(g_real.module, nullptr);
    g_real.init = reinterpret_cast<decltype(g_real.init)>(linux.getProcAddress(g_real.module, "ippInit"));
    g_real.getSize =
        reinterpret_cast<decltype(g_real.getSize)>(linux.getProcAddress(g_real.module, "ippsFFTGetSize_R_32f"));
    g_real.fftInit =
        reinterpret_cast<decltype(g_real.fftInit)>(linux.getProcAddress(g_real.module, "ippsFFTInit_R_32f"));
  }
  static void TearDownTestSuite() {
    platform::linuxLoader().freeLibrary(g_real.module);
    // Clears the pointers, which must not be called once the library is released.
    g_real = RealEntries{};
  }
  // Runs after an early return or a failed ASSERT too, so a faked status cannot reach the next
  // case.
  void TearDown() override { g_fakeStatus = ippStsNoErr; }
};

TEST_P(SetupStatusTest, OnlyNoErrorAndNonIntelWarningSucceed) {
  const SetupCase c = GetParam();
  // Must come before initFFT: the context looks up its entry points when it first loads the
  // library and keeps them from then on.
  loader.substitutes[c.entry] = c.fake;
  g_fakeStatus = c.status;
  // 512 + 2 floats, because the transforms below write their spectrum over their own input.
  std::vector<float> samples(514, 0.0f);

  ::testing::internal::CaptureStdout();
  const int result = initFFT(context, 512);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  if (c.report == nullptr) {
    EXPECT_EQ(result, DSP_OK);
    EXPECT_EQ(printed, "");
    EXPECT_THAT(capture.lines(), IsEmpty());
    // Works although the status was faked, since the fake ran the real set-up and the spec is
    // genuine.
    EXPECT_EQ(fftForward(context, samples.data(), samples.data(), 512), DSP_OK);
    return;
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(printed, "Failed IPP call " + std::to_string(c.status) + "\n");
  // Exactly one trace line is expected, with no space between the prefix and the report.
  EXPECT_THAT(capture.lines(), ElementsAre(std::wstring(L"Assertion failed:") + c.report));
  EXPECT_EQ(context.spec, nullptr);
  // Empties the capture so that the last check for trace lines sees just what the later calls add.
  capture.clear();

  // Not ready: the same length fails silently without calling the library.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(fftForward(context, samples.data(), samples.data(), 512), -1);
  EXPECT_EQ(fftInverse(context, samples.data(), samples.data(), 512), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  // Another length initialises again; with the library answering well again
  // the context recovers without loading the library a second time.
  g_fakeStatus = ippStsNoErr;
  ::testing::internal::CaptureStdout();
  // The fake is still in place but now passes real answers through. Asking for 512 again would
  // stay silent and fail; the change to 256 is what triggers a new set-up.
  EXPECT_EQ(fftForward(context, samples.data(), samples.data(), 256), DSP_OK);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(capture.lines(), IsEmpty());
  EXPECT_EQ(loader.loads, 1);
}

// These must match the traced text letter for letter, as the test compares whole lines.
const wchar_t* const kInitFailed = L"initFFT() - ippInit() failed";
const wchar_t* const kGetSizeFailed = L"initFFT() - ippsFFTGetSize_R_32f() failed";
const wchar_t* const kFFTInitFailed = L"initFFT() - ippsFFTInit_R_32f() failed";

// The loader stores replacements as untyped pointers, so a fake whose signature differs from the
// real entry would still compile.
void* const kFakeInit = reinterpret_cast<void*>(&FakeInit);
void* const kFakeGetSize = reinterpret_cast<void*>(&FakeGetSize);
void* const kFakeFFTInit = reinterpret_cast<void*>(&FakeFFTInit);

// The failing statuses include the positive values 1 and 21, so a check for negative values alone
// would not pass: among nonzero statuses, ippStsNonIntelCpu is the one accepted here.
INSTANTIATE_TEST_SUITE_P(Statuses, SetupStatusTest,
                         ::testing::Values(SetupCase{"ippInit", kFakeInit, ippStsNonIntelCpu, nullptr},
                                           SetupCase{"ippInit", kFakeInit, ippStsDivByZero, kInitFailed},
                                           SetupCase{"ippInit", kFakeInit, -2, kInitFailed},
                                           SetupCase{"ippsFFTGetSize_R_32f", kFakeGetSize, ippStsNonIntelCpu, nullptr},
                                           SetupCase{"ippsFFTGetSize_R_32f", kFakeGetSize, ippStsFftOrderErr,
                                                     kGetSizeFailed},
                                           SetupCase{"ippsFFTGetSize_R_32f", kFakeGetSize, 1, kGetSizeFailed},
                                           SetupCase{"ippsFFTInit_R_32f", kFakeFFTInit, ippStsNonIntelCpu, nullptr},
                                           SetupCase{"ippsFFTInit_R_32f", kFakeFFTInit, ippStsFftFlagErr,
                                                     kFFTInitFailed},
                                           SetupCase{"ippsFFTInit_R_32f", kFakeFFTInit, 21, kFFTInitFailed}),
                         [](const auto& info) {
                           std::string name = std::string(info.param.entry) + "_status";
                           const int status = info.param.status;
                           // A minus sign is not allowed in a test name, so -2 gives
                           // ippInit_statusMinus2.
                           return name + (status < 0 ? "Minus" + std::to_string(-status) : std::to_string(status));
                         });

TEST_F(FFTTest, RealLibraryAnswersNoErrorOrNonIntelAndWorks) {
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(initFFT(context, 256), DSP_OK);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  const IppStatus status = context.ipp.ippInit();
  // Which of the two comes back depends on the processor running the test, so both are accepted.
  EXPECT_TRUE(status == ippStsNoErr || status == ippStsNonIntelCpu) << status;
  EXPECT_NE(context.spec, nullptr);
}

// Each processing thread owns its context; their first initialisations plan at
// the same time, which the library must serialise, and their transforms then
// share the plans of equal lengths.
TEST(FFTThreadsTest, ContextsOnSeveralThreadsInitialiseAndTransformAtOnce) {
  // Declared before the threads, so it outlives their contexts and one loader serves them all.
  IppTestLoader loader;
  // 512 and 1024 appear twice so that two threads work with equal lengths at the same time.
  const int lengths[] = {128, 256, 512, 1024, 2048, 512, 1024, 4096};
  constexpr int kThreads = sizeof(lengths) / sizeof(lengths[0]);
  // Each thread writes to its own slot, so the arrays need no lock.
  double worstError[kThreads] = {};
  int failures[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them through the join below.
    threads.emplace_back([&, t] {
      const int n = lengths[t];
      FFTContext context;
      if (initFFT(context, n) != DSP_OK) ++failures[t];
      const std::vector<float> input = Noise(n, t);
      std::vector<float> spectrum(n + 2), output(n);
      for (int round = 0; round < 50; ++round) {
        if (fftForward(context, input.data(), spectrum.data(), n) != DSP_OK) ++failures[t];
        if (fftInverse(context, spectrum.data(), output.data(), n) != DSP_OK) ++failures[t];
        for (int i = 0; i < n; ++i) worstError[t] = std::max(worstError[t], std::fabs(double(output[i]) - input[i]));
      }
    });
  }
  // The results may be read only after the joins, which make the threads' writes visible here.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_LT(worstError[t], 1e-5) << "thread " << t;
  }
}

}  // namespace
