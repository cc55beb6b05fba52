// Exports that start and stop the processing and switch the paths.
#include <string>

#include "SILonnxLib.h"
#include "engine/CSILonnxLib.h"
#include "engine/ExportGuard.h"
#include "engine/GetEngine.h"

namespace {

constexpr int kMicPath = 0;
constexpr int kSpkrPath = 1;

// Sets the switch of path 0 (microphone) or 1 (speaker); other numbers change nothing.
int SwitchPath(int path, bool on) {
  CSILonnxLib* e = GetEngine();
  // Before the start the result is -2. After it the result is 0 even for a path number that
  // matches neither path.
  if (!e->started) return -2;
  if (path == kMicPath) {
    // The switch is stored before the event is set, so that a thread woken by the event finds its
    // path on.
    e->micOn = on;
    if (on) e->micWakeEvent.Set();
  } else if (path == kSpkrPath) {
    e->spkrOn = on;
    if (on) e->spkrWakeEvent.Set();
  }
  return 0;
}

// A missing endpoint or a failed identifier read counts as not selected. deviceId must not be
// null, because the string comparison reads it.
bool IsSelected(const std::shared_ptr<platform::Endpoint>& endpoint, const wchar_t* deviceId) {
  std::wstring id;
  return endpoint && !platform::AudioFailed(endpoint->getId(&id)) && id == deviceId;
}

}  // namespace

extern "C" {

SIL_EXPORT int StartAudioNoiseSupressionProcess(void) {
  return GuardedExport([] { return GetEngine()->StartProcess(); });
}

// Takes at least 400 ms, since KillProcess sleeps 200 ms after stopping each path.
SIL_EXPORT int KillAudioNoiseSupressionProcess(void) {
  return GuardedExport([] { return GetEngine()->KillProcess(); });
}

SIL_EXPORT int StartAudioNoiseSupression(int path) {
  return GuardedExport([&] { return SwitchPath(path, true); });
}

// Clears the switch only; the path's thread is not stopped here, whereas SetDeviceState also takes
// down a running path whose switch is off.
SIL_EXPORT int StopAudioNoiseSupression(int path) {
  return GuardedExport([&] { return SwitchPath(path, false); });
}

SIL_EXPORT int SetAudioNoiseSupressionState(const wchar_t* deviceId, bool enable) {
  return GuardedExport([&] { return GetEngine()->SetDeviceState(deviceId, enable); });
}

SIL_EXPORT int GetAudioNoiseSupressionState(const wchar_t* deviceId, bool* enabled) {
  return GuardedExport([&] {
    CSILonnxLib* e = GetEngine();
    if (!e->started) return -2;
    // Tested after the start check, so null arguments before a start give -2, not -1. On either
    // error *enabled is left unwritten.
    if (deviceId == nullptr || enabled == nullptr) return -1;
    *enabled = (e->micOn && IsSelected(e->selectedCapture, deviceId)) ||
               (e->spkrOn && IsSelected(e->selectedRender, deviceId));
    return 0;
  });
}

}  // extern "C"
