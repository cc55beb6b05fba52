// The base class of the library's worker threads. A subclass supplies Run,
// which loops until StopRequested() is true (or ends on its own).
//
// Stopping is cooperative: RequestStop() resets a manual-reset stop event,
// Run sees StopRequested() and returns, the thread's entry routine then sets
// the event again, which releases WaitForStop(). Owners stop with
// RequestStop() then WaitForStop(), and must do so before destroying the
// object (the destructor neither stops nor waits). A stopped object can be
// started again.
//
// Threads: Start, RequestStop and WaitForStop are called by the controlling
// thread; StopRequested by Run (a zero-timeout poll that never sleeps).
#pragma once

#include <memory>

namespace zel {

class ZELThreadObj;

class ZELThread {
 public:
  ZELThread();
  virtual ~ZELThread();
  ZELThread(const ZELThread&) = delete;
  ZELThread& operator=(const ZELThread&) = delete;

  // Starts a thread running BeforeRun, Run, AfterRun; true when one was started
  // or one already runs (then nothing new is started).
  virtual bool Start();
  // Asks a running thread to stop; always true. Does nothing when none runs.
  virtual bool RequestStop();
  // Waits until a requested stop has happened and marks the object idle; true
  // at once when no thread runs, or when no stop was requested (the object is
  // then marked idle although Run may still be going).
  virtual bool WaitForStop();
  // True while a stop is requested and not yet completed.
  virtual bool StopRequested();
  // True from a successful Start until the thread ends or WaitForStop returns.
  virtual bool IsRunning();

  // The thread body.
  virtual void Run() = 0;
  // Called on the new thread before Run; false skips Run and AfterRun.
  virtual bool BeforeRun();
  // Called on the new thread after Run; its result is not used.
  virtual bool AfterRun();

 private:
  std::unique_ptr<ZELThreadObj> obj_;
};

}  // namespace zel
