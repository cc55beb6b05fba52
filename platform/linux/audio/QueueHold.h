// What a stream that holds its queue makes of the queue's lengths: the target
// it settled at and the nudge of the stream's rate that keeps it there. Pure
// arithmetic on readings and times, so that the stream only feeds it and sets
// the rate it asks for.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/audio/Streams.h"

namespace platform {

// The queue is held where it settled once the stream ran (two steps that
// agree, so a new null sink's first long block is past), its readings
// averaged over kRateStepMs. The rate's nudge has two parts: a band's part,
// beyond a band around the target, more the further, which takes the queue
// back; and a learnt part that comes to equal the clocks' difference, so that
// the queue need not wander to the band's edge and back to be held. No frame
// is dropped or repeated for it, and the nudges are far below what a listener
// hears (a thousandth of the rate is a sixtieth of a semitone).
constexpr uint32_t kRateStepMs = 2000;
// The most the learnt part may reach: clocks further apart are not drift.
constexpr double kRateDriftMostPpm = 1000.0;
// The queue has settled once two steps in a row agree within this; it is
// taken as the target then, or at the last settling step whatever it is (a
// server that fills its buffer slowly, as PipeWire's does, moves it for
// seconds: a target taken too soon is one the queue never comes back to,
// and chasing it runs the stream dry).
constexpr double kQueueSettledMs = 1.0;
constexpr int kMaxSettlingSteps = 5;

// How a hold answers its queue.
struct HoldTuning {
  double bandMs;         // how far the queue may stray before the band's part acts
  int bandStepPpm;       // the band's part as it acts, ...
  double bandPpmPerMs;   // ... and per millisecond beyond the band
  bool learnFromSlope;   // the learnt part follows the queue's slope, or its distance
  double learnShare;     // from the slope: the share of the way it moves at each step, ...
  double learnMostPpm;   // ... by at most this view of a step's
  double learnPpmPerMs;  // from the distance: what each step's distance adds to it
  int resendPpm;         // how far a new nudge must be from the one in force to be sent
};

// A playback's queue on PipeWire is seen whole and smooth (the client's ring
// less what the server asks for), and it moves with no drift at all, by 4-5
// ms as clients come and go on the server's graph. Speech that a rate slides
// by half a millisecond in two seconds is no longer the same waveform to one
// that compares them: a band of 3 ms that nudged by 300-500 ppm at once took
// speech through the virtual microphone to -2 to -10 dB SI-SDR for seconds,
// and each change of the rate there, even by one hertz, took 1-2 dB off the
// speech after it. So this hold learns from the queue's slope (a move that
// stays has none after it, and a step's view moves it by at most 30 ppm), its
// band is wide and gentle, and a nudge that moved by less than 100 ppm is not
// sent (the server's buffer filling for the first tens of seconds taught it
// 60-80 ppm at 32 kHz); what that leaves unanswered is a slope the learnt part
// sees, or a distance the band takes back.
constexpr HoldTuning kSlopeHold{5.0, 0, 60.0, true, 0.2, 150.0, 0.0, 100};
// Every other queue sees a clocks' difference in lumps now and then (a
// capture's is only the client's part of it, a playback's on PulseAudio goes
// by the server's requests), while a rate changed moves it smoothly at once,
// so that its slope over a step says the rate alone: learning from it, a
// capture learnt next to nothing of a microphone 200 ppm fast (the path's
// delay grew by 14 ms in three minutes), and a playback on PulseAudio swung
// between 24 and 136 ppm of it. This hold learns from the distance from the
// target, slowly, as its band's firm nudges bring the queue back.
constexpr HoldTuning kDistanceHold{3.0, 300, 100.0, false, 0.0, 0.0, 3.0, 1};

class QueueHold {
 public:
  explicit QueueHold(const HoldTuning& tuning = kDistanceHold) : tuning_(tuning) {}

  // One reading of the queue's length at nowUs (a monotonic clock). At the
  // end of a step past the settling, returns true with a new nudge for the
  // stream, in parts per million (> 0 shrinks the queue), when it is far
  // enough from the one in force.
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
    const int band = bandPpm(errorMs);
    double learnt = learntPpm_;
    if (tuning_.learnFromSlope) {
      // The queue's slope over the step, with the nudge that was in force,
      // is the clocks' difference as this step saw it.
      const double seenPpm = sentPpm_ + (meanMs - lastMeanMs_) * 1e6 / kRateStepMs;
      learnt +=
          tuning_.learnShare * std::clamp(seenPpm - learnt, -tuning_.learnMostPpm, tuning_.learnMostPpm);
    } else {
      learnt += tuning_.learnPpmPerMs * errorMs;
    }
    learntPpm_ = std::clamp(learnt, -kRateDriftMostPpm, kRateDriftMostPpm);
    lastMeanMs_ = meanMs;
    const int most = static_cast<int>(kRateNudgePpm);
    const int wanted = std::clamp(band + static_cast<int>(std::lround(learntPpm_)), -most, most);
    if (std::abs(wanted - sentPpm_) < tuning_.resendPpm) return false;
    sentPpm_ = wanted;
    *ppm = wanted;
    return true;
  }

  // A new start (or a stall): settles anew and learns anew, with the nudge
  // the stream keeps meanwhile (the last one sent, unless it says).
  void restart() { restart(sentPpm_); }
  void restart(int ppmInForce) {
    *this = QueueHold(tuning_);
    sentPpm_ = ppmInForce;
  }

  bool settled() const { return steps_ >= kMaxSettlingSteps; }
  double targetMs() const { return targetMs_; }
  double learntPpm() const { return learntPpm_; }

 private:
  // Beyond the band, or (once it acted) not yet back at the target.
  int bandPpm(double errorMs) {
    int band = 0;
    if (std::fabs(errorMs) > tuning_.bandMs || (bandPpm_ != 0 && errorMs * bandPpm_ > 0)) {
      const double beyond = std::max(0.0, std::fabs(errorMs) - tuning_.bandMs);
      band = static_cast<int>(
          std::lround(std::min<double>(tuning_.bandStepPpm + tuning_.bandPpmPerMs * beyond, kRateNudgePpm)));
      if (errorMs < 0) band = -band;
    }
    bandPpm_ = band;
    return band;
  }

  HoldTuning tuning_;
  double sumMs_ = 0.0;  // the readings since the step began
  int count_ = 0;
  uint64_t stepStartUs_ = 0;
  int steps_ = 0;  // steps since the start
  double targetMs_ = 0.0;
  double lastMeanMs_ = 0.0;  // the previous step's
  int bandPpm_ = 0;          // the band's own part
  double learntPpm_ = 0.0;
  int sentPpm_ = 0;  // the nudge in force
};

}  // namespace platform
