// The panel's status: what it shows, its one-line text, and the views that
// show it.
#pragma once

#include <chrono>
#include <string>

struct PanelStatus {
  std::string inputName;  // the chosen endpoints' friendly names (UTF-8)
  std::string outputName;
  bool micUp = false;
  bool speakerUp = false;
  bool micOn = false;  // the switches as the library reports them
  bool speakerOn = false;
  int micStrengthPercent = 0;
  int speakerStrengthPercent = 0;
  bool aecOn = false;
  int rate = 0;
  // Peaks in dB full scale; unmeasured when the meter has no stream.
  bool micMeasured = false;
  float micPeakDb = 0.0f;
  bool virtualMicMeasured = false;
  float virtualMicPeakDb = 0.0f;
  bool applicationsMeasured = false;  // what applications play into the virtual speaker
  float applicationsPeakDb = 0.0f;
  bool speakersMeasured = false;  // what the speaker path plays on the output
  float speakersPeakDb = 0.0f;
  // What newer libraries report; empty when not reported.
  std::string pacing;
  std::string micDelay;
  std::string speakerDelay;
  std::string activity;  // a recording or replay under way, or empty
};

// A peak in the status line's fixed width: "---" unmeasured, "-inf" silence.
std::string FormatPeak(bool measured, float db);

// "mic up NS on 100% AEC on | spk up NS on 100% | 16 kHz | in  -6.0 vmic
// -12.5 dB", then " | delay 48 46 ms" (the paths' delays, "--" for one
// without a report) from a library that reports them; after "<activity> | "
// while one runs.
std::string FormatStatus(const PanelStatus& status);

// How `silctl run` shows the panel: the status line (StatusPrinter below, on
// a pipe) or the full-screen panel (FullScreenPanel.h, on a terminal).
class StatusView {
 public:
  virtual ~StatusView() = default;
  // true when the reader now sees these figures (the peaks start anew).
  virtual bool Show(const PanelStatus& status) = 0;
  // A message of silctl's own.
  virtual void Notice(const std::string& text) = 0;
  // The key list, on or off.
  virtual void ToggleKeys() = 0;
  // Leaves the view for the lines printed after it (the shutdown's).
  virtual void Finish() = 0;
};

// One plain status line a second (the reader of a pipe wants no terminal
// controls), silctl's notices on lines of their own, the keys once asked.
class PlainStatus : public StatusView {
 public:
  explicit PlainStatus(int fd) : fd_(fd) {}
  bool Show(const PanelStatus& status) override;
  void Notice(const std::string& text) override;
  void ToggleKeys() override;
  void Finish() override {}

 private:
  void Write(const std::string& text);

  const int fd_;
  std::chrono::steady_clock::time_point lastPlain_{};
};

// Writes all of text to fd (a closed output takes nothing).
void WriteAll(int fd, const std::string& text);
