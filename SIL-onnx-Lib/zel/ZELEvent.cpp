/*
 * Wraps a platform event as a lock, where taking the lock means waiting for the signal and Unlock
 * leaves the event as it is.
 */
#include "zel/ZELEvent.h"

namespace zel {

ZELEvent::ZELEvent(bool manualReset, bool initialState)
    : handle_(platform::createEvent(manualReset, initialState)) {}

bool ZELEvent::Lock(uint32_t timeoutMs) {
  if (handle_ == nullptr) return false;
  // A timeout and a failed wait both give false here; WaitOrTimeout separates them.
  return platform::waitForSingleObject(handle_, timeoutMs) == platform::kWaitObject0;
}

bool ZELEvent::Unlock() { return true; }

ZELEvent::~ZELEvent() {
  if (handle_ != nullptr) platform::closeEvent(handle_);
}

bool ZELEvent::WaitOrTimeout(uint32_t timeoutMs) {
  if (handle_ == nullptr) return false;
  const uint32_t result = platform::waitForSingleObject(handle_, timeoutMs);
  // Callers can't tell a signal from a timeout by this result.
  return result == platform::kWaitObject0 || result == platform::kWaitTimeout;
}

bool ZELEvent::Set() { return platform::setEvent(handle_); }

bool ZELEvent::Reset() { return platform::resetEvent(handle_); }

}  // namespace zel
