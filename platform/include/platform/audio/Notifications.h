// Change notification of the audio system, modelled on IMMNotificationClient:
// an endpoint added or removed, a flow's default endpoint changed, and two
// events of a sound server that Windows has no word for, the server lost
// and the server back (every endpoint and stream is gone in between).
//
// A listener is called on the backend's own thread (the Linux backend's main
// loop thread; the simulated world's caller), one event at a time and never
// while the listener is being added or removed. It must return quickly and
// must not call back into the audio system (record the event, wake a
// thread); removeListener waits for a call in progress to end, so it must
// not be called from inside a callback either.
#pragma once

#include <string>

#include "platform/audio/Endpoints.h"
#include "platform/audio/Export.h"

namespace platform {

enum class AudioEvent {
  EndpointAdded,    // an active endpoint of flow appeared (plugged in, created)
  EndpointRemoved,  // an endpoint of flow went (unplugged, removed)
  DefaultChanged,   // the default endpoint of flow is now id (empty: none)
  ServerLost,       // the audio server went away (flow and id empty)
  ServerBack,       // a server answers again and its devices are known
};

struct AudioNotification {
  AudioEvent event = AudioEvent::ServerLost;
  DataFlow flow = DataFlow::Render;
  std::wstring id;  // the endpoint identifier, when the event names one
};

class AudioListener {
 public:
  virtual ~AudioListener() = default;
  virtual void onAudioEvent(const AudioNotification& notification) = 0;
};

PLATFORM_AUDIO_API const char* AudioEventName(AudioEvent event);

}  // namespace platform
