/*
 * Replaces the runtime's virtual audio manager with scripted objects. Building the fake installs a
 * loader that answers the lookup of the manager's entry point with a local function; that function
 * makes managers, and these open devices. Every object points back to the one fake, reads its
 * script and writes its log under the fake's mutex. A connecting device can also appear in the
 * installed audio system, and accepted microphone samples are then played into it.
 */
#include "FakeVirtualAudio.h"

#include <cstring>
#include <memory>

#include "platform/Audio.h"
#include "platform/Loader.h"
#include "zel/ZELFactoryHelper.h"

namespace {

// The create function and the loader receive no context argument, so they find the fake through
// this pointer.
FakeVirtualAudio* g_fake = nullptr;

class FakeDevice final : public zel::IZELVirtualAudioDevice {
 public:
  FakeDevice(FakeVirtualAudio* owner, bool microphone) : fake_(owner), microphone_(microphone) {}

  void Release() override {
    {
      std::lock_guard<std::mutex> lock(fake_->mutex);
      ++fake_->records.deviceReleases;
    }
    // The lock ends with the block above, so the device's audio references are dropped without
    // holding the mutex.
    delete this;
  }
  uint32_t GetStatus() override {
    std::lock_guard<std::mutex> lock(fake_->mutex);
    // The scripted status replaces only the connected state; before a connect and after a
    // disconnect the real one is reported.
    if (status_ == zel::ZEL_VAS_CONNECTED && fake_->script.statusAfterConnect != 0)
      return fake_->script.statusAfterConnect;
    return status_;
  }
  int32_t SetStatus(uint32_t status) override {
    // The request is logged before it is judged, so refused values show up in the log too.
    std::lock_guard<std::mutex> lock(fake_->mutex);
    (microphone_ ? fake_->records.micStatus : fake_->records.speakerStatus).push_back(status);
    if (status == zel::ZEL_VAS_DISCONNECTED) {
      // A refused disconnect changes nothing: the endpoints stay and the status is still what it
      // was.
      if (fake_->script.disconnectResult != zel::ZEL_OK) return fake_->script.disconnectResult;
      render_.reset();
      feed_.reset();
      device_.reset();
      status_ = status;
      return zel::ZEL_OK;
    }
    if (status != zel::ZEL_VAS_CONNECTED) return zel::ZEL_ERROR_INVALID_ARGUMENT;
    // Only the change to connected creates endpoints, so a repeated connect does not add a second
    // device. The status becomes connected even if creating them fails.
    if (status_ != zel::ZEL_VAS_CONNECTED && fake_->script.addEndpoints) Appear();
    status_ = status;
    return zel::ZEL_OK;
  }
  int32_t SetFormat(const zel::ZELVirtualAudioFormat* format) override {
    if (format == nullptr) return zel::ZEL_ERROR_NULL_POINTER;
    std::lock_guard<std::mutex> lock(fake_->mutex);
    (microphone_ ? fake_->records.micFormats : fake_->records.speakerFormats).push_back(*format);
    // Read when the device connects. A format set later changes how submitted bytes are divided
    // into frames, but not the existing endpoint.
    format_ = *format;
    return zel::ZEL_OK;
  }
  int32_t SubmitSamples(const void* data, uint32_t bytes) override {
    std::lock_guard<std::mutex> lock(fake_->mutex);
    ++fake_->records.submits;
    int32_t answer = zel::ZEL_OK;
    // Each call uses up one answer. With {25, 25, 0} the first two calls return 25 and store no
    // bytes, the third stores them, and later calls succeed.
    if (!fake_->script.submitAnswers.empty()) {
      answer = fake_->script.submitAnswers.front();
      fake_->script.submitAnswers.pop_front();
    }
    if (answer != zel::ZEL_OK) return answer;
    const auto* p = static_cast<const uint8_t*>(data);
    fake_->records.submitted.insert(fake_->records.submitted.end(), p, p + bytes);
    const uint32_t frameBytes = format_.channels * format_.bytesPerSample;
    uint8_t* target = nullptr;
    // Without a render client, as for a speaker or a device without endpoints, the bytes are only
    // logged. A full endpoint buffer is not reported either: the answer remains ZEL_OK.
    if (render_ && frameBytes != 0 &&
        platform::AudioSucceeded(render_->getBuffer(bytes / frameBytes, &target))) {
      // Copies whole frames only. With 4-byte frames, 10 bytes give 2 frames and 8 bytes copied,
      // while the log holds all 10.
      if (target != nullptr) std::memcpy(target, data, bytes / frameBytes * frameBytes);
      render_->releaseBuffer(bytes / frameBytes, 0);
    }
    return zel::ZEL_OK;
  }
  int32_t ResetStream() override {
    std::lock_guard<std::mutex> lock(fake_->mutex);
    ++fake_->records.resets;
    return zel::ZEL_OK;
  }
  int32_t SetPeriod(uint32_t frames) override {
    std::lock_guard<std::mutex> lock(fake_->mutex);
    fake_->records.periods.push_back(frames);
    return zel::ZEL_OK;
  }
  int32_t GetLatency(int64_t* microseconds) override {
    if (microseconds == nullptr) return zel::ZEL_ERROR_NULL_POINTER;
    *microseconds = 0;
    // A speaker gets an error here, although the zero has already been written.
    return microphone_ ? zel::ZEL_OK : zel::ZEL_ERROR_NOT_AVAILABLE;
  }

 private:
  // Makes the device a device of the installed audio system.
  void Appear() {
    platform::VirtualDeviceSpec spec;
    spec.kind = microphone_ ? platform::VirtualDeviceKind::Microphone : platform::VirtualDeviceKind::Speaker;
    spec.description = microphone_ ? zel::kZELVirtualMicrophoneName : zel::kZELVirtualSpeakerName;
    spec.rate = format_.rate;
    spec.channels = static_cast<uint16_t>(format_.channels);
    // Runs with the fake's mutex held by SetStatus. A speaker is done once the device exists; only
    // a microphone needs a stream that feeds it.
    if (platform::AudioFailed(platform::audio().createVirtualDevice(spec, &device_)) || !microphone_) return;
    platform::EndpointRef feed = device_->feed();
    platform::WaveFormat f;
    f.formatTag = format_.bytesPerSample == 4 ? platform::kWaveFormatIeeeFloat : platform::kWaveFormatPcm;
    f.channels = static_cast<uint16_t>(format_.channels);
    f.samplesPerSec = format_.rate;
    f.bitsPerSample = static_cast<uint16_t>(format_.bytesPerSample * 8);
    // For two channels of two bytes this is 4 bytes a frame, and at 16000 frames a second 64000
    // bytes a second below.
    f.blockAlign = static_cast<uint16_t>(format_.channels * format_.bytesPerSample);
    f.avgBytesPerSec = f.samplesPerSec * f.blockAlign;
    // Each step relies on the one before it, and || stops at the first failure, so feed_ is not
    // used unless it was activated.
    if (!feed || platform::AudioFailed(feed->activateAudioClient(&feed_)) ||
        platform::AudioFailed(feed_->initialize(platform::ShareMode::Shared, 0, 8000000, 0, f, nullptr)) ||
        platform::AudioFailed(feed_->getRenderClient(&render_))) {
      // An empty render client makes SubmitSamples skip playback; the device itself stays until it
      // is disconnected.
      render_.reset();
      return;
    }
    feed_->start();
  }

  FakeVirtualAudio* const fake_;
  const bool microphone_;
  uint32_t status_ = zel::ZEL_VAS_DISCONNECTED;
  zel::ZELVirtualAudioFormat format_{16000, 2, 2};
  platform::VirtualDeviceRef device_;
  platform::AudioClientRef feed_;
  platform::RenderClientRef render_;
};

class FakeManager final : public zel::IZELVirtualAudioManager {
 public:
  explicit FakeManager(FakeVirtualAudio* owner) : fake_(owner) {}
  void Release() override {
    {
      std::lock_guard<std::mutex> lock(fake_->mutex);
      ++fake_->records.managerReleases;
    }
    delete this;
  }
  int32_t OpenVirtualSpeaker(zel::IZELVirtualAudioDevice** device) override { return Open(false, device); }
  int32_t OpenVirtualMicrophone(zel::IZELVirtualAudioDevice** device) override { return Open(true, device); }

 private:
  // The device and the result are scripted separately, so a caller may get an error together with
  // a device that it still has to release. Each call makes a new device.
  int32_t Open(bool microphone, zel::IZELVirtualAudioDevice** device) {
    if (device == nullptr) return zel::ZEL_ERROR_NULL_POINTER;
    std::lock_guard<std::mutex> lock(fake_->mutex);
    *device = fake_->script.openGivesDevice ? new FakeDevice(fake_, microphone) : nullptr;
    return fake_->script.openResult;
  }

  FakeVirtualAudio* const fake_;
};

int32_t FakeCreate(uint64_t version, uint32_t reserved, zel::IZELVirtualAudioManager** manager) {
  if (manager == nullptr) return zel::ZEL_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> lock(g_fake->mutex);
  // Counted before the version check, so refused calls are included. On every refusal from here on
  // the caller's pointer is null.
  ++g_fake->records.creates;
  *manager = nullptr;
  if (version != zel::ZEL_RUNTIME_VERSION || reserved != 0) return zel::ZEL_ERROR_VERSION;
  if (g_fake->script.createResult != zel::ZEL_OK) return g_fake->script.createResult;
  *manager = new FakeManager(g_fake);
  return zel::ZEL_OK;
}

// The Linux loader, but the runtime's manager entry point is the fake's.
class FakeLoader final : public platform::Loader {
 public:
  platform::Module loadLibraryEx(const wchar_t* name, uint32_t flags) override {
    return platform::linuxLoader().loadLibraryEx(name, flags);
  }
  platform::Module loadLibrary(const wchar_t* name) override {
    return platform::linuxLoader().loadLibrary(name);
  }
  void* getProcAddress(platform::Module module, const char* name) override {
    // The name alone decides, whatever the module. Every other lookup goes to the Linux loader.
    if (name != nullptr && std::strcmp(name, zel::kZELCreateVirtualAudioManagerName) == 0) {
      std::lock_guard<std::mutex> lock(g_fake->mutex);
      return g_fake->script.exportCreate ? reinterpret_cast<void*>(&FakeCreate) : nullptr;
    }
    return platform::linuxLoader().getProcAddress(module, name);
  }
  bool freeLibrary(platform::Module module) override { return platform::linuxLoader().freeLibrary(module); }
};

FakeLoader g_loader;

}  // namespace

FakeVirtualAudio::FakeVirtualAudio() {
  // Set before the loader is installed, because the loader uses it without a null check; the
  // destructor undoes the two in reverse order.
  g_fake = this;
  platform::installLoader(&g_loader);
}

FakeVirtualAudio::~FakeVirtualAudio() {
  platform::installLoader(nullptr);
  g_fake = nullptr;
}

void FakeVirtualAudio::reset() {
  std::lock_guard<std::mutex> lock(mutex);
  // Devices already handed out keep their status, format and endpoints; only the script and log
  // start afresh.
  script = FakeVirtualAudioScript();
  records = FakeVirtualAudioLog();
}

FakeVirtualAudioLog FakeVirtualAudio::log() const {
  std::lock_guard<std::mutex> lock(mutex);
  return records;
}

std::vector<int16_t> FakeVirtualAudio::submittedSamples() const {
  std::lock_guard<std::mutex> lock(mutex);
  // An odd last byte is dropped: 5 bytes give 2 samples. Copying avoids reading the byte buffer
  // through an int16_t pointer.
  std::vector<int16_t> samples(records.submitted.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), records.submitted.data(), samples.size() * 2);
  return samples;
}
