// silctl's subcommands. Each takes the loaded library and its own arguments
// and returns the process exit code. Adding a command is adding a row to
// Commands().
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "SilLibrary.h"

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the library could not be loaded, a call or the start failed
constexpr int kExitUsage = 2;    // unknown command or bad arguments

struct Command {
  const char* name;
  const char* arguments;  // the synopsis after the name ("" for none)
  const char* summary;
  size_t maxArguments;  // checked before the library is loaded
  int (*run)(SilLibrary& lib, const std::vector<std::string>& args);
  // Options and keys for `silctl <name> --help` and `silctl --help`; null
  // when the summary says it all.
  void (*details)(FILE* out);
  // Starts the processing, whose result names a missing configuration
  // itself; the listings have it checked after they ran.
  bool startsProcessing;
};

const std::vector<Command>& Commands();

// The processing commands (RunCommand.cpp, SampleCommands.cpp).
int RunPanel(SilLibrary& lib, const std::vector<std::string>& args);
void RunDetails(FILE* out);
int RecordSample(SilLibrary& lib, const std::vector<std::string>& args);
void RecordDetails(FILE* out);
int ReplaySample(SilLibrary& lib, const std::vector<std::string>& args);
void ReplayDetails(FILE* out);
