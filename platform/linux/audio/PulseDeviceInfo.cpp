/*
 * Asks the server for one sink or source and blocks until the answer is in. QueryPulseDevice sends
 * the request, libpulse calls OnInfo on the loop thread, and that copies the record through
 * TakePulseDeviceInfo and wakes the waiting caller. Both sides share an Answer on the caller's
 * stack.
 */
#include "PulseDeviceInfo.h"

#include <new>

namespace platform {
namespace {

// Lives in QueryPulseDevice's frame, so no callback may run once that function has returned.
struct Answer {
  PulseThreadedConnection* c;
  PulseDeviceInfo* info;
  bool done = false;
  bool found = false;
  bool failed = false;  // no room to copy the answer
};

// Runs once with the record, if there is one, and once more with eol set. A negative eol (the
// request failed, as for an unknown name) also ends the wait, with found still false. An exception
// must not unwind through libpulse's C frames, so lack of memory becomes a flag.
template <typename Info>
void OnInfo(pa_context*, const Info* i, int eol, void* userdata) {
  auto* a = static_cast<Answer*>(userdata);
  if (eol != 0) {
    a->done = true;
    a->c->signal();
    return;
  }
  try {
    TakePulseDeviceInfo(*i, a->info);
    a->found = true;
  } catch (const std::bad_alloc&) {
    a->failed = true;
  }
}

}  // namespace

void TakePulseDeviceInfo(const pa_sink_info& sink, PulseDeviceInfo* info) {
  info->flow = DataFlow::Render;
  info->name = sink.name != nullptr ? sink.name : "";
  info->index = sink.index;
  info->monitorSource = sink.monitor_source_name != nullptr ? sink.monitor_source_name : "";
  info->spec = sink.sample_spec;
  info->volume = sink.volume;
  info->muted = sink.mute != 0;
}

void TakePulseDeviceInfo(const pa_source_info& source, PulseDeviceInfo* info) {
  info->flow = DataFlow::Capture;
  info->name = source.name != nullptr ? source.name : "";
  info->index = source.index;
  info->monitorSource.clear();
  info->spec = source.sample_spec;
  info->volume = source.volume;
  info->muted = source.mute != 0;
}

AudioResult QueryPulseDevice(PulseThreadedConnection& c, DataFlow flow, const std::string& name,
                             uint32_t index, PulseDeviceInfo* info, int timeoutMs) {
  Answer a{&c, info};
  pa_operation* op = nullptr;
  const char* n = name.c_str();
  if (flow == DataFlow::Render) {
    op = name.empty() ? pa_context_get_sink_info_by_index(c.context(), index, OnInfo<pa_sink_info>, &a)
                      : pa_context_get_sink_info_by_name(c.context(), n, OnInfo<pa_sink_info>, &a);
  } else {
    op = name.empty() ? pa_context_get_source_info_by_index(c.context(), index, OnInfo<pa_source_info>, &a)
                      : pa_context_get_source_info_by_name(c.context(), n, OnInfo<pa_source_info>, &a);
  }
  if (op == nullptr) return c.alive() ? kAudioFail : kAudioServiceNotRunning;
  const bool answered = c.wait([&] { return a.done; }, timeoutMs);
  // Without the cancel, a late answer would write through &a into a frame that is gone.
  if (!answered) pa_operation_cancel(op);
  pa_operation_unref(op);
  if (!answered) return kAudioServiceNotRunning;
  if (a.failed) return kAudioOutOfMemory;
  return a.found ? kAudioOk : kAudioNotFound;
}

}  // namespace platform
