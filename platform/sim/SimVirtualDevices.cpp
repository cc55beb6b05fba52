// Virtual devices of the simulated audio world: endpoints added on creation
// and removed with the device.
#include <algorithm>
#include <new>
#include <string>

#include "AudioWorldState.h"

namespace platform {
namespace sim {
namespace {

class SimVirtualDevice final : public VirtualDevice, Counted {
 public:
  SimVirtualDevice(std::shared_ptr<State> state, VirtualDeviceKind kind, std::shared_ptr<Record> device,
                   std::shared_ptr<Record> feed)
      : Counted(std::move(state), &State::liveVirtualDevices),
        kind_(kind),
        device_(std::move(device)),
        feed_(std::move(feed)) {}
  ~SimVirtualDevice() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& list = state_->endpoints;
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const auto& r) { return r == device_ || r == feed_; }),
        list.end());
    auto& id = state_->virtualDeviceIds[static_cast<size_t>(kind_)];
    if (id == device_->data.id) id.clear();
    if (feed_ && state_->virtualFeedId == feed_->data.id) state_->virtualFeedId.clear();
  }
  EndpointRef endpoint() override { return MakeSimEndpoint(state_, device_); }
  EndpointRef feed() override { return feed_ ? MakeSimEndpoint(state_, feed_) : nullptr; }
  bool present() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return std::find(state_->endpoints.begin(), state_->endpoints.end(), device_) != state_->endpoints.end();
  }

 private:
  const VirtualDeviceKind kind_;
  const std::shared_ptr<Record> device_;
  const std::shared_ptr<Record> feed_;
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
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (AudioFailed(state_->virtualDeviceResult)) return state_->virtualDeviceResult;
    const std::wstring n = std::to_wstring(++state_->nextVirtualDevice);
    made = NewRecord((mic ? L"sim-virtual-microphone-" : L"sim-virtual-speaker-") + n, spec.description,
                     mic ? DataFlow::Capture : DataFlow::Render, spec, false);
    if (mic) {
      feed = NewRecord(L"sim-virtual-microphone-feed-" + n, L"Feed of " + spec.description, DataFlow::Render,
                       spec, true);
      feed->feeds = made;
    }
  } catch (const std::bad_alloc&) {
    return kAudioOutOfMemory;
  }
  // The device object removes the records again when it goes, so it exists
  // before they join the system.
  try {
    *device = std::make_unique<SimVirtualDevice>(state_, spec.kind, made, feed);
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (feed) {
      state_->endpoints.push_back(feed);
      state_->virtualFeedId = feed->data.id;
    }
    state_->endpoints.push_back(made);
    state_->virtualDeviceIds[static_cast<size_t>(spec.kind)] = made->data.id;
  } catch (const std::bad_alloc&) {
    device->reset();
    return kAudioOutOfMemory;
  }
  return kAudioOk;
}

std::wstring AudioWorld::virtualDeviceId(VirtualDeviceKind kind) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->virtualDeviceIds[static_cast<size_t>(kind) & 1];
}

std::wstring AudioWorld::virtualFeedId() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->virtualFeedId;
}

void AudioWorld::failCreateVirtualDevice(AudioResult result) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->virtualDeviceResult = result;
}

}  // namespace sim
}  // namespace platform
