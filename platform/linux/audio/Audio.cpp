#include "platform/Audio.h"

#include <new>
#include <utility>
#include <vector>

#include "LinuxEndpoint.h"
#include "LinuxVirtualDevice.h"
#include "PulseSnapshot.h"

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
    endpoint->reset();
    if (index >= items_.size()) return kAudioInvalidArg;
    *endpoint = items_[index];
    return kAudioOk;
  }

 private:
  const std::vector<EndpointRef> items_;
};

struct Listed {
  std::string name;  // the PulseAudio name, as the server's defaults give it
  uint32_t state;
  EndpointRef endpoint;
};

// The endpoints of one flow in a snapshot, all states, in server order:
// render = sinks other than the virtual microphone's feed, capture = sources
// that monitor no sink. Endpoint data is copied out of the server's answer,
// so the objects need no connection and stay valid as long as they are held.
std::vector<Listed> EndpointsOf(const PulseSnapshot& s, DataFlow flow) {
  std::vector<Listed> out;
  for (const PulseDevice& d : flow == DataFlow::Render ? s.sinks : s.sources) {
    if (d.monitor || d.feed) continue;
    EndpointRef endpoint = MakeLinuxEndpoint(flow, d.name, d.description);
    if (endpoint == nullptr) throw std::bad_alloc();
    out.push_back({d.name, d.unplugged ? kDeviceStateUnplugged : kDeviceStateActive, std::move(endpoint)});
  }
  return out;
}

class LinuxEnumerator final : public EndpointEnumerator {
 public:
  AudioResult getDefaultAudioEndpoint(DataFlow flow, Role role, EndpointRef* endpoint) override {
    if (endpoint == nullptr) return kAudioPointer;
    endpoint->reset();
    if (!ValidFlow(flow) || !ValidRole(role)) return kAudioInvalidArg;
    try {
      PulseSnapshot s;
      const AudioResult r = TakePulseSnapshot(&s);
      if (AudioFailed(r)) return r;
      const std::string& wanted = flow == DataFlow::Render ? s.defaultSink : s.defaultSource;
      for (Listed& e : EndpointsOf(s, flow)) {
        if (e.name == wanted && e.state == kDeviceStateActive) {
          *endpoint = std::move(e.endpoint);
          return kAudioOk;
        }
      }
      return kAudioNotFound;
    } catch (const std::bad_alloc&) {
      return kAudioOutOfMemory;
    }
  }

  AudioResult enumAudioEndpoints(DataFlow flow, uint32_t stateMask,
                                 EndpointCollectionRef* collection) override {
    if (collection == nullptr) return kAudioPointer;
    collection->reset();
    if (!ValidFlow(flow) || (stateMask & ~kDeviceStateMaskAll) != 0) return kAudioInvalidArg;
    try {
      PulseSnapshot s;
      const AudioResult r = TakePulseSnapshot(&s);
      if (AudioFailed(r)) return r;
      std::vector<EndpointRef> items;
      for (Listed& e : EndpointsOf(s, flow)) {
        if ((e.state & stateMask) != 0) items.push_back(std::move(e.endpoint));
      }
      *collection = std::make_shared<LinuxCollection>(std::move(items));
      return kAudioOk;
    } catch (const std::bad_alloc&) {
      return kAudioOutOfMemory;
    }
  }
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
    return CreateLinuxVirtualDevice(spec, device);
  }
};

AudioSystem* g_installed = nullptr;

}  // namespace

AudioSystem& linuxAudio() {
  // Never destroyed: the library's own static objects use it while the process ends.
  static LinuxAudio& instance = *new LinuxAudio();
  return instance;
}
AudioSystem& audio() { return g_installed != nullptr ? *g_installed : linuxAudio(); }
void installAudio(AudioSystem* backend) { g_installed = backend; }

}  // namespace platform
