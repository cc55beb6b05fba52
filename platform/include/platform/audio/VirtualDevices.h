// Devices the library adds to the audio system itself: the virtual speaker, a
// render endpoint applications play into (the library records it in
// loopback), and the virtual microphone, a capture endpoint applications
// record from, which the library feeds through a render endpoint of its own
// (the feed). The media runtime's virtual audio devices stand on these.
//
// Linux backend: a speaker is a null sink; a microphone is a null sink (the
// feed, at the device's rate and channels so the server converts nothing)
// and a remap source of its monitor. Descriptions are passed in the form
// both PulseAudio and PipeWire's pulse server read whole
// (sink_properties="device.description='A B'"). The modules carry a marker
// of this library and the creating process; the feed sink also carries the
// property "silonnxlib.role"="feed", and the endpoint listing leaves it out
// (its description names it as this library's feed for whoever sees it in a
// mixer).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/Endpoints.h"
#include "platform/audio/Result.h"

namespace platform {

enum class VirtualDeviceKind { Speaker = 0, Microphone = 1 };

// What a virtual device is made of.
struct VirtualDeviceSpec {
  VirtualDeviceKind kind = VirtualDeviceKind::Speaker;
  std::wstring description;  // the friendly name other applications see
  uint32_t rate = 16000;     // 8000 .. 96000
  uint16_t channels = 2;     // 1 or 2
};

constexpr uint32_t kVirtualDeviceMinRate = 8000;
constexpr uint32_t kVirtualDeviceMaxRate = 96000;

class VirtualDevice {
 public:
  // Removes the device (and a microphone's feed) from the system; bounded
  // like every call (an absent server costs at most the connection timeout).
  virtual ~VirtualDevice() = default;
  // The device as an endpoint: a render endpoint for the speaker, a capture
  // endpoint for the microphone.
  virtual EndpointRef endpoint() = 0;
  // The microphone's feed: a render endpoint at the spec's rate and
  // channels whose audio the microphone hands to its recorders. Null for a
  // speaker.
  virtual EndpointRef feed() = 0;
  // Whether the device is still in the system (false once the server went
  // away or something else removed it). May ask the server.
  virtual bool present() = 0;
};

using VirtualDeviceRef = std::unique_ptr<VirtualDevice>;

}  // namespace platform
