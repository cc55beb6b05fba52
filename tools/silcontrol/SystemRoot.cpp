/*
 * Works out which system root applies to the loaded library, and what its configuration file says.
 * ReportSystemRoot() needs lib.file, which SilLibrary::Load() sets. DescribeSystemRoot() words the
 * choice for display.
 */
#include "SystemRoot.h"

#include <cstdio>
#include <cstdlib>

#include "engine/EngineLimits.h"
#include "engine/SILConfig.h"

SystemRootReport ReportSystemRoot(const SilLibrary& lib) {
  SystemRootReport report;
  report.root = platform::ChooseSystemRoot(std::getenv("SystemRoot"), lib.file);
  // Without a root, configFile stays empty and both flags stay false; DescribeStartResult() tests
  // for that empty name.
  if (report.root.path.empty()) return report;
  report.configFile =
      report.root.path + "/" + kConfigParentFolder + "/" + kConfigFolderName + "/" + kConfigFileName;
  if (FILE* f = std::fopen(report.configFile.c_str(), "r")) {
    report.configReadable = true;
    std::fclose(f);
  }
  SILConfig config;
  // A configuration that does not load counts as not asking for low latency.
  report.lowLatency = config.Load(report.configFile.c_str()) && config.LowLatencyOn();
  return report;
}

std::string DescribeSystemRoot(const SystemRootReport& report, const SilLibrary& lib) {
  const char* source = platform::SystemRootSourceText(report.root.source);
  switch (report.root.source) {
    case platform::SystemRootSource::kEnvironment:
      return report.root.path + " (from " + source + ")";
    case platform::SystemRootSource::kBesideLibrary:
      return report.root.path + " (" + source + " " + lib.file + ")";
    case platform::SystemRootSource::kNone:
      break;
  }
  // Reached for kNone: there is no path to show, so the source text stands alone.
  return source;
}
