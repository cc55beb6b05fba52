/*
 * Measures how far a recording lags its reference and how close the two are once that lag is
 * removed. The lag comes from a cross-correlation computed through Fourier transforms, with a
 * parabola giving the part below one sample. Whole samples are then removed by indexing and the
 * remainder by a phase shift, and the SI-SDR is taken over the requested range. The segmented
 * measure repeats this for each stretch, so every stretch gets its own lag.
 */
#include "Alignment.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "SpeechQuality.h"

namespace siltest {

double CorrelationLag(const std::vector<float>& reference, const std::vector<float>& delayed, size_t maxLag) {
  // Zero padding to at least the summed lengths keeps the circular correlation from folding one
  // end onto the other. Lengths 3 and 4 need 7, so n becomes 8.
  size_t n = 1;
  while (n < reference.size() + delayed.size()) n <<= 1;
  std::vector<double> a(n, 0.0), b(n, 0.0), c(n, 0.0);
  std::copy(reference.begin(), reference.end(), a.begin());
  std::copy(delayed.begin(), delayed.end(), b.begin());
  std::vector<std::complex<double>> fa(n / 2 + 1), fb(n / 2 + 1);
  // The cast is sound because std::complex<double> and fftw_complex are both two adjacent doubles,
  // real part first.
  auto* ca = reinterpret_cast<fftw_complex*>(fa.data());
  auto* cb = reinterpret_cast<fftw_complex*>(fb.data());
  fftw_plan pa = fftw_plan_dft_r2c_1d(static_cast<int>(n), a.data(), ca, FFTW_ESTIMATE);
  fftw_plan pb = fftw_plan_dft_r2c_1d(static_cast<int>(n), b.data(), cb, FFTW_ESTIMATE);
  fftw_execute(pa);
  fftw_execute(pb);
  // delayed[i + lag] ~ reference[i]: the correlation at lag is the inverse
  // transform of conj(A) B.
  for (size_t k = 0; k < fa.size(); ++k) fa[k] = std::conj(fa[k]) * fb[k];
  // FFTW does not scale its inverse, so c holds n times the correlation. Neither the place of the
  // peak nor the ratio below depends on that factor.
  fftw_plan pc = fftw_plan_dft_c2r_1d(static_cast<int>(n), ca, c.data(), FFTW_ESTIMATE);
  fftw_execute(pc);
  fftw_destroy_plan(pa);
  fftw_destroy_plan(pb);
  fftw_destroy_plan(pc);
  // Negative lags sit at the end of the circular correlation.
  const auto at = [&](long lag) {
    // The % operator keeps the sign of a negative lag, hence the added n: for lag -3 and n 8 this
    // gives (-3 + 8) % 8 = 5.
    return c[static_cast<size_t>((lag % static_cast<long>(n) + static_cast<long>(n)) % static_cast<long>(n))];
  };
  // Past half the length, one index would stand for both a positive and a negative lag. With n 8
  // the search stops at 3.
  const long limit = static_cast<long>(std::min(maxLag, n / 2 - 1));
  long best = 0;
  for (long lag = -limit; lag <= limit; ++lag) {
    // The strict comparison leaves best at 0 when the correlation is flat, as with silence.
    if (at(lag) > at(best)) best = lag;
  }
  // The peak's fraction from the parabola through it and its neighbours.
  const double left = at(best - 1), mid = at(best), right = at(best + 1);
  // Negative at a true peak. For left 6, mid 10 and right 8 it is -6, and the fraction is 0.5 * (6
  // - 8) / -6, about 0.17 towards the larger neighbour.
  const double curve = left - 2.0 * mid + right;
  const double fraction = curve < 0.0 ? 0.5 * (left - right) / curve : 0.0;
  // When the best lag sits on the search limit, a neighbour outside may be higher and push the
  // fraction past half a sample, so it is clamped.
  return static_cast<double>(best) + std::clamp(fraction, -0.5, 0.5);
}

std::vector<float> Aligned(const std::vector<float>& delayed, double lag, size_t length) {
  // Rounding down keeps the fraction in [0, 1) for negative lags too: -2.25 becomes -3 and 0.75.
  const long whole = static_cast<long>(std::floor(lag));
  const double fraction = lag - static_cast<double>(whole);
  const auto sample = [&](size_t i) {
    const long at = whole + static_cast<long>(i);
    return at >= 0 && static_cast<size_t>(at) < delayed.size() ? delayed[static_cast<size_t>(at)] : 0.0f;
  };
  std::vector<float> out(length, 0.0f);
  for (size_t i = 0; i < length; ++i) out[i] = sample(i);
  // A whole lag is finished here, with the samples copied exactly and no transform rounding.
  if (fraction == 0.0) return out;
  // Advance by the fraction: a linear phase in the spectrum.
  size_t n = 1;
  while (n < length + 64) n <<= 1;
  std::vector<double> x(n, 0.0);
  // Filled beyond length with the samples that follow, where there are any, so the last kept
  // samples are interpolated from their real neighbours.
  for (size_t i = 0; i < n; ++i) x[i] = sample(i);
  std::vector<std::complex<double>> spectrum(n / 2 + 1);
  auto* cs = reinterpret_cast<fftw_complex*>(spectrum.data());
  fftw_plan forward = fftw_plan_dft_r2c_1d(static_cast<int>(n), x.data(), cs, FFTW_ESTIMATE);
  fftw_execute(forward);
  // A positive phase growing with k moves the signal earlier, and 1/n undoes the scale of the
  // unnormalised transform pair. With n 8 and fraction 0.5, bin 1 turns by pi/8.
  for (size_t k = 0; k < spectrum.size(); ++k)
    spectrum[k] *=
        std::polar(1.0 / static_cast<double>(n), 2.0 * M_PI * static_cast<double>(k) * fraction / n);
  fftw_plan inverse = fftw_plan_dft_c2r_1d(static_cast<int>(n), cs, x.data(), FFTW_ESTIMATE);
  fftw_execute(inverse);
  fftw_destroy_plan(forward);
  fftw_destroy_plan(inverse);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<float>(x[i]);
  return out;
}

// The lag is found over the whole signals, and just the score is limited to the range. After
// clipping to the reference's length, to must not be below from.
double AlignedSiSdrDb(const std::vector<float>& reference, const std::vector<float>& processed, size_t maxLag,
                      size_t from, size_t to, double* lagOut) {
  const double lag = CorrelationLag(reference, processed, maxLag);
  if (lagOut != nullptr) *lagOut = lag;
  to = std::min(to, reference.size());
  const std::vector<float> aligned = Aligned(processed, lag, reference.size());
  const std::vector<float> ref(reference.begin() + static_cast<long>(from),
                               reference.begin() + static_cast<long>(to));
  const std::vector<float> est(aligned.begin() + static_cast<long>(from),
                               aligned.begin() + static_cast<long>(to));
  return SiSdr(ref, est);
}

SegmentedSiSdr SegmentedSiSdrDb(const std::vector<float>& reference, const std::vector<float>& processed,
                                size_t maxLag, size_t from, size_t to, size_t segment) {
  SegmentedSiSdr s;
  to = std::min(to, reference.size());
  // Only whole segments count: from 0 to 100 in steps of 30 gives stretches at 0, 30 and 60, and
  // the last 10 samples are left out. A segment of 0 yields no stretch instead of an endless loop.
  for (size_t a = from; segment > 0 && a + segment <= to; a += segment) {
    // Only this stretch of the reference: the correlation finds its lag.
    std::vector<float> stretch(reference.size(), 0.0f);
    std::copy(reference.begin() + static_cast<long>(a), reference.begin() + static_cast<long>(a + segment),
              stretch.begin() + static_cast<long>(a));
    double lag = 0;
    s.segmentsDb.push_back(AlignedSiSdrDb(stretch, processed, maxLag, a, a + segment, &lag));
    s.lags.push_back(lag);
  }
  // Without a stretch medianDb stays 0, so callers should look at segmentsDb first. An even count
  // averages the middle pair: 1, 3, 5 and 9 give 4.
  if (!s.segmentsDb.empty()) {
    std::vector<double> sorted = s.segmentsDb;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    s.medianDb = n % 2 == 1 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
  }
  return s;
}

}  // namespace siltest
