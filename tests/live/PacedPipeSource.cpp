#include "PacedPipeSource.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace siltest {
namespace {

// What one write carries: 10 ms, as a device's period.
constexpr int kWritesPerSecond = 100;
constexpr int kFullWaitMs = 20;
// Above PulseAudio's own real-time threads (5) and our paths' (4).
constexpr int kWriterRealtimePriority = 6;
// The stretches at the start and the end over which the pace is taken.
constexpr size_t kRateWindowSeconds = 10;

std::chrono::steady_clock::duration Seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace

PacedPipeSource::PacedPipeSource(const PrivatePulseServer& server, const std::string& name,
                                 const std::string& description, int rate, double ppm)
    : server_(server), rate_(rate), ppm_(ppm), fifo_(server.dir() + "/" + name + ".fifo") {
  module_ = server_.loadModule(
      "module-pipe-source",
      {"source_name=" + name, "file=" + fifo_, "format=float32le", "rate=" + std::to_string(rate),
       "channels=1", "source_properties=\"device.description='" + description + "'\""});
  if (module_ < 0) return;
  // The module holds the FIFO open for reading: opening it to write does not
  // wait. Writes do not block either: a full FIFO is waited for in slices, so
  // that a stop is never held up.
  fd_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
}

PacedPipeSource::~PacedPipeSource() {
  stop();
  if (fd_ >= 0) ::close(fd_);
  if (module_ >= 0) server_.pactl({"unload-module", std::to_string(module_)});
}

void PacedPipeSource::start(std::vector<float> samples) {
  if (fd_ < 0 || writer_.joinable()) return;
  samples_ = std::move(samples);
  writes_.reserve(static_cast<size_t>(kWritesPerSecond) * 60 * 15);
  start_ = Clock::now();
  writer_ = std::thread([this] { write(); });
}

void PacedPipeSource::stop() {
  stopping_ = true;
  if (writer_.joinable()) writer_.join();
}

PacedPipeSource::Clock::time_point PacedPipeSource::timeOf(size_t n) const {
  return start_ + Seconds(static_cast<double>(n) / (rate_ * (1.0 + ppm_ * 1e-6)));
}

double PacedPipeSource::measuredPpm() const {
  const size_t window = static_cast<size_t>(kWritesPerSecond) * kRateWindowSeconds;
  if (writes_.size() < 2 * window) return 0.0;
  // The write that finished soonest after its time on the nominal clock.
  const auto lateness = [&](const Write& w) {
    return w.done - start_ - Seconds(static_cast<double>(w.written) / rate_);
  };
  const auto soonest = [&](size_t from, size_t to) {
    const Write* best = &writes_[from];
    for (size_t k = from; k < to; ++k)
      if (lateness(writes_[k]) < lateness(*best)) best = &writes_[k];
    return *best;
  };
  const Write first = soonest(0, window);
  const Write last = soonest(writes_.size() - window, writes_.size());
  const double seconds = std::chrono::duration<double>(last.done - first.done).count();
  return (static_cast<double>(last.written - first.written) / (seconds * rate_) - 1.0) * 1e6;
}

double PacedPipeSource::lateMs(const Write& w) const {
  return std::chrono::duration<double, std::milli>(w.done - timeOf(w.written)).count();
}

double PacedPipeSource::latestWriteMs() const {
  double latest = 0.0;
  for (const Write& w : writes_) latest = std::max(latest, lateMs(w));
  return latest;
}

std::vector<PacedPipeSource::LateWrite> PacedPipeSource::lateWrites(double beyondMs) const {
  std::vector<LateWrite> late;
  for (const Write& w : writes_)
    if (const double ms = lateMs(w); ms > beyondMs) late.push_back({w.written, ms});
  return late;
}

// Each period written once its last sample's time has come, as a device
// delivers it.
void PacedPipeSource::write() {
  // A source that went away makes the write fail, not end the test.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // A device's clock is not held up by the machine's load: the writer runs
  // above the server's and the path's real-time threads where it may, so
  // that only the server and the path are measured, not the rig.
  sched_param param{};
  param.sched_priority = kWriterRealtimePriority;
  realtime_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  const size_t period = static_cast<size_t>(rate_ / kWritesPerSecond);
  std::vector<float> block(period, 0.0f);
  while (!stopping_) {
    const size_t end = written_ + period;
    const Clock::time_point due = timeOf(end);
    std::this_thread::sleep_until(due);
    std::fill(block.begin(), block.end(), 0.0f);
    if (written_ < samples_.size())
      std::copy_n(samples_.begin() + static_cast<long>(written_),
                  std::min(period, samples_.size() - written_), block.begin());
    const char* data = reinterpret_cast<const char*>(block.data());
    size_t left = period * sizeof(float);
    while (left > 0) {
      const ssize_t n = ::write(fd_, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        if (stopping_) return;
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, kFullWaitMs);
        continue;
      }
      if (n <= 0) return;
      data += n;
      left -= static_cast<size_t>(n);
    }
    const Clock::time_point done = Clock::now();
    written_ = end;
    writes_.push_back({written_, done});
  }
}

}  // namespace siltest
