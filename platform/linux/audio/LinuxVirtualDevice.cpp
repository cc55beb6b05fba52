// Virtual devices as modules of the server: a speaker is a null sink; a
// microphone is a null sink (the feed) and a remap source of its monitor.
// Like a driver's endpoints they have fixed names and outlive the handles
// that come and go: one device per kind and process, shared by every handle,
// made again under the same names when the server comes back, and removed
// when the last handle goes or the process ends.
//
// Every module carries this library's role and owner properties
// (PulseProperties.h) in its arguments: that is how a later run finds what a
// crashed one left behind, and how a run tells its modules from another live
// run's, which it never touches. A module is judged ours by its name and
// owner mark as the server's table shows them, never by its index alone (the
// index of a server that restarted may be someone else's).
#include "LinuxVirtualDevice.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <new>

#include "LinuxEndpoint.h"
#include "OwnerMarker.h"
#include "PulseLink.h"
#include "PulseModules.h"
#include "PulseProperties.h"
#include "platform/WideText.h"

namespace platform {
namespace {

constexpr const char* kNullSink = "module-null-sink";
constexpr const char* kRemapSource = "module-remap-source";
constexpr const char* kFeedDescriptionPrefix = "SILonnxLib feed of ";
// The devices' names on the server.
constexpr const char* kSpeakerSink = "silonnxlib_speaker";
constexpr const char* kMicrophoneSource = "silonnxlib_mic";
constexpr const char* kMicrophoneFeed = "silonnxlib_mic_feed";
// What removing a device may wait for the server in all.
constexpr int kRemoveWaitMs = 1500;

// The value of "key=" in a module argument (up to a blank or a quote), or
// empty.
std::string ArgumentValue(const std::string& argument, const std::string& key) {
  const std::string needle = key + "=";
  size_t at = 0;
  while ((at = argument.find(needle, at)) != std::string::npos) {
    // A whole key: at the start, or after a blank or a quote.
    if (at == 0 || argument[at - 1] == ' ' || argument[at - 1] == '"') {
      const size_t from = at + needle.size();
      const size_t to = argument.find_first_of(" \"'", from);
      return argument.substr(from, to == std::string::npos ? std::string::npos : to - from);
    }
    at += needle.size();
  }
  return "";
}

// Module properties with the description in the one quoting both PulseAudio
// and PipeWire's pulse server read whole: key="device.description='A B' ...".
std::string Properties(const char* key, const std::string& description, const char* role,
                       const std::string& owner) {
  return std::string(key) + "=\"device.description='" + description + "' " + kPulseRoleProperty + "=" + role +
         " " + kPulseOwnerProperty + "=" + owner + "\"";
}

// A description that the quoting above carries unchanged: printable, without
// quotes or backslashes (which would end or escape it and let the text add
// arguments of its own).
bool Quotable(const std::string& text) {
  return !text.empty() && std::none_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F || ch == '\'' || ch == '"' || ch == '\\';
  });
}

bool OfKind(const PulseModuleRecord& m, VirtualDeviceKind kind) {
  if (m.name != kNullSink && m.name != kRemapSource) return false;
  const std::string role = ArgumentValue(m.argument, kPulseRoleProperty);
  if (kind == VirtualDeviceKind::Speaker) return role == kPulseRoleSpeaker;
  return role == kPulseRoleMicrophone || role == kPulseRoleFeed;
}

std::string MarkOf(const PulseModuleRecord& m) { return ArgumentValue(m.argument, kPulseOwnerProperty); }

struct LoadedModule {
  uint32_t index;
  std::string name;
};

// The one device of a kind in this process.
struct DeviceState {
  VirtualDeviceSpec spec;
  std::string description;
  std::vector<LoadedModule> modules;  // in loading order, on connection `epoch`
  uint64_t epoch = 0;
};

// With the link's lock held: whether the module at that index is still the
// one this process loaded.
bool StillOurs(const PulseDeviceTable& t, const LoadedModule& loaded) {
  const PulseModuleRecord* m = t.module(loaded.index);
  return m != nullptr && m->name == loaded.name && OwnerOf(MarkOf(*m), t) == Owner::Self;
}

// Unloads in reverse order of loading what is still ours, within budgetMs.
void Unload(PulseLink& link, DeviceState& state, int budgetMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
  for (auto it = state.modules.rbegin(); it != state.modules.rend(); ++it) {
    if (!link.up() || link.epoch() != state.epoch || !StillOurs(link.table(), *it)) continue;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 ||
        UnloadPulseModule(link, it->index, static_cast<int>(left.count())) == kAudioServiceNotRunning)
      break;
  }
  state.modules.clear();
}

const char* DeviceName(VirtualDeviceKind kind) {
  return kind == VirtualDeviceKind::Speaker ? kSpeakerSink : kMicrophoneSource;
}

class Registry final : public PulseLinkObserver {
 public:
  static Registry& instance() {
    static Registry& registry = *new Registry();  // lives with the link
    return registry;
  }

  // The rest with the link's lock held.

  // The device of the spec's kind, made when this process has none.
  AudioResult acquire(const VirtualDeviceSpec& spec, std::shared_ptr<DeviceState>* out) {
    AudioResult r = link_.awaitUp(kPulseTimeoutMs);
    if (AudioFailed(r)) return r;
    if (!observing_) {
      link_.addObserver(this);
      observing_ = true;
    }
    std::weak_ptr<DeviceState>& slot = states_[static_cast<size_t>(spec.kind)];
    if (auto held = slot.lock()) {
      *out = std::move(held);
      return kAudioOk;
    }
    auto state = std::make_shared<DeviceState>();
    state->spec = spec;
    state->description = NarrowUtf8(spec.description);
    r = make(*state);
    if (AudioFailed(r)) return r;
    slot = state;
    *out = std::move(state);
    return kAudioOk;
  }

  // A handle lets go; the last one removes the device.
  void release(std::shared_ptr<DeviceState>& state) {
    if (state.use_count() == 1) {
      Unload(link_, *state, kRemoveWaitMs);
      states_[static_cast<size_t>(state->spec.kind)].reset();
    }
    state.reset();
  }

  // The device again on the current connection, when it is not there.
  AudioResult restore(DeviceState& state) {
    const AudioResult r = link_.awaitUp(kPulseTimeoutMs);
    if (AudioFailed(r)) return r;
    if (present(state)) return kAudioOk;
    Unload(link_, state, kRemoveWaitMs);  // what is left of it goes first
    return make(state);
  }

  // A null sink resumed from suspension plays from the moment it resumes, at
  // the latency its streams ask for now (PulseAudio's mixes ahead what its
  // longest allowed latency holds, 2 s, while no stream asks for less).
  // PipeWire's null sink mixes nothing ahead, and a monitor of one that was
  // suspended may carry nothing after its resume: left alone there.
  AudioResult restartFeed(const DeviceState& state) {
    if (state.spec.kind != VirtualDeviceKind::Microphone) return kAudioOk;
    if (!present(state)) return kAudioDeviceInvalidated;
    if (link_.table().pipeWire()) return kAudioOk;
    const AudioResult r = SuspendPulseSink(link_, kMicrophoneFeed, true, kPulseTimeoutMs);
    if (AudioFailed(r)) return r;
    return SuspendPulseSink(link_, kMicrophoneFeed, false, kPulseTimeoutMs);
  }

  bool present(const DeviceState& state) const {
    const PulseDeviceTable& t = link_.table();
    if (!link_.up() || state.epoch != link_.epoch() || state.modules.empty()) return false;
    if (!std::all_of(state.modules.begin(), state.modules.end(),
                     [&](const LoadedModule& m) { return StillOurs(t, m); }))
      return false;
    const char* name = DeviceName(state.spec.kind);
    return state.spec.kind == VirtualDeviceKind::Speaker ? t.sink(name) != nullptr
                                                         : t.source(name) != nullptr;
  }

  AudioResult owner(long* pid) {
    const AudioResult r = link_.awaitUp(kPulseTimeoutMs);
    if (AudioFailed(r)) return r;
    const PulseDeviceTable& t = link_.table();
    for (const PulseModuleRecord& m : t.modules) {
      if (!OfKind(m, VirtualDeviceKind::Speaker) && !OfKind(m, VirtualDeviceKind::Microphone)) continue;
      const std::string mark = MarkOf(m);
      switch (OwnerOf(mark, t)) {
        case Owner::Self:
          *pid = static_cast<long>(getpid());
          return kAudioOk;
        case Owner::LiveOther:
          *pid = MarkerPid(mark);
          return kAudioOk;
        case Owner::Gone:
          break;
      }
    }
    return kAudioNotFound;
  }

 private:
  Registry() : link_(PulseLink::instance()) {}

  // Loads the device's modules on the current connection: first away with
  // what a process that is gone left of this kind (and anything of ours
  // from before), never touching another live process's.
  AudioResult make(DeviceState& state) {
    const PulseDeviceTable& t = link_.table();
    const VirtualDeviceKind kind = state.spec.kind;
    std::vector<PulseModuleRecord> found;
    for (const PulseModuleRecord& m : t.modules) {
      if (!OfKind(m, kind)) continue;
      if (OwnerOf(MarkOf(m), t) == Owner::LiveOther) return kAudioDeviceInUse;
      found.push_back(m);
    }
    // A microphone's remap source goes before the feed it records.
    std::stable_sort(found.begin(), found.end(), [](const PulseModuleRecord& a, const PulseModuleRecord& b) {
      return a.name == kRemapSource && b.name != kRemapSource;
    });
    for (const PulseModuleRecord& m : found) {
      if (UnloadPulseModule(link_, m.index, kPulseTimeoutMs) == kAudioServiceNotRunning)
        return kAudioServiceNotRunning;
    }
    // A device of another's under one of our names: ours would get another
    // name, which no handle would find.
    const bool speaker = kind == VirtualDeviceKind::Speaker;
    if (speaker ? t.sink(kSpeakerSink) != nullptr
                : t.source(kMicrophoneSource) != nullptr || t.sink(kMicrophoneFeed) != nullptr)
      return kAudioFail;

    state.modules.clear();
    state.epoch = link_.epoch();
    const std::string owner = OwnMarker();
    AudioResult r;
    if (speaker) {
      r = load(state, kNullSink,
               std::string("sink_name=") + kSpeakerSink + " " +
                   Properties("sink_properties", state.description, kPulseRoleSpeaker, owner),
               [&] { return t.sink(kSpeakerSink) != nullptr; });
    } else {
      const std::string format =
          " rate=" + std::to_string(state.spec.rate) + " channels=" + std::to_string(state.spec.channels);
      r = load(state, kNullSink,
               std::string("sink_name=") + kMicrophoneFeed + format + " " +
                   Properties("sink_properties", kFeedDescriptionPrefix + state.description, kPulseRoleFeed,
                              owner),
               [&] { return t.sink(kMicrophoneFeed) != nullptr; });
      const PulseDevice* feed = t.sink(kMicrophoneFeed);
      if (AudioSucceeded(r) && (feed == nullptr || feed->monitorSource.empty())) r = kAudioFail;
      if (AudioSucceeded(r)) {
        r = load(state, kRemapSource,
                 "master=" + feed->monitorSource + " source_name=" + kMicrophoneSource + format + " " +
                     Properties("source_properties", state.description, kPulseRoleMicrophone, owner),
                 [&] { return t.source(kMicrophoneSource) != nullptr; });
      }
    }
    if (AudioFailed(r)) Unload(link_, state, kRemoveWaitMs);  // what fails takes back what it loaded
    return r;
  }

  // Loads one module and waits (bounded) until the table shows what it made.
  template <typename Shown>
  AudioResult load(DeviceState& state, const char* module, const std::string& argument, Shown shown) {
    uint32_t index = PA_INVALID_INDEX;
    const AudioResult r = LoadPulseModule(link_, module, argument, &index, kPulseTimeoutMs);
    if (AudioFailed(r)) return r;
    state.modules.push_back({index, module});
    return link_.wait([&] { return shown() || !link_.up(); }, kPulseTimeoutMs) && link_.up()
               ? kAudioOk
               : kAudioServiceNotRunning;
  }

  // A server that is back gets the devices again, under the same names.
  void onLinkUp() override {
    link_.post([this] {
      PulseLink::Lock lock(link_);
      for (std::weak_ptr<DeviceState>& slot : states_) {
        std::shared_ptr<DeviceState> state = slot.lock();
        if (state != nullptr && link_.up() && state->epoch != link_.epoch()) make(*state);
      }
    });
  }

  void onExit() override {
    for (std::weak_ptr<DeviceState>& slot : states_) {
      if (std::shared_ptr<DeviceState> state = slot.lock()) Unload(link_, *state, kPulseExitWaitMs / 2);
    }
  }

  PulseLink& link_;
  bool observing_ = false;
  std::array<std::weak_ptr<DeviceState>, 2> states_;  // by VirtualDeviceKind
};

class LinuxVirtualDevice final : public VirtualDevice {
 public:
  LinuxVirtualDevice(std::shared_ptr<DeviceState> state, EndpointRef endpoint, EndpointRef feed)
      : state_(std::move(state)), endpoint_(std::move(endpoint)), feed_(std::move(feed)) {}
  ~LinuxVirtualDevice() override {
    PulseLink::Lock lock(PulseLink::instance());
    Registry::instance().release(state_);
  }

  EndpointRef endpoint() override { return endpoint_; }
  EndpointRef feed() override { return feed_; }
  bool present() override {
    PulseLink::Lock lock(PulseLink::instance());
    return Registry::instance().present(*state_);
  }
  AudioResult restartFeed() override {
    PulseLink::Lock lock(PulseLink::instance());
    return Registry::instance().restartFeed(*state_);
  }
  AudioResult restore() override {
    try {
      PulseLink::Lock lock(PulseLink::instance());
      return Registry::instance().restore(*state_);
    } catch (const std::bad_alloc&) {
      return kAudioOutOfMemory;
    }
  }

 private:
  std::shared_ptr<DeviceState> state_;
  const EndpointRef endpoint_;
  const EndpointRef feed_;
};

}  // namespace

AudioResult CreateLinuxVirtualDevice(const VirtualDeviceSpec& spec, VirtualDeviceRef* device) {
  device->reset();
  const bool kindKnown =
      spec.kind == VirtualDeviceKind::Speaker || spec.kind == VirtualDeviceKind::Microphone;
  if (!kindKnown || spec.rate < kVirtualDeviceMinRate || spec.rate > kVirtualDeviceMaxRate ||
      (spec.channels != 1 && spec.channels != 2))
    return kAudioInvalidArg;
  try {
    const std::string description = NarrowUtf8(spec.description);
    if (!Quotable(description)) return kAudioInvalidArg;
    const bool speaker = spec.kind == VirtualDeviceKind::Speaker;
    EndpointRef endpoint =
        MakeLinuxEndpoint(speaker ? DataFlow::Render : DataFlow::Capture, DeviceName(spec.kind), description);
    EndpointRef feed =
        speaker ? nullptr
                : MakeLinuxEndpoint(DataFlow::Render, kMicrophoneFeed, kFeedDescriptionPrefix + description);
    if (endpoint == nullptr || (!speaker && feed == nullptr)) return kAudioOutOfMemory;
    PulseLink::Lock lock(PulseLink::instance());
    std::shared_ptr<DeviceState> state;
    const AudioResult r = Registry::instance().acquire(spec, &state);
    if (AudioFailed(r)) return r;
    *device = std::make_unique<LinuxVirtualDevice>(std::move(state), std::move(endpoint), std::move(feed));
  } catch (const std::bad_alloc&) {
    device->reset();
    return kAudioOutOfMemory;
  }
  return kAudioOk;
}

AudioResult LinuxVirtualDeviceOwner(long* pid) {
  try {
    PulseLink::Lock lock(PulseLink::instance());
    return Registry::instance().owner(pid);
  } catch (const std::bad_alloc&) {
    return kAudioOutOfMemory;
  }
}

}  // namespace platform
