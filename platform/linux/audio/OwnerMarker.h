// Which process created a server object of this library. The marker is
// "<pid>.<start time>" (the start time in clock ticks since boot, from
// /proc), so a pid that a later process reuses is not taken for the creator.
#pragma once

#include <string>

namespace platform {

// This process's marker.
std::string OwnMarker();
// Whether the process that made marker is gone, or is this process: its
// objects are then left over (a crashed run, or an earlier device of this
// process). A marker that cannot be read is never taken for left over.
bool LeftOver(const std::string& marker);

}  // namespace platform
