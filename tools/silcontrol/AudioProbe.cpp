/*
 * Lists the active capture endpoints, then the render ones, and keeps a reference to those that
 * match the caller's identifiers or the virtual devices' names. One template walks a flow and
 * hands each endpoint to a lambda, which fills the probe that is returned. Both flows are listed
 * even when the first fails, so a partly filled probe can come back with serverReached false.
 */
#include "AudioProbe.h"

#include "devices/StreamingMarker.h"
#include "engine/EngineLimits.h"

namespace {

using platform::AudioFailed;

// Calls visit(endpoint, id, friendly name) for each active endpoint of flow.
// false when the server could not be asked.
template <typename Visit>
bool ForEachEndpoint(platform::EndpointEnumerator& enumerator, platform::DataFlow flow, Visit visit) {
  platform::EndpointCollectionRef collection;
  uint32_t count = 0;
  if (AudioFailed(enumerator.enumAudioEndpoints(flow, platform::kDeviceStateActive, &collection)) ||
      AudioFailed(collection->getCount(&count)))
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    platform::EndpointRef endpoint;
    platform::PropertyStoreRef store;
    platform::PropertyValue name;
    std::wstring id;
    // An endpoint whose identifier or name cannot be read is skipped and the walk goes on; it does
    // not turn the result false.
    if (AudioFailed(collection->item(i, &endpoint)) || AudioFailed(endpoint->getId(&id)) ||
        AudioFailed(endpoint->openPropertyStore(platform::StorageAccess::Read, &store)) ||
        AudioFailed(store->getValue(platform::PropertyKey::DeviceFriendlyName, &name)))
      continue;
    visit(endpoint, id, name.text);
  }
  return true;
}

}  // namespace

AudioProbe ProbeAudio(const std::wstring& inputId, const std::wstring& outputId) {
  AudioProbe probe;
  platform::EndpointEnumeratorRef enumerator;
  if (AudioFailed(platform::audio().createEnumerator(&enumerator)) || enumerator == nullptr) return probe;
  const bool captured =
      ForEachEndpoint(*enumerator, platform::DataFlow::Capture,
                      [&](const platform::EndpointRef& e, const std::wstring& id, const std::wstring& name) {
                        // The two tests are independent, so one endpoint can fill both fields; if
                        // several carry the name, the last one listed stays.
                        if (!inputId.empty() && id == inputId) probe.input = e;
                        if (name == kVirtualMicrophoneName) probe.virtualMic = e;
                      });
  const bool rendered =
      ForEachEndpoint(*enumerator, platform::DataFlow::Render,
                      [&](const platform::EndpointRef& e, const std::wstring& id, const std::wstring& name) {
                        if (!outputId.empty() && id == outputId) probe.output = e;
                        if (IsStreamingEndpointName(name.c_str())) probe.virtualSpeaker = e;
                      });
  probe.serverReached = captured && rendered;
  return probe;
}
