// Reproducible test signals: n floats drawn uniformly from [low, high) by a
// Mersenne Twister seeded with `seed`, so a seed names one signal.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

inline std::vector<float> UniformNoise(size_t n, unsigned seed, float low, float high) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(low, high);
  std::vector<float> values(n);
  for (float& x : values) x = uniform(generator);
  return values;
}
