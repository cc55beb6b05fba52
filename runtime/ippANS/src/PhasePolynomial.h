// atan2 of interleaved complex values four at a time (SSE2, which every
// x86-64 processor has), without branches: the angle is folded into
// [0, pi/8] by symmetries and evaluated there by a polynomial.
//
//   t = min(|x|, |y|) / max(|x|, |y|)          in [0, 1]
//   t > tan(pi/8): atan t = pi/4 + atan((t - 1) / (t + 1)), argument in [-0.42, 0],
//                  computed as (min - max) / (min + max)
//   atan u = u + u^3 P(u^2)                    Cephes' atanf coefficients
//   |y| > |x|: angle = pi/2 - angle;  sign bit of x set: angle = pi - angle;
//   the sign of y (-0 included) is the sign of the result.
//
// The polynomial is good to 2e-8 rad on its interval; with the roundings of
// the ratio and the final sum the result stays within 3e-7 rad of the exact
// angle. Written with intrinsics because the compiler's vectoriser turns the
// selects of a scalar version back into branches.
//
// The cases the folding does not cover by itself: both parts zero are taken
// as 0 / 1 and both infinite as 1 / 1, which land on atan2's values (0, pi, pi/4, 3pi/4 with the signs above); a NaN part gives NaN.
#pragma once

#include <emmintrin.h>

namespace ippans {
namespace phase_detail {

// The numbers the SSE2 and AVX2 kernels share.
constexpr float kPi = 3.14159265358979f;
constexpr float kHalfPi = 1.57079632679490f;
constexpr float kQuarterPi = 0.785398163397448f;
constexpr float kTanEighthPi = 0.414213562373095f;  // above it the ratio is folded
constexpr float kOverflowGuard = 0x1p126f;          // quarter both parts above this
constexpr float kAtanP[4] = {8.05374449538e-2f, -1.38776856032e-1f, 1.99777106478e-1f, -3.33329491539e-1f};

inline __m128 Select(__m128 mask, __m128 ifSet, __m128 ifClear) {
  return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, ifClear));
}

// The angles of four complex values given as x (real parts) and y.
inline __m128 Atan2x4(__m128 x, __m128 y) {
  const __m128 signBit = _mm_set1_ps(-0.0f);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 pi = _mm_set1_ps(kPi);
  const __m128 halfPi = _mm_set1_ps(kHalfPi);
  const __m128 quarterPi = _mm_set1_ps(kQuarterPi);

  const __m128 ax = _mm_andnot_ps(signBit, x), ay = _mm_andnot_ps(signBit, y);
  const __m128 steep = _mm_cmpgt_ps(ay, ax);
  __m128 num = _mm_min_ps(ax, ay), den = _mm_max_ps(ax, ay);
  // Both infinite (num is the smaller): as 1 / 1. Both zero: as 0 / 1. A NaN
  // part is given back at the end.
  const __m128 bothInfinite = _mm_cmpeq_ps(num, _mm_set1_ps(__builtin_huge_valf()));
  num = Select(bothInfinite, one, num);
  den = Select(_mm_or_ps(bothInfinite, _mm_cmpeq_ps(den, _mm_setzero_ps())), one, den);
  // Quartered (exactly) where num + den could overflow.
  const __m128 scale = Select(_mm_cmpgt_ps(den, _mm_set1_ps(kOverflowGuard)), _mm_set1_ps(0.25f), one);
  num = _mm_mul_ps(num, scale);
  den = _mm_mul_ps(den, scale);

  // One division: u = t, or (t - 1) / (t + 1) = (num - den) / (num + den).
  // Either form is exact in value on either side of the threshold, so its
  // rounding does not matter.
  const __m128 folded = _mm_cmpgt_ps(num, _mm_mul_ps(den, _mm_set1_ps(kTanEighthPi)));
  const __m128 u = _mm_div_ps(Select(folded, _mm_sub_ps(num, den), num), Select(folded, _mm_add_ps(num, den), den));
  const __m128 z = _mm_mul_ps(u, u);
  __m128 poly = _mm_set1_ps(kAtanP[0]);
  poly = _mm_add_ps(_mm_mul_ps(poly, z), _mm_set1_ps(kAtanP[1]));
  poly = _mm_add_ps(_mm_mul_ps(poly, z), _mm_set1_ps(kAtanP[2]));
  poly = _mm_add_ps(_mm_mul_ps(poly, z), _mm_set1_ps(kAtanP[3]));
  const __m128 p = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(poly, z), u), u);

  // angle = c +- p with c a multiple of pi/4: folding adds pi/4, steep
  // mirrors about pi/4 (c: 0 -> pi/2), a set sign bit of x mirrors about pi/2
  // (c -> pi - c, exact for these float constants).
  const __m128 negativeX = _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(x), 31));
  const __m128 half = _mm_andnot_ps(folded, steep);
  const __m128 c0 = _mm_or_ps(_mm_and_ps(folded, quarterPi), _mm_and_ps(half, halfPi));
  const __m128 c = Select(negativeX, _mm_sub_ps(pi, c0), c0);
  const __m128 flip = _mm_and_ps(_mm_xor_ps(steep, negativeX), signBit);
  const __m128 magnitude = _mm_add_ps(c, _mm_xor_ps(p, flip));
  const __m128 angle = _mm_or_ps(_mm_andnot_ps(signBit, magnitude), _mm_and_ps(signBit, y));
  return Select(_mm_cmpunord_ps(x, y), _mm_add_ps(x, y), angle);
}

}  // namespace phase_detail

// dst[i] = atan2(im, re) of the complex value at z[2i], z[2i + 1]. The last
// len % 4 values go through a zero-padded copy, so every value takes the same
// arithmetic.
inline void PhasePolynomial(const float* z, float* dst, int len) {
  int i = 0;
  for (; i + 4 <= len; i += 4) {
    const __m128 a = _mm_loadu_ps(z + 2 * i), b = _mm_loadu_ps(z + 2 * i + 4);
    const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(dst + i, phase_detail::Atan2x4(re, im));
  }
  if (i < len) {
    alignas(16) float re[4] = {}, im[4] = {}, angle[4];
    for (int k = 0; i + k < len; ++k) {
      re[k] = z[2 * (i + k)];
      im[k] = z[2 * (i + k) + 1];
    }
    _mm_store_ps(angle, phase_detail::Atan2x4(_mm_load_ps(re), _mm_load_ps(im)));
    for (int k = 0; i + k < len; ++k) dst[i + k] = angle[k];
  }
}

}  // namespace ippans
