// Events with the semantics of Win32 event objects: manual-reset events stay
// signalled until reset; auto-reset events release one wait and reset
// themselves. Safe to use from any thread.
#pragma once

#include <cstdint>

namespace platform {

struct EventObject;
using EventHandle = EventObject*;

constexpr uint32_t kInfiniteWait = 0xFFFFFFFF;
constexpr uint32_t kWaitObject0 = 0x0;
constexpr uint32_t kWaitTimeout = 0x102;
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

// CreateEventW(no security attributes, manualReset, initialState, no name);
// null when it could not be created.
EventHandle createEvent(bool manualReset, bool initialState);
// WaitForSingleObject: kWaitObject0 when the event was (or became) signalled
// within timeoutMs (kInfiniteWait waits forever), kWaitTimeout when the time
// ran out, kWaitFailed for a null handle.
uint32_t waitForSingleObject(EventHandle event, uint32_t timeoutMs);
// SetEvent / ResetEvent; false for a null handle.
bool setEvent(EventHandle event);
bool resetEvent(EventHandle event);
// CloseHandle; false for a null handle. Nobody may wait on it any more.
bool closeEvent(EventHandle event);

}  // namespace platform
