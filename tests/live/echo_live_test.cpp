// Echo cancellation end to end: far-end speech played to the test speakers
// leaks into the test microphone through a delayed loopback (the room); the
// microphone path, its model at strength 0 so that only the canceller acts,
// must leave the echo at least 20 dB lower in "Orvane Virtual Microphone"
// than without cancellation, and keep a near-end voice that talks over it at
// its level. Also as on a desktop that runs the speaker path: applications
// play into the virtual speaker (the default output), the path plays them on
// the test speakers, and the echo reference is what those play.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Alignment.h"
#include "LiveRig.h"
#include "PulseTestStreams.h"
#include "SILonnxLib.h"
#include "SpeechQuality.h"
#include "engine/EngineForTesting.h"

namespace {

using siltest::LiveRig;
using siltest::ServerKind;

constexpr int kRate = 16000;
constexpr size_t kFarSeconds = 15;
constexpr size_t kNearFromSecond = 10;  // the near voice talks over the last 5 s
constexpr float kPeak = 0.5f;
constexpr char kVirtualMicrophone[] = "Orvane Virtual Microphone";
constexpr char kVirtualSpeaker[] = "Orvane Virtual Speaker (Orvane Streaming Audio Device)";

std::vector<float> Scaled(std::vector<float> x, float peak) {
  float top = 0.0f;
  for (float v : x) top = std::max(top, std::fabs(v));
  for (float& v : x) v *= peak / top;
  return x;
}

double Rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

struct EchoRun {
  bool cancel;
  bool nearVoice;
};

struct EchoCase {
  int delayMs;
  bool throughSpeakerPath;  // the far end plays into the virtual speaker
};

class EchoLiveTest : public testing::TestWithParam<EchoCase> {
 protected:
  void SetUp() override { ResetEngineForTesting(); }
  void TearDown() override {
    KillAudioNoiseSupressionProcess();
    ResetEngineForTesting();
  }

  // One 15 s run; what reached the virtual microphone.
  std::vector<float> Record(LiveRig& rig, const EchoRun& run, const std::vector<float>& far,
                            const std::vector<float>& nearVoice) {
    ResetEngineForTesting();
    EXPECT_EQ(StartAudioNoiseSupressionProcess(), 0);
    SetAECstate(run.cancel);
    const bool throughSpeakerPath = GetParam().throughSpeakerPath;
    if (throughSpeakerPath) {
      EXPECT_EQ(SetAudioNoiseSupressionState(rig.speakersId().c_str(), true), 0);
    }
    EXPECT_EQ(SetAudioNoiseSupressionState(rig.micId().c_str(), true), 0);
    std::string out, speaker;
    const bool up = siltest::WaitUntil(
        [&] {
          out = rig.sourceNamed(kVirtualMicrophone);
          speaker = rig.sinkNamed(kVirtualSpeaker);
          return !out.empty() && rig.recorded(rig.mic()) &&
                 (!throughSpeakerPath || (!speaker.empty() && rig.recorded(speaker + ".monitor")));
        },
        15000);
    EXPECT_TRUE(up) << "the paths did not come up";
    if (!up) return {};
    // Applications play into the default output: the virtual speaker.
    if (throughSpeakerPath) {
      EXPECT_EQ(rig.server().pactl({"set-default-sink", speaker}), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const pid_t recorder = rig.record(out, kRate, "echo-out");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const pid_t farPlayer = rig.play(far, kRate, throughSpeakerPath ? speaker : rig.speakers());
    pid_t nearPlayer = -1;
    if (run.nearVoice) {
      std::this_thread::sleep_for(std::chrono::seconds(kNearFromSecond));
      nearPlayer = rig.play(nearVoice, kRate, rig.micFeed());
    }
    EXPECT_TRUE(rig.waitPlayed(farPlayer, 60000));
    if (nearPlayer > 0) {
      EXPECT_TRUE(rig.waitPlayed(nearPlayer, 60000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::vector<float> recorded = rig.stopRecording(recorder, "echo-out");
    KillAudioNoiseSupressionProcess();
    rig.server().pactl({"set-default-sink", rig.speakers()});
    return recorded;
  }
};

TEST_P(EchoLiveTest, CancellationLowersTheEchoAndKeepsTheNearVoice) {
  const int delayMs = GetParam().delayMs;
  LiveRig rig(ServerKind::PulseAudio);
  ASSERT_TRUE(rig.ready()) << rig.why();
  // The models pass their input through (delayed), so only the canceller acts.
  rig.setConfig("ANS_STRENGTHMIC", "0");
  rig.setConfig("ANS_STRENGTHSPKR", "0");
  ASSERT_GE(rig.addEcho(delayMs), 0) << "no echo loopback";

  std::string why;
  std::vector<float> speech = MakeTestSpeech(kRate, &why);
  ASSERT_FALSE(speech.empty()) << why;
  std::vector<float> far;
  while (far.size() < kFarSeconds * kRate) far.insert(far.end(), speech.begin(), speech.end());
  far.resize(kFarSeconds * kRate);
  far = Scaled(far, kPeak);
  // Another voice: the same speech made at another rate, so slower and lower;
  // as loud as the far end.
  std::vector<float> nearVoice = MakeTestSpeech(kRate * 6 / 5, &why);
  ASSERT_FALSE(nearVoice.empty()) << why;
  nearVoice.resize((kFarSeconds - kNearFromSecond) * kRate);
  const double farRms = Rms(far);
  for (float& v : nearVoice) v *= static_cast<float>(farRms / Rms(nearVoice));

  const std::vector<float> without = Record(rig, {false, false}, far, nearVoice);
  const std::vector<float> with = Record(rig, {true, false}, far, nearVoice);
  const std::vector<float> doubleTalk = Record(rig, {true, true}, far, nearVoice);
  ASSERT_FALSE(without.empty() || with.empty() || doubleTalk.empty());

  // Where the far end's last 5 s lie in the recordings: found on the echo
  // left uncancelled.
  const double lag = siltest::CorrelationLag(far, without, 3 * kRate);
  const size_t from = static_cast<size_t>(lag) + kNearFromSecond * kRate;
  const size_t to = static_cast<size_t>(lag) + kFarSeconds * kRate;
  const double echo = siltest::LevelDb(without, from, to);
  const double left = siltest::LevelDb(with, from, to);
  const double talk = siltest::LevelDb(doubleTalk, from, to);
  const double nearLevel = siltest::LevelDb(nearVoice, 0, nearVoice.size());
  std::printf(
      "[ figures ] echo %d ms%s: echo %.1f dB, cancelled %.1f dB (ERLE %.1f dB); near voice %.1f dB, "
      "with the far end and cancellation %.1f dB (%+.1f dB); path delay %.1f ms\n",
      delayMs, GetParam().throughSpeakerPath ? " through the speaker path" : "", echo, left, echo - left,
      nearLevel, talk, talk - nearLevel, 1000.0 * lag / kRate);
  EXPECT_GE(echo - left, 20.0);
  EXPECT_NEAR(talk, nearLevel, 3.0);
  EXPECT_EQ(rig.ourModules(), 0) << "modules left behind";
}

INSTANTIATE_TEST_SUITE_P(Delays, EchoLiveTest,
                         testing::Values(EchoCase{40, false}, EchoCase{100, false}, EchoCase{40, true}),
                         [](const testing::TestParamInfo<EchoCase>& info) {
                           return std::to_string(info.param.delayMs) + "ms" +
                                  (info.param.throughSpeakerPath ? "ThroughTheSpeakerPath" : "");
                         });

}  // namespace
