// AudioStream: joins one source of audio (a capture endpoint or a WAV file) to
// one sink (a render endpoint, a WAV recording, or nothing) for a processing
// thread, which reads and writes mono float blocks at the stream's rate.
//
// Between the two ends it keeps two byte rings of floats, converts the
// endpoints' frames to and from mono floats, renders in chunks of 100 ms
// (each followed by a pause of sleepMs, which paces the thread), measures peak
// levels and steers the capture endpoint's master volume (down a step when
// the recent peak is above 0.75, up a step every 20 blocks when it is below
// 0.25).
//
// A file source read for a device sink is paced: it never runs more than
// 200 ms ahead of the playback.
//
// With a low-latency period the pacing is the capture's: no pre-roll, each
// block goes to the sink as it is written, without a pause, and the
// player's streams have small periods (the server keeps a few of them
// queued) and wait for endpoints instead of pausing. A read waiting for the
// next packet sleeps until shortly before it is due, then looks for it every
// millisecond.
//
// One processing thread uses a stream; the path stop sets `abort` from the
// host thread (it ends a render retry loop) and destroys the stream only after
// that thread ended. Buffers are made once and reused by every re-open: the
// block calls allocate nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "WASAPIPlayer.h"
#include "engine/EngineLimits.h"
#include "streams/RingBuffer.h"

// Source and sink types.
constexpr int32_t kStreamFile = 0;
constexpr int32_t kStreamDevice = 1;
constexpr int32_t kStreamDeviceOther = 2;  // a device source no path uses
constexpr int32_t kStreamNone = 3;

class AudioStream {
 public:
  AudioStream();
  // Closes the player and releases every buffer and ring.
  ~AudioStream();
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  // Opens the source and the sink at `rate`. False only for a file source
  // that cannot be read or has another rate (a line on the standard output
  // says so); a device that cannot be opened shows later as failing reads
  // and writes.
  bool Open(int32_t sourceType, const wchar_t* sourceName, int32_t sinkType, const wchar_t* sinkName,
            unsigned sleepMilliseconds, unsigned rate);
  // *count samples wanted; on success *block holds *count samples (fewer at
  // the end of a file) and stays valid until the next call. A device source
  // is retried `retries` times, 2 ms apart, before giving up.
  bool ReadBlock(float** block, int* count, int retries);
  // Takes *count samples to the sink. False from the fifth consecutive render
  // failure on, or when a recording is full (*count 0).
  bool WriteBlock(const float* block, int* count);
  // Drops what a device source captured while the stream was not read (its
  // opening, a replay, a restart's pauses): read on, it would keep the path
  // late by that much for good and flood the sink with it. The paths call it
  // for all their streams at once when their initialisation is done, so that
  // they start in step (the echo reference with the microphone).
  void DropStaleCapture();
  // A device end whose stream went away (unplugged, the server lost) or was
  // not there at Open; the owner opens the stream again to take it back.
  bool SourceLost() const {
    return (sourceType == kStreamDevice || sourceType == kStreamDeviceOther) && player.captureLost;
  }
  bool SinkLost() const { return sinkType == kStreamDevice && player.renderLost; }
  // Opens the device source (named `name`, which may be another endpoint
  // than before), or the device sink, anew, leaving the other end as it is:
  // how a path takes back a device it lost without disturbing the rest (the
  // virtual microphone it renders into keeps its stream). Quick when the
  // endpoint is listed: the player then waits for nothing.
  void ReopenSource(const wchar_t* name);
  void ReopenSink(const wchar_t* name);
  // How late the stream delivers what its source captured, at its sink, in
  // microseconds: the players' latency reports and what waits in the rings
  // (the processing between is the owner's to add). -1 without a report.
  int64_t DelayUs();

  // Low latency: the period of the path's blocks in frames (0: the chunked
  // pacing). Set by the owner before Open.
  uint32_t lowLatencyPeriod = 0;
  // The next Open waits for listed endpoints instead of pausing: a path
  // taking back a device it lost (then cleared).
  bool quickOpen = false;

  std::atomic<bool> abort;
  float recordSeconds;
  char sourceName[kStreamNameBytes];
  char sinkName[kStreamNameBytes];
  uint32_t renderFailCount;
  std::unique_ptr<RingBuffer> captureRing;
  std::unique_ptr<RingBuffer> renderRing;
  int32_t chunk;
  std::unique_ptr<float[]> staging;
  int32_t sourceType;
  int32_t sinkType;
  WASAPIPlayer player;
  uint32_t sleepMs;
  uint32_t requestedRate;
  uint32_t rate;
  uint16_t fileBits;
  uint16_t fileChannels;
  uint16_t captureChannels;
  uint16_t captureBits;
  uint16_t deviceRate;
  uint16_t renderChannels;
  uint32_t sampleCount;
  float** fileChannelData;
  float* fileData;
  std::unique_ptr<float[]> recordBuffer;
  uint32_t filePos;
  uint32_t recordPos;
  const char* sourceFileName;
  const char* sinkFileName;
  const wchar_t* sourceDeviceName;
  const wchar_t* sinkDeviceName;
  bool opened;
  std::unique_ptr<uint8_t[]> renderBytes;
  std::unique_ptr<uint8_t[]> captureRaw;
  std::unique_ptr<float[]> captureFloat;
  float volumeMinDb;
  float volumeMaxDb;
  float volumeStepDb;
  float volumeLevelDb;
  float capturePeak;
  float writePeak;
  uint32_t writeCounter;

 private:
  bool ReadDevice(int count, int retries);
  void NoteLowLatencyPacket(uint32_t frames, bool lookedEachMs);
  void TakeCaptureFormat();  // the capture format and volume range the player found
  void PaceFile();
  void RenderChunk();
  void RenderBlock(const float* block, int count);  // low latency: at once
  void SteerVolume(const float* block, int count);
  void ReleaseFile();

  uint8_t* fileRaw_ = nullptr;    // the file source's data chunk, freed with its channels
  uint32_t recordCapacity_ = 0;   // floats in recordBuffer
  uint32_t stagingCapacity_ = 0;  // floats in staging
  // Where a file played to a device started, on the clock and in the file.
  bool paceStarted_ = false;
  std::chrono::steady_clock::time_point paceStart_;
  uint32_t paceFirstSample_ = 0;
  // Low latency: when a read that finds no packet looks again at the
  // earliest (shortly before the next is due); in the past when not known.
  std::chrono::steady_clock::time_point nextLook_{};
};
