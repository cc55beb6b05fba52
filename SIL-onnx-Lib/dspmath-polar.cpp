#include "dspmath-polar.h"

#include <immintrin.h>

#include <cmath>

namespace {

// Phases up to this size are reduced by the three-part pi/2 below (Cephes'
// sinf/cosf bound); larger ones and NaN or infinity go to the C library.
constexpr float kReducedPhaseLimit = 8192.0f;

// The numbers the SSE2 and AVX2 kernels share: 2/pi, pi/2 in three parts
// (Cephes' reduction) and the sine and cosine polynomials on |r| <= pi/4.
constexpr float kTwoOverPi = 0.636619772367581f;
constexpr float kHalfPiParts[3] = {1.5703125f, 4.837512969970703125e-4f, 7.54978995489188216e-8f};
constexpr float kSinP[3] = {-1.9515295891e-4f, 8.3321608736e-3f, -1.6666654611e-1f};
constexpr float kCosP[3] = {2.443315711809948e-5f, -1.388731625493765e-3f, 4.166664568298827e-2f};

// cos and sin of four phases: p = j * pi/2 + r with |r| <= pi/4, the
// polynomials on r, and the quadrant j mod 4 choosing and signing them.
void SinCos4(__m128 phase, __m128* cosine, __m128* sine) {
  const __m128 signBit = _mm_set1_ps(-0.0f);
  const __m128i quadrant = _mm_cvtps_epi32(_mm_mul_ps(phase, _mm_set1_ps(kTwoOverPi)));
  const __m128 j = _mm_cvtepi32_ps(quadrant);
  __m128 r = _mm_sub_ps(phase, _mm_mul_ps(j, _mm_set1_ps(kHalfPiParts[0])));
  r = _mm_sub_ps(r, _mm_mul_ps(j, _mm_set1_ps(kHalfPiParts[1])));
  r = _mm_sub_ps(r, _mm_mul_ps(j, _mm_set1_ps(kHalfPiParts[2])));
  const __m128 z = _mm_mul_ps(r, r);

  __m128 s = _mm_set1_ps(kSinP[0]);
  s = _mm_add_ps(_mm_mul_ps(s, z), _mm_set1_ps(kSinP[1]));
  s = _mm_add_ps(_mm_mul_ps(s, z), _mm_set1_ps(kSinP[2]));
  s = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(s, z), r), r);
  // sin r has the sign of r on |r| <= pi/4; the sum above loses it for r = -0.
  s = _mm_or_ps(_mm_andnot_ps(signBit, s), _mm_and_ps(signBit, r));
  __m128 c = _mm_set1_ps(kCosP[0]);
  c = _mm_add_ps(_mm_mul_ps(c, z), _mm_set1_ps(kCosP[1]));
  c = _mm_add_ps(_mm_mul_ps(c, z), _mm_set1_ps(kCosP[2]));
  c = _mm_mul_ps(_mm_mul_ps(c, z), z);
  c = _mm_add_ps(_mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(z, _mm_set1_ps(0.5f))), c);

  // Quadrant 0: (c, s); 1: (-s, c); 2: (-c, -s); 3: (s, -c) as (cos, sin).
  const __m128 odd = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(quadrant, _mm_set1_epi32(1)), _mm_set1_epi32(1)));
  const __m128 sinSign = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(quadrant, _mm_set1_epi32(2)), 30));
  const __m128 cosSign = _mm_castsi128_ps(
      _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(quadrant, _mm_set1_epi32(1)), _mm_set1_epi32(2)), 30));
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

#define POLAR_AVX2 __attribute__((target("avx2")))

// SinCos4 eight phases at a time: the same operations in the same order
// (no fused multiply-adds), so the same bits.
POLAR_AVX2 void SinCos8(__m256 phase, __m256* cosine, __m256* sine) {
  const __m256 signBit = _mm256_set1_ps(-0.0f);
  const __m256i quadrant = _mm256_cvtps_epi32(_mm256_mul_ps(phase, _mm256_set1_ps(kTwoOverPi)));
  const __m256 j = _mm256_cvtepi32_ps(quadrant);
  __m256 r = _mm256_sub_ps(phase, _mm256_mul_ps(j, _mm256_set1_ps(kHalfPiParts[0])));
  r = _mm256_sub_ps(r, _mm256_mul_ps(j, _mm256_set1_ps(kHalfPiParts[1])));
  r = _mm256_sub_ps(r, _mm256_mul_ps(j, _mm256_set1_ps(kHalfPiParts[2])));
  const __m256 z = _mm256_mul_ps(r, r);

  __m256 s = _mm256_set1_ps(kSinP[0]);
  s = _mm256_add_ps(_mm256_mul_ps(s, z), _mm256_set1_ps(kSinP[1]));
  s = _mm256_add_ps(_mm256_mul_ps(s, z), _mm256_set1_ps(kSinP[2]));
  s = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(s, z), r), r);
  s = _mm256_or_ps(_mm256_andnot_ps(signBit, s), _mm256_and_ps(signBit, r));
  __m256 c = _mm256_set1_ps(kCosP[0]);
  c = _mm256_add_ps(_mm256_mul_ps(c, z), _mm256_set1_ps(kCosP[1]));
  c = _mm256_add_ps(_mm256_mul_ps(c, z), _mm256_set1_ps(kCosP[2]));
  c = _mm256_mul_ps(_mm256_mul_ps(c, z), z);
  c = _mm256_add_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(z, _mm256_set1_ps(0.5f))), c);

  const __m256i oneBit = _mm256_set1_epi32(1), twoBit = _mm256_set1_epi32(2);
  const __m256 odd = _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(quadrant, oneBit), oneBit));
  const __m256 sinSign = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_and_si256(quadrant, twoBit), 30));
  const __m256 cosSign =
      _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_and_si256(_mm256_add_epi32(quadrant, oneBit), twoBit), 30));
  // odd is all ones or all zeros per lane: the blends pick what the SSE2
  // and/andnot/or picks.
  const __m256 sinPart = _mm256_blendv_ps(s, c, odd);
  const __m256 cosPart = _mm256_blendv_ps(c, s, odd);
  *sine = _mm256_xor_ps(sinPart, _mm256_and_ps(sinSign, signBit));
  *cosine = _mm256_xor_ps(cosPart, _mm256_and_ps(cosSign, signBit));
}

// Bins4 for eight bins into spectrum[0 .. 15]. The in-lane unpacks give bins
// 0 1 4 5 and 2 3 6 7; the lane swaps put them in order.
POLAR_AVX2 void Bins8(const float* magnitude, const float* phase, float* spectrum) {
  const __m256 p = _mm256_loadu_ps(phase), m = _mm256_loadu_ps(magnitude);
  __m256 cosine, sine;
  SinCos8(p, &cosine, &sine);
  const __m256 re = _mm256_mul_ps(cosine, m), im = _mm256_mul_ps(sine, m);
  const __m256 low = _mm256_unpacklo_ps(re, im), high = _mm256_unpackhi_ps(re, im);
  _mm256_storeu_ps(spectrum, _mm256_permute2f128_ps(low, high, 0x20));
  _mm256_storeu_ps(spectrum + 8, _mm256_permute2f128_ps(low, high, 0x31));
  const __m256 absolute = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), p);
  const int outside = _mm256_movemask_ps(_mm256_cmp_ps(absolute, _mm256_set1_ps(kReducedPhaseLimit), _CMP_NLE_UQ));
  if (outside == 0) return;
  for (int k = 0; k < 8; ++k) {
    if ((outside >> k & 1) == 0) continue;
    spectrum[2 * k] = std::cos(phase[k]) * magnitude[k];
    spectrum[2 * k + 1] = std::sin(phase[k]) * magnitude[k];
  }
}

// Runs of `width` bins through bins(), the last n % width through a
// zero-padded copy with the same arithmetic.
template <int width, typename BinsFn>
inline void Rebuild(BinsFn bins, const float* magnitude, const float* phase, float* spectrum, int n) {
  int k = 0;
  for (; k + width <= n; k += width) bins(magnitude + k, phase + k, spectrum + 2 * k);
  if (k < n) {
    float m[width] = {}, p[width] = {}, out[2 * width];
    for (int i = 0; k + i < n; ++i) {
      m[i] = magnitude[k + i];
      p[i] = phase[k + i];
    }
    bins(m, p, out);
    for (int i = 0; k + i < n; ++i) {
      spectrum[2 * (k + i)] = out[2 * i];
      spectrum[2 * (k + i) + 1] = out[2 * i + 1];
    }
  }
}

using RebuildKernel = void (*)(const float*, const float*, float*, int);

RebuildKernel ChosenRebuild() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? polarToSpectrumAvx2 : polarToSpectrumSse2;
}

}  // namespace

bool polarHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

void polarToSpectrumSse2(const float* magnitude, const float* phase, float* spectrum, int n) {
  Rebuild<4>(Bins4, magnitude, phase, spectrum, n);
}

POLAR_AVX2 void polarToSpectrumAvx2(const float* magnitude, const float* phase, float* spectrum, int n) {
  Rebuild<8>(Bins8, magnitude, phase, spectrum, n);
}

void polarToSpectrum(const float* magnitude, const float* phase, float* spectrum, int n) {
  static const RebuildKernel rebuild = ChosenRebuild();
  rebuild(magnitude, phase, spectrum, n);
}

void polarToSpectrumReference(const float* magnitude, const float* phase, float* spectrum, int n) {
  for (int k = 0; k < n; ++k) {
    spectrum[2 * k] = std::cos(phase[k]) * magnitude[k];
    spectrum[2 * k + 1] = std::sin(phase[k]) * magnitude[k];
  }
}
