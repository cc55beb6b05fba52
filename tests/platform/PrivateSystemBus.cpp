/*
 * Starts a private dbus-daemon in a temporary folder and, on request, rtkit-daemon connected to
 * it. The constructor writes a configuration that names a socket in that folder, starts the daemon
 * and polls until the socket accepts. Failures are kept in error_ rather than thrown, and
 * startRealtimeKit refuses to run once one is recorded. A reader thread collects rtkit-daemon's
 * log under a mutex while the test goes on.
 */
#include "PrivateSystemBus.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ChildProcess.h"

namespace siltest {
namespace {

constexpr int kStartTimeoutMs = 5000;
constexpr char kRealtimeKitDaemon[] = "/usr/libexec/rtkit-daemon";

// Everyone may own and call anything: the bus serves this test alone.
constexpr char kConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// Connects for real instead of looking for the socket file, because the file exists from bind on,
// before the daemon listens.
bool Accepts(const std::string& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// Polls every 10 ms for up to five seconds, then asks once more, so a condition met during the
// last sleep still counts.
template <typename Ready>
bool WaitFor(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

}  // namespace

PrivateSystemBus::PrivateSystemBus() {
  const char* tmp = std::getenv("TMPDIR");
  // A relative or empty TMPDIR is ignored, which keeps the socket address absolute. mkdtemp
  // replaces the six X characters in place.
  std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/sil-bus.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    error_ = "no temporary folder";
    return;
  }
  // Set only once the folder exists, so the destructor never removes one that was not made.
  folder_ = pattern;
  const std::string socketPath = folder_ + "/system_bus_socket";
  address_ = "unix:path=" + socketPath;
  std::string config = kConfig;
  // 8 is the length of the placeholder @SOCKET@.
  config.replace(config.find("@SOCKET@"), 8, socketPath);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the daemon reads it.
  std::ofstream(folder_ + "/bus.conf") << config;
  // Without --nofork the daemon could move to another process, and busPid_ would no longer name
  // it.
  busPid_ = StartChild({"dbus-daemon", "--config-file=" + folder_ + "/bus.conf", "--nofork", "--nopidfile"},
                       EnvironmentWith({}));
  if (busPid_ < 0) {
    error_ = "dbus-daemon could not be started";
    return;
  }
  if (!WaitFor([&] { return Accepts(socketPath); })) error_ = "dbus-daemon did not listen";
}

PrivateSystemBus::~PrivateSystemBus() {
  // The order matters: the log reader ends only when the pipe's write end closes, so rtkit-daemon
  // goes before the join, and the bus it is connected to goes last.
  EndChild(kitPid_);
  if (kitLogReader_.joinable()) kitLogReader_.join();
  EndChild(busPid_);
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

// Opens a fresh private connection per question, so no connection state has to be shared; a bus
// that cannot be reached counts as no owner.
bool PrivateSystemBus::nameHasOwner(const char* name) const {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* c = dbus_connection_open_private(address_.c_str(), &error);
  bool owned = false;
  if (c != nullptr) {
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    if (dbus_bus_register(c, &error)) owned = dbus_bus_name_has_owner(c, name, &error);
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
  dbus_error_free(&error);
  return owned;
}

bool PrivateSystemBus::startRealtimeKit(const std::vector<std::string>& options) {
  if (!error_.empty() || kitPid_ > 0) return false;
  if (access(kRealtimeKitDaemon, X_OK) != 0) {
    error_ = std::string(kRealtimeKitDaemon) + " is missing (scripts/bootstrap.sh installs rtkit)";
    return false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  std::vector<std::string> argv = {kRealtimeKitDaemon, "--stderr", "--no-canary"};
  argv.insert(argv.end(), options.begin(), options.end());
  kitPid_ = StartChild(argv, EnvironmentWith({"DBUS_SYSTEM_BUS_ADDRESS=" + address_}), -1, fds[1]);
  // The parent's copy of the write end must go, or the reader would never see the end of the pipe.
  close(fds[1]);
  kitLogFd_ = fds[0];
  // Reading all the time keeps the daemon from blocking on a full pipe. The thread closes the read
  // end itself when it finishes.
  kitLogReader_ = std::thread([this] {
    char buffer[512];
    for (ssize_t n; (n = read(kitLogFd_, buffer, sizeof buffer)) > 0;) {
      const std::lock_guard<std::mutex> lock(kitLogGuard_);
      kitLog_.append(buffer, static_cast<size_t>(n));
    }
    close(kitLogFd_);
  });
  if (kitPid_ < 0) {
    error_ = "rtkit-daemon could not be started";
    return false;
  }
  if (!WaitFor([&] { return nameHasOwner("org.freedesktop.RealtimeKit1"); })) {
    error_ = "rtkit-daemon did not take its name: " + realtimeKitLog();
    return false;
  }
  return true;
}

// Returns a copy taken under the lock, since the reader may still be appending.
std::string PrivateSystemBus::realtimeKitLog() {
  const std::lock_guard<std::mutex> lock(kitLogGuard_);
  return kitLog_;
}

}  // namespace siltest
