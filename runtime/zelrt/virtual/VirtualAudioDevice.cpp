#include "VirtualAudioDevice.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace zelrt {
namespace {

constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMaxRate = 96000;
constexpr int64_t kHundredNsPerMs = 10000;
// More than a render stream waits for before it plays (150 ms on Linux), so
// the silence goes through and some waits in the stream.
constexpr uint32_t kPrimeMs = 200;
constexpr int kPrimeTimeoutMs = 3000;
constexpr int kPrimePollMs = 10;
// How long a new null sink may keep to the long block it mixed ahead.
constexpr int kFreshDeviceMs = 2500;

bool ValidFormat(const zel::ZELVirtualAudioFormat& f) {
  return f.rate >= kMinRate && f.rate <= kMaxRate && (f.channels == 1 || f.channels == 2) &&
         (f.bytesPerSample == 2 || f.bytesPerSample == 4);
}

uint32_t FrameBytes(const zel::ZELVirtualAudioFormat& f) { return f.channels * f.bytesPerSample; }

platform::WaveFormat WaveFormatOf(const zel::ZELVirtualAudioFormat& f) {
  platform::WaveFormat w;
  w.formatTag = f.bytesPerSample == 4 ? platform::kWaveFormatIeeeFloat : platform::kWaveFormatPcm;
  w.channels = static_cast<uint16_t>(f.channels);
  w.samplesPerSec = f.rate;
  w.bitsPerSample = static_cast<uint16_t>(f.bytesPerSample * 8);
  w.blockAlign = static_cast<uint16_t>(FrameBytes(f));
  w.avgBytesPerSec = w.blockAlign * f.rate;
  return w;
}

}  // namespace

VirtualAudioDevice::~VirtualAudioDevice() { disconnect(); }

void VirtualAudioDevice::Release() { delete this; }

int32_t VirtualAudioDevice::SetStatus(uint32_t status) {
  if (status == zel::ZEL_VAS_CONNECTED) return status_ == zel::ZEL_VAS_CONNECTED ? zel::ZEL_OK : connect();
  if (status != zel::ZEL_VAS_DISCONNECTED) return zel::ZEL_ERROR_INVALID_ARGUMENT;
  disconnect();
  return zel::ZEL_OK;
}

int32_t VirtualAudioDevice::SetFormat(const zel::ZELVirtualAudioFormat* format) {
  if (format == nullptr) return zel::ZEL_ERROR_NULL_POINTER;
  if (!ValidFormat(*format)) return zel::ZEL_ERROR_INVALID_ARGUMENT;
  format_ = *format;
  formatSet_ = true;
  return zel::ZEL_OK;
}

int32_t VirtualAudioDevice::connect() {
  connected_ = format_;
  int32_t r = AcquireSystemDevice(kind_, &device_, &madeAt_);
  if (r == zel::ZEL_OK && kind_ == platform::VirtualDeviceKind::Microphone && formatSet_) r = openStream();
  if (r != zel::ZEL_OK) {
    disconnect();
    return r;
  }
  status_ = zel::ZEL_VAS_CONNECTED;
  return zel::ZEL_OK;
}

void VirtualAudioDevice::disconnect() {
  closeStream();
  device_.reset();
  status_ = zel::ZEL_VAS_DISCONNECTED;
}

int32_t VirtualAudioDevice::openStream() {
  closeStream();
  platform::EndpointRef feed = device_ != nullptr ? device_->feed() : nullptr;
  platform::AudioClientRef client;
  platform::RenderClientRef render;
  uint32_t frames = 0;
  const int64_t duration = static_cast<int64_t>(kFeedBufferMs) * kHundredNsPerMs;
  const uint32_t period = period_;
  const auto initialize = [&] {
    // A low-latency stream holds its queue against the submitter's clock.
    return period != 0 ? client->initializeSharedAudioStream(platform::kStreamFlagRateAdjust, period,
                                                             WaveFormatOf(connected_), nullptr)
                       : client->initialize(platform::ShareMode::Shared, 0, duration, 0,
                                            WaveFormatOf(connected_), nullptr);
  };
  const bool made =
      feed != nullptr && platform::AudioSucceeded(feed->activateAudioClient(&client)) &&
      platform::AudioSucceeded(initialize()) && platform::AudioSucceeded(client->getRenderClient(&render)) &&
      platform::AudioSucceeded(client->getBufferSize(&frames)) && platform::AudioSucceeded(client->start());
  if (!made) return zel::ZEL_ERROR_NOT_AVAILABLE;
  client_ = std::move(client);
  render_ = std::move(render);
  bufferFrames_ = frames;
  if (std::chrono::steady_clock::now() - madeAt_ < std::chrono::milliseconds(kFreshDeviceMs)) {
    // A low-latency stream has asked the new device for its small latency:
    // the device lets go of the long block it mixed ahead and plays the
    // first blocks at once. The shared-mode stream (and a server that does
    // not let the block go) waits for the block to play out instead.
    if (period == 0 || platform::AudioFailed(device_->restartFeed())) awaitConsumption();
  }
  return zel::ZEL_OK;
}

// A null sink that has just been made may have mixed a long block ahead
// (PulseAudio's renders up to 2 s before any stream asks for low latency)
// and takes nothing more until that has played. Waits, bounded, until some
// silence has gone through, so the first blocks find the whole room
// instead of being refused. Not passing is no failure: the blocks then wait
// for room like any others. A device made earlier in the run has done
// this already (and whoever records it keeps its blocks short).
void VirtualAudioDevice::awaitConsumption() {
  const uint32_t frames = connected_.rate * kPrimeMs / 1000;
  uint8_t* buffer = nullptr;
  if (platform::AudioFailed(render_->getBuffer(frames, &buffer))) return;
  render_->releaseBuffer(frames, platform::kBufferFlagSilent);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPrimeTimeoutMs);
  uint32_t padding = 0;
  while (platform::AudioSucceeded(client_->getCurrentPadding(&padding)) && padding > 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(kPrimePollMs));
}

void VirtualAudioDevice::closeStream() {
  render_.reset();
  if (client_ != nullptr) client_->stop();
  client_.reset();
  bufferFrames_ = 0;
}

int32_t VirtualAudioDevice::SubmitSamples(const void* data, uint32_t bytes) {
  if (kind_ != platform::VirtualDeviceKind::Microphone) return zel::ZEL_ERROR_NOT_AVAILABLE;
  if (data == nullptr) return zel::ZEL_ERROR_NULL_POINTER;
  if (status_ != zel::ZEL_VAS_CONNECTED) return zel::ZEL_ERROR_NOT_CONNECTED;
  const uint32_t frameBytes = FrameBytes(connected_);
  if (bytes % frameBytes != 0) return zel::ZEL_ERROR_INVALID_ARGUMENT;
  if (render_ == nullptr) return zel::ZEL_ERROR_STREAM_RESET;
  const uint32_t frames = bytes / frameBytes;
  if (frames > bufferFrames_) return zel::ZEL_ERROR_INVALID_ARGUMENT;  // would never fit
  if (frames == 0) return zel::ZEL_OK;
  uint32_t padding = 0;
  if (platform::AudioFailed(client_->getCurrentPadding(&padding))) return zel::ZEL_ERROR_STREAM_RESET;
  if (frames > bufferFrames_ - padding) return zel::ZEL_ERROR_TRY_AGAIN;
  uint8_t* buffer = nullptr;
  const platform::AudioResult r = render_->getBuffer(frames, &buffer);
  if (r == platform::kAudioBufferTooLarge) return zel::ZEL_ERROR_TRY_AGAIN;
  if (platform::AudioFailed(r)) return zel::ZEL_ERROR_STREAM_RESET;
  std::memcpy(buffer, data, bytes);
  if (platform::AudioFailed(render_->releaseBuffer(frames, 0))) return zel::ZEL_ERROR_STREAM_RESET;
  return zel::ZEL_OK;
}

int32_t VirtualAudioDevice::ResetStream() {
  if (status_ != zel::ZEL_VAS_CONNECTED) return zel::ZEL_ERROR_NOT_CONNECTED;
  closeStream();
  if (device_ != nullptr && !device_->present()) {
    const platform::AudioResult r = device_->restore();
    if (r == platform::kAudioDeviceInUse) return zel::ZEL_ERROR_IN_USE;
    if (platform::AudioFailed(r)) return zel::ZEL_ERROR_NOT_AVAILABLE;
  }
  return kind_ == platform::VirtualDeviceKind::Microphone && formatSet_ ? openStream() : zel::ZEL_OK;
}

int32_t VirtualAudioDevice::SetPeriod(uint32_t frames) {
  if (kind_ != platform::VirtualDeviceKind::Microphone) return zel::ZEL_OK;
  period_ = frames;
  return zel::ZEL_OK;
}

int32_t VirtualAudioDevice::GetLatency(int64_t* microseconds) {
  if (microseconds == nullptr) return zel::ZEL_ERROR_NULL_POINTER;
  *microseconds = 0;
  if (kind_ != platform::VirtualDeviceKind::Microphone) return zel::ZEL_ERROR_NOT_AVAILABLE;
  if (client_ == nullptr) return zel::ZEL_ERROR_NOT_CONNECTED;
  return platform::AudioSucceeded(client_->getCurrentLatency(microseconds)) ? zel::ZEL_OK
                                                                            : zel::ZEL_ERROR_NOT_CONNECTED;
}

}  // namespace zelrt
