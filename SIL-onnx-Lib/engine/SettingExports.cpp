// Exports for the echo cancellation, the strengths, the sample rate and the
// power mode.
#include "SILonnxLib.h"
#include "engine/CSILonnxLib.h"
#include "engine/ExportGuard.h"
#include "engine/GetEngine.h"
#include "engine/PowerFlags.h"

extern "C" {

SIL_EXPORT int GetAECstate(bool* on) {
  return GuardedExport([&] {
    CSILonnxLib* e = GetEngine();
    if (on == nullptr) return -1;
    *on = e->aecOn;
    return 0;
  });
}

SIL_EXPORT int SetAECstate(bool on) {
  return GuardedExport([&] {
    GetEngine()->aecOn = on;  // read by the microphone thread at every block
    return 0;
  });
}

SIL_EXPORT int GetAnsStrength(float* mic, float* speaker) {
  return GuardedExport([&] {
    CSILonnxLib* e = GetEngine();
    if (mic == nullptr || speaker == nullptr) return -1;
    *mic = e->strengthMic;
    *speaker = e->strengthSpkr;
    return 0;
  });
}

// Stored as given, with no range check; the threads read them at every block.
SIL_EXPORT int SetAnsStrength(float mic, float speaker) {
  return GuardedExport([&] {
    CSILonnxLib* e = GetEngine();
    e->strengthMic = mic;
    e->strengthSpkr = speaker;
    return 0;
  });
}

SIL_EXPORT int GetSamplingRate(int* rate) {
  return GuardedExport([&] {
    CSILonnxLib* e = GetEngine();
    if (rate == nullptr) return -1;
    *rate = e->sampleRate;
    return 0;
  });
}

SIL_EXPORT int SetSamplingRate(int rate) {
  return GuardedExport([&] { return GetEngine()->SetSamplingRate(rate); });
}

}  // extern "C"

SIL_EXPORT void updatePowerMode(bool mode) { g_dcPowerMode = mode; }

SIL_EXPORT int fnSILonnxLib(void) { return 0; }

SIL_EXPORT int nSILonnxLib = 0;
