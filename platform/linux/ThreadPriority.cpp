/*
 * Raises the calling thread by the strongest means the system grants, and lowers it again. A raise
 * tries the real-time policy directly, then RealtimeKit for real time or a nice level, then a
 * plain nice level, and reports the first that worked. What RealtimeKit and setpriority grant is
 * read back from the kernel before it counts. The nice level from before the first raise is kept
 * per thread for lowering, while a silent bus is remembered for the whole process.
 */
#include "ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "RealtimeKit.h"

namespace platform {
namespace {

static_assert(kPathRealtimePriority >= 1 && kPathRealtimePriority < 5,
              "processing threads stay below PulseAudio's own real-time threads");

// Set once a bus let the deadline pass.
std::atomic<bool> g_busSilent{false};

// What the thread had before its first raise, to go back to.
struct SavedNice {
  bool saved = false;
  int nice = 0;
};
thread_local SavedNice t_before;

bool IsRealtimeAt(pid_t tid, int priority) {
  // The reset-on-fork flag is reported as part of the policy, so it is masked off before
  // comparing.
  sched_param param{};
  const int policy = sched_getscheduler(tid);
  return policy >= 0 && (policy & ~SCHED_RESET_ON_FORK) == SCHED_RR && sched_getparam(tid, &param) == 0 &&
         param.sched_priority == priority;
}

bool HasNice(pid_t tid, int nice) {
  // -1 is also a valid nice level, so only errno, cleared beforehand, tells an error.
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  return errno == 0 && now == nice;
}

// A thread forked from never inherits the real-time policy.
bool SetRealtime(pid_t tid, int priority) {
  sched_param param{};
  param.sched_priority = priority;
  return sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
}

// RealtimeKit serves only processes whose real-time threads are stopped after
// that much computing without a blocking call. Only lowered, never raised.
void LimitRealtimeRun(int64_t usecMax) {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return;
  const rlim_t max = static_cast<rlim_t>(usecMax);
  // A hard limit this low already bounds the soft one, so nothing is left to do.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= max) return;
  // This applies to the whole process, and without privileges a lowered hard limit cannot be
  // raised again.
  limit.rlim_max = max;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > max) limit.rlim_cur = max;
  setrlimit(RLIMIT_RTTIME, &limit);
}

// Steps 2 and 3: through RealtimeKit.
PriorityOutcome AskRealtimeKit(pid_t tid) {
  // After one silent bus, later raises go straight to the plain nice level instead of waiting for
  // the deadline again.
  if (g_busSilent.load()) return {};
  RealtimeKit kit(RealtimeKit::Clock::now() + kBusDeadline);
  BusResult result = kit.connected();
  int64_t maxPriority = 0;
  int64_t rttimeMax = 0;
  if (result == BusResult::kDone) result = kit.property("MaxRealtimePriority", &maxPriority);
  if (result == BusResult::kDone) result = kit.property("RTTimeUSecMax", &rttimeMax);
  if (result == BusResult::kDone && maxPriority >= 1 && rttimeMax > 0) {
    // The lower of our priority and the service's maximum: with a maximum of 1 the thread asks for
    // 1.
    const int priority = static_cast<int>(std::min<int64_t>(kPathRealtimePriority, maxPriority));
    // Must come before the request, which the service refuses while the limit is above its
    // maximum.
    LimitRealtimeRun(rttimeMax);
    result = kit.makeThreadRealtime(tid, static_cast<uint32_t>(priority));
    if (result == BusResult::kDone && IsRealtimeAt(tid, priority))
      return {PriorityGrant::kRealtimeKitRealtime, priority};
  }
  // Refused real time (or a service without the properties): a nice level.
  if (result == BusResult::kDone || result == BusResult::kRefused) {
    int64_t minNice = 0;
    result = kit.property("MinNiceLevel", &minNice);
    // A larger nice value is a weaker one, so the maximum keeps the request within what the
    // service allows. If the result is not below 0, it would be no raise and is not asked for.
    const int nice = static_cast<int>(std::max<int64_t>(kPathNiceLevel, minNice));
    if (result == BusResult::kDone && nice < 0) {
      result = kit.makeThreadHighPriority(tid, nice);
      if (result == BusResult::kDone && HasNice(tid, nice)) return {PriorityGrant::kRealtimeKitNice, nice};
    }
  }
  if (result == BusResult::kNoAnswer) g_busSilent.store(true);
  return {};
}

}  // namespace

PriorityOutcome RaiseCurrentThread() {
  const pid_t tid = gettid();
  // Saved only once, so a second raise does not record the already raised level as the one to
  // return to. If reading fails, the next raise tries again.
  if (!t_before.saved) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    t_before = {errno == 0, errno == 0 ? nice : 0};
  }
  if (SetRealtime(tid, kPathRealtimePriority)) return {PriorityGrant::kRealtime, kPathRealtimePriority};
  const PriorityOutcome kit = AskRealtimeKit(tid);
  if (kit.grant != PriorityGrant::kNone) return kit;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kPathNiceLevel) == 0 && HasNice(tid, kPathNiceLevel))
    return {PriorityGrant::kNice, kPathNiceLevel};
  return {};
}

// Does no harm on a thread that was never raised: with the normal policy and nothing saved,
// neither call is made.
void LowerCurrentThread() {
  const pid_t tid = gettid();
  // The priority stays 0, the only value SCHED_OTHER accepts.
  sched_param param{};
  const int policy = sched_getscheduler(tid);
  // The reset-on-fork flag stays: a thread without privileges may not clear it.
  if (policy >= 0 && (policy & ~SCHED_RESET_ON_FORK) != SCHED_OTHER)
    sched_setscheduler(tid, SCHED_OTHER | (policy & SCHED_RESET_ON_FORK), &param);
  // A higher nice value than the present one is always allowed.
  if (t_before.saved) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), t_before.nice);
}

std::string DescribeOutcome(const PriorityOutcome& outcome) {
  // The longest sentence below stays under 100 characters with any level. The buffer is filled
  // only inside the switch, so a new PriorityGrant needs a case of its own.
  char line[128];
  switch (outcome.grant) {
    case PriorityGrant::kRealtime:
      std::snprintf(line, sizeof line, "Processing threads run real-time at priority %d (round-robin).",
                    outcome.level);
      break;
    case PriorityGrant::kRealtimeKitRealtime:
      std::snprintf(line, sizeof line,
                    "Processing threads run real-time at priority %d (round-robin, through RealtimeKit).",
                    outcome.level);
      break;
    case PriorityGrant::kRealtimeKitNice:
      std::snprintf(line, sizeof line, "Processing threads run at nice level %d (through RealtimeKit).",
                    outcome.level);
      break;
    case PriorityGrant::kNice:
      std::snprintf(line, sizeof line, "Processing threads run at nice level %d.", outcome.level);
      break;
    case PriorityGrant::kNone:
      std::snprintf(line, sizeof line,
                    "Processing threads run at normal priority: no higher one was granted.");
      break;
  }
  return line;
}

}  // namespace platform
