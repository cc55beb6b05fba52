// Signal math: a real FFT in CCS layout and element-wise vector operations on
// 32-bit floats, all computed by the math library "ippANS.dll" through the
// import table inside an FFTContext.
//
// Results: DSP_OK (0) on success, -1 on failure. A library status other than 0
// (no error) or 20 (non-Intel processor) is a failure and prints
// "Failed IPP call %d\n" with that status on standard output first. initFFT and
// the transforms' re-initialisation also make an assertion report under the
// scope "dspmath"; the vector operations report nothing else (their callers
// name the operation in a report of their own).
//
// Threads: an FFTContext belongs to one thread (the processing thread of the
// model runner that owns it); nothing is locked. The library is told to use no
// threads of its own.
//
// Real time: all memory is allocated by initFFT. The transforms (for the
// length the context was initialised with) and the vector operations allocate
// nothing; each is one call into the library.
//
// CCS layout: the spectrum of N real samples is N/2 + 1 complex bins, bin k at
// floats 2k (real) and 2k + 1 (imaginary), N + 2 floats in all; the imaginary
// parts of bins 0 and N/2 are zero. A complex value is two adjacent floats,
// real part first.
#pragma once

#include <cstdint>

#include "IPPImportTable.h"

constexpr int DSP_OK = 0;

// The state of real transforms of one length. Constructed with length 0,
// order 0, no buffers and the library not loaded; ready (spec set) exactly
// after an initFFT that succeeded. Owns its three buffers and its import table:
// the destructor frees the buffers, then unloads the library.
struct FFTContext {
  int32_t length = 0;  // transform length of the last initFFT
  int32_t order = 0;   // trunc(log2(length)); 1 << order == length for a power of two
  IppsFFTSpec_R_32f* spec = nullptr;  // built by the library inside specMemory; null when not ready
  uint8_t* workBuffer = nullptr;      // scratch of every transform, zero-filled; null when none is asked for
  uint8_t* specMemory = nullptr;      // memory the library builds the spec in
  uint8_t* specInitBuffer = nullptr;  // scratch while the spec is built; null when none is asked for
  int32_t specSize = 0;               // sizes in bytes, as the library reports them
  int32_t specInitBufferSize = 0;
  int32_t workBufferSize = 0;
  IPPImportTable ipp;

  FFTContext() = default;
  ~FFTContext();
  FFTContext(const FFTContext&) = delete;
  FFTContext& operator=(const FFTContext&) = delete;
};

// Prepares `context` for real transforms of `length` points: loads the library
// on first use (later calls keep it loaded), then rebuilds the spec and the
// buffers. Does not require a power of two (the transforms do).
int initFFT(FFTContext& context, int length);

// source: `length` real samples; destination: `length` + 2 floats (CCS), not
// scaled. A `length` other than the context's re-initialises the context first
// (this allocates). Fails without a report when `length` is not a power of two
// or the context is not ready. Source and destination must not overlap unless
// they are the same array.
int fftForward(FFTContext& context, const float* source, float* destination, int length);
// source: `length` + 2 floats (CCS, left unchanged); destination: `length` real
// samples scaled by 1/`length`, so that fftInverse(fftForward(x)) == x. Same
// length rule as fftForward; source and destination may be the same array.
int fftInverse(FFTContext& context, const float* source, float* destination, int length);

// Vector operations through the library of `context`, whose table must be
// loaded (an unloaded table fails with -1 and prints nothing). n is the element
// count (complex values for complex vectors); n <= 0 and null pointers are
// library errors. Where noted, destination may be the same array as a source.

// destination[i] = a[i] * b[i]; in place on a allowed.
int vectorMultiply(FFTContext& context, const float* a, const float* b, float* destination, int n);
// destination[i] = a[i] * value; in place allowed.
int vectorMultiplyConstant(FFTContext& context, const float* a, float value, float* destination, int n);
// destination[i] = a[i] + value; in place allowed.
int vectorAddConstant(FFTContext& context, const float* a, float value, float* destination, int n);
// destination[i] = dividend[i] / divisor[i]: the FIRST argument is the
// divisor. A zero divisor is a failure (status 6), with the whole vector
// written. In place on either source allowed.
int vectorDivide(FFTContext& context, const float* divisor, const float* dividend, float* destination, int n);
// destination[i] = |z[i]|; z holds 2n floats.
int vectorComplexMagnitude(FFTContext& context, const float* z, float* destination, int n);
// destination[i] = atan2(im(z[i]), re(z[i])) in radians; z holds 2n floats.
int vectorComplexPhase(FFTContext& context, const float* z, float* destination, int n);
// destination[i] = r[i] * z[i] (both parts scaled); z and destination hold 2n
// floats; in place on z allowed.
int vectorComplexMulByReal(FFTContext& context, const float* r, const float* z, float* destination, int n);
