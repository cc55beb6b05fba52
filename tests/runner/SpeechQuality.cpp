/*
 * Makes test signals and measures how well processing kept them. Speech and sound files pass
 * through command-line tools into a temporary WAV file, which is read into floats and deleted. The
 * noise and hum generators depend only on their arguments, so a seed repeats its signal. A typical
 * path mixes speech with noise at a chosen ratio, has the mixture processed elsewhere, then finds
 * the delay and scores the overlapping samples.
 */
#include "SpeechQuality.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "devices/WaveFile.h"

namespace {

// Holds no single quote, because SpeakWith puts the text between single quotes on a shell command
// line.
constexpr const char* kSpeechText =
    "The quick brown fox jumps over the lazy dog. Noise suppression keeps the voice and removes the steady hiss "
    "behind it. Seven bright lamps were glowing in the quiet harbour at night.";

bool HaveTool(const char* tool) {
  const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

double Power(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  // Mean square rather than a sum, so that signals of different lengths compare; an empty signal
  // counts as 0 instead of dividing by zero.
  return x.empty() ? 0.0 : sum / static_cast<double>(x.size());
}

}  // namespace

std::vector<float> MakeTestSpeech(int rate, std::string* why) {
  // Fixed voice, speed and pitch: the same samples on every run.
  return SpeakWith("en", kSpeechText, rate, why);
}

std::vector<float> SpeakWith(const std::string& voice, const std::string& text, int rate, std::string* why) {
  for (const char* tool : {"espeak-ng", "sox"}) {
    if (!HaveTool(tool)) {
      *why = std::string(tool) + " is not installed";
      return {};
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/sil-speech-XXXXXX";
  // mkdtemp writes the unique name over the X's in place, so dir must be a writable string, and
  // the paths below are built only afterwards.
  if (!mkdtemp(dir.data())) {
    *why = "cannot make a temporary folder";
    return {};
  }
  const std::string raw = dir + "/speech-raw.wav", out = dir + "/speech.wav";
  // sox runs only if espeak-ng succeeded. Its gain step scales the peak to -6 dB, which is
  // 10^(-6/20), about 0.5 of full scale.
  const std::string command = "espeak-ng -v '" + voice + "' -s 150 -p 50 -w '" + raw + "' '" + text +
                              "' && sox '" + raw + "' -r " + std::to_string(rate) + " -c 1 -b 16 '" + out +
                              "' gain -n -6";
  std::vector<float> speech;
  if (std::system(command.c_str()) != 0) {
    *why = "espeak-ng or sox failed";
  } else {
    uint32_t fileRate = 0, frames = 0;
    uint16_t bits = 0, channels = 0;
    uint8_t* data = nullptr;
    float** buffers = nullptr;
    if (ReadWaveFile(out.c_str(), &fileRate, &bits, &channels, &frames, &data, &buffers) && channels == 1 &&
        static_cast<int>(fileRate) == rate) {
      speech.assign(buffers[0], buffers[0] + frames);
    } else {
      *why = "the synthesised speech could not be read";
    }
    // The samples were copied into speech above, so the reader's buffers are no longer needed.
    ReleaseWaveData(channels, data, buffers);
  }
  std::remove(raw.c_str());
  std::remove(out.c_str());
  // rmdir removes only an empty folder, so both files have to go first.
  rmdir(dir.c_str());
  return speech;
}

std::vector<float> ReadSound(const std::string& path, int rate, std::string* why) {
  if (!HaveTool("sox")) {
    *why = "sox is not installed";
    return {};
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/sil-sound-XXXXXX";
  if (!mkdtemp(dir.data())) {
    *why = "cannot make a temporary folder";
    return {};
  }
  const std::string out = dir + "/sound.wav";
  const std::string command =
      "sox '" + path + "' -r " + std::to_string(rate) + " -c 1 -b 16 '" + out + "' 2>/dev/null";
  std::vector<float> sound;
  uint32_t fileRate = 0, frames = 0;
  uint16_t bits = 0, channels = 0;
  uint8_t* data = nullptr;
  float** buffers = nullptr;
  if (std::system(command.c_str()) != 0) {
    *why = "sox cannot read " + path;
  } else if (ReadWaveFile(out.c_str(), &fileRate, &bits, &channels, &frames, &data, &buffers) &&
             channels == 1) {
    // Only the channel count is checked here; the rate is left to sox's -r option.
    sound.assign(buffers[0], buffers[0] + frames);
  } else {
    *why = "the converted " + path + " could not be read";
  }
  ReleaseWaveData(channels, data, buffers);
  std::remove(out.c_str());
  rmdir(dir.c_str());
  return sound;
}

std::vector<float> Hum(size_t samples, int rate, double fundamentalHz, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * M_PI);
  std::vector<double> sum(samples, 0.0);
  // The limit itself is excluded: a 50 Hz hum has harmonics 1 to 79, since 80 * 50 is not below
  // 4000.
  for (int h = 1; h * fundamentalHz < 4000.0; ++h) {
    // One phase is drawn per harmonic, in order, so a seed gives the same phases whatever the
    // number of samples.
    const double p = phase(generator), w = 2.0 * M_PI * fundamentalHz * h / rate;
    for (size_t i = 0; i < samples; ++i) sum[i] += std::sin(w * static_cast<double>(i) + p) / h;
  }
  return std::vector<float>(sum.begin(), sum.end());
}

std::vector<float> Looped(const std::vector<float>& clip, size_t samples) {
  std::vector<float> out(samples, 0.0f);
  // The test for an empty clip comes before the modulo, which would otherwise divide by zero; such
  // a clip gives silence.
  for (size_t i = 0; !clip.empty() && i < samples; ++i) out[i] = clip[i % clip.size()];
  return out;
}

std::vector<float> WhiteNoise(size_t samples, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::vector<float> noise(samples);
  for (float& v : noise) v = gauss(generator);
  return noise;
}

std::vector<float> PinkNoise(size_t samples, unsigned seed) {
  const std::vector<float> white = WhiteNoise(samples, seed);
  std::vector<float> pink(samples);
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  for (size_t i = 0; i < samples; ++i) {
    const double w = white[i];
    // b0 to b5 are one-pole filters that each remember their own past. The closer the factor is to
    // 1, the slower the decay and the lower the frequencies it favours, and their sum approximates
    // the 1/f slope.
    b0 = 0.99886 * b0 + w * 0.0555179;
    b1 = 0.99332 * b1 + w * 0.0750759;
    b2 = 0.96900 * b2 + w * 0.1538520;
    b3 = 0.86650 * b3 + w * 0.3104856;
    b4 = 0.55000 * b4 + w * 0.5329522;
    b5 = -0.7616 * b5 - w * 0.0168980;
    pink[i] = static_cast<float>(b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
    // Set after the sum, so that b6 adds the previous sample's white value, not this one's.
    b6 = w * 0.115926;
  }
  return pink;
}

std::vector<float> MixAtSnr(const std::vector<float>& speech, const std::vector<float>& noise, double snrDb) {
  // Solves scale^2 * noise power = speech power / 10^(snrDb/10). With speech power 0.01, noise
  // power 1 and 10 dB the scale is sqrt(0.001), about 0.032. The noise must not be silent and must
  // be at least as long as the speech.
  const double scale = std::sqrt(Power(speech) / (Power(noise) * std::pow(10.0, snrDb / 10.0)));
  std::vector<float> mixed(speech.size());
  for (size_t i = 0; i < speech.size(); ++i) mixed[i] = speech[i] + static_cast<float>(scale * noise[i]);
  return mixed;
}

double SiSdr(const std::vector<float>& reference, const std::vector<float>& estimate) {
  double dot = 0.0, energy = 0.0;
  for (size_t i = 0; i < reference.size(); ++i) {
    dot += static_cast<double>(reference[i]) * estimate[i];
    energy += static_cast<double>(reference[i]) * reference[i];
  }
  // The least-squares gain of the reference within the estimate, which makes the score ignore
  // loudness. For reference {1, 0} and estimate {0.5, 0.5} alpha is 0.5, target and distortion are
  // both 0.25, and the result is 0 dB.
  const double alpha = energy > 0 ? dot / energy : 0.0;
  double target = 0.0, distortion = 0.0;
  for (size_t i = 0; i < reference.size(); ++i) {
    const double t = alpha * reference[i];
    target += t * t;
    distortion += (estimate[i] - t) * (estimate[i] - t);
  }
  // The floor keeps a perfect estimate from dividing by zero.
  return 10.0 * std::log10(target / std::max(distortion, 1e-20));
}

size_t FindDelay(const std::vector<float>& reference, const std::vector<float>& delayed, size_t maxLag) {
  size_t best = 0;
  double bestCorrelation = -1e300;
  for (size_t lag = 0; lag <= maxLag && lag < delayed.size(); ++lag) {
    double correlation = 0.0;
    for (size_t i = 0; i + lag < delayed.size() && i < reference.size(); ++i) {
      correlation += static_cast<double>(reference[i]) * delayed[i + lag];
    }
    // Strictly greater, so the smallest of equally good lags wins. The sign counts: a
    // polarity-inverted copy does not match at its true delay.
    if (correlation > bestCorrelation) {
      bestCorrelation = correlation;
      best = lag;
    }
  }
  return best;
}

double AlignedSiSdr(const std::vector<float>& reference, const std::vector<float>& processed, size_t maxLag,
                    size_t* delayOut) {
  const size_t delay = FindDelay(reference, processed, maxLag);
  if (delayOut) *delayOut = delay;
  // The delay never exceeds processed's size, so the subtraction cannot wrap. With 1000 samples on
  // both sides and a delay of 100, 900 are compared.
  const size_t length = std::min(reference.size(), processed.size() - delay);
  const std::vector<float> ref(reference.begin(), reference.begin() + length);
  const std::vector<float> est(processed.begin() + delay, processed.begin() + delay + length);
  return SiSdr(ref, est);
}
