// Start and stop of the two processing paths. Streams, the echo canceller and
// runners are released only after their thread has ended.
#include "DTLN-onnx.h"
#include "engine/CSILonnxLib.h"
#include "mdfaec.h"
#include "platform/Thread.h"
#include "streams/AudioStream.h"

namespace {

constexpr uint32_t kMicStopPauseMs = 100;
constexpr uint32_t kSpkrStopPauseMs = 500;

platform::EndpointRef DefaultEndpoint(const platform::EndpointEnumeratorRef& enumerator,
                                      platform::DataFlow flow) {
  platform::EndpointRef endpoint;
  if (enumerator) enumerator->getDefaultAudioEndpoint(flow, platform::Role::Console, &endpoint);
  return endpoint;
}

// Ends a thread that runs although its path has no stream (a sample export
// started it before the path was ever started), so nothing outlives a stop.
void EndThread(zel::ZELThread& thread) {
  if (!thread.IsRunning()) return;
  thread.RequestStop();
  thread.WaitForStop();
}

}  // namespace

int CSILonnxLib::StartMicPath() {
  if (disabled || !micEndpointFound) return -1;
  delete micStream.load();
  delete aecRefStream.load();
  delete micRunner.load();
  micRunner = nullptr;
  micStream = new AudioStream();
  defaultCapture = DefaultEndpoint(enumerator, platform::DataFlow::Capture);
  // The virtual microphone stays for the run, whatever the path does.
  virtualDevices.Hold(true);
  micStream.load()->player.ConnectVirtualMicrophone();
  aecRefStream = new AudioStream();
  micThread.Start();
  return 0;
}

int CSILonnxLib::StartSpkrPath() {
  if (disabled || !spkrEndpointFound) return -1;
  delete spkrStream.load();
  delete spkrRunner.load();
  spkrRunner = nullptr;
  spkrStream = new AudioStream();
  defaultRender = DefaultEndpoint(enumerator, platform::DataFlow::Render);
  virtualDevices.Hold(false);
  spkrStream.load()->player.ConnectVirtualSpeaker();
  spkrPathUp = true;
  spkrThread.Start();
  return 0;
}

int CSILonnxLib::StopMicPath() {
  AudioStream* stream = micStream;
  if (stream == nullptr) {
    EndThread(micThread);
    return 0;
  }
  stream->abort = true;
  // The echo reference too: a thread still opening it stops waiting.
  if (AudioStream* reference = aecRefStream) reference->abort = true;
  platform::sleepMs(kMicStopPauseMs);
  micThread.RequestStop();
  micThread.WaitForStop();
  aecfInit();
  platform::sleepMs(kMicStopPauseMs);
  stream->player.DisconnectVirtualMicrophone();
  micStream = nullptr;
  delete stream;
  delete aecRefStream.load();
  aecRefStream = nullptr;
  delete micRunner.load();
  micRunner = nullptr;
  return 0;
}

int CSILonnxLib::StopSpkrPath() {
  spkrPathUp = false;
  AudioStream* stream = spkrStream;
  if (stream == nullptr) {
    EndThread(spkrThread);
    return 0;
  }
  stream->abort = true;
  spkrThread.RequestStop();
  platform::sleepMs(kSpkrStopPauseMs);
  platform::sleepMs(kSpkrStopPauseMs);
  spkrThread.WaitForStop();
  if (spkrRunner != nullptr) {
    spkrRunner.load()->Terminate();
    platform::sleepMs(kSpkrStopPauseMs);
    delete spkrRunner.load();
    spkrRunner = nullptr;
  }
  stream->player.DisconnectVirtualSpeaker();
  spkrStream = nullptr;
  delete stream;
  return 0;
}
