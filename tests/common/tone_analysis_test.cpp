// The tone measures the live tests judge lost and repeated samples by.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ToneAnalysis.h"

namespace {

constexpr double kRate = 16000;
constexpr double kHz = 1031.25;
constexpr size_t kBlock = 160;
constexpr double kW = 2 * M_PI * kHz / kRate;  // one sample's turn

// A tone whose phase at sample n is w*n + bend(n): what a path did to it.
template <typename Bend>
std::vector<float> BentTone(size_t frames, Bend bend) {
  std::vector<float> x(frames);
  for (size_t n = 0; n < frames; ++n) x[n] = static_cast<float>(0.5 * std::sin(kW * n + bend(n)));
  return x;
}

// The jumps MeasureToneJumps reports, and those of them CountSlips takes
// for lost or repeated samples.
siltest::ToneSlips Slips(const std::vector<float>& x, size_t* jumps) {
  const siltest::ToneJumps j = siltest::MeasureToneJumps(x, kHz, kRate, 0.05, 0, x.size() - 1, kBlock, 0.1);
  *jumps = j.jumps;
  return siltest::CountSlips(x, kHz, kRate, j, kBlock);
}

TEST(PhaseOffset, ALostOrRepeatedSampleShowsAsOneSamplesTurnWhereverInTheBlockItFalls) {
  for (const int sign : {+1, -1}) {
    for (const size_t within : {0u, 1u, 40u, 80u, 120u, 159u}) {
      const size_t at = 60 * kBlock + within;
      // Losing a sample advances the phase from there on by one sample's turn.
      const std::vector<float> x =
          BentTone(120 * kBlock, [&](size_t n) { return n >= at ? sign * kW : 0.0; });
      size_t jumps = 0;
      const siltest::ToneSlips slips = Slips(x, &jumps);
      EXPECT_NEAR(slips.worstOffset, kW, 0.03) << "sign " << sign << ", " << within << " into the block";
      EXPECT_GE(jumps, 1u);
      EXPECT_GE(slips.slips, 1u) << "sign " << sign << ", " << within << " into the block";
    }
  }
}

TEST(PhaseOffset, ARateChangeOrAFractionOfASampleIsNoLoss) {
  struct Case {
    const char* what;
    double shift;  // lasting phase step at the change, radians
    double ppm;    // frequency change from there on
  };
  for (const Case& c : {Case{"a fraction of a sample, as a resampler taking a new rate", 0.29 * kW, 0.0},
                        Case{"the same with the rate changed by 700 ppm", 0.29 * kW, 700.0},
                        Case{"a rate changed by 700 ppm alone", 0.0, 700.0}}) {
    const size_t at = 60 * kBlock + 37;
    const std::vector<float> x = BentTone(120 * kBlock, [&](size_t n) {
      return n < at ? 0.0 : c.shift + kW * c.ppm * 1e-6 * static_cast<double>(n - at);
    });
    EXPECT_NEAR(siltest::PhaseOffsetAt(x, kHz, kRate, at, kBlock), c.shift, 0.005) << c.what;
    size_t jumps = 0;
    const siltest::ToneSlips slips = Slips(x, &jumps);
    EXPECT_LT(slips.worstOffset, kW / 2) << c.what;
    EXPECT_EQ(slips.slips, 0u) << c.what;
  }
}

TEST(PhaseOffset, TooNearAnEndIsNotMeasured) {
  const std::vector<float> x = BentTone(40 * kBlock, [](size_t) { return 0.0; });
  EXPECT_TRUE(std::isnan(siltest::PhaseOffsetAt(x, kHz, kRate, 3 * kBlock, kBlock)));
  EXPECT_TRUE(std::isnan(siltest::PhaseOffsetAt(x, kHz, kRate, 37 * kBlock, kBlock)));
  EXPECT_NEAR(siltest::PhaseOffsetAt(x, kHz, kRate, 20 * kBlock, kBlock), 0.0, 1e-6);
}

}  // namespace
