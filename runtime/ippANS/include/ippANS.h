// The math library "ippANS": the subset of Intel IPP's signal-processing API that
// the noise suppressor calls, under IPP's published names, C signatures, status
// codes and CCS packing. The library is loaded at run time (IPPImportTable); this
// header is the one declaration of its types and entry points, shared by the
// library and the import table.
//
// Conventions of every entry point:
// - The result is an IppStatus: 0 no error, > 0 a warning (the call did its work),
//   < 0 an error (nothing was written).
// - Lengths count elements (complex values for the 32fc vectors); a length <= 0
//   is ippStsSizeErr, a null pointer ippStsNullPtrErr.
// - Vector operations may run in place (destination equal to a source); other
//   overlaps are not allowed.
// - Entry points keep no global state besides the FFT plan cache, which is
//   guarded, so they may be called from any thread; one spec may serve several
//   threads at once as long as each uses its own work buffer.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef int IppStatus;
typedef float Ipp32f;
typedef unsigned char Ipp8u;
typedef struct {
  Ipp32f re;
  Ipp32f im;
} Ipp32fc;

// Opaque real-FFT specification; built by ippsFFTInit_R_32f inside the caller's
// spec memory, which must outlive every transform that uses it.
typedef struct IppsFFTSpec_R_32f IppsFFTSpec_R_32f;

typedef enum { ippAlgHintNone = 0, ippAlgHintFast = 1, ippAlgHintAccurate = 2 } IppHintAlgorithm;

// Status codes (IPP's published values).
enum {
  ippStsNoErr = 0,
  ippStsNonIntelCpu = 20,  // warning: the processor is not an Intel one
  ippStsDivByZero = 6,     // warning: a divisor was zero; the result holds +-Inf or NaN there
  ippStsSizeErr = -6,
  ippStsNullPtrErr = -8,
  ippStsFftOrderErr = -15,
  ippStsFftFlagErr = -16,
};

// Scaling flags of the real FFT (exactly one of them).
enum {
  IPP_FFT_DIV_FWD_BY_N = 1,
  IPP_FFT_DIV_INV_BY_N = 2,
  IPP_FFT_DIV_BY_SQRTN = 4,
  IPP_FFT_NODIV_BY_ANY = 8,
};

#if defined(IPPANS_BUILD)
#define IPPANS_API __attribute__((visibility("default")))
#else
#define IPPANS_API
#endif

// ippStsNonIntelCpu on a processor whose vendor is not Intel, else ippStsNoErr.
IPPANS_API IppStatus ippInit(void);
// The library runs on the calling thread whatever the count; numThr <= 0 is ippStsSizeErr.
IPPANS_API IppStatus ippSetNumThreads(int numThr);

// dst[i] = src[i] + val.
IPPANS_API IppStatus ippsAddC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pDst, int len);
// dst[i] = src[i] * val.
IPPANS_API IppStatus ippsMulC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pDst, int len);
// dst[i] = src1[i] * src2[i].
IPPANS_API IppStatus ippsMul_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len);
// dst[i] = src2[i] / src1[i]: the FIRST source is the divisor. A zero divisor
// gives ippStsDivByZero after the whole vector is written.
IPPANS_API IppStatus ippsDiv_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len);
// dst[i] = |src[i]|.
IPPANS_API IppStatus ippsMagnitude_32fc(const Ipp32fc* pSrc, Ipp32f* pDst, int len);
// dst[i] = atan2(im, re) of src[i], in radians.
IPPANS_API IppStatus ippsPhase_32fc(const Ipp32fc* pSrc, Ipp32f* pDst, int len);
// dst[i] = src1[i] * src2[i] (real times complex).
IPPANS_API IppStatus ippsMul_32f32fc(const Ipp32f* pSrc1, const Ipp32fc* pSrc2, Ipp32fc* pDst, int len);

// Sizes in bytes of the spec memory, the spec-init buffer and the work buffer
// for real transforms of 2^order points (order 0..27). A size of 0 means that
// buffer is not needed (its pointer may then be null).
IPPANS_API IppStatus ippsFFTGetSize_R_32f(int order, int flag, IppHintAlgorithm hint, int* pSpecSize,
                                          int* pSpecBufferSize, int* pBufferSize);
// Builds the spec inside pSpec (any alignment) and stores its address in
// *ppFFTSpec. Plans the transform once per order and process; allocates only
// while planning.
IPPANS_API IppStatus ippsFFTInit_R_32f(IppsFFTSpec_R_32f** ppFFTSpec, int order, int flag,
                                       IppHintAlgorithm hint, Ipp8u* pSpec, Ipp8u* pSpecBuffer);
// 2^order real samples -> 2^order + 2 floats in CCS layout: bin k (k = 0..N/2)
// at floats 2k (real) and 2k+1 (imaginary); bins 0 and N/2 have zero imaginary
// parts. pBuffer is the work buffer (any alignment). Allocates nothing. Source
// and destination may be the same array (of 2^order + 2 floats).
IPPANS_API IppStatus ippsFFTFwd_RToCCS_32f(const Ipp32f* pSrc, Ipp32f* pDst, const IppsFFTSpec_R_32f* pFFTSpec,
                                           Ipp8u* pBuffer);
// CCS (2^order + 2 floats, left unchanged) -> 2^order real samples.
// Allocates nothing; source and destination may be the same array.
IPPANS_API IppStatus ippsFFTInv_CCSToR_32f(const Ipp32f* pSrc, Ipp32f* pDst, const IppsFFTSpec_R_32f* pFFTSpec,
                                           Ipp8u* pBuffer);

#ifdef __cplusplus
}
#endif
