#include "Spectrogram.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "DTLN-onnx.h"
#include "dspmath.h"

#ifdef SIL_DENOISE_PNG
#include <png.h>
#endif

namespace {

constexpr int kMaxColumns = 1200;
constexpr double kRangeDb = 80.0;
constexpr int kGap = 4;  // rows of background between the two panels

struct Rgb {
  unsigned char r, g, b;
};

// Dark blue through red to pale yellow.
Rgb Colour(double level) {
  static const Rgb anchors[] = {{0, 0, 4}, {40, 11, 84}, {101, 21, 110}, {159, 42, 99},
                                {212, 72, 66}, {245, 125, 21}, {250, 193, 39}, {252, 255, 164}};
  const double x = std::clamp(level, 0.0, 1.0) * (std::size(anchors) - 1);
  const size_t i = std::min(static_cast<size_t>(x), std::size(anchors) - 2);
  const double t = x - i;
  auto mix = [t](unsigned char a, unsigned char b) { return static_cast<unsigned char>(a + t * (b - a)); };
  return {mix(anchors[i].r, anchors[i + 1].r), mix(anchors[i].g, anchors[i + 1].g),
          mix(anchors[i].b, anchors[i + 1].b)};
}

// Power spectra in dB, one column per frame.
bool Analyse(FFTContext& fft, const std::vector<float>& signal, int n, int hop, std::vector<std::vector<float>>* out) {
  std::vector<float> window(n), frame(n), spectrum(n + 2), magnitude(n / 2 + 1);
  DTLNRunner::MakeHannWindow(window.data(), n);
  for (size_t start = 0; start + n <= signal.size(); start += hop) {
    for (int i = 0; i < n; ++i) frame[i] = signal[start + i] * window[i];
    if (fftForward(fft, frame.data(), spectrum.data(), n) != DSP_OK) return false;
    if (vectorComplexMagnitude(fft, spectrum.data(), magnitude.data(), n / 2 + 1) != DSP_OK) return false;
    std::vector<float> column(n / 2 + 1);
    for (size_t k = 0; k < column.size(); ++k) column[k] = 20.0f * std::log10(magnitude[k] + 1e-9f);
    out->push_back(std::move(column));
  }
  return !out->empty();
}

#ifdef SIL_DENOISE_PNG
// libpng reports errors by longjmp; nothing here changes after the setjmp.
bool EncodePng(FILE* file, int width, int height, const unsigned char* pixels) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, pixels + static_cast<size_t>(y) * width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}
#endif

}  // namespace

bool SpectrogramAvailable() {
#ifdef SIL_DENOISE_PNG
  return true;
#else
  return false;
#endif
}

bool WriteSpectrogram(const std::string& path, const std::vector<float>& before, const std::vector<float>& after,
                      int rate, std::string* error) {
#ifndef SIL_DENOISE_PNG
  (void)path, (void)before, (void)after, (void)rate;
  *error = "this build of sil-denoise cannot write PNG files (libpng was not found)";
  return false;
#else
  const int n = rate >= 32000 ? 1024 : 512;
  const size_t samples = std::min(before.size(), after.size());
  const int hop = std::max<int>(n / 4, static_cast<int>((samples / kMaxColumns) + 1));
  FFTContext fft;
  if (initFFT(fft, n) != DSP_OK) {
    *error = "the math library is not available for the spectrogram";
    return false;
  }
  std::vector<std::vector<float>> top, bottom;
  if (!Analyse(fft, before, n, hop, &top) || !Analyse(fft, after, n, hop, &bottom)) {
    *error = "the signal is too short for a spectrogram (or its transform failed)";
    return false;
  }
  float peak = -1e30f;
  for (const auto* panel : {&top, &bottom}) {
    for (const auto& column : *panel) peak = std::max(peak, *std::max_element(column.begin(), column.end()));
  }
  const int bins = n / 2 + 1, width = static_cast<int>(std::min(top.size(), bottom.size()));
  const int height = 2 * bins + kGap;
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3, 255);
  for (int p = 0; p < 2; ++p) {
    const auto& panel = p == 0 ? top : bottom;
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < bins; ++k) {
        const int y = p * (bins + kGap) + (bins - 1 - k);
        const Rgb c = Colour(1.0 + (panel[x][k] - peak) / kRangeDb);
        unsigned char* px = &pixels[(static_cast<size_t>(y) * width + x) * 3];
        px[0] = c.r, px[1] = c.g, px[2] = c.b;
      }
    }
  }

  FILE* file = fopen(path.c_str(), "wb");
  if (!file) {
    *error = "cannot create " + path;
    return false;
  }
  bool ok = EncodePng(file, width, height, pixels.data());
  if (fclose(file) != 0) ok = false;
  if (!ok) {
    *error = "writing " + path + " failed";
    std::remove(path.c_str());
  }
  return ok;
#endif
}
