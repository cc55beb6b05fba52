/*
 * Records several sources over one PulseAudio connection and estimates, for each stream, when its
 * first sample was taken. A threaded main loop runs the callbacks: OnRead gathers samples and
 * arrival times, OnTiming gathers estimates of the start. start() returns once every stream is
 * ready, and stop() ends the loop's thread but keeps the gathered data. The query methods take no
 * lock, so they belong after stop(), when nothing is appended any more. The next start() clears
 * the data.
 */
#include "TimedRecorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace siltest {
namespace {

constexpr int kStartTimeoutMs = 5000;
// The first reports are left out: the stream is still settling in.
constexpr size_t kSettlingReports = 3;

// NaN for none.
double Median(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace

TimedRecorder::~TimedRecorder() { stop(); }

void TimedRecorder::OnState(pa_stream*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<Stream*>(userdata)->owner->loop_, 0);
}

void TimedRecorder::OnRead(pa_stream* s, size_t, void* userdata) {
  auto* self = static_cast<Stream*>(userdata);
  while (true) {
    const void* data = nullptr;
    size_t size = 0;
    // Size 0 means the buffer is empty. Null data with a size is a hole, which must be dropped
    // like a chunk, or the next peek would return it again.
    if (pa_stream_peek(s, &data, &size) < 0 || size == 0) return;
    const size_t frames = size / sizeof(float);
    if (data == nullptr) {
      self->samples.insert(self->samples.end(), frames, 0.0f);  // a hole keeps its place
    } else {
      const auto* f = static_cast<const float*>(data);
      self->samples.insert(self->samples.end(), f, f + frames);
    }
    // Stores the total after the chunk, not its first index, which is what arrivalUs searches by.
    self->arrivals.emplace_back(self->samples.size(),
                                static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                        std::chrono::system_clock::now().time_since_epoch())
                                                        .count()));
    pa_stream_drop(s);
  }
}

// At each timing report: the stream's time (the position of the sample its
// source takes at that moment, in the stream's own timeline, a monitor's
// sink latency accounted for) against when the report was current. Not
// interpolated: PipeWire's interpolated times run off by milliseconds per
// second.
void TimedRecorder::OnTiming(pa_stream* s, void* userdata) {
  auto* self = static_cast<Stream*>(userdata);
  pa_usec_t position = 0;
  const pa_timing_info* info = pa_stream_get_timing_info(s);
  // There is no time to read until the first timing report has come; such calls add nothing to any
  // of the vectors.
  if (info == nullptr || pa_stream_get_time(s, &position) != 0) return;
  const double at =
      static_cast<double>(info->timestamp.tv_sec) * 1e6 + static_cast<double>(info->timestamp.tv_usec);
  // Each report gives its own estimate of the start: a report at 5000000 us with the stream at
  // 200000 us puts it at 4800000 us.
  self->starts.push_back(at - static_cast<double>(position));
  pa_usec_t latency = 0;
  int negative = 0;
  double us = std::nan("");
  if (pa_stream_get_latency(s, &latency, &negative) == 0)
    us = negative != 0 ? -static_cast<double>(latency) : static_cast<double>(latency);
  // An unknown latency is stored as NaN rather than left out, so that starts, reportedAt and
  // latencies keep one entry per report under the same index.
  self->reportedAt.push_back(at);
  self->latencies.push_back(us);
}

bool TimedRecorder::start(const std::vector<std::string>& sources, int rate) {
  stop();
  streams_.clear();
  why_.clear();
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
    why_ = "no main loop";
    return false;
  }
  pa_threaded_mainloop_lock(loop_);
  // One deadline for the connection and the streams together, not one for each.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  // Polls done() with the loop's lock held, letting the loop run between
  // looks, until it holds or the deadline passed.
  auto await = [&](auto done) {
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pa_threaded_mainloop_unlock(loop_);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      pa_threaded_mainloop_lock(loop_);
    }
    return true;
  };
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "silonnxlib test recorder");
  if (context_ == nullptr || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      !await([&] {
        const pa_context_state_t st = pa_context_get_state(context_);
        return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
      }) ||
      pa_context_get_state(context_) != PA_CONTEXT_READY) {
    why_ = "the test recorder did not connect to the server";
    // The lock is released first because stop() ends the loop's thread, which must not be done
    // with the lock held.
    pa_threaded_mainloop_unlock(loop_);
    stop();
    return false;
  }
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(rate), 1};
  // Only the fragment size is asked for, the rest is left to the server: 10 ms, which is 160
  // frames or 640 bytes at 16000 Hz. With PA_STREAM_ADJUST_LATENCY the source's own latency is
  // adjusted towards it too.
  pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                      static_cast<uint32_t>(-1), static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec))};
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_DONT_MOVE);
  for (const std::string& source : sources) {
    // Held by pointer so that the address given to the callbacks stays valid when streams_ grows.
    auto st = std::make_unique<Stream>();
    st->owner = this;
    st->stream = pa_stream_new(context_, "silonnxlib test recording", &spec, nullptr);
    if (st->stream == nullptr) break;
    pa_stream_set_state_callback(st->stream, OnState, st.get());
    pa_stream_set_read_callback(st->stream, OnRead, st.get());
    pa_stream_set_latency_update_callback(st->stream, OnTiming, st.get());
    const bool connected = pa_stream_connect_record(st->stream, source.c_str(), &attr, flags) == 0;
    // Kept even when the connect failed, so that stop() releases the stream.
    streams_.push_back(std::move(st));
    if (!connected) break;
  }
  // The wait also ends when a stream fails, hence the second look for READY. The size check
  // catches a stream that could not be created.
  const bool ready =
      streams_.size() == sources.size() && await([&] {
        return std::all_of(streams_.begin(), streams_.end(), [](const std::unique_ptr<Stream>& st) {
          const pa_stream_state_t state = pa_stream_get_state(st->stream);
          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
      }) &&
      std::all_of(streams_.begin(), streams_.end(), [](const std::unique_ptr<Stream>& st) {
        return pa_stream_get_state(st->stream) == PA_STREAM_READY;
      });
  pa_threaded_mainloop_unlock(loop_);
  if (!ready) {
    why_ = "a test recording did not start";
    stop();
    return false;
  }
  return true;
}

void TimedRecorder::stop() {
  if (loop_ == nullptr) return;
  pa_threaded_mainloop_lock(loop_);
  for (auto& st : streams_) {
    if (st->stream == nullptr) continue;
    // Callbacks go before the disconnect, so that ending the stream does not call back into this
    // object. The streams go before their context, and the loop last.
    pa_stream_set_read_callback(st->stream, nullptr, nullptr);
    pa_stream_set_state_callback(st->stream, nullptr, nullptr);
    pa_stream_disconnect(st->stream);
    pa_stream_unref(st->stream);
    st->stream = nullptr;
  }
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
}

// The reference holds until the next start(); an index past the streams throws, as in the other
// queries.
const std::vector<float>& TimedRecorder::samples(size_t stream) const { return streams_.at(stream)->samples; }

double TimedRecorder::startUs(size_t stream) const {
  std::vector<double> starts = streams_.at(stream)->starts;
  // At least four reports are needed: three are dropped as settling and one must remain.
  if (starts.size() <= kSettlingReports) return -1.0;
  starts.erase(starts.begin(), starts.begin() + kSettlingReports);
  return Median(std::move(starts));
}

TimedRecorder::Reports TimedRecorder::reportsBetween(size_t stream, double fromUs, double toUs) const {
  const Stream& st = *streams_.at(stream);
  std::vector<double> starts, latencies;
  for (size_t k = 0; k < st.reportedAt.size(); ++k) {
    // The start of the range counts and its end does not, so adjoining ranges never share a
    // report. Settling reports are not left out here.
    if (st.reportedAt[k] < fromUs || st.reportedAt[k] >= toUs) continue;
    starts.push_back(st.starts[k]);
    // NaN has no place in an ordering and would spoil the median. The latency can thus be NaN
    // while the start is not.
    if (!std::isnan(st.latencies[k])) latencies.push_back(st.latencies[k]);
  }
  return {Median(std::move(starts)), Median(std::move(latencies))};
}

double TimedRecorder::arrivalUs(size_t stream, size_t i) const {
  const auto& arrivals = streams_.at(stream)->arrivals;
  // Finds the first chunk whose total exceeds i. With two chunks of 160 samples the totals are 160
  // and 320: sample 159 is in the first, 160 in the second, and 320 is past the end.
  const auto chunk =
      std::upper_bound(arrivals.begin(), arrivals.end(), i,
                       [](size_t sample, const std::pair<size_t, double>& a) { return sample < a.first; });
  return chunk == arrivals.end() ? -1.0 : chunk->second;
}

}  // namespace siltest
