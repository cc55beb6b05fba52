/*
 * Runs float blocks through SpeexDSP's echo canceller by way of 16-bit member frames that each
 * Process call overwrites.
 */
#include "EchoCanceller.h"

#include <speex/speex_echo.h>

#include "Pcm16.h"

namespace mdfaec {

std::unique_ptr<EchoCanceller> EchoCanceller::Create(int sampleRate, int frameSize, int tailSamples) {
  std::unique_ptr<EchoCanceller> canceller(new EchoCanceller(sampleRate, frameSize, tailSamples));
  if (canceller->state_ == nullptr) return nullptr;
  // The init call takes no rate, so it is set here, before any block.
  speex_echo_ctl(canceller->state_, SPEEX_ECHO_SET_SAMPLING_RATE, &sampleRate);
  return canceller;
}

EchoCanceller::EchoCanceller(int sampleRate, int frameSize, int tailSamples)
    : sampleRate_(sampleRate),
      frameSize_(frameSize),
      far_(frameSize),
      near_(frameSize),
      out_(frameSize),
      state_(speex_echo_state_init(frameSize, tailSamples)) {}

EchoCanceller::~EchoCanceller() {
  // Null when Create drops an object whose init failed.
  if (state_ != nullptr) speex_echo_state_destroy(state_);
}

void EchoCanceller::Process(const float* far, const float* near, float* out) {
  // Both inputs are converted before out is written, so the buffers may overlap.
  ToPcm16(far, far_.data(), frameSize_);
  ToPcm16(near, near_.data(), frameSize_);
  // Microphone first, then playback; swapped, they would still compile.
  speex_echo_cancellation(state_, near_.data(), far_.data(), out_.data());
  FromPcm16(out_.data(), out, frameSize_);
}

}  // namespace mdfaec
