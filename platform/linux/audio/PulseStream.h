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

struct PulseStreamSetup {
  bool record = false;        // record stream (capture, loopback) or playback
  std::string device;         // the source (a sink's monitor for loopback) or sink
  pa_sample_spec spec{};      // what the client hands over or takes
  uint32_t bufferFrames = 0;  // the client's buffer
  std::string role;           // media.role, or empty
  std::string session;        // silonnxlib.session, or empty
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
  uint32_t packetFrames() const { return packetFrames_; }
  uint32_t bufferFrames() const { return bufferFrames_; }
  CapturePacketRing* captureRing() { return captureRing_.get(); }
  RenderRing* renderRing() { return renderRing_.get(); }

 private:
  static void OnState(pa_stream* s, void* userdata);
  static void OnRead(pa_stream* s, size_t bytes, void* userdata);
  static void OnWrite(pa_stream* s, size_t bytes, void* userdata);
  static void OnOverflow(pa_stream* s, void* userdata);
  static void OnUnderflow(pa_stream* s, void* userdata);
  static void OnDrainTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);
  void drainRender();
  void disconnect();  // with the lock held

  PulseLink& link_;
  pa_context* context_ = nullptr;  // the one the stream was made on, held
  pa_stream* stream_ = nullptr;
  pa_time_event* drainTimer_ = nullptr;
  std::unique_ptr<CapturePacketRing> captureRing_;
  std::unique_ptr<RenderRing> renderRing_;
  uint32_t frameBytes_ = 0;
  uint32_t packetFrames_ = 0;
  uint32_t bufferFrames_ = 0;
  size_t startBytes_ = 0;
  // Main-loop side only: waiting for startBytes_ (or kRenderStartMs) before
  // feeding the server, and since when something is queued.
  bool starved_ = true;
  pa_usec_t starvedSince_ = 0;
  std::atomic<bool> failed_{false};
  std::atomic<bool> serverLost_{false};
};

}  // namespace platform
