/*
 * Forwards locking to the platform's critical section; a timed Lock polls, since entering the
 * section itself takes no timeout.
 */
#include "zel/ZELCriticalSection.h"

#include "platform/Thread.h"

namespace zel {

ZELCriticalSection::ZELCriticalSection() : section_(platform::createCriticalSection()) {}

bool ZELCriticalSection::Lock(uint32_t timeoutMs) {
  if (section_ == nullptr) return false;
  if (timeoutMs == ZEL_INFINITE) {
    platform::enterCriticalSection(section_);
    return true;
  }
  // Counts sleeps, not elapsed time: 0 gives one attempt without sleeping, 2 gives up to three
  // attempts and two sleeps.
  uint32_t remaining = timeoutMs;
  while (!platform::tryEnterCriticalSection(section_)) {
    if (remaining == 0) return false;
    platform::sleepMs(1);
    --remaining;
  }
  return true;
}

bool ZELCriticalSection::Unlock() {
  if (section_ == nullptr) return false;
  platform::leaveCriticalSection(section_);
  return true;
}

ZELCriticalSection::~ZELCriticalSection() { platform::deleteCriticalSection(section_); }

}  // namespace zel
