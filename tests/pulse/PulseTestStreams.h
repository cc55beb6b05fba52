// Helpers the live-server tests share: endpoints by identifier, capture
// clients opened as the stream player opens them, packets read into mono
// floats, raw tone files for paplay, bounded polling.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PrivatePulseServer.h"
#include "platform/Audio.h"

namespace siltest {

// The active endpoint of flow with that identifier, or null.
platform::EndpointRef FindEndpoint(platform::DataFlow flow, const std::wstring& id);
// The identifier of the first active endpoint of flow with that friendly name.
std::wstring FindIdByName(platform::DataFlow flow, const std::wstring& name);

struct CaptureStream {
  platform::AudioClientRef client;
  platform::CaptureClientRef capture;
  platform::WaveFormat format;
};

// Activates, initialises (the mix format at rate, shared, streamFlags,
// bufferMs) and takes the capture service: the first failing result.
platform::AudioResult OpenCapture(const platform::EndpointRef& endpoint, uint32_t streamFlags, uint32_t rate,
                                  uint32_t bufferMs, CaptureStream* out);

// Reads packets (channel 0 of float frames) until frames are in or timeoutMs
// passed; ORs the packet flags seen into *flags. The frames read.
size_t ReadFrames(CaptureStream& s, std::vector<float>* out, size_t frames, int timeoutMs,
                  uint32_t* flags = nullptr);

// The test tone: near 1 kHz but no whole number of periods in a 10 ms packet
// (1000 Hz is exactly 10), so a lost or repeated packet shows in the phase
// too.
constexpr double kToneHz = 997;
constexpr double kToneAmplitude = 0.5;
const double kToneLevelDb = 20 * std::log10(kToneAmplitude / std::sqrt(2.0));  // -9.03 dB
// How a tone through a server is judged (MeasureTone). A lost or repeated
// sample moves the phase by 2 pi 997 / 16000 = 0.39 rad, a lost packet of 160
// by 0.19 rad.
constexpr double kLevelToleranceDb = 0.5;
constexpr double kPhaseTolerance = 0.05;
constexpr double kSampleTolerance = 0.05;

// How many 10 ms blocks of a tone measured through a server may hold a
// sample off the sine. On a busy machine PipeWire now and then spoils a few
// ms of a stream with the timing kept: samples off by about the amplitude,
// the phase within 0.03 rad, in the capture of paplay's tone and in a
// loopback of what paplay played. A sample of ours lost or repeated moves
// the phase by 0.39 rad, and the phase stays judged on every server.
inline size_t ToneBlocksOffAllowed(ServerKind kind) { return kind == ServerKind::PipeWire ? 5 : 0; }

// Writes samples as raw mono 32-bit floats.
bool WriteRawFloats(const std::string& path, const std::vector<float>& samples);
// Reads a raw file of interleaved 16-bit frames; channel 0 as floats.
std::vector<float> ReadRawPcm16(const std::string& path, int channels);

// Polls until done() holds or timeoutMs pass; done()'s last answer.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

}  // namespace siltest
