#include "platform/Thread.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace platform {

uint64_t startThread(ThreadEntry entry, void* argument) {
  if (entry == nullptr) return 0;
  // The value only tells that a thread was started; a counter keeps it non-zero.
  static std::atomic<uint64_t> started{0};
  try {
    std::thread([entry, argument] { entry(argument); }).detach();
  } catch (const std::system_error&) {
    return 0;
  }
  return ++started;
}

bool setCurrentThreadPriority(int priority) {
  sched_param param{};
  int policy = SCHED_OTHER;
  if (priority >= kThreadPriorityTimeCritical) {
    // Time critical maps onto the highest real-time priority; without the
    // privilege for it the thread keeps its normal scheduling.
    policy = SCHED_FIFO;
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  }
  return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

void sleepMs(uint32_t ms) {
  // Sleep(0) gives the rest of the time slice away.
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
