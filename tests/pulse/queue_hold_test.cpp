// The rate hold's arithmetic on a simulated stream: a queue fed on one clock
// and drained on another, read with jitter, its rate set as the hold asks
// (to whole hertz, as the server takes it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "QueueHold.h"

namespace {

using platform::QueueHold;

constexpr double kRate = 16000.0;    // the stream's rate: a nudge moves it in whole hertz
constexpr double kReadingMs = 10.0;  // how often the queue is read
constexpr double kJitterMs = 2.0;    // how far a reading strays from the queue
constexpr double kStartQueueMs = 24.0;

struct HoldCase {
  const char* name;
  double offPpm;       // how much faster the producer's clock runs than the device's
  double wanderMs;     // a move of the queue with no drift (the path's output starting), ...
  double wanderFromS;  // ... from then ...
  double wanderForS;   // ... for so long
  double seconds;
  double mostAwayMs;        // the queue's largest distance from its target once settled
  double mostSlideMs;       // the most the rate may move the audio against its source in any 2 s
  double mostMislearntPpm;  // how far the learnt part may end from offPpm
};

struct HoldRun {
  double mostAwayMs = 0.0;
  double mostSlideMs = 0.0;
  double mostPpm = 0.0;
  double learntPpm = 0.0;
  bool settled = false;
};

// A small deterministic generator, so that a failure reruns the same.
double Jitter(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return (static_cast<double>(*state >> 8) / 16777216.0 * 2.0 - 1.0) * kJitterMs;
}

HoldRun Simulate(const HoldCase& c) {
  QueueHold hold;
  HoldRun run;
  uint32_t seed = 12345;
  double queueMs = kStartQueueMs, appliedPpm = 0.0, slideMs = 0.0;
  double slideAt2s[200] = {};  // the slide at each of the last 2 s of readings
  const int window = static_cast<int>(2000.0 / kReadingMs);
  const int readings = static_cast<int>(c.seconds * 1000.0 / kReadingMs);
  for (int i = 0; i < readings; ++i) {
    const double t = i * kReadingMs / 1000.0;
    // Over one reading: the producer brings offPpm more than the device takes,
    // and the nudge makes the device take appliedPpm more.
    queueMs += (c.offPpm - appliedPpm) * 1e-6 * kReadingMs;
    slideMs += (appliedPpm - c.offPpm) * 1e-6 * kReadingMs;
    const bool wandering = t >= c.wanderFromS && t < c.wanderFromS + c.wanderForS;
    const double seen = queueMs + (wandering ? c.wanderMs : 0.0) + Jitter(&seed);
    int ppm = 0;
    if (hold.take(seen, static_cast<uint64_t>(t * 1e6), &ppm)) {
      // The server takes whole hertz.
      appliedPpm = std::round(kRate * ppm * 1e-6) / kRate * 1e6;
      run.mostPpm = std::max(run.mostPpm, std::fabs(appliedPpm));
    }
    if (hold.settled()) {
      run.settled = true;
      run.mostAwayMs = std::max(run.mostAwayMs, std::fabs(queueMs - hold.targetMs()));
    }
    run.mostSlideMs = std::max(run.mostSlideMs, std::fabs(slideMs - slideAt2s[i % window]));
    slideAt2s[i % window] = slideMs;
  }
  run.learntPpm = hold.learntPpm();
  return run;
}

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class QueueHoldTest : public ::testing::TestWithParam<HoldCase> {};

// A queue between two clocks stays near where it settled, and a queue that
// only wanders (no drift) barely moves the rate, so that speech through it
// keeps its shape.
TEST_P(QueueHoldTest, HoldsDriftAndLeavesAWanderAlone) {
  const HoldCase& c = GetParam();
  const HoldRun run = Simulate(c);
  printf(
      "[ figures ] %s: queue at most %.2f ms from its target, rate at most %.0f ppm, "
      "at most %.3f ms of slide in 2 s, learnt %.0f ppm\n",
      c.name, run.mostAwayMs, run.mostPpm, run.mostSlideMs, run.learntPpm);
  ASSERT_TRUE(run.settled);
  EXPECT_LE(run.mostAwayMs, c.mostAwayMs);
  EXPECT_LE(run.mostSlideMs, c.mostSlideMs);
  EXPECT_LE(std::fabs(run.learntPpm - c.offPpm), c.mostMislearntPpm);
}

// An unheld queue would move offPpm * seconds: 200 ppm for 5 minutes is 60 ms.
// Where the clocks differ, the band's nudges slide the audio by up to a
// millisecond in 2 s now and then, as they bring the queue back; where they
// do not, a wander of the queue within the band must not slide it at all to
// speak of (a rate that answered 2.5 ms at 150 ppm per ms slid it by 0.75 ms,
// and the speech through it fell to -7 dB SI-SDR). A wander that stays is a
// queue that moved for good, which the hold takes back as it would drift.
const HoldCase kCases[] = {
    {"a microphone 200 ppm fast, 5 minutes", 200.0, 0.0, 0.0, 0.0, 300.0, 6.0, 1.0, 50.0},
    {"a reader 200 ppm slow, 5 minutes", -200.0, 0.0, 0.0, 0.0, 300.0, 6.0, 1.0, 50.0},
    {"a writer 400 ppm fast, 2 minutes", 400.0, 0.0, 0.0, 0.0, 120.0, 7.0, 1.0, 100.0},
    {"one clock, a 2.5 ms wander for 8 s", 0.0, 2.5, 30.0, 8.0, 90.0, 1.0, 0.15, 40.0},
    {"one clock, a 2.5 ms wander that stays", 0.0, 2.5, 30.0, 1e9, 300.0, 6.0, 1.0, 100.0},
};

INSTANTIATE_TEST_SUITE_P(Clocks, QueueHoldTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HoldCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

}  // namespace
