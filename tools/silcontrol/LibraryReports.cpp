/*
 * Asks the library for its pacing and for the delay of each path, and turns every answer into
 * display text, with an empty text standing for no answer.
 */
#include "LibraryReports.h"

#include <cmath>
#include <cstdio>

std::string PacingText(int result, bool lowLatency) {
  if (result != 0) return "";
  return lowLatency ? "low latency" : "standard";
}

std::string DelayText(int result, float milliseconds) {
  // A failed call, a NaN, an infinity or a negative delay gives no text. Valid values are rounded
  // to whole milliseconds: 239.6 becomes "240 ms".
  if (result != 0 || !std::isfinite(milliseconds) || milliseconds < 0.0f) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f ms", milliseconds);
  return text;
}

LibraryReport ReadLibraryReport(SilLibrary& lib) {
  LibraryReport report;
  // Optional entry points are null when the loaded library lacks them, so each is tested before
  // its call.
  if (lib.GetLowLatencyPacing != nullptr) {
    bool low = false;
    const int r = lib.GetLowLatencyPacing(&low);
    report.pacing = PacingText(r, low);
  }
  if (lib.GetAudioPathLatency != nullptr) {
    float ms = 0.0f;
    int r = lib.GetAudioPathLatency(kMicPath, &ms);
    report.micDelay = DelayText(r, ms);
    ms = 0.0f;
    r = lib.GetAudioPathLatency(kSpeakerPath, &ms);
    report.speakerDelay = DelayText(r, ms);
  }
  return report;
}
