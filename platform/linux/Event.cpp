#include "platform/Event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace platform {

struct EventObject {
  std::mutex mutex;
  std::condition_variable changed;
  bool manualReset = false;
  bool signalled = false;
};

EventHandle createEvent(bool manualReset, bool initialState) {
  auto* event = new (std::nothrow) EventObject;
  if (event == nullptr) return nullptr;
  event->manualReset = manualReset;
  event->signalled = initialState;
  return event;
}

uint32_t waitForSingleObject(EventHandle event, uint32_t timeoutMs) {
  if (event == nullptr) return kWaitFailed;
  std::unique_lock<std::mutex> lock(event->mutex);
  auto isSignalled = [event] { return event->signalled; };
  if (timeoutMs == kInfiniteWait) {
    event->changed.wait(lock, isSignalled);
  } else if (!event->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSignalled)) {
    return kWaitTimeout;
  }
  // An auto-reset event releases exactly one waiter.
  if (!event->manualReset) event->signalled = false;
  return kWaitObject0;
}

bool setEvent(EventHandle event) {
  if (event == nullptr) return false;
  // Notified under the lock: a released waiter may close the event at once,
  // so the setter must be done with it when the waiter gets the mutex.
  std::lock_guard<std::mutex> lock(event->mutex);
  event->signalled = true;
  if (event->manualReset) {
    event->changed.notify_all();
  } else {
    event->changed.notify_one();
  }
  return true;
}

bool resetEvent(EventHandle event) {
  if (event == nullptr) return false;
  std::lock_guard<std::mutex> lock(event->mutex);
  event->signalled = false;
  return true;
}

bool closeEvent(EventHandle event) {
  if (event == nullptr) return false;
  delete event;
  return true;
}

}  // namespace platform
