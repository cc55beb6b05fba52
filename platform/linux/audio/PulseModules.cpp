#include "PulseModules.h"

#include <new>

namespace platform {
namespace {

struct ListQuery {
  std::vector<PulseModule>* out = nullptr;
  PulsePending pending;
};

struct IndexQuery {
  uint32_t index = PA_INVALID_INDEX;
  PulsePending pending;
};

struct NameQuery {
  std::string* out = nullptr;
  bool found = false;
  PulsePending pending;
};

void OnModule(pa_context*, const pa_module_info* info, int eol, void* userdata) {
  auto* q = static_cast<ListQuery*>(userdata);
  if (eol != 0) {
    if (eol < 0) q->pending.failed = true;
    --q->pending.count;
    return;
  }
  try {
    q->out->push_back({info->index, info->name != nullptr ? info->name : "",
                       info->argument != nullptr ? info->argument : ""});
  } catch (const std::bad_alloc&) {
    q->pending.failed = true;
  }
}

void OnLoaded(pa_context*, uint32_t index, void* userdata) {
  auto* q = static_cast<IndexQuery*>(userdata);
  q->index = index;
  if (index == PA_INVALID_INDEX) q->pending.failed = true;
  --q->pending.count;
}

void OnSuccess(pa_context*, int success, void* userdata) {
  auto* pending = static_cast<PulsePending*>(userdata);
  if (success == 0) pending->failed = true;
  --pending->count;
}

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* q = static_cast<NameQuery*>(userdata);
  if (eol != 0) {
    --q->pending.count;
    return;
  }
  try {
    *q->out = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
    q->found = true;
  } catch (const std::bad_alloc&) {
    q->pending.failed = true;
  }
}

}  // namespace

AudioResult PulseModuleSession::finish(const PulsePending& pending) {
  if (!c_.runUntil([&] { return pending.done(); }) || c_.lost()) return kAudioServiceNotRunning;
  return pending.failed ? kAudioFail : kAudioOk;
}

AudioResult PulseModuleSession::list(std::vector<PulseModule>* modules) {
  modules->clear();
  ListQuery q;
  q.out = modules;
  q.pending.track(pa_context_get_module_info_list(c_.context(), OnModule, &q));
  return finish(q.pending);
}

AudioResult PulseModuleSession::load(const std::string& name, const std::string& argument, uint32_t* index) {
  *index = PA_INVALID_INDEX;
  IndexQuery q;
  q.pending.track(pa_context_load_module(c_.context(), name.c_str(), argument.c_str(), OnLoaded, &q));
  const AudioResult r = finish(q.pending);
  if (AudioSucceeded(r)) *index = q.index;
  return r;
}

AudioResult PulseModuleSession::unload(uint32_t index) {
  PulsePending pending;
  pending.track(pa_context_unload_module(c_.context(), index, OnSuccess, &pending));
  return finish(pending);
}

AudioResult PulseModuleSession::monitorOf(const std::string& sink, std::string* monitor) {
  monitor->clear();
  NameQuery q;
  q.out = monitor;
  q.pending.track(pa_context_get_sink_info_by_name(c_.context(), sink.c_str(), OnSink, &q));
  const AudioResult r = finish(q.pending);
  if (AudioFailed(r)) return r;
  return q.found && !monitor->empty() ? kAudioOk : kAudioNotFound;
}

}  // namespace platform
