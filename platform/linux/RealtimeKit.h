// A client of RealtimeKit (org.freedesktop.RealtimeKit1 on the system bus),
// the service through which desktop audio clients raise their threads without
// privileges of their own. Every call of one client shares one deadline: a
// bus or a service that does not answer holds the caller no longer than that.
// The bus is $DBUS_SYSTEM_BUS_ADDRESS, else the system's own socket.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>

struct DBusConnection;

namespace platform {

enum class BusResult {
  kDone,         // the call succeeded
  kRefused,      // the bus or the service answered with an error
  kUnreachable,  // no bus to talk to (no socket, or the connection broke)
  kNoAnswer,     // the deadline passed first
};

class RealtimeKit {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to the bus (and says Hello) within the deadline; connected()
  // tells the result.
  explicit RealtimeKit(Clock::time_point deadline);
  ~RealtimeKit();
  RealtimeKit(const RealtimeKit&) = delete;
  RealtimeKit& operator=(const RealtimeKit&) = delete;

  BusResult connected() const { return connected_; }
  // One of the service's integer properties ("MaxRealtimePriority",
  // "MinNiceLevel", "RTTimeUSecMax").
  BusResult property(const char* name, int64_t* value);
  // Thread ids are the kernel's (gettid), of a thread of this process. The
  // service demands that RLIMIT_RTTIME is at most RTTimeUSecMax first.
  BusResult makeThreadRealtime(pid_t tid, uint32_t priority);
  BusResult makeThreadHighPriority(pid_t tid, int32_t niceLevel);

 private:
  int remainingMs() const;
  // A method of the service that takes a thread id and a level.
  BusResult callForThread(const char* method, pid_t tid, int levelType, const void* level);

  Clock::time_point deadline_;
  DBusConnection* connection_ = nullptr;
  BusResult connected_ = BusResult::kUnreachable;
};

}  // namespace platform
