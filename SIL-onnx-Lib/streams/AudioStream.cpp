#include "streams/AudioStream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "devices/WaveFile.h"
#include "engine/PowerFlags.h"
#include "platform/Thread.h"
#include "platform/WideText.h"
#include "streams/SampleConversion.h"

namespace {

constexpr uint32_t kRenderBytes = 65536;
constexpr uint32_t kCaptureRawBytes = 128000;
constexpr uint32_t kCaptureFloats = 32000;
constexpr uint32_t kStagingFloats = 3200;
constexpr uint32_t kMaxRenderFailures = 100;
// Render failures from which WriteBlock reports false.
constexpr uint32_t kFailuresReported = 5;
// Without the power-saving flags a chunk is dropped after this many failures.
constexpr uint32_t kFailuresDropped = 10;
constexpr uint32_t kRetryPauseMs = 2;
// How long a low-latency read waits for its next packet before the
// retries count, in periods: packets are due a period apart but come a few
// milliseconds early or late (the server hands its fragments over unevenly),
// and a read that gave up after one period left the path a pause behind
// every few blocks, which a render target of two periods cannot hide.
constexpr int kLowLatencyPatiencePeriods = 3;
// How long before its packet is due a low-latency read looks again: a look's
// millisecond and the server's jitter.
constexpr auto kLowLatencyLookEarly = std::chrono::milliseconds(2);
constexpr uint32_t kRenderRetryMs = 1;
constexpr float kLoudPeak = 0.75f;
constexpr float kQuietPeak = 0.25f;
constexpr uint32_t kVolumeEvery = 5;  // blocks between master level reads
constexpr uint32_t kRaiseEvery = 20;  // blocks between raises
constexpr uint32_t kFloatBytes = sizeof(float);
// How far a file played to a device may run ahead of the playback. With the
// pre-roll and the chunk waiting in the render ring, the device's buffer (800
// ms) then holds at most about 400 ms, and a 100 ms chunk always finds room.
constexpr int64_t kFileLeadMs = 200;

// The name as UTF-8, cut to the field (a cut never splits a character). A
// file's name is whole or empty: a cut one would name another file.
void CopyNarrow(const wchar_t* wide, bool isFile, char (&out)[kStreamNameBytes]) {
  out[0] = '\0';
  if (wide == nullptr) return;
  std::string text = platform::NarrowUtf8(wide);
  if (isFile && text.size() >= sizeof out) return;
  size_t n = std::min(text.size(), sizeof out - 1);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

AudioStream::AudioStream()
    : abort(false),
      recordSeconds(30.0f),
      sourceName{},
      sinkName{},
      renderFailCount(0),
      chunk(640),
      sourceType(kStreamNone),
      sinkType(kStreamNone),
      sleepMs(12),
      requestedRate(16000),
      rate(16000),
      fileBits(16),
      fileChannels(2),
      captureChannels(2),
      captureBits(16),
      deviceRate(16000),
      renderChannels(2),
      sampleCount(0),
      fileChannelData(nullptr),
      fileData(nullptr),
      filePos(0),
      recordPos(0),
      sourceFileName(sourceName),
      sinkFileName(sinkName),
      sourceDeviceName(nullptr),
      sinkDeviceName(nullptr),
      opened(false),
      volumeMinDb(0.0f),
      volumeMaxDb(0.0f),
      volumeStepDb(0.0f),
      volumeLevelDb(0.0f),
      capturePeak(0.0f),
      writePeak(0.0f),
      writeCounter(0) {
  player.stopWaiting = &abort;
}

AudioStream::~AudioStream() {
  player.Close();
  opened = false;
  ReleaseFile();
}

void AudioStream::ReleaseFile() {
  ReleaseWaveData(fileChannels, fileRaw_, fileChannelData);
  fileRaw_ = nullptr;
  fileChannelData = nullptr;
  fileData = nullptr;
}

bool AudioStream::Open(int32_t srcType, const wchar_t* srcName, int32_t snkType, const wchar_t* snkName,
                       unsigned sleepMilliseconds, unsigned openRate) {
  requestedRate = rate = openRate;
  if (!renderBytes) renderBytes.reset(new uint8_t[kRenderBytes]);
  if (!captureRaw) captureRaw.reset(new uint8_t[kCaptureRawBytes]);
  if (!captureFloat) captureFloat.reset(new float[kCaptureFloats]);
  std::memset(captureRaw.get(), 0, kCaptureRawBytes);
  std::memset(captureFloat.get(), 0, kCaptureFloats * sizeof(float));
  filePos = recordPos = 0;

  sampleCount = static_cast<uint32_t>(static_cast<float>(rate) * recordSeconds);
  paceStarted_ = false;
  sleepMs = sleepMilliseconds;
  chunk = static_cast<int32_t>(rate / 10);
  // A chunk above the usual 3200 samples (rates over 32000 Hz) gets room too.
  const uint32_t stagingNeeded = std::max<uint32_t>(kStagingFloats, static_cast<uint32_t>(chunk));
  if (!staging || stagingCapacity_ < stagingNeeded) {
    staging.reset(new float[stagingNeeded]);
    stagingCapacity_ = stagingNeeded;
  }
  std::fill_n(staging.get(), stagingCapacity_, 0.0f);
  if (!captureRing) captureRing = std::make_unique<RingBuffer>(kStreamRingBytes);
  if (!renderRing) renderRing = std::make_unique<RingBuffer>(kStreamRingBytes);

  CopyNarrow(srcName, srcType == kStreamFile, sourceName);
  if (srcType == kStreamFile) {
    sourceType = kStreamFile;
    ReleaseFile();
    uint32_t fileRate = 0;
    uint32_t frames = 0;
    uint16_t channels = 0;
    if (!ReadWaveFile(sourceName, &fileRate, &fileBits, &channels, &frames, &fileRaw_, &fileChannelData)) {
      fileRate = 0;
      frames = 0;
    }
    fileChannels = channels;
    rate = fileRate;
    sampleCount = frames;
    if (rate != requestedRate) {
      std::printf("Sampling rate %d, not supported. Use %d. ", static_cast<int>(rate),
                  static_cast<int>(requestedRate));
      std::fflush(stdout);
      return false;
    }
    fileData = fileChannelData != nullptr ? fileChannelData[0] : nullptr;
    if (fileData == nullptr) sampleCount = 0;
  } else if (srcType == kStreamDevice || srcType == kStreamDeviceOther) {
    sourceDeviceName = srcName;
    sourceType = srcType;
  } else {
    sourceType = kStreamNone;
  }

  CopyNarrow(snkName, snkType == kStreamFile, sinkName);
  if (snkType == kStreamFile) {
    sinkType = kStreamFile;
    // A recording at a higher rate than the last one needs a larger buffer.
    if (!recordBuffer || recordCapacity_ < sampleCount) {
      recordBuffer.reset(new float[sampleCount]);
      recordCapacity_ = sampleCount;
    }
    std::fill_n(recordBuffer.get(), recordCapacity_, 0.0f);
  } else if (snkType == kStreamDevice) {
    sinkDeviceName = snkName;
    sinkType = kStreamDevice;
    // 100 ms of silence ahead of the first chunk (a low-latency stream keeps
    // its own small queue instead).
    if (lowLatencyPeriod == 0) renderRing->Write(staging.get(), static_cast<uint32_t>(chunk) * kFloatBytes);
  } else {
    sinkType = kStreamNone;
  }

  const bool deviceSource = sourceType == kStreamDevice || sourceType == kStreamDeviceOther;
  player.lowLatencyPeriod = lowLatencyPeriod;
  player.waitForEndpoints = lowLatencyPeriod != 0 || quickOpen;
  quickOpen = false;
  if (deviceSource || sinkType == kStreamDevice) {
    player.Open(2, sinkType == kStreamFile ? 32 : 16, requestedRate, sinkType == kStreamDevice, deviceSource,
                srcName != nullptr ? srcName : L"", snkName != nullptr ? snkName : L"");
    TakeCaptureFormat();
    renderChannels = player.renderChannelsReported;
  }
  opened = true;
  return true;
}

void AudioStream::ReopenSource(const wchar_t* name) {
  if (sourceType != kStreamDevice && sourceType != kStreamDeviceOther) return;
  player.waitForEndpoints = true;
  player.Open(2, sinkType == kStreamFile ? 32 : 16, requestedRate, false, true, name, L"");
  player.waitForEndpoints = lowLatencyPeriod != 0;
  TakeCaptureFormat();
  DropStaleCapture();
}

void AudioStream::ReopenSink(const wchar_t* name) {
  if (sinkType != kStreamDevice) return;
  player.waitForEndpoints = true;
  player.Open(2, 16, requestedRate, true, false, L"", name);
  player.waitForEndpoints = lowLatencyPeriod != 0;
  renderChannels = player.renderChannelsReported;
  renderFailCount = 0;
}

void AudioStream::TakeCaptureFormat() {
  if (player.captureVolume) {
    player.captureVolume->getVolumeRange(&volumeMinDb, &volumeMaxDb, &volumeStepDb);
    player.captureVolume->getMasterVolumeLevel(&volumeLevelDb);
  }
  captureChannels = player.captureChannels;
  captureBits = player.captureBits;
  fileBits = player.captureBits;
  deviceRate = player.captureRate;
}

void AudioStream::DropStaleCapture() {
  if (sourceType != kStreamDevice && sourceType != kStreamDeviceOther) return;
  // No more than the device's buffer holds.
  const uint64_t frameBytes = static_cast<uint64_t>(captureBits / 8) * captureChannels;
  uint64_t left = frameBytes * player.captureBufferFrames;
  while (left > 0) {
    const int32_t n = player.ReadSamples(captureRaw.get(),
                                         static_cast<uint32_t>(std::min<uint64_t>(left, kCaptureRawBytes)));
    if (n <= 0) break;
    left -= std::min<uint64_t>(left, static_cast<uint64_t>(n));
  }
  captureRing->readIndex = captureRing->writeIndex;
  nextLook_ = {};
}

bool AudioStream::ReadDevice(int count, int retries) {
  int lowLatencyWaits = 0;
  bool lookedEachMs = false;  // the last try found nothing and slept one millisecond
  const uint64_t frameBytes = static_cast<uint64_t>(captureBits / 8) * captureChannels;
  while (captureRing->Held() < static_cast<uint32_t>(count) * kFloatBytes) {
    const uint64_t missing = static_cast<uint64_t>(count) - captureRing->Held() / kFloatBytes;
    uint64_t wanted = rate != 0 ? frameBytes * missing * deviceRate / rate : 0;
    wanted = std::min<uint64_t>(wanted, kCaptureRawBytes);
    const int32_t n = player.ReadSamples(captureRaw.get(), static_cast<uint32_t>(wanted));
    if (n <= 0) {
      if (retries <= 0 || player.captureLost) return false;  // a lost stream has nothing to wait for
      if (lowLatencyPeriod != 0) {
        // The next packet is due within a period: asleep until shortly
        // before it is due when that is known, then looked for every
        // millisecond, so the block goes on as soon as it is there and a
        // period costs a few wake-ups, not one a millisecond. Each
        // millisecond asleep counts as a look; those within
        // kLowLatencyPatiencePeriods after a packet are free.
        const int patienceMs = rate != 0 ? static_cast<int>(static_cast<int64_t>(lowLatencyPeriod) *
                                                            kLowLatencyPatiencePeriods * 1000 / rate)
                                         : 0;
        const int free = std::max(0, patienceMs - lowLatencyWaits);
        const auto untilLook = std::chrono::duration_cast<std::chrono::milliseconds>(
            nextLook_ - std::chrono::steady_clock::now());
        const int ms = static_cast<int>(std::clamp<int64_t>(untilLook.count(), 1, retries + free));
        platform::sleepMs(static_cast<uint32_t>(ms));
        lowLatencyWaits += ms;
        retries -= std::max(0, ms - free);
        lookedEachMs = ms == 1;
        continue;
      }
      --retries;
      platform::sleepMs(kRetryPauseMs);
      platform::sleepMs(0);
      continue;
    }
    lowLatencyWaits = 0;
    const uint32_t frames = frameBytes != 0 ? static_cast<uint32_t>(n / frameBytes) : 0;
    if (lowLatencyPeriod != 0) NoteLowLatencyPacket(frames, lookedEachMs);
    lookedEachMs = false;
    float* out = captureFloat.get();
    if (captureBits == 16) {
      const auto* samples = reinterpret_cast<const int16_t*>(captureRaw.get());
      for (uint32_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (uint16_t c = 0; c < captureChannels; ++c)
          sum += static_cast<float>(samples[f * captureChannels + c]) / 32768.0f;
        out[f] = sum / static_cast<float>(captureChannels);
      }
    } else if (captureBits == 32) {
      const auto* samples = reinterpret_cast<const float*>(captureRaw.get());
      for (uint32_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (uint16_t c = 0; c < captureChannels; ++c) sum += samples[f * captureChannels + c];
        out[f] = sum / static_cast<float>(captureChannels);
      }
    }
    captureRing->Write(out, frames * kFloatBytes);  // a full ring drops the frames
    platform::sleepMs(0);
  }
  return captureRing->Read(captureFloat.get(), static_cast<uint32_t>(count) * kFloatBytes);
}

// A packet that came while the stream was looked at every millisecond came
// within the last one, and the next is due a packet's length (at most a
// period) after it. Of a packet that was waiting, the moment is not known:
// the next is looked for every millisecond until one comes while looked at.
void AudioStream::NoteLowLatencyPacket(uint32_t frames, bool lookedEachMs) {
  nextLook_ = {};
  if (!lookedEachMs || deviceRate == 0 || rate == 0) return;
  const int64_t packetUs = std::min<int64_t>(static_cast<int64_t>(frames) * 1000000 / deviceRate,
                                             static_cast<int64_t>(lowLatencyPeriod) * 1000000 / rate);
  nextLook_ = std::chrono::steady_clock::now() + std::chrono::microseconds(packetUs) - kLowLatencyLookEarly;
}

bool AudioStream::ReadBlock(float** block, int* count, int retries) {
  if (block == nullptr || count == nullptr) return false;
  if (!opened) {
    *count = 0;
    return false;
  }
  if (sourceType == kStreamFile) {
    if (filePos >= sampleCount || fileData == nullptr) {
      *count = 0;
      return false;
    }
    if (sinkType == kStreamDevice) PaceFile();
    *count = static_cast<int>(
        std::min<uint32_t>(static_cast<uint32_t>(std::max(*count, 0)), sampleCount - filePos));
    *block = fileData + filePos;
    filePos += static_cast<uint32_t>(*count);
  } else if (sourceType == kStreamDevice) {
    if (*count <= 0 || static_cast<uint32_t>(*count) > kCaptureFloats) return false;
    if (!ReadDevice(*count, retries)) return false;
    *block = captureFloat.get();
  } else {
    *count = 0;
    return false;
  }
  if (writeCounter % kVolumeEvery == 0) capturePeak = 0.0f;
  capturePeak = std::max(capturePeak, PeakLevel(*block, *count));
  return true;
}

// A file played to a device is read no faster than the device plays it, and
// at most kFileLeadMs ahead: read at the thread's own pace it would fill the
// device's buffer at once, and the render retries would drop the rest of it.
void AudioStream::PaceFile() {
  const auto now = std::chrono::steady_clock::now();
  if (!paceStarted_) {
    paceStarted_ = true;
    paceStart_ = now;
    paceFirstSample_ = filePos;
    return;
  }
  if (rate == 0 || filePos < paceFirstSample_) return;
  const auto due = paceStart_ + std::chrono::microseconds(static_cast<int64_t>(filePos - paceFirstSample_) *
                                                          1000000 / rate);
  // A low-latency stream keeps a few periods queued: the file runs ahead by
  // less than that.
  const auto lead = lowLatencyPeriod != 0
                        ? std::chrono::microseconds(static_cast<int64_t>(lowLatencyPeriod) *
                                                    (platform::kLowLatencyPeriods - 1) * 1000000 / rate)
                        : std::chrono::microseconds(kFileLeadMs * 1000);
  if (due - lead > now) {
    std::this_thread::sleep_until(due - lead);
  }
}

void AudioStream::RenderChunk() {
  renderRing->Read(staging.get(), static_cast<uint32_t>(chunk) * kFloatBytes);
  auto* frames = reinterpret_cast<int16_t*>(renderBytes.get());
  FloatToPcm16(frames, staging.get(), renderChannels, chunk);
  uint8_t* position = renderBytes.get();
  uint32_t bytes = static_cast<uint32_t>(renderChannels) * static_cast<uint32_t>(chunk) * 2;
  const bool powerSaving =
      g_dcPowerSaver.load(std::memory_order_relaxed) && g_dcPowerMode.load(std::memory_order_relaxed);
  while (bytes > 0) {
    int32_t accepted = player.WriteSamples(position, bytes, false);
    if (accepted <= 0) {
      accepted = 0;
      renderFailCount = std::min(renderFailCount + 1, kMaxRenderFailures);
      if (powerSaving) {
        // Power saving: what is left of the chunk becomes silence, offered on.
        if (renderFailCount == kFailuresReported) std::memset(position, 0, bytes);
      } else if (renderFailCount > kFailuresDropped) {
        accepted = static_cast<int32_t>(bytes);  // dropped
      }
    } else {
      renderFailCount = 0;
    }
    const uint32_t taken = std::min(bytes, static_cast<uint32_t>(accepted));
    bytes -= taken;
    position += taken;
    if (abort.load(std::memory_order_relaxed)) break;
    platform::sleepMs(kRenderRetryMs);
  }
  platform::sleepMs(sleepMs);
}

// One block as 16-bit frames, offered once: a player that has no room drops
// it (the render queue it feeds is held at its target), and five blocks in a
// row not taken make WriteBlock report false.
void AudioStream::RenderBlock(const float* block, int count) {
  if (count <= 0) return;
  const uint32_t frames = std::min<uint32_t>(static_cast<uint32_t>(count), kRenderBytes / 4);
  FloatToPcm16(reinterpret_cast<int16_t*>(renderBytes.get()), block, renderChannels,
               static_cast<int>(frames));
  const uint32_t bytes = static_cast<uint32_t>(renderChannels) * frames * 2;
  const int32_t accepted = player.WriteSamples(renderBytes.get(), bytes, false);
  if (accepted <= 0) {
    renderFailCount = std::min(renderFailCount + 1, kMaxRenderFailures);
  } else {
    renderFailCount = 0;
  }
}

int64_t AudioStream::DelayUs() {
  // Every stream of the path has to have reported: a figure without one of
  // them would look better than the path is.
  int64_t delay = 0;
  bool reported = true;
  const auto add = [&](const platform::AudioClientRef& client) {
    int64_t us = 0;
    if (!client || platform::AudioFailed(client->getCurrentLatency(&us))) {
      reported = false;
      return;
    }
    delay += us;
  };
  add(player.captureClient);
  if (player.virtualMicDirect) {
    int64_t us = 0;
    if (player.micDevice == nullptr || player.micDevice->GetLatency(&us) != zel::ZEL_OK) {
      reported = false;
    } else {
      delay += us;
    }
  } else {
    add(player.renderClient);
  }
  if (rate != 0) {
    const uint64_t waiting = captureRing->Held() / kFloatBytes + renderRing->Held() / kFloatBytes;
    delay += static_cast<int64_t>(waiting * 1000000 / rate);
  }
  return reported ? delay : -1;
}

void AudioStream::SteerVolume(const float* block, int count) {
  ++writeCounter;
  const platform::EndpointVolumeRef& volume = player.captureVolume;
  if (writeCounter % kVolumeEvery == 0) {
    if (volume) volume->getMasterVolumeLevel(&volumeLevelDb);
    if (capturePeak > kLoudPeak && volumeLevelDb > volumeMinDb) {
      volumeLevelDb -= volumeStepDb;
      if (volume) volume->setMasterVolumeLevel(volumeLevelDb);
    }
    if (capturePeak < kQuietPeak && volumeMaxDb > volumeLevelDb && writeCounter % kRaiseEvery == 0) {
      volumeLevelDb += volumeStepDb;
      if (volume) volume->setMasterVolumeLevel(volumeLevelDb);
    }
  }
  writePeak = PeakLevel(block, count);
}

bool AudioStream::WriteBlock(const float* block, int* count) {
  if (block == nullptr || count == nullptr) return false;
  if (!opened) {
    *count = 0;
    return false;
  }
  if (sinkType == kStreamFile) {
    if (recordPos >= sampleCount) {
      *count = 0;
      return false;
    }
    const uint32_t room = sampleCount - recordPos;
    *count = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(std::max(*count, 0)), room));
    std::copy_n(block, *count, recordBuffer.get() + recordPos);
    recordPos += static_cast<uint32_t>(*count);
  } else if (sinkType == kStreamDevice && lowLatencyPeriod != 0) {
    RenderBlock(block, *count);
  } else if (sinkType == kStreamDevice) {
    if (*count > 0)
      renderRing->Write(block, static_cast<uint32_t>(*count) * kFloatBytes);  // a full ring drops it
    if (renderRing->Held() > static_cast<uint32_t>(chunk) * kFloatBytes) RenderChunk();
  }
  if (sourceType == kStreamDevice) SteerVolume(block, *count);
  return renderFailCount < kFailuresReported;
}
