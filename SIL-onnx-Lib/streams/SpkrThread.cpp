// The speaker path: what applications play into the virtual speaker, cleaned
// of noise, to the selected output; or, during a replay, the test sample
// processed with the microphone's strength.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "DTLN-onnx.h"
#include "OrtLoader.h"
#include "engine/CSILonnxLib.h"
#include "engine/SampleMode.h"
#include "platform/Thread.h"
#include "streams/AudioStream.h"

namespace {

constexpr uint32_t kFailedBlockPauseMs = 10;
constexpr uint32_t kRestartPauseMs = 100;
constexpr int kSpeakerReadRetries = 5;

// The replay's first sample: rate x start seconds, at most the file's end.
void SeekReplay(AudioStream& stream, float startSeconds) {
  const float position = static_cast<float>(stream.deviceRate) * startSeconds;
  const uint32_t sample = position > 0.0f ? static_cast<uint32_t>(position) : 0u;
  stream.filePos = std::min(sample, stream.sampleCount);
}

}  // namespace

int CSILonnxLib::InitSpkrPath(unsigned rate) {
  if (!selectedRender) return -1;
  if (spkrStream == nullptr) spkrStream = new AudioStream();
  platform::PropertyStoreRef store;
  if (platform::AudioFailed(selectedRender->openPropertyStore(platform::StorageAccess::Read, &store)) ||
      !store)
    return -1;
  platform::PropertyValue value;
  store->getValue(platform::PropertyKey::DeviceFriendlyName, &value);
  const std::wstring name = value.isString() ? value.text : std::wstring();
  const unsigned pacing = PacingMs();
  AudioStream* stream = spkrStream;
  if (sampleMode == kSampleReplay) {
    stream->Open(kStreamFile, samplePath, kStreamDevice, name.c_str(), pacing, rate);
    SeekReplay(*stream, replayStart);
  } else {
    stream->Open(kStreamDevice, kVirtualSpeakerName, kStreamDevice, name.c_str(), pacing, rate);
  }

  OrtLoadStep failed = OrtLoadStep::None;
  const OrtApi* api = LoadOrtApi(nullptr, &failed);
  if (api == nullptr) {
    std::printf("%s", failed == OrtLoadStep::Library      ? "Failed to load onnxruntime DLL"
                      : failed == OrtLoadStep::EntryPoint ? "Failed to get onnxruntime API base function"
                                                          : "Failed to load onnxruntime API base");
    std::fflush(stdout);
    return -1;
  }
  spkrRunner = MakeRunner(rate, api);
  stream->DropStaleCapture();  // what the virtual speaker played meanwhile is past
  return 0;
}

void CSILonnxLib::SpkrThread::Run() {
  CSILonnxLib& e = *engine;
  e.spkrRestart = false;  // served by this initialisation, as on the microphone path
  if (e.InitSpkrPath(static_cast<unsigned>(static_cast<int>(e.sampleRate))) == -1) return;
  if (e.sampleMode == kSampleReplay && e.spkrStream != nullptr)
    SeekReplay(*e.spkrStream.load(), e.replayStart);
  std::printf("\nSpeaker Thread...\n");
  std::fflush(stdout);
  platform::setCurrentThreadPriority(platform::kThreadPriorityTimeCritical);

  // Blocks of the profile's hop, as the frame calls take them.
  int hop = std::min<int>(e.blockShift, kMaxPathHop);
  std::vector<float> output(std::max(kMaxPathHop, hop), 0.0f);
  // A restart while suppression is off leaves the path uninitialised until
  // the switch comes on again (as on the microphone path).
  bool initPending = false;

  while (!StopRequested()) {
    platform::sleepMs(0);
    AudioStream* stream = e.spkrStream;
    if (stream == nullptr) return;
    if (e.spkrRestart) {
      delete e.spkrRunner;
      e.spkrRunner = nullptr;
      hop = std::min<int>(e.blockShift, kMaxPathHop);
      platform::sleepMs(kRestartPauseMs);
      e.spkrRestart = false;
      initPending = true;
    }
    if (initPending && e.spkrOn) {
      initPending = false;
      // At normal priority, as on the microphone path.
      platform::setCurrentThreadPriority(platform::kThreadPriorityNormal);
      e.InitSpkrPath(static_cast<unsigned>(static_cast<int>(e.sampleRate)));
      platform::setCurrentThreadPriority(platform::kThreadPriorityTimeCritical);
    }

    float* block = nullptr;
    int count = hop;
    const int mode = e.sampleMode;
    if (!stream->ReadBlock(&block, &count, kSpeakerReadRetries)) {
      if (mode == kSampleReplay && e.spkrOn && stream->filePos >= stream->sampleCount) {
        e.spkrRestart = true;  // the sample is played: back to the virtual speaker
        e.sampleMode = kSampleNone;
      }
      platform::sleepMs(kFailedBlockPauseMs);
      continue;
    }
    DTLNRunner* runner = e.spkrRunner;
    if (e.spkrOn && runner != nullptr) {
      if (mode == kSampleReplay && count < hop) {
        // The sample's last, partial block ends the replay unplayed.
        e.spkrRestart = true;
        e.sampleMode = kSampleNone;
        continue;
      }
      const float strength = mode == kSampleReplay ? e.strengthMic : e.strengthSpkr;
      if (runner->block_shift == count) {
        runner->ProcessForModelType(block, output.data(), strength);
      } else {
        std::copy_n(block, count, output.data());
      }
    } else {
      std::copy_n(block, count, output.data());
    }
    if (!stream->WriteBlock(output.data(), &count)) {
      e.spkrRestart = true;
      e.sampleMode = kSampleNone;
    }
  }
  e.sampleMode = kSampleNone;
}
