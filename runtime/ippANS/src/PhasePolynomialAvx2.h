// The phase kernel of PhasePolynomial.h eight values at a time, for
// processors with AVX2 (the caller checks). The same operations in the same
// order without fused multiply-adds, so each angle is bit for bit the one the
// SSE2 kernel gives; the reasoning behind the folding is written there.
#pragma once

#include <immintrin.h>

#include "PhasePolynomial.h"

#define IPPANS_AVX2 __attribute__((target("avx2")))

namespace ippans {
namespace phase_detail {

// The masks are all ones or all zeros per lane, so a blend picks exactly what
// the SSE2 kernel's and/andnot/or picks, in one instruction.
IPPANS_AVX2 inline __m256 Select8(__m256 mask, __m256 ifSet, __m256 ifClear) {
  return _mm256_blendv_ps(ifClear, ifSet, mask);
}

IPPANS_AVX2 inline __m256 Atan2x8(__m256 x, __m256 y) {
  const __m256 signBit = _mm256_set1_ps(-0.0f);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 pi = _mm256_set1_ps(kPi);
  const __m256 halfPi = _mm256_set1_ps(kHalfPi);
  const __m256 quarterPi = _mm256_set1_ps(kQuarterPi);

  const __m256 ax = _mm256_andnot_ps(signBit, x), ay = _mm256_andnot_ps(signBit, y);
  const __m256 steep = _mm256_cmp_ps(ay, ax, _CMP_GT_OQ);
  __m256 num = _mm256_min_ps(ax, ay), den = _mm256_max_ps(ax, ay);
  const __m256 bothInfinite = _mm256_cmp_ps(num, _mm256_set1_ps(__builtin_huge_valf()), _CMP_EQ_OQ);
  num = Select8(bothInfinite, one, num);
  den = Select8(_mm256_or_ps(bothInfinite, _mm256_cmp_ps(den, _mm256_setzero_ps(), _CMP_EQ_OQ)), one, den);
  const __m256 scale = Select8(_mm256_cmp_ps(den, _mm256_set1_ps(kOverflowGuard), _CMP_GT_OQ), _mm256_set1_ps(0.25f), one);
  num = _mm256_mul_ps(num, scale);
  den = _mm256_mul_ps(den, scale);

  const __m256 folded = _mm256_cmp_ps(num, _mm256_mul_ps(den, _mm256_set1_ps(kTanEighthPi)), _CMP_GT_OQ);
  const __m256 u =
      _mm256_div_ps(Select8(folded, _mm256_sub_ps(num, den), num), Select8(folded, _mm256_add_ps(num, den), den));
  const __m256 z = _mm256_mul_ps(u, u);
  __m256 poly = _mm256_set1_ps(kAtanP[0]);
  poly = _mm256_add_ps(_mm256_mul_ps(poly, z), _mm256_set1_ps(kAtanP[1]));
  poly = _mm256_add_ps(_mm256_mul_ps(poly, z), _mm256_set1_ps(kAtanP[2]));
  poly = _mm256_add_ps(_mm256_mul_ps(poly, z), _mm256_set1_ps(kAtanP[3]));
  const __m256 p = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(poly, z), u), u);

  const __m256 negativeX = _mm256_castsi256_ps(_mm256_srai_epi32(_mm256_castps_si256(x), 31));
  const __m256 half = _mm256_andnot_ps(folded, steep);
  const __m256 c0 = _mm256_or_ps(_mm256_and_ps(folded, quarterPi), _mm256_and_ps(half, halfPi));
  const __m256 c = Select8(negativeX, _mm256_sub_ps(pi, c0), c0);
  const __m256 flip = _mm256_and_ps(_mm256_xor_ps(steep, negativeX), signBit);
  const __m256 magnitude = _mm256_add_ps(c, _mm256_xor_ps(p, flip));
  const __m256 angle = _mm256_or_ps(_mm256_andnot_ps(signBit, magnitude), _mm256_and_ps(signBit, y));
  return Select8(_mm256_cmp_ps(x, y, _CMP_UNORD_Q), _mm256_add_ps(x, y), angle);
}

// The angles of the eight complex values at z[0 .. 15]. The in-lane
// shuffles leave the values in the order 0 1 4 5 2 3 6 7; the angles are put
// back in order by swapping the middle pairs.
IPPANS_AVX2 inline __m256 Phase8(const float* z) {
  const __m256 a = _mm256_loadu_ps(z), b = _mm256_loadu_ps(z + 8);
  const __m256 re = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  const __m256 im = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(Atan2x8(re, im)), _MM_SHUFFLE(3, 1, 2, 0)));
}

}  // namespace phase_detail

// dst[i] = atan2(im, re) of the complex value at z[2i], z[2i + 1]; the last
// len % 8 values go through a zero-padded copy.
IPPANS_AVX2 inline void PhasePolynomialAvx2(const float* z, float* dst, int len) {
  int i = 0;
  for (; i + 8 <= len; i += 8) _mm256_storeu_ps(dst + i, phase_detail::Phase8(z + 2 * i));
  if (i < len) {
    alignas(32) float padded[16] = {}, angle[8];
    for (int k = 0; i + k < len; ++k) {
      padded[2 * k] = z[2 * (i + k)];
      padded[2 * k + 1] = z[2 * (i + k) + 1];
    }
    _mm256_store_ps(angle, phase_detail::Phase8(padded));
    for (int k = 0; i + k < len; ++k) dst[i + k] = angle[k];
  }
}

}  // namespace ippans

#undef IPPANS_AVX2
