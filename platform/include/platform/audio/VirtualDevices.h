// Devices the library adds to the audio system itself: the virtual speaker, a
// render endpoint applications play into (the library records it in
// loopback), and the virtual microphone, a capture endpoint applications
// record from, which the library feeds through a render endpoint of its own
// (the feed). The media runtime's virtual audio devices stand on these.
//
// Like a driver's endpoints they outlive the objects that use them: a process
// has at most one device of each kind, shared by every VirtualDevice handle
// of that kind (a second create hands out the same device), removed when the
// last handle goes or the process ends, and made again under the same names
// when the audio server comes back after it was lost.
//
// Linux backend: a speaker is a null sink ("silonnxlib_speaker"); a
// microphone is a null sink (the feed, "silonnxlib_mic_feed") and a remap
// source of its monitor ("silonnxlib_mic"), both at the spec's rate and
// channels (the server converts what is played into the feed). Descriptions
// are passed in the form both PulseAudio and PipeWire's pulse server read
// whole (sink_properties="device.description='A B'"), so a description
// holding a quote, a backslash or a control character is refused
// (kAudioInvalidArg). Every module carries "silonnxlib.role" (speaker,
// microphone, feed) and "silonnxlib.owner" (the creating process: pid and
// start time); a create first unloads the modules of its kind whose owner is
// gone, and fails with kAudioDeviceInUse while another live process holds
// them (a process is alive when the server has a client of ours with its pid,
// or when it runs here). The endpoint listing leaves the feed out (its
// description, "SILonnxLib feed of <the microphone's>", names it for whoever
// sees it in a mixer).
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
  // The last handle of a kind removes the device (and a microphone's feed)
  // from the system; bounded like every call.
  virtual ~VirtualDevice() = default;
  // The device as an endpoint: a render endpoint for the speaker, a capture
  // endpoint for the microphone.
  virtual EndpointRef endpoint() = 0;
  // The microphone's feed: a render endpoint at the VirtualDeviceSpec's rate and
  // channels whose audio the microphone hands to its recorders. Null for a
  // speaker. A fresh feed may take nothing for up to 2 s on PulseAudio (a
  // new null sink first plays out a long block it mixed ahead).
  virtual EndpointRef feed() = 0;
  // Lets the feed go of what it mixed ahead, so that it plays what it is
  // given next at once: for a stream that asks for low latency and has just
  // started on a fresh feed (the long block was mixed before any stream
  // asked, and the feed's own clock waits for it to play out; what goes is
  // silence). The feed and the microphone stop for a moment (Linux: the sink
  // is suspended and resumed; a server that does not let clients suspend
  // refuses with kAudioFail), so it is for a feed that is still new, whose
  // recorders had nothing from it yet. kAudioOk for a speaker.
  virtual AudioResult restartFeed() = 0;
  // Whether the device is in the system now (false while the server is away,
  // or after something else removed it).
  virtual bool present() = 0;
  // Makes the device again when it is not in the system: kAudioOk when it
  // is there now; the failures of createVirtualDevice. (A server that comes
  // back gets it again by itself.)
  virtual AudioResult restore() = 0;
};

using VirtualDeviceRef = std::unique_ptr<VirtualDevice>;

}  // namespace platform
