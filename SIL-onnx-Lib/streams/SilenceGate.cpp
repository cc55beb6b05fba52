#include "streams/SilenceGate.h"

#include <algorithm>

#include "DTLN-onnx.h"

namespace {

constexpr float kSilentEnergy = 0.05f;
constexpr float kBandLowHz = 300.0f;
constexpr float kBandHighHz = 3000.0f;
constexpr float kSilenceSeconds = 5.0f;
// Bin spacing: (L / 2) * 6.25e-5 is the bins-per-hertz of a 16000 Hz
// transform of length L counted in CCS floats (two per bin).
constexpr float kBinScale = 6.25e-5f;

}  // namespace

bool GateSilence(DTLNRunner& runner, float* block, int count, float hopSeconds, float* silenceSeconds) {
  const int length = runner.block_len;
  float total = 0.0f;
  float band = 0.0f;
  float other = 0.0f;
  if (length > 0) {
    // A runner whose initialisation failed has no transform: nothing is
    // measured, nothing gated.
    if (runner.in_blockFFT == nullptr || fftForward(runner.fft, block, runner.in_blockFFT, length) != DSP_OK)
      return false;
    const float scale = static_cast<float>(length / 2) * kBinScale;
    const float* spectrum = runner.in_blockFFT;
    for (int i = 0; i < length; i += 2) {
      const float p = spectrum[i] * spectrum[i] + spectrum[i + 1] * spectrum[i + 1];
      total += p;
      const float f = static_cast<float>(i) / scale;
      if (f > kBandLowHz && f < kBandHighHz) {
        band += p;
      } else {
        other += p;
      }
    }
  }
  if (length <= 0 || total < kSilentEnergy) {
    *silenceSeconds += hopSeconds;
  } else {
    const float ratio = static_cast<float>(static_cast<double>(band) / (static_cast<double>(other) + 1e-5));
    if (ratio > runner.vadThreshold) {
      *silenceSeconds = 0.0f;
    } else {
      *silenceSeconds += hopSeconds;
    }
  }
  if (*silenceSeconds < kSilenceSeconds) return false;
  std::fill_n(block, std::max(count, 0), 0.0f);
  return true;
}
