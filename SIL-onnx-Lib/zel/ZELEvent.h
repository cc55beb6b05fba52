// A lock over an event object. The owner creates the event (the constructor
// taking manualReset/initialState, or hands over a handle it made); the
// destructor closes it. Without a handle every wait fails.
//
//   zel::ZELEvent wake(false, false);   // auto-reset, not signalled
//   wake.Set();                          // releases one WaitOrTimeout/Lock
#pragma once

#include <cstdint>

#include "platform/Event.h"
#include "zel/ZELSyncBase.h"

namespace zel {

class ZELEvent : public ZELSyncBase {
 public:
  // No handle.
  ZELEvent() = default;
  // Takes ownership of handle (may be null).
  explicit ZELEvent(platform::EventHandle handle) : handle_(handle) {}
  // Creates the event (CreateEventW with no attributes and no name); the
  // object has no handle when creation failed.
  ZELEvent(bool manualReset, bool initialState);
  ZELEvent(const ZELEvent&) = delete;
  ZELEvent& operator=(const ZELEvent&) = delete;

  // True exactly when the wait for the event ends signalled within timeoutMs;
  // false without a handle. Consumes the signal of an auto-reset event.
  bool Lock(uint32_t timeoutMs) override;
  // Does nothing; always true.
  bool Unlock() override;
  ~ZELEvent() override;
  // Waits up to timeoutMs: true when the event was signalled or the time ran
  // out, false without a handle or when the wait failed.
  virtual bool WaitOrTimeout(uint32_t timeoutMs);

  // SetEvent / ResetEvent; false without a handle.
  bool Set();
  bool Reset();

  platform::EventHandle handle() const { return handle_; }

 private:
  platform::EventHandle handle_ = nullptr;
};

}  // namespace zel
