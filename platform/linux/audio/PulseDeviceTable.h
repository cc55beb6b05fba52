// What the server holds that this backend needs to know, kept current by the
// link's subscription (PulseLink.h): the sinks and sources with what the
// endpoints, streams and volumes read, the modules (this library's virtual
// devices are modules), the clients (who is alive on the server) and the
// server's defaults. Read and written with the link's lock held.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct PulseDevice {
  uint32_t index = PA_INVALID_INDEX;
  std::string name;           // PulseAudio name (UTF-8)
  std::string description;    // its description, or the name when the server gives none
  bool monitor = false;       // a source that monitors a sink
  bool unplugged = false;     // its active port is reported unavailable
  bool feed = false;          // a virtual microphone's feed sink (PulseProperties.h)
  std::string monitorSource;  // a sink's monitor source
  uint32_t ownerModule = PA_INVALID_INDEX;
  pa_sample_spec spec{};
  pa_cvolume volume{};
  bool muted = false;
};

struct PulseModuleRecord {
  uint32_t index = PA_INVALID_INDEX;
  std::string name;      // "module-null-sink"
  std::string argument;  // as it was loaded
};

struct PulseClientRecord {
  uint32_t index = PA_INVALID_INDEX;
  std::string application;  // application.name
  long pid = 0;             // application.process.id, 0 when not given
};

struct PulseDeviceTable {
  std::string defaultSink;
  std::string defaultSource;
  std::string serverName;            // "pulseaudio", or "PulseAudio (on PipeWire 0.3.65)"
  std::vector<PulseDevice> sinks;    // in index order
  std::vector<PulseDevice> sources;  // in index order
  std::vector<PulseModuleRecord> modules;
  std::vector<PulseClientRecord> clients;

  void clear();
  // The defaults and the name from the server's answer.
  void takeServer(const pa_server_info& info);
  // PipeWire's pulse server: its null sinks run on the graph's quantum and
  // mix nothing ahead.
  bool pipeWire() const;
  // By name; null when there is none.
  const PulseDevice* sink(const std::string& name) const;
  const PulseDevice* source(const std::string& name) const;
  // The sink or source a module made; null when there is none.
  const PulseDevice* sinkOfModule(uint32_t module) const;
  const PulseDevice* sourceOfModule(uint32_t module) const;
  const PulseModuleRecord* module(uint32_t index) const;

  // Updates by the server's index, keeping the index order.
  void putSink(PulseDevice device);
  void putSource(PulseDevice device);
  void putModule(PulseModuleRecord module);
  void putClient(PulseClientRecord client);
  void removeSink(uint32_t index);
  void removeSource(uint32_t index);
  void removeModule(uint32_t index);
  void removeClient(uint32_t index);
};

// Table records from the server's answers.
PulseDevice PulseDeviceOf(const pa_sink_info& info);
PulseDevice PulseDeviceOf(const pa_source_info& info);
PulseModuleRecord PulseModuleOf(const pa_module_info& info);
PulseClientRecord PulseClientOf(const pa_client_info& info);

}  // namespace platform
