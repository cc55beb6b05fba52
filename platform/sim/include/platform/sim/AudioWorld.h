// A simulated audio system tests program and install with
// platform::installAudio(&world) before creating the engine: endpoints with
// identifier, friendly name, flow and state, the default endpoint per flow and
// role, and a failure to inject into each call the library handles.
//
// Streams: a capture endpoint delivers the frames a test pushes
// (pushCapture), in packets of packetFrames; a render endpoint keeps what is
// rendered into it (rendered) and hands a copy to every loopback stream on
// it. Nothing is clocked: a render buffer is played at once (padding 0) unless
// the endpoint is stalled, and a capture packet is ready as soon as a whole
// packet of frames is pushed. Frames keep their count whatever rate a stream
// asks for (the world converts sample types and channel counts, never rates).
// Every successful Initialize is logged with its flags, format, properties and
// session (streams).
//
// Virtual devices: createVirtualDevice adds a render endpoint (speaker) or a
// capture endpoint fed by a hidden render endpoint (microphone: what is
// rendered into the feed is pushed into its capture queue); releasing the
// device removes them.
//
// Removal and the server: an endpoint removed (unplugged) fails its streams
// with kAudioDeviceInvalidated and can no longer be activated; added again
// under its identifier it is a new device (old streams stay failed). A lost
// server (loseServer) fails every stream the same way and every listing with
// kAudioServiceNotRunning until restoreServer brings back the endpoints it
// had, as new devices, with the virtual devices remade under their
// identifiers. Listeners (Notifications.h) hear additions, removals, console
// default changes and the server's loss and return, on the thread that
// changed the world.
//
// Objects handed out keep the world's state alive, so a test may drop the
// world while the engine still holds endpoints (their property stores keep
// answering). Held endpoints see later changes to their endpoint (name,
// injected failures); collections are snapshots of the endpoint list at
// enumeration. The live
// counts tell how many objects the code under test still holds: after a
// listing that keeps nothing, liveEndpoints() is back to what it was.
// Thread-safe: the host and processing threads may use the world at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  // Left out of listings and defaults (a virtual microphone's feed); still
  // reachable through the objects that hold it.
  bool hidden = false;

  // Streams: the mix format (32-bit float, or 16-bit PCM when mixBits is 16).
  uint16_t mixChannels = 2;
  uint32_t mixRate = 48000;
  uint16_t mixBits = 32;
  uint32_t packetFrames = 0;   // frames of one capture packet; 0: 10 ms at the stream's rate
  uint32_t bufferFrames = 0;   // a stream's buffer size; 0: from the buffer duration asked for
  bool renderStalled = false;  // render GetBuffer fails with kAudioBufferTooLarge (padding = buffer)
  // Endpoint volume.
  float volumeMinDb = -60.0f;
  float volumeMaxDb = 0.0f;
  float volumeStepDb = 1.0f;
  float volumeLevelDb = 0.0f;  // written by SetMasterVolumeLevel
  bool muted = false;

  // Injected stream failures (kAudioOk: none).
  AudioResult activateClientResult = kAudioOk;
  AudioResult activateVolumeResult = kAudioOk;
  AudioResult mixFormatResult = kAudioOk;
  AudioResult propertiesResult = kAudioOk;  // SetClientProperties
  AudioResult initializeResult = kAudioOk;  // the next initializeFailures Initialize calls
  int initializeFailures = 0;               // -1: every call
  AudioResult serviceResult = kAudioOk;     // GetService
  AudioResult bufferSizeResult = kAudioOk;  // GetBufferSize
  AudioResult packetResult = kAudioOk;      // capture and render GetBuffer
  AudioResult releaseResult = kAudioOk;     // capture and render ReleaseBuffer
};

// One successful Initialize on an endpoint.
struct SimStream {
  bool loopback = false;
  uint32_t flags = 0;
  int64_t bufferDuration = 0;
  WaveFormat format;
  bool propertiesSet = false;
  AudioClientProperties properties;
  bool hasSession = false;
  Guid session;
  bool started = false;       // Start was called (and Stop not since)
  uint32_t periodFrames = 0;  // a low-latency stream's period (InitializeSharedAudioStream), else 0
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
  ActivateAudioClient,
  ActivateEndpointVolume,
  Initialize,
  SetClientProperties,
  SetMasterVolumeLevel,
  SubmitCapturePacket,  // capture GetBuffer that handed out a packet
  RenderPacket,         // render ReleaseBuffer that queued frames
  CreateVirtualDevice,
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

  // Streams. Frames are interleaved with the endpoint's mixChannels.
  void pushCapture(const std::wstring& id, const std::vector<float>& frames);
  size_t pendingCaptureFrames(const std::wstring& id) const;
  // Everything rendered into the endpoint since it was added (or cleared).
  std::vector<float> rendered(const std::wstring& id) const;
  size_t renderedFrames(const std::wstring& id) const;
  void clearRendered(const std::wstring& id);
  std::vector<SimStream> streams(const std::wstring& id) const;

  // Virtual devices: the endpoints the last created device of a kind added
  // (empty when none is present), and a failure for the next creations.
  std::wstring virtualDeviceId(VirtualDeviceKind kind) const;
  std::wstring virtualFeedId() const;
  void failCreateVirtualDevice(AudioResult result);
  // Another live process (pid) holds the virtual devices: creations fail
  // with kAudioDeviceInUse and virtualDeviceOwner names it; 0 clears it.
  void setVirtualDeviceOwner(long pid);

  // The server goes away, and comes back with the endpoints it had.
  void loseServer();
  void restoreServer();

  // Whole-call failures (kAudioOk clears them).
  void failCreateEnumerator(AudioResult result);
  void failGetDefaultAudioEndpoint(DataFlow flow, Role role, AudioResult result);
  void failEnumAudioEndpoints(DataFlow flow, AudioResult result);

  // Sim objects currently alive (held by the code under test or the test).
  int liveEnumerators() const;
  int liveCollections() const;
  int liveEndpoints() const;
  int livePropertyStores() const;
  int liveAudioClients() const;
  int liveVirtualDevices() const;
  // How often a call was made since the world was created.
  int calls(AudioCall call) const;

  AudioResult createEnumerator(EndpointEnumeratorRef* enumerator) override;
  AudioResult createVirtualDevice(const VirtualDeviceSpec& spec, VirtualDeviceRef* device) override;
  AudioResult virtualDeviceOwner(long* pid) override;
  void addListener(AudioListener* listener) override;
  void removeListener(AudioListener* listener) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sim
}  // namespace platform
