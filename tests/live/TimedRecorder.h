// Records sources of the test's server together, each stream's samples
// placed on one clock: two recorders started side by side begin some
// milliseconds apart, more than a path's delay can be judged by, so each
// stream here keeps when its first sample was taken (from the server's
// timing reports) and a delay between two recordings is the lag of their
// contents plus the difference of their starts.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace siltest {

class TimedRecorder {
 public:
  TimedRecorder() = default;
  ~TimedRecorder();
  TimedRecorder(const TimedRecorder&) = delete;
  TimedRecorder& operator=(const TimedRecorder&) = delete;

  // Connects to the server PULSE_SERVER names and records each source (mono
  // float frames at rate). False, with why(), if a stream did not start
  // within a few seconds.
  bool start(const std::vector<std::string>& sources, int rate);
  // Ends the recordings; their samples and start times stay readable.
  void stop();

  const std::vector<float>& samples(size_t stream) const;
  // When the stream's first sample was taken, in microseconds of the
  // system clock; negative when too few timing reports came.
  double startUs(size_t stream) const;
  // When the recorder was handed the chunk that holds sample i, in
  // microseconds of the system clock: a bound on when the sample was there
  // that needs no timing report (those of a monitor count its sink's
  // latency, which a new null sink's first block makes long); negative past
  // the end.
  double arrivalUs(size_t stream, size_t i) const;
  // Medians of the timing reports that came between two moments (system
  // clock, microseconds): the start they put the stream's first sample at,
  // and the latency the server reported for the stream (what waits between
  // its source and this recorder). NaN without reports there.
  struct Reports {
    double startUs;
    double latencyUs;
  };
  Reports reportsBetween(size_t stream, double fromUs, double toUs) const;
  const std::string& why() const { return why_; }

 private:
  struct Stream {
    TimedRecorder* owner = nullptr;
    pa_stream* stream = nullptr;
    std::vector<float> samples;
    std::vector<double> starts;                 // one estimate per timing report
    std::vector<double> reportedAt, latencies;  // each report's moment and the stream's latency, us
    // (samples held after a chunk, when it came) for each chunk
    std::vector<std::pair<size_t, double>> arrivals;
  };
  static void OnRead(pa_stream* s, size_t, void* userdata);
  static void OnState(pa_stream* s, void* userdata);
  static void OnTiming(pa_stream* s, void* userdata);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::string why_;
};

}  // namespace siltest
