// FFTW plans of the real transforms, made once per order and process and
// shared by every spec of that order: FFTW runs one plan on several array
// pairs at once (new-array execute is thread-safe), while planning is not,
// hence the lock. A spec lives in caller memory that is freed without a call
// into the library, so specs only point at plans owned here; the plans are
// destroyed when the library is unloaded.
#pragma once

#include <fftw3.h>

namespace ippans {

constexpr int kMaxFFTOrder = 27;

struct FFTPlans {
  fftwf_plan forward = nullptr;  // n reals -> n/2 + 1 complex, out of place, arrays aligned as fftwf_malloc
  fftwf_plan inverse = nullptr;  // n/2 + 1 complex -> n reals, out of place, destroys its input
};

// The plans of 2^order points (0 <= order <= kMaxFFTOrder), made on first use;
// both null when FFTW could not plan.
FFTPlans PlansForOrder(int order);

}  // namespace ippans
