// Which process created a server object of this library. The marker is
// "<pid>.<start time>" (the start time in clock ticks since boot, from
// /proc), so a pid that a later process reuses is not taken for the creator.
#pragma once

#include <string>

#include "PulseDeviceTable.h"

namespace platform {

// This process's marker.
std::string OwnMarker();

enum class Owner {
  Self,       // this process
  LiveOther,  // another process that is alive (or a marker that cannot be read)
  Gone,       // a process that is gone: what it made is left over
};

// Who made an object with this marker. Another process counts as alive when
// the server has a client of this library with its pid (the server's own
// record, which holds across pid namespaces), or when a process with its pid
// and start time runs here.
Owner OwnerOf(const std::string& marker, const PulseDeviceTable& table);
// The pid of a marker, 0 when it cannot be read.
long MarkerPid(const std::string& marker);

}  // namespace platform
