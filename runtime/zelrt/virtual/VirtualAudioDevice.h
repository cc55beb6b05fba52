// One virtual audio device of the runtime (zelrt.h) over the process's
// system devices (SystemDevices.h) and the platform's audio streams. The
// microphone renders what SubmitSamples hands it into a render stream on its
// device's feed.
#pragma once

#include <chrono>
#include <cstdint>

#include "SystemDevices.h"
#include "platform/Audio.h"
#include "zelrt/zelrt.h"

namespace zelrt {

// Room the microphone's stream has for submitted audio. The library hands
// over 100 ms blocks, and a render stream on Linux starts playing once 150 ms
// are queued, so the stream holds up to a block more than that: 400 ms leave
// room for a block that comes early instead of refusing it.
constexpr uint32_t kFeedBufferMs = 400;

class VirtualAudioDevice final : public zel::IZELVirtualAudioDevice {
 public:
  explicit VirtualAudioDevice(platform::VirtualDeviceKind kind) : kind_(kind) {}

  void Release() override;
  uint32_t GetStatus() override { return status_; }
  int32_t SetStatus(uint32_t status) override;
  int32_t SetFormat(const zel::ZELVirtualAudioFormat* format) override;
  int32_t SubmitSamples(const void* data, uint32_t bytes) override;
  int32_t ResetStream() override;
  int32_t SetPeriod(uint32_t frames) override;
  int32_t GetLatency(int64_t* microseconds) override;

 private:
  ~VirtualAudioDevice();
  int32_t connect();
  void disconnect();
  int32_t openStream();  // the microphone's render stream on its feed
  void awaitConsumption();
  void closeStream();

  const platform::VirtualDeviceKind kind_;
  uint32_t status_ = zel::ZEL_VAS_DISCONNECTED;
  zel::ZELVirtualAudioFormat format_{16000, 2, 2};     // for the next connection
  bool formatSet_ = false;                             // SetFormat was called
  uint32_t period_ = 0;                                // the next stream's, 0 for the shared-mode one
  std::chrono::steady_clock::time_point madeAt_;       // when the system device was made
  zel::ZELVirtualAudioFormat connected_{16000, 2, 2};  // of the stream in place
  SystemDevice device_;
  platform::AudioClientRef client_;
  platform::RenderClientRef render_;
  uint32_t bufferFrames_ = 0;
};

}  // namespace zelrt
