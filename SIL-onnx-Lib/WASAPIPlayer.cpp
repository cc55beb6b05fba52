#include "WASAPIPlayer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "devices/StreamingMarker.h"
#include "engine/EngineLimits.h"
#include "platform/Thread.h"
#include "platform/WideText.h"

namespace {

// Shared-mode stream parameters: 800 ms of buffer, no periodicity.
constexpr int64_t kBufferDuration = 8000000;
constexpr int64_t kPeriodicity = 0;
// The audio session render streams join.
constexpr platform::Guid kRenderSession = {
    0xF381EA5B, 0xF7B4, 0x44BC, {0x99, 0x43, 0xFF, 0xB8, 0x1A, 0x21, 0xDA, 0x9E}};
// Friendly names are kept and compared over at most this many characters.
constexpr size_t kNameTableChars = 255;
constexpr int kMaxRenderPasses = 6;
constexpr uint32_t kPassPauseMs = 1000;
constexpr uint32_t kSpecialNamePauseMs = 100;
constexpr uint32_t kRenderChannelsReported = 2;
constexpr uint16_t kRenderBits = 16;
constexpr int32_t kOpenFailed = 4;

bool SameName(const wchar_t* a, const wchar_t* b) {
  return a != nullptr && b != nullptr && std::wcsncmp(a, b, kNameTableChars) == 0;
}

std::wstring IdOf(const platform::EndpointRef& endpoint) {
  std::wstring id;
  if (endpoint) endpoint->getId(&id);
  return id;
}

// The friendly name of an endpoint cut to the name table's width, or false.
bool FriendlyName(const platform::EndpointRef& endpoint, std::wstring* name) {
  platform::PropertyStoreRef store;
  if (platform::AudioFailed(endpoint->openPropertyStore(platform::StorageAccess::Read, &store)) || !store)
    return false;
  platform::PropertyValue value;
  if (platform::AudioFailed(store->getValue(platform::PropertyKey::DeviceFriendlyName, &value)) ||
      !value.isString())
    return false;
  *name = value.text.substr(0, kNameTableChars);
  return true;
}

// The render stream's format: 16-bit PCM frames of `channels` at `rate`.
platform::WaveFormat RenderFormat(uint16_t channels, uint32_t rate) {
  platform::WaveFormat f;
  f.formatTag = platform::kWaveFormatExtensible;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.avgBytesPerSec = rate * 4;
  f.blockAlign = 4;
  f.bitsPerSample = kRenderBits;
  f.cbSize = platform::kExtensibleSize;
  f.validBitsPerSample = kRenderBits;
  f.channelMask = platform::kChannelMaskStereo;
  f.subFormat = platform::SubFormat::Pcm;
  return f;
}

}  // namespace

WASAPIPlayer::WASAPIPlayer()
    : captureChannels(0),
      captureBits(0),
      captureRate(0),
      renderChannels(0),
      renderChannelsReported(kRenderChannelsReported),
      renderBits(0),
      renderRate(0),
      captureBufferFrames(0),
      renderBufferFrames(0),
      renderEndpointCount(0),
      captureEndpointCount(0),
      renderStarted(false),
      captureStarted(false),
      renderReady(false),
      captureReady(false),
      virtualMicConnected(false),
      virtualSpeakerConnected(false),
      virtualMicDirect(false),
      virtualSpeakerActive(false),
      speakerLoopback(false),
      virtualFormat{16000, 2, 2},
      manager(nullptr),
      micDevice(nullptr),
      speakerDevice(nullptr),
      capturePacketOffset(0),
      captureOpenedRate(0),
      renderOpenedRate(0) {}

WASAPIPlayer::~WASAPIPlayer() {
  Close();
  if (speakerDevice != nullptr) speakerDevice->Release();
  if (micDevice != nullptr) micDevice->Release();
  if (manager != nullptr) manager->Release();
}

std::string WASAPIPlayer::GetName() { return "WASAPI"; }

uint32_t WASAPIPlayer::GetFrameBytes() { return static_cast<uint32_t>(renderBits) * renderChannels / 8; }

int32_t WASAPIPlayer::Open(uint16_t channels, uint16_t bitsPerSample, uint32_t sampleRate, bool wantRender,
                           bool wantCapture, const wchar_t* captureName, const wchar_t* renderName) {
  const std::wstring captureWanted = captureName != nullptr ? captureName : L"";
  const std::wstring renderWanted = renderName != nullptr ? renderName : L"";
  // A stream kept from an earlier Open serves the same endpoint at the same
  // rate only; after a rate change it would deliver frames of the old rate.
  if (wantCapture && captureReady && (captureOpenedRate != sampleRate || captureOpenedName != captureWanted))
    CloseCapture();
  if (wantRender && renderReady && (renderOpenedRate != sampleRate || renderOpenedName != renderWanted))
    CloseRender();
  // A stream that stays open keeps the format it runs in: the owner converts
  // its frames by this record.
  if (!captureReady) {
    captureChannels = 2;
    captureBits = bitsPerSample;
    captureRate = static_cast<uint16_t>(sampleRate);
  }
  if (!renderReady) {
    renderChannels = channels;
    renderBits = bitsPerSample;
    renderRate = sampleRate;
  }
  renderChannelsReported = kRenderChannelsReported;
  virtualFormat = {sampleRate, 2, static_cast<uint32_t>(bitsPerSample / 8)};

  if (!enumerator && platform::AudioFailed(platform::audio().createEnumerator(&enumerator)))
    return kOpenFailed;
  if (!enumerator) return kOpenFailed;
  platform::EndpointRef defaultRender;
  platform::PropertyStoreRef defaultStore;
  if (platform::AudioFailed(enumerator->getDefaultAudioEndpoint(platform::DataFlow::Render,
                                                                platform::Role::Console, &defaultRender)) ||
      !defaultRender ||
      platform::AudioFailed(defaultRender->openPropertyStore(platform::StorageAccess::Read, &defaultStore)))
    return kOpenFailed;
  defaultRenderEndpoint = defaultRender;

  if (SameName(renderName, kVirtualMicrophoneName)) {
    ConnectVirtualMicrophone();
    if (virtualMicConnected && micDevice->GetStatus() == zel::ZEL_VAS_CONNECTED) {
      micDevice->SetStatus(zel::ZEL_VAS_DISCONNECTED);
      micDevice->SetFormat(&virtualFormat);
      micDevice->SetStatus(zel::ZEL_VAS_CONNECTED);
      virtualMicDirect = true;
    }
  }
  if (SameName(captureName, kVirtualSpeakerName)) {
    ConnectVirtualSpeaker();
    if (virtualSpeakerConnected) {
      speakerDevice->SetFormat(&virtualFormat);
      virtualSpeakerActive = true;
      platform::sleepMs(kSpecialNamePauseMs);
    }
  }
  if (SameName(captureName, kSpeakerLoopbackName)) {
    speakerLoopback = true;
    platform::sleepMs(kSpecialNamePauseMs);
  }

  // A connected virtual speaker's streaming endpoint may take a while to show.
  int passes = 0;
  do {
    platform::sleepMs(kPassPauseMs);
    EndpointPass(platform::DataFlow::Render, renderName);
    ++passes;
  } while (passes < kMaxRenderPasses && virtualSpeakerActive && !streamingRenderEndpoint);
  EndpointPass(platform::DataFlow::Capture, captureName);

  if (wantCapture) {
    if (captureReady) return 0;
    const int32_t r = OpenCapture(sampleRate);
    if (r != 0) return r;
    captureOpenedName = captureWanted;
    captureOpenedRate = sampleRate;
  }
  if (wantRender && !renderReady) {
    const int32_t r = OpenRender(sampleRate);
    if (r != 0) return r;
    renderOpenedName = renderWanted;
    renderOpenedRate = sampleRate;
  }
  return 0;
}

void WASAPIPlayer::EndpointPass(platform::DataFlow flow, const wchar_t* name) {
  const bool render = flow == platform::DataFlow::Render;
  std::vector<std::wstring>& table = render ? renderNames : captureNames;
  uint32_t& count = render ? renderEndpointCount : captureEndpointCount;
  platform::EndpointCollectionRef collection;
  if (platform::AudioFailed(
          enumerator->enumAudioEndpoints(flow, platform::kDeviceStateActive, &collection)) ||
      !collection)
    return;
  if (platform::AudioFailed(collection->getCount(&count))) count = 0;
  table.assign(count, std::wstring());
  platform::EndpointRef systemDefault;
  if (render) {
    systemDefault = defaultRenderEndpoint;
  } else {
    enumerator->getDefaultAudioEndpoint(flow, platform::Role::Console, &systemDefault);
  }
  const std::wstring defaultId = IdOf(systemDefault);
  const bool named = name != nullptr && name[0] != L'\0';
  for (uint32_t i = 0; i < count; ++i) {
    platform::EndpointRef endpoint;
    std::wstring id;
    if (platform::AudioFailed(collection->item(i, &endpoint)) || !endpoint ||
        platform::AudioFailed(endpoint->getId(&id)) || id.empty())
      continue;
    std::wstring friendly;
    if (!FriendlyName(endpoint, &friendly)) continue;
    table[i] = friendly;
    const std::string printable = platform::NarrowUtf8(friendly);
    if (named && SameName(name, friendly.c_str())) {
      std::printf(render ? "Using render device:\"%s\"\n" : "Using capture device: \"%s\"\n",
                  printable.c_str());
      (render ? renderEndpoint : captureEndpoint) = endpoint;
    }
    if (IsStreamingEndpointName(friendly.c_str())) {
      (render ? streamingRenderEndpoint : streamingCaptureEndpoint) = endpoint;
    }
    const char* mark = id == defaultId ? (render ? "default Render\n" : "default Capture\n") : " \n";
    std::printf("Endpoint %u: \"%s\" %s", i, printable.c_str(), mark);
  }
  std::fflush(stdout);
}

int32_t WASAPIPlayer::OpenCapture(uint32_t rate) {
  platform::AudioClientProperties properties;
  uint32_t flags = 0;
  if (virtualSpeakerActive && streamingRenderEndpoint) {
    streamingRenderEndpoint->activateAudioClient(&captureClient);
    streamingRenderEndpoint->activateEndpointVolume(&loopbackVolume);
    flags = platform::kStreamFlagLoopback;
  } else if (speakerLoopback && defaultRenderEndpoint) {
    defaultRenderEndpoint->activateAudioClient(&captureClient);
    defaultRenderEndpoint->activateEndpointVolume(&loopbackVolume);
    flags = platform::kStreamFlagLoopback | platform::kStreamFlagRateAdjust;
  } else if (captureEndpoint) {
    if (platform::AudioFailed(captureEndpoint->activateAudioClient(&captureClient))) {
      std::fprintf(stderr, "Failed capture activate.\n");
    }
    captureEndpoint->activateEndpointVolume(&captureVolume);
    flags = platform::kStreamFlagRateAdjust;
    properties.category = platform::kAudioCategorySpeech;
    properties.options = platform::kStreamOptionRaw;
  }

  if (captureClient) {
    platform::WaveFormat format;
    if (platform::AudioFailed(captureClient->getMixFormat(&format))) return kOpenFailed;
    format.samplesPerSec = rate;
    format.avgBytesPerSec = static_cast<uint32_t>(format.blockAlign) * rate;
    platform::AudioResult r = captureClient->setClientProperties(properties);
    if (platform::AudioSucceeded(r)) {
      r = captureClient->initialize(platform::ShareMode::Shared, flags, kBufferDuration, kPeriodicity, format,
                                    nullptr);
    }
    if (platform::AudioFailed(r)) {
      // Some endpoints refuse the raw option: the same stream without it.
      properties.options = platform::kStreamOptionNone;
      captureClient->setClientProperties(properties);
      r = captureClient->initialize(platform::ShareMode::Shared, flags, kBufferDuration, kPeriodicity, format,
                                    nullptr);
      if (platform::AudioFailed(r)) return kOpenFailed;
    }
    if (r == platform::kAudioOk) {
      captureChannels = format.channels;
      captureBits = format.bitsPerSample;
      captureRate = static_cast<uint16_t>(format.samplesPerSec);
    }
    if (platform::AudioFailed(captureClient->getCaptureClient(&captureService)) || !captureService ||
        platform::AudioFailed(captureClient->getBufferSize(&captureBufferFrames)))
      return kOpenFailed;
  }
  capturePacketOffset = 0;
  captureStarted = false;
  captureReady = true;
  return 0;
}

int32_t WASAPIPlayer::OpenRender(uint32_t rate) {
  if (!virtualMicDirect) {
    if (!renderEndpoint || platform::AudioFailed(renderEndpoint->activateAudioClient(&renderClient)) ||
        !renderClient)
      return kOpenFailed;
    renderBits = kRenderBits;
    const platform::WaveFormat format = RenderFormat(renderChannels, rate);
    platform::AudioResult r =
        renderClient->initialize(platform::ShareMode::Shared, platform::kStreamFlagRateAdjust,
                                 kBufferDuration, kPeriodicity, format, &kRenderSession);
    if (platform::AudioFailed(r)) {
      r = renderClient->initialize(platform::ShareMode::Shared, 0, kBufferDuration, kPeriodicity, format,
                                   &kRenderSession);
      if (platform::AudioFailed(r)) return kOpenFailed;
    }
    if (platform::AudioFailed(renderClient->getRenderClient(&renderService)) || !renderService ||
        platform::AudioFailed(renderClient->getBufferSize(&renderBufferFrames)))
      return kOpenFailed;
  }
  renderStarted = false;
  renderReady = true;
  return 0;
}

void WASAPIPlayer::CloseCapture() {
  if (captureClient) captureClient->stop();
  captureService.reset();
  captureClient.reset();
  loopbackVolume.reset();
  captureVolume.reset();
  captureStarted = false;
  captureReady = false;
  capturePacketOffset = 0;
}

void WASAPIPlayer::CloseRender() {
  if (renderClient) renderClient->stop();
  renderService.reset();
  renderClient.reset();
  renderStarted = false;
  renderReady = false;
}

void WASAPIPlayer::Close() {
  CloseRender();
  CloseCapture();
  renderEndpoint.reset();
  captureEndpoint.reset();
  streamingRenderEndpoint.reset();
  streamingCaptureEndpoint.reset();
  defaultRenderEndpoint.reset();
  enumerator.reset();
}

int32_t WASAPIPlayer::WriteSamples(const uint8_t* data, uint32_t bytes, bool silent) {
  if (virtualMicDirect && micDevice != nullptr) {
    constexpr int kAttempts = 5;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      const int32_t r = micDevice->SubmitSamples(data, bytes);
      if (r == zel::ZEL_OK) return static_cast<int32_t>(bytes);
      platform::sleepMs(1);
      if (r == zel::ZEL_ERROR_TRY_AGAIN) {
        if (attempt < kAttempts) continue;
        return static_cast<int32_t>(bytes);
      }
      if (r == zel::ZEL_ERROR_STREAM_RESET) {
        micDevice->ResetStream();
        return 0;
      }
      return static_cast<int32_t>(bytes);
    }
    return static_cast<int32_t>(bytes);
  }
  if (!renderClient || !renderService) return 0;
  const uint32_t frameBytes = GetFrameBytes();
  if (frameBytes == 0 || data == nullptr) return 0;
  const uint32_t frames = std::min(bytes / frameBytes, renderBufferFrames);
  uint8_t* target = nullptr;
  if (platform::AudioFailed(renderService->getBuffer(frames, &target))) return 0;
  if (frames > 0 && target != nullptr) {
    if (silent) {
      std::memset(target, 0, static_cast<size_t>(frames) * frameBytes);
    } else {
      std::memcpy(target, data, static_cast<size_t>(frames) * frameBytes);
    }
  }
  if (platform::AudioFailed(renderService->releaseBuffer(frames, 0))) return 0;
  if (!renderStarted && platform::AudioSucceeded(renderClient->start())) renderStarted = true;
  return static_cast<int32_t>(frames * frameBytes);
}

int32_t WASAPIPlayer::ReadSamples(uint8_t* buffer, uint32_t bytes) {
  if (!captureService) return 0;
  if (!captureStarted) {
    if (captureClient) captureClient->start();
    captureStarted = true;
  }
  const uint32_t frameBytes = static_cast<uint32_t>(captureBits) * captureChannels / 8;
  if (frameBytes == 0 || buffer == nullptr) return 0;
  const uint32_t wanted = bytes / frameBytes;
  uint8_t* packet = nullptr;
  uint32_t frames = 0;
  uint32_t flags = 0;
  if (platform::AudioFailed(captureService->getBuffer(&packet, &frames, &flags))) return 0;
  if (frames == 0 || packet == nullptr) return 0;
  // The rest of a packet larger than the caller's room stays for the next
  // call: the packet is kept (released with 0 frames) and read on from where
  // this call stopped.
  const uint32_t offset = std::min(capturePacketOffset, frames);
  const uint32_t copied = std::min(frames - offset, wanted);
  std::memcpy(buffer, packet + static_cast<size_t>(offset) * frameBytes,
              static_cast<size_t>(copied) * frameBytes);
  platform::AudioResult released;
  if (offset + copied < frames) {
    capturePacketOffset = offset + copied;
    released = captureService->releaseBuffer(0);
  } else {
    capturePacketOffset = 0;
    released = captureService->releaseBuffer(frames);
  }
  const uint32_t copiedBytes = copied * frameBytes;
  bool muted = false;
  if (loopbackVolume && platform::AudioSucceeded(loopbackVolume->getMute(&muted)) && muted) {
    std::memset(buffer, 0, copiedBytes);
    return static_cast<int32_t>(copiedBytes);
  }
  if (platform::AudioFailed(released)) return 0;
  return static_cast<int32_t>(copiedBytes);
}
