/*
 * Looks up active endpoints through a fresh enumerator, opens a capture client on one and drains
 * its packets into mono floats, and moves raw samples to and from disk. A test hands the endpoint
 * it found to OpenCapture, starts the client itself, then calls ReadFrames, which relies on the
 * format and capture service left in the CaptureStream. Nothing is kept between calls.
 */
#include "PulseTestStreams.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace siltest {

using platform::AudioFailed;
using platform::AudioResult;

platform::EndpointRef FindEndpoint(platform::DataFlow flow, const std::wstring& id) {
  platform::EndpointEnumeratorRef e;
  platform::EndpointCollectionRef c;
  uint32_t count = 0;
  if (AudioFailed(platform::linuxAudio().createEnumerator(&e)) ||
      AudioFailed(e->enumAudioEndpoints(flow, platform::kDeviceStateActive, &c)) ||
      AudioFailed(c->getCount(&count)))
    return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    platform::EndpointRef ep;
    std::wstring epId;
    // An endpoint that does not answer is passed over, so it cannot hide a match further down the
    // list.
    if (AudioFailed(c->item(i, &ep)) || AudioFailed(ep->getId(&epId))) continue;
    if (epId == id) return ep;
  }
  return nullptr;
}

std::wstring FindIdByName(platform::DataFlow flow, const std::wstring& name) {
  platform::EndpointEnumeratorRef e;
  platform::EndpointCollectionRef c;
  uint32_t count = 0;
  if (AudioFailed(platform::linuxAudio().createEnumerator(&e)) ||
      AudioFailed(e->enumAudioEndpoints(flow, platform::kDeviceStateActive, &c)) ||
      AudioFailed(c->getCount(&count)))
    return L"";
  for (uint32_t i = 0; i < count; ++i) {
    platform::EndpointRef ep;
    platform::PropertyStoreRef store;
    platform::PropertyValue v;
    std::wstring id;
    if (AudioFailed(c->item(i, &ep)) ||
        AudioFailed(ep->openPropertyStore(platform::StorageAccess::Read, &store)) ||
        AudioFailed(store->getValue(platform::PropertyKey::DeviceFriendlyName, &v)) ||
        AudioFailed(ep->getId(&id)))
      continue;
    if (v.text == name) return id;
  }
  // A failed enumeration gives the same empty string as a name that is not there.
  return L"";
}

AudioResult OpenCapture(const platform::EndpointRef& endpoint, uint32_t streamFlags, uint32_t rate,
                        uint32_t bufferMs, CaptureStream* out) {
  *out = CaptureStream{};
  // Lets a caller pass FindEndpoint's result straight in: a lookup that found nothing comes out as
  // this result.
  if (endpoint == nullptr) return platform::kAudioNotFound;
  AudioResult r = endpoint->activateAudioClient(&out->client);
  if (AudioFailed(r)) return r;
  r = out->client->getMixFormat(&out->format);
  if (AudioFailed(r)) return r;
  out->format.samplesPerSec = rate;
  // Follows from the rate and must change with it: stereo floats take 8 bytes a frame, so 16000 Hz
  // gives 128000.
  out->format.avgBytesPerSec = out->format.blockAlign * rate;
  // The duration counts units of 100 ns: 800 ms become 8000000. Widening first keeps the product
  // from wrapping in 32 bits.
  r = out->client->initialize(platform::ShareMode::Shared, streamFlags, int64_t{bufferMs} * 10000, 0,
                              out->format, nullptr);
  if (AudioFailed(r)) return r;
  return out->client->getCaptureClient(&out->capture);
}

size_t ReadFrames(CaptureStream& s, std::vector<float>* out, size_t frames, int timeoutMs, uint32_t* flags) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const size_t channels = s.format.channels;
  size_t got = 0;
  // Packets are taken whole, so more than frames may come back: asking for 1 at 16 kHz yields a 10
  // ms packet of 160.
  while (got < frames && std::chrono::steady_clock::now() < deadline) {
    uint8_t* data = nullptr;
    uint32_t n = 0, f = 0;
    const AudioResult r = s.capture->getBuffer(&data, &n, &f);
    if (AudioFailed(r)) break;
    if (r == platform::kAudioBufferEmpty) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (flags != nullptr) *flags |= f;
    const float* samples = reinterpret_cast<const float*>(data);
    for (uint32_t i = 0; i < n; ++i) out->push_back(samples[i * channels]);
    got += n;
    // Only after the copy, since data points into the stream's own buffer.
    s.capture->releaseBuffer(n);
  }
  return got;
}

bool WriteRawFloats(const std::string& path, const std::vector<float>& samples) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(samples.data()),
          static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return static_cast<bool>(f);
}

std::vector<float> ReadRawPcm16(const std::string& path, int channels) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<float> out;
  const size_t frameBytes = 2 * static_cast<size_t>(channels);
  // A partial frame at the end is dropped: with two channels, 10 bytes give two frames.
  for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
    int16_t s;
    std::memcpy(&s, bytes.data() + at, 2);
    out.push_back(static_cast<float>(s) / 32768.0f);
  }
  return out;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    // Asks once more, so a condition that came true during the last sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace siltest
