/*
 * Takes one look at the active audio endpoints and picks out those the tool cares about.
 * ProbeAudio() walks the capture endpoints for the chosen input and the virtual microphone, then
 * the render endpoints for the virtual speaker. The input is matched by identifier, the virtual
 * devices by friendly name. Whatever is not found keeps its default in the returned AudioProbe.
 */
#include "AudioProbe.h"

#include "devices/StreamingMarker.h"
#include "engine/EngineLimits.h"

namespace {

using platform::AudioFailed;

// Calls visit(endpoint, id, friendly name) for each active endpoint of flow.
template <typename Visit>
void ForEachEndpoint(platform::EndpointEnumerator& enumerator, platform::DataFlow flow, Visit visit) {
  platform::EndpointCollectionRef collection;
  uint32_t count = 0;
  // A failed listing is treated like an empty one: visit is not called and the caller gets no
  // error.
  if (AudioFailed(enumerator.enumAudioEndpoints(flow, platform::kDeviceStateActive, &collection)) ||
      AudioFailed(collection->getCount(&count)))
    return;
  for (uint32_t i = 0; i < count; ++i) {
    platform::EndpointRef endpoint;
    platform::PropertyStoreRef store;
    platform::PropertyValue name;
    std::wstring id;
    // An endpoint that fails any of these steps, for example because it vanished after the
    // listing, is skipped and the rest are still visited.
    if (AudioFailed(collection->item(i, &endpoint)) || AudioFailed(endpoint->getId(&id)) ||
        AudioFailed(endpoint->openPropertyStore(platform::StorageAccess::Read, &store)) ||
        AudioFailed(store->getValue(platform::PropertyKey::DeviceFriendlyName, &name)))
      continue;
    visit(endpoint, id, name.text);
  }
}

}  // namespace

AudioProbe ProbeAudio(const std::wstring& inputId) {
  AudioProbe probe;
  platform::EndpointEnumeratorRef enumerator;
  if (AudioFailed(platform::audio().createEnumerator(&enumerator)) || enumerator == nullptr) return probe;
  ForEachEndpoint(*enumerator, platform::DataFlow::Capture,
                  [&](const platform::EndpointRef& e, const std::wstring& id, const std::wstring& name) {
                    // An empty identifier means no input is chosen and must match nothing.
                    if (!inputId.empty() && id == inputId) probe.input = e;
                    if (name == kVirtualMicrophoneName) probe.virtualMic = e;
                  });
  ForEachEndpoint(*enumerator, platform::DataFlow::Render,
                  [&](const platform::EndpointRef&, const std::wstring&, const std::wstring& name) {
                    if (IsStreamingEndpointName(name.c_str())) probe.virtualSpeaker = true;
                  });
  return probe;
}
