// Listing the active audio endpoints of one direction for the control panel
// and for the engine's endpoint selection.
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "devices/EndpointName.h"
#include "devices/StreamingMarker.h"
#include "engine/CSILonnxLib.h"

using platform::AudioFailed;

// Lets one listing routine serve both directions: each member pointer names the engine field to
// use, so `this->*dir.names` reaches outputNames or inputNames depending on the table passed.
// Several fields share a type, so a pointer to the wrong direction's member would still compile
// and mix the two listings.
struct CSILonnxLib::Direction {
  platform::DataFlow flow;
  bool clearsDefaultBuffer;  // only the input listing empties the caller's default buffer first
  std::vector<std::wstring> CSILonnxLib::*names;
  std::vector<std::wstring> CSILonnxLib::*ids;
  std::shared_ptr<platform::EndpointCollection> CSILonnxLib::*collection;
  uint32_t CSILonnxLib::*count;
  int32_t CSILonnxLib::*defaultIndex;
  SharedRef<platform::Endpoint> CSILonnxLib::*defaultEndpoint;
  wchar_t (CSILonnxLib::*defaultIdCopy)[kNameChars];
  SharedRef<platform::Endpoint> CSILonnxLib::*selected;
  std::shared_ptr<platform::Endpoint> CSILonnxLib::*streaming;
  bool CSILonnxLib::*useDefault;
  bool CSILonnxLib::*endpointFound;
};

namespace {

const CSILonnxLib::Direction& Output();
const CSILonnxLib::Direction& Input();

// Copies text into a caller buffer of kNameChars, cut to kNameChars - 1.
void CopyName(wchar_t* buffer, const std::wstring& text) {
  // The caller's default-identifier buffer arrives here unchecked, so null has to be accepted.
  if (buffer == nullptr) return;
  std::wcsncpy(buffer, text.c_str(), kNameChars - 1);
  // wcsncpy writes no terminator when the text fills all kNameChars - 1 places, so the last one is
  // set by hand.
  buffer[kNameChars - 1] = L'\0';
}

}  // namespace

// One listing, in four steps: forget the last one, ask for the default,
// list the active endpoints (the streaming one kept apart), and, when the
// use-default flag asks for it, make the default the selection.
int CSILonnxLib::EnumerateEndpoints(const Direction& dir, uint32_t* count, wchar_t** names, wchar_t** ids,
                                    wchar_t* defaultId) {
  (this->*dir.names).clear();
  (this->*dir.ids).clear();
  if (dir.clearsDefaultBuffer && defaultId != nullptr) defaultId[0] = L'\0';
  std::shared_ptr<platform::Endpoint> systemDefault;
  // The result is not examined: while systemDefault stays null, the listing still runs and simply
  // has no identifier to match.
  if (enumerator) enumerator->getDefaultAudioEndpoint(dir.flow, platform::Role::Console, &systemDefault);
  ListActiveEndpoints(dir, systemDefault, count, names, ids, defaultId);
  SelectDefaultWhenAsked(dir);
  return 0;
}

// Walks the collection with two counters: i is the position in the system's collection, listed the
// position in the caller's arrays and in the stored names. They part as soon as an endpoint is
// skipped or is a streaming one. For A, a streaming endpoint and B, i runs 0, 1, 2 while A and B
// land at 0 and 1; if B is the default, defaultIndex becomes 1 and *count ends at 2.
void CSILonnxLib::ListActiveEndpoints(const Direction& dir,
                                      const std::shared_ptr<platform::Endpoint>& systemDefault,
                                      uint32_t* count, wchar_t** names, wchar_t** ids, wchar_t* defaultId) {
  std::wstring systemDefaultId;
  if (systemDefault) systemDefault->getId(&systemDefaultId);
  std::shared_ptr<platform::EndpointCollection>& collection = this->*dir.collection;
  // Dropped before asking again, so the collection of an earlier listing is not kept when there is
  // no enumerator.
  collection.reset();
  if (!enumerator ||
      AudioFailed(enumerator->enumAudioEndpoints(dir.flow, platform::kDeviceStateActive, &collection)) ||
      !collection)
    return;
  uint32_t total = 0;
  if (AudioFailed(collection->getCount(&total))) total = 0;
  // This is the collection's full size, streaming and unreadable endpoints included, so it can
  // exceed the *count handed to the caller.
  this->*dir.count = total;
  uint32_t listed = 0;
  for (uint32_t i = 0; i < total; ++i) {
    std::shared_ptr<platform::Endpoint> endpoint;
    if (AudioFailed(collection->item(i, &endpoint)) || !endpoint) continue;
    std::wstring id;
    if (AudioFailed(endpoint->getId(&id)) || id.empty()) continue;
    std::wstring name;
    if (ReadEndpointName(endpoint, &name) != EndpointName::kNamed) continue;
    if (IsStreamingEndpointName(name.c_str())) {
      // Takes no place in the arrays, so the next ordinary endpoint uses the same index. If
      // several carry the marker, the last one stays.
      this->*dir.streaming = endpoint;
    } else {
      // The caller provides an entry for every active endpoint.
      if (names != nullptr) CopyName(names[listed], name);
      if (ids != nullptr) CopyName(ids[listed], id);
      (this->*dir.names).push_back(name);
      (this->*dir.ids).push_back(id);
      // Compares at most kIdCompareChars characters, so identifiers that agree that far count as
      // the same endpoint.
      if (!systemDefaultId.empty() &&
          std::wcsncmp(systemDefaultId.c_str(), id.c_str(), kIdCompareChars) == 0) {
        this->*dir.defaultIndex = static_cast<int32_t>(listed);
        this->*dir.defaultEndpoint = systemDefault;
        // Two copies are made: one stays in the engine, the other goes to the caller if a buffer
        // was given.
        CopyName(this->*dir.defaultIdCopy, id);
        CopyName(defaultId, id);
      }
      ++listed;
    }
    if (count != nullptr) *count = listed;
  }
}

// A default streaming endpoint is never taken, as it was never stored.
void CSILonnxLib::SelectDefaultWhenAsked(const Direction& dir) {
  // Relies on the default endpoint recorded by ListActiveEndpoints, so it has to run after it.
  // With the flag off, the present selection is left alone.
  if (this->*dir.useDefault && this->*dir.defaultEndpoint)
    (this->*dir.selected).store((this->*dir.defaultEndpoint).load());
  // Tests the selection itself, not the flag, so an endpoint selected earlier also counts as
  // found.
  if (this->*dir.selected) this->*dir.endpointFound = true;
}

// Any of the four pointers may be null and is then passed over. Entries in names and ids, and
// defaultId, need room for kNameChars wide characters. The result is 0 even when nothing could be
// enumerated.
int CSILonnxLib::EnumerateOutputEndpoints(uint32_t* count, wchar_t** names, wchar_t** ids,
                                          wchar_t* defaultId) {
  return EnumerateEndpoints(Output(), count, names, ids, defaultId);
}

// Works as the output listing does, except that defaultId is emptied first, so it reads as empty
// when the default is not among the listed endpoints.
int CSILonnxLib::EnumerateInputEndpoints(uint32_t* count, wchar_t** names, wchar_t** ids,
                                         wchar_t* defaultId) {
  return EnumerateEndpoints(Input(), count, names, ids, defaultId);
}

namespace {

// The initialisers are positional and must follow the field order of Direction. The table is built
// on the first call and shared by later ones.
const CSILonnxLib::Direction& Output() {
  static const CSILonnxLib::Direction d{platform::DataFlow::Render,
                                        false,
                                        &CSILonnxLib::outputNames,
                                        &CSILonnxLib::outputIds,
                                        &CSILonnxLib::renderCollection,
                                        &CSILonnxLib::outputCount,
                                        &CSILonnxLib::outputDefaultIndex,
                                        &CSILonnxLib::defaultRender,
                                        &CSILonnxLib::outputDefaultId,
                                        &CSILonnxLib::selectedRender,
                                        &CSILonnxLib::outputStreamingEndpoint,
                                        &CSILonnxLib::useDefaultOutput,
                                        &CSILonnxLib::spkrEndpointFound};
  return d;
}

// Mirrors Output() entry by entry; a field added to Direction needs its value in both tables.
const CSILonnxLib::Direction& Input() {
  static const CSILonnxLib::Direction d{platform::DataFlow::Capture,
                                        true,
                                        &CSILonnxLib::inputNames,
                                        &CSILonnxLib::inputIds,
                                        &CSILonnxLib::captureCollection,
                                        &CSILonnxLib::inputCount,
                                        &CSILonnxLib::inputDefaultIndex,
                                        &CSILonnxLib::defaultCapture,
                                        &CSILonnxLib::inputDefaultId,
                                        &CSILonnxLib::selectedCapture,
                                        &CSILonnxLib::inputStreamingEndpoint,
                                        &CSILonnxLib::useDefaultInput,
                                        &CSILonnxLib::micEndpointFound};
  return d;
}

}  // namespace
