/*
 * Runs a PulseAudio or PipeWire server for the tests inside a temporary folder, apart from the
 * user's own. The constructor makes the folder and starts the processes in order, waiting for
 * readiness by polling; a start failure is kept as text and leaves the server marked as not
 * running. The servers and the client tools get the same rebuilt environment, which points them at
 * that folder. Server processes are recorded in start order and stopped in reverse, and the
 * destructor shows the log after a failure before it removes the folder.
 */
#include "PrivatePulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace siltest {
namespace {

using Clock = std::chrono::steady_clock;

// Holds for each wait, not for the whole start: PipeWire has three waits and may take up to about
// 45 seconds before it gives up.
constexpr int kStartTimeoutMs = 15000;
constexpr int kPollMs = 50;

// The pointers lead into the caller's strings, which must stay alive and unchanged until the spawn
// is done. The closing null ends the list as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Standard error goes to errPath when given (appended: the processes of one
// server share their log), else to /dev/null.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, int outFd,
            const std::string& outPath, const std::string& errPath = "") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    // A descriptor takes precedence over outPath. The copy at 1 survives exec, while the original,
    // opened close-on-exec by run(), is closed in the child.
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.empty() ? "/dev/null" : outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (errPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> envp = Pointers(env);
  pid_t pid = -1;
  // posix_spawnp returns its error rather than setting errno, and the pid cannot be relied on
  // after a failure, so it is put back to -1 for the callers.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// WirePlumber 0.4's Bluetooth monitor asks systemd-logind which user may have
// Bluetooth audio ("with-logind", on by default); where logind keeps no
// run-time folders (a container, a bare chroot) that fails and WirePlumber
// exits. The test server has no Bluetooth: this fragment of its private
// configuration turns the question off, after the distribution's settings
// (50-bluez-config.lua) and before they are applied (90-enable-all.lua).
constexpr char kWirePlumberFragment[] = "bluetooth.lua.d/60-sil-test-no-logind.lua";
constexpr char kWirePlumberNoLogind[] = "bluez_monitor.properties[\"with-logind\"] = false\n";

bool WriteFile(const std::string& path, const char* text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path);
  out << text;
  // Flushed before the state is read, since a full disk may show only when the buffered text is
  // written out.
  return static_cast<bool>(out.flush());
}

// The last lines of a server's log on the standard error stream.
void PrintLogTail(const std::string& path) {
  constexpr size_t kLines = 20;
  std::ifstream log(path);
  std::deque<std::string> last;
  for (std::string line; std::getline(log, line);) {
    last.push_back(line);
    // Keeps a sliding window: of 25 lines, numbers 6 to 25 remain.
    if (last.size() > kLines) last.pop_front();
  }
  std::fprintf(stderr, "--- the end of %s ---\n", path.c_str());
  for (const std::string& line : last) std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

const char* ServerKindName(ServerKind kind) {
  return kind == ServerKind::PipeWire ? "PipeWire" : "PulseAudio";
}

void StopProcess(pid_t pid, int timeoutMs) {
  // For kill, 0 means the caller's process group and -1 every process it may signal, so a failed
  // spawn's pid must not reach it.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    // Reaps the child as well as noticing its end; an ended child left unreaped would stay as a
    // zombie.
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  // Can block without a limit of its own because SIGKILL cannot be caught, and it also ends a
  // process that freeze() has stopped.
  waitpid(pid, nullptr, 0);
}

PrivatePulseServer::PrivatePulseServer(ServerKind kind) : kind_(kind) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp writes the final name over the X's, so it needs the
  // string's own buffer.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sil-pulse-test.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    startError_ = "no temporary folder";
    return;
  }
  // Set only once the folder exists. While it is empty the destructor removes nothing.
  dir_ = pattern;
  address_ = "unix:" + dir_ + "/pulse/native";
  std::filesystem::create_directories(dir_ + "/state");
  std::filesystem::create_directories(dir_ + "/config");
  if (kind_ == ServerKind::PipeWire) {
    startPipeWire();
  } else {
    startPulseAudio();
  }
}

void PrivatePulseServer::startPulseAudio() {
  // "-n" skips the default script, so the server starts with just the protocol module and no
  // devices; tests add theirs through loadModule. Staying in the foreground keeps the spawned pid
  // the server's own, and the idle time of -1 stops it from leaving when no client is connected.
  std::vector<std::string> argv{"pulseaudio",
                                "-n",
                                "--daemonize=no",
                                "--exit-idle-time=-1",
                                "--disallow-exit",
                                "--use-pid-file=no",
                                "--log-target=file:" + logPath(),
                                "--load=module-native-protocol-unix auth-anonymous=1"};
  const pid_t pid = Spawn(argv, environment(), -1, "");
  if (pid < 0) {
    startError_ = "pulseaudio could not be started";
    return;
  }
  // Recorded before the wait, so a server that does not answer is still stopped by the destructor.
  pids_.push_back(pid);
  running_ = waitFor(&PrivatePulseServer::pactlReaches, kStartTimeoutMs);
  if (!running_) startError_ = "pulseaudio did not answer pactl (log: " + logPath() + ")";
}

// WirePlumber exits without a session bus, and pipewire-pulse needs the
// session manager's default metadata before its clients see any device.
// The four processes write their messages into one log.
void PrivatePulseServer::startPipeWire() {
  // XDG_CONFIG_HOME points at the config folder, so WirePlumber finds the fragment there. It must
  // be written before the process starts.
  if (!WriteFile(dir_ + "/config/wireplumber/" + kWirePlumberFragment, kWirePlumberNoLogind)) {
    startError_ = "WirePlumber's configuration could not be written";
    return;
  }
  // The order matters, as each process needs those before it. A null check means no wait: pipewire
  // has none because the next step's check has to reach it through pw-cli anyway.
  const struct {
    std::vector<std::string> argv;
    bool (PrivatePulseServer::*ready)() const;
  } steps[] = {
      {{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + dir_ + "/bus"},
       &PrivatePulseServer::busListening},
      {{"pipewire"}, nullptr},
      {{"wireplumber"}, &PrivatePulseServer::sessionManagerReady},
      {{"pipewire-pulse"}, &PrivatePulseServer::pactlReaches},
  };
  for (const auto& step : steps) {
    const pid_t pid = Spawn(step.argv, environment(), -1, "", logPath());
    if (pid < 0) {
      startError_ = step.argv[0] + " could not be started (is it installed?)";
      return;
    }
    pids_.push_back(pid);
    if (step.ready != nullptr && !waitFor(step.ready, kStartTimeoutMs)) {
      startError_ = step.argv[0] + " did not become ready (log: " + logPath() + ")";
      return;
    }
  }
  // Reached only when every step has started and passed its check; the early returns leave it
  // false.
  running_ = true;
}

PrivatePulseServer::~PrivatePulseServer() {
  bool died = false;
  // Reverse order, so processes stop before those they depend on, the bus last. The non-blocking
  // waitpid tells a process that ended by itself from one still running, and only the latter is
  // sent a signal.
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
    int status = 0;
    if (waitpid(*it, &status, WNOHANG) == *it) {
      died = true;
      std::fprintf(stderr, "%s test server: process %ld had ended (%s %d)\n", ServerKindName(kind_),
                   static_cast<long>(*it), WIFSIGNALED(status) ? "signal" : "exit status",
                   WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    } else {
      StopProcess(*it);
    }
  }
  // Has to come before the folder goes, because the log lies in it. The second half covers a start
  // that failed with its processes still alive; after kill() the list is empty and nothing is
  // printed.
  if (died || (!running_ && !pids_.empty())) PrintLogTail(logPath());
  if (!dir_.empty()) {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

// Uses the same folder and address again, so a client holding the old address can reconnect, and
// the saved state is still there.
bool PrivatePulseServer::restart() {
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) StopProcess(*it);
  pids_.clear();
  running_ = false;
  startError_.clear();
  if (kind_ == ServerKind::PipeWire) {
    startPipeWire();
  } else {
    startPulseAudio();
  }
  return running_;
}

// Connections stay open but get no answer, which looks to clients like a hang rather than a lost
// server. Only the server's processes stop, not those from spawn(). Call thaw() before a normal
// stop, since a stopped process does not act on SIGTERM and would use up the whole timeout.
void PrivatePulseServer::freeze() {
  for (pid_t pid : pids_) ::kill(pid, SIGSTOP);
}

void PrivatePulseServer::thaw() {
  for (pid_t pid : pids_) ::kill(pid, SIGCONT);
}

// Ends the servers with no chance to say goodbye to their clients, unlike restart(). Inside the
// class this name hides the system call, hence the "::" on the calls.
void PrivatePulseServer::kill() {
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
    ::kill(*it, SIGKILL);
    waitpid(*it, nullptr, 0);
  }
  pids_.clear();
  running_ = false;
}

bool PrivatePulseServer::waitFor(bool (PrivatePulseServer::*ready)() const, int timeoutMs) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Checks before looking at the clock, so even a timeout of 0 gets one try. The time a check
  // itself takes is not cut short.
  while (!(this->*ready)()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  return true;
}

std::string PrivatePulseServer::logPath() const {
  return dir_ + (kind_ == ServerKind::PipeWire ? "/pipewire.log" : "/pulse.log");
}

bool PrivatePulseServer::pactlReaches() const { return pactl({"info"}) == 0; }
// Shows that the socket file is there, without connecting to it.
bool PrivatePulseServer::busListening() const { return Exists(dir_ + "/bus"); }
bool PrivatePulseServer::sessionManagerReady() const {
  std::string out;
  // The quotes are part of the search, so a longer name that merely contains the word does not
  // match.
  return run({"pw-cli", "ls", "Metadata"}, &out) == 0 && out.find("\"default\"") != std::string::npos;
}

std::vector<std::string> PrivatePulseServer::environment() const {
  // Eight variables are dropped but six are set again. The two PIPEWIRE ones stay out, so a value
  // from the user's session cannot lead the tools to another server.
  static const char* const kOwn[] = {
      "XDG_RUNTIME_DIR", "XDG_STATE_HOME",           "XDG_CONFIG_HOME", "HOME",
      "PULSE_SERVER",    "DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    bool own = false;
    for (const char* k : kOwn) own = own || key == k;
    // Dropping the old entry matters because a second one with the same name would leave it open
    // which value a program sees.
    if (!own) env.push_back(entry);
  }
  env.push_back("XDG_RUNTIME_DIR=" + dir_);
  env.push_back("XDG_STATE_HOME=" + dir_ + "/state");
  env.push_back("XDG_CONFIG_HOME=" + dir_ + "/config");
  env.push_back("HOME=" + dir_);
  env.push_back("PULSE_SERVER=" + address_);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/bus");
  return env;
}

// Gives the exit status, or -1 when the pipe, the spawn or the wait fails or a signal ended the
// program. It has no time limit, so a tool that waits for a frozen server holds up the caller.
int PrivatePulseServer::run(const std::vector<std::string>& argv, std::string* output) const {
  int fds[2] = {-1, -1};
  if (output != nullptr && pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = Spawn(argv, environment(), fds[1], "");
  // While this copy of the write end is open, the read loop below would not see the end of the
  // output.
  if (fds[1] >= 0) close(fds[1]);
  if (output != nullptr) {
    char buffer[4096];
    ssize_t n;
    // Reads everything before waiting for the child, which would otherwise block on a full pipe.
    // If the spawn failed no writer is left, and the first read returns 0.
    while (fds[0] >= 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0)
      output->append(buffer, static_cast<size_t>(n));
    close(fds[0]);
  }
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The pid belongs to the caller, who must stop or reap it; it is not added to pids_, so the
// destructor does not touch it.
pid_t PrivatePulseServer::spawn(const std::vector<std::string>& argv, const std::string& outputPath) const {
  return Spawn(argv, environment(), -1, outputPath);
}

pid_t PrivatePulseServer::playRaw(const std::string& path, int rate, const std::string& device) const {
  // The file has no header, so these options must match its contents: one channel of 4-byte
  // floats, or 192000 bytes for each second at a rate of 48000. The call returns while playback
  // goes on.
  return spawn({"paplay", "--raw", "--format=float32le", "--channels=1", "--rate=" + std::to_string(rate),
                "--device=" + device, "--latency-msec=200", path});
}

int PrivatePulseServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, nullptr);
}

std::string PrivatePulseServer::pactlOutput(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  // A failed command and one that printed nothing both give an empty string.
  return run(argv, &out) == 0 ? out : "";
}

int PrivatePulseServer::loadModule(const std::string& module, const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"pactl", "load-module", module};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  if (run(argv, &out) != 0) return -1;
  char* end = nullptr;
  const long index = std::strtol(out.c_str(), &end, 10);
  // pactl prints the new module's index, so "23" and a line end give 23. If strtol consumed
  // nothing, end still equals the start and the result is -1.
  return end != out.c_str() ? static_cast<int>(index) : -1;
}

ScopedPulseServer::ScopedPulseServer(const std::string& address) {
  const char* old = std::getenv("PULSE_SERVER");
  if (old != nullptr) {
    // Copied at once, because setenv below may invalidate the pointer getenv gave. hadOld_ keeps
    // an empty value apart from an unset one, and the destructor restores each as it was.
    saved_ = old;
    hadOld_ = true;
  }
  setenv("PULSE_SERVER", address.c_str(), 1);
}

ScopedPulseServer::~ScopedPulseServer() {
  if (hadOld_) {
    setenv("PULSE_SERVER", saved_.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
}

}  // namespace siltest
