// Endpoint volume of one sink or source: a copy of its volume and mute that
// the server's change events keep current, read without asking the server;
// writes are sent without waiting for the answer.
#include <atomic>
#include <new>

#include "PulseAudioClient.h"
#include "PulseDeviceInfo.h"
#include "PulseSnapshot.h"
#include "PulseThreadedConnection.h"

namespace platform {
namespace {

float LevelOf(const pa_cvolume& v) {
  const double db = pa_sw_volume_to_dB(pa_cvolume_avg(&v));
  if (!(db > kVolumeMinDb)) return kVolumeMinDb;  // also -inf for a volume of 0
  return db > kVolumeMaxDb ? kVolumeMaxDb : static_cast<float>(db);
}

class PulseEndpointVolume final : public EndpointVolume {
 public:
  PulseEndpointVolume(std::unique_ptr<PulseThreadedConnection> c, DataFlow flow)
      : c_(std::move(c)), flow_(flow) {}
  ~PulseEndpointVolume() override {
    {
      PulseThreadedConnection::Lock lock(*c_);
      pa_context_set_subscribe_callback(c_->context(), nullptr, nullptr);
    }
    c_.reset();  // disconnecting cancels the info requests still pending
  }

  // Follows the device's changes, then takes its state: an event that comes
  // before the answer is ignored, and the answer is at least as new as it.
  AudioResult start(const std::string& device) {
    PulseThreadedConnection::Lock lock(*c_);
    AudioResult r = subscribe();
    if (AudioFailed(r)) return r;
    PulseDeviceInfo info;
    r = QueryPulseDevice(*c_, flow_, device, PA_INVALID_INDEX, &info, kPulseTimeoutMs);
    if (AudioFailed(r)) return r;
    index_ = info.index;
    channels_ = info.spec.channels;
    levelDb_.store(LevelOf(info.volume), std::memory_order_release);
    muted_.store(info.muted, std::memory_order_release);
    return kAudioOk;
  }

 private:
  // With the lock held.
  AudioResult subscribe() {
    pa_context_set_subscribe_callback(c_->context(), OnEvent, this);
    const auto mask = flow_ == DataFlow::Render ? PA_SUBSCRIPTION_MASK_SINK : PA_SUBSCRIPTION_MASK_SOURCE;
    struct Done {
      PulseThreadedConnection* c;
      bool done = false;
      bool ok = false;
    } d{c_.get()};
    pa_operation* op = pa_context_subscribe(
        c_->context(), mask,
        [](pa_context*, int success, void* userdata) {
          auto* d = static_cast<Done*>(userdata);
          d->done = true;
          d->ok = success != 0;
          d->c->signal();
        },
        &d);
    if (op == nullptr) return kAudioServiceNotRunning;
    const bool answered = c_->wait([&] { return d.done; }, kPulseTimeoutMs);
    if (!answered) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!answered) return kAudioServiceNotRunning;
    return d.ok ? kAudioOk : kAudioFail;
  }

 public:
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
    PulseThreadedConnection::Lock lock(*c_);
    pa_operation* op =
        flow_ == DataFlow::Render
            ? pa_context_set_sink_volume_by_index(c_->context(), index_, &v, nullptr, nullptr)
            : pa_context_set_source_volume_by_index(c_->context(), index_, &v, nullptr, nullptr);
    if (op == nullptr) return c_->alive() ? kAudioFail : kAudioServiceNotRunning;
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
    if (!c_->alive()) return kAudioServiceNotRunning;
    return gone_.load(std::memory_order_acquire) ? kAudioDeviceInvalidated : kAudioOk;
  }
  static void OnEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                      void* userdata) {
    auto* self = static_cast<PulseEndpointVolume*>(userdata);
    if (index != self->index_) return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
      self->gone_.store(true, std::memory_order_release);
      return;
    }
    pa_operation* op =
        self->flow_ == DataFlow::Render
            ? pa_context_get_sink_info_by_index(context, index, OnInfo<pa_sink_info>, self)
            : pa_context_get_source_info_by_index(context, index, OnInfo<pa_source_info>, self);
    if (op != nullptr) pa_operation_unref(op);
  }
  template <typename Info>
  static void OnInfo(pa_context*, const Info* info, int eol, void* userdata) {
    if (eol != 0 || info == nullptr) return;
    auto* self = static_cast<PulseEndpointVolume*>(userdata);
    self->levelDb_.store(LevelOf(info->volume), std::memory_order_release);
    self->muted_.store(info->mute != 0, std::memory_order_release);
  }

  std::unique_ptr<PulseThreadedConnection> c_;
  const DataFlow flow_;
  // Set once by start, under the lock the callbacks run with.
  uint32_t index_ = PA_INVALID_INDEX;
  uint8_t channels_ = 0;
  std::atomic<float> levelDb_{0.0f};
  std::atomic<bool> muted_{false};
  std::atomic<bool> gone_{false};
};

}  // namespace

AudioResult ActivatePulseEndpointVolume(DataFlow flow, const std::string& device, EndpointVolumeRef* volume) {
  volume->reset();
  try {
    std::unique_ptr<PulseThreadedConnection> c;
    AudioResult r = PulseThreadedConnection::Open(kPulseTimeoutMs, &c);
    if (AudioFailed(r)) return r;
    auto made = std::make_shared<PulseEndpointVolume>(std::move(c), flow);
    r = made->start(device);
    if (AudioFailed(r)) return r;
    *volume = std::move(made);
  } catch (const std::bad_alloc&) {
    return kAudioOutOfMemory;
  }
  return kAudioOk;
}

}  // namespace platform
