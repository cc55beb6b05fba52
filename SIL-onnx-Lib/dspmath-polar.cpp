#include "dspmath-polar.h"

#include <emmintrin.h>

#include <cmath>

namespace {

// Phases up to this size are reduced by the three-part pi/2 below (Cephes'
// sinf/cosf bound); larger ones and NaN or infinity go to the C library.
constexpr float kReducedPhaseLimit = 8192.0f;

// cos and sin of four phases: p = j * pi/2 + r with |r| <= pi/4, the
// polynomials on r, and the quadrant j mod 4 choosing and signing them.
void SinCos4(__m128 phase, __m128* cosine, __m128* sine) {
  const __m128 signBit = _mm_set1_ps(-0.0f);
  const __m128i quadrant = _mm_cvtps_epi32(_mm_mul_ps(phase, _mm_set1_ps(0.636619772367581f)));
  const __m128 j = _mm_cvtepi32_ps(quadrant);
  __m128 r = _mm_sub_ps(phase, _mm_mul_ps(j, _mm_set1_ps(1.5703125f)));
  r = _mm_sub_ps(r, _mm_mul_ps(j, _mm_set1_ps(4.837512969970703125e-4f)));
  r = _mm_sub_ps(r, _mm_mul_ps(j, _mm_set1_ps(7.54978995489188216e-8f)));
  const __m128 z = _mm_mul_ps(r, r);

  __m128 s = _mm_set1_ps(-1.9515295891e-4f);
  s = _mm_add_ps(_mm_mul_ps(s, z), _mm_set1_ps(8.3321608736e-3f));
  s = _mm_add_ps(_mm_mul_ps(s, z), _mm_set1_ps(-1.6666654611e-1f));
  s = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(s, z), r), r);
  // sin r has the sign of r on |r| <= pi/4; the sum above loses it for r = -0.
  s = _mm_or_ps(_mm_andnot_ps(signBit, s), _mm_and_ps(signBit, r));
  __m128 c = _mm_set1_ps(2.443315711809948e-5f);
  c = _mm_add_ps(_mm_mul_ps(c, z), _mm_set1_ps(-1.388731625493765e-3f));
  c = _mm_add_ps(_mm_mul_ps(c, z), _mm_set1_ps(4.166664568298827e-2f));
  c = _mm_mul_ps(_mm_mul_ps(c, z), z);
  c = _mm_add_ps(_mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(z, _mm_set1_ps(0.5f))), c);

  // Quadrant 0: (c, s); 1: (-s, c); 2: (-c, -s); 3: (s, -c) as (cos, sin).
  const __m128 odd = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(quadrant, _mm_set1_epi32(1)), _mm_set1_epi32(1)));
  const __m128 sinSign = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(quadrant, _mm_set1_epi32(2)), 30));
  const __m128 cosSign =
      _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(_mm_add_epi32(quadrant, _mm_set1_epi32(1)), _mm_set1_epi32(2)), 30));
  const __m128 sinPart = _mm_or_ps(_mm_and_ps(odd, c), _mm_andnot_ps(odd, s));
  const __m128 cosPart = _mm_or_ps(_mm_and_ps(odd, s), _mm_andnot_ps(odd, c));
  *sine = _mm_xor_ps(sinPart, _mm_and_ps(sinSign, signBit));
  *cosine = _mm_xor_ps(cosPart, _mm_and_ps(cosSign, signBit));
}

// Four bins into spectrum[0 .. 7]; lanes whose phase the reduction cannot
// take are redone with the C library.
void Bins4(const float* magnitude, const float* phase, float* spectrum) {
  const __m128 p = _mm_loadu_ps(phase), m = _mm_loadu_ps(magnitude);
  __m128 cosine, sine;
  SinCos4(p, &cosine, &sine);
  const __m128 re = _mm_mul_ps(cosine, m), im = _mm_mul_ps(sine, m);
  _mm_storeu_ps(spectrum, _mm_unpacklo_ps(re, im));
  _mm_storeu_ps(spectrum + 4, _mm_unpackhi_ps(re, im));
  // !(|p| <= limit) is also true for NaN.
  const __m128 absolute = _mm_andnot_ps(_mm_set1_ps(-0.0f), p);
  const int outside = _mm_movemask_ps(_mm_cmpnle_ps(absolute, _mm_set1_ps(kReducedPhaseLimit)));
  if (outside == 0) return;
  for (int k = 0; k < 4; ++k) {
    if ((outside >> k & 1) == 0) continue;
    spectrum[2 * k] = std::cos(phase[k]) * magnitude[k];
    spectrum[2 * k + 1] = std::sin(phase[k]) * magnitude[k];
  }
}

}  // namespace

void polarToSpectrum(const float* magnitude, const float* phase, float* spectrum, int n) {
  int k = 0;
  for (; k + 4 <= n; k += 4) Bins4(magnitude + k, phase + k, spectrum + 2 * k);
  if (k < n) {
    // The last n % 4 bins through a zero-padded copy, with the same arithmetic.
    float m[4] = {}, p[4] = {}, bins[8];
    for (int i = 0; k + i < n; ++i) {
      m[i] = magnitude[k + i];
      p[i] = phase[k + i];
    }
    Bins4(m, p, bins);
    for (int i = 0; k + i < n; ++i) {
      spectrum[2 * (k + i)] = bins[2 * i];
      spectrum[2 * (k + i) + 1] = bins[2 * i + 1];
    }
  }
}

void polarToSpectrumReference(const float* magnitude, const float* phase, float* spectrum, int n) {
  for (int k = 0; k < n; ++k) {
    spectrum[2 * k] = std::cos(phase[k]) * magnitude[k];
    spectrum[2 * k + 1] = std::sin(phase[k]) * magnitude[k];
  }
}
