// One SpeexDSP MDF echo canceller with the 16-bit frames it works on, all
// allocated at construction.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct SpeexEchoState_;

namespace mdfaec {

class EchoCanceller {
 public:
  // Null when SpeexDSP cannot make its state; throws std::bad_alloc when the
  // frames cannot be allocated.
  static std::unique_ptr<EchoCanceller> Create(int sampleRate, int frameSize, int tailSamples);
  ~EchoCanceller();
  EchoCanceller(const EchoCanceller&) = delete;
  EchoCanceller& operator=(const EchoCanceller&) = delete;

  int sampleRate() const { return sampleRate_; }
  int frameSize() const { return frameSize_; }

  // One block of frameSize() samples; far, near and out may overlap.
  void Process(const float* far, const float* near, float* out);

 private:
  EchoCanceller(int sampleRate, int frameSize, int tailSamples);

  int sampleRate_;
  int frameSize_;
  // The frames come before the state, so a failed allocation leaves no state behind.
  std::vector<int16_t> far_, near_, out_;
  SpeexEchoState_* state_;
};

}  // namespace mdfaec
