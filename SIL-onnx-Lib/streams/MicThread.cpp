// The microphone path: the selected microphone, cleaned of the speakers' echo
// and of noise, into the virtual microphone; or, while a test sample is
// recorded, the raw microphone into the sample file.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "DTLN-onnx.h"
#include "OrtLoader.h"
#include "devices/WaveFile.h"
#include "engine/CSILonnxLib.h"
#include "engine/PowerFlags.h"
#include "engine/SampleMode.h"
#include "mdfaec.h"
#include "platform/Thread.h"
#include "streams/AudioStream.h"
#include "streams/EchoReference.h"
#include "streams/SilenceGate.h"

namespace {

constexpr uint32_t kFailedBlockPauseMs = 10;
constexpr uint32_t kRestartPauseMs = 100;
constexpr int kMicReadRetries = 5;
constexpr unsigned kGpuPacingMs = 8;
constexpr unsigned kCpuPacingMs = 12;

// The endpoint's friendly name, or false when its property store cannot be
// read.
bool FriendlyName(const platform::EndpointRef& endpoint, std::wstring* name) {
  platform::PropertyStoreRef store;
  if (!endpoint ||
      platform::AudioFailed(endpoint->openPropertyStore(platform::StorageAccess::Read, &store)) || !store)
    return false;
  platform::PropertyValue value;
  store->getValue(platform::PropertyKey::DeviceFriendlyName, &value);
  *name = value.isString() ? value.text : std::wstring();
  return true;
}

// Writes the whole recording buffer (samples not recorded are zero), as a
// new file of the user's alone.
void FinishRecording(AudioStream& stream) {
  if (!stream.opened || stream.sinkType != kStreamFile) return;
  WritePrivateWaveFile(stream.sinkFileName, stream.rate, stream.fileBits,
                       static_cast<int32_t>(stream.sampleCount), stream.recordBuffer.get());
  stream.recordPos = 0;
}

}  // namespace

unsigned CSILonnxLib::PacingMs() const { return useGpu ? kGpuPacingMs : kCpuPacingMs; }

int CSILonnxLib::InitMicPath(unsigned rate) {
  if (micStream == nullptr) micStream = new AudioStream();
  if (aecRefStream == nullptr) aecRefStream = new AudioStream();
  std::wstring name;
  if (!FriendlyName(selectedCapture, &name)) return -1;
  const unsigned pacing = PacingMs();
  AudioStream* stream = micStream;
  if (sampleMode == kSampleRecording) {
    stream->Open(kStreamDevice, name.c_str(), kStreamFile, samplePath, pacing, rate);
  } else {
    stream->Open(kStreamDevice, name.c_str(), kStreamDevice, kVirtualMicrophoneName, pacing, rate);
  }
  // The reference is taken at the path's rate, so each microphone hop meets
  // the same stretch of time of what the speakers played.
  AudioStream* reference = aecRefStream;
  reference->Open(kStreamDevice, kSpeakerLoopbackName, kStreamNone, L"", pacing, rate);
  // The canceller works on the path's hops (128 samples at 16000 Hz, 256 at
  // 32000 Hz): aecProcess has no count of its own.
  int aecRate = static_cast<int>(rate);
  int aecFrame = blockShift;
  aecInit(aecRate, aecFrame);

  const OrtApi* api = LoadOrtApi();
  if (api == nullptr) return -1;
  micRunner = MakeRunner(rate, api);
  // Both streams go on from now, in step.
  stream->DropStaleCapture();
  reference->DropStaleCapture();
  return 0;
}

void CSILonnxLib::MicThread::Run() {
  CSILonnxLib& e = *engine;
  std::printf("\nMicrophone Thread...\n");
  std::fflush(stdout);
  // The initialisation takes the current profile and sample mode, so a
  // restart asked for before it is served by it (cleared before the profile
  // is read: one asked for later still counts); left standing, it would make
  // the path re-open everything at once and lose a second of audio.
  e.micRestart = false;
  if (e.InitMicPath(static_cast<unsigned>(static_cast<int>(e.sampleRate))) == -1) return;
  platform::setCurrentThreadPriority(platform::kThreadPriorityTimeCritical);

  int count = e.blockShift;
  const float hopSeconds = static_cast<float>(count) / static_cast<float>(static_cast<int>(e.sampleRate));
  AudioStream* stream = e.micStream;
  float recordSecondsLeft = stream != nullptr ? stream->recordSeconds : 0.0f;
  float silenceSeconds = 0.0f;
  bool lastWriteFailed = false;
  // Sized for the largest hop a profile may give, once: nothing is allocated
  // per block.
  std::vector<float> output(std::max(kMaxPathHop, count), 0.0f);
  std::vector<float> nearCopy(output.size(), 0.0f);
  // A restart while suppression is off leaves the path uninitialised; it is
  // initialised when the switch comes on again, so that switching on after a
  // rate change suppresses at the new rate.
  bool initPending = false;
  EchoReference echoReference;

  while (!StopRequested()) {
    stream = e.micStream;
    if (stream == nullptr) return;
    if (e.micRestart) {
      delete e.micRunner;
      e.micRunner = nullptr;
      count = std::min<int>(e.blockShift, static_cast<int>(output.size()));
      platform::sleepMs(kRestartPauseMs);
      e.micRestart = false;
      initPending = true;
      echoReference.Reset();
    }
    if (initPending && e.micOn) {
      initPending = false;
      // Opening the streams and making the runner computes for long without a
      // pause, which a real-time thread must not (RealtimeKit's limit ends the
      // process): done at normal priority, as the first initialisation.
      platform::setCurrentThreadPriority(platform::kThreadPriorityNormal);
      e.InitMicPath(static_cast<unsigned>(static_cast<int>(e.sampleRate)));
      platform::setCurrentThreadPriority(platform::kThreadPriorityTimeCritical);
      // Each recording lasts its full length again.
      if (stream->sinkType == kStreamFile) recordSecondsLeft = stream->recordSeconds;
    }

    float* block = nullptr;
    int got = count;
    if (!stream->ReadBlock(&block, &got, kMicReadRetries)) {
      platform::sleepMs(kFailedBlockPauseMs);
      continue;
    }
    float* reference = echoReference.Next(e.aecRefStream, got, e.aecOn);
    DTLNRunner* runner = e.micRunner;
    bool silenced = false;
    if (g_dcSilenceGate && g_dcPowerMode && runner != nullptr)
      silenced = GateSilence(*runner, block, got, hopSeconds, &silenceSeconds);
    if (lastWriteFailed) {
      std::fill_n(block, got, 0.0f);
      silenced = true;
    }

    const int mode = e.sampleMode;
    if (!e.micOn || silenced || mode == kSampleRecording || runner == nullptr || runner->block_shift != got ||
        got > static_cast<int>(output.size())) {
      std::copy_n(block, got, output.data());
    } else {
      if (e.aecOn && reference != nullptr) {
        std::copy_n(block, got, nearCopy.data());
        aecProcess(reference, nearCopy.data(), block);
      }
      // A failed frame call leaves the output as it was.
      runner->ProcessForModelType(block, output.data(), e.strengthMic);
    }

    if (e.micStream == nullptr) return;
    int written = got;
    if (!stream->WriteBlock(output.data(), &written)) {
      platform::sleepMs(kFailedBlockPauseMs);
      lastWriteFailed = true;
      continue;
    }
    lastWriteFailed = false;
    if (e.sampleMode == kSampleRecording) {
      recordSecondsLeft -= hopSeconds;
      if (recordSecondsLeft <= 0.0f || stream->recordPos >= stream->sampleCount) {
        FinishRecording(*stream);
        e.sampleMode = kSampleNone;
        e.micRestart = true;  // back to the virtual microphone
      }
    }
  }
  if (e.sampleMode == kSampleRecording && e.micStream != nullptr) FinishRecording(*e.micStream.load());
  e.sampleMode = kSampleNone;
}
