/*
 * Keeps one connection to the PulseAudio server for the whole process, with a table that mirrors
 * the server's objects. awaitUp starts the first attempt; the state then goes from Down through
 * Connecting and Syncing to Up, once all the lists have been answered. Subscription events keep
 * the table current after that and observers are told of changes. Any failure ends in lost(),
 * which empties the table and arms a retry. The state, table and observers are shared under the
 * loop's lock, which libpulse's callbacks already hold; only the job queue has a mutex of its own.
 */
#include "PulseLink.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "../ThreadPriority.h"
#include "PulseProperties.h"

namespace platform {
namespace {

constexpr pa_usec_t kFirstBackoff = 50 * PA_USEC_PER_MSEC;
// The delay doubles with each attempt that fails: 50, 100, 200, 400, 800, then 1000 ms from there
// on.
constexpr pa_usec_t kLastBackoff = 1000 * PA_USEC_PER_MSEC;
constexpr auto kSubscriptions = static_cast<pa_subscription_mask_t>(
    PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_MODULE |
    PA_SUBSCRIPTION_MASK_CLIENT | PA_SUBSCRIPTION_MASK_SERVER);

// A wall-clock time point, which is what libpulse's time events take.
struct timeval After(pa_usec_t usec) {
  struct timeval tv;
  pa_gettimeofday(&tv);
  pa_timeval_add(&tv, usec);
  return tv;
}

// Drops our reference only; the request goes on and its callback still comes.
void Unref(pa_operation* op) {
  if (op != nullptr) pa_operation_unref(op);
}

}  // namespace

// Never destroyed, so objects that outlive static destruction can still use the link.
PulseLink& PulseLink::instance() {
  static PulseLink& link = *new PulseLink();
  return link;
}

// Without a loop, loop_ stays null: Lock then does nothing and awaitUp reports that the service is
// not running. No connection is made here.
PulseLink::PulseLink() : backoff_(kFirstBackoff) {
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) return;
  pa_threaded_mainloop_set_name(loop_, "sil-pulse");
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    return;
  }
  std::atexit([] { instance().atExit(); });
}

// On the loop thread the lock is already held by the dispatch, and libpulse forbids taking it
// there, so the same code can run from callbacks and from other threads.
PulseLink::Lock::Lock(PulseLink& link)
    : loop_(link.loop_), held_(loop_ != nullptr && !pa_threaded_mainloop_in_thread(loop_)) {
  if (held_) pa_threaded_mainloop_lock(loop_);
}

PulseLink::Lock::~Lock() {
  if (held_) pa_threaded_mainloop_unlock(loop_);
}

// Remembers the last request, so that repeated calls post nothing to the loop.
void PulseLink::keepLoopRealtime(bool on) {
  if (loop_ == nullptr || loopRealtime_ == on) return;
  loopRealtime_ = on;
  // The loop thread changes itself, in the processing threads' steps (real
  // time directly, else through RealtimeKit, else a nice level), so that a
  // desktop session without real-time limits of its own gets it too.
  pa_mainloop_api_once(
      api(),
      [](pa_mainloop_api*, void* raise) {
        if (raise != nullptr)
          RaiseCurrentThread();
        else
          LowerCurrentThread();
      },
      on ? this : nullptr);
}

pa_mainloop_api* PulseLink::api() const {
  return loop_ != nullptr ? pa_threaded_mainloop_get_api(loop_) : nullptr;
}

// Counts as a sign of life from the server, as it clears stalled_. Wakeups that are not one call
// pa_threaded_mainloop_signal directly.
void PulseLink::signal() {
  stalled_ = false;
  if (loop_ != nullptr) pa_threaded_mainloop_signal(loop_, 0);
}

AudioResult PulseLink::awaitUp(int timeoutMs) {
  if (state_ == State::Up) return kAudioOk;
  if (loop_ == nullptr || exiting_) return kAudioServiceNotRunning;
  // Read before connectNow(), which can fail on the spot; the wait then ends at once instead of
  // using up the timeout. An attempt already under way is joined, and its failure ends the wait
  // too.
  const uint64_t failuresBefore = failures_;
  if (state_ == State::Down) connectNow();
  wait([&] { return state_ == State::Up || failures_ != failuresBefore; }, timeoutMs);
  return state_ == State::Up ? kAudioOk : kAudioServiceNotRunning;
}

void PulseLink::connectNow() {
  if (state_ != State::Down || exiting_) return;
  // An attempt made now takes the place of the scheduled one; a timer left behind would fire
  // during this attempt.
  if (retry_ != nullptr) {
    api()->time_free(retry_);
    retry_ = nullptr;
  }
  pa_proplist* props = pa_proplist_new();
  // Under low memory props may be null; the context then still gets its name from the call below.
  if (props != nullptr) pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kPulseApplicationName);
  context_ = pa_context_new_with_proplist(api(), kPulseApplicationName, props);
  if (props != nullptr) pa_proplist_free(props);
  if (context_ == nullptr) {
    ++failures_;
    scheduleRetry();
    return;
  }
  pa_context_set_state_callback(context_, OnState, this);
  pa_context_set_subscribe_callback(context_, OnEvent, this);
  state_ = State::Connecting;
  // One limit for the whole attempt, connecting and syncing together; it is stopped when the link
  // comes up.
  const struct timeval at = After(static_cast<pa_usec_t>(kPulseTimeoutMs) * PA_USEC_PER_MSEC);
  attemptTimer_ = api()->time_new(api(), &at, OnAttemptTimeout, this);
  // Never autospawning a server: no server means no devices, not a new
  // server started behind the user's back.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) lost();
}

void PulseLink::stopAttemptTimer() {
  if (attemptTimer_ == nullptr) return;
  api()->time_free(attemptTimer_);
  attemptTimer_ = nullptr;
}

// The event is freed and forgotten before lost(), whose dropContext() would otherwise free it a
// second time.
void PulseLink::OnAttemptTimeout(pa_mainloop_api* api, pa_time_event* e, const struct timeval*,
                                 void* userdata) {
  auto* self = static_cast<PulseLink*>(userdata);
  api->time_free(e);
  self->attemptTimer_ = nullptr;
  if (self->state_ == State::Connecting || self->state_ == State::Syncing) self->lost();
}

void PulseLink::dropContext() {
  stopAttemptTimer();
  if (context_ == nullptr) return;
  // Disconnecting moves the context to TERMINATED, and with the callback still set OnState would
  // enter lost() again.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  // Cancels whatever is pending on it; streams on it have failed by now and
  // are released by their owners.
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

// An attempt ended without coming up, or a connection was lost.
void PulseLink::lost() {
  // Observers hear of a loss only if they were told the link was up. By then the state is Down and
  // the table empty, so what they read agrees with the news. The new failure count is what
  // releases callers in awaitUp.
  const bool wasUp = state_ == State::Up;
  // The watch's request dies with the context, so its answer must not be waited for on the next
  // connection.
  watchAsked_ = 0;
  dropContext();
  state_ = State::Down;
  ++failures_;
  table_.clear();
  if (wasUp) {
    tell([](PulseLinkObserver* o) { o->onLinkDown(); });
    changed();
  }
  scheduleRetry();
  signal();
}

// At most one retry is pending, so a second call neither adds a timer nor doubles the delay again.
void PulseLink::scheduleRetry() {
  if (exiting_ || retry_ != nullptr) return;
  const struct timeval at = After(backoff_);
  retry_ = api()->time_new(api(), &at, OnRetry, this);
  backoff_ = std::min(backoff_ * 2, kLastBackoff);
}

void PulseLink::OnRetry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* userdata) {
  auto* self = static_cast<PulseLink*>(userdata);
  api->time_free(e);
  // Cleared first, since connectNow() frees a retry_ that is set.
  self->retry_ = nullptr;
  self->connectNow();
}

void PulseLink::OnState(pa_context* c, void* userdata) {
  auto* self = static_cast<PulseLink*>(userdata);
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
      // Ready only means that requests can be sent; the link is not Up before the table is filled.
      self->state_ = State::Syncing;
      self->requestLists();
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      self->lost();
      break;
    default:
      break;
  }
}

// Subscribes first, then asks for everything: an event that comes before an
// answer is applied and the answer is at least as new, one after it updates
// the answer.
void PulseLink::requestLists() {
  table_.clear();
  listsFailed_ = false;
  listsPending_ = 0;
  Unref(pa_context_subscribe(context_, kSubscriptions, nullptr, nullptr));
  // Counts the requests that went out. A null operation means one could not be sent, and then the
  // whole attempt is given up below, which cancels the others.
  const auto track = [&](pa_operation* op) {
    if (op == nullptr) {
      listsFailed_ = true;
      return;
    }
    ++listsPending_;
    pa_operation_unref(op);
  };
  track(pa_context_get_server_info(context_, OnServer, this));
  track(pa_context_get_sink_info_list(
      context_, OnList<pa_sink_info, PulseDevice, &PulseDeviceTable::putSink, &PulseDeviceOf>, this));
  track(pa_context_get_source_info_list(
      context_, OnList<pa_source_info, PulseDevice, &PulseDeviceTable::putSource, &PulseDeviceOf>, this));
  track(pa_context_get_module_info_list(
      context_, OnList<pa_module_info, PulseModuleRecord, &PulseDeviceTable::putModule, &PulseModuleOf>,
      this));
  track(pa_context_get_client_info_list(
      context_, OnList<pa_client_info, PulseClientRecord, &PulseDeviceTable::putClient, &PulseClientOf>,
      this));
  if (listsFailed_) lost();
}

// Called once for each list or server request. With five sent, the first four calls only count
// down and the fifth decides. A failure noted anywhere on the way fails the attempt, so a table
// with gaps is never shown as Up.
void PulseLink::listAnswered(bool ok) {
  if (!ok) listsFailed_ = true;
  if (--listsPending_ > 0 || state_ != State::Syncing) return;
  if (listsFailed_) {
    lost();
    return;
  }
  state_ = State::Up;
  stopAttemptTimer();
  // Reset only after a full sync, so a server that accepts connections and then drops them is
  // still retried ever more slowly.
  backoff_ = kFirstBackoff;
  // Made once: it restarts itself and stays through later losses of the connection.
  if (watch_ == nullptr) {
    const struct timeval at = After(static_cast<pa_usec_t>(kPulseWatchMs) * PA_USEC_PER_MSEC);
    watch_ = api()->time_new(api(), &at, OnWatch, this);
  }
  // Raised before the observers are told, so that they already see the new number. Indices kept
  // from an earlier epoch mean nothing on this connection.
  ++epoch_;
  tell([](PulseLinkObserver* o) { o->onLinkUp(); });
  changed();
  signal();
}

template <typename Notify>
void PulseLink::tell(Notify notify) {
  // A copy: an observer may be removed by another one's reaction.
  const std::vector<PulseLinkObserver*> observers = observers_;
  for (PulseLinkObserver* o : observers) notify(o);
}

// While syncing, events change the table silently; observers get one notice when it is complete.
void PulseLink::changed() {
  if (state_ == State::Up || state_ == State::Down) tell([](PulseLinkObserver* o) { o->onTableChanged(); });
  signal();
}

void PulseLink::OnServer(pa_context*, const pa_server_info* info, void* userdata) {
  auto* self = static_cast<PulseLink*>(userdata);
  try {
    if (info != nullptr) self->table_.takeServer(*info);
    self->listAnswered(info != nullptr);
  } catch (const std::bad_alloc&) {
    self->listAnswered(false);
  }
}

// No exception may unwind through libpulse's C frames: a record without
// memory for it fails the whole look.
template <typename Info, typename Record, void (PulseDeviceTable::*Put)(Record), Record (*Of)(const Info&)>
void PulseLink::OnList(pa_context*, const Info* info, int eol, void* userdata) {
  auto* self = static_cast<PulseLink*>(userdata);
  // A positive eol ends the list, a negative one reports an error. A record that failed for memory
  // has set listsFailed_ already, so a good end does not hide it.
  if (eol != 0) {
    self->listAnswered(eol > 0);
    return;
  }
  try {
    (self->table_.*Put)(Of(*info));
  } catch (const std::bad_alloc&) {
    self->listsFailed_ = true;
  }
}

// One record after an event: the table takes it and the observers are told.
template <typename Info, typename Record, void (PulseDeviceTable::*Put)(Record), Record (*Of)(const Info&)>
void PulseLink::OnItem(pa_context*, const Info* info, int eol, void* userdata) {
  auto* self = static_cast<PulseLink*>(userdata);
  // The end marker carries no record. An error, such as an object that vanished before the query
  // reached the server, leaves the table alone.
  if (eol != 0 || info == nullptr) return;
  try {
    (self->table_.*Put)(Of(*info));
  } catch (const std::bad_alloc&) {
    // The record stored before, if any, stays in place.
    return;
  }
  self->changed();
}

void PulseLink::OnServerItem(pa_context*, const pa_server_info* info, void* userdata) {
  auto* self = static_cast<PulseLink*>(userdata);
  if (info == nullptr) return;
  try {
    self->table_.takeServer(*info);
  } catch (const std::bad_alloc&) {
    return;
  }
  self->changed();
}

// A removal needs only the index and is applied at once. For a new or changed object the event
// carries no contents, so its record is asked for and the table changes when the answer reaches
// OnItem or OnServerItem.
void PulseLink::OnEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
  auto* self = static_cast<PulseLink*>(userdata);
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
  PulseDeviceTable& t = self->table_;
  switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SINK:
      if (removed) {
        t.removeSink(index);
        self->changed();
      } else {
        Unref(pa_context_get_sink_info_by_index(
            c, index, OnItem<pa_sink_info, PulseDevice, &PulseDeviceTable::putSink, &PulseDeviceOf>, self));
      }
      break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
      if (removed) {
        t.removeSource(index);
        self->changed();
      } else {
        Unref(pa_context_get_source_info_by_index(
            c, index, OnItem<pa_source_info, PulseDevice, &PulseDeviceTable::putSource, &PulseDeviceOf>,
            self));
      }
      break;
    case PA_SUBSCRIPTION_EVENT_MODULE:
      if (removed) {
        t.removeModule(index);
        self->changed();
      } else {
        Unref(pa_context_get_module_info(
            c, index, OnItem<pa_module_info, PulseModuleRecord, &PulseDeviceTable::putModule, &PulseModuleOf>,
            self));
      }
      break;
    case PA_SUBSCRIPTION_EVENT_CLIENT:
      if (removed) {
        t.removeClient(index);
        self->changed();
      } else {
        Unref(pa_context_get_client_info(
            c, index, OnItem<pa_client_info, PulseClientRecord, &PulseDeviceTable::putClient, &PulseClientOf>,
            self));
      }
      break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
      Unref(pa_context_get_server_info(c, OnServerItem, self));
      break;
    default:
      break;
  }
}

// Checks that the server still answers, with one request outstanding at a time. A request without
// an answer for more than two periods of kPulseWatchMs sets stalled_, once, until signal() clears
// it.
void PulseLink::OnWatch(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* userdata) {
  auto* self = static_cast<PulseLink*>(userdata);
  if (self->state_ == State::Up) {
    // The monotonic clock: setting the system time does not make an answer look late.
    const pa_usec_t now = pa_rtclock_now();
    if (self->watchAsked_ == 0) {
      self->watchAsked_ = now;
      Unref(pa_context_get_server_info(self->context_, OnWatchAnswer, self));
    } else if (now - self->watchAsked_ > 2 * static_cast<pa_usec_t>(kPulseWatchMs) * PA_USEC_PER_MSEC &&
               !self->stalled_) {
      self->stalled_ = true;
      pa_threaded_mainloop_signal(self->loop_, 0);  // waits in progress shorten themselves
    }
  } else {
    self->watchAsked_ = 0;
  }
  const struct timeval at = After(static_cast<pa_usec_t>(kPulseWatchMs) * PA_USEC_PER_MSEC);
  api->time_restart(e, &at);
}

// Even a failed answer shows that the connection is being served, so info is not looked at.
void PulseLink::OnWatchAnswer(pa_context*, const pa_server_info*, void* userdata) {
  auto* self = static_cast<PulseLink*>(userdata);
  self->watchAsked_ = 0;
  self->signal();
}

void PulseLink::addObserver(PulseLinkObserver* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void PulseLink::removeObserver(PulseLinkObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// Runs jobs one after another, in the order posted, on a worker thread started by the first one.
// They run off the loop thread, where blocking would hold up every callback.
void PulseLink::post(std::function<void()> job) {
  std::lock_guard<std::mutex> guard(workMutex_);
  jobs_.push_back(std::move(job));
  if (!workerStarted_) {
    workerStarted_ = true;
    // Lives with the process, like the link.
    std::thread([this] { work(); }).detach();
  }
  workReady_.notify_one();
}

void PulseLink::work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> guard(workMutex_);
      workReady_.wait(guard, [&] { return !jobs_.empty(); });
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs without workMutex_, so a job may post another. An exception that escaped it would end
    // the process.
    job();
  }
}

void PulseLink::atExit() {
  if (loop_ == nullptr) return;
  {
    Lock lock(*this);
    // Observers are told first, while the context still exists. After that exiting_ keeps awaitUp
    // and the retries from connecting again.
    tell([](PulseLinkObserver* o) { o->onExit(); });
    exiting_ = true;
    if (retry_ != nullptr) {
      api()->time_free(retry_);
      retry_ = nullptr;
    }
    if (watch_ != nullptr) {
      api()->time_free(watch_);
      watch_ = nullptr;
    }
    dropContext();
    state_ = State::Down;
    signal();
  }
  // The loop thread ends here; the link's memory stays for whatever still
  // holds an object of the backend while the process ends.
  pa_threaded_mainloop_stop(loop_);
}

// Marks passed_ once the time is up; a negative timeout counts as 0. Needs a running loop and its
// lock. The timer holds a pointer to this object, so the destructor frees it.
PulseLink::Deadline::Deadline(PulseLink& link, int timeoutMs) : link_(link) {
  const struct timeval at = After(static_cast<pa_usec_t>(std::max(timeoutMs, 0)) * PA_USEC_PER_MSEC);
  event_ = link_.api()->time_new(link_.api(), &at, OnTime, this);
}

PulseLink::Deadline::~Deadline() {
  if (event_ != nullptr) link_.api()->time_free(event_);
}

void PulseLink::Deadline::shorten(int ms) {
  // Works only once: with each further call the end would move on again, as the new time counts
  // from now.
  if (shortened_ || event_ == nullptr) return;
  shortened_ = true;
  const struct timeval at = After(static_cast<pa_usec_t>(ms) * PA_USEC_PER_MSEC);
  link_.api()->time_restart(event_, &at);
}

void PulseLink::Deadline::OnTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* d = static_cast<Deadline*>(userdata);
  d->passed_ = true;
  pa_threaded_mainloop_signal(d->link_.loop_, 0);  // the clock, not the server
}

// Takes over the caller's reference to op, in every case. done is the flag that the operation's
// callback sets, read again at each wakeup.
bool AwaitOperation(PulseLink& link, pa_operation* op, const bool& done, int timeoutMs) {
  if (op == nullptr) return false;
  // A connection that is lost cancels its operations: no answer comes then.
  const uint64_t epoch = link.epoch();
  // The epoch catches a connection that was lost and is up again by the time this thread wakes:
  // up() is true then, but the number has moved on, say from 3 to 4.
  link.wait([&] { return done || !link.up() || link.epoch() != epoch; }, timeoutMs);
  const bool answered = done;
  // After this the callback cannot run any more, so the caller may let go of the data it writes
  // to.
  if (!answered) pa_operation_cancel(op);
  pa_operation_unref(op);
  return answered;
}

}  // namespace platform
