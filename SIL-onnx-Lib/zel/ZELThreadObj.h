// The implementation object behind a zel::ZELThread: the thread marker, the
// stop event and the guard serialising Start and WaitForStop.
#pragma once

#include <atomic>
#include <cstdint>

#include "zel/ZELCriticalSection.h"
#include "zel/ZELEvent.h"

namespace zel {

class ZELThread;

// Marker value meaning that no thread runs.
constexpr uint64_t kNoThread = ~uint64_t{0};

class ZELThreadObj {
 public:
  explicit ZELThreadObj(ZELThread& owner);
  // Deletes the guard and closes the stop event; does not stop the thread.
  // It only waits for an ending thread to finish its last steps (clearing the
  // marker, setting the event), which follow what the owner waited for.
  virtual ~ZELThreadObj();
  ZELThreadObj(const ZELThreadObj&) = delete;
  ZELThreadObj& operator=(const ZELThreadObj&) = delete;

  virtual bool Start();
  virtual bool RequestStop();
  virtual bool WaitForStop();
  virtual bool StopRequested();
  virtual bool IsRunning();
  virtual void Run();
  virtual bool BeforeRun();
  virtual bool AfterRun();

 private:
  friend uint32_t ThreadProc(void* argument);

  ZELThread& owner_;
  // Written by the worker when it ends and by the controlling thread.
  std::atomic<uint64_t> marker_{kNoThread};
  // Threads between the end of their Run and their last touch of this object.
  std::atomic<int> ending_{0};
  // Signalled: no stop pending; reset: a stop was requested.
  ZELEvent stopEvent_{true, true};
  ZELCriticalSection guard_;
};

// The entry routine of every thread; argument is its ZELThreadObj.
uint32_t ThreadProc(void* argument);

}  // namespace zel
