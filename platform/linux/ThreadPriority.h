// Raising a processing thread the way desktop audio clients do, and putting
// it back. Raise tries, in this order, and keeps the first that works:
//   1. round-robin real-time at kPathRealtimePriority directly, which a
//      process may when its limits allow it (RLIMIT_RTPRIO, CAP_SYS_NICE);
//   2. the same through RealtimeKit (MakeThreadRealtime), capped at the
//      service's MaxRealtimePriority, after lowering RLIMIT_RTTIME to its
//      RTTimeUSecMax as the service demands;
//   3. nice level kPathNiceLevel through RealtimeKit (MakeThreadHighPriority),
//      capped at its MinNiceLevel;
//   4. the same nice level directly (setpriority on the thread);
// and otherwise leaves the thread as it is. The calls to RealtimeKit share one
// deadline of kBusDeadline; a bus that let it pass is not asked again in this
// process, so a silent bus costs one wait, not one per path start.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "platform/audio/Export.h"

namespace platform {

// Below the audio servers' own threads (PulseAudio's default is 5, PipeWire's
// through RealtimeKit 20, JACK's 10 and up), so that their mixing always runs
// first, and above every ordinary thread; far below the kernel's interrupt
// threads (50) and watchdogs (99).
constexpr int kPathRealtimePriority = 4;
// PulseAudio's own nice level for its threads when real time is refused.
constexpr int kPathNiceLevel = -11;
constexpr std::chrono::milliseconds kBusDeadline{500};

enum class PriorityGrant {
  kRealtime,             // SCHED_RR, set directly
  kRealtimeKitRealtime,  // SCHED_RR, through RealtimeKit
  kRealtimeKitNice,      // a nice level, through RealtimeKit
  kNice,                 // a nice level, set directly
  kNone,                 // the thread is as it was
};

struct PriorityOutcome {
  PriorityGrant grant = PriorityGrant::kNone;
  int level = 0;  // the real-time priority, or the nice level
};

// Raises the calling thread (steps above) and tells what it got.
PLATFORM_AUDIO_API PriorityOutcome RaiseCurrentThread();
// Puts the calling thread back to normal scheduling and to the nice level it
// had before its first raise.
PLATFORM_AUDIO_API void LowerCurrentThread();
// One line for the person reading the host's standard error.
PLATFORM_AUDIO_API std::string DescribeOutcome(const PriorityOutcome& outcome);

}  // namespace platform
