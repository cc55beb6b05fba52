// The microphone path: the selected microphone, cleaned of the speakers' echo
// and of noise, into the virtual microphone; or, while a test sample is
// recorded, the raw microphone into the sample file.
//
// A microphone that goes away (unplugged, or the server lost) keeps the path
// alive: the virtual microphone gets silence at the path's pace, so that
// applications keep their device, and the path takes the microphone back as
// soon as it is listed again. With "use default" on it follows the server's
// default microphone. The echo reference follows the output the person
// hears, and is opened again when it comes back.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "DTLN-onnx.h"
#include "OrtLoader.h"
#include "devices/EndpointName.h"
#include "devices/EndpointPresence.h"
#include "devices/StreamingMarker.h"
#include "devices/WaveFile.h"
#include "engine/CSILonnxLib.h"
#include "engine/PowerFlags.h"
#include "engine/SampleMode.h"
#include "mdfaec.h"
#include "platform/Thread.h"
#include "streams/AudioStream.h"
#include "streams/DeviceRetry.h"
#include "streams/EchoReference.h"
#include "streams/PathDelay.h"
#include "streams/SilenceGate.h"

namespace {

constexpr uint32_t kFailedBlockPauseMs = 10;
constexpr uint32_t kRestartPauseMs = 100;
constexpr int kMicReadRetries = 5;
constexpr unsigned kGpuPacingMs = 8;
constexpr unsigned kCpuPacingMs = 12;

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

uint32_t CSILonnxLib::LowLatencyPeriod(const PathProfile& profile) const {
  return lowLatency && profile.blockShift > 0 ? static_cast<uint32_t>(profile.blockShift) : 0;
}

std::shared_ptr<platform::Endpoint> CSILonnxLib::HeardOutput() const {
  if (spkrPathUp) {
    if (std::shared_ptr<platform::Endpoint> output = selectedRender.load()) return output;
  }
  platform::EndpointRef output = DefaultEndpointOf(platform::DataFlow::Render);
  std::wstring name;
  if (ReadEndpointName(output, &name) == EndpointName::kNoStore || IsStreamingEndpointName(name.c_str()))
    return nullptr;
  return output;
}

int CSILonnxLib::OpenMicStreams(const PathProfile& profile) {
  if (micStream == nullptr) micStream = new AudioStream();
  if (aecRefStream == nullptr) aecRefStream = new AudioStream();
  std::wstring name;
  if (ReadEndpointName(selectedCapture, &name) == EndpointName::kNoStore) return -1;
  const unsigned rate = static_cast<unsigned>(profile.rate);
  AudioStream* stream = micStream;
  stream->lowLatencyPeriod = LowLatencyPeriod(profile);
  if (sampleMode == kSampleRecording) {
    stream->Open(kStreamDevice, name.c_str(), kStreamFile, samplePath, PacingMs(), rate);
  } else {
    stream->Open(kStreamDevice, name.c_str(), kStreamDevice, kVirtualMicrophoneName, PacingMs(), rate);
  }
  OpenEchoReference(profile);
  return 0;
}

// The reference is taken at the path's rate, so each microphone hop meets
// the same stretch of time of what the speakers played.
void CSILonnxLib::OpenEchoReference(const PathProfile& profile) {
  AudioStream* reference = aecRefStream;
  reference->player.loopbackTarget = HeardOutput();
  reference->lowLatencyPeriod = LowLatencyPeriod(profile);
  reference->Open(kStreamDevice, kSpeakerLoopbackName, kStreamNone, L"", PacingMs(),
                  static_cast<unsigned>(profile.rate));
}

int CSILonnxLib::InitMicPath(const PathProfile& profile) {
  if (OpenMicStreams(profile) == -1) return -1;
  if (micStream.load()->abort) return -1;  // being stopped: no runner to build
  // The canceller works on the path's hops (128 samples at 16000 Hz, 256 at
  // 32000 Hz): aecProcess has no count of its own.
  int aecRate = profile.rate;
  int aecFrame = profile.blockShift;
  aecInit(aecRate, aecFrame);

  const OrtApi* api = LoadOrtApi();
  if (api == nullptr) return -1;
  micRunner = MakeRunner(profile, api);
  // Both streams go on from now, in step.
  micStream.load()->DropStaleCapture();
  aecRefStream.load()->DropStaleCapture();
  return 0;
}

namespace {

// What the microphone thread does beside its blocks: taking back a
// microphone or echo reference that went away, following the default
// microphone, and pacing itself while it has no microphone.
class MicDevices {
 public:
  MicDevices(CSILonnxLib& e)
      : e_(e),
        captureRetry_(e.audioWatch),
        referenceRetry_(e.audioWatch),
        defaults_(e.audioWatch.defaultChanges(platform::DataFlow::Capture)),
        changes_(e.audioWatch.changes()) {}

  // Once per pass, before the block is read. True when a stream was opened
  // again (its stale capture is dropped then).
  bool look(const CSILonnxLib::PathProfile& profile) {
    AudioStream* stream = e_.micStream;
    bool reopened = false;
    const uint64_t defaults = e_.audioWatch.defaultChanges(platform::DataFlow::Capture);
    if (defaults != defaults_) {
      defaults_ = defaults;
      if (e_.useDefaultInput) reopened |= followDefault();
    }
    if (stream->SourceLost() && captureRetry_.due() &&
        EndpointListed(platform::DataFlow::Capture, EndpointIdOf(e_.selectedCapture)))
      reopened |= reopen();
    reopened |= lookAtReference(profile);
    return reopened;
  }

  // A pass without a microphone: silence at the path's pace.
  void silence(AudioStream& stream, float* output, int count, int rate) {
    std::fill_n(output, count, 0.0f);
    int written = count;
    stream.WriteBlock(output, &written);
    pacer_.wait(count, rate);
  }
  void captured() { pacer_.reset(); }

 private:
  bool followDefault() {
    platform::EndpointRef now = DefaultEndpointOf(platform::DataFlow::Capture);
    if (!now || EndpointIdOf(now) == EndpointIdOf(e_.selectedCapture)) return false;
    e_.selectedCapture = now;
    e_.defaultCapture = now;
    return reopen();
  }

  // The microphone again (it is listed, so nothing is waited for); the
  // virtual microphone, the runner and the canceller stay as they are.
  bool reopen() {
    std::wstring name;
    if (ReadEndpointName(e_.selectedCapture, &name) == EndpointName::kNoStore) return false;
    e_.micStream.load()->ReopenSource(name.c_str());
    e_.aecRefStream.load()->DropStaleCapture();  // in step with the microphone
    return true;
  }

  // The reference follows the output the person hears: looked at when the
  // audio system told of a change, and while it is lost.
  bool lookAtReference(const CSILonnxLib::PathProfile& profile) {
    AudioStream* reference = e_.aecRefStream;
    const uint64_t changes = e_.audioWatch.changes();
    const bool changed = changes != changes_;
    changes_ = changes;
    if (!changed && !(reference->SourceLost() && referenceRetry_.due())) return false;
    const platform::EndpointRef heard = e_.HeardOutput();
    const std::wstring heardId = EndpointIdOf(heard);
    const bool moved = heardId != reference->player.captureOpenedTarget;
    if (!moved && !reference->SourceLost()) return false;
    if (heard && !EndpointListed(platform::DataFlow::Render, heardId)) return false;
    reference->quickOpen = true;
    e_.OpenEchoReference(profile);
    reference->DropStaleCapture();
    e_.micStream.load()->DropStaleCapture();  // back in step with the microphone
    return true;
  }

  CSILonnxLib& e_;
  DeviceRetry captureRetry_;
  DeviceRetry referenceRetry_;
  uint64_t defaults_;
  uint64_t changes_;
  HopPacer pacer_;
};

}  // namespace

void CSILonnxLib::MicThread::Run() {
  CSILonnxLib& e = *engine;
  std::printf("\nMicrophone Thread...\n");
  std::fflush(stdout);
  // The initialisation takes the current profile and sample mode, so a
  // restart asked for before it is served by it (cleared before the profile
  // is read: one asked for later still counts); left standing, it would make
  // the path re-open everything at once and lose a second of audio.
  e.micRestart = false;
  PathProfile profile = e.CurrentProfile();
  if (e.InitMicPath(profile) == -1) return;
  platform::setCurrentThreadPriority(platform::kThreadPriorityTimeCritical);

  int count = profile.blockShift;
  const float hopSeconds = static_cast<float>(count) / static_cast<float>(profile.rate);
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
  MicDevices devices(e);
  PathDelay delay(e.micDelayMs);

  while (!StopRequested()) {
    stream = e.micStream;
    if (stream == nullptr) return;
    if (e.micRestart) {
      delete e.micRunner;
      e.micRunner = nullptr;
      platform::sleepMs(kRestartPauseMs);
      e.micRestart = false;
      profile = e.CurrentProfile();
      count = std::min<int>(profile.blockShift, static_cast<int>(output.size()));
      initPending = true;
      echoReference.Reset();
    }
    if (initPending && e.micOn) {
      initPending = false;
      // Opening the streams and making the runner computes for long without a
      // pause, which a real-time thread must not (RealtimeKit's limit ends the
      // process): done at normal priority, as the first initialisation.
      platform::setCurrentThreadPriority(platform::kThreadPriorityNormal);
      e.InitMicPath(profile);
      platform::setCurrentThreadPriority(platform::kThreadPriorityTimeCritical);
      // Each recording lasts its full length again.
      if (stream->sinkType == kStreamFile) recordSecondsLeft = stream->recordSeconds;
    }
    if (devices.look(profile)) echoReference.Reset();

    float* block = nullptr;
    int got = count;
    if (!stream->ReadBlock(&block, &got, kMicReadRetries)) {
      if (stream->SourceLost() && stream->sinkType == kStreamDevice) {
        devices.silence(*stream, output.data(), count, profile.rate);
      } else {
        platform::sleepMs(kFailedBlockPauseMs);
      }
      continue;
    }
    devices.captured();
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
    delay.block(*stream, profile.blockLen, profile.rate);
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
