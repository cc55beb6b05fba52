// silctl record and silctl replay: the 30 s test sample without the panel.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Commands.h"
#include "ProcessOptions.h"
#include "ProcessSession.h"
#include "SampleFile.h"
#include "SignalPipe.h"
#include "platform/WideText.h"

namespace {

constexpr unsigned kRecordOptions = kOptionInput | kOptionRate;
// The microphone's strength is allowed here because the replayed sample is processed with it.
constexpr unsigned kReplayOptions = kOptionOutput | kOptionRate | kOptionMicStrength;
// The pause between two looks for the written sample, spent waiting for a signal so that Ctrl-C is
// noticed meanwhile.
constexpr int kPollMs = 200;
// The speaker path opens the file at its next pass; the replay's end is
// waited for this much longer than its length.
constexpr float kReplayTailSeconds = 1.0f;

// positional is how many plain arguments the command takes: 0 for record, 1 for replay. The reason
// for a refusal is printed here, so callers just return kExitUsage.
bool Parse(const char* command, const std::vector<std::string>& args, unsigned allowed, size_t positional,
           ProcessOptions* options) {
  std::string error;
  if (ParseProcessOptions(command, args, allowed, positional, options, &error)) return true;
  std::fprintf(stderr, "silctl: %s\n", error.c_str());
  return false;
}

// SECONDS: a finite number from 0.
bool ParseSeconds(const std::string& text, float* seconds) {
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  // strtof stops at the first character it cannot use, so "12x" leaves end at the x and is
  // refused. Empty text leaves end at the terminator, which looks like success, hence its own
  // test. "inf" and "nan" do parse and are caught by isfinite.
  if (text.empty() || *end != '\0' || !std::isfinite(v) || v < 0.0f) return false;
  *seconds = v;
  return true;
}

}  // namespace

void RecordDetails(FILE* out) {
  std::fprintf(out,
               "Starts the microphone path, records the raw microphone for %.0f s into the test sample and\n"
               "waits (at most %d s) until the library has written it, prints its path and length and\n"
               "shuts down. Recording needs the microphone's switch on; the suppression does not touch it.\n"
               "options:\n",
               kSampleSeconds, kSampleWaitSeconds);
  PrintProcessOptions(out, kRecordOptions);
}

void ReplayDetails(FILE* out) {
  std::fprintf(out,
               "Starts the speaker path and replays the test sample from SECONDS (default 0) to the output,\n"
               "processed with the microphone's strength, waits for the rest of the sample and shuts down.\n"
               "The sample must have the path's rate (--rate as when it was recorded).\n"
               "options:\n");
  PrintProcessOptions(out, kReplayOptions);
}

// The session is a local, so each return after its start, early or not, runs the shutdown through
// its destructor.
int RecordSample(SilLibrary& lib, const std::vector<std::string>& args) {
  ProcessOptions options;
  if (!Parse("record", args, kRecordOptions, 0, &options)) return kExitUsage;
  SignalPipe signals;
  ProcessSession session(lib);
  // The microphone is required: without an endpoint there is nothing to record and the command
  // fails here.
  if (!session.Start(options, PathChoice{true, false}, true)) return kExitFailure;

  // The watch is made before the recording is requested, so it exists before the library can write
  // the new sample.
  SampleWatch watch;
  lib.RecordAudioSample();
  std::printf("recording %.0f s from %s\n", kSampleSeconds,
              platform::NarrowUtf8(session.inputName()).c_str());
  // The steady clock keeps the limit right when the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSampleWaitSeconds);
  // The file is looked at before the deadline, so a sample that appears during the last pause
  // still counts.
  while (!watch.Written(lib)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "silctl: no %.0f s sample was written to %s within %d s\n", kSampleSeconds,
                   watch.path().c_str(), kSampleWaitSeconds);
      return kExitFailure;
    }
    if (signals.WaitForShutdown(kPollMs)) {
      // The cancel goes out while the session is still started; the destructor shuts down
      // afterwards.
      lib.CancelRecording();
      std::fprintf(stderr, "silctl: interrupted, the recording is cancelled\n");
      return kExitFailure;
    }
  }
  float seconds = 0.0f;
  // The printed length is what the library reports for the sample, not the nominal kSampleSeconds.
  lib.GetAudioSampleProps(&seconds);
  std::printf("test sample: %s, %.1f s\n", watch.path().c_str(), seconds);
  return kExitOk;
}

int ReplaySample(SilLibrary& lib, const std::vector<std::string>& args) {
  ProcessOptions options;
  if (!Parse("replay", args, kReplayOptions, 1, &options)) return kExitUsage;
  float from = 0.0f;
  // The number's form is checked before the start, so a typing error does not cost a start and a
  // shutdown. Whether it lies within the sample is known only once the library has given the
  // length.
  if (!options.positional.empty() && !ParseSeconds(options.positional[0], &from)) {
    std::fprintf(stderr, "silctl: bad SECONDS '%s': a number of seconds from 0\n",
                 options.positional[0].c_str());
    return kExitUsage;
  }
  SignalPipe signals;
  ProcessSession session(lib);
  if (!session.Start(options, PathChoice{false, true}, true)) return kExitFailure;

  // The library knows the sample's path from its start on.
  float length = 0.0f;
  if (lib.GetAudioSampleProps(&length) != 0) {
    std::fprintf(stderr, "silctl: no test sample at %s (silctl record makes one)\n", SamplePath().c_str());
    return kExitFailure;
  }
  if (from >= length) {
    std::fprintf(stderr, "silctl: bad SECONDS '%s': the test sample is %.1f s long\n",
                 options.positional[0].c_str(), length);
    return kExitUsage;
  }
  lib.ReplayAudioSample(from);
  std::printf("replaying %s from %.1f s (%.1f s) to %s\n", SamplePath().c_str(), from, length - from,
              platform::NarrowUtf8(session.outputName()).c_str());
  // From 12.5 s into a 30 s sample this is (30 - 12.5 + 1) * 1000 = 18500 ms.
  const int waitMs = static_cast<int>((length - from + kReplayTailSeconds) * 1000.0f);
  // The wait for a signal is also the wait for the replay: false means the time ran out
  // undisturbed.
  const bool interrupted = signals.WaitForShutdown(waitMs);
  // The replay is paused in both cases, before the session's destructor shuts the processing down.
  lib.PauseReplay();
  if (interrupted) {
    std::fprintf(stderr, "silctl: interrupted, the replay is stopped\n");
    return kExitFailure;
  }
  std::printf("replay from %.1f s: waited its %.1f s, paused\n", from, length - from);
  return kExitOk;
}
