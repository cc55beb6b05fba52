// A PulseAudio server of the test's own: started under a fresh temporary
// XDG_RUNTIME_DIR (and HOME, so no state of the machine's users is touched),
// reached through PULSE_SERVER, stopped and removed with the object. A server
// that may already run on the machine is never used.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace siltest {

class PrivatePulseServer {
 public:
  PrivatePulseServer();  // starts the server and waits until pactl reaches it
  ~PrivatePulseServer();
  PrivatePulseServer(const PrivatePulseServer&) = delete;
  PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

  bool running() const { return running_; }
  const std::string& dir() const { return dir_; }
  const std::string& serverAddress() const { return address_; }  // "unix:<dir>/pulse/native"

  // Runs pactl with these arguments against this server (no shell); its
  // exit status, or -1 when it could not run.
  int pactl(const std::vector<std::string>& args) const;
  // pactl load-module; the module index, or -1.
  int loadModule(const std::string& module, const std::vector<std::string>& args) const;

 private:
  std::vector<std::string> environment() const;
  int run(const std::vector<std::string>& argv, std::string* output) const;

  std::string dir_;
  std::string address_;
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace siltest
