// The abstract lock of the thread classes: an event or a critical section.
#pragma once

#include <cstdint>

namespace zel {

// Timeout value meaning "wait for ever".
constexpr uint32_t ZEL_INFINITE = 0xFFFFFFFF;

class ZELSyncBase {
 public:
  // Takes the lock within timeoutMs milliseconds (ZEL_INFINITE: no limit);
  // true when taken.
  virtual bool Lock(uint32_t timeoutMs) = 0;
  // Gives the lock back; true on success.
  virtual bool Unlock() = 0;
  virtual ~ZELSyncBase() = default;
};

}  // namespace zel
