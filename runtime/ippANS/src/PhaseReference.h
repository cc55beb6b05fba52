// The plain phase kernel: atan2 of every complex value through the C
// library. The vectorised kernel beside it (PhasePolynomial.h) is checked
// against this one.
#pragma once

#include <cmath>

namespace ippans {

// dst[i] = atan2(im, re) of the complex value at z[2i], z[2i + 1].
inline void PhaseReference(const float* z, float* dst, int len) {
  for (int i = 0; i < len; ++i) dst[i] = std::atan2(z[2 * i + 1], z[2 * i]);
}

}  // namespace ippans
