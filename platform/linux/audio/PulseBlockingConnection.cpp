/*
 * Runs a libpulse main loop by hand on the calling thread, one iteration at a time, first until
 * the context settles and then for as long as the caller waits for replies. Every iteration draws
 * on the same deadline.
 */
#include "PulseBlockingConnection.h"

namespace platform {

using Clock = std::chrono::steady_clock;

PulseBlockingConnection::PulseBlockingConnection(int timeoutMs)
    : deadline_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {
  loop_ = pa_mainloop_new();
  // If either allocation fails, context_ stays null, which connect() reports as kAudioOutOfMemory.
  if (loop_ != nullptr) context_ = pa_context_new(pa_mainloop_get_api(loop_), "SILonnxLib");
}

PulseBlockingConnection::~PulseBlockingConnection() {
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_ != nullptr) pa_mainloop_free(loop_);
}

AudioResult PulseBlockingConnection::connect() {
  if (context_ == nullptr) return kAudioOutOfMemory;
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return kAudioServiceNotRunning;
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
  bool settled = true;
  while (true) {
    state = pa_context_get_state(context_);
    // Failed and terminated states end the wait too; otherwise a refused connection would be
    // waited on until the deadline.
    if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) break;
    if (!iterate()) {
      settled = false;
      break;
    }
  }
  return settled && state == PA_CONTEXT_READY ? kAudioOk : kAudioServiceNotRunning;
}

bool PulseBlockingConnection::lost() const {
  return context_ == nullptr || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
}

bool PulseBlockingConnection::iterate() {
  // Recomputed for each iteration, so frequent wakeups cannot stretch the total wait.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now()).count();
  if (left <= 0) return false;
  if (pa_mainloop_prepare(loop_, static_cast<int>(left)) < 0) return false;
  if (pa_mainloop_poll(loop_) < 0) return false;
  return pa_mainloop_dispatch(loop_) >= 0;
}

}  // namespace platform
