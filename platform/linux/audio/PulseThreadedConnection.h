// A libpulse connection with a main-loop thread of its own
// (pa_threaded_mainloop), for objects that stay connected: audio clients and
// endpoint volumes each own one. The callbacks run on the loop thread with
// the loop's lock held; they only record state and wake waiters, never call
// back into user code and never throw.
//
// Every wait is bounded: a silent server, or one that goes away, ends it at
// its deadline or at once. Once the connection is lost it stays lost
// (alive() false), and the objects on it fail their calls.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <memory>

#include "platform/audio/Result.h"

namespace platform {

class PulseThreadedConnection {
 public:
  // Starts the loop and connects (never autospawning a server): kAudioOk
  // with *out set; kAudioServiceNotRunning when no server answers within
  // timeoutMs; kAudioOutOfMemory.
  static AudioResult Open(int timeoutMs, std::unique_ptr<PulseThreadedConnection>* out);
  // Disconnects and joins the loop thread; quick whatever the server did.
  // Objects on the context (streams, events) must be gone by then.
  ~PulseThreadedConnection();
  PulseThreadedConnection(const PulseThreadedConnection&) = delete;
  PulseThreadedConnection& operator=(const PulseThreadedConnection&) = delete;

  pa_context* context() const { return context_; }
  pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }
  bool alive() const { return !lost_.load(std::memory_order_acquire); }

  // Holds the loop's lock for a scope (never from the loop thread).
  class Lock {
   public:
    explicit Lock(PulseThreadedConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // With the lock held: waits until done() holds; false when the connection
  // is lost or timeoutMs pass first.
  template <typename Done>
  bool wait(Done done, int timeoutMs) {
    if (done()) return true;
    Deadline deadline(*this, timeoutMs);
    while (!done()) {
      if (!alive() || deadline.passed()) return false;
      pa_threaded_mainloop_wait(loop_);
    }
    return true;
  }
  // From a callback: wakes the waiters.
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

 private:
  PulseThreadedConnection() = default;

  // A timer on the loop that wakes the waiter at the deadline.
  class Deadline {
   public:
    Deadline(PulseThreadedConnection& c, int timeoutMs);
    ~Deadline();
    bool passed() const { return passed_ || event_ == nullptr; }

   private:
    static void OnTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);
    PulseThreadedConnection& c_;
    pa_time_event* event_ = nullptr;
    bool passed_ = false;
  };

  static void OnState(pa_context* context, void* userdata);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::atomic<bool> lost_{false};
};

}  // namespace platform
