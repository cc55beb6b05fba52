// One record or playback stream on the process's link (PulseLink.h), shared
// by an audio client and its capture or render service (whichever is
// released last tears it down: it disconnects and waits, bounded, until the
// server has ended the stream, so that nothing of it is left when a module
// it plays into is unloaded next). The packet side (rings, counters, the failed
// flags) is lock-free; everything else takes the link's lock and waits,
// bounded.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "CapturePacketRing.h"
#include "PulseLink.h"
#include "QueueHold.h"
#include "RenderRing.h"
#include "platform/audio/Streams.h"

namespace platform {

// Capture packets are 10 ms long, as shared-mode capture delivers them.
constexpr uint32_t kCapturePacketMs = 10;
// What the playback stream keeps queued in the server ahead of the device
// (its target length); the client's own buffer holds the rest.
constexpr uint32_t kRenderServerBufferMs = 40;
// How often the main loop moves released render packets into the server.
constexpr uint32_t kRenderDrainIntervalMs = 5;
// A playback stream starts, and after running dry starts again, only once this
// much is released (or half its buffer, when that is less), or once what was
// released has waited this long. The paths render in 100 ms chunks, one chunk
// every 100 ms of captured audio: without a margin beyond one chunk, any
// block that comes late leaves the device without samples, and the server
// fills the hole with silence.
constexpr uint32_t kRenderStartMs = 150;
// How long a stream being released waits for the server to end it.
constexpr int kStreamEndWaitMs = 500;
// How often a stream takes the server's latency report and, holding its
// queue, looks at its rate.
constexpr uint32_t kLatencyReportMs = 100;
// How far beyond its target the queue of a stream that holds it may be before
// the pile is taken for a stall, not for drift (which the rate answers long
// before): a playback lets the oldest of it go (a new null sink plays out a
// long block first, or the producer stalled); a capture, whose client drops
// what it left waiting, settles again.
constexpr int kQueueExcessMs = 40;
// A low-latency playback target on PipeWire's pulse server, in periods: its
// graph runs in quanta that do not divide a period (256 of 48000 against
// 128 of 16000), so the hops come unevenly against what it takes, and two
// periods run dry every few seconds; four never did in minutes of a tone,
// at a few milliseconds more delay than PipeWire's own buffers add anyway.
constexpr uint32_t kPipeWireLowLatencyPeriods = 4;
// What a low-latency playback asks the server for (its tlength), in periods,
// on either server. With PA_STREAM_ADJUST_LATENCY PulseAudio splits it
// between the sink's latency and the stream's buffer, and refills the buffer
// a period (minreq) at a time: at the start target of two periods the split
// left a buffer of 16.5 ms against a null sink of 0.5 ms, and a microphone
// 200 ppm fast made the path's delay grow 11-14 ms in 150 s (4 runs); at
// three 10.6 ms; at four the buffer is 24 ms against a sink of 8 ms and the
// delay held within 1.5 ms (2 runs), for 5-16 ms more of it on the
// microphone path.
constexpr uint32_t kLowLatencyServerPeriods = 4;

struct PulseStreamSetup {
  bool record = false;        // record stream (capture, loopback) or playback
  std::string device;         // the source (a sink's monitor for loopback) or sink
  pa_sample_spec spec{};      // what the client hands over or takes
  uint32_t bufferFrames = 0;  // the client's buffer
  std::string role;           // media.role, or empty
  std::string session;        // silonnxlib.session, or empty
  // Low latency (0: the shared-mode stream above): packets of this many
  // frames; a playback starts at kLowLatencyPeriods of them
  // (kPipeWireLowLatencyPeriods on PipeWire) and asks the server for
  // kLowLatencyServerPeriods.
  uint32_t periodFrames = 0;
  // A low-latency stream that holds its queue against the clock of the
  // other end (PA_STREAM_VARIABLE_RATE, its rate nudged): a playback its
  // target against its producer's, a capture what waits for its client
  // against its consumer's.
  bool holdQueue = false;
};

class PulseStream {
 public:
  // connect() makes the stream.
  explicit PulseStream(PulseLink& link) : link_(link) {}
  ~PulseStream();
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  PulseLink& link() { return link_; }
  // Allocates the ring and connects the stream corked, waiting (bounded)
  // until it is ready: kAudioOk, kAudioServiceNotRunning, kAudioDeviceInvalidated
  // (the device went away), kAudioFail, kAudioOutOfMemory. Once.
  AudioResult connect(const PulseStreamSetup& setup);
  // Uncorks or corks the stream, waiting (bounded) for the server.
  AudioResult setRunning(bool running);

  // Lock-free. A stream that failed (its device went, or the server) stays
  // failed: its owner makes a new one.
  bool usable() const { return !failed_.load(std::memory_order_acquire); }
  // The result for a call that found the stream unusable.
  AudioResult brokenResult() const {
    return serverLost_.load(std::memory_order_acquire) ? kAudioServiceNotRunning : kAudioDeviceInvalidated;
  }
  uint32_t frameBytes() const { return frameBytes_; }
  // The delay the server's latency reports give (updated on the loop about
  // every kLatencyReportMs), and what the server granted, in frames: a
  // capture's fragment, a playback's target.
  int64_t latencyUs() const { return latencyUs_.load(std::memory_order_acquire); }
  bool latencyReported() const { return latencyReported_.load(std::memory_order_acquire); }
  uint32_t grantedFrames() const { return grantedFrames_; }
  uint32_t packetFrames() const { return packetFrames_; }
  uint32_t bufferFrames() const { return bufferFrames_; }
  CapturePacketRing* captureRing() { return captureRing_.get(); }
  RenderRing* renderRing() { return renderRing_.get(); }
  // Lock-free, after the client committed to the render ring: a low-latency
  // playback's main loop (on PulseAudio) is woken to move the packet into
  // the server at once, instead of at its next drain (up to
  // kRenderDrainIntervalMs later, most of a two-period target).
  void released();

 private:
  static void OnState(pa_stream* s, void* userdata);
  static void OnRead(pa_stream* s, size_t bytes, void* userdata);
  static void OnWrite(pa_stream* s, size_t bytes, void* userdata);
  static void OnOverflow(pa_stream* s, void* userdata);
  static void OnUnderflow(pa_stream* s, void* userdata);
  static void OnDrainTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);
  static void OnReleased(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* userdata);
  void drainRender();
  static void OnTimingInfo(pa_stream* s, int success, void* userdata);
  void noteLatency();  // takes the server's report, about every kLatencyReportMs
  void storeLatency(int64_t us);
  int64_t framesUs(uint64_t frames) const;
  void holdTarget();   // a playback's queue, at each drain
  void holdCapture();  // a capture's queue, at each delivery
  // Takes one reading of a queue that is held and sets the rate the hold
  // asks for.
  void holdQueue(double queuedMs);
  void setRatePpm(int ppm);  // ppm > 0 shrinks the queue
  void disconnect();         // with the lock held

  PulseLink& link_;
  pa_context* context_ = nullptr;  // the one the stream was made on, held
  pa_stream* stream_ = nullptr;
  pa_time_event* drainTimer_ = nullptr;
  // A low-latency playback's wake-up: an eventfd the client's thread writes
  // and the main loop watches. Open for the stream's life, so a release
  // racing a disconnect only writes to a descriptor nobody watches.
  std::atomic<int> releasedFd_{-1};
  pa_io_event* releasedEvent_ = nullptr;
  std::unique_ptr<CapturePacketRing> captureRing_;
  std::unique_ptr<RenderRing> renderRing_;
  uint32_t frameBytes_ = 0;
  uint32_t packetFrames_ = 0;
  uint32_t bufferFrames_ = 0;
  size_t startBytes_ = 0;
  pa_usec_t startWaitUs_ = 0;
  uint32_t grantedFrames_ = 0;
  bool holdQueue_ = false;
  uint32_t baseRate_ = 0;
  bool record_ = false;
  QueueHold hold_;
  uint32_t appliedRate_ = 0;  // what the stream runs at
  pa_usec_t lastReport_ = 0;
  pa_operation* timingOp_ = nullptr;  // a playback's report asked for and not yet given
  std::atomic<int64_t> latencyUs_{0};
  std::atomic<bool> latencyReported_{false};  // a report came since the stream was made
  // Main-loop side only: waiting for startBytes_ (or kRenderStartMs) before
  // feeding the server, and since when something is queued.
  bool starved_ = true;
  pa_usec_t starvedSince_ = 0;
  std::atomic<bool> failed_{false};
  std::atomic<bool> serverLost_{false};
};

}  // namespace platform
