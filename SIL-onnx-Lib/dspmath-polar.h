// Spectrum from polar form: the rebuild step of the magnitude-and-phase frame
// algorithms, bin k = (cos(P[k]) * M[k], sin(P[k]) * M[k]), in the CCS layout
// of dspmath.h (2n floats, real part first).
//
// polarToSpectrum is the one the runner uses: four bins at a time (SSE2,
// every x86-64 processor has it) with its own sine and cosine, within a few
// float ulps of the C library's sinf and cosf; phases beyond +-8192 rad, where
// its range reduction loses precision, and non-finite ones go through the C
// library. polarToSpectrumReference is the plain loop it is tested against.
//
// Both allocate nothing, run on the calling thread and keep no state;
// spectrum must not overlap magnitude or phase.
#pragma once

void polarToSpectrum(const float* magnitude, const float* phase, float* spectrum, int n);
void polarToSpectrumReference(const float* magnitude, const float* phase, float* spectrum, int n);
