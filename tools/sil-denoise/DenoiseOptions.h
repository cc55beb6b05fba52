// The command line of sil-denoise.
#pragma once

#include <string>
#include <vector>

#include "WavAudio.h"

struct DenoiseOptions {
  std::vector<std::string> inputs;
  std::string output;          // the one output of "in.wav out.wav"
  std::string outDir;          // -o: each output as outDir/<input's file name>
  std::string configPath;      // --config; empty: Default.silcfg in the configuration folder
  std::string modelType;       // --type keyword (DTLN, STLN, PHMAG, PMLN, PM2LN)
  std::string model1, model2;  // --model, --model2
  int blockLen = 0;            // --block; 0: the profile's
  int blockShift = 0;          // --hop
  bool hann = false;           // --hann
  bool hannGiven = false;
  float strengthPercent = -1;   // --strength; < 0: the configuration's (or 100)
  int modelRate = 0;            // --rate 16000 or 32000; 0: by the input's rate
  bool outFormatGiven = false;  // --out-format
  SampleFormat outFormat = SampleFormat::kPcm16;
  int jobs = 0;             // --jobs; 0: the number of cores
  std::string spectrogram;  // --spectrogram PNG (one input only)
  bool keepDelay = false;   // --keep-delay
  bool pipeline = true;     // --no-pipeline clears it
  bool quiet = false;       // --quiet: no progress bar
  bool verbose = false;     // --verbose: the library's lines and the start-up times

  // Model options given: the runner comes from them, not from a configuration.
  bool modelMode() const { return !modelType.empty() || !model1.empty(); }
  bool batch() const { return !outDir.empty(); }
};

// The --help text, naming the system root the configuration is read under.
std::string DenoiseUsage(const std::string& systemRoot);

// Parses argv; false with *error set for a bad command line. *help is set
// for --help.
bool ParseDenoiseOptions(int argc, char** argv, DenoiseOptions* options, bool* help, std::string* error);
