// Real FFT in CCS layout on FFTW single precision. ippsFFTInit_R_32f records
// the order, the scaling and the shared plans in the caller's spec memory; the
// transforms run those plans on the caller's arrays with FFTW's new-array
// execute, so they allocate nothing.
//
// A plan expects the alignment it was made with (fftwf_malloc's) and an
// out-of-place pair. Arrays that differ - misaligned, or source and destination
// being one array - go through the work buffer, whose layout is
//   [slack to a 64-byte boundary][spectrum: n/2 + 1 complex, padded][n reals].
// The inverse always copies its input there, since c2r destroys its input; the
// scaling by 1/n is folded into that copy.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "FFTPlanCache.h"
#include "ippANS.h"

struct IppsFFTSpec_R_32f {
  uint32_t magic;
  int order;
  int n;
  float forwardScale;
  float inverseScale;
  fftwf_plan forward;
  fftwf_plan inverse;
};

namespace {

constexpr uint32_t kSpecMagic = 0x46465452;  // "RTFF"
constexpr size_t kAlign = 64;

size_t SpectrumFloats(int n) { return static_cast<size_t>(n / 2 + 1) * 2; }
// The spectrum area padded so the real area behind it starts aligned too.
size_t SpectrumAreaFloats(int n) {
  const size_t perLine = kAlign / sizeof(float);
  return (SpectrumFloats(n) + perLine - 1) / perLine * perLine;
}

template <typename T>
T* AlignUp(T* pointer, size_t alignment) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
  return reinterpret_cast<T*>((address + alignment - 1) / alignment * alignment);
}

struct WorkAreas {
  float* spectrum;
  float* real;
};

WorkAreas Areas(Ipp8u* buffer, int n) {
  float* spectrum = reinterpret_cast<float*>(AlignUp(buffer, kAlign));
  return {spectrum, spectrum + SpectrumAreaFloats(n)};
}

bool ValidFlag(int flag) {
  return flag == IPP_FFT_DIV_FWD_BY_N || flag == IPP_FFT_DIV_INV_BY_N || flag == IPP_FFT_DIV_BY_SQRTN ||
         flag == IPP_FFT_NODIV_BY_ANY;
}

bool ValidOrder(int order) { return order >= 0 && order <= ippans::kMaxFFTOrder; }

bool Aligned(const float* p) { return fftwf_alignment_of(const_cast<float*>(p)) == 0; }

bool Overlap(const float* a, size_t aFloats, const float* b, size_t bFloats) {
  const uintptr_t a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + bFloats * sizeof(float) && b0 < a0 + aFloats * sizeof(float);
}

// The scaling passes are the only arithmetic of ours on the transform path.
#define IPPANS_KERNEL __attribute__((target_clones("avx2", "default")))

IPPANS_KERNEL void Scale(float* data, size_t count, float scale) {
  for (size_t i = 0; i < count; ++i) data[i] *= scale;
}

IPPANS_KERNEL void MultiplyInto(const float* __restrict src, float* __restrict dst, size_t count, float scale) {
  for (size_t i = 0; i < count; ++i) dst[i] = src[i] * scale;
}

void CopyScaled(const float* src, float* dst, size_t count, float scale) {
  if (scale == 1.0f) {
    std::memcpy(dst, src, count * sizeof(float));
    return;
  }
  MultiplyInto(src, dst, count, scale);
}

const IppsFFTSpec_R_32f* Usable(const IppsFFTSpec_R_32f* spec) {
  return spec->magic == kSpecMagic && spec->forward != nullptr && spec->inverse != nullptr ? spec : nullptr;
}

}  // namespace

extern "C" {

IppStatus ippsFFTGetSize_R_32f(int order, int flag, IppHintAlgorithm /*hint*/, int* pSpecSize,
                               int* pSpecBufferSize, int* pBufferSize) {
  if (pSpecSize == nullptr || pSpecBufferSize == nullptr || pBufferSize == nullptr) return ippStsNullPtrErr;
  if (!ValidOrder(order)) return ippStsFftOrderErr;
  if (!ValidFlag(flag)) return ippStsFftFlagErr;
  const int n = 1 << order;
  *pSpecSize = static_cast<int>(sizeof(IppsFFTSpec_R_32f) + alignof(IppsFFTSpec_R_32f) - 1);
  *pSpecBufferSize = 0;  // plans are made on scratch arrays of the plan cache
  *pBufferSize = static_cast<int>(kAlign - 1 + (SpectrumAreaFloats(n) + static_cast<size_t>(n)) * sizeof(float));
  return ippStsNoErr;
}

IppStatus ippsFFTInit_R_32f(IppsFFTSpec_R_32f** ppFFTSpec, int order, int flag, IppHintAlgorithm /*hint*/,
                            Ipp8u* pSpec, Ipp8u* /*pSpecBuffer*/) {
  if (ppFFTSpec == nullptr || pSpec == nullptr) return ippStsNullPtrErr;
  if (!ValidOrder(order)) return ippStsFftOrderErr;
  if (!ValidFlag(flag)) return ippStsFftFlagErr;

  const ippans::FFTPlans plans = ippans::PlansForOrder(order);
  if (plans.forward == nullptr || plans.inverse == nullptr) return ippStsFftOrderErr;

  const int n = 1 << order;
  const float byN = 1.0f / static_cast<float>(n);
  const float bySqrtN = static_cast<float>(1.0 / std::sqrt(static_cast<double>(n)));
  IppsFFTSpec_R_32f* spec = AlignUp(reinterpret_cast<IppsFFTSpec_R_32f*>(pSpec), alignof(IppsFFTSpec_R_32f));
  spec->magic = kSpecMagic;
  spec->order = order;
  spec->n = n;
  spec->forwardScale = flag == IPP_FFT_DIV_FWD_BY_N ? byN : flag == IPP_FFT_DIV_BY_SQRTN ? bySqrtN : 1.0f;
  spec->inverseScale = flag == IPP_FFT_DIV_INV_BY_N ? byN : flag == IPP_FFT_DIV_BY_SQRTN ? bySqrtN : 1.0f;
  spec->forward = plans.forward;
  spec->inverse = plans.inverse;
  *ppFFTSpec = spec;
  return ippStsNoErr;
}

IppStatus ippsFFTFwd_RToCCS_32f(const Ipp32f* pSrc, Ipp32f* pDst, const IppsFFTSpec_R_32f* pFFTSpec,
                                Ipp8u* pBuffer) {
  if (pSrc == nullptr || pDst == nullptr || pFFTSpec == nullptr || pBuffer == nullptr) return ippStsNullPtrErr;
  const IppsFFTSpec_R_32f* spec = Usable(pFFTSpec);
  if (spec == nullptr) return ippStsNullPtrErr;
  const int n = spec->n;
  const size_t spectrumFloats = SpectrumFloats(n);
  const WorkAreas work = Areas(pBuffer, n);

  const float* in = pSrc;
  if (!Aligned(pSrc) || Overlap(pSrc, n, pDst, spectrumFloats)) {
    std::memcpy(work.real, pSrc, static_cast<size_t>(n) * sizeof(float));
    in = work.real;
  }
  float* out = Aligned(pDst) ? pDst : work.spectrum;
  fftwf_execute_dft_r2c(spec->forward, const_cast<float*>(in), reinterpret_cast<fftwf_complex*>(out));
  if (out != pDst) std::memcpy(pDst, out, spectrumFloats * sizeof(float));
  if (spec->forwardScale != 1.0f) Scale(pDst, spectrumFloats, spec->forwardScale);
  return ippStsNoErr;
}

IppStatus ippsFFTInv_CCSToR_32f(const Ipp32f* pSrc, Ipp32f* pDst, const IppsFFTSpec_R_32f* pFFTSpec,
                                Ipp8u* pBuffer) {
  if (pSrc == nullptr || pDst == nullptr || pFFTSpec == nullptr || pBuffer == nullptr) return ippStsNullPtrErr;
  const IppsFFTSpec_R_32f* spec = Usable(pFFTSpec);
  if (spec == nullptr) return ippStsNullPtrErr;
  const int n = spec->n;
  const WorkAreas work = Areas(pBuffer, n);

  CopyScaled(pSrc, work.spectrum, SpectrumFloats(n), spec->inverseScale);
  float* out = Aligned(pDst) ? pDst : work.real;
  fftwf_execute_dft_c2r(spec->inverse, reinterpret_cast<fftwf_complex*>(work.spectrum), out);
  if (out != pDst) std::memcpy(pDst, out, static_cast<size_t>(n) * sizeof(float));
  return ippStsNoErr;
}

}  // extern "C"
