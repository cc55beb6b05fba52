// The control panel behind `silctl run`: the keys' actions on the library,
// the test sample started from them, the level meters and the status each
// refresh shows. Every library call is made on the calling (host) thread.
#pragma once

#include <chrono>
#include <string>

#include "KeyInput.h"
#include "PathMeters.h"
#include "ProcessSession.h"
#include "SampleFile.h"
#include "SilLibrary.h"
#include "StatusLine.h"

class Panel {
 public:
  Panel(SilLibrary& lib, const ProcessSession& session, StatusView& view);

  void Handle(KeyAction action);
  // Drains the meters, follows a recording or replay, asks the server which
  // paths are up (once a second) and shows the status.
  void Refresh();

 private:
  enum class Sample { kNone, kRecording, kReplay };
  using Clock = std::chrono::steady_clock;

  void Notice(const std::string& text) { view_.Notice(text); }
  bool MicOn();
  bool SpeakerOn();
  void ToggleRecording();
  void ToggleReplay();
  void StepStrength(bool mic, int percent);
  void FollowSample(PanelStatus* status);

  SilLibrary& lib_;
  const ProcessSession& session_;
  StatusView& view_;
  PathMeters meters_;  // peaks since the view last showed them
  Sample sample_ = Sample::kNone;
  Clock::time_point sampleStart_{};
  float replaySeconds_ = 0.0f;
  SampleWatch watch_;
};
