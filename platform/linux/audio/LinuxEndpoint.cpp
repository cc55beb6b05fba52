/*
 * Implements the endpoint object for one PulseAudio sink or source, along with its read-only
 * property store. The endpoint keeps its own copies of flow, name and friendly name, so identity
 * and properties are answered without asking the server. Audio clients and volume controls are
 * instead activated through the PulseAudio backend by flow and name.
 */
#include "LinuxEndpoint.h"

#include <new>
#include <utility>

#include "PulseAudioClient.h"
#include "platform/WideText.h"

namespace platform {
namespace {

class LinuxPropertyStore final : public PropertyStore {
 public:
  explicit LinuxPropertyStore(std::wstring friendlyName) : friendlyName_(std::move(friendlyName)) {}
  AudioResult getValue(PropertyKey key, PropertyValue* value) override {
    if (value == nullptr) return kAudioPointer;
    value->clear();
    // The friendly name is the one property offered; any other key is an invalid argument.
    if (key != PropertyKey::DeviceFriendlyName) return kAudioInvalidArg;
    try {
      value->text = friendlyName_;
    } catch (const std::bad_alloc&) {
      return kAudioOutOfMemory;
    }
    // Set after the copy has succeeded, so a failed copy never leaves a value marked as a string
    // without its text.
    value->type = PropertyValue::Type::String;
    return kAudioOk;
  }

 private:
  const std::wstring friendlyName_;
};

class LinuxEndpoint final : public Endpoint {
 public:
  // id_ is built from name_, not from the moved-from parameter. This relies on name_ being
  // declared before id_, as members are initialised in declaration order.
  LinuxEndpoint(DataFlow flow, std::string name, std::wstring friendlyName)
      : flow_(flow), name_(std::move(name)), id_(WidenUtf8(name_)), friendlyName_(std::move(friendlyName)) {}

  AudioResult getId(std::wstring* id) override {
    if (id == nullptr) return kAudioPointer;
    id->clear();
    try {
      *id = id_;
    } catch (const std::bad_alloc&) {
      return kAudioOutOfMemory;
    }
    return kAudioOk;
  }
  AudioResult openPropertyStore(StorageAccess access, PropertyStoreRef* store) override {
    if (store == nullptr) return kAudioPointer;
    store->reset();
    // Stores can only be read, so asking for any other access is denied.
    if (access != StorageAccess::Read) return kAudioAccessDenied;
    try {
      *store = std::make_shared<LinuxPropertyStore>(friendlyName_);
    } catch (const std::bad_alloc&) {
      return kAudioOutOfMemory;
    }
    return kAudioOk;
  }
  AudioResult activateAudioClient(AudioClientRef* client) override {
    if (client == nullptr) return kAudioPointer;
    return ActivatePulseAudioClient(flow_, name_, client);
  }
  AudioResult activateEndpointVolume(EndpointVolumeRef* volume) override {
    if (volume == nullptr) return kAudioPointer;
    return ActivatePulseEndpointVolume(flow_, name_, volume);
  }

 private:
  const DataFlow flow_;
  const std::string name_;  // the PulseAudio name (UTF-8)
  const std::wstring id_;
  const std::wstring friendlyName_;
};

}  // namespace

EndpointRef MakeLinuxEndpoint(DataFlow flow, const std::string& name, const std::string& description) {
  // The string copies and the widening happen inside the try as well, so running out of memory in
  // them also gives null.
  try {
    return std::make_shared<LinuxEndpoint>(flow, name, WidenUtf8(description));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace platform
