/*
 * Simulates a system's audio endpoints in memory. AudioWorld's methods edit a shared State, while
 * the enumerator, collection, endpoint and property store objects answer callers from that same
 * State. A caller goes from createEnumerator to a collection or a default endpoint, and from there
 * to its property store. Those objects hold the State by shared_ptr, so they can outlive the
 * AudioWorld. Methods that raise events gather them under State::mutex and hand them to Notify
 * after releasing it.
 */
#include "platform/sim/AudioWorld.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "AudioWorldState.h"

namespace platform {
namespace sim {
namespace {

class SimPropertyStore final : public PropertyStore, Counted {
 public:
  // The pointer to member picks which live count Counted raises now and lowers on destruction.
  // Counted locks State::mutex to do so, so the caller must not hold it here.
  SimPropertyStore(std::shared_ptr<State> state, std::shared_ptr<Record> record)
      : Counted(std::move(state), &State::liveStores), record_(std::move(record)) {}
  AudioResult getValue(PropertyKey key, PropertyValue* value) override {
    // Runs before the argument checks, so rejected calls are counted too. count takes State::mutex
    // itself, so it has to come before the lock_guard below.
    state_->count(AudioCall::GetValue);
    if (value == nullptr) return kAudioPointer;
    value->clear();
    if (key != PropertyKey::DeviceFriendlyName) return kAudioInvalidArg;
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Reads the record at call time, so a name changed by addEndpoint after this store was opened
    // is seen here.
    const SimEndpoint& e = record_->data;
    if (AudioFailed(e.getValueResult)) return e.getValueResult;
    value->type = e.nameType;
    // For other types the value reports its type alone, and text stays as clear left it.
    if (e.nameType == PropertyValue::Type::String) value->text = e.friendlyName;
    return kAudioOk;
  }

 private:
  const std::shared_ptr<Record> record_;
};

// Holds the Record rather than an id, so the object still answers with the last data after
// removeEndpoint has dropped the record from the list.
class SimEndpointObject final : public Endpoint, Counted {
 public:
  SimEndpointObject(std::shared_ptr<State> state, std::shared_ptr<Record> record)
      : Counted(std::move(state), &State::liveEndpoints), record_(std::move(record)) {}
  AudioResult getId(std::wstring* id) override {
    state_->count(AudioCall::GetId);
    if (id == nullptr) return kAudioPointer;
    id->clear();
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (AudioFailed(record_->data.getIdResult)) return record_->data.getIdResult;
    *id = record_->data.id;
    return kAudioOk;
  }
  AudioResult openPropertyStore(StorageAccess access, PropertyStoreRef* store) override {
    state_->count(AudioCall::OpenPropertyStore);
    if (store == nullptr) return kAudioPointer;
    store->reset();
    if (access != StorageAccess::Read) return kAudioAccessDenied;
    {
      // The block closes before make_shared because Counted's constructor takes the same mutex;
      // building the store inside it would deadlock.
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (AudioFailed(record_->data.openStoreResult)) return record_->data.openStoreResult;
    }
    *store = std::make_shared<SimPropertyStore>(state_, record_);
    return kAudioOk;
  }
  AudioResult activateAudioClient(AudioClientRef* client) override {
    // Passes on the record itself, so the call still refers to this object's old record after
    // restoreServer has put a new one in the list.
    return ActivateSimAudioClient(state_, record_, client);
  }
  AudioResult activateEndpointVolume(EndpointVolumeRef* volume) override {
    return ActivateSimEndpointVolume(state_, record_, volume);
  }

 private:
  const std::shared_ptr<Record> record_;
};

// A snapshot taken by enumAudioEndpoints. Its membership and order are fixed, so indexes stay
// valid while endpoints come and go, but the records are shared and changes to their data show
// through.
class SimCollection final : public EndpointCollection, Counted {
 public:
  SimCollection(std::shared_ptr<State> state, std::vector<std::shared_ptr<Record>> items)
      : Counted(std::move(state), &State::liveCollections), items_(std::move(items)) {}
  AudioResult getCount(uint32_t* count) override {
    state_->count(AudioCall::GetCount);
    if (count == nullptr) return kAudioPointer;
    *count = static_cast<uint32_t>(items_.size());
    return kAudioOk;
  }
  AudioResult item(uint32_t index, EndpointRef* endpoint) override {
    state_->count(AudioCall::Item);
    if (endpoint == nullptr) return kAudioPointer;
    endpoint->reset();
    // Valid indexes run from 0 to size - 1: with two items, index 2 is refused, and an empty
    // collection refuses index 0.
    if (index >= items_.size()) return kAudioInvalidArg;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (AudioFailed(items_[index]->data.itemResult)) return items_[index]->data.itemResult;
    }
    *endpoint = std::make_shared<SimEndpointObject>(state_, items_[index]);
    return kAudioOk;
  }

 private:
  const std::vector<std::shared_ptr<Record>> items_;
};

class SimEnumerator final : public EndpointEnumerator, Counted {
 public:
  explicit SimEnumerator(std::shared_ptr<State> state) : Counted(std::move(state), &State::liveEnumerators) {}

  AudioResult getDefaultAudioEndpoint(DataFlow flow, Role role, EndpointRef* endpoint) override {
    state_->count(AudioCall::GetDefaultAudioEndpoint);
    if (endpoint == nullptr) return kAudioPointer;
    endpoint->reset();
    // Must come before FlowIndex and RoleIndex, whose results index fixed-size arrays without a
    // check.
    if (!ValidFlow(flow) || !ValidRole(role)) return kAudioInvalidArg;
    std::shared_ptr<Record> found;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->serverDown) return kAudioServiceNotRunning;
      const AudioResult injected = state_->defaultResults[FlowIndex(flow)][RoleIndex(role)];
      if (AudioFailed(injected)) return injected;
      const std::wstring& id = state_->defaults[FlowIndex(flow)][RoleIndex(role)];
      for (const auto& r : state_->endpoints) {
        // The stored default is just an id, which setDefault does not check. It counts only while
        // it names an active, visible endpoint of the same flow; otherwise the caller gets
        // kAudioNotFound.
        if (!id.empty() && r->data.id == id && r->data.flow == flow && r->data.state == kDeviceStateActive &&
            !r->data.hidden) {
          found = r;
        }
      }
    }
    if (!found) return kAudioNotFound;
    *endpoint = std::make_shared<SimEndpointObject>(state_, std::move(found));
    return kAudioOk;
  }

  AudioResult enumAudioEndpoints(DataFlow flow, uint32_t stateMask,
                                 EndpointCollectionRef* collection) override {
    state_->count(AudioCall::EnumAudioEndpoints);
    if (collection == nullptr) return kAudioPointer;
    collection->reset();
    // Refuses a mask with any bit outside kDeviceStateMaskAll. A mask of 0 passes, matches no
    // endpoint and yields an empty collection with kAudioOk.
    if (!ValidFlow(flow) || (stateMask & ~kDeviceStateMaskAll) != 0) return kAudioInvalidArg;
    std::vector<std::shared_ptr<Record>> items;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->serverDown) return kAudioServiceNotRunning;
      const AudioResult injected = state_->enumResults[FlowIndex(flow)];
      if (AudioFailed(injected)) return injected;
      for (const auto& r : state_->endpoints) {
        if (r->data.flow == flow && (r->data.state & stateMask) != 0 && !r->data.hidden) items.push_back(r);
      }
    }
    *collection = std::make_shared<SimCollection>(state_, std::move(items));
    return kAudioOk;
  }
};

}  // namespace

EndpointRef MakeSimEndpoint(std::shared_ptr<State> state, std::shared_ptr<Record> record) {
  return std::make_shared<SimEndpointObject>(std::move(state), std::move(record));
}

AudioWorld::AudioWorld() : state_(std::make_shared<State>()) {}
AudioWorld::~AudioWorld() = default;

namespace {

AudioNotification Event(AudioEvent event, DataFlow flow, const std::wstring& id) {
  AudioNotification n;
  n.event = event;
  n.flow = flow;
  n.id = id;
  return n;
}

}  // namespace

// Holds notifyMutex for the whole delivery, so batches from different threads do not interleave.
// The listener list is copied under State::mutex, which is then released, so a callback may query
// the world. A callback must not call addListener, removeListener or anything that raises an
// event, since those take notifyMutex again on the same thread.
void Notify(State& state, const std::vector<AudioNotification>& events) {
  if (events.empty()) return;
  std::lock_guard<std::mutex> serial(state.notifyMutex);
  std::vector<AudioListener*> listeners;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    listeners = state.listeners;
  }
  for (const AudioNotification& n : events) {
    for (AudioListener* l : listeners) l->onAudioEvent(n);
  }
}

void AudioWorld::addEndpoint(const SimEndpoint& endpoint) {
  std::vector<AudioNotification> events;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::shared_ptr<Record> existing = state_->findLocked(endpoint.id);
    // Taken before the data is overwritten, because the events depend on the change. Hidden to
    // visible raises EndpointAdded, visible to inactive raises EndpointRemoved, and visible to
    // visible raises nothing.
    const bool wasListed = existing && Listed(existing->data);
    if (existing) {
      // Replaces the data in place, so the record keeps its streams and queues, and objects
      // already holding it see the new data.
      existing->data = endpoint;
    } else {
      auto record = std::make_shared<Record>();
      record->data = endpoint;
      state_->endpoints.push_back(std::move(record));
    }
    if (!wasListed && Listed(endpoint) && !state_->serverDown)
      events.push_back(Event(AudioEvent::EndpointAdded, endpoint.flow, endpoint.id));
    if (wasListed && !Listed(endpoint))
      events.push_back(Event(AudioEvent::EndpointRemoved, endpoint.flow, endpoint.id));
  }
  Notify(*state_, events);
}

void AudioWorld::removeEndpoint(const std::wstring& id) {
  std::vector<AudioNotification> events;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& list = state_->endpoints;
    for (const auto& r : list) {
      if (r->data.id != id) continue;
      // Streams and endpoint objects may still hold this record, so it is marked before the erase
      // below, after which the list no longer leads to it.
      r->gone = true;
      if (Listed(r->data)) events.push_back(Event(AudioEvent::EndpointRemoved, r->data.flow, id));
    }
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return r->data.id == id; }),
               list.end());
  }
  Notify(*state_, events);
}

// Marks the records gone but leaves them in the list, so that restoreServer can copy their data.
// Listeners get a single ServerLost instead of one removal per endpoint, and a second call does
// nothing.
void AudioWorld::loseServer() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->serverDown) return;
    state_->serverDown = true;
    for (const auto& r : state_->endpoints) r->gone = true;
  }
  Notify(*state_, {Event(AudioEvent::ServerLost, DataFlow::Render, L"")});
}

// Puts a fresh record in place of each old one. Objects from before the loss keep the old records,
// which stay gone, so callers have to enumerate again. ServerBack is queued first, ahead of an
// EndpointAdded for each listed endpoint. If the server was not down, the early return drops the
// queued event.
void AudioWorld::restoreServer() {
  std::vector<AudioNotification> events{Event(AudioEvent::ServerBack, DataFlow::Render, L"")};
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->serverDown) return;
    state_->serverDown = false;
    // Every device is new: same data, no streams, nothing queued.
    std::vector<std::pair<std::shared_ptr<Record>, std::shared_ptr<Record>>> renewed;
    for (auto& r : state_->endpoints) {
      auto fresh = std::make_shared<Record>();
      fresh->data = r->data;
      renewed.emplace_back(r, fresh);
      r = fresh;
      if (Listed(fresh->data))
        events.push_back(Event(AudioEvent::EndpointAdded, fresh->data.flow, fresh->data.id));
    }
    // Maps an old record to its replacement. A record that was no longer in the list has none and
    // comes back unchanged.
    const auto renewedOf = [&](const std::shared_ptr<Record>& old) {
      for (const auto& p : renewed) {
        if (p.first == old) return p.second;
      }
      return old;
    };
    for (const auto& weak : state_->virtualSlots) {
      if (auto slot = weak.lock()) {
        slot->device = renewedOf(slot->device);
        if (slot->feed) {
          slot->feed = renewedOf(slot->feed);
          // A fresh record copies only data, so its feeds link starts empty. Without this line,
          // what the new feed renders would not reach the new microphone's capture queue.
          slot->feed->feeds = slot->device;
        }
      }
    }
  }
  Notify(*state_, events);
}

void AudioWorld::addListener(AudioListener* listener) {
  if (listener == nullptr) return;
  // Taken before State::mutex, in the same order as Notify; the reverse order could deadlock the
  // two. A null or already registered listener changes nothing.
  std::lock_guard<std::mutex> serial(state_->notifyMutex);
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto& l = state_->listeners;
  if (std::find(l.begin(), l.end(), listener) == l.end()) l.push_back(listener);
}

void AudioWorld::removeListener(AudioListener* listener) {
  // Waits for a delivery in progress, so once this returns the listener gets no more calls and its
  // owner may destroy it.
  std::lock_guard<std::mutex> serial(state_->notifyMutex);
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto& l = state_->listeners;
  l.erase(std::remove(l.begin(), l.end(), listener), l.end());
}

// Returns a copy, so the caller needs no lock. Hidden and inactive endpoints are found too, even
// while the server is down.
std::optional<SimEndpoint> AudioWorld::endpoint(const std::wstring& id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (const auto& r : state_->endpoints) {
    if (r->data.id == id) return r->data;
  }
  return std::nullopt;
}

void AudioWorld::setDefault(DataFlow flow, Role role, const std::wstring& id) {
  if (!ValidFlow(flow) || !ValidRole(role)) return;
  std::vector<AudioNotification> events;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::wstring& current = state_->defaults[FlowIndex(flow)][RoleIndex(role)];
    // Compared before the assignment, so setting the same id again is silent. Changes to the other
    // roles raise no event, and while the server is down the new id is stored without one.
    if (role == Role::Console && current != id && !state_->serverDown)
      events.push_back(Event(AudioEvent::DefaultChanged, flow, id));
    current = id;
  }
  Notify(*state_, events);
}

void AudioWorld::setDefault(DataFlow flow, const std::wstring& id) {
  // Console goes first and its event is delivered before the other two roles are written, so a
  // listener that asks for the Multimedia default at that moment still gets the old one.
  for (Role role : {Role::Console, Role::Multimedia, Role::Communications}) setDefault(flow, role, id);
}

// The result stays in force for later calls until it is replaced; setting kAudioOk restores normal
// behaviour.
void AudioWorld::failCreateEnumerator(AudioResult result) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->createResult = result;
}

void AudioWorld::failGetDefaultAudioEndpoint(DataFlow flow, Role role, AudioResult result) {
  if (!ValidFlow(flow) || !ValidRole(role)) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->defaultResults[FlowIndex(flow)][RoleIndex(role)] = result;
}

void AudioWorld::failEnumAudioEndpoints(DataFlow flow, AudioResult result) {
  if (!ValidFlow(flow)) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->enumResults[FlowIndex(flow)] = result;
}

// Counted keeps this figure, so it returns to 0 once the last reference to each enumerator is
// dropped. The other live counts for collections, endpoints and stores work the same way.
int AudioWorld::liveEnumerators() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->liveEnumerators;
}
int AudioWorld::liveCollections() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->liveCollections;
}
int AudioWorld::liveEndpoints() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->liveEndpoints;
}
int AudioWorld::livePropertyStores() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->liveStores;
}
int AudioWorld::liveAudioClients() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->liveClients;
}
int AudioWorld::liveVirtualDevices() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->liveVirtualDevices;
}
int AudioWorld::calls(AudioCall call) const {
  // kCount is the size of the calls array, so using it as an index would read one past the end.
  if (call == AudioCall::kCount) return 0;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->calls[static_cast<size_t>(call)];
}

// Does not look at serverDown: an enumerator can be made while the server is lost, and its listing
// calls then return kAudioServiceNotRunning.
AudioResult AudioWorld::createEnumerator(EndpointEnumeratorRef* enumerator) {
  state_->count(AudioCall::CreateEnumerator);
  if (enumerator == nullptr) return kAudioPointer;
  enumerator->reset();
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (AudioFailed(state_->createResult)) return state_->createResult;
  }
  *enumerator = std::make_shared<SimEnumerator>(state_);
  return kAudioOk;
}

}  // namespace sim
}  // namespace platform
