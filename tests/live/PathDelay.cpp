/*
 * Measures how long a microphone or speaker path takes by playing clicks in at one end and
 * comparing timed recordings of both ends. MeasureBothPaths brings the processing up, waits until
 * both paths capture, then has MeasurePathDelayMs measure them one after the other while the
 * processing still runs. Failures travel as negative delays, with a reason in PathDelays::why.
 * PrintPathDelays only formats the result.
 */
#include "PathDelay.h"

#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "Alignment.h"
#include "PulseTestStreams.h"
#include "SILonnxLib.h"
#include "TimedRecorder.h"

namespace siltest {
namespace {

// Looked up as device descriptions, not PulseAudio names; if they differ from what the library's
// devices carry, the wait in MeasureBothPaths runs into its timeout.
constexpr char kVirtualMicrophone[] = "Orvane Virtual Microphone";
constexpr char kVirtualSpeaker[] = "Orvane Virtual Speaker (Orvane Streaming Audio Device)";

// Clicks (a few samples of full height) 0.3 to 0.7 s apart, never at one
// spacing: a train at one period correlates as well a period off.
std::vector<float> ClickTrain(int rate, int seconds) {
  std::vector<float> x(static_cast<size_t>(rate) * seconds, 0.0f);
  size_t at = static_cast<size_t>(rate) / 4;
  for (unsigned k = 0; at + 4 < x.size(); ++k) {
    x[at] = 0.5f;
    x[at + 1] = -0.5f;
    // The gaps run 0.3, 0.5, 0.7, 0.4, 0.6 s and then repeat, so the pattern as a whole recurs
    // only after 2.5 s. At 16000 Hz the first click is at sample 4000 and the second at 8800.
    at += static_cast<size_t>(rate) * (3 + (k * 7) % 5) / 10;
  }
  return x;
}

}  // namespace

double MeasurePathDelayMs(LiveRig& rig, Path path, int rate, int clickSeconds) {
  const bool microphone = path == Path::Microphone;
  const std::string speaker = rig.sinkNamed(kVirtualSpeaker);
  const std::string in = microphone ? rig.mic() : speaker + ".monitor";
  const std::string out = microphone ? rig.sourceNamed(kVirtualMicrophone) : rig.speakers() + ".monitor";
  const std::string playInto = microphone ? rig.micFeed() : speaker;
  // With no virtual speaker, in would be just ".monitor", so the speaker name is checked as well
  // as out.
  if (out.empty() || (!microphone && speaker.empty())) return -1.0;
  TimedRecorder recorder;
  if (!recorder.start({in, out}, rate)) return -1.0;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const pid_t player = rig.play(ClickTrain(rate, clickSeconds), rate, playInto);
  rig.waitPlayed(player, 30000);
  // Leaves the last clicks time to come through the path before the recordings end.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  recorder.stop();
  const std::vector<float>& before = recorder.samples(0);
  const std::vector<float>& after = recorder.samples(1);
  const double inStart = recorder.startUs(0);
  const double outStart = recorder.startUs(1);
  if (before.size() < static_cast<size_t>(rate) || after.size() < static_cast<size_t>(rate) || inStart < 0 ||
      outStart < 0)
    return -1.0;
  // Sample i lies at its stream's start plus i / rate, so the lag alone misses the gap between the
  // starts. A lag of 480 samples at 16000 Hz is 30 ms; with the output's recording begun 15000 us
  // later, the delay is 45 ms.
  return 1000.0 * CorrelationLag(before, after, static_cast<size_t>(rate)) / rate +
         (outStart - inStart) / 1000.0;
}

PathDelays MeasureBothPaths(LiveRig& rig, int rate) {
  PathDelays d;
  rig.setConfig("ANS_STRENGTHMIC", "0");
  rig.setConfig("ANS_STRENGTHSPKR", "0");
  // The calls run in this order and the first failure skips the rest. At 16000 no rate is set, so
  // that run relies on the rate the library starts with.
  if (StartAudioNoiseSupressionProcess() != 0 || (rate != 16000 && SetSamplingRate(rate) != 0) ||
      SetAudioNoiseSupressionState(rig.micId().c_str(), true) != 0 ||
      SetAudioNoiseSupressionState(rig.speakersId().c_str(), true) != 0) {
    KillAudioNoiseSupressionProcess();
    d.why = "the processing did not start";
    return d;
  }
  if (!WaitUntil(
          [&] {
            const std::string speaker = rig.sinkNamed(kVirtualSpeaker);
            return !rig.sourceNamed(kVirtualMicrophone).empty() && rig.recorded(rig.mic()) &&
                   !speaker.empty() && rig.recorded(speaker + ".monitor");
          },
          15000)) {
    KillAudioNoiseSupressionProcess();
    d.why = "the paths did not come up";
    return d;
  }
  // Past the first moments, in which the streams settle on their targets.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  GetLowLatencyPacing(&d.lowLatency);
  for (Path path : {Path::Microphone, Path::Speaker}) {
    const int p = static_cast<int>(path);
    d.ms[p] = MeasurePathDelayMs(rig, path, rate);
    if (GetAudioPathLatency(p, &d.reportedMs[p]) != 0) d.reportedMs[p] = -1.0f;
    // One failed path does not keep the other from being measured; the negative entry in ms tells
    // which it was.
    if (d.ms[p] < 0) d.why = "a recording of the delay failed";
  }
  KillAudioNoiseSupressionProcess();
  return d;
}

void PrintPathDelays(const PathDelays& d, ServerKind kind, int rate) {
  for (Path path : {Path::Microphone, Path::Speaker}) {
    const int p = static_cast<int>(path);
    const bool microphone = path == Path::Microphone;
    std::printf("%s path delay on %s at %d Hz (%s pacing): %.1f ms (%s), the library reports %.1f ms\n",
                microphone ? "microphone" : "speaker", ServerKindName(kind), rate,
                d.lowLatency ? "low-latency" : "chunked", d.ms[p],
                microphone ? "test microphone to virtual microphone" : "virtual speaker to test speakers",
                d.reportedMs[p]);
  }
}

}  // namespace siltest
