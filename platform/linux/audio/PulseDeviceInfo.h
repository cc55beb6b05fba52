// What the stream and volume objects need to know of one sink or source,
// asked over a threaded connection.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

#include "PulseThreadedConnection.h"
#include "platform/audio/Endpoints.h"

namespace platform {

struct PulseDeviceInfo {
  DataFlow flow = DataFlow::Render;  // Render: a sink; Capture: a source
  std::string name;
  uint32_t index = PA_INVALID_INDEX;
  std::string monitorSource;  // a sink's monitor
  pa_sample_spec spec{};
  pa_cvolume volume{};
  bool muted = false;
};

// Fills *info from the server's answer for the sink (Render) or source
// (Capture) of that name, or by index when name is empty. With the
// connection's lock held. kAudioNotFound when there is no such device;
// kAudioServiceNotRunning when the server does not answer within timeoutMs.
AudioResult QueryPulseDevice(PulseThreadedConnection& c, DataFlow flow, const std::string& name,
                             uint32_t index, PulseDeviceInfo* info, int timeoutMs);

// The fields of an info record the server sent (sink or source).
void TakePulseDeviceInfo(const pa_sink_info& sink, PulseDeviceInfo* info);
void TakePulseDeviceInfo(const pa_source_info& source, PulseDeviceInfo* info);

}  // namespace platform
