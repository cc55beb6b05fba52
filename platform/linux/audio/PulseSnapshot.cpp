/*
 * Sends three queries together over a private connection and blocks until their replies are in.
 * The callbacks share one Query: they fill a local snapshot and lower the pending count as each
 * reply ends, which is what the wait looks at. The result is moved to the caller only after
 * everything succeeded, so a failed look leaves the caller's snapshot as it was.
 */
#include "PulseSnapshot.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "PulseBlockingConnection.h"
#include "PulseProperties.h"

namespace platform {
namespace {

struct Query {
  PulseSnapshot* out = nullptr;
  PulsePending pending;  // list and info replies still to come
};

template <typename Info>
PulseDevice DeviceOf(const Info* info) {
  PulseDevice d;
  d.index = info->index;
  d.name = info->name != nullptr ? info->name : "";
  d.description = info->description != nullptr && *info->description != '\0' ? info->description : d.name;
  // Only a definite "no" counts: a device without ports, or whose port availability is unknown, is
  // taken as plugged in.
  d.unplugged = info->active_port != nullptr && info->active_port->available == PA_PORT_AVAILABLE_NO;
  const char* role =
      info->proplist != nullptr ? pa_proplist_gets(info->proplist, kPulseRoleProperty) : nullptr;
  d.feed = role != nullptr && std::strcmp(role, kPulseRoleFeed) == 0;
  return d;
}

void OnServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  try {
    if (info == nullptr) {
      q->pending.failed = true;
    } else {
      q->out->defaultSink = info->default_sink_name != nullptr ? info->default_sink_name : "";
      q->out->defaultSource = info->default_source_name != nullptr ? info->default_source_name : "";
    }
  } catch (const std::bad_alloc&) {
    q->pending.failed = true;
  }
  // Lowered on failure too, since this reply comes once and nothing else would account for it.
  --q->pending.count;
}

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  // A list arrives as one call per item with eol 0, then a last call without an item: positive at
  // the end, negative on error. Only that last call lowers the count.
  if (eol != 0) {
    if (eol < 0) q->pending.failed = true;
    --q->pending.count;
    return;
  }
  // No exception may unwind through the library's C frames.
  try {
    q->out->sinks.push_back(DeviceOf(info));
  } catch (const std::bad_alloc&) {
    // The item is lost but the list still runs to its last call, so the count is left alone here.
    q->pending.failed = true;
  }
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  if (eol != 0) {
    if (eol < 0) q->pending.failed = true;
    --q->pending.count;
    return;
  }
  try {
    PulseDevice d = DeviceOf(info);
    // An ordinary source such as a microphone has PA_INVALID_INDEX here.
    d.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    q->out->sources.push_back(std::move(d));
  } catch (const std::bad_alloc&) {
    q->pending.failed = true;
  }
}

AudioResult Take(PulseSnapshot* snapshot, int timeoutMs) {
  PulseBlockingConnection c(timeoutMs);
  const AudioResult connected = c.connect();
  if (AudioFailed(connected)) return connected;

  PulseSnapshot taken;
  Query q;
  q.out = &taken;
  // A refused send fails the whole look.
  q.pending.track(pa_context_get_server_info(c.context(), OnServerInfo, &q));
  q.pending.track(pa_context_get_sink_info_list(c.context(), OnSink, &q));
  q.pending.track(pa_context_get_source_info_list(c.context(), OnSource, &q));
  if (!c.runUntil([&] { return q.pending.done(); })) return kAudioServiceNotRunning;
  if (q.pending.failed) return kAudioFail;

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
    // Only allocations outside the callbacks end here; one that fails inside a callback marks the
    // query failed and gives kAudioFail.
    return kAudioOutOfMemory;
  }
}

}  // namespace platform
