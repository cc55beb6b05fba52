/*
 * Starts, waits for and ends child processes for tests. A test builds an environment, passes it to
 * the start call, and hands the PID it gets to the waiting or ending call, which reaps the child.
 * No state is kept here, so the PID is the caller's only hold on the child.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace siltest {
namespace {

// The result points into the given strings, which must outlive it unchanged. The null at the end
// is how the spawn call finds the length.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& entries) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    // Whole names are compared, so an entry for PATH leaves PATH_X alone.
    for (const std::string& entry : entries) replaced = replaced || NameOf(entry) == NameOf(*e);
    if (!replaced) env.push_back(*e);
  }
  env.insert(env.end(), entries.begin(), entries.end());
  return env;
}

pid_t StartChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd,
                 int errFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    // The duplication happens in the child; the caller still owns outFd and must close it.
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (errFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // The spawn call wants non-const char pointers, so these copies supply them and live until it
  // returns.
  std::vector<std::string> args = argv;
  std::vector<std::string> vars = env;
  std::vector<char*> argp = Pointers(args);
  std::vector<char*> envp = Pointers(vars);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool WaitChild(pid_t pid, int timeoutMs, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Polled before the deadline check, so a timeout of 0 still looks once.
    if (waitpid(pid, status, WNOHANG) == pid) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void EndChild(pid_t pid, int timeoutMs) {
  // Zero and negative PIDs address process groups in kill, and -1 is what a failed start returns.
  if (pid <= 0) return;
  // SIGCONT goes first because a stopped process would not act on SIGTERM.
  int status = 0;
  ::kill(pid, SIGCONT);
  ::kill(pid, SIGTERM);
  if (WaitChild(pid, timeoutMs, &status)) return;
  ::kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

}  // namespace siltest
