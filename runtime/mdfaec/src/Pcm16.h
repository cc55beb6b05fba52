// Float samples in [-1, 1] to and from the canceller's 16-bit frames.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace mdfaec {

constexpr float kPcm16Scale = 32768.0f;

// Saturates: beyond full scale counts as full scale, NaN as silence.
inline int16_t ToPcm16(float sample) {
  const float scaled = std::isnan(sample) ? 0.0f : sample * kPcm16Scale;
  return static_cast<int16_t>(std::lrint(std::min(std::max(scaled, -32768.0f), 32767.0f)));
}

inline float FromPcm16(int16_t sample) { return static_cast<float>(sample) / kPcm16Scale; }

inline void ToPcm16(const float* in, int16_t* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = ToPcm16(in[i]);
}

inline void FromPcm16(const int16_t* in, float* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = FromPcm16(in[i]);
}

}  // namespace mdfaec
