// The configuration as text settings, read from "Default.silcfg".
//
// Every setting is kept exactly as written in the file (nothing trimmed or
// case-folded); the engine turns the texts into numbers and flags when it
// applies the configuration. A setting absent from a file keeps the value it
// had before, so values survive from one start to the next.
#pragma once

#include <map>
#include <string>

class SILConfig {
 public:
  using Setting = std::string SILConfig::*;
  using KeyTable = std::map<std::string, Setting>;

  SILConfig();

  // Reads the file line by line ("key:value", split at the first colon; a
  // carriage return before the line feed is dropped). Lines without a colon
  // and unknown keys are ignored. True when the file was opened and at least
  // one line was read.
  bool Load(const char* path);

  // The 28 keys and the setting each fills; several keys share a setting and
  // then the later line of a file wins.
  static const KeyTable& Keys();

  // The low-latency pacing is asked for: LOW_LATENCY begins with "Yes", as
  // the other yes/no keys are read.
  bool LowLatencyOn() const;

  std::string source;
  std::string sourceType;
  std::string sink;
  std::string sinkType;
  std::string blockSize1;
  std::string dataSize1;
  std::string modelName1;
  std::string modelType1;
  std::string sampleRate1;
  std::string hannWindow1;
  std::string blockSize2;
  std::string dataSize2;
  std::string modelName2;
  std::string modelType2;
  std::string sampleRate2;
  std::string hannWindow2;
  std::string directML;
  std::string controlPanel;
  std::string dcPowerSaver;
  std::string enableAEC;
  std::string ansStrengthMic;
  std::string ansStrengthSpkr;
  std::string lowLatency;  // "Yes": the low-latency pacing of the paths
  // The key table entry of the last line that carried a colon, or its end.
  KeyTable::const_iterator lastEntry;

 private:
  void ApplyLine(const std::string& line);
};
