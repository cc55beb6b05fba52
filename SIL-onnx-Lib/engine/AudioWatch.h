// What the audio system tells the engine while processing runs
// (platform/audio/Notifications.h), kept as counters that the path threads
// read once per block: a path that lost a device tries to open it again as
// soon as something changed (instead of waiting for its next retry), and a
// path on the default endpoint follows a new default.
//
// The listener is called on the audio backend's thread and only counts.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/Audio.h"

class AudioWatch final : public platform::AudioListener {
 public:
  void onAudioEvent(const platform::AudioNotification& n) override;

  // Any endpoint added or removed, default changed, server lost or back.
  uint64_t changes() const { return changes_.load(std::memory_order_acquire); }
  // Changes of a flow's default endpoint.
  uint64_t defaultChanges(platform::DataFlow flow) const {
    return defaults_[static_cast<size_t>(flow)].load(std::memory_order_acquire);
  }

 private:
  std::atomic<uint64_t> changes_{0};
  std::array<std::atomic<uint64_t>, 2> defaults_{};
};
