// The capture or render endpoints as the library lists them, and finding one
// by identifier or friendly name.
#pragma once

#include <string>
#include <vector>

#include "SILonnxLib.h"

using EndpointListCall = decltype(&::GetAudioInputDevices);

struct EndpointEntry {
  std::wstring name;
  std::wstring id;
};

struct EndpointListing {
  std::vector<EndpointEntry> entries;  // in the library's order
  std::wstring defaultId;              // empty when there is no default
};

// Lists through GetAudioInputDevices or GetAudioOutputDevices. false with the
// reason in *why.
bool ListEndpoints(EndpointListCall list, EndpointListing* out, std::string* why);

// The entry whose identifier is text, else the first whose friendly name is
// text (UTF-8); null when neither.
const EndpointEntry* FindEndpoint(const EndpointListing& listing, const std::string& text);

// The default entry, or null.
const EndpointEntry* DefaultEndpoint(const EndpointListing& listing);
