// The panel's one status line: what it shows, its text, and its printing,
// kept in place on a terminal (carriage return, erased to the end, cut to the
// terminal's width) or one plain line a second elsewhere. Other lines (the
// library's own output, notices) are printed above it.
#pragma once

#include <chrono>
#include <string>

struct PanelStatus {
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
  std::string activity;  // a recording or replay under way, or empty
};

// "mic up NS on 100% AEC on | spk up NS on 100% | 16 kHz | in  -6.0 vmic
// -12.5 dB", 78 characters with both paths on (an 80-column terminal shows
// it whole), after "<activity> | " while one runs.
std::string FormatStatus(const PanelStatus& status);

class StatusPrinter {
 public:
  // Writes to fd; terminal chooses the in-place form.
  StatusPrinter(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}

  // Shows the line: on a terminal (redrawn when it changed), else as a line
  // of its own when a second has passed since the last one. true when the
  // line is now what the reader sees, false when it was left for later.
  bool Show(const std::string& line);
  // A line above the status line.
  void Print(const std::string& text);
  // Ends the status line, so that what follows starts on a line of its own.
  void Finish();

 private:
  void Write(const std::string& text);
  std::string Fit(const std::string& line) const;

  const int fd_;
  const bool terminal_;
  std::string shown_;
  bool onLine_ = false;  // the cursor stands at the end of a status line
  std::chrono::steady_clock::time_point lastPlain_{};
};
