// Element-wise vector operations: plain loops the compiler vectorises (built
// with -O3 -fno-math-errno, with an AVX2 clone picked at load time), and the
// phase through its SSE2 kernel (PhasePolynomial.h) or, where the processor
// has AVX2, its eight-wide twin (PhasePolynomialAvx2.h); PhaseReference.h is
// the plain version both are tested against. Each tolerates destination == source;
// the loops carry no dependency between elements, so an in-place run computes
// the same values.
#include <cmath>

#include "PhasePolynomial.h"
#include "PhasePolynomialAvx2.h"
#include "ippANS.h"

#define IPPANS_KERNEL __attribute__((target_clones("avx2", "default")))

namespace {

IPPANS_KERNEL void AddC(const float* src, float val, float* dst, int len) {
  for (int i = 0; i < len; ++i) dst[i] = src[i] + val;
}

IPPANS_KERNEL void MulC(const float* src, float val, float* dst, int len) {
  for (int i = 0; i < len; ++i) dst[i] = src[i] * val;
}

IPPANS_KERNEL void Mul(const float* src1, const float* src2, float* dst, int len) {
  for (int i = 0; i < len; ++i) dst[i] = src1[i] * src2[i];
}

// Returns whether any divisor was zero.
IPPANS_KERNEL bool Div(const float* divisor, const float* dividend, float* dst, int len) {
  int zero = 0;
  for (int i = 0; i < len; ++i) {
    zero |= divisor[i] == 0.0f;
    dst[i] = dividend[i] / divisor[i];
  }
  return zero != 0;
}

IPPANS_KERNEL void Magnitude(const float* z, float* dst, int len) {
  for (int i = 0; i < len; ++i) {
    const float re = z[2 * i], im = z[2 * i + 1];
    dst[i] = std::sqrt(re * re + im * im);
  }
}

IPPANS_KERNEL void MulRealComplex(const float* r, const float* z, float* dst, int len) {
  for (int i = 0; i < len; ++i) {
    const float scale = r[i];
    dst[2 * i] = scale * z[2 * i];
    dst[2 * i + 1] = scale * z[2 * i + 1];
  }
}

using PhaseKernel = void (*)(const float*, float*, int);

// Chosen on first use; both kernels give the same bits. (The build without
// the phase entry point has no use for it.)
[[maybe_unused]] PhaseKernel ChosenPhaseKernel() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? ippans::PhasePolynomialAvx2 : ippans::PhasePolynomial;
}

const float* Floats(const Ipp32fc* z) { return reinterpret_cast<const float*>(z); }
float* Floats(Ipp32fc* z) { return reinterpret_cast<float*>(z); }

}  // namespace

extern "C" {

IppStatus ippsAddC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pDst, int len) {
  if (pSrc == nullptr || pDst == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  AddC(pSrc, val, pDst, len);
  return ippStsNoErr;
}

IppStatus ippsMulC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pDst, int len) {
  if (pSrc == nullptr || pDst == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  MulC(pSrc, val, pDst, len);
  return ippStsNoErr;
}

IppStatus ippsMul_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len) {
  if (pSrc1 == nullptr || pSrc2 == nullptr || pDst == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  Mul(pSrc1, pSrc2, pDst, len);
  return ippStsNoErr;
}

IppStatus ippsDiv_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len) {
  if (pSrc1 == nullptr || pSrc2 == nullptr || pDst == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  return Div(pSrc1, pSrc2, pDst, len) ? ippStsDivByZero : ippStsNoErr;
}

IppStatus ippsMagnitude_32fc(const Ipp32fc* pSrc, Ipp32f* pDst, int len) {
  if (pSrc == nullptr || pDst == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  Magnitude(Floats(pSrc), pDst, len);
  return ippStsNoErr;
}

// A test build leaves this entry point out to stand for an incomplete library.
#ifndef IPPANS_WITHOUT_PHASE
IppStatus ippsPhase_32fc(const Ipp32fc* pSrc, Ipp32f* pDst, int len) {
  if (pSrc == nullptr || pDst == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  static const PhaseKernel phase = ChosenPhaseKernel();
  phase(Floats(pSrc), pDst, len);
  return ippStsNoErr;
}
#endif

IppStatus ippsMul_32f32fc(const Ipp32f* pSrc1, const Ipp32fc* pSrc2, Ipp32fc* pDst, int len) {
  if (pSrc1 == nullptr || pSrc2 == nullptr || pDst == nullptr) return ippStsNullPtrErr;
  if (len <= 0) return ippStsSizeErr;
  MulRealComplex(pSrc1, Floats(pSrc2), Floats(pDst), len);
  return ippStsNoErr;
}

}  // extern "C"
