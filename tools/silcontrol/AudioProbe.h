// What the audio server shows of the processing paths, asked through the
// platform's own endpoint enumeration (not the library's, which leaves the
// library's streaming endpoint out): the microphone path is up while the
// virtual microphone exists, the speaker path while the streaming endpoint
// of the virtual speaker does.
#pragma once

#include <string>

#include "platform/Audio.h"

struct AudioProbe {
  bool serverReached = false;            // the server answered the listing
  platform::EndpointRef input;           // the capture endpoint asked for, when active
  platform::EndpointRef output;          // the render endpoint asked for, when active
  platform::EndpointRef virtualMic;      // "Orvane Virtual Microphone", when present
  platform::EndpointRef virtualSpeaker;  // the render endpoint carrying the streaming marker
};

// Asks the server once (bounded by the backend's connection timeout); a
// server that does not answer shows nothing up. Empty identifiers ask for
// no endpoint.
AudioProbe ProbeAudio(const std::wstring& inputId, const std::wstring& outputId);
