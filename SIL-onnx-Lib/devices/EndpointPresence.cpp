/*
 * Answers each question with a fresh enumerator and a walk over the active endpoints that stops at
 * the first match. Nothing is kept between calls, so an answer describes just that moment. A
 * failed enumeration reads as not listed.
 */
#include "devices/EndpointPresence.h"

#include "devices/EndpointName.h"
#include "devices/StreamingMarker.h"

namespace {

platform::EndpointEnumeratorRef Enumerator() {
  platform::EndpointEnumeratorRef enumerator;
  platform::audio().createEnumerator(&enumerator);
  return enumerator;
}

// Whether some active endpoint of flow passes the test.
template <typename Test>
bool AnyListed(platform::DataFlow flow, Test test) {
  const platform::EndpointEnumeratorRef enumerator = Enumerator();
  platform::EndpointCollectionRef collection;
  uint32_t count = 0;
  if (!enumerator ||
      platform::AudioFailed(
          enumerator->enumAudioEndpoints(flow, platform::kDeviceStateActive, &collection)) ||
      !collection || platform::AudioFailed(collection->getCount(&count)))
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    platform::EndpointRef endpoint;
    // An endpoint that cannot be fetched is passed over and the search goes on.
    if (platform::AudioSucceeded(collection->item(i, &endpoint)) && endpoint && test(endpoint)) return true;
  }
  return false;
}

}  // namespace

bool EndpointListed(platform::DataFlow flow, const std::wstring& id) {
  // An empty identifier is refused first: EndpointIdOf also gives an empty text when it has none
  // to report, and the two would match.
  return !id.empty() &&
         AnyListed(flow, [&](const platform::EndpointRef& e) { return EndpointIdOf(e) == id; });
}

bool StreamingEndpointListed() {
  return AnyListed(platform::DataFlow::Render, [](const platform::EndpointRef& e) {
    std::wstring name;
    return ReadEndpointName(e, &name) == EndpointName::kNamed && IsStreamingEndpointName(name.c_str());
  });
}

platform::EndpointRef DefaultEndpointOf(platform::DataFlow flow) {
  const platform::EndpointEnumeratorRef enumerator = Enumerator();
  platform::EndpointRef endpoint;
  // Without an enumerator the endpoint stays null, which EndpointIdOf accepts.
  if (enumerator) enumerator->getDefaultAudioEndpoint(flow, platform::Role::Console, &endpoint);
  return endpoint;
}

std::wstring EndpointIdOf(const platform::EndpointRef& endpoint) {
  std::wstring id;
  if (endpoint) endpoint->getId(&id);
  return id;
}
