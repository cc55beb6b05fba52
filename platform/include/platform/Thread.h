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

// Best effort: sets the calling thread's scheduling priority. Time critical
// asks for real time the way desktop audio clients do (directly when the
// process may, else through RealtimeKit, falling back to a raised nice
// level), at a priority below the audio servers' own threads and never the
// highest; the first such request of the process tells on standard error
// what was granted. It may wait for the system bus for up to half a second.
// Normal puts the thread back to normal scheduling and to the nice level it
// had before. Returns false when nothing higher than normal was granted.
bool setCurrentThreadPriority(int priority);

// Sleep(ms): blocks the calling thread for at least ms milliseconds; 0 yields.
void sleepMs(uint32_t ms);

}  // namespace platform
