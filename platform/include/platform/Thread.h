// Threads: start a thread on an entry routine, set the calling thread's
// priority, sleep.
#pragma once

#include <cstdint>

namespace platform {

// The entry routine of a started thread; its result is not used.
using ThreadEntry = uint32_t (*)(void* argument);

// Windows' priority levels as the callers name them.
constexpr int kThreadPriorityNormal = 0;
constexpr int kThreadPriorityTimeCritical = 15;

// Starts a detached thread with the default stack size running entry(argument).
// Returns a non-zero value that only tells that a thread was started (never
// waited on or closed), or 0 when no thread could be started.
uint64_t startThread(ThreadEntry entry, void* argument);

// Best effort: sets the calling thread's scheduling priority (one of the levels
// above). Raising it usually needs privileges on Linux; returns false when the
// system refused, which callers may ignore.
bool setCurrentThreadPriority(int priority);

// Sleep(ms): blocks the calling thread for at least ms milliseconds; 0 yields.
void sleepMs(uint32_t ms);

}  // namespace platform
