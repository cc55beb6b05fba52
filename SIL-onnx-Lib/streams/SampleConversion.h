// Conversions between the streams' mono float blocks and 16-bit frames, and
// the peak measure of a block.
#pragma once

#include <cstdint>

// frame i of destination gets source[i] * 32768, truncated toward zero and
// saturated to [-32768, 32767] (so 1.0 is 32767, never a wrapped -32768), in
// its first two channel slots (the first only when channels is 1); further
// slots are not written. NaN gives 0.
void FloatToPcm16(int16_t* destination, const float* source, int channels, int count);
// destination[i] = source[i * channels] / 32768.
void Pcm16ToFloat(float* destination, const int16_t* source, int channels, int count);
// The largest of 0, the largest sample and minus the smallest; 0 for count <= 0.
float PeakLevel(const float* samples, int count);
