// sil-denoise: runs a WAV file through the noise suppression runner offline.
//
//   sil-denoise [options] in.wav out.wav
//
// The runner and its model come from the configuration (Default.silcfg in
// the configuration folder, or --config) read with the engine's own rules,
// or from model options. Multi-channel input is reduced to mono (the mean of
// its channels), as the processing paths do. The output is written at the
// input's rate and sample size (16-bit for sizes the writer has no form for)
// and, unless --keep-delay, shifted back by the runner's delay so that it
// lines up with the input. Nothing is written when the runner cannot be set
// up; the exit status is then 1 (2 for a bad command line).
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DTLN-onnx.h"
#include "DenoiseOptions.h"
#include "OrtLoader.h"
#include "Progress.h"
#include "RunnerSettings.h"
#include "Spectrogram.h"
#include "devices/WaveFile.h"
#include "platform/WideText.h"

namespace {

constexpr double kProgressMinimumSeconds = 10.0;

int Fail(const std::string& message) {
  fprintf(stderr, "sil-denoise: %s\n", message.c_str());
  return 1;
}

bool Readable(const std::wstring& path) {
  struct stat st;
  return stat(platform::NarrowUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const char* TypeName(int type) {
  switch (type) {
    case kModelTypeDTLN: return "DTLN";
    case kModelTypeSTLN: return "STLN";
    case kModelTypePHMAG: return "PHMAG";
    case kModelTypePMLN: return "PMLN";
    case kModelTypePM2LN: return "PM2LN";
    default: return "unknown";
  }
}

struct Audio {
  uint32_t rate = 0;
  uint16_t bits = 0;
  std::vector<float> mono;
};

bool ReadInput(const std::string& path, Audio* audio, std::string* error) {
  uint16_t channels = 0;
  uint32_t frames = 0;
  uint8_t* raw = nullptr;
  float** buffers = nullptr;
  const bool ok = ReadWaveFile(path.c_str(), &audio->rate, &audio->bits, &channels, &frames, &raw, &buffers);
  std::fflush(stdout);  // the reader's lines on standard output come before our own on standard error
  if (ok && channels > 0 && buffers) {
    audio->mono.assign(frames, 0.0f);
    for (uint16_t c = 0; c < channels; ++c) {
      for (uint32_t i = 0; i < frames; ++i) audio->mono[i] += buffers[c][i] / channels;
    }
  }
  ReleaseWaveData(channels, raw, buffers);
  if (!ok) *error = "cannot read the WAV file " + path;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  DenoiseOptions options;
  bool help = false;
  std::string error;
  if (!ParseDenoiseOptions(argc, argv, &options, &help, &error)) {
    fprintf(stderr, "sil-denoise: %s\n%s", error.c_str(), kDenoiseUsage);
    return 2;
  }
  if (help) {
    fputs(kDenoiseUsage, stdout);
    return 0;
  }
  if (!options.spectrogram.empty() && !SpectrogramAvailable()) {
    return Fail("--spectrogram: this build cannot write PNG files (libpng was not found)");
  }

  Audio in;
  if (!ReadInput(options.input, &in, &error)) return Fail(error);
  RunnerSettings settings;
  if (!MakeRunnerSettings(options, static_cast<int>(in.rate), &settings, &error)) return Fail(error);
  for (const std::wstring* path : {&settings.path1, &settings.path2}) {
    if (path == &settings.path2 && path->empty()) continue;
    if (!Readable(*path)) return Fail("the model file " + platform::NarrowUtf8(*path) + " does not exist");
  }
  if (settings.modelType == kModelTypeDTLN && settings.path2.empty()) {
    return Fail("model type DTLN needs a second-stage model file (--model2)");
  }

  const OrtApi* api = LoadOrtApi(&error);
  if (!api) return Fail("ONNX Runtime is not usable: " + error);

  fprintf(stderr, "sil-denoise: %s model %s%s%s, block %d, hop %d%s, strength %.0f%% (from %s)\n",
          TypeName(settings.modelType), platform::NarrowUtf8(settings.path1).c_str(),
          settings.path2.empty() ? "" : " + ", platform::NarrowUtf8(settings.path2).c_str(), settings.blockLen,
          settings.blockShift, settings.useHann ? ", Hann window" : "", settings.strength * 100.0,
          settings.source.c_str());
  DTLNRunner runner(false, api, settings.blockLen, settings.blockShift, settings.useHann, settings.modelType, stderr);
  const int32_t init =
      runner.InitForModelType(settings.path1.c_str(), settings.path2.empty() ? nullptr : settings.path2.c_str(), 0);
  std::fflush(stdout);  // the runner's banner, in order with the lines that follow
  if (init != kRunnerOk) {
    return Fail("the runner cannot be initialised (result " + std::to_string(init) + ": " + RunnerResultText(init) +
                "); the model does not fit the runner's contract or the settings - see the reports above");
  }

  // Whole hops, plus enough silence to bring the delayed tail out.
  const size_t hop = static_cast<size_t>(settings.blockShift);
  const size_t delay = options.keepDelay ? 0 : static_cast<size_t>(settings.blockLen - settings.blockShift);
  const size_t frames = in.mono.size();
  const size_t hops = (frames + delay + hop - 1) / hop;
  std::vector<float> padded(hops * hop, 0.0f), processed(hops * hop, 0.0f);
  std::copy(in.mono.begin(), in.mono.end(), padded.begin());

  {
    // The bar's line ends when it goes out of scope, before the next message.
    Progress progress(hops, !options.quiet && frames > kProgressMinimumSeconds * in.rate);
    for (size_t h = 0; h < hops; ++h) {
      const int32_t r = runner.ProcessForModelType(&padded[h * hop], &processed[h * hop], settings.strength);
      if (r != kRunnerOk) {
        return Fail("processing failed at sample " + std::to_string(h * hop) + " (result " + std::to_string(r) +
                    ": " + RunnerResultText(r) + "); see the reports above");
      }
      if (h % 64 == 0) progress.Update(h);
    }
    progress.Update(hops);
  }

  const std::vector<float> out(processed.begin() + delay, processed.begin() + delay + frames);
  const int bits = in.bits == 8 || in.bits == 16 || in.bits == 32 ? in.bits : 16;
  WriteWaveFile(options.output.c_str(), in.rate, bits, static_cast<int32_t>(out.size()), out.data());
  struct stat st;
  if (stat(options.output.c_str(), &st) != 0 || st.st_size <= 44) {
    return Fail("cannot write the output file " + options.output);
  }
  fprintf(stderr, "sil-denoise: wrote %s (%zu samples at %u Hz)\n", options.output.c_str(), out.size(), in.rate);

  if (!options.spectrogram.empty()) {
    if (!WriteSpectrogram(options.spectrogram, in.mono, out, static_cast<int>(in.rate), &error)) return Fail(error);
    fprintf(stderr, "sil-denoise: wrote %s\n", options.spectrogram.c_str());
  }
  return 0;
}
