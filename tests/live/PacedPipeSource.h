// A test microphone on a clock of its own: a module-pipe-source that a
// thread of the test feeds, sample n written when the microphone's clock says
// it was recorded, n / (rate * (1 + ppm / 10^6)) seconds after the start on
// the monotonic clock. It delivers what it is given, then silence, until
// stopped; whoever records the source gets the samples at the writer's pace,
// as from a device whose crystal is that far off.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "PrivatePulseServer.h"

namespace siltest {

class PacedPipeSource {
 public:
  using Clock = std::chrono::steady_clock;

  // Loads the source (mono 32-bit floats at rate) under name with that
  // description, its FIFO in the server's folder.
  PacedPipeSource(const PrivatePulseServer& server, const std::string& name, const std::string& description,
                  int rate, double ppm);
  ~PacedPipeSource();
  PacedPipeSource(const PacedPipeSource&) = delete;
  PacedPipeSource& operator=(const PacedPipeSource&) = delete;

  bool ready() const { return fd_ >= 0; }
  // Starts the writer on samples (silence after them).
  void start(std::vector<float> samples);
  // Stops the writer (the source stays loaded until the object goes).
  void stop();

  int rate() const { return rate_; }
  // The moment sample n was recorded on the microphone's clock.
  Clock::time_point timeOf(size_t n) const;
  // Measured after stop: the samples written, how far the writer's pace was
  // off the monotonic clock in parts per million (the samples written
  // between two writes against the time between them, each the one that
  // finished soonest after its time within the first and the last ten
  // seconds), and how late the latest write finished after its samples' time
  // (a source that stops taking samples holds the writer back).
  size_t written() const { return written_; }
  double measuredPpm() const;
  double latestWriteMs() const;
  // The writes that finished more than beyondMs after their samples' time:
  // a microphone whose samples come that late is no device's (a late writer
  // starves what records it), so a fault at that moment may be the rig's.
  struct LateWrite {
    size_t sample;  // the write's last sample
    double ms;      // how late it finished
  };
  std::vector<LateWrite> lateWrites(double beyondMs) const;
  // Whether the writer got its real-time priority (after start).
  bool realtime() const { return realtime_; }

 private:
  void write();

  const PrivatePulseServer& server_;
  const int rate_;
  const double ppm_;
  std::string fifo_;
  int module_ = -1;
  int fd_ = -1;
  std::vector<float> samples_;
  std::thread writer_;
  std::atomic<bool> stopping_{false};
  struct Write {
    size_t written;  // samples written with it
    Clock::time_point done;
  };
  double lateMs(const Write& w) const;
  Clock::time_point start_{};
  std::vector<Write> writes_;
  size_t written_ = 0;
  std::atomic<bool> realtime_{false};
};

}  // namespace siltest
