/*
 * Reads the name in two steps, opening the property store and then fetching the value, and reports
 * which one failed.
 */
#include "devices/EndpointName.h"

EndpointName ReadEndpointName(const platform::EndpointRef& endpoint, std::wstring* name) {
  // Cleared first, so both failures leave it empty.
  name->clear();
  platform::PropertyStoreRef store;
  if (!endpoint ||
      platform::AudioFailed(endpoint->openPropertyStore(platform::StorageAccess::Read, &store)) || !store)
    return EndpointName::kNoStore;
  platform::PropertyValue value;
  if (platform::AudioFailed(store->getValue(platform::PropertyKey::DeviceFriendlyName, &value)) ||
      !value.isString())
    return EndpointName::kNoName;
  *name = std::move(value.text);
  return EndpointName::kNamed;
}
