// The microphone's silence gate: which bins count as speech for each block
// length, the energy floor, and the block from which silence is declared.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DTLN-onnx.h"
#include "streams/SilenceGate.h"

namespace {

// A runner with nothing but what the gate uses: its block length, its
// transform and the spectrum buffer (borrowed from the test, handed back
// before the runner goes).
class GateRunner {
 public:
  explicit GateRunner(int length)
      : runner(false, nullptr, length, length / 4, false, 5, stderr), spectrum(length + 2) {
    EXPECT_EQ(initFFT(runner.fft, length), DSP_OK);
    runner.block_len = length;
    runner.in_blockFFT = spectrum.data();
  }
  ~GateRunner() { runner.in_blockFFT = nullptr; }
  DTLNRunner runner;

 private:
  std::vector<float> spectrum;
};

std::vector<float> Tone(int length, int bin, float amplitude) {
  std::vector<float> block(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i)
    block[static_cast<size_t>(i)] = amplitude * static_cast<float>(std::cos(2.0 * M_PI * bin * i / length));
  return block;
}

TEST(SilenceGateTest, SpeechBandBinsPerBlockLength) {
  struct Case {
    int length;
    int firstBin;  // first and last complex bin counted as speech band
    int lastBin;
  } cases[] = {{256, 2, 12}, {512, 3, 24}, {1024, 5, 48}};
  for (const Case& c : cases) {
    GateRunner gate(c.length);
    for (int bin : {c.firstBin - 1, c.firstBin, c.lastBin, c.lastBin + 1}) {
      SCOPED_TRACE(testing::Message() << "block " << c.length << ", bin " << bin);
      std::vector<float> block = Tone(c.length, bin, 0.5f);
      float silence = 1.0f;
      EXPECT_FALSE(GateSilence(gate.runner, block.data(), c.length / 4, 0.008f, &silence));
      const bool speech = bin >= c.firstBin && bin <= c.lastBin;
      EXPECT_FLOAT_EQ(silence, speech ? 0.0f : 1.008f);
    }
  }
}

TEST(SilenceGateTest, ABlockBelowTheEnergyFloorCountsAsSilenceEvenInTheBand) {
  GateRunner gate(512);
  std::vector<float> whisper = Tone(512, 10, 1e-4f);
  float silence = 0.0f;
  GateSilence(gate.runner, whisper.data(), 128, 0.008f, &silence);
  EXPECT_FLOAT_EQ(silence, 0.008f);
}

TEST(SilenceGateTest, SilenceIsDeclaredAtThe626thBlockAndEndsWithSpeech) {
  GateRunner gate(512);
  const float hopSeconds = 128.0f / 16000.0f;
  float silence = 0.0f;
  const std::vector<float> hum = Tone(512, 1, 0.3f);  // energy, but no speech
  for (int n = 1; n <= 630; ++n) {
    std::vector<float> block = hum;
    const bool gated = GateSilence(gate.runner, block.data(), 128, hopSeconds, &silence);
    ASSERT_EQ(gated, n >= 626) << "block " << n;
    if (gated) {
      for (int i = 0; i < 128; ++i) ASSERT_EQ(block[static_cast<size_t>(i)], 0.0f);
      EXPECT_EQ(block[128], hum[128]);  // only the hop is silenced
    }
  }
  std::vector<float> speech = Tone(512, 8, 0.3f);
  EXPECT_FALSE(GateSilence(gate.runner, speech.data(), 128, hopSeconds, &silence));
  EXPECT_EQ(silence, 0.0f);
  EXPECT_EQ(speech[0], 0.3f);
}

TEST(SilenceGateTest, ARunnerWithoutATransformGatesNothing) {
  DTLNRunner runner(false, nullptr, 512, 128, false, 5, stderr);
  runner.block_len = 512;
  std::vector<float> block(512, 0.0f);
  float silence = 10.0f;
  EXPECT_FALSE(GateSilence(runner, block.data(), 128, 0.008f, &silence));
  EXPECT_EQ(silence, 10.0f);
}

}  // namespace
