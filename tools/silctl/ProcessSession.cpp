#include "ProcessSession.h"

#include <cstdio>

#include "EndpointList.h"
#include "StartResult.h"
#include "platform/WideText.h"

namespace {

std::string Text(const std::wstring& wide) { return platform::NarrowUtf8(wide); }

const char* Direction(bool capture) { return capture ? "capture" : "render"; }

}  // namespace

ProcessSession::~ProcessSession() { Shutdown(); }

bool ProcessSession::Resolve(bool capture, const std::string& wanted, bool required) {
  EndpointListing listing;
  std::string why;
  if (!ListEndpoints(capture ? lib_.GetAudioInputDevices : lib_.GetAudioOutputDevices, &listing, &why)) {
    std::fprintf(messages_, "silctl: listing the %s endpoints: %s\n", Direction(capture), why.c_str());
    return false;
  }
  const EndpointEntry* e = wanted.empty() ? DefaultEndpoint(listing) : FindEndpoint(listing, wanted);
  if (e == nullptr) {
    const char* list = capture ? "inputs" : "outputs";
    if (!wanted.empty()) {
      std::fprintf(messages_, "silctl: no %s endpoint with the identifier or name '%s' (see silctl %s)\n",
                   Direction(capture), wanted.c_str(), list);
      return false;
    }
    std::fprintf(messages_, "silctl: there is no default %s endpoint%s\n", Direction(capture),
                 required  ? ""
                 : capture ? "; the microphone path stays down"
                           : "; the speaker path stays down");
    return !required;
  }
  (capture ? inputId_ : outputId_) = e->id;
  (capture ? inputName_ : outputName_) = e->name;
  return true;
}

// A path on its system default goes through the use-default export, an
// explicit one through the selection.
void ProcessSession::Select(int path, const std::string& wanted) {
  const std::wstring& id = path == kMicPath ? inputId_ : outputId_;
  if (id.empty()) return;
  const int r = !wanted.empty()    ? lib_.SetAudioNoiseSupressionState(id.c_str(), true)
                : path == kMicPath ? lib_.UseDefaultAudioInputDevice(true)
                                   : lib_.UseDefaultAudioOutputDevice(true);
  if (r < 0 || (!wanted.empty() && r != 0)) {
    std::fprintf(messages_, "silctl: selecting %s returned %d\n", Text(id).c_str(), r);
  }
}

bool ProcessSession::Start(const ProcessOptions& options, PathChoice paths, bool required) {
  // The start brings no path up yet (nothing is selected), so a failure to
  // find an endpoint after it costs little; its own failure comes first.
  const int result = lib_.StartAudioNoiseSupressionProcess();
  if (result != 0) {
    std::fprintf(messages_, "silctl: StartAudioNoiseSupressionProcess returned %d: %s\n", result,
                 DescribeStartResult(lib_, result).c_str());
    return false;
  }
  started_ = true;
  if ((paths.mic && !Resolve(true, options.input, required)) ||
      (paths.speaker && !Resolve(false, options.output, required))) {
    Shutdown();
    return false;
  }

  // The start applied the configuration (and its rate); the options come
  // after it, before any path is up, so the paths start with them.
  if (options.rate) lib_.SetSamplingRate(*options.rate);
  if (options.micStrengthPercent || options.speakerStrengthPercent) {
    float mic = 1.0f, speaker = 1.0f;
    lib_.GetAnsStrength(&mic, &speaker);
    if (options.micStrengthPercent) mic = *options.micStrengthPercent / 100.0f;
    if (options.speakerStrengthPercent) speaker = *options.speakerStrengthPercent / 100.0f;
    lib_.SetAnsStrength(mic, speaker);
  }
  if (options.aecOn) lib_.SetAECstate(*options.aecOn);

  // Both switches first: a selection takes down the other path while its
  // switch is off.
  if (paths.mic) lib_.StartAudioNoiseSupression(kMicPath);
  if (paths.speaker) lib_.StartAudioNoiseSupression(kSpeakerPath);
  if (paths.mic) Select(kMicPath, options.input);
  if (paths.speaker) Select(kSpeakerPath, options.output);
  // Off passes audio through; the path stays up.
  if (paths.mic && !options.micOn) lib_.StopAudioNoiseSupression(kMicPath);
  if (paths.speaker && !options.speakerOn) lib_.StopAudioNoiseSupression(kSpeakerPath);
  return true;
}

void ProcessSession::Shutdown() {
  if (!started_) return;
  lib_.KillAudioNoiseSupressionProcess();
  started_ = false;
}
