/*
 * Runs real FFTs and vector operations by calling through the import table held in an FFTContext.
 * initFFT loads the library, asks it for buffer sizes, allocates the buffers and builds the spec;
 * both transforms go through RunTransform, which calls initFFT again when the length changes. The
 * vector operations use only the loaded table, so they work for a vector of another length than
 * the context's. Library statuses are reduced to success or failure in Succeeded, the setting of
 * the thread count excepted.
 */
#include "dspmath.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zel/Report.h"
#include "zelrt/zelrt.h"

namespace {

constexpr int kFailed = -1;
constexpr wchar_t kScope[] = L"dspmath";
// Alignment of the three buffers: a cache line, enough for any vector unit.
constexpr size_t kBufferAlignment = 64;

// The library's status rule: no error and the non-Intel-processor warning
// succeed; every other status, warnings included, fails with one line.
bool Succeeded(IppStatus status) {
  if (status == ippStsNoErr || status == ippStsNonIntelCpu) return true;
  std::printf("Failed IPP call %d\n", status);
  return false;
}

int Check(IppStatus status) { return Succeeded(status) ? DSP_OK : kFailed; }

// aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up: 100
// bytes become (100 + 63) / 64 * 64 = 128. The memory must go back through std::free.
uint8_t* AllocateBuffer(int32_t size) {
  const size_t rounded = (static_cast<size_t>(size) + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
  return static_cast<uint8_t*>(std::aligned_alloc(kBufferAlignment, rounded));
}

// spec points into specMemory, so it is dropped along with it. Nulling the pointers lets this run
// again on the same context, as it does when the destructor follows a failed initFFT.
void ReleaseBuffers(FFTContext& context) {
  context.spec = nullptr;
  std::free(context.workBuffer);
  std::free(context.specMemory);
  std::free(context.specInitBuffer);
  context.workBuffer = nullptr;
  context.specMemory = nullptr;
  context.specInitBuffer = nullptr;
}

// The line comes in as a parameter because __LINE__ written here would name this helper instead of
// the place that failed.
void ReportFailure(int line, const wchar_t* message) {
  zel::ReportAssertion(ZEL_SOURCE, line, kScope, 0, message);
}

using Transform = decltype(IPPImportTable::ippsFFTFwd_RToCCS_32f);

// The entry is passed as a pointer to member and looked up only at the call, because initFFT may
// load the table first; a function pointer read by the caller could predate that load. A length of
// 480 gets order 8, and as 1 << 8 is 256 the transform is refused even when initFFT succeeded.
// Length 0 on a fresh context matches the stored 0, skips initFFT and fails the same test, since 1
// << 0 is 1.
int RunTransform(FFTContext& context, Transform IPPImportTable::*entry, const float* source, float* destination,
                 int length, int line, const wchar_t* initFailure) {
  if (context.length != length && initFFT(context, length) != DSP_OK) {
    ReportFailure(line, initFailure);
    return kFailed;
  }
  // Only powers of two are transformed; 31 and up would overflow the shift.
  if (context.order < 0 || context.order > 30 || context.length != (1 << context.order)) return kFailed;
  // initFFT stores the length before the steps that can fail, so a second call with the same
  // length does not retry it and ends here without a report.
  if (context.spec == nullptr) return kFailed;
  return Check((context.ipp.*entry)(source, destination, context.spec, context.workBuffer));
}

}  // namespace

FFTContext::~FFTContext() {
  ReleaseBuffers(*this);
  ipp.Unload();
}

int initFFT(FFTContext& context, int length) {
  // Releasing first leaves spec null on every failing return below, so a context that was ready
  // does not keep a spec of the old length.
  ReleaseBuffers(context);
  context.length = length;
  // No order exists for a length below 1; -1 lets the library refuse it.
  context.order = length > 0 ? static_cast<int32_t>(std::log(static_cast<double>(length)) / std::log(2.0)) : -1;

  if (context.ipp.Load() != zel::ZEL_OK) {
    ReportFailure(__LINE__, L"initFFT() - check if the proper IPP DLL is available");
    return kFailed;
  }
  // ippInit selects the library's code for this processor, so it runs before the size query and
  // the building of the spec.
  if (!Succeeded(context.ipp.ippInit())) {
    ReportFailure(__LINE__, L"initFFT() - ippInit() failed");
    return kFailed;
  }
  context.ipp.ippSetNumThreads(1);  // status not examined: a hint only

  // The order, flag and hint must match those given to ippsFFTInit_R_32f below, since the sizes
  // are valid only for them. The flag puts the 1/length factor into the inverse transform, which
  // is why fftInverse does no scaling itself.
  if (!Succeeded(context.ipp.ippsFFTGetSize_R_32f(context.order, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone,
                                                  &context.specSize, &context.specInitBufferSize,
                                                  &context.workBufferSize))) {
    ReportFailure(__LINE__, L"initFFT() - ippsFFTGetSize_R_32f() failed");
    return kFailed;
  }

  context.specMemory = AllocateBuffer(context.specSize);
  if (context.specInitBufferSize > 0) context.specInitBuffer = AllocateBuffer(context.specInitBufferSize);
  if (context.workBufferSize > 0) {
    context.workBuffer = AllocateBuffer(context.workBufferSize);
    if (context.workBuffer != nullptr) std::memset(context.workBuffer, 0, context.workBufferSize);
  }
  // An allocation that failed reaches the library as a null pointer, which it
  // refuses with a status of its own.

  if (!Succeeded(context.ipp.ippsFFTInit_R_32f(&context.spec, context.order, IPP_FFT_DIV_INV_BY_N,
                                               ippAlgHintNone, context.specMemory, context.specInitBuffer))) {
    // RunTransform takes a non-null spec to mean ready, so whatever the failed call may have
    // stored is cleared. The buffers stay until the next initFFT or the destructor.
    context.spec = nullptr;
    ReportFailure(__LINE__, L"initFFT() - ippsFFTInit_R_32f() failed");
    return kFailed;
  }
  return DSP_OK;
}

int fftForward(FFTContext& context, const float* source, float* destination, int length) {
  return RunTransform(context, &IPPImportTable::ippsFFTFwd_RToCCS_32f, source, destination, length, __LINE__,
                      L"fftForward() - initFFT() failed");
}

int fftInverse(FFTContext& context, const float* source, float* destination, int length) {
  return RunTransform(context, &IPPImportTable::ippsFFTInv_CCSToR_32f, source, destination, length, __LINE__,
                      L"fftInverse() - initFFT() failed");
}

namespace {

// Ipp32fc is two adjacent floats, real then imaginary, so the interleaved arrays are passed
// without copying, and the counts that go with them are pairs.
const Ipp32fc* AsComplex(const float* z) { return reinterpret_cast<const Ipp32fc*>(z); }
Ipp32fc* AsComplex(float* z) { return reinterpret_cast<Ipp32fc*>(z); }

}  // namespace

// The vector operations need only the library; a table that is not loaded
// (the context was never initialised) fails without calling anything.

int vectorMultiply(FFTContext& context, const float* a, const float* b, float* destination, int n) {
  if (context.ipp.module == nullptr) return kFailed;
  return Check(context.ipp.ippsMul_32f(a, b, destination, n));
}

int vectorMultiplyConstant(FFTContext& context, const float* a, float value, float* destination, int n) {
  if (context.ipp.module == nullptr) return kFailed;
  return Check(context.ipp.ippsMulC_32f(a, value, destination, n));
}

int vectorAddConstant(FFTContext& context, const float* a, float value, float* destination, int n) {
  if (context.ipp.module == nullptr) return kFailed;
  return Check(context.ipp.ippsAddC_32f(a, value, destination, n));
}

// ippsDiv_32f divides its second source by its first, so the arguments go through in the order
// received: divisor 4 and dividend 2 give 0.5.
int vectorDivide(FFTContext& context, const float* divisor, const float* dividend, float* destination, int n) {
  if (context.ipp.module == nullptr) return kFailed;
  return Check(context.ipp.ippsDiv_32f(divisor, dividend, destination, n));
}

int vectorComplexMagnitude(FFTContext& context, const float* z, float* destination, int n) {
  if (context.ipp.module == nullptr) return kFailed;
  return Check(context.ipp.ippsMagnitude_32fc(AsComplex(z), destination, n));
}

int vectorComplexPhase(FFTContext& context, const float* z, float* destination, int n) {
  if (context.ipp.module == nullptr) return kFailed;
  return Check(context.ipp.ippsPhase_32fc(AsComplex(z), destination, n));
}

int vectorComplexMulByReal(FFTContext& context, const float* r, const float* z, float* destination, int n) {
  if (context.ipp.module == nullptr) return kFailed;
  return Check(context.ipp.ippsMul_32f32fc(r, AsComplex(z), AsComplex(destination), n));
}
