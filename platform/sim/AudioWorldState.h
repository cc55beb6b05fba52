// The simulated audio world's shared state, for the files that make up the
// world (listing, streams, virtual devices). Not for tests.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sim/AudioWorld.h"

namespace platform {
namespace sim {

constexpr size_t kFlows = 2;
constexpr size_t kRoles = 3;

inline bool ValidFlow(DataFlow flow) { return flow == DataFlow::Render || flow == DataFlow::Capture; }
inline bool ValidRole(Role role) {
  return role == Role::Console || role == Role::Multimedia || role == Role::Communications;
}
inline size_t FlowIndex(DataFlow flow) { return static_cast<size_t>(flow); }
inline size_t RoleIndex(Role role) { return static_cast<size_t>(role); }

// Frames rendered into an endpoint, copied for one loopback stream.
struct LoopbackTap {
  std::deque<float> frames;  // interleaved with the endpoint's mixChannels
};

// One endpoint of the world; its fields change under State::mutex.
struct Record {
  SimEndpoint data;
  std::deque<float> captureQueue;  // pushed frames not yet read (capture endpoints)
  std::vector<float> rendered;     // everything rendered (render endpoints)
  std::vector<std::weak_ptr<LoopbackTap>> taps;
  std::weak_ptr<Record> feeds;  // a virtual microphone's feed pushes what it renders here
  std::vector<SimStream> streams;
  // Removed (unplugged, or its server lost): its streams fail with
  // kAudioDeviceInvalidated. A device plugged in again is a new record.
  bool gone = false;
};

// The records a virtual device stands on, swapped for new ones when the
// server comes back (the backend makes the device again under its names).
struct VirtualSlot {
  VirtualDeviceKind kind = VirtualDeviceKind::Speaker;
  std::shared_ptr<Record> device;
  std::shared_ptr<Record> feed;  // null for a speaker
};

struct AudioWorld::State {
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Record>> endpoints;  // the system's order
  std::array<std::array<std::wstring, kRoles>, kFlows> defaults;
  AudioResult createResult = kAudioOk;
  std::array<std::array<AudioResult, kRoles>, kFlows> defaultResults{};
  std::array<AudioResult, kFlows> enumResults{};
  AudioResult virtualDeviceResult = kAudioOk;
  std::array<std::wstring, 2> virtualDeviceIds;  // by VirtualDeviceKind
  std::wstring virtualFeedId;
  int nextVirtualDevice = 0;
  std::vector<std::weak_ptr<VirtualSlot>> virtualSlots;
  bool serverDown = false;
  long otherOwner = 0;  // a live process of another that holds the virtual devices
  std::vector<AudioListener*> listeners;
  // Serialises the listeners' calls with their adding and removal; never
  // taken with `mutex` held.
  std::mutex notifyMutex;
  int liveEnumerators = 0;
  int liveCollections = 0;
  int liveEndpoints = 0;
  int liveStores = 0;
  int liveClients = 0;
  int liveVirtualDevices = 0;
  std::array<int, static_cast<size_t>(AudioCall::kCount)> calls{};

  void count(AudioCall call) {
    std::lock_guard<std::mutex> lock(mutex);
    countLocked(call);
  }
  void countLocked(AudioCall call) { ++calls[static_cast<size_t>(call)]; }
  // The record of an endpoint in the system (held or not), under the lock.
  std::shared_ptr<Record> findLocked(const std::wstring& id) const {
    for (const auto& r : endpoints) {
      if (r->data.id == id) return r;
    }
    return nullptr;
  }
};

using State = AudioWorld::State;

// Whether an endpoint is one the listings show (active, not hidden).
inline bool Listed(const SimEndpoint& e) { return e.state == kDeviceStateActive && !e.hidden; }

// Tells the listeners, in order, outside the world's lock.
void Notify(State& state, const std::vector<AudioNotification>& events);

// Keeps a live count of its kind for as long as the object exists.
class Counted {
 public:
  Counted(std::shared_ptr<State> state, int State::*counter) : state_(std::move(state)), counter_(counter) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++((*state_).*counter_);
  }
  ~Counted() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    --((*state_).*counter_);
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 protected:
  const std::shared_ptr<State> state_;

 private:
  int State::*counter_;
};

// An endpoint object on a record (SimEndpointObject), for the virtual devices.
EndpointRef MakeSimEndpoint(std::shared_ptr<State> state, std::shared_ptr<Record> record);
// Activate(IAudioClient2) and Activate(IAudioEndpointVolume) on a record.
AudioResult ActivateSimAudioClient(const std::shared_ptr<State>& state, const std::shared_ptr<Record>& record,
                                   AudioClientRef* client);
AudioResult ActivateSimEndpointVolume(const std::shared_ptr<State>& state,
                                      const std::shared_ptr<Record>& record, EndpointVolumeRef* volume);
// Hands frames rendered into record (interleaved, record's mixChannels) to its
// log, its loopback taps and the capture queue it feeds. Under the lock.
void DeliverRenderedLocked(Record& record, const float* frames, size_t frameCount);

}  // namespace sim
}  // namespace platform
