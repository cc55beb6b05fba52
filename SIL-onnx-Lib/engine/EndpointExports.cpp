// Exports that list the audio endpoints and select the default ones.
#include <cwchar>
#include <string>
#include <vector>

#include "SILonnxLib.h"
#include "engine/CSILonnxLib.h"
#include "engine/ExportGuard.h"
#include "engine/GetEngine.h"

namespace {

// Text after the first 255 characters is ignored, so two longer identifiers that agree up to there
// count as the same. deviceId must not be null; the caller checks it.
bool Listed(const std::vector<std::wstring>& ids, const wchar_t* deviceId) {
  for (const std::wstring& id : ids) {
    if (std::wcsncmp(id.c_str(), deviceId, kIdCompareChars) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" {

// The count is written as a 32-bit unsigned value into the caller's int.
SIL_EXPORT int GetAudioOutputDevices(int* count, wchar_t** names, wchar_t** ids, wchar_t* defaultId) {
  return GuardedExport([&] {
    CSILonnxLib* e = GetEngine();
    // The engine is fetched before this check, so even a call with a null count creates it.
    if (count == nullptr) return -1;
    return e->EnumerateOutputEndpoints(reinterpret_cast<uint32_t*>(count), names, ids, defaultId);
  });
}

SIL_EXPORT int GetAudioInputDevices(int* count, wchar_t** names, wchar_t** ids, wchar_t* defaultId) {
  return GuardedExport([&] {
    CSILonnxLib* e = GetEngine();
    if (count == nullptr) return -1;
    return e->EnumerateInputEndpoints(reinterpret_cast<uint32_t*>(count), names, ids, defaultId);
  });
}

SIL_EXPORT int UseDefaultAudioInputDevice(bool useDefault) {
  return GuardedExport([&] {
    CSILonnxLib* e = GetEngine();
    e->useDefaultInput = useDefault;  // kept for the next start even when not started
    if (!e->started) return -2;
    // With false just the flag changes: the current selection and micOn stay as they are, and the
    // last known default index is returned.
    if (useDefault) {
      uint32_t count = 0;
      // The listing runs before the selection because SetDeviceState is given the engine's own
      // inputDefaultId, not a caller's buffer.
      e->EnumerateInputEndpoints(&count, nullptr, nullptr, nullptr);
      // 4 means neither path has an endpoint, so the microphone switch is left off; the index is
      // still returned.
      if (e->SetDeviceState(e->inputDefaultId, true) == 4) e->micOn = false;
    }
    return e->inputDefaultIndex;
  });
}

SIL_EXPORT int UseDefaultAudioOutputDevice(bool useDefault) {
  return GuardedExport([&] {
    CSILonnxLib* e = GetEngine();
    e->useDefaultOutput = useDefault;
    if (!e->started) return -2;
    if (useDefault) {
      uint32_t count = 0;
      e->EnumerateOutputEndpoints(&count, nullptr, nullptr, nullptr);
      // As for the input, a result of 4 leaves the speaker switch off.
      if (e->SetDeviceState(e->outputDefaultId, true) == 4) e->spkrOn = false;
    }
    return e->outputDefaultIndex;
  });
}

SIL_EXPORT int IsAudioNoiseSupressionSupported(const wchar_t* deviceId, bool* supported) {
  return GuardedExport([&] {
    CSILonnxLib* e = GetEngine();
    if (deviceId == nullptr || supported == nullptr) return -1;
    // Listed endpoints only: the streaming endpoints are never supported.
    uint32_t count = 0;
    // Both directions are listed anew so that the search uses current identifiers; count is needed
    // for the calls alone.
    e->EnumerateInputEndpoints(&count, nullptr, nullptr, nullptr);
    e->EnumerateOutputEndpoints(&count, nullptr, nullptr, nullptr);
    // On -1 the caller's supported value is left untouched, and false is never written, so the
    // return value must be checked.
    if (!Listed(e->inputIds, deviceId) && !Listed(e->outputIds, deviceId)) return -1;
    *supported = true;
    return 0;
  });
}

}  // extern "C"
