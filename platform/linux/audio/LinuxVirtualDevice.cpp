// Virtual devices as modules of the server: a speaker is a null sink; a
// microphone is a null sink (the feed) at the device's rate and channels and
// a remap source of its monitor. Every module carries this library's role
// and owner properties (PulseProperties.h) in its arguments, which is how a
// later run finds what a crashed one left behind.
#include "LinuxVirtualDevice.h"

#include <unistd.h>

#include <algorithm>
#include <new>

#include "LinuxEndpoint.h"
#include "OwnerMarker.h"
#include "PulseModules.h"
#include "PulseProperties.h"
#include "PulseSnapshot.h"
#include "platform/WideText.h"

namespace platform {
namespace {

constexpr const char* kNullSink = "module-null-sink";
constexpr const char* kRemapSource = "module-remap-source";
constexpr const char* kFeedDescriptionPrefix = "SILonnxLib feed of ";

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

bool Ours(const PulseModule& m, VirtualDeviceKind kind) {
  if (m.name != kNullSink && m.name != kRemapSource) return false;
  const std::string role = ArgumentValue(m.argument, kPulseRoleProperty);
  if (kind == VirtualDeviceKind::Speaker) return role == kPulseRoleSpeaker;
  return role == kPulseRoleMicrophone || role == kPulseRoleFeed;
}

// Unloads the modules of this kind that a process of ours left behind; a
// microphone's remap sources go before the feeds they record.
AudioResult RemoveLeftovers(PulseModuleSession& session, VirtualDeviceKind kind) {
  std::vector<PulseModule> modules;
  const AudioResult r = session.list(&modules);
  if (AudioFailed(r)) return r;
  std::stable_sort(modules.begin(), modules.end(), [](const PulseModule& a, const PulseModule& b) {
    return a.name == kRemapSource && b.name != kRemapSource;
  });
  for (const PulseModule& m : modules) {
    if (!Ours(m, kind) || !LeftOver(ArgumentValue(m.argument, kPulseOwnerProperty))) continue;
    const AudioResult u = session.unload(m.index);
    // One that went by itself in the meantime is no failure.
    if (u == kAudioServiceNotRunning) return u;
  }
  return kAudioOk;
}

class LinuxVirtualDevice final : public VirtualDevice {
 public:
  LinuxVirtualDevice(std::vector<uint32_t> modules, EndpointRef endpoint, EndpointRef feed)
      : modules_(std::move(modules)), endpoint_(std::move(endpoint)), feed_(std::move(feed)) {}
  ~LinuxVirtualDevice() override { Unload(modules_); }

  EndpointRef endpoint() override { return endpoint_; }
  EndpointRef feed() override { return feed_; }
  bool present() override {
    try {
      PulseModuleSession session(kPulseTimeoutMs);
      std::vector<PulseModule> loaded;
      if (AudioFailed(session.connect()) || AudioFailed(session.list(&loaded))) return false;
      return std::all_of(modules_.begin(), modules_.end(), [&](uint32_t index) {
        return std::any_of(loaded.begin(), loaded.end(),
                           [&](const PulseModule& m) { return m.index == index; });
      });
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // Unloads modules in reverse order of loading, within one timeout.
  static void Unload(const std::vector<uint32_t>& modules) {
    if (modules.empty()) return;
    PulseModuleSession session(kPulseTimeoutMs);
    if (AudioFailed(session.connect())) return;
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
      if (session.unload(*it) == kAudioServiceNotRunning) return;
    }
  }

 private:
  const std::vector<uint32_t> modules_;  // in loading order
  const EndpointRef endpoint_;
  const EndpointRef feed_;
};

AudioResult Create(const VirtualDeviceSpec& spec, VirtualDeviceRef* device) {
  const std::string description = NarrowUtf8(spec.description);
  PulseModuleSession session(kPulseTimeoutMs);
  AudioResult r = session.connect();
  if (AudioFailed(r)) return r;
  r = RemoveLeftovers(session, spec.kind);
  if (AudioFailed(r)) return r;

  const std::string owner = OwnMarker();
  const std::string pid = std::to_string(static_cast<long>(getpid()));
  std::vector<uint32_t> loaded;
  // Whatever fails, what was loaded so far goes again.
  struct Undo {
    std::vector<uint32_t>* modules;
    ~Undo() {
      if (modules != nullptr) LinuxVirtualDevice::Unload(*modules);
    }
  } undo{&loaded};
  uint32_t index = 0;

  if (spec.kind == VirtualDeviceKind::Speaker) {
    const std::string sink = "silonnxlib_speaker_" + pid;
    r = session.load(
        kNullSink,
        "sink_name=" + sink + " " + Properties("sink_properties", description, kPulseRoleSpeaker, owner),
        &index);
    if (AudioFailed(r)) return r;
    loaded.push_back(index);
    EndpointRef endpoint = MakeLinuxEndpoint(DataFlow::Render, sink, description);
    if (endpoint == nullptr) return kAudioOutOfMemory;
    *device = std::make_unique<LinuxVirtualDevice>(loaded, std::move(endpoint), nullptr);
  } else {
    const std::string feed = "silonnxlib_mic_feed_" + pid;
    const std::string feedDescription = kFeedDescriptionPrefix + description;
    const std::string format =
        " rate=" + std::to_string(spec.rate) + " channels=" + std::to_string(spec.channels);
    r = session.load(kNullSink,
                     "sink_name=" + feed + format + " " +
                         Properties("sink_properties", feedDescription, kPulseRoleFeed, owner),
                     &index);
    if (AudioFailed(r)) return r;
    loaded.push_back(index);
    std::string monitor;
    r = session.monitorOf(feed, &monitor);
    if (AudioFailed(r)) return r;
    const std::string source = "silonnxlib_mic_" + pid;
    r = session.load(kRemapSource,
                     "master=" + monitor + " source_name=" + source + format + " " +
                         Properties("source_properties", description, kPulseRoleMicrophone, owner),
                     &index);
    if (AudioFailed(r)) return r;
    loaded.push_back(index);
    EndpointRef endpoint = MakeLinuxEndpoint(DataFlow::Capture, source, description);
    EndpointRef feedEndpoint = MakeLinuxEndpoint(DataFlow::Render, feed, feedDescription);
    if (endpoint == nullptr || feedEndpoint == nullptr) return kAudioOutOfMemory;
    *device = std::make_unique<LinuxVirtualDevice>(loaded, std::move(endpoint), std::move(feedEndpoint));
  }
  undo.modules = nullptr;
  return kAudioOk;
}

}  // namespace

AudioResult CreateLinuxVirtualDevice(const VirtualDeviceSpec& spec, VirtualDeviceRef* device) {
  device->reset();
  const bool kindKnown =
      spec.kind == VirtualDeviceKind::Speaker || spec.kind == VirtualDeviceKind::Microphone;
  if (!kindKnown || spec.rate < kVirtualDeviceMinRate || spec.rate > kVirtualDeviceMaxRate ||
      (spec.channels != 1 && spec.channels != 2))
    return kAudioInvalidArg;
  try {
    if (!Quotable(NarrowUtf8(spec.description))) return kAudioInvalidArg;
    return Create(spec, device);
  } catch (const std::bad_alloc&) {
    device->reset();
    return kAudioOutOfMemory;
  }
}

}  // namespace platform
