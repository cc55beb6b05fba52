// The speaker path: what applications play into the virtual speaker, cleaned
// of noise, to the selected output; or, during a replay, the test sample
// processed with the microphone's strength.
//
// An output that goes away (a headset unplugged) keeps the path alive
// without restarting it: what applications play is read on and dropped, and
// the path takes the output back as soon as it is listed again (with "use
// default" on, the server's new default output). A virtual speaker that
// went with the server is opened again when the server has made it anew.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "DTLN-onnx.h"
#include "OrtLoader.h"
#include "devices/EndpointName.h"
#include "devices/EndpointPresence.h"
#include "engine/CSILonnxLib.h"
#include "engine/SampleMode.h"
#include "platform/Thread.h"
#include "streams/AudioStream.h"
#include "streams/DeviceRetry.h"
#include "streams/PathDelay.h"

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

int CSILonnxLib::OpenSpkrStream(const PathProfile& profile) {
  if (!selectedRender) return -1;
  if (spkrStream == nullptr) spkrStream = new AudioStream();
  std::wstring name;
  if (ReadEndpointName(selectedRender, &name) == EndpointName::kNoStore) return -1;
  const unsigned rate = static_cast<unsigned>(profile.rate);
  AudioStream* stream = spkrStream;
  stream->lowLatencyPeriod = LowLatencyPeriod(profile);
  if (sampleMode == kSampleReplay) {
    stream->Open(kStreamFile, samplePath, kStreamDevice, name.c_str(), PacingMs(), rate);
    SeekReplay(*stream, replayStart);
  } else {
    stream->Open(kStreamDevice, kVirtualSpeakerName, kStreamDevice, name.c_str(), PacingMs(), rate);
  }
  return 0;
}

int CSILonnxLib::InitSpkrPath(const PathProfile& profile) {
  if (OpenSpkrStream(profile) == -1) return -1;
  if (spkrStream.load()->abort) return -1;  // being stopped: no runner to build
  OrtLoadStep failed = OrtLoadStep::None;
  const OrtApi* api = LoadOrtApi(nullptr, &failed);
  if (api == nullptr) {
    std::printf("%s", failed == OrtLoadStep::Library      ? "Failed to load onnxruntime DLL"
                      : failed == OrtLoadStep::EntryPoint ? "Failed to get onnxruntime API base function"
                                                          : "Failed to load onnxruntime API base");
    std::fflush(stdout);
    return -1;
  }
  spkrRunner = MakeRunner(profile, api);
  spkrStream.load()->DropStaleCapture();  // what the virtual speaker played meanwhile is past
  return 0;
}

namespace {

// What the speaker thread does beside its blocks: taking back an output or a
// virtual speaker that went away, and following the default output. Only
// the end that was lost is opened again, and only once it is listed.
class SpkrDevices {
 public:
  explicit SpkrDevices(CSILonnxLib& e)
      : e_(e), retry_(e.audioWatch), defaults_(e.audioWatch.defaultChanges(platform::DataFlow::Render)) {}

  // Once per pass, outside a replay.
  void look() {
    AudioStream* stream = e_.spkrStream;
    const uint64_t defaults = e_.audioWatch.defaultChanges(platform::DataFlow::Render);
    if (defaults != defaults_) {
      defaults_ = defaults;
      platform::EndpointRef now = DefaultEndpointOf(platform::DataFlow::Render);
      if (e_.useDefaultOutput && now && EndpointIdOf(now) != EndpointIdOf(e_.selectedRender)) {
        e_.selectedRender = now;
        e_.defaultRender = now;
        reopenOutput();
        return;
      }
    }
    if (!(stream->SinkLost() || stream->SourceLost()) || !retry_.due()) return;
    if (stream->SinkLost() && EndpointListed(platform::DataFlow::Render, EndpointIdOf(e_.selectedRender)))
      reopenOutput();
    if (stream->SourceLost() && StreamingEndpointListed()) stream->ReopenSource(kVirtualSpeakerName);
  }

 private:
  void reopenOutput() {
    std::wstring name;
    if (ReadEndpointName(e_.selectedRender, &name) != EndpointName::kNoStore)
      e_.spkrStream.load()->ReopenSink(name.c_str());
  }

  CSILonnxLib& e_;
  DeviceRetry retry_;
  uint64_t defaults_;
};

}  // namespace

void CSILonnxLib::SpkrThread::Run() {
  CSILonnxLib& e = *engine;
  e.spkrRestart = false;  // served by this initialisation, as on the microphone path
  PathProfile profile = e.CurrentProfile();
  if (e.InitSpkrPath(profile) == -1) return;
  if (e.sampleMode == kSampleReplay && e.spkrStream != nullptr)
    SeekReplay(*e.spkrStream.load(), e.replayStart);
  std::printf("\nSpeaker Thread...\n");
  std::fflush(stdout);
  platform::setCurrentThreadPriority(platform::kThreadPriorityTimeCritical);

  // Blocks of the profile's hop, as the frame calls take them.
  int hop = std::min<int>(profile.blockShift, kMaxPathHop);
  std::vector<float> output(std::max(kMaxPathHop, hop), 0.0f);
  // A restart while suppression is off leaves the path uninitialised until
  // the switch comes on again (as on the microphone path).
  bool initPending = false;
  SpkrDevices devices(e);
  HopPacer pacer;
  PathDelay delay(e.spkrDelayMs);

  while (!StopRequested()) {
    platform::sleepMs(0);
    AudioStream* stream = e.spkrStream;
    if (stream == nullptr) return;
    if (e.spkrRestart) {
      delete e.spkrRunner;
      e.spkrRunner = nullptr;
      platform::sleepMs(kRestartPauseMs);
      e.spkrRestart = false;
      profile = e.CurrentProfile();
      hop = std::min<int>(profile.blockShift, kMaxPathHop);
      initPending = true;
    }
    if (initPending && e.spkrOn) {
      initPending = false;
      // At normal priority, as on the microphone path.
      platform::setCurrentThreadPriority(platform::kThreadPriorityNormal);
      e.InitSpkrPath(profile);
      platform::setCurrentThreadPriority(platform::kThreadPriorityTimeCritical);
    }
    const int mode = e.sampleMode;
    if (mode != kSampleReplay) devices.look();

    float* block = nullptr;
    int count = hop;
    if (!stream->ReadBlock(&block, &count, kSpeakerReadRetries)) {
      if (mode == kSampleReplay && e.spkrOn && stream->filePos >= stream->sampleCount) {
        e.spkrRestart = true;  // the sample is played: back to the virtual speaker
        e.sampleMode = kSampleNone;
      }
      if (stream->SourceLost()) {
        pacer.wait(hop, profile.rate);  // no virtual speaker to set the pace
      } else {
        platform::sleepMs(kFailedBlockPauseMs);
      }
      continue;
    }
    pacer.reset();
    // No output to play on: what applications play is taken and dropped
    // until it is back, instead of restarting the path for every block.
    if (stream->SinkLost() && mode != kSampleReplay) continue;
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
    if (!stream->WriteBlock(output.data(), &count) && !stream->SinkLost()) {
      e.spkrRestart = true;
      e.sampleMode = kSampleNone;
    }
    delay.block(*stream, profile.blockLen, profile.rate);
  }
  e.sampleMode = kSampleNone;
}
