// Exports for the 30-second test sample: the threads do the recording and
// the replay; these only set the sample mode and the restart requests, which
// the threads act on at their next pass.
#include "SILonnxLib.h"
#include "engine/CSILonnxLib.h"
#include "engine/ExportGuard.h"
#include "engine/GetEngine.h"
#include "engine/SampleMode.h"
#include "platform/Thread.h"

namespace {

// Lets a running thread finish its current pass before the mode changes.
constexpr uint32_t kModeChangeMs = 100;

}  // namespace

extern "C" {

SIL_EXPORT int RecordAudioSample(void) {
  return GuardedExport([] {
    CSILonnxLib* e = GetEngine();
    platform::sleepMs(kModeChangeMs);
    e->sampleMode = kSampleRecording;
    e->micRestart = true;
    if (e->micThread.IsRunning()) return 0;
    if (!e->selectedCapture) {
      e->useDefaultInput = true;
      if (e->started) {
        uint32_t count = 0;
        e->EnumerateInputEndpoints(&count, nullptr, nullptr, nullptr);
        if (e->SetDeviceState(e->inputDefaultId, true) == 4) e->micOn = false;
      }
    }
    e->micThread.Start();
    return 0;
  });
}

SIL_EXPORT int CancelRecording(void) {
  return GuardedExport([] {
    CSILonnxLib* e = GetEngine();
    e->sampleMode = kSampleNone;
    e->micRestart = true;
    if (!e->micThread.IsRunning()) e->micThread.Start();
    return 0;
  });
}

SIL_EXPORT int ReplayAudioSample(float startSeconds) {
  return GuardedExport([&] {
    CSILonnxLib* e = GetEngine();
    platform::sleepMs(kModeChangeMs);
    e->sampleMode = kSampleReplay;
    e->replayStart = startSeconds;
    e->spkrRestart = true;
    if (e->spkrThread.IsRunning()) return 0;
    if (!e->selectedRender) {
      e->useDefaultOutput = true;
      if (e->started) {
        uint32_t count = 0;
        e->EnumerateOutputEndpoints(&count, nullptr, nullptr, nullptr);
        if (e->SetDeviceState(e->outputDefaultId, true) == 4) e->spkrOn = false;
      }
    }
    e->spkrThread.Start();
    return 0;
  });
}

SIL_EXPORT int PauseReplay(void) {
  return GuardedExport([] {
    CSILonnxLib* e = GetEngine();
    e->sampleMode = kSampleNone;
    e->spkrRestart = true;
    if (!e->spkrThread.IsRunning()) e->spkrThread.Start();
    return 0;
  });
}

}  // extern "C"
