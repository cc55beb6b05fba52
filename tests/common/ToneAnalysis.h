// Measures of a sine tone that went through an audio path: its level, and
// whether every sample arrived once and in order (tone phase continuity).
//
// The tone's phase is fitted on the first block after the onset; every later
// block's fitted phase, and every sample, is compared with that one sine
// continued. A lost or repeated sample shifts the phase by 2*pi*f/rate (0.39
// rad for 1 kHz at 16 kHz), far beyond what a clean path leaves.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace siltest {

struct ToneMeasure {
  bool found = false;           // an onset and length samples after it
  size_t onset = 0;             // index of the first sample above the threshold
  double levelDb = 0;           // RMS in dB full scale (a full-scale sine is -3.01 dB)
  double worstPhaseError = 0;   // radians, over the blocks
  double worstSampleError = 0;  // against the continued sine, relative to its amplitude
  size_t blocks = 0;
  size_t blocksOff = 0;  // blocks with a sample further from the sine than sampleTolerance
};

// A sine of amplitude at frequency, as floats.
inline std::vector<float> Tone(double amplitude, double frequency, double rate, size_t frames) {
  std::vector<float> out(frames);
  const double w = 2 * M_PI * frequency / rate;
  for (size_t n = 0; n < frames; ++n)
    out[n] = static_cast<float>(amplitude * std::sin(w * static_cast<double>(n)));
  return out;
}

inline double RmsDb(const float* x, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10 * std::log10(sum / static_cast<double>(n) + 1e-30);
}

// The tone in x (mono): skips settle samples after the onset (the first
// sample above threshold), then measures length samples in blocks of block.
inline ToneMeasure MeasureTone(const std::vector<float>& x, double frequency, double rate, double threshold,
                               size_t settle, size_t length, size_t block, double sampleTolerance) {
  ToneMeasure m;
  size_t onset = 0;
  while (onset < x.size() && std::fabs(x[onset]) <= threshold) ++onset;
  const size_t start = onset + settle;
  if (onset == x.size() || block == 0 || length < block || start + length > x.size()) return m;
  m.found = true;
  m.onset = onset;
  m.levelDb = RmsDb(x.data() + start, length);
  const double w = 2 * M_PI * frequency / rate;
  // Least-squares fit of a*cos + b*sin over one block, on the global index.
  const auto fit = [&](size_t from, double* amplitude, double* phase) {
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t n = from; n < from + block; ++n) {
      const double c = std::cos(w * static_cast<double>(n)), s = std::sin(w * static_cast<double>(n));
      cc += c * c;
      ss += s * s;
      cs += c * s;
      xc += x[n] * c;
      xs += x[n] * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det;  // x = A sin(wn + phi): a = A sin phi, b = A cos phi
    const double b = (xs * cc - xc * cs) / det;
    *amplitude = std::hypot(a, b);
    *phase = std::atan2(a, b);
  };
  double amplitude = 0, phase = 0;
  fit(start, &amplitude, &phase);
  for (size_t from = start; from + block <= start + length; from += block) {
    double a = 0, p = 0;
    fit(from, &a, &p);
    const double d = std::remainder(p - phase, 2 * M_PI);
    if (std::fabs(d) > m.worstPhaseError) m.worstPhaseError = std::fabs(d);
    double worst = 0;
    for (size_t n = from; n < from + block; ++n) {
      const double e = std::fabs(x[n] - amplitude * std::sin(w * static_cast<double>(n) + phase)) / amplitude;
      if (e > worst) worst = e;
    }
    if (worst > m.worstSampleError) m.worstSampleError = worst;
    if (worst > sampleTolerance) ++m.blocksOff;
    ++m.blocks;
  }
  return m;
}

// A tone through a path that steers its rate (a render queue held against
// clock drift): its frequency may wander a little and slowly, so it is not
// compared with one sine. What it must not show is a jump: the phase of each
// block, against the nominal sine, moves by a nearly constant step from one
// block to the next while the rate is steady, and the step changes slowly
// when the rate is steered; a sample lost or repeated moves one block's
// phase by 2*pi*f/rate at once (0.39 rad for 1 kHz at 16 kHz).
struct ToneJumps {
  bool found = false;
  double levelDb = 0;
  size_t blocks = 0;
  size_t jumps = 0;             // blocks whose phase step changed by more than the tolerance
  double worstJump = 0;         // radians
  double worstDriftPpm = 0;     // the largest departure from the nominal frequency, per block
  std::vector<size_t> jumpsAt;  // where each jump's block starts, in samples of x
};

// The phase of a tone of angular frequency w (radians per sample) fitted on
// x[from, from + block), against sin(w n).
inline double TonePhase(const std::vector<float>& x, double w, size_t from, size_t block) {
  double xc = 0, xs = 0;
  for (size_t n = from; n < from + block; ++n) {
    xc += x[n] * std::cos(w * static_cast<double>(n));
    xs += x[n] * std::sin(w * static_cast<double>(n));
  }
  return std::atan2(xc, xs);
}

// The same phase by least squares on sin and cos together: exact for a pure
// tone whatever the block's length, where the plain correlation of a block
// of no whole number of cycles ripples by about a hundredth of a radian.
inline double FittedTonePhase(const std::vector<float>& x, double w, size_t from, size_t block) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (size_t n = from; n < from + block; ++n) {
    const double s = std::sin(w * static_cast<double>(n)), c = std::cos(w * static_cast<double>(n));
    ss += s * s, sc += s * c, cc += c * c, xs += x[n] * s, xc += x[n] * c;
  }
  const double det = ss * cc - sc * sc;
  return std::atan2((ss * xc - sc * xs) / det, (cc * xs - sc * xc) / det);
}

// The lasting phase offset of a tone at sample `at` (radians, wrapped to
// [-pi, pi]): the lines fitted through its block phases on either side,
// leaving out the block on each side of `at`, meet `at` that far apart. A
// sample lost or repeated there gives 2*pi*f/rate whichever block it falls
// in, and a frequency that changes there alone gives next to none, where
// one block's phase step (what MeasureToneJumps sees) shows the half of a
// loss inside a block and the change of frequency alike. NaN when x has not
// `span` blocks on either side.
inline double PhaseOffsetAt(const std::vector<float>& x, double frequency, double rate, size_t at,
                            size_t block, size_t span = 6) {
  const size_t reach = (span + 1) * block;
  if (block == 0 || span < 2 || at < reach || at + reach > x.size()) return NAN;
  const double w = 2 * M_PI * frequency / rate;
  // Block phases unwrapped from the first, at their blocks' centres.
  const size_t first = at - reach;
  std::vector<double> phase(2 * (span + 1));
  for (size_t k = 0; k < phase.size(); ++k) {
    phase[k] = FittedTonePhase(x, w, first + k * block, block);
    if (k > 0) phase[k] = phase[k - 1] + std::remainder(phase[k] - phase[k - 1], 2 * M_PI);
  }
  const auto lineAt = [&](size_t k0) {  // fit over blocks k0 .. k0 + span - 1, carried to `at`
    double st = 0, sp = 0, stt = 0, stp = 0;
    for (size_t k = k0; k < k0 + span; ++k) {
      const double t = (static_cast<double>(first + k * block) + block / 2.0) - static_cast<double>(at);
      st += t, sp += phase[k], stt += t * t, stp += t * phase[k];
    }
    const double n = static_cast<double>(span);
    const double slope = (n * stp - st * sp) / (n * stt - st * st);
    return (sp - slope * st) / n;
  };
  return std::remainder(lineAt(span + 2) - lineAt(0), 2 * M_PI);
}

inline ToneJumps MeasureToneJumps(const std::vector<float>& x, double frequency, double rate,
                                  double threshold, size_t settle, size_t length, size_t block,
                                  double jumpTolerance) {
  ToneJumps m;
  size_t onset = 0;
  while (onset < x.size() && std::fabs(x[onset]) <= threshold) ++onset;
  const size_t start = onset + settle;
  if (onset == x.size() || block == 0 || length < 3 * block || start + length > x.size()) return m;
  m.found = true;
  m.levelDb = RmsDb(x.data() + start, length);
  const double w = 2 * M_PI * frequency / rate;
  const auto phaseOf = [&](size_t from) { return TonePhase(x, w, from, block); };
  double previousPhase = phaseOf(start);
  double previousStep = 0;
  bool haveStep = false;
  for (size_t from = start + block; from + block <= start + length; from += block) {
    const double phase = phaseOf(from);
    const double step = std::remainder(phase - previousPhase, 2 * M_PI);
    const double drift = std::fabs(step) / (w * static_cast<double>(block)) * 1e6;
    if (drift > m.worstDriftPpm) m.worstDriftPpm = drift;
    if (haveStep) {
      const double jump = std::fabs(std::remainder(step - previousStep, 2 * M_PI));
      if (jump > m.worstJump) m.worstJump = jump;
      if (jump > jumpTolerance) {
        ++m.jumps;
        m.jumpsAt.push_back(from);
      }
    }
    previousPhase = phase;
    previousStep = step;
    haveStep = true;
    ++m.blocks;
  }
  return m;
}

// The jumps of MeasureToneJumps that stayed: a sample lost or repeated
// there leaves the tone's phase turned by more than half a sample's turn
// (pi f / rate) across the jump, where a resampler taking a new rate turns
// it by a fraction of one. A jump too near an end to tell counts as a slip.
constexpr double SlipTurn(double frequency, double rate) { return M_PI * frequency / rate; }

struct ToneSlips {
  size_t slips = 0;
  double worstOffset = 0;  // the largest lasting phase offset at a jump, radians
};

inline ToneSlips CountSlips(const std::vector<float>& x, double frequency, double rate,
                            const ToneJumps& jumps, size_t block) {
  ToneSlips s;
  const double slip = SlipTurn(frequency, rate);
  for (size_t at : jumps.jumpsAt) {
    const double offset = std::fabs(PhaseOffsetAt(x, frequency, rate, at, block));
    if (!(offset <= slip)) ++s.slips;
    if (!(offset <= s.worstOffset)) s.worstOffset = offset;
  }
  return s;
}

// A recording's tone measures: its jumps and the slips among them.
struct ToneRun {
  ToneJumps jumps;
  ToneSlips slips;
};

// Where the jumps are, in seconds ("0.12, 3.40 s", or "none"), the first
// `shown` of them.
inline std::string JumpTimes(const ToneJumps& jumps, double rate, size_t shown = static_cast<size_t>(-1)) {
  std::string at;
  for (size_t k = 0; k < jumps.jumpsAt.size() && k < shown; ++k) {
    char one[24];
    std::snprintf(one, sizeof one, "%s%.2f", at.empty() ? "" : ", ",
                  static_cast<double>(jumps.jumpsAt[k]) / rate);
    at += one;
  }
  if (jumps.jumpsAt.size() > shown) at += ", ...";
  return at.empty() ? std::string("none") : at + " s";
}

}  // namespace siltest
