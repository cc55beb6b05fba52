/*
 * Recognises streaming endpoints by comparing the marker with the name from its first bracket on.
 */
#include "devices/StreamingMarker.h"

#include <cwchar>

#include "engine/EngineLimits.h"

bool IsStreamingEndpointName(const wchar_t* name) {
  if (name == nullptr) return false;
  const wchar_t* bracket = std::wcschr(name, L'(');
  return bracket != nullptr && std::wcsncmp(bracket, kStreamingMarker, std::wcslen(kStreamingMarker)) == 0;
}
