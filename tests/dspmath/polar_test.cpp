// The polar kernels against their plain versions: the phase (atan2) of the
// math library through vectorComplexPhase, and the spectrum rebuild from
// magnitude and phase, over sizes that leave every tail length, values over
// many magnitudes, and the special values atan2, sin and cos define.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "IppTestLoader.h"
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
  IppTestLoader loader;
  FFTContext context;
};

// Well below the 1e-6 rad the runner can tell apart; the float result itself
// is only good to 1.2e-7 near pi.
constexpr float kPhaseTolerance = 3e-7f;

TEST_F(PolarTest, PhaseMatchesReferenceOverSizes) {
  for (int n : kSizes) {
    SCOPED_TRACE("n=" + std::to_string(n));
    const std::vector<float> z = Spread(2 * static_cast<size_t>(n), n);
    std::vector<float> want(n), got(n + 1, -123.0f);  // one guard element behind
    ippans::PhaseReference(z.data(), want.data(), n);
    ASSERT_EQ(vectorComplexPhase(context, z.data(), got.data(), n), DSP_OK);
    for (int i = 0; i < n; ++i) ASSERT_TRUE(Close(got[i], want[i], kPhaseTolerance)) << "element " << i;
    EXPECT_EQ(got.back(), -123.0f) << "wrote past the end";
  }
}

TEST_F(PolarTest, PhaseOfSpecialValuesIsAtan2s) {
  const float parts[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.4142f, -2.4142f, 1e-45f, -1e-40f, 3e38f, -3.4e38f,
                         kInf, -kInf, kNaN};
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
  std::vector<float> got(n);
  ASSERT_EQ(vectorComplexPhase(context, z.data(), got.data(), n), DSP_OK);
  for (int i = 0; i < n; ++i) {
    const float x = z[2 * i], y = z[2 * i + 1];
    EXPECT_TRUE(Close(got[i], std::atan2(y, x), kPhaseTolerance)) << "case " << i << ": y=" << y << " x=" << x;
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
  for (float range : {3.2f, 100.0f, 8190.0f, 1e6f}) {
    for (int n : kSizes) {
      SCOPED_TRACE("range=" + std::to_string(range) + " n=" + std::to_string(n));
      std::mt19937 generator(n);
      std::uniform_real_distribution<float> phases(-range, range), magnitudes(0.0f, 4.0f);
      std::vector<float> magnitude(n), phase(n);
      for (int k = 0; k < n; ++k) {
        magnitude[k] = magnitudes(generator);
        phase[k] = phases(generator);
      }
      std::vector<float> want(2 * n), got(2 * n + 1, -123.0f);
      polarToSpectrumReference(magnitude.data(), phase.data(), want.data(), n);
      polarToSpectrum(magnitude.data(), phase.data(), got.data(), n);
      EXPECT_EQ(got.back(), -123.0f) << "wrote past the end";
      got.pop_back();
      ExpectSpectrumNear(got, want, magnitude);
    }
  }
}

TEST(PolarToSpectrum, SpecialPhasesAndMagnitudes) {
  const std::vector<float> phase = {0.0f,  -0.0f, 1.5707964f, -3.1415927f, 8192.0f, -8192.5f, 1e30f,
                                    kInf, -kInf, kNaN, 0.5f,   0.5f,        0.5f};
  const std::vector<float> magnitude = {1.0f, 2.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                        1.0f, 1.0f, 1.0f, 0.0f, kInf, kNaN};
  const int n = static_cast<int>(phase.size());
  std::vector<float> want(2 * n), got(2 * n);
  polarToSpectrumReference(magnitude.data(), phase.data(), want.data(), n);
  polarToSpectrum(magnitude.data(), phase.data(), got.data(), n);
  for (int i = 0; i < 2 * n; ++i) {
    if (std::isinf(want[i])) {
      EXPECT_EQ(got[i], want[i]) << "float " << i;
    } else {
      EXPECT_TRUE(Close(got[i], want[i], 2.5e-7f)) << "float " << i << " (phase " << phase[i / 2] << ")";
    }
  }
}

}  // namespace
