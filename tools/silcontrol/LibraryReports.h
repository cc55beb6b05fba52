// What newer libraries report beside the switches: the pacing in force and
// each path's delay. Empty texts when the library does not report them (an
// older library, not started, a path down or without a report yet).
#pragma once

#include <string>

#include "PathNumbers.h"
#include "SilLibrary.h"

struct LibraryReport {
  std::string pacing;    // "low latency" or "standard"
  std::string micDelay;  // "240 ms"
  std::string speakerDelay;
};

// From the results of GetLowLatencyPacing and GetAudioPathLatency.
std::string PacingText(int result, bool lowLatency);
std::string DelayText(int result, float milliseconds);

LibraryReport ReadLibraryReport(SilLibrary& lib);
