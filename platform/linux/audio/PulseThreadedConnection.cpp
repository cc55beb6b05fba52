/*
 * Brings a libpulse connection up, bounds the waits on it with a timer, and tears it down. Open
 * blocks in wait() while the loop thread runs OnState and OnTime. Both signal under the loop's
 * lock, and the woken waiter then tests its condition again.
 */
#include "PulseThreadedConnection.h"

#include <new>

namespace platform {

AudioResult PulseThreadedConnection::Open(int timeoutMs, std::unique_ptr<PulseThreadedConnection>* out) {
  out->reset();
  std::unique_ptr<PulseThreadedConnection> c(new (std::nothrow) PulseThreadedConnection);
  if (c == nullptr) return kAudioOutOfMemory;
  c->loop_ = pa_threaded_mainloop_new();
  if (c->loop_ == nullptr) return kAudioOutOfMemory;
  c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "SILonnxLib");
  if (c->context_ == nullptr) return kAudioOutOfMemory;
  // Set before connecting, so that a failure on the way marks the connection lost and ends the
  // wait early.
  pa_context_set_state_callback(c->context_, OnState, c.get());
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return kAudioServiceNotRunning;
  if (pa_threaded_mainloop_start(c->loop_) < 0) return kAudioOutOfMemory;
  bool ready = false;
  {
    // Released before a failed c is destroyed: its destructor joins the loop thread, which needs
    // this lock to finish.
    Lock lock(*c);
    ready = c->wait([&] { return pa_context_get_state(c->context_) == PA_CONTEXT_READY; }, timeoutMs);
  }
  if (!ready) return kAudioServiceNotRunning;
  *out = std::move(c);
  return kAudioOk;
}

PulseThreadedConnection::~PulseThreadedConnection() {
  if (loop_ == nullptr) return;
  if (context_ != nullptr) {
    {
      Lock lock(*this);
      // Cleared first, so the disconnect's own state change does not reach OnState.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

void PulseThreadedConnection::OnState(pa_context* context, void* userdata) {
  auto* c = static_cast<PulseThreadedConnection*>(userdata);
  // The connecting states count as good and only wake the waiter.
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) c->lost_.store(true, std::memory_order_release);
  c->signal();
}

PulseThreadedConnection::Deadline::Deadline(PulseThreadedConnection& c, int timeoutMs) : c_(c) {
  // In microseconds: a timeout of 500 ms adds 500000.
  const pa_usec_t at = pa_rtclock_now() + static_cast<pa_usec_t>(timeoutMs) * PA_USEC_PER_MSEC;
  event_ = pa_context_rttime_new(c_.context_, at, OnTime, this);
}

PulseThreadedConnection::Deadline::~Deadline() {
  // Still under the lock wait() was called with, so OnTime cannot be running on this object.
  if (event_ != nullptr) c_.api()->time_free(event_);
}

void PulseThreadedConnection::Deadline::OnTime(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                                               void* userdata) {
  auto* d = static_cast<Deadline*>(userdata);
  d->passed_ = true;
  d->c_.signal();
}

}  // namespace platform
