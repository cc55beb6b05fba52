#include "Spectrogram.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "DTLN-onnx.h"
#include "OutputFiles.h"
#include "dspmath.h"

namespace {

constexpr double kRangeDb = 80.0;
constexpr double kFloor = 1e-9;  // keeps the log of a silent bin finite

// Picture layout in pixels.
constexpr int kLeft = 70;    // frequency labels
constexpr int kRight = 120;  // colour bar and its labels
constexpr int kPlotWidth = 900;
constexpr int kPlotHeight = 250;
constexpr int kTitle = 30;  // above each panel
constexpr int kAxis = 40;   // below each panel: ticks, labels
constexpr int kMargin = 12;
constexpr int kWidth = kLeft + kPlotWidth + kRight;
constexpr int kHeight = 2 * (kTitle + kPlotHeight + kAxis) + kMargin;
constexpr int kBarWidth = 18;
constexpr double kFontSize = 12.0;
constexpr double kTitleFontSize = 14.0;

struct Rgb {
  double r, g, b;
};

// Dark blue through red to pale yellow, for a level from 0 (quiet) to 1.
Rgb Colour(double level) {
  static const unsigned char anchors[][3] = {{0, 0, 4},     {40, 11, 84},   {101, 21, 110}, {159, 42, 99},
                                             {212, 72, 66}, {245, 125, 21}, {250, 193, 39}, {252, 255, 164}};
  const size_t last = std::size(anchors) - 1;
  const double x = std::clamp(level, 0.0, 1.0) * last;
  const size_t i = std::min(static_cast<size_t>(x), last - 1);
  const double t = x - i;
  auto mix = [&](int k) { return (anchors[i][k] + t * (anchors[i + 1][k] - anchors[i][k])) / 255.0; };
  return {mix(0), mix(1), mix(2)};
}

uint32_t Pixel(const Rgb& c) {
  const auto byte = [](double v) {
    return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
  };
  return 0xFF000000u | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// Analysis length: 32 ms at 16 kHz, the same time at other rates, rounded up
// to a power of two.
int TransformLength(int rate) {
  int n = 256;
  while (n < 512.0 * rate / 16000.0) n *= 2;
  return n;
}

// Power spectra in dB, one column per frame, frames `hop` apart.
bool Analyse(FFTContext& fft, const std::vector<float>& signal, int n, size_t hop,
             std::vector<std::vector<float>>* out) {
  std::vector<float> window(n), frame(n), spectrum(n + 2), magnitude(n / 2 + 1);
  DTLNRunner::MakeHannWindow(window.data(), n);
  for (size_t start = 0; start + n <= signal.size(); start += hop) {
    for (int i = 0; i < n; ++i) frame[i] = signal[start + i] * window[i];
    if (fftForward(fft, frame.data(), spectrum.data(), n) != DSP_OK) return false;
    if (vectorComplexMagnitude(fft, spectrum.data(), magnitude.data(), n / 2 + 1) != DSP_OK) return false;
    std::vector<float> column(n / 2 + 1);
    for (size_t k = 0; k < column.size(); ++k) column[k] = 20.0f * std::log10(magnitude[k] + kFloor);
    out->push_back(std::move(column));
  }
  return !out->empty();
}

// A step of 1, 2 or 5 times a power of ten giving about `ticks` ticks.
double NiceStep(double range, int ticks) {
  const double raw = range / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10.0 * power;
}

std::string Number(double value, double step) {
  char text[32];
  const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, CairoDeleter>;
using Context = std::unique_ptr<cairo_t, CairoDeleter>;

// Text with its anchor point at (x, y): ax, ay 0 = left/top, 0.5 = centre, 1 = right/bottom.
void Text(cairo_t* cr, const std::string& text, double x, double y, double ax, double ay) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  cairo_move_to(cr, x - e.x_bearing - ax * e.width, y - e.y_bearing - ay * e.height);
  cairo_show_text(cr, text.c_str());
}

// One panel: the spectrogram image scaled into its plot, frame, title, axes.
void DrawPanel(cairo_t* cr, const std::vector<std::vector<float>>& columns, double peak, int top,
               const std::string& title, double seconds, double nyquist, bool timeLabel) {
  const int frames = static_cast<int>(columns.size());
  const int bins = static_cast<int>(columns[0].size());
  Surface image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, frames, bins));
  cairo_surface_flush(image.get());
  unsigned char* data = cairo_image_surface_get_data(image.get());
  const int stride = cairo_image_surface_get_stride(image.get());
  for (int x = 0; x < frames; ++x) {
    for (int k = 0; k < bins; ++k) {
      auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(bins - 1 - k) * stride);
      row[x] = Pixel(Colour(1.0 + (columns[x][k] - peak) / kRangeDb));
    }
  }
  cairo_surface_mark_dirty(image.get());

  const double plotTop = top + kTitle;
  cairo_save(cr);
  cairo_translate(cr, kLeft, plotTop);
  cairo_scale(cr, static_cast<double>(kPlotWidth) / frames, static_cast<double>(kPlotHeight) / bins);
  cairo_set_source_surface(cr, image.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);

  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, kLeft - 0.5, plotTop - 0.5, kPlotWidth + 1, kPlotHeight + 1);
  cairo_stroke(cr);
  cairo_set_font_size(cr, kTitleFontSize);
  Text(cr, title, kLeft, top + kTitle / 2.0, 0.0, 0.5);
  cairo_set_font_size(cr, kFontSize);

  // Time ticks below, frequency ticks to the left.
  const double timeStep = NiceStep(seconds, 10);
  for (double t = 0; t <= seconds + 1e-9; t += timeStep) {
    const double x = kLeft + t / seconds * kPlotWidth;
    cairo_move_to(cr, x, plotTop + kPlotHeight);
    cairo_line_to(cr, x, plotTop + kPlotHeight + 5);
    cairo_stroke(cr);
    Text(cr, Number(t, timeStep), x, plotTop + kPlotHeight + 8, 0.5, 0.0);
  }
  if (timeLabel) Text(cr, "time (s)", kLeft + kPlotWidth / 2.0, plotTop + kPlotHeight + 24, 0.5, 0.0);
  const double kHz = nyquist / 1000.0;
  const double frequencyStep = NiceStep(kHz, 5);
  for (double f = 0; f <= kHz + 1e-9; f += frequencyStep) {
    const double y = plotTop + kPlotHeight - f / kHz * kPlotHeight;
    cairo_move_to(cr, kLeft - 5, y);
    cairo_line_to(cr, kLeft, y);
    cairo_stroke(cr);
    Text(cr, Number(f, frequencyStep), kLeft - 8, y, 1.0, 0.5);
  }
  cairo_save(cr);
  cairo_translate(cr, 16, plotTop + kPlotHeight / 2.0);
  cairo_rotate(cr, -M_PI / 2);
  Text(cr, "frequency (kHz)", 0, 0, 0.5, 0.5);
  cairo_restore(cr);
}

// The colour bar beside both panels, 0 dB (the peak) at its top.
void DrawColourBar(cairo_t* cr, int top, int height) {
  const int x = kLeft + kPlotWidth + 24;
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, top, 0, top + height);
  for (int i = 0; i <= 16; ++i) {
    const Rgb c = Colour(1.0 - i / 16.0);
    cairo_pattern_add_color_stop_rgb(gradient, i / 16.0, c.r, c.g, c.b);
  }
  cairo_rectangle(cr, x, top, kBarWidth, height);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  cairo_pattern_destroy(gradient);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, x - 0.5, top - 0.5, kBarWidth + 1, height + 1);
  cairo_stroke(cr);
  for (double db = 0; db <= kRangeDb; db += 10.0) {
    const double y = top + db / kRangeDb * height;
    cairo_move_to(cr, x + kBarWidth, y);
    cairo_line_to(cr, x + kBarWidth + 5, y);
    cairo_stroke(cr);
    Text(cr, Number(db > 0 ? -db : 0.0, 10.0), x + kBarWidth + 8, y, 0.0, 0.5);  // "0", not "-0"
  }
  Text(cr, "dB re peak", x + kBarWidth / 2.0, top - 8, 0.5, 1.0);
}

}  // namespace

bool WriteSpectrogram(const std::string& path, const std::vector<float>& before,
                      const std::vector<float>& after, int rate, const std::string& beforeName,
                      const std::string& afterName, std::string* error) {
  const int n = TransformLength(rate);
  const size_t samples = std::min(before.size(), after.size());
  const size_t hop = std::max<size_t>(n / 4, (samples + kPlotWidth - 1) / kPlotWidth);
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
  const size_t frames = std::min(top.size(), bottom.size());
  top.resize(frames);
  bottom.resize(frames);
  float peak = -1e30f;
  for (const auto* panel : {&top, &bottom}) {
    for (const auto& column : *panel) peak = std::max(peak, *std::max_element(column.begin(), column.end()));
  }

  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight));
  Context cr(cairo_create(surface.get()));
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  cairo_select_font_face(cr.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  // The time axis spans the analysed frames: the last frame's end.
  const double seconds = static_cast<double>((frames - 1) * hop + n) / rate;
  const int panel = kTitle + kPlotHeight + kAxis;
  DrawPanel(cr.get(), top, peak, 0, "before: " + beforeName, seconds, rate / 2.0, false);
  DrawPanel(cr.get(), bottom, peak, panel, "after: " + afterName, seconds, rate / 2.0, true);
  DrawColourBar(cr.get(), kTitle, panel + kPlotHeight);
  cairo_surface_flush(surface.get());
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    *error = std::string("drawing the spectrogram failed: ") + cairo_status_to_string(cairo_status(cr.get()));
    return false;
  }
  std::string reason;
  const bool ok = WriteThroughTemporary(
      path,
      [&](const std::string& temporary, std::string* why) {
        const cairo_status_t status = cairo_surface_write_to_png(surface.get(), temporary.c_str());
        if (status != CAIRO_STATUS_SUCCESS) *why = cairo_status_to_string(status);
        return status == CAIRO_STATUS_SUCCESS;
      },
      &reason);
  if (!ok) *error = "cannot write the spectrogram " + path + ": " + reason;
  return ok;
}
