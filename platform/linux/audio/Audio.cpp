/*
 * Serves the platform's audio interface on Linux from the device table that PulseLink keeps of the
 * sound server. Enumerators take the link's lock, wait a bounded time for the connection and copy
 * matching devices into endpoint objects, which then need neither lock nor table. One Notifier,
 * shared by the listeners, compares each changed table with what it last saw and sends the
 * differences as events. Virtual devices are passed on to their own backend. Callers reach the
 * system through audio(), which prefers an installed replacement.
 */
#include "platform/Audio.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "LinuxEndpoint.h"
#include "LinuxVirtualDevice.h"
#include "PulseLink.h"
#include "platform/WideText.h"

namespace platform {
namespace {

bool ValidFlow(DataFlow flow) { return flow == DataFlow::Render || flow == DataFlow::Capture; }
bool ValidRole(Role role) {
  return role == Role::Console || role == Role::Multimedia || role == Role::Communications;
}

class LinuxCollection final : public EndpointCollection {
 public:
  explicit LinuxCollection(std::vector<EndpointRef> items) : items_(std::move(items)) {}
  AudioResult getCount(uint32_t* count) override {
    if (count == nullptr) return kAudioPointer;
    *count = static_cast<uint32_t>(items_.size());
    return kAudioOk;
  }
  AudioResult item(uint32_t index, EndpointRef* endpoint) override {
    if (endpoint == nullptr) return kAudioPointer;
    // Cleared before the index check, so an index out of range leaves an empty reference and not
    // the caller's old one.
    endpoint->reset();
    if (index >= items_.size()) return kAudioInvalidArg;
    *endpoint = items_[index];
    return kAudioOk;
  }

 private:
  // A snapshot that never changes after construction; a device that comes or goes later shows up
  // only in a new enumeration.
  const std::vector<EndpointRef> items_;
};

// The devices of one flow that are endpoints, in server order: render =
// sinks other than the virtual microphone's feed, capture = sources that
// monitor no sink.
template <typename Visit>
void ForEachEndpoint(const PulseDeviceTable& t, DataFlow flow, Visit visit) {
  for (const PulseDevice& d : flow == DataFlow::Render ? t.sinks : t.sources) {
    if (!d.monitor && !d.feed) visit(d);
  }
}

// These are the two states a listed device can have here. A device that is gone from the table has
// no state; it is simply not enumerated.
uint32_t StateOf(const PulseDevice& d) { return d.unplugged ? kDeviceStateUnplugged : kDeviceStateActive; }

// Endpoint data is copied out of the table, so the objects stay valid as
// long as they are held, whatever the server does meanwhile.
EndpointRef EndpointOf(DataFlow flow, const PulseDevice& d) {
  EndpointRef endpoint = MakeLinuxEndpoint(flow, d.name, d.description);
  // The factory reports lack of memory as null. Thrown as an exception, it ends the walk through
  // the table and reaches the enumerator's catch.
  if (endpoint == nullptr) throw std::bad_alloc();
  return endpoint;
}

class LinuxEnumerator final : public EndpointEnumerator {
 public:
  AudioResult getDefaultAudioEndpoint(DataFlow flow, Role role, EndpointRef* endpoint) override {
    if (endpoint == nullptr) return kAudioPointer;
    endpoint->reset();
    // The role is checked but chooses nothing further on: the server's table has one default per
    // flow, so the three roles get the same endpoint.
    if (!ValidFlow(flow) || !ValidRole(role)) return kAudioInvalidArg;
    try {
      PulseLink& link = PulseLink::instance();
      PulseLink::Lock lock(link);
      const AudioResult r = link.awaitUp(kPulseTimeoutMs);
      if (AudioFailed(r)) return r;
      const PulseDeviceTable& t = link.table();
      const std::string& wanted = flow == DataFlow::Render ? t.defaultSink : t.defaultSource;
      // The default's name is looked up among the endpoints instead of being trusted. A default
      // that is a monitor, the microphone's feed, unplugged or not in the table gives
      // kAudioNotFound.
      ForEachEndpoint(t, flow, [&](const PulseDevice& d) {
        if (!*endpoint && d.name == wanted && StateOf(d) == kDeviceStateActive)
          *endpoint = EndpointOf(flow, d);
      });
      return *endpoint ? kAudioOk : kAudioNotFound;
    } catch (const std::bad_alloc&) {
      endpoint->reset();
      return kAudioOutOfMemory;
    }
  }

  AudioResult enumAudioEndpoints(DataFlow flow, uint32_t stateMask,
                                 EndpointCollectionRef* collection) override {
    if (collection == nullptr) return kAudioPointer;
    collection->reset();
    // Unknown state bits are refused. A mask of 0 is accepted and gives an empty collection, since
    // no device's state matches it.
    if (!ValidFlow(flow) || (stateMask & ~kDeviceStateMaskAll) != 0) return kAudioInvalidArg;
    try {
      std::vector<EndpointRef> items;
      {
        // The lock covers just the wait and the copying; the inner block ends it before the
        // collection is built.
        PulseLink& link = PulseLink::instance();
        PulseLink::Lock lock(link);
        const AudioResult r = link.awaitUp(kPulseTimeoutMs);
        if (AudioFailed(r)) return r;
        ForEachEndpoint(link.table(), flow, [&](const PulseDevice& d) {
          if ((StateOf(d) & stateMask) != 0) items.push_back(EndpointOf(flow, d));
        });
      }
      *collection = std::make_shared<LinuxCollection>(std::move(items));
      return kAudioOk;
    } catch (const std::bad_alloc&) {
      return kAudioOutOfMemory;
    }
  }
};

// Turns the link's table changes into the listeners' events: what became or
// stopped being an active endpoint of a flow, and the defaults.
class Notifier final : public PulseLinkObserver {
 public:
  // With the link's lock held.
  void add(AudioListener* listener) {
    // Adding a listener twice has no effect, so it gets each event once and a single remove takes
    // it out.
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
    listeners_.push_back(listener);
    // The first listener starts the observation. The table of that moment becomes the baseline, so
    // devices already there are not announced as added; later listeners share the baseline and are
    // told nothing about it either.
    if (listeners_.size() == 1) {
      PulseLink& link = PulseLink::instance();
      link.addObserver(this);
      if (link.up()) remember(link.table());
    }
  }
  void remove(AudioListener* listener) {
    // A pointer that was never added erases nothing. Once the list is empty the notifier stops
    // observing, and the next add takes a new baseline if the link is up.
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
    if (listeners_.empty()) PulseLink::instance().removeObserver(this);
  }

 private:
  struct Known {
    std::vector<std::string> endpoints;  // active ones, by name
    std::string defaultName;
  };

  static std::vector<std::string> Active(const PulseDeviceTable& t, DataFlow flow) {
    std::vector<std::string> names;
    ForEachEndpoint(t, flow, [&](const PulseDevice& d) {
      if (StateOf(d) == kDeviceStateActive) names.push_back(d.name);
    });
    // onTableChanged looks names up with binary_search, in both the old and the new list, which
    // needs them sorted.
    std::sort(names.begin(), names.end());
    return names;
  }

  void remember(const PulseDeviceTable& t) {
    for (DataFlow flow : {DataFlow::Render, DataFlow::Capture}) {
      Known& k = known_[static_cast<size_t>(flow)];
      k.endpoints = Active(t, flow);
      k.defaultName = flow == DataFlow::Render ? t.defaultSink : t.defaultSource;
    }
  }

  void send(AudioEvent event, DataFlow flow, const std::string& name) {
    AudioNotification n;
    n.event = event;
    n.flow = flow;
    // The same conversion LinuxEndpoint uses for its id, so a listener can compare this id with
    // what getId returns.
    n.id = WidenUtf8(name);
    for (AudioListener* l : listeners_) l->onAudioEvent(n);
  }

  void onLinkDown() override {
    // Forgetting what was known means no removals are sent for a lost server. After it returns,
    // the first table change reports its active endpoints as added. The flow and the empty id of
    // the two server events carry no information.
    known_ = {};
    send(AudioEvent::ServerLost, DataFlow::Render, "");
  }
  void onLinkUp() override { send(AudioEvent::ServerBack, DataFlow::Render, ""); }

  void onTableChanged() override {
    PulseLink& link = PulseLink::instance();
    // While the link is down its table is not compared, so a lost server is told as ServerLost and
    // not as a series of removed endpoints.
    if (!link.up()) return;
    const PulseDeviceTable& t = link.table();
    try {
      for (DataFlow flow : {DataFlow::Render, DataFlow::Capture}) {
        Known& k = known_[static_cast<size_t>(flow)];
        const std::vector<std::string> now = Active(t, flow);
        // With a and b known and b and c active now, this sends removed a, then added c. A device
        // that becomes unplugged counts as removed, because Active leaves it out.
        for (const std::string& name : k.endpoints) {
          if (!std::binary_search(now.begin(), now.end(), name))
            send(AudioEvent::EndpointRemoved, flow, name);
        }
        for (const std::string& name : now) {
          if (!std::binary_search(k.endpoints.begin(), k.endpoints.end(), name))
            send(AudioEvent::EndpointAdded, flow, name);
        }
        k.endpoints = now;
        const std::string& defaultName = flow == DataFlow::Render ? t.defaultSink : t.defaultSource;
        // Checked after the endpoint lists, so when a new device also becomes the default, its
        // EndpointAdded arrives before DefaultChanged.
        if (defaultName != k.defaultName) {
          k.defaultName = defaultName;
          send(AudioEvent::DefaultChanged, flow, defaultName);
        }
      }
    } catch (const std::bad_alloc&) {
      // Without memory for the comparison the next change tells again.
    }
  }

  // Not owned: a listener must stay alive until it is removed. The link's lock guards this list
  // and known_.
  std::vector<AudioListener*> listeners_;
  // Indexed by the enum's value, so Render and Capture must be 0 and 1 in some order.
  std::array<Known, 2> known_;  // by DataFlow
};

class LinuxAudio final : public AudioSystem {
 public:
  AudioResult createEnumerator(EndpointEnumeratorRef* enumerator) override {
    if (enumerator == nullptr) return kAudioPointer;
    enumerator->reset();
    try {
      *enumerator = std::make_shared<LinuxEnumerator>();
    } catch (const std::bad_alloc&) {
      return kAudioOutOfMemory;
    }
    return kAudioOk;
  }
  AudioResult createVirtualDevice(const VirtualDeviceSpec& spec, VirtualDeviceRef* device) override {
    if (device == nullptr) return kAudioPointer;
    // The spec's kind, rate, channels and description are checked there, and the reference is
    // reset there too.
    return CreateLinuxVirtualDevice(spec, device);
  }
  AudioResult virtualDeviceOwner(long* pid) override {
    if (pid == nullptr) return kAudioPointer;
    *pid = 0;
    return LinuxVirtualDeviceOwner(pid);
  }
  void addListener(AudioListener* listener) override {
    if (listener == nullptr) return;
    // Events go through the same list, so it is changed only with the link's lock held.
    PulseLink::Lock lock(PulseLink::instance());
    notifier_.add(listener);
  }
  void removeListener(AudioListener* listener) override {
    PulseLink::Lock lock(PulseLink::instance());
    notifier_.remove(listener);
  }

 private:
  Notifier notifier_;
};

// Not owned; null means the Linux backend, so installAudio(nullptr) brings that back.
AudioSystem* g_installed = nullptr;

}  // namespace

AudioSystem& linuxAudio() {
  // Never destroyed: the library's own static objects use it while the process ends.
  static LinuxAudio& instance = *new LinuxAudio();
  return instance;
}
AudioSystem& audio() { return g_installed != nullptr ? *g_installed : linuxAudio(); }
void installAudio(AudioSystem* backend) { g_installed = backend; }

const char* AudioEventName(AudioEvent event) {
  switch (event) {
    case AudioEvent::EndpointAdded:
      return "endpoint added";
    case AudioEvent::EndpointRemoved:
      return "endpoint removed";
    case AudioEvent::DefaultChanged:
      return "default changed";
    case AudioEvent::ServerLost:
      return "server lost";
    case AudioEvent::ServerBack:
      return "server back";
  }
  // Reached only by a value outside the enumerators above.
  return "unknown";
}

}  // namespace platform
