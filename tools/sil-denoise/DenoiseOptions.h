// The command line of sil-denoise.
#pragma once

#include <string>

struct DenoiseOptions {
  std::string input;
  std::string output;
  std::string configPath;      // --config; empty: Default.silcfg in the configuration folder
  std::string modelType;       // --type keyword (DTLN, STLN, PHMAG, PMLN, PM2LN)
  std::string model1, model2;  // --model, --model2
  int blockLen = 0;            // --block; 0: the profile's
  int blockShift = 0;          // --hop
  bool hann = false;           // --hann
  bool hannGiven = false;
  float strengthPercent = -1;  // --strength; < 0: the configuration's (or 100)
  std::string spectrogram;     // --spectrogram PNG
  bool keepDelay = false;      // --keep-delay
  bool quiet = false;          // --quiet: no progress bar

  // Model options given: the runner comes from them, not from a configuration.
  bool modelMode() const { return !modelType.empty() || !model1.empty(); }
};

extern const char* const kDenoiseUsage;

// Parses argv; false with *error set for a bad command line. *help is set
// for --help.
bool ParseDenoiseOptions(int argc, char** argv, DenoiseOptions* options, bool* help, std::string* error);
