#include "PrivatePulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace siltest {
namespace {

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, int outFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> envp = Pointers(env);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

PrivatePulseServer::PrivatePulseServer() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sil-pulse-test.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return;
  dir_ = pattern;
  address_ = "unix:" + dir_ + "/pulse/native";
  pid_ = Spawn(
      {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
       "--log-target=file:" + dir_ + "/pulse.log", "--load=module-native-protocol-unix auth-anonymous=1"},
      environment(), -1);
  if (pid_ < 0) return;
  for (int i = 0; i < 100 && !running_; ++i) {
    if (pactl({"info"}) == 0) {
      running_ = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

PrivatePulseServer::~PrivatePulseServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::vector<std::string> PrivatePulseServer::environment() const {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    if (key != "XDG_RUNTIME_DIR" && key != "HOME" && key != "PULSE_SERVER") env.push_back(entry);
  }
  env.push_back("XDG_RUNTIME_DIR=" + dir_);
  env.push_back("HOME=" + dir_);
  env.push_back("PULSE_SERVER=" + address_);
  return env;
}

int PrivatePulseServer::run(const std::vector<std::string>& argv, std::string* output) const {
  int fds[2] = {-1, -1};
  if (output != nullptr && pipe(fds) != 0) return -1;
  const pid_t pid = Spawn(argv, environment(), fds[1]);
  if (fds[1] >= 0) close(fds[1]);
  if (output != nullptr) {
    char buffer[256];
    ssize_t n;
    while (fds[0] >= 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0)
      output->append(buffer, static_cast<size_t>(n));
    close(fds[0]);
  }
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int PrivatePulseServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, nullptr);
}

int PrivatePulseServer::loadModule(const std::string& module, const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"pactl", "load-module", module};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  if (run(argv, &out) != 0) return -1;
  char* end = nullptr;
  const long index = std::strtol(out.c_str(), &end, 10);
  return end != out.c_str() ? static_cast<int>(index) : -1;
}

}  // namespace siltest
