// Raises threads as the processing paths do, in a process of its own, and
// prints what each step gave, one line each:
//   raise granted=<0|1> ms=<time taken> policy=<name> priority=<n> nice=<n> rttime=<hard limit|unlimited>
//   lower policy=<name> priority=<n> nice=<n>
// One thread raises, goes back to normal and raises again (a path restart);
// a second thread then raises once (the other path). The tests run it without
// the privilege to raise itself, pointed at a private bus.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/Thread.h"

namespace {

const char* PolicyName(int policy) {
  switch (policy & ~SCHED_RESET_ON_FORK) {
    case SCHED_OTHER:
      return "SCHED_OTHER";
    case SCHED_FIFO:
      return "SCHED_FIFO";
    case SCHED_RR:
      return "SCHED_RR";
    case SCHED_BATCH:
      return "SCHED_BATCH";
    case SCHED_IDLE:
      return "SCHED_IDLE";
    default:
      return "unknown";
  }
}

void PrintState() {
  sched_param param{};
  sched_getparam(0, &param);
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  std::printf(" policy=%s priority=%d nice=%d", PolicyName(sched_getscheduler(0)), param.sched_priority,
              nice);
}

void Raise() {
  const auto start = std::chrono::steady_clock::now();
  const bool granted = platform::setCurrentThreadPriority(platform::kThreadPriorityTimeCritical);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("raise granted=%d ms=%lld", granted ? 1 : 0, static_cast<long long>(ms));
  PrintState();
  rlimit limit{};
  getrlimit(RLIMIT_RTTIME, &limit);
  if (limit.rlim_max == RLIM_INFINITY) {
    std::printf(" rttime=unlimited\n");
  } else {
    std::printf(" rttime=%llu\n", static_cast<unsigned long long>(limit.rlim_max));
  }
}

void Lower() {
  platform::setCurrentThreadPriority(platform::kThreadPriorityNormal);
  std::printf("lower");
  PrintState();
  std::printf("\n");
}

}  // namespace

int main() {
  std::thread([] {
    Raise();
    Lower();
    Raise();
  }).join();
  std::thread(Raise).join();
  return 0;
}
