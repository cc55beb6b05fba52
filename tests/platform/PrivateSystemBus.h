// A system-like D-Bus daemon of the test's own, in a fresh folder, for the
// clients the test points at it with DBUS_SYSTEM_BUS_ADDRESS (never the
// machine's own bus), and RealtimeKit's daemon started on it. Both are
// stopped by their own PIDs when the object goes.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace siltest {

class PrivateSystemBus {
 public:
  PrivateSystemBus();
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  // Empty when the bus runs; otherwise why it does not.
  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }
  const std::string& folder() const { return folder_; }
  pid_t pid() const { return busPid_; }

  // Starts rtkit-daemon on the bus with the given options (no watchdog
  // thread of its own) and waits, bounded, until it owns its name.
  bool startRealtimeKit(const std::vector<std::string>& options);
  // What RealtimeKit's daemon wrote on its standard error.
  std::string realtimeKitLog();
  bool nameHasOwner(const char* name) const;

 private:
  std::string error_;
  std::string folder_;
  std::string address_;
  pid_t busPid_ = -1;
  pid_t kitPid_ = -1;
  // The daemon limits its own file sizes to 0, so its log comes through a pipe.
  int kitLogFd_ = -1;
  std::thread kitLogReader_;
  std::mutex kitLogGuard_;
  std::string kitLog_;
};

}  // namespace siltest
