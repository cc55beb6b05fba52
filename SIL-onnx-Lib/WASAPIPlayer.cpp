/*
 * Moves raw frames between the owner's buffers and shared-mode audio streams, or straight into a
 * virtual microphone. Open works in a fixed order: it drops kept streams that no longer fit,
 * records formats, takes the default output, connects virtual devices, searches the endpoints and
 * only then opens streams, because the later steps read members the earlier ones set. WriteSamples
 * and ReadSamples start their streams on first use and mark a stream lost when its device or the
 * audio service goes away; an Open that wants a lost stream closes it first. Close keeps the
 * virtual devices, which the destructor releases.
 */
#include "WASAPIPlayer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "devices/EndpointName.h"
#include "devices/EndpointPresence.h"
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
// With a pause of up to 1000 ms before each pass, the search for a virtual speaker's streaming
// endpoint lasts about 6 s at the longest.
constexpr int kMaxRenderPasses = 6;
constexpr uint32_t kPassPauseMs = 1000;
constexpr uint32_t kSpecialNamePauseMs = 100;
constexpr uint32_t kRenderChannelsReported = 2;
constexpr uint16_t kRenderBits = 16;
constexpr int32_t kOpenFailed = 4;
// How often Open looks again for an endpoint it waits for.
constexpr uint32_t kEndpointPollMs = 10;

// A null name matches nothing, not even another null. Names that agree in their first 255
// characters count as equal, which fits the names EndpointPass cuts to that length.
bool SameName(const wchar_t* a, const wchar_t* b) {
  return a != nullptr && b != nullptr && std::wcsncmp(a, b, kNameTableChars) == 0;
}

// The render stream's format: 16-bit PCM frames of `channels` at `rate`.
// What the server made of a low-latency stream's request, for the log: a
// server may round a small size up.
void PrintGranted(const char* what, platform::AudioClient& client, uint32_t period, uint32_t rate) {
  uint32_t frames = 0;
  // A zero rate is refused because the line below divides by it. For example, 480 frames at 48000
  // Hz print as 1000 * 480 / 48000 = 10.0 ms.
  if (platform::AudioFailed(client.getGrantedBuffer(&frames)) || rate == 0) return;
  std::printf("Low-latency %s: period %u frames, the server granted %u frames (%.1f ms)\n", what, period,
              frames, 1000.0 * frames / rate);
}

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

// No audio object is created here; the enumerator, endpoints and streams come with Open. The
// virtual format starts as 16000 Hz, 2 channels and 2 bytes per sample, and RecordFormats replaces
// it on each Open.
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
      renderOpenedRate(0),
      captureLost(false),
      renderLost(false),
      waitForEndpoints(false),
      stopWaiting(nullptr),
      lowLatencyPeriod(0) {}

// The streams are stopped first, then the virtual devices are released, and last the manager that
// opened them.
WASAPIPlayer::~WASAPIPlayer() {
  Close();
  if (speakerDevice != nullptr) speakerDevice->Release();
  if (micDevice != nullptr) micDevice->Release();
  if (manager != nullptr) manager->Release();
}

std::string WASAPIPlayer::GetName() { return "WASAPI"; }

// The result follows the recorded render format: 16 bits and 2 channels give 16 * 2 / 8 = 4 bytes.
// It is 0 before the first Open, which WriteSamples checks before dividing by it.
uint32_t WASAPIPlayer::GetFrameBytes() { return static_cast<uint32_t>(renderBits) * renderChannels / 8; }

// A null name becomes an empty string in the wanted copies, so it can be compared with and stored
// as the name a stream was opened under. The original pointers go to the search, where null and
// empty both mean that no endpoint was named.
int32_t WASAPIPlayer::Open(uint16_t channels, uint16_t bitsPerSample, uint32_t sampleRate, bool wantRender,
                           bool wantCapture, const wchar_t* captureName, const wchar_t* renderName) {
  const std::wstring captureWanted = captureName != nullptr ? captureName : L"";
  const std::wstring renderWanted = renderName != nullptr ? renderName : L"";
  // This comes before RecordFormats, which rewrites the format only of a direction that is not
  // open. In the other order a stream closed here would leave its old format on record.
  KeepOnlyWhatServes(wantCapture, captureWanted, wantRender, renderWanted, sampleRate);
  RecordFormats(channels, bitsPerSample, sampleRate);
  // This step is required for every Open, so a machine without a usable default output gets 4 even
  // when only capture is wanted.
  if (!TakeDefaultRender()) return kOpenFailed;
  ConnectSpecialNames(captureName, renderName);
  FindEndpoints(captureName, renderName);
  return OpenStreams(wantCapture, captureWanted, wantRender, renderWanted, sampleRate);
}

// A stream kept from an earlier Open serves the same endpoint at the same
// rate only, and only while it is not lost; after a rate change it would
// deliver frames of the old rate.
void WASAPIPlayer::KeepOnlyWhatServes(bool wantCapture, const std::wstring& captureWanted, bool wantRender,
                                      const std::wstring& renderWanted, uint32_t rate) {
  // The loopback name stays the same when the output it listens to changes, so the name comparison
  // alone would keep a stream on the old endpoint. The id stored by OpenCapture is compared with
  // the present target instead.
  const bool loopbackMoved =
      captureWanted == kSpeakerLoopbackName && captureOpenedTarget != EndpointIdOf(loopbackTarget);
  if (wantCapture && captureReady &&
      (captureOpenedRate != rate || captureOpenedName != captureWanted || captureLost || loopbackMoved))
    CloseCapture();
  if (wantRender && renderReady &&
      (renderOpenedRate != rate || renderOpenedName != renderWanted || renderLost))
    CloseRender();
}

// A stream that stays open keeps the format it runs in: the owner converts
// its frames by this record.
void WASAPIPlayer::RecordFormats(uint16_t channels, uint16_t bitsPerSample, uint32_t rate) {
  // These are provisional values: OpenCapture replaces them with the endpoint's own mix format
  // once the stream is initialized.
  if (!captureReady) {
    captureChannels = 2;
    captureBits = bitsPerSample;
    captureRate = static_cast<uint16_t>(rate);
  }
  // OpenRender later forces the bits to 16 for a real stream. In direct mode it does not, so the
  // caller's sample size stays in force for GetFrameBytes.
  if (!renderReady) {
    renderChannels = channels;
    renderBits = bitsPerSample;
    renderRate = rate;
  }
  renderChannelsReported = kRenderChannelsReported;
  // The fields are rate, channels and bytes per sample; 16 bits give 16 / 8 = 2 bytes.
  // ConnectSpecialNames hands this format to the virtual devices, so it must be filled before that
  // step.
  virtualFormat = {rate, 2, static_cast<uint32_t>(bitsPerSample / 8)};
}

bool WASAPIPlayer::TakeDefaultRender() {
  // The enumerator is created once and kept until Close. EndpointsShown and EndpointPass use it
  // without a check, so they may run only after this method has succeeded.
  if (!enumerator && platform::AudioFailed(platform::audio().createEnumerator(&enumerator))) return false;
  if (!enumerator) return false;
  platform::EndpointRef defaultRender;
  platform::PropertyStoreRef defaultStore;
  // Opening the property store serves only as a test here: an endpoint whose properties cannot be
  // read is not accepted as the default.
  if (platform::AudioFailed(enumerator->getDefaultAudioEndpoint(platform::DataFlow::Render,
                                                                platform::Role::Console, &defaultRender)) ||
      !defaultRender ||
      platform::AudioFailed(defaultRender->openPropertyStore(platform::StorageAccess::Read, &defaultStore)))
    return false;
  // The member is set only after every check has passed, so a failure leaves the previous default
  // in place.
  defaultRenderEndpoint = defaultRender;
  return true;
}

// The virtual microphone takes rendered blocks straight (direct mode); the
// virtual speaker and "Speaker Loopback" are recorded in loopback.
void WASAPIPlayer::ConnectSpecialNames(const wchar_t* captureName, const wchar_t* renderName) {
  if (SameName(renderName, kVirtualMicrophoneName)) {
    ConnectVirtualMicrophone();
    // Both the flag and the live status must say connected before direct mode is chosen. The
    // device is then taken down while its format and period are set, and connected again with the
    // new values.
    if (virtualMicConnected && micDevice->GetStatus() == zel::ZEL_VAS_CONNECTED) {
      micDevice->SetStatus(zel::ZEL_VAS_DISCONNECTED);
      micDevice->SetFormat(&virtualFormat);
      micDevice->SetPeriod(lowLatencyPeriod);
      micDevice->SetStatus(zel::ZEL_VAS_CONNECTED);
      virtualMicDirect = true;
    }
  }
  if (SameName(captureName, kVirtualSpeakerName)) {
    ConnectVirtualSpeaker();
    if (virtualSpeakerConnected) {
      speakerDevice->SetFormat(&virtualFormat);
      // This flag makes FindEndpoints repeat its render passes and makes OpenCapture record from
      // the streaming render endpoint.
      virtualSpeakerActive = true;
      PauseBefore(kSpecialNamePauseMs, captureName, renderName);
    }
  }
  if (SameName(captureName, kSpeakerLoopbackName)) {
    speakerLoopback = true;
    PauseBefore(kSpecialNamePauseMs, captureName, renderName);
  }
}

// The render passes (more while a connected virtual speaker's streaming
// endpoint has not shown up), then one capture pass.
void WASAPIPlayer::FindEndpoints(const wchar_t* captureName, const wchar_t* renderName) {
  // Outside the virtual speaker case a single render pass is made. With the speaker active, the
  // loop ends as soon as a pass has stored its streaming endpoint, or after six passes. The
  // capture pass adds no pause of its own.
  int passes = 0;
  do {
    PauseBefore(kPassPauseMs, captureName, renderName);
    EndpointPass(platform::DataFlow::Render, renderName);
    ++passes;
  } while (passes < kMaxRenderPasses && virtualSpeakerActive && !streamingRenderEndpoint);
  EndpointPass(platform::DataFlow::Capture, captureName);
}

int32_t WASAPIPlayer::OpenStreams(bool wantCapture, const std::wstring& captureWanted, bool wantRender,
                                  const std::wstring& renderWanted, uint32_t rate) {
  if (wantCapture) {
    if (captureReady) return 0;
    const int32_t r = OpenCapture(rate);
    if (r != 0) return r;
    // Name and rate are noted only after a successful open, since KeepOnlyWhatServes takes them as
    // a description of the running stream.
    captureOpenedName = captureWanted;
    captureOpenedRate = rate;
  }
  // A render stream that survived KeepOnlyWhatServes already has the right name and rate and is
  // left running.
  if (wantRender && !renderReady) {
    const int32_t r = OpenRender(rate);
    if (r != 0) {
      renderLost = true;  // a named output that is not there, or refuses
      return r;
    }
    renderOpenedName = renderWanted;
    renderOpenedRate = rate;
  }
  return 0;
}

// In slices, so that a path being stopped does not sit out its pauses.
void WASAPIPlayer::PauseBefore(uint32_t ms, const wchar_t* captureName, const wchar_t* renderName) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // A stop request ends only the pause. The caller still makes its passes, but each later pause
    // returns at once too.
    if (stopWaiting != nullptr && stopWaiting->load(std::memory_order_relaxed)) return;
    // The early end applies only when the owner asked to wait for endpoints; otherwise the full
    // pause is served even if they are already listed.
    if (waitForEndpoints && EndpointsShown(captureName, renderName)) return;
    platform::sleepMs(kEndpointPollMs);
  }
}

// Whether the endpoints the next passes look for are listed: the named
// render endpoint (unless the virtual microphone takes the blocks), the
// named capture endpoint, and a connected virtual speaker's streaming one.
bool WASAPIPlayer::EndpointsShown(const wchar_t* captureName, const wchar_t* renderName) {
  // Looks through the active endpoints of one direction, matching either the given name or, with
  // streaming set, the streaming endpoint pattern. A failed enumeration counts as not listed, so
  // the wait goes on until its deadline.
  const auto listed = [&](platform::DataFlow flow, const wchar_t* name, bool streaming) {
    platform::EndpointCollectionRef collection;
    uint32_t count = 0;
    if (platform::AudioFailed(
            enumerator->enumAudioEndpoints(flow, platform::kDeviceStateActive, &collection)) ||
        !collection || platform::AudioFailed(collection->getCount(&count)))
      return false;
    for (uint32_t i = 0; i < count; ++i) {
      platform::EndpointRef endpoint;
      std::wstring friendly;
      if (platform::AudioFailed(collection->item(i, &endpoint)) ||
          ReadEndpointName(endpoint, &friendly) != EndpointName::kNamed)
        continue;
      if (streaming ? IsStreamingEndpointName(friendly.c_str()) : SameName(name, friendly.c_str()))
        return true;
    }
    return false;
  };
  // Both special capture names are recorded from a render endpoint, so no capture endpoint of that
  // name is waited for.
  const bool special =
      SameName(captureName, kVirtualSpeakerName) || SameName(captureName, kSpeakerLoopbackName);
  const bool named = [](const wchar_t* n) { return n != nullptr && n[0] != L'\0'; }(renderName);
  if (named && !virtualMicDirect && !listed(platform::DataFlow::Render, renderName, false)) return false;
  if (virtualSpeakerActive && !listed(platform::DataFlow::Render, nullptr, true)) return false;
  const bool captureNamed = captureName != nullptr && captureName[0] != L'\0';
  return special || !captureNamed || listed(platform::DataFlow::Capture, captureName, false);
}

// Lists the active endpoints of one direction, stores their names and picks up the named and the
// streaming endpoint. The loop does not stop at a match, so the last of several endpoints with the
// same name is the one used. Without a match the endpoint members keep what an earlier pass found.
void WASAPIPlayer::EndpointPass(platform::DataFlow flow, const wchar_t* name) {
  const bool render = flow == platform::DataFlow::Render;
  std::vector<std::wstring>& table = render ? renderNames : captureNames;
  uint32_t& count = render ? renderEndpointCount : captureEndpointCount;
  platform::EndpointCollectionRef collection;
  // On a failed enumeration the name table and count stay as the previous pass left them.
  if (platform::AudioFailed(
          enumerator->enumAudioEndpoints(flow, platform::kDeviceStateActive, &collection)) ||
      !collection)
    return;
  if (platform::AudioFailed(collection->getCount(&count))) count = 0;
  // The table gets one slot per endpoint before any name is read. An endpoint skipped below leaves
  // an empty string, so the positions still match those of the collection.
  table.assign(count, std::wstring());
  platform::EndpointRef systemDefault;
  if (render) {
    systemDefault = defaultRenderEndpoint;
  } else {
    // Only the id of this default is used, to mark its line in the printed list; if it cannot be
    // had, the pass goes on.
    enumerator->getDefaultAudioEndpoint(flow, platform::Role::Console, &systemDefault);
  }
  const std::wstring defaultId = EndpointIdOf(systemDefault);
  const bool named = name != nullptr && name[0] != L'\0';
  for (uint32_t i = 0; i < count; ++i) {
    platform::EndpointRef endpoint;
    std::wstring id;
    if (platform::AudioFailed(collection->item(i, &endpoint)) || !endpoint ||
        platform::AudioFailed(endpoint->getId(&id)) || id.empty())
      continue;
    std::wstring friendly;
    if (ReadEndpointName(endpoint, &friendly) != EndpointName::kNamed) continue;
    friendly.resize(std::min(friendly.size(), kNameTableChars));
    table[i] = friendly;
    const std::string printable = platform::NarrowUtf8(friendly);
    if (named && SameName(name, friendly.c_str())) {
      std::printf(render ? "Using render device:\"%s\"\n" : "Using capture device: \"%s\"\n",
                  printable.c_str());
      (render ? renderEndpoint : captureEndpoint) = endpoint;
    }
    // This test is separate from the name match, so one endpoint can be stored as both.
    if (IsStreamingEndpointName(friendly.c_str())) {
      (render ? streamingRenderEndpoint : streamingCaptureEndpoint) = endpoint;
    }
    const char* mark = id == defaultId ? (render ? "default Render\n" : "default Capture\n") : " \n";
    std::printf("Endpoint %u: \"%s\" %s", i, printable.c_str(), mark);
  }
  std::fflush(stdout);
}

// The source is chosen in order: the virtual speaker's streaming endpoint, then the loopback of an
// output, then the named capture endpoint. If none applies, no client exists, the stream setup is
// skipped, and the capture ends up ready but lost.
int32_t WASAPIPlayer::OpenCapture(uint32_t rate) {
  platform::AudioClientProperties properties;
  uint32_t flags = 0;
  if (virtualSpeakerActive && streamingRenderEndpoint) {
    streamingRenderEndpoint->activateAudioClient(&captureClient);
    streamingRenderEndpoint->activateEndpointVolume(&loopbackVolume);
    flags = platform::kStreamFlagLoopback;
  } else if (speakerLoopback && (loopbackTarget || defaultRenderEndpoint)) {
    // An explicitly set loopback target takes precedence over the default output found by
    // TakeDefaultRender.
    const platform::EndpointRef& heard = loopbackTarget ? loopbackTarget : defaultRenderEndpoint;
    heard->activateAudioClient(&captureClient);
    heard->activateEndpointVolume(&loopbackVolume);
    flags = platform::kStreamFlagLoopback | platform::kStreamFlagRateAdjust;
  } else if (captureEndpoint) {
    if (platform::AudioFailed(captureEndpoint->activateAudioClient(&captureClient))) {
      std::fprintf(stderr, "Failed capture activate.\n");
    }
    captureEndpoint->activateEndpointVolume(&captureVolume);
    flags = platform::kStreamFlagRateAdjust;
    // Speech category and raw mode are requested only for a real capture endpoint; the loopback
    // sources keep the default properties.
    properties.category = platform::kAudioCategorySpeech;
    properties.options = platform::kStreamOptionRaw;
  }

  if (captureClient) {
    platform::WaveFormat format;
    // Channels and sample layout stay as the endpoint mixes them and only the rate is replaced, so
    // the byte rate must be worked out anew. With 8 bytes per frame at 16000 Hz it becomes 8 *
    // 16000 = 128000.
    if (platform::AudioFailed(captureClient->getMixFormat(&format))) return kOpenFailed;
    format.samplesPerSec = rate;
    format.avgBytesPerSec = static_cast<uint32_t>(format.blockAlign) * rate;
    // A nonzero period selects the low-latency stream, and zero the ordinary one with its long
    // buffer. Both attempts below go through here and so differ only in the client properties.
    const auto initialize = [&] {
      return lowLatencyPeriod != 0
                 ? captureClient->initializeSharedAudioStream(flags, lowLatencyPeriod, format, nullptr)
                 : captureClient->initialize(platform::ShareMode::Shared, flags, kBufferDuration,
                                             kPeriodicity, format, nullptr);
    };
    // Client properties take effect only if they are set before the stream is initialized, so the
    // retry sets them again first.
    platform::AudioResult r = captureClient->setClientProperties(properties);
    if (platform::AudioSucceeded(r)) r = initialize();
    if (platform::AudioFailed(r)) {
      // Some endpoints refuse the raw option: the same stream without it.
      properties.options = platform::kStreamOptionNone;
      captureClient->setClientProperties(properties);
      r = initialize();
      if (platform::AudioFailed(r)) return kOpenFailed;
    }
    if (lowLatencyPeriod != 0) PrintGranted("capture fragment", *captureClient, lowLatencyPeriod, rate);
    if (r == platform::kAudioOk) {
      // ReadSamples derives its frame size from these values, so they must describe the stream as
      // it was really opened.
      captureChannels = format.channels;
      captureBits = format.bitsPerSample;
      captureRate = static_cast<uint16_t>(format.samplesPerSec);
    }
    if (platform::AudioFailed(captureClient->getCaptureClient(&captureService)) || !captureService ||
        platform::AudioFailed(captureClient->getBufferSize(&captureBufferFrames)))
      return kOpenFailed;
  }
  // A new stream starts at the beginning of its first packet; a leftover offset would skip frames.
  capturePacketOffset = 0;
  captureStarted = false;
  captureReady = true;
  captureOpenedTarget = EndpointIdOf(loopbackTarget);
  // Nothing to record from (the named endpoint is not there): ready all the
  // same, every read gives nothing, and the owner may try again later.
  captureLost = !captureService;
  return 0;
}

int32_t WASAPIPlayer::OpenRender(uint32_t rate) {
  // In direct mode the blocks go to the virtual microphone, so no render client is made and the
  // stream is merely marked ready.
  if (!virtualMicDirect) {
    if (!renderEndpoint || platform::AudioFailed(renderEndpoint->activateAudioClient(&renderClient)) ||
        !renderClient)
      return kOpenFailed;
    // The stream is always 16-bit, whatever sample size Open was given. GetFrameBytes reports the
    // new size from here on, so the owner must ask for it after Open.
    renderBits = kRenderBits;
    const platform::WaveFormat format = RenderFormat(renderChannels, rate);
    // With the rate-adjust flag a low-latency stream holds its queue against
    // the capture's clock.
    const auto initialize = [&](uint32_t flags) {
      return lowLatencyPeriod != 0
                 ? renderClient->initializeSharedAudioStream(flags, lowLatencyPeriod, format, &kRenderSession)
                 : renderClient->initialize(platform::ShareMode::Shared, flags, kBufferDuration, kPeriodicity,
                                            format, &kRenderSession);
    };
    // An endpoint that refuses the rate-adjust flag gets a second attempt without any flags, and
    // only that failure makes the open fail.
    platform::AudioResult r = initialize(platform::kStreamFlagRateAdjust);
    if (platform::AudioFailed(r)) {
      r = initialize(0);
      if (platform::AudioFailed(r)) return kOpenFailed;
    }
    if (lowLatencyPeriod != 0) PrintGranted("render target", *renderClient, lowLatencyPeriod, rate);
    if (platform::AudioFailed(renderClient->getRenderClient(&renderService)) || !renderService ||
        platform::AudioFailed(renderClient->getBufferSize(&renderBufferFrames)))
      return kOpenFailed;
  }
  renderStarted = false;
  // Reached only when everything above succeeded, so a ready render stream has its client, service
  // and buffer size unless it runs in direct mode.
  renderReady = true;
  return 0;
}

// Stops the client before its service and itself are released, and clears the lost mark so that
// the next open starts afresh. The volume objects belong to the endpoint just recorded and go with
// it; a kept loopback volume would let ReadSamples apply the old output's mute.
void WASAPIPlayer::CloseCapture() {
  captureLost = false;
  if (captureClient) captureClient->stop();
  captureService.reset();
  captureClient.reset();
  loopbackVolume.reset();
  captureVolume.reset();
  captureStarted = false;
  captureReady = false;
  capturePacketOffset = 0;
}

// Works on a stream that was never opened as well, since each object is tested or simply reset.
// The virtual microphone and direct mode are not touched.
void WASAPIPlayer::CloseRender() {
  renderLost = false;
  if (renderClient) renderClient->stop();
  renderService.reset();
  renderClient.reset();
  renderStarted = false;
  renderReady = false;
}

// Streams go before the endpoints they were made from, and the enumerator last. The next Open
// creates a new enumerator and searches again.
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
  // In direct mode the block is submitted as it is: the silent flag is not looked at, and the
  // render stream is bypassed.
  if (virtualMicDirect && micDevice != nullptr) {
    constexpr int kAttempts = 5;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      const int32_t r = micDevice->SubmitSamples(data, bytes);
      if (r == zel::ZEL_OK) return static_cast<int32_t>(bytes);
      platform::sleepMs(1);
      // A busy device is tried up to five times, 1 ms apart. After the fifth attempt the full size
      // is returned, so the result says that the block is done with, not that the device accepted
      // it.
      if (r == zel::ZEL_ERROR_TRY_AGAIN) {
        if (attempt < kAttempts) continue;
        return static_cast<int32_t>(bytes);
      }
      // After a reset the block is not submitted again; the 0 tells the owner that nothing was
      // taken.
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
  // Only whole frames are written, and never more than the stream's buffer holds. With 4-byte
  // frames, 1920 bytes are 480 frames; a buffer of 441 frames takes 441 * 4 = 1764 bytes, and that
  // count is returned.
  const uint32_t frames = std::min(bytes / frameBytes, renderBufferFrames);
  uint8_t* target = nullptr;
  const platform::AudioResult got = renderService->getBuffer(frames, &target);
  // Only a vanished device or a stopped service marks the stream lost. Other failures, such as a
  // queue without enough room, give 0 and leave the stream open for the next call.
  if (platform::AudioFailed(got)) {
    if (got == platform::kAudioDeviceInvalidated || got == platform::kAudioServiceNotRunning)
      renderLost = true;
    return 0;
  }
  if (frames > 0 && target != nullptr) {
    // Silence is written as zeros, since the buffer's earlier content is not defined. The data
    // pointer must still be valid for a silent block, because null was refused above.
    if (silent) {
      std::memset(target, 0, static_cast<size_t>(frames) * frameBytes);
    } else {
      std::memcpy(target, data, static_cast<size_t>(frames) * frameBytes);
    }
  }
  if (platform::AudioFailed(renderService->releaseBuffer(frames, 0))) return 0;
  // The stream starts after its first block is queued, so it has something to play at once. If the
  // start fails, the next write tries again.
  if (!renderStarted && platform::AudioSucceeded(renderClient->start())) renderStarted = true;
  return static_cast<int32_t>(frames * frameBytes);
}

int32_t WASAPIPlayer::ReadSamples(uint8_t* buffer, uint32_t bytes) {
  if (!captureService) {
    // A capture that did not open (the server was starting, the endpoint
    // refused) is lost like one that went away, so its owner opens it again
    // instead of reading nothing for ever.
    captureLost = true;
    return 0;
  }
  // Recording begins with the first read and not with Open, so no packets pile up while the owner
  // is still preparing.
  if (!captureStarted) {
    if (captureClient) captureClient->start();
    captureStarted = true;
  }
  const uint32_t frameBytes = static_cast<uint32_t>(captureBits) * captureChannels / 8;
  if (frameBytes == 0 || buffer == nullptr) return 0;
  // Room for less than a whole frame gives 0 wanted frames; the packet is then kept and 0 is
  // returned.
  const uint32_t wanted = bytes / frameBytes;
  uint8_t* packet = nullptr;
  uint32_t frames = 0;
  uint32_t flags = 0;
  const platform::AudioResult got = captureService->getBuffer(&packet, &frames, &flags);
  if (platform::AudioFailed(got)) {
    // Gone with its device or the server, unlike a stream with nothing yet.
    if (got == platform::kAudioDeviceInvalidated || got == platform::kAudioServiceNotRunning)
      captureLost = true;
    return 0;
  }
  if (frames == 0 || packet == nullptr) return 0;
  // The rest of a packet larger than the caller's room stays for the next
  // call: the packet is kept (released with 0 frames) and read on from where
  // this call stopped.
  const uint32_t offset = std::min(capturePacketOffset, frames);
  // With a packet of 480 frames and room for 160, the first call copies frames 0 to 159 and stores
  // offset 160, and the second stores 320. The third reaches 320 + 160 = 480, so it resets the
  // offset and releases the whole packet.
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
  // The volume object exists only for loopback sources. While the output is muted the recording is
  // zeros of the same length, so the owner still receives frames at the usual pace.
  if (loopbackVolume && platform::AudioSucceeded(loopbackVolume->getMute(&muted)) && muted) {
    std::memset(buffer, 0, copiedBytes);
    return static_cast<int32_t>(copiedBytes);
  }
  // The frames are already in the caller's buffer at this point, but a result of 0 means they must
  // not be used.
  if (platform::AudioFailed(released)) return 0;
  return static_cast<int32_t>(copiedBytes);
}
