/*
 * Turns key actions into library calls and, on each refresh, gathers meter peaks, switches,
 * strengths and delays into one PanelStatus for the view. Switches and strengths are not cached
 * here but read back from the library, so a toggle acts on what the library reports. The test
 * sample is tracked locally, as one state that keeps recording and replay from overlapping. Handle
 * starts or cancels it, and Refresh has to keep running for it to end by itself.
 */
#include "Panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "LibraryReports.h"
#include "platform/WideText.h"

namespace {

// A replay is followed for its length and this much more: the speaker path
// opens the file at its next pass.
constexpr float kReplayTailSeconds = 1.0f;

// Rounds instead of truncating, so 0.296 gives 30 and a small float error does not cost
// StepStrength a percent.
int Percent(float strength) { return static_cast<int>(std::lround(strength * 100.0f)); }

float Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<float>(d).count(); }

}  // namespace

Panel::Panel(SilLibrary& lib, const ProcessSession& session, StatusView& view)
    : lib_(lib), session_(session), view_(view) {
  // The meters get the identifiers once, here, so the session must have resolved its endpoints
  // before the panel is built.
  meters_.SetEndpoints(session.inputId(), session.outputId());
}

// A path without an endpoint and a failed query both count as off.
bool Panel::MicOn() {
  bool on = false;
  return !session_.inputId().empty() &&
         lib_.GetAudioNoiseSupressionState(session_.inputId().c_str(), &on) == 0 && on;
}

bool Panel::SpeakerOn() {
  bool on = false;
  return !session_.outputId().empty() &&
         lib_.GetAudioNoiseSupressionState(session_.outputId().c_str(), &on) == 0 && on;
}

// The library takes both strengths in one call, so both are read, one is changed through the
// reference, and both are written back; the other path keeps its value.
void Panel::StepStrength(bool mic, int percent) {
  float m = 0.0f, s = 0.0f;
  lib_.GetAnsStrength(&m, &s);
  float& strength = mic ? m : s;
  // Stepping in whole percent avoids drift, and the clamp holds the ends: 0.95 plus 10 becomes
  // 105, then 100, stored as 1.0. A step down from there gives 90, not 95.
  strength = static_cast<float>(std::clamp(Percent(strength) + percent, 0, 100)) / 100.0f;
  lib_.SetAnsStrength(m, s);
}

// The microphone thread records only with its switch on: with it off a
// restart leaves the path uninitialised and the recording ends unwritten.
void Panel::ToggleRecording() {
  if (sample_ == Sample::kRecording) {
    lib_.CancelRecording();
    sample_ = Sample::kNone;
    Notice("recording cancelled");
    return;
  }
  if (sample_ == Sample::kReplay) {
    Notice("a replay is running (p stops it)");
    return;
  }
  if (!MicOn()) {
    Notice("recording needs microphone suppression on (m)");
    return;
  }
  // Replaced before the library is asked to record, so no state of an earlier recording's watch is
  // carried into this one.
  watch_ = SampleWatch();
  lib_.RecordAudioSample();
  sample_ = Sample::kRecording;
  sampleStart_ = Clock::now();
}

// The same holds for the speaker thread and a replay.
void Panel::ToggleReplay() {
  if (sample_ == Sample::kReplay) {
    lib_.PauseReplay();
    sample_ = Sample::kNone;
    Notice("replay stopped");
    return;
  }
  if (sample_ == Sample::kRecording) {
    Notice("a recording is running (r cancels it)");
    return;
  }
  float seconds = 0.0f;
  // The length is needed beyond this check: FollowSample has only the elapsed time to tell when a
  // replay is over.
  if (lib_.GetAudioSampleProps(&seconds) != 0 || seconds <= 0.0f) {
    Notice("no test sample at " + SamplePath() + " (r records one)");
    return;
  }
  if (!SpeakerOn()) {
    Notice("replay needs speaker suppression on (s)");
    return;
  }
  lib_.ReplayAudioSample(0.0f);
  sample_ = Sample::kReplay;
  sampleStart_ = Clock::now();
  replaySeconds_ = seconds;
}

void Panel::Handle(KeyAction action) {
  switch (action) {
    case KeyAction::kToggleMic:
      // Stopping turns the suppression off but leaves the path up, passing audio through.
      MicOn() ? lib_.StopAudioNoiseSupression(kMicPath) : lib_.StartAudioNoiseSupression(kMicPath);
      break;
    case KeyAction::kToggleSpeaker:
      SpeakerOn() ? lib_.StopAudioNoiseSupression(kSpeakerPath)
                  : lib_.StartAudioNoiseSupression(kSpeakerPath);
      break;
    case KeyAction::kToggleAec: {
      bool on = false;
      lib_.GetAECstate(&on);
      lib_.SetAECstate(!on);
      break;
    }
    case KeyAction::kMicStrengthUp:
      StepStrength(true, kStrengthStepPercent);
      break;
    case KeyAction::kMicStrengthDown:
      StepStrength(true, -kStrengthStepPercent);
      break;
    case KeyAction::kSpeakerStrengthUp:
      StepStrength(false, kStrengthStepPercent);
      break;
    case KeyAction::kSpeakerStrengthDown:
      StepStrength(false, -kStrengthStepPercent);
      break;
    case KeyAction::kRecord:
      ToggleRecording();
      break;
    case KeyAction::kReplay:
      ToggleReplay();
      break;
    case KeyAction::kKeys:
      view_.ToggleKeys();
      break;
    case KeyAction::kQuit:
      break;  // the caller's to act on
  }
}

// Fills in the activity text while a sample is running. On the refresh that ends it, the text is
// left unset and a notice is given instead.
void Panel::FollowSample(PanelStatus* status) {
  const float elapsed = Seconds(Clock::now() - sampleStart_);
  char text[64];
  // With a 30 s sample the file is first looked at after 29 s; the && keeps Written from being
  // called earlier.
  if (sample_ == Sample::kRecording) {
    // The file is looked at only once the recording can be complete.
    if (elapsed >= kSampleSeconds - 1.0f && watch_.Written(lib_)) {
      sample_ = Sample::kNone;
      std::snprintf(text, sizeof text, ", %.1f s", kSampleSeconds);
      Notice("test sample recorded: " + watch_.path() + text);
      return;
    }
    // Tested after Written, so a file found complete on this same refresh still counts as
    // recorded.
    if (elapsed > static_cast<float>(kSampleWaitSeconds)) {
      sample_ = Sample::kNone;
      Notice("no test sample was written to " + watch_.path());
      return;
    }
    // The cap keeps the counter at its full length, not past it, while the file is still awaited.
    std::snprintf(text, sizeof text, "recording %.0f/%.0f s", std::min(elapsed, kSampleSeconds),
                  kSampleSeconds);
    status->activity = text;
  } else if (sample_ == Sample::kReplay) {
    // A 12 s sample is followed until 13 s have passed, and shows 12/12 during the last second.
    if (elapsed > replaySeconds_ + kReplayTailSeconds) {
      sample_ = Sample::kNone;
      Notice("replay done");
      return;
    }
    std::snprintf(text, sizeof text, "replaying %.0f/%.0f s", std::min(elapsed, replaySeconds_),
                  replaySeconds_);
    status->activity = text;
  }
}

void Panel::Refresh() {
  meters_.Refresh();
  const PathLevels levels = meters_.Levels();

  PanelStatus status;
  status.inputName = platform::NarrowUtf8(session_.inputName());
  status.outputName = platform::NarrowUtf8(session_.outputName());
  status.micUp = levels.micUp;
  status.speakerUp = levels.speakerUp;
  status.micOn = MicOn();
  status.speakerOn = SpeakerOn();
  float mic = 0.0f, speaker = 0.0f;
  lib_.GetAnsStrength(&mic, &speaker);
  status.micStrengthPercent = Percent(mic);
  status.speakerStrengthPercent = Percent(speaker);
  lib_.GetAECstate(&status.aecOn);
  lib_.GetSamplingRate(&status.rate);
  const MeterReading& in = levels[MeterId::kMicrophone];
  const MeterReading& vmic = levels[MeterId::kVirtualMicrophone];
  const MeterReading& apps = levels[MeterId::kApplications];
  const MeterReading& out = levels[MeterId::kSpeakers];
  status.micMeasured = in.measured;
  status.micPeakDb = in.peakDb;
  status.virtualMicMeasured = vmic.measured;
  status.virtualMicPeakDb = vmic.peakDb;
  status.applicationsMeasured = apps.measured;
  status.applicationsPeakDb = apps.peakDb;
  status.speakersMeasured = out.measured;
  status.speakersPeakDb = out.peakDb;
  const LibraryReport report = ReadLibraryReport(lib_);
  status.pacing = report.pacing;
  status.micDelay = report.micDelay;
  status.speakerDelay = report.speakerDelay;
  // Has to come before Show, since it writes the activity into the status.
  FollowSample(&status);
  // Peaks are cleared only when the view reports that it showed them. Otherwise they keep building
  // up, so a short loud moment between two displays still appears in the next one.
  if (view_.Show(status)) meters_.Reset();
}
