// How late the paths are, with the configuration the build ships, on
// PulseAudio and on PipeWire at both rates: a click train through each path,
// the two ends recorded by one timed recorder. The figures are printed (the
// benchmark of a person's ear is theirs to judge); only a bound no working
// path comes near is asserted. The recorder itself is checked first: one
// source recorded twice must come out at no delay.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <thread>

#include "Alignment.h"
#include "LiveRig.h"
#include "PathDelay.h"
#include "TimedRecorder.h"
#include "UniformNoise.h"
#include "engine/EngineForTesting.h"

namespace {

using siltest::ServerKind;

// Far beyond the low-latency pacing's tens of milliseconds, and below the
// chunked pacing's quarter of a second: a path that lost its pacing fails.
constexpr double kSaneDelayMs = 200.0;
// The recorder's starts are known to a fraction of a server period.
constexpr double kRecorderToleranceMs = 3.0;

struct DelayParams {
  ServerKind server;
  int rate;
};

class DelayLiveTest : public testing::TestWithParam<DelayParams> {
 protected:
  void SetUp() override { ResetEngineForTesting(); }
  void TearDown() override { ResetEngineForTesting(); }
};

TEST_P(DelayLiveTest, BothPathsAreWithinTheirPacing) {
  siltest::LiveRig rig(GetParam().server);
  ASSERT_TRUE(rig.ready()) << rig.why();

  // One source twice: the lag of their contents and the difference of their
  // starts cancel.
  {
    siltest::TimedRecorder recorder;
    ASSERT_TRUE(recorder.start({rig.mic(), rig.mic()}, GetParam().rate)) << recorder.why();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto noise = UniformNoise(static_cast<size_t>(GetParam().rate) * 2, 5, -0.3f, 0.3f);
    ASSERT_TRUE(rig.waitPlayed(rig.play(noise, GetParam().rate, rig.micFeed()), 10000));
    recorder.stop();
    const double lagMs = 1000.0 *
                         siltest::CorrelationLag(recorder.samples(0), recorder.samples(1),
                                                 static_cast<size_t>(GetParam().rate) / 10) /
                         GetParam().rate;
    const double selfMs = lagMs + (recorder.startUs(1) - recorder.startUs(0)) / 1000.0;
    std::printf("[ figures ] the recorder on one source twice: %.2f ms\n", selfMs);
    EXPECT_LT(std::fabs(selfMs), kRecorderToleranceMs);
  }

  const siltest::PathDelays d = siltest::MeasureBothPaths(rig, GetParam().rate);
  ASSERT_TRUE(d.why.empty()) << d.why;
  siltest::PrintPathDelays(d, GetParam().server, GetParam().rate);
  EXPECT_TRUE(d.lowLatency) << "the shipped configuration asks for the low-latency pacing";
  for (int p : {0, 1}) {
    SCOPED_TRACE(p == 0 ? "microphone path" : "speaker path");
    EXPECT_GT(d.ms[p], 0.0);
    EXPECT_LT(d.ms[p], kSaneDelayMs);
    // The library's figure: the streams' reports and the model's block.
    EXPECT_GT(d.reportedMs[p], 30.0f);
    EXPECT_LT(d.reportedMs[p], kSaneDelayMs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, DelayLiveTest,
    testing::Values(DelayParams{ServerKind::PulseAudio, 16000}, DelayParams{ServerKind::PulseAudio, 32000},
                    DelayParams{ServerKind::PipeWire, 16000}, DelayParams{ServerKind::PipeWire, 32000}),
    [](const testing::TestParamInfo<DelayParams>& info) {
      return std::string(siltest::ServerKindName(info.param.server)) + std::to_string(info.param.rate);
    });

}  // namespace
