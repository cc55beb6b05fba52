// An audio server of the test's own, reached through the native PulseAudio
// protocol: a PulseAudio server, or PipeWire with its pulse server (a private
// session bus, pipewire, wireplumber and pipewire-pulse). Everything runs
// under a fresh temporary folder (XDG_RUNTIME_DIR, XDG_STATE_HOME,
// XDG_CONFIG_HOME and HOME), so no state of the machine's users is touched;
// clients reach it through PULSE_SERVER. Every process is stopped by its own
// PID with the object. A server that may already run on the machine is never
// used.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace siltest {

enum class ServerKind { PulseAudio, PipeWire };

const char* ServerKindName(ServerKind kind);

class PrivatePulseServer {
 public:
  // Starts the server and waits (bounded) until pactl reaches it. A
  // PulseAudio server runs as on a desktop, shared memory on.
  explicit PrivatePulseServer(ServerKind kind = ServerKind::PulseAudio);
  // Stops the server's processes; one that had already died is named on the
  // standard error stream with the end of the server's log (so is a server
  // that never became ready), so a test that failed because of it says so.
  ~PrivatePulseServer();
  PrivatePulseServer(const PrivatePulseServer&) = delete;
  PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

  ServerKind kind() const { return kind_; }
  bool running() const { return running_; }
  // Why it is not running, for the test's message.
  const std::string& startError() const { return startError_; }
  const std::string& dir() const { return dir_; }
  const std::string& serverAddress() const { return address_; }  // "unix:<dir>/pulse/native"

  // Runs a program with these arguments against this server (no shell); its
  // exit status, or -1 when it could not run. *output gets its standard
  // output when given.
  int run(const std::vector<std::string>& argv, std::string* output = nullptr) const;
  // Starts a program in the background with its standard output in
  // outputPath (or /dev/null when empty); its PID, or -1.
  pid_t spawn(const std::vector<std::string>& argv, const std::string& outputPath = "") const;
  // Starts paplay on a file of mono float samples at rate into device; its
  // PID, or -1. It asks for 200 ms of buffer, so that a busy machine does
  // not starve the player (with paplay's default, tones played on PipeWire
  // under load came through spoilt more often).
  pid_t playRaw(const std::string& path, int rate, const std::string& device) const;
  // Runs pactl with these arguments; its exit status, or -1.
  int pactl(const std::vector<std::string>& args) const;
  // pactl's standard output (empty when it failed).
  std::string pactlOutput(const std::vector<std::string>& args) const;
  // pactl load-module; the module index, or -1.
  int loadModule(const std::string& module, const std::vector<std::string>& args) const;

  // Kills the server's processes at once (SIGKILL), as a crash would.
  void kill();
  // Stops the server's processes where they are (SIGSTOP), a server that
  // hangs with its socket open; and lets them go on (SIGCONT).
  void freeze();
  void thaw();
  // Stops the server as `pactl exit` does and starts a new one of the same
  // kind at the same address (its devices are gone): what clients see of a
  // server that restarts. False when the new one does not come up.
  bool restart();

 private:
  void startPulseAudio();
  void startPipeWire();
  bool waitFor(bool (PrivatePulseServer::*ready)() const, int timeoutMs) const;
  bool pactlReaches() const;
  bool sessionManagerReady() const;
  bool busListening() const;
  // The server's own log: PulseAudio's, or the messages of PipeWire's processes.
  std::string logPath() const;
  std::vector<std::string> environment() const;

  const ServerKind kind_;
  std::string dir_;
  std::string address_;
  std::vector<pid_t> pids_;  // in start order
  bool running_ = false;
  std::string startError_;
};

// Points the process's libpulse clients at one server for a scope.
class ScopedPulseServer {
 public:
  explicit ScopedPulseServer(const std::string& address);
  ~ScopedPulseServer();
  ScopedPulseServer(const ScopedPulseServer&) = delete;
  ScopedPulseServer& operator=(const ScopedPulseServer&) = delete;

 private:
  std::string saved_;
  bool hadOld_ = false;
};

// Stops a process of the test's own by its PID: SIGTERM, and SIGKILL when
// it has not ended within timeoutMs. Reaps it either way.
void StopProcess(pid_t pid, int timeoutMs = 3000);

}  // namespace siltest
