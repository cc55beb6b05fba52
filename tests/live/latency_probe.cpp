// How late the paths are: a click train through each path on a private
// server (PathDelay.h), at 16000 and 32000 Hz, with the configuration the
// build ships. Prints the figures; nothing is asserted (scripts/latency.sh
// runs it). --pipewire: on PipeWire's pulse server.
#include <cstdio>
#include <string>
#include <thread>

#include "LiveRig.h"
#include "PathDelay.h"
#include "PulseTestStreams.h"
#include "SILonnxLib.h"
#include "engine/EngineForTesting.h"

namespace {

constexpr char kVirtualMicrophone[] = "Orvane Virtual Microphone";
constexpr char kVirtualSpeaker[] = "Orvane Virtual Speaker (Orvane Streaming Audio Device)";

int Measure(siltest::ServerKind kind, int rate) {
  ResetEngineForTesting();
  siltest::LiveRig rig(kind);
  if (!rig.ready()) {
    std::fprintf(stderr, "latency_probe: %s\n", rig.why().c_str());
    return 1;
  }
  // At strength 0 the models pass their input through, with their own
  // delay: the clicks stay sharp.
  rig.setConfig("ANS_STRENGTHMIC", "0");
  rig.setConfig("ANS_STRENGTHSPKR", "0");
  if (StartAudioNoiseSupressionProcess() != 0 || (rate != 16000 && SetSamplingRate(rate) != 0) ||
      SetAudioNoiseSupressionState(rig.micId().c_str(), true) != 0 ||
      SetAudioNoiseSupressionState(rig.speakersId().c_str(), true) != 0) {
    std::fprintf(stderr, "latency_probe: the processing did not start\n");
    return 1;
  }
  if (!siltest::WaitUntil(
          [&] {
            const std::string speaker = rig.sinkNamed(kVirtualSpeaker);
            return !rig.sourceNamed(kVirtualMicrophone).empty() && rig.recorded(rig.mic()) &&
                   !speaker.empty() && rig.recorded(speaker + ".monitor");
          },
          15000)) {
    std::fprintf(stderr, "latency_probe: the paths did not come up\n");
    KillAudioNoiseSupressionProcess();
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  bool lowLatency = false;
  GetLowLatencyPacing(&lowLatency);
  for (siltest::Path path : {siltest::Path::Microphone, siltest::Path::Speaker}) {
    const bool microphone = path == siltest::Path::Microphone;
    const double delay = siltest::MeasurePathDelayMs(rig, path, rate);
    float reported = 0.0f;
    const int r = GetAudioPathLatency(microphone ? 0 : 1, &reported);
    std::printf("%s path delay on %s at %d Hz (%s pacing): %.1f ms (%s), %s %.1f ms\n",
                microphone ? "microphone" : "speaker", siltest::ServerKindName(kind), rate,
                lowLatency ? "low-latency" : "chunked", delay,
                microphone ? "test microphone to virtual microphone" : "virtual speaker to test speakers",
                r == 0 ? "the library reports" : "no report,", reported);
  }
  KillAudioNoiseSupressionProcess();
  ResetEngineForTesting();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  const bool pipewire = argc > 1 && std::string(argv[1]) == "--pipewire";
  for (int rate : {16000, 32000})
    status |= Measure(pipewire ? siltest::ServerKind::PipeWire : siltest::ServerKind::PulseAudio, rate);
  return status;
}
