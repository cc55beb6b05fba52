// The system root the loaded library uses, found by the library's own rule
// (SystemRoot, else beside the library), and its configuration file.
#pragma once

#include <string>

#include "SilLibrary.h"
#include "SystemRootRule.h"

struct SystemRootReport {
  platform::SystemRootChoice root;
  std::string configFile;  // empty when there is no root
  bool configReadable = false;
  bool lowLatency = false;  // the pacing the configuration asks for
};

SystemRootReport ReportSystemRoot(const SilLibrary& lib);

// "<root> (SystemRoot)" or "<root> (beside the library <file>)".
std::string DescribeSystemRoot(const SystemRootReport& report, const SilLibrary& lib);
