// WASAPIPlayer: the stream player. Opens at most one capture stream and one
// render stream in shared mode on endpoints chosen by friendly name, and moves
// raw frames through them; it also holds the media runtime's virtual
// microphone and speaker devices.
//
// Special names: the render name "Orvane Virtual Microphone" connects the
// virtual microphone and hands rendered frames straight to it (direct mode);
// the capture name "Orvane Virtual Speaker" connects the virtual speaker and
// records, in loopback, the render endpoint that carries the streaming
// marker; the capture name "Speaker Loopback" records the default render
// endpoint in loopback.
//
// The streams are polled: ReadSamples and WriteSamples move what the system
// has ready, allocate nothing and never block (direct mode retries a busy
// device up to five times, 1 ms apart). A stream whose device went away (or
// a named capture or render endpoint that is not there) is lost: captureLost
// and renderLost say so, apart from a stream that has nothing yet, and the
// next Open makes that direction anew. Open takes time: at least 1 s before
// the first render endpoint pass and up to 6 s while a connected virtual
// speaker's streaming endpoint has not appeared; with waitForEndpoints the
// passes come as soon as the endpoints they look for are there (the same
// times are the most they wait) and the pauses after the special names go.
//
// Threads: one thread at a time uses a player; the path start connects a
// virtual device on the host thread before the path's thread opens, reads and
// writes; the path stop disconnects and destroys the player after that
// thread ended. No lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "IWavPlayer.h"
#include "platform/Audio.h"
#include "zelrt/zelrt.h"

class WASAPIPlayer final : public IWavPlayer {
 public:
  WASAPIPlayer();
  // Close, then the virtual devices and their manager are given back.
  ~WASAPIPlayer() override;
  WASAPIPlayer(const WASAPIPlayer&) = delete;
  WASAPIPlayer& operator=(const WASAPIPlayer&) = delete;

  std::string GetName() override;
  uint32_t GetFrameBytes() override;
  int32_t Open(uint16_t channels, uint16_t bitsPerSample, uint32_t sampleRate, bool wantRender,
               bool wantCapture, const wchar_t* captureName, const wchar_t* renderName) override;
  void Close() override;
  int32_t WriteSamples(const uint8_t* data, uint32_t bytes, bool silent) override;
  int32_t ReadSamples(uint8_t* buffer, uint32_t bytes) override;

  // Virtual devices: 0 connected, 13 (ZEL_ERROR_NOT_AVAILABLE) when the media
  // runtime or its virtual audio manager is missing, otherwise the runtime's
  // failing result.
  int32_t ConnectVirtualMicrophone();
  int32_t ConnectVirtualSpeaker();
  // 0 disconnected or nothing to do, 1 never connected, otherwise the failing
  // SetStatus result (reported).
  int32_t DisconnectVirtualMicrophone();
  // The shutdown's speaker disconnection: SetStatus(2) on a held speaker,
  // a failing result reported; returns that result (0 when nothing is held).
  int32_t DisconnectVirtualSpeaker();

  // Capture format, read by the owner after Open.
  uint16_t captureChannels;
  uint16_t captureBits;
  uint16_t captureRate;
  // Render format.
  uint16_t renderChannels;
  uint16_t renderChannelsReported;  // always 2
  uint16_t renderBits;
  uint32_t renderRate;
  // Endpoints, each held with a reference.
  platform::EndpointRef renderEndpoint;
  platform::EndpointRef captureEndpoint;
  platform::EndpointRef streamingRenderEndpoint;
  platform::EndpointRef streamingCaptureEndpoint;
  platform::EndpointRef defaultRenderEndpoint;
  platform::EndpointEnumeratorRef enumerator;
  // Streams.
  platform::AudioClientRef renderClient;
  platform::RenderClientRef renderService;
  platform::AudioClientRef captureClient;
  platform::CaptureClientRef captureService;
  // Volumes: of the render endpoint recorded in loopback, of the capture
  // endpoint (the owner reads and sets its master level).
  platform::EndpointVolumeRef loopbackVolume;
  platform::EndpointVolumeRef captureVolume;
  // Buffer sizes in frames.
  uint32_t captureBufferFrames;
  uint32_t renderBufferFrames;
  // The endpoints seen by the last passes (friendly names cut to 255).
  uint32_t renderEndpointCount;
  uint32_t captureEndpointCount;
  std::vector<std::wstring> renderNames;
  std::vector<std::wstring> captureNames;
  bool renderStarted;
  bool captureStarted;
  bool renderReady;
  bool captureReady;
  bool virtualMicConnected;
  bool virtualSpeakerConnected;
  bool virtualMicDirect;  // rendered frames go to the virtual microphone device
  bool virtualSpeakerActive;
  bool speakerLoopback;
  // The format handed to the virtual devices: rate, channels (2), bytes per sample.
  zel::ZELVirtualAudioFormat virtualFormat;
  zel::IZELVirtualAudioManager* manager;
  zel::IZELVirtualAudioDevice* micDevice;
  zel::IZELVirtualAudioDevice* speakerDevice;

  // Frames of the current capture packet already delivered: a packet larger
  // than the caller's room is kept (released with 0 frames) and its rest
  // delivered by the next calls, so no captured frame is dropped.
  uint32_t capturePacketOffset;
  // What each open stream was opened for; a later Open asking for another
  // rate or endpoint (or, for "Speaker Loopback", another target) re-opens
  // that direction instead of keeping it, and one that stays open keeps its
  // format record.
  std::wstring captureOpenedName;
  uint32_t captureOpenedRate;
  std::wstring captureOpenedTarget;
  std::wstring renderOpenedName;
  uint32_t renderOpenedRate;

  // A direction whose stream went away, or whose named endpoint was not
  // there at Open.
  bool captureLost;
  bool renderLost;
  // What "Speaker Loopback" records, set by the owner before Open: the
  // output the person hears. Without one, the default render endpoint.
  platform::EndpointRef loopbackTarget;
  // Open waits for the endpoints it looks for instead of its fixed pauses.
  bool waitForEndpoints;
  // Set by the owner's stop (its abort flag): Open's pauses end at once.
  const std::atomic<bool>* stopWaiting;
  // Low latency (0: the shared-mode streams above): the period in frames of
  // the streams the next Open makes, and of the virtual microphone's.
  uint32_t lowLatencyPeriod;

 private:
  int32_t Connect(bool microphone);
  // The steps of Open.
  void KeepOnlyWhatServes(bool wantCapture, const std::wstring& captureWanted, bool wantRender,
                          const std::wstring& renderWanted, uint32_t rate);
  void RecordFormats(uint16_t channels, uint16_t bitsPerSample, uint32_t rate);
  bool TakeDefaultRender();
  void ConnectSpecialNames(const wchar_t* captureName, const wchar_t* renderName);
  void FindEndpoints(const wchar_t* captureName, const wchar_t* renderName);
  int32_t OpenStreams(bool wantCapture, const std::wstring& captureWanted, bool wantRender,
                      const std::wstring& renderWanted, uint32_t rate);
  // A pause of Open: slept, or with waitForEndpoints waited out only while
  // the endpoints the next pass looks for are missing.
  void PauseBefore(uint32_t ms, const wchar_t* captureName, const wchar_t* renderName);
  bool EndpointsShown(const wchar_t* captureName, const wchar_t* renderName);
  // One pass over the active endpoints of a flow: prints them, keeps the one
  // named `name`, the streaming endpoint and (for render) the default.
  void EndpointPass(platform::DataFlow flow, const wchar_t* name);
  int32_t OpenCapture(uint32_t rate);
  int32_t OpenRender(uint32_t rate);
  void CloseCapture();
  void CloseRender();
};
