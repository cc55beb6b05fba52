// The low-latency pacing on the simulated audio world, through the exports:
// the configuration's LOW_LATENCY key chooses it, its streams are opened
// with one hop's period (the virtual microphone told it too), the audio
// comes through as exactly as with the chunked pacing but without the
// chunked pacing's pre-roll, and the delay figure of each path is offered.
#include "PathSimFixture.h"

namespace {

using namespace pathsim;

class LowLatencyPathTest : public PathSimTest {
 protected:
  void UseConfig(const char* lowLatency) {
    KillAudioNoiseSupressionProcess();
    std::string text = kPathConfig;
    if (lowLatency != nullptr) text += std::string("LOW_LATENCY:") + lowLatency + "\n";
    writeConfig(text.c_str());
  }
  // The period the latest stream on an endpoint was opened with (0: none).
  uint32_t LatestPeriod(const std::wstring& id) const {
    const auto streams = world.streams(id);
    return streams.empty() ? 0 : streams.back().periodFrames;
  }
};

TEST_F(LowLatencyPathTest, TheKeyChoosesThePacing) {
  struct Case {
    const char* value;  // null: the key absent
    bool lowLatency;
  } cases[] = {{nullptr, false}, {"No", false}, {"Yes", true}, {"Yes please", true}, {"yes", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(absent)");
    UseConfig(c.value);
    UseDefaultAudioInputDevice(true);
    ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
    bool low = !c.lowLatency;
    ASSERT_EQ(GetLowLatencyPacing(&low), 0);
    EXPECT_EQ(low, c.lowLatency);
    ASSERT_TRUE(WaitFor([&] { return StreamStarted(world, L"mic"); }, 10));
    EXPECT_EQ(LatestPeriod(L"mic"), c.lowLatency ? 128u : 0u);
  }
}

TEST_F(LowLatencyPathTest, MicrophoneComesThroughAtEachRateWithoutThePreRoll) {
  struct Case {
    int rate;
    uint32_t hop;
    size_t modelDelay;
  } cases[] = {{16000, 128, 384}, {32000, 256, 768}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    UseConfig("Yes");
    fake.reset();
    world.removeEndpoint(L"mic");
    addEndpoint(DataFlow::Capture, L"mic", L"Headset Mic");
    UseDefaultAudioInputDevice(true);
    ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
    ASSERT_EQ(StartAudioNoiseSupression(0), 0);
    if (c.rate != 16000) {
      ASSERT_EQ(SetSamplingRate(c.rate), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return StreamStarted(world, L"mic", static_cast<uint32_t>(c.rate)); }, 10));
    EXPECT_EQ(LatestPeriod(L"mic"), c.hop);
    const std::vector<uint32_t> periods = fake.log().periods;
    ASSERT_FALSE(periods.empty()) << "the virtual microphone was not told the period";
    EXPECT_EQ(periods.back(), c.hop);
    if (c.rate != 16000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      fake.reset();
    }

    const std::vector<float> in = Noise(static_cast<size_t>(c.rate) * 2, 0.05f, 11);
    world.pushCapture(L"mic", Stereo(in));
    ASSERT_TRUE(WaitFor([&] { return VirtualMicrophone().size() >= static_cast<size_t>(c.rate); }, 20));
    const std::vector<float> out = VirtualMicrophone();
    float worst = 0.0f;
    const size_t lag = BestLag(in, out, kModelGain, 20000, 4000, &worst);
    EXPECT_LE(worst, 1.5f / 32768.0f * kModelGain + 1e-4f) << "lag " << lag;
    // Only the model's own delay and what the path had written before the
    // first pushed hop: no chunk of silence ahead.
    EXPECT_GE(lag, c.modelDelay);
    EXPECT_LT(lag, c.modelDelay + 4 * c.hop);
  }
}

TEST_F(LowLatencyPathTest, EachPathsDelayIsOfferedOnceItRuns) {
  float ms = -5.0f;
  EXPECT_EQ(GetAudioPathLatency(0, &ms), -2);  // not started
  EXPECT_EQ(GetLowLatencyPacing(nullptr), -1);
  bool low = false;
  EXPECT_EQ(GetLowLatencyPacing(&low), -2);

  UseConfig("Yes");
  ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  EXPECT_EQ(GetAudioPathLatency(0, nullptr), -1);
  EXPECT_EQ(GetAudioPathLatency(2, &ms), -1);
  EXPECT_EQ(GetAudioPathLatency(-1, &ms), -1);
  EXPECT_EQ(GetAudioPathLatency(1, &ms), 1);  // the speaker path is down

  UseDefaultAudioInputDevice(true);
  ASSERT_TRUE(WaitFor([&] { return StreamStarted(world, L"mic"); }, 10));
  // The figure comes from the path's own thread about twice a second; the
  // simulated streams have no delay of their own, so it is the model's block
  // and what waits in the path. The capture is fed as a device would, 20 ms at
  // a time: a backlog pushed at once would be counted as the capture's delay
  // for as long as a slow machine takes to work through it.
  const std::vector<float> noise = Noise(16000 * 10, 0.05f, 3);
  const size_t piece = 320;
  bool offered = false;
  for (size_t at = 0; at + piece <= noise.size() && !offered; at += piece) {
    world.pushCapture(L"mic", Stereo(std::vector<float>(noise.begin() + at, noise.begin() + at + piece)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    offered = GetAudioPathLatency(0, &ms) == 0;
  }
  ASSERT_TRUE(offered) << "no delay within 10 s of audio";
  EXPECT_GE(ms, 32.0f);
  EXPECT_LT(ms, 200.0f);
}

}  // namespace
