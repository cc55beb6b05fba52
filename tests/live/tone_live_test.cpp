// A tone through each low-latency path, on PulseAudio and PipeWire at both
// rates, with the shipped configuration: every sample must come out once and
// in order. A render target too short for the server's quanta runs dry now
// and then, and each time the path's output moves later by what the server
// played in its place; a capture that loses a fragment moves it earlier.
// Either turns the tone's phase for good at that point, which the phase of
// its blocks shows. The microphone and its feed run on the server's clock
// here, so the rate steering has nothing to answer. The model passes its
// input (strength 0), and one path runs at a time (a tone at the speakers
// is what the microphone path's echo canceller is there to take out).
//
// The path's input is recorded beside its output and measured the same way:
// samples the server and the player lost before the path took them are
// theirs, and a run where they did judges the path on damaged input.
//
// On a busy machine PipeWire itself loses samples now and then (at the
// path's input as well as at its output), and a lost stretch or two in 20 s
// still showed at a path's output alone in 2 runs of 14 with every core busy
// and in 1 of about 20 with half of them busy, with none of the path's own
// rings or queues losing anything; on a quiet machine every run came out
// whole. Before the connection's loop ran real-time on PipeWire, a busy
// machine made the path itself lose samples for seconds (its capture ring
// overflowing, its render queue let go and then running dry, in turn).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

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
constexpr char kVirtualSpeaker[] = "Orvane Virtual Speaker (Orvane Streaming Audio Device)";

struct ToneCase {
  ServerKind server;
  int rate;
  bool microphone;  // the microphone path, or the speaker path
};
const char* PathName(const ToneCase& c) { return c.microphone ? "Microphone" : "Speaker"; }
void PrintTo(const ToneCase& c, std::ostream* os) {
  *os << siltest::ServerKindName(c.server) << ", " << c.rate << ", " << PathName(c);
}

constexpr double kSettleSeconds = 2.0;  // the recording's start, left out
constexpr double kHoldSeconds = 20.0;   // the tone measured
// A new null sink on PulseAudio mixes ahead up to 2 s of silence before the
// first stream into it (the virtual speaker): the recording runs that much
// longer.
constexpr double kLateStartSeconds = 3.0;
// 33 cycles in 512 samples at either rate: a lost or repeated sample turns
// the phase by 0.41 rad, and so does a lost fragment of any size the
// servers hand over (64 or 128 samples), where a tone of a round number of
// cycles per fragment would hide it.
constexpr double kCycles = 33.0;
constexpr size_t kCycleBlock = 512;
constexpr double kJumpTolerance = 0.1;
constexpr size_t kTimesShown = 10;

// The tone's jumps in a recording at rate, and those of them that stayed (a
// sample lost or repeated: more than half a sample's turn across the jump;
// a resampler taking a new rate moves it by a fraction of one).
siltest::ToneRun Measure(const std::vector<float>& x, int rate) {
  const double hz = kCycles * rate / kCycleBlock;
  const size_t settle = static_cast<size_t>(kSettleSeconds * rate);
  const size_t block = static_cast<size_t>(rate) / 100;
  constexpr float kOnset = 0.05f;
  siltest::ToneRun run;
  size_t onset = 0;
  while (onset < x.size() && std::fabs(x[onset]) <= kOnset) ++onset;
  if (x.size() < onset + settle + 4 * block) return run;
  run.jumps = siltest::MeasureToneJumps(x, hz, rate, kOnset, settle, x.size() - onset - settle - block, block,
                                        kJumpTolerance);
  run.slips = siltest::CountSlips(x, hz, rate, run.jumps, block);
  return run;
}

class ToneLiveTest : public testing::TestWithParam<ToneCase> {
 protected:
  void SetUp() override { ResetEngineForTesting(); }
  void TearDown() override {
    KillAudioNoiseSupressionProcess();
    if (player_ > 0) siltest::StopProcess(player_);
    ResetEngineForTesting();
  }
  pid_t player_ = -1;
};

TEST_P(ToneLiveTest, APathCarriesAToneWhole) {
  const ToneCase c = GetParam();
  LiveRig rig(c.server);
  ASSERT_TRUE(rig.ready()) << rig.why();
  rig.setConfig("ANS_STRENGTHMIC", "0");
  rig.setConfig("ANS_STRENGTHSPKR", "0");
  const std::vector<float> tone =
      siltest::Tone(siltest::kToneAmplitude, kCycles * c.rate / kCycleBlock, c.rate,
                    static_cast<size_t>((kHoldSeconds + kSettleSeconds + 20.0) * c.rate));
  if (c.microphone) {
    player_ = rig.play(tone, c.rate, rig.micFeed());
    ASSERT_GT(player_, 0);
    ASSERT_TRUE(rig.micHearsNow()) << rig.why();
  }
  ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  bool lowLatency = false;
  ASSERT_EQ(GetLowLatencyPacing(&lowLatency), 0);
  ASSERT_TRUE(lowLatency) << "the shipped configuration is not low-latency";
  if (c.rate != 16000) {
    ASSERT_EQ(SetSamplingRate(c.rate), 0);
  }
  ASSERT_EQ(SetAudioNoiseSupressionState(c.microphone ? rig.micId().c_str() : rig.speakersId().c_str(), true),
            0);
  std::string in, out;
  ASSERT_TRUE(siltest::WaitUntil(
      [&] {
        if (c.microphone) {
          in = rig.mic();
          out = rig.sourceNamed(kVirtualMicrophone);
        } else {
          const std::string speaker = rig.sinkNamed(kVirtualSpeaker);
          in = speaker.empty() ? std::string() : speaker + ".monitor";
          out = rig.speakers() + ".monitor";
        }
        return !in.empty() && !out.empty() && rig.recorded(in);
      },
      15000))
      << "the path did not come up";
  if (!c.microphone) {
    player_ = rig.play(tone, c.rate, rig.sinkNamed(kVirtualSpeaker));
    ASSERT_GT(player_, 0);
  }

  // The path's output, and its input as the path's capture hears it.
  TimedRecorder recorder;
  ASSERT_TRUE(recorder.start({out, in}, c.rate)) << recorder.why();
  std::this_thread::sleep_for(
      std::chrono::duration<double>(kSettleSeconds + kHoldSeconds + kLateStartSeconds));
  recorder.stop();

  const siltest::ToneRun r = Measure(recorder.samples(0), c.rate);
  const siltest::ToneRun input = Measure(recorder.samples(1), c.rate);
  std::printf(
      "[ figures ] %s, %d Hz, the %s path: a tone for %.0f s, %zu blocks at %.1f dB (%.1f dB at its input), "
      "%zu jumps (at %s), %zu of them slips (the largest lasting offset %.3f rad); at its input %zu jumps "
      "(at %s), %zu slips\n",
      siltest::ServerKindName(c.server), c.rate, c.microphone ? "microphone" : "speaker", kHoldSeconds,
      r.jumps.blocks, r.jumps.levelDb, input.jumps.levelDb, r.jumps.jumps,
      siltest::JumpTimes(r.jumps, c.rate, kTimesShown).c_str(), r.slips.slips, r.slips.worstOffset,
      input.jumps.jumps, siltest::JumpTimes(input.jumps, c.rate, kTimesShown).c_str(), input.slips.slips);
  ASSERT_TRUE(r.jumps.found) << "no tone came through (" << recorder.samples(0).size()
                             << " samples recorded)";
  ASSERT_TRUE(input.jumps.found) << "no tone at the path's input";
  EXPECT_GE(r.jumps.blocks, static_cast<size_t>(kHoldSeconds * 100 * 0.9)) << "the tone came through short";
  // What the server and the player did to the tone before the path took it
  // is no fault of the path, but the path cannot be judged on it either.
  EXPECT_EQ(input.slips.slips, 0u) << "samples lost or repeated before the path";
  EXPECT_EQ(r.slips.slips, 0u) << "samples lost or repeated";
  // Passed at strength 0, the tone keeps its level.
  EXPECT_NEAR(r.jumps.levelDb, input.jumps.levelDb, 1.0);
}

std::vector<ToneCase> Cases() {
  std::vector<ToneCase> cases;
  for (ServerKind server : {ServerKind::PulseAudio, ServerKind::PipeWire})
    for (int rate : {16000, 32000})
      for (bool microphone : {true, false}) cases.push_back({server, rate, microphone});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Servers, ToneLiveTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ToneCase>& info) {
                           return std::string(siltest::ServerKindName(info.param.server)) +
                                  PathName(info.param) + std::to_string(info.param.rate);
                         });

}  // namespace
