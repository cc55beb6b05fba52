// What sil-denoise builds its runners from: the configuration file read
// with the configuration rules (no engine is built), or the model options
// of the command line; for a model rate of 16000 or 32000 Hz.
#pragma once

#include <string>

#include "DenoiseOptions.h"

struct RunnerSettings {
  int modelType = 0;
  std::wstring path1;
  std::wstring path2;  // empty: no second file
  int blockLen = 0;
  int blockShift = 0;
  bool useHann = false;
  float strength = 1.0f;  // 1.0 = fully processed
  std::string source;     // where the settings came from, for messages
};

// The system root the configuration is looked up under
// (platform::folders()), or empty when it is unusable.
std::string SystemRootFolder();

// The rate the model runs at for an input at inputRate: --rate when given,
// else 32000 for a 32000 Hz input (profile 2) and 16000 for any other.
int ModelRate(const DenoiseOptions& options, unsigned inputRate);

// Fills *settings for the model rate (16000 or 32000); false with *error
// saying what is wrong (unreadable configuration, unknown model type, ...).
bool MakeRunnerSettings(const DenoiseOptions& options, int modelRate, RunnerSettings* settings,
                        std::string* error);
