/*
 * Opens a shared-mode stream on an endpoint and reduces the packets waiting in it to one peak. A
 * non-null capture_ is the open state: Open sets it last of its steps, and a failed read in Drain
 * clears it, after which Drain returns 0 until Open is called again.
 */
#include "LevelMeter.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Room for a second of packets: the panels drain ten times that often.
constexpr int64_t kBufferHundredNs = 10'000'000;

}  // namespace

bool LevelMeter::Open(const platform::EndpointRef& endpoint, bool loopback) {
  // Dropping the old stream first means a failed reopen leaves the meter closed; the members are
  // set only once the new stream has started.
  Close();
  if (endpoint == nullptr) return false;
  platform::AudioClientRef client;
  platform::WaveFormat format;
  platform::CaptureClientRef capture;
  if (platform::AudioFailed(endpoint->activateAudioClient(&client)) ||
      platform::AudioFailed(client->getMixFormat(&format)) || !format.isFloat() ||
      format.bitsPerSample != 32 || format.channels == 0 ||
      platform::AudioFailed(client->initialize(platform::ShareMode::Shared,
                                               loopback ? platform::kStreamFlagLoopback : 0, kBufferHundredNs,
                                               0, format, nullptr)) ||
      platform::AudioFailed(client->getCaptureClient(&capture)) || platform::AudioFailed(client->start())) {
    return false;
  }
  client_ = client;
  capture_ = capture;
  channels_ = format.channels;
  return true;
}

void LevelMeter::Close() {
  capture_.reset();
  client_.reset();
  channels_ = 0;
}

float LevelMeter::Drain() {
  float peak = 0.0f;
  while (capture_ != nullptr) {
    uint8_t* data = nullptr;
    uint32_t frames = 0;
    uint32_t flags = 0;
    const platform::AudioResult r = capture_->getBuffer(&data, &frames, &flags);
    if (platform::AudioFailed(r)) {
      Close();
      break;
    }
    if (r == platform::kAudioBufferEmpty || frames == 0) break;
    // A packet flagged silent counts as 0 whatever its bytes hold, but it is still released below.
    if ((flags & platform::kBufferFlagSilent) == 0) {
      const size_t samples = static_cast<size_t>(frames) * channels_;
      for (size_t i = 0; i < samples; ++i) {
        float v;
        // The packet is a byte pointer, so each float is copied out; fmax keeps the running peak
        // when a sample is NaN.
        std::memcpy(&v, data + i * sizeof(float), sizeof(float));
        peak = std::fmax(peak, std::fabs(v));
      }
    }
    capture_->releaseBuffer(frames);
  }
  return peak;
}

float PeakDb(float peak) {
  // A peak of 1.0 gives 0 dB and 0.5 about -6 dB.
  return peak > 0.0f ? 20.0f * std::log10(peak) : -std::numeric_limits<float>::infinity();
}
