// The rate hold's arithmetic on a simulated stream: a queue fed on one clock
// and drained on another, read with jitter (or, as a capture on PulseAudio
// sees it, with the clocks' difference arriving in lumps), its rate set as
// the hold asks (to whole hertz, as the server takes it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "QueueHold.h"

namespace {

using platform::HoldTuning;
using platform::kDistanceHold;
using platform::kSlopeHold;
using platform::QueueHold;

constexpr double kRate = 16000.0;    // the stream's rate: a nudge moves it in whole hertz
constexpr double kReadingMs = 10.0;  // how often the queue is read
constexpr double kJitterMs = 2.0;    // how far a reading strays from the queue
constexpr double kStartQueueMs = 24.0;

struct HoldCase {
  const char* name;
  const HoldTuning* tuning;  // a playback's hold on PipeWire, or every other's
  double offPpm;             // how much faster the producer's clock runs than the device's
  double lumpMs;     // the difference reaches the queue in lumps of this (0: smoothly, read with jitter)
  double moveMs;     // a move of the queue with no drift (clients coming and going), ...
  double moveFromS;  // ... from then ...
  double moveForS;   // ... for so long
  double seconds;
  double mostAwayMs;        // the queue's largest distance from its target once settled
  double mostSlideMs;       // the most the rate may move the audio against its source in any 2 s
  double mostMislearntPpm;  // how far the learnt part may end from offPpm
  int mostChanges;          // how many times the stream's rate may change
};

struct HoldRun {
  double mostAwayMs = 0.0;
  double mostSlideMs = 0.0;
  double mostPpm = 0.0;
  double learntPpm = 0.0;
  int changes = 0;
  bool settled = false;
};

// A small deterministic generator, so that a failure reruns the same.
double Jitter(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return (static_cast<double>(*state >> 8) / 16777216.0 * 2.0 - 1.0) * kJitterMs;
}

HoldRun Simulate(const HoldCase& c) {
  QueueHold hold(*c.tuning);
  HoldRun run;
  uint32_t seed = 12345;
  double driftMs = 0.0, nudgeMs = 0.0, appliedPpm = 0.0;
  const int window = static_cast<int>(2000.0 / kReadingMs);
  std::vector<double> slideAt2s(window, 0.0);  // the slide at each of the last 2 s of readings
  const int readings = static_cast<int>(c.seconds * 1000.0 / kReadingMs);
  for (int i = 0; i < readings; ++i) {
    const double t = i * kReadingMs / 1000.0;
    // Over one reading: the producer brings offPpm more than the device takes,
    // and the nudge makes the device take appliedPpm more. What the
    // difference brings may reach the queue's reader only in lumps, while
    // what the nudge takes shows at once.
    driftMs += c.offPpm * 1e-6 * kReadingMs;
    nudgeMs += appliedPpm * 1e-6 * kReadingMs;
    const double queueMs = kStartQueueMs + driftMs - nudgeMs, slideMs = nudgeMs - driftMs;
    const bool moved = t >= c.moveFromS && t < c.moveFromS + c.moveForS;
    const double seen = (c.lumpMs > 0 ? kStartQueueMs + std::floor(driftMs / c.lumpMs) * c.lumpMs - nudgeMs
                                      : queueMs + Jitter(&seed)) +
                        (moved ? c.moveMs : 0.0);
    int ppm = 0;
    if (hold.take(seen, static_cast<uint64_t>(t * 1e6), &ppm)) {
      // The server takes whole hertz.
      const double hertzPpm = std::round(kRate * ppm * 1e-6) / kRate * 1e6;
      if (hertzPpm != appliedPpm) ++run.changes;
      appliedPpm = hertzPpm;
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
// only moves (no drift) barely moves the rate, so that speech through it
// keeps its shape.
TEST_P(QueueHoldTest, HoldsDriftAndLeavesAMoveAlone) {
  const HoldCase& c = GetParam();
  const HoldRun run = Simulate(c);
  printf(
      "[ figures ] %s: queue at most %.2f ms from its target, rate at most %.0f ppm, "
      "at most %.3f ms of slide in 2 s, learnt %.0f ppm, %d changes of the rate\n",
      c.name, run.mostAwayMs, run.mostPpm, run.mostSlideMs, run.learntPpm, run.changes);
  ASSERT_TRUE(run.settled);
  EXPECT_LE(run.mostAwayMs, c.mostAwayMs);
  EXPECT_LE(run.mostSlideMs, c.mostSlideMs);
  EXPECT_LE(std::fabs(run.learntPpm - c.offPpm), c.mostMislearntPpm);
  EXPECT_LE(run.changes, c.mostChanges);
}

// An unheld queue would move offPpm * seconds: 200 ppm for 5 minutes is 60 ms.
// Where the clocks differ, the rate slides the audio against its source until
// the hold has learnt the difference (200 ppm slides it by 0.4 ms in 2 s).
// Where they do not, a playback's queue on PipeWire that moves, for a while
// or for good, must neither slide the audio to speak of nor change the rate
// more than to take back a move that stays beyond the band: it moves by 4-5
// ms as clients come and go, and a hold that answered 5 ms with 500 ppm slid
// speech by 1 ms in 2 s (it fell to -2 to -10 dB SI-SDR), while each change
// of the rate there, even by one hertz, took 1-2 dB off the speech after it.
// A capture's queue sees a clocks' difference in lumps: the hold that learns
// from the slope learnt 7 ppm of a microphone's 200 there, let its queue
// stray by 10 ms and changed the rate 59 times.
const HoldCase kCases[] = {
    {"a playback on PipeWire written 200 ppm fast, 5 minutes", &kSlopeHold, 200.0, 0.0, 0.0, 0.0, 0.0, 300.0,
     7.0, 0.50, 40.0, 8},
    {"a playback on PipeWire written 200 ppm slow, 5 minutes", &kSlopeHold, -200.0, 0.0, 0.0, 0.0, 0.0, 300.0,
     7.0, 0.50, 40.0, 8},
    {"a playback on PipeWire written 400 ppm fast, 2 minutes", &kSlopeHold, 400.0, 0.0, 0.0, 0.0, 0.0, 120.0,
     8.0, 1.00, 60.0, 12},
    {"a playback on PipeWire written 200 ppm fast whose queue moves by 5 ms for 8 s", &kSlopeHold, 200.0, 0.0,
     5.0, 101.0, 8.0, 300.0, 7.0, 0.75, 40.0, 8},
    {"a playback on PipeWire on one clock, 5 minutes", &kSlopeHold, 0.0, 0.0, 0.0, 0.0, 0.0, 300.0, 1.0, 0.05,
     20.0, 0},
    {"a playback on PipeWire on one clock whose queue moves by 5 ms for 8 s", &kSlopeHold, 0.0, 0.0, 5.0,
     31.0, 8.0, 90.0, 1.0, 0.05, 20.0, 0},
    {"a playback on PipeWire on one clock whose queue moves by 5 ms for good", &kSlopeHold, 0.0, 0.0, 5.0,
     31.0, 1e9, 300.0, 1.0, 0.05, 20.0, 0},
    {"a playback on PipeWire on one clock whose queue moves by -8 ms for good", &kSlopeHold, 0.0, 0.0, -8.0,
     31.0, 1e9, 300.0, 5.0, 0.60, 30.0, 6},
    {"a microphone 200 ppm fast, in lumps of 4 ms, 5 minutes", &kDistanceHold, 200.0, 4.0, 0.0, 0.0, 0.0,
     300.0, 7.0, 1.00, 60.0, 24},
    {"a capture read 200 ppm slow, in lumps of 4 ms, 5 minutes", &kDistanceHold, -200.0, 4.0, 0.0, 0.0, 0.0,
     300.0, 7.0, 1.00, 60.0, 24},
    {"a capture read 400 ppm slow, in lumps of 4 ms, 2 minutes", &kDistanceHold, -400.0, 4.0, 0.0, 0.0, 0.0,
     120.0, 7.0, 1.00, 120.0, 30},
    {"a capture on one clock whose queue moves by 2.5 ms for 8 s", &kDistanceHold, 0.0, 0.0, 2.5, 31.0, 8.0,
     90.0, 1.0, 0.05, 30.0, 0},
};

INSTANTIATE_TEST_SUITE_P(Clocks, QueueHoldTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HoldCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

}  // namespace
