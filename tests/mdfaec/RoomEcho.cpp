/*
 * Makes a repeatable echo path from a seed, applies it to a signal by multiplying spectra, and
 * measures the levels that result.
 */
#include "RoomEcho.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

std::vector<float> RoomResponse(const RoomShape& shape, int rate, unsigned seed) {
  const size_t direct = static_cast<size_t>(std::lround(shape.directDelayMs * rate / 1000.0));
  const size_t tail = static_cast<size_t>(std::lround(shape.tailMs * rate / 1000.0));
  // The direct path sits at index direct, with silence before it and the tail right after: 5 ms at
  // 16000 Hz is index 80.
  std::vector<float> response(direct + 1 + tail, 0.0f);
  response[direct] = static_cast<float>(shape.directGain);

  std::mt19937 generator(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  // The envelope falls to 1/1000 over tail samples, 4000 of them for 250 ms at 16000 Hz.
  const double decayPerSample = std::log(1000.0) / static_cast<double>(tail);  // 60 dB in amplitude
  std::vector<double> diffuse(tail);
  double energy = 0.0;
  for (size_t i = 0; i < tail; ++i) {
    diffuse[i] = gauss(generator) * std::exp(-decayPerSample * static_cast<double>(i));
    energy += diffuse[i] * diffuse[i];
  }
  // Gain 0.5 and -3 dB give 0.25 * 0.501, about 0.125; scaling by the root of wanted / energy
  // reaches that sum whatever noise the seed drew.
  const double wanted = shape.directGain * shape.directGain * std::pow(10.0, shape.tailToDirectDb / 10.0);
  const double scale = std::sqrt(wanted / energy);
  for (size_t i = 0; i < tail; ++i) response[direct + 1 + i] = static_cast<float>(scale * diffuse[i]);
  return response;
}

std::vector<float> Convolve(const std::vector<float>& signal, const std::vector<float>& response) {
  // Padding to at least the sum of both lengths keeps the circular convolution from wrapping its
  // end onto the start.
  size_t n = 1;
  while (n < signal.size() + response.size()) n <<= 1;
  const size_t bins = n / 2 + 1;
  std::vector<double> a(n, 0.0), b(n, 0.0);
  std::vector<std::complex<double>> fa(bins), fb(bins);
  auto* ca = reinterpret_cast<fftw_complex*>(fa.data());
  auto* cb = reinterpret_cast<fftw_complex*>(fb.data());
  fftw_plan forwardA = fftw_plan_dft_r2c_1d(static_cast<int>(n), a.data(), ca, FFTW_ESTIMATE);
  fftw_plan forwardB = fftw_plan_dft_r2c_1d(static_cast<int>(n), b.data(), cb, FFTW_ESTIMATE);
  // The inverse writes back into a, so the signal held there is gone once it has run.
  fftw_plan inverse = fftw_plan_dft_c2r_1d(static_cast<int>(n), ca, a.data(), FFTW_ESTIMATE);
  std::copy(signal.begin(), signal.end(), a.begin());
  std::copy(response.begin(), response.end(), b.begin());
  fftw_execute(forwardA);
  fftw_execute(forwardB);
  for (size_t k = 0; k < bins; ++k) fa[k] *= fb[k];
  fftw_execute(inverse);
  fftw_destroy_plan(forwardA);
  fftw_destroy_plan(forwardB);
  fftw_destroy_plan(inverse);

  std::vector<float> out(signal.size());
  // FFTW leaves its transforms unscaled, so a forward and inverse pair multiplies by n.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(a[i] / static_cast<double>(n));
  return out;
}

double PowerDb(const std::vector<float>& x, size_t begin, size_t end) {
  double sum = 0.0;
  for (size_t i = begin; i < end; ++i) sum += static_cast<double>(x[i]) * x[i];
  // The 1e-30 floor makes silence read -300 dB instead of minus infinity; the range must not be
  // empty, as its length divides.
  return 10.0 * std::log10(std::max(sum / static_cast<double>(end - begin), 1e-30));
}
