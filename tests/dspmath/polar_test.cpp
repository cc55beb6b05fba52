// The polar kernels against their plain versions: the phase (atan2) of the
// math library through vectorComplexPhase and its SSE2 and AVX2 kernels one
// by one, and the spectrum rebuild from magnitude and phase (SSE2, AVX2 and
// the one chosen at run time), over sizes that leave every tail length,
// values over many magnitudes, and the special values atan2, sin and cos
// define.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "IppTestLoader.h"
#include "PhasePolynomial.h"
#include "PhasePolynomialAvx2.h"
#include "PhaseReference.h"
#include "dspmath-polar.h"
#include "dspmath.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const int kSizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 257, 513, 1000};

// Uniform mantissas times powers of two from 2^-30 to 2^30, either sign.
std::vector<float> Spread(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::vector<float> values(count);
  for (float& v : values) v = std::ldexp(mantissa(generator), exponent(generator));
  return values;
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

using PhaseFn = void (*)(const float* z, float* dst, int len);
struct PhaseKernel {
  const char* name;
  PhaseFn run;  // nullptr: the math library's entry point
};

// The kernels this processor can run, and the library's entry point.
std::vector<PhaseKernel> PhaseKernels() {
  std::vector<PhaseKernel> kernels = {{"vectorComplexPhase", nullptr}, {"sse2", ippans::PhasePolynomial}};
  if (HasAvx2()) kernels.push_back({"avx2", ippans::PhasePolynomialAvx2});
  return kernels;
}

using RebuildFn = void (*)(const float*, const float*, float*, int);
struct RebuildKernel {
  const char* name;
  RebuildFn run;
};

std::vector<RebuildKernel> RebuildKernels() {
  std::vector<RebuildKernel> kernels = {{"polarToSpectrum", polarToSpectrum}, {"sse2", polarToSpectrumSse2}};
  if (polarHasAvx2()) kernels.push_back({"avx2", polarToSpectrumAvx2});
  return kernels;
}

// Same value, NaN for NaN, and the sign of a zero kept; else within tolerance.
::testing::AssertionResult Close(float got, float want, float tolerance) {
  if (std::isnan(want)) {
    return std::isnan(got) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << got << " not NaN";
  }
  if (want == 0.0f && (got != 0.0f || std::signbit(got) != std::signbit(want))) {
    return ::testing::AssertionFailure() << got << " is not " << want;
  }
  if (std::fabs(got - want) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " vs " << want << " (off by " << std::fabs(got - want) << ")";
}

class PolarTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(initFFT(context, 512), DSP_OK); }
  void Phase(const PhaseKernel& kernel, const float* z, float* dst, int n) {
    if (kernel.run) {
      kernel.run(z, dst, n);
    } else {
      ASSERT_EQ(vectorComplexPhase(context, z, dst, n), DSP_OK);
    }
  }
  IppTestLoader loader;
  FFTContext context;
};

// Well below the 1e-6 rad the runner can tell apart; the float result itself
// is only good to 1.2e-7 near pi.
constexpr float kPhaseTolerance = 3e-7f;

TEST_F(PolarTest, PhaseMatchesReferenceOverSizes) {
  for (const PhaseKernel& kernel : PhaseKernels()) {
    for (int n : kSizes) {
      SCOPED_TRACE(std::string(kernel.name) + " n=" + std::to_string(n));
      const std::vector<float> z = Spread(2 * static_cast<size_t>(n), n);
      std::vector<float> want(n), got(n + 1, -123.0f);  // one guard element behind
      ippans::PhaseReference(z.data(), want.data(), n);
      Phase(kernel, z.data(), got.data(), n);
      for (int i = 0; i < n; ++i) ASSERT_TRUE(Close(got[i], want[i], kPhaseTolerance)) << "element " << i;
      EXPECT_EQ(got.back(), -123.0f) << "wrote past the end";
    }
  }
}

TEST_F(PolarTest, PhaseOfSpecialValuesIsAtan2s) {
  const float parts[] = {0.0f,    -0.0f, 1.0f,     -1.0f, 0.4142f, -2.4142f, 1e-45f,
                         -1e-40f, 3e38f, -3.4e38f, kInf,  -kInf,   kNaN};
  // Every pair of parts, as (re, im): their number is not a multiple of 4,
  // so the pairs cross vector and tail positions alike.
  std::vector<float> z;
  for (float y : parts) {
    for (float x : parts) {
      z.push_back(x);
      z.push_back(y);
    }
  }
  const int n = static_cast<int>(z.size() / 2);
  for (const PhaseKernel& kernel : PhaseKernels()) {
    SCOPED_TRACE(kernel.name);
    std::vector<float> got(n);
    Phase(kernel, z.data(), got.data(), n);
    for (int i = 0; i < n; ++i) {
      const float x = z[2 * i], y = z[2 * i + 1];
      EXPECT_TRUE(Close(got[i], std::atan2(y, x), kPhaseTolerance)) << "case " << i << ": y=" << y << " x=" << x;
    }
  }
}

void ExpectSpectrumNear(const std::vector<float>& got, const std::vector<float>& want,
                        const std::vector<float>& magnitude) {
  for (size_t i = 0; i < want.size(); ++i) {
    // sin and cos of a float are good to a few ulps; scaled by the magnitude.
    const float tolerance = 2.5e-7f * std::fabs(magnitude[i / 2]);
    ASSERT_TRUE(Close(got[i], want[i], tolerance)) << "float " << i << " (phase bin " << i / 2 << ")";
  }
}

TEST(PolarToSpectrum, MatchesReferenceOverSizesAndPhaseRanges) {
  // Phase ranges: the model's usual +-pi, factors that take it further, and
  // beyond the range reduction (the C library then takes over).
  for (const RebuildKernel& kernel : RebuildKernels()) {
    for (float range : {3.2f, 100.0f, 8190.0f, 1e6f}) {
      for (int n : kSizes) {
        SCOPED_TRACE(std::string(kernel.name) + " range=" + std::to_string(range) + " n=" + std::to_string(n));
        std::mt19937 generator(n);
        std::uniform_real_distribution<float> phases(-range, range), magnitudes(0.0f, 4.0f);
        std::vector<float> magnitude(n), phase(n);
        for (int k = 0; k < n; ++k) {
          magnitude[k] = magnitudes(generator);
          phase[k] = phases(generator);
        }
        std::vector<float> want(2 * n), got(2 * n + 1, -123.0f);
        polarToSpectrumReference(magnitude.data(), phase.data(), want.data(), n);
        kernel.run(magnitude.data(), phase.data(), got.data(), n);
        EXPECT_EQ(got.back(), -123.0f) << "wrote past the end";
        got.pop_back();
        ExpectSpectrumNear(got, want, magnitude);
      }
    }
  }
}

TEST(PolarToSpectrum, SpecialPhasesAndMagnitudes) {
  const std::vector<float> phase = {0.0f, -0.0f, 1.5707964f, -3.1415927f, 8192.0f, -8192.5f, 1e30f,
                                    kInf, -kInf, kNaN,       0.5f,        0.5f,    0.5f};
  const std::vector<float> magnitude = {1.0f, 2.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, kInf, kNaN};
  const int n = static_cast<int>(phase.size());
  std::vector<float> want(2 * n);
  polarToSpectrumReference(magnitude.data(), phase.data(), want.data(), n);
  for (const RebuildKernel& kernel : RebuildKernels()) {
    SCOPED_TRACE(kernel.name);
    std::vector<float> got(2 * n);
    kernel.run(magnitude.data(), phase.data(), got.data(), n);
    for (int i = 0; i < 2 * n; ++i) {
      if (std::isinf(want[i])) {
        EXPECT_EQ(got[i], want[i]) << "float " << i;
      } else {
        EXPECT_TRUE(Close(got[i], want[i], 2.5e-7f)) << "float " << i << " (phase " << phase[i / 2] << ")";
      }
    }
  }
}

// The eight-wide kernels repeat the four-wide ones' operations, so the
// runner's output does not depend on the processor it runs on.
TEST(PolarKernels, Avx2GivesTheSse2Bits) {
  if (!HasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  for (int n : kSizes) {
    SCOPED_TRACE("n=" + std::to_string(n));
    const std::vector<float> z = Spread(2 * static_cast<size_t>(n), 7 * n);
    std::vector<float> sse(n), avx(n);
    ippans::PhasePolynomial(z.data(), sse.data(), n);
    ippans::PhasePolynomialAvx2(z.data(), avx.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(avx[i], sse[i]) << "phase " << i;

    std::vector<float> phase(z.begin(), z.begin() + n), magnitude(z.begin() + n, z.end());
    for (float& p : phase) p = std::fmod(p, 20.0f);
    std::vector<float> sseBins(2 * n), avxBins(2 * n);
    polarToSpectrumSse2(magnitude.data(), phase.data(), sseBins.data(), n);
    polarToSpectrumAvx2(magnitude.data(), phase.data(), avxBins.data(), n);
    for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(avxBins[i], sseBins[i]) << "float " << i;
  }
}

}  // namespace
