#include "EndpointList.h"

#include "NameBuffers.h"
#include "platform/WideText.h"

namespace {

// Entries beyond the count asked first, for an endpoint that appears between
// the counting call and the listing call.
constexpr size_t kSpareEntries = 8;
constexpr int kListAttempts = 3;

}  // namespace

// The library has no capacity argument: ask for the count, then list into
// that many buffers and a few spare, again while the list outgrows them.
bool ListEndpoints(EndpointListCall list, EndpointListing* out, std::string* why) {
  *why = "the call failed";
  int count = 0;
  if (list(&count, nullptr, nullptr, nullptr) != 0) return false;
  for (int attempt = 0; attempt < kListAttempts; ++attempt) {
    const size_t room = static_cast<size_t>(count < 0 ? 0 : count) + kSpareEntries;
    NameBuffers names(room), ids(room);
    wchar_t defaultId[SIL_NAME_CHARS] = {};
    int listed = 0;
    if (list(&listed, names.pointers.data(), ids.pointers.data(), defaultId) != 0) return false;
    if (listed < 0 || static_cast<size_t>(listed) > room) {
      count = listed;
      continue;
    }
    out->entries.clear();
    for (int k = 0; k < listed; ++k) out->entries.push_back({names.pointers[k], ids.pointers[k]});
    out->defaultId = defaultId;
    return true;
  }
  *why = "the list kept changing while being read";
  return false;
}

const EndpointEntry* FindEndpoint(const EndpointListing& listing, const std::string& text) {
  const std::wstring wide = platform::WidenUtf8(text);
  for (const EndpointEntry& e : listing.entries) {
    if (e.id == wide) return &e;
  }
  for (const EndpointEntry& e : listing.entries) {
    if (e.name == wide) return &e;
  }
  return nullptr;
}

const EndpointEntry* DefaultEndpoint(const EndpointListing& listing) {
  if (listing.defaultId.empty()) return nullptr;
  for (const EndpointEntry& e : listing.entries) {
    if (e.id == listing.defaultId) return &e;
  }
  return nullptr;
}
