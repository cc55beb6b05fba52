// An endpoint's friendly name (PKEY_Device_FriendlyName), read one way for
// every user: the listings and the stream player take only endpoints that
// have one; the path initialisations need the store to open and take an
// endpoint without a name as named "" (which then matches no endpoint).
#pragma once

#include <string>

#include "platform/Audio.h"

enum class EndpointName {
  kNamed,    // *name holds the friendly name
  kNoName,   // the store opened but holds no string (*name empty)
  kNoStore,  // no endpoint, or its property store cannot be opened for reading
};

EndpointName ReadEndpointName(const platform::EndpointRef& endpoint, std::wstring* name);
