// Audio streams on endpoints, modelled on the Core Audio calls the stream
// player makes: IAudioClient2 (activate, mix format, client properties,
// initialise in shared mode, buffer size, padding, services, start, stop),
// IAudioCaptureClient and IAudioRenderClient (packet access) and
// IAudioEndpointVolume (range in dB, master level, mute).
//
// Ownership and results follow Endpoints.h: objects are std::shared_ptr
// (holding one is holding a reference), calls return an AudioResult judged by
// its sign, out arguments are filled on success and reset on failure.
//
// Threads: one stream object (client and its services) is used by one thread
// at a time; different objects may be used from different threads at once.
//
// Real time: the packet calls (CaptureClient::getBuffer/releaseBuffer/
// getNextPacketSize, RenderClient::getBuffer/releaseBuffer,
// AudioClient::getCurrentPadding) allocate nothing and never block: they work
// on a buffer the backend allocated at initialize. Everything else may take
// time (bounded: an absent or silent server costs at most a few seconds).
//
// Linux backend (PulseAudio or PipeWire's pulse server):
// - every client, stream and volume of the process runs on its one
//   connection to the server (activation fails for a missing server or
//   device); a client and its services own one stream, torn down when the
//   last of them is released, after the server has ended it. Capture is a
//   record stream on the endpoint's source, loopback (a render endpoint
//   activated with kStreamFlagLoopback) a record stream on its sink's
//   monitor, render a playback stream on its sink; a stream is never moved
//   to another device, so a device that goes fails its streams (a lost
//   stream: kAudioDeviceInvalidated, never "no data yet") and its owner
//   makes a new one when the device is back;
// - the mix format is 32-bit float at the device's rate and channel count
//   (what a shared-mode mix format is); initialize takes 16-bit PCM or
//   32-bit float at any rate from 8000 to 192000 Hz and lets the server
//   convert; exclusive mode: kAudioExclusiveModeNotAllowed; stream flags
//   other than loopback and rate adjust: kAudioInvalidArg;
// - capture packets are 10 ms; a capture buffer that overflows drops what
//   comes and marks the next packet kBufferFlagDataDiscontinuity. Released
//   render packets go to the server when it asks, which keeps about 40 ms
//   queued ahead of the device; a render stream starts playing, and after
//   running dry starts again, only once 150 ms are released (or half its
//   buffer), a margin beyond the paths' 100 ms chunks, or once what was
//   released has waited 150 ms (PulseStream.h);
// - client properties and the audio session have no meaning to the server
//   beyond stream properties: the raw option becomes media.role
//   "production", a speech or communications category "phone", any other
//   category no role at all (PulseAudio's role-cork module would pause a
//   "music" stream while a call runs); the session GUID becomes the stream
//   property "silonnxlib.session" so that streams of one session can be
//   told apart; application.name is the library's ("SILonnxLib"); neither is
//   ever refused;
// - kStreamFlagRateAdjust is accepted and ignored (the server resamples);
// - a server that cannot be reached, or goes away, makes every later call
//   fail with kAudioServiceNotRunning (packet calls: kAudioDeviceInvalidated;
//   a device that goes away while the server stays: kAudioDeviceInvalidated
//   too); no call waits longer than the connection timeout;
// - endpoint volume: the master level is the source's volume in dB
//   (pa_sw_volume_to_dB of its average, read inside kVolumeMinDb..kVolumeMaxDb),
//   step 1 dB; on a render endpoint it is the sink's volume and mute, so the
//   mute of a loopback source is the sink's mute. Reads come from the
//   connection's device table, writes are sent without waiting.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/audio/Result.h"

namespace platform {

// AUDCLNT_SHAREMODE.
enum class ShareMode { Shared = 0, Exclusive = 1 };

// AUDCLNT_STREAMFLAGS_* the player uses.
constexpr uint32_t kStreamFlagLoopback = 0x00020000;
constexpr uint32_t kStreamFlagRateAdjust = 0x00100000;

// AUDCLNT_BUFFERFLAGS_*: packet flags of a capture packet, and the silent
// flag a render packet may be released with.
constexpr uint32_t kBufferFlagDataDiscontinuity = 0x1;
constexpr uint32_t kBufferFlagSilent = 0x2;

// WAVE_FORMAT_* tags and the sub-formats of WAVE_FORMAT_EXTENSIBLE.
constexpr uint16_t kWaveFormatPcm = 0x0001;
constexpr uint16_t kWaveFormatIeeeFloat = 0x0003;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
enum class SubFormat { None = 0, Pcm = 1, IeeeFloat = 3 };  // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT
constexpr uint16_t kExtensibleSize = 22;                    // cbSize of WAVEFORMATEXTENSIBLE
constexpr uint32_t kChannelMaskStereo = 0x3;                // front left | front right

// WAVEFORMATEX with the WAVEFORMATEXTENSIBLE extension (meaningful when
// formatTag is kWaveFormatExtensible and cbSize kExtensibleSize).
struct WaveFormat {
  uint16_t formatTag = kWaveFormatPcm;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t cbSize = 0;
  uint16_t validBitsPerSample = 0;
  uint32_t channelMask = 0;
  SubFormat subFormat = SubFormat::None;

  // Whether the samples are IEEE floats (by tag or sub-format).
  bool isFloat() const {
    return formatTag == kWaveFormatIeeeFloat ||
           (formatTag == kWaveFormatExtensible && subFormat == SubFormat::IeeeFloat);
  }
};

// AUDIO_STREAM_CATEGORY values the player passes.
constexpr uint32_t kAudioCategoryOther = 0;
constexpr uint32_t kAudioCategorySpeech = 9;
// AUDCLNT_STREAMOPTIONS.
constexpr uint32_t kStreamOptionNone = 0;
constexpr uint32_t kStreamOptionRaw = 1;

// AudioClientProperties (cbSize 16).
struct AudioClientProperties {
  uint32_t size = 16;
  bool isOffload = false;
  uint32_t category = kAudioCategoryOther;
  uint32_t options = kStreamOptionNone;
};

// A GUID, for the audio session a render stream joins.
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

// AUDCLNT_* results of the stream calls.
constexpr AudioResult kAudioBufferEmpty = static_cast<AudioResult>(0x08890001u);  // S: no capture packet
constexpr AudioResult kAudioNotInitialized = static_cast<AudioResult>(0x88890001u);
constexpr AudioResult kAudioAlreadyInitialized = static_cast<AudioResult>(0x88890002u);
constexpr AudioResult kAudioWrongEndpointType = static_cast<AudioResult>(0x88890003u);
constexpr AudioResult kAudioDeviceInvalidated = static_cast<AudioResult>(0x88890004u);
constexpr AudioResult kAudioNotStopped = static_cast<AudioResult>(0x88890005u);
constexpr AudioResult kAudioBufferTooLarge = static_cast<AudioResult>(0x88890006u);
constexpr AudioResult kAudioOutOfOrder = static_cast<AudioResult>(0x88890007u);
constexpr AudioResult kAudioUnsupportedFormat = static_cast<AudioResult>(0x88890008u);
constexpr AudioResult kAudioInvalidSize = static_cast<AudioResult>(0x88890009u);
constexpr AudioResult kAudioExclusiveModeNotAllowed = static_cast<AudioResult>(0x8889000Eu);
constexpr AudioResult kAudioBufferSizeError = static_cast<AudioResult>(0x88890016u);

// Low-latency streams (initializeSharedAudioStream): the render target and
// the client buffer in periods, and the most a render stream's rate is
// nudged to hold its target, in parts per million.
constexpr uint32_t kLowLatencyPeriods = 2;
constexpr uint32_t kLowLatencyBufferPeriods = 25;
constexpr uint32_t kRateNudgePpm = 5000;

// Master volume range the Linux backend offers, in dB.
constexpr float kVolumeMinDb = -60.0f;
constexpr float kVolumeMaxDb = 0.0f;
constexpr float kVolumeStepDb = 1.0f;

// IAudioCaptureClient.
class CaptureClient {
 public:
  virtual ~CaptureClient() = default;
  // GetBuffer: the next packet, *data valid until releaseBuffer. No packet
  // ready: kAudioBufferEmpty with *frames 0 and *data null (a success). A
  // packet must be released (whole, or 0 frames to keep it for the next
  // GetBuffer) before the next one is taken: kAudioOutOfOrder otherwise.
  // flags may be null.
  virtual AudioResult getBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags) = 0;
  // ReleaseBuffer: frames is 0 or the packet's frame count
  // (kAudioInvalidSize otherwise); without a packet taken kAudioOutOfOrder.
  virtual AudioResult releaseBuffer(uint32_t frames) = 0;
  // GetNextPacketSize: frames in the next packet, 0 when none is ready.
  virtual AudioResult getNextPacketSize(uint32_t* frames) = 0;
};

// IAudioRenderClient.
class RenderClient {
 public:
  virtual ~RenderClient() = default;
  // GetBuffer: room for frames frames in the stream's buffer. More frames
  // than the buffer size less the padding: kAudioBufferTooLarge; a buffer
  // already taken and not released: kAudioOutOfOrder. frames 0 succeeds with
  // *data null.
  virtual AudioResult getBuffer(uint32_t frames, uint8_t** data) = 0;
  // ReleaseBuffer: queues the first frames of the buffer taken (at most the
  // frames asked for: kAudioInvalidSize otherwise); kBufferFlagSilent
  // queues silence instead of the data.
  virtual AudioResult releaseBuffer(uint32_t frames, uint32_t flags) = 0;
};

// IAudioEndpointVolume, for the capture endpoint (or the render endpoint
// recorded in loopback) it was activated on.
class EndpointVolume {
 public:
  virtual ~EndpointVolume() = default;
  // GetVolumeRange: minimum, maximum and step in dB.
  virtual AudioResult getVolumeRange(float* minDb, float* maxDb, float* stepDb) = 0;
  // GetMasterVolumeLevel / SetMasterVolumeLevel, in dB; a level outside the
  // range is refused with kAudioInvalidArg.
  virtual AudioResult getMasterVolumeLevel(float* levelDb) = 0;
  virtual AudioResult setMasterVolumeLevel(float levelDb) = 0;
  // GetMute.
  virtual AudioResult getMute(bool* muted) = 0;
};

using CaptureClientRef = std::shared_ptr<CaptureClient>;
using RenderClientRef = std::shared_ptr<RenderClient>;
using EndpointVolumeRef = std::shared_ptr<EndpointVolume>;

// IAudioClient2.
class AudioClient {
 public:
  virtual ~AudioClient() = default;
  // GetMixFormat: the shared-mode format of the endpoint (for a loopback
  // client, of the render endpoint).
  virtual AudioResult getMixFormat(WaveFormat* format) = 0;
  // SetClientProperties, before initialize (kAudioAlreadyInitialized after).
  // kAudioInvalidArg for a size other than 16 or an unknown category or option.
  virtual AudioResult setClientProperties(const AudioClientProperties& properties) = 0;
  // Initialize. bufferDuration in 100-ns units (the buffer holds at least
  // that long at the format's rate), periodicity 0 in shared mode.
  // kStreamFlagLoopback on a capture endpoint: kAudioWrongEndpointType.
  // A format the backend cannot take: kAudioUnsupportedFormat. session may
  // be null (the default session). Once initialised, again:
  // kAudioAlreadyInitialized.
  virtual AudioResult initialize(ShareMode mode, uint32_t streamFlags, int64_t bufferDuration,
                                 int64_t periodicity, const WaveFormat& format, const Guid* session) = 0;
  // InitializeSharedAudioStream (IAudioClient3): a shared stream of small
  // periods, for low latency. A capture stream delivers packets of
  // periodFrames; a render stream keeps kLowLatencyPeriods periods queued
  // in the server (its target), starts playing once that much is released
  // and, after running dry, again once it is back at the target, never
  // beyond; with kStreamFlagRateAdjust it holds that queue against a
  // producer on another clock by nudging its rate (at most kRateNudgePpm),
  // and a capture stream likewise holds what waits for its client against
  // the client's pace.
  // The client buffer holds kLowLatencyBufferPeriods periods. Results as
  // for initialize; periodFrames 0 or above a second: kAudioInvalidArg.
  virtual AudioResult initializeSharedAudioStream(uint32_t streamFlags, uint32_t periodFrames,
                                                  const WaveFormat& format, const Guid* session) = 0;
  // The stream's delay now, in microseconds, from the server's latency
  // reports: for capture, from the device to what the client has not taken
  // yet; for render, from what the client released to the device's output.
  // kAudioNotInitialized before initialize, kAudioFail until the first
  // report came.
  virtual AudioResult getCurrentLatency(int64_t* microseconds) = 0;
  // What the server granted: its buffer for the stream (a render stream's
  // target, a capture stream's fragment), in frames.
  virtual AudioResult getGrantedBuffer(uint32_t* frames) = 0;
  // GetBufferSize: the buffer's size in frames (after initialize).
  virtual AudioResult getBufferSize(uint32_t* frames) = 0;
  // GetCurrentPadding: frames queued and not yet played (render), or
  // captured and not yet read (capture).
  virtual AudioResult getCurrentPadding(uint32_t* frames) = 0;
  // GetService(IAudioCaptureClient) / GetService(IAudioRenderClient): after
  // initialize (kAudioNotInitialized before); the service of the other
  // direction (a capture service of a render stream, and back): kAudioNoInterface.
  virtual AudioResult getCaptureClient(CaptureClientRef* client) = 0;
  virtual AudioResult getRenderClient(RenderClientRef* client) = 0;
  // Start / Stop. Start of a started stream: kAudioNotStopped; stop of a
  // stopped one succeeds with kSFalse.
  virtual AudioResult start() = 0;
  virtual AudioResult stop() = 0;
};

using AudioClientRef = std::shared_ptr<AudioClient>;

}  // namespace platform
