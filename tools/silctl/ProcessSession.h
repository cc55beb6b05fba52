// The processing as silctl starts it: endpoints chosen by option or the
// system's defaults, the start, the settings and switches, and the shutdown,
// all through the library's exports on the calling thread.
#pragma once

#include <string>

#include "ProcessOptions.h"
#include "SilLibrary.h"

// The library's path numbers.
constexpr int kMicPath = 0;
constexpr int kSpeakerPath = 1;

// Which paths a command brings up.
struct PathChoice {
  bool mic = false;
  bool speaker = false;
};

class ProcessSession {
 public:
  explicit ProcessSession(SilLibrary& lib) : lib_(lib) {}
  // Shuts down when still started, so that no exit path leaves the virtual
  // devices behind.
  ~ProcessSession();
  ProcessSession(const ProcessSession&) = delete;
  ProcessSession& operator=(const ProcessSession&) = delete;

  // Resolves the endpoints of the chosen paths, starts the processing and
  // applies the options. A path without an endpoint is fatal when required,
  // else reported and left down. false after saying why on standard error.
  bool Start(const ProcessOptions& options, PathChoice paths, bool required);
  // KillAudioNoiseSupressionProcess (blocks a few seconds); nothing when not
  // started.
  void Shutdown();

  bool started() const { return started_; }
  // The identifiers and names of the selected endpoints (empty when none).
  const std::wstring& inputId() const { return inputId_; }
  const std::wstring& outputId() const { return outputId_; }
  const std::wstring& inputName() const { return inputName_; }
  const std::wstring& outputName() const { return outputName_; }

 private:
  bool Resolve(bool capture, const std::string& wanted, bool required);
  void Select(int path, const std::string& wanted);

  SilLibrary& lib_;
  bool started_ = false;
  std::wstring inputId_, outputId_, inputName_, outputName_;
};

// What a StartAudioNoiseSupressionProcess result means, for the message.
std::string DescribeStartResult(SilLibrary& lib, int result);
