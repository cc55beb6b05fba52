// The fixture of the path tests on the simulated audio world: a microphone,
// a second microphone and speakers, the identity test models (four times the
// input, block - hop samples late) and the fake media runtime; helpers to
// push audio and judge what came out.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "FakeVirtualAudio.h"
#include "SILonnxLib.h"
#include "TestPaths.h"
#include "devices/WaveFile.h"
#include "engine/SampleMode.h"
#include "platform/WideText.h"

namespace pathsim {

using platform::DataFlow;
using Clock = std::chrono::steady_clock;

inline constexpr char kPathConfig[] =
    "BLOCK_SIZE1:512\nDATA_SIZE1:128\nMODEL_NAME1:identity_pmln_512.onnx\nMODEL_TYPE1:PMLN\n"
    "BLOCK_SIZE2:1024\nDATA_SIZE2:256\nMODEL_NAME2:identity_pmln_1024.onnx\nMODEL_TYPE2:PMLN\n"
    "ENABLE_AEC:No\nANS_STRENGTHMIC:100\nANS_STRENGTHSPKR:100\n";
// The identity test models give four times the input, block - hop samples late.
constexpr float kModelGain = 4.0f;

inline bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Seeded noise in [-amplitude, amplitude]: no two stretches alike, so a lag
// is found without doubt.
inline std::vector<float> Noise(size_t n, float amplitude, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  std::vector<float> out(n);
  for (float& v : out) v = d(generator);
  return out;
}

inline std::vector<float> Stereo(const std::vector<float>& mono) {
  std::vector<float> out;
  out.reserve(mono.size() * 2);
  for (float v : mono) out.insert(out.end(), {v, v});
  return out;
}

// The lag in [0, maxLag] where out matches gain x in best (over the first
// `span` samples of in), and the largest difference there.
inline size_t BestLag(const std::vector<float>& in, const std::vector<float>& out, float gain, size_t maxLag,
                      size_t span, float* worst) {
  size_t best = 0;
  double bestError = 1e300;
  for (size_t lag = 0; lag <= maxLag && lag + span <= out.size(); ++lag) {
    double error = 0.0;
    for (size_t i = 0; i < span && error < bestError; ++i) {
      const double d = out[lag + i] - gain * in[i];
      error += d * d;
    }
    if (error < bestError) bestError = error, best = lag;
  }
  *worst = 0.0f;
  for (size_t i = 0; i < span && best + i < out.size(); ++i)
    *worst = std::max(*worst, std::fabs(out[best + i] - gain * in[i]));
  return best;
}

// The latest stream on an endpoint has started: a stream opening drops what
// its device captured before, so pushed frames must come after.
inline bool StreamStarted(const platform::sim::AudioWorld& world, const std::wstring& id, uint32_t rate = 0) {
  const auto streams = world.streams(id);
  return !streams.empty() && streams.back().started &&
         (rate == 0 || streams.back().format.samplesPerSec == rate);
}

class PathSimTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    addEndpoint(DataFlow::Capture, L"mic", L"Headset Mic");
    addEndpoint(DataFlow::Capture, L"mic2", L"USB Mic");
    addEndpoint(DataFlow::Render, L"spk", L"Desk Speakers");
    world.setDefault(DataFlow::Capture, L"mic");
    world.setDefault(DataFlow::Render, L"spk");
    writeConfig(kPathConfig);
    for (const char* model : {"identity_pmln_512.onnx", "identity_pmln_1024.onnx"})
      std::filesystem::copy_file(std::filesystem::path(sil::test::ModelsDir()) / model,
                                 std::filesystem::path(configDir()) / model);
    // The simulated machine has no suppression driver component.
    engine().disabled = false;
  }
  void TearDown() override {
    KillAudioNoiseSupressionProcess();
    EngineFixture::TearDown();
  }

  // What reached the virtual microphone, one channel, as floats.
  std::vector<float> VirtualMicrophone() const {
    const std::vector<int16_t> frames = fake.submittedSamples();
    std::vector<float> out;
    for (size_t i = 0; i < frames.size(); i += 2) out.push_back(frames[i] / 32768.0f);
    return out;
  }
  // What reached the speakers, one channel.
  std::vector<float> Speakers() const {
    const std::vector<float> frames = world.rendered(L"spk");
    std::vector<float> out;
    for (size_t i = 0; i < frames.size(); i += 2) out.push_back(frames[i]);
    return out;
  }
  // Plays mono samples into the virtual speaker as an application would (a
  // stream of its own on the listed endpoint); false when it is not there.
  bool PlayIntoVirtualSpeaker(const std::vector<float>& mono) {
    const std::wstring speakerId = world.virtualDeviceId(platform::VirtualDeviceKind::Speaker);
    platform::EndpointEnumeratorRef enumerator;
    platform::EndpointCollectionRef renders;
    uint32_t count = 0;
    if (speakerId.empty() || world.createEnumerator(&enumerator) != platform::kAudioOk ||
        enumerator->enumAudioEndpoints(DataFlow::Render, platform::kDeviceStateActive, &renders) != 0 ||
        renders->getCount(&count) != 0)
      return false;
    platform::EndpointRef virtualSpeaker;
    for (uint32_t i = 0; i < count; ++i) {
      platform::EndpointRef e;
      std::wstring id;
      if (renders->item(i, &e) == 0 && e->getId(&id) == 0 && id == speakerId) virtualSpeaker = e;
    }
    platform::AudioClientRef client;
    platform::WaveFormat f;
    platform::RenderClientRef render;
    if (!virtualSpeaker || virtualSpeaker->activateAudioClient(&client) != 0 || client->getMixFormat(&f) != 0)
      return false;
    f.samplesPerSec = 16000;
    const uint32_t frames = static_cast<uint32_t>(mono.size());
    const int64_t duration = static_cast<int64_t>(frames) * 10000000 / 16000 + 1;
    if (client->initialize(platform::ShareMode::Shared, 0, duration, 0, f, nullptr) != 0 ||
        client->getRenderClient(&render) != 0)
      return false;
    const std::vector<float> played = Stereo(mono);
    uint8_t* data = nullptr;
    if (render->getBuffer(frames, &data) != 0 || data == nullptr) return false;
    std::memcpy(data, played.data(), played.size() * sizeof(float));
    return render->releaseBuffer(frames, 0) == 0;
  }

  FakeVirtualAudio fake;
};

}  // namespace pathsim
