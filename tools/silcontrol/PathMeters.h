// The four levels the panels show, measured on streams of their own: what
// the microphone hears and what the microphone path writes into the virtual
// microphone; what applications play into the virtual speaker and what the
// speaker path plays on the chosen output. Which paths are up comes from the
// same look at the server. Not thread-safe: one thread refreshes and reads.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "LevelMeter.h"

enum class MeterId { kMicrophone, kVirtualMicrophone, kApplications, kSpeakers };
constexpr size_t kMeterCount = 4;

struct MeterReading {
  bool measured = false;  // the meter has a stream
  float peakDb = 0.0f;    // since the last Reset; -infinity for silence
};

struct PathLevels {
  bool serverReached = false;
  bool micUp = false;      // the virtual microphone exists
  bool speakerUp = false;  // the virtual speaker exists
  std::array<MeterReading, kMeterCount> meters;
  const MeterReading& operator[](MeterId id) const { return meters[static_cast<size_t>(id)]; }
};

class PathMeters {
 public:
  // The endpoints the paths use (identifiers; empty: none).
  void SetEndpoints(const std::wstring& inputId, const std::wstring& outputId);
  // Asks the server which paths are up and (re)opens the meters at most once
  // a second (that may wait for the server, briefly), then drains every
  // meter without waiting.
  void Refresh();
  // The levels since the last Reset.
  PathLevels Levels() const;
  void Reset();

 private:
  using Clock = std::chrono::steady_clock;
  void Probe();

  std::wstring inputId_, outputId_;
  std::array<LevelMeter, kMeterCount> meters_;
  std::array<float, kMeterCount> peaks_{};
  bool serverReached_ = false, micUp_ = false, speakerUp_ = false;
  Clock::time_point lastProbe_{};
};
