// What sil-denoise builds its runner from: a configuration file read with
// the engine's own rules, or the model options of the command line.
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

// Fills *settings for a file at `rate` samples per second; false with *error
// saying what is wrong (unreadable configuration, unknown model type, ...).
bool MakeRunnerSettings(const DenoiseOptions& options, int rate, RunnerSettings* settings, std::string* error);
