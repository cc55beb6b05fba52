// Loading, listing and unloading server modules over one blocking
// connection (PulseBlockingConnection), every exchange within its deadline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PulseBlockingConnection.h"

namespace platform {

struct PulseModule {
  uint32_t index = 0;
  std::string name;      // "module-null-sink"
  std::string argument;  // as it was loaded
};

class PulseModuleSession {
 public:
  explicit PulseModuleSession(int timeoutMs) : c_(timeoutMs) {}
  // kAudioOk, kAudioServiceNotRunning, kAudioOutOfMemory.
  AudioResult connect() { return c_.connect(); }

  AudioResult list(std::vector<PulseModule>* modules);
  // kAudioFail when the server refuses the module or its arguments.
  AudioResult load(const std::string& name, const std::string& argument, uint32_t* index);
  AudioResult unload(uint32_t index);
  // The monitor source of the sink of that name (kAudioNotFound without it).
  AudioResult monitorOf(const std::string& sink, std::string* monitor);

 private:
  AudioResult finish(const PulsePending& pending);

  PulseBlockingConnection c_;
};

}  // namespace platform
