// One input file through the noise suppressor: read, each channel resampled
// to the model's rate, through a runner of its own, resampled back and
// lined up, written in the output's format under a temporary name.
#pragma once

#include <onnxruntime_c_api.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "DenoiseOptions.h"
#include "Progress.h"
#include "RunnerSettings.h"
#include "WavAudio.h"

// Input rates accepted.
constexpr unsigned kMinInputRate = 8000;
constexpr unsigned kMaxInputRate = 96000;

// Empty when an input at this rate can be processed, else the reason.
std::string InputRateProblem(unsigned rate);

struct JobContext {
  const DenoiseOptions* options = nullptr;
  const OrtApi* api = nullptr;
  const std::map<int, RunnerSettings>* settings = nullptr;  // by model rate
  bool pipelined = false;                                   // DTLN's stages on two threads
  FILE* runnerLog = nullptr;
  Console* console = nullptr;  // progress; may be null
  bool keepSignals = false;    // hand the mono mixes back (for a picture)
};

struct FileOutcome {
  bool ok = false;
  std::string reason;  // why it failed
  WaveInfo info;       // the input's
  SampleFormat written = SampleFormat::kPcm16;
  size_t clipped = 0;
  // Times of the first channel from the job's start: input read and
  // resampled, runner initialised (ONNX Runtime's sessions), first hop.
  double readSeconds = 0, initSeconds = 0;
  std::chrono::steady_clock::time_point firstHop;
  std::vector<float> before, after;  // mean of the channels, at the input's rate
};

FileOutcome DenoiseFile(const std::string& input, const std::string& output, const JobContext& context);
