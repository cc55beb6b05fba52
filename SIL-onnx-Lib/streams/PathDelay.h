// A path's delay as the status line shows it, kept by the path's own thread:
// what its streams' latency reports give (the capture to what the path has
// not taken yet, what waits in its rings, the render to the output) plus the
// model's block, refreshed about twice a second. Cheap on the block loop:
// one counter per block, the reports read from copies the backend keeps.
#pragma once

#include <cstdint>

#include "engine/RelaxedAtomic.h"
#include "streams/AudioStream.h"

class PathDelay {
 public:
  PathDelay(RelaxedAtomic<float>& shown) : shown_(shown) {}
  ~PathDelay() { shown_ = -1.0f; }

  // After each block of a path whose model blocks are blockLen at rate.
  void block(AudioStream& stream, int blockLen, int rate) {
    if (++blocks_ < kBlocksBetween || rate <= 0) return;
    blocks_ = 0;
    const int64_t us = stream.DelayUs();
    shown_ = us < 0 ? -1.0f : static_cast<float>(us / 1000.0 + 1000.0 * blockLen / rate);
  }

 private:
  static constexpr int kBlocksBetween = 60;  // about half a second of hops of 8 ms
  RelaxedAtomic<float>& shown_;
  int blocks_ = 0;
};
