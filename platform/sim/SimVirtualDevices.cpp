// Virtual devices of the simulated audio world: endpoints added on creation
// and removed with the device.
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>

#include "AudioWorldState.h"

namespace platform {
namespace sim {
namespace {

// One handle to a virtual device. Handles of the same kind share a VirtualSlot, and the last one
// to go takes the device and its feed out of the system.
class SimVirtualDevice final : public VirtualDevice, Counted {
 public:
  SimVirtualDevice(std::shared_ptr<State> state, std::shared_ptr<VirtualSlot> slot)
      : Counted(std::move(state), &State::liveVirtualDevices), slot_(std::move(slot)) {}
  ~SimVirtualDevice() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // slot_ is still alive in this body, so the last handle sees a count of 1. The world's slot
    // list holds weak references and does not add to it.
    if (slot_.use_count() > 1) return;  // another handle holds the device
    auto& list = state_->endpoints;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto& r) { return r == slot_->device || (r && r == slot_->feed); }),
               list.end());
    auto& id = state_->virtualDeviceIds[static_cast<size_t>(slot_->kind)];
    // Cleared just when the stored id is still this device's, so the id of another device is left
    // alone.
    if (id == slot_->device->data.id) id.clear();
    if (slot_->feed && state_->virtualFeedId == slot_->feed->data.id) state_->virtualFeedId.clear();
  }
  // The objects count themselves under the world's lock: made outside it.
  EndpointRef endpoint() override {
    std::shared_ptr<Record> device;
    {
      // restore() replaces the pointers in the slot, so they are copied under the lock.
      std::lock_guard<std::mutex> lock(state_->mutex);
      device = slot_->device;
    }
    return MakeSimEndpoint(state_, std::move(device));
  }
  EndpointRef feed() override {
    std::shared_ptr<Record> feed;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      feed = slot_->feed;
    }
    // A speaker has no feed and returns null.
    return feed ? MakeSimEndpoint(state_, std::move(feed)) : nullptr;
  }
  bool present() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return presentLocked();
  }
  // The simulated feed mixes nothing ahead.
  AudioResult restartFeed() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->serverDown ? kAudioServiceNotRunning : kAudioOk;
  }
  AudioResult restore() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->serverDown) return kAudioServiceNotRunning;
    if (presentLocked()) return kAudioOk;
    // Another owner blocks bringing a device back, but not a device that is still present, which
    // has already returned kAudioOk.
    if (state_->otherOwner != 0) return kAudioDeviceInUse;
    try {
      for (std::shared_ptr<Record>* r : {&slot_->feed, &slot_->device}) {
        if (!*r) continue;
        // Only the settings are copied, so the id stays the same while queued audio, rendered
        // history and logged streams start empty. Clients opened earlier remain on the old record.
        auto fresh = std::make_shared<Record>();
        fresh->data = (*r)->data;
        *r = fresh;
        state_->endpoints.push_back(fresh);
      }
      // Both records were replaced, so the link has to be made again or the feed would still point
      // at the old microphone.
      if (slot_->feed) slot_->feed->feeds = slot_->device;
    } catch (const std::bad_alloc&) {
      return kAudioOutOfMemory;
    }
    return kAudioOk;
  }

 private:
  bool presentLocked() const {
    return !state_->serverDown && std::find(state_->endpoints.begin(), state_->endpoints.end(),
                                            slot_->device) != state_->endpoints.end();
  }

  const std::shared_ptr<VirtualSlot> slot_;
};

std::shared_ptr<Record> NewRecord(const std::wstring& id, const std::wstring& name, DataFlow flow,
                                  const VirtualDeviceSpec& spec, bool hidden) {
  auto r = std::make_shared<Record>();
  r->data.id = id;
  r->data.friendlyName = name;
  r->data.flow = flow;
  r->data.hidden = hidden;
  r->data.mixChannels = spec.channels;
  r->data.mixRate = spec.rate;
  return r;
}

}  // namespace

// Returns a further handle if a device of the requested kind exists; otherwise it makes the
// records, then the handle, and adds the records to the system last.
AudioResult AudioWorld::createVirtualDevice(const VirtualDeviceSpec& spec, VirtualDeviceRef* device) {
  state_->count(AudioCall::CreateVirtualDevice);
  if (device == nullptr) return kAudioPointer;
  device->reset();
  if (spec.description.empty() || spec.rate < kVirtualDeviceMinRate || spec.rate > kVirtualDeviceMaxRate ||
      (spec.channels != 1 && spec.channels != 2) ||
      (spec.kind != VirtualDeviceKind::Speaker && spec.kind != VirtualDeviceKind::Microphone))
    return kAudioInvalidArg;
  const bool mic = spec.kind == VirtualDeviceKind::Microphone;
  std::shared_ptr<Record> made;
  std::shared_ptr<Record> feed;
  try {
    // Declared outside the locked scope so that the handle can be made after the lock is released;
    // its constructor counts itself under that lock.
    std::shared_ptr<VirtualSlot> held;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (AudioFailed(state_->virtualDeviceResult)) return state_->virtualDeviceResult;
      if (state_->serverDown) return kAudioServiceNotRunning;
      if (state_->otherOwner != 0) return kAudioDeviceInUse;
      // One device of a kind, shared by every handle.
      for (const auto& weak : state_->virtualSlots) {
        auto slot = weak.lock();
        if (slot && slot->kind == spec.kind) held = std::move(slot);
      }
    }
    // The existing device is returned as it is: the description, rate and channels of this request
    // are not applied to it.
    if (held) {
      *device = std::make_unique<SimVirtualDevice>(state_, std::move(held));
      return kAudioOk;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Microphone and feed share one number, so a counter that reaches 3 gives
    // "sim-virtual-microphone-3" and "sim-virtual-microphone-feed-3".
    const std::wstring n = std::to_wstring(++state_->nextVirtualDevice);
    made = NewRecord((mic ? L"sim-virtual-microphone-" : L"sim-virtual-speaker-") + n, spec.description,
                     mic ? DataFlow::Capture : DataFlow::Render, spec, false);
    if (mic) {
      feed = NewRecord(L"sim-virtual-microphone-feed-" + n, L"Feed of " + spec.description, DataFlow::Render,
                       spec, true);
      // Audio rendered to the hidden feed endpoint reaches the microphone's capture queue through
      // this link, in DeliverRenderedLocked.
      feed->feeds = made;
    }
  } catch (const std::bad_alloc&) {
    return kAudioOutOfMemory;
  }
  // The device object removes the records again when it goes, so it exists
  // before they join the system.
  try {
    auto slot = std::make_shared<VirtualSlot>();
    slot->kind = spec.kind;
    slot->device = made;
    slot->feed = feed;
    *device = std::make_unique<SimVirtualDevice>(state_, slot);
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& slots = state_->virtualSlots;
    // Slots whose handles are all gone are cleared out before the new one is added.
    slots.erase(std::remove_if(slots.begin(), slots.end(), [](const auto& w) { return w.expired(); }),
                slots.end());
    slots.push_back(slot);
    if (feed) {
      state_->endpoints.push_back(feed);
      state_->virtualFeedId = feed->data.id;
    }
    state_->endpoints.push_back(made);
    state_->virtualDeviceIds[static_cast<size_t>(spec.kind)] = made->data.id;
  } catch (const std::bad_alloc&) {
    // The handle's destructor takes out whatever had already joined the system. The local slot and
    // the lock are gone at this point, so it sees itself as the last holder and can lock.
    device->reset();
    return kAudioOutOfMemory;
  }
  return kAudioOk;
}

std::wstring AudioWorld::virtualDeviceId(VirtualDeviceKind kind) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // The mask keeps the index at 0 or 1 whatever value is passed in.
  return state_->virtualDeviceIds[static_cast<size_t>(kind) & 1];
}

std::wstring AudioWorld::virtualFeedId() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->virtualFeedId;
}

// A nonzero pid makes creating or restoring a device fail with kAudioDeviceInUse; 0 lifts that.
// Existing handles are not touched.
void AudioWorld::setVirtualDeviceOwner(long pid) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->otherOwner = pid;
}

AudioResult AudioWorld::virtualDeviceOwner(long* pid) {
  if (pid == nullptr) return kAudioPointer;
  *pid = 0;
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->serverDown) return kAudioServiceNotRunning;
  if (state_->otherOwner != 0) {
    *pid = state_->otherOwner;
    return kAudioOk;
  }
  // Handles are counted here, so this process is the owner as long as one of them is alive.
  if (state_->liveVirtualDevices == 0) return kAudioNotFound;
  *pid = static_cast<long>(getpid());
  return kAudioOk;
}

void AudioWorld::failCreateVirtualDevice(AudioResult result) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Stays in force for later calls until a non-failing result is set, and also applies when a
  // device of that kind already exists.
  state_->virtualDeviceResult = result;
}

}  // namespace sim
}  // namespace platform
