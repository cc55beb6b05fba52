// What a control panel shows of the running processing: the pacing in force
// and each path's delay.
#include "SILonnxLib.h"
#include "engine/CSILonnxLib.h"
#include "engine/ExportGuard.h"
#include "engine/GetEngine.h"

extern "C" {

SIL_EXPORT int GetLowLatencyPacing(bool* lowLatency) {
  return GuardedExport([&] {
    if (lowLatency == nullptr) return -1;
    CSILonnxLib* e = GetEngine();
    if (!e->started) return -2;
    *lowLatency = e->lowLatency;
    return 0;
  });
}

SIL_EXPORT int GetAudioPathLatency(int path, float* milliseconds) {
  return GuardedExport([&] {
    if (milliseconds == nullptr || (path != 0 && path != 1)) return -1;
    *milliseconds = 0.0f;
    CSILonnxLib* e = GetEngine();
    if (!e->started) return -2;
    const bool up = path == 0 ? e->micThread.IsRunning() : e->spkrThread.IsRunning();
    const float delay = path == 0 ? e->micDelayMs : e->spkrDelayMs;
    if (!up || delay < 0.0f) return 1;
    *milliseconds = delay;
    return 0;
  });
}

}  // extern "C"
