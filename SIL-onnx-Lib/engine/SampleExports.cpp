// Exports for the 30-second test sample: the threads do the recording and
// the replay; these only set the sample mode and the restart requests, which
// the threads act on at their next pass.
#include <string>

#include "SILonnxLib.h"
#include "devices/WaveFile.h"
#include "engine/CSILonnxLib.h"
#include "engine/ExportGuard.h"
#include "engine/GetEngine.h"
#include "engine/SampleMode.h"
#include "platform/Thread.h"
#include "platform/WideText.h"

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

// The length of the recorded sample in seconds; -1 (and 0 s) when there is no
// readable sample.
SIL_EXPORT int GetAudioSampleProps(float* seconds) {
  return GuardedExport([&] {
    CSILonnxLib* e = GetEngine();
    if (seconds == nullptr) return -1;
    *seconds = 0.0f;
    // The limit of the streams that write and replay the sample: a longer
    // path would be another file's when cut.
    const std::string path = platform::NarrowUtf8(e->samplePath);
    if (path.size() >= static_cast<size_t>(kStreamNameBytes)) return -1;
    uint32_t rate = 0;
    uint16_t bits = 0;
    uint16_t channels = 0;
    uint32_t frames = 0;
    uint8_t* raw = nullptr;
    float** buffers = nullptr;
    const bool read = ReadWaveFile(path.c_str(), &rate, &bits, &channels, &frames, &raw, &buffers);
    ReleaseWaveData(channels, raw, buffers);
    // A file that claims no sample rate has no length either.
    if (!read || rate == 0) return -1;
    *seconds = static_cast<float>(frames) / static_cast<float>(rate);
    return 0;
  });
}

}  // extern "C"
