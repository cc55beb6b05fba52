// A private libpulse connection driven by the calling thread (a plain
// pa_mainloop, no thread of its own) for one short exchange with the server:
// connect, send requests, run the loop until the answers are in. Everything
// it does is bounded by one deadline set at construction, so an absent or
// silent server costs at most that long. Torn down in reverse order whatever
// happened; disconnecting cancels pending operations, so no callback can
// reach state that has gone out of scope.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>

#include "platform/audio/Result.h"

namespace platform {

class PulseBlockingConnection {
 public:
  explicit PulseBlockingConnection(int timeoutMs);
  ~PulseBlockingConnection();
  PulseBlockingConnection(const PulseBlockingConnection&) = delete;
  PulseBlockingConnection& operator=(const PulseBlockingConnection&) = delete;

  // Connects (never autospawning a server): kAudioOk; kAudioServiceNotRunning
  // when no server answers before the deadline; kAudioOutOfMemory.
  AudioResult connect();
  pa_context* context() const { return context_; }
  // Whether the connection was lost (or never made).
  bool lost() const;

  // Runs the loop until done() holds; false on a loop error, a lost
  // connection or at the deadline.
  template <typename Done>
  bool runUntil(Done done) {
    while (!done()) {
      if (lost() || !iterate()) return false;
    }
    return true;
  }

 private:
  bool iterate();

  std::chrono::steady_clock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// Counts the replies of operations sent and not yet answered. Only the
// replies of operations actually sent are waited for.
struct PulsePending {
  int count = 0;
  bool failed = false;  // a request was refused or answered with an error
  // Takes the operation returned by a pa_context_* call; false when it was
  // not sent.
  bool track(pa_operation* op) {
    if (op == nullptr) {
      failed = true;
      return false;
    }
    ++count;
    pa_operation_unref(op);
    return true;
  }
  bool done() const { return count == 0; }
};

}  // namespace platform
