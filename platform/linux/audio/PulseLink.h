// The process's one connection to the sound server (PulseAudio, or
// PipeWire's pulse server): one libpulse context on one threaded main loop,
// as the server's authors recommend for an application. Every stream, query,
// module call and volume call of the backend goes through it, in this
// library and in the media runtime alike (both load this backend as one
// shared library), so the server sees one client of ours, never a storm of
// short connections.
//
// The link keeps a table of the server's devices, modules, clients and
// defaults (PulseDeviceTable.h), filled when a connection comes up and kept
// current by subscription, so listings never ask the server. A connection
// that is lost is made again with back-off (50 ms doubling to 1 s); a caller
// that needs the server while there is none starts an attempt at once and
// waits for its outcome, bounded, so an absent server costs little and a
// returning one is found at once. An attempt the server does not answer
// within kPulseTimeoutMs is given up and made again later.
//
// Threads: the callbacks run on the loop thread with the loop's lock held;
// they only record state, wake waiters and tell observers, never block. Any
// other thread takes the lock (Lock) to use the context, the table or the
// streams, and waits only through wait(), which is bounded.
//
// At process exit the observers are told first (the virtual devices unload
// their modules), then the connection is closed and the loop stopped.
#pragma once

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "PulseDeviceTable.h"
#include "platform/audio/Result.h"

namespace platform {

// How long a request may wait for the server: its absence or silence costs
// at most this, never a hang.
constexpr int kPulseTimeoutMs = 2000;

class PulseLinkObserver {
 public:
  virtual ~PulseLinkObserver() = default;
  // A connection came up and its table is filled.
  virtual void onLinkUp() {}
  // The connection was lost; the table is empty until the next one is up.
  virtual void onLinkDown() {}
  // The table changed (also after onLinkUp and onLinkDown).
  virtual void onTableChanged() {}
  // The process is ending, before the connection is closed. Waits are
  // short then (kPulseExitWaitMs in all).
  virtual void onExit() {}
};

// What the exit hooks may wait in all for the server's answers.
constexpr int kPulseExitWaitMs = 1000;
// How long a wait lasts while the server has left one unanswered.
constexpr int kPulseStalledWaitMs = 50;
// How often the link asks a server that is up whether it still answers.
constexpr int kPulseWatchMs = 250;

class PulseLink {
 public:
  // Started on first use and never destroyed.
  static PulseLink& instance();
  PulseLink(const PulseLink&) = delete;
  PulseLink& operator=(const PulseLink&) = delete;

  // Holds the loop's lock for a scope; on the loop thread (where the
  // callbacks already hold it) it does nothing.
  class Lock {
   public:
    explicit Lock(PulseLink& link);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
    bool held_;
  };

  // The rest with the lock held.

  // Up now, or after an attempt that this call starts when none runs:
  // kAudioOk; kAudioServiceNotRunning when the attempt fails, timeoutMs
  // pass first, or the process is ending. Not from the loop thread.
  AudioResult awaitUp(int timeoutMs);
  bool up() const { return state_ == State::Up; }
  // The current context (null while there is none) and the number of
  // connections that came up so far: a stream made on an earlier one is gone.
  pa_context* context() const { return context_; }
  uint64_t epoch() const { return epoch_; }
  const PulseDeviceTable& table() const { return table_; }
  pa_mainloop_api* api() const;
  bool exiting() const { return exiting_; }

  // Waits until done() holds; false when timeoutMs pass first (or the
  // process is ending). Not from the loop thread. A server that has stopped
  // answering (a wait that passed unanswered, or the link's watch, which
  // asks it something four times a second) is waited for kPulseStalledWaitMs at
  // most until it answers again, so a hung server cannot make a shutdown
  // take seconds per stream and module.
  template <typename Done>
  bool wait(Done done, int timeoutMs) {
    if (done()) return true;
    if (loop_ == nullptr) return false;
    Deadline deadline(*this, exiting_ ? 0 : stalled_ ? std::min(timeoutMs, kPulseStalledWaitMs) : timeoutMs);
    while (!done()) {
      if (deadline.passed() || exiting_) {
        if (state_ == State::Up) stalled_ = true;
        return false;
      }
      if (stalled_) deadline.shorten(kPulseStalledWaitMs);
      pa_threaded_mainloop_wait(loop_);
    }
    return true;
  }
  // Wakes the waiters (from a callback: the server did something).
  void signal();

  void addObserver(PulseLinkObserver* observer);
  void removeObserver(PulseLinkObserver* observer);

  // Raises the loop thread as the processing threads are raised (real time,
  // else a nice level, directly or through RealtimeKit), or puts it back;
  // called with the lock held. The low-latency streams are fed and emptied
  // from this thread. Kept waiting by ordinary threads, it let the virtual
  // microphone's target of a few milliseconds run dry on PulseAudio (the
  // delay grew each time), and on PipeWire's pulse server it handed the
  // capture over in bursts that filled its ring: lost samples, then the
  // excess of the render queue let go, then a render that ran dry, over and
  // over for seconds. The loop thread itself never changes it.
  void keepLoopRealtime(bool on);

  // Runs job on the link's worker thread, in order, with no lock held (jobs
  // take it themselves): work a callback must not do, such as loading
  // modules again after a reconnection. Without the lock is fine too.
  void post(std::function<void()> job);

 private:
  PulseLink();

  enum class State { Down, Connecting, Syncing, Up };

  // A timer on the loop that wakes the waiter at the deadline.
  class Deadline {
   public:
    Deadline(PulseLink& link, int timeoutMs);
    ~Deadline();
    bool passed() const { return passed_ || event_ == nullptr; }
    // At most ms from now (once).
    void shorten(int ms);

   private:
    static void OnTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);
    PulseLink& link_;
    pa_time_event* event_ = nullptr;
    bool passed_ = false;
    bool shortened_ = false;
  };

  void connectNow();
  void dropContext();
  void lost();
  void scheduleRetry();
  void requestLists();
  void listAnswered(bool ok);
  template <typename Notify>
  void tell(Notify notify);
  void changed();
  void atExit();
  void work();

  static void OnState(pa_context* c, void* userdata);
  static void OnEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* userdata);
  static void OnRetry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* userdata);
  static void OnAttemptTimeout(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* userdata);
  // The watch: asks the server something every kPulseWatchMs while up; an
  // answer that has not come after twice that marks the server stalled.
  static void OnWatch(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* userdata);
  static void OnWatchAnswer(pa_context* c, const pa_server_info* info, void* userdata);
  void stopAttemptTimer();
  static void OnServer(pa_context* c, const pa_server_info* info, void* userdata);
  template <typename Info, typename Record, void (PulseDeviceTable::*Put)(Record), Record (*Of)(const Info&)>
  static void OnList(pa_context* c, const Info* info, int eol, void* userdata);
  template <typename Info, typename Record, void (PulseDeviceTable::*Put)(Record), Record (*Of)(const Info&)>
  static void OnItem(pa_context* c, const Info* info, int eol, void* userdata);
  static void OnServerItem(pa_context* c, const pa_server_info* info, void* userdata);

  pa_threaded_mainloop* loop_ = nullptr;
  // Loop side, under the lock.
  pa_context* context_ = nullptr;
  State state_ = State::Down;
  pa_time_event* retry_ = nullptr;
  pa_time_event* attemptTimer_ = nullptr;  // ends an attempt the server does not answer
  pa_time_event* watch_ = nullptr;
  pa_usec_t watchAsked_ = 0;  // when the unanswered question went out, 0 for none
  pa_usec_t backoff_ = 0;
  uint64_t epoch_ = 0;
  uint64_t failures_ = 0;  // attempts that did not come up, and connections lost
  int listsPending_ = 0;
  bool listsFailed_ = false;
  bool exiting_ = false;
  bool stalled_ = false;  // a wait passed unanswered, and nothing came since
  bool loopRealtime_ = false;
  PulseDeviceTable table_;
  std::vector<PulseLinkObserver*> observers_;

  // The worker.
  std::mutex workMutex_;
  std::condition_variable workReady_;
  std::deque<std::function<void()>> jobs_;
  bool workerStarted_ = false;
};

// Waits (with the link's lock held) for one operation's answer, cancelling
// it at the deadline or when the connection is lost: true when it was
// answered. Null (not sent) is false.
bool AwaitOperation(PulseLink& link, pa_operation* op, const bool& done, int timeoutMs);

}  // namespace platform
