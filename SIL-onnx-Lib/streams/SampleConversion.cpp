/*
 * Stateless loops over a mono signal that copy it into and out of interleaved 16-bit frames or
 * scan it for its peak, returning early on null pointers.
 */
#include "streams/SampleConversion.h"

#include <algorithm>
#include <cmath>

namespace {

int16_t SaturatedPcm16(float v) {
  const float scaled = v * 32768.0f;
  // Must precede the cast: the clamp would not remove a NaN, and converting one to an integer is
  // undefined.
  if (std::isnan(scaled)) return 0;
  return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

void FloatToPcm16(int16_t* destination, const float* source, int channels, int count) {
  if (destination == nullptr || source == nullptr || channels < 1) return;
  for (int i = 0; i < count; ++i) {
    const int16_t v = SaturatedPcm16(source[i]);
    destination[i * channels] = v;
    if (channels >= 2) destination[i * channels + 1] = v;
  }
}

void Pcm16ToFloat(float* destination, const int16_t* source, int channels, int count) {
  if (destination == nullptr || source == nullptr || channels < 1) return;
  for (int i = 0; i < count; ++i)
    destination[i] = static_cast<float>(static_cast<double>(source[i * channels]) * 3.0517578125e-5);
}

float PeakLevel(const float* samples, int count) {
  if (samples == nullptr || count <= 0) return 0.0f;
  float peak = 0.0f;
  // A NaN sample leaves peak as it was, since max keeps its first argument when the comparison
  // fails.
  for (int i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
  return peak;
}
