// One blocking look at the PulseAudio server: its default sink and source and
// its sink and source lists, taken over a private connection that is closed
// before returning. Safe to call from several threads at once (nothing is
// shared between calls).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/Result.h"

namespace platform {

// How long one look may take, connection included: the server's absence or
// silence costs at most this, never a hang.
constexpr int kPulseTimeoutMs = 2000;

struct PulseDevice {
  uint32_t index = 0;       // the server's index; lists are sorted by it
  std::string name;         // PulseAudio name (UTF-8)
  std::string description;  // its description, or the name when the server gives none
  bool monitor = false;     // a source that monitors a sink
  bool unplugged = false;   // its active port is reported unavailable
  bool feed = false;        // a virtual microphone's feed sink (PulseProperties.h)
};

struct PulseSnapshot {
  std::string defaultSink;
  std::string defaultSource;
  std::vector<PulseDevice> sinks;
  std::vector<PulseDevice> sources;
};

// kAudioOk with *snapshot filled; kAudioServiceNotRunning when no server
// answers within kPulseTimeoutMs (the server is never autospawned);
// kAudioFail when the server refuses a query; kAudioOutOfMemory.
AudioResult TakePulseSnapshot(PulseSnapshot* snapshot, int timeoutMs = kPulseTimeoutMs);

}  // namespace platform
