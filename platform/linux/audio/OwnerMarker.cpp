#include "OwnerMarker.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

bool LeftOver(const std::string& marker) {
  const size_t dot = marker.find('.');
  if (dot == std::string::npos || dot == 0) return false;
  char* end = nullptr;
  const long pid = std::strtol(marker.c_str(), &end, 10);
  if (end != marker.c_str() + dot || pid <= 0) return false;
  if (pid == static_cast<long>(getpid())) return true;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  const std::string start = StartTime(pid);
  return !start.empty() && start != marker.substr(dot + 1);
}

}  // namespace platform
