// The audio platform: the system's audio endpoints, streams on them and the
// virtual devices the library adds. The library reaches it only through
// platform::audio(); tests install a simulated world before creating the engine.
#pragma once

#include <memory>

#include "platform/audio/Endpoints.h"
#include "platform/audio/Export.h"
#include "platform/audio/Notifications.h"
#include "platform/audio/Result.h"
#include "platform/audio/Streams.h"
#include "platform/audio/VirtualDevices.h"

namespace platform {

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // CoCreateInstance(MMDeviceEnumerator): a new endpoint enumerator. Failure
  // (kAudioNoInterface, kAudioOutOfMemory or the backend's) leaves *enumerator null;
  // the Linux backend always succeeds, even with no audio server (its calls
  // then fail with kAudioServiceNotRunning). Thread-safe: each thread may create
  // and use its own enumerator.
  virtual AudioResult createEnumerator(std::shared_ptr<EndpointEnumerator>* enumerator) = 0;
  // Adds a virtual device (VirtualDevices.h), first removing the devices of
  // the same kind that an earlier process of this library left behind when it
  // died with them in place, so the system never shows two of one.
  // kAudioInvalidArg for a spec out of range (rate, channels, empty
  // description); kAudioDeviceInUse when another live process holds a device
  // of that kind (it is left alone); kAudioServiceNotRunning when the server
  // cannot be reached; kAudioFail when it refuses. Failure leaves *device null
  // and nothing added.
  virtual AudioResult createVirtualDevice(const VirtualDeviceSpec& spec, VirtualDeviceRef* device) = 0;
  // The live process that holds this library's virtual devices on the audio
  // system (this very process when it is us): kAudioOk with *pid; kAudioNotFound
  // when no live process holds any; kAudioServiceNotRunning.
  virtual AudioResult virtualDeviceOwner(long* pid) = 0;
  // Change notification (Notifications.h). Adding a listener twice, or
  // removing one that was never added, does nothing.
  virtual void addListener(AudioListener* listener) = 0;
  virtual void removeListener(AudioListener* listener) = 0;
};

// The installed backend, or the Linux one when none is installed.
PLATFORM_AUDIO_API AudioSystem& audio();
// Tests install their own; nullptr restores the Linux backend. Not thread-safe:
// install before anything uses audio, and keep the backend alive while it is
// installed.
PLATFORM_AUDIO_API void installAudio(AudioSystem* backend);
// The Linux backend itself, for backends that wrap it.
PLATFORM_AUDIO_API AudioSystem& linuxAudio();

}  // namespace platform
