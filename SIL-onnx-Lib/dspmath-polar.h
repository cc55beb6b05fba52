// Spectrum from polar form: the rebuild step of the magnitude-and-phase frame
// algorithms, bin k = (cos(P[k]) * M[k], sin(P[k]) * M[k]), in the CCS layout
// of dspmath.h (2n floats, real part first).
//
// polarToSpectrum is the one the runner uses: polarToSpectrumAvx2 where the
// processor has AVX2 (polarHasAvx2), else polarToSpectrumSse2. The two give
// the same bits, eight or four bins at a time with their own sine and cosine,
// within a few float ulps of the C library's sinf and cosf; phases beyond
// +-8192 rad, where the range reduction loses precision, and non-finite ones
// go through the C library. polarToSpectrumReference is the plain loop they
// are tested against. polarToSpectrumAvx2 needs a processor with AVX2.
//
// All allocate nothing, run on the calling thread and keep no state;
// spectrum must not overlap magnitude or phase.
#pragma once

bool polarHasAvx2();
void polarToSpectrumSse2(const float* magnitude, const float* phase, float* spectrum, int n);
void polarToSpectrumAvx2(const float* magnitude, const float* phase, float* spectrum, int n);
void polarToSpectrum(const float* magnitude, const float* phase, float* spectrum, int n);
void polarToSpectrumReference(const float* magnitude, const float* phase, float* spectrum, int n);
