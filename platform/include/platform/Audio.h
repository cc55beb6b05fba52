// The audio platform: the system's audio endpoints and, later, streams on
// them and the virtual devices. The library reaches it only through
// platform::audio(); tests install a simulated world before creating the engine.
#pragma once

#include <memory>

#include "platform/audio/Endpoints.h"
#include "platform/audio/Result.h"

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
};

// The installed backend, or the Linux one when none is installed.
AudioSystem& audio();
// Tests install their own; nullptr restores the Linux backend. Not thread-safe:
// install before anything uses audio, and keep the backend alive while it is
// installed.
void installAudio(AudioSystem* backend);
// The Linux backend itself, for backends that wrap it.
AudioSystem& linuxAudio();

}  // namespace platform
