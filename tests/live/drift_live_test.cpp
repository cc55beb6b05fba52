// A microphone whose clock runs 200 ppm fast, held through the low-latency
// microphone path for five minutes with the shipped configuration: the echo
// reference and the virtual microphone run on the server's clock, so the
// microphone's capture holds what waits for the path, and the feed its
// queue, by nudging their rates. Without that the delay would grow by 60 ms
// in five minutes; with it, it must stay within 10 ms, and a tone through
// the path must come out whole (no sample lost or repeated for the
// steering). The same run with a microphone on the server's own clock (the
// common case) must hold as well: there nothing drifts, and what the path
// does to its delay and its tone is all its own.
//
// Known to fail on a busy machine: a path that waits for its echo
// reference runs on the server's clock, and then the fast microphone's
// excess gathers for about a minute before its capture's hold sees it
// (11-19 ms in 12 runs of 18 with four other cores busy; the tone's phase
// moves by the whole 200 ppm until then, and is held after). A path that
// finds its reference waiting runs on the microphone's clock, and the feed
// holds its queue (-4 to +4 ms).
//
// The microphone is a pipe source that the test writes on the monotonic
// clock, 200 ppm ahead (PacedPipeSource.h; its pace is measured back). Click
// trains at the start and at the end give the path's delay there: when the
// recorder of the virtual microphone was handed each click
// (TimedRecorder.h) less the moment it was written, and the same for a
// recorder of the fast microphone, whose delay is taken off. The model
// passes its input (strength 0).
//
// On PulseAudio only: PipeWire's pipe source takes the samples at its own
// nominal pace and holds the excess in its pipe (the fast microphone's own
// delay grew 60 ms in five minutes there), so it makes no fast microphone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LiveRig.h"
#include "PacedPipeSource.h"
#include "PulseTestStreams.h"
#include "SILonnxLib.h"
#include "TimedRecorder.h"
#include "ToneAnalysis.h"
#include "engine/EngineForTesting.h"
#include "platform/WideText.h"

namespace {

using siltest::LiveRig;
using siltest::PacedPipeSource;
using siltest::ServerKind;
using siltest::TimedRecorder;
using Clock = std::chrono::steady_clock;

constexpr char kVirtualMicrophone[] = "Orvane Virtual Microphone";
constexpr char kFastMic[] = "sil_test_fast_mic";
// A microphone on the path's own clock, and one 200 ppm fast.
struct DriftCase {
  ServerKind server;
  double ppm;
};
void PrintTo(const DriftCase& c, std::ostream* os) {
  *os << siltest::ServerKindName(c.server) << ", " << c.ppm << " ppm";
}
constexpr int kFastRate = 48000;  // the fast microphone's, as a device runs
constexpr int kRecordRate = 16000;
constexpr double kLeadSeconds = 6.0;  // silence first: the path comes up and its feed settles
constexpr double kClickSeconds = 4.0;
constexpr double kQuietSeconds = 2.0;
// Five minutes in all; SIL_DRIFT_SECONDS sets another hold when a fault is
// looked into.
double HoldSeconds() {
  const char* set = std::getenv("SIL_DRIFT_SECONDS");
  const double seconds = set != nullptr ? std::atof(set) : 0.0;
  return seconds >= 30.0 ? seconds : 290.0;
}
constexpr size_t kClickWidth = 3;  // samples at kFastRate: one at the recording's
constexpr float kClickHeight = 0.8f;
constexpr float kClickHeard = kClickHeight / 4;
// A click is looked for this far around where the train's first one puts it.
constexpr double kClickSearchSeconds = 0.02;
// The longest delay the first click of a train is looked for in.
constexpr double kLongestDelaySeconds = 1.0;
constexpr double kMostGrowthMs = 10.0;
// 33 cycles in 512 samples at the recording's rate: a lost or repeated
// sample turns the phase by 0.41 rad, and so does a lost fragment of any
// size the servers deliver (64 samples: 0.79 rad), where at 997 Hz a lost
// 64 would turn it by only 0.075. The steering bends the frequency by a few
// hundred ppm (thousandths of a radian per block). Where the server's
// resampler takes a new rate, it moves the phase once by a fraction of a
// sample (up to 0.12 rad seen, each within 11 ms of the feed's rate change):
// a jump is a slip, a sample lost or repeated, when the tone's phase stays
// moved by more than half a sample's turn across it.
constexpr double kDriftToneHz = 1031.25;
constexpr double kJumpTolerance = 0.1;
constexpr double kSlipTolerance = siltest::SlipTurn(kDriftToneHz, kRecordRate);
// A write of the fast microphone this late is told: the path's render
// target is 16 ms, so a microphone that late starves it.
constexpr double kLateWriteMs = 8.0;

size_t FastSamples(double seconds) { return static_cast<size_t>(seconds * kFastRate); }

struct DriftSignal {
  std::vector<float> samples;  // at kFastRate
  std::vector<size_t> startClicks, endClicks;
  size_t toneFrom = 0, toneTo = 0;
};

// Clicks 0.3 to 0.6 s apart, never at one spacing twice in a row: a train
// fits the recording at one lag only.
void AddClicks(DriftSignal& s, std::vector<size_t>* at) {
  const size_t from = s.samples.size();
  s.samples.resize(from + FastSamples(kClickSeconds), 0.0f);
  size_t n = from + FastSamples(0.1);
  for (unsigned k = 0; n + kClickWidth < s.samples.size(); ++k) {
    std::fill_n(s.samples.begin() + static_cast<long>(n), kClickWidth, kClickHeight);
    at->push_back(n);
    n += FastSamples(0.3 + 0.1 * ((k * 3) % 4));
  }
}

DriftSignal MakeDriftSignal() {
  DriftSignal s;
  s.samples.assign(FastSamples(kLeadSeconds), 0.0f);
  AddClicks(s, &s.startClicks);
  s.samples.resize(s.samples.size() + FastSamples(kQuietSeconds), 0.0f);
  s.toneFrom = s.samples.size();
  const std::vector<float> tone =
      siltest::Tone(siltest::kToneAmplitude, kDriftToneHz, kFastRate, FastSamples(HoldSeconds()));
  s.samples.insert(s.samples.end(), tone.begin(), tone.end());
  s.toneTo = s.samples.size();
  s.samples.resize(s.samples.size() + FastSamples(kQuietSeconds), 0.0f);
  AddClicks(s, &s.endClicks);
  s.samples.resize(s.samples.size() + FastSamples(kQuietSeconds), 0.0f);
  return s;
}

// The monotonic clock's moments on the system clock's microseconds, which
// the recorder's times are in.
class ClockMap {
 public:
  ClockMap()
      : offsetUs_(static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count()) -
                  static_cast<double>(
                      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
                          .count())) {}
  double us(Clock::time_point t) const {
    return offsetUs_ +
           static_cast<double>(
               std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
  }

 private:
  const double offsetUs_;
};

struct TrainDelay {
  size_t found = 0;
  double medianMs = 0.0;
};

// The first sample of a recording handed to the recorder at us or later
// (the end when none was): arrival times, unlike a count of samples, are
// not bent by a stream's own rate, which for the fast microphone would put
// its samples 16 ms late after 80 s.
size_t IndexArrivedAt(const TimedRecorder& r, size_t stream, double us) {
  size_t lo = 0, hi = r.samples(stream).size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const double t = r.arrivalUs(stream, mid);
    if (t >= 0.0 && t < us) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// How late a click train came out, by when the recorder was handed each
// click: the first click is the first sound after where it was written;
// each other is looked for near where the first one's delay puts it.
TrainDelay FindTrain(const TimedRecorder& r, size_t stream, const PacedPipeSource& mic,
                     const ClockMap& clocks, const std::vector<size_t>& clicks) {
  const std::vector<float>& x = r.samples(stream);
  const auto firstHeard = [&](size_t from, size_t to) {
    for (size_t i = from; i < std::min(to, x.size()); ++i)
      if (std::fabs(x[i]) > kClickHeard) return i;
    return x.size();
  };
  // The loudest sample near a crossing, and its delay.
  const auto delayMs = [&](size_t at, size_t click) {
    size_t peak = at;
    for (size_t i = at; i < std::min(at + kRecordRate / 1000, x.size()); ++i)
      if (std::fabs(x[i]) > std::fabs(x[peak])) peak = i;
    return (r.arrivalUs(stream, peak) - clocks.us(mic.timeOf(click))) / 1000.0;
  };
  const auto indexAt = [&](double us) { return IndexArrivedAt(r, stream, us); };
  TrainDelay d;
  const size_t written = indexAt(clocks.us(mic.timeOf(clicks.front())));
  const size_t first = firstHeard(written, written + static_cast<size_t>(kLongestDelaySeconds * kRecordRate));
  if (first >= x.size()) return d;
  const double firstMs = delayMs(first, clicks.front());
  const size_t near = static_cast<size_t>(kClickSearchSeconds * kRecordRate);
  std::vector<double> ms;
  for (size_t c : clicks) {
    const size_t due = indexAt(clocks.us(mic.timeOf(c)) + firstMs * 1000.0);
    const size_t at = firstHeard(due > near ? due - near : 0, due + near);
    if (at < x.size()) ms.push_back(delayMs(at, c));
  }
  d.found = ms.size();
  std::nth_element(ms.begin(), ms.begin() + static_cast<long>(ms.size() / 2), ms.end());
  d.medianMs = ms[ms.size() / 2];
  return d;
}

class DriftLiveTest : public testing::TestWithParam<DriftCase> {
 protected:
  void SetUp() override { ResetEngineForTesting(); }
  void TearDown() override {
    KillAudioNoiseSupressionProcess();
    ResetEngineForTesting();
  }
};

TEST_P(DriftLiveTest, AMicrophoneKeepsItsDelayAndItsToneWholeForFiveMinutes) {
  const DriftCase c = GetParam();
  LiveRig rig(c.server);
  ASSERT_TRUE(rig.ready()) << rig.why();
  PacedPipeSource mic(rig.server(), kFastMic, "Fast Microphone", kFastRate, c.ppm);
  ASSERT_TRUE(mic.ready()) << "the pipe source did not load";

  ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  bool lowLatency = false;
  ASSERT_EQ(GetLowLatencyPacing(&lowLatency), 0);
  ASSERT_TRUE(lowLatency) << "the shipped configuration is not low-latency";
  ASSERT_EQ(SetAnsStrength(0.0f, 0.0f), 0);
  ASSERT_EQ(SetAudioNoiseSupressionState(platform::WidenUtf8(kFastMic).c_str(), true), 0);
  std::string source;
  ASSERT_TRUE(
      siltest::WaitUntil([&] { return !(source = rig.sourceNamed(kVirtualMicrophone)).empty(); }, 10000));
  ASSERT_TRUE(siltest::WaitUntil([&] { return rig.recorded(kFastMic); }, 10000))
      << "the path does not record";

  TimedRecorder recorder;
  // The virtual microphone, and the fast microphone itself: what the pipe
  // source and the server add before the path is the same in both.
  ASSERT_TRUE(recorder.start({source, kFastMic}, kRecordRate)) << recorder.why();
  const ClockMap clocks;
  const DriftSignal signal = MakeDriftSignal();
  mic.start(signal.samples);
  // The path's own report of its delay, once a second, to set beside the
  // measured one: a growth that the streams' reports share is in the path.
  const auto written = mic.timeOf(signal.samples.size());
  std::vector<float> reported;
  for (auto at = std::chrono::steady_clock::now(); at < written; at += std::chrono::seconds(1)) {
    std::this_thread::sleep_until(at);
    float ms = 0.0f;
    if (GetAudioPathLatency(0, &ms) == 0) reported.push_back(ms);
  }
  std::this_thread::sleep_until(written);
  mic.stop();
  recorder.stop();
  ASSERT_GE(recorder.startUs(0), 0.0) << "no timing reports";
  ASSERT_GE(recorder.startUs(1), 0.0) << "no timing reports";

  const double pacePpm = mic.measuredPpm();
  const TrainDelay atStart = FindTrain(recorder, 0, mic, clocks, signal.startClicks);
  const TrainDelay atEnd = FindTrain(recorder, 0, mic, clocks, signal.endClicks);
  const TrainDelay micStart = FindTrain(recorder, 1, mic, clocks, signal.startClicks);
  const TrainDelay micEnd = FindTrain(recorder, 1, mic, clocks, signal.endClicks);
  ASSERT_GT(micStart.found, 0u) << "the click trains are not at the fast microphone";
  ASSERT_GT(micEnd.found, 0u) << "the click trains are not at the fast microphone";
  const double micGrowthMs = micEnd.medianMs - micStart.medianMs;
  const double pathStartMs = atStart.medianMs - micStart.medianMs;
  const double pathEndMs = atEnd.medianMs - micEnd.medianMs;
  ASSERT_GT(atStart.found, signal.startClicks.size() / 2) << "the first click train is not in the recording";
  ASSERT_GT(atEnd.found, signal.endClicks.size() / 2) << "the last click train is not in the recording";

  // The tone as recorded, from the middle of the quiet before it to the
  // middle of the quiet after it: through the path, and as the fast
  // microphone itself delivered it (what the servers and the recorder did to
  // it alone).
  const auto toneJumps = [&](size_t stream, const TrainDelay& start, const TrainDelay& end) {
    const std::vector<float>& x = recorder.samples(stream);
    const auto indexOf = [&](size_t n, double delayMs) {
      return IndexArrivedAt(recorder, stream, clocks.us(mic.timeOf(n)) + delayMs * 1000.0);
    };
    const size_t quiet = static_cast<size_t>(kQuietSeconds / 2 * kRecordRate);
    const size_t from = indexOf(signal.toneFrom, start.medianMs);
    const size_t to = indexOf(signal.toneTo, end.medianMs);
    siltest::ToneRun run;
    if (to <= from + kRecordRate * 10) return run;
    const size_t begin = from - std::min(from, quiet);
    const std::vector<float> tone(x.begin() + static_cast<long>(begin),
                                  x.begin() + static_cast<long>(std::min(to + quiet, x.size())));
    siltest::ToneJumps& j = run.jumps;
    j = siltest::MeasureToneJumps(tone, kDriftToneHz, kRecordRate, 0.05, kRecordRate / 2,
                                  to - from - kRecordRate, kRecordRate / 100, kJumpTolerance);
    run.slips = siltest::CountSlips(tone, kDriftToneHz, kRecordRate, j, kRecordRate / 100);
    // Where each jump is, in seconds into the tone.
    for (size_t& at : j.jumpsAt) at = begin + at > from ? begin + at - from : 0;
    return run;
  };
  const siltest::ToneRun toneRun = toneJumps(0, atStart, atEnd);
  const siltest::ToneRun micRun = toneJumps(1, micStart, micEnd);
  const siltest::ToneJumps& jumps = toneRun.jumps;
  const siltest::ToneJumps& micJumps = micRun.jumps;

  std::printf(
      "[ figures ] %s: a microphone %.0f ppm fast (its writer measured %.1f ppm; what it delivered came "
      "%+.1f ms "
      "later at the end than at the start) through the microphone path for %.0f s: the path's delay %.1f ms "
      "at "
      "the start, %.1f ms at the end (%+.1f ms; %zu and %zu clicks); the tone: %zu blocks, %zu jumps (worst "
      "%.3f rad), its frequency at most %.0f ppm off\n",
      siltest::ServerKindName(c.server), c.ppm, pacePpm, micGrowthMs,
      static_cast<double>(signal.samples.size()) / kFastRate, pathStartMs, pathEndMs, pathEndMs - pathStartMs,
      atStart.found, atEnd.found, jumps.blocks, jumps.jumps, jumps.worstJump, jumps.worstDriftPpm);
  std::printf(
      "[ figures ] tone jumps through the path at %s, %zu of them slips (the largest lasting offset %.3f "
      "rad, "
      "a slip beyond %.3f); at the fast microphone itself %zu (at %s), %zu slips\n",
      siltest::JumpTimes(jumps, kRecordRate).c_str(), toneRun.slips.slips, toneRun.slips.worstOffset,
      kSlipTolerance, micJumps.jumps, siltest::JumpTimes(micJumps, kRecordRate).c_str(), micRun.slips.slips);
  {
    const std::vector<PacedPipeSource::LateWrite> late = mic.lateWrites(kLateWriteMs);
    // One entry per stretch of late writes in a row: where it began and
    // the latest of them.
    std::string at;
    for (size_t k = 0; k < late.size();) {
      size_t end = k + 1;
      double worst = late[k].ms;
      while (end < late.size() && late[end].sample - late[end - 1].sample <= 2 * FastSamples(0.01))
        worst = std::max(worst, late[end++].ms);
      if (late[k].sample >= signal.toneFrom && late[k].sample <= signal.toneTo) {
        char one[48];
        std::snprintf(one, sizeof one, "%s%.2f s (%.1f ms)", at.empty() ? "" : ", ",
                      static_cast<double>(late[k].sample - signal.toneFrom) / kFastRate, worst);
        at += one;
      }
      k = end;
    }
    std::printf(
        "[ figures ] the fast microphone's writer (%s): latest write %.1f ms late; more than %.0f ms late "
        "in the tone at %s\n",
        mic.realtime() ? "real-time" : "an ordinary thread", mic.latestWriteMs(), kLateWriteMs,
        at.empty() ? "none" : at.c_str());
  }
  if (reported.size() >= 40) {
    const auto median = [](std::vector<float> v) {
      std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
      return v[v.size() / 2];
    };
    const std::vector<float> first(reported.begin(), reported.begin() + 20),
        last(reported.end() - 20, reported.end());
    std::printf(
        "[ figures ] the path's own report of its delay: %.1f ms over the first 20 s, %.1f ms over the "
        "last\n",
        median(first), median(last));
  }
  {
    // What the recorders' own streams did over the run, neither of it the
    // path's: a start that moves is a recording that gained or lost samples
    // against the clock (the clicks are found by when they came, so their
    // delay does not move with it); a latency that grows is a queue between
    // the source and the recorder, which the clicks' delay does count.
    const double firstUs = clocks.us(mic.timeOf(0)), lastUs = clocks.us(written);
    std::string figures;
    for (size_t stream : {0, 1}) {
      const TimedRecorder::Reports a = recorder.reportsBetween(stream, firstUs, firstUs + 20e6),
                                   b = recorder.reportsBetween(stream, lastUs - 20e6, lastUs);
      char one[160];
      std::snprintf(one, sizeof one, "%s%s: start %+.1f ms, latency %.1f -> %.1f ms",
                    figures.empty() ? "" : "; ", stream == 0 ? "virtual microphone" : "fast microphone",
                    (b.startUs - a.startUs) / 1000.0, a.latencyUs / 1000.0, b.latencyUs / 1000.0);
      figures += one;
    }
    std::printf("[ figures ] the recorders' streams, first 20 s against last 20 s: %s\n", figures.c_str());
  }
  EXPECT_NEAR(pacePpm, c.ppm, 50.0) << "the writer does not run at its pace";
  // A source that took the samples at its own nominal pace would hold the
  // excess in its pipe: the microphone would not run fast at all.
  EXPECT_LE(std::fabs(micGrowthMs), kMostGrowthMs) << "the fast microphone does not deliver at its pace";
  EXPECT_LE(std::fabs(pathEndMs - pathStartMs), kMostGrowthMs);
  ASSERT_TRUE(jumps.found) << "no tone in the virtual microphone";
  EXPECT_EQ(toneRun.slips.slips, 0u) << "samples lost or repeated in the tone";
}

INSTANTIATE_TEST_SUITE_P(Servers, DriftLiveTest,
                         testing::Values(DriftCase{ServerKind::PulseAudio, 0.0},
                                         DriftCase{ServerKind::PulseAudio, 200.0}),
                         [](const testing::TestParamInfo<DriftCase>& info) {
                           return std::string(siltest::ServerKindName(info.param.server)) +
                                  (info.param.ppm == 0.0 ? "OnItsClock" : "200PpmFast");
                         });

}  // namespace
