#include "OwnerMarker.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "PulseProperties.h"

namespace platform {
namespace {

// Field 22 of /proc/<pid>/stat, or empty when the process is not there. The
// command name (field 2) may hold spaces and brackets: fields are counted
// from its closing bracket.
std::string StartTime(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return "";
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return "";
  }
  return field;
}

}  // namespace

std::string OwnMarker() {
  const long pid = static_cast<long>(getpid());
  return std::to_string(pid) + "." + StartTime(pid);
}

namespace {

// This process's marker, read once (and again in a forked child).
const std::string& CachedOwnMarker() {
  static thread_local long pid = 0;
  static thread_local std::string marker;
  if (pid != static_cast<long>(getpid())) {
    pid = static_cast<long>(getpid());
    marker = OwnMarker();
  }
  return marker;
}

}  // namespace

long MarkerPid(const std::string& marker) {
  const size_t dot = marker.find('.');
  if (dot == std::string::npos || dot == 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(marker.c_str(), &end, 10);
  return end == marker.c_str() + dot && pid > 0 ? pid : 0;
}

Owner OwnerOf(const std::string& marker, const PulseDeviceTable& table) {
  const long pid = MarkerPid(marker);
  if (pid == 0) return Owner::LiveOther;
  if (marker == CachedOwnMarker()) return Owner::Self;
  for (const PulseClientRecord& c : table.clients) {
    if (c.pid == pid && c.application == kPulseApplicationName) return Owner::LiveOther;
  }
  if (pid == static_cast<long>(getpid())) return Owner::Gone;  // a process before us with our pid
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return Owner::Gone;
  const std::string start = StartTime(pid);
  return !start.empty() && start != marker.substr(marker.find('.') + 1) ? Owner::Gone : Owner::LiveOther;
}

}  // namespace platform
