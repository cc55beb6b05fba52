// Process-wide power-saving flags. g_dcPowerMode follows updatePowerMode (and
// is raised by some DC_POWERSAVER values); the other two are only ever raised,
// by the DC_POWERSAVER setting when the configuration is applied.
//
// Readers: the microphone silence gate needs g_dcSilenceGate and
// g_dcPowerMode; the render-failure rule of the stream needs g_dcPowerSaver and
// g_dcPowerMode; the player reads g_dcPowerSaver when it opens a capture
// stream. Written by the host thread, read by the processing threads.
#pragma once

#include <atomic>
#include <string>

extern std::atomic<bool> g_dcPowerMode;
extern std::atomic<bool> g_dcPowerSaver;
extern std::atomic<bool> g_dcSilenceGate;

// Raises the flags a DC_POWERSAVER value names: exactly "On"; text beginning
// with "Test", "TVAD" or "TVADC". Any other value sets nothing; nothing is
// cleared.
void ApplyDcPowerSaver(const std::string& value);
