// Endpoint volume of one sink or source: a copy of its volume and mute that
// the link's table keeps current, read without asking the server (a path
// thread reads it every few blocks); writes are sent without waiting for the
// answer.
#include <atomic>
#include <new>

#include "PulseAudioClient.h"
#include "PulseLink.h"

namespace platform {
namespace {

float LevelOf(const pa_cvolume& v) {
  const double db = pa_sw_volume_to_dB(pa_cvolume_avg(&v));
  if (!(db > kVolumeMinDb)) return kVolumeMinDb;  // also -inf for a volume of 0
  return db > kVolumeMaxDb ? kVolumeMaxDb : static_cast<float>(db);
}

class PulseEndpointVolume final : public EndpointVolume, private PulseLinkObserver {
 public:
  PulseEndpointVolume(PulseLink& link, DataFlow flow, const PulseDevice& device)
      : link_(link), flow_(flow), index_(device.index), epoch_(0), channels_(device.spec.channels) {
    levelDb_.store(LevelOf(device.volume), std::memory_order_relaxed);
    muted_.store(device.muted, std::memory_order_relaxed);
  }
  ~PulseEndpointVolume() override {
    PulseLink::Lock lock(link_);
    link_.removeObserver(this);
  }

  // With the link's lock held.
  void follow() {
    epoch_ = link_.epoch();
    link_.addObserver(this);
  }

  AudioResult getVolumeRange(float* minDb, float* maxDb, float* stepDb) override {
    if (minDb == nullptr || maxDb == nullptr || stepDb == nullptr) return kAudioPointer;
    const AudioResult r = usable();
    if (AudioFailed(r)) return r;
    *minDb = kVolumeMinDb;
    *maxDb = kVolumeMaxDb;
    *stepDb = kVolumeStepDb;
    return kAudioOk;
  }
  AudioResult getMasterVolumeLevel(float* levelDb) override {
    if (levelDb == nullptr) return kAudioPointer;
    const AudioResult r = usable();
    if (AudioFailed(r)) return r;
    *levelDb = levelDb_.load(std::memory_order_acquire);
    return kAudioOk;
  }
  AudioResult setMasterVolumeLevel(float levelDb) override {
    if (!(levelDb >= kVolumeMinDb && levelDb <= kVolumeMaxDb)) return kAudioInvalidArg;
    const AudioResult r = usable();
    if (AudioFailed(r)) return r;
    pa_cvolume v;
    pa_cvolume_set(&v, channels_, pa_sw_volume_from_dB(levelDb));
    PulseLink::Lock lock(link_);
    if (!link_.up() || link_.epoch() != epoch_) return kAudioServiceNotRunning;
    pa_operation* op =
        flow_ == DataFlow::Render
            ? pa_context_set_sink_volume_by_index(link_.context(), index_, &v, nullptr, nullptr)
            : pa_context_set_source_volume_by_index(link_.context(), index_, &v, nullptr, nullptr);
    if (op == nullptr) return kAudioFail;
    pa_operation_unref(op);
    levelDb_.store(levelDb, std::memory_order_release);
    return kAudioOk;
  }
  AudioResult getMute(bool* muted) override {
    if (muted == nullptr) return kAudioPointer;
    *muted = false;
    const AudioResult r = usable();
    if (AudioFailed(r)) return r;
    *muted = muted_.load(std::memory_order_acquire);
    return kAudioOk;
  }

 private:
  AudioResult usable() const {
    if (serverLost_.load(std::memory_order_acquire)) return kAudioServiceNotRunning;
    return gone_.load(std::memory_order_acquire) ? kAudioDeviceInvalidated : kAudioOk;
  }
  // The device as the table now has it; one that went (or a connection that
  // was lost: indices are the server's own) is not followed any further.
  void onTableChanged() override {
    if (gone_.load(std::memory_order_relaxed) || serverLost_.load(std::memory_order_relaxed)) return;
    if (!link_.up() || link_.epoch() != epoch_) {
      serverLost_.store(true, std::memory_order_release);
      return;
    }
    const auto& devices = flow_ == DataFlow::Render ? link_.table().sinks : link_.table().sources;
    for (const PulseDevice& d : devices) {
      if (d.index != index_) continue;
      levelDb_.store(LevelOf(d.volume), std::memory_order_release);
      muted_.store(d.muted, std::memory_order_release);
      return;
    }
    gone_.store(true, std::memory_order_release);
  }

  PulseLink& link_;
  const DataFlow flow_;
  const uint32_t index_;
  uint64_t epoch_;  // the connection the index belongs to
  const uint8_t channels_;
  std::atomic<float> levelDb_{0.0f};
  std::atomic<bool> muted_{false};
  std::atomic<bool> gone_{false};
  std::atomic<bool> serverLost_{false};
};

}  // namespace

AudioResult ActivatePulseEndpointVolume(DataFlow flow, const std::string& device, EndpointVolumeRef* volume) {
  volume->reset();
  try {
    PulseLink& link = PulseLink::instance();
    PulseLink::Lock lock(link);
    if (AudioFailed(link.awaitUp(kPulseTimeoutMs))) return kAudioServiceNotRunning;
    const PulseDevice* d = flow == DataFlow::Render ? link.table().sink(device) : link.table().source(device);
    if (d == nullptr) return kAudioNotFound;
    auto made = std::make_shared<PulseEndpointVolume>(link, flow, *d);
    made->follow();
    *volume = std::move(made);
  } catch (const std::bad_alloc&) {
    return kAudioOutOfMemory;
  }
  return kAudioOk;
}

}  // namespace platform
