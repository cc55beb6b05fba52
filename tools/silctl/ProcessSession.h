// The processing as silctl starts it: endpoints chosen by option or the
// system's defaults, the start, the settings and switches, and the shutdown,
// all through the library's exports on the calling thread.
#pragma once

#include <cstdio>
#include <string>

#include "PathNumbers.h"
#include "ProcessOptions.h"
#include "SilLibrary.h"

// Which paths a command brings up.
struct PathChoice {
  bool mic = false;
  bool speaker = false;
};

class ProcessSession {
 public:
  // Its messages go to messages (the terminal's standard error while the
  // library's output goes to a log).
  explicit ProcessSession(SilLibrary& lib, FILE* messages = stderr) : lib_(lib), messages_(messages) {}
  // Shuts down when still started, so that no exit path leaves the virtual
  // devices behind.
  ~ProcessSession();
  ProcessSession(const ProcessSession&) = delete;
  ProcessSession& operator=(const ProcessSession&) = delete;

  // Resolves the endpoints of the chosen paths, starts the processing and
  // applies the options. A path without an endpoint is fatal when required,
  // else reported and left down. false after saying why.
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
  FILE* messages_;
  bool started_ = false;
  std::wstring inputId_, outputId_, inputName_, outputName_;
};
