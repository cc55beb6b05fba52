// The seven vector operations through the math library: values against plain
// scalar arithmetic over sizes that exercise the vector loops' tails, in-place
// runs, the simple bins, and the status line of a refused call.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "IppTestLoader.h"
#include "TraceCapture.h"
#include "UniformNoise.h"
#include "dspmath.h"

namespace {

// Runs the vector wrappers from two tables: one pairs each call with a scalar formula, the other
// pairs each bad call with the status number it must print. Lambdas give the wrappers a common
// signature, so one loop can vary operation, length and in-place use. The fixture prepares a
// context with initFFT before each test, and declares the loader ahead of it so that the loader is
// still there when the context is destroyed and releases its library. The last test uses no
// fixture, since it needs a context that was never initialised.
class VectorTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. The 512 is only the FFT length and does
  // not limit the vectors, which go up to 1000 elements below.
  void SetUp() override { ASSERT_EQ(initFFT(context, 512), DSP_OK); }
  IppTestLoader loader;
  FFTContext context;
};

// The default range covers both signs; a caller that needs divisors passes a positive range
// instead.
std::vector<float> Random(size_t count, unsigned seed, float low = -2.0f, float high = 2.0f) {
  return UniformNoise(count, seed, low, high);
}

// One operation: how to run it on (a, b) into destination, its scalar
// reference for output element i, and the floats per element of a and of the
// output (2 for complex vectors).
struct Operation {
  const char* name;
  std::function<int(FFTContext&, const float* a, const float* b, float* destination, int n)> run;
  // The index counts output floats, not elements. For vectorComplexMulByReal, i = 5 reads b[2] *
  // a[5], the imaginary part of bin 2.
  std::function<float(const float* a, const float* b, int i)> reference;
  int aWidth;
  int outWidth;
  // When false, the in-place run is skipped; that is so for the two operations that turn two
  // floats into one.
  bool inPlaceOnA;
};

// Three quarters is exact in binary, so the constant itself adds no rounding error to the
// comparison.
const float kValue = 0.75f;

// In each row, a is the operand that an in-place run overwrites, which is why the wrappers' own
// argument order differs from (a, b) in places. The numbers after the lambdas are the widths of a
// and of the output.
const Operation kOperations[] = {
    {"vectorMultiply", [](FFTContext& c, const float* a, const float* b, float* d, int n) {
       return vectorMultiply(c, a, b, d, n);
     },
     [](const float* a, const float* b, int i) { return a[i] * b[i]; }, 1, 1, true},
    {"vectorMultiplyConstant", [](FFTContext& c, const float* a, const float*, float* d, int n) {
       return vectorMultiplyConstant(c, a, kValue, d, n);
     },
     [](const float* a, const float*, int i) { return a[i] * kValue; }, 1, 1, true},
    {"vectorAddConstant", [](FFTContext& c, const float* a, const float*, float* d, int n) {
       return vectorAddConstant(c, a, kValue, d, n);
     },
     [](const float* a, const float*, int i) { return a[i] + kValue; }, 1, 1, true},
    {"vectorDivide", [](FFTContext& c, const float* a, const float* b, float* d, int n) {
       return vectorDivide(c, a, b, d, n);  // a is the divisor
     },
     [](const float* a, const float* b, int i) { return b[i] / a[i]; }, 1, 1, true},
    {"vectorComplexMagnitude", [](FFTContext& c, const float* a, const float*, float* d, int n) {
       return vectorComplexMagnitude(c, a, d, n);
     },
     [](const float* a, const float*, int i) { return std::hypot(a[2 * i], a[2 * i + 1]); }, 2, 1, false},
    {"vectorComplexPhase", [](FFTContext& c, const float* a, const float*, float* d, int n) {
       return vectorComplexPhase(c, a, d, n);
     },
     [](const float* a, const float*, int i) { return std::atan2(a[2 * i + 1], a[2 * i]); }, 2, 1, false},
    // b is the real factor, a the complex vector (so in place on a is in place on z).
    {"vectorComplexMulByReal", [](FFTContext& c, const float* a, const float* b, float* d, int n) {
       return vectorComplexMulByReal(c, b, a, d, n);
     },
     [](const float* a, const float* b, int i) { return b[i / 2] * a[i]; }, 2, 2, true},
};

TEST_F(VectorTest, EveryOperationMatchesScalarArithmeticOverSizesAndInPlace) {
  for (const Operation& op : kOperations) {
    for (int n : {1, 3, 7, 8, 17, 33, 257, 1000}) {
      for (bool inPlace : {false, true}) {
        if (inPlace && !op.inPlaceOnA) continue;
        SCOPED_TRACE(std::string(op.name) + " n=" + std::to_string(n) + (inPlace ? " in place" : ""));
        // Divisors kept away from zero.
        const std::vector<float> a = Random(n * op.aWidth, n, 0.25f, 2.0f);
        // One float per element is enough, as b is real in every operation that reads it. The seed
        // differs from that of a, so the operands are not drawn from the same one.
        const std::vector<float> b = Random(n, n + 1);
        // The operation gets a copy, because an in-place run destroys its source while the
        // reference still has to read the original a.
        std::vector<float> work = a;
        std::vector<float> out(n * op.outWidth + 1, -123.0f);  // one guard element behind
        float* destination = inPlace ? work.data() : out.data();
        ASSERT_EQ(op.run(context, work.data(), b.data(), destination, n), DSP_OK);
        for (int i = 0; i < n * op.outWidth; ++i) {
          const float want = op.reference(a.data(), b.data(), i);
          // The tolerance is absolute up to 1 and relative above it: a quotient of 8, about the
          // largest these ranges allow, may be off by 8e-6.
          ASSERT_NEAR(destination[i], want, 1e-6f * std::max(1.0f, std::fabs(want))) << "element " << i;
        }
        if (!inPlace) {
          EXPECT_EQ(out.back(), -123.0f) << "wrote past the end";
          EXPECT_EQ(work, a) << "changed its source";
        }
      }
    }
  }
}

TEST_F(VectorTest, SimpleValues) {
  const std::vector<float> twos(4, 2.0f), ones(4, 1.0f);
  std::vector<float> quotient(4);
  ASSERT_EQ(vectorDivide(context, twos.data(), ones.data(), quotient.data(), 4), DSP_OK);
  EXPECT_EQ(quotient, std::vector<float>(4, 0.5f)) << "the first argument is the divisor";

  // Four (re, im) pairs: 3+4i, i, -1 and -2i. The last three lie on the axes, which the positive
  // random values of the size test never reach.
  const float bins[] = {3.0f, 4.0f, 0.0f, 1.0f, -1.0f, 0.0f, 0.0f, -2.0f};
  float magnitude[4], phase[4];
  ASSERT_EQ(vectorComplexMagnitude(context, bins, magnitude, 4), DSP_OK);
  ASSERT_EQ(vectorComplexPhase(context, bins, phase, 4), DSP_OK);
  EXPECT_FLOAT_EQ(magnitude[0], 5.0f);
  EXPECT_FLOAT_EQ(magnitude[1], 1.0f);
  EXPECT_FLOAT_EQ(magnitude[3], 2.0f);
  EXPECT_FLOAT_EQ(phase[0], std::atan2(4.0f, 3.0f));
  EXPECT_FLOAT_EQ(phase[1], static_cast<float>(M_PI / 2));
  EXPECT_FLOAT_EQ(phase[2], static_cast<float>(M_PI));
  EXPECT_FLOAT_EQ(phase[3], static_cast<float>(-M_PI / 2));
}

// The status is the number expected in the printed line; the wrapper itself returns -1 whatever
// the status.
struct Refusal {
  const char* what;
  std::function<int(FFTContext&)> call;
  int status;
};

// Kept at namespace scope so that the lambdas below can use the arrays without capturing them.
// Eight floats serve as four complex elements or as at least four real ones.
float g_in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
float g_zeroDivisor[4] = {1, 0, 1, 1};
float g_out[8];

// The cases expect -8 for a null pointer, -6 for a zero or negative length, and a positive 6 for a
// zero divisor, where the division still runs.
const Refusal kRefusals[] = {
    {"multiply null source", [](FFTContext& c) { return vectorMultiply(c, nullptr, g_in, g_out, 4); }, -8},
    {"multiplyConstant null destination",
     [](FFTContext& c) { return vectorMultiplyConstant(c, g_in, 2.0f, nullptr, 4); }, -8},
    {"addConstant zero length", [](FFTContext& c) { return vectorAddConstant(c, g_in, 1.0f, g_out, 0); }, -6},
    {"divide negative length", [](FFTContext& c) { return vectorDivide(c, g_in, g_in, g_out, -1); }, -6},
    {"divide by zero", [](FFTContext& c) { return vectorDivide(c, g_zeroDivisor, g_in, g_out, 4); }, 6},
    {"magnitude null source", [](FFTContext& c) { return vectorComplexMagnitude(c, nullptr, g_out, 4); }, -8},
    {"phase zero length", [](FFTContext& c) { return vectorComplexPhase(c, g_in, g_out, 0); }, -6},
    {"mulByReal null factor", [](FFTContext& c) { return vectorComplexMulByReal(c, nullptr, g_in, g_out, 4); },
     -8},
};

TEST_F(VectorTest, RefusedCallPrintsExactlyOneStatusLineAndReportsNothing) {
  TraceCapture capture;
  for (size_t i = 0; i < sizeof(kRefusals) / sizeof(kRefusals[0]); ++i) {
    const Refusal& refusal = kRefusals[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + refusal.what);
    ::testing::internal::CaptureStdout();
    const int result = refusal.call(context);
    // Reading the output also ends the capture, so each case starts its own. Comparing the whole
    // text rules out a second line as well as a wrong number.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Failed IPP call " + std::to_string(refusal.status) + "\n");
    EXPECT_EQ(result, -1);
  }
  EXPECT_TRUE(capture.lines().empty()) << "the caller makes the report";
}

TEST_F(VectorTest, DivisionByZeroStillWritesTheOtherElements) {
  ::testing::internal::CaptureStdout();
  // A result of -1 therefore does not mean an untouched destination: the quotients are 1/1, 2/0
  // and, in the last place, 4/1, and all of them are stored.
  EXPECT_EQ(vectorDivide(context, g_zeroDivisor, g_in, g_out, 4), -1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FLOAT_EQ(g_out[0], 1.0f);
  EXPECT_TRUE(std::isinf(g_out[1]));
  EXPECT_FLOAT_EQ(g_out[3], 4.0f);
}

TEST(VectorWithoutLibraryTest, UninitialisedContextFailsWithoutPrinting) {
  FFTContext context;
  float in[4] = {1, 2, 3, 4}, out[4];
  ::testing::internal::CaptureStdout();
  // With n = 2, a complex operand or result takes exactly the four floats of each array. The same
  // input serves as both a and b.
  for (const Operation& op : kOperations) EXPECT_EQ(op.run(context, in, in, out, 2), -1) << op.name;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
