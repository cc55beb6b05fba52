// The control panel behind `silctl run`: the keys' actions on the library,
// the test sample started from them, the level meters and the status each
// refresh shows. Every library call is made on the calling (host) thread.
#pragma once

#include <chrono>
#include <string>

#include "KeyInput.h"
#include "LevelMeter.h"
#include "LibraryOutput.h"
#include "ProcessSession.h"
#include "SampleFile.h"
#include "SilLibrary.h"
#include "StatusLine.h"

class Panel {
 public:
  Panel(SilLibrary& lib, const ProcessSession& session, LibraryOutput& library, StatusPrinter& printer)
      : lib_(lib), session_(session), library_(library), printer_(printer) {}

  void Handle(KeyAction action);
  // Drains the meters, follows a recording or replay, asks the server which
  // paths are up (once a second) and shows the status line.
  void Refresh();

 private:
  enum class Sample { kNone, kRecording, kReplay };
  using Clock = std::chrono::steady_clock;

  // A line above the status, after what the library printed before it.
  void Notice(const std::string& text);
  bool MicOn();
  bool SpeakerOn();
  void ToggleRecording();
  void ToggleReplay();
  void StepStrength(bool mic, int percent);
  void FollowSample(PanelStatus* status);
  void Probe();

  SilLibrary& lib_;
  const ProcessSession& session_;
  LibraryOutput& library_;
  StatusPrinter& printer_;
  LevelMeter micMeter_, virtualMicMeter_;
  float micPeak_ = 0.0f, virtualMicPeak_ = 0.0f;  // since the status last showed them
  bool micUp_ = false, speakerUp_ = false;
  Clock::time_point lastProbe_{};
  Sample sample_ = Sample::kNone;
  Clock::time_point sampleStart_{};
  float replaySeconds_ = 0.0f;
  SampleWatch watch_;
};
