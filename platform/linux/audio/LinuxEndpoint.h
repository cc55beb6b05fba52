// The Linux backend's endpoint object: a sink (render) or source (capture)
// by its PulseAudio name, with the friendly name and state of the listing it
// came from. Its clients and volumes run on the process's link, found by
// that name in the link's table when they are activated.
#pragma once

#include <cstdint>
#include <string>

#include "platform/audio/Endpoints.h"

namespace platform {

// Null when there is no memory for it.
EndpointRef MakeLinuxEndpoint(DataFlow flow, const std::string& name, const std::string& description);

}  // namespace platform
