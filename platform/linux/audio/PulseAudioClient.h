// The Linux backend's audio clients and endpoint volumes (Streams.h): what
// an endpoint's activate calls make.
#pragma once

#include <string>

#include "platform/audio/Endpoints.h"
#include "platform/audio/Streams.h"

namespace platform {

// A new audio client on the sink (Render) or source (Capture) of that name,
// connected to the server: kAudioNotFound when the device is gone,
// kAudioServiceNotRunning when no server answers within kPulseTimeoutMs.
AudioResult ActivatePulseAudioClient(DataFlow flow, const std::string& device, AudioClientRef* client);
// The volume and mute of that sink or source, kept current by the server's
// change events; results as above.
AudioResult ActivatePulseEndpointVolume(DataFlow flow, const std::string& device, EndpointVolumeRef* volume);

}  // namespace platform
