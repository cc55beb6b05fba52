#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "ThreadPriority.h"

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
  if (priority < kThreadPriorityTimeCritical) {
    LowerCurrentThread();
    return true;
  }
  const PriorityOutcome outcome = RaiseCurrentThread();
  // Told once per process: every later raise asks the same way.
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) std::fprintf(stderr, "%s\n", DescribeOutcome(outcome).c_str());
  return outcome.grant != PriorityGrant::kNone;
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
