/*
 * Holds a local mirror of the server's sinks, sources, modules and clients, and turns libpulse's
 * info records into the table's own ones. The PulseDeviceOf, PulseModuleOf and PulseClientOf
 * functions copy what they need out of a record, and the put and remove methods then file the
 * result by the server's index. The lookups scan the vectors and return pointers into them, so a
 * pointer holds only until the table is next changed.
 */
#include "PulseDeviceTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "PulseProperties.h"

namespace platform {
namespace {

// Inserts in index order or replaces the record with the same index, so an index occurs once at
// the most. With 2, 5 and 9 stored, 5 overwrites the second record and 7 goes in before 9.
template <typename Record>
void Put(std::vector<Record>& records, Record record) {
  const auto at = std::lower_bound(records.begin(), records.end(), record.index,
                                   [](const Record& r, uint32_t index) { return r.index < index; });
  if (at != records.end() && at->index == record.index) {
    *at = std::move(record);
  } else {
    records.insert(at, std::move(record));
  }
}

// An index that is not stored leaves the vector as it was.
template <typename Record>
void Remove(std::vector<Record>& records, uint32_t index) {
  records.erase(
      std::remove_if(records.begin(), records.end(), [&](const Record& r) { return r.index == index; }),
      records.end());
}

const PulseDevice* Named(const std::vector<PulseDevice>& devices, const std::string& name) {
  for (const PulseDevice& d : devices) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// The module of a null sink owns the sink's monitor source too; skipping monitors keeps that one
// from passing for a source the module was loaded to make.
const PulseDevice* OfModule(const std::vector<PulseDevice>& devices, uint32_t module) {
  for (const PulseDevice& d : devices) {
    if (d.ownerModule == module && !d.monitor) return &d;
  }
  return nullptr;
}

// The fields that sinks and sources have in common. Strings are copied, since libpulse's record is
// valid only during its callback.
template <typename Info>
PulseDevice DeviceOf(const Info& info) {
  PulseDevice d;
  d.index = info.index;
  d.name = info.name != nullptr ? info.name : "";
  d.description = info.description != nullptr && *info.description != '\0' ? info.description : d.name;
  // Only a definite "no" counts as unplugged: a device without ports, or with a port of unknown
  // availability, stays usable.
  d.unplugged = info.active_port != nullptr && info.active_port->available == PA_PORT_AVAILABLE_NO;
  const char* role = info.proplist != nullptr ? pa_proplist_gets(info.proplist, kPulseRoleProperty) : nullptr;
  d.feed = role != nullptr && std::strcmp(role, kPulseRoleFeed) == 0;
  d.ownerModule = info.owner_module;
  d.spec = info.sample_spec;
  d.volume = info.volume;
  d.muted = info.mute != 0;
  return d;
}

}  // namespace

// Assigning a fresh table resets the defaults and the server name along with the lists.
void PulseDeviceTable::clear() { *this = PulseDeviceTable(); }

void PulseDeviceTable::takeServer(const pa_server_info& info) {
  defaultSink = info.default_sink_name != nullptr ? info.default_sink_name : "";
  defaultSource = info.default_source_name != nullptr ? info.default_source_name : "";
  serverName = info.server_name != nullptr ? info.server_name : "";
}

// False as well while no server has answered, as the name is empty then.
bool PulseDeviceTable::pipeWire() const { return serverName.find("PipeWire") != std::string::npos; }

const PulseDevice* PulseDeviceTable::sink(const std::string& name) const { return Named(sinks, name); }
const PulseDevice* PulseDeviceTable::source(const std::string& name) const { return Named(sources, name); }
const PulseDevice* PulseDeviceTable::sinkOfModule(uint32_t module) const { return OfModule(sinks, module); }
const PulseDevice* PulseDeviceTable::sourceOfModule(uint32_t module) const {
  return OfModule(sources, module);
}

const PulseModuleRecord* PulseDeviceTable::module(uint32_t index) const {
  for (const PulseModuleRecord& m : modules) {
    if (m.index == index) return &m;
  }
  return nullptr;
}

void PulseDeviceTable::putSink(PulseDevice device) { Put(sinks, std::move(device)); }
void PulseDeviceTable::putSource(PulseDevice device) { Put(sources, std::move(device)); }
void PulseDeviceTable::putModule(PulseModuleRecord module) { Put(modules, std::move(module)); }
void PulseDeviceTable::putClient(PulseClientRecord client) { Put(clients, std::move(client)); }
void PulseDeviceTable::removeSink(uint32_t index) { Remove(sinks, index); }
void PulseDeviceTable::removeSource(uint32_t index) { Remove(sources, index); }
void PulseDeviceTable::removeModule(uint32_t index) { Remove(modules, index); }
void PulseDeviceTable::removeClient(uint32_t index) { Remove(clients, index); }

PulseDevice PulseDeviceOf(const pa_sink_info& info) {
  PulseDevice d = DeviceOf(info);
  d.monitorSource = info.monitor_source_name != nullptr ? info.monitor_source_name : "";
  return d;
}

PulseDevice PulseDeviceOf(const pa_source_info& info) {
  PulseDevice d = DeviceOf(info);
  // A source that records from hardware has PA_INVALID_INDEX here; a monitor has the index of its
  // sink.
  d.monitor = info.monitor_of_sink != PA_INVALID_INDEX;
  return d;
}

PulseModuleRecord PulseModuleOf(const pa_module_info& info) {
  PulseModuleRecord m;
  m.index = info.index;
  m.name = info.name != nullptr ? info.name : "";
  m.argument = info.argument != nullptr ? info.argument : "";
  return m;
}

PulseClientRecord PulseClientOf(const pa_client_info& info) {
  PulseClientRecord c;
  c.index = info.index;
  const char* app =
      info.proplist != nullptr ? pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_NAME) : nullptr;
  c.application = app != nullptr ? app : "";
  const char* pid =
      info.proplist != nullptr ? pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  // The property is text: "1234" gives 1234, and text that does not start with a number gives 0,
  // the same as no property.
  c.pid = pid != nullptr ? std::strtol(pid, nullptr, 10) : 0;
  return c;
}

}  // namespace platform
