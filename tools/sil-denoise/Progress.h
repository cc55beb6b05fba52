// Standard error of a sil-denoise run: one overall progress bar (drawn only
// on a terminal) and message lines that never break it. Any thread may add
// progress or print a line; the bar is redrawn by whoever calls Draw.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

class Console {
 public:
  // files and seconds: the whole run's; bar: whether to draw one at all.
  Console(size_t files, double seconds, bool bar);
  ~Console();  // ends the bar's line
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // "sil-denoise: " + text on a line of its own, above the bar.
  void Line(const std::string& text);
  // Seconds of audio done (any thread), and a finished file.
  void AddSeconds(double seconds);
  void FileDone();
  // Redraws the bar (at most every 100 ms unless forced).
  void Draw(bool force = false);

 private:
  void DrawLocked();

  const size_t files_;
  const double seconds_;
  const bool bar_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<long long> doneMicroseconds_{0};
  std::atomic<size_t> filesDone_{0};
  std::mutex mutex_;  // standard error and the fields below
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDraw_;
};
