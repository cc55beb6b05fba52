// The test sample end to end: 30 s of the test microphone recorded into the
// sample file, then replayed from 10 s through the speaker path: 20 s of it
// reach the test speakers, unchanged at strength 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Alignment.h"
#include "LiveRig.h"
#include "PulseTestStreams.h"
#include "SILonnxLib.h"
#include "SpeechQuality.h"
#include "devices/WaveFile.h"
#include "engine/CSILonnxLib.h"
#include "engine/EngineForTesting.h"
#include "engine/GetEngine.h"
#include "engine/SampleMode.h"
#include "platform/WideText.h"

namespace {

using siltest::LiveRig;
using siltest::ServerKind;

constexpr int kRate = 16000;

// Seconds of 100 ms windows louder than -50 dB. (What is left in the render
// ring when a replay ends is played after the path's restart, a moment later.)
double SoundingSeconds(const std::vector<float>& x) {
  const size_t window = kRate / 10;
  size_t loud = 0;
  for (size_t i = 0; i + window <= x.size(); i += window) {
    if (siltest::LevelDb(x, i, i + window) > -50.0) ++loud;
  }
  return static_cast<double>(loud * window) / kRate;
}

TEST(SampleLiveTest, RecordsThirtySecondsAndReplaysFromTen) {
  ResetEngineForTesting();
  LiveRig rig(ServerKind::PulseAudio);
  ASSERT_TRUE(rig.ready()) << rig.why();
  rig.setConfig("ANS_STRENGTHMIC", "0");  // a replay at strength 0 plays the sample unchanged
  ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  ASSERT_EQ(SetAudioNoiseSupressionState(rig.micId().c_str(), true), 0);
  ASSERT_TRUE(siltest::WaitUntil([&] { return rig.recorded(rig.mic()); }, 15000)) << "no microphone path";

  // 40 s of noise at the microphone, so the sample is sound from end to end.
  const std::vector<float> noise = WhiteNoise(40 * kRate, 5);
  std::vector<float> played(noise.size());
  for (size_t i = 0; i < noise.size(); ++i) played[i] = 0.05f * noise[i];
  const pid_t feeder = rig.play(played, kRate, rig.micFeed());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(RecordAudioSample(), 0);
  ASSERT_TRUE(siltest::WaitUntil([] { return GetEngine()->sampleMode == kSampleNone; }, 45000))
      << "the recording did not end";
  float seconds = 0.0f;
  EXPECT_EQ(GetAudioSampleProps(&seconds), 0);
  EXPECT_FLOAT_EQ(seconds, 30.0f);
  siltest::StopProcess(feeder);

  ASSERT_EQ(SetAudioNoiseSupressionState(rig.speakersId().c_str(), true), 0);
  ASSERT_TRUE(siltest::WaitUntil(
      [&] {
        return rig.recorded(rig.sinkNamed("Orvane Virtual Speaker (Orvane Streaming Audio Device)") +
                            ".monitor");
      },
      15000))
      << "no speaker path";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const pid_t recorder = rig.record(rig.speakers() + ".monitor", kRate, "replay");
  ASSERT_EQ(ReplayAudioSample(10.0f), 0);
  ASSERT_TRUE(siltest::WaitUntil([] { return GetEngine()->sampleMode == kSampleNone; }, 40000))
      << "the replay did not end";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::vector<float> heard = rig.stopRecording(recorder, "replay");
  if (const char* dump = std::getenv("SIL_LIVE_DUMP")) {
    WriteWaveFile((std::string(dump) + "/replay-heard.wav").c_str(), kRate, 32,
                  static_cast<int32_t>(heard.size()), heard.data());
    std::error_code ignored;
    std::filesystem::copy_file(platform::NarrowUtf8(GetEngine()->samplePath),
                               std::string(dump) + "/ANSSample.wav",
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
  const double sounding = SoundingSeconds(heard);
  std::printf("[ figures ] sample %.1f s; replay from 10 s: %.2f s reached the speakers\n", seconds,
              sounding);
  EXPECT_NEAR(sounding, 20.0, 0.5);
  KillAudioNoiseSupressionProcess();
  EXPECT_EQ(rig.ourModules(), 0);
  ResetEngineForTesting();
}

}  // namespace
