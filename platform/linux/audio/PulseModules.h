// Loading and unloading server modules over the link, and suspending a sink
// one of them made, each exchange within its deadline. With the link's lock
// held, not from the loop thread.
#pragma once

#include <cstdint>
#include <string>

#include "PulseLink.h"

namespace platform {

// kAudioOk with *index; kAudioFail when the server refuses the module or
// its arguments; kAudioServiceNotRunning when it does not answer in time.
AudioResult LoadPulseModule(PulseLink& link, const std::string& name, const std::string& argument,
                            uint32_t* index, int timeoutMs);
// kAudioOk once the module is gone from the link's table (also for a module
// that went by itself meanwhile: the server then refuses),
// kAudioServiceNotRunning.
AudioResult UnloadPulseModule(PulseLink& link, uint32_t index, int timeoutMs);
// Suspends the sink of that name, or resumes it: kAudioOk once the server
// did; kAudioFail when it refuses (no such sink); kAudioServiceNotRunning.
AudioResult SuspendPulseSink(PulseLink& link, const std::string& sink, bool suspend, int timeoutMs);

}  // namespace platform
