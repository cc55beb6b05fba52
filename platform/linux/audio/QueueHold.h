// What a stream that holds its queue makes of the queue's lengths: the target
// it settled at and the nudge of the stream's rate that keeps it there. Pure
// arithmetic on readings and times, so that the stream only feeds it and sets
// the rate it asks for.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/audio/Streams.h"

namespace platform {

// The queue is held where it settled once the stream ran (two steps that
// agree, so a new null sink's first long block is past), its readings
// averaged over kRateStepMs. Beyond kQueueBandMs of that target the rate is
// nudged, more the further (per millisecond beyond), until the queue is
// back, as PulseAudio's own loopback does; and, within the band too, a slow
// learnt part (below) comes to equal the clocks' difference, so that the
// queue need not wander to the band's edge and back to be held. No frame is
// dropped or repeated for it, and the nudges are far below what a listener
// hears (a thousandth of the rate is a sixtieth of a semitone).
constexpr uint32_t kRateStepMs = 2000;
constexpr double kQueueBandMs = 3.0;
constexpr int kRateNudgeStepPpm = 300;
constexpr double kRateNudgePpmPerMs = 100.0;
// The learnt part of the nudge: what each step's distance adds to it, and the
// most it may reach (clocks further apart are not drift). Slow on purpose: a
// queue also moves by a few ms with no drift at all (as a path's output
// starts), and a rate that answered that at once, at 150 ppm per ms, would
// slide speech by a millisecond in two seconds; at this pace such a wander
// moves the rate by a few tens of ppm while it lasts, and a real difference
// of 200 ppm is learnt within a minute or two.
constexpr double kRateLearnPpmPerMs = 3.0;
constexpr double kRateDriftMostPpm = 1000.0;
// The queue has settled once two steps in a row agree within this; it is
// taken as the target then, or at the last settling step whatever it is (a
// server that fills its buffer slowly, as PipeWire's does, moves it for
// seconds: a target taken too soon is one the queue never comes back to,
// and chasing it runs the stream dry).
constexpr double kQueueSettledMs = 1.0;
constexpr int kMaxSettlingSteps = 5;

class QueueHold {
 public:
  // One reading of the queue's length at nowUs (a monotonic clock). At the
  // end of a step past the settling returns true with the nudge wanted, in
  // parts per million (> 0 shrinks the queue).
  bool take(double queuedMs, uint64_t nowUs, int* ppm) {
    if (count_ == 0) stepStartUs_ = nowUs;
    sumMs_ += queuedMs;
    ++count_;
    if (nowUs - stepStartUs_ < uint64_t{kRateStepMs} * 1000) return false;
    const double meanMs = sumMs_ / count_;
    sumMs_ = 0.0;
    count_ = 0;
    if (++steps_ <= kMaxSettlingSteps) {
      const bool agree = steps_ > 1 && std::fabs(meanMs - lastMeanMs_) <= kQueueSettledMs;
      lastMeanMs_ = meanMs;
      if (!agree && steps_ < kMaxSettlingSteps) return false;
      targetMs_ = meanMs;
      steps_ = kMaxSettlingSteps;
      return false;
    }
    const double errorMs = meanMs - targetMs_;
    int band = 0;
    if (std::fabs(errorMs) > kQueueBandMs || (bandPpm_ != 0 && errorMs * bandPpm_ > 0)) {
      // Beyond the band, or not yet back at the target.
      const double beyond = std::max(0.0, std::fabs(errorMs) - kQueueBandMs);
      band =
          static_cast<int>(std::min<double>(kRateNudgeStepPpm + kRateNudgePpmPerMs * beyond, kRateNudgePpm));
      if (errorMs < 0) band = -band;
    }
    bandPpm_ = band;
    learntPpm_ = std::clamp(learntPpm_ + kRateLearnPpmPerMs * errorMs, -kRateDriftMostPpm, kRateDriftMostPpm);
    const int most = static_cast<int>(kRateNudgePpm);
    *ppm = std::clamp(band + static_cast<int>(std::lround(learntPpm_)), -most, most);
    return true;
  }

  // A new start (or a stall): settles anew, and learns anew.
  void restart() { *this = QueueHold(); }

  bool settled() const { return steps_ >= kMaxSettlingSteps; }
  double targetMs() const { return targetMs_; }
  double learntPpm() const { return learntPpm_; }

 private:
  double sumMs_ = 0.0;  // the readings since the step began
  int count_ = 0;
  uint64_t stepStartUs_ = 0;
  int steps_ = 0;  // steps since the start
  double targetMs_ = 0.0;
  double lastMeanMs_ = 0.0;  // the previous step's, while settling
  int bandPpm_ = 0;          // the band's own nudge
  double learntPpm_ = 0.0;
};

}  // namespace platform
