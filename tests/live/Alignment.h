// Finding how late a recording is, by cross-correlation through FFTW (the
// recordings of the live tests are tens of seconds long, too long for a
// sample-by-sample search), and the measures taken once aligned.
#pragma once

#include <cstddef>
#include <vector>

namespace siltest {

// The lag in [-maxLag, maxLag] at which `delayed` best matches `reference`,
// to a fraction of a sample (the server's resamplers delay by fractions). A
// recording that started late leads its reference: the lag is negative.
double CorrelationLag(const std::vector<float>& reference, const std::vector<float>& delayed, size_t maxLag);

// `delayed` advanced by `lag` samples (fractions by a phase shift; a
// negative lag delays it), cut or zero-padded to `length` samples.
std::vector<float> Aligned(const std::vector<float>& delayed, double lag, size_t length);

// SI-SDR of `processed` against `reference` after removing its lag (at most
// maxLag), over reference[from, to). *lag gets the lag found.
double AlignedSiSdrDb(const std::vector<float>& reference, const std::vector<float>& processed, size_t maxLag,
                      size_t from, size_t to, double* lag = nullptr);

// The SI-SDR of each `segment`-long stretch of reference[from, to), each
// aligned on its own (a recording that slipped once is measured rightly on
// both sides of the slip), and their median. *lags gets each stretch's lag.
struct SegmentedSiSdr {
  std::vector<double> segmentsDb;
  std::vector<double> lags;
  double medianDb = 0;
};
SegmentedSiSdr SegmentedSiSdrDb(const std::vector<float>& reference, const std::vector<float>& processed,
                                size_t maxLag, size_t from, size_t to, size_t segment);

}  // namespace siltest
