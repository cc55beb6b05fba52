// Audio endpoint enumeration: the enumerator, endpoint collections, endpoints
// and their property stores, modelled on the Core Audio calls the library makes
// (IMMDeviceEnumerator, IMMDeviceCollection, IMMDevice, IPropertyStore).
//
// Ownership: every object is handed out as a std::shared_ptr; holding one is
// holding a reference, resetting it is the release. Objects stay valid while
// held, independent of the enumerator or collection they came from, so the
// engine can keep one reference on a selected or default endpoint and drop it
// by assigning the replacement. Nothing needs an explicit free: identifiers
// and property values are owned strings.
//
// Calls return an AudioResult (sign bit = failure). They fill their out
// argument on success and reset it on failure (null pointer, empty string,
// empty value), so a caller never sees a stale object. A null out pointer
// gives kAudioPointer.
//
// Threads: different objects may be used from different threads at once (the
// host thread enumerates while a processing thread opens its own enumerator);
// one object is used by one thread at a time.
//
// Linux backend (PulseAudio): render endpoints are the server's sinks, capture
// endpoints its sources other than monitors; the identifier is the PulseAudio
// name, the friendly name its description; the default endpoint is the server's
// default sink or source, the same for every role. An endpoint is active
// unless its active port is reported unavailable (then it is unplugged); a
// suspended (idle) device stays active. The enumerator answers from the
// table of devices that the process's one connection to the server keeps
// current by subscription (a change on the server shows within a moment);
// while there is no connection a call starts an attempt (never autospawning
// a server) and waits for it at most about 2 s. A collection is a snapshot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/Result.h"
#include "platform/audio/Streams.h"

namespace platform {

// EDataFlow (eAll is not used by the library and not offered).
enum class DataFlow { Render = 0, Capture = 1 };

// ERole. The Linux backend answers the same default endpoint for each role.
enum class Role { Console = 0, Multimedia = 1, Communications = 2 };

// DEVICE_STATE_* bits; EnumAudioEndpoints takes a mask of them.
constexpr uint32_t kDeviceStateActive = 0x1;
constexpr uint32_t kDeviceStateDisabled = 0x2;
constexpr uint32_t kDeviceStateNotPresent = 0x4;
constexpr uint32_t kDeviceStateUnplugged = 0x8;
constexpr uint32_t kDeviceStateMaskAll = 0xF;

// STGM_* access of OpenPropertyStore.
enum class StorageAccess { Read = 0, Write = 1, ReadWrite = 2 };

// The properties the library reads.
enum class PropertyKey {
  DeviceFriendlyName,  // PKEY_Device_FriendlyName
};

// A PROPVARIANT reduced to what the library examines: empty (VT_EMPTY: the
// property is not set), a wide string (VT_LPWSTR), or a value of another type.
struct PropertyValue {
  enum class Type { Empty, String, Other };
  Type type = Type::Empty;
  std::wstring text;  // the string when type is String, otherwise empty

  bool isString() const { return type == Type::String; }
  void clear() {
    type = Type::Empty;
    text.clear();
  }  // PropVariantClear
};

class PropertyStore {
 public:
  virtual ~PropertyStore() = default;
  // GetValue. Success with type String is the one answer that carries a name;
  // success with Empty or Other means "no string". Failures: kAudioPointer;
  // kAudioInvalidArg for a key the store does not know; the backend's own.
  virtual AudioResult getValue(PropertyKey key, PropertyValue* value) = 0;
};

class Endpoint {
 public:
  virtual ~Endpoint() = default;
  // GetId: the endpoint identifier string (stable across enumerations, the
  // PulseAudio name on Linux). Failure (kAudioPointer, or the backend's)
  // leaves it empty. The Linux backend never succeeds with an empty
  // identifier; callers treat one as "no identifier" all the same.
  virtual AudioResult getId(std::wstring* id) = 0;
  // OpenPropertyStore. The Linux backend offers Read only and answers
  // kAudioAccessDenied for the other modes. Failures leave *store null.
  virtual AudioResult openPropertyStore(StorageAccess access, std::shared_ptr<PropertyStore>* store) = 0;
  // Activate(IAudioClient2): a new, uninitialised audio client on this
  // endpoint (Streams.h). A capture endpoint gives capture streams; a render
  // endpoint gives render streams, or loopback capture of what is rendered
  // into it when initialised with kStreamFlagLoopback. An endpoint that is
  // gone: kAudioNotFound. Failure leaves *client null.
  virtual AudioResult activateAudioClient(AudioClientRef* client) = 0;
  // Activate(IAudioEndpointVolume): the endpoint's master volume and mute.
  // Failure leaves *volume null.
  virtual AudioResult activateEndpointVolume(EndpointVolumeRef* volume) = 0;
};

class EndpointCollection {
 public:
  virtual ~EndpointCollection() = default;
  // GetCount: endpoints in the snapshot. Failure: kAudioPointer or the
  // backend's.
  virtual AudioResult getCount(uint32_t* count) = 0;
  // Item: the endpoint at index (0 <= index < count). kAudioInvalidArg for an
  // index out of range; a backend may fail a single item. Failure leaves
  // *endpoint null.
  virtual AudioResult item(uint32_t index, std::shared_ptr<Endpoint>* endpoint) = 0;
};

class EndpointEnumerator {
 public:
  virtual ~EndpointEnumerator() = default;
  // GetDefaultAudioEndpoint: always an active endpoint. kAudioNotFound when
  // the flow has no default (none exists; on Linux also when the server's
  // default source is a monitor or its default names no listed device);
  // kAudioServiceNotRunning when the audio server cannot be reached;
  // kAudioInvalidArg for a bad flow or role. Failures leave *endpoint null.
  virtual AudioResult getDefaultAudioEndpoint(DataFlow flow, Role role,
                                              std::shared_ptr<Endpoint>* endpoint) = 0;
  // EnumAudioEndpoints: the endpoints of flow whose state is in stateMask, in
  // the system's order (server index order on Linux). Success may give an
  // empty collection. kAudioServiceNotRunning when the audio server cannot be
  // reached; kAudioInvalidArg for a bad flow or a mask outside
  // kDeviceStateMaskAll. Failures leave *collection null.
  virtual AudioResult enumAudioEndpoints(DataFlow flow, uint32_t stateMask,
                                         std::shared_ptr<EndpointCollection>* collection) = 0;
};

using PropertyStoreRef = std::shared_ptr<PropertyStore>;
using EndpointRef = std::shared_ptr<Endpoint>;
using EndpointCollectionRef = std::shared_ptr<EndpointCollection>;
using EndpointEnumeratorRef = std::shared_ptr<EndpointEnumerator>;

}  // namespace platform
