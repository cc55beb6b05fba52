// Programs a test starts itself: started with an environment of its choosing
// and standard streams sent where it says, waited for with a bound, and
// ended by their own PID.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace siltest {

// The calling process's environment with the given entries ("NAME=value")
// put in place of those of the same names.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& entries);

// Starts argv[0] (looked up in PATH) with standard input from /dev/null and
// standard output and error to the given descriptors (-1: /dev/null).
// Returns the PID, or -1.
pid_t StartChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd = -1,
                 int errFd = -1);
// Waits up to timeoutMs for the child to end; true with its wait status when
// it did (the child is then reaped).
bool WaitChild(pid_t pid, int timeoutMs, int* status);
// SIGCONT and SIGTERM, then SIGKILL when it has not ended within timeoutMs;
// always reaps it.
void EndChild(pid_t pid, int timeoutMs = 2000);

}  // namespace siltest
