/*
 * Takes one WAV file from reading to the finished output. DenoiseFile reads the channels, checks
 * the rate, picks the runner settings for the model's rate and passes the channels one after
 * another to DenoiseChannel, which resamples where the rates differ, runs a fresh runner and
 * resamples back. Both work on one FileOutcome: an error leaves its text in reason and returns
 * early with ok still false. Writing starts after the last channel has succeeded, so a channel
 * that fails leaves no output.
 */
#include "FileJob.h"

#include <memory>

#include "DTLN-onnx.h"
#include "DenoiseSignal.h"
#include "OutputFiles.h"
#include "Resampler.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Mixes the channels to mono; 0.2 and 0.6 give 0.4. The channels must be as long as the first,
// whose length sets the loop; no channels give an empty result.
std::vector<float> MeanOfChannels(const std::vector<std::vector<float>>& channels) {
  std::vector<float> mean(channels.empty() ? 0 : channels[0].size(), 0.0f);
  for (const auto& c : channels) {
    for (size_t i = 0; i < mean.size(); ++i) mean[i] += c[i] / channels.size();
  }
  return mean;
}

// One channel at the file's rate through a new runner at the model's rate.
bool DenoiseChannel(const std::vector<float>& in, unsigned rate, int modelRate, const RunnerSettings& s,
                    const JobContext& context, size_t channelCount, bool first, FileOutcome* outcome,
                    std::vector<float>* out) {
  const Clock::time_point start = Clock::now();
  const bool resampled = static_cast<int>(rate) != modelRate;
  std::vector<float> atModelRate;
  if (resampled && !ResampleSignal(in, rate, modelRate, &atModelRate, &outcome->reason)) return false;
  const std::vector<float>& signal = resampled ? atModelRate : in;
  // Added to the reading time DenoiseFile stored before; just the first channel is timed.
  if (first) outcome->readSeconds += Since(start);

  const Clock::time_point initStart = Clock::now();
  // A new runner for each channel, so no runner state carries over from the one before.
  DTLNRunner runner(false, context.api, s.blockLen, s.blockShift, s.useHann, s.modelType, context.runnerLog);
  const int32_t init =
      runner.InitForModelType(s.path1.c_str(), s.path2.empty() ? nullptr : s.path2.c_str(), 0);
  if (first) outcome->initSeconds = Since(initStart);
  if (init != kRunnerOk) {
    outcome->reason = "the runner cannot be initialised (result " + std::to_string(init) + ": " +
                      RunnerResultText(init) +
                      "); the model does not fit the runner or the settings - see the "
                      "report above";
    return false;
  }

  // Progress in seconds of the file's audio, its channels sharing them.
  const double secondsPerSample = 1.0 / modelRate / channelCount;
  size_t reported = 0;
  DenoiseRequest request;
  request.strength = s.strength;
  request.keepDelay = context.options->keepDelay;
  request.pipelined = context.pipelined;
  request.progress = [&](size_t done) {
    // done is a running total, while the console is given increments; a repeated total adds
    // nothing.
    if (context.console && done > reported) context.console->AddSeconds((done - reported) * secondsPerSample);
    reported = done;
  };
  if (first) outcome->firstHop = Clock::now();
  std::vector<float> processed;
  if (!DenoiseSignal(runner, signal, request, &processed, &outcome->reason)) return false;
  if (!resampled) {
    *out = std::move(processed);
    return true;
  }
  // soxr lines both conversions up with their inputs, so the processed
  // signal (its delay removed at the model's rate) comes back aligned; the
  // length is the input's.
  if (!ResampleSignal(processed, modelRate, rate, out, &outcome->reason)) return false;
  // Cuts or zero-fills whatever length the conversion gave, so the result is as long as the input
  // channel.
  out->resize(in.size(), 0.0f);
  return true;
}

}  // namespace

std::string InputRateProblem(unsigned rate) {
  if (rate >= kMinInputRate && rate <= kMaxInputRate) return {};
  return "its sample rate of " + std::to_string(rate) + " Hz is outside " + std::to_string(kMinInputRate) +
         " to " + std::to_string(kMaxInputRate) + " Hz";
}

FileOutcome DenoiseFile(const std::string& input, const std::string& output, const JobContext& context) {
  FileOutcome outcome;
  const Clock::time_point start = Clock::now();
  std::vector<std::vector<float>> channels;
  if (!ReadWaveAudio(input, &outcome.info, &channels, &outcome.reason)) return outcome;
  outcome.readSeconds = Since(start);
  outcome.reason = InputRateProblem(outcome.info.rate);
  if (!outcome.reason.empty()) return outcome;
  const int modelRate = ModelRate(*context.options, outcome.info.rate);
  const auto settings = context.settings->find(modelRate);
  if (settings == context.settings->end()) {
    outcome.reason = "no runner settings for " + std::to_string(modelRate) + " Hz";
    return outcome;
  }

  std::vector<std::vector<float>> denoised(channels.size());
  for (size_t c = 0; c < channels.size(); ++c) {
    if (!DenoiseChannel(channels[c], outcome.info.rate, modelRate, settings->second, context, channels.size(),
                        c == 0, &outcome, &denoised[c])) {
      if (channels.size() > 1) outcome.reason = "channel " + std::to_string(c + 1) + ": " + outcome.reason;
      return outcome;
    }
  }

  outcome.written = context.options->outFormatGiven ? context.options->outFormat : outcome.info.format;
  // Called with the temporary path, not output, and while this function is still running, so
  // capturing locals by reference holds.
  const auto writer = [&](const std::string& path, std::string* reason) {
    return WriteWaveAudio(path, outcome.info.rate, outcome.written, outcome.info.channelMask, denoised,
                          reason, &outcome.clipped);
  };
  if (!WriteThroughTemporary(output, writer, &outcome.reason)) return outcome;
  if (context.keepSignals) {
    outcome.before = MeanOfChannels(channels);
    outcome.after = MeanOfChannels(denoised);
  }
  // Set last, so ok is true only when the output has its final name.
  outcome.ok = true;
  return outcome;
}
