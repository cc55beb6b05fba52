// Audio clients and their capture and render services over one PulseStream.
#include "PulseAudioClient.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "PulseLink.h"
#include "PulseStream.h"

namespace platform {
namespace {

constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMaxRate = 192000;
constexpr uint32_t kMaxChannels = PA_CHANNELS_MAX;
constexpr int64_t kHundredNsPerSecond = 10000000;
// A buffer shorter than this is made this long.
constexpr uint32_t kMinBufferMs = 20;
constexpr uint32_t kLastCategory = 14;   // AudioCategory_VoiceTyping
constexpr uint32_t kKnownOptions = 0x7;  // raw, match format, ambisonics

// media.role for the client properties: the raw option asks for no
// processing; speech-like categories are calls; the rest get no role, since
// PulseAudio's role-cork module pauses "music" streams while a call runs.
std::string RoleOf(const AudioClientProperties& p) {
  if ((p.options & kStreamOptionRaw) != 0) return "production";
  switch (p.category) {
    case 3:   // Communications
    case 8:   // GameChat
    case 9:   // Speech
    case 12:  // FarFieldSpeech
    case 13:  // UniformSpeech
    case 14:  // VoiceTyping
      return "phone";
    default:
      return "";
  }
}

// The text is 38 characters, braces and dashes included, so it fits in 40 bytes with its
// terminator.
std::string GuidText(const Guid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08" PRIX32 "-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5],
                g.data4[6], g.data4[7]);
  return text;
}

// The sample spec of a format the server can take, or false.
bool SpecOf(const WaveFormat& f, pa_sample_spec* spec) {
  // The checks run before anything is written, so a refused format leaves `spec` as it was. The
  // channel limit also makes the narrowing to uint8_t below lossless.
  const bool extensible = f.formatTag == kWaveFormatExtensible;
  if (f.formatTag != kWaveFormatPcm && f.formatTag != kWaveFormatIeeeFloat && !extensible) return false;
  if (extensible && f.subFormat != SubFormat::Pcm && f.subFormat != SubFormat::IeeeFloat) return false;
  if (f.channels == 0 || f.channels > kMaxChannels || f.samplesPerSec < kMinRate ||
      f.samplesPerSec > kMaxRate)
    return false;
  // Float samples must be 32 bits wide and integer samples 16, so 24-bit integer PCM is refused
  // here.
  if (f.isFloat() ? f.bitsPerSample != 32 : f.bitsPerSample != 16) return false;
  // Frames must be packed without padding: 2 channels of 32 bits need a blockAlign of 2 * 32 / 8 =
  // 8.
  if (f.blockAlign != f.channels * f.bitsPerSample / 8) return false;
  // Zero valid bits passes as "not stated"; any other value must fill the whole container.
  if (extensible && f.validBitsPerSample != 0 && f.validBitsPerSample != f.bitsPerSample) return false;
  spec->format = f.isFloat() ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
  spec->rate = f.samplesPerSec;
  spec->channels = static_cast<uint8_t>(f.channels);
  return true;
}

// Beyond stereo the lowest `channels` bits are set, so 6 channels give (1 << 6) - 1 = 0x3F. The
// case of 32 is separate because shifting a 32-bit value by 32 is undefined.
uint32_t ChannelMaskOf(uint16_t channels) {
  if (channels == 1) return 0x4;  // front centre
  if (channels == 2) return kChannelMaskStereo;
  return channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
}

// Hands out captured data one whole packet at a time: getBuffer lends the front packet of the ring
// and releaseBuffer pops it. Sharing ownership of the stream keeps the ring alive even if the
// audio client is dropped first.
class PulseCaptureClient final : public CaptureClient {
 public:
  explicit PulseCaptureClient(std::shared_ptr<PulseStream> stream) : stream_(std::move(stream)) {}

  AudioResult getBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags) override {
    if (data == nullptr || frames == nullptr) return kAudioPointer;
    *data = nullptr;
    *frames = 0;
    if (flags != nullptr) *flags = 0;
    // The outputs are already cleared here, so a second getBuffer without a release fails with a
    // null pointer and zero frames.
    if (held_) return kAudioOutOfOrder;
    if (!stream_->usable()) return kAudioDeviceInvalidated;
    uint32_t packetFlags = 0;
    if (!stream_->captureRing()->front(data, &packetFlags)) return kAudioBufferEmpty;
    *frames = stream_->packetFrames();
    if (flags != nullptr) *flags = packetFlags;
    held_ = true;
    return kAudioOk;
  }
  AudioResult releaseBuffer(uint32_t frames) override {
    if (!held_) return kAudioOutOfOrder;
    // A packet is consumed whole or not at all. Releasing 0 frames ends the loan without popping,
    // so the packet stays in the ring for the next getBuffer; a partial count is refused and the
    // loan stays open.
    if (frames != 0 && frames != stream_->packetFrames()) return kAudioInvalidSize;
    held_ = false;
    if (frames != 0) stream_->captureRing()->pop();
    // The loan has ended by now even when this reports kAudioDeviceInvalidated, so the caller must
    // not release again.
    return stream_->usable() ? kAudioOk : kAudioDeviceInvalidated;
  }
  AudioResult getNextPacketSize(uint32_t* frames) override {
    if (frames == nullptr) return kAudioPointer;
    *frames = 0;
    if (!stream_->usable()) return kAudioDeviceInvalidated;
    if (stream_->captureRing()->ready() > 0) *frames = stream_->packetFrames();
    return kAudioOk;
  }

 private:
  const std::shared_ptr<PulseStream> stream_;
  bool held_ = false;
};

// Lends space in the render ring: getBuffer reserves it, the caller fills it, and releaseBuffer
// commits as much as was written. One loan is open at a time.
class PulseRenderClient final : public RenderClient {
 public:
  explicit PulseRenderClient(std::shared_ptr<PulseStream> stream) : stream_(std::move(stream)) {}

  AudioResult getBuffer(uint32_t frames, uint8_t** data) override {
    if (data == nullptr) return kAudioPointer;
    *data = nullptr;
    if (held_) return kAudioOutOfOrder;
    if (!stream_->usable()) return kAudioDeviceInvalidated;
    RenderRing& ring = *stream_->renderRing();
    // The ring counts bytes, the caller frames. With a buffer of 960 frames and 3840 bytes queued
    // at 8 bytes a frame, 480 frames are queued and at most 480 more can be asked for.
    const uint32_t queued = static_cast<uint32_t>(ring.queued() / stream_->frameBytes());
    if (frames > stream_->bufferFrames() - queued) return kAudioBufferTooLarge;
    // A request for 0 frames still opens a loan that must be released, but has no memory behind
    // it. heldFrames_ is then 0, so releaseBuffer refuses a larger count before it could touch the
    // null pointer.
    heldData_ = frames == 0 ? nullptr : ring.reserve(static_cast<size_t>(frames) * stream_->frameBytes());
    heldFrames_ = frames;
    held_ = true;
    *data = heldData_;
    return kAudioOk;
  }
  AudioResult releaseBuffer(uint32_t frames, uint32_t flags) override {
    if (!held_) return kAudioOutOfOrder;
    // Fewer frames than were lent is fine, and only those are committed. Both refusals here leave
    // the loan open, so the caller can release again with valid arguments.
    if (frames > heldFrames_) return kAudioInvalidSize;
    if ((flags & ~kBufferFlagSilent) != 0) return kAudioInvalidArg;
    held_ = false;
    if (frames > 0) {
      const size_t bytes = static_cast<size_t>(frames) * stream_->frameBytes();
      if ((flags & kBufferFlagSilent) != 0)
        std::memset(heldData_, 0, bytes);  // zero is silence in both formats
      // Silence has to be written before the commit, which hands the bytes over for playing; the
      // stream is told only once they are in the ring.
      stream_->renderRing()->commit(bytes);
      stream_->released();
    }
    return stream_->usable() ? kAudioOk : kAudioDeviceInvalidated;
  }

 private:
  const std::shared_ptr<PulseStream> stream_;
  bool held_ = false;
  uint8_t* heldData_ = nullptr;
  uint32_t heldFrames_ = 0;
};

// One client owns one stream on a device record copied at activation. Properties come first, then
// one of the two initialize calls, which share connectWith; the services, padding and start or
// stop need that to have succeeded.
class PulseAudioClient final : public AudioClient {
 public:
  PulseAudioClient(std::shared_ptr<PulseStream> stream, DataFlow flow, PulseDevice device)
      : stream_(std::move(stream)), flow_(flow), device_(std::move(device)) {}

  AudioResult getMixFormat(WaveFormat* format) override {
    if (format == nullptr) return kAudioPointer;
    *format = WaveFormat{};
    // Always 32-bit float at the device's own rate and channel count. For stereo at 48000 Hz,
    // blockAlign is 2 * 4 = 8 and avgBytesPerSec 8 * 48000 = 384000. It needs no initialized
    // stream.
    format->formatTag = kWaveFormatExtensible;
    format->channels = device_.spec.channels;
    format->samplesPerSec = device_.spec.rate;
    format->bitsPerSample = 32;
    format->blockAlign = static_cast<uint16_t>(format->channels * 4);
    format->avgBytesPerSec = format->blockAlign * format->samplesPerSec;
    format->cbSize = kExtensibleSize;
    format->validBitsPerSample = 32;
    format->channelMask = ChannelMaskOf(format->channels);
    format->subFormat = SubFormat::IeeeFloat;
    return kAudioOk;
  }

  AudioResult setClientProperties(const AudioClientProperties& properties) override {
    // connectWith reads the properties once, to choose the stream's role, so a later change would
    // have no effect and is refused.
    if (initialized_) return kAudioAlreadyInitialized;
    if (properties.size != 16 || properties.category > kLastCategory ||
        (properties.options & ~kKnownOptions) != 0)
      return kAudioInvalidArg;
    properties_ = properties;
    return kAudioOk;
  }

  AudioResult initialize(ShareMode mode, uint32_t streamFlags, int64_t bufferDuration, int64_t periodicity,
                         const WaveFormat& format, const Guid* session) override {
    if (initialized_) return kAudioAlreadyInitialized;
    if (mode == ShareMode::Exclusive) return kAudioExclusiveModeNotAllowed;
    if (mode != ShareMode::Shared || bufferDuration < 0 || periodicity != 0) return kAudioInvalidArg;
    return connectWith(streamFlags, format, session, [&](PulseStreamSetup& setup) {
      // Durations are in units of 100 ns and round up to whole frames: 250001 units at 48000 Hz
      // make 1200.0048, hence 1201 frames. At that rate the result is kept between 960 frames (20
      // ms) and 480000 (10 s), so a duration of 0 yields 960.
      const int64_t frames =
          (bufferDuration * setup.spec.rate + kHundredNsPerSecond - 1) / kHundredNsPerSecond;
      const int64_t least = static_cast<int64_t>(setup.spec.rate) * kMinBufferMs / 1000;
      const int64_t most = static_cast<int64_t>(setup.spec.rate) * 10;  // a buffer of 10 s is plenty
      setup.bufferFrames = static_cast<uint32_t>(frames < least ? least : frames > most ? most : frames);
      return kAudioOk;
    });
  }

  AudioResult initializeSharedAudioStream(uint32_t streamFlags, uint32_t periodFrames,
                                          const WaveFormat& format, const Guid* session) override {
    if (initialized_) return kAudioAlreadyInitialized;
    return connectWith(streamFlags, format, session, [&](PulseStreamSetup& setup) {
      // A period may last at most one second, which also bounds the buffer computed from it below.
      if (periodFrames == 0 || periodFrames > setup.spec.rate) return kAudioInvalidArg;
      setup.periodFrames = periodFrames;
      setup.bufferFrames = periodFrames * kLowLatencyBufferPeriods;
      setup.holdQueue = (streamFlags & kStreamFlagRateAdjust) != 0;
      return kAudioOk;
    });
  }

  AudioResult getCurrentLatency(int64_t* microseconds) override {
    if (microseconds == nullptr) return kAudioPointer;
    *microseconds = 0;
    if (!initialized_) return kAudioNotInitialized;
    if (!stream_->usable()) return stream_->brokenResult();
    if (!stream_->latencyReported()) return kAudioFail;  // nothing to go by yet
    *microseconds = stream_->latencyUs();
    return kAudioOk;
  }

  AudioResult getGrantedBuffer(uint32_t* frames) override {
    if (frames == nullptr) return kAudioPointer;
    *frames = 0;
    // Unlike getBufferSize, this does not ask whether the stream is still usable, so it answers
    // even after the stream has broken.
    if (!initialized_) return kAudioNotInitialized;
    *frames = stream_->grantedFrames();
    return kAudioOk;
  }

  AudioResult getBufferSize(uint32_t* frames) override {
    if (frames == nullptr) return kAudioPointer;
    *frames = 0;
    if (!initialized_) return kAudioNotInitialized;
    if (!stream_->usable()) return stream_->brokenResult();
    *frames = stream_->bufferFrames();
    return kAudioOk;
  }

  AudioResult getCurrentPadding(uint32_t* frames) override {
    if (frames == nullptr) return kAudioPointer;
    *frames = 0;
    if (!initialized_) return kAudioNotInitialized;
    // Both directions report frames: 3 waiting capture packets of 480 frames give 1440, while the
    // render ring's byte count is divided by the frame size.
    if (!stream_->usable()) return kAudioDeviceInvalidated;
    *frames = record_ ? stream_->captureRing()->ready() * stream_->packetFrames()
                      : static_cast<uint32_t>(stream_->renderRing()->queued() / stream_->frameBytes());
    return kAudioOk;
  }

  AudioResult getCaptureClient(CaptureClientRef* client) override {
    if (client == nullptr) return kAudioPointer;
    client->reset();
    if (!initialized_) return kAudioNotInitialized;
    // What counts is the direction of the stream, not of the endpoint: a loopback client on a
    // render endpoint gets its capture service here and is refused a render service.
    if (!record_) return kAudioNoInterface;
    if (!stream_->usable()) return stream_->brokenResult();
    try {
      *client = std::make_shared<PulseCaptureClient>(stream_);
    } catch (const std::bad_alloc&) {
      return kAudioOutOfMemory;
    }
    return kAudioOk;
  }

  AudioResult getRenderClient(RenderClientRef* client) override {
    if (client == nullptr) return kAudioPointer;
    client->reset();
    if (!initialized_) return kAudioNotInitialized;
    if (record_) return kAudioNoInterface;
    if (!stream_->usable()) return stream_->brokenResult();
    try {
      *client = std::make_shared<PulseRenderClient>(stream_);
    } catch (const std::bad_alloc&) {
      return kAudioOutOfMemory;
    }
    return kAudioOk;
  }

  AudioResult start() override {
    if (!initialized_) return kAudioNotInitialized;
    if (started_) return kAudioNotStopped;
    const AudioResult r = stream_->setRunning(true);
    // started_ follows only a successful change, so a failed start can be tried again, and a
    // failed stop still counts as running.
    if (AudioSucceeded(r)) started_ = true;
    return r;
  }

  AudioResult stop() override {
    if (!initialized_) return kAudioNotInitialized;
    if (!started_) return kSFalse;
    const AudioResult r = stream_->setRunning(false);
    if (AudioSucceeded(r)) started_ = false;
    return r;
  }

 private:
  // What both ways of initializing share: the flags, the format, the device
  // (a loopback records the endpoint's monitor) and the connect; `fill` sets
  // the buffer the caller asked for, or refuses it.
  template <typename Fill>
  AudioResult connectWith(uint32_t streamFlags, const WaveFormat& format, const Guid* session, Fill fill) {
    if ((streamFlags & ~(kStreamFlagLoopback | kStreamFlagRateAdjust)) != 0) return kAudioInvalidArg;
    const bool loopback = (streamFlags & kStreamFlagLoopback) != 0;
    if (loopback && flow_ == DataFlow::Capture) return kAudioWrongEndpointType;
    PulseStreamSetup setup;
    // The spec must be filled before `fill` runs, since both callers work out their frame counts
    // from its rate.
    if (!SpecOf(format, &setup.spec)) return kAudioUnsupportedFormat;
    try {
      setup.record = loopback || flow_ == DataFlow::Capture;
      setup.device = loopback ? device_.monitorSource : device_.name;
      setup.role = RoleOf(properties_);
      if (session != nullptr) setup.session = GuidText(*session);
      const AudioResult filled = fill(setup);
      if (!AudioSucceeded(filled)) return filled;
    } catch (const std::bad_alloc&) {
      return kAudioOutOfMemory;
    }
    const AudioResult r = stream_->connect(setup);
    if (AudioSucceeded(r)) {
      // Set only once the connect has succeeded; after any failure the client still counts as
      // uninitialized and its services stay refused.
      initialized_ = true;
      record_ = setup.record;
    }
    return r;
  }

  const std::shared_ptr<PulseStream> stream_;
  const DataFlow flow_;
  const PulseDevice device_;
  AudioClientProperties properties_;
  bool initialized_ = false;
  // Whether the stream records: true for capture endpoints and for loopback, so it can differ from
  // flow_.
  bool record_ = false;
  bool started_ = false;
};

}  // namespace

AudioResult ActivatePulseAudioClient(DataFlow flow, const std::string& device, AudioClientRef* client) {
  // Cleared first, so every failure below leaves the caller with an empty reference.
  client->reset();
  try {
    PulseLink& link = PulseLink::instance();
    PulseDevice info;
    {
      // The lock covers the wait for the server and the table lookup. The record is copied before
      // the lock is released, because `d` points into the link's table.
      PulseLink::Lock lock(link);
      if (AudioFailed(link.awaitUp(kPulseTimeoutMs))) return kAudioServiceNotRunning;
      const PulseDevice* d =
          flow == DataFlow::Render ? link.table().sink(device) : link.table().source(device);
      // A monitor source is not accepted as a capture endpoint; its sound is reached by a loopback
      // client on the sink.
      if (d == nullptr || (flow == DataFlow::Capture && d->monitor)) return kAudioNotFound;
      info = *d;
    }
    *client = std::make_shared<PulseAudioClient>(std::make_shared<PulseStream>(link), flow, std::move(info));
  } catch (const std::bad_alloc&) {
    return kAudioOutOfMemory;
  }
  return kAudioOk;
}

}  // namespace platform
