// Whole-signal sample-rate conversion with libsoxr (its high quality:
// 20-bit precision, linear phase, passband to 91 % of the lower Nyquist
// frequency).
#pragma once

#include <string>
#include <vector>

// Resamples a mono signal from one rate to another and flushes the
// resampler's tail. soxr holds back its own filter delay, so output sample n
// lies at time n / toRate exactly as input sample m at m / fromRate: the two
// line up without any shift. The output holds about n * toRate / fromRate
// samples (rounded up). Equal rates copy. False with *error.
bool ResampleSignal(const std::vector<float>& in, double fromRate, double toRate, std::vector<float>* out,
                    std::string* error);
