// The options of the commands that start the processing (run, record,
// replay): one table for parsing and for the help.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// Which options a command takes.
enum ProcessOption : unsigned {
  kOptionInput = 1u << 0,
  kOptionOutput = 1u << 1,
  kOptionSwitches = 1u << 2,  // --mic, --speaker
  kOptionMicStrength = 1u << 3,
  kOptionSpeakerStrength = 1u << 4,
  kOptionAec = 1u << 5,
  kOptionRate = 1u << 6,
  kOptionLog = 1u << 7,  // run only
};
constexpr unsigned kAllProcessOptions = (1u << 8) - 1;

// The most arguments the options can take: each option once, with its value.
constexpr size_t kMaxOptionArguments = 16;

struct ProcessOptions {
  std::string input;   // identifier or friendly name; empty: the system's default
  std::string output;  // the same for the render endpoint
  bool micOn = true;
  bool speakerOn = true;
  std::optional<float> micStrengthPercent;  // unset: what the configuration says
  std::optional<float> speakerStrengthPercent;
  std::optional<bool> aecOn;
  std::optional<int> rate;
  std::string log;  // where the library's output goes; empty: the default file
  std::vector<std::string> positional;
};

// Parses args for command, accepting the options in allowed and at most
// maxPositional other arguments. false with one line in *error.
bool ParseProcessOptions(const char* command, const std::vector<std::string>& args, unsigned allowed,
                         size_t maxPositional, ProcessOptions* out, std::string* error);

// The allowed options, one per line.
void PrintProcessOptions(FILE* out, unsigned allowed);
