// How late the microphone path is: a click train played into the test
// microphone of a private server, recorded at the test microphone (what the
// path takes) and at "Orvane Virtual Microphone" (what it gives), the delay
// between the two found by cross-correlation. Prints the figure; nothing is
// asserted (scripts/latency.sh runs it).
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Alignment.h"
#include "LiveRig.h"
#include "PulseTestStreams.h"
#include "SILonnxLib.h"
#include "engine/EngineForTesting.h"

namespace {

constexpr char kVirtualMicrophone[] = "Orvane Virtual Microphone";

// Clicks (a few samples of full height) every half second.
std::vector<float> ClickTrain(int rate, int seconds) {
  std::vector<float> x(static_cast<size_t>(rate) * seconds, 0.0f);
  for (size_t at = static_cast<size_t>(rate) / 4; at + 4 < x.size(); at += static_cast<size_t>(rate) / 2) {
    x[at] = 0.5f;
    x[at + 1] = -0.5f;
  }
  return x;
}

int Measure(siltest::ServerKind kind, int rate) {
  ResetEngineForTesting();
  siltest::LiveRig rig(kind);
  if (!rig.ready()) {
    std::fprintf(stderr, "latency_probe: %s\n", rig.why().c_str());
    return 1;
  }
  // At strength 0 the model passes its input through, with its own delay:
  // the clicks stay sharp.
  rig.setConfig("ANS_STRENGTHMIC", "0");
  if (StartAudioNoiseSupressionProcess() != 0 || (rate != 16000 && SetSamplingRate(rate) != 0) ||
      SetAudioNoiseSupressionState(rig.micId().c_str(), true) != 0) {
    std::fprintf(stderr, "latency_probe: the processing did not start\n");
    return 1;
  }
  std::string out;
  if (!siltest::WaitUntil(
          [&] {
            out = rig.sourceNamed(kVirtualMicrophone);
            return !out.empty() && rig.recorded(rig.mic());
          },
          15000)) {
    std::fprintf(stderr, "latency_probe: the microphone path did not come up\n");
    KillAudioNoiseSupressionProcess();
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const pid_t given = rig.record(rig.mic(), rate, "latency-in");
  const pid_t taken = rig.record(out, rate, "latency-out");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const pid_t player = rig.play(ClickTrain(rate, 6), rate, rig.micFeed());
  rig.waitPlayed(player, 30000);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::vector<float> after = rig.stopRecording(taken, "latency-out");
  const std::vector<float> before = rig.stopRecording(given, "latency-in");
  KillAudioNoiseSupressionProcess();
  ResetEngineForTesting();
  const double lag = siltest::CorrelationLag(before, after, static_cast<size_t>(rate));
  std::printf("microphone path delay on %s at %d Hz: %.1f ms (test microphone to virtual microphone)\n",
              siltest::ServerKindName(kind), rate, 1000.0 * lag / rate);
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
