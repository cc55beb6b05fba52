/*
 * Each call here turns one asynchronous libpulse request into a blocking exchange. It sends the
 * request on the link's context, then sleeps in AwaitOperation until a callback on the loop thread
 * fills the Answer on the caller's stack and signals the link. An operation given up at its
 * deadline is cancelled, so no late callback writes into a frame that has returned.
 */
#include "PulseModules.h"

namespace platform {
namespace {

struct Answer {
  PulseLink* link;
  bool done = false;
  bool ok = false;
  uint32_t index = PA_INVALID_INDEX;
};

void OnLoaded(pa_context*, uint32_t index, void* userdata) {
  auto* a = static_cast<Answer*>(userdata);
  a->done = true;
  // libpulse reports a failed load through the index alone, with no separate success flag.
  a->ok = index != PA_INVALID_INDEX;
  a->index = index;
  a->link->signal();
}

void OnSuccess(pa_context*, int success, void* userdata) {
  auto* a = static_cast<Answer*>(userdata);
  a->done = true;
  a->ok = success != 0;
  a->link->signal();
}

}  // namespace

AudioResult LoadPulseModule(PulseLink& link, const std::string& name, const std::string& argument,
                            uint32_t* index, int timeoutMs) {
  *index = PA_INVALID_INDEX;
  if (!link.up()) return kAudioServiceNotRunning;
  Answer a{&link};
  pa_operation* op = pa_context_load_module(link.context(), name.c_str(), argument.c_str(), OnLoaded, &a);
  if (op == nullptr) return kAudioServiceNotRunning;
  if (!AwaitOperation(link, op, a.done, timeoutMs)) return kAudioServiceNotRunning;
  // The answer does not say why it failed: with the link still up the server refused, otherwise
  // the connection went.
  if (!a.ok) return link.up() ? kAudioFail : kAudioServiceNotRunning;
  *index = a.index;
  return kAudioOk;
}

AudioResult UnloadPulseModule(PulseLink& link, uint32_t index, int timeoutMs) {
  if (!link.up()) return kAudioServiceNotRunning;
  Answer a{&link};
  pa_operation* op = pa_context_unload_module(link.context(), index, OnSuccess, &a);
  if (op == nullptr) return kAudioServiceNotRunning;
  // The success flag is not consulted: for a module already gone the server refuses, and the wait
  // below ends at once if the table no longer has it.
  if (!AwaitOperation(link, op, a.done, timeoutMs)) return kAudioServiceNotRunning;
  // The server answers before it tells its subscribers: what the module
  // made leaves the table a moment later, and a device made next under the
  // same name must not find it still there.
  link.wait([&] { return !link.up() || link.table().module(index) == nullptr; }, timeoutMs);
  return link.up() ? kAudioOk : kAudioServiceNotRunning;
}

AudioResult SuspendPulseSink(PulseLink& link, const std::string& sink, bool suspend, int timeoutMs) {
  if (!link.up()) return kAudioServiceNotRunning;
  Answer a{&link};
  pa_operation* op =
      pa_context_suspend_sink_by_name(link.context(), sink.c_str(), suspend ? 1 : 0, OnSuccess, &a);
  if (op == nullptr) return kAudioServiceNotRunning;
  if (!AwaitOperation(link, op, a.done, timeoutMs)) return kAudioServiceNotRunning;
  if (!a.ok) return link.up() ? kAudioFail : kAudioServiceNotRunning;
  return kAudioOk;
}

}  // namespace platform
