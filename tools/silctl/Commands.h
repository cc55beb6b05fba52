// silctl's subcommands. Each takes the loaded library and its own arguments
// and returns the process exit code. Adding a command is adding a row to
// Commands().
#pragma once

#include <string>
#include <vector>

#include "SilLibrary.h"

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the library could not be loaded or a call failed
constexpr int kExitUsage = 2;    // unknown command or bad arguments

struct Command {
  const char* name;
  const char* summary;
  size_t maxArguments;  // checked before the library is loaded
  int (*run)(SilLibrary& lib, const std::vector<std::string>& args);
};

const std::vector<Command>& Commands();
