#include "PulseStream.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace platform {
namespace {

constexpr uint32_t kMinCapturePackets = 2;
constexpr const char* kSessionProperty = "silonnxlib.session";

struct Completion {
  PulseLink* c;
  bool done = false;
  bool ok = false;
};

void OnSuccess(pa_stream*, int success, void* userdata) {
  auto* d = static_cast<Completion*>(userdata);
  d->done = true;
  d->ok = success != 0;
  d->c->signal();
}

pa_usec_t Usec(uint32_t ms) { return static_cast<pa_usec_t>(ms) * PA_USEC_PER_MSEC; }

}  // namespace

PulseStream::~PulseStream() {
  {
    // No callback of it runs once the lock is given back.
    PulseLink::Lock lock(link_);
    disconnect();
  }
  if (const int fd = releasedFd_.exchange(-1); fd >= 0) ::close(fd);
}

void PulseStream::disconnect() {
  if (drainTimer_ != nullptr) {
    link_.api()->time_free(drainTimer_);
    drainTimer_ = nullptr;
  }
  if (releasedEvent_ != nullptr) {
    link_.api()->io_free(releasedEvent_);
    releasedEvent_ = nullptr;
  }
  if (stream_ != nullptr) {
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) {
      // The server ends the stream and answers; only then is it sure to be
      // gone from the device (the state callback wakes the wait).
      pa_stream_disconnect(stream_);
      link_.wait([&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); }, kStreamEndWaitMs);
    }
    // A timing request holds the stream alive and would call back into this
    // object after it is gone: cancelled, so it never answers.
    if (timingOp_ != nullptr) {
      pa_operation_cancel(timingOp_);
      pa_operation_unref(timingOp_);
      timingOp_ = nullptr;
    }
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (context_ != nullptr) {
    pa_context_unref(context_);
    context_ = nullptr;
  }
}

AudioResult PulseStream::connect(const PulseStreamSetup& setup) {
  frameBytes_ = static_cast<uint32_t>(pa_frame_size(&setup.spec));
  packetFrames_ = setup.periodFrames != 0 ? setup.periodFrames : setup.spec.rate * kCapturePacketMs / 1000;
  if (packetFrames_ == 0) packetFrames_ = 1;
  holdQueue_ = setup.holdQueue && setup.periodFrames != 0;
  record_ = setup.record;
  baseRate_ = setup.spec.rate;
  appliedRate_ = baseRate_;
  pa_channel_map map;
  if (pa_channel_map_init_extend(&map, setup.spec.channels, PA_CHANNEL_MAP_WAVEEX) == nullptr)
    return kAudioUnsupportedFormat;
  PulseLink::Lock lock(link_);
  if (stream_ != nullptr || context_ != nullptr) return kAudioFail;
  if (AudioFailed(link_.awaitUp(kPulseTimeoutMs))) return kAudioServiceNotRunning;
  // The server's name comes with its first answer.
  const uint32_t targetPeriods = link_.table().pipeWire() ? kPipeWireLowLatencyPeriods : kLowLatencyPeriods;
  hold_ = QueueHold(!record_ && link_.table().pipeWire() ? kSlopeHold : kDistanceHold);
  if (setup.periodFrames != 0) link_.keepLoopRealtime(true);
  try {
    if (setup.record) {
      uint32_t packets = (setup.bufferFrames + packetFrames_ - 1) / packetFrames_;
      if (packets < kMinCapturePackets) packets = kMinCapturePackets;
      bufferFrames_ = packets * packetFrames_;
      captureRing_ = std::make_unique<CapturePacketRing>(packets, packetFrames_ * frameBytes_);
    } else {
      bufferFrames_ = setup.bufferFrames;
      renderRing_ = std::make_unique<RenderRing>(static_cast<size_t>(bufferFrames_) * frameBytes_);
      // A low-latency stream starts at its target; the other with a margin
      // beyond the paths' chunks.
      const size_t startFrames =
          setup.periodFrames != 0
              ? static_cast<size_t>(setup.periodFrames) * targetPeriods
              : std::min<size_t>(static_cast<size_t>(setup.spec.rate) * kRenderStartMs / 1000,
                                 bufferFrames_ / 2);
      startBytes_ = std::max<size_t>(std::min<size_t>(startFrames, bufferFrames_), 1) * frameBytes_;
      startWaitUs_ = setup.periodFrames != 0
                         ? static_cast<pa_usec_t>(startFrames) * PA_USEC_PER_SEC / setup.spec.rate
                         : Usec(kRenderStartMs);
      starved_ = true;
    }
  } catch (const std::bad_alloc&) {
    return kAudioOutOfMemory;
  }

  failed_.store(false, std::memory_order_release);
  serverLost_.store(false, std::memory_order_release);
  pa_proplist* props = pa_proplist_new();
  if (props == nullptr) return kAudioOutOfMemory;
  if (!setup.role.empty()) pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, setup.role.c_str());
  if (!setup.session.empty()) pa_proplist_sets(props, kSessionProperty, setup.session.c_str());
  stream_ = pa_stream_new_with_proplist(
      link_.context(), setup.record ? "SILonnxLib capture" : "SILonnxLib render", &setup.spec, &map, props);
  pa_proplist_free(props);
  if (stream_ == nullptr) return kAudioFail;
  context_ = pa_context_ref(link_.context());
  pa_stream_set_state_callback(stream_, OnState, this);

  // Corked until start; never moved to another device, so a device that goes
  // away fails the stream instead of silently carrying it elsewhere.
  auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                     PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
  if (holdQueue_) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_VARIABLE_RATE);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  int connected;
  if (setup.record) {
    // A low-latency capture takes its period in halves: a packet is whole
    // about half a period sooner on average.
    attr.fragsize = setup.periodFrames != 0 ? std::max<uint32_t>(packetFrames_ / 2, 1) * frameBytes_
                                            : packetFrames_ * frameBytes_;
    pa_stream_set_read_callback(stream_, OnRead, this);
    connected = pa_stream_connect_record(stream_, setup.device.c_str(), &attr, flags);
  } else if (setup.periodFrames != 0) {
    attr.tlength = setup.periodFrames * kLowLatencyServerPeriods * frameBytes_;
    attr.minreq = setup.periodFrames * frameBytes_;
    pa_stream_set_write_callback(stream_, OnWrite, this);
    pa_stream_set_underflow_callback(stream_, OnUnderflow, this);
    connected = pa_stream_connect_playback(stream_, setup.device.c_str(), &attr, flags, nullptr, nullptr);
  } else {
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(Usec(kRenderServerBufferMs), &setup.spec));
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(Usec(kRenderDrainIntervalMs), &setup.spec));
    pa_stream_set_write_callback(stream_, OnWrite, this);
    pa_stream_set_underflow_callback(stream_, OnUnderflow, this);
    connected = pa_stream_connect_playback(stream_, setup.device.c_str(), &attr, flags, nullptr, nullptr);
  }
  const bool ready = connected == 0 && link_.wait(
                                           [&] {
                                             return failed_.load(std::memory_order_acquire) ||
                                                    pa_stream_get_state(stream_) == PA_STREAM_READY;
                                           },
                                           kPulseTimeoutMs);
  if (!ready || failed_.load(std::memory_order_acquire)) {
    const int error = pa_context_errno(context_);
    const bool settled = connected != 0 || failed_.load(std::memory_order_acquire);
    const bool serverGone = serverLost_.load(std::memory_order_acquire) || !link_.up();
    disconnect();
    failed_.store(true, std::memory_order_release);
    if (serverGone || !settled) return kAudioServiceNotRunning;
    return error == PA_ERR_NOENTITY ? kAudioDeviceInvalidated : kAudioFail;
  }
  // What the server made of the request: a capture's fragment, a
  // playback's target.
  if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_); granted != nullptr)
    grantedFrames_ = (setup.record ? granted->fragsize : granted->tlength) / frameBytes_;
  if (!setup.record) {
    drainTimer_ =
        pa_context_rttime_new(context_, pa_rtclock_now() + Usec(kRenderDrainIntervalMs), OnDrainTime, this);
    if (drainTimer_ == nullptr) {
      disconnect();
      return kAudioOutOfMemory;
    }
    // Not on PipeWire's pulse server: there the microphone path at 32 kHz
    // dropped blocks now and then (1 run in 4 of the live path test) with
    // the wake-up and never (5 in 5) without it, and its own quantum, not
    // the drain, sets the delay there.
    if (setup.periodFrames != 0 && !link_.table().pipeWire()) {
      int fd = releasedFd_.load(std::memory_order_acquire);
      if (fd < 0) {
        fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        releasedFd_.store(fd, std::memory_order_release);
      }
      // Without it the drain timer alone feeds the server, later.
      if (fd >= 0) releasedEvent_ = link_.api()->io_new(link_.api(), fd, PA_IO_EVENT_INPUT, OnReleased, this);
    }
  }
  return kAudioOk;
}

AudioResult PulseStream::setRunning(bool running) {
  PulseLink::Lock lock(link_);
  if (stream_ == nullptr || !usable()) return brokenResult();
  Completion c{&link_};
  pa_operation* op = pa_stream_cork(stream_, running ? 0 : 1, OnSuccess, &c);
  if (op == nullptr) return brokenResult();
  if (!AwaitOperation(link_, op, c.done, kPulseTimeoutMs))
    return usable() ? kAudioServiceNotRunning : brokenResult();
  return c.ok ? kAudioOk : kAudioFail;
}

void PulseStream::OnState(pa_stream* s, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  const pa_stream_state_t state = pa_stream_get_state(s);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    // The context failing takes its streams with it: the server is gone,
    // not only the device.
    if (pa_context_get_state(pa_stream_get_context(s)) != PA_CONTEXT_READY)
      self->serverLost_.store(true, std::memory_order_release);
    self->failed_.store(true, std::memory_order_release);
  }
  self->link_.signal();
}

void PulseStream::OnRead(pa_stream* s, size_t, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  self->noteLatency();
  while (true) {
    const void* data = nullptr;
    size_t size = 0;
    if (pa_stream_peek(s, &data, &size) < 0 || size == 0) break;
    if (data == nullptr) {
      self->captureRing_->markGap();  // a hole in the server's record buffer
    } else {
      self->captureRing_->write(static_cast<const uint8_t*>(data), size);
    }
    pa_stream_drop(s);
  }
  if (self->holdQueue_) self->holdCapture();
}

void PulseStream::OnWrite(pa_stream*, size_t, void* userdata) {
  static_cast<PulseStream*>(userdata)->drainRender();
}

// The server ran out of samples: when the client's ring is dry too, hold back
// until there is a margin again (with samples in the ring the server was only
// fed a moment late).
void PulseStream::OnUnderflow(pa_stream*, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  if (self->renderRing_->queued() == 0) {
    self->starved_ = true;
    self->hold_.restart();  // a new start, a new target
  }
}

void PulseStream::released() {
  const int fd = releasedFd_.load(std::memory_order_acquire);
  if (fd < 0) return;
  const uint64_t one = 1;
  // A full counter (never, at one a packet) or a closed descriptor only
  // leaves the packet to the drain timer.
  [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

void PulseStream::OnReleased(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* userdata) {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(fd, &count, sizeof count);
  static_cast<PulseStream*>(userdata)->drainRender();
}

void PulseStream::OnDrainTime(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  self->drainRender();
  self->noteLatency();
  if (self->holdQueue_) self->holdTarget();
  pa_context_rttime_restart(self->context_, e, pa_rtclock_now() + Usec(kRenderDrainIntervalMs));
}

void PulseStream::noteLatency() {
  if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
  const pa_usec_t now = pa_rtclock_now();
  if (now - lastReport_ < Usec(kLatencyReportMs)) return;
  lastReport_ = now;
  if (renderRing_ != nullptr) {
    // A playback asks for a fresh report each time and takes the figure from
    // it alone: between the automatic updates (which libpulse spaces out to
    // 1.5 s) its interpolated clock can stand still while we write, and
    // PipeWire's pulse server then gave figures climbing to a second for a
    // stream that played 40 ms late.
    if (timingOp_ == nullptr) timingOp_ = pa_stream_update_timing_info(stream_, OnTimingInfo, this);
    return;
  }
  pa_usec_t usec = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream_, &usec, &negative) != 0) return;
  const int64_t latency = negative != 0 ? -static_cast<int64_t>(usec) : static_cast<int64_t>(usec);
  // What waits on our side of the connection too.
  storeLatency(latency + framesUs(static_cast<uint64_t>(captureRing_->ready()) * packetFrames_));
}

// Cancelled, never called, once the stream is gone.
void PulseStream::OnTimingInfo(pa_stream* s, int success, void* userdata) {
  auto* self = static_cast<PulseStream*>(userdata);
  if (self->timingOp_ != nullptr) {
    pa_operation_unref(self->timingOp_);
    self->timingOp_ = nullptr;
  }
  const pa_timing_info* t = success != 0 ? pa_stream_get_timing_info(s) : nullptr;
  if (t == nullptr || t->write_index_corrupt != 0 || t->read_index_corrupt != 0) return;
  // What the server holds of the stream, the sink's own delay, and our ring.
  const int64_t held = std::max<int64_t>(t->write_index - t->read_index, 0) / self->frameBytes_;
  self->storeLatency(
      static_cast<int64_t>(t->sink_usec) +
      self->framesUs(static_cast<uint64_t>(held) + self->renderRing_->queued() / self->frameBytes_));
}

int64_t PulseStream::framesUs(uint64_t frames) const {
  const uint64_t rate = baseRate_ != 0 ? baseRate_ : 1;
  return static_cast<int64_t>(frames * PA_USEC_PER_SEC / rate);
}

void PulseStream::storeLatency(int64_t us) {
  latencyUs_.store(us, std::memory_order_release);
  latencyReported_.store(true, std::memory_order_release);
}

// The queue is measured where it is clean: what waits in the client's ring
// less what the server asks for and has not been given (its buffer short of
// the target it keeps), both known here without a round trip to the server
// (its latency reports jump when its device rewinds). With the producer and
// the device on one clock it stays put; a producer on a faster clock makes
// the ring grow, one on a slower clock makes the server ask for more. Only a
// pile far beyond the start asked for (a stall) is let go, oldest first.
void PulseStream::holdTarget() {
  if (starved_) return;
  const size_t writable = pa_stream_writable_size(stream_);
  if (writable == static_cast<size_t>(-1)) return;
  const double bytesPerMs = static_cast<double>(baseRate_) * frameBytes_ / 1000.0;
  const double queuedMs =
      (static_cast<double>(renderRing_->queued()) - static_cast<double>(writable)) / bytesPerMs;
  const double excessMs = static_cast<double>(renderRing_->queued()) / bytesPerMs -
                          static_cast<double>(startBytes_) / bytesPerMs - kQueueExcessMs;
  if (excessMs > 0) {
    size_t excess = static_cast<size_t>(excessMs * bytesPerMs);
    excess -= excess % frameBytes_;
    renderRing_->skip(excess);
    hold_.restart();
    return;
  }
  holdQueue(queuedMs);
}

// A capture's queue is what the server delivered and the client has not
// taken, taken just after each delivery. A microphone on a faster clock than
// what paces the client (the echo reference, the virtual microphone) makes
// it grow, one on a slower clock makes the client wait. A queue far from
// where it settled (the client did not read for a while, or dropped what
// waited) is no drift: the hold settles anew.
void PulseStream::holdCapture() {
  const CapturePacketRing& ring = *captureRing_;
  const uint64_t frames =
      static_cast<uint64_t>(ring.ready()) * packetFrames_ + ring.partialBytes() / frameBytes_;
  const double queuedMs = static_cast<double>(framesUs(frames)) / 1000.0;
  if (ring.ready() == ring.packets() ||
      (hold_.settled() && std::fabs(queuedMs - hold_.targetMs()) > kQueueExcessMs)) {
    hold_.restart(0);
    setRatePpm(0);
    return;
  }
  holdQueue(queuedMs);
}

void PulseStream::holdQueue(double queuedMs) {
  int ppm = 0;
  if (hold_.take(queuedMs, pa_rtclock_now(), &ppm)) setRatePpm(ppm);
}

// A playback takes its queue faster at a higher rate. A capture is given
// less at a lower one on PulseAudio, and at a higher one on PipeWire's pulse
// server, which takes the rate of either kind of stream as the ratio its
// resampler runs at.
//
// The server takes whole hertz, and only a rate that differs is sent: a
// capture's learnt part moves its nudge by a few ppm at a step, no rate of
// its own, and an update to the rate in force is a request the server acts on
// for nothing.
void PulseStream::setRatePpm(int ppm) {
  const double shrink = record_ && !link_.table().pipeWire() ? -1.0 : 1.0;
  const auto rate = static_cast<uint32_t>(std::lround(baseRate_ * (1.0 + shrink * ppm * 1e-6)));
  if (rate == appliedRate_) return;
  pa_operation* op = pa_stream_update_sample_rate(stream_, rate, nullptr, nullptr);
  if (op == nullptr) return;
  pa_operation_unref(op);
  appliedRate_ = rate;
}

// Moves what the client released into the server's buffer, as far as the
// server has asked for it, whole frames only.
void PulseStream::drainRender() {
  if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
  if (starved_) {
    // Start with a margin, or once what is queued has waited as long as the
    // margin would take to come (the end of a stream plays too).
    const size_t queued = renderRing_->queued();
    if (queued == 0) {
      starvedSince_ = 0;
      return;
    }
    const pa_usec_t now = pa_rtclock_now();
    if (starvedSince_ == 0) starvedSince_ = now;
    if (queued < startBytes_ && now - starvedSince_ < startWaitUs_) return;
    starved_ = false;
    starvedSince_ = 0;
  }
  size_t writable = pa_stream_writable_size(stream_);
  if (writable == static_cast<size_t>(-1)) return;
  while (writable >= frameBytes_) {
    size_t size = renderRing_->queued();
    if (size > writable) size = writable;
    size -= size % frameBytes_;
    if (size == 0) return;
    const size_t wanted = size;
    void* buffer = nullptr;
    if (pa_stream_begin_write(stream_, &buffer, &size) < 0 || buffer == nullptr) return;
    if (size > wanted) size = wanted;
    size -= size % frameBytes_;
    if (size == 0) {
      pa_stream_cancel_write(stream_);
      return;
    }
    const size_t copied = renderRing_->read(static_cast<uint8_t*>(buffer), size);
    if (pa_stream_write(stream_, buffer, copied, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    writable -= copied;
  }
}

}  // namespace platform
