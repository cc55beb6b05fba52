#include "engine/AudioWatch.h"

void AudioWatch::onAudioEvent(const platform::AudioNotification& n) {
  // A server that comes back may have other defaults than the one that went.
  if (n.event == platform::AudioEvent::DefaultChanged || n.event == platform::AudioEvent::ServerBack) {
    for (size_t flow = 0; flow < defaults_.size(); ++flow) {
      if (n.event == platform::AudioEvent::ServerBack || flow == static_cast<size_t>(n.flow))
        defaults_[flow].fetch_add(1, std::memory_order_acq_rel);
    }
  }
  changes_.fetch_add(1, std::memory_order_acq_rel);
}
