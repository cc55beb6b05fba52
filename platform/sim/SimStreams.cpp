// Streams and endpoint volume of the simulated audio world.
#include <algorithm>
#include <cstring>
#include <new>

#include "AudioWorldState.h"

namespace platform {
namespace sim {
namespace {

constexpr uint32_t kMaxCategory = 11;  // AudioCategory_Media is the last one
constexpr uint32_t kAllStreamOptions = 0x7;
constexpr int64_t kHundredNsPerSecond = 10000000;
constexpr uint32_t kPacketsPerSecond = 100;  // 10 ms packets unless the endpoint says otherwise

// Accepts 16-bit PCM and 32-bit float. The limit of eight channels matches the eight-float scratch
// arrays in the clients, and the blockAlign test (4 for 16-bit stereo) matters because buffers are
// sized by blockAlign but indexed by channel and sample size.
bool Usable(const WaveFormat& f) {
  const bool pcm16 = !f.isFloat() && f.bitsPerSample == 16;
  const bool float32 = f.isFloat() && f.bitsPerSample == 32;
  return (pcm16 || float32) && f.channels >= 1 && f.channels <= 8 && f.samplesPerSec >= 1000 &&
         f.samplesPerSec <= 384000 && f.blockAlign == f.channels * f.bitsPerSample / 8;
}

// Any mixBits other than 16 is reported as 32-bit float. Two channels at 48000 then give a
// blockAlign of 8 and 384000 bytes per second.
WaveFormat MixFormatOf(const SimEndpoint& e) {
  WaveFormat f;
  f.formatTag = kWaveFormatExtensible;
  f.channels = e.mixChannels;
  f.samplesPerSec = e.mixRate;
  f.bitsPerSample = e.mixBits == 16 ? 16 : 32;
  f.blockAlign = static_cast<uint16_t>(f.channels * f.bitsPerSample / 8);
  f.avgBytesPerSec = f.samplesPerSec * f.blockAlign;
  f.cbSize = kExtensibleSize;
  f.validBitsPerSample = f.bitsPerSample;
  f.channelMask = f.channels == 2 ? kChannelMaskStereo : 0;
  f.subFormat = e.mixBits == 16 ? SubFormat::Pcm : SubFormat::IeeeFloat;
  return f;
}

// One frame of `from` channels as `to` channels: the same channels, a mono
// frame spread, or the mean when the stream has one channel.
void MapFrame(const float* in, int from, float* out, int to) {
  if (from == to) {
    std::copy(in, in + from, out);
  } else if (to == 1) {
    float sum = 0.0f;
    for (int c = 0; c < from; ++c) sum += in[c];
    out[0] = sum / static_cast<float>(from);
  } else {
    // Missing channels repeat the last input channel and surplus ones are dropped: two channels to
    // four gives L, R, R, R, while four to two keeps the first two.
    for (int c = 0; c < to; ++c) out[c] = in[std::min(c, from - 1)];
  }
}

void StoreSample(float v, const WaveFormat& f, uint8_t* at) {
  if (f.isFloat()) {
    std::memcpy(at, &v, sizeof v);
  } else {
    const float scaled = std::clamp(v, -1.0f, 1.0f) * 32768.0f;
    // The second clamp is needed because 1.0 scales to 32768, one more than int16_t can hold; it
    // is stored as 32767, while -1.0 becomes exactly -32768.
    const int16_t s = static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
    std::memcpy(at, &s, sizeof s);
  }
}

// Inverse of StoreSample up to rounding: -32768 loads as -1.0 and 16384 as 0.5. The memcpy avoids
// reading a byte buffer through a pointer of another type.
float LoadSample(const WaveFormat& f, const uint8_t* at) {
  if (f.isFloat()) {
    float v;
    std::memcpy(&v, at, sizeof v);
    return v;
  }
  int16_t s;
  std::memcpy(&s, at, sizeof s);
  return static_cast<float>(s) / 32768.0f;
}

// What an audio client and its services share; they are facades over it.
struct StreamCore : Counted {
  StreamCore(std::shared_ptr<State> s, std::shared_ptr<Record> r)
      : Counted(std::move(s), &State::liveClients), record(std::move(r)) {}
  // Takes the world's lock, so the last reference to a core must not be dropped while that lock is
  // held. The log entry outlives the stream and is just marked stopped; logIndex is still -1 if
  // initialize never got that far.
  ~StreamCore() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (logIndex >= 0 && static_cast<size_t>(logIndex) < record->streams.size())
      record->streams[static_cast<size_t>(logIndex)].started = false;
  }
  State& state() { return *state_; }

  // Shared ownership keeps the record valid for the stream after the endpoint has left the system;
  // the calls then look at its gone flag.
  const std::shared_ptr<Record> record;
  bool initialized = false;
  bool capture = false;  // a capture or loopback stream
  bool loopback = false;
  bool started = false;
  bool propertiesSet = false;
  AudioClientProperties properties;
  WaveFormat format;
  uint32_t bufferFrames = 0;
  uint32_t packetFrames = 0;
  uint32_t outstanding = 0;  // frames of the packet or buffer handed out
  // True between a successful getBuffer and the matching releaseBuffer. It lives here, not in the
  // service, so two services from one client cannot both hold the buffer.
  bool taken = false;
  // Position of this stream in record->streams, or -1 before it is logged. Entries must not be
  // removed from the middle of that list, or the index would name another stream.
  int logIndex = -1;
  // This is the owning reference; the record's list holds a weak one, so the tap ends with the
  // stream.
  std::shared_ptr<LoopbackTap> tap;
  std::vector<uint8_t> bytes;  // capture packet or render buffer
  std::vector<float> frames;   // one buffer of frames at the endpoint's channel count

  // A loopback stream reads its own tap, so it does not compete with others. Plain capture streams
  // share the endpoint's queue: frames released by one are gone for the rest.
  std::deque<float>& source() { return loopback ? tap->frames : record->captureQueue; }
  // The queues hold single samples, so 960 floats from a stereo endpoint are 480 frames. The lower
  // bound of 1 prevents division by zero.
  uint32_t availableLocked() {
    const size_t channels = std::max<size_t>(1, record->data.mixChannels);
    return static_cast<uint32_t>(source().size() / channels);
  }
};

class SimCaptureClient final : public CaptureClient {
 public:
  explicit SimCaptureClient(std::shared_ptr<StreamCore> core) : core_(std::move(core)) {}
  // Copies one packet from the front of the queue into the core's byte buffer, converting channels
  // and sample type. The queue is left as it is until releaseBuffer, which does the removal.
  AudioResult getBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags) override {
    if (data == nullptr || frames == nullptr) return kAudioPointer;
    *data = nullptr;
    *frames = 0;
    if (flags != nullptr) *flags = 0;
    StreamCore& c = *core_;
    std::lock_guard<std::mutex> lock(c.state().mutex);
    if (c.record->gone) return kAudioDeviceInvalidated;
    if (AudioFailed(c.record->data.packetResult)) return c.record->data.packetResult;
    if (c.taken) return kAudioOutOfOrder;
    // Packets are handed out whole: with packetFrames at 480, 479 waiting frames still count as
    // empty.
    if (!c.started || c.availableLocked() < c.packetFrames) return kAudioBufferEmpty;
    const int from = c.record->data.mixChannels;
    const int to = c.format.channels;
    const size_t sampleBytes = c.format.bitsPerSample / 8;
    float mapped[8];
    for (uint32_t i = 0; i < c.packetFrames; ++i) {
      float in[8] = {};
      // The step between frames is the endpoint's full channel count, even though channels past
      // the eighth are not read; a smaller step would drift into the wrong frame.
      for (int ch = 0; ch < from && ch < 8; ++ch) in[ch] = c.source()[i * static_cast<size_t>(from) + ch];
      MapFrame(in, std::min(from, 8), mapped, to);
      for (int ch = 0; ch < to; ++ch)
        StoreSample(mapped[ch], c.format, &c.bytes[(i * static_cast<size_t>(to) + ch) * sampleBytes]);
    }
    c.taken = true;
    c.outstanding = c.packetFrames;
    c.state().countLocked(AudioCall::SubmitCapturePacket);
    *data = c.bytes.data();
    *frames = c.packetFrames;
    return kAudioOk;
  }
  // Releasing 0 frames leaves the packet queued, so the next getBuffer returns the same audio.
  // Otherwise the whole packet must be released. A wrong size leaves the packet held and the
  // caller can release again.
  AudioResult releaseBuffer(uint32_t frames) override {
    StreamCore& c = *core_;
    std::lock_guard<std::mutex> lock(c.state().mutex);
    if (!c.taken) return kAudioOutOfOrder;
    if (frames != 0 && frames != c.outstanding) return kAudioInvalidSize;
    c.taken = false;
    if (c.record->gone) return kAudioDeviceInvalidated;
    if (AudioFailed(c.record->data.releaseResult)) return c.record->data.releaseResult;
    if (frames != 0) {
      // Counted in the endpoint's channels, not the stream's: 480 frames from a stereo endpoint
      // remove 960 samples even if the client reads mono.
      const size_t samples = static_cast<size_t>(frames) * c.record->data.mixChannels;
      auto& q = c.source();
      // The queue can be shorter than at getBuffer when another capture stream on the endpoint has
      // released frames meanwhile, hence the bound.
      q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(std::min(samples, q.size())));
    }
    return kAudioOk;
  }
  AudioResult getNextPacketSize(uint32_t* frames) override {
    if (frames == nullptr) return kAudioPointer;
    StreamCore& c = *core_;
    std::lock_guard<std::mutex> lock(c.state().mutex);
    *frames = 0;
    if (c.record->gone) return kAudioDeviceInvalidated;
    *frames = c.started && c.availableLocked() >= c.packetFrames ? c.packetFrames : 0;
    return kAudioOk;
  }

 private:
  const std::shared_ptr<StreamCore> core_;
};

class SimRenderClient final : public RenderClient {
 public:
  explicit SimRenderClient(std::shared_ptr<StreamCore> core) : core_(std::move(core)) {}
  // The full buffer is offered on each call unless rendering is stalled, because releaseBuffer
  // delivers frames at once and nothing stays queued. A request for 0 frames succeeds with a null
  // pointer, yet still has to be released before the next getBuffer.
  AudioResult getBuffer(uint32_t frames, uint8_t** data) override {
    if (data == nullptr) return kAudioPointer;
    *data = nullptr;
    StreamCore& c = *core_;
    std::lock_guard<std::mutex> lock(c.state().mutex);
    if (c.record->gone) return kAudioDeviceInvalidated;
    if (AudioFailed(c.record->data.packetResult)) return c.record->data.packetResult;
    if (c.taken) return kAudioOutOfOrder;
    if (c.record->data.renderStalled || frames > c.bufferFrames) return kAudioBufferTooLarge;
    c.taken = true;
    c.outstanding = frames;
    if (frames > 0) *data = c.bytes.data();
    return kAudioOk;
  }
  AudioResult releaseBuffer(uint32_t frames, uint32_t flags) override {
    StreamCore& c = *core_;
    std::lock_guard<std::mutex> lock(c.state().mutex);
    if (!c.taken) return kAudioOutOfOrder;
    // Fewer frames than requested may be released, and the remainder is discarded. Too many is
    // refused with the buffer still held.
    if (frames > c.outstanding) return kAudioInvalidSize;
    c.taken = false;
    if (c.record->gone) return kAudioDeviceInvalidated;
    if (AudioFailed(c.record->data.releaseResult)) return c.record->data.releaseResult;
    const int from = c.format.channels;
    const int to = c.record->data.mixChannels;
    const size_t sampleBytes = c.format.bitsPerSample / 8;
    for (uint32_t i = 0; i < frames; ++i) {
      float in[8] = {};
      for (int ch = 0; ch < from && ch < 8; ++ch) {
        // Silent frames are delivered as zeros without reading the buffer, so the rendered frame
        // count still advances.
        in[ch] = (flags & kBufferFlagSilent) != 0
                     ? 0.0f
                     : LoadSample(c.format, &c.bytes[(i * static_cast<size_t>(from) + ch) * sampleBytes]);
      }
      // c.frames has room for bufferFrames at the endpoint's channel count. The index stays inside
      // because frames is at most outstanding, which getBuffer limited to bufferFrames.
      MapFrame(in, std::min(from, 8), &c.frames[i * static_cast<size_t>(to)], to);
    }
    if (frames > 0) {
      DeliverRenderedLocked(*c.record, c.frames.data(), frames);
      c.state().countLocked(AudioCall::RenderPacket);
    }
    return kAudioOk;
  }

 private:
  const std::shared_ptr<StreamCore> core_;
};

class SimAudioClient final : public AudioClient {
 public:
  explicit SimAudioClient(std::shared_ptr<StreamCore> core) : core_(std::move(core)) {}

  AudioResult getMixFormat(WaveFormat* format) override {
    if (format == nullptr) return kAudioPointer;
    std::lock_guard<std::mutex> lock(core_->state().mutex);
    if (AudioFailed(core_->record->data.mixFormatResult)) return core_->record->data.mixFormatResult;
    *format = MixFormatOf(core_->record->data);
    return kAudioOk;
  }

  // Has to come before initialize, which copies the properties into the stream log. Refused calls
  // are counted as well.
  AudioResult setClientProperties(const AudioClientProperties& properties) override {
    StreamCore& c = *core_;
    std::lock_guard<std::mutex> lock(c.state().mutex);
    c.state().countLocked(AudioCall::SetClientProperties);
    if (c.initialized) return kAudioAlreadyInitialized;
    if (AudioFailed(c.record->data.propertiesResult)) return c.record->data.propertiesResult;
    // Rejects a size field other than 16, a category above kMaxCategory and any option bit outside
    // the mask.
    if (properties.size != 16 || properties.category > kMaxCategory ||
        (properties.options & ~kAllStreamOptions) != 0)
      return kAudioInvalidArg;
    c.properties = properties;
    c.propertiesSet = true;
    return kAudioOk;
  }

  AudioResult initialize(ShareMode mode, uint32_t streamFlags, int64_t bufferDuration, int64_t periodicity,
                         const WaveFormat& format, const Guid* session) override {
    return init(mode, streamFlags, bufferDuration, periodicity, format, session, 0);
  }

  AudioResult initializeSharedAudioStream(uint32_t streamFlags, uint32_t periodFrames,
                                          const WaveFormat& format, const Guid* session) override {
    // Also rules out a zero sample rate, since no period can be at least 1 and at most 0; the
    // division below relies on that.
    if (periodFrames == 0 || periodFrames > format.samplesPerSec) return kAudioInvalidArg;
    // Rounds up so that the conversion back to frames in init does not fall short. For example,
    // 100 frames at 44100 Hz are 22675.7 units and become 22676.
    const int64_t duration =
        (static_cast<int64_t>(periodFrames) * kLowLatencyBufferPeriods * kHundredNsPerSecond +
         format.samplesPerSec - 1) /
        format.samplesPerSec;
    return init(ShareMode::Shared, streamFlags, duration, 0, format, session, periodFrames);
  }

  // Render streams report 0. A capture stream with 480 frames waiting at 48000 Hz reports 10000
  // microseconds.
  AudioResult getCurrentLatency(int64_t* microseconds) override {
    if (microseconds == nullptr) return kAudioPointer;
    *microseconds = 0;
    std::lock_guard<std::mutex> lock(core_->state().mutex);
    if (!core_->initialized) return kAudioNotInitialized;
    // Nothing is clocked here: the delay is what waits in the stream.
    const uint32_t waiting = core_->capture ? core_->availableLocked() : 0;
    *microseconds =
        static_cast<int64_t>(waiting) * 1000000 / std::max<uint32_t>(1, core_->format.samplesPerSec);
    return kAudioOk;
  }

  // Capture reports the packet size and render the buffer size, the same unit that each service
  // hands out.
  AudioResult getGrantedBuffer(uint32_t* frames) override {
    if (frames == nullptr) return kAudioPointer;
    std::lock_guard<std::mutex> lock(core_->state().mutex);
    if (!core_->initialized) return kAudioNotInitialized;
    *frames = core_->capture ? core_->packetFrames : core_->bufferFrames;
    return kAudioOk;
  }

 private:
  // Shared by both initialize calls; periodFrames is 0 when the caller named no period. The
  // attempt is counted before any check, and planned failures are tested ahead of the arguments,
  // so even a bad request uses one up.
  AudioResult init(ShareMode mode, uint32_t streamFlags, int64_t bufferDuration, int64_t periodicity,
                   const WaveFormat& format, const Guid* session, uint32_t periodFrames) {
    StreamCore& c = *core_;
    std::lock_guard<std::mutex> lock(c.state().mutex);
    c.state().countLocked(AudioCall::Initialize);
    if (c.initialized) return kAudioAlreadyInitialized;
    if (c.state().serverDown) return kAudioServiceNotRunning;
    if (c.record->gone) return kAudioDeviceInvalidated;
    SimEndpoint& e = c.record->data;
    const bool loopback = (streamFlags & kStreamFlagLoopback) != 0;
    if (loopback && e.flow != DataFlow::Render) return kAudioWrongEndpointType;
    // A positive count is used up by failing calls: with 2, two calls fail and the third goes on.
    // A negative count is not decremented and keeps failing.
    if (e.initializeFailures != 0 && AudioFailed(e.initializeResult)) {
      if (e.initializeFailures > 0) --e.initializeFailures;
      return e.initializeResult;
    }
    if (mode != ShareMode::Shared || periodicity != 0 || bufferDuration <= 0) return kAudioInvalidArg;
    if (!Usable(format)) return kAudioUnsupportedFormat;
    try {
      c.format = format;
      c.loopback = loopback;
      c.capture = loopback || e.flow == DataFlow::Capture;
      // The endpoint's own setting wins over the requested duration. Otherwise the duration is
      // rounded up to whole frames: 100000 units at 44100 Hz give 441 frames, and 100001 give 442.
      c.bufferFrames =
          e.bufferFrames != 0
              ? e.bufferFrames
              : static_cast<uint32_t>((bufferDuration * format.samplesPerSec + kHundredNsPerSecond - 1) /
                                      kHundredNsPerSecond);
      // Order of choice: the endpoint's setting, the requested period, then a hundredth of the
      // sample rate, such as 441 frames at 44100 Hz.
      c.packetFrames = e.packetFrames != 0 ? e.packetFrames
                       : periodFrames != 0 ? periodFrames
                                           : std::max(1u, format.samplesPerSec / kPacketsPerSecond);
      // Both buffers are sized once here, so pointers returned by getBuffer stay valid while the
      // core lives. Capture needs room for one packet, render for the whole buffer.
      const uint32_t frames = c.capture ? c.packetFrames : c.bufferFrames;
      c.bytes.assign(static_cast<size_t>(frames) * format.blockAlign, 0);
      c.frames.assign(static_cast<size_t>(frames) * std::max<uint16_t>(1, e.mixChannels), 0.0f);
      // The tap starts to collect here, not at start(), so audio rendered in between is already
      // waiting when the stream starts.
      if (loopback) {
        c.tap = std::make_shared<LoopbackTap>();
        c.record->taps.push_back(c.tap);
      }
      SimStream logged;
      logged.loopback = loopback;
      logged.flags = streamFlags;
      logged.bufferDuration = bufferDuration;
      logged.format = format;
      logged.propertiesSet = c.propertiesSet;
      logged.properties = c.properties;
      logged.hasSession = session != nullptr;
      logged.periodFrames = periodFrames;
      if (session != nullptr) logged.session = *session;
      c.logIndex = static_cast<int>(c.record->streams.size());
      c.record->streams.push_back(logged);
    } catch (const std::bad_alloc&) {
      return kAudioOutOfMemory;
    }
    // Set last, so that a failed allocation leaves the client uninitialized and initialize may be
    // called again.
    c.initialized = true;
    return kAudioOk;
  }

 public:
  AudioResult getBufferSize(uint32_t* frames) override {
    if (frames == nullptr) return kAudioPointer;
    std::lock_guard<std::mutex> lock(core_->state().mutex);
    if (!core_->initialized) return kAudioNotInitialized;
    if (AudioFailed(core_->record->data.bufferSizeResult)) return core_->record->data.bufferSizeResult;
    *frames = core_->bufferFrames;
    return kAudioOk;
  }

  AudioResult getCurrentPadding(uint32_t* frames) override {
    if (frames == nullptr) return kAudioPointer;
    StreamCore& c = *core_;
    std::lock_guard<std::mutex> lock(c.state().mutex);
    if (!c.initialized) return kAudioNotInitialized;
    if (c.record->gone) return kAudioDeviceInvalidated;
    // Capture padding is limited to the buffer size although the queue itself has no limit. Render
    // padding is either empty or, when stalled, completely full.
    if (c.capture) {
      *frames = std::min(c.availableLocked(), c.bufferFrames);
    } else {
      *frames = c.record->data.renderStalled ? c.bufferFrames : 0;
    }
    return kAudioOk;
  }

  AudioResult getCaptureClient(CaptureClientRef* client) override {
    if (client == nullptr) return kAudioPointer;
    client->reset();
    // Asks for a stream that reads. Each successful call makes a new service over the same core,
    // so they share the held packet and the started flag.
    const AudioResult r = serviceCheck(true);
    if (AudioFailed(r)) return r;
    *client = std::make_shared<SimCaptureClient>(core_);
    return kAudioOk;
  }

  AudioResult getRenderClient(RenderClientRef* client) override {
    if (client == nullptr) return kAudioPointer;
    client->reset();
    const AudioResult r = serviceCheck(false);
    if (AudioFailed(r)) return r;
    *client = std::make_shared<SimRenderClient>(core_);
    return kAudioOk;
  }

  AudioResult start() override { return setStarted(true); }
  AudioResult stop() override { return setStarted(false); }

 private:
  // The stream's direction is fixed by initialize, so this fails before it. A loopback stream
  // counts as capture, although its endpoint renders.
  AudioResult serviceCheck(bool capture) {
    std::lock_guard<std::mutex> lock(core_->state().mutex);
    if (!core_->initialized) return kAudioNotInitialized;
    if (AudioFailed(core_->record->data.serviceResult)) return core_->record->data.serviceResult;
    return core_->capture == capture ? kAudioOk : kAudioNoInterface;
  }

  // Starting twice is an error, while stopping a stopped stream returns kSFalse. Neither call
  // clears waiting frames. The started flag is mirrored in the log; logIndex is valid there
  // because initialized is set after the entry is added.
  AudioResult setStarted(bool start) {
    StreamCore& c = *core_;
    std::lock_guard<std::mutex> lock(c.state().mutex);
    if (!c.initialized) return kAudioNotInitialized;
    if (start && c.started) return kAudioNotStopped;
    if (!start && !c.started) return kSFalse;
    c.started = start;
    c.record->streams[static_cast<size_t>(c.logIndex)].started = start;
    return kAudioOk;
  }

  const std::shared_ptr<StreamCore> core_;
};

// Works directly on the endpoint's record, so a level set through one object is seen by others on
// the same record.
class SimEndpointVolume final : public EndpointVolume {
 public:
  SimEndpointVolume(std::shared_ptr<State> state, std::shared_ptr<Record> record)
      : state_(std::move(state)), record_(std::move(record)) {}
  AudioResult getVolumeRange(float* minDb, float* maxDb, float* stepDb) override {
    if (minDb == nullptr || maxDb == nullptr || stepDb == nullptr) return kAudioPointer;
    std::lock_guard<std::mutex> lock(state_->mutex);
    *minDb = record_->data.volumeMinDb;
    *maxDb = record_->data.volumeMaxDb;
    *stepDb = record_->data.volumeStepDb;
    return kAudioOk;
  }
  AudioResult getMasterVolumeLevel(float* levelDb) override {
    if (levelDb == nullptr) return kAudioPointer;
    std::lock_guard<std::mutex> lock(state_->mutex);
    *levelDb = record_->data.volumeLevelDb;
    return kAudioOk;
  }
  AudioResult setMasterVolumeLevel(float levelDb) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->countLocked(AudioCall::SetMasterVolumeLevel);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(levelDb >= record_->data.volumeMinDb && levelDb <= record_->data.volumeMaxDb))
      return kAudioInvalidArg;
    record_->data.volumeLevelDb = levelDb;
    return kAudioOk;
  }
  AudioResult getMute(bool* muted) override {
    if (muted == nullptr) return kAudioPointer;
    std::lock_guard<std::mutex> lock(state_->mutex);
    *muted = record_->data.muted;
    return kAudioOk;
  }

 private:
  const std::shared_ptr<State> state_;
  const std::shared_ptr<Record> record_;
};

// Whether the record is still in the system.
bool PresentLocked(const State& state, const std::shared_ptr<Record>& record) {
  // Compares record pointers, not ids. A restored virtual device keeps its id but gets a new
  // record, and its old record then counts as absent.
  return std::find(state.endpoints.begin(), state.endpoints.end(), record) != state.endpoints.end();
}

}  // namespace

AudioResult ActivateSimAudioClient(const std::shared_ptr<State>& state, const std::shared_ptr<Record>& record,
                                   AudioClientRef* client) {
  state->count(AudioCall::ActivateAudioClient);
  if (client == nullptr) return kAudioPointer;
  // Must stay ahead of the lock: dropping the caller's previous client can run ~StreamCore, which
  // takes the same mutex.
  client->reset();
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (AudioFailed(record->data.activateClientResult)) return record->data.activateClientResult;
    if (state->serverDown) return kAudioServiceNotRunning;
    if (record->gone || !PresentLocked(*state, record)) return kAudioNotFound;
  }
  // The lock is released by now because the new core counts itself under it.
  try {
    *client = std::make_shared<SimAudioClient>(std::make_shared<StreamCore>(state, record));
  } catch (const std::bad_alloc&) {
    return kAudioOutOfMemory;
  }
  return kAudioOk;
}

AudioResult ActivateSimEndpointVolume(const std::shared_ptr<State>& state,
                                      const std::shared_ptr<Record>& record, EndpointVolumeRef* volume) {
  state->count(AudioCall::ActivateEndpointVolume);
  if (volume == nullptr) return kAudioPointer;
  volume->reset();
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    // A planned result takes precedence over a stopped server, which in turn takes precedence over
    // a missing endpoint.
    if (AudioFailed(record->data.activateVolumeResult)) return record->data.activateVolumeResult;
    if (state->serverDown) return kAudioServiceNotRunning;
    if (record->gone || !PresentLocked(*state, record)) return kAudioNotFound;
  }
  *volume = std::make_shared<SimEndpointVolume>(state, record);
  return kAudioOk;
}

// Call with the world's lock held. The samples are interleaved at the record's own channel count
// and go to the rendered history, to each live loopback tap and, if this endpoint feeds another,
// to that one's capture queue.
void DeliverRenderedLocked(Record& record, const float* frames, size_t frameCount) {
  const size_t samples = frameCount * record.data.mixChannels;
  record.rendered.insert(record.rendered.end(), frames, frames + samples);
  for (auto it = record.taps.begin(); it != record.taps.end();) {
    if (auto tap = it->lock()) {
      tap->frames.insert(tap->frames.end(), frames, frames + samples);
      ++it;
    } else {
      // Taps of closed streams are dropped here, at the next delivery after the stream ends.
      it = record.taps.erase(it);
    }
  }
  if (auto target = record.feeds.lock()) {
    const int from = record.data.mixChannels;
    const int to = target->data.mixChannels;
    float mapped[8];
    for (size_t i = 0; i < frameCount; ++i) {
      // Converts to the target's channel count, so stereo audio reaches a mono microphone as the
      // mean of both channels. Sample rates are not converted.
      MapFrame(frames + i * static_cast<size_t>(from), std::min(from, 8), mapped, std::min(to, 8));
      target->captureQueue.insert(target->captureQueue.end(), mapped, mapped + std::min(to, 8));
    }
  }
}

// The samples must already be interleaved at the endpoint's channel count, as nothing is converted
// here. An unknown id is ignored.
void AudioWorld::pushCapture(const std::wstring& id, const std::vector<float>& frames) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (auto r = state_->findLocked(id))
    r->captureQueue.insert(r->captureQueue.end(), frames.begin(), frames.end());
}

// Counts the endpoint's shared queue; frames waiting in loopback taps are not included.
size_t AudioWorld::pendingCaptureFrames(const std::wstring& id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto r = state_->findLocked(id);
  return r ? r->captureQueue.size() / std::max<size_t>(1, r->data.mixChannels) : 0;
}

// Returns a copy, which the caller can read without the lock. The history grows with each delivery
// until clearRendered.
std::vector<float> AudioWorld::rendered(const std::wstring& id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto r = state_->findLocked(id);
  return r ? r->rendered : std::vector<float>();
}

size_t AudioWorld::renderedFrames(const std::wstring& id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto r = state_->findLocked(id);
  return r ? r->rendered.size() / std::max<size_t>(1, r->data.mixChannels) : 0;
}

void AudioWorld::clearRendered(const std::wstring& id) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (auto r = state_->findLocked(id)) r->rendered.clear();
}

// Lists streams in the order they were initialized, including stopped and closed ones.
std::vector<SimStream> AudioWorld::streams(const std::wstring& id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto r = state_->findLocked(id);
  return r ? r->streams : std::vector<SimStream>();
}

}  // namespace sim
}  // namespace platform
