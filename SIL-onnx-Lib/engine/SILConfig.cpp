/*
 * Holds the configuration as raw text and fills it from a file of "key:value" lines. Load passes
 * each line to ApplyLine, which looks the key up in the table from Keys and writes the value
 * through the member pointer found there. Values are neither checked nor converted here;
 * ApplySettingTexts does that later, so a malformed number goes unnoticed by Load.
 */
#include "engine/SILConfig.h"

#include <cstring>
#include <fstream>

// The "NA" sizes are not numbers, so ApplySettingTexts stops with kSizeFailed until a file has
// given all four.
SILConfig::SILConfig()
    : source("NA"),
      sourceType("FILE"),
      sink("NA"),
      sinkType("DEVICE"),
      blockSize1("NA"),
      dataSize1("NA"),
      modelName1("PMLN_model.onnx"),
      modelType1("PMLN"),
      sampleRate1("16000"),
      hannWindow1("No"),
      blockSize2("NA"),
      dataSize2("NA"),
      modelName2("PMLN_model32.onnx"),
      modelType2("PMLN"),
      sampleRate2("32000"),
      hannWindow2("No"),
      directML("No"),
      controlPanel("No"),
      dcPowerSaver("Off"),
      enableAEC("Yes"),
      ansStrengthMic("100"),
      ansStrengthSpkr("100"),
      lowLatency("No"),
      lastEntry(Keys().end()) {}

// One table serves all objects, since it holds member pointers and not addresses. It is built once
// and never changed, which keeps the iterator in lastEntry valid.
const SILConfig::KeyTable& SILConfig::Keys() {
  // The unsuffixed keys are aliases of the 16 kHz profile (suffix 1); there is
  // no unsuffixed model name.
  static const KeyTable table = {
      {"SOURCE", &SILConfig::source},
      {"SOURCE_TYPE", &SILConfig::sourceType},
      {"SINK", &SILConfig::sink},
      {"SINK_TYPE", &SILConfig::sinkType},
      {"BLOCK_SIZE", &SILConfig::blockSize1},
      {"BLOCK_SIZE1", &SILConfig::blockSize1},
      {"DATA_SIZE", &SILConfig::dataSize1},
      {"DATA_SIZE1", &SILConfig::dataSize1},
      {"MODEL_NAME1", &SILConfig::modelName1},
      {"MODEL_TYPE", &SILConfig::modelType1},
      {"MODEL_TYPE1", &SILConfig::modelType1},
      {"SAMPLE_RATE", &SILConfig::sampleRate1},
      {"SAMPLE_RATE1", &SILConfig::sampleRate1},
      {"HANN_WINDOW", &SILConfig::hannWindow1},
      {"HANN_WINDOW1", &SILConfig::hannWindow1},
      {"BLOCK_SIZE2", &SILConfig::blockSize2},
      {"DATA_SIZE2", &SILConfig::dataSize2},
      {"MODEL_NAME2", &SILConfig::modelName2},
      {"MODEL_TYPE2", &SILConfig::modelType2},
      {"SAMPLE_RATE2", &SILConfig::sampleRate2},
      {"HANN_WINDOW2", &SILConfig::hannWindow2},
      {"DIRECTML", &SILConfig::directML},
      {"CONTROL_PANEL", &SILConfig::controlPanel},
      {"DC_POWERSAVER", &SILConfig::dcPowerSaver},
      {"ENABLE_AEC", &SILConfig::enableAEC},
      {"ANS_STRENGTHMIC", &SILConfig::ansStrengthMic},
      {"ANS_STRENGTHSPKR", &SILConfig::ansStrengthSpkr},
      {"LOW_LATENCY", &SILConfig::lowLatency},
  };
  return table;
}

void SILConfig::ApplyLine(const std::string& line) {
  // "BLOCK_SIZE:512" stores "512" in blockSize1. Spaces count: "HANN_WINDOW1: yes" stores " yes",
  // which fails the later test for "yes".
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  // An unknown key leaves lastEntry at the end; a line without a colon leaves it unchanged.
  lastEntry = Keys().find(line.substr(0, colon));
  if (lastEntry != Keys().end()) this->*(lastEntry->second) = line.substr(colon + 1);
}

// Settings are overwritten in place as lines are read, with no reset to the defaults first.
bool SILConfig::Load(const char* path) {
  if (path == nullptr) return false;
  std::ifstream file(path, std::ios::in);
  if (!file.is_open()) return false;
  std::string line;
  // The first read stands apart so that an empty file fails, while a file of unknown keys still
  // succeeds.
  if (!std::getline(file, line)) return false;
  do {
    // Text mode: a line ending of carriage return and line feed reads as a line feed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ApplyLine(line);
  } while (std::getline(file, line));
  return true;
}

// Only the first three characters count, and case matters: "Yes please" turns it on, "yes" does
// not.
bool SILConfig::LowLatencyOn() const { return std::strncmp(lowLatency.c_str(), "Yes", 3) == 0; }
