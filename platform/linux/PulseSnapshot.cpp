/*
 * Asks the PulseAudio server once for its default device names, sinks and sources, and returns
 * them as one snapshot. Each look opens its own connection, drives the main loop on the calling
 * thread until the context is ready, sends three queries and runs the loop again until their
 * replies are in. The callbacks run inside that loop and share one Query, whose pending count ends
 * the wait, so no lock is needed. The caller's snapshot is written only once the whole look has
 * succeeded.
 */
#include "PulseSnapshot.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <new>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Lives on the stack of Take and reaches the callbacks as userdata. A failure is only noted here,
// so the replies still to come are counted down as usual.
struct Query {
  PulseSnapshot* out = nullptr;
  int pending = 0;  // list and info replies still to come
  bool failed = false;
};

template <typename Info>
PulseDevice DeviceOf(const Info* info) {
  PulseDevice d;
  d.index = info->index;
  d.name = info->name != nullptr ? info->name : "";
  d.description = info->description != nullptr && *info->description != '\0' ? info->description : d.name;
  // A device without an active port, or with a port of unknown state, counts as plugged in.
  d.unplugged = info->active_port != nullptr && info->active_port->available == PA_PORT_AVAILABLE_NO;
  return d;
}

void OnServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  try {
    if (info == nullptr) {
      q->failed = true;
    } else {
      q->out->defaultSink = info->default_sink_name != nullptr ? info->default_sink_name : "";
      q->out->defaultSource = info->default_source_name != nullptr ? info->default_source_name : "";
    }
  } catch (const std::bad_alloc&) {
    q->failed = true;
  }
  --q->pending;
}

// Runs once for each sink and once more with eol set: two sinks make three calls, and only the
// last lowers pending. A negative eol means the listing failed; it ends the wait too.
void OnSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  if (eol != 0) {
    if (eol < 0) q->failed = true;
    --q->pending;
    return;
  }
  // No exception may unwind through the library's C frames.
  try {
    q->out->sinks.push_back(DeviceOf(info));
  } catch (const std::bad_alloc&) {
    q->failed = true;
  }
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  if (eol != 0) {
    if (eol < 0) q->failed = true;
    --q->pending;
    return;
  }
  try {
    PulseDevice d = DeviceOf(info);
    // The source list also holds the monitors of sinks; a source that is no monitor carries the
    // invalid index here.
    d.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    q->out->sources.push_back(std::move(d));
  } catch (const std::bad_alloc&) {
    q->failed = true;
  }
}

// A private main loop and context, torn down in reverse order whatever happened.
class Connection {
 public:
  // The deadline is fixed here, so connecting and waiting for the replies share one time limit.
  explicit Connection(int timeoutMs) : deadline_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {
    loop_ = pa_mainloop_new();
    if (loop_ != nullptr) context_ = pa_context_new(pa_mainloop_get_api(loop_), "SILonnxLib");
  }
  ~Connection() {
    if (context_ != nullptr) {
      // Disconnecting cancels any operation still pending, so no callback can
      // reach a query that has gone out of scope.
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool valid() const { return context_ != nullptr; }
  pa_context* context() const { return context_; }

  // Runs the loop until done() holds; false on a loop error or at the deadline.
  template <typename Done>
  bool runUntil(Done done) {
    while (!done()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return false;
      // The time left, in microseconds, bounds the poll that follows, so a silent server cannot
      // block it without end.
      if (pa_mainloop_prepare(loop_, static_cast<int>(left)) < 0) return false;
      if (pa_mainloop_poll(loop_) < 0) return false;
      if (pa_mainloop_dispatch(loop_) < 0) return false;
    }
    return true;
  }

 private:
  Clock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// Counting after the send is early enough, because the callbacks run only when the loop
// dispatches. The context holds its own reference to a running operation, so this one can be
// dropped at once.
bool Track(pa_operation* op, Query* q) {
  if (op == nullptr) return false;
  ++q->pending;
  pa_operation_unref(op);
  return true;
}

AudioResult Take(PulseSnapshot* snapshot, int timeoutMs) {
  Connection c(timeoutMs);
  if (!c.valid()) return kAudioOutOfMemory;
  // Without autospawn, a look does not start a server that is not running.
  if (pa_context_connect(c.context(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return kAudioServiceNotRunning;
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
  const bool settled = c.runUntil([&] {
    state = pa_context_get_state(c.context());
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled || state != PA_CONTEXT_READY) return kAudioServiceNotRunning;

  // Filled apart from the caller's snapshot, which stays as it was on every failure below.
  PulseSnapshot taken;
  Query q;
  q.out = &taken;
  // Only the replies of operations actually sent are waited for; a refused
  // send fails the whole look.
  const bool sent = Track(pa_context_get_server_info(c.context(), OnServerInfo, &q), &q) &&
                    Track(pa_context_get_sink_info_list(c.context(), OnSink, &q), &q) &&
                    Track(pa_context_get_source_info_list(c.context(), OnSource, &q), &q);
  // Without this test a connection that breaks would leave pending above zero until the deadline.
  const auto lost = [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(c.context())); };
  const bool answered = c.runUntil([&] { return q.pending == 0 || lost(); });
  if (!answered || lost()) return kAudioServiceNotRunning;
  if (!sent || q.failed) return kAudioFail;

  const auto byIndex = [](const PulseDevice& a, const PulseDevice& b) { return a.index < b.index; };
  std::sort(taken.sinks.begin(), taken.sinks.end(), byIndex);
  std::sort(taken.sources.begin(), taken.sources.end(), byIndex);
  *snapshot = std::move(taken);
  return kAudioOk;
}

}  // namespace

AudioResult TakePulseSnapshot(PulseSnapshot* snapshot, int timeoutMs) {
  if (snapshot == nullptr) return kAudioPointer;
  try {
    return Take(snapshot, timeoutMs);
  } catch (const std::bad_alloc&) {
    return kAudioOutOfMemory;
  }
}

}  // namespace platform
