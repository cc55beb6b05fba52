/*
 * Turns a power-saver setting into process-wide flags through a table of values. Flags are raised
 * and not cleared here, so applying a second value adds to the first.
 */
#include "engine/PowerFlags.h"

#include <cstring>

std::atomic<bool> g_dcPowerMode{false};
std::atomic<bool> g_dcPowerSaver{false};
std::atomic<bool> g_dcSilenceGate{false};

namespace {

struct PowerSaverValue {
  const char* text;
  size_t compared;  // 3 for "On" takes its terminating zero in: only "On" itself matches
  bool saver;
  bool mode;
  bool silenceGate;
};

constexpr PowerSaverValue kPowerSaverValues[] = {
    {"On", 3, true, false, false},
    {"Test", 4, true, true, false},
    {"TVAD", 4, false, true, true},
    {"TVADC", 5, true, true, true},  // also matches "TVAD"
};

}  // namespace

void ApplyDcPowerSaver(const std::string& value) {
  for (const PowerSaverValue& v : kPowerSaverValues) {
    // The loop goes on after a match: "TVADC" first matches "TVAD", raising mode and silence gate,
    // then its own row adds the saver.
    if (std::strncmp(value.c_str(), v.text, v.compared) != 0) continue;
    if (v.saver) g_dcPowerSaver = true;
    if (v.mode) g_dcPowerMode = true;
    if (v.silenceGate) g_dcSilenceGate = true;
  }
}
