// The two processing paths on the simulated audio world, driven through the
// exports as the control panel drives them: the microphone into the virtual
// microphone (through the model or unchanged), the test sample's recording
// and replay, restarts on a rate change and a new endpoint, and the speaker
// path restarting itself when its output fails.
#include "PathSimFixture.h"

namespace {

using namespace pathsim;

TEST_F(PathSimTest, MicrophoneReachesTheVirtualMicrophoneThroughTheModelOrUnchanged) {
  struct Case {
    const char* what;
    bool suppress;
    int rate;
    float gain;
    size_t modelDelay;
  } cases[] = {
      {"switch off", false, 16000, 1.0f, 0},
      {"switch on, 16000 Hz", true, 16000, kModelGain, 384},
      {"switch on, 32000 Hz", true, 32000, kModelGain, 768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KillAudioNoiseSupressionProcess();
    fake.reset();
    // A fresh microphone: nothing left over from the case before.
    world.removeEndpoint(L"mic");
    addEndpoint(DataFlow::Capture, L"mic", L"Headset Mic");
    UseDefaultAudioInputDevice(true);  // a path up from the start, its switch off
    ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
    if (c.suppress) {
      ASSERT_EQ(StartAudioNoiseSupression(0), 0);
    }
    if (c.rate != 16000) {
      ASSERT_EQ(SetSamplingRate(c.rate), 0);
      ASSERT_TRUE(WaitFor([&] { return StreamStarted(world, L"mic", static_cast<uint32_t>(c.rate)); }, 10));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      fake.reset();
    }
    ASSERT_TRUE(WaitFor([&] { return StreamStarted(world, L"mic"); }, 10));
    const std::vector<float> in = Noise(static_cast<size_t>(c.rate) * 2, 0.05f, 7);
    world.pushCapture(L"mic", Stereo(in));
    ASSERT_TRUE(WaitFor([&] { return VirtualMicrophone().size() >= static_cast<size_t>(c.rate); }, 20));
    const std::vector<float> out = VirtualMicrophone();
    float worst = 0.0f;
    const size_t lag = BestLag(in, out, c.gain, 20000, 4000, &worst);
    EXPECT_LE(worst, 1.5f / 32768.0f * c.gain + 1e-4f) << "lag " << lag;
    // The pre-roll of silence ahead of the model's own delay.
    if (c.rate == 16000) {
      EXPECT_EQ(lag, 1600 + c.modelDelay);
    }
  }
}

TEST_F(PathSimTest, RecordingsLastThirtySecondsEachAndKeepEverySample) {
  UseDefaultAudioInputDevice(true);
  ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  ASSERT_EQ(SetAudioNoiseSupressionState(L"mic", true), 0);
  ASSERT_TRUE(WaitFor([&] { return StreamStarted(world, L"mic"); }, 10));
  // A ramp that never repeats within a recording and is never 0.
  std::vector<float> in(16000 * 100);
  for (size_t i = 0; i < in.size(); ++i) in[i] = 0.1f + static_cast<float>(i % 600000) / 6000000.0f;
  world.pushCapture(L"mic", Stereo(in));
  for (int recording = 1; recording <= 2; ++recording) {
    SCOPED_TRACE(testing::Message() << "recording " << recording);
    ASSERT_EQ(RecordAudioSample(), 0);
    ASSERT_TRUE(WaitFor([&] { return engine().sampleMode == kSampleNone; }, 60));
    float seconds = 0.0f;
    ASSERT_EQ(GetAudioSampleProps(&seconds), 0);
    EXPECT_FLOAT_EQ(seconds, 30.0f);
    uint32_t rate = 0, frames = 0;
    uint16_t bits = 0, channels = 0;
    uint8_t* raw = nullptr;
    float** buffers = nullptr;
    ASSERT_TRUE(ReadWaveFile(samplePath().c_str(), &rate, &bits, &channels, &frames, &raw, &buffers));
    EXPECT_EQ(rate, 16000u);
    EXPECT_EQ(channels, 1);
    ASSERT_EQ(frames, 480000u);
    // 3750 blocks of the microphone, none lost, none repeated, none left empty.
    int breaks = 0;
    for (uint32_t i = 1; i < frames; ++i) {
      const float step = buffers[0][i] - buffers[0][i - 1];
      if (std::fabs(step - 1.0f / 6000000.0f) > 1e-6f && std::fabs(step + 0.1f) > 1e-3f) ++breaks;
    }
    EXPECT_EQ(breaks, 0);
    EXPECT_GT(buffers[0][frames - 1], 0.0f);
    ReleaseWaveData(channels, raw, buffers);
  }
}

TEST_F(PathSimTest, ReplayStartsAtItsOffsetAndEnds) {
  // A sample whose first 2.5 s are a constant (heard if the replay starts
  // too early) and whose rest is noise; shorter than 30 s, since a replay
  // plays in real time, with the same ragged end (64 samples beyond whole
  // blocks from 2.5 s on).
  constexpr size_t kSampleFrames = 40000 + 100 * 128 + 64;
  std::vector<float> sample(kSampleFrames, -0.05f);
  const std::vector<float> tail = Noise(kSampleFrames - 40000, 0.04f, 3);
  std::copy(tail.begin(), tail.end(), sample.begin() + 40000);
  WriteWaveFile(samplePath().c_str(), 16000, 32, static_cast<int32_t>(sample.size()), sample.data());
  UseDefaultAudioOutputDevice(true);
  ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  ASSERT_EQ(SetAudioNoiseSupressionState(L"spk", true), 0);

  ASSERT_EQ(ReplayAudioSample(2.5f), 0);
  // The replay runs through the model and ends by itself (the last block of
  // 64 samples is not played).
  ASSERT_TRUE(WaitFor([&] { return engine().sampleMode == kSampleNone; }, 60));
  std::vector<float> out = Speakers();
  ASSERT_GT(out.size(), 12000u);
  float worst = 0.0f;
  const size_t lag = BestLag(tail, out, kModelGain, 12000, 4000, &worst);
  EXPECT_LE(worst, 1.5f * kModelGain / 32768.0f) << "lag " << lag;
  for (float v : out) ASSERT_GT(v, -0.18f) << "a sample from before 2.5 s was played";
  // What was played ends with the file's last whole block.
  const size_t played = out.size() - lag;
  EXPECT_LE(played, tail.size() - 64 + 384);

  // A start beyond the end ends at once.
  world.clearRendered(L"spk");
  ASSERT_EQ(ReplayAudioSample(100.0f), 0);
  ASSERT_TRUE(WaitFor([&] { return engine().sampleMode == kSampleNone; }, 10));
}

TEST_F(PathSimTest, WithItsSwitchOffAReplayPlaysToTheEndAndWaitsForPause) {
  const std::vector<float> sample = Noise(16000 * 3, 0.1f, 5);
  WriteWaveFile(samplePath().c_str(), 16000, 32, static_cast<int32_t>(sample.size()), sample.data());
  UseDefaultAudioOutputDevice(true);
  ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  // Switched off, the speaker path stops; the replay starts its thread again.
  ASSERT_EQ(SetAudioNoiseSupressionState(L"spk", false), 0);
  ASSERT_EQ(ReplayAudioSample(0.0f), 0);
  ASSERT_TRUE(WaitFor([&] { return Speakers().size() >= 3 * 16000; }, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(engine().sampleMode, kSampleReplay);  // still waiting on failing reads
  float worst = 0.0f;
  BestLag(sample, Speakers(), 1.0f, 5000, 4000, &worst);
  EXPECT_LE(worst, 1.5f / 32768.0f);  // unchanged
  ASSERT_EQ(PauseReplay(), 0);
  ASSERT_TRUE(WaitFor([&] { return engine().sampleMode == kSampleNone; }, 5));
}

TEST_F(PathSimTest, PathsRestartForANewRateOrEndpointOnly) {
  EXPECT_EQ(SetAudioNoiseSupressionState(L"mic", true), -2);  // not started
  ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  EXPECT_EQ(SetAudioNoiseSupressionState(L"nothing-of-this-name", true), 4);
  ASSERT_EQ(SetAudioNoiseSupressionState(L"mic", true), 0);
  ASSERT_TRUE(WaitFor([&] { return world.streams(L"mic").size() == 1; }, 10));
  const size_t connections = fake.log().micStatus.size();
  // The same endpoint again: nothing restarts.
  ASSERT_EQ(SetAudioNoiseSupressionState(L"mic", true), 0);
  EXPECT_EQ(SetAudioNoiseSupressionState(L"nothing-of-this-name", true), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(world.streams(L"mic").size(), 1u);
  EXPECT_EQ(fake.log().micStatus.size(), connections);
  // A new rate re-opens the microphone at that rate.
  ASSERT_EQ(SetSamplingRate(32000), 0);
  ASSERT_TRUE(WaitFor([&] { return world.streams(L"mic").size() == 2; }, 10));
  EXPECT_EQ(world.streams(L"mic").back().format.samplesPerSec, 32000u);
  // A new endpoint stops the path and starts it there.
  ASSERT_EQ(SetAudioNoiseSupressionState(L"mic2", true), 0);
  ASSERT_TRUE(WaitFor([&] { return world.streams(L"mic2").size() == 1; }, 10));
  EXPECT_FALSE(world.streams(L"mic").back().started);
}

TEST_F(PathSimTest, SpeakerPathRestartsItselfWhenItsOutputFails) {
  const std::vector<float> sample = Noise(16000 * 30, 0.05f, 9);
  WriteWaveFile(samplePath().c_str(), 16000, 32, static_cast<int32_t>(sample.size()), sample.data());
  UseDefaultAudioOutputDevice(true);
  ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  ASSERT_EQ(SetAudioNoiseSupressionState(L"spk", true), 0);
  ASSERT_EQ(ReplayAudioSample(0.0f), 0);
  ASSERT_TRUE(WaitFor([&] { return Speakers().size() > 16000; }, 20));
  ASSERT_EQ(engine().sampleMode, kSampleReplay);
  platform::sim::SimEndpoint stalled = *world.endpoint(L"spk");
  stalled.renderStalled = true;
  world.addEndpoint(stalled);
  // Five failed renders: the path restarts and the replay is over.
  ASSERT_TRUE(WaitFor([&] { return engine().sampleMode == kSampleNone; }, 10));
  stalled.renderStalled = false;
  world.addEndpoint(stalled);
  // Back on the virtual speaker: what applications play there is heard.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  world.clearRendered(L"spk");
  ASSERT_TRUE(PlayIntoVirtualSpeaker(Noise(8000, 0.05f, 11)));
  EXPECT_TRUE(WaitFor([&] { return Speakers().size() >= 3200; }, 10));
}

}  // namespace
