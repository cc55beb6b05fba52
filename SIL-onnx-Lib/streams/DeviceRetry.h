// How a path takes back a device it lost. It tries again at once when the
// audio system has told of a change since the last try (AudioWatch), else
// once every kDeviceRetryMs, so a device that stays away costs a look at the
// device table twice a second and never a restart storm; and while it has
// no device to set its pace, HopPacer keeps it to one hop per hop of time.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "engine/AudioWatch.h"

constexpr int kDeviceRetryMs = 500;

class DeviceRetry {
 public:
  explicit DeviceRetry(const AudioWatch& watch) : watch_(watch) {}
  // Whether to try now; a true answer counts as the try.
  bool due() {
    const auto now = std::chrono::steady_clock::now();
    const uint64_t changes = watch_.changes();
    if (changes == seen_ && now < next_) return false;
    seen_ = changes;
    next_ = now + std::chrono::milliseconds(kDeviceRetryMs);
    return true;
  }
  // The next loss is tried at once.
  void reset() { seen_ = std::numeric_limits<uint64_t>::max(); }

 private:
  const AudioWatch& watch_;
  uint64_t seen_ = std::numeric_limits<uint64_t>::max();
  std::chrono::steady_clock::time_point next_{};
};

class HopPacer {
 public:
  // Sleeps until the next hop is due; a pacer that fell far behind (the path
  // was busy opening a device) starts again from now.
  void wait(int hop, int rate) {
    if (rate <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (!started_ || now - next_ > std::chrono::milliseconds(kCatchUpMs)) {
      started_ = true;
      next_ = now;
    }
    next_ += std::chrono::microseconds(static_cast<int64_t>(hop) * 1000000 / rate);
    if (next_ > now) std::this_thread::sleep_until(next_);
  }
  void reset() { started_ = false; }

 private:
  static constexpr int kCatchUpMs = 200;
  bool started_ = false;
  std::chrono::steady_clock::time_point next_{};
};
