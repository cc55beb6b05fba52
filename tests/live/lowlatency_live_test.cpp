// How soon the low-latency microphone path carries audio, on PulseAudio and
// PipeWire, through the exports and with the shipped configuration: from
// switching the path on to the first audio in "Orvane Virtual Microphone",
// and the silence a rate change leaves in it. A tone plays at the test
// microphone throughout and the model passes its input (strength 0), so
// silence in the virtual microphone is the path's, never the model's
// judgement of a tone. The figures are printed; only bounds no working path
// comes near are asserted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Alignment.h"
#include "LiveRig.h"
#include "PulseTestStreams.h"
#include "SILonnxLib.h"
#include "TimedRecorder.h"
#include "ToneAnalysis.h"
#include "engine/EngineForTesting.h"

namespace {

using siltest::LiveRig;
using siltest::ServerKind;
using siltest::TimedRecorder;

constexpr char kVirtualMicrophone[] = "Orvane Virtual Microphone";
constexpr int kRate = 16000;
// Silence is judged per 10 ms window: the virtual microphone gives digital
// zeros while nothing feeds it; the tone is at -9 dB.
constexpr size_t kWindow = kRate / 100;
constexpr double kHeardDb = -60.0;
// Far beyond the second the switch may take and the half second a restart
// may leave silent, below what a path that lost its pacing shows (2 s and
// more).
constexpr double kSaneStartS = 3.0;
constexpr double kSaneGapS = 1.5;
constexpr size_t npos = static_cast<size_t>(-1);

double NowUs() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
}

bool Heard(const std::vector<float>& x, size_t at) {
  return siltest::RmsDb(x.data() + at, kWindow) > kHeardDb;
}

// The first sample of the first window from `from` on that carries audio.
size_t FirstHeard(const std::vector<float>& x, size_t from) {
  for (size_t at = from; at + kWindow <= x.size(); at += kWindow)
    if (Heard(x, at)) return at;
  return npos;
}

// The longest run of silent windows in [from, to), in seconds.
double LongestSilence(const std::vector<float>& x, size_t from, size_t to) {
  size_t run = 0, longest = 0;
  for (size_t at = from; at + kWindow <= std::min(to, x.size()); at += kWindow) {
    run = Heard(x, at) ? 0 : run + kWindow;
    longest = std::max(longest, run);
  }
  return static_cast<double>(longest) / kRate;
}

class LowLatencyLiveTest : public testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    ResetEngineForTesting();
    rig_ = std::make_unique<LiveRig>(GetParam());
    ASSERT_TRUE(rig_->ready()) << rig_->why();
    tone_ = rig_->play(siltest::Tone(siltest::kToneAmplitude, siltest::kToneHz, kRate, 120u * kRate), kRate,
                       rig_->micFeed());
    ASSERT_GT(tone_, 0);
    // As a real microphone: what it hears now, not what it mixed before.
    ASSERT_TRUE(rig_->micHearsNow()) << rig_->why();
    ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
    bool lowLatency = false;
    ASSERT_EQ(GetLowLatencyPacing(&lowLatency), 0);
    ASSERT_TRUE(lowLatency) << "the shipped configuration is not low-latency";
    ASSERT_EQ(SetAnsStrength(0.0f, 0.0f), 0);
  }
  void TearDown() override {
    KillAudioNoiseSupressionProcess();
    if (tone_ > 0) siltest::StopProcess(tone_);
    if (rig_ != nullptr && rig_->ready()) {
      EXPECT_EQ(rig_->ourModules(), 0) << "modules left behind";
    }
    rig_.reset();
    ResetEngineForTesting();
  }

  // A recording of the virtual microphone, once it is listed.
  bool RecordVirtualMicrophone(TimedRecorder& recorder) {
    std::string source;
    if (!siltest::WaitUntil([&] { return !(source = rig_->sourceNamed(kVirtualMicrophone)).empty(); }, 5000))
      return false;
    return recorder.start({source}, kRate);
  }
  // When sample i of a recording was taken, in microseconds of the system clock.
  static double TimeOfUs(const TimedRecorder& r, size_t i) {
    return r.startUs(0) + 1e6 * static_cast<double>(i) / kRate;
  }

  std::unique_ptr<LiveRig> rig_;
  pid_t tone_ = -1;
};

// The first switch makes the virtual microphone, so its recorder joins only
// once it is listed (audio already there then gives a bound); the switch on
// again after the path was off is timed from a recorder that was there
// before.
TEST_P(LowLatencyLiveTest, AudioReachesTheVirtualMicrophoneSoonAfterTheSwitch) {
  const std::wstring mic = rig_->micId();
  constexpr auto kListen = std::chrono::seconds(3);

  double switched = NowUs();
  ASSERT_EQ(SetAudioNoiseSupressionState(mic.c_str(), true), 0);
  {
    TimedRecorder recorder;
    ASSERT_TRUE(RecordVirtualMicrophone(recorder)) << recorder.why();
    std::this_thread::sleep_for(kListen);
    recorder.stop();
    ASSERT_GE(recorder.startUs(0), 0.0) << "no timing reports";
    const size_t at = FirstHeard(recorder.samples(0), 0);
    ASSERT_NE(at, npos) << "no audio in the virtual microphone after the first switch";
    const double first = (TimeOfUs(recorder, at) - switched) / 1e6;
    std::printf(
        "[ figures ] %s: from the first switch to audio in the virtual microphone: %s%.2f s (by the "
        "server's timing; the recorder had it %.2f s after the switch)\n",
        siltest::ServerKindName(GetParam()), at == 0 ? "at most " : "", first,
        (recorder.arrivalUs(0, at) - switched) / 1e6);
    EXPECT_LE(first, kSaneStartS);
  }

  ASSERT_EQ(SetAudioNoiseSupressionState(mic.c_str(), false), 0);
  TimedRecorder recorder;
  ASSERT_TRUE(RecordVirtualMicrophone(recorder)) << recorder.why();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  switched = NowUs();
  ASSERT_EQ(SetAudioNoiseSupressionState(mic.c_str(), true), 0);
  std::this_thread::sleep_for(kListen);
  recorder.stop();
  ASSERT_GE(recorder.startUs(0), 0.0) << "no timing reports";
  const std::vector<float>& x = recorder.samples(0);
  const size_t at = FirstHeard(x, 0);
  ASSERT_NE(at, npos) << "no audio in the virtual microphone after it was switched on again";
  const double again = (TimeOfUs(recorder, at) - switched) / 1e6;
  std::printf("[ figures ] %s: from switching the path on again to audio in the virtual microphone: %.2f s\n",
              siltest::ServerKindName(GetParam()), again);
  EXPECT_GE(again, 0.0) << "audio in the virtual microphone while the path was off";
  EXPECT_LE(again, kSaneStartS);
}

// 16000 -> 32000 Hz and back while the path runs: the longest silence each
// change leaves, and the tone back after it.
TEST_P(LowLatencyLiveTest, ARateChangeLeavesAShortSilence) {
  ASSERT_EQ(SetAudioNoiseSupressionState(rig_->micId().c_str(), true), 0);
  ASSERT_TRUE(siltest::WaitUntil([&] { return rig_->recorded(rig_->mic()); }, 15000));
  TimedRecorder recorder;
  ASSERT_TRUE(RecordVirtualMicrophone(recorder)) << recorder.why();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  constexpr double kAfterS = 3.5;
  const int rates[] = {32000, 16000};
  std::vector<double> changes;
  for (int rate : rates) {
    changes.push_back(NowUs());
    ASSERT_EQ(SetSamplingRate(rate), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kAfterS * 1000)));
  }
  recorder.stop();
  ASSERT_GE(recorder.startUs(0), 0.0) << "no timing reports";
  const std::vector<float>& x = recorder.samples(0);
  const auto indexAt = [&](double us) {
    return static_cast<size_t>(std::max(0.0, (us - recorder.startUs(0)) * kRate / 1e6));
  };

  std::string figures;
  for (size_t k = 0; k < changes.size(); ++k) {
    const size_t at = indexAt(changes[k]);
    const size_t from = at - std::min<size_t>(at, kRate / 2);
    const size_t to = std::min(indexAt(changes[k] + kAfterS * 1e6), x.size());
    const double gap = LongestSilence(x, from, to);
    // Heard throughout the half second before the next change.
    const bool back = to >= kRate && LongestSilence(x, to - kRate / 2, to) == 0.0;
    char line[96];
    std::snprintf(line, sizeof line, "%s%d -> %d Hz: %.0f ms%s", k == 0 ? "" : ", ",
                  k == 0 ? kRate : rates[k - 1], rates[k], 1000.0 * gap, back ? "" : " (not back)");
    figures += line;
    EXPECT_TRUE(back) << "no tone in the virtual microphone " << kAfterS << " s after the change to "
                      << rates[k];
    EXPECT_LE(gap, kSaneGapS) << "the change to " << rates[k] << " Hz";
  }
  std::printf("[ figures ] %s: the longest silence a rate change left in the virtual microphone: %s\n",
              siltest::ServerKindName(GetParam()), figures.c_str());
}

INSTANTIATE_TEST_SUITE_P(Servers, LowLatencyLiveTest,
                         testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const testing::TestParamInfo<ServerKind>& info) {
                           return std::string(siltest::ServerKindName(info.param));
                         });

}  // namespace
