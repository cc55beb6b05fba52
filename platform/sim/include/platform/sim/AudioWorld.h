// A simulated audio system tests program and install with
// platform::installAudio(&world) before creating the engine: endpoints with
// identifier, friendly name, flow and state, the default endpoint per flow and
// role, and a failure to inject into each call the library handles.
//
// Objects handed out keep the world's state alive, so a test may drop the
// world while the engine still holds endpoints (they keep answering). Held
// endpoints see later changes to their endpoint (name, injected failures);
// collections are snapshots of the endpoint list at enumeration. The live
// counts tell how many objects the code under test still holds: after a
// listing that keeps nothing, liveEndpoints() is back to what it was.
// Thread-safe: the host and processing threads may use the world at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Audio.h"

namespace platform {
namespace sim {

struct SimEndpoint {
  std::wstring id;  // empty models a GetId that succeeds without an identifier
  std::wstring friendlyName;
  DataFlow flow = DataFlow::Render;
  uint32_t state = kDeviceStateActive;  // one DEVICE_STATE_* bit

  // Injected failures: a failing result makes that call fail with it on this
  // endpoint; kAudioOk lets the call answer normally.
  AudioResult itemResult = kAudioOk;       // Item(i) of a collection, at this endpoint's index
  AudioResult getIdResult = kAudioOk;      // GetId
  AudioResult openStoreResult = kAudioOk;  // OpenPropertyStore
  AudioResult getValueResult = kAudioOk;   // GetValue(PKEY_Device_FriendlyName)
  // What a successful GetValue of the friendly name holds: String (the name),
  // Empty (the property is not set) or Other (not a string).
  PropertyValue::Type nameType = PropertyValue::Type::String;
};

// The calls the world counts.
enum class AudioCall {
  CreateEnumerator,
  GetDefaultAudioEndpoint,
  EnumAudioEndpoints,
  GetCount,
  Item,
  GetId,
  OpenPropertyStore,
  GetValue,
  kCount
};

class AudioWorld final : public AudioSystem {
 public:
  AudioWorld();
  ~AudioWorld() override;
  AudioWorld(const AudioWorld&) = delete;
  AudioWorld& operator=(const AudioWorld&) = delete;

  // Appends the endpoint to the system's order, or updates the endpoint with
  // the same identifier in place (keeping its position; held objects see it).
  void addEndpoint(const SimEndpoint& endpoint);
  // Takes the endpoint out of the system (later listings and defaults miss
  // it); held objects keep answering, as a removed device's interfaces do.
  void removeEndpoint(const std::wstring& id);
  std::optional<SimEndpoint> endpoint(const std::wstring& id) const;

  // The default endpoint of a flow for one role, or for every role. An empty
  // identifier, an unknown one or an endpoint that is not active means there is
  // no default (kAudioNotFound).
  void setDefault(DataFlow flow, Role role, const std::wstring& id);
  void setDefault(DataFlow flow, const std::wstring& id);

  // Whole-call failures (kAudioOk clears them).
  void failCreateEnumerator(AudioResult result);
  void failGetDefaultAudioEndpoint(DataFlow flow, Role role, AudioResult result);
  void failEnumAudioEndpoints(DataFlow flow, AudioResult result);

  // Sim objects currently alive (held by the code under test or the test).
  int liveEnumerators() const;
  int liveCollections() const;
  int liveEndpoints() const;
  int livePropertyStores() const;
  // How often a call was made since the world was created.
  int calls(AudioCall call) const;

  AudioResult createEnumerator(EndpointEnumeratorRef* enumerator) override;
  AudioResult createVirtualDevice(const VirtualDeviceSpec& spec, VirtualDeviceRef* device) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sim
}  // namespace platform
