// A working day on a real server (PulseAudio and PipeWire, shared memory on),
// through the exports: an application records "Orvane Virtual Microphone"
// while the paths restart again and again; the server restarts; the
// microphone is unplugged and plugged back. The recorder keeps its device,
// hears speech again after each of these, and the server stays up.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LiveRig.h"
#include "PulseTestStreams.h"
#include "SILonnxLib.h"
#include "SpeechQuality.h"
#include "engine/CSILonnxLib.h"
#include "engine/EngineForTesting.h"
#include "engine/GetEngine.h"

namespace {

using siltest::LiveRig;
using siltest::ServerKind;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 16000;  // what the recorder takes
constexpr char kVirtualMicrophone[] = "Orvane Virtual Microphone";
constexpr char kVirtualSpeaker[] = "Orvane Virtual Speaker (Orvane Streaming Audio Device)";
constexpr char kMicSource[] = "silonnxlib_mic";
// A 100 ms window of the recording holds speech above this level (the test
// speech is about -20 dB); the silence the path gives meanwhile is far below.
constexpr double kSpeechDb = -45.0;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// A listing's index field, or -1 where it holds none (PipeWire lists a
// stream that is not linked yet with 4294967295, past an int, for its device).
int IndexField(const std::string& field) {
  int index = -1;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), index);
  return error == std::errc() && end == field.data() + field.size() ? index : -1;
}

// The index of the source of that name, or -1.
int SourceIndex(const siltest::PrivatePulseServer& server, const std::string& name) {
  std::istringstream lines(server.pactlOutput({"list", "short", "sources"}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, source;
    if (fields >> index >> source && source == name) return IndexField(index);
  }
  return -1;
}

// The sources that some stream records, by index.
std::vector<int> RecordedSources(const siltest::PrivatePulseServer& server) {
  std::istringstream lines(server.pactlOutput({"list", "short", "source-outputs"}));
  std::vector<int> out;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string output, source;
    if (fields >> output >> source && IndexField(source) >= 0) out.push_back(IndexField(source));
  }
  return out;
}

// A recording made from `start`, with the moment of each of its samples.
struct Recording {
  std::vector<float> samples;
  Clock::time_point start;  // of its first sample (the recorder's start-up left out)

  // The first moment at or after `from` where a 100 ms window holds speech;
  // a negative number of seconds when there is none.
  double firstSpeechAfter(Clock::time_point from) const {
    const size_t window = kRate / 10;
    const double offset = Seconds(start, from);
    size_t at = offset > 0 ? static_cast<size_t>(std::ceil(offset * kRate)) : 0;
    for (; at + window <= samples.size(); at += window / 2) {
      if (siltest::LevelDb(samples, at, at + window) > kSpeechDb)
        return static_cast<double>(at) / kRate - offset;
    }
    return -1.0;
  }
};

class RecoveryLiveTest : public testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    ResetEngineForTesting();
    rig_ = std::make_unique<LiveRig>(GetParam());
    ASSERT_TRUE(rig_->ready()) << rig_->why();
    std::string why;
    const std::vector<float> speech = MakeTestSpeech(kRate, &why);
    ASSERT_FALSE(speech.empty()) << why;
    // Speech without end at the microphone, for as long as a test runs.
    std::vector<float> talk;
    while (talk.size() < 200u * kRate) talk.insert(talk.end(), speech.begin(), speech.end());
    talker_ = rig_->play(talk, kRate, rig_->micFeed());
    ASSERT_GT(talker_, 0);
  }
  void TearDown() override {
    KillAudioNoiseSupressionProcess();
    if (talker_ > 0) siltest::StopProcess(talker_);
    if (rig_ != nullptr && rig_->ready()) {
      EXPECT_EQ(rig_->ourModules(), 0) << "modules left behind";
      EXPECT_EQ(rig_->server().pactl({"info"}), 0) << "the server did not live through the test";
    }
    rig_.reset();
    ResetEngineForTesting();
  }

  // Both paths up, suppressing, on the rig's devices.
  bool StartPaths() {
    if (StartAudioNoiseSupressionProcess() != 0 ||
        SetAudioNoiseSupressionState(rig_->micId().c_str(), true) != 0 ||
        SetAudioNoiseSupressionState(rig_->speakersId().c_str(), true) != 0)
      return false;
    return siltest::WaitUntil(
        [&] {
          return !rig_->sourceNamed(kVirtualMicrophone).empty() &&
                 !rig_->sinkNamed(kVirtualSpeaker).empty() && rig_->recorded(rig_->mic());
        },
        15000);
  }

  // A recorder of the virtual microphone; its recording starts when its
  // stream shows on the source (polled: the time base holds to about 20 ms).
  pid_t StartRecorder() {
    const int index = SourceIndex(rig_->server(), kMicSource);
    const pid_t recorder = rig_->record(kMicSource, kRate, "virtual-mic");
    siltest::WaitUntil(
        [&] {
          const std::vector<int> recorded = RecordedSources(rig_->server());
          return std::count(recorded.begin(), recorded.end(), index) > 0;
        },
        5000);
    recorderStart_ = Clock::now();
    return recorder;
  }
  Recording StopRecorder(pid_t recorder) {
    Recording r;
    r.samples = rig_->stopRecording(recorder, "virtual-mic");
    r.start = recorderStart_;
    return r;
  }

  std::unique_ptr<LiveRig> rig_;
  pid_t talker_ = -1;
  Clock::time_point recorderStart_;
};

// Twenty restarts of the paths (rate changes) under an application that
// records the virtual microphone: the source stays the same one, the
// recorder stays on it, and it hears speech again after every restart.
TEST_P(RecoveryLiveTest, ARecorderKeepsTheVirtualMicrophoneThroughRestarts) {
  ASSERT_TRUE(StartPaths());
  const int index = SourceIndex(rig_->server(), kMicSource);
  ASSERT_GE(index, 0);
  const pid_t recorder = StartRecorder();
  ASSERT_GT(recorder, 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  constexpr int kRestarts = 20;
  std::vector<Clock::time_point> restarts;
  for (int r = 0; r < kRestarts; ++r) {
    restarts.push_back(Clock::now());
    ASSERT_EQ(SetSamplingRate(r % 2 == 0 ? 32000 : 16000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  }
  const int indexAfter = SourceIndex(rig_->server(), kMicSource);
  const std::vector<int> recorded = RecordedSources(rig_->server());
  const Recording got = StopRecorder(recorder);

  double worst = 0.0;
  int heard = 0;
  for (int r = 0; r < kRestarts; ++r) {
    const double after = got.firstSpeechAfter(restarts[r] + std::chrono::milliseconds(600));
    if (after >= 0.0 && after < 2.5) ++heard;
    worst = std::max(worst, after < 0 ? 99.0 : after);
  }
  std::printf(
      "[ figures ] %s: %d restarts under a recorder of the virtual microphone: source #%d -> #%d, recorder "
      "on "
      "it at the end: %s, speech heard again after %d of them (the latest %.2f s after 0.6 s past the "
      "restart)\n",
      siltest::ServerKindName(GetParam()), kRestarts, index, indexAfter,
      std::find(recorded.begin(), recorded.end(), index) != recorded.end() ? "yes" : "no", heard, worst);
  EXPECT_EQ(indexAfter, index) << "the virtual microphone was made anew";
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), index), recorded.end())
      << "the recorder left the virtual microphone";
  EXPECT_EQ(heard, kRestarts);
}

// The server restarts under running paths: within 5 s of its return both
// virtual devices are listed again under their names, and the microphone
// path carries speech again.
TEST_P(RecoveryLiveTest, BothDevicesAndTheMicrophonePathComeBackWithTheServer) {
  ASSERT_TRUE(StartPaths());
  siltest::StopProcess(talker_);
  talker_ = -1;
  ASSERT_TRUE(rig_->restartServer()) << rig_->why();
  const Clock::time_point back = Clock::now();
  std::string speaker, microphone;
  const bool listed = siltest::WaitUntil(
      [&] {
        speaker = rig_->sinkNamed(kVirtualSpeaker);
        microphone = rig_->sourceNamed(kVirtualMicrophone);
        return !speaker.empty() && !microphone.empty();
      },
      10000);
  const double listedAfter = Seconds(back, Clock::now());
  ASSERT_TRUE(listed) << "the virtual devices did not come back";
  std::string why;
  std::vector<float> talk;
  const std::vector<float> speech = MakeTestSpeech(kRate, &why);
  while (talk.size() < 30u * kRate) talk.insert(talk.end(), speech.begin(), speech.end());
  talker_ = rig_->play(talk, kRate, rig_->micFeed());
  // The test microphone is made again too: as a real one, it hands over
  // what it hears now.
  ASSERT_TRUE(rig_->micHearsNow()) << rig_->why();
  const pid_t recorder = StartRecorder();
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const Recording got = StopRecorder(recorder);
  const double speechAfter = got.firstSpeechAfter(back);
  std::printf(
      "[ figures ] %s: server restarted: virtual devices listed again %.2f s after it answered (%s, %s), "
      "speech "
      "in the virtual microphone %.2f s after\n",
      siltest::ServerKindName(GetParam()), listedAfter, microphone.c_str(), speaker.c_str(), speechAfter);
  EXPECT_LE(listedAfter, 5.0);
  EXPECT_EQ(microphone, kMicSource);
  EXPECT_EQ(speaker, "silonnxlib_speaker");
  EXPECT_GE(speechAfter, 0.0) << "no speech in the virtual microphone after the server came back";
  EXPECT_LE(speechAfter, 5.0);
}

// The microphone is unplugged (its module unloaded) and plugged back: the
// recorder of the virtual microphone keeps its device meanwhile, and hears
// speech again within 3 s of the microphone's return.
TEST_P(RecoveryLiveTest, AnUnpluggedMicrophoneIsTakenBack) {
  ASSERT_TRUE(StartPaths());
  const int index = SourceIndex(rig_->server(), kMicSource);
  const pid_t recorder = StartRecorder();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(rig_->unplugMic());
  const Clock::time_point unplugged = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(rig_->plugMic());
  const Clock::time_point plugged = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const int indexAfter = SourceIndex(rig_->server(), kMicSource);
  const Recording got = StopRecorder(recorder);
  // Once what was on its way has played, the recorder hears silence (the
  // recording's time base and the path's delay each hold to a few hundred
  // milliseconds).
  const double meanwhile = got.firstSpeechAfter(unplugged + std::chrono::milliseconds(1000));
  const double speechAfter = got.firstSpeechAfter(plugged);
  std::printf(
      "[ figures ] %s: microphone unplugged for 2 s: virtual microphone #%d -> #%d, %.1f s recorded, speech "
      "again %.2f s after the microphone was back\n",
      siltest::ServerKindName(GetParam()), index, indexAfter, static_cast<double>(got.samples.size()) / kRate,
      speechAfter);
  EXPECT_GE(meanwhile, Seconds(unplugged + std::chrono::milliseconds(1000), plugged) - 0.3)
      << "speech while the microphone was away";
  EXPECT_EQ(indexAfter, index);
  EXPECT_GE(got.samples.size(), 8u * kRate) << "the recorder lost its device";
  EXPECT_GE(speechAfter, 0.0) << "no speech after the microphone came back";
  EXPECT_LE(speechAfter, 3.0);
}

// A server that hangs with its socket open (stopped): the shutdown still
// returns within 4 s; once the server goes on, the next start takes over
// what could not be removed, and its shutdown removes it.
TEST_P(RecoveryLiveTest, ShutdownIsBoundedWithAHungServer) {
  ASSERT_TRUE(StartPaths());
  rig_->server().freeze();
  const Clock::time_point stopping = Clock::now();
  EXPECT_EQ(KillAudioNoiseSupressionProcess(), 0);
  const double took = Seconds(stopping, Clock::now());
  rig_->server().thaw();
  std::printf("[ figures ] %s: shutdown with the server hung: %.2f s\n", siltest::ServerKindName(GetParam()),
              took);
  EXPECT_LT(took, 4.0);
  ASSERT_TRUE(StartPaths());
  EXPECT_EQ(KillAudioNoiseSupressionProcess(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, RecoveryLiveTest,
                         testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const testing::TestParamInfo<ServerKind>& info) {
                           return std::string(siltest::ServerKindName(info.param));
                         });

}  // namespace
