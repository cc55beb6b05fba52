// Quick looks at the system's endpoints for a path that lost one: whether an
// endpoint is back, and which is the default now.
#pragma once

#include <string>

#include "platform/Audio.h"

// Whether an active endpoint of flow has this identifier.
bool EndpointListed(platform::DataFlow flow, const std::wstring& id);
// Whether a render endpoint carrying the streaming marker is listed (the
// virtual speaker's, which the speaker path records).
bool StreamingEndpointListed();
// The default endpoint of flow for the console role, or null.
platform::EndpointRef DefaultEndpointOf(platform::DataFlow flow);
// The identifier of an endpoint, empty for none.
std::wstring EndpointIdOf(const platform::EndpointRef& endpoint);
