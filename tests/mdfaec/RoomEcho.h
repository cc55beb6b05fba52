// A synthetic room for echo tests: an impulse response with a direct path and
// a decaying diffuse tail, the echo it makes of a far-end signal, and levels.
#pragma once

#include <cstddef>
#include <vector>

struct RoomShape {
  double directDelayMs;  // speaker to microphone, including the playback delay
  double tailMs = 250;   // length of the diffuse tail after the direct path
  double directGain = 0.5;
  double tailToDirectDb = -3;  // energy of the tail against that of the direct path
};

// Impulse response at `rate`: the direct path, then seeded Gaussian noise
// decaying by 60 dB over the tail.
std::vector<float> RoomResponse(const RoomShape& shape, int rate, unsigned seed);

// signal convolved with response, cut to the signal's length (FFTW).
std::vector<float> Convolve(const std::vector<float>& signal, const std::vector<float>& response);

// Mean power of x[begin, end) in dB (full scale 1.0 = 0 dB).
double PowerDb(const std::vector<float>& x, size_t begin, size_t end);
