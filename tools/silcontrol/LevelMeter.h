// Peak levels measured by the panels themselves: a capture stream of their
// own on an endpoint (in loopback on a render endpoint: what is played into
// it), read without blocking. The library reports no levels.
#pragma once

#include <cstdint>

#include "platform/Audio.h"

class LevelMeter {
 public:
  // Opens and starts a capture stream on the endpoint at its own format
  // (float samples), in loopback for a render endpoint. false, and closed,
  // when any step fails.
  bool Open(const platform::EndpointRef& endpoint, bool loopback = false);
  void Close();
  bool open() const { return capture_ != nullptr; }
  // Takes every packet that has arrived (never waits) and returns the largest
  // magnitude among their samples, 0 when none came. A stream that failed
  // (its device went away) closes the meter.
  float Drain();

 private:
  platform::AudioClientRef client_;
  platform::CaptureClientRef capture_;
  uint32_t channels_ = 0;
};

// A linear peak in dB full scale; -infinity for 0.
float PeakDb(float peak);
